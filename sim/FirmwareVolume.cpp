/*
 * Serves firmware files, named by GUID, to the image manager as a volume. The constructor builds
 * the volume's device path from its name, and Install publishes that path with a marker interface
 * on one handle before registering a resolver. Resolve then checks that a requested path leads to
 * this handle, reads the GUID from the next node and hands out the file's PE32 section. The
 * contents are held by reference, and the registered resolver keeps a pointer to the
 * FirmwareVolume, so both must outlive its use.
 */
#include "sim/FirmwareVolume.h"

#include <cstring>

#include "sim/DevicePathBuilder.h"
#include "sim/ProtocolDatabase.h"
#include "sim/Text.h"

namespace sim {

// With duplicate names the first file wins. The pointer leads into Files and is good only until
// that vector changes.
const FirmwareFile *FirmwareVolumeContents::Find(const EFI_GUID &File) const {
  for (const FirmwareFile &F : Files) {
    if (SameGuid(F.Name, File)) {
      return &F;
    }
  }
  return nullptr;
}

FirmwareVolume::FirmwareVolume(Machine &M, FirmwareVolumeContents &Contents)
    : m_machine(M), m_contents(Contents), m_devicePath(DevicePathBuilder().FirmwareVolume(Contents.Name).Build()) {}

std::vector<uint8_t> FirmwareVolume::FilePath(const EFI_GUID &File) const {
  return DevicePathBuilder().Nodes(m_devicePath).FirmwareFile(File).Build();
}

EFI_STATUS FirmwareVolume::Install() {
  PlatformScope Scope;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiDevicePathProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, m_devicePath.data());
  // The marker is what Resolve searches for; without it the volume could not be found by path.
  if (!EFI_ERROR(Status)) {
    Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gKovaSimFirmwareVolumeGuid,
                                                            EFI_NATIVE_INTERFACE, this);
  }
  if (!EFI_ERROR(Status)) {
    // The boot policy is ignored, because a file here must be named by GUID and there is no
    // default to fall back on.
    m_machine.Images().AddResolver(
        [this](const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN, ImageManager::ResolvedFile &Out) {
          return Resolve(Path, Out);
        });
  }
  return Status;
}

EFI_STATUS FirmwareVolume::Resolve(const EFI_DEVICE_PATH_PROTOCOL *Path, ImageManager::ResolvedFile &Out) {
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Found = nullptr;
  // Remaining now stands behind the volume's own nodes. A match on a different volume is left to
  // that volume's resolver.
  if (EFI_ERROR(m_machine.Protocols().LocateDevicePath(&gKovaSimFirmwareVolumeGuid, &Remaining, &Found)) ||
      Found != m_handle) {
    return EFI_NOT_FOUND;
  }
  const auto *Node = reinterpret_cast<const uint8_t *>(Remaining);
  size_t Length = Node[2] | (Node[3] << 8);
  // The exact length is checked before the copy below, which reads a whole GUID behind the
  // four-byte header.
  if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_PIWG_FW_FILE_DP || Length != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID Name;
  // Copied rather than cast, since a node in a packed path need not be aligned for a GUID.
  std::memcpy(&Name, Node + 4, sizeof(Name));
  const FirmwareFile *File = m_contents.Find(Name);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The first PE32 section is taken; sections of other types before it are skipped and a later
  // PE32 section is not looked at.
  for (const FirmwareSection &S : File->Sections) {
    if (S.Type == kSectionPe32) {
      Out.Bytes = S.Bytes;
      Out.Device = m_handle;
      Out.FilePath = DevicePathBuilder().FirmwareFile(Name).Build();
      Out.Description = "FvFile(" + GuidToString(Name) + ")";
      return EFI_SUCCESS;
    }
  }
  // A file without an image section is not an image.
  return EFI_LOAD_ERROR;
}

}  // namespace sim
