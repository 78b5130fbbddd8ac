// The object model of the text popups (create and destroy in caller or
// pool memory, the control record check, colours), the input object over
// the simulated keyboard and timer, and the key map.
#include "engine/core/popups/EngineObjects.h"

#include <cstring>

#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/popups/MessageBox.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

using EngineObjectsTest = PopupTest;

// The popup objects are driven here through their method tables: Create fills a holder, Initialize
// takes a control record, and Destroy releases the object's buffers and, if its flag is set, the
// object itself. Counts of live allocations before and after show who owns what. The input object
// is run against simulated time, where GetAction keeps returning a pending action until
// ClearAction removes it. The remaining tests feed tables of cases to the key map, the question
// maximum and the control condition. This cast relies on the generic object sitting at the very
// start of each concrete one.
ENGINE_OBJECT *AsObject(VOID *Memory) { return static_cast<ENGINE_OBJECT *>(Memory); }

TEST_F(EngineObjectsTest, ObjectsBuiltInCallerMemoryStayThereAndDestroyFreesOnlyTheirOwnBuffers) {
  MESSAGE_BOX_STATEMENT Statement;
  // The record built next points to this statement, so both stay in scope for as long as boxes are
  // initialized from them.
  BuildMessageBoxStatement(&Statement, kTitle, kThreeLines, NULL);
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_NONE, &Statement);
  // A first box fills the caches of string widths and the language.
  VOID *First = NULL;
  ASSERT_EQ(gMessageBoxMethods.Base.Create(&First), EFI_SUCCESS);
  ASSERT_EQ(AsObject(First)->Methods->Initialize(AsObject(First), &Record), EFI_SUCCESS);
  AsObject(First)->Methods->Destroy(AsObject(First), 1);
  // Read after the first box is gone, so allocations kept in the caches belong to the baseline and
  // do not look like leaks.
  size_t Before = M.Memory().LiveCount();

  // Two boxes in one caller array.
  auto *Array = static_cast<MESSAGE_BOX_OBJECT *>(AllocateZeroPool(2 * sizeof(MESSAGE_BOX_OBJECT)));
  ASSERT_NE(Array, nullptr);
  for (int K = 0; K < 2; K++) {
    // A separate variable, so the check below would notice if Create replaced the address with
    // memory of its own.
    VOID *Holder = &Array[K];
    ASSERT_EQ(gMessageBoxMethods.Base.Create(&Holder), EFI_SUCCESS);
    EXPECT_EQ(Holder, &Array[K]) << "the holder keeps the caller's memory";
    ENGINE_OBJECT *Box = AsObject(Holder);
    EXPECT_EQ(Box->Methods, &gMessageBoxMethods.Base);
    ASSERT_EQ(Box->Methods->Initialize(Box, &Record), EFI_SUCCESS);
    EXPECT_NE(Array[K].Window.Title, nullptr);
    EXPECT_NE(Array[K].Memo, nullptr);
  }
  // A second loop, so that both boxes are alive together before either is destroyed; buffers
  // shared between them would then be freed twice.
  for (int K = 0; K < 2; K++) {
    AsObject(&Array[K])->Methods->Destroy(AsObject(&Array[K]), 0);
  }
  EXPECT_TRUE(M.Memory().IsLive(Array)) << "destroy without the free flag leaves the object's memory";
  EXPECT_EQ(M.Memory().LiveCount(), Before + 1) << "only the caller's array is left: titles, memos, texts are gone";
  FreePool(Array);

  // A null holder gets new memory; destroy with the flag frees it.
  VOID *Holder = NULL;
  ASSERT_EQ(gMessageBoxMethods.Base.Create(&Holder), EFI_SUCCESS);
  ASSERT_NE(Holder, nullptr);
  AsObject(Holder)->Methods->Destroy(AsObject(Holder), 1);
  // Destroy receives the object's address by value and cannot clear the holder, so the old address
  // is used here only to ask whether it is still allocated.
  EXPECT_FALSE(M.Memory().IsLive(Holder));
  EXPECT_EQ(M.Memory().LiveCount(), Before);
}

TEST_F(EngineObjectsTest, ACreateThatCannotAllocateLeavesTheHolderNull) {
  size_t Before = M.Memory().LiveCount();
  // In the second round the box has already been allocated when the memo fails. Create must free
  // it again, or the live count would end one above the baseline.
  for (uint64_t Nth = 1; Nth <= 2; Nth++) {
    SCOPED_TRACE(Nth);
    // The box itself, then its memo.
    M.Memory().FailAllocation(Nth);
    VOID *Holder = NULL;
    EXPECT_EQ(gMessageBoxMethods.Base.Create(&Holder), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Holder, nullptr);
    EXPECT_EQ(M.Memory().LiveCount(), Before);
  }
  M.Memory().FailAllocation(0);
}

TEST_F(EngineObjectsTest, AControlTakesOnlyAParsedRecordWithAnOpcode) {
  IFR_SUBTITLE_STATEMENT Statement;
  BuildSubtitleStatement(&Statement, kTitle);
  struct Case {
    const char *What;
    UINT32 Flags;
    const VOID *Opcode;
    EFI_STATUS Expected;
  } Cases[] = {
      {"flag bit 0 and an opcode", CONTROL_FLAG_PARSED, &Statement, EFI_SUCCESS},
      {"flag bit 0 clear", CONTROL_FLAG_READ_ONLY, &Statement, EFI_UNSUPPORTED},
      {"no opcode", CONTROL_FLAG_PARSED, nullptr, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Zeroed, so its question id can become 0x1234 only if Initialize copies the record.
    CONTROL_OBJECT Control = {};
    VOID *Holder = &Control;
    ASSERT_EQ(gControlObjectMethods.Create(&Holder), EFI_SUCCESS);
    CONTROL_RECORD Record;
    BuildControlRecord(&Record, NULL, CONTROL_TYPE_SUBTITLE, C.Opcode);
    // Overwrites the flags set by the builder. The read-only case is nonzero with bit 0 clear, so
    // a test for any flag at all would wrongly accept it.
    Record.Flags = C.Flags;
    Record.QuestionId = 0x1234;
    EXPECT_EQ(Control.Object.Methods->Initialize(&Control.Object, &Record), C.Expected);
    // Compares two truth values: the id must have been copied on success and must not have been
    // copied on refusal.
    EXPECT_EQ(Control.Record.QuestionId == 0x1234, C.Expected == EFI_SUCCESS) << "the record is copied when taken";
    // Runs after a refused Initialize too, so Destroy has to cope with an object that never took a
    // record. The flag is 0 because the object lives on the stack.
    Control.Object.Methods->Destroy(&Control.Object, 0);
  }
}

TEST_F(EngineObjectsTest, SetColoursKeepsAnAttributeGivenAsZero) {
  VOID *Holder = NULL;
  ASSERT_EQ(gPopupWindowMethods.Create(&Holder), EFI_SUCCESS);
  auto *Window = static_cast<POPUP_WINDOW_OBJECT *>(Holder);
  ENGINE_OBJECT *Object = AsObject(Holder);
  // Gives both attributes a nonzero starting value, so keeping one can be told from resetting it.
  // The pair then goes from 0x0F/0x10 to 0x0F/0x40 to 0x0E/0x40. Since zero means keep, this call
  // cannot set an attribute to zero.
  EXPECT_EQ(Object->Methods->SetColors(Object, 0x0F, 0x10), EFI_SUCCESS);
  EXPECT_EQ(Object->Methods->SetColors(Object, 0, 0x40), EFI_SUCCESS);
  EXPECT_EQ(Window->Control.Foreground, 0x0F);
  EXPECT_EQ(Window->Control.Background, 0x40);
  EXPECT_EQ(Object->Methods->SetColors(Object, 0x0E, 0), EFI_SUCCESS);
  EXPECT_EQ(Window->Control.Foreground, 0x0E);
  EXPECT_EQ(Window->Control.Background, 0x40);
  Object->Methods->Destroy(Object, 1);
}

TEST_F(EngineObjectsTest, ThePopupColoursAreTheHooksPopupPair) {
  UINT8 Foreground = 0;
  UINT8 Background = 0;
  GetPopupColors(&Foreground, &Background);
  EXPECT_EQ(Foreground, 0x0F);
  EXPECT_EQ(Background, 0x10) << "bright white on blue";
}

//
// The input object.
//
class InputObjectTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    // Input is null at this point, so Create allocates the object from the pool. That is why the
    // teardown destroys it with the free flag.
    ASSERT_EQ(gInputActionMethods.Create(reinterpret_cast<VOID **>(&Input)), EFI_SUCCESS);
  }
  void TearDown() override {
    // Null when a test has already destroyed the object itself.
    if (Input != nullptr) {
      Input->Methods->Destroy(Input, 1);
    }
  }
  INPUT_ACTION_OBJECT *Input = nullptr;
};

TEST_F(InputObjectTest, AKeyActionStaysPendingUntilItIsCleared) {
  // The keys must arrive apart: GetAction drops keys queued behind the one it returns, so "b" may
  // come only after "a" has been read.
  Type({"a", "b"}, 0.01);
  M.AdvanceBy(sim::Seconds(0.01));
  ASSERT_EQ(Input->Methods->GetAction(Input), EFI_SUCCESS);
  ASSERT_EQ(Input->Action.Kind, ACTION_KIND_KEY);
  EXPECT_EQ(Input->Action.Data.Key.UnicodeChar, u'a');

  // Pending: the next call returns at once with the same key.
  M.AdvanceBy(sim::Seconds(0.01));
  sim::Ticks Before = M.Now();
  // Unchanged time alone would not rule out a quick poll of the keyboard, so the number of reads
  // is compared as well.
  uint64_t Reads = Con->InputCounters().ReadKeyCode;
  ASSERT_EQ(Input->Methods->GetAction(Input), EFI_SUCCESS);
  EXPECT_EQ(M.Now(), Before) << "no wait";
  EXPECT_EQ(Con->InputCounters().ReadKeyCode, Reads) << "no read";
  EXPECT_EQ(Input->Action.Data.Key.UnicodeChar, u'a');

  // Until this call the object would go on returning "a"; clearing the kind is what lets the next
  // GetAction read "b".
  Input->Methods->ClearAction(Input);
  EXPECT_EQ(Input->Action.Kind, ACTION_KIND_NONE);
  ASSERT_EQ(Input->Methods->GetAction(Input), EFI_SUCCESS);
  EXPECT_EQ(Input->Action.Data.Key.UnicodeChar, u'b');
}

TEST_F(InputObjectTest, TwoSecondsWithoutAskingGiveATickActionOfAboutTwenty) {
  M.AdvanceBy(sim::Seconds(2));
  ASSERT_EQ(Input->Methods->GetAction(Input), EFI_SUCCESS);
  ASSERT_EQ(Input->Action.Kind, ACTION_KIND_TICKS);
  // Twenty ticks in two seconds make one tick about every 100 ms. The tolerance of one allows for
  // where the period boundary falls.
  EXPECT_NEAR(Input->Action.Data.Ticks, 20u, 1u);
  Input->Methods->ClearAction(Input);
  EXPECT_EQ(Input->TickCount, 0u) << "the count starts again";

  // No key and no tick: nothing after at most 50 ms.
  sim::Ticks Before = M.Now();
  // The wait of 50 ms is half a tick period, so right after the count was cleared it can end with
  // neither a key nor a tick.
  EXPECT_EQ(Input->Methods->GetAction(Input), EFI_UNSUPPORTED);
  EXPECT_LE(M.Now() - Before, sim::Seconds(0.05) + sim::kTicksPerMillisecond);
  EXPECT_GE(M.Now() - Before, sim::Seconds(0.05));
}

TEST_F(InputObjectTest, KeysTypedFasterThanTheyAreReadDeliverTheFirstAndDropTheRest) {
  // At 1 ms spacing all three keys are waiting when the 10 ms have passed, so one GetAction finds
  // "x" with "y" and "z" behind it.
  Type({"x", "y", "z"}, 0.001);
  M.AdvanceBy(sim::Seconds(0.01));
  ASSERT_EQ(Input->Methods->GetAction(Input), EFI_SUCCESS);
  ASSERT_EQ(Input->Action.Kind, ACTION_KIND_KEY);
  EXPECT_EQ(Input->Action.Data.Key.UnicodeChar, u'x');
  EXPECT_TRUE(Con->Keys().Empty()) << "the keys waiting behind it were read and dropped";
  Input->Methods->ClearAction(Input);
  EFI_STATUS Status = Input->Methods->GetAction(Input);
  // Either outcome is accepted because enough time may have passed for a tick. What must not
  // appear is another key action.
  EXPECT_TRUE(Status == EFI_UNSUPPORTED || Input->Action.Kind == ACTION_KIND_TICKS);
}

TEST_F(InputObjectTest, DestroyClosesTheTickTimer) {
  size_t Before = M.Events().OpenEventCount();
  Input->Methods->Destroy(Input, 1);
  // Keeps the teardown from destroying the same object a second time.
  Input = nullptr;
  EXPECT_EQ(M.Events().OpenEventCount(), Before - 1);
}

TEST_F(EngineObjectsTest, AReadOfAPartialRecordIsNotAKey) {
  // Has modifier bits but neither a scan code nor a character. The counter below shows that the
  // record was really read, so EFI_NOT_READY does not just mean an empty queue.
  sim::KeyPress Partial;
  Partial.Shift = EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;
  TypeKey(Partial, 0);
  KEY_RECORD Key;
  EXPECT_EQ(ReadKeyTimed(&Key), EFI_NOT_READY);
  EXPECT_EQ(Con->InputCounters().PartialKeyCodes, 1u);
}

// Builds its own machine because the key code input must be absent from the start. The error
// differs from EFI_NOT_READY, so a caller can tell a missing interface from a key that has not
// come yet.
TEST(ReadKeyTimedWithoutInterface, TheFailureToFindTheKeyCodeInputIsReturned) {
  sim::Machine M;
  sim::ConsoleConfig Config;
  Config.KeyCodeInput = false;
  sim::Console &Con = M.OwnForBoot<sim::Console>(Config);
  ASSERT_EQ(Con.Install(), EFI_SUCCESS);
  ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
  KEY_RECORD Key;
  EXPECT_EQ(ReadKeyTimed(&Key), EFI_UNSUPPORTED);
}

//
// The key map.
//
KEY_RECORD KeyOf(UINT16 Scan, CHAR16 Char, UINT32 Shift) {
  // Zeroed first, so fields that are not set below cannot carry stray values into the comparison.
  KEY_RECORD Key = {};
  Key.ScanCode = Scan;
  Key.UnicodeChar = Char;
  Key.ShiftState = Shift;
  return Key;
}

constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;

TEST(KeyMapTest, TheDefaultKeyMapGivesTheEngineActions) {
  struct Case {
    const char *What;
    KEY_RECORD Key;
    UINT32 Action;
  } Cases[] = {
      {"Enter", KeyOf(0, CHAR_CARRIAGE_RETURN, kValid), ACTION_SELECT},
      {"Tab", KeyOf(0, CHAR_TAB, kValid), ACTION_NEXT},
      {"Tab without a valid shift state", KeyOf(0, CHAR_TAB, 0), ACTION_NEXT},
      {"Shift+Tab (left)", KeyOf(0, CHAR_TAB, kValid | EFI_LEFT_SHIFT_PRESSED), ACTION_PREVIOUS},
      {"Shift+Tab (right)", KeyOf(0, CHAR_TAB, kValid | EFI_RIGHT_SHIFT_PRESSED), ACTION_PREVIOUS},
      {"Ctrl+Tab", KeyOf(0, CHAR_TAB, kValid | EFI_LEFT_CONTROL_PRESSED), ACTION_NONE},
      {"Backspace", KeyOf(0, CHAR_BACKSPACE, kValid), ACTION_BACKSPACE},
      {"-", KeyOf(0, u'-', kValid), ACTION_DECREASE},
      {"space", KeyOf(0, u' ', kValid), ACTION_SPACE},
      {"+ unshifted", KeyOf(0, u'+', kValid), ACTION_INCREASE},
      {"Left", KeyOf(KEY_SCAN_LEFT, 0, kValid), ACTION_LEFT},
      {"Right", KeyOf(KEY_SCAN_RIGHT, 0, kValid), ACTION_RIGHT},
      {"Up", KeyOf(KEY_SCAN_UP, 0, kValid), ACTION_UP},
      {"Down", KeyOf(KEY_SCAN_DOWN, 0, kValid), ACTION_DOWN},
      {"Esc", KeyOf(KEY_SCAN_ESCAPE, 0, kValid), ACTION_ESCAPE},
      {"Page Up", KeyOf(KEY_SCAN_PAGE_UP, 0, kValid), ACTION_PAGE_UP},
      {"Page Down", KeyOf(KEY_SCAN_PAGE_DOWN, 0, kValid), ACTION_PAGE_DOWN},
      {"k", KeyOf(0, u'k', kValid), ACTION_KEY_K},
      {"m", KeyOf(0, u'm', kValid), ACTION_KEY_M},
      {"K is just a letter", KeyOf(0, u'K', kValid | EFI_LEFT_SHIFT_PRESSED), ACTION_LETTER},
      {"Home", KeyOf(KEY_SCAN_HOME, 0, kValid), ACTION_HOME},
      {"End", KeyOf(KEY_SCAN_END, 0, kValid), ACTION_END},
      {"another letter", KeyOf(0, u'q', kValid), ACTION_LETTER},
      {"a digit", KeyOf(0, u'7', kValid), ACTION_DIGIT},
      {"Ctrl+Left", KeyOf(KEY_SCAN_LEFT, 0, kValid | EFI_LEFT_CONTROL_PRESSED), ACTION_NONE},
      {"F1", KeyOf(0x0B, 0, kValid), ACTION_NONE},
      {"a symbol", KeyOf(0, u'#', kValid | EFI_LEFT_SHIFT_PRESSED), ACTION_NONE},
  };
  // Specific entries have to win over general ones: "k" has its own action while "K" and "q" fall
  // through to the letter action. Modifiers count too, so Left moves but Ctrl+Left gives no
  // action.
  for (Case &C : Cases) {
    EXPECT_EQ(MapDefaultKey(&C.Key), C.Action) << C.What;
    // Repeats the case through the hook to show that the default handler's answer arrives
    // unchanged.
    EXPECT_EQ(MapKeyToAction(&C.Key), C.Action) << C.What << " through hook 0xFFFF0007";
  }
}

TEST(KeyMapTest, ShiftStatesMatchByModifierPairs) {
  // Modifiers are compared in left/right pairs: 0x03 for Shift, 0x0C for Control, 0x30 for Alt,
  // 0xC0 for Logo. If both bits of a pair are wanted, either one will do; if one is wanted, it
  // must be that one; if none is wanted, none may be down. Wanting 0x33 therefore needs an Alt and
  // a Shift, and left Alt alone fails. The Menu and SysReq bits have no partner and must match
  // exactly.
  struct Case {
    UINT32 Key;
    UINT32 Wanted;
    bool Matches;
  } Cases[] = {
      {kValid, 0, true},                                                   // no modifier, valid bit ignored
      {0, 0, true},
      {kValid | EFI_LEFT_SHIFT_PRESSED, 0, false},
      {kValid | EFI_LEFT_SHIFT_PRESSED, kValid | 0x03, true},              // either shift for both
      {kValid | EFI_RIGHT_SHIFT_PRESSED, 0x03, true},
      {kValid, kValid | 0x03, false},                                      // the pair wants one of them
      {kValid | EFI_LEFT_SHIFT_PRESSED, kValid | EFI_RIGHT_SHIFT_PRESSED, false},
      {kValid | EFI_RIGHT_CONTROL_PRESSED, kValid | 0x0C, true},
      {kValid | EFI_LEFT_ALT_PRESSED | EFI_LEFT_SHIFT_PRESSED, kValid | 0x30 | 0x03, true},
      {kValid | EFI_LEFT_ALT_PRESSED, kValid | 0x30 | 0x03, false},
      {kValid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED, kValid | 0x03, false},  // control is extra
      {kValid | EFI_LEFT_LOGO_PRESSED, kValid | 0xC0, true},
      {kValid | EFI_LEFT_LOGO_PRESSED | EFI_MENU_KEY_PRESSED, kValid | 0xC0, false},
      {kValid | EFI_RIGHT_LOGO_PRESSED | EFI_MENU_KEY_PRESSED, kValid | 0xC0 | EFI_MENU_KEY_PRESSED, true},
      {kValid | EFI_SYS_REQ_PRESSED, kValid | EFI_SYS_REQ_PRESSED, true},
  };
  for (const Case &C : Cases) {
    // The result is an integer, so it is reduced to true or false before the comparison.
    EXPECT_EQ(MatchKeyShiftState(C.Key, C.Wanted) != 0, C.Matches) << std::hex << C.Key << " for " << C.Wanted;
  }
}

//
// The least of the question helpers and conditions the popups read.
//
TEST(QuestionHelperTest, TheMaximumOfANumericPasswordOrStringQuestion) {
  // NUMERIC: flags at 13 choose the value size; MinValue, MaxValue, Step follow.
  UINT8 Numeric8[17] = {IFR_OPCODE_NUMERIC, 17};
  Numeric8[13] = 0x00;
  Numeric8[15] = 200;
  UINT8 Numeric16[20] = {IFR_OPCODE_NUMERIC, 20};
  Numeric16[13] = 0x01;
  // Low byte first: 0x34 at 16 and 0x12 at 17 read as 0x1234.
  Numeric16[16] = 0x34;
  Numeric16[17] = 0x12;
  UINT8 Numeric64[38] = {IFR_OPCODE_NUMERIC, 38};
  Numeric64[13] = 0x03;
  // Only the highest byte is set, so a read cut to 32 bits would return 0.
  Numeric64[29] = 0x01;  // MaxValue at 22, its top byte
  UINT8 Password[17] = {IFR_OPCODE_PASSWORD, 17};
  // The password maximum is a 16-bit value at 15, low byte first, so 0x20 and 0x01 give 0x120, or
  // 288 characters.
  Password[15] = 0x20;
  Password[16] = 0x01;
  IFR_STRING_QUESTION String;
  BuildStringQuestion(&String, kPrompt, 24);
  // Stands for an opcode that has no maximum; it gives 0, and so does a null pointer.
  UINT8 Subtitle[7] = {0x02, 7};
  struct Case {
    const char *What;
    const UINT8 *Opcode;
    UINT64 Maximum;
  } Cases[] = {
      {"numeric, 1 byte", Numeric8, 200},
      {"numeric, 2 bytes", Numeric16, 0x1234},
      {"numeric, 8 bytes", Numeric64, 0x0100000000000000ull},
      {"password", Password, 0x120},
      {"string", reinterpret_cast<const UINT8 *>(&String), 24},
      {"subtitle", Subtitle, 0},
      {"none", nullptr, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IfrGetMaximum(C.Opcode), C.Maximum) << C.What;
  }
}

TEST(ControlConditionTest, AControlWithoutConditionsIsActiveForAFullLogin) {
  IFR_SUBTITLE_STATEMENT Statement;
  BuildSubtitleStatement(&Statement, kTitle);
  // SUPPRESS_IF FALSE END: a condition that never holds.
  const UINT8 NeverHolds[] = {0x0A, 0x82, 0x47, 0x02, 0x29, 0x02};
  // Covers the four values of a two-bit field. Shifted left by one it lands in bits 1 and 2, so 3
  // becomes 0x06 and the parsed flag in bit 0 stays as built.
  for (UINT32 Access = 0; Access < 4; Access++) {
    CONTROL_RECORD Record;
    // Rebuilt in each round because the access bits are ORed in and would otherwise pile up, and
    // because the condition from the round before must be gone.
    BuildControlRecord(&Record, NULL, CONTROL_TYPE_SUBTITLE, &Statement);
    Record.Flags |= Access << 1;
    EXPECT_EQ(GetControlCondition(&Record), CONTROL_CONDITION_ACTIVE) << "access bits " << Access;
    // The field holds the condition's address as a 64-bit integer, so the pointer is first
    // converted to an integer of its own width. The byte array has to stay alive while the record
    // is evaluated.
    Record.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(NeverHolds));
    EXPECT_EQ(GetControlCondition(&Record), CONTROL_CONDITION_ACTIVE) << "with a condition, access bits " << Access;
  }
}

}  // namespace
}  // namespace engine::testing
