// The question helpers: accessors over opcodes whose declared length is
// shorter than their fields, a question's options under suppress-ifs, the
// switch checkbox, the offset of name/value questions and the refresh of a
// control from storage.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "engine/core/defaults/DefaultImages.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "tests/engine/IfrTestSupport.h"

namespace engine::testing {
namespace {

using B = ifrbuild::IfrBuilder;

//
// Accessors over truncated opcodes.
//
struct TruncationCase {
  const char *What;
  std::function<void(B &)> Opcode;                    // one opcode, whole
  std::function<UINT64(const UINT8 *)> Accessor;
  UINTN FieldEnd;                                     // the shortest length that holds the field
  UINT64 Whole;                                       // the answer of the whole opcode
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it to name the case in failure
// output. Without it the parameter would be dumped as raw bytes.
void PrintTo(const TruncationCase &C, std::ostream *Out) { *Out << C.What; }

// Gives GetControlValueWidth the signature of an Accessor. That helper takes a control instead of
// an opcode, so the record carries only the two members set here and the rest stays zero.
UINT64 WidthOfOrderedList(const UINT8 *Opcode) {
  CONTROL_RECORD Control = {};
  Control.ControlType = CONTROL_TYPE_ORDERED_LIST;
  Control.Opcode = reinterpret_cast<UINTN>(Opcode);
  return GetControlValueWidth(&Control);
}

// Needs no engine or registered package: the accessors under test work on opcode bytes alone.
class TruncatedOpcodeTest : public ::testing::TestWithParam<TruncationCase> {};

// Two forms of each cut: the whole opcode whose length byte says less (a
// missing check reads the real field), and the cut bytes alone in an
// allocation of their size (a read past it shows under the sanitizers).
TEST_P(TruncatedOpcodeTest, AnswersOnlyFromFieldsInsideTheDeclaredLength) {
  const TruncationCase &C = GetParam();
  B Ifr;
  C.Opcode(Ifr);
  const Bytes Whole = Ifr.Bytes();
  // Guards the loop below. If the lambda had emitted more than one opcode, the size would exceed
  // the length in the low seven bits of byte 1, and the cuts would run across two opcodes.
  ASSERT_EQ(Whole.size(), Whole[1] & EFI_IFR_LENGTH_MASK);
  EXPECT_EQ(C.Accessor(Whole.data()), C.Whole);
  // Starts at 2 because the opcode byte and the length byte are the header that an accessor has to
  // read in order to learn the length.
  for (UINTN Length = 2; Length <= Whole.size(); Length++) {
    // A field that does not fit entirely answers 0, not the part that is there. For the 2-byte
    // NUMERIC minimum, which ends at 16, a length of 15 expects 0 and a length of 16 expects
    // 0x0102.
    UINT64 Expected = Length >= C.FieldEnd ? C.Whole : 0;
    // The scope bit shares this byte with the length. It is carried over so that the length is the
    // only thing that differs from the whole opcode.
    UINT8 LengthByte = static_cast<UINT8>((Whole[1] & EFI_IFR_SCOPE_BIT) | Length);
    Bytes Lying = Whole;
    Lying[1] = LengthByte;
    EXPECT_EQ(C.Accessor(Lying.data()), Expected) << "declared length " << Length;
    std::unique_ptr<UINT8[]> Cut(new UINT8[Length]);
    std::copy(Whole.begin(), Whole.begin() + Length, Cut.get());
    Cut[1] = LengthByte;
    EXPECT_EQ(C.Accessor(Cut.get()), Expected) << "cut at " << Length;
  }
}

// The fields are prompt, help, question id, varstore id, offset and flags. Apart from the flags
// they are distinct and non-zero, so reading a neighbouring field, or answering 0 for one that is
// present, fails the comparison.
const ifrbuild::Question kQuestion = {0x1111, 0x2222, 0x0033, 0x0044, 0x1234, 0};

// FieldEnd follows from the packed layout. The header takes 2 bytes, prompt and help end at 4 and
// 6, question id at 8, varstore id at 10, offset at 12 and question flags at 13. NUMERIC adds a
// flags byte (14), so 2-byte minimum, maximum and step end at 16, 18 and 20. PASSWORD has no such
// byte and ends at 15 and 17. FORM_SET puts a 16-byte GUID before its title: 2 + 16 + 2 = 20. The
// widths of STRING and PASSWORD are the maximum length times two bytes per character, so 40
// characters give 80.
INSTANTIATE_TEST_SUITE_P(
    Accessors, TruncatedOpcodeTest,
    ::testing::Values(
        TruncationCase{"help of TEXT", [](B &I) { I.Text(0x1111, 0x2222, 0x3333); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetHelpToken(O); }, 6, 0x2222},
        TruncationCase{"help of a question", [](B &I) { I.Checkbox(kQuestion, 0, false); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetHelpToken(O); }, 6, 0x2222},
        TruncationCase{"prompt of a question", [](B &I) { I.Password(kQuestion, 2, 20, false); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetPromptToken(O); }, 4, 0x1111},
        TruncationCase{"title of FORM", [](B &I) { I.Form(7, 0x4444).Unscoped(); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetTitleToken(O); }, 6, 0x4444},
        TruncationCase{"title of SUBTITLE", [](B &I) { I.Subtitle(0x5555, 0x6666); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetTitleToken(O); }, 4, 0x5555},
        TruncationCase{"title of FORM_SET", [](B &I) { I.FormSet(kVendorGuid, 0x7777, 0x8888).Unscoped(); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetTitleToken(O); }, 20, 0x7777},
        TruncationCase{"NUMERIC minimum, 2 bytes",
                       [](B &I) { I.Numeric(kQuestion, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0x0102, 0x0304, 0x0506, false); },
                       [](const UINT8 *O) { return IfrGetMinimum(O); }, 16, 0x0102},
        TruncationCase{"NUMERIC maximum, 2 bytes",
                       [](B &I) { I.Numeric(kQuestion, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0x0102, 0x0304, 0x0506, false); },
                       [](const UINT8 *O) { return IfrGetMaximum(O); }, 18, 0x0304},
        TruncationCase{"NUMERIC step, 2 bytes",
                       [](B &I) { I.Numeric(kQuestion, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0x0102, 0x0304, 0x0506, false); },
                       [](const UINT8 *O) { return IfrGetStep(O); }, 20, 0x0506},
        TruncationCase{"NUMERIC step, 8 bytes",
                       [](B &I) {
                         // Three 8-byte values after the flags byte end at 14 + 24 = 38. The bytes
                         // of the step all differ, so an answer cut to 32 bits or taken from the
                         // maximum does not match.
                         I.Numeric(kQuestion, ifrbuild::EFI_IFR_NUMERIC_SIZE_8, 1, 0x0102030405060708ull,
                                   0x1112131415161718ull, false);
                       },
                       [](const UINT8 *O) { return IfrGetStep(O); }, 38, 0x1112131415161718ull},
        TruncationCase{"PASSWORD minimum", [](B &I) { I.Password(kQuestion, 0x0A0B, 0x0C0D, false); },
                       [](const UINT8 *O) { return IfrGetMinimum(O); }, 15, 0x0A0B},
        TruncationCase{"PASSWORD maximum", [](B &I) { I.Password(kQuestion, 0x0A0B, 0x0C0D, false); },
                       [](const UINT8 *O) { return IfrGetMaximum(O); }, 17, 0x0C0D},
        TruncationCase{"STRING minimum", [](B &I) { I.String(kQuestion, 3, 40, 0, false); },
                       [](const UINT8 *O) { return IfrGetMinimum(O); }, 14, 3},
        TruncationCase{"STRING maximum", [](B &I) { I.String(kQuestion, 3, 40, 0, false); },
                       [](const UINT8 *O) { return IfrGetMaximum(O); }, 15, 40},
        TruncationCase{"width of ONE_OF", [](B &I) { I.OneOf(kQuestion, ifrbuild::EFI_IFR_NUMERIC_SIZE_4, 0, 9, 1, false); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetWidth(O); }, 14, 4},
        TruncationCase{"width of PASSWORD", [](B &I) { I.Password(kQuestion, 2, 20, false); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetWidth(O); }, 17, 40},
        TruncationCase{"width of STRING", [](B &I) { I.String(kQuestion, 3, 40, 0, false); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetWidth(O); }, 15, 80},
        TruncationCase{"offset of a question", [](B &I) { I.Checkbox(kQuestion, 0, false); },
                       [](const UINT8 *O) -> UINT64 { return IfrGetVarOffset(O, 0); }, 12, 0x1234},
        TruncationCase{"width of an ordered list", [](B &I) { I.OrderedList(kQuestion, 6, 0, false); },
                       WidthOfOrderedList, 14, 6}));

//
// Walks over a question's scope, in a registered package.
//
class QuestionScopeTest : public IfrPageTest {
 protected:
  // A control of the page for the question at the opcode.
  CONTROL_RECORD QuestionControl(const UINT8 *Opcode, UINT16 Type) const {
    // Opcodes are packed one after another without padding, so the question id may lie at an odd
    // address and has to be read unaligned.
    CONTROL_RECORD Control = ControlFor(nullptr, ReadUnaligned16(Opcode + IFR_QUESTION_ID));
    Control.Opcode = reinterpret_cast<UINTN>(Opcode);
    Control.ControlType = Type;
    Control.VariableIndex = kAlphaIndex;
    return Control;
  }

  // Copies of the two parallel lists, with the string id and the value of an option at the same
  // position. They stay usable after the pool arrays are freed.
  struct Options {
    std::vector<EFI_STRING_ID> Ids;
    std::vector<UINT64> Values;
  };
  // Runs IfrGetOptionList and takes over the two pool arrays it returns, which the caller has to
  // free. The outputs start as null and zero, so if the call fails without setting them the lists
  // come out empty and the EXPECT reports the status.
  Options OptionsOf(const CONTROL_RECORD &Control) {
    EFI_HII_HANDLE ListHandle = nullptr;
    EFI_STRING_ID *Ids = nullptr;
    UINT64 *Values = nullptr;
    UINTN Count = 0;
    BOOLEAN HasCallback = FALSE;
    UINT16 QuestionId = 0;
    EXPECT_EQ(IfrGetOptionList(&Control, &ListHandle, &Ids, &Values, &Count, &HasCallback, &QuestionId),
              EFI_SUCCESS);
    EXPECT_EQ(ListHandle, Handle);
    // Copies both arrays before the FreePool calls below release them.
    Options Out{{Ids, Ids + Count}, {Values, Values + Count}};
    FreePool(Ids);
    FreePool(Values);
    return Out;
  }
};

constexpr UINT16 kListQuestion = 40;

// The list is stored at offset 4 of "Alpha" while the condition reads question 1 at byte 0, so
// changing the condition does not touch the value of the list itself. Ids and values run in step
// (100 with 0x100), which shows that an option is skipped in both lists together.
TEST_F(QuestionScopeTest, OptionsUnderASuppressIfThatHoldsAreSkipped) {
  B Ifr = QuestionsForm();
  // Question 1 holds 3: the first suppress-if holds, the second does not.
  Ifr.OneOf({30, 31, kListQuestion, kAlphaVarStore, 4, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1)
      .Option(100, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x100)
      .SuppressIf()
      .EqIdVal(kByteQuestion, 3)
      .Option(101, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x101)
      .Option(102, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x102)
      .End()
      .Option(103, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x103)
      .SuppressIf()
      .EqIdVal(kByteQuestion, 4)
      .Option(104, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x104)
      .End()
      .Option(105, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x105)
      .End();
  Ifr.End().End();
  Install(Ifr);
  // The index counts from zero. The first one-of on the form belongs to question 1, so index 1 is
  // the list added above.
  CONTROL_RECORD Control = QuestionControl(FindOpcode(EFI_IFR_ONE_OF_OP, 1), CONTROL_TYPE_ONE_OF);
  Options Listed = OptionsOf(Control);
  EXPECT_EQ(Listed.Ids, (std::vector<EFI_STRING_ID>{100, 103, 104, 105}));
  EXPECT_EQ(Listed.Values, (std::vector<UINT64>{0x100, 0x103, 0x104, 0x105}));

  // With question 1 at 4 the other options hide.
  UINT8 Four = 4;
  // Only the cached byte changes. The package and the control stay the same, so the second answer
  // proves that the conditions are evaluated at each call and not remembered from the first one.
  ASSERT_EQ(CopyCacheBytes(TRUE, &gCurrentValues, kAlphaIndex, 0, 1, &Four), EFI_SUCCESS);
  EXPECT_EQ(OptionsOf(Control).Ids, (std::vector<EFI_STRING_ID>{100, 101, 102, 103, 105}));
}

// Lists 25 options and compares every entry of both arrays, so entries lost or mixed up while the
// arrays are enlarged would show.
TEST_F(QuestionScopeTest, TheListsGrowPastTenOptions) {
  B Ifr = QuestionsForm();
  Ifr.OneOf({30, 31, kListQuestion, kAlphaVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_8, 0, ~0ull, 1);
  Options Expected;
  for (UINT16 K = 0; K < 25; K++) {
    // The high half holds K + 1 and the low half K. K = 0 gives 0x100000000 and K = 24 gives
    // 0x1900000018, so a value stored in 32 bits would lose its upper part and fail.
    UINT64 Value = 0x100000000ull * (K + 1) + K;
    Ifr.Option(static_cast<EFI_STRING_ID>(200 + K), 0, EFI_IFR_TYPE_NUM_SIZE_64, Value);
    Expected.Ids.push_back(static_cast<EFI_STRING_ID>(200 + K));
    Expected.Values.push_back(Value);
  }
  Ifr.End().End().End();
  Install(Ifr);
  Options Listed = OptionsOf(QuestionControl(FindOpcode(EFI_IFR_ONE_OF_OP, 1), CONTROL_TYPE_ONE_OF));
  EXPECT_EQ(Listed.Ids, Expected.Ids);
  EXPECT_EQ(Listed.Values, Expected.Values);
}

struct CheckboxCase {
  const char *What;
  std::function<void(B &)> Checkbox;  // the checkbox and what follows it
  UINT16 Type;
};
void PrintTo(const CheckboxCase &C, std::ostream *Out) { *Out << C.What; }

// Combines the page fixture with parameters. WithParamInterface is used because QuestionScopeTest
// already derives from ::testing::Test, and TestWithParam would bring in a second copy of that
// base.
class CheckboxTypeTest : public QuestionScopeTest, public ::testing::WithParamInterface<CheckboxCase> {};

TEST_P(CheckboxTypeTest, ASwitchGuidInTheScopeMakesASwitch) {
  B Ifr = QuestionsForm();
  GetParam().Checkbox(Ifr);
  Ifr.End().End();
  Install(Ifr);
  // FindOpcode without an index gives the first checkbox. In the case with two questions the
  // verdict is therefore about the one whose own scope holds no GUID.
  EXPECT_EQ(GetCheckboxControlType(FindOpcode(EFI_IFR_CHECKBOX_OP)), GetParam().Type);
}

constexpr EFI_GUID kOtherGuid = {0x7FDE1BF0, 0xD936, 0x4E50, {0xAE, 0xF6, 0x56, 0xA1, 0x6D, 0x46, 0x1C, 0xB7}};
const ifrbuild::Question kCheckbox = {30, 31, 41, kAlphaVarStore, 0, 0};

// What decides is whether the switch GUID lies between the checkbox and the END that closes its
// scope. With the third Checkbox argument false no scope is opened, and the GUID that follows is a
// sibling. In the empty scope the END comes first, with the same result.
INSTANTIATE_TEST_SUITE_P(
    Scopes, CheckboxTypeTest,
    ::testing::Values(
        CheckboxCase{"a switch GUID", [](B &I) { I.Checkbox(kCheckbox, 0).GuidOp(gSwitchCheckboxGuid).End(); },
                     CONTROL_TYPE_SWITCH},
        CheckboxCase{"a switch GUID behind a default",
                     [](B &I) {
                       // The default comes first in the scope, so a check of only the opcode right
                       // behind the checkbox would miss the GUID.
                       I.Checkbox(kCheckbox, 0).Default(0, EFI_IFR_TYPE_BOOLEAN, 1).GuidOp(gSwitchCheckboxGuid).End();
                     },
                     CONTROL_TYPE_SWITCH},
        CheckboxCase{"another GUID", [](B &I) { I.Checkbox(kCheckbox, 0).GuidOp(kOtherGuid).End(); },
                     CONTROL_TYPE_CHECKBOX},
        CheckboxCase{"no scope", [](B &I) { I.Checkbox(kCheckbox, 0, false).GuidOp(gSwitchCheckboxGuid); },
                     CONTROL_TYPE_CHECKBOX},
        CheckboxCase{"an empty scope", [](B &I) { I.Checkbox(kCheckbox, 0).End().GuidOp(gSwitchCheckboxGuid); },
                     CONTROL_TYPE_CHECKBOX},
        CheckboxCase{"a switch GUID of the next question",
                     [](B &I) {
                       // The default makes the scope non-empty, so the walk really starts and has
                       // to stop at the END. Running on would reach the GUID of question 42.
                       I.Checkbox(kCheckbox, 0).Default(0, EFI_IFR_TYPE_BOOLEAN, 1).End();
                       I.Checkbox({30, 31, 42, kAlphaVarStore, 1, 0}, 0).GuidOp(gSwitchCheckboxGuid).End();
                     },
                     CONTROL_TYPE_CHECKBOX}));

// A whole EQ_ID_VAL takes 6 bytes: the header, a 2-byte question id and a 2-byte value. Cut to 4
// it still names its question but holds no value, and reading on would take the bytes of the
// checkbox behind it. The second suppress-if is whole and shows the normal answers.
TEST_F(QuestionScopeTest, ATruncatedComparisonGivesNoSuppressIfValue) {
  B Ifr = QuestionsForm();
  // SUPPRESS_IF, an EQ_ID_VAL cut after its question id, the target.
  Ifr.SuppressIf().Opcode(EFI_IFR_EQ_ID_VAL_OP, 4, {kByteQuestion, 0}).Checkbox(kCheckbox, 0, false).End();
  Ifr.SuppressIf().EqIdVal(kByteQuestion, 0x0BCD).Checkbox({30, 31, 42, kAlphaVarStore, 1, 0}, 0, false).End();
  Ifr.End().End();
  Install(Ifr);
  EXPECT_EQ(IfrGetSuppressIfValue(FindOpcode(EFI_IFR_SUPPRESS_IF_OP), FindOpcode(EFI_IFR_CHECKBOX_OP)),
            NO_SUPPRESS_IF_VALUE);
  EXPECT_EQ(IfrGetSuppressIfValue(FindOpcode(EFI_IFR_SUPPRESS_IF_OP, 1), FindOpcode(EFI_IFR_CHECKBOX_OP, 1)), 0x0BCD);
  CONTROL_RECORD Control = ControlFor(FindOpcode(EFI_IFR_SUPPRESS_IF_OP));
  Control.Opcode = reinterpret_cast<UINTN>(FindOpcode(EFI_IFR_CHECKBOX_OP));
  // The question id inside the cut comparison is readable, yet the control gets index 0 and not
  // the variable of question 1. The comparison counts only when it is complete.
  EXPECT_EQ(GetConditionVariableIndex(&Control), 0u);
  Control = ControlFor(FindOpcode(EFI_IFR_SUPPRESS_IF_OP, 1));
  Control.Opcode = reinterpret_cast<UINTN>(FindOpcode(EFI_IFR_CHECKBOX_OP, 1));
  EXPECT_EQ(GetConditionVariableIndex(&Control), kAlphaIndex);
}

//
// Refresh from storage: the one-of of question 1 (byte 0 of "Alpha") and
// the numeric of question 2 (bytes 4-7).
//
struct RefreshCase {
  const char *What;
  // Position 0 is the one-of of question 1 and position 1 the numeric of question 2.
  UINT32 Position;              // of the control on the page
  std::optional<Bytes> Stored;  // "Alpha" in storage at the refresh; none: absent
  // Covers the whole 8-byte variable, so a refresh that writes outside the bytes of its own
  // question fails too.
  Bytes CachedAfter;
};
void PrintTo(const RefreshCase &C, std::ostream *Out) { *Out << C.What; }

class RefreshTest : public QuestionScopeTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTest, TheCacheTakesWhatStorageHolds) {
  const RefreshCase &C = GetParam();
  Install(QuestionsForm());
  CONTROL_RECORD *Control = GetPageControl(GetPageRecord(0), C.Position);
  ASSERT_NE(Control, nullptr);
  // The cache holds values storage does not have yet (seeded defaults).
  Bytes Seeded = {9, 8, 7, 6, 5, 4, 3, 2};
  // Seeding has to come after Install and before the refresh. The descending bytes differ from the
  // stored ones, so each byte of the result tells whether it came from the cache or from storage.
  ASSERT_EQ(CopyCacheBytes(TRUE, &gCurrentValues, kAlphaIndex, 0, Seeded.size(), Seeded.data()), EFI_SUCCESS);
  if (C.Stored) {
    Store(u"Alpha", kAlphaGuid, *C.Stored);
  } else {
    ASSERT_TRUE(M.Variables().Remove(u"Alpha", kAlphaGuid));
  }
  // Success is expected in all four cases: an absent or short variable is no error for the
  // refresh, it just leaves the cache alone.
  EXPECT_EQ(RefreshControlValue(Control), EFI_SUCCESS);
  EXPECT_EQ(Value(kAlphaIndex, 0, 8), C.CachedAfter);
}

// Stored variables consist of ones. Question 2 needs bytes 4 to 7, so the 6-byte variable covers
// only its first two; those are not copied either, and the cache keeps 5, 4, 3, 2 instead of a
// mixture.
INSTANTIATE_TEST_SUITE_P(
    Storage, RefreshTest,
    ::testing::Values(
        RefreshCase{"a stored byte replaces the cached one", 0, Bytes(8, 1), {1, 8, 7, 6, 5, 4, 3, 2}},
        RefreshCase{"stored bytes replace the cached ones", 1, Bytes(8, 1), {9, 8, 7, 6, 1, 1, 1, 1}},
        RefreshCase{"an absent variable leaves the cache", 0, std::nullopt, {9, 8, 7, 6, 5, 4, 3, 2}},
        RefreshCase{"a variable too short for the question leaves the cache", 1, Bytes(6, 1),
                    {9, 8, 7, 6, 5, 4, 3, 2}}));

//
// Offsets of questions in name/value varstores.
//
constexpr UINT64 kFormsetA = 0xA000;
constexpr UINT64 kFormsetB = 0xB000;

struct OffsetCase {
  const char *What;
  UINT64 ControlHandle;
  // Unique only within a formset. Id 1 names a buffer store in formset A and a name/value store in
  // formset B, so a lookup needs the handle as well.
  UINT16 VarStoreId;
  UINT16 Offset;
};
void PrintTo(const OffsetCase &C, std::ostream *Out) { *Out << C.What; }

class VarOffsetTest : public EngineTest, public ::testing::WithParamInterface<OffsetCase> {};

// Formset A has buffer varstore 1 and name/value varstore 2, formset B
// name/value varstore 1; the engine's current page is one of B.
TEST_P(VarOffsetTest, NameValueQuestionsOfEveryFormsetHaveOffsetZero) {
  const OffsetCase &C = GetParam();
  VARIABLE_RECORD Buffer = Var(u"Alpha", kAlphaGuid, 8);
  Buffer.VarStoreId = 1;
  VARIABLE_RECORD NamesOfA = Var(u"NamesA", kAlphaGuid, 8, VARIABLE_KIND_NAME_VALUE);
  NamesOfA.VarStoreId = 2;
  VARIABLE_RECORD NamesOfB = Var(u"NamesB", kAlphaGuid, 8, VARIABLE_KIND_NAME_VALUE);
  NamesOfB.VarStoreId = 1;
  LoadVariables({{47, Buffer}, {48, NamesOfA}, {49, NamesOfB}});
  GetVariableRecord(47)->HiiHandle = kFormsetA;
  GetVariableRecord(48)->HiiHandle = kFormsetA;
  GetVariableRecord(49)->HiiHandle = kFormsetB;
  ASSERT_NE(GetPageRecord(0), nullptr);
  // Makes B the formset of the current page. A lookup that used the page's handle instead of the
  // ControlHandle passed in would then pick the wrong store for the questions of A.
  GetPageRecord(0)->HiiHandle = kFormsetB;
  gCurrentPageIndex = 0;

  B Ifr;
  // In the question header the offset shares its two bytes with the string id of the name in a
  // name/value store. That is why 0x0123 must not come back as an offset for such a store.
  Ifr.Numeric({5, 6, 1, C.VarStoreId, 0x0123, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, false);
  EXPECT_EQ(IfrGetVarOffset(Ifr.Bytes().data(), C.ControlHandle), C.Offset);
}

// Id 1 of formset A is the buffer and keeps 0x0123, though the same id in B would give 0. Id 2
// does not exist in B, so the opcode's own offset stands; a search by id alone would find the
// name/value store of A and answer 0.
INSTANTIATE_TEST_SUITE_P(
    Formsets, VarOffsetTest,
    ::testing::Values(OffsetCase{"name/value of a formset other than the current page's", kFormsetA, 2, 0},
                      OffsetCase{"buffer whose id is name/value in the current page's formset", kFormsetA, 1, 0x0123},
                      OffsetCase{"name/value of the current page's formset", kFormsetB, 1, 0},
                      OffsetCase{"an id the formset does not have", kFormsetB, 2, 0x0123}));

}  // namespace
}  // namespace engine::testing
