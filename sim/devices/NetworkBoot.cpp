/*
 * Puts a Load File protocol with a device path on a handle and serves one configured boot image
 * through it. The protocol entry finds the device from This and rejects null pointers, so the
 * device's own LoadFile can use FilePath and BufferSize unchecked. Install hands out pointers to
 * members and a lambda that holds this, so the device must stay alive as long as they can be used.
 */
#include "sim/devices/NetworkBoot.h"

#include <cstring>

#include "platform/Protocol/DevicePath.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

struct NetworkBootServices {
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer) {
    NetworkBootDevice *Device = BoundProtocol<EFI_LOAD_FILE_PROTOCOL, NetworkBootDevice>::From(This, "LoadFile");
    if (Device == nullptr || FilePath == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Device->LoadFile(FilePath, BootPolicy, BufferSize, Buffer);
  }
};

NetworkBootDevice::NetworkBootDevice(Machine &M, NetworkBootConfig Config) : m_machine(M), m_config(std::move(Config)) {
  m_loadFile.Owner = this;
  m_loadFile.Interface.LoadFile = NetworkBootServices::LoadFile;
}

EFI_STATUS NetworkBootDevice::Install() {
  if (m_handle != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  PlatformScope Scope;
  EFI_STATUS Status = m_machine.Protocols().InstallMultiple(
      &m_handle, {{&gEfiDevicePathProtocolGuid, m_config.Path.data()}, {&gEfiLoadFileProtocolGuid, &m_loadFile.Interface}});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  m_machine.Images().AddFileCheck([this](EFI_HANDLE Device, const std::u16string &, ImageManager::ResolvedFile &File) {
    if (Device == m_handle) {
      File.Description = Description();
    }
  });
  return EFI_SUCCESS;
}

EFI_STATUS NetworkBootDevice::LoadFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
                                       VOID *Buffer) {
  // Counted before the checks, so refused calls and size queries count as well.
  m_requests++;
  // A network boot serves boot images only, for the device itself.
  if (!BootPolicy) {
    return EFI_UNSUPPORTED;
  }
  if (FilePath->Type != END_DEVICE_PATH_TYPE) {
    return EFI_NOT_FOUND;
  }
  if (m_config.BootImage.empty()) {
    // A success status in the config becomes EFI_NOT_FOUND, since no image was delivered.
    return EFI_ERROR(m_config.Status) ? m_config.Status : EFI_NOT_FOUND;
  }
  UINTN Size = m_config.BootImage.size();
  // With a 1000-byte image and a 600-byte buffer, this sets *BufferSize to 1000 and copies
  // nothing; the caller then asks again.
  if (Buffer == nullptr || *BufferSize < Size) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, m_config.BootImage.data(), Size);
  *BufferSize = Size;
  return EFI_SUCCESS;
}

}  // namespace sim
