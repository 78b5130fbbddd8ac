/*
 * Reads typed values out of property records through one length-checked copy, which the public
 * readers call with their fixed sizes.
 */
#include "toolkit/controls/PropertyRecord.h"

#include "platform/Library/BaseMemoryLib.h"

namespace {
BOOLEAN ReadBytes(const PROPERTY_RECORD *Record, VOID *Value, UINTN Size) {
  // Only a shorter record fails. A longer one gives its first Size bytes, so a 4-byte
  // little-endian number read as UINT8 yields its lowest byte.
  if (Record == NULL || Record->Length < Size) {
    return FALSE;
  }
  CopyMem(Value, Record->Data(), Size);
  return TRUE;
}
}  // namespace

BOOLEAN PropertyReadUint8(const PROPERTY_RECORD *Record, UINT8 *Value) { return ReadBytes(Record, Value, 1); }
BOOLEAN PropertyReadUint16(const PROPERTY_RECORD *Record, UINT16 *Value) { return ReadBytes(Record, Value, 2); }
BOOLEAN PropertyReadUint32(const PROPERTY_RECORD *Record, UINT32 *Value) { return ReadBytes(Record, Value, 4); }
BOOLEAN PropertyReadInt32(const PROPERTY_RECORD *Record, INT32 *Value) { return ReadBytes(Record, Value, 4); }
BOOLEAN PropertyReadGuid(const PROPERTY_RECORD *Record, EFI_GUID *Value) {
  return ReadBytes(Record, Value, sizeof(EFI_GUID));
}
