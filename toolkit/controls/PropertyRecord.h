// A control's configuration: a singly linked list of records, each one
// allocation of this header followed by Length bytes of little-endian data.
// The list belongs to whoever built it; a control keeps a pointer to the
// last list it was given and never frees it.
#pragma once

#include "platform/Uefi.h"

struct PROPERTY_RECORD {
  UINT32 Id;
  UINT16 Length;
  PROPERTY_RECORD *Next;

  const UINT8 *Data() const { return reinterpret_cast<const UINT8 *>(this + 1); }
  UINT8 *Data() { return reinterpret_cast<UINT8 *>(this + 1); }
};

// Readers of a record's value. Each gives FALSE and leaves Value alone for
// a record shorter than what it is read as, so no read goes past the data.
BOOLEAN PropertyReadUint8(const PROPERTY_RECORD *Record, UINT8 *Value);
BOOLEAN PropertyReadUint16(const PROPERTY_RECORD *Record, UINT16 *Value);
BOOLEAN PropertyReadUint32(const PROPERTY_RECORD *Record, UINT32 *Value);
BOOLEAN PropertyReadInt32(const PROPERTY_RECORD *Record, INT32 *Value);
BOOLEAN PropertyReadGuid(const PROPERTY_RECORD *Record, EFI_GUID *Value);
