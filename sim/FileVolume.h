// A file-system volume of a simulated disk or USB drive: a handle with
// the partition's device path whose files LoadImage can open by the
// file-path nodes that follow it. A removable volume serves the default
// boot file \EFI\BOOT\BOOTX64.EFI when the boot policy asks for it.
//
// The contents belong to the board and outlive a boot; the volume device
// is built again at every power-on.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/ImageManager.h"
#include "sim/Machine.h"

namespace sim {

// Marks volume handles for LocateDevicePath (the file-system protocols
// come with their own issue; until then the volume is found by this).
inline constexpr EFI_GUID gKovaSimFileVolumeGuid = {
    0x4B4F5641, 0x564F, 0x4C55, {0x82, 0x4D, 0x31, 0xE6, 0x0B, 0x55, 0x7A, 0x21}};

struct SimFile {
  std::vector<uint8_t> Bytes;
  bool Unsigned = false;  // Secure Boot refuses to start it
};

struct VolumeContents {
  std::string Label;
  bool Removable = false;
  // Keyed by the path in upper case with backslashes: FAT names are not
  // case-sensitive.
  std::map<std::string, SimFile> Files;

  void AddFile(const std::string &Path, SimFile File);
  const SimFile *FindFile(const std::string &Path) const;
  static std::string Key(const std::string &Path);
};

class FileVolume {
 public:
  FileVolume(Machine &M, VolumeContents &Contents, std::vector<uint8_t> DevicePath);
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  const std::vector<uint8_t> &DevicePath() const { return m_devicePath; }

  static constexpr const char *kDefaultBootFile = "\\EFI\\BOOT\\BOOTX64.EFI";

 private:
  EFI_STATUS Resolve(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, ImageManager::ResolvedFile &Out);

  Machine &m_machine;
  VolumeContents &m_contents;
  std::vector<uint8_t> m_devicePath;
  EFI_HANDLE m_handle = nullptr;
};

}  // namespace sim
