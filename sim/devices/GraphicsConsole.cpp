/*
 * Brings the display's frame buffer up to date with the text console by redrawing only the cells
 * that changed. The constructor registers Sync with the display; Sync compares each cell's stamp
 * with the one kept in m_shown and passes the differing cells to DrawCell. Remembered clear and
 * mode counters tell it when to blank the screen or draw every cell again. The console and the
 * display are held by reference and must outlive this object.
 */
#include "sim/devices/GraphicsConsole.h"

#include "sim/devices/GlyphFont.h"

namespace sim {

namespace {

// The classic sixteen text colours.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kPalette[16] = {
    {0x00, 0x00, 0x00, 0}, {0xAA, 0x00, 0x00, 0}, {0x00, 0xAA, 0x00, 0}, {0xAA, 0xAA, 0x00, 0},
    {0x00, 0x00, 0xAA, 0}, {0xAA, 0x00, 0xAA, 0}, {0x00, 0x55, 0xAA, 0}, {0xAA, 0xAA, 0xAA, 0},
    {0x55, 0x55, 0x55, 0}, {0xFF, 0x55, 0x55, 0}, {0x55, 0xFF, 0x55, 0}, {0xFF, 0xFF, 0x55, 0},
    {0x55, 0x55, 0xFF, 0}, {0xFF, 0x55, 0xFF, 0}, {0x55, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

}  // namespace

EFI_GRAPHICS_OUTPUT_BLT_PIXEL GraphicsConsole::Color(UINT8 Index) { return kPalette[Index & 0xF]; }

// Earlier clears are taken as handled. m_shown is still empty, so the first Sync in text mode
// draws every cell without blanking the screen.
GraphicsConsole::GraphicsConsole(Console &Con, Display &Screen) : m_console(Con), m_screen(Screen) {
  m_clears = ClearCount();
  m_displayModes = Screen.Counters().SetMode;
  Screen.SetBeforeAccess([this] { Sync(); });
}

// The callback captures this, so it must not outlive the object.
GraphicsConsole::~GraphicsConsole() { m_screen.SetBeforeAccess(nullptr); }

uint64_t GraphicsConsole::ClearCount() const {
  const TextOutCounters &C = m_console.Counters();
  return C.ClearScreen + C.SetMode + C.Reset;
}

// 80 columns take 640 pixels, so on a 1024-pixel screen the text starts at 192. Text wider than
// the screen starts at 0, which also keeps the unsigned subtraction from wrapping.
UINT32 GraphicsConsole::OriginX() const {
  UINT32 Text = m_console.Columns() * GlyphFont::kNarrowWidth;
  return m_screen.Width() > Text ? (m_screen.Width() - Text) / 2 : 0;
}

UINT32 GraphicsConsole::OriginY() const {
  UINT32 Text = m_console.Rows() * GlyphFont::kHeight;
  return m_screen.Height() > Text ? (m_screen.Height() - Text) / 2 : 0;
}

void GraphicsConsole::Fill(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Frame = m_screen.HostFrameBuffer();
  for (UINT32 Row = Y; Row < Y + Height && Row < m_screen.Height(); Row++) {
    for (UINT32 Column = X; Column < X + Width && Column < m_screen.Width(); Column++) {
      Frame[static_cast<size_t>(Row) * m_screen.Width() + Column] = Pixel;
    }
  }
}

void GraphicsConsole::DrawCell(UINT32 Column, UINT32 Row, const ConsoleCell &Cell, UINT32 Cells) {
  const GlyphFont::Glyph &G = GlyphFont::Instance().Get(Cell.Char);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground = Color(Cell.Attribute & 0xF);
  // The background has three bits, so only colours 0-7: attribute 0x1F is colour 15 on colour 1.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = Color((Cell.Attribute >> 4) & 0x7);
  UINT32 X0 = OriginX() + Column * GlyphFont::kNarrowWidth;
  UINT32 Y0 = OriginY() + Row * GlyphFont::kHeight;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Frame = m_screen.HostFrameBuffer();
  int Width = static_cast<int>(Cells) * GlyphFont::kNarrowWidth;
  for (int Y = 0; Y < GlyphFont::kHeight && Y0 + Y < m_screen.Height(); Y++) {
    for (int X = 0; X < Width && X0 + X < m_screen.Width(); X++) {
      // Columns beyond the glyph's width get the background; a wide glyph given one cell shows its
      // left half.
      bool On = X < G.Width && G.Pixel(X, Y);
      Frame[static_cast<size_t>(Y0 + Y) * m_screen.Width() + X0 + X] = On ? Foreground : Background;
    }
  }
}

void GraphicsConsole::Sync() {
  // m_syncing stops a nested call, should drawing itself trigger the display's callback.
  if (m_syncing || m_screen.Width() == 0) {
    return;
  }
  m_syncing = true;
  bool Graphics = m_console.Control() != nullptr && m_console.ScreenMode() == EfiConsoleControlScreenGraphics;
  UINT32 Columns = m_console.Columns();
  UINT32 Rows = m_console.Rows();
  // The dimensions are compared besides the size, since 80 x 25 and 100 x 20 both make 2000 cells.
  bool Redraw = m_shown.size() != static_cast<size_t>(Columns) * Rows || m_columns != Columns || m_rows != Rows ||
                m_screen.Counters().SetMode != m_displayModes || (m_wasGraphics && !Graphics);
  bool Cleared = ClearCount() != m_clears;
  // Updated before the graphics-mode return, so a clear seen in graphics mode is not carried out
  // later; the return to text only redraws the cells.
  m_clears = ClearCount();
  m_displayModes = m_screen.Counters().SetMode;
  m_wasGraphics = Graphics;
  if (Graphics) {
    m_syncing = false;
    return;
  }
  if (Cleared) {
    Fill(0, 0, m_screen.Width(), m_screen.Height(), Color(0));
    Redraw = true;
  }
  if (Redraw) {
    // UINT64_MAX marks a cell as not drawn yet and relies on no cell having that stamp.
    m_shown.assign(static_cast<size_t>(Columns) * Rows, UINT64_MAX);
    m_columns = Columns;
    m_rows = Rows;
  }
  bool Drew = false;
  for (UINT32 Row = 0; Row < Rows; Row++) {
    for (UINT32 Column = 0; Column < Columns; Column++) {
      const ConsoleCell &Cell = m_console.Cell(Column, Row);
      uint64_t &Shown = m_shown[static_cast<size_t>(Row) * Columns + Column];
      if (Cell.Stamp == Shown) {
        continue;
      }
      // Stored for the tail of a wide glyph too, or it would be looked at again on each call.
      Shown = Cell.Stamp;
      if (Cell.Char == kWideGlyphTail) {
        continue;  // drawn with its left half
      }
      // The column check keeps the last cell from looking past the end of its row.
      bool Wide = Column + 1 < Columns && m_console.Cell(Column + 1, Row).Char == kWideGlyphTail;
      DrawCell(Column, Row, Cell, Wide ? 2 : 1);
      Drew = true;
    }
  }
  if (Drew || Cleared) {
    m_screen.NoteHostDrawing();
  }
  m_syncing = false;
}

}  // namespace sim
