#include "platform/Library/MemoryAllocationLib.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

// The pool hands out memory as it finds it, so every helper clears or
// fills what it returns.
VOID *AllocateUncleared(UINTN AllocationSize) {
  if (gBS == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  return Buffer;
}

}  // namespace

VOID *AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocateUncleared(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID *AllocateCopyPool(UINTN AllocationSize, const VOID *Buffer) {
  if (Buffer == NULL && AllocationSize != 0) {
    return NULL;
  }
  VOID *Copy = AllocateUncleared(AllocationSize);
  if (Copy != NULL) {
    CopyMem(Copy, Buffer, AllocationSize);
  }
  return Copy;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer == NULL || gBS == NULL) {
    return;
  }
  EFI_STATUS Status = gBS->FreePool(Buffer);
  // A buffer the pool does not know is a caller fault the pool reports
  // itself; there is nothing left to undo here.
  (VOID) Status;
}

EFI_STATUS FreeAndClearPool(VOID **Holder) {
  if (Holder == NULL || *Holder == NULL) {
    return EFI_SUCCESS;
  }
  VOID *Buffer = *Holder;
  // Cleared first so the holder never names freed memory.
  *Holder = NULL;
  FreePool(Buffer);
  return EFI_SUCCESS;
}

VOID *ReallocatePoolZeroed(VOID *OldBuffer, UINTN OldSize, UINTN NewSize) {
  VOID *NewBuffer = AllocateZeroPool(NewSize);
  if (NewBuffer == NULL) {
    return NULL;
  }
  if (OldBuffer != NULL) {
    CopyMem(NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    FreePool(OldBuffer);
  }
  return NewBuffer;
}

VOID FreePoolSecure(VOID **Holder, UINTN Size) {
  if (Holder == NULL || *Holder == NULL) {
    return;
  }
  SecureZeroMem(*Holder, Size);
  FreeAndClearPool(Holder);
}

VOID ZeroFreeString(CHAR16 **Holder) {
  if (Holder == NULL || *Holder == NULL) {
    return;
  }
  SecureZeroMem(*Holder, StrLen(*Holder) * sizeof(CHAR16));
  FreeAndClear(Holder);
}
