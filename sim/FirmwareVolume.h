// A firmware volume of the board's flash: a handle with a firmware-volume
// device path whose files are named by GUID and hold typed sections.
// LoadImage finds an image by the volume's path followed by a firmware
// file node and takes the file's PE32 section.
#pragma once

#include <vector>

#include "sim/ImageManager.h"
#include "sim/Machine.h"

namespace sim {

inline constexpr EFI_GUID gKovaSimFirmwareVolumeGuid = {
    0x4B4F5641, 0x4656, 0x4F4C, {0x91, 0x0E, 0x5A, 0x72, 0x33, 0xC8, 0x06, 0x4D}};

// Section types of firmware files.
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionUserInterface = 0x15;
constexpr uint8_t kSectionFreeformSubtypeGuid = 0x18;
constexpr uint8_t kSectionRaw = 0x19;

struct FirmwareSection {
  uint8_t Type = kSectionRaw;
  std::vector<uint8_t> Bytes;  // the section's data, without its header
};

struct FirmwareFile {
  EFI_GUID Name = {};
  std::vector<FirmwareSection> Sections;
};

struct FirmwareVolumeContents {
  EFI_GUID Name = {};
  std::vector<FirmwareFile> Files;
  const FirmwareFile *Find(const EFI_GUID &File) const;
};

class FirmwareVolume {
 public:
  FirmwareVolume(Machine &M, FirmwareVolumeContents &Contents);
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  // The device path of a file of this volume: FvVol(name)/FvFile(file).
  std::vector<uint8_t> FilePath(const EFI_GUID &File) const;

 private:
  EFI_STATUS Resolve(const EFI_DEVICE_PATH_PROTOCOL *Path, ImageManager::ResolvedFile &Out);

  Machine &m_machine;
  FirmwareVolumeContents &m_contents;
  std::vector<uint8_t> m_devicePath;
  EFI_HANDLE m_handle = nullptr;
};

}  // namespace sim
