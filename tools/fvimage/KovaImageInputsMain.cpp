// Writes what the driver's UEFI image and firmware file carry besides its
// code: the sample board's compiled setup data (a freeform section's data)
// and the driver's HII package list as a compiled resource file, which the
// linker turns into the image's resource section. The firmware's image
// loader finds the package list there under the resource type "HII" and
// installs it on the image handle.
//
// It also writes the board's quiet-boot logo (a JFIF file) for the
// driver's volume.
//
// usage: kova-image-inputs --setup-data FILE.bin --hii-resource FILE.res --quiet-boot-logo FILE.jpg
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/BoardLogos.h"
#include "tools/setupdata/SampleSetupData.h"

extern "C" const unsigned char KovaHiiPackageList[];

namespace {

// The package list header: its GUID, then the length of the whole list.
constexpr size_t kPackageListLengthOffset = 16;

void Put16(std::vector<uint8_t> &Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void Put32(std::vector<uint8_t> &Out, uint32_t Value) {
  Put16(Out, static_cast<uint16_t>(Value));
  Put16(Out, static_cast<uint16_t>(Value >> 16));
}

// One entry of a .res file: data size, header size, type and name (an
// ordinal is 0xFFFF then the number; a name is UCS-2, terminated), then
// data version, memory flags, language, version and characteristics. The
// header and the data are each padded to four bytes.
void AppendResource(std::vector<uint8_t> &Out, const std::u16string &TypeName, uint16_t NameId,
                    const uint8_t *Data, uint32_t Size) {
  std::vector<uint8_t> Ids;
  for (char16_t C : TypeName) {
    Put16(Ids, C);
  }
  Put16(Ids, 0);
  Put16(Ids, 0xFFFF);
  Put16(Ids, NameId);
  while (Ids.size() % 4 != 0) {
    Ids.push_back(0);
  }
  const uint32_t HeaderSize = static_cast<uint32_t>(8 + Ids.size() + 16);
  Put32(Out, Size);
  Put32(Out, HeaderSize);
  Out.insert(Out.end(), Ids.begin(), Ids.end());
  Put32(Out, 0);       // data version
  Put16(Out, 0x0030);  // memory flags: pure, movable
  Put16(Out, 0);       // language neutral
  Put32(Out, 0);
  Put32(Out, 0);
  Out.insert(Out.end(), Data, Data + Size);
  while (Out.size() % 4 != 0) {
    Out.push_back(0);
  }
}

std::vector<uint8_t> BuildHiiResourceFile() {
  std::vector<uint8_t> Out;
  // A .res file starts with an empty entry: size 0, header 32, type and name ordinal 0.
  Put32(Out, 0);
  Put32(Out, 32);
  Put16(Out, 0xFFFF);
  Put16(Out, 0);
  Put16(Out, 0xFFFF);
  Put16(Out, 0);
  Out.resize(32, 0);
  uint32_t Length;
  std::memcpy(&Length, KovaHiiPackageList + kPackageListLengthOffset, sizeof(Length));
  AppendResource(Out, u"HII", 1, KovaHiiPackageList, Length);
  return Out;
}

bool WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  return static_cast<bool>(Out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7 || std::string(argv[1]) != "--setup-data" || std::string(argv[3]) != "--hii-resource" ||
      std::string(argv[5]) != "--quiet-boot-logo") {
    std::fprintf(stderr, "usage: %s --setup-data FILE.bin --hii-resource FILE.res --quiet-boot-logo FILE.jpg\n",
                 argv[0]);
    return 2;
  }
  if (!WriteFile(argv[6], sim::QuietBootLogoJpeg())) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[6]);
    return 1;
  }
  if (!WriteFile(argv[2], setupdata::BuildSampleSetupSection())) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  if (!WriteFile(argv[4], BuildHiiResourceFile())) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  return 0;
}
