// The popup slots of the post services, called through the table as the
// platform and other drivers call them: message boxes, the information
// box that closes itself, the extended box with hot keys, the progress
// box and the text entry popup; and the hand-over to an outside provider.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/post/AlternatePostUi.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/popups/PostDialogs.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/devices/Display.h"
#include "sim/devices/GraphicsConsole.h"
#include "tests/engine/PopupTestSupport.h"

namespace {

using engine::testing::PopupTest;

// These tests call the popup slots of gPostServices and judge them by the returned status and
// answer, the text left on the simulated console and counts of strings and pool blocks. The
// fixture adds a one-entry language table and a post state to the popup machine, both held in
// driver globals that the slots read. Keys are queued at virtual times before the guarded run that
// opens a popup, because the popup holds control until it is answered. A derived fixture supplies
// two text entry fields, and a recording provider, installed as a protocol, shows that the calls
// can be taken over with their arguments unchanged.
class PostDialogTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    // The boxes store their texts in every language of the table.
    m_language = {const_cast<CHAR8 *>("en-US"), const_cast<CHAR16 *>(u"en-US"), nullptr, 0};
    // The global points into this fixture object, so it is valid only until TearDown clears it.
    gSetupTables.Languages = &m_language;
    gSetupTables.LanguageCount = 1;
    gPostState = POST_STATE_BOOT_FLOW;
    // The platform language is read once and kept for the driver's life.
    GetPlatformLanguage(FALSE);
  }
  // Drops the pointer to m_language before the fixture is destroyed; a later test in the same
  // process would otherwise reach a dead object through the global table.
  void TearDown() override {
    gSetupTables.Languages = nullptr;
    gSetupTables.LanguageCount = 0;
  }
  // Something on the screen for the boxes to cover.
  void DrawBackground() {
    // Stops one row short, so on the 80 x 25 console rows 0 to 23 carry text and row 24 stays
    // blank.
    for (UINTN Row = 0; Row < gScreenRows - 1; Row++) {
      DrawScreenText(0, Row, u"background background background background background", 0x07);
    }
    // Drawing changes the driver's screen image, while Screen() and FindRow() read the console.
    // The rows are marked and flushed so that both agree before a test takes its "before" picture.
    MarkAllRowsDirty();
    FlushScreenBuffer();
  }
  // Pool blocks alive right now. Tests compare the count before a box opens and after it closes,
  // so a block the box forgot to free shows as a difference.
  uint64_t LiveBlocks() { return M.Memory().LiveCount(); }

 private:
  LANGUAGE_ENTRY m_language = {};
};

// The cases share one machine and one background, so a box that left text behind would also spoil
// the comparison of the cases after it.
TEST_F(PostDialogTest, AMessageBoxAnswersByItsKeysAndGivesTheScreenBack) {
  struct Case {
    UINT8 BoxType;
    std::vector<const char *> Keys;
    UINT8 Answer;
  };
  // The expected answer is the index of the chosen button, counted from 0. With type 2 the focus
  // starts on Ok: Right moves it to 1 and Enter answers 1, while Right then Left comes back to 0.
  // Esc on the type 1 box is expected to answer 1, not the 0 of its first button.
  const std::vector<Case> Cases = {
      {2, {"Right", "Enter"}, 1},  // Ok/Cancel: Cancel
      {2, {"Enter"}, 0},           // Ok
      {3, {"Right", "Enter"}, 1},  // Yes/No: No
      {1, {"Esc"}, 1},
      {0x12, {"Right", "Left", "Enter"}, 0},  // left-aligned text, Ok/Cancel
  };
  DrawBackground();
  std::string Before = Screen();
  // SetUp leaves the boot flow state, so the first flip selects the graphical one: cases 1, 3 and
  // 5 run graphical, cases 2 and 4 in the boot flow. Both ways of restoring the screen are covered
  // without doubling the table.
  for (const Case &C : Cases) {
    // In the graphical setup's state the box keeps the screen itself; in
    // the others the service puts the text back.
    gPostState = gPostState == POST_STATE_GRAPHICAL ? POST_STATE_BOOT_FLOW : POST_STATE_GRAPHICAL;
    double After = 0;
    for (const char *Key : C.Keys) {
      // The sum grows inside the argument, so three keys come 0.2, 0.4 and 0.6 seconds from now;
      // the clock stands still while they are queued.
      TypeKey(*sim::KeyFromName(Key), After += 0.2);
    }
    // 0x77 is no button index, so a box that returns without writing its answer fails the
    // comparison below.
    UINT8 Answer = 0x77;
    EFI_STATUS Status = EFI_NOT_STARTED;
    // HaltReason::None means the box returned by itself. If the keys did not close it, the run
    // would end as Idle, and Status and Answer would say nothing about the box.
    ASSERT_EQ(Run([&] { Status = gPostServices.ShowMessageBox(u"Question", u"Proceed?", C.BoxType, &Answer); }),
              sim::HaltReason::None);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Answer, C.Answer) << "box type " << int(C.BoxType);
    EXPECT_EQ(Screen(), Before) << "the screen under the box comes back";
  }
}

TEST_F(PostDialogTest, OnTheTextPostScreenTheGraphicsUnderABoxComeBack) {
  // The console is drawn on the display, as on the sample board.
  sim::Display &Display = M.OwnForBoot<sim::Display>();
  ASSERT_EQ(Display.Install(), EFI_SUCCESS);
  // Joined to the display before the background is drawn, so that the text also reaches the frame
  // buffer copied below.
  M.OwnForBoot<sim::GraphicsConsole>(*Con, Display);
  gGraphicsOutput = Display.Gop();
  gPostState = POST_STATE_TEXT_SCREEN;
  DrawBackground();
  // A copy is needed because FrameBuffer() points at the live pixels, which the box is about to
  // overwrite.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Before(Display.FrameBuffer(),
                                                    Display.FrameBuffer() + Display.Width() * Display.Height());
  Type({"Enter"});
  UINT8 Answer = 0;
  ASSERT_EQ(Run([&] { gPostServices.ShowMessageBox(u"Question", u"Proceed?", 1, &Answer); }), sim::HaltReason::None);
  EXPECT_EQ(Answer, 0);
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *After = Display.FrameBuffer();
  // Compares the whole screen, not just the box's area, so a stray pixel anywhere fails. The size
  // is in bytes: the pixel count times the size of one pixel.
  EXPECT_EQ(std::memcmp(Before.data(), After, Before.size() * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)), 0);
  EXPECT_EQ(FindRow("Proceed?"), -1) << "and the text under the box is back in the console";
  // A later message over the box's rows brings nothing of the box back.
  DrawScreenText(0, 12, u"later", 0x07);
  // Only row 12, the middle one of rows 0 to 24, is sent out. If the driver's image still held the
  // box there, this flush would bring its text back although the display had looked right.
  MarkRowsDirty(12, 12);
  FlushScreenBuffer();
  EXPECT_EQ(FindRow("Ok"), -1);
  // The global must not keep pointing at a display that belongs to this test's machine.
  gGraphicsOutput = nullptr;
}

// The first box may add strings to the package list; the second, with other texts, must reuse
// their ids. Otherwise each message shown would make the string database grow.
TEST_F(PostDialogTest, RepeatedBoxesRewriteTheirOwnStringsInsteadOfAddingNew) {
  Type({"Enter"});
  UINT8 Answer = 0;
  ASSERT_EQ(Run([&] { gPostServices.ShowMessageBox(u"First", u"One", 1, &Answer); }), sim::HaltReason::None);
  uint64_t Added = Strings.Counters().NewString;
  Type({"Enter"});
  ASSERT_EQ(Run([&] { gPostServices.ShowMessageBox(u"Second", u"Two", 1, &Answer); }), sim::HaltReason::None);
  EXPECT_EQ(Strings.Counters().NewString, Added);
}

// Follows the box over virtual time: opened at 0, still up at 2.9 seconds, gone at 3.1.
TEST_F(PostDialogTest, AnInformationBoxReturnsAtOnceAndClosesItselfAfterItsSeconds) {
  gPostState = POST_STATE_GRAPHICAL;  // the screen under a box comes back in this state
  DrawBackground();
  std::string Before = Screen();
  uint64_t Blocks = LiveBlocks();
  EFI_EVENT Event = nullptr;
  sim::Ticks Start = M.Now();
  ASSERT_EQ(gPostServices.ShowInfoBox(u"Please wait", u"Checking the drives", 3, &Event), EFI_SUCCESS);
  // The virtual clock did not move, so the call neither stalled nor waited for a key.
  EXPECT_EQ(M.Now(), Start) << "the caller is not held";
  EXPECT_NE(Event, nullptr);
  EXPECT_GE(FindRow("Checking the drives"), 0);

  // Stall counts microseconds, so this is 2.9 seconds. It runs inside the guarded run to let
  // virtual time pass, which is what makes the box's timer due.
  ASSERT_EQ(Run([] { gBS->Stall(2900000); }), sim::HaltReason::None);
  EXPECT_GE(FindRow("Checking the drives"), 0) << "still up before three seconds";
  ASSERT_EQ(Run([] { gBS->Stall(200000); }), sim::HaltReason::None);
  EXPECT_EQ(FindRow("Checking the drives"), -1);
  EXPECT_EQ(Screen(), Before);
  // The count was taken before the box opened, so everything it allocated from the pool has to be
  // freed by the time it closes itself.
  EXPECT_EQ(LiveBlocks(), Blocks) << "the box and its timer are gone";
}

// Opened at 0, the first box would close at 2 seconds; the second opens at 1 and is due at 4. The
// checks at 2.5 and 4.5 seconds lie on either side: a timer left over from the first box would
// take the second down before the first check.
TEST_F(PostDialogTest, ASecondInformationBoxReplacesTheFirstAndOutlivesItsTimer) {
  gPostState = POST_STATE_GRAPHICAL;
  DrawBackground();
  std::string Before = Screen();
  uint64_t Blocks = LiveBlocks();
  ASSERT_EQ(gPostServices.ShowInfoBox(u"First", u"First box text", 2, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Run([] { gBS->Stall(1000000); }), sim::HaltReason::None);
  ASSERT_EQ(gPostServices.ShowInfoBox(u"Second", u"Second box text", 3, nullptr), EFI_SUCCESS);
  // The first box's two seconds pass: the second box stays.
  ASSERT_EQ(Run([] { gBS->Stall(1500000); }), sim::HaltReason::None);
  EXPECT_GE(FindRow("Second box text"), 0);
  ASSERT_EQ(Run([] { gBS->Stall(2000000); }), sim::HaltReason::None);
  EXPECT_EQ(FindRow("Second box text"), -1);
  EXPECT_EQ(Screen(), Before);
  // Covers both boxes: replacing the first has to free its blocks as well, not just take it off
  // the screen.
  EXPECT_EQ(LiveBlocks(), Blocks);
}

TEST_F(PostDialogTest, AnInformationBoxWithoutSecondsStays) {
  // Zero seconds means no automatic close, not an immediate one; ten seconds later the text is
  // still there.
  ASSERT_EQ(gPostServices.ShowInfoBox(u"Note", u"Stays up", 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Run([] { gBS->Stall(10000000); }), sim::HaltReason::None);
  EXPECT_GE(FindRow("Stays up"), 0);
}

TEST_F(PostDialogTest, TheExtendedBoxRefusesBadArguments) {
  const UINT16 Ids[5] = {106, 107, 108, 106, 107};
  const POST_HOT_KEY Key = {0x0B, 0, 0};
  struct Case {
    const CHAR16 *Title;
    const CHAR16 *Message;
    UINT8 Kind;
    const UINT16 *CustomIds;
    UINT16 CustomCount;
    const POST_HOT_KEY *HotKeys;
    UINT16 HotKeyCount;
    EFI_STATUS Expected;
  };
  // The first six cases each break one rule: no title, no message, kind 4 without ids, kind 4 with
  // a count of zero, a custom count without a list, and a hot key count without a list. The last
  // has lists and counts that agree, yet five custom buttons beside a hot key are refused with a
  // different status.
  const std::vector<Case> Cases = {
      {nullptr, u"m", 1, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
      {u"t", nullptr, 1, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
      {u"t", u"m", 4, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
      {u"t", u"m", 4, Ids, 0, nullptr, 0, EFI_INVALID_PARAMETER},
      {u"t", u"m", 1, nullptr, 2, nullptr, 0, EFI_INVALID_PARAMETER},
      {u"t", u"m", 1, nullptr, 0, nullptr, 1, EFI_INVALID_PARAMETER},
      {u"t", u"m", 4, Ids, 5, &Key, 1, EFI_UNSUPPORTED},
  };
  for (size_t K = 0; K < Cases.size(); K++) {
    const Case &C = Cases[K];
    UINT8 Answer = 0x77;
    // Called outside a guarded run and without queued keys, because a refusal has to come before
    // the box starts to wait.
    EXPECT_EQ(gPostServices.ShowMessageBoxEx(C.Title, C.Message, nullptr, 0, C.Kind, C.CustomIds, C.CustomCount,
                                             C.HotKeys, C.HotKeyCount, &Answer, nullptr),
              C.Expected)
        << "case " << K;
    // A refused call must leave the caller's answer as it was.
    EXPECT_EQ(Answer, 0x77);
  }
}

TEST_F(PostDialogTest, TheExtendedBoxEndsOnItsHotKeyWithoutAnAnswer) {
  const POST_HOT_KEY HotKeys[2] = {{0x0B, 0, 0}, {0x0C, 0, 0}};  // F1, F2
  // The keys arrive at 0.2, 0.4 and 0.6 seconds. The box has to outlast Enter and "x", neither of
  // which is in its hot key list, and end on F2.
  Type({"Enter", "x", "F2"});  // Enter on a button-less box answers nothing
  UINT8 Answer = 0x77;
  POST_HOT_KEY Key = {};
  EFI_STATUS Status = EFI_NOT_STARTED;
  ASSERT_EQ(Run([&] {
              Status = gPostServices.ShowMessageBoxEx(u"Title", u"Press F1 or F2", u"footer", 3, 0, nullptr, 0,
                                                      HotKeys, 2, &Answer, &Key);
            }),
            sim::HaltReason::None);
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The matching hot key is handed back through the last argument, which is how the caller tells
  // F1 from F2.
  EXPECT_EQ(Key.ScanCode, 0x0C);
  EXPECT_EQ(Answer, 0x77) << "a hot key leaves the answer alone";
}

TEST_F(PostDialogTest, TheExtendedBoxAnswersWithItsCustomButtons) {
  // String ids in the driver's own package, kCustomFirst to kCustomFirst + 2: "Retry", "Skip" and
  // "Stop".
  const UINT16 Ids[3] = {106, 107, 108};
  // One Right more than there are steps: the focus goes 0, 1, 2 and then stays at 2, where
  // wrapping round would have answered 0.
  Type({"Right", "Right", "Right", "Enter"});
  UINT8 Answer = 0x77;
  ASSERT_EQ(Run([&] {
              gPostServices.ShowMessageBoxEx(u"Title", u"Choose", nullptr, 0, 4, Ids, 3, nullptr, 0, &Answer,
                                             nullptr);
            }),
            sim::HaltReason::None);
  EXPECT_EQ(Answer, 2) << "not past the last button";
}

// Takes one box through open, update, key and close. The caller's Box pointer ties the calls
// together: open fills it, updates need it and close clears it.
TEST_F(PostDialogTest, TheProgressBoxUpdatesInPlaceAndReportsAKey) {
  VOID *Box = nullptr;
  ASSERT_EQ(gPostServices.ShowProgressBox(PROGRESS_BOX_OPEN, u"Flashing", u"Erasing", nullptr, 0, &Box, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(Box, nullptr);
  EXPECT_GE(FindRow("Erasing"), 0);
  // An update without a box pointer has nothing to work on and is refused, although the box opened
  // above is still on the screen.
  EXPECT_EQ(gPostServices.ShowProgressBox(PROGRESS_BOX_UPDATE, nullptr, nullptr, nullptr, 10, nullptr, nullptr),
            EFI_UNSUPPORTED);

  // Taken after the open, so strings added while the box was built do not count against the
  // updates.
  uint64_t Added = Strings.Counters().NewString;
  for (int Percent = 1; Percent <= 50; Percent++) {
    ASSERT_EQ(Run([&] {
                gPostServices.ShowProgressBox(PROGRESS_BOX_UPDATE, nullptr, u"Writing", nullptr, Percent, &Box,
                                              nullptr);
              }),
              sim::HaltReason::None);
  }
  EXPECT_EQ(Strings.Counters().NewString, Added) << "updates reuse one string";
  EXPECT_GE(FindRow("Writing"), 0);
  EXPECT_GE(FindRow("50%"), 0);

  // The key falls due 10 ms after the update is called, so the update finds it only if that much
  // virtual time passes before it stops looking.
  Type({"Esc"}, 0.01);
  POST_HOT_KEY Key = {};
  ASSERT_EQ(Run([&] {
              gPostServices.ShowProgressBox(PROGRESS_BOX_UPDATE, nullptr, nullptr, nullptr, 60, &Box, &Key);
            }),
            sim::HaltReason::None);
  // 0x17 is the scan code of Esc. The key is reported to the caller and does not close the box,
  // which is closed explicitly below.
  EXPECT_EQ(Key.ScanCode, 0x17);

  EXPECT_EQ(gPostServices.ShowProgressBox(PROGRESS_BOX_CLOSE, nullptr, nullptr, nullptr, 0, &Box, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Box, nullptr);
}

// UEFI allows WaitForEvent only at TPL_APPLICATION, so an update called from a raised level needs
// care to read a key, and must return at the level it was entered with.
TEST_F(PostDialogTest, AProgressUpdateCalledAtCallbackLevelStillReadsItsKey) {
  VOID *Box = nullptr;
  ASSERT_EQ(gPostServices.ShowProgressBox(PROGRESS_BOX_OPEN, u"Flashing", u"Erasing", nullptr, 0, &Box, nullptr),
            EFI_SUCCESS);
  Type({"Esc"}, 0.01);
  POST_HOT_KEY Key = {};
  EFI_TPL After = 0;
  ASSERT_EQ(Run([&] {
              EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
              gPostServices.ShowProgressBox(PROGRESS_BOX_UPDATE, nullptr, nullptr, nullptr, 20, &Box, &Key);
              // RaiseTPL returns the level it was called at, which makes a raise followed by a
              // restore a way to read the current level. TPL_HIGH_LEVEL is the highest, so the
              // raise is valid whatever the update left behind.
              After = gBS->RaiseTPL(TPL_HIGH_LEVEL);
              gBS->RestoreTPL(After);
              // Undoes the raise at the top of the body, so the run ends at the level it began
              // with.
              gBS->RestoreTPL(Old);
            }),
            sim::HaltReason::None);
  EXPECT_EQ(Key.ScanCode, 0x17);
  EXPECT_EQ(After, static_cast<EFI_TPL>(TPL_CALLBACK)) << "the caller's level comes back";
  // The simulator recorded no fault during the update, so the right key was not obtained through a
  // call it objects to.
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
  gPostServices.ShowProgressBox(PROGRESS_BOX_CLOSE, nullptr, nullptr, nullptr, 0, &Box, nullptr);
}

class TextEntryTest : public PostDialogTest {
 protected:
  // Nine characters hold the field's maximum of 8 plus the terminator. Items stores pointers to
  // these arrays, so they belong to the same fixture and live as long.
  CHAR16 Digits[9] = u"12";
  CHAR16 Secret[9] = u"";
  TEXT_ENTRY_ITEM Items[2] = {{engine::testing::kPrompt, 8, TEXT_ENTRY_DIGITS, 0, Digits},
                              {engine::testing::kTitle, 8, 0, 1, Secret}};
  // Runs the two-field popup to its end; the keys must be queued first. It uses EXPECT_EQ because
  // gtest's ASSERT macros can't be used in a function that returns a value.
  EFI_STATUS RunPopup() {
    EFI_STATUS Status = EFI_NOT_STARTED;
    EXPECT_EQ(Run([&] { Status = gPostServices.ShowTextEntryPopup(gDriverHiiHandle, engine::testing::kTitle, Items,
                                                                  2, nullptr); }),
              sim::HaltReason::None);
    return Status;
  }
};

TEST_F(TextEntryTest, ConfirmedFieldsReachTheBuffersThroughTheirCharacterClasses) {
  DrawBackground();
  std::string Before = Screen();
  // The first field starts as "12" and takes 3, drops a, takes 4: "1234". The first Enter moves on
  // to the second field, and the Enter there confirms the popup.
  Type({"3", "a", "4", "Enter", "p", "w", "Enter"});
  EXPECT_EQ(RunPopup(), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Digits), u"1234") << "the digits field ignores letters";
  EXPECT_EQ(std::u16string(Secret), u"pw");
  EXPECT_EQ(Screen(), Before);
}

// Both fields are edited before Esc, so the popup has to work on its own copies and write the
// caller's buffers only when confirmed.
TEST_F(TextEntryTest, EscapeLeavesTheBuffersAsTheyWere) {
  Type({"9", "Tab", "q", "Esc"});
  EXPECT_EQ(RunPopup(), EFI_ABORTED);
  EXPECT_EQ(std::u16string(Digits), u"12");
  EXPECT_EQ(std::u16string(Secret), u"");
}

TEST_F(TextEntryTest, BadItemsAndAMissingPackageAreRefused) {
  EXPECT_EQ(gPostServices.ShowTextEntryPopup(nullptr, engine::testing::kTitle, Items, 2, nullptr), EFI_UNSUPPORTED);
  Items[1].Buffer = nullptr;
  EXPECT_EQ(gPostServices.ShowTextEntryPopup(gDriverHiiHandle, engine::testing::kTitle, Items, 2, nullptr),
            EFI_INVALID_PARAMETER);
  // Put back so that the next call has just one bad item, the zero length.
  Items[1].Buffer = Secret;
  Items[0].MaxLength = 0;
  EXPECT_EQ(gPostServices.ShowTextEntryPopup(gDriverHiiHandle, engine::testing::kTitle, Items, 2, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(PostDialogTest, TheSelectionPopupWaitsForTheBootFlow) {
  // In this state the popup is refused before its empty item list matters, so no guarded run is
  // needed.
  gPostState = POST_STATE_QUIET_LOGO;
  UINT16 Selected = 0;
  EXPECT_EQ(gPostServices.ShowSelectionPopup(gDriverHiiHandle, 0, 0, nullptr, 0, &Selected), EFI_NOT_READY);
}

// An outside provider takes every popup with the caller's own arguments.
struct RecordingProvider {
  // The interface holds plain function pointers that carry no object, so the static functions find
  // the recorder through this pointer. The latest one constructed receives the calls, which allows
  // one provider at a time.
  static RecordingProvider *&Current() {
    static RecordingProvider *P = nullptr;
    return P;
  }
  ALTERNATE_POST_UI_INTERFACE Interface = {};
  std::vector<std::string> Calls;
  const VOID *FirstArgument = nullptr;

  RecordingProvider() {
    Current() = this;
    Interface.MessageBox = MessageBox;
    Interface.InfoBox = InfoBox;
    Interface.SelectionPopup = SelectionPopup;
    Interface.MessageBoxEx = MessageBoxEx;
    Interface.ProgressBox = ProgressBox;
    Interface.TextEntryPopup = TextEntryPopup;
    Interface.SetEngineItem = SetEngineItem;
    Interface.SetImageHandle = SetImageHandle;
  }
  // Returns a warning status that is neither success nor an error, so a test can tell the
  // provider's own result from one the engine made up.
  static EFI_STATUS Record(const char *Call, const VOID *First) {
    Current()->Calls.push_back(Call);
    Current()->FirstArgument = First;
    return EFI_WARN_STALE_DATA;
  }
  // Writing 3 through the pointer shows that the caller's Answer itself was handed over.
  static EFI_STATUS EFIAPI MessageBox(const CHAR16 *Title, const CHAR16 *, UINT8, UINT8 *Answer) {
    *Answer = 3;
    return Record("messagebox", Title);
  }
  static EFI_STATUS EFIAPI InfoBox(const CHAR16 *Title, const CHAR16 *, UINTN, EFI_EVENT *) {
    return Record("infobox", Title);
  }
  static EFI_STATUS EFIAPI SelectionPopup(EFI_HII_HANDLE Handle, UINT16, UINT16, SELECTION_ITEM *, UINT16,
                                          UINT16 *) {
    return Record("select", Handle);
  }
  static EFI_STATUS EFIAPI MessageBoxEx(const CHAR16 *Title, const CHAR16 *, const CHAR16 *, UINT32, UINT8,
                                        const UINT16 *, UINT16, const POST_HOT_KEY *, UINT16, UINT8 *,
                                        POST_HOT_KEY *) {
    return Record("messagebox-ex", Title);
  }
  static EFI_STATUS EFIAPI ProgressBox(UINT8, const CHAR16 *Title, const CHAR16 *, const CHAR16 *, UINTN, VOID **,
                                       POST_HOT_KEY *) {
    return Record("progress", Title);
  }
  static EFI_STATUS EFIAPI TextEntryPopup(EFI_HII_HANDLE Handle, UINT16, TEXT_ENTRY_ITEM *, UINT16,
                                          TEXT_ENTRY_FILTER) {
    return Record("entry", Handle);
  }
  // The two setters are not recorded, so calls to them do not disturb the count of popups.
  static EFI_STATUS EFIAPI SetEngineItem(UINTN, UINTN, VOID *, VOID *) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI SetImageHandle(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
};

TEST_F(PostDialogTest, WithAProviderEveryPopupIsItsAndTheEngineDrawsNothing) {
  RecordingProvider Provider;
  EFI_HANDLE Handle = nullptr;
  // The provider appears after the fixture has set everything up, so the slots have to find it at
  // run time.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gAlternatePostUiInterfaceGuid, EFI_NATIVE_INTERFACE,
                                          &Provider.Interface),
            EFI_SUCCESS);
  uint64_t Output = Con->Counters().OutputString;
  const CHAR16 *Title = u"Title";
  UINT8 Answer = 0;
  VOID *Box = nullptr;
  UINT16 Selected = 0;
  TEXT_ENTRY_ITEM Item = {};
  struct Case {
    const char *Call;
    std::function<EFI_STATUS()> Run;
    const VOID *First;
  };
  const std::vector<Case> Cases = {
      {"messagebox", [&] { return gPostServices.ShowMessageBox(Title, u"m", 0x23, &Answer); }, Title},
      {"infobox", [&] { return gPostServices.ShowInfoBox(Title, u"m", 3, nullptr); }, Title},
      {"select", [&] { return gPostServices.ShowSelectionPopup(gDriverHiiHandle, 1, 2, nullptr, 0, &Selected); },
       gDriverHiiHandle},
      {"messagebox-ex",
       [&] {
         return gPostServices.ShowMessageBoxEx(Title, u"m", nullptr, 0, 1, nullptr, 0, nullptr, 0, &Answer, nullptr);
       },
       Title},
      {"progress",
       [&] { return gPostServices.ShowProgressBox(PROGRESS_BOX_OPEN, Title, u"m", nullptr, 0, &Box, nullptr); },
       Title},
      {"entry", [&] { return gPostServices.ShowTextEntryPopup(gDriverHiiHandle, 1, &Item, 1, nullptr); },
       gDriverHiiHandle},
  };
  for (const Case &C : Cases) {
    // Called without a guarded run: the provider answers at once, so nothing waits for keys.
    EXPECT_EQ(C.Run(), EFI_WARN_STALE_DATA) << C.Call << ": the provider's own answer";
    ASSERT_FALSE(Provider.Calls.empty());
    EXPECT_EQ(Provider.Calls.back(), C.Call);
    // Compares addresses, not texts, so a copied title would fail.
    EXPECT_EQ(Provider.FirstArgument, C.First) << C.Call << ": the caller's own argument";
  }
  // One recorded call for each case rules out a popup being passed on twice.
  EXPECT_EQ(Provider.Calls.size(), Cases.size());
  EXPECT_EQ(Answer, 3);
  // An unchanged output counter shows that the engine wrote no text to the console beside the
  // provider.
  EXPECT_EQ(Con->Counters().OutputString, Output);
}

}  // namespace
