// Writes firmware volumes with the FFS2 file system: the volume header and
// its block map, a pad file holding the volume's name, then the files with
// their sections, every checksum filled in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Pi/PiFirmwareVolume.h"

namespace fvimage {

struct Section {
  EFI_SECTION_TYPE Type = EFI_SECTION_RAW;
  std::vector<uint8_t> Data;  // without the common header
};

struct File {
  EFI_GUID Name = {};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_DRIVER;
  std::vector<Section> Sections;
};

// A section of the user-interface name: UCS-2, terminated.
Section UserInterfaceSection(const std::u16string &Name);

// The whole volume, padded to full blocks of BlockSize bytes with the
// erased value (0xFF).
std::vector<uint8_t> BuildVolume(const EFI_GUID &VolumeName, const std::vector<File> &Files,
                                 uint32_t BlockSize = 0x1000);

// "8C8CE578-8A3D-4F1C-9935-896185C32DD3"; false when malformed.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid);

}  // namespace fvimage
