/*
 * Serves a set of in-memory files to the image manager as a volume. Install puts the device path
 * and a marker interface on one handle and registers a resolver; a later load request reaches
 * Resolve, which matches the path to that handle, joins the remaining nodes into a name and looks
 * the file up. Storing and lookup both go through Key, which is what makes spellings of one path
 * meet. The interfaces and the resolver point into the FileVolume, so it must stay in place while
 * they are registered.
 */
#include "sim/FileVolume.h"

#include <cctype>

#include "platform/Protocol/DevicePath.h"
#include "sim/DevicePathBuilder.h"
#include "sim/ProtocolDatabase.h"
#include "sim/Text.h"

namespace sim {

// "efi/boot/a.efi" becomes "\EFI\BOOT\A.EFI", and an empty path becomes a lone backslash.
std::string VolumeContents::Key(const std::string &Path) {
  std::string Out;
  for (char C : Path) {
    // toupper is undefined for negative values, so a byte above 0x7F has to pass through unsigned
    // char.
    Out += C == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  if (Out.empty() || Out[0] != '\\') {
    Out.insert(Out.begin(), '\\');
  }
  return Out;
}

// Adding a second file under an equivalent spelling replaces the first.
void VolumeContents::AddFile(const std::string &Path, SimFile File) { Files[Key(Path)] = std::move(File); }

// The pointer leads into the map and stays valid while that entry exists, even when other files
// are added.
const SimFile *VolumeContents::FindFile(const std::string &Path) const {
  auto It = Files.find(Key(Path));
  return It == Files.end() ? nullptr : &It->second;
}

FileVolume::FileVolume(Machine &M, VolumeContents &Contents, std::vector<uint8_t> DevicePath)
    : m_machine(M), m_contents(Contents), m_devicePath(std::move(DevicePath)) {}

EFI_STATUS FileVolume::Install() {
  PlatformScope Scope;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiDevicePathProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, m_devicePath.data());
  // The same m_handle is passed again, so the marker joins the device path on one handle. The
  // resolver follows only when both are in place.
  if (!EFI_ERROR(Status)) {
    Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gKovaSimFileVolumeGuid, EFI_NATIVE_INTERFACE,
                                                            this);
  }
  if (!EFI_ERROR(Status)) {
    m_machine.Images().AddResolver(
        [this](const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, ImageManager::ResolvedFile &Out) {
          return Resolve(Path, BootPolicy, Out);
        });
  }
  return Status;
}

EFI_STATUS FileVolume::Resolve(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy,
                               ImageManager::ResolvedFile &Out) {
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Found = nullptr;
  // The search moves Remaining past the part of the path that matched. Another volume may be the
  // match, hence the comparison with our own handle.
  if (EFI_ERROR(m_machine.Protocols().LocateDevicePath(&gKovaSimFileVolumeGuid, &Remaining, &Found)) ||
      Found != m_handle) {
    return EFI_NOT_FOUND;
  }
  // The file-path nodes after the volume's own path make the file name.
  std::u16string Name;
  const auto *Node = reinterpret_cast<const uint8_t *>(Remaining);
  // The count bounds the walk over a path that has no end node.
  for (int Count = 0; Count < 64; Count++) {
    // The length is little-endian and includes the four header bytes, so a smaller value cannot be
    // a node and would stall the walk.
    size_t Length = Node[2] | (Node[3] << 8);
    if (Length < 4 || Node[0] == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_FILEPATH_DP) {
      return EFI_NOT_FOUND;
    }
    std::u16string Part;
    // The text starts after the header; K + 1 keeps an odd last byte from being read as half a
    // character.
    for (size_t K = 4; K + 1 < Length; K += 2) {
      char16_t C = static_cast<char16_t>(Node[K] | (Node[K + 1] << 8));
      if (C == 0) {
        break;
      }
      Part += C;
    }
    // A separator is added only when neither side brings one: "\EFI" and "BOOT" give "\EFI\BOOT".
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part[0] != u'\\') {
      Name += u'\\';
    }
    Name += Part;
    Node += Length;
  }
  std::string File = ToUtf8(Name);
  // A path that ends at the volume itself names no file; only a boot-policy request to a removable
  // volume gets the default.
  if (File.empty()) {
    if (!BootPolicy || !m_contents.Removable) {
      return EFI_NOT_FOUND;
    }
    File = kDefaultBootFile;
  }
  const SimFile *Found2 = m_contents.FindFile(File);
  if (Found2 == nullptr) {
    return EFI_NOT_FOUND;
  }
  Out.Bytes = Found2->Bytes;
  Out.Unsigned = Found2->Unsigned;
  Out.Device = m_handle;
  // Built from the resolved name, so the default boot file appears here although the request did
  // not name it.
  Out.FilePath = DevicePathBuilder().FilePath(FromUtf8(File)).Build();
  Out.Description = m_contents.Label + ":" + File;
  return EFI_SUCCESS;
}

}  // namespace sim
