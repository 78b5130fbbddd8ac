// qsort as a heap sort: no recursion and no scratch memory, so it cannot
// fail, and O(n log n) whatever the input's order.
#include "platform/Uefi.h"

namespace {

typedef int (*COMPARE)(const VOID *, const VOID *);

VOID SwapElements(UINT8 *A, UINT8 *B, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    UINT8 Byte = A[Index];
    A[Index] = B[Index];
    B[Index] = Byte;
  }
}

// Moves element Root down until the heap of Count elements holds again.
VOID SiftDown(UINT8 *Base, UINTN Root, UINTN Count, UINTN Size, COMPARE Compare) {
  for (;;) {
    UINTN Largest = Root;
    UINTN Left = 2 * Root + 1;
    UINTN Right = Left + 1;
    if (Left < Count && Compare(Base + Left * Size, Base + Largest * Size) > 0) {
      Largest = Left;
    }
    if (Right < Count && Compare(Base + Right * Size, Base + Largest * Size) > 0) {
      Largest = Right;
    }
    if (Largest == Root) {
      return;
    }
    SwapElements(Base + Root * Size, Base + Largest * Size, Size);
    Root = Largest;
  }
}

}  // namespace

extern "C" VOID kova_qsort(VOID *Base, UINTN Count, UINTN Size, COMPARE Compare) {
  if (Base == NULL || Count < 2 || Size == 0) {
    return;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Base);
  for (UINTN Root = Count / 2; Root-- > 0;) {
    SiftDown(Bytes, Root, Count, Size, Compare);
  }
  for (UINTN End = Count - 1; End > 0; End--) {
    SwapElements(Bytes, Bytes + End * Size, Size);
    SiftDown(Bytes, 0, End, Size, Compare);
  }
}
