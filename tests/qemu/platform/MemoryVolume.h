// A firmware volume read into memory, published through Firmware Volume 2
// on a handle of its own with a firmware-volume device path, so that the
// firmware's LoadImage reads images from it as from a flash volume.
#pragma once

#include "platform/Pi/PiFirmwareVolume.h"
#include "platform/Protocol/DevicePath.h"

// Checks the volume's header and installs the interface and device path
// on a new handle. The buffer stays the volume's for good.
EFI_STATUS PublishMemoryVolume(UINT8 *Base, UINTN Size, EFI_HANDLE *Handle);

// The volume's name (from its extended header) and the interface.
const EFI_GUID *MemoryVolumeName(VOID);
EFI_FIRMWARE_VOLUME2_PROTOCOL *MemoryVolumeInterface(VOID);
