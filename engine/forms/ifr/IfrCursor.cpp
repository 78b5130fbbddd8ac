/*
 * Keeps the registered package ranges in one unordered array and turns a bare opcode address into
 * a cursor that carries the end of the range holding it. IfrCursorLength is the gate for the
 * stepping calls: it answers 0 for an opcode that does not lie whole before the end, and
 * IfrCursorNext and IfrCursorSkip then stop. A range has to be registered before IfrCursorAt can
 * find an address in it.
 */
#include "engine/forms/ifr/IfrCursor.h"

#include "platform/Library/MemoryAllocationLib.h"

namespace {

struct PACKAGE_RANGE {
  const UINT8 *Base;
  const UINT8 *End;
};

PACKAGE_RANGE *mRanges;
UINTN mRangeCount;
UINTN mRangeCapacity;

constexpr UINTN kRangeGrowth = 16;

}  // namespace

EFI_STATUS IfrAddPackageRange(const UINT8 *Base, UINTN Size) {
  if (Base == NULL || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Registering a base again replaces its old range, so a base has at most one entry and a changed
  // size takes effect.
  IfrRemovePackageRange(Base);
  if (mRangeCount == mRangeCapacity) {
    UINTN Capacity = mRangeCapacity + kRangeGrowth;
    auto *Grown = static_cast<PACKAGE_RANGE *>(
        ReallocatePoolZeroed(mRanges, mRangeCapacity * sizeof(PACKAGE_RANGE), Capacity * sizeof(PACKAGE_RANGE)));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mRanges = Grown;
    mRangeCapacity = Capacity;
  }
  mRanges[mRangeCount].Base = Base;
  mRanges[mRangeCount].End = Base + Size;
  mRangeCount++;
  return EFI_SUCCESS;
}

VOID IfrRemovePackageRange(const UINT8 *Base) {
  for (UINTN Index = 0; Index < mRangeCount; Index++) {
    if (mRanges[Index].Base == Base) {
      // The last entry fills the gap, so the order of the ranges is not kept.
      mRanges[Index] = mRanges[mRangeCount - 1];
      mRangeCount--;
      return;
    }
  }
}

VOID IfrFreePackageRanges(VOID) {
  FreePool(mRanges);
  mRanges = NULL;
  mRangeCount = 0;
  mRangeCapacity = 0;
}

const UINT8 *IfrPackageEnd(const UINT8 *Address) {
  for (UINTN Index = 0; Address != NULL && Index < mRangeCount; Index++) {
    if (Address >= mRanges[Index].Base && Address < mRanges[Index].End) {
      return mRanges[Index].End;
    }
  }
  return NULL;
}

BOOLEAN IfrCursorAt(IFR_CURSOR *Cursor, const UINT8 *Opcode) {
  Cursor->End = IfrPackageEnd(Opcode);
  Cursor->Position = Cursor->End != NULL ? Opcode : NULL;
  return Cursor->End != NULL;
}

UINTN IfrCursorLength(const IFR_CURSOR *Cursor) {
  if (Cursor->Position == NULL || Cursor->End == NULL || Cursor->Position >= Cursor->End ||
      static_cast<UINTN>(Cursor->End - Cursor->Position) < sizeof(EFI_IFR_OP_HEADER)) {
    return 0;
  }
  UINTN Length = Cursor->Position[1] & EFI_IFR_LENGTH_MASK;
  if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > static_cast<UINTN>(Cursor->End - Cursor->Position)) {
    return 0;
  }
  return Length;
}

BOOLEAN IfrCursorScope(const IFR_CURSOR *Cursor) {
  return IfrCursorLength(Cursor) != 0 && (Cursor->Position[1] & EFI_IFR_SCOPE_BIT) != 0;
}

BOOLEAN IfrCursorNext(IFR_CURSOR *Cursor) {
  UINTN Length = IfrCursorLength(Cursor);
  if (Length == 0) {
    return FALSE;
  }
  Cursor->Position += Length;
  return TRUE;
}

BOOLEAN IfrCursorSkip(IFR_CURSOR *Cursor) {
  UINTN Depth = 0;
  do {
    UINTN Length = IfrCursorLength(Cursor);
    if (Length == 0) {
      return FALSE;
    }
    if ((Cursor->Position[1] & EFI_IFR_SCOPE_BIT) != 0) {
      // Without a scope Depth stays 0 and the loop ends after one opcode. On failure the cursor
      // stays at the broken opcode, not where it started.
      Depth++;
    } else if (Cursor->Position[0] == EFI_IFR_END_OP && Depth > 0) {
      Depth--;
    }
    Cursor->Position += Length;
  } while (Depth > 0);
  return TRUE;
}
