// Memory copy, fill and compare; GUID helpers; unaligned access.
#pragma once

#include "platform/Uefi.h"

// Overlapping buffers are copied correctly. Returns Destination.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value);  // Length in bytes
VOID *ZeroMem(VOID *Buffer, UINTN Length);
// Clears memory that held a secret; never optimised away.
VOID SecureZeroMem(VOID *Buffer, UINTN Length);
// <0, 0, >0 as the first differing byte of A is below, equal to, above B's.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
// First occurrence of Value, or NULL.
const VOID *ScanMem8(const VOID *Buffer, UINTN Length, UINT8 Value);

BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B);
EFI_GUID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source);
BOOLEAN IsZeroGuid(const EFI_GUID *Guid);

UINT16 ReadUnaligned16(const VOID *Buffer);
UINT32 ReadUnaligned24(const VOID *Buffer);
UINT32 ReadUnaligned32(const VOID *Buffer);
UINT64 ReadUnaligned64(const VOID *Buffer);
VOID WriteUnaligned16(VOID *Buffer, UINT16 Value);
VOID WriteUnaligned24(VOID *Buffer, UINT32 Value);
VOID WriteUnaligned32(VOID *Buffer, UINT32 Value);
VOID WriteUnaligned64(VOID *Buffer, UINT64 Value);
