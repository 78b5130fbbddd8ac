// The bounded readers of the stored boot formats: load options, device
// path lists and "LegacyDevOrder" groups. None reads past the size given.
#pragma once

#include "platform/Protocol/DevicePath.h"

// EFI_LOAD_OPTION, little-endian: u32 attributes, u16 FilePathListLength,
// the description (UCS-2, terminated), FilePathListLength bytes of device
// paths, then optional data to the end of the variable.
struct LOAD_OPTION_VIEW {
  UINT32 Attributes;
  const CHAR16 *Description;  // inside the data; DescriptionLength characters before its terminator
  UINTN DescriptionLength;
  const EFI_DEVICE_PATH_PROTOCOL *FilePathList;  // NULL when FilePathListLength is 0
  UINTN FilePathListLength;
  const UINT8 *OptionalData;  // NULL when no bytes remain
  UINTN OptionalDataSize;
};
// FALSE when the data cannot hold the header, the description's
// terminator or the whole path list.
BOOLEAN ParseLoadOption(const UINT8 *Data, UINTN Size, LOAD_OPTION_VIEW *View);

// The length of the node at Offset of a path of Size bytes, or 0 when its
// header does not fit, it is shorter than its header or it runs past Size.
UINTN DevicePathNodeLengthWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Offset);
// The size of the first path of a list of Size bytes, its end node
// included; 0 when a node is damaged or no end node comes first.
UINTN FirstDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);

// The length of the group at Offset when it is well formed (its header
// inside the value, an even length of at least 2, all of it inside the
// value), else 0, which ends every walk.
UINTN LegacyGroupLength(const UINT8 *Value, UINTN Size, UINTN Offset);
