/*
 * Holds the one description of the display and moves pixels between memory and video with Blt.
 * SetGraphicsOutput has to come first: before it the protocol pointer is null, and saving,
 * restoring and presenting return without touching the display. Save and Restore ask the protocol
 * for the current mode's size, while PresentRects relies on the stored width.
 */
#include "toolkit/Screen.h"

#include "platform/Library/MemoryAllocationLib.h"

namespace {
// Plain data: zero-filled storage is a screen not yet set.
CScreen mScreen;

constexpr UINTN kBytesPerPixel = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

BOOLEAN CurrentModeSize(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 *Width, UINT32 *Height) {
  if (Gop == NULL || Gop->Mode == NULL || Gop->Mode->Info == NULL) {
    return FALSE;
  }
  *Width = Gop->Mode->Info->HorizontalResolution;
  *Height = Gop->Mode->Info->VerticalResolution;
  return *Width != 0 && *Height != 0;
}
}  // namespace

CScreen *GetScreen(VOID) { return &mScreen; }

VOID CScreen::SetGraphicsOutput(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Width, UINT32 Height) {
  m_gop = Gop;
  m_width = Width;
  m_height = Height;
  // A 1280 x 960 screen gives 1280 / 1024 = 1.25 and 960 / 768 = 1.25.
  m_scaleX = (float)Width / (float)kDesignWidth;
  m_scaleY = (float)Height / (float)kDesignHeight;
}

VOID CScreen::Save() {
  // The earlier copy goes first, so a save that fails leaves nothing to restore rather than an
  // outdated picture.
  FreeAndClear(&m_saved);
  m_savedWidth = 0;
  m_savedHeight = 0;
  UINT32 Width, Height;
  if (!CurrentModeSize(m_gop, &Width, &Height)) {
    return;
  }
  m_saved = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool((UINTN)Width * Height * kBytesPerPixel));
  if (m_saved == NULL) {
    return;
  }
  m_savedWidth = Width;
  m_savedHeight = Height;
  m_gop->Blt(m_gop, m_saved, EfiBltVideoToBltBuffer, 0, 0, 0, 0, Width, Height, Width * kBytesPerPixel);
}

VOID CScreen::Restore() {
  UINT32 Width, Height;
  // After a mode change the buffer no longer fits the display.
  if (m_saved == NULL || !CurrentModeSize(m_gop, &Width, &Height) || Width != m_savedWidth ||
      Height != m_savedHeight) {
    return;
  }
  m_gop->Blt(m_gop, m_saved, EfiBltBufferToVideo, 0, 0, 0, 0, Width, Height, Width * kBytesPerPixel);
}

VOID CScreen::PresentRects(UINT32 Count, const gfx::Rect *Rects, const VOID *Pixels) {
  if (m_gop == NULL || Pixels == NULL) {
    return;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    INT32 Left = (INT32)Rects[Index].Left;
    INT32 Top = (INT32)Rects[Index].Top;
    INT32 Width = (INT32)Rects[Index].Right - Left;
    INT32 Height = (INT32)Rects[Index].Bottom - Top;
    // A rectangle that starts left of or above the screen is skipped whole, not clipped.
    if (Left < 0 || Top < 0 || Width <= 0 || Height <= 0) {
      continue;
    }
    // Source and destination positions are equal because Pixels is laid out like the whole screen.
    // Blt takes a non-const buffer, but this operation just reads it.
    m_gop->Blt(m_gop, static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(const_cast<VOID *>(Pixels)), EfiBltBufferToVideo,
               (UINTN)Left, (UINTN)Top, (UINTN)Left, (UINTN)Top, (UINTN)Width, (UINTN)Height,
               (UINTN)m_width * kBytesPerPixel);
  }
}
