// The display as the toolkit sees it: Graphics Output, the mode's size,
// the design scale factors of the controls and a saved copy of the whole
// display for the front end, which hands the screen to a text console for
// a while.
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Protocol/GraphicsOutput.h"

class CScreen {
 public:
  // Controls are laid out for this screen and scaled to the real one.
  static constexpr UINT32 kDesignWidth = 1024;
  static constexpr UINT32 kDesignHeight = 768;

  // The front end sets the screen when it starts the graphical setup.
  VOID SetGraphicsOutput(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Width, UINT32 Height);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput() const { return m_gop; }
  UINT32 Width() const { return m_width; }
  UINT32 Height() const { return m_height; }
  // Width / 1024 and height / 768.
  float ScaleX() const { return m_scaleX; }
  float ScaleY() const { return m_scaleY; }

  // Copies the whole display (the current mode's size) into a new buffer.
  VOID Save();
  // Copies the saved display back, only when the mode still has the size
  // it was saved at; the buffer stays for another restore.
  VOID Restore();
  // One Blt per rectangle from the premultiplied backbuffer Pixels, whose
  // rows are the screen's width apart; empty rectangles are skipped.
  VOID PresentRects(UINT32 Count, const gfx::Rect *Rects, const VOID *Pixels);

 private:
  friend CScreen *GetScreen(VOID);

  EFI_GRAPHICS_OUTPUT_PROTOCOL *m_gop;
  UINT32 m_width;
  UINT32 m_height;
  float m_scaleX;
  float m_scaleY;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *m_saved;
  UINT32 m_savedWidth;
  UINT32 m_savedHeight;
};

// The one screen (never freed).
CScreen *GetScreen(VOID);
