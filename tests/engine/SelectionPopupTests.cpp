// The selection popup driven from the simulated keyboard as a person at
// the post screen drives it, and the popup edit of the text entry popup.
#include "engine/core/popups/SelectionPopup.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Test tables keep functions of every shape under one type, as HOOK_TABLE does.
#pragma GCC diagnostic ignored "-Wcast-function-type"

#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/popups/KeyMap.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

// The members left at zero matter: without a callback, choosing the item ends the popup and gives
// back its index.
SELECTION_ITEM Item(EFI_STRING_ID Id, UINT8 State = SELECTION_ITEM_NORMAL) {
  SELECTION_ITEM Entry = {};
  Entry.StringId = Id;
  Entry.State = State;
  return Entry;
}
// Numbers count from 1 to match the text on screen: Text(1) has the id kFirstItem and shows as
// "Item 1", Text(30) has kFirstItem + 29.
SELECTION_ITEM Text(UINT16 Number, UINT8 State = SELECTION_ITEM_NORMAL) {
  return Item(static_cast<EFI_STRING_ID>(kFirstItem + Number - 1), State);
}
// Takes the item by value and returns the changed copy, so that the With helpers can be nested.
// The result of KeyFromName is dereferenced unchecked, so the name has to be one it knows.
SELECTION_ITEM WithHotKey(SELECTION_ITEM Entry, const char *Name) {
  sim::KeyPress Key = *sim::KeyFromName(Name);
  Entry.HotKeyScanCode = Key.Scan;
  Entry.HotKeyChar = Key.Char;
  Entry.HotKeyShiftState = 0;
  return Entry;
}

// What item callbacks saw, and what they do to the caller's items.
struct CallbackLog {
  int Calls = 0;
  UINT64 Data = 0;
  // 0xFFFF stands for no index, both before the first call and when the callback is handed a null
  // pointer.
  UINT16 Index = 0xFFFF;
  VOID *ListBox = nullptr;
  std::string Screen;
  // Runs at the end of LogCallback, while the popup is still open, so a test can change the items
  // under it or keep the picture just taken.
  std::function<void(UINT16 *Index)> Then;
};
CallbackLog gLog;
// Callbacks are plain functions without access to the fixture, so SetUp leaves the console here
// for them.
sim::Console *gConsole = nullptr;

VOID EFIAPI LogCallback(UINT64 Data, VOID *ListBox, UINT16 *Index, VOID *) {
  gLog.Calls++;
  gLog.Data = Data;
  gLog.Index = Index != nullptr ? *Index : 0xFFFF;
  gLog.ListBox = ListBox;
  // The picture is taken before Then runs. It therefore shows the popup as it was when the
  // callback began, without the changes Then makes to the items.
  gLog.Screen = gConsole->Text();
  if (gLog.Then) {
    gLog.Then(Index);
  }
}

SELECTION_ITEM WithCallback(SELECTION_ITEM Entry, UINT64 Data) {
  Entry.Callback = LogCallback;
  Entry.CallbackData = Data;
  return Entry;
}

// A hidden action on "s" that takes a picture of the screen.
SELECTION_ITEM Snapshot() { return WithHotKey(WithCallback(Item(SELECTION_HIDDEN_ID), 0x5A), "s"); }

class SelectionPopupTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    // Then usually captures locals of a test by reference. Resetting the log drops a function left
    // by the previous test before it can be called with those locals gone.
    gLog = CallbackLog();
    gConsole = Con;
  }

  // The popup over the items, from the index, with the keys typed.
  EFI_STATUS Pick(std::vector<SELECTION_ITEM> &Items, UINT16 *Index, std::initializer_list<const char *> Keys,
                  EFI_STRING_ID Title = 0, EFI_STRING_ID Help = 0) {
    // The keys have to be queued first, because the popup call below does not return until one of
    // them ends it.
    Type(Keys);
    // Starts as a status no test expects, so a popup that does not come back cannot pass for a
    // success.
    EFI_STATUS Status = EFI_NOT_STARTED;
    // An empty list still comes as an array.
    SELECTION_ITEM Spare = {};
    // The data pointer of an empty vector may be null, and null items are refused with
    // EFI_INVALID_PARAMETER. The spare item lets a count of zero be tested for itself.
    SELECTION_ITEM *Array = Items.empty() ? &Spare : Items.data();
    EXPECT_EQ(Run([&] {
                Status = ShowSelectionPopupBuiltin(NULL, Title, Help, Array, static_cast<UINT16>(Items.size()), Index);
              }),
              sim::HaltReason::None)
        << "the popup did not return";
    return Status;
  }

  // Normal, separator, disabled, normal.
  std::vector<SELECTION_ITEM> Mixed = {Text(1), Item(SELECTION_SEPARATOR_ID), Text(3, SELECTION_ITEM_DISABLED),
                                       Text(4)};
};

// Only indexes 0 and 3 of Mixed can be chosen. Down from 0 passes the separator at 1 and the
// disabled item at 2 and lands on 3; another Down wraps to 0.
TEST_F(SelectionPopupTest, TheArrowsSkipSeparatorsAndDisabledItemsAndWrapAtTheEnds) {
  struct Case {
    const char *What;
    std::initializer_list<const char *> Keys;
    UINT16 Chosen;
  } Cases[] = {
      {"Down from the first", {"Down", "Enter"}, 3},
      {"Up from the fourth", {"Down", "Up", "Enter"}, 0},
      {"Down from the fourth", {"Down", "Down", "Enter"}, 0},
      {"Up from the first", {"Up", "Enter"}, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    UINT16 Index = 0;
    EXPECT_EQ(Pick(Mixed, &Index, C.Keys), EFI_SUCCESS);
    EXPECT_EQ(Index, C.Chosen);
  }
}

// Covers a disabled start (2), a separator (1), one past the end (4) and 0xFFFF. The fallback is
// the first normal item and not the nearest: from 2 the popup opens on 0, although 3 is the next
// one down.
TEST_F(SelectionPopupTest, AStartThatCannotBeChosenOpensOnTheFirstNormalItem) {
  struct Case {
    UINT16 Start;
    UINT16 Chosen;
  } Cases[] = {{0, 0}, {3, 3}, {2, 0}, {1, 0}, {4, 0}, {0xFFFF, 0}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Start);
    UINT16 Index = C.Start;
    EXPECT_EQ(Pick(Mixed, &Index, {"Enter"}), EFI_SUCCESS);
    EXPECT_EQ(Index, C.Chosen);
  }
}

TEST_F(SelectionPopupTest, AListWithNothingToChooseIsRefusedAtOnce) {
  struct Case {
    const char *What;
    std::vector<SELECTION_ITEM> Items;
  } Cases[] = {
      {"all disabled", {Text(1, SELECTION_ITEM_DISABLED), Text(2, SELECTION_ITEM_DISABLED)}},
      {"separators only", {Item(SELECTION_SEPARATOR_ID), Item(SELECTION_SEPARATOR_ID)}},
      {"hidden items only", {WithHotKey(Text(1, SELECTION_ITEM_HIDDEN_CANCEL), "F1"), Item(SELECTION_HIDDEN_ID)}},
      {"no items", {}},
  };
  // Taken before the first case and compared after each, to show that a refused popup draws
  // nothing.
  std::string Before = Screen();
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Preset to a value that would be a valid position, to show that a refusal leaves the caller's
    // index as it was.
    UINT16 Index = 1;
    EXPECT_EQ(Pick(C.Items, &Index, {"Down", "Up", "Enter"}), EFI_UNSUPPORTED);
    EXPECT_EQ(Index, 1);
    EXPECT_EQ(Con->Keys().Size(), 3u) << "no key was read";
    EXPECT_EQ(Screen(), Before);
    // The refused popup left its three keys in the queue. Without this the next case would count
    // six.
    Con->Keys().Clear();
  }
}

// Starts on a disabled item, so the popup opens on index 1. Each arrow then has to search round
// the whole list and stop at the same item again, not loop for ever or land on a disabled one.
TEST_F(SelectionPopupTest, OneChoosableItemAmongDisabledOnesKeepsTheSelection) {
  std::vector<SELECTION_ITEM> Items = {Text(1, SELECTION_ITEM_DISABLED), Text(2), Text(3, SELECTION_ITEM_DISABLED)};
  UINT16 Index = 0;
  EXPECT_EQ(Pick(Items, &Index, {"Down", "Down", "Up", "Up", "Enter"}), EFI_SUCCESS);
  EXPECT_EQ(Index, 1);
}

// Called directly and not through Pick: the arguments are refused before any key is awaited, so
// the simulation does not have to run.
TEST_F(SelectionPopupTest, NullItemsOrIndexAreRefused) {
  UINT16 Index = 0;
  EXPECT_EQ(ShowSelectionPopupBuiltin(NULL, 0, 0, nullptr, 2, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShowSelectionPopupBuiltin(NULL, 0, 0, Mixed.data(), 4, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SelectionPopupTest, EscCancelsUnlessAHiddenCancelItemTakesThatRole) {
  UINT16 Index = 0;
  EXPECT_EQ(Pick(Mixed, &Index, {"Down", "Esc"}), EFI_ABORTED);

  std::vector<SELECTION_ITEM> Items = {Text(1), Text(2), WithHotKey(Text(3, SELECTION_ITEM_HIDDEN_CANCEL), "F1")};
  Type({"Esc", "Esc"}, 0.2);
  // Both Esc and the hidden cancel item end with EFI_ABORTED, so the status cannot tell which key
  // did it. F1 is due two seconds from now, well after both Esc keys, and the clock gives the
  // answer.
  sim::Ticks F1At = M.Now() + sim::Seconds(2);
  TypeKey(*sim::KeyFromName("F1"), 2);
  EXPECT_EQ(Pick(Items, &Index, {}), EFI_ABORTED);
  EXPECT_GE(M.Now(), F1At) << "Esc did nothing; F1 ended the popup";
}

TEST_F(SelectionPopupTest, AnItemWithACallbackKeepsThePopupOpen) {
  std::vector<SELECTION_ITEM> Items = {WithCallback(Text(1), 0x1234), Text(2), Text(3)};
  UINT16 Index = 0;
  EXPECT_EQ(Pick(Items, &Index, {"Enter", "Down", "Enter"}), EFI_SUCCESS);
  EXPECT_EQ(Index, 1) << "the item without a callback ends the popup";
  EXPECT_EQ(gLog.Calls, 1);
  EXPECT_EQ(gLog.Data, 0x1234u);
  EXPECT_EQ(gLog.Index, 0) << "the callback gets the item's index in the caller's array";
  EXPECT_NE(gLog.ListBox, nullptr);
}

TEST_F(SelectionPopupTest, ACallbackThatDisablesItsItemMovesTheSelectionOn) {
  std::vector<SELECTION_ITEM> Items = {WithCallback(Text(1), 1), Text(2), Text(3)};
  // Runs on Enter and again on "s", with the same result both times. The lambda refers to the
  // vector and not to its elements, so the push_back below may move them.
  gLog.Then = [&](UINT16 *) {
    Items[0].State = SELECTION_ITEM_DISABLED;
    Items[2].StringId = static_cast<EFI_STRING_ID>(kFirstItem + 29);
  };
  Items.push_back(Snapshot());
  UINT16 Index = 0;
  // Enter runs the callback, which disables item 0, and the selection moves to 1. "s" then
  // replaces gLog.Screen with a picture of the rebuilt list, and the last Enter chooses 1.
  EXPECT_EQ(Pick(Items, &Index, {"Enter", "s", "Enter"}), EFI_SUCCESS);
  EXPECT_EQ(Index, 1);
  EXPECT_NE(gLog.Screen.find("Item 30"), std::string::npos) << "the list was rebuilt from the changed items";
  // The space after the 3 is needed, since "Item 30" would match without it.
  EXPECT_EQ(gLog.Screen.find("Item 3 "), std::string::npos);
}

// Wipes the caller's array while the popup is open, including the callback pointer of the selected
// item. The arrows that follow must neither fail nor choose anything, and the count of one shows
// that no callback ran again.
TEST_F(SelectionPopupTest, ACallbackThatClearsTheCallersItemsLeavesAPopupThatStillAnswersEsc) {
  std::vector<SELECTION_ITEM> Items = {WithCallback(Text(1), 1), Text(2)};
  gLog.Then = [&](UINT16 *) { std::memset(Items.data(), 0, Items.size() * sizeof(SELECTION_ITEM)); };
  UINT16 Index = 0;
  EXPECT_EQ(Pick(Items, &Index, {"Enter", "Down", "Up", "Esc"}), EFI_ABORTED);
  EXPECT_EQ(gLog.Calls, 1);
}

TEST_F(SelectionPopupTest, HotKeysChooseNormalItemsAndRunHiddenActionsInPlace) {
  std::vector<SELECTION_ITEM> Items = {Text(1), WithHotKey(Text(2), "b"), Text(3),
                                       WithHotKey(WithCallback(Item(SELECTION_HIDDEN_ID), 7), "F5")};
  UINT16 Index = 0;
  // Two Downs put the selection on 2. F5 runs the action at index 3 without moving it, so Enter
  // still chooses 2.
  EXPECT_EQ(Pick(Items, &Index, {"Down", "Down", "F5", "Enter"}), EFI_SUCCESS);
  EXPECT_EQ(gLog.Calls, 1);
  EXPECT_EQ(gLog.Index, 3) << "the hidden action's own index";
  EXPECT_EQ(Index, 2) << "the selection stayed where the arrows left it";
  // Item() created this entry as SELECTION_ITEM_NORMAL, so the popup writes the state back into
  // the caller's array.
  EXPECT_EQ(Items[3].State, SELECTION_ITEM_HIDDEN_ACTION) << "string id 1 makes the caller's item a hidden action";

  EXPECT_EQ(Pick(Items, &Index, {"b"}), EFI_SUCCESS);
  EXPECT_EQ(Index, 1) << "a normal item's hot key chooses it";
}

TEST_F(SelectionPopupTest, FortyItemsOnTwentyFiveRowsScrollInAListFifteenRowsHigh) {
  std::vector<SELECTION_ITEM> Items;
  for (UINT16 K = 1; K <= 40; K++) {
    Items.push_back(Text(K));
  }
  // Entry 41 is hidden and takes no row, so it does not disturb the counts below.
  Items.push_back(Snapshot());
  std::vector<std::string> Shots;
  gLog.Then = [&](UINT16 *) { Shots.push_back(gLog.Screen); };
  std::vector<const char *> Keys = {"s"};
  for (int K = 0; K < 20; K++) {
    Keys.push_back("Down");
  }
  Keys.push_back("s");
  Keys.push_back("Enter");
  // The key list is built at run time, while Pick takes an initializer list. The keys are
  // therefore pushed here, 0.2 seconds apart, and Pick gets none.
  sim::Ticks Time = M.Now();
  for (const char *Name : Keys) {
    Time += sim::Seconds(0.2);
    sim::KeyPress Key = *sim::KeyFromName(Name);
    Key.Time = Time;
    Con->PushKey(Key);
  }
  UINT16 Index = 0;
  EXPECT_EQ(Pick(Items, &Index, {}), EFI_SUCCESS);
  EXPECT_EQ(Index, 20);
  ASSERT_EQ(Shots.size(), 2u);

  for (const std::string &Shot : Shots) {
    std::vector<std::string> Rows;
    // Splits the picture at its newlines. Text after the last newline would not become a row.
    for (size_t Start = 0, End; (End = Shot.find('\n', Start)) != std::string::npos; Start = End + 1) {
      Rows.push_back(Shot.substr(Start, End - Start));
    }
    int Up = -1;
    int Down = -1;
    int Listed = 0;
    for (size_t R = 0; R < Rows.size(); R++) {
      if (Rows[R].find("\u25B2") != std::string::npos) {
        Up = static_cast<int>(R);
      }
      if (Rows[R].find("\u25BC") != std::string::npos) {
        Down = static_cast<int>(R);
      }
      Listed += Rows[R].find("Item ") != std::string::npos ? 1 : 0;
    }
    ASSERT_GE(Up, 0) << "scroll marks";
    // The scroll marks stand on the first and last list rows, inside the frame: 15 rows less 2 for
    // the frame leaves 13. If the lower mark is missing, Down stays -1 and the check fails as
    // well.
    EXPECT_EQ(Down - Up + 1, 13) << "fifteen rows with the frame";
    EXPECT_EQ(Listed, 13);
    // A box of 15 rows centred on 25 has its frame at row (25 - 15) / 2 = 5, so the first list row
    // is 6.
    EXPECT_EQ(Up, (25 - 15) / 2 + 1);
  }
  // The space keeps "Item 1 " from matching Item 10 to Item 13, which are visible in the same
  // picture. Item 14 would be the first row too many.
  EXPECT_NE(Shots[0].find("Item 1 "), std::string::npos);
  EXPECT_EQ(Shots[0].find("Item 14"), std::string::npos);
  EXPECT_NE(Shots[1].find("Item 21"), std::string::npos) << "the window followed the selection";
  EXPECT_EQ(Shots[1].find("Item 1 "), std::string::npos);
}

TEST_F(SelectionPopupTest, TheTitleStandsAboveAndTheHelpBelowAndTheScreenComesBackAfterwards) {
  // Puts text on the screen and flushes it, so there is something for the popup to cover and
  // restore. Comparing an empty screen would prove little.
  DrawScreenText(0, 3, u"Underneath the popup", 0x07);
  MarkAllRowsDirty();
  FlushScreenBuffer();
  std::string Before = Screen();
  std::vector<SELECTION_ITEM> Items = {Text(1), Text(2), Snapshot()};
  UINT16 Index = 0;
  EXPECT_EQ(Pick(Items, &Index, {"s", "Enter"}, kTitle, kHelp), EFI_SUCCESS);
  ASSERT_EQ(gLog.Calls, 1);
  const std::string &Shot = gLog.Screen;
  size_t Title = Shot.find(" Question ");
  size_t First = Shot.find("Item 1");
  size_t Help = Shot.find("Up/Down: move");
  ASSERT_NE(Title, std::string::npos);
  ASSERT_NE(First, std::string::npos);
  ASSERT_NE(Help, std::string::npos);
  // The picture is text row by row from the top, so a smaller position means higher up on the
  // screen.
  EXPECT_LT(Title, First);
  EXPECT_LT(First, Help);
  EXPECT_NE(Shot.find("Enter: choose"), std::string::npos);
  EXPECT_EQ(Screen(), Before);
}

// What the popup run from a notify function gave, and the levels around it.
struct NotifyOutcome {
  std::vector<SELECTION_ITEM> *Items = nullptr;
  EFI_STATUS Status = EFI_NOT_STARTED;
  UINT16 Index = 0;
  EFI_TPL Entry = 0;
  EFI_TPL Exit = 0;
};

// UEFI has no call that only reads the task priority level. RaiseTPL returns the previous one, so
// the level is raised to the highest, which is permitted from any level, and put back at once.
EFI_TPL CurrentTpl() {
  EFI_TPL Level = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Level);
  return Level;
}

VOID EFIAPI PopupFromNotify(EFI_EVENT, VOID *Context) {
  auto *R = static_cast<NotifyOutcome *>(Context);
  R->Entry = CurrentTpl();
  R->Status = ShowSelectionPopupBuiltin(NULL, 0, 0, R->Items->data(), static_cast<UINT16>(R->Items->size()), &R->Index);
  R->Exit = CurrentTpl();
}

// WaitForEvent is permitted only at TPL_APPLICATION, but this popup runs inside a notify at
// TPL_CALLBACK. It has to get its keys without breaking that rule and still return at the level it
// was entered with. The fault count would show a wait at the raised level.
TEST_F(SelectionPopupTest, APopupRunFromANotifyAtCallbackLevelStillReadsKeysAndReturnsAtThatLevel) {
  NotifyOutcome Result;
  Result.Items = &Mixed;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PopupFromNotify, &Result, &Event), EFI_SUCCESS);
  Type({"Down", "Enter"});
  // Signalling from application level dispatches the notify before SignalEvent returns, so the
  // popup has finished by the time Run does.
  EXPECT_EQ(Run([&] { gBS->SignalEvent(Event); }), sim::HaltReason::None);
  EXPECT_EQ(Result.Entry, TPL_CALLBACK);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Index, 3) << "the keys were read";
  EXPECT_EQ(Result.Exit, TPL_CALLBACK) << "the popup returns at its caller's level";
  EXPECT_EQ(M.Events().CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(M.Trace().FaultCount(), 0u) << "no wait at a raised level";
  gBS->CloseEvent(Event);
}

//
// The popup edit.
//
int gInvalidKeys = 0;
VOID CountInvalidKey(VOID) { gInvalidKeys++; }

// A hook table is a flat list in which an ID entry, with a null function, is followed by FN
// entries, whose id is 0. The order of the entries is therefore part of their meaning.
#define ID(Id) {(Id), NULL}
#define FN(F) {0, reinterpret_cast<HOOK_FUNCTION>(F)}
// Only the invalid-key hook; every other hook falls back to its default.
const HOOK_ENTRY kInvalidKeyTable[] = {
    ID(HOOK_INVALID_KEY), FN(DispatchInvalidKey), FN(CountInvalidKey), ID(HOOK_END), FN(EmptyHook), {0, NULL},
};

// Watches one pool block: its contents when it is freed.
VOID *gWatchedBlock = nullptr;
// Counted in CHAR16 units, not bytes, because the contents are copied into a u16string.
UINTN gWatchedChars = 0;
std::u16string gFreedContents;
bool gWatchedFreed = false;
// The real FreePool while the watch is installed. TearDown also uses it as a flag: null means
// there is nothing to restore.
EFI_STATUS(EFIAPI *gPoolFree)(VOID *) = nullptr;
EFI_STATUS EFIAPI WatchingFreePool(VOID *Buffer) {
  // The null check matters because gWatchedBlock is null until a test sets it, and freeing null
  // would otherwise count as a hit.
  if (Buffer != nullptr && Buffer == gWatchedBlock) {
    // The copy has to be made before the real free, after which the block may no longer be read.
    gFreedContents.assign(static_cast<CHAR16 *>(Buffer), gWatchedChars);
    gWatchedFreed = true;
  }
  return gPoolFree(Buffer);
}

class PopupEditTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    gInvalidKeys = 0;
    m_savedTable = gHookTable;
    gHookTable = kInvalidKeyTable;
  }
  void TearDown() override {
    // Tests that destroy the edit themselves set the pointer to null, so that it is not destroyed
    // twice. This runs before the hook table and FreePool are restored, so the edit goes away in
    // the environment it was used in.
    if (Edit != nullptr) {
      Object()->Methods->Destroy(Object(), 1);
    }
    gHookTable = m_savedTable;
    if (gPoolFree != nullptr) {
      M.BootServices()->FreePool = gPoolFree;
      gPoolFree = nullptr;
    }
  }

  ENGINE_OBJECT *Object() { return &Edit->Window.Control.Object; }
  // Keeps the order the edit needs: create, optionally set a text, initialise from the question,
  // mask, place. The ASSERTs leave only this function, not the test that called it.
  VOID Make(UINT8 MaxLength, BOOLEAN Masked, const CHAR16 *TextBefore = nullptr) {
    ASSERT_EQ(gPopupEditMethods.Base.Create(reinterpret_cast<VOID **>(&Edit)), EFI_SUCCESS);
    // Sets the text before Initialize has supplied the maximum length, so the edit has to cut it
    // afterwards.
    if (TextBefore != nullptr) {
      ASSERT_EQ(gPopupEditMethods.SetText(Object(), TextBefore), EFI_SUCCESS);
    }
    BuildStringQuestion(&m_question, kPrompt, MaxLength);
    CONTROL_RECORD Record;
    BuildControlRecord(&Record, NULL, CONTROL_TYPE_STRING, &m_question);
    ASSERT_EQ(Object()->Methods->Initialize(Object(), &Record), EFI_SUCCESS);
    ASSERT_EQ(gPopupEditMethods.SetMasked(Object(), Masked), EFI_SUCCESS);
    Object()->Methods->SetPosition(Object(), 20, 10);
  }
  // Hands one key to the edit as an action object. Success is expected for refused keys too; a
  // refusal shows only through the invalid-key hook.
  VOID Press(KEY_RECORD Key) {
    INPUT_ACTION_OBJECT Input = {};
    Input.Methods = &gInputActionMethods;
    Input.Action.Kind = ACTION_KIND_KEY;
    Input.Action.Data.Key = Key;
    EXPECT_EQ(Object()->Methods->HandleAction(Object(), &Input), EFI_SUCCESS);
  }
  VOID TypeText(const std::u16string &Text) {
    for (CHAR16 Char : Text) {
      sim::KeyPress Key = sim::KeyForCharacter(Char);
      Press(Record(Key.Scan, Key.Char, Key.Shift));
    }
  }
  static KEY_RECORD Record(UINT16 Scan, CHAR16 Char, UINT32 Shift = EFI_SHIFT_STATE_VALID, UINT32 Code = 0) {
    KEY_RECORD Key = {};
    Key.ScanCode = Scan;
    Key.UnicodeChar = Char;
    Key.ShiftState = Shift;
    Key.KeyCode = Code;
    return Key;
  }
  // A missing buffer reads as "(null)", so a comparison fails with a message instead of following
  // a null pointer.
  std::u16string Text() const { return Edit->Text != nullptr ? std::u16string(Edit->Text) : u"(null)"; }
  // Watches the text buffer's contents at its free.
  VOID WatchText() {
    gWatchedBlock = Edit->Text;
    // Includes the terminator, so the whole buffer of a full field is checked.
    gWatchedChars = static_cast<UINTN>(Edit->MaxLength) + 1;
    gWatchedFreed = false;
    gPoolFree = M.BootServices()->FreePool;
    M.BootServices()->FreePool = WatchingFreePool;
  }

  POPUP_EDIT_OBJECT *Edit = nullptr;

 private:
  // A member and not a local of Make, because the control record is built with its address and the
  // edit outlives that call.
  IFR_STRING_QUESTION m_question;
  const HOOK_ENTRY *m_savedTable = nullptr;
};

// Four characters are typed and three are kept: 0x00E4 lies beyond ASCII, so it goes to the hook
// and not into the text. The drawn row has a star for each kept character and none of the plain
// text.
TEST_F(PopupEditTest, AMaskedFieldEchoesStarsAndRefusesCharactersBeyondAscii) {
  Make(8, TRUE);
  EXPECT_EQ(Edit->EchoChar, u'*');
  TypeText(u"ab1");
  Press(Record(0, 0x00E4));
  EXPECT_EQ(Text(), u"ab1");
  EXPECT_EQ(gInvalidKeys, 1);
  Edit->Window.Control.Active = 1;
  ASSERT_EQ(Object()->Methods->Draw(Object()), EFI_SUCCESS);
  FlushScreenBuffer();
  EXPECT_NE(Row(10).find("Name  [***"), std::string::npos) << Row(10);
  EXPECT_EQ(Row(10).find("ab1"), std::string::npos);
}

TEST_F(PopupEditTest, AnUnmaskedFieldTakesAnyCharacterAndShowsIt) {
  Make(8, FALSE);
  TypeText(u"ab");
  Press(Record(0, 0x00E4));
  EXPECT_EQ(Text(), u"ab\u00E4");
  EXPECT_EQ(gInvalidKeys, 0);
  ASSERT_EQ(Object()->Methods->Draw(Object()), EFI_SUCCESS);
  FlushScreenBuffer();
  EXPECT_NE(Row(10).find("Name  [ab\u00E4"), std::string::npos) << Row(10);
  // The opening bracket is at column 20 and the eight cells of the field at 21 to 28, so the
  // closing bracket belongs at 29. It stays there although only three characters are filled.
  EXPECT_EQ(Con->Cell(20 + 8 + 1, 10).Char, u']');
}

TEST_F(PopupEditTest, KeysItCannotTakeRunTheInvalidKeyHookAndLockKeysAreIgnored) {
  struct Case {
    const char *What;
    KEY_RECORD Key;
    int Invalid;
  } Cases[] = {
      {"caps lock", Record(0, 0, EFI_SHIFT_STATE_VALID, KEY_CODE_CAPS_LOCK), 0},
      {"num lock", Record(0, 0, EFI_SHIFT_STATE_VALID, KEY_CODE_NUM_LOCK), 0},
      {"scroll lock", Record(0, 0, EFI_SHIFT_STATE_VALID, KEY_CODE_SCROLL_LOCK), 0},
      {"a carriage return that is no Enter", Record(0, CHAR_CARRIAGE_RETURN, EFI_SHIFT_STATE_VALID | 0x02), 0},
      {"another key without character", Record(0, 0, EFI_SHIFT_STATE_VALID, 50), 1},
      {"F1", Record(0x0B, 0), 1},
      {"Home", Record(KEY_SCAN_HOME, 0), 1},
      {"arrows only redraw", Record(KEY_SCAN_LEFT, 0), 0},
      {"Tab only redraws", Record(0, CHAR_TAB), 0},
      {"a control character in a masked field", Record(0, 0x01, EFI_SHIFT_STATE_VALID | 0x08), 1},
  };
  // Masked, because the case with the control character depends on it. The length of 4 lets the
  // typing below fill the field exactly.
  Make(4, TRUE);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    gInvalidKeys = 0;
    Press(C.Key);
    EXPECT_EQ(gInvalidKeys, C.Invalid);
    EXPECT_EQ(Text(), u"");
  }
  gInvalidKeys = 0;
  TypeText(u"abcd");
  EXPECT_EQ(gInvalidKeys, 0);
  TypeText(u"e");
  EXPECT_EQ(gInvalidKeys, 1) << "the field is full";
  EXPECT_EQ(Text(), u"abcd");
}

// Enter passes the caller's answer record and Esc passes null. The edit goes on taking keys after
// either, which the backspaces at the end rely on.
TEST_F(PopupEditTest, BackspaceEnterAndEscReportThroughTheCallback) {
  Make(8, FALSE);
  struct Reported {
    int Calls = 0;
    VOID *Data = nullptr;
    CHAR16 *Text = nullptr;
  } Seen;
  auto Callback = [](VOID *Owner, ENGINE_OBJECT *, VOID *Data) {
    auto *S = static_cast<Reported *>(Owner);
    S->Calls++;
    S->Data = Data;
    S->Text = Data != nullptr ? static_cast<TEXT_ANSWER_RECORD *>(Data)->Text : nullptr;
  };
  TEXT_ANSWER_RECORD Answer = {};
  // The unary plus turns the lambda, which captures nothing, into a plain function pointer. Its
  // state comes in through the owner argument, here Seen.
  Object()->Methods->SetCallback(Object(), &Seen, +Callback, &Answer);
  TypeText(u"abc");
  Press(Record(0, CHAR_BACKSPACE));
  EXPECT_EQ(Text(), u"ab");
  Press(Record(0, CHAR_CARRIAGE_RETURN));
  EXPECT_EQ(Seen.Calls, 1);
  EXPECT_EQ(Seen.Data, &Answer);
  // The record gets the address of the edit's own buffer, not a copy, so the text is valid only as
  // long as that buffer.
  EXPECT_EQ(Seen.Text, Edit->Text);
  Press(Record(KEY_SCAN_ESCAPE, 0));
  EXPECT_EQ(Seen.Calls, 2);
  EXPECT_EQ(Seen.Data, nullptr) << "Esc reports no text";
  // Two characters are left for four backspaces, so the last two meet an empty field and must do
  // nothing.
  for (int K = 0; K < 4; K++) {
    Press(Record(0, CHAR_BACKSPACE));
  }
  EXPECT_EQ(Text(), u"");
}

TEST_F(PopupEditTest, SetTextKeepsAtMostTheMaximumLength) {
  Make(4, FALSE);
  ASSERT_EQ(gPopupEditMethods.SetText(Object(), u"abcdefgh"), EFI_SUCCESS);
  EXPECT_EQ(Text(), u"abcd");
  // A caller's buffer of exactly the field's length, without terminator.
  std::vector<CHAR16> Unterminated = {u'w', u'x', u'y', u'z'};
  // The vector holds four units and no terminator. SetText has to stop at the maximum length,
  // since looking for a fifth would read past the allocation.
  ASSERT_EQ(gPopupEditMethods.SetText(Object(), Unterminated.data()), EFI_SUCCESS);
  EXPECT_EQ(Text(), u"wxyz");
  ASSERT_EQ(gPopupEditMethods.SetText(Object(), u"ab"), EFI_SUCCESS);
  EXPECT_EQ(Text(), u"ab");
  // After "ab" the terminator is at index 2. Index 3 held the z of the previous text and must be
  // zero as well.
  EXPECT_EQ(Edit->Text[3], 0) << "nothing of the longer text is left behind the terminator";
  ASSERT_EQ(gPopupEditMethods.SetText(Object(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(), u"");
}

// The edit takes the whole text while its limit is unknown, and Initialize then cuts it to the
// five characters the question permits.
TEST_F(PopupEditTest, ATextSetBeforeInitialiseStaysWithinTheMaximumLength) {
  Make(5, FALSE, u"hello world");
  EXPECT_EQ(Text(), u"hello");
  EXPECT_EQ(Edit->MaxLength, 5);
  EXPECT_EQ(Edit->Window.Control.Width, 4u + 5) << "the prompt is shorter than the field";
}

TEST_F(PopupEditTest, AMaskedFieldsTextIsClearedBeforeItGoesBackToThePool) {
  Make(6, TRUE);
  TypeText(u"pw12");
  // Has to follow the typing and precede Destroy: it records the address of the buffer in use at
  // that moment.
  WatchText();
  Object()->Methods->Destroy(Object(), 1);
  Edit = nullptr;
  // An ASSERT, because gFreedContents is not reset between tests and may hold the contents of an
  // earlier one if the free was not seen.
  ASSERT_TRUE(gWatchedFreed);
  // Seven units are the six of the field and the terminator. The unused ones must be zero too, not
  // just the four that were typed.
  EXPECT_EQ(gFreedContents, std::u16string(7, u'\0'));
}

// The counterpart of the test above. It shows that the watch reads the buffer before anything else
// clears it, so the zeros there come from the edit.
TEST_F(PopupEditTest, AnUnmaskedFieldsTextIsFreedAsItIs) {
  Make(6, FALSE);
  TypeText(u"pw12");
  WatchText();
  Object()->Methods->Destroy(Object(), 1);
  Edit = nullptr;
  ASSERT_TRUE(gWatchedFreed);
  EXPECT_EQ(gFreedContents.substr(0, 4), u"pw12") << "the watch sees the buffer as freed";
}

// The low four bits of an attribute are the text colour and the next ones the background. Thus
// 0x1F is bright white on colour 1, and 0x0F bright white on colour 0. Column 24 lies behind "ab",
// which shows that the empty part of the field changes as well.
TEST_F(PopupEditTest, AFocusedFieldShowsItsTextInBrightWhiteOnItsForeground) {
  Make(6, FALSE);
  TypeText(u"ab");
  Edit->Window.Control.Active = 1;
  ASSERT_EQ(Object()->Methods->Draw(Object()), EFI_SUCCESS);
  FlushScreenBuffer();
  EXPECT_EQ(Con->Cell(20, 10).Char, u'[');
  EXPECT_EQ(Con->Cell(20, 10).Attribute, 0x1F) << "brackets bright white on the background";
  EXPECT_EQ(Con->Cell(21, 10).Attribute, 0x0F) << "the text";
  EXPECT_EQ(Con->Cell(24, 10).Attribute, 0x0F) << "the inside is the foreground alone";
  EXPECT_EQ(Con->Cell(27, 10).Char, u']');

  // The same edit is drawn again without focus, so the attributes have to be set anew and must not
  // remain from the first drawing.
  Edit->Window.Control.Active = 0;
  ASSERT_EQ(Object()->Methods->Draw(Object()), EFI_SUCCESS);
  FlushScreenBuffer();
  EXPECT_EQ(Con->Cell(21, 10).Attribute, 0x1F) << "unfocused: the field's colours";
}

}  // namespace
}  // namespace engine::testing
