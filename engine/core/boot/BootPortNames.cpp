/*
 * Rewrites the descriptions of hard-drive boot options so that they show where the drive is
 * connected and what it is called. NameBootOptionsByPort walks the boot option table and has
 * BootOptionPortName expand each short path, find its partition and then the whole disk.
 * GetDriveDisplayName and GetSataPortIndex supply the drive's name and port, the latter by
 * gathering facts about the controller for SataPortIndexFor to map. The boot option table must be
 * filled before this runs.
 */
#include "engine/core/boot/BootPortNames.h"

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/DiskInfo.h"
#include "platform/Protocol/PciIo.h"
#include "platform/Protocol/SimpleFileSystem.h"

namespace {

// Returns NULL for a null handle or one without Block I/O, so callers can pass the result of a
// lookup directly.
EFI_BLOCK_IO_MEDIA *MediaOf(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (Handle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo == NULL) {
    return NULL;
  }
  return BlockIo->Media;
}

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// This value means that no connector is known, and it also bounds the channels accepted as port
// numbers.
constexpr UINT8 kNoConnector = 255;
constexpr UINT8 kM2Socket = 4;
constexpr UINTN kMaxDriveNameChars = 100;
// The chipset's SATA controllers at device 0 function 1, and the order
// in which the board wires their ports to its connectors.
constexpr UINT32 kChipsetSataIds[] = {0x43B51022, 0x43B61022, 0x43B71022, 0x43B81022, 0x43C81022};
// Indexed by channel, with connectors counted from 1: channel 4 is wired to connector 3.
constexpr UINT8 kChipsetPortOrder[] = {1, 2, 5, 6, 3, 4, 7, 8};
// Device IDs alone, compared without the vendor half.
constexpr UINT16 kBoardSataDeviceIds[] = {0x7901, 0x7904};

// Offset of the path's last node before the end node; 0 for a path of
// one node or none. A node shorter than its header, or one that runs past
// the path's Size bytes, ends the walk.
UINTN LastNodeOffset(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  // For nodes at offsets 0, 12 and 18 followed by the end node, the result is 18. Callers treat 0
  // as nothing left to cut, which ends their loops.
  UINTN Last = 0;
  UINTN Offset = 0;
  while (Offset + kNodeHeaderSize <= Size) {
    const EFI_DEVICE_PATH_PROTOCOL *Node =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Path) + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    if (IsDevicePathEnd(Node) || Length < kNodeHeaderSize || Offset + Length > Size) {
      break;
    }
    Last = Offset;
    Offset += Length;
  }
  return Last;
}

// A new text of exactly the size the format and its arguments need.
CHAR16 *FormatNew(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = VSPrintLength(Format, Marker);
  VA_END(Marker);
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Text != NULL) {
    // Measuring has used up the argument list, so it is started again for the printing pass.
    VA_START(Marker, Format);
    VSPrint(Text, Length + 1, Format, Marker);
    VA_END(Marker);
  }
  return Text;
}

BOOLEAN IsChipsetSata(UINT32 Ids) {
  for (UINT32 Id : kChipsetSataIds) {
    if (Ids == Id) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsBoardSataDevice(UINT32 Ids) {
  for (UINT16 Id : kBoardSataDeviceIds) {
    // The device ID is the upper half of the 32-bit value, the vendor ID the lower half.
    if ((Ids >> 16) == Id) {
      return TRUE;
    }
  }
  return FALSE;
}

// The handle of the path cut after its last PCI node, which is the
// controller's, with the node itself.
EFI_HANDLE ControllerOf(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, const PCI_DEVICE_PATH **PciNode,
                        const EFI_DEVICE_PATH_PROTOCOL **Messaging) {
  *PciNode = NULL;
  *Messaging = NULL;
  UINTN PciEnd = 0;
  // Later nodes replace earlier ones, so the last PCI node and the last messaging node remain.
  // Both results point into the caller's path and are valid as long as it is.
  for (UINTN Offset = 0; Offset + kNodeHeaderSize <= Size;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Path) + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    if (IsDevicePathEnd(Node) || Length < kNodeHeaderSize || Offset + Length > Size) {
      break;
    }
    if (DevicePathType(Node) == HARDWARE_DEVICE_PATH && DevicePathSubType(Node) == HW_PCI_DP &&
        Length >= sizeof(PCI_DEVICE_PATH)) {
      *PciNode = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
      PciEnd = Offset + Length;
    } else if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      *Messaging = Node;
    }
    Offset += Length;
  }
  if (*PciNode == NULL) {
    return NULL;
  }
  // The copy holds everything through the last PCI node, plus room for a new end node.
  EFI_DEVICE_PATH_PROTOCOL *Cut = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroPool(PciEnd + kNodeHeaderSize));
  if (Cut == NULL) {
    return NULL;
  }
  CopyMem(Cut, Path, PciEnd);
  SetDevicePathEndNode(reinterpret_cast<UINT8 *>(Cut) + PciEnd);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Cut;
  EFI_HANDLE Controller = NULL;
  // The lookup may fail while PciNode and Messaging are set; callers that need the controller
  // check it separately.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &Controller))) {
    Controller = NULL;
  }
  FreePool(Cut);
  return Controller;
}

}  // namespace

// Returns the handle itself when it is no partition or no disk is found, so a caller can tell by
// comparing the two.
EFI_HANDLE FindWholeDiskHandle(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_MEDIA *Media = MediaOf(Handle);
  if (Media == NULL || !Media->LogicalPartition) {
    return Handle;
  }
  // The path is cut in place below, so the work is done on a copy and the path installed on the
  // handle stays whole.
  EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(DevicePathFromHandle(Handle));
  if (Path == NULL) {
    return Handle;
  }
  EFI_HANDLE Disk = Handle;
  // Drop the last node until the path names a device that is no partition.
  UINTN Size = GetDevicePathSize(Path);
  // Size need not be updated after a cut, because LastNodeOffset stops at the new end node. Each
  // round therefore shortens the path, and the loop ends.
  for (UINTN Cut = LastNodeOffset(Path, Size); Cut != 0; Cut = LastNodeOffset(Path, Size)) {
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

// Maps a drive's place on its controller to a port index counted from 0, to kM2Socket or to
// kNoConnector. Ids matters only for the branches that test it.
UINT8 SataPortIndexFor(UINT8 MessagingSubType, UINT8 Device, UINT8 Function, UINT32 Ids, UINT32 Channel,
                       UINT32 IdeDevice) {
  if (MessagingSubType == MSG_NVME_NAMESPACE_DP) {
    return kNoConnector;
  }
  if (MessagingSubType == MSG_ATAPI_DP) {
    // Each device step adds 2 and function 5 adds 4: channel 1, device 1 on function 5 gives 1 + 2
    // + 4 = 7.
    UINT32 Index = Channel + 2 * IdeDevice + (Function == 5 ? 4 : 0);
    return Index < kNoConnector ? (UINT8)Index : kNoConnector;
  }
  // Channel 4 reads connector 3 from the order and returns index 2.
  if (Device == 0 && Function == 1 && IsChipsetSata(Ids)) {
    // The order has eight ports; a higher channel is no connector.
    return Channel < sizeof(kChipsetPortOrder) ? (UINT8)(kChipsetPortOrder[Channel] - 1) : kNoConnector;
  }
  if (Device == 0x11 && Function == 0) {
    return Channel == 1 ? kM2Socket : (Channel < kNoConnector ? (UINT8)Channel : kNoConnector);
  }
  if (Device == 0 && Function == 2 && IsBoardSataDevice(Ids)) {
    return Channel == 3 ? kM2Socket : (Channel < kNoConnector ? (UINT8)Channel : kNoConnector);
  }
  if (Device == 0 && Function == 0 && IsBoardSataDevice(Ids)) {
    return Channel == 1 || Channel == 5 ? kM2Socket : (Channel < kNoConnector ? (UINT8)Channel : kNoConnector);
  }
  return kNoConnector;
}

// Any fact that cannot be obtained gives kNoConnector. The path belongs to the disk's handle and
// is not freed here.
UINT8 GetSataPortIndex(EFI_HANDLE Disk) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Disk);
  UINTN Size = Path != NULL ? GetDevicePathSize(Path) : 0;
  if (Size == 0) {
    return kNoConnector;
  }
  const PCI_DEVICE_PATH *PciNode = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Messaging = NULL;
  EFI_HANDLE Controller = ControllerOf(Path, Size, &PciNode, &Messaging);
  EFI_DISK_INFO_PROTOCOL *DiskInfo = NULL;
  UINT32 Channel = 0;
  UINT32 IdeDevice = 0;
  if (PciNode == NULL || Messaging == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Disk, &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID **>(&DiskInfo))) ||
      DiskInfo == NULL || EFI_ERROR(DiskInfo->WhichIde(DiskInfo, &Channel, &IdeDevice))) {
    return kNoConnector;
  }
  UINT8 SubType = DevicePathSubType(Messaging);
  UINT32 Ids = 0;
  // SataPortIndexFor decides these two subtypes without the IDs, so a missing controller does not
  // matter for them.
  if (SubType != MSG_ATAPI_DP && SubType != MSG_NVME_NAMESPACE_DP) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    if (Controller == NULL ||
        EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) ||
        PciIo == NULL || EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Ids))) {
      return kNoConnector;
    }
  }
  return SataPortIndexFor(SubType, PciNode->Device, PciNode->Function, Ids, Channel, IdeDevice);
}

// Text must have room for kMaxDriveNameChars + 1 characters. The result is the length without
// trailing spaces; 0 means no name, and Text is then empty.
UINTN GetDriveDisplayName(EFI_HANDLE Disk, CHAR16 *Text) {
  Text[0] = 0;
  CHAR16 *Name = NULL;
  if (!GetControllerName(Disk, NULL, &Name) || Name == NULL) {
    Name = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(DevicePathFromHandle(Disk));
    UINTN Size = Path != NULL ? GetDevicePathSize(Path) : 0;
    // When the disk's own handle gives no name, the path is shortened node by node, and each
    // parent found is asked for its name for Disk as a child.
    for (UINTN Cut = Size != 0 ? LastNodeOffset(Path, Size) : 0; Cut != 0 && Name == NULL;
         Cut = LastNodeOffset(Path, Size)) {
      SetDevicePathEndNode(reinterpret_cast<UINT8 *>(Path) + Cut);
      EFI_HANDLE Parent = NULL;
      EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
      if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Parent))) {
        GetControllerName(Parent, Disk, &Name);
      }
    }
    FreePool(Path);
  }
  if (Name == NULL) {
    return 0;
  }
  UINTN Length = 0;
  // Longer names are cut at 100 characters, which leaves room for the terminator.
  while (Length < kMaxDriveNameChars && Name[Length] != 0) {
    Text[Length] = Name[Length];
    Length++;
  }
  while (Length > 0 && Text[Length - 1] == u' ') {
    Length--;
  }
  Text[Length] = 0;
  // The name is the driver's own.
  return Length;
}

// Returns a new string the caller owns, or NULL when the description should stay as it is, for
// instance when the path cannot be expanded or no disk is found above the partition.
CHAR16 *BootOptionPortName(const EFI_DEVICE_PATH_PROTOCOL *ShortPath, const CHAR16 *Description) {
  if (ShortPath == NULL || Description == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = ExpandHardDrivePath(ShortPath);
  if (Full == NULL) {
    return NULL;
  }
  CHAR16 *Result = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Full;
  EFI_HANDLE Found = NULL;
  // No file system answers on the path, so the drive is taken as absent and the option is marked
  // instead of hidden.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Found))) {
    Result = FormatNew(u"%s (Drive not present)", Description);
  } else {
    // The first lookup moved Remaining along the path, so it is set back to the start.
    Remaining = Full;
    EFI_HANDLE Partition = NULL;
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Partition))) {
      EFI_HANDLE Disk = FindWholeDiskHandle(Partition);
      if (Disk != Partition) {
        CHAR16 Name[kMaxDriveNameChars + 1];
        UINTN NameLength = GetDriveDisplayName(Disk, Name);
        UINT8 Index = GetSataPortIndex(Disk);
        if (Index == kM2Socket) {
          Result = FormatNew(u"%s (%s%s)", Description, u"M.2: ", Name);
        } else if (Index != kNoConnector) {
          // The index counts from 0 and the printed connector from 1, so index 2 reads "SATA6G_3".
          Result = FormatNew(u"%s (SATA6G_%d: %s)", Description, (UINTN)Index + 1, Name);
        } else if (NameLength != 0) {
          Result = FormatNew(u"%s (%s)", Description, Name);
        } else {
          Result = FormatNew(u"%s", Description);
        }
      }
    }
  }
  FreePool(Full);
  return Result;
}

// Run it once per enumeration: the new text replaces the description, so a second pass would
// append to text that already has a suffix.
VOID NameBootOptionsByPort(VOID) {
  for (UINTN Index = 0; gSetupTables.BootOptions != NULL && Index < gSetupTables.BootOptionCount; Index++) {
    BOOT_OPTION *Option = &gSetupTables.BootOptions[Index];
    // The size is checked before the first node is read. Options whose path does not begin with a
    // hard-drive node keep their description.
    if (Option->DevicePath == NULL || Option->DevicePathSize < kNodeHeaderSize ||
        DevicePathType(Option->DevicePath) != MEDIA_DEVICE_PATH ||
        DevicePathSubType(Option->DevicePath) != MEDIA_HARDDRIVE_DP) {
      continue;
    }
    CHAR16 *Name = BootOptionPortName(Option->DevicePath, Option->Description);
    // The table takes over the new string, and ReleaseOption frees it at the next enumeration.
    if (Name != NULL) {
      // The old text may still be referenced by the boot menu's copies.
      Option->Description = Name;
    }
  }
}
