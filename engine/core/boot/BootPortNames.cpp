#include "engine/core/boot/BootPortNames.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BlockIo.h"

namespace {

EFI_BLOCK_IO_MEDIA *MediaOf(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (Handle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo == NULL) {
    return NULL;
  }
  return BlockIo->Media;
}

// Offset of the path's last node before the end node; 0 for a path of
// one node or none.
UINTN LastNodeOffset(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Last = 0;
  UINTN Offset = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    Last = Offset;
    Offset += DevicePathNodeLength(Node);
  }
  return Last;
}

}  // namespace

EFI_HANDLE FindWholeDiskHandle(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_MEDIA *Media = MediaOf(Handle);
  if (Media == NULL || !Media->LogicalPartition) {
    return Handle;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(DevicePathFromHandle(Handle));
  if (Path == NULL) {
    return Handle;
  }
  EFI_HANDLE Disk = Handle;
  // Drop the last node until the path names a device that is no partition.
  for (UINTN Cut = LastNodeOffset(Path); Cut != 0; Cut = LastNodeOffset(Path)) {
    SetDevicePathEndNode(reinterpret_cast<UINT8 *>(Path) + Cut);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Found = NULL;
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Found))) {
      break;
    }
    EFI_BLOCK_IO_MEDIA *FoundMedia = MediaOf(Found);
    if (FoundMedia != NULL && !FoundMedia->LogicalPartition) {
      Disk = Found;
      break;
    }
  }
  FreePool(Path);
  return Disk;
}
