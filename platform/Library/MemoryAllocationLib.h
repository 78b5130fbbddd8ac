// Pool allocation helpers. Every buffer comes from boot-services data pool
// and is cleared; there is deliberately no helper that returns uncleared
// memory.
#pragma once

#include "platform/Uefi.h"

// Zero-filled pool memory, or NULL.
VOID *AllocateZeroPool(UINTN AllocationSize);
// A pool copy of Buffer, or NULL.
VOID *AllocateCopyPool(UINTN AllocationSize, const VOID *Buffer);
// Returns the buffer to the pool; NULL is ignored.
VOID FreePool(VOID *Buffer);

// Frees the buffer the holder points at and clears the holder. A NULL
// holder or a NULL pointer does nothing. Always EFI_SUCCESS.
EFI_STATUS FreeAndClearPool(VOID **Holder);
template <typename T>
inline EFI_STATUS FreeAndClear(T **Holder) {
  return FreeAndClearPool(reinterpret_cast<VOID **>(Holder));
}

// A new zeroed buffer of NewSize receives min(OldSize, NewSize) bytes of
// OldBuffer, which is then freed. On failure NULL is returned and
// OldBuffer stays valid.
VOID *ReallocatePoolZeroed(VOID *OldBuffer, UINTN OldSize, UINTN NewSize);

// For buffers that held a secret: clear, then free, then clear the holder.
VOID FreePoolSecure(VOID **Holder, UINTN Size);
// Clears every character of the string (not its terminator), frees it and
// clears the holder. For passwords.
VOID ZeroFreeString(CHAR16 **Holder);
