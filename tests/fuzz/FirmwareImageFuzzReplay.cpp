// Runs the firmware image fuzz target over a corpus made here: the image
// writer's volumes with every kind of section and file, a capsule with its
// vendor header, and slices of the test platform's OVMF image when it is
// installed; each byte flipped and set to 0x00 and 0xFF, and every
// truncation. Built always, so that each test run (and the sanitizer build)
// exercises the walker the fuzzer drives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/Pi/PiFirmwareVolume.h"
#include "platform/Protocol/BoardFlash.h"
#include "tests/fuzz/FuzzReplay.h"
#include "tests/tools/FirmwareImageBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

using fdtest::Bytes;

constexpr EFI_GUID kOtherFile = {0x0FD30001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
// Slices of the OVMF image: its first volume's header and files, and the
// security volume's start.
constexpr size_t kOvmfSliceSize = 2048;
constexpr size_t kOvmfSecurityVolume = 0x348000;

Bytes Pe32(UINT8 Tag) {
  Bytes Body(24, Tag);
  Body[0] = 'M';
  Body[1] = 'Z';
  return fdtest::Section(EFI_SECTION_PE32, Body);
}

Bytes Driver(const std::vector<Bytes> &Sections, bool Large = false) {
  return fdtest::File(gFlashDriverFileGuid, fdtest::kFileTypeDriver, Sections, Large);
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> Out;
  Bytes Plain = fdtest::Sections({Pe32(1)});
  fdtest::VolumeOptions Tight;
  Tight.FreeSpace = 8;
  Out.push_back(fdtest::Volume({Driver({Pe32(1)})}, Tight));
  fdtest::VolumeOptions Extended;
  Extended.ExtendedHeader = true;
  Extended.FreeSpace = 8;
  Out.push_back(fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(2)}), Driver({Pe32(3)}, true)}, Extended));
  Out.push_back(fdtest::Volume(
      {Driver({fdtest::CompressionSection(2, static_cast<UINT32>(Plain.size()), fdtest::LzmaData(Plain))})}));
  Out.push_back(fdtest::Volume({Driver({fdtest::CompressionSection(0, static_cast<UINT32>(Plain.size()), Plain, true)})}));
  Bytes Inner = fdtest::Volume({Driver({Pe32(4)})}, Tight);
  Out.push_back(fdtest::Volume({fdtest::File(kOtherFile, fdtest::kFileTypeVolumeImage,
                                             {fdtest::LzmaSection({fdtest::Section(0x17, Inner)})})}));
  // A capsule file: the vendor header, then the image.
  // Sized once: a range inserted after a fixed-size header makes gcc 12
  // at -O3 warn falsely (-Warray-bounds).
  Bytes Capsule(sizeof(VENDOR_CAPSULE_HEADER) + Out[0].size(), 0);
  std::memcpy(Capsule.data(), &gVendorCapsuleHeaderGuid, sizeof(EFI_GUID));
  std::copy(Out[0].begin(), Out[0].end(), Capsule.begin() + sizeof(VENDOR_CAPSULE_HEADER));
  fdtest::PutU32(Capsule, 24, static_cast<UINT32>(Capsule.size()));
  fdtest::PutU16(Capsule, 28, sizeof(VENDOR_CAPSULE_HEADER));
  Out.push_back(Capsule);
  Out.push_back(fdtest::Sections({fdtest::UiSection(u"x"), Plain}));
  Out.push_back({});

  std::ifstream In("/usr/share/OVMF/OVMF_CODE_4M.fd", std::ios::binary);
  if (In) {
    Bytes Ovmf((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    for (size_t At : {size_t{0}, kOvmfSecurityVolume}) {
      if (At + kOvmfSliceSize <= Ovmf.size()) {
        Out.emplace_back(Ovmf.begin() + At, Ovmf.begin() + At + kOvmfSliceSize);
      }
    }
  }
  return Out;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (const char *Folder = fuzzreplay::SeedFolder(Argc, Argv)) {
    return fuzzreplay::WriteSeeds(Seeds(), Folder);
  }
  size_t Runs = fuzzreplay::ReplayMutations(Seeds(), LLVMFuzzerTestOneInput);
  std::printf("replayed %zu firmware images\n", Runs);
  return 0;
}
