// The NVAR store reader: finds one variable by name and GUID in a
// variable store image of the NVAR record format (the "StdDefaults" and
// "MfgDefaults" defaults images).
//
// Image: records from offset 0, then free space (0xFF), and at the very
// end a table of 16-byte GUIDs growing downward (GUID k ends 16 x k bytes
// before the end of the image).
//
// Record: "NVAR", u16 size (header included), u24 offset to the next link
// of the same variable (its newer data; 0xFFFFFF none), flags, then the
// GUID (16 bytes with NVAR_FLAG_GUID_INLINE, else its 1-byte number), the
// zero-terminated name (8-bit with NVAR_FLAG_ASCII_NAME, else UCS-2) and
// the data. A data-only link has its data at offset 10. With
// NVAR_FLAG_EXTENDED_HEADER the last e bytes are an extended header:
// first byte its attributes, last two bytes e.
//
// Every read stays inside the image: sizes, next offsets, GUID numbers and
// names are checked against the image before they are used.
#pragma once

#include "platform/Uefi.h"

constexpr UINT32 NVAR_SIGNATURE = SIGNATURE_32('N', 'V', 'A', 'R');
constexpr UINTN NVAR_HEADER_SIZE = 10;
constexpr UINT32 NVAR_NO_NEXT = 0xFFFFFF;

constexpr UINT8 NVAR_FLAG_ASCII_NAME = 0x02;
constexpr UINT8 NVAR_FLAG_GUID_INLINE = 0x04;
constexpr UINT8 NVAR_FLAG_DATA_ONLY = 0x08;
constexpr UINT8 NVAR_FLAG_EXTENDED_HEADER = 0x10;
constexpr UINT8 NVAR_FLAG_VALID = 0x80;
constexpr UINT8 NVAR_FLAGS_ERASED = 0xFF;

// Extended header attribute: the record's bytes sum to 0 modulo 256.
constexpr UINT8 NVAR_EXTENDED_CHECKSUM = 0x01;
constexpr UINTN NVAR_EXTENDED_MINIMUM = 3;  // attributes and the length

constexpr UINTN NVAR_GUID_SIZE = 16;

struct NVAR_STORE_INFO {
  const UINT8 *Base;
  UINTN Size;
  const UINT8 *GuidTableTop;  // the last GUID slot (GUID 0); NULL for an image below 16 bytes
  const UINT8 *End;
  const UINT8 *First;         // the first live record, NULL for an empty image
};

// The first record is searched from FirstOffset; an image whose first
// position holds no well-formed record is empty.
VOID InitNvarStore(NVAR_STORE_INFO *Info, const VOID *Base, UINTN Size, UINTN FirstOffset);
BOOLEAN IsValidNvarRecord(const UINT8 *Record, const NVAR_STORE_INFO *Info);
// Live: well formed, valid and not a data-only link.
BOOLEAN IsLiveNvarRecord(const UINT8 *Record, const NVAR_STORE_INFO *Info);
const UINT8 *FirstNvarRecord(const NVAR_STORE_INFO *Info);
const UINT8 *NextNvarRecord(const UINT8 *Record, const NVAR_STORE_INFO *Info);
// Name and GUID match; *NameLength: the stored name's bytes with the
// terminator.
BOOLEAN MatchNvarRecord(const UINT8 *Record, const CHAR16 *Name, const EFI_GUID *Guid, UINTN *NameLength,
                        const NVAR_STORE_INFO *Info);
const UINT8 *FindNvarRecord(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *NameLength, const NVAR_STORE_INFO *Info);
// The variable's current data: that of the last well-formed link of its
// chain. NULL (and *DataSize 0) when the link holds no data area.
const UINT8 *GetNvarData(const UINT8 *Record, UINTN NameLength, UINTN *DataSize, const NVAR_STORE_INFO *Info);
// GetVariable over the image (the attributes are not reported).
EFI_STATUS GetVariableFromNvarStore(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                    VOID *Buffer, const NVAR_STORE_INFO *Info);
