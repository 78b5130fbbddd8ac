// Writes a firmware volume holding one firmware file; with --capsule, a
// capsule file: the vendor capsule header, a copy of a firmware image
// (--base) and the volume appended at its next 4 KiB boundary.
//
// usage: kova-fvimage --out FILE --volume GUID --file GUID [--type driver|application]
//                     --pe32 IMAGE [--freeform DATA]... [--ui NAME] [--raw-file GUID=DATA]...
//                     [--capsule] [--base IMAGE]
//
// A --freeform file's data already begins with its subtype GUID.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Protocol/BoardFlash.h"
#include "tools/fvimage/FvImageBuilder.h"

namespace {

// False means the file could not be opened; an empty file is a success with no bytes. Earlier
// contents of Out are replaced.
bool ReadFile(const std::string &Path, std::vector<uint8_t> *Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Out->assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return true;
}

// Exit status 2 marks a bad command line; files that cannot be read or written, or do not fit, end
// with 1.
int Usage(const char *Program) {
  std::fprintf(stderr,
               "usage: %s --out FILE --volume GUID --file GUID [--type driver|application] --pe32 IMAGE "
               "[--freeform DATA]... [--ui NAME] [--raw-file GUID=DATA]... [--capsule] [--base IMAGE]\n",
               Program);
  return 2;
}

constexpr size_t kVolumeStep = 0x1000;
constexpr uint8_t kErased = 0xFF;

// The vendor capsule header in front of the image: GUID, total size, the
// image's offset.
std::vector<uint8_t> Capsule(const std::vector<uint8_t> &Image) {
  // The total size counts this header as well as the image, and the image starts directly behind
  // the header.
  std::vector<uint8_t> Out(sizeof(VENDOR_CAPSULE_HEADER) + Image.size(), 0);
  VENDOR_CAPSULE_HEADER Header = {};
  Header.Guid = gVendorCapsuleHeaderGuid;
  Header.TotalSize = static_cast<uint32_t>(Out.size());
  Header.ImageOffset = sizeof(VENDOR_CAPSULE_HEADER);
  std::memcpy(Out.data(), &Header, sizeof(Header));
  std::copy(Image.begin(), Image.end(), Out.begin() + sizeof(Header));
  return Out;
}

}  // namespace

// Options are only collected in the loop and combined after it, so checks that involve several
// options, and the order of section kinds, do not depend on how the command line is arranged.
int main(int argc, char **argv) {
  std::string OutPath;
  EFI_GUID Volume = {};
  bool HaveVolume = false;
  fvimage::File File;
  bool HaveFile = false;
  bool HavePe32 = false;
  std::vector<fvimage::Section> Freeform;
  std::u16string UiName;
  // Files beside the driver: each one RAW section (pictures, data).
  std::vector<fvimage::File> RawFiles;
  bool MakeCapsule = false;
  std::vector<uint8_t> Base;
  for (int K = 1; K < argc; K++) {
    std::string Arg = argv[K];
    // The one option without a value, so it must be handled before the check below, which would
    // refuse it as the last argument.
    if (Arg == "--capsule") {
      MakeCapsule = true;
      continue;
    }
    if (K + 1 >= argc) {
      return Usage(argv[0]);
    }
    std::string Value = argv[++K];
    if (Arg == "--out") {
      OutPath = Value;
    } else if (Arg == "--volume") {
      // A malformed GUID is not reported here: the flag stays or becomes false and the check after
      // the loop prints the usage. When the option is repeated, the last one counts.
      HaveVolume = fvimage::ParseGuid(Value, &Volume);
    } else if (Arg == "--file") {
      HaveFile = fvimage::ParseGuid(Value, &File.Name);
    } else if (Arg == "--type") {
      if (Value == "driver") {
        File.Type = EFI_FV_FILETYPE_DRIVER;
      } else if (Value == "application") {
        File.Type = EFI_FV_FILETYPE_APPLICATION;
      } else {
        return Usage(argv[0]);
      }
    } else if (Arg == "--pe32" || Arg == "--freeform") {
      fvimage::Section S;
      S.Type = Arg == "--pe32" ? EFI_SECTION_PE32 : EFI_SECTION_FREEFORM_SUBTYPE_GUID;
      if (!ReadFile(Value, &S.Data)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], Value.c_str());
        return 1;
      }
      // The section's data must supply the subtype GUID itself, so 16 bytes are the minimum; a
      // file of exactly 16 is accepted with nothing behind the GUID.
      if (S.Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID && S.Data.size() < sizeof(EFI_GUID)) {
        std::fprintf(stderr, "%s: %s has no subtype GUID\n", argv[0], Value.c_str());
        return 1;
      }
      if (S.Type == EFI_SECTION_PE32) {
        HavePe32 = true;
        // Freeform sections wait in their own list, so File.Sections holds only PE32 sections
        // during the loop. A repeated --pe32 goes in front of the earlier one.
        File.Sections.insert(File.Sections.begin(), std::move(S));
      } else {
        Freeform.push_back(std::move(S));
      }
    } else if (Arg == "--raw-file") {
      // Split at the first equals sign, so the path may contain more of them: GUID=a=b.bin reads
      // a=b.bin.
      size_t Equals = Value.find('=');
      fvimage::File Raw;
      Raw.Type = EFI_FV_FILETYPE_FREEFORM;
      fvimage::Section S;
      S.Type = EFI_SECTION_RAW;
      if (Equals == std::string::npos || !fvimage::ParseGuid(Value.substr(0, Equals), &Raw.Name)) {
        return Usage(argv[0]);
      }
      if (!ReadFile(Value.substr(Equals + 1), &S.Data)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], Value.substr(Equals + 1).c_str());
        return 1;
      }
      Raw.Sections.push_back(std::move(S));
      RawFiles.push_back(std::move(Raw));
    } else if (Arg == "--base") {
      if (!ReadFile(Value, &Base)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], Value.c_str());
        return 1;
      }
    } else if (Arg == "--ui") {
      // Each byte becomes one 16-bit character with no UTF-8 decoding, which suits ASCII names.
      UiName.assign(Value.begin(), Value.end());
    } else {
      return Usage(argv[0]);
    }
  }
  if (OutPath.empty() || !HaveVolume || !HaveFile || !HavePe32) {
    return Usage(argv[0]);
  }
  // The finished order is PE32, the freeform sections as given, then the name.
  File.Sections.insert(File.Sections.end(), Freeform.begin(), Freeform.end());
  if (!UiName.empty()) {
    File.Sections.push_back(fvimage::UserInterfaceSection(UiName));
  }
  std::vector<fvimage::File> Files = {File};
  Files.insert(Files.end(), RawFiles.begin(), RawFiles.end());
  std::vector<uint8_t> Image = fvimage::BuildVolume(Volume, Files);
  // A finished volume holds at least its header, so an empty result can only mean failure.
  if (Image.empty()) {
    std::fprintf(stderr, "%s: the file is too large for a volume\n", argv[0]);
    return 1;
  }
  // A base of 0x1801 bytes grows to 0x2000 and the volume starts there; an empty base puts it at
  // 0. The boundary is counted within the image, so the capsule header must be added after the
  // volume is appended.
  if (MakeCapsule) {
    // The firmware finds volumes at 4 KiB steps of the image.
    Base.resize((Base.size() + kVolumeStep - 1) / kVolumeStep * kVolumeStep, kErased);
    Base.insert(Base.end(), Image.begin(), Image.end());
    Image = Capsule(Base);
  } else if (!Base.empty()) {
    // Without a capsule the base would not reach the output, so the combination is refused.
    return Usage(argv[0]);
  }
  std::ofstream Out(OutPath, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  // Closing flushes the last bytes, so the stream is tested only afterwards; a failed open or
  // write shows up in the same test.
  Out.close();
  if (!Out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], OutPath.c_str());
    return 1;
  }
  return 0;
}
