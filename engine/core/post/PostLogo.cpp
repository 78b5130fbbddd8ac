/*
 * Draws the logo and the badges of the post screen, and saves, restores and captures what the
 * screen shows. An image is decoded by its first two bytes, optionally scaled, then placed and
 * clipped against the current resolution. Two shared switches steer this path: the area counter
 * decides whether placed images are collected into one bounding box, and the scaling switch
 * decides between fitting the image to the screen and fitting the mode to the image. They have to
 * be set before an image is drawn. The collected box is later read back from the screen as a BMP
 * and published for the operating system.
 */
#include "engine/core/post/PostLogo.h"

#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/ImageDecoders.h"
#include "engine/core/security/Passwords.h"
#include "engine/forms/FrontEndInterface.h"
#include "gfx/BilinearScale.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/FirmwareFileLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/OemBadging.h"

// At 0, placed images are not collected; at 1, the next one starts a new box; above 1, each one
// widens the box. Scaling also needs a nonzero counter.
UINT8 gDrawnAreaCounter = 0;
// Nonzero scales collected images to the screen and blocks mode changes. After the logo is drawn
// it also decides whether the screen is captured.
UINT8 gScalingSwitch = 1;
UINT64 gLastScreenWidth = 0;
UINT64 gLastScreenHeight = 0;

namespace {

// The union of the images collected since the counter was set to 1:
// left, top, right and bottom (exclusive).
UINT64 gDrawnLeft = 0;
UINT64 gDrawnTop = 0;
UINT64 gDrawnRight = 0;
UINT64 gDrawnBottom = 0;

constexpr UINT8 kBmpSignature0 = 'B';
constexpr UINT8 kBmpSignature1 = 'M';
constexpr UINT8 kJpegSignature0 = 0xFF;
constexpr UINT8 kJpegSignature1 = 0xD8;
constexpr UINTN kBmpPixelOffsetField = 10;

// Scaled logos fit 40 % of the screen each way, their middle on the
// line at 38.2 % of the height.
constexpr UINT64 kLogoBoxPercent = 4;  // tenths
constexpr UINT64 kGoldenLinePerMille = 382;
constexpr UINT8 kQuietBootNative = 2;

// The capture: a 54-byte header of a 24-bit BMP, in a buffer of at least
// 4 MiB that the operating system may keep.
constexpr UINT32 kCaptureHeaderSize = 54;
constexpr UINT32 kCaptureInfoHeaderSize = 40;
constexpr UINT8 kCaptureBitsPerPixel = 24;
constexpr UINT64 kCaptureMinimumSize = 0x400000;

constexpr UINT64 kLargeScreenWidth = 3840;
constexpr UINT64 kLargeScreenHeight = 2160;
constexpr UINTN kMaxBadgesPerProvider = 64;

constexpr UINTN kBoardItemControlSize = 35;
constexpr UINTN kBoardItemPromptOffset = 7;
const CHAR16 kSetupPromptText[] = u"Please press DEL or F2 to enter UEFI BIOS setting";
constexpr UINTN kSetupPromptBottom = 60;
constexpr UINT32 kSetupPromptColour = 0x00989898;

// Written byte by byte, low byte first, since BMP fields such as the one at offset 2 are not
// aligned to 4 bytes. The value 54 (0x36) is stored as 36 00 00 00.
VOID PutLe32(UINT8 *At, UINT32 V) {
  for (UINTN I = 0; I < 4; I++) {
    At[I] = (UINT8)(V >> (8 * I));
  }
}
UINT32 ReadLe32(const UINT8 *At) {
  return (UINT32)At[0] | ((UINT32)At[1] << 8) | ((UINT32)At[2] << 16) | ((UINT32)At[3] << 24);
}

// The raw section of a firmware file of the first volume that has it.
BOOLEAN ReadRawFile(const EFI_GUID *File, VOID **Buffer, UINTN *Size) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  *Buffer = NULL;
  *Size = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles))) {
    return FALSE;
  }
  // Success without a buffer counts as failure too, so TRUE means that *Buffer can be used and is
  // the caller's to free.
  return !EFI_ERROR(ReadFirmwareFileRawSection(File, Buffer, Size, HandleCount, Handles)) && *Buffer != NULL;
}

// One byte of a variable read into a buffer of its stored size.
BOOLEAN ReadVariableByte(const CHAR16 *Name, const EFI_GUID *Guid, UINTN StoredSize, UINTN Offset, UINT8 *Byte) {
  UINT8 Buffer[PASSWORD_RECORD_SIZE];
  // GetVariable fails if the variable is longer than StoredSize. A shorter one is accepted as long
  // as it reaches past Offset, so the byte returned was really read.
  UINTN Size = StoredSize;
  if (StoredSize > sizeof(Buffer) ||
      EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), NULL, &Size, Buffer)) ||
      Size <= Offset) {
    return FALSE;
  }
  *Byte = Buffer[Offset];
  return TRUE;
}

BOOLEAN IsLargeScreen(VOID) {
  UINT64 W = 0;
  UINT64 H = 0;
  // One side is enough: 3840 x 1600 counts as large. Without graphics output the answer is FALSE.
  return !EFI_ERROR(GetScreenResolution(&W, &H)) && (W >= kLargeScreenWidth || H >= kLargeScreenHeight);
}

// The large-screen prompt image at the bottom centre, unscaled.
VOID DrawPromptImage(VOID *Image, UINTN Size) {
  UINTN Ignored;
  // With scaling off the image keeps its own size, and the mode may change to hold it. The switch
  // stays off afterwards. The box starts over with this image, and the image buffer is freed here.
  gScalingSwitch = 0;
  gDrawnAreaCounter = 1;
  DrawImage(Image, Size, PLACE_CENTER_BOTTOM, 0, 0, TRUE, &Ignored, &Ignored);
  FreePool(Image);
  gDrawnAreaCounter = 0;
}

UINT64 Smaller(UINT64 A, UINT64 B) { return A < B ? A : B; }
UINT64 Larger(UINT64 A, UINT64 B) { return A > B ? A : B; }
// The larger comes first because an unsigned difference would wrap below zero.
UINT64 Distance(UINT64 A, UINT64 B) { return A > B ? A - B : B - A; }

// Signed: an image larger than the screen has edges left of or above it.
VOID PlacementEdges(UINTN Placement, INT64 W, INT64 H, INT64 Width, INT64 Height, INT64 X, INT64 Y, INT64 *Left,
                    INT64 *Top) {
  // X and Y count inwards from the edges the placement names: at the right edge of an 800-pixel
  // screen, an image 100 wide with X = 10 starts at 690. On a centred axis the offset is ignored.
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
    // On 1920 x 1080 the limit for a small image is 768 x 432. An image of 400 x 200 gets the top
    // edge 412 - 100 = 312, where plain centring would give 440.
    case PLACE_CENTER:
      *Left = (W - Width) / 2;
      // A small image sits with its middle at 38.2 % of the height.
      if (Width <= W * 40 / 100 && Height <= H * 40 / 100) {
        *Top = H * 382 / 1000 - Height / 2;
      } else {
        *Top = (H - Height) / 2;
      }
      break;
    // An unknown placement is handled as left top; badge providers supply this value from outside.
    default:
      *Left = X;
      *Top = Y;
      break;
  }
}

}  // namespace

// On failure the outputs are not written, so callers set them to 0 first.
EFI_STATUS GetScreenResolution(UINT64 *Width, UINT64 *Height) {
  if (gGraphicsOutput == NULL || gGraphicsOutput->Mode == NULL || gGraphicsOutput->Mode->Info == NULL) {
    return EFI_NOT_READY;
  }
  *Width = gGraphicsOutput->Mode->Info->HorizontalResolution;
  *Height = gGraphicsOutput->Mode->Info->VerticalResolution;
  return EFI_SUCCESS;
}

// The distance is the sum of the differences in width and height. For 1600 x 900, a mode of 1280 x
// 1024 is 320 + 124 = 444 away and beats 1920 x 1080 at 320 + 180 = 500. Success is returned even
// without graphics or when SetMode fails, so callers read the resolution again.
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
    // QueryMode allocates the information for its caller, so it is freed once the distance is
    // known.
    FreePool(Info);
    // Equal distances go to the later mode.
    if (!Found || ModeDistance <= ChosenDistance) {
      Chosen = Mode;
      ChosenDistance = ModeDistance;
      Found = TRUE;
    }
  }
  // If no mode could be queried, this sets mode 0.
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
  // What lies left of or above the screen is skipped in the source. An image 2000 wide centred on
  // 1920 has Left = -40: copying starts at source column 40 and takes 1920 columns.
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
  // Nothing of the image is visible, so neither the screen nor the box changes. The subtractions
  // below rely on this check, as they are unsigned.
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
  // The box takes the clipped rectangle, so a later capture does not reach outside the screen. The
  // first image replaces the old box and the next ones extend it.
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

// An empty box makes CaptureScreenToBmp return NULL.
VOID ResetDrawnArea(VOID) { gDrawnLeft = gDrawnTop = gDrawnRight = gDrawnBottom = 0; }

VOID ImageBoundsAccumulate(UINT64 *Left, UINT64 *Top, UINT64 *Width, UINT64 *Height) {
  *Left = gDrawnLeft;
  *Top = gDrawnTop;
  *Width = gDrawnRight - gDrawnLeft;
  *Height = gDrawnBottom - gDrawnTop;
}

// Draws only during a quiet boot, which also keeps the progress bar off the text screen.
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
  // The fill advances even while the bar is hidden, so it shows the true progress once it appears.
  // A step past the full width is not drawn.
  Bar->Fill += Bar->StepWidth;
  if (!Bar->Shown || Bar->Fill > Bar->Width) {
    return;
  }
  // Colours are packed as 0x00RRGGBB: 0x00FF8000 gives red FF, green 80 and blue 00.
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
  // The 2-pixel border comes last because the background and the fill both cover the edges.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Border = Pixel(Bar->BorderColor);
  FillGraphicsRect(Bar->X, Bar->Y, Bar->Width, 2, Border);
  FillGraphicsRect(Bar->X, Bar->Y + Bar->Height - 2, Bar->Width, 2, Border);
  FillGraphicsRect(Bar->X, Bar->Y, 2, Bar->Height, Border);
  FillGraphicsRect(Bar->X + Bar->Width - 2, Bar->Y, 2, Bar->Height, Border);
}

// The size reported is that of the decoded image, not of the scaled one, and it is 0 if decoding
// fails. Success does not prove that anything was drawn: an unscaled image larger than the screen
// is skipped.
EFI_STATUS DrawImage(const VOID *Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN ModeChangeAllowed,
                     UINTN *DrawnWidth, UINTN *DrawnHeight) {
  if (DrawnWidth != NULL) {
    *DrawnWidth = 0;
  }
  if (DrawnHeight != NULL) {
    *DrawnHeight = 0;
  }
  UINT64 W = 0;
  UINT64 H = 0;
  if (Image == NULL || EFI_ERROR(GetScreenResolution(&W, &H))) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = NULL;
  UINTN Width = 0;
  UINTN Height = 0;
  UINTN RowLength = 0;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (Size >= 2 && Bytes[0] == kBmpSignature0 && Bytes[1] == kBmpSignature1) {
    UINTN PixelsSize = 0;
    Status = ConvertBmpToBlt(Image, Size, &Pixels, &PixelsSize, &Height, &Width);
    RowLength = Width;
  } else if (Size >= 2 && Bytes[0] == kJpegSignature0 && Bytes[1] == kJpegSignature1) {
    UINT32 PixelsSize = 0;
    Status = ConvertJpegToBlt(Image, Size, &Pixels, &PixelsSize, &Height, &Width, &RowLength);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (DrawnWidth != NULL) {
    *DrawnWidth = Width;
  }
  if (DrawnHeight != NULL) {
    *DrawnHeight = Height;
  }

  // A scaled image is fitted to the present mode, so only an unscaled one may change it. The
  // resolution is read again because the nearest mode can still be too small.
  if (ModeChangeAllowed && (Width > W || Height > H) && !gScalingSwitch) {
    SetGraphicsModeNearest(Width, Height);
    GetScreenResolution(&W, &H);
  }
  gLastScreenWidth = W;
  gLastScreenHeight = H;

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Scaled = NULL;
  BOOLEAN ScalingAsked = gDrawnAreaCounter != 0 && gScalingSwitch;
  UINTN DrawWidth = Width;
  UINTN DrawHeight = Height;
  UINTN DrawRowLength = RowLength;
  if (ScalingAsked) {
    UINT64 BoxWidth = W * kLogoBoxPercent / 10;
    UINT64 BoxHeight = H * kLogoBoxPercent / 10;
    UINT64 TargetWidth, TargetHeight;
    // Cross-multiplying compares the aspect ratios without division. On 1920 x 1080 the box is 768
    // x 432: an image of 1000 x 1000 is bound by the height and becomes 432 x 432, while 200 x 100
    // is bound by the width and grows to 768 x 384.
    if (BoxHeight * Width < BoxWidth * Height) {
      TargetHeight = BoxHeight;
      TargetWidth = (Width * H * kLogoBoxPercent / 10) / Height;
    } else {
      TargetWidth = BoxWidth;
      TargetHeight = (Height * W * kLogoBoxPercent / 10) / Width;
    }
    // A thin image can get a side of 0: it is drawn as it is.
    if (TargetWidth != 0 && TargetHeight != 0) {
      Scaled = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(
          AllocateZeroPool((UINTN)(TargetWidth * TargetHeight) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
    }
    // If there is no memory for the scaled copy, the original is placed at its own size and
    // clipped.
    if (Scaled != NULL) {
      ScaleImageBilinear(Pixels, RowLength, Height, Scaled, (UINTN)TargetWidth, (UINTN)TargetHeight);
      DrawWidth = (UINTN)TargetWidth;
      DrawHeight = (UINTN)TargetHeight;
      DrawRowLength = DrawWidth;
      // The caller's Y is replaced to put the middle on the 38.2 % line: at a height of 1080 and a
      // target of 432, Y is 412 - 216 = 196.
      if (Placement == PLACE_CENTER_TOP) {
        Y = (UINTN)(H * kGoldenLinePerMille / 1000 - TargetHeight / 2);
      }
    }
  }
  BOOLEAN Fits = Width <= W && Height <= H;
  if (ScalingAsked || Fits) {
    PlaceImage(Scaled != NULL ? Scaled : Pixels, Placement, DrawWidth, DrawHeight, X, Y, DrawRowLength);
  }
  FreePool(Scaled);
  FreePool(Pixels);
  return EFI_SUCCESS;
}

VOID ScaleImageBilinear(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Source, UINTN SourceWidth, UINTN SourceHeight,
                        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Target, UINTN TargetWidth, UINTN TargetHeight) {
  gfx::ScaleImageBilinear(reinterpret_cast<const UINT32 *>(Source), SourceWidth, SourceHeight,
                          reinterpret_cast<UINT32 *>(Target), TargetWidth, TargetHeight);
}

// The caller owns the returned array and normally hands it to RestoreGraphicsScreen, which frees
// it. Outside a quiet boot, or on failure, the result is NULL and the sizes are not written.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL *SaveGraphicsScreen(UINT64 *Width, UINT64 *Height) {
  UINT64 W = 0;
  UINT64 H = 0;
  if (!gQuietBoot || EFI_ERROR(GetScreenResolution(&W, &H))) {
    return NULL;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Screen =
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool((UINTN)(W * H) * sizeof(*Screen)));
  if (Screen == NULL) {
    return NULL;
  }
  if (EFI_ERROR(gGraphicsOutput->Blt(gGraphicsOutput, Screen, EfiBltVideoToBltBuffer, 0, 0, 0, 0, W, H, 0))) {
    FreePool(Screen);
    return NULL;
  }
  *Width = W;
  *Height = H;
  return Screen;
}

// Takes over Screen, which must not be used afterwards. A NULL Screen skips the picture but can
// still redraw the text screen.
VOID RestoreGraphicsScreen(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Screen, UINT64 Width, UINT64 Height) {
  if (Screen != NULL && gGraphicsOutput != NULL) {
    if (gConsoleControl != NULL) {
      gConsoleControl->SetMode(gConsoleControl, EfiConsoleControlScreenGraphics);
    }
    UINT64 W = 0;
    UINT64 H = 0;
    // The saved rows only line up with the screen in the mode they were taken in, so that mode is
    // sought before the copy.
    if (Width != 0 && Height != 0 && !EFI_ERROR(GetScreenResolution(&W, &H)) && (W != Width || H != Height)) {
      SetGraphicsModeNearest(Width, Height);
    }
    gGraphicsOutput->Blt(gGraphicsOutput, Screen, EfiBltBufferToVideo, 0, 0, 0, 0, Width, Height, 0);
  }
  if (gST->ConOut != NULL && (!gQuietBoot || gGraphicsOutput == NULL)) {
    // The text post screen is drawn afresh, every cell of it.
    if (gShownScreen != NULL) {
      ZeroMem(gShownScreen, sizeof(*gShownScreen));
    }
    ClearGraphicsScreen();
    ClearBootLogoDisplayed();
    DrawPostScreen();
  }
  FreePool(Screen);
}

// Reads the collected box back from the screen, so the picture holds the images as they were
// scaled, clipped and overlaid. NULL means an empty box, no graphics or a failure; otherwise the
// buffer belongs to the caller.
VOID *CaptureScreenToBmp(VOID) {
  UINT64 Left, Top, W, H;
  ImageBoundsAccumulate(&Left, &Top, &W, &H);
  if (gGraphicsOutput == NULL || W == 0 || H == 0) {
    return NULL;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Area =
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool((UINTN)(W * H) * sizeof(*Area)));
  if (Area == NULL) {
    return NULL;
  }
  if (EFI_ERROR(gGraphicsOutput->Blt(gGraphicsOutput, Area, EfiBltVideoToBltBuffer, Left, Top, 0, 0, W, H, 0))) {
    FreePool(Area);
    return NULL;
  }
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16.
  UINT64 RowBytes = (W * 3 + 3) / 4 * 4;
  UINT64 ImageSize = RowBytes * H;
  UINT64 FileSize = ImageSize + kCaptureHeaderSize;
  UINTN BufferSize = (UINTN)(FileSize > kCaptureMinimumSize ? FileSize : kCaptureMinimumSize);
  UINT8 *Bmp = static_cast<UINT8 *>(AllocateZeroPool(BufferSize));
  if (Bmp == NULL) {
    FreePool(Area);
    return NULL;
  }
  // The buffer is zeroed, so header fields not set here are 0, as are the high bytes of the plane
  // and depth fields and the row padding.
  Bmp[0] = kBmpSignature0;
  Bmp[1] = kBmpSignature1;
  PutLe32(Bmp + 2, (UINT32)FileSize);
  PutLe32(Bmp + 10, kCaptureHeaderSize);
  PutLe32(Bmp + 14, kCaptureInfoHeaderSize);
  PutLe32(Bmp + 18, (UINT32)W);
  PutLe32(Bmp + 22, (UINT32)H);
  Bmp[26] = 1;  // planes
  Bmp[28] = kCaptureBitsPerPixel;
  PutLe32(Bmp + 34, (UINT32)ImageSize);
  UINT8 *Row = Bmp + kCaptureHeaderSize;
  // A positive height in the header means bottom row first, so the screen rows are copied from the
  // last to the first.
  for (UINT64 R = H; R-- > 0; Row += RowBytes) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *From = Area + R * W;
    for (UINT64 C = 0; C < W; C++) {
      Row[C * 3] = From[C].Blue;
      Row[C * 3 + 1] = From[C].Green;
      Row[C * 3 + 2] = From[C].Red;
    }
  }
  FreePool(Area);
  return Bmp;
}

VOID DrawPostLogo(VOID) {
  // Nothing drawn yet: no earlier screen's box may be captured.
  ResetDrawnArea();
  BOOLEAN DrawFailed = FALSE;
  BOOLEAN FirstImage = TRUE;
  UINTN Ignored;
  VOID *Logo = NULL;
  UINTN LogoSize = 0;
  if (ReadRawFile(&gQuietBootLogoFileGuid, &Logo, &LogoSize)) {
    UINT8 Quiet = 0;
    UINTN Placement = PLACE_CENTER;
    // Only the value 2 selects the scaled logo, and the display mode is then chosen before the
    // drawing measures the screen. For any other value, or an unreadable variable, the logo is
    // centred at its own size.
    if (ReadVariableByte(u"ZORVLOSetup", &gPasswordRecordGuid, PASSWORD_RECORD_SIZE, PASSWORD_QUIET_BOOT_OFFSET,
                         &Quiet) &&
        Quiet == kQuietBootNative) {
      gScalingSwitch = 1;
      SelectDisplayModeHook();
      Placement = PLACE_CENTER_TOP;
    } else {
      gScalingSwitch = 0;
    }
    gDrawnAreaCounter = 1;
    DrawFailed |= EFI_ERROR(DrawImage(Logo, LogoSize, Placement, 0, 0, TRUE, &Ignored, &Ignored));
    FirstImage = FALSE;
    FreePool(Logo);
  }

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiOemBadgingProtocolGuid, NULL, &HandleCount, &Handles))) {
    // The counter is still 0 only if there was no logo file. Otherwise the badges join the logo's
    // box.
    if (gDrawnAreaCounter == 0) {
      gDrawnAreaCounter = 1;
    }
    for (UINTN I = 0; I < HandleCount; I++) {
      EFI_OEM_BADGING_PROTOCOL *Badging = NULL;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiOemBadgingProtocolGuid, reinterpret_cast<VOID **>(&Badging))) ||
          Badging == NULL) {
        continue;
      }
      UINT32 Instance = 0;
      // Ends when the provider reports an error, normally after its last image. The bound stops a
      // provider that never does.
      for (UINTN Asked = 0; Asked < kMaxBadgesPerProvider; Asked++) {
        EFI_BADGING_FORMAT Format;
        UINT8 *Image = NULL;
        UINTN ImageSize = 0;
        EFI_BADGING_DISPLAY_ATTRIBUTE Attribute;
        UINTN X = 0;
        UINTN Y = 0;
        if (EFI_ERROR(Badging->GetImage(Badging, &Instance, &Format, &Image, &ImageSize, &Attribute, &X, &Y))) {
          break;
        }
        // The bytes tell the format, whatever the provider says.
        DrawFailed |= EFI_ERROR(DrawImage(Image, ImageSize, Attribute, X, Y, FirstImage, &Ignored, &Ignored));
        // Only the first image may change the mode, since SetMode clears the screen and would wipe
        // what is already drawn.
        FirstImage = FALSE;
        FreePool(Image);
      }
    }
    FreePool(Handles);
  }
  // Ends the collection, so images placed later leave the box as it is for the capture.
  gDrawnAreaCounter = 0;

  UINT64 W = 0;
  UINT64 H = 0;
  GetScreenResolution(&W, &H);
  // One failed image is enough to leave out both the capture and the prompt text.
  if (!DrawFailed) {
    if (gScalingSwitch) {
      UINT64 Left, Top, BoxWidth, BoxHeight;
      ImageBoundsAccumulate(&Left, &Top, &BoxWidth, &BoxHeight);
      // Captured before the prompt is drawn, so the text is not part of the published picture. The
      // buffer is handed on and not freed here.
      VOID *Bmp = CaptureScreenToBmp();
      if (Bmp != NULL) {
        PublishBgrt(Bmp, (UINTN)Left, (UINTN)Top);
      }
    }
    UINT8 ShowPrompt = 0;
    // The opposite of IsLargeScreen: large screens have an image for the prompt instead of this
    // text.
    if (W < kLargeScreenWidth && H < kLargeScreenHeight &&
        ReadVariableByte(u"SIBoardItemControl", &gBoardItemControlGuid, kBoardItemControlSize,
                         kBoardItemPromptOffset, &ShowPrompt) &&
        ShowPrompt != 0) {
      DrawTextAsImage(kSetupPromptText, 0, kSetupPromptBottom, PLACE_CENTER_BOTTOM, kSetupPromptColour, 0);
    }
  }
  gLastScreenWidth = W;
  gLastScreenHeight = H;
}

// Draws the prompt image without looking at the board item setting; BoardImageHook handles the
// case where that is 0.
VOID DrawLargeScreenLogo(VOID) {
  VOID *Image = NULL;
  UINTN Size = 0;
  if (!IsLargeScreen() || !ReadRawFile(&gLargeScreenPromptFileGuid, &Image, &Size)) {
    return;
  }
  DrawPromptImage(Image, Size);
}

// Acts only if the setting can be read and is 0. It draws the prompt file blanked, with the same
// size and placement as DrawLargeScreenLogo, so it covers a prompt already on the screen.
VOID BoardImageHook(VOID) {
  UINT8 ShowPrompt = 0;
  VOID *Image = NULL;
  UINTN Size = 0;
  if (!IsLargeScreen() ||
      !ReadVariableByte(u"SIBoardItemControl", &gBoardItemControlGuid, kBoardItemControlSize,
                        kBoardItemPromptOffset, &ShowPrompt) ||
      ShowPrompt != 0 || !ReadRawFile(&gLargeScreenPromptFileGuid, &Image, &Size)) {
    return;
  }
  // Black pixels from the pixel data on; the headers and any colour table
  // stay, so the picture keeps its size. A file whose pixel data does not
  // lie inside it is not drawn.
  UINT8 *Bytes = static_cast<UINT8 *>(Image);
  // The size is checked before the field is read, so a file too short for its headers gives 0 and
  // is turned away below.
  UINT32 PixelOffset = Size >= kCaptureHeaderSize ? ReadLe32(Bytes + kBmpPixelOffsetField) : 0;
  if (Size < kCaptureHeaderSize || PixelOffset < kCaptureHeaderSize || PixelOffset >= Size) {
    FreePool(Image);
    return;
  }
  // The check above keeps PixelOffset below Size, so this length is at least 1 and cannot wrap.
  ZeroMem(Bytes + PixelOffset, Size - PixelOffset);
  DrawPromptImage(Image, Size);
}
