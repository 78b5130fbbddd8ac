// The text screen buffer over the simulated console and HII font: drawing
// into the live image, colour sequences, wrapping by display width, the
// differential flush, saved screens, the text mode and the post message
// window.
#include "engine/core/post/PostMessages.h"
#include "engine/core/post/SignOn.h"
#include "engine/core/post/TextScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/post/DriverEntry.h"
#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/devices/Console.h"
#include "sim/devices/Display.h"
#include "sim/services/EventSystem.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/Text.h"
#include "sim/board/BoardInterfaces.h"

// Drives the screen buffer, text helpers, timers, sign-on strings and message window on a
// simulated machine, then checks the result from three sides: the cells in gLiveScreen, the cells
// the console ended up showing, and the console's call counters. Drawing changes the live image
// alone; rows must be marked dirty and FlushScreenBuffer called before the console follows, so
// most tests run in the order draw, mark, flush, compare. The code under test keeps its images,
// screen size, dirty rows and message window in globals. The fixture therefore sets them up anew
// for a test and releases the images afterwards, and tests reset the counters just before the step
// they measure.
extern "C" const UINT8 KovaHiiPackageList[];

namespace {

// The attribute a freshly initialised image has in its cells. Text drawn in it cannot be told from
// untouched cells by attribute, so tests that check where an attribute reaches use kWhiteOnBlue.
constexpr UINT8 kGrey = SCREEN_CLEARED_ATTRIBUTE;
constexpr UINT8 kWhiteOnBlue = EFI_WHITE | EFI_BACKGROUND_BLUE;
constexpr CHAR16 kWide = u'中';  // two cells in the console font

class TextScreenTest : public ::testing::Test {
 protected:
  // The order matters: the HII protocols have to be installed before LocateHiiProtocols looks for
  // them, and the console has to be in the system table before UseGeometry clears and flushes the
  // screen. The counters are reset last, so that a test counts from zero and not from this set-up
  // output.
  void SetUp() override {
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(Con.Install(), EFI_SUCCESS);
    ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    UseGeometry(80, 25);
    Con.ResetCounters();
  }
  // The tested code holds these in globals, so they are released here, while the simulated machine
  // still exists; the fixture's members are destroyed only after TearDown.
  void TearDown() override {
    FreeScreenImages();
    FreeStringWidthCache();
  }

  // Fresh images of the size, the console cleared to match.
  void UseGeometry(UINTN Columns, UINTN Rows) {
    gScreenColumns = Columns;
    gScreenRows = Rows;
    // A fatal assertion in a helper leaves just the helper, so after a failure here the calling
    // test still runs on.
    ASSERT_EQ(AllocateScreenImages(), EFI_SUCCESS);
    ClearScreen();
    FlushScreenBuffer();
  }
  // Rows are packed at the current gScreenColumns, not at a fixed pitch: with 80 columns row 3
  // starts at cell 240, with 100 columns at cell 300. A change of the screen width thus changes
  // which cells this reads.
  static std::u16string LiveRow(UINTN Row) {
    return std::u16string(gLiveScreen->Chars + Row * gScreenColumns, gScreenColumns);
  }
  // Length is not cut at the end of the row; a longer read goes on into the next row's cells.
  static std::u16string LiveText(UINTN Column, UINTN Row, UINTN Length) {
    return std::u16string(gLiveScreen->Chars + Row * gScreenColumns + Column, Length);
  }
  static UINT8 LiveAttribute(UINTN Column, UINTN Row) {
    return gLiveScreen->Attributes[Row * gScreenColumns + Column];
  }
  // The console shows the live image, cell for cell (the screen's last
  // cell is never written).
  void ExpectConsoleShowsLiveImage() {
    for (UINTN Row = 0; Row < gScreenRows; Row++) {
      for (UINTN Column = 0; Column < gScreenColumns; Column++) {
        if (Row == gScreenRows - 1 && Column == gScreenColumns - 1) {
          continue;
        }
        const sim::ConsoleCell &Cell = Con.Cell(Column, Row);
        UINTN At = Row * gScreenColumns + Column;
        // The fatal form stops at the first differing cell, so one bad flush on an 80 by 25 screen
        // gives one message rather than up to 1999.
        ASSERT_EQ(Cell.Char, gLiveScreen->Chars[At]) << Column << "," << Row;
        ASSERT_EQ(Cell.Attribute, gLiveScreen->Attributes[At]) << Column << "," << Row;
      }
    }
  }
  // Takes over the pool string: it is copied before being freed, and the caller must not use the
  // pointer afterwards.
  static std::u16string Take(CHAR16 *Text) {
    std::u16string Out = Text != nullptr ? std::u16string(Text) : u"(null)";
    FreePool(Text);
    return Out;
  }

  // Must stay the first member. Members are initialised in the order declared, and the references
  // below are obtained from M, with Strings built on Database and Font on Strings.
  sim::Machine M;
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  sim::Console &Con = M.OwnForBoot<sim::Console>();
};

TEST_F(TextScreenTest, BothImagesOrNeither) {
  FreeScreenImages();
  // Counted after the images are released, so it is the number of blocks that must remain when the
  // allocation below fails halfway.
  size_t Blocks = M.Memory().LiveCount();
  // Lets the first image be allocated and refuses the second. The first one then has to be given
  // back, or LiveCount would stay one above Blocks and gLiveScreen would not be null.
  M.Memory().FailAllocation(2);
  EXPECT_EQ(AllocateScreenImages(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gLiveScreen, nullptr);
  EXPECT_EQ(gShownScreen, nullptr);
  EXPECT_EQ(M.Memory().LiveCount(), Blocks);
  ASSERT_EQ(AllocateScreenImages(), EFI_SUCCESS);
  EXPECT_EQ(gLiveScreen->Signature, SCREEN_IMAGE_LIVE);
  EXPECT_EQ(LiveAttribute(0, 0), kGrey);
}

//
// Drawing into the live image.
//

TEST_F(TextScreenTest, TextGoesOnInTheNextRowAndStopsAtTheImagesLastCell) {
  // The start is cell 2 * 80 + 78 = 238, so "12" fills cells 238 and 239 and "345" goes on from
  // cell 240, the start of row 3.
  DrawScreenText(78, 2, u"12345", kGrey);
  EXPECT_EQ(LiveText(78, 2, 2), u"12");
  EXPECT_EQ(LiveText(0, 3, 4), u"345 ");

  UseGeometry(100, 31);  // the whole image
  // 100 by 31 makes 3100 cells, and the text starts at cell 30 * 100 + 98 = 3098. Two characters
  // fit; the other three must be dropped, not written behind the image.
  DrawScreenText(98, 30, u"12345", kGrey);
  EXPECT_EQ(gLiveScreen->Chars[SCREEN_IMAGE_CELLS - 2], u'1');
  EXPECT_EQ(gLiveScreen->Chars[SCREEN_IMAGE_CELLS - 1], u'2');
  // Rows run from 0 to 30 here, so row 31 is the first one outside the screen.
  DrawScreenText(0, 31, u"below", kGrey);
  DrawScreenText(0, 0, u"", kGrey);
  EXPECT_EQ(LiveText(0, 0, 5), u"     ") << "nothing for a row past the screen or an empty text";
}

TEST_F(TextScreenTest, AttributeZeroKeepsTheCellsAttributesAndAWideGlyphTakesTwoCells) {
  // Gives the cells an attribute other than the cleared one first; otherwise keeping it and
  // resetting it would look the same.
  FillScreenRect(0, 0, 10, 1, kWhiteOnBlue);
  DrawScreenText(0, 0, u"ab", 0);
  EXPECT_EQ(LiveText(0, 0, 2), u"ab");
  EXPECT_EQ(LiveAttribute(0, 0), kWhiteOnBlue);

  EXPECT_TRUE(IsWideGlyph(kWide));
  EXPECT_FALSE(IsWideGlyph(u'A'));
  const CHAR16 Text[] = {0xFFF1, kWide, 0xFFF0, u'A', 0};  // width markers take no cell
  DrawScreenText(0, 1, Text, kGrey);
  EXPECT_EQ(gLiveScreen->Chars[gScreenColumns], kWide);
  // The image stores a wide glyph once, in its left cell, and the drawing position then moves on
  // by two. The right cell keeps the blank it had, and the A lands in column 2.
  EXPECT_EQ(gLiveScreen->Chars[gScreenColumns + 1], u' ') << "the second cell is not drawn";
  EXPECT_EQ(gLiveScreen->Chars[gScreenColumns + 2], u'A');
  EXPECT_EQ(GetTextCells(u"中A"), 3u);
}

TEST_F(TextScreenTest, ColourSequencesChangeTheAttributeOfWhatFollows) {
  // The count of numbers decides their meaning: three are brightness, foreground and background,
  // two are brightness and background, one is the background. The sequence itself takes no cell,
  // so the X is in cell 0 each time. With attribute 0 the background is added to 0 itself and not
  // to the grey already in the cell, which is why that case expects plain EFI_BACKGROUND_BLUE.
  struct Case {
    const char16_t *Text;
    UINT8 Attribute;
    UINT8 Expected;  // of the X
    const char *Why;
  } Cases[] = {
      {u"\x1b[1;31;44mX", kGrey, EFI_LIGHTRED | EFI_BACKGROUND_BLUE, "brightness, foreground, background"},
      {u"\x1b[44mX", kGrey, EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, "one number: the background alone"},
      {u"\x1b[44mX", 0, EFI_BACKGROUND_BLUE, "from attribute 0"},
      {u"\x1b[0;44mX", EFI_WHITE, EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, "two numbers: brightness and background"},
      {u"\x1b[1;32;40mX", EFI_BACKGROUND_LIGHTGRAY, EFI_LIGHTGREEN, "bright green on black"},
      {u"\x1b[1;38;44mX", kGrey, EFI_DARKGRAY | EFI_BACKGROUND_BLUE, "an unknown code is black"},
      {u"\x1b[1;;;44mX", kGrey, EFI_WHITE | EFI_BACKGROUND_BLUE, "a missing number keeps its part"},
      {u"\x1b[mX", EFI_YELLOW | EFI_BACKGROUND_BLUE, EFI_YELLOW | EFI_BACKGROUND_BLUE, "no numbers"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    // Without a fresh image the X and the colour of the previous case would still be in cell 0 and
    // could hide a draw that did nothing.
    InitScreenImage(gLiveScreen);
    DrawScreenText(0, 0, C.Text, C.Attribute);
    EXPECT_EQ(gLiveScreen->Chars[0], u'X');
    EXPECT_EQ(gLiveScreen->Attributes[0], C.Expected);
  }

  // The attribute given covers the whole text, sequence characters too.
  InitScreenImage(gLiveScreen);
  // The text has 7 characters, 5 of them the sequence, so the given white covers cells 0 to 6. A
  // and B are drawn in cells 0 and 1 with the blue background, cell 6 shows the white left over,
  // and cell 7 is untouched.
  DrawScreenText(0, 0, u"\x1b[44mAB", kWhiteOnBlue & 0x0F);
  EXPECT_EQ(LiveAttribute(1, 0), EFI_WHITE | EFI_BACKGROUND_BLUE);
  EXPECT_EQ(LiveAttribute(6, 0), EFI_WHITE);
  EXPECT_EQ(LiveAttribute(7, 0), kGrey);

  // Without its "m" in the first ten characters, a sequence is text.
  InitScreenImage(gLiveScreen);
  // The longest form that is recognised, as in the first case above, has its "m" as the tenth
  // character. Here it is the thirteenth, so all 13 characters are drawn as they stand and the X
  // follows in column 13.
  DrawScreenText(0, 0, u"\x1b[1;31;44;47mX", kGrey);
  EXPECT_EQ(LiveText(0, 0, 14), u"\x1b[1;31;44;47mX");
  EXPECT_EQ(LiveAttribute(13, 0), kGrey);
}

TEST_F(TextScreenTest, AlignedTextIsCentredRightAlignedOrCut) {
  // The centred start is rounded down: "abc" in columns 10 to 20 leaves 7 cells, 7 / 2 = 3, so it
  // starts at 13, the same column as "abcd" with 6 cells left. Right alignment starts at End minus
  // the length, 20 - 3 = 17. Too long a text is cut when centred, but when right-aligned it starts
  // at Start and is drawn whole, past End.
  struct Case {
    UINTN Start, End, Alignment;
    const char16_t *Text;
    UINTN Column;
    const char16_t *Drawn;
  } Cases[] = {
      {10, 20, TEXT_ALIGN_CENTER, u"abc", 13, u"abc"},
      {10, 20, TEXT_ALIGN_CENTER, u"abcd", 13, u"abcd"},
      {10, 15, TEXT_ALIGN_CENTER, u"abcdefgh", 10, u"abcde"},
      {10, 20, TEXT_ALIGN_RIGHT, u"abc", 17, u"abc"},
      {10, 12, TEXT_ALIGN_RIGHT, u"abc", 10, u"abc"},
      {10, 20, TEXT_ALIGN_LEFT, u"abc", 10, u"abc"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(sim::ToUtf8(C.Text));
    InitScreenImage(gLiveScreen);
    DrawAlignedText(C.Start, C.End, 0, C.Alignment, C.Text, kGrey);
    std::u16string Drawn(C.Drawn);
    // The whole row is compared, so a stray character left or right of the text fails the case as
    // well.
    std::u16string Expected = std::u16string(C.Column, u' ') + Drawn;
    Expected.resize(gScreenColumns, u' ');
    EXPECT_EQ(LiveRow(0), Expected);
  }
}

TEST_F(TextScreenTest, AWindowIsAShadowAFillAndAFrame) {
  // The window covers columns 2 to 7 and rows 1 to 4. Its shadow is the same rectangle moved to
  // columns 4 to 9 and rows 2 to 5, of which only columns 8 and 9 and row 5 stay visible beside
  // the window.
  DrawWindow(2, 1, 6, 4, kWhiteOnBlue, TRUE, TRUE);
  EXPECT_EQ(LiveText(2, 1, 6), u"┌────┐");
  EXPECT_EQ(LiveText(2, 2, 6), u"│    │");
  EXPECT_EQ(LiveText(2, 3, 6), u"│    │");
  EXPECT_EQ(LiveText(2, 4, 6), u"└────┘");
  EXPECT_EQ(LiveAttribute(2, 1), kWhiteOnBlue) << "the frame keeps the window's attribute";
  EXPECT_EQ(LiveAttribute(7, 4), kWhiteOnBlue);
  // The shadow: two columns right, one row down, black.
  EXPECT_EQ(LiveAttribute(8, 2), 0);
  EXPECT_EQ(LiveAttribute(9, 5), 0);
  EXPECT_EQ(LiveAttribute(4, 5), 0);
  // One column left of where the shadow starts; the next check is one row above it.
  EXPECT_EQ(LiveAttribute(3, 5), kGrey);
  EXPECT_EQ(LiveAttribute(8, 1), kGrey);

  InitScreenImage(gLiveScreen);
  // A frame without any rows has to be accepted; the window drawn next then covers the same
  // columns.
  DrawBoxFrame(0, 0, 5, 0);
  DrawWindow(0, 0, 5, 3, kWhiteOnBlue, TRUE, FALSE);
  EXPECT_EQ(LiveText(0, 0, 5), u"┌───┐");
}

TEST_F(TextScreenTest, ARectangleNeverReachesTheLastRowOrColumnAndCutsAWideGlyphOnItsLeft) {
  // Asks for columns 70 to 89 and rows 20 to 29. On the 80 by 25 screen it is cut to columns 70 to
  // 78 and rows 20 to 23, leaving the outermost column and row alone.
  FillScreenRect(70, 20, 20, 10, kWhiteOnBlue);
  EXPECT_EQ(LiveAttribute(78, 23), kWhiteOnBlue);
  EXPECT_EQ(LiveAttribute(79, 23), kGrey);
  EXPECT_EQ(LiveAttribute(78, 24), kGrey);
  EXPECT_EQ(LiveAttribute(69, 20), kGrey);

  const CHAR16 Wide[] = {kWide, 0};
  DrawScreenText(8, 1, Wide, kGrey);
  DrawScreenText(8, 2, Wide, kGrey);
  MarkRowsDirty(1, 2);
  FlushScreenBuffer();  // the console shows both glyphs
  // The glyph occupies columns 8 and 9, and this rectangle starts on its second cell. Half a glyph
  // cannot be shown, so column 8 is blanked too, although it lies outside the rectangle.
  FillScreenRect(9, 1, 4, 1, kWhiteOnBlue);
  EXPECT_EQ(LiveText(8, 1, 2), u"  ") << "the glyph's right half is under the rectangle";
  FillScreenRect(10, 2, 4, 1, kWhiteOnBlue);
  EXPECT_EQ(LiveText(8, 2, 1), u"中") << "a glyph left of the rectangle stays";
}

//
// Measuring, wrapping and conversion.
//

TEST_F(TextScreenTest, FittingCharactersAreCountedByDisplayWidth) {
  // The result is a number of characters, not of cells. In 3 cells the first wide glyph takes 2
  // and the second would end at 4, so only 1 fits; a lone wide glyph in 1 cell gives 0.
  struct Case {
    const char16_t *Text;
    UINTN Cells;
    UINTN Expected;
  } Cases[] = {
      {u"abcdef", 3, 3}, {u"abc", 10, 3}, {u"中文字", 3, 1}, {u"中文字", 4, 2}, {u"中", 1, 0}, {u"", 4, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CountFittingChars(C.Text, C.Cells), C.Expected)
        << sim::ToUtf8(C.Text) << " in " << C.Cells;
  }
}

TEST_F(TextScreenTest, WrappingCutsAtTheLastSpaceAndCarriesTheColour) {
  // The characters of a colour sequence count towards the width although they draw nothing:
  // ESC[31m is 5, and with "abc def" that makes exactly 12. The last sequence seen is put in front
  // of the next line, unless that line begins with a sequence of its own. In the last case the 5
  // carried characters already exceed the width of 3, so each line takes one character and the
  // space becomes a line holding the sequence alone.
  struct Case {
    const char16_t *Text;
    UINTN Width;
    const char16_t *Expected;
    UINTN Lines;
    const char *Why;
  } Cases[] = {
      {u"abc def", 5, u"abc\ndef\n", 2, "at the space"},
      {u"abc def", 3, u"abc\ndef\n", 2, "a space just after the fitting characters"},
      {u"abcdefgh", 5, u"abcde\nfgh\n", 2, "a word longer than the width"},
      {u"ab\r\ncd\ref\ngh", 5, u"ab\ncd\nef\ngh\n", 4, "every line break ends a line"},
      {u"short\n", 8, u"short\n", 1, "a final break ends the last line"},
      {u"", 5, u"", 0, "nothing"},
      {u"中文", 1, u"中\n文\n", 2, "a glyph wider than the width still takes its line"},
      {u"\x1b[31mabc def ghi", 12, u"\x1b[31mabc def\n\x1b[31mghi\n", 2, "the colour goes on"},
      {u"\x1b[31ma\x1b[44mb cd", 12, u"\x1b[31ma\x1b[44mb\n\x1b[44mcd\n", 2, "the line's last sequence goes on"},
      {u"\x1b[31mab\x1b[44m cd", 9, u"\x1b[31mab\n\x1b[44m cd\n", 2, "a sequence is never cut"},
      {u"\x1b[31mab cd", 3, u"\x1b[31ma\n\x1b[31mb\n\x1b[31m\n\x1b[31mc\n\x1b[31md\n", 5,
       "a carried sequence wider than the width: one character a line"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    // A value that no case expects, so a count left unset is noticed, also for the empty text,
    // which must report 0.
    UINTN Lines = 99;
    EXPECT_EQ(Take(WrapText(C.Text, C.Width, &Lines)),
              std::u16string(C.Expected));
    EXPECT_EQ(Lines, C.Lines);
  }
  EXPECT_EQ(WrapText(nullptr, 5, nullptr), nullptr);
  M.Memory().FailAllocation(1);
  EXPECT_EQ(WrapText(u"abc", 5, nullptr), nullptr);
}

TEST_F(TextScreenTest, WrappedTextIsDrawnUpToItsLineLimit) {
  // At width 5 the text wraps to "one", "two" and "three". The limit of 2 lines drops the third,
  // so row 4 stays blank.
  DrawWrappedText(4, 2, 5, 2, u"one two three", kGrey);
  EXPECT_EQ(LiveText(4, 2, 5), u"one  ");
  EXPECT_EQ(LiveText(4, 3, 5), u"two  ");
  EXPECT_EQ(LiveText(4, 4, 5), u"     ");
}

TEST_F(TextScreenTest, StrippingRemovesBothFormsOfColourSequences) {
  // The second form spells the escape character out as a backslash and "x1b", four ordinary
  // characters. A sequence without its "m", or with the "m" too far along, stays in the text, just
  // as drawing shows it as text.
  struct Case {
    const char16_t *Text;
    const char16_t *Expected;
  } Cases[] = {
      {u"\x1b[1;31;44mRed\x1b[0m text", u"Red text"},
      {u"\\x1b[1;33mWarn\\x1b[m", u"Warn"},
      {u"keep \x1b[31", u"keep \x1b[31"},
      {u"\x1b[1;31;44;47mlong", u"\x1b[1;31;44;47mlong"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Take(StripColorSequences(C.Text)), std::u16string(C.Expected));
  }
  EXPECT_EQ(StripColorSequences(nullptr), nullptr);
}

TEST_F(TextScreenTest, DuplicatesAreNewCopies) {
  const CHAR16 *Text = u"abc";
  CHAR16 *Copy = DuplicateWideString(Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, Text);
  EXPECT_EQ(Take(Copy), u"abc");
  CHAR8 *Ascii = DuplicateAsciiString("xyz");
  ASSERT_NE(Ascii, nullptr);
  EXPECT_STREQ(Ascii, "xyz");
  FreePool(Ascii);
  // The byte has to be widened without its sign: 0xE9 must become 0x00E9, where sign extension
  // would give 0xFFE9.
  EXPECT_EQ(Take(AsciiToWideDup("A\xE9")), u"A\u00E9") << "each byte widened";
  // 0x0142 loses its high byte and leaves 0x42, the letter B.
  Ascii = WideToAsciiDup(u"A\u0142");
  EXPECT_STREQ(Ascii, "AB") << "the low byte of each character";
  FreePool(Ascii);
  EXPECT_EQ(DuplicateWideString(nullptr), nullptr);
  EXPECT_EQ(DuplicateAsciiString(nullptr), nullptr);
  EXPECT_EQ(AsciiToWideDup(nullptr), nullptr);
  EXPECT_EQ(WideToAsciiDup(nullptr), nullptr);
  M.Memory().FailAllocation(1);
  EXPECT_EQ(DuplicateWideString(Text), nullptr);
}

//
// The flush.
//

TEST_F(TextScreenTest, AFlushWritesOnlyTheChangedSpanOfALine) {
  // Unchanged cells before the first change are skipped only when there are more than ten. A
  // change at cell 5 therefore writes cells 0 to 5, 6 characters, and changes at 5 and 60 write 0
  // to 60, 61 characters. Changes at 20 and 30 write 20 to 30, 11 characters. The unchanged end of
  // the row is dropped when long, as after cell 40, but written when short: a change at 75 writes
  // 75 to 79.
  struct Case {
    std::vector<UINTN> Changed;  // cells of row 3 that get an 'X'
    uint64_t Characters;
    const char *Why;
  } Cases[] = {
      {{40}, 1, "one cell in the middle"},
      {{75}, 5, "a short rest after the skipped head is written whole"},
      {{79}, 1, "the last cell of a row"},
      {{5}, 6, "a change near the start keeps the head"},
      {{20, 30}, 11, "from the first to the last change"},
      {{5, 60}, 61, "a head of up to ten cells is kept"},
  };
  const std::u16string Line(80, u'a');
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    // Puts the plain line back into both the live image and the console, so the X cells of the
    // previous case do not count as changes in this one.
    DrawScreenText(0, 3, Line.c_str(), kGrey);
    MarkRowsDirty(3, 3);
    FlushScreenBuffer();
    Con.ResetCounters();
    for (UINTN Cell : C.Changed) {
      DrawScreenText(Cell, 3, u"X", kGrey);
    }
    MarkRowsDirty(3, 3);
    FlushScreenBuffer();
    EXPECT_EQ(Con.Counters().OutputString, 1u);
    EXPECT_EQ(Con.Counters().CharactersOutput, C.Characters);
    // One cursor move and one string per row: the unchanged cells between two changes are written
    // along with them rather than jumped over.
    EXPECT_EQ(Con.Counters().SetCursorPosition, 1u);
    ExpectConsoleShowsLiveImage();
  }
}

TEST_F(TextScreenTest, AttributeRunsAreWrittenWholeAndUnchangedRowsNotAtAll) {
  DrawScreenText(30, 3, u"bbbbbbbbbbbb", kWhiteOnBlue);  // 12 cells of another attribute
  MarkAllRowsDirty();
  FlushScreenBuffer();
  EXPECT_EQ(Con.Counters().OutputString, 1u);
  EXPECT_EQ(Con.Counters().CharactersOutput, 12u);
  EXPECT_EQ(Con.Counters().SetAttribute, 1u);
  ExpectConsoleShowsLiveImage();

  Con.ResetCounters();
  MarkAllRowsDirty();
  // The previous flush left the shown image equal to the live one, so even with all rows marked
  // dirty the comparison finds nothing to write. The flush also clears the dirty range, which the
  // next step relies on.
  FlushScreenBuffer();
  EXPECT_EQ(Con.Counters().OutputString, 0u) << "nothing changed";
  EXPECT_EQ(gFirstDirtyRow, SCREEN_NO_DIRTY_ROW);

  // Drawing does not mark its row. The text waits in the live image until someone marks row 5.
  DrawScreenText(0, 5, u"unflushed", kGrey);
  FlushScreenBuffer();
  EXPECT_EQ(Con.Counters().OutputString, 0u) << "no row marked dirty";
}

TEST_F(TextScreenTest, TheScreensLastCellIsNeverWritten) {
  const std::u16string Line(80, u'z');
  DrawScreenText(0, 24, Line.c_str(), kWhiteOnBlue);
  MarkRowsDirty(24, 24);
  FlushScreenBuffer();
  EXPECT_EQ(Con.Counters().Scrolls, 0u);
  // The row has 80 cells and 79 are written. Output in the bottom right cell would move the cursor
  // past the end of the screen and scroll the console.
  EXPECT_EQ(Con.Counters().CellsWritten, 79u);
  EXPECT_EQ(Con.Cell(78, 24).Char, u'z');
  EXPECT_EQ(Con.Cell(79, 24).Char, u' ');
}

TEST_F(TextScreenTest, WithoutMemoryForTheLineTheFlushGoesCellByCellAndStaysRight) {
  // The texts are in the last two rows, so that the fallback also has to go through the screen's
  // last cell.
  DrawScreenText(0, 23, u"first line", kGrey);
  DrawScreenText(70, 24, u"last line!", kWhiteOnBlue);
  MarkRowsDirty(23, 24);
  // Refuses the flush its line buffer, the first allocation it makes.
  M.Memory().FailAllocation(1);
  FlushScreenBuffer();
  EXPECT_EQ(Con.Counters().OutputString, 159u) << "every cell of both rows but the screen's last";
  // The cursor is placed once, at the start of row 23. From there it advances with each character
  // and passes from the end of that row to row 24 by itself.
  EXPECT_EQ(Con.Counters().SetCursorPosition, 1u);
  EXPECT_EQ(Con.Counters().Scrolls, 0u);
  ExpectConsoleShowsLiveImage();
  EXPECT_EQ(gFirstDirtyRow, SCREEN_NO_DIRTY_ROW);

  // The shown image followed: the next flush writes only what changes.
  Con.ResetCounters();
  DrawScreenText(40, 23, u"Y", kGrey);
  MarkRowsDirty(23, 24);
  FlushScreenBuffer();
  EXPECT_EQ(Con.Counters().CharactersOutput, 1u);
  ExpectConsoleShowsLiveImage();
}

TEST_F(TextScreenTest, ClearingTheScreenLetsTheSameTextBeDrawnAgain) {
  DrawScreenText(0, 0, u"ABC", kGrey);
  MarkRowsDirty(0, 0);
  FlushScreenBuffer();
  // Clearing has to blank the shown image as well. If that still held "ABC", the second draw would
  // look unchanged to the flush and the console would stay empty.
  ClearScreen();
  EXPECT_EQ(Con.RowText(0), "");
  EXPECT_FALSE(Con.Mode().CursorVisible);
  DrawScreenText(0, 0, u"ABC", kGrey);
  // No row is marked here: the flush reaches row 0 because ClearScreen leaves the rows dirty.
  FlushScreenBuffer();
  EXPECT_EQ(Con.RowText(0), "ABC");
}

TEST_F(TextScreenTest, ARestoredScreenComesBackAndOnlyASavedCopyIsTaken) {
  DrawScreenText(0, 5, u"under the box", kGrey);
  MarkAllRowsDirty();
  FlushScreenBuffer();
  std::string Before = Con.Text();
  SCREEN_IMAGE *Saved = SaveScreenImage();
  ASSERT_NE(Saved, nullptr);
  EXPECT_EQ(Saved->Signature, SCREEN_IMAGE_SAVED);

  DrawWindow(2, 3, 30, 5, kWhiteOnBlue, TRUE, TRUE);
  MarkAllRowsDirty();
  FlushScreenBuffer();
  ASSERT_NE(Con.Text(), Before);

  SCREEN_IMAGE *Live = SaveScreenImage();
  ASSERT_NE(Live, nullptr);
  // Turns a valid copy into one that must be refused. The signature is the only thing changed, so
  // the refusal can depend on nothing else.
  Live->Signature = SCREEN_IMAGE_LIVE;
  Con.ResetCounters();
  RestoreScreenImage(Live);
  RestoreScreenImage(nullptr);
  EXPECT_EQ(Con.Counters().OutputString, 0u) << "a buffer signed as a live image is no saved copy";
  EXPECT_TRUE(M.Memory().IsLive(Live));
  // A refused buffer stays with the caller, who has to free it.
  FreePool(Live);

  // The restore takes over the saved copy and frees it, and it brings the console up to date
  // itself, with no marking or flush by the caller.
  RestoreScreenImage(Saved);
  EXPECT_EQ(Con.Text(), Before);
  EXPECT_FALSE(M.Memory().IsLive(Saved));
  EXPECT_EQ(Con.Counters().Scrolls, 0u);
  ExpectConsoleShowsLiveImage();

  M.Memory().FailAllocation(1);
  EXPECT_EQ(SaveScreenImage(), nullptr);
}

//
// Text mode and graphics output.
//

TEST_F(TextScreenTest, TheTextModeOfTheScreensSizeIsSelectedElse80By24) {
  struct Case {
    UINTN Columns, Rows;
    EFI_STATUS QueryOfMode2, SetOfMode2, SetOfMode0;
    UINTN Mode, ExpectedColumns, ExpectedRows;
    EFI_STATUS Expected;
    const char *Why;
  } Cases[] = {
      {100, 31, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 2, 100, 31, EFI_SUCCESS, "the console has the size"},
      {90, 30, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 0, 80, 24, EFI_SUCCESS, "no mode of the size"},
      {100, 31, EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_SUCCESS, 0, 80, 24, EFI_SUCCESS, "the mode cannot be queried"},
      {100, 31, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, 0, 80, 24, EFI_SUCCESS, "the mode cannot be set"},
      {90, 30, EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED, 3, 80, 24, EFI_UNSUPPORTED, "the last set's result"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    Con.SetQueryModeStatus(2, C.QueryOfMode2);
    Con.SetSetModeStatus(2, C.SetOfMode2);
    Con.SetSetModeStatus(0, C.SetOfMode0);
    // Each case starts in mode 3, which no successful case selects, so ending in mode 2 or 0 shows
    // that the function really set it.
    ASSERT_EQ(Con.TextOut()->SetMode(Con.TextOut(), 3), EFI_SUCCESS);
    gScreenColumns = C.Columns;
    gScreenRows = C.Rows;
    // The size globals become 80 by 24 whenever the fallback is taken, even if setting mode 0
    // fails. In the last case the console stays in mode 3 while the globals already say 80 by 24,
    // and the caller learns of it only from the returned status.
    EXPECT_EQ(SetDesiredTextMode(), C.Expected);
    EXPECT_EQ(static_cast<UINTN>(Con.Mode().Mode), C.Mode);
    EXPECT_EQ(gScreenColumns, C.ExpectedColumns);
    EXPECT_EQ(gScreenRows, C.ExpectedRows);
  }
}

TEST_F(TextScreenTest, GraphicsOutputNeedsAHandleWithADevicePathAndIsClearedToBlack) {
  LocateGraphicsOutput();
  EXPECT_EQ(gGraphicsOutput, nullptr);
  sim::DisplayConfig Bare;
  Bare.WithDevicePath = false;
  Bare.PciDevice = 3;
  // Installed ahead of the display with a path, so taking simply the first instance of the
  // protocol could end up with this one.
  sim::Display &PathLess = M.OwnForBoot<sim::Display>(Bare);
  ASSERT_EQ(PathLess.Install(), EFI_SUCCESS);
  LocateGraphicsOutput();
  EXPECT_EQ(gGraphicsOutput, nullptr) << "no handle with a device path";

  sim::Display &Screen = M.OwnForBoot<sim::Display>();
  ASSERT_EQ(Screen.Install(), EFI_SUCCESS);
  LocateGraphicsOutput();
  EXPECT_EQ(gGraphicsOutput, Screen.Gop()) << "the instance on the handle with the path";
  sim::DisplayConfig Third;
  Third.PciDevice = 4;
  ASSERT_EQ(M.OwnForBoot<sim::Display>(Third).Install(), EFI_SUCCESS);
  LocateGraphicsOutput();
  EXPECT_EQ(gGraphicsOutput, Screen.Gop()) << "a later display does not take over";


  // The screen is painted white first, so that black pixels afterwards must come from
  // ClearGraphicsScreen and not from the display's initial state.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL White = {0xFF, 0xFF, 0xFF, 0};
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Screen.Gop()->Mode->Info;
  ASSERT_EQ(Screen.Gop()->Blt(Screen.Gop(), &White, EfiBltVideoFill, 0, 0, 0, 0, Info->HorizontalResolution,
                              Info->VerticalResolution, 0),
            EFI_SUCCESS);
  ClearGraphicsScreen();
  const UINT32 Width = Info->HorizontalResolution;
  const UINT32 Height = Info->VerticalResolution;
  // Two opposite corners and a point inside: a fill that stops short in width or height misses the
  // far corner.
  for (const std::pair<UINT32, UINT32> &At : std::vector<std::pair<UINT32, UINT32>>{
           {0, 0}, {Width - 1, Height - 1}, {Width / 2, Height / 3}}) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = Screen.Pixel(At.first, At.second);
    EXPECT_EQ(P.Red | P.Green | P.Blue, 0) << At.first << "," << At.second;
  }
}

//
// Timers and the sign-on strings.
//

VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(TextScreenTest, TimerEventsAreArmedAtOnceAndClosedWithTheirHolder) {
  int Relative = 0;
  int Periodic = 0;
  EFI_EVENT Once = nullptr;
  EFI_EVENT Tick = nullptr;
  // Timer periods are in units of 100 ns, so 1,000,000 is 0.1 s. In the 0.35 s below the periodic
  // timer fires at 0.1, 0.2 and 0.3 s, three times, and the relative one once.
  ASSERT_EQ(CreateTimerEvent(&Once, CountNotify, &Relative, TimerRelative, 1'000'000, TPL_CALLBACK), EFI_SUCCESS);
  ASSERT_EQ(CreateTimerEvent(&Tick, CountNotify, &Periodic, TimerPeriodic, 1'000'000, TPL_CALLBACK), EFI_SUCCESS);
  M.AdvanceBy(sim::Seconds(0.35));
  EXPECT_EQ(Relative, 1);
  EXPECT_EQ(Periodic, 3);
  CloseTimerEvent(&Tick);
  CloseTimerEvent(&Once);
  EXPECT_EQ(Tick, nullptr);
  EXPECT_EQ(M.Events().ArmedTimerCount(), 0u);
  // The holder was set to null by the first close, so closing it again has to do nothing; the same
  // goes for no holder at all.
  CloseTimerEvent(&Tick);
  CloseTimerEvent(nullptr);

  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(CreateTimerEvent(&Plain, nullptr, nullptr, TimerRelative, 1000, TPL_CALLBACK), EFI_SUCCESS);
  M.AdvanceBy(sim::Seconds(0.01));
  // CheckEvent refuses events of the notify-signal type, so success also shows that an event
  // without a callback is created without that type.
  EXPECT_EQ(gBS->CheckEvent(Plain), EFI_SUCCESS) << "a timer without a notify function is signalled";
  CloseTimerEvent(&Plain);

  size_t Open = M.Events().OpenEventCount();
  EFI_EVENT Bad = nullptr;
  // 7 is not a timer type, so the event can be created but not armed. This reaches the path that
  // has to close the event again and leave the caller's holder null.
  EXPECT_EQ(CreateTimerEvent(&Bad, CountNotify, &Relative, static_cast<EFI_TIMER_DELAY>(7), 1000, TPL_CALLBACK),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bad, nullptr);
  EXPECT_EQ(M.Events().OpenEventCount(), Open) << "the event is closed again when it cannot be armed";
}

TEST_F(TextScreenTest, TheSignOnStringsGetTheVersionInEveryLanguage) {
  auto Text = [&](const char *Language, EFI_STRING_ID Id) {
    return sim::ToUtf8(Strings.Text(gDriverHiiHandle, Language, Id).value_or(u"(none)"));
  };
  UpdateSignOnStrings();  // no package yet: nothing to do
  // Registers the strings and fills gDriverHiiHandle, through which the texts are read back below.
  ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                         reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(KovaHiiPackageList),
                                         nullptr, &gDriverHiiHandle),
            EFI_SUCCESS);
  // No board interfaces are installed yet, so the version and the year are the driver's own,
  // 2.17.1246 and 2020. The finished text replaces the format in each language's string.
  UpdateSignOnStrings();
  EXPECT_EQ(Text("en-US", STR_VERSION_LINE), "Version 2.17.1246. Copyright (C) 2020.");
  EXPECT_EQ(Text("ja-JP", STR_VERSION_LINE), "バージョン 2.17.1246。Copyright (C) 2020。");
  EXPECT_EQ(Text("de-DE", STR_SETUP_TITLE), "UEFI-Setup-Dienstprogramm");

  // The board's own version once it tells one; the formats are the
  // package's again in a fresh package list.
  sim::BoardInterfaces &Board = M.OwnForBoot<sim::BoardInterfaces>(M);
  ASSERT_EQ(Board.Install(), EFI_SUCCESS);
  // The first update has overwritten the formats with finished text, so a second update alone
  // would find no place for the new version.
  ASSERT_EQ(gHiiDatabase->RemovePackageList(gHiiDatabase, gDriverHiiHandle), EFI_SUCCESS);
  ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                         reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(KovaHiiPackageList),
                                         nullptr, &gDriverHiiHandle),
            EFI_SUCCESS);
  UpdateSignOnStrings();
  EXPECT_EQ(Text("fr-FR", STR_VERSION_LINE), "Version 3.04.1352. Copyright (C) 2026.");
  EXPECT_EQ(Text("ko-KR", STR_VERSION_LINE), "버전 3.04.1352. Copyright (C) 2026.");
}

//
// The post message window.
//

class PostMessageTest : public TextScreenTest {
 protected:
  // The message window is a global that outlives a test, so its start values are set again here,
  // after the base class has built the screen.
  void SetUp() override {
    TextScreenTest::SetUp();
    InitDriverStartDefaults();
  }
  static void ExpectCursor(UINTN Column, UINTN Row) {
    EXPECT_EQ(gPostMessageWindow.CursorColumn, Column);
    EXPECT_EQ(gPostMessageWindow.CursorRow, Row);
  }
};

TEST_F(PostMessageTest, TwoMessagesAtThePostCursorStandSideBySide) {
  // Messages reach the console only once the window is placed.
  PlaceMessageWindow(0);
  gPostMessageWindow.CursorColumn = 5;  // as SetPostCursor leaves it
  gPostMessageWindow.CursorRow = 3;
  // With FALSE the cursor stays right behind the text, so the second message starts at column 7
  // and the cursor ends at 5 + 2 + 2 = 9.
  WritePostMessage(u"ab", FALSE);
  WritePostMessage(u"cd", FALSE);
  EXPECT_EQ(Con.RowText(3), "     abcd");
  ExpectCursor(9, 3);
}

TEST_F(PostMessageTest, LineMessagesEndWithALineBreakAndAreSplitAtTheRightLimit) {
  PlaceMessageWindow(0);
  gPostMessageWindow.Attribute = kWhiteOnBlue;
  WritePostMessage(u"first\r\nsecond", TRUE);
  EXPECT_EQ(Con.RowText(0), "first");
  EXPECT_EQ(Con.RowText(1), "second");
  EXPECT_EQ(Con.Cell(0, 1).Attribute, kWhiteOnBlue);
  ExpectCursor(0, 2);

  // 80 characters fill row 2 exactly up to the right limit, "rest" goes to row 3, and the closing
  // line break leaves the cursor at the start of row 4.
  std::u16string Long = std::u16string(80, u'x') + u"rest";
  WritePostMessage(Long.c_str(), TRUE);
  EXPECT_EQ(Con.RowText(2), std::string(80, 'x'));
  EXPECT_EQ(Con.RowText(3), "rest");
  ExpectCursor(0, 4);
}

TEST_F(PostMessageTest, TheWindowScrollsItselfNotTheConsole) {
  PlaceMessageWindow(0);
  for (int Line = 1; Line <= 30; Line++) {
    std::u16string Text = u"line " + sim::FromUtf8(std::to_string(Line));
    WritePostMessage(Text.c_str(), TRUE);
  }
  EXPECT_EQ(Con.RowText(0), "line 6");
  EXPECT_EQ(Con.RowText(24), "line 30");
  EXPECT_EQ(Con.Counters().Scrolls, 0u);
  ExpectConsoleShowsLiveImage();
}

TEST_F(PostMessageTest, MessagesBeforeThePostScreenAppearBelowItsHeaderOncePlaced) {
  EXPECT_EQ(gPostMessageWindow.Bottom, 24u);
  EXPECT_EQ(gPostMessageWindow.RightLimit, 80u);
  EXPECT_FALSE(gPostMessageWindow.Placed);
  WritePostMessage(u"early one", TRUE);
  WritePostMessage(u"early two", TRUE);
  EXPECT_EQ(Con.Counters().OutputString, 0u) << "not flushed before the window is placed";
  EXPECT_EQ(LiveText(0, 1, 9), u"early two");

  // Moves the two waiting rows from 0 and 1 to 5 and 6 and flushes them. The cursor moves along to
  // row 7, where the next message goes.
  PlaceMessageWindow(5);
  EXPECT_EQ(Con.RowText(5), "early one");
  EXPECT_EQ(Con.RowText(6), "early two");
  EXPECT_EQ(Con.RowText(0), "");
  EXPECT_EQ(LiveText(0, 0, 9), u"         ") << "the rows moved away are blank";
  WritePostMessage(u"later", TRUE);
  EXPECT_EQ(Con.RowText(7), "later");
  ExpectCursor(0, 8);
}

TEST_F(PostMessageTest, OnlyTheNewestMessagesMoveWhenNotAllFitBelowTheHeader) {
  for (int Line = 1; Line <= 10; Line++) {
    std::u16string Text = u"message " + sim::FromUtf8(std::to_string(Line));
    WritePostMessage(Text.c_str(), TRUE);
  }
  PlaceMessageWindow(20);  // rows 20 to 24: the last four messages and the cursor's row
  EXPECT_EQ(Con.RowText(20), "message 7");
  EXPECT_EQ(Con.RowText(23), "message 10");
  EXPECT_EQ(LiveText(0, 5, 9), u"message 6") << "the oldest stay where they are";
  ExpectCursor(0, 24);
  WritePostMessage(u"next", TRUE);
  // The bottom row was kept free for the cursor, so this message goes straight into it.
  EXPECT_EQ(Con.RowText(24), "next");
  EXPECT_EQ(Con.Counters().Scrolls, 0u);
}

TEST_F(PostMessageTest, RepackingKeepsTheStartOfEachRowAtAShorterRowLength) {
  UseGeometry(100, 31);
  WritePostMessage(u"row zero", TRUE);
  DrawScreenText(0, 1, u"row one", kGrey);
  // Fills columns 95 to 99, beyond the 80 that remain after repacking, so these characters must
  // disappear rather than turn up in the next row.
  DrawScreenText(95, 1, u"tail!", kGrey);
  RepackMessageRows(120);
  EXPECT_EQ(gScreenColumns, 100u) << "a longer row length changes nothing";
  // Each row keeps its first 80 cells and moves to the new pitch: row 1 goes from cell 100 to cell
  // 80. The 31 rows then end at cell 2480, and the 620 cells behind them must be blank, with no
  // remains of the old layout.
  RepackMessageRows(80);
  EXPECT_EQ(gScreenColumns, 80u);
  EXPECT_EQ(LiveRow(0), u"row zero" + std::u16string(72, u' '));
  EXPECT_EQ(LiveRow(1), u"row one" + std::u16string(73, u' '));
  EXPECT_EQ(std::u16string(gLiveScreen->Chars + 31 * 80, SCREEN_IMAGE_CELLS - 31 * 80),
            std::u16string(SCREEN_IMAGE_CELLS - 31 * 80, u' '));
}

}  // namespace
