/*
 * Blurs in two one-dimensional passes: the first averages along rows into one byte plane per
 * colour channel, the second averages those planes down columns and writes the pixels. The planes
 * let the second pass overwrite the image while it still needs unblurred neighbours. Both passes
 * keep a sliding sum per channel and turn it into an average through a shared table, filled on
 * first use.
 */
#include "toolkit/BoxBlur.h"

#include "platform/Library/MemoryAllocationLib.h"

namespace {

constexpr INT32 kTaps = 2 * BOX_BLUR_RADIUS + 1;
// The largest sum is 21 * 255 = 5355 and the table has 21 * 256 = 5376 entries, so a window sum
// can index it unchecked.
constexpr UINTN kSumLimit = 256 * kTaps;

// Entry i holds i / 21.
UINT8 mDivideByTaps[kSumLimit];
BOOLEAN mDivideByTapsReady;

VOID FillDivideTable() {
  if (!mDivideByTapsReady) {
    for (UINTN Index = 0; Index < kSumLimit; Index++) {
      mDivideByTaps[Index] = (UINT8)(Index / kTaps);
    }
    mDivideByTapsReady = TRUE;
  }
}

INT32 Clamp(INT32 Value, INT32 Low, INT32 High) { return Value < Low ? Low : (Value > High ? High : Value); }

}  // namespace

BOOLEAN BoxBlur(gfx::Pixel *Pixels, INT32 Width, INT32 Height) {
  if (Pixels == NULL || Width <= 0 || Height <= 0) {
    return TRUE;
  }
  FillDivideTable();
  UINTN Count = (UINTN)Width * (UINTN)Height;
  UINT8 *Red = static_cast<UINT8 *>(AllocateZeroPool(Count));
  UINT8 *Green = static_cast<UINT8 *>(AllocateZeroPool(Count));
  UINT8 *Blue = static_cast<UINT8 *>(AllocateZeroPool(Count));
  if (Red == NULL || Green == NULL || Blue == NULL) {
    FreePool(Red);
    FreePool(Green);
    FreePool(Blue);
    return FALSE;
  }
  // Pass 1: rows into the three channel planes.
  for (INT32 Y = 0; Y < Height; Y++) {
    const gfx::Pixel *Row = Pixels + (UINTN)Y * Width;
    UINT32 R = 0, G = 0, B = 0;
    for (INT32 I = -BOX_BLUR_RADIUS; I <= BOX_BLUR_RADIUS; I++) {
      gfx::Pixel P = Row[Clamp(I, 0, Width - 1)];
      R += (P >> 16) & 0xFF;
      G += (P >> 8) & 0xFF;
      B += P & 0xFF;
    }
    for (INT32 X = 0; X < Width; X++) {
      UINTN At = (UINTN)Y * Width + X;
      Red[At] = mDivideByTaps[R];
      Green[At] = mDivideByTaps[G];
      Blue[At] = mDivideByTaps[B];
      // The window at X spans X - 10 to X + 10, so the step to X + 1 adds pixel X + 11 and drops X
      // - 10. Near the edges both are clamped exactly as in the starting sum, which keeps the sum
      // true.
      gfx::Pixel In = Row[Clamp(X + BOX_BLUR_RADIUS + 1, 0, Width - 1)];
      gfx::Pixel Out = Row[Clamp(X - BOX_BLUR_RADIUS, 0, Width - 1)];
      // A darker incoming pixel makes this difference wrap as unsigned; the addition wraps back,
      // so the sum stays exact.
      R += ((In >> 16) & 0xFF) - ((Out >> 16) & 0xFF);
      G += ((In >> 8) & 0xFF) - ((Out >> 8) & 0xFF);
      B += (In & 0xFF) - (Out & 0xFF);
    }
  }
  // Pass 2: columns back into the pixels, opaque.
  for (INT32 X = 0; X < Width; X++) {
    UINT32 R = 0, G = 0, B = 0;
    for (INT32 I = -BOX_BLUR_RADIUS; I <= BOX_BLUR_RADIUS; I++) {
      UINTN At = (UINTN)Clamp(I, 0, Height - 1) * Width + X;
      R += Red[At];
      G += Green[At];
      B += Blue[At];
    }
    for (INT32 Y = 0; Y < Height; Y++) {
      Pixels[(UINTN)Y * Width + X] =
          0xFF000000u | ((UINT32)mDivideByTaps[R] << 16) | ((UINT32)mDivideByTaps[G] << 8) | mDivideByTaps[B];
      UINTN In = (UINTN)Clamp(Y + BOX_BLUR_RADIUS + 1, 0, Height - 1) * Width + X;
      UINTN Out = (UINTN)Clamp(Y - BOX_BLUR_RADIUS, 0, Height - 1) * Width + X;
      R += Red[In] - Red[Out];
      G += Green[In] - Green[Out];
      B += Blue[In] - Blue[Out];
    }
  }
  FreePool(Red);
  FreePool(Green);
  FreePool(Blue);
  return TRUE;
}
