// The text console drawn on the display, as a platform's graphics console
// driver draws it: a text area of Columns x 8 by Rows x 19 pixels centred
// on the screen, glyphs of the console font in the sixteen console
// colours. Clearing the console clears the whole screen. Nothing is drawn
// while Console Control is in graphics mode; back in text mode every cell
// is drawn again.
//
// Drawing is lazy but in order: what the console changed is drawn just
// before the next access to the frame buffer (a Blt of firmware, a
// screenshot), so text and graphics overlap as they would on the screen.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/Console.h"
#include "sim/devices/Display.h"

namespace sim {

class GraphicsConsole {
 public:
  GraphicsConsole(Console &Con, Display &Screen);
  ~GraphicsConsole();
  GraphicsConsole(const GraphicsConsole &) = delete;
  GraphicsConsole &operator=(const GraphicsConsole &) = delete;

  // Draws what changed since the last call.
  void Sync();

  // The pixel of a console colour (0-15).
  static EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color(UINT8 Index);
  // Where the text area starts on the screen.
  UINT32 OriginX() const;
  UINT32 OriginY() const;

 private:
  uint64_t ClearCount() const;
  void Fill(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel);
  void DrawCell(UINT32 Column, UINT32 Row, const ConsoleCell &Cell, UINT32 Cells);

  Console &m_console;
  Display &m_screen;
  std::vector<uint64_t> m_shown;  // the stamp of each cell as last drawn
  UINT32 m_columns = 0;
  UINT32 m_rows = 0;
  uint64_t m_clears = 0;
  uint64_t m_displayModes = 0;
  bool m_wasGraphics = false;
  bool m_syncing = false;
};

}  // namespace sim
