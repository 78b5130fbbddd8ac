// Boot option names for the board's ports: where a boot option's drive is
// connected.
#pragma once

#include "platform/Protocol/DevicePath.h"

// The Block I/O handle of the whole disk that holds a partition, or the
// handle itself (also when its disk cannot be found).
EFI_HANDLE FindWholeDiskHandle(EFI_HANDLE Handle);

// Hook 0xFFFF0003: every boot option whose path starts with a hard-drive
// node gets its drive's name and board connector in its description.
VOID NameBootOptionsByPort(VOID);
// The new description, or NULL to keep the old one.
CHAR16 *BootOptionPortName(const EFI_DEVICE_PATH_PROTOCOL *ShortPath, const CHAR16 *Description);
// The board connector of the disk: 0-based, 4 the M.2 socket, 255 none.
UINT8 GetSataPortIndex(EFI_HANDLE Disk);
// The rule table behind it, by the link's messaging sub-type, the
// controller's PCI device, function and id dword, and WhichIde's answer.
UINT8 SataPortIndexFor(UINT8 MessagingSubType, UINT8 Device, UINT8 Function, UINT32 Ids, UINT32 Channel,
                       UINT32 IdeDevice);
// The drive's name into Text (room for 100 characters and the
// terminator), trailing spaces removed; its length, 0 without one.
UINTN GetDriveDisplayName(EFI_HANDLE Disk, CHAR16 *Text);
