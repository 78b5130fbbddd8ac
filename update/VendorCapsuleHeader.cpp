#include "update/VendorCapsuleHeader.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Protocol/BoardFlash.h"

VOID SkipVendorCapsuleHeader(const UINT8 **Image, UINTN *Size) {
  // A file shorter than the header never holds one: its offset field
  // would lie past the end.
  if (Image == nullptr || *Image == nullptr || Size == nullptr || *Size < sizeof(VENDOR_CAPSULE_HEADER)) {
    return;
  }
  const VENDOR_CAPSULE_HEADER *Header = reinterpret_cast<const VENDOR_CAPSULE_HEADER *>(*Image);
  UINT32 TotalSize = ReadUnaligned32(&Header->TotalSize);
  UINT16 Offset = ReadUnaligned16(&Header->ImageOffset);
  if (TotalSize != *Size || Offset > *Size || !CompareGuid(&Header->Guid, &gVendorCapsuleHeaderGuid)) {
    return;
  }
  *Image += Offset;
  *Size -= Offset;
}
