/*
 * Picks the graphics mode for the attached display and blanks the screen. SelectDisplayMode finds
 * a graphics output and its active EDID, and without both it leaves the screen untouched. Unless a
 * stored setting asks for the native mode, it clears the screen in the current mode and stops.
 * Otherwise the EDID's preferred size goes to ChooseMode, and the mode it returns is set before
 * the clear.
 */
#include "frontend/DisplayMode.h"

#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/EdidActive.h"
#include "platform/Protocol/GraphicsOutput.h"

namespace {

constexpr EFI_GUID kPasswordRecordGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr UINTN kPasswordRecordSize = 81;
// The last byte of the record, so a full-length read is needed to reach it.
constexpr UINTN kQuietBootOffset = 80;
constexpr UINT8 kQuietBootNative = 2;

// EDID base block: feature support @24 (bit 1: the first detailed timing
// is the preferred mode), the first detailed timing from @54: horizontal
// active low byte @56 and high nibble @58, vertical @59 and @61.
constexpr UINT32 kEdidBaseBlockSize = 128;
constexpr UINTN kEdidFeatureSupport = 24;
constexpr UINT8 kEdidPreferredTimingBit = 0x02;
constexpr UINTN kEdidWidthLow = 56;
constexpr UINTN kEdidWidthHigh = 58;
constexpr UINTN kEdidHeightLow = 59;
constexpr UINTN kEdidHeightHigh = 61;

constexpr UINT32 kFallbackWidth = 1024;
constexpr UINT32 kFallbackHeight = 768;

// Returns the first output whose handle also carries a device path, and stores that handle for the
// caller's EDID lookup. *Handle stays unchanged when NULL is returned.
EFI_GRAPHICS_OUTPUT_PROTOCOL *FindGraphicsOutput(EFI_HANDLE *Handle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  for (UINTN I = 0; I < Count && Gop == NULL; I++) {
    VOID *Path = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiDevicePathProtocolGuid, &Path)) &&
        !EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID **>(&Gop)))) {
      *Handle = Handles[I];
    } else {
      Gop = NULL;
    }
  }
  FreePool(Handles);
  return Gop;
}

// A longer variable fails the read because it does not fit, and a shorter one fails the size test
// before the byte is looked at. Either counts as not native.
BOOLEAN QuietBootIsNative(VOID) {
  UINT8 Record[kPasswordRecordSize];
  UINTN Size = sizeof(Record);
  return !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"ZORVLOSetup"), const_cast<EFI_GUID *>(&kPasswordRecordGuid),
                                     NULL, &Size, Record)) &&
         Size == kPasswordRecordSize && Record[kQuietBootOffset] == kQuietBootNative;
}

// The preferred resolution; FALSE without one (or without a whole block).
BOOLEAN PreferredResolution(const EFI_EDID_ACTIVE_PROTOCOL *Edid, UINT32 *Width, UINT32 *Height) {
  if (Edid->Edid == NULL || Edid->SizeOfEdid < kEdidBaseBlockSize ||
      (Edid->Edid[kEdidFeatureSupport] & kEdidPreferredTimingBit) == 0) {
    return FALSE;
  }
  // The upper nibble of each high byte holds bits 8 to 11 of the size. Width bytes 0x80 and 0x70
  // give 128 + 7 * 256 = 1920.
  const UINT8 *E = Edid->Edid;
  *Width = E[kEdidWidthLow] + (UINT32)(E[kEdidWidthHigh] >> 4) * 256;
  *Height = E[kEdidHeightLow] + (UINT32)(E[kEdidHeightHigh] >> 4) * 256;
  return *Width != 0 && *Height != 0;
}

VOID ClearToBlack(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  if (Gop->Mode == NULL || Gop->Mode->Info == NULL) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  Gop->Blt(Gop, &Black, EfiBltVideoFill, 0, 0, 0, 0, Gop->Mode->Info->HorizontalResolution,
           Gop->Mode->Info->VerticalResolution, 0);
}

// Exact size first, then the same aspect ratio, then 1024 x 768; a mode
// number or -1.
INT64 ChooseMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, BOOLEAN Preferred, UINT32 Width, UINT32 Height) {
  INT64 Exact = -1, Aspect = -1, Fallback = -1;
  for (UINT32 Mode = 0; Gop->Mode != NULL && Mode < Gop->Mode->MaxMode; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, &Info)) || Info == NULL) {
      FreePool(Info);
      continue;
    }
    UINT64 W = Info->HorizontalResolution;
    UINT64 H = Info->VerticalResolution;
    FreePool(Info);
    // In each class the lowest mode number wins. Ratios are compared by cross products in 64 bits,
    // without rounding: for 1920 x 1080, a 1280 x 720 mode matches as 1920 * 720 = 1080 * 1280.
    // Preferred must be tested first, since a zero width and height would match every ratio.
    if (Preferred && W == Width && H == Height && Exact < 0) {
      Exact = Mode;
    } else if (Preferred && (UINT64)Width * H == (UINT64)Height * W && Aspect < 0) {
      Aspect = Mode;
    } else if (W == kFallbackWidth && H == kFallbackHeight && Fallback < 0) {
      Fallback = Mode;
    }
  }
  return Exact >= 0 ? Exact : Aspect >= 0 ? Aspect : Fallback;
}

}  // namespace

VOID SelectDisplayMode(VOID) {
  EFI_HANDLE Handle = NULL;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = FindGraphicsOutput(&Handle);
  EFI_EDID_ACTIVE_PROTOCOL *Edid = NULL;
  if (Gop == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiEdidActiveProtocolGuid, reinterpret_cast<VOID **>(&Edid))) ||
      Edid == NULL) {
    return;
  }
  if (!QuietBootIsNative()) {
    ClearToBlack(Gop);
    return;
  }
  UINT32 Width = 0;
  UINT32 Height = 0;
  BOOLEAN Preferred = PreferredResolution(Edid, &Width, &Height);
  INT64 Mode = ChooseMode(Gop, Preferred, Width, Height);
  // Without a match the current mode stays and nothing is cleared.
  if (Mode < 0) {
    return;
  }
  if (Gop->Mode->Mode != (UINT32)Mode) {
    Gop->SetMode(Gop, (UINT32)Mode);
  }
  // Must follow SetMode, because the fill takes its size from the current mode's information.
  ClearToBlack(Gop);
}
