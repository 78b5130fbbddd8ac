// A firmware volume of the board's flash: a handle with a firmware-volume
// device path and Firmware Volume 2, whose files are named by GUID and
// hold typed sections. LoadImage finds an image by the volume's path
// followed by a firmware file node and takes the file's PE32 section.
//
// Use:
//   sim::FirmwareVolume &Fv = Machine.OwnForBoot<sim::FirmwareVolume>(Machine, Contents);
//   Fv.Install();
//   Fv.FailReadSection(File, EFI_DEVICE_ERROR);
//   ... firmware reads sections ...
//   Fv.Counters()
#pragma once

#include <utility>
#include <vector>

#include "platform/Protocol/FirmwareVolume2.h"
#include "sim/BoundProtocol.h"
#include "sim/services/ImageManager.h"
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
  // The section's data without its header, exactly what ReadSection
  // returns (a freeform section's begins with its subtype GUID).
  std::vector<uint8_t> Bytes;
};
// A freeform section: the subtype GUID, then Data.
FirmwareSection FreeformSection(const EFI_GUID &Subtype, const std::vector<uint8_t> &Data);

struct FirmwareFile {
  EFI_GUID Name = {};
  std::vector<FirmwareSection> Sections;
  // 0: a driver when the file has a PE32 section, else a freeform file.
  EFI_FV_FILETYPE Type = 0;

  EFI_FV_FILETYPE FileType() const;
  // The file's data as ReadFile returns it: each section with its common
  // header (the extended one from 16 MiB on), starting on a 4-byte
  // boundary.
  std::vector<uint8_t> Data() const;
};

struct FirmwareVolumeContents {
  EFI_GUID Name = {};
  std::vector<FirmwareFile> Files;
  const FirmwareFile *Find(const EFI_GUID &File) const;
};

struct FirmwareVolumeCounters {
  uint64_t ReadFile = 0;
  uint64_t ReadSection = 0;
  uint64_t GetNextFile = 0;
  uint64_t GetVolumeAttributes = 0;
  // SetVolumeAttributes, WriteFile, GetInfo and SetInfo: all refused.
  uint64_t Refused = 0;
};

class FirmwareVolume {
 public:
  FirmwareVolume(Machine &M, FirmwareVolumeContents &Contents);
  // The device path, the platform's own marker and Firmware Volume 2 on a
  // new handle; LoadImage then resolves the volume's files.
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv2() { return &m_fv2.Interface; }
  // The device path of a file of this volume: FvVol(name)/FvFile(file).
  std::vector<uint8_t> FilePath(const EFI_GUID &File) const;

  // ReadSection of the file answers Status (EFI_SUCCESS clears).
  void FailReadSection(const EFI_GUID &File, EFI_STATUS Status);
  const FirmwareVolumeCounters &Counters() const { return m_counters; }

 private:
  friend struct FirmwareVolumeServices;

  EFI_STATUS Resolve(const EFI_DEVICE_PATH_PROTOCOL *Path, ImageManager::ResolvedFile &Out);
  EFI_STATUS ReadFile(const EFI_GUID *Name, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                      EFI_FV_FILE_ATTRIBUTES *Attributes, UINT32 *AuthenticationStatus);
  EFI_STATUS ReadSection(const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                         UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *Name, EFI_FV_FILE_ATTRIBUTES *Attributes,
                         UINTN *Size);
  EFI_STATUS Deliver(const std::vector<uint8_t> &Data, VOID **Buffer, UINTN *BufferSize);

  Machine &m_machine;
  FirmwareVolumeContents &m_contents;
  std::vector<uint8_t> m_devicePath;
  EFI_HANDLE m_handle = nullptr;
  BoundProtocol<EFI_FIRMWARE_VOLUME2_PROTOCOL, FirmwareVolume> m_fv2;
  std::vector<std::pair<EFI_GUID, EFI_STATUS>> m_readSectionFailures;
  FirmwareVolumeCounters m_counters;
};

}  // namespace sim
