// The bounded readers of the stored boot formats: load options, device
// path lists and "LegacyDevOrder" groups. None reads past the size given.
#include "engine/core/boot/LoadOptionFormat.h"

#include "engine/core/boot/LegacyGroups.h"
#include "platform/Library/BaseMemoryLib.h"

namespace {

constexpr UINTN kLoadOptionHeaderSize = 6;  // u32 attributes, u16 FilePathListLength

}  // namespace

// Nodes are packed one after another, so the header may sit at an odd address and its length is
// read unaligned. Testing Offset > Size before subtracting keeps Size - Offset from wrapping.
UINTN DevicePathNodeLengthWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Offset) {
  if (Path == NULL || Offset > Size || Size - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return 0;
  }
  UINTN Length = ReadUnaligned16(reinterpret_cast<const UINT8 *>(Path) + Offset + 2);
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - Offset) {
    return 0;
  }
  return Length;
}

UINTN FirstDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  // The loop ends because an accepted node is at least one header long, so Offset grows until an
  // end node, a damaged node or the end of the data.
  for (UINTN Offset = 0;;) {
    UINTN Length = DevicePathNodeLengthWithin(Path, Size, Offset);
    if (Length == 0) {
      return 0;
    }
    // Only the type is compared, not the subtype, so a node that ends one instance of a
    // multi-instance path also stops here.
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE) {
      return Offset + Length;
    }
    Offset += Length;
  }
}

BOOLEAN ParseLoadOption(const UINT8 *Data, UINTN Size, LOAD_OPTION_VIEW *View) {
  if (Data == NULL || View == NULL || Size < kLoadOptionHeaderSize) {
    return FALSE;
  }
  ZeroMem(View, sizeof(*View));
  View->Attributes = ReadUnaligned32(Data);
  UINTN PathLength = ReadUnaligned16(Data + 4);
  // The description's terminator must lie inside the data.
  UINTN Characters = 0;
  for (;; Characters++) {
    UINTN At = kLoadOptionHeaderSize + Characters * sizeof(CHAR16);
    if (At > Size || Size - At < sizeof(CHAR16)) {
      return FALSE;
    }
    if (ReadUnaligned16(Data + At) == 0) {
      break;
    }
  }
  // For the description "Abc", Characters is 3 and PathOffset is 6 + 4 * 2 = 14. The loop proved
  // that the terminator fits, so Size - PathOffset cannot wrap.
  UINTN PathOffset = kLoadOptionHeaderSize + (Characters + 1) * sizeof(CHAR16);
  if (PathLength > Size - PathOffset) {
    return FALSE;
  }
  // The view points into Data and owns nothing, so it must not outlive that buffer.
  View->Description = reinterpret_cast<const CHAR16 *>(Data + kLoadOptionHeaderSize);
  View->DescriptionLength = Characters;
  if (PathLength != 0) {
    View->FilePathList = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data + PathOffset);
    View->FilePathListLength = PathLength;
  }
  UINTN DataOffset = PathOffset + PathLength;
  if (DataOffset < Size) {
    View->OptionalData = Data + DataOffset;
    View->OptionalDataSize = Size - DataOffset;
  }
  return TRUE;
}

UINTN LegacyGroupLength(const UINT8 *Value, UINTN Size, UINTN Offset) {
  if (Value == NULL || Offset > Size || Size - Offset < LEGACY_GROUP_HEADER_SIZE) {
    return 0;
  }
  UINTN Length = ReadUnaligned16(Value + Offset + 4);
  // Length counts from its own field, 4 bytes into the group, hence the - 4. Two devices give
  // Length 6 and a group of 10 bytes; Length 2 is a group without devices.
  if (Length < 2 || Length % 2 != 0 || Length > Size - Offset - 4) {
    return 0;
  }
  return Length;
}

