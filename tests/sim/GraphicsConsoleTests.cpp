// The text console as it lands on the display, and the console font.
#include "sim/devices/Console.h"
#include "sim/devices/Display.h"
#include "sim/devices/GlyphFont.h"
#include "sim/devices/GraphicsConsole.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Draws text through the simulated console and checks the pixels that reach the simulated display,
// then checks glyphs of the console font directly. The fixture joins the two devices with a
// GraphicsConsole, and its helpers turn a cell position into screen pixels. The tests tell text,
// background and drawn graphics apart by exact colour, leaving out the pixel's reserved byte.
bool Same(EFI_GRAPHICS_OUTPUT_BLT_PIXEL A, EFI_GRAPHICS_OUTPUT_BLT_PIXEL B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

class GraphicsConsoleTest : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Screen.Install(), EFI_SUCCESS);
    ASSERT_EQ(Con.Install(), EFI_SUCCESS);
    Out = Con.TextOut();
  }
  // The pixel at (X, Y) of a cell, relative to the cell's corner.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL CellPixel(UINT32 Column, UINT32 Row, UINT32 X, UINT32 Y) {
    // With the origin at (0, 2), cell (10, 3) has its corner at x = 80, y = 2 + 57 = 59.
    return Screen.Pixel(Graphics.OriginX() + Column * 8 + X, Graphics.OriginY() + Row * 19 + Y);
  }
  bool CellHasColor(UINT32 Column, UINT32 Row, UINT8 Color) {
    for (UINT32 Y = 0; Y < 19; Y++) {
      for (UINT32 X = 0; X < 8; X++) {
        if (Same(CellPixel(Column, Row, X, Y), GraphicsConsole::Color(Color))) {
          return true;
        }
      }
    }
    return false;
  }

  // These three stay in this order because Graphics is built from Con and Screen, and members are
  // initialised in the order of their declaration.
  Display &Screen = M.OwnForBoot<Display>();
  Console &Con = M.OwnForBoot<Console>();
  GraphicsConsole &Graphics = M.OwnForBoot<GraphicsConsole>(Con, Screen);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = nullptr;
};

TEST_F(GraphicsConsoleTest, TextIsDrawnInItsColoursInTheCentredTextArea) {
  // 80 x 25 cells of 8 x 19 on 640 x 480: the area starts 2 lines down.
  EXPECT_EQ(Graphics.OriginX(), 0u);
  // 25 rows of 19 take 475 of the 480 lines; half of the 5 left over, rounded down, is 2.
  EXPECT_EQ(Graphics.OriginY(), 2u);
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Out->SetCursorPosition(Out, 10, 3);
  // The three characters land in columns 10, 11 and 12, which leaves column 9 as a cell that was
  // not written.
  CHAR16 Text[] = {u'A', BLOCKELEMENT_FULL_BLOCK, u' ', 0};
  Out->OutputString(Out, Text);
  EXPECT_TRUE(CellHasColor(10, 3, EFI_YELLOW));
  EXPECT_TRUE(CellHasColor(10, 3, EFI_BLUE));
  EXPECT_TRUE(Same(CellPixel(11, 3, 4, 9), GraphicsConsole::Color(EFI_YELLOW))) << "a full block fills its cell";
  EXPECT_FALSE(CellHasColor(12, 3, EFI_YELLOW)) << "a space shows its background only";
  EXPECT_TRUE(CellHasColor(12, 3, EFI_BLUE));
  EXPECT_TRUE(Same(CellPixel(9, 3, 4, 9), GraphicsConsole::Color(EFI_BLACK)));
}

TEST_F(GraphicsConsoleTest, TextAndBltsOverlapInTheOrderTheyHappened) {
  Out->OutputString(Out, u"\x2588\x2588");
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = {0, 0, 0xFF, 0};
  // A logo drawn over the text stays until that text changes.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Screen.Gop();
  ASSERT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 0, 0, 64, 40, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(CellPixel(0, 0, 4, 9), Red));
  EXPECT_TRUE(Same(CellPixel(1, 0, 4, 9), Red));
  Out->SetCursorPosition(Out, 1, 0);
  // Cell 1 gets the character and colours it already had, so drawing can't be skipped for a cell
  // whose contents are the same.
  Out->OutputString(Out, u"\x2588");
  EXPECT_TRUE(Same(CellPixel(0, 0, 4, 9), Red));
  EXPECT_TRUE(Same(CellPixel(1, 0, 4, 9), GraphicsConsole::Color(EFI_LIGHTGRAY)));

  // Clearing the console clears the whole screen, margins included.
  ASSERT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 600, 479, 1, 1, 0), EFI_SUCCESS);
  Out->ClearScreen(Out);
  EXPECT_TRUE(Same(Screen.Pixel(600, 479), GraphicsConsole::Color(EFI_BLACK)));
  EXPECT_TRUE(Same(CellPixel(0, 0, 4, 9), GraphicsConsole::Color(EFI_BLACK)));
}

TEST_F(GraphicsConsoleTest, NothingIsDrawnInGraphicsModeAndEverythingAgainBackInText) {
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = Con.Control();
  ASSERT_NE(Control, nullptr);
  Control->SetMode(Control, EfiConsoleControlScreenGraphics);
  // The console takes the character without drawing it; the switch back to text mode then draws it
  // with no further output.
  Out->OutputString(Out, u"\x2588");
  EXPECT_TRUE(Same(CellPixel(0, 0, 4, 9), GraphicsConsole::Color(EFI_BLACK)));
  Control->SetMode(Control, EfiConsoleControlScreenText);
  EXPECT_TRUE(Same(CellPixel(0, 0, 4, 9), GraphicsConsole::Color(EFI_LIGHTGRAY)));
}

TEST(GlyphFontTest, LineCharactersJoinAcrossCellsAndMissingGlyphsShowAsBoxes) {
  GlyphFont &Font = GlyphFont::Instance();
  // The references are held over later Get calls, so Get must not move glyphs it has handed out.
  const GlyphFont::Glyph &Horizontal = Font.Get(BOXDRAW_HORIZONTAL);
  const GlyphFont::Glyph &Vertical = Font.Get(BOXDRAW_VERTICAL);
  // Row 9 lit over the full width, and column 3 over the full height, leave no gap where
  // neighbouring cells meet.
  for (int X = 0; X < GlyphFont::kNarrowWidth; X++) {
    EXPECT_TRUE(Horizontal.Pixel(X, 9)) << X;
  }
  for (int Y = 0; Y < GlyphFont::kHeight; Y++) {
    EXPECT_TRUE(Vertical.Pixel(3, Y)) << Y;
  }
  const GlyphFont::Glyph &Corner = Font.Get(BOXDRAW_DOUBLE_DOWN_RIGHT);
  EXPECT_TRUE(Corner.Pixel(7, 8));
  EXPECT_TRUE(Corner.Pixel(2, 18));
  EXPECT_FALSE(Corner.Pixel(0, 0));

  // Wide characters take two cells.
  const GlyphFont::Glyph &Wide = Font.Get(u'\x4E2D');
  EXPECT_EQ(Wide.Width, GlyphFont::kWideWidth);
  // The letter's shape is checked when a font file is present; the line characters and the wide
  // width must hold without one.
  if (Font.HasFontFile()) {
    EXPECT_TRUE(Font.Get(u'A').Known);
    int Lit = 0;
    for (int Y = 0; Y < GlyphFont::kHeight; Y++) {
      for (int X = 0; X < GlyphFont::kNarrowWidth; X++) {
        Lit += Font.Get(u'A').Pixel(X, Y) ? 1 : 0;
      }
    }
    EXPECT_GT(Lit, 10);
  }
  EXPECT_FALSE(Font.Get(u'\xE000').Known) << "private use: no glyph";
}

}  // namespace
}  // namespace sim::testing
