// The simulated console as firmware sees it: text output with its mode
// record and cell grid, keys through Simple Text Input and Input Ex, and
// Console Control.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Protocol/DevicePath.h"
#include "sim/devices/Console.h"
#include "sim/devices/KeyNames.h"
#include "sim/services/PoolMemory.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// KeyFromName's result is dereferenced at once, so Name must be one it knows. Time is the
// simulated tick at which the key counts as typed; callers that let PushKeyNow set the moment, or
// only want the codes, leave it at 0.
KeyPress Key(const char *Name, Ticks Time = 0) {
  KeyPress K = *KeyFromName(Name);
  K.Time = Time;
  return K;
}

// Fixture with one installed console owned by the machine of MachineTest. Con must stay declared
// ahead of Out, In and InEx, because members are initialised in declaration order and their
// initialisers call through Con.
class ConsoleTest : public MachineTest {
 protected:
  explicit ConsoleTest(const ConsoleConfig &Config = ConsoleConfig()) : Con(M.OwnForBoot<Console>(Config)) {}
  void SetUp() override { ASSERT_EQ(Con.Install(), EFI_SUCCESS); }

  // Goes through the protocol's function pointer, as firmware would, so the This check and the
  // call counters are exercised too.
  EFI_STATUS Print(const CHAR16 *Text) { return Out->OutputString(Out, Text); }
  // Reads keys as a firmware loop does, until one comes or Tries run out.
  EFI_STATUS ReadKey(EFI_INPUT_KEY *Key, int Tries = 1) {
    EFI_STATUS Status = EFI_NOT_READY;
    // A status other than EFI_NOT_READY ends the loop at once. A read that finds no key moves the
    // simulated clock on, so Tries also limits how much simulated time may pass.
    for (int K = 0; K < Tries && Status == EFI_NOT_READY; K++) {
      Status = In->ReadKeyStroke(In, Key);
    }
    return Status;
  }
  // Returns the live record behind the protocol's Mode pointer, so a test sees each change without
  // fetching it again.
  SIMPLE_TEXT_OUTPUT_MODE &Mode() { return *Out->Mode; }

  Console &Con;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Con.TextOut();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Con.TextIn();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Con.TextInEx();
};

//
// The handle.
//

TEST_F(ConsoleTest, CarriesTextOutputInputInputExConsoleControlAndAVendorDevicePathOnOneHandle) {
  EFI_HANDLE Handle = Con.Handle();
  ASSERT_NE(Handle, nullptr);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Out);
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gEfiSimpleTextInProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, In);
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gEfiSimpleTextInputExProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, InEx);
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gEfiConsoleControlProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Con.Control());

  ASSERT_EQ(Bs->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
  auto *Vendor = static_cast<VENDOR_DEVICE_PATH *>(Interface);
  EXPECT_EQ(Vendor->Header.Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Vendor->Header.SubType, HW_VENDOR_DP);
  // Length is a two-byte little-endian field. The node is a 4-byte header and a 16-byte GUID, 20
  // bytes in all, so the low byte holds the whole length.
  EXPECT_EQ(Vendor->Header.Length[0], sizeof(VENDOR_DEVICE_PATH));
  EXPECT_EQ(std::memcmp(&Vendor->Guid, &gKovaSimConsoleDeviceGuid, sizeof(EFI_GUID)), 0);
  // Vendor + 1 steps over one whole node, to the place where the end node has to follow directly.
  auto *End = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Vendor + 1);
  EXPECT_EQ(End->Type, END_DEVICE_PATH_TYPE);
  EXPECT_EQ(End->SubType, END_ENTIRE_DEVICE_PATH_SUBTYPE);
}

TEST_F(ConsoleTest, PublishingPointsTheSystemTableAtTheConsoleAndKeepsItsCrcValid) {
  ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
  EFI_SYSTEM_TABLE *St = M.SystemTable();
  EXPECT_EQ(St->ConIn, In);
  EXPECT_EQ(St->ConOut, Out);
  EXPECT_EQ(St->StdErr, Out);
  EXPECT_EQ(St->ConsoleInHandle, Con.Handle());
  UINT32 Stored = St->Hdr.CRC32;
  // The table's CRC is defined over the header with its CRC32 field as zero. The field is cleared
  // for the calculation and put back afterwards, since this is the machine's own table and not a
  // copy.
  St->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ASSERT_EQ(Bs->CalculateCrc32(St, St->Hdr.HeaderSize, &Crc), EFI_SUCCESS);
  St->Hdr.CRC32 = Stored;
  EXPECT_EQ(Crc, Stored);
}

TEST(ConsolePlacement, ConsoleControlAbsentOnTheSameHandleOrOnItsOwn) {
  struct Case {
    ConsoleControlPlacement Placement;
    bool Found;
    bool OwnHandle;
  };
  const Case Cases[] = {
      {ConsoleControlPlacement::Absent, false, false},
      {ConsoleControlPlacement::SameHandle, true, false},
      {ConsoleControlPlacement::OwnHandle, true, true},
  };
  for (const Case &C : Cases) {
    Machine M;
    ConsoleConfig Config;
    Config.ConsoleControl = C.Placement;
    Console &Con = M.OwnForBoot<Console>(Config);
    ASSERT_EQ(Con.Install(), EFI_SUCCESS);
    VOID *Control = nullptr;
    // LocateProtocol searches across handles, so it finds Console Control on the console's handle
    // or on one of its own. The placement itself is told apart by the handle comparison below.
    EFI_STATUS Status = M.BootServices()->LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr, &Control);
    EXPECT_EQ(Status == EFI_SUCCESS, C.Found) << static_cast<int>(C.Placement);
    // When the protocol is absent, Control keeps its initial null and the left side is false,
    // which matches Found.
    EXPECT_EQ(Control != nullptr && Control == Con.Control(), C.Found);
    EXPECT_EQ(Con.ConsoleControlHandle() != nullptr && Con.ConsoleControlHandle() != Con.Handle(), C.OwnHandle);
  }
}

TEST(ConsoleLifetime, UninstallRemovesEveryInterfaceAndClosesEveryEvent) {
  Machine M;
  Console &Con = M.OwnForBoot<Console>();
  ASSERT_EQ(Con.Install(), EFI_SUCCESS);
  // The event is saved first because it is needed after Uninstall, to show that it no longer
  // exists.
  EFI_EVENT WaitForKey = Con.TextIn()->WaitForKey;
  Con.Uninstall();
  VOID *Interface = nullptr;
  EXPECT_EQ(M.BootServices()->LocateProtocol(&gEfiSimpleTextOutProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(M.BootServices()->LocateProtocol(&gEfiSimpleTextInputExProtocolGuid, nullptr, &Interface),
            EFI_NOT_FOUND);
  // Closing succeeds only for an event that still exists, so a failure here means Uninstall has
  // closed it already.
  EXPECT_NE(M.BootServices()->CloseEvent(WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(Con.Install(), EFI_SUCCESS) << "installs again";
}

//
// Modes.
//

TEST_F(ConsoleTest, ModeRecordStartsInModeZeroLightGrayWithTheCursorAtTheOrigin) {
  EXPECT_EQ(Mode().MaxMode, 4);
  EXPECT_EQ(Mode().Mode, 0);
  EXPECT_EQ(Mode().Attribute, static_cast<INT32>(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)));
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_TRUE(Mode().CursorVisible);
  EXPECT_EQ(Con.Columns(), 80u);
  EXPECT_EQ(Con.Rows(), 25u);
}

TEST_F(ConsoleTest, QueryModeListsEveryModeAndRefusesOneBeyondMaxMode) {
  // Indexed by mode number. MaxMode is a count, so with 4 modes the valid numbers are 0 to 3 and 4
  // is the first one refused.
  const UINTN Expected[][2] = {{80, 25}, {80, 50}, {100, 31}, {128, 40}};
  for (UINTN Number = 0; Number < 4; Number++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    ASSERT_EQ(Out->QueryMode(Out, Number, &Columns, &Rows), EFI_SUCCESS);
    EXPECT_EQ(Columns, Expected[Number][0]);
    EXPECT_EQ(Rows, Expected[Number][1]);
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 4, &Columns, &Rows), EFI_UNSUPPORTED);
  // Asking for a mode that does not exist is recorded as a fault of the caller, unlike the
  // scripted failures tested below.
  EXPECT_EQ(M.Trace().FaultCount(), 1u);
}

TEST_F(ConsoleTest, SetModeChangesTheGeometryClearsInTheCurrentAttributeAndHomesTheCursor) {
  Print(u"left over");
  // The attribute is changed before the mode so that the clear can be recognised: a cell filled
  // with white on blue cannot be left from the start, when cells were light gray on black.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  EXPECT_EQ(Mode().Mode, 2);
  EXPECT_EQ(Con.Columns(), 100u);
  EXPECT_EQ(Con.Rows(), 31u);
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_EQ(Con.Cell(0, 0).Char, u' ');
  // Column 99, row 30 is the far corner of 100x31, outside the old 80x25 grid, so this shows that
  // the cells gained by the larger mode are filled as well.
  EXPECT_EQ(Con.Cell(99, 30).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Out->SetMode(Out, 4), EFI_UNSUPPORTED);
  EXPECT_EQ(Mode().Mode, 2);
  EXPECT_TRUE(M.Trace().Contains("console", "ConOut.SetMode(2): 100x31"));
}

TEST(ConsoleModes, ScriptedQueryAndSetModeFailuresLeaveTheModeAlone) {
  struct Case {
    UINTN Mode;
    EFI_STATUS QueryStatus;
    EFI_STATUS SetStatus;
  };
  // The two statuses are independent: mode 1 fails both calls, mode 2 can be set though its query
  // fails, and mode 3 can be queried but not set.
  const Case Cases[] = {
      {1, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
      {2, EFI_DEVICE_ERROR, EFI_SUCCESS},
      {3, EFI_SUCCESS, EFI_DEVICE_ERROR},
  };
  for (const Case &C : Cases) {
    Machine M;
    ConsoleConfig Config;
    Config.Modes[C.Mode].QueryStatus = C.QueryStatus;
    Config.Modes[C.Mode].SetStatus = C.SetStatus;
    Console &Con = M.OwnForBoot<Console>(Config);
    // The console is not installed here. Its text output interface works directly from the object,
    // without a handle.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Con.TextOut();
    UINTN Columns = 0;
    UINTN Rows = 0;
    EXPECT_EQ(Out->QueryMode(Out, C.Mode, &Columns, &Rows), C.QueryStatus) << C.Mode;
    EXPECT_EQ(Out->SetMode(Out, C.Mode), C.SetStatus) << C.Mode;
    // Each case has a fresh machine starting in mode 0, so a refused SetMode must leave 0 in the
    // record.
    EXPECT_EQ(Out->Mode->Mode, C.SetStatus == EFI_SUCCESS ? static_cast<INT32>(C.Mode) : 0);
    // A mode scripted to fail still counts in MaxMode, so firmware that loops up to MaxMode will
    // meet the failure.
    EXPECT_EQ(Out->Mode->MaxMode, 4);
    EXPECT_EQ(M.Trace().FaultCount(), 0u) << "scripted failures are not misuse";
  }
}

TEST_F(ConsoleTest, ModeFailuresCanBeScriptedWhileRunning) {
  // The scripted status stays until it is replaced, so the second call is what makes mode 1
  // usable. Its 80x50 geometry then shows in Rows().
  Con.SetSetModeStatus(1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_DEVICE_ERROR);
  Con.SetSetModeStatus(1, EFI_SUCCESS);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  EXPECT_EQ(Con.Rows(), 50u);
}

//
// Writing text.
//

TEST_F(ConsoleTest, ControlCharactersMoveTheCursor) {
  // Row0 and Row1 are the first two rows without trailing spaces; Column and Row are where the
  // cursor must stand afterwards.
  struct Case {
    const CHAR16 *Text;
    const char *Row0;
    const char *Row1;
    INT32 Column;
    INT32 Row;
  };
  // In "abc\b\bX" the cursor goes from column 3 back to 1, X replaces the b, and the cursor ends
  // at 2 with the c untouched: a backspace moves but does not erase. In "ab\nc" the c lands in
  // column 2 of row 1, so the row reads as two spaces and c.
  const Case Cases[] = {
      {u"Hello", "Hello", "", 5, 0},
      {u"abc\rX", "Xbc", "", 1, 0},
      {u"ab\nc", "ab", "  c", 3, 1},  // a line feed keeps the column
      {u"ab\r\nc", "ab", "c", 1, 1},
      {u"abc\b\bX", "aXc", "", 2, 0},
      {u"\b\bx", "x", "", 1, 0},  // never left of column 0
      {u"a\tb", "ab", "", 2, 0},  // other controls take no cell
  };
  for (const Case &C : Cases) {
    // Clearing also homes the cursor, so each case starts on an empty screen at the origin.
    Out->ClearScreen(Out);
    ASSERT_EQ(Print(C.Text), EFI_SUCCESS);
    EXPECT_EQ(Con.RowText(0), C.Row0) << Con.RowText(0);
    EXPECT_EQ(Con.RowText(1), C.Row1);
    EXPECT_EQ(Mode().CursorColumn, C.Column) << Con.RowText(0);
    EXPECT_EQ(Mode().CursorRow, C.Row) << Con.RowText(0);
  }
}

TEST_F(ConsoleTest, WritingTheLastColumnWrapsToTheNextRow) {
  // Exactly one row of mode 0. The cursor wraps as soon as column 79 is written, without waiting
  // for a further character, so it is already at column 0 of row 1 before "next" is printed.
  std::u16string Line(80, u'=');
  Print(Line.c_str());
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 1);
  Print(u"next");
  EXPECT_EQ(Con.RowText(1), "next");
  EXPECT_EQ(Con.Counters().Scrolls, 0u);
}

TEST_F(ConsoleTest, WritingTheBottomRightCellScrollsTheScreenUpOneRow) {
  Print(u"top row");
  // Columns and rows count from 0, so 79, 24 is the last cell of 80x25.
  Out->SetCursorPosition(Out, 79, 24);
  Print(u"Z");
  EXPECT_EQ(Con.Counters().Scrolls, 1u);
  EXPECT_EQ(Con.RowText(0), "") << "the top row scrolled away";
  // Z was written on row 24. The wrap had no row left to go to, so the screen moved up and took Z
  // to row 23, leaving row 24 blank with the cursor at its start.
  EXPECT_EQ(Con.Cell(79, 23).Char, u'Z');
  EXPECT_EQ(Con.RowText(24), "");
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 24);
}

TEST_F(ConsoleTest, AFullScreenFlushInOneStringScrollsOnItsLastCell) {
  // A screen buffer flushed row by row, the last cell included.
  std::u16string Screen;
  // Fills the 25 rows with the letters A to Y, 2000 characters in one string. The last one
  // triggers a single scroll: row A is lost, B becomes row 0, Y becomes row 23 and row 24 is
  // blank.
  for (int Row = 0; Row < 25; Row++) {
    Screen += std::u16string(80, static_cast<CHAR16>(u'A' + Row));
  }
  Print(Screen.c_str());
  EXPECT_EQ(Con.Counters().Scrolls, 1u);
  EXPECT_EQ(Con.RowText(0), std::string(80, 'B'));
  EXPECT_EQ(Con.RowText(23), std::string(80, 'Y'));
  EXPECT_EQ(Con.RowText(24), "");
}

TEST_F(ConsoleTest, LineFeedOnTheLastRowScrolls) {
  Out->SetCursorPosition(Out, 0, 24);
  Print(u"last\n");
  EXPECT_EQ(Con.Counters().Scrolls, 1u);
  EXPECT_EQ(Con.RowText(23), "last");
  EXPECT_EQ(Mode().CursorRow, 24);
  // A line feed keeps the column even when it scrolls, so the cursor stays at 4, behind "last".
  EXPECT_EQ(Mode().CursorColumn, 4);
}

TEST_F(ConsoleTest, CellsTakeTheCurrentAttributeAndClearScreenFillsWithIt) {
  const UINTN Highlight = EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED);
  ASSERT_EQ(Out->SetAttribute(Out, Highlight), EFI_SUCCESS);
  Print(u"A");
  EXPECT_EQ(Con.Cell(0, 0).Attribute, Highlight);
  // The neighbouring cell was not written, so it keeps its old colours: setting an attribute
  // affects later output and does not recolour the screen.
  EXPECT_EQ(Con.Cell(1, 0).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));

  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Con.Cell(0, 0).Char, u' ');
  EXPECT_EQ(Con.Cell(79, 24).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
}

TEST_F(ConsoleTest, InvalidAttributesAndCursorPositionsAreRefusedAndChangeNothing) {
  Out->SetCursorPosition(Out, 3, 4);
  // 0x80 sets bit 7, which lies outside the four foreground bits and the three background bits of
  // a text attribute.
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Mode().Attribute, 0x07);
  // 80 and 25 are the sizes of mode 0, so each is one past the last valid position. With the bad
  // attribute that makes three refused calls and three faults.
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(Mode().CursorColumn, 3);
  EXPECT_EQ(Mode().CursorRow, 4);
  EXPECT_EQ(M.Trace().FaultCount(), 3u);
}

TEST_F(ConsoleTest, EnableCursorSetsCursorVisible) {
  ASSERT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Mode().CursorVisible);
  ASSERT_EQ(Out->EnableCursor(Out, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Mode().CursorVisible);
}

TEST(ConsoleCursor, ACursorThatCannotHideRefusesToBeHidden) {
  Machine M;
  ConsoleConfig Config;
  Config.CursorCanHide = false;
  Console &Con = M.OwnForBoot<Console>(Config);
  EXPECT_EQ(Con.TextOut()->EnableCursor(Con.TextOut(), FALSE), EFI_UNSUPPORTED);
  EXPECT_TRUE(Con.Mode().CursorVisible);
}

TEST_F(ConsoleTest, ResetClearsTheScreenAndPutsTheAttributeBackToLightGrayOnBlack) {
  // A non-default attribute is set first so that its return to 0x07 is visible. This is where
  // Reset differs from SetMode, which clears in the current attribute and keeps it.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTRED, EFI_BLUE));
  Print(u"before reset");
  ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Mode().Attribute, static_cast<INT32>(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)));
  EXPECT_EQ(Con.RowText(0), "");
  EXPECT_EQ(Con.Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_TRUE(M.Trace().Contains("console", "ConOut.Reset"));
}

TEST_F(ConsoleTest, WideGlyphsTakeTwoCells) {
  // WIDE_CHAR and NARROW_CHAR only switch the glyph width and take no cell. The ideograph takes
  // columns 0 and 1 and the a takes column 2, so the cursor ends at 3.
  const CHAR16 Text[] = {WIDE_CHAR, 0x4E2D, NARROW_CHAR, u'a', 0};
  Print(Text);
  EXPECT_EQ(Con.Cell(0, 0).Char, 0x4E2D);
  EXPECT_EQ(Con.Cell(1, 0).Char, kWideGlyphTail);
  EXPECT_EQ(Con.Cell(2, 0).Char, u'a');
  EXPECT_EQ(Mode().CursorColumn, 3);
  // The tail cell adds nothing to the text. The literal is split in two because a is a hex digit
  // and would otherwise be read as part of the \xAD escape.
  EXPECT_EQ(Con.RowText(0), "\xE4\xB8\xAD" "a");
}

TEST_F(ConsoleTest, TextDumpGivesEveryRowAsUtf8WithoutTrailingSpaces) {
  Con.TextOut()->SetMode(Out, 0);
  const CHAR16 Frame[] = {BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT, u' ', u' ', 0};
  Print(Frame);
  Print(u"\r\n  x  ");
  std::string Text = Con.Text();
  // The inner find gives the first newline and the outer one the second, so the substring is
  // exactly the first two rows. The spaces printed behind the box and behind the x are gone, while
  // the leading ones stay.
  EXPECT_EQ(Text.substr(0, Text.find('\n', Text.find('\n') + 1) + 1), "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\n  x\n");
  // Blank rows are included: the dump has one newline for each of the 25 rows.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 25);
  EXPECT_EQ(Out->TestString(Out, Frame), EFI_SUCCESS);
}

TEST_F(ConsoleTest, CountersTellHowMuchEachKindOfCallWrote) {
  // Starts the counts from zero, so what setup did is not included. The change count is compared
  // with a value taken beforehand instead.
  Con.ResetCounters();
  uint64_t ChangesBefore = Con.ChangeCount();
  Out->ClearScreen(Out);
  Print(u"abc\r\n");
  Print(u"de");
  const TextOutCounters &C = Con.Counters();
  EXPECT_EQ(C.OutputString, 2u);
  EXPECT_EQ(C.ClearScreen, 1u);
  // "abc\r\n" is 5 characters and "de" is 2, which makes 7. The carriage return and line feed fill
  // no cell, so CellsWritten is 5.
  EXPECT_EQ(C.CharactersOutput, 7u);
  EXPECT_EQ(C.CellsWritten, 5u);
  EXPECT_EQ(C.CellsCleared, 80u * 25u);
  EXPECT_GT(Con.ChangeCount(), ChangesBefore);

  uint64_t Changes = Con.ChangeCount();
  // A new attribute alters no existing cell and a query alters nothing, so a watcher of
  // ChangeCount has no reason to redraw.
  Out->SetAttribute(Out, 0x1F);
  UINTN Columns = 0;
  UINTN Rows = 0;
  Out->QueryMode(Out, 0, &Columns, &Rows);
  EXPECT_EQ(Con.ChangeCount(), Changes) << "nothing on the screen changed";
}

TEST_F(ConsoleTest, AServiceCalledWithAnotherInterfaceAsThisIsRefused) {
  // A non-null pointer to a real interface, but not the text output one, so a null check alone
  // would not catch it.
  auto *Wrong = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(In);
  EXPECT_EQ(Out->OutputString(Wrong, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out->OutputString(nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Con.RowText(0), "");
  EXPECT_EQ(M.Trace().FaultCount(), 2u);
}

//
// Keys.
//

TEST_F(ConsoleTest, AKeyCanBeReadOnceTheClockReachesItsTimeAndEachReadCostsAPoll) {
  Ticks Due = M.Now() + 5 * kTicksPerMillisecond;
  Con.PushKey(Key("F2", Due));
  EFI_INPUT_KEY Read = {};
  Ticks Before = M.Now();
  EXPECT_EQ(ReadKey(&Read), EFI_NOT_READY);
  // A read that finds nothing moves the clock by one poll quantum. This is what lets a firmware
  // polling loop reach a key that is due later.
  EXPECT_EQ(M.Now(), Before + M.Config().PollQuantum);

  ASSERT_EQ(ReadKey(&Read, 10), EFI_SUCCESS);
  // The loop stops at the first read that can see the key, and the clock stands exactly at Due: no
  // quantum is spent beyond it.
  EXPECT_EQ(M.Now(), Due);
  EXPECT_EQ(Read.ScanCode, SCAN_F2);
  // A function key is told by its scan code alone and its character is null. For Enter or a letter
  // it is the character that counts.
  EXPECT_EQ(Read.UnicodeChar, CHAR_NULL);
  EXPECT_EQ(ReadKey(&Read), EFI_NOT_READY);
  EXPECT_EQ(Con.InputCounters().KeysRead, 1u);
  EXPECT_TRUE(M.Trace().Contains("console", "ConIn read F2"));
}

TEST_F(ConsoleTest, KeysComeInTheOrderTypedWhateverTheOrderPushed) {
  Ticks Now = M.Now();
  // The keys are ordered by time, and those with the same time keep the order in which they were
  // pushed: a at Now + 1, then b ahead of c at Now + 2.
  Con.PushKey(Key("b", Now + 2));
  Con.PushKey(Key("a", Now + 1));
  Con.PushKey(Key("c", Now + 2));
  std::u16string Typed;
  EFI_INPUT_KEY Read = {};
  // The loop ends at the first read without a key, so it relies on the first read's poll to carry
  // the clock past these due times of one and two ticks.
  while (ReadKey(&Read) == EFI_SUCCESS) {
    Typed.push_back(Read.UnicodeChar);
  }
  EXPECT_EQ(Typed, u"abc");
}

TEST_F(ConsoleTest, WaitForKeyReturnsWhenAKeyDueLaterArrivesWithoutSpendingWallTime) {
  Ticks Due = M.Now() + Seconds(30);
  Con.PushKey(Key("Enter", Due));
  // 99 is not a valid index for one event, so the 0 expected below must have been written by
  // WaitForEvent.
  UINTN Index = 99;
  EFI_STATUS Status = EFI_NOT_READY;
  auto WallStart = std::chrono::steady_clock::now();
  // The wait runs guarded because a wait that can never end halts the machine; the halt then comes
  // back as a reason and the test does not hang.
  HaltReason Halt = M.RunGuarded([&] { Status = Bs->WaitForEvent(1, &In->WaitForKey, &Index); });
  double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
  ASSERT_EQ(Halt, HaltReason::None);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(M.Now(), Due);
  // 30 simulated seconds pass in under one real second, so the clock must jump to the key's time
  // and not sleep until it.
  EXPECT_LT(Wall, 1.0);
  EFI_INPUT_KEY Read = {};
  ASSERT_EQ(ReadKey(&Read), EFI_SUCCESS);
  EXPECT_EQ(Read.UnicodeChar, CHAR_CARRIAGE_RETURN);
}

TEST_F(ConsoleTest, WaitingForAKeyWhenNoneWillEverComeEndsTheRunAsIdle) {
  UINTN Index = 0;
  // With no key queued, nothing is left that could signal the event. The run is therefore ended
  // with Idle.
  EXPECT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &InEx->WaitForKeyEx, &Index); }), HaltReason::Idle);
}

TEST_F(ConsoleTest, PartialKeysReachOnlyInputExReadersWhileKeyStatesAreExposed) {
  struct Case {
    bool Ex;
    EFI_KEY_TOGGLE_STATE PartialToggle;
    bool PartialSeen;
  };
  // A partial key is seen only when both conditions hold: the reader uses Input Ex and the key's
  // toggle state has the exposed bit. The first two cases each lack one of them.
  const Case Cases[] = {
      {false, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED, false},
      {true, EFI_TOGGLE_STATE_VALID, false},
      {true, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED, true},
  };
  for (const Case &C : Cases) {
    // A default KeyPress has neither scan code nor character, which makes it a partial key: here a
    // Shift pressed alone.
    KeyPress Partial;
    Partial.Time = M.Now();
    Partial.Shift = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;
    Partial.Toggle = C.PartialToggle;
    Con.PushKey(Partial);
    Con.PushKey(Key("x", M.Now()));

    EFI_KEY_DATA Data = {};
    if (C.Ex) {
      ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
    } else {
      ASSERT_EQ(In->ReadKeyStroke(In, &Data.Key), EFI_SUCCESS);
    }
    // A visible partial key is read first, and x needs a second read. Otherwise the single read
    // above has already passed over the partial key and returned x.
    if (C.PartialSeen) {
      EXPECT_EQ(Data.Key.ScanCode, SCAN_NULL);
      EXPECT_EQ(Data.Key.UnicodeChar, CHAR_NULL);
      EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
      ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
    }
    EXPECT_EQ(Data.Key.UnicodeChar, u'x') << C.Ex << " " << int(C.PartialToggle);
    // The buffer is empty even where the partial key was not reported, so a reader that may not
    // see it drops it and does not leave it in front of later keys.
    EXPECT_TRUE(Con.Keys().Empty());
  }
}

TEST_F(ConsoleTest, SetStateExposingKeyStatesLetsInputExReadPartialKeys) {
  EFI_KEY_TOGGLE_STATE Exposed = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
  ASSERT_EQ(InEx->SetState(InEx, &Exposed), EFI_SUCCESS);
  // This key carries no toggle state of its own, so it takes the keyboard's, which SetState has
  // just exposed. In the test above the key itself carried the bit.
  KeyPress Partial;
  Partial.Time = M.Now();
  Con.PushKey(Partial);
  EFI_KEY_DATA Data = {};
  UINTN Index = 0;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &InEx->WaitForKeyEx, &Index); }), HaltReason::None);
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.KeyState.KeyToggleState, Exposed);
}

TEST_F(ConsoleTest, InputExReportsShiftAndToggleStates) {
  EFI_KEY_TOGGLE_STATE CapsLock = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  EFI_KEY_TOGGLE_STATE NotValid = EFI_CAPS_LOCK_ACTIVE;
  // A toggle state without EFI_TOGGLE_STATE_VALID is refused, even though its Caps Lock bit is a
  // proper one.
  EXPECT_EQ(InEx->SetState(InEx, &NotValid), EFI_UNSUPPORTED);
  ASSERT_EQ(InEx->SetState(InEx, &CapsLock), EFI_SUCCESS);
  EXPECT_EQ(Con.ToggleState(), CapsLock);

  KeyPress OwnToggle = Key("a", M.Now());
  OwnToggle.Toggle = EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE;
  // A capital A already brings left Shift in its shift state, which the first read below checks.
  Con.PushKey(Key("A", M.Now()));
  Con.PushKey(OwnToggle);
  EFI_KEY_DATA Data = {};
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'A');
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  EXPECT_EQ(Data.KeyState.KeyToggleState, CapsLock) << "the keyboard's state";
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE) << "the key's own";
}

TEST_F(ConsoleTest, ResetDropsTheKeysAlreadyTypedButNotThoseStillToCome) {
  Con.PushKeyNow(Key("a"));
  Con.PushKeyNow(Key("b"));
  Con.PushKey(Key("c", M.Now() + Seconds(1)));
  ASSERT_EQ(In->Reset(In, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Con.Keys().Size(), 1u);
  // a and b have arrived and are dropped, while c is a second away and stays, so Reset clears what
  // was typed and not what the test has scheduled.
  EXPECT_TRUE(M.Trace().Contains("console", "ConIn.Reset: 2 keys dropped"));
  EFI_INPUT_KEY Read = {};
  // Each empty read moves the clock by only one quantum, so many tries are needed to cover the
  // second until c is due.
  ASSERT_EQ(ReadKey(&Read, 2000), EFI_SUCCESS);
  EXPECT_EQ(Read.UnicodeChar, u'c');
}

//
// Key notify functions.
//

struct NotifyLog {
  static inline std::vector<EFI_KEY_DATA> Keys;
  static inline std::vector<Ticks> At;
  static EFI_STATUS EFIAPI Record(EFI_KEY_DATA *Key) {
    Keys.push_back(*Key);
    // The time is taken inside the notify, so it tells when the function ran and not when the test
    // looked.
    At.push_back(CurrentMachine().Now());
    return EFI_SUCCESS;
  }
  // Records nothing; it serves as a second function address for registering the same key twice.
  static EFI_STATUS EFIAPI Other(EFI_KEY_DATA *) { return EFI_SUCCESS; }
  static void Clear() {
    Keys.clear();
    At.clear();
  }
};

class KeyNotifyTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    NotifyLog::Clear();
  }
  // Registers with the key's own shift and toggle states, which take part in matching only if
  // their valid bits are set.
  VOID *Register(const char *Name, EFI_KEY_NOTIFY_FUNCTION Function = NotifyLog::Record) {
    KeyPress K = Key(Name);
    EFI_KEY_DATA Data = {{K.Scan, K.Char}, {K.Shift, K.Toggle}};
    VOID *Handle = nullptr;
    EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &Data, Function, &Handle), EFI_SUCCESS);
    return Handle;
  }
};

TEST_F(KeyNotifyTest, ANotifyRunsOnceWhenItsKeyArrivesAndTheKeyStaysReadable) {
  Register("F2");
  Ticks Due = M.Now() + 50 * kTicksPerMillisecond;
  Con.PushKey(Key("F2", Due));
  Con.PushKey(Key("F3", Due));
  // Stall counts microseconds, so this is 100 ms, well past the key's 50 ms. F3 arrives at the
  // same time without a registration and must not appear in the log.
  Bs->Stall(100'000);
  ASSERT_EQ(NotifyLog::Keys.size(), 1u);
  EXPECT_EQ(NotifyLog::Keys[0].Key.ScanCode, SCAN_F2);
  // The notify ran when the key arrived, in the middle of the stall, and not at its end.
  EXPECT_EQ(NotifyLog::At[0], Due);

  EFI_INPUT_KEY Read = {};
  ASSERT_EQ(ReadKey(&Read), EFI_SUCCESS);
  EXPECT_EQ(Read.ScanCode, SCAN_F2);
  Bs->Stall(100'000);
  EXPECT_EQ(NotifyLog::Keys.size(), 1u) << "reading the key does not notify again";
}

TEST_F(KeyNotifyTest, RegisteredShiftAndToggleStatesMatchOnlyWhenMarkedValid) {
  struct Case {
    UINT32 RegisteredShift;
    EFI_KEY_TOGGLE_STATE RegisteredToggle;
    UINT32 TypedShift;
    EFI_KEY_TOGGLE_STATE TypedToggle;
    bool Fires;
  };
  // A registered state of 0 means "do not compare", so Ctrl+Del still fires in the first case. The
  // valid bit alone means "none held": it matches a plain key but not one with Alt, and not one
  // typed with Num Lock on.
  const Case Cases[] = {
      {0, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0, true},
      {EFI_SHIFT_STATE_VALID, 0, EFI_SHIFT_STATE_VALID, 0, true},
      {EFI_SHIFT_STATE_VALID, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED, 0, false},
      {0, EFI_TOGGLE_STATE_VALID, 0, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE, false},
      {0, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE, 0, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE, true},
  };
  for (const Case &C : Cases) {
    NotifyLog::Clear();
    EFI_KEY_DATA Data = {{SCAN_DELETE, 0}, {C.RegisteredShift, C.RegisteredToggle}};
    VOID *Handle = nullptr;
    ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Data, NotifyLog::Record, &Handle), EFI_SUCCESS);
    KeyPress Typed = Key("Del", M.Now());
    Typed.Shift = C.TypedShift;
    Typed.Toggle = C.TypedToggle;
    Con.PushKey(Typed);
    // One millisecond of simulated time, enough for the key to arrive and a matching notify to
    // run.
    Bs->Stall(1000);
    EXPECT_EQ(NotifyLog::Keys.size(), C.Fires ? 1u : 0u) << std::hex << C.RegisteredShift << " "
                                                          << int(C.RegisteredToggle);
    // Both steps keep the cases apart: a registration left over could fire for the next key, and
    // the typed key is still in the buffer because a notify does not take it.
    ASSERT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_SUCCESS);
    In->Reset(In, FALSE);
  }
}

TEST_F(KeyNotifyTest, RegisteringTheSameKeyAndFunctionTwiceGivesTheSameHandle) {
  VOID *First = Register("Esc");
  EXPECT_EQ(Register("Esc"), First);
  EXPECT_NE(Register("Esc", NotifyLog::Other), First);
  // The repeated registration added nothing. The count is one for each distinct pair of key and
  // function.
  EXPECT_EQ(Con.KeyNotifyCount(), 2u);
}

TEST_F(KeyNotifyTest, AnUnregisteredNotifyNoLongerRunsAndABadHandleIsRefused) {
  VOID *Handle = Register("F9");
  ASSERT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_SUCCESS);
  // A handle is valid for one removal. The second attempt is refused, as a handle that was never
  // given out would be.
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_INVALID_PARAMETER);
  Con.PushKeyNow(Key("F9"));
  Bs->Stall(1000);
  EXPECT_TRUE(NotifyLog::Keys.empty());
}

TEST_F(KeyNotifyTest, NotifiesWaitWhileFirmwareHoldsTheTplAboveNotify) {
  Register("F8");
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Con.PushKeyNow(Key("F8"));
  // The poll lets the key arrive, but TPL_HIGH_LEVEL is above TPL_NOTIFY, so its notify stays
  // pending.
  M.Poll();
  EXPECT_TRUE(NotifyLog::Keys.empty());
  Bs->RestoreTPL(Old);
  // No stall or poll is needed in between: the pending notify runs inside RestoreTPL, before it
  // returns.
  EXPECT_EQ(NotifyLog::Keys.size(), 1u);
}

//
// Console Control.
//

TEST_F(ConsoleTest, ConsoleControlSwitchesBetweenTextAndGraphics) {
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = Con.Control();
  // The three variables start with the opposite of what is expected, so the checks fail if GetMode
  // leaves one unwritten.
  EFI_CONSOLE_CONTROL_SCREEN_MODE Screen = EfiConsoleControlScreenGraphics;
  BOOLEAN Graphics = FALSE;
  BOOLEAN Locked = TRUE;
  ASSERT_EQ(Control->GetMode(Control, &Screen, &Graphics, &Locked), EFI_SUCCESS);
  EXPECT_EQ(Screen, EfiConsoleControlScreenText);
  EXPECT_TRUE(Graphics);
  EXPECT_FALSE(Locked);

  ASSERT_EQ(Control->SetMode(Control, EfiConsoleControlScreenGraphics), EFI_SUCCESS);
  EXPECT_EQ(Con.ScreenMode(), EfiConsoleControlScreenGraphics);
  EXPECT_TRUE(M.Trace().Contains("console", "ConsoleControl.SetMode(graphics)"));
  // The MaxValue enumerator marks the end of the list and is not a mode. The GetMode below shows
  // that the refused call left graphics in place.
  EXPECT_EQ(Control->SetMode(Control, EfiConsoleControlScreenMaxValue), EFI_INVALID_PARAMETER);
  // The last two outputs are optional, so a caller that wants only the screen mode may pass null
  // for them.
  EXPECT_EQ(Control->GetMode(Control, &Screen, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Screen, EfiConsoleControlScreenGraphics);
}

TEST_F(ConsoleTest, LockedInputGivesNoKeysUntilUnlockedWithTheSamePassword) {
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = Con.Control();
  const CHAR16 Pass[] = u"FlashLock01";
  // One call does both jobs: it locks when input is unlocked, and unlocks when given the same
  // password again.
  ASSERT_EQ(Control->LockStdIn(Control, Pass), EFI_SUCCESS);
  EXPECT_TRUE(Con.StdInLocked());
  // Typed while locked. The key is held in the buffer and becomes readable after the unlock, so
  // locking hides keys and does not discard them.
  Con.PushKeyNow(Key("Enter"));

  EFI_INPUT_KEY Read = {};
  EXPECT_EQ(ReadKey(&Read), EFI_NOT_READY);
  // The event has to agree with ReadKeyStroke. If it were signalled while locked, firmware would
  // wake and find no key, over and over.
  EXPECT_EQ(Bs->CheckEvent(In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(Control->LockStdIn(Control, u"wrong"), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Con.StdInLocked());

  ASSERT_EQ(Control->LockStdIn(Control, Pass), EFI_SUCCESS);
  EXPECT_FALSE(Con.StdInLocked());
  EXPECT_EQ(Bs->CheckEvent(In->WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(ReadKey(&Read), EFI_SUCCESS);
  EXPECT_EQ(Read.UnicodeChar, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(M.Trace().Contains("console", "LockStdIn: locked"));
  EXPECT_TRUE(M.Trace().Contains("console", "LockStdIn: unlocked"));
}

//
// The keyboard buffer.
//

TEST(KeyQueue, ReadersSeeOnlyKeysTypedByNowAndEachKeyArrivesOnce) {
  KeyQueue Keys;
  Keys.Push(Key("b", 20));
  Keys.Push(Key("a", 10));
  // Nothing is available at 9, and at 10 the key due at 10 is: the limit includes the key's own
  // time. The a comes first although it was pushed second.
  EXPECT_EQ(Keys.PeekAvailable(9), nullptr);
  ASSERT_NE(Keys.PeekAvailable(10), nullptr);
  EXPECT_EQ(Keys.PeekAvailable(10)->Char, u'a');
  EXPECT_EQ(Keys.NextArrivalTime(), 10u);

  KeyPress Arrived;
  // Arrival is tracked apart from reading so that a notify can fire once while the key stays
  // readable. At 15 only a has arrived, so the second call finds nothing and b at 20 is next.
  ASSERT_TRUE(Keys.TakeArrival(15, &Arrived));
  EXPECT_EQ(Arrived.Char, u'a');
  EXPECT_FALSE(Keys.TakeArrival(15, &Arrived));
  EXPECT_EQ(Keys.NextArrivalTime(), 20u);
  EXPECT_EQ(Keys.Size(), 2u) << "arrival does not take the key";

  EXPECT_EQ(Keys.FlushAvailable(20), 2u);
  EXPECT_TRUE(Keys.Empty());
  // UINT64_MAX stands for "no key to come", so code that takes the earliest of several times needs
  // no special case for an empty queue.
  EXPECT_EQ(Keys.NextArrivalTime(), UINT64_MAX);
}

TEST(KeyQueue, AConsoleCanReadABufferItShares) {
  Machine M;
  // The machine owns the queue and the console only receives a pointer to it, so the queue has to
  // outlive the console's use of it.
  KeyQueue &Shared = M.Own<KeyQueue>();
  ConsoleConfig Config;
  Config.Keys = &Shared;
  Console &Con = M.OwnForBoot<Console>(Config);
  ASSERT_EQ(Con.Install(), EFI_SUCCESS);
  // Pushed into the queue directly and not through the console. The read finds it there and takes
  // it out, so another reader of the same queue would no longer see it.
  Shared.Push(Key("q", M.Now()));
  EFI_INPUT_KEY Read = {};
  ASSERT_EQ(Con.TextIn()->ReadKeyStroke(Con.TextIn(), &Read), EFI_SUCCESS);
  EXPECT_EQ(Read.UnicodeChar, u'q');
  EXPECT_TRUE(Shared.Empty());
}

}  // namespace
}  // namespace sim::testing
