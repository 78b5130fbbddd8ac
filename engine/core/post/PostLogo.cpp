#include "engine/core/post/PostLogo.h"

#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/TextScreen.h"
#include "platform/Library/MemoryAllocationLib.h"

UINT8 gDrawnAreaCounter = 0;
UINT64 gLastScreenWidth = 0;
UINT64 gLastScreenHeight = 0;

namespace {

// The union of the images collected since the counter was set to 1:
// left, top, right and bottom (exclusive).
UINT64 gDrawnLeft = 0;
UINT64 gDrawnTop = 0;
UINT64 gDrawnRight = 0;
UINT64 gDrawnBottom = 0;

UINT64 Smaller(UINT64 A, UINT64 B) { return A < B ? A : B; }
UINT64 Larger(UINT64 A, UINT64 B) { return A > B ? A : B; }
UINT64 Distance(UINT64 A, UINT64 B) { return A > B ? A - B : B - A; }

// Signed: an image larger than the screen has edges left of or above it.
VOID PlacementEdges(UINTN Placement, INT64 W, INT64 H, INT64 Width, INT64 Height, INT64 X, INT64 Y, INT64 *Left,
                    INT64 *Top) {
  switch (Placement) {
    case PLACE_LEFT_TOP:
      *Left = X;
      *Top = Y;
      break;
    case PLACE_CENTER_TOP:
      *Left = (W - Width) / 2;
      *Top = Y;
      break;
    case PLACE_RIGHT_TOP:
      *Left = W - Width - X;
      *Top = Y;
      break;
    case PLACE_CENTER_RIGHT:
      *Left = W - Width - X;
      *Top = (H - Height) / 2;
      break;
    case PLACE_RIGHT_BOTTOM:
      *Left = W - Width - X;
      *Top = H - Height - Y;
      break;
    case PLACE_CENTER_BOTTOM:
      *Left = (W - Width) / 2;
      *Top = H - Height - Y;
      break;
    case PLACE_LEFT_BOTTOM:
      *Left = X;
      *Top = H - Height - Y;
      break;
    case PLACE_CENTER_LEFT:
      *Left = X;
      *Top = (H - Height) / 2;
      break;
    case PLACE_CENTER:
      *Left = (W - Width) / 2;
      // A small image sits with its middle at 38.2 % of the height.
      if (Width <= W * 40 / 100 && Height <= H * 40 / 100) {
        *Top = H * 382 / 1000 - Height / 2;
      } else {
        *Top = (H - Height) / 2;
      }
      break;
    default:
      *Left = X;
      *Top = Y;
      break;
  }
}

}  // namespace

EFI_STATUS GetScreenResolution(UINT64 *Width, UINT64 *Height) {
  if (gGraphicsOutput == NULL || gGraphicsOutput->Mode == NULL || gGraphicsOutput->Mode->Info == NULL) {
    return EFI_NOT_READY;
  }
  *Width = gGraphicsOutput->Mode->Info->HorizontalResolution;
  *Height = gGraphicsOutput->Mode->Info->VerticalResolution;
  return EFI_SUCCESS;
}

EFI_STATUS SetGraphicsModeNearest(UINT64 Width, UINT64 Height) {
  if (gGraphicsOutput == NULL || gGraphicsOutput->Mode == NULL) {
    return EFI_SUCCESS;
  }
  UINT32 Chosen = 0;
  UINT64 ChosenDistance = 0;
  BOOLEAN Found = FALSE;
  for (UINT32 Mode = 0; Mode < gGraphicsOutput->Mode->MaxMode; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    EFI_STATUS Status = gGraphicsOutput->QueryMode(gGraphicsOutput, Mode, &InfoSize, &Info);
    if (EFI_ERROR(Status) || Info == NULL || InfoSize == 0) {
      FreePool(Info);
      continue;
    }
    UINT64 ModeDistance = Distance(Info->HorizontalResolution, Width) + Distance(Info->VerticalResolution, Height);
    FreePool(Info);
    // Equal distances go to the later mode.
    if (!Found || ModeDistance <= ChosenDistance) {
      Chosen = Mode;
      ChosenDistance = ModeDistance;
      Found = TRUE;
    }
  }
  gGraphicsOutput->SetMode(gGraphicsOutput, Chosen);
  return EFI_SUCCESS;
}

VOID PlaceImage(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels, UINTN Placement, UINTN Width, UINTN Height, UINTN X,
                UINTN Y, UINTN RowLength) {
  UINT64 W = 0;
  UINT64 H = 0;
  if (Pixels == NULL || EFI_ERROR(GetScreenResolution(&W, &H))) {
    return;
  }
  INT64 Left, Top;
  PlacementEdges(Placement, static_cast<INT64>(W), static_cast<INT64>(H), static_cast<INT64>(Width),
                 static_cast<INT64>(Height), static_cast<INT64>(X), static_cast<INT64>(Y), &Left, &Top);
  UINT64 SourceColumn = 0;
  UINT64 SourceRow = 0;
  if (Left < 0) {
    SourceColumn = static_cast<UINT64>(-Left);
    Left = 0;
  }
  if (Top < 0) {
    SourceRow = static_cast<UINT64>(-Top);
    Top = 0;
  }
  UINT64 L = static_cast<UINT64>(Left);
  UINT64 T = static_cast<UINT64>(Top);
  if (SourceColumn >= Width || SourceRow >= Height || L >= W || T >= H) {
    return;
  }
  UINT64 CopiedWidth = Smaller(Width - SourceColumn, W - L);
  UINT64 CopiedHeight = Smaller(Height - SourceRow, H - T);
  gGraphicsOutput->Blt(gGraphicsOutput, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Pixels), EfiBltBufferToVideo,
                       SourceColumn, SourceRow, L, T, CopiedWidth, CopiedHeight,
                       RowLength * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  if (gDrawnAreaCounter == 0) {
    return;
  }
  if (gDrawnAreaCounter == 1) {
    gDrawnLeft = L;
    gDrawnTop = T;
    gDrawnRight = L + CopiedWidth;
    gDrawnBottom = T + CopiedHeight;
  } else {
    gDrawnLeft = Smaller(gDrawnLeft, L);
    gDrawnTop = Smaller(gDrawnTop, T);
    gDrawnRight = Larger(gDrawnRight, L + CopiedWidth);
    gDrawnBottom = Larger(gDrawnBottom, T + CopiedHeight);
  }
  gDrawnAreaCounter++;
}

VOID ImageBoundsAccumulate(UINT64 *Left, UINT64 *Top, UINT64 *Width, UINT64 *Height) {
  *Left = gDrawnLeft;
  *Top = gDrawnTop;
  *Width = gDrawnRight - gDrawnLeft;
  *Height = gDrawnBottom - gDrawnTop;
}

VOID FillGraphicsRect(UINT64 Left, UINT64 Top, UINT64 Width, UINT64 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color) {
  if (gGraphicsOutput == NULL || !gQuietBoot) {
    return;
  }
  gGraphicsOutput->Blt(gGraphicsOutput, &Color, EfiBltVideoFill, 0, 0, Left, Top, Width, Height, 0);
}

VOID DrawProgressBar(VOID) {
  PROGRESS_BAR_STATE *Bar = gProgressBar;
  if (Bar == NULL) {
    return;
  }
  Bar->Fill += Bar->StepWidth;
  if (!Bar->Shown || Bar->Fill > Bar->Width) {
    return;
  }
  auto Pixel = [](UINT32 Color) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL P;
    P.Blue = static_cast<UINT8>(Color);
    P.Green = static_cast<UINT8>(Color >> 8);
    P.Red = static_cast<UINT8>(Color >> 16);
    P.Reserved = 0;
    return P;
  };
  FillGraphicsRect(Bar->X, Bar->Y, Bar->Width, Bar->Height, Pixel(Bar->BackgroundColor));
  FillGraphicsRect(Bar->X, Bar->Y, Bar->Fill, Bar->Height, Pixel(Bar->BarColor));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Border = Pixel(Bar->BorderColor);
  FillGraphicsRect(Bar->X, Bar->Y, Bar->Width, 2, Border);
  FillGraphicsRect(Bar->X, Bar->Y + Bar->Height - 2, Bar->Width, 2, Border);
  FillGraphicsRect(Bar->X, Bar->Y, 2, Bar->Height, Border);
  FillGraphicsRect(Bar->X + Bar->Width - 2, Bar->Y, 2, Bar->Height, Border);
}

// No image decoder yet: nothing is drawn.
EFI_STATUS DrawImage(const VOID *Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN ModeChangeAllowed,
                     UINTN *DrawnWidth, UINTN *DrawnHeight) {
  if (DrawnWidth != NULL) {
    *DrawnWidth = 0;
  }
  if (DrawnHeight != NULL) {
    *DrawnHeight = 0;
  }
  return EFI_UNSUPPORTED;
}
