/*
 * Looks up variables in an NVAR store image held in memory, without changing it. InitNvarStore
 * sets the bounds and the first live record, and must run before the other functions use the
 * NVAR_STORE_INFO. A lookup walks the live records, compares name and GUID, then follows the
 * match's chain of next offsets to the record that holds the current data. IsValidNvarRecord
 * guards each step, since the small field readers check nothing themselves. Records and data are
 * returned as pointers into the image, and only GetVariableFromNvarStore copies bytes out.
 */
#include "engine/core/defaults/NvarStore.h"

#include "platform/Library/BaseMemoryLib.h"

namespace {

// A position before the store, or at or past its end, has 0 bytes left, so the callers' size
// checks reject it without a separate test.
UINTN Remaining(const UINT8 *Position, const NVAR_STORE_INFO *Info) {
  return Position >= Info->Base && Position < Info->End ? static_cast<UINTN>(Info->End - Position) : 0;
}

// A record starts with its signature in bytes 0-3, then its size in 4-5, the next offset in 6-8
// and the flags in 9. These readers need a position whose header is known to fit.
UINT16 RecordSize(const UINT8 *Record) { return ReadUnaligned16(Record + 4); }
UINT32 RecordNext(const UINT8 *Record) { return ReadUnaligned24(Record + 6); }
UINT8 RecordFlags(const UINT8 *Record) { return Record[9]; }

// The extended header's length, or 0 when the record has none.
UINTN ExtendedHeaderLength(const UINT8 *Record) {
  if ((RecordFlags(Record) & NVAR_FLAG_EXTENDED_HEADER) == 0) {
    return 0;
  }
  // The length is stored in the record's last two bytes, so the extended header is found from the
  // end backwards.
  return ReadUnaligned16(Record + RecordSize(Record) - 2);
}

// The 8-bit sum covers the flags, the two size bytes and everything after the header. Signature
// and next offset are left out, so linking a newer record does not break the sum. A total of 0x300
// holds, 0x2F0 does not.
BOOLEAN ChecksumHolds(const UINT8 *Record, UINTN Size) {
  UINT8 Sum = static_cast<UINT8>(RecordFlags(Record) + Record[4] + Record[5]);
  for (UINTN Offset = NVAR_HEADER_SIZE; Offset < Size; Offset++) {
    Sum = static_cast<UINT8>(Sum + Record[Offset]);
  }
  return Sum == 0;
}

// A plausible size to step over an unreadable position by, or 0.
UINTN StepSize(const UINT8 *Position, const NVAR_STORE_INFO *Info) {
  UINTN Left = Remaining(Position, Info);
  // Six bytes are enough here because the size field ends at byte 5. The signature is not looked
  // at.
  if (Left < 6) {
    return 0;
  }
  UINTN Size = RecordSize(Position);
  if (Size == 0xFFFF || Size <= NVAR_HEADER_SIZE || Size > Left) {
    return 0;
  }
  return Size;
}

const UINT8 *RecordGuid(const UINT8 *Record, const NVAR_STORE_INFO *Info) {
  if ((RecordFlags(Record) & NVAR_FLAG_GUID_INLINE) != 0) {
    return Record + NVAR_HEADER_SIZE;
  }
  // Without an inline GUID, one byte after the header numbers an entry in the table that grows
  // down from the store's end. Number 0 is the last GUID; number 2 lies two GUIDs lower and needs
  // room for three.
  UINTN Number = Record[NVAR_HEADER_SIZE];
  if (Info->GuidTableTop == NULL || NVAR_GUID_SIZE * (Number + 1) > Info->Size) {
    return NULL;
  }
  return Info->GuidTableTop - NVAR_GUID_SIZE * Number;
}

UINTN NameOffset(const UINT8 *Record) {
  return NVAR_HEADER_SIZE + ((RecordFlags(Record) & NVAR_FLAG_GUID_INLINE) != 0 ? NVAR_GUID_SIZE : 1);
}

// Where the record's data area ends: before its extended header.
UINTN DataEnd(const UINT8 *Record) { return RecordSize(Record) - ExtendedHeaderLength(Record); }

}  // namespace

VOID InitNvarStore(NVAR_STORE_INFO *Info, const VOID *Base, UINTN Size, UINTN FirstOffset) {
  Info->Base = static_cast<const UINT8 *>(Base);
  Info->Size = Size;
  Info->End = Info->Base + Size;
  Info->GuidTableTop = Size >= NVAR_GUID_SIZE ? Info->End - NVAR_GUID_SIZE : NULL;
  // First is only a candidate at this point. FirstNvarRecord reads it along with the bounds set
  // above, and its answer, the first live record or NULL, replaces it.
  Info->First = FirstOffset < Size ? Info->Base + FirstOffset : NULL;
  Info->First = FirstNvarRecord(Info);
}

BOOLEAN IsValidNvarRecord(const UINT8 *Record, const NVAR_STORE_INFO *Info) {
  UINTN Left = Remaining(Record, Info);
  if (Left < NVAR_HEADER_SIZE || ReadUnaligned32(Record) != NVAR_SIGNATURE ||
      RecordFlags(Record) == NVAR_FLAGS_ERASED) {
    return FALSE;
  }
  UINTN Size = RecordSize(Record);
  if (Size == 0xFFFF || Size <= NVAR_HEADER_SIZE || Size > Left) {
    return FALSE;
  }
  UINT32 Next = RecordNext(Record);
  // The next offset counts from this record's start. It must clear the record and stay inside the
  // store: with Size 0x40 and 0x100 bytes left, 0x40 to 0xFF are accepted. This is what makes
  // chains run forward only.
  if (Next != NVAR_NO_NEXT && (Next < Size || Next >= Left)) {
    return FALSE;
  }
  UINT8 Flags = RecordFlags(Record);
  if ((Flags & NVAR_FLAG_EXTENDED_HEADER) != 0) {
    UINTN Extended = ReadUnaligned16(Record + Size - 2);
    // The upper limit keeps the data end, which is the size less this length, from falling inside
    // the header.
    if (Extended < NVAR_EXTENDED_MINIMUM || Extended > Size - NVAR_HEADER_SIZE) {
      return FALSE;
    }
    BOOLEAN HasChecksum = (Record[Size - Extended] & NVAR_EXTENDED_CHECKSUM) != 0;
    // The checksum counts only while the valid flag is set; a record without that flag can still
    // pass and be stepped over by its size.
    if ((Flags & NVAR_FLAG_VALID) != 0 && HasChecksum && !ChecksumHolds(Record, Size)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Data-only records carry no name, so a walk skips them; they are reached through the chain of the
// record they belong to.
BOOLEAN IsLiveNvarRecord(const UINT8 *Record, const NVAR_STORE_INFO *Info) {
  return IsValidNvarRecord(Record, Info) && (RecordFlags(Record) & NVAR_FLAG_VALID) != 0 &&
         (RecordFlags(Record) & NVAR_FLAG_DATA_ONLY) == 0;
}

const UINT8 *FirstNvarRecord(const NVAR_STORE_INFO *Info) {
  const UINT8 *Record = Info->First;
  // The candidate itself must be a valid record, live or not. There is no search past an
  // unreadable first position.
  if (Record == NULL || !IsValidNvarRecord(Record, Info)) {
    return NULL;
  }
  return IsLiveNvarRecord(Record, Info) ? Record : NextNvarRecord(Record, Info);
}

const UINT8 *NextNvarRecord(const UINT8 *Record, const NVAR_STORE_INFO *Info) {
  if (Record == NULL || Remaining(Record, Info) == 0) {
    return NULL;
  }
  const UINT8 *Position = Record;
  if (IsValidNvarRecord(Position, Info)) {
    Position += RecordSize(Position);
  }
  while (Remaining(Position, Info) != 0) {
    if (IsLiveNvarRecord(Position, Info)) {
      return Position;
    }
    // A valid record that is not live is stepped over by its size, an unreadable one by its size
    // field if that is plausible. Either step is above 0, so the walk advances; a step of 0 ends
    // it.
    UINTN Step = IsValidNvarRecord(Position, Info) ? RecordSize(Position) : StepSize(Position, Info);
    if (Step == 0) {
      return NULL;
    }
    Position += Step;
  }
  return NULL;
}

BOOLEAN MatchNvarRecord(const UINT8 *Record, const CHAR16 *Name, const EFI_GUID *Guid, UINTN *NameLength,
                        const NVAR_STORE_INFO *Info) {
  *NameLength = 0;
  if (Name == NULL || Guid == NULL || !IsValidNvarRecord(Record, Info) ||
      (RecordFlags(Record) & NVAR_FLAG_DATA_ONLY) != 0) {
    return FALSE;
  }
  const UINT8 *StoredGuid = RecordGuid(Record, Info);
  UINTN Offset = NameOffset(Record);
  UINTN End = DataEnd(Record);
  if (StoredGuid == NULL || Offset >= End) {
    return FALSE;
  }
  BOOLEAN Ascii = (RecordFlags(Record) & NVAR_FLAG_ASCII_NAME) != 0;
  UINTN CharSize = Ascii ? 1 : sizeof(CHAR16);
  // The stored name, its terminator included, must lie inside the data area.
  for (UINTN Index = 0;; Index++) {
    if (Offset + CharSize * (Index + 1) > End) {
      return FALSE;
    }
    CHAR16 Stored = Ascii ? Record[Offset + Index] : ReadUnaligned16(Record + Offset + 2 * Index);
    // Comparing stops at the first difference, so Name is not read past its own terminator even
    // when the stored name is longer.
    if (Stored != Name[Index]) {
      return FALSE;
    }
    // The length is in bytes and includes the terminator, as GetNvarData needs it to find the
    // data: "Setup" gives 6 in ASCII and 12 in UCS-2.
    if (Stored == 0) {
      *NameLength = CharSize * (Index + 1);
      break;
    }
  }
  // The GUID is compared last, so NameLength may be set even though the answer is FALSE. Use it
  // only after a match.
  return CompareMem(StoredGuid, Guid, NVAR_GUID_SIZE) == 0;
}

const UINT8 *FindNvarRecord(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *NameLength, const NVAR_STORE_INFO *Info) {
  for (const UINT8 *Record = FirstNvarRecord(Info); Record != NULL; Record = NextNvarRecord(Record, Info)) {
    if (MatchNvarRecord(Record, Name, Guid, NameLength, Info)) {
      return Record;
    }
  }
  return NULL;
}

const UINT8 *GetNvarData(const UINT8 *Record, UINTN NameLength, UINTN *DataSize, const NVAR_STORE_INFO *Info) {
  *DataSize = 0;
  if (!IsValidNvarRecord(Record, Info)) {
    return NULL;
  }
  // Next offsets are larger than the record they leave, so the chain ends.
  const UINT8 *Current = Record;
  // Each link leads to the data that replaces the earlier one. At a link to an invalid record the
  // walk stops, and the last good record supplies the data.
  while (RecordNext(Current) != NVAR_NO_NEXT) {
    const UINT8 *Next = Current + RecordNext(Current);
    if (!IsValidNvarRecord(Next, Info)) {
      break;
    }
    Current = Next;
  }
  // A data-only record has its data right after the header. Any other record in the chain is taken
  // to have a name as long as the one matched.
  UINTN Offset =
      (RecordFlags(Current) & NVAR_FLAG_DATA_ONLY) != 0 ? NVAR_HEADER_SIZE : NameOffset(Current) + NameLength;
  UINTN End = DataEnd(Current);
  // Offset equal to End is allowed and gives a non-NULL pointer with size 0, an empty variable.
  if (Offset > End) {
    return NULL;
  }
  *DataSize = End - Offset;
  return Current + Offset;
}

EFI_STATUS GetVariableFromNvarStore(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                    VOID *Buffer, const NVAR_STORE_INFO *Info) {
  if (Name == NULL || Guid == NULL || Size == NULL || (Buffer == NULL && *Size != 0) || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN NameLength = 0;
  const UINT8 *Record = FindNvarRecord(Name, Guid, &NameLength, Info);
  if (Record == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN DataSize = 0;
  const UINT8 *Data = GetNvarData(Record, NameLength, &DataSize, Info);
  if (Data == NULL) {
    return EFI_NOT_FOUND;
  }
  // The caller's capacity is saved before *Size is overwritten with the real size, which is
  // reported even when the buffer is too small. An empty variable succeeds with a capacity of 0.
  UINTN Wanted = *Size;
  *Size = DataSize;
  if (Wanted < DataSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Buffer, Data, DataSize);
  return EFI_SUCCESS;
}
