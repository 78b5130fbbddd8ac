/*
 * Copies, fills, compares and scans raw memory, and reads and writes little-endian integers at any
 * byte offset. CopyMem picks a direction from how the two ranges overlap and hands over to a
 * forward or backward loop, which moves whole words where both sides share the same alignment. The
 * GUID helpers treat a GUID as plain bytes, and the unaligned accessors go through one reader and
 * one writer that work a byte at a time. Callers must pass valid pointers for a nonzero length.
 */
#include "platform/Library/BaseMemoryLib.h"

namespace {

// Word copies go through this type so they may alias any object.
typedef UINT64 __attribute__((may_alias)) MemoryWord;
constexpr UINTN kWordSize = sizeof(UINT64);

BOOLEAN IsWordAligned(UINTN Address) { return (Address & (kWordSize - 1)) == 0; }

VOID CopyForward(UINT8 *Dest, const UINT8 *Src, UINTN Length) {
  // Words only pay off when both sides can be aligned at once.
  if ((((UINTN)Dest ^ (UINTN)Src) & (kWordSize - 1)) == 0) {
    // Both addresses have equal low three bits here: 0x1003 and 0x2003 reach a word boundary
    // together after five single bytes, whereas 0x1003 and 0x2004 never do.
    while (Length > 0 && !IsWordAligned((UINTN)Dest)) {
      *Dest++ = *Src++;
      Length--;
    }
    while (Length >= kWordSize) {
      *(MemoryWord *)Dest = *(const MemoryWord *)Src;
      Dest += kWordSize;
      Src += kWordSize;
      Length -= kWordSize;
    }
  }
  // Takes the tail of under eight bytes, or the whole copy when the alignments differ.
  while (Length > 0) {
    *Dest++ = *Src++;
    Length--;
  }
}

// Starts one past the end of both ranges and steps down before each access, so the alignment that
// counts is that of the end addresses.
VOID CopyBackward(UINT8 *Dest, const UINT8 *Src, UINTN Length) {
  Dest += Length;
  Src += Length;
  if ((((UINTN)Dest ^ (UINTN)Src) & (kWordSize - 1)) == 0) {
    while (Length > 0 && !IsWordAligned((UINTN)Dest)) {
      *--Dest = *--Src;
      Length--;
    }
    while (Length >= kWordSize) {
      Dest -= kWordSize;
      Src -= kWordSize;
      *(MemoryWord *)Dest = *(const MemoryWord *)Src;
      Length -= kWordSize;
    }
  }
  while (Length > 0) {
    *--Dest = *--Src;
    Length--;
  }
}

}  // namespace

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *Dest = static_cast<UINT8 *>(Destination);
  const UINT8 *Src = static_cast<const UINT8 *>(Source);
  if (Length == 0 || Dest == Src) {
    return Destination;
  }
  // A destination that starts inside the source must be filled from the end.
  if ((UINTN)Dest > (UINTN)Src && (UINTN)Dest - (UINTN)Src < Length) {
    // With Src 100, Dest 104 and Length 10, a forward copy would overwrite source bytes 104-109
    // before reading them.
    CopyBackward(Dest, Src, Length);
  } else {
    CopyForward(Dest, Src, Length);
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  // An odd last byte stays untouched: Length 5 writes at offsets 0 and 2 only.
  for (UINTN Offset = 0; Offset + sizeof(UINT16) <= Length; Offset += sizeof(UINT16)) {
    WriteUnaligned16(Bytes + Offset, Value);
  }
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID SecureZeroMem(VOID *Buffer, UINTN Length) {
  // Volatile makes each store a required effect, so the compiler may not drop them as dead writes.
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  // Keeps the stores ordered before whatever frees the buffer next.
  __asm__ __volatile__("" : : "r"(Buffer) : "memory");
}

// Bytes compare as unsigned, so 0x80 ranks above 0x7F; Length 0 counts as equal.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

const VOID *ScanMem8(const VOID *Buffer, UINTN Length, UINT8 Value) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] == Value) {
      return Bytes + Index;
    }
  }
  return NULL;
}

BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) {
  return CompareMem(A, B, sizeof(EFI_GUID)) == 0;
}

EFI_GUID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source) {
  CopyMem(Destination, Source, sizeof(EFI_GUID));
  return Destination;
}

BOOLEAN IsZeroGuid(const EFI_GUID *Guid) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

//
// Little-endian fields at any byte offset.
//
namespace {

// Goes from the last byte to the first, shifting what it has up each time: bytes 34 12 give 0x12,
// then 0x1234. A count above 8 would push the high bytes out.
UINT64 ReadLittleEndian(const VOID *Buffer, UINTN Bytes) {
  const UINT8 *Source = static_cast<const UINT8 *>(Buffer);
  UINT64 Value = 0;
  for (UINTN Index = Bytes; Index > 0; Index--) {
    Value = (Value << 8) | Source[Index - 1];
  }
  return Value;
}

// Stores the lowest byte first, so 0x1234 in two bytes becomes 34 12, whatever the alignment of
// Buffer.
VOID WriteLittleEndian(VOID *Buffer, UINTN Bytes, UINT64 Value) {
  UINT8 *Dest = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Dest[Index] = (UINT8)(Value >> (8 * Index));
  }
}

}  // namespace

UINT16 ReadUnaligned16(const VOID *Buffer) { return (UINT16)ReadLittleEndian(Buffer, 2); }
UINT32 ReadUnaligned24(const VOID *Buffer) { return (UINT32)ReadLittleEndian(Buffer, 3); }
UINT32 ReadUnaligned32(const VOID *Buffer) { return (UINT32)ReadLittleEndian(Buffer, 4); }
UINT64 ReadUnaligned64(const VOID *Buffer) { return ReadLittleEndian(Buffer, 8); }
VOID WriteUnaligned16(VOID *Buffer, UINT16 Value) { WriteLittleEndian(Buffer, 2, Value); }
// Bits 24-31 are dropped: 0x12345678 is stored as 78 56 34.
VOID WriteUnaligned24(VOID *Buffer, UINT32 Value) {
  WriteLittleEndian(Buffer, 3, Value & 0xFFFFFF);
}
VOID WriteUnaligned32(VOID *Buffer, UINT32 Value) { WriteLittleEndian(Buffer, 4, Value); }
VOID WriteUnaligned64(VOID *Buffer, UINT64 Value) { WriteLittleEndian(Buffer, 8, Value); }
