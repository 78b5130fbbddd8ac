// The formset parser and the page and control records over builder-made
// formsets in the simulated HII database.
#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

#include "engine/forms/VariableCache.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;
using ifrbuild::Question;
using ifrbuild::EFI_IFR_NUMERIC_SIZE_1;
using ifrbuild::EFI_IFR_NUMERIC_SIZE_2;
using ifrbuild::EFI_IFR_NUMERIC_SIZE_4;
using ifrbuild::EFI_IFR_NUMERIC_SIZE_8;

// A formset with one form holding what Body writes.
IfrBuilder OneForm(const EFI_GUID &Guid, const std::function<void(IfrBuilder &)> &Body,
                   const EFI_GUID &Class = gPlatformSetupClassGuid) {
  // Varstore 1 of 32 bytes is declared ahead of form 1, so questions written by Body can store in
  // it by naming id 1. Body must leave the form scope open, because the END behind it closes the
  // form.
  return FormsetParserTest::Formset(
      Guid,
      [&](IfrBuilder &Ifr) {
        Ifr.VarStore(kStoreGuid, 1, 32, "Store").Form(1, 10);
        Body(Ifr);
        Ifr.End();
      },
      Class);
}

TEST_F(FormsetParserTest, OnlyAcceptedClassesAddPages) {
  LoadRootOnly();
  // The four formsets share this body and differ only in GUID and class, so the class alone can
  // decide which of them get a page.
  auto Text = [](IfrBuilder &Ifr) { Ifr.Text(20, 21, 0); };
  EFI_HII_HANDLE Setup = Register(OneForm(kFormsetA, Text));
  EFI_HII_HANDLE Second = Register(OneForm(kFormsetB, Text, gSecondSetupClassGuid));
  EFI_HII_HANDLE Health = Register(OneForm(kFormsetC, Text, kDriverHealthClass));
  EFI_HII_HANDLE Front = Register(OneForm(kStoreGuid, Text, kFrontPageClass));
  ASSERT_EQ(Parse(), EFI_SUCCESS);

  EXPECT_EQ(PagesOf(Setup).size(), 1u);
  EXPECT_EQ(PagesOf(Second).size(), 1u);
  EXPECT_TRUE(PagesOf(Health).empty());
  EXPECT_TRUE(PagesOf(Front).empty());
  // Two accepted formsets are counted. Neither the refused ones nor the root page add to the
  // number.
  EXPECT_EQ(StoredPageCount(), 2u);
  ExpectConsistentTables();
}

TEST_F(FormsetParserTest, ASecondFormsPackageOfAListIsNeverSeen) {
  LoadRootOnly();
  auto Text = [](IfrBuilder &Ifr) { Ifr.Text(20, 21, 0); };
  // The first forms package is refused; the accepted one behind it is
  // not looked at.
  EFI_HII_HANDLE Handle = Register(OneForm(kFormsetA, Text, kDriverHealthClass).FormsPackage(),
                                   {OneForm(kFormsetB, Text).FormsPackage()});
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  EXPECT_TRUE(PagesOf(Handle).empty());
  // A 0 here also shows that the variable exists with its eight bytes, as StoredPageCount would
  // give all ones otherwise.
  EXPECT_EQ(StoredPageCount(), 0u);
}

TEST_F(FormsetParserTest, AListWhoseFirstFormsPackageIsNoFormsetIsNotKept) {
  LoadRootOnly();
  // This package opens with a FORM and holds no FORM_SET at all. The list gets a well-formed
  // formset as its second package, which would give a page if the parser searched on.
  IfrBuilder NoFormset;
  NoFormset.Form(1, 10).Text(20, 21, 0).End();
  EFI_HII_HANDLE Handle = Register(NoFormset.FormsPackage(), {OneForm(kFormsetB, [](IfrBuilder &Ifr) {
                                                                 Ifr.Text(20, 21, 0);
                                                               }).FormsPackage()});
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  EXPECT_TRUE(PagesOf(Handle).empty());
  EXPECT_EQ(gFormsetEntryCount, 1u);  // the root entry only
}

//
// Records.
//
struct RecordCase {
  const char *What;
  std::function<void(IfrBuilder &)> Body;
  UINT16 Type;
  // The width of the stored defaults rather than of the question: a question without a default
  // value is expected to have width 0 and an empty tail.
  UINT16 Width;
  Bytes Tail;  // manufacturing, standard, default-store entries
  // Every bit named here must be set, every bit in FlagsClear must be zero, and 0 checks nothing.
  // The refresh cases use the bits from 8 up, which count five ticks per second: 10 s gives 50,
  // while 60 s would be 300 and is held at 255 to fit its byte.
  UINT32 FlagsSet = 0;
  UINT32 FlagsClear = 0;
};
// gtest finds this function through the argument's type and prints the case by its text instead of
// dumping the bytes of the structure.
void PrintTo(const RecordCase &C, std::ostream *Out) { *Out << C.What; }

class RecordCaseTest : public FormsetParserTest, public ::testing::WithParamInterface<RecordCase> {};

// Prompt 30, help 31, question id 0x100, varstore 1, offset 4 and no flags. Varstore 1 is the one
// OneForm declares, so the question needs that wrapper or a varstore of its own.
const Question kQ = {30, 31, 0x100, 1, 4, 0};

TEST_P(RecordCaseTest, GivesTheRecord) {
  const RecordCase &C = GetParam();
  LoadRootOnly();
  // The case's Body is the whole content of the form, so its first statement becomes the first
  // control of the only page.
  EFI_HII_HANDLE Handle = Register(OneForm(kFormsetA, C.Body));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<PAGE_RECORD *> Pages = PagesOf(Handle);
  ASSERT_EQ(Pages.size(), 1u);
  std::vector<CONTROL_RECORD *> Controls = ControlsOf(Pages[0]);
  // The test reads element 0 next, which an empty vector doesn't have, so this must be an ASSERT.
  // Further controls on the page are not looked at.
  ASSERT_FALSE(Controls.empty());
  CONTROL_RECORD *Control = Controls[0];
  EXPECT_EQ(Control->ControlType, C.Type);
  EXPECT_EQ(Control->Width, C.Width);
  EXPECT_EQ(Tail(Control), C.Tail);
  EXPECT_EQ(Control->Flags & C.FlagsSet, C.FlagsSet);
  EXPECT_EQ(Control->Flags & C.FlagsClear, 0u);
  // Records made from IFR carry this flag in all cases. The links on the root page are expected
  // not to have it.
  EXPECT_EQ(Control->Flags & CONTROL_FLAG_PARSED, CONTROL_FLAG_PARSED);
  ExpectConsistentTables();
}

// Spells a value in little-endian order, the way a default lies in the record: 0x01020304 becomes
// 04 03 02 01.
Bytes U32(UINT32 V) { return {UINT8(V), UINT8(V >> 8), UINT8(V >> 16), UINT8(V >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    // The parts are joined without padding, because the values in a record's tail follow each
    // other directly.
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordCaseTest,
    ::testing::Values(
        RecordCase{"one-of of 4 bytes, standard option",
                   [](IfrBuilder &I) {
                     // The first option has no default flag and leaves no trace in the tail. The
                     // second gives the standard default, which stands behind a manufacturing
                     // default of zero. Its value lies outside the question's range of 0 to 9 and
                     // is still stored whole.
                     I.OneOf(kQ, EFI_IFR_NUMERIC_SIZE_4, 0, 9, 1)
                         .Option(40, 0, EFI_IFR_TYPE_NUM_SIZE_32, 1)
                         .Option(41, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32, 0x01020304)
                         .End();
                   },
                   CONTROL_TYPE_ONE_OF, 4, Cat({U32(0), U32(0x01020304)})},
        RecordCase{"one-of, manufacturing option",
                   [](IfrBuilder &I) {
                     // The manufacturing flag fills the first place of the tail, and the standard
                     // default behind it stays 0.
                     I.OneOf(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
                         .Option(40, EFI_IFR_OPTION_DEFAULT_MFG, EFI_IFR_TYPE_NUM_SIZE_8, 7)
                         .End();
                   },
                   CONTROL_TYPE_ONE_OF, 1, {7, 0}},
        RecordCase{"one-of without defaults: a 64-byte record",
                   [](IfrBuilder &I) {
                     // An option that is not marked as a default gives the record nothing to
                     // store. The width stays 0 and the record ends with its fixed part.
                     I.OneOf(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).Option(40, 0, EFI_IFR_TYPE_NUM_SIZE_8, 7).End();
                   },
                   CONTROL_TYPE_ONE_OF, 0, {}},
        RecordCase{"one-of width from the low two flag bits",
                   [](IfrBuilder &I) {
                     // 0x0D & 3 is 1, the code for two bytes; the bits 0x0C above it must not
                     // change the width. The standard default 5 is then stored as 5, 0 behind two
                     // zero bytes.
                     I.OneOf(kQ, 0x0D, 0, 9, 1).Option(40, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 5).End();
                   },
                   CONTROL_TYPE_ONE_OF, 2, {0, 0, 5, 0}},
        RecordCase{"checkbox with both defaults",
                   [](IfrBuilder &I) { I.Checkbox(kQ, 0x03).End(); }, CONTROL_TYPE_CHECKBOX, 1, {1, 1}},
        RecordCase{"checkbox without defaults", [](IfrBuilder &I) { I.Checkbox(kQ, 0).End(); },
                   CONTROL_TYPE_CHECKBOX, 0, {}},
        RecordCase{"default-store entries in order; id 0x20 is the manufacturing default",
                   [](IfrBuilder &I) {
                     // Each entry is a 2-byte id and the value, in the order written. Id 0 also
                     // sets the standard default to 5. Ids 1 and 0x20 both speak for the
                     // manufacturing default, and with 0x20 last the record holds 7 there, while
                     // the entry of id 1 keeps its 6.
                     I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
                         .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 5)
                         .Default(1, EFI_IFR_TYPE_NUM_SIZE_8, 6)
                         .Default(0x20, EFI_IFR_TYPE_NUM_SIZE_8, 7)
                         .End();
                   },
                   CONTROL_TYPE_NUMERIC, 1, {7, 5, 0, 0, 5, 1, 0, 6, 0x20, 0, 7}},
        RecordCase{"the standard manufacturing id 1",
                   [](IfrBuilder &I) {
                     // With no 0x20 entry, id 1 supplies the manufacturing default, so 6 stands
                     // first. The standard default stays 0 because no entry has id 0.
                     I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).Default(1, EFI_IFR_TYPE_NUM_SIZE_8, 6).End();
                   },
                   CONTROL_TYPE_NUMERIC, 1, {6, 0, 1, 0, 6}},
        RecordCase{"a default wider than the question is cut to its width",
                   [](IfrBuilder &I) {
                     // The question is one byte wide, so only the low byte 0x44 of the value is
                     // kept, both as the standard default and in the entry. Copying all four bytes
                     // would run past the space a width of 1 gives.
                     I.OneOf(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
                         .Default(0, EFI_IFR_TYPE_NUM_SIZE_32, 0x11223344)
                         .End();
                   },
                   CONTROL_TYPE_ONE_OF, 1, {0, 0x44, 0, 0, 0x44}},
        RecordCase{"a narrower default is zero-extended",
                   [](IfrBuilder &I) {
                     // The one-byte 0x99 becomes 99 00 in a two-byte question, although its top
                     // bit is set: there is no sign extension. The entries keep the order of the
                     // opcodes, so 0x20 stands ahead of 0.
                     I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_2, 0, 900, 1)
                         .Default(0x20, EFI_IFR_TYPE_NUM_SIZE_8, 0x99)
                         .Default(0, EFI_IFR_TYPE_NUM_SIZE_16, 0x1234)
                         .End();
                   },
                   CONTROL_TYPE_NUMERIC, 2, {0x99, 0, 0x34, 0x12, 0x20, 0, 0x99, 0, 0, 0, 0x34, 0x12}},
        RecordCase{"a DEFAULT without its value is refused",
                   [](IfrBuilder &I) {
                     // Four bytes are the opcode header and the default id; the type and the value
                     // are missing. The question still gets its record, but with no entry and
                     // width 0, and the parse goes on.
                     I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).Opcode(EFI_IFR_DEFAULT_OP, 4, {0, 0}).End();
                   },
                   CONTROL_TYPE_NUMERIC, 0, {}},
        RecordCase{"a default given by an expression",
                   [](IfrBuilder &I) {
                     // The default opens two scopes, one for itself and one for its value, so the
                     // third END closes the numeric. The result is known only when the expression
                     // is evaluated, so the record gets a flag and no stored value.
                     I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).DefaultExpression(0).This().End().End().End();
                   },
                   CONTROL_TYPE_NUMERIC, 0, {}, CONTROL_FLAG_EXPRESSION_DEFAULT},
        RecordCase{"refresh 10 s gives 50 ticks",
                   [](IfrBuilder &I) { I.String(kQ, 0, 8).Refresh(10).End(); }, CONTROL_TYPE_STRING, 0, {},
                   50u << 8},
        RecordCase{"refresh 60 s gives 255 ticks",
                   [](IfrBuilder &I) { I.String(kQ, 0, 8).Refresh(60).End(); }, CONTROL_TYPE_STRING, 0, {},
                   255u << 8},
        RecordCase{"a clock date refreshes every second",
                   [](IfrBuilder &I) { I.Date(kQ, 0x10).End(); }, CONTROL_TYPE_DATE, 0, {}, 5u << 8},
        RecordCase{"question flags",
                   [](IfrBuilder &I) {
                     // The shared question is constant, so the case sets its flags on a copy. Each
                     // of the three IFR flags has to appear as its own control flag.
                     Question Q = kQ;
                     Q.Flags = EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED;
                     I.Password(Q, 0, 8).End();
                   },
                   CONTROL_TYPE_PASSWORD, 0, {},
                   CONTROL_FLAG_READ_ONLY | CONTROL_FLAG_CALLBACK | CONTROL_FLAG_RESET_REQUIRED},
        RecordCase{"a reset button is a statement", [](IfrBuilder &I) { I.ResetButton(30, 31, 0); },
                   CONTROL_TYPE_RESET_BUTTON, 0, {}, 0, CONTROL_FLAG_CALLBACK | CONTROL_FLAG_READ_ONLY},
        RecordCase{"ordered list width from its containers",
                   [](IfrBuilder &I) {
                     // Three containers of one byte each make a width of 3. The buffer 3, 1, 2
                     // fills the standard default and the entry of id 0, behind a manufacturing
                     // default of three zeros.
                     I.OrderedList(kQ, 3).DefaultBytes(0, EFI_IFR_TYPE_BUFFER, {3, 1, 2}).End();
                   },
                   CONTROL_TYPE_ORDERED_LIST, 3, {0, 0, 0, 3, 1, 2, 0, 0, 3, 1, 2}}));

TEST_F(FormsetParserTest, RecordsOfAFormAreAlignedAndTheLockedFormReadOnly) {
  LoadRootOnly();
  EFI_HII_HANDLE Handle = Register(OneForm(kFormsetA, [](IfrBuilder &I) {
    I.Subtitle(1, 0, 0);
    // Type 0 is the one-byte number type. Two one-byte defaults bring this record to 66 bytes, so
    // the record after it lands on an 8-byte boundary only if the blob is padded.
    I.OneOf(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 1, 1).Option(40, EFI_IFR_OPTION_DEFAULT, 0, 1).End();
    // The opcode acts on what follows it in the form: the question before it stays editable, and
    // the numeric and the text after it become read-only.
    I.Locked();
    // Type 1 is the two-byte number type, which matches the width of this numeric.
    I.Numeric({32, 33, 0x101, 1, 6, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 5, 1).Default(0, 1, 3).End();
    I.Text(34, 35, 0);
  }));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<CONTROL_RECORD *> Controls = ControlsOf(PagesOf(Handle).at(0));
  // Five statements give five records. LOCKED has one as well, of type CONTROL_TYPE_NONE, so
  // positions on the page match the order of the statements.
  ASSERT_EQ(Controls.size(), 5u);
  EXPECT_EQ(Controls[0]->ControlType, CONTROL_TYPE_SUBTITLE);
  EXPECT_EQ(Controls[1]->Flags & CONTROL_FLAG_READ_ONLY, 0u);
  EXPECT_EQ(Controls[2]->ControlType, CONTROL_TYPE_NONE);
  EXPECT_NE(Controls[3]->Flags & CONTROL_FLAG_READ_ONLY, 0u);
  EXPECT_NE(Controls[4]->Flags & CONTROL_FLAG_READ_ONLY, 0u);
  EXPECT_EQ(Controls[1]->QuestionId, 0x100);
  EXPECT_EQ(Controls[1]->PromptStringId, 30);
  EXPECT_EQ(Controls[1]->HelpStringId, 31);
  // A control that is no reference has this marker. Page id 0 couldn't serve for it, since 0 is
  // the root page.
  EXPECT_EQ(Controls[1]->DestinationPageId, NO_DESTINATION_PAGE);
  // Both questions store in "Store".
  VARIABLE_RECORD *Store = GetVariableRecord(Controls[1]->VariableIndex);
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(std::u16string(Store->Name), u"Store");
  // The variable record belongs to the package list that declared the varstore.
  EXPECT_EQ(Store->HiiHandle, reinterpret_cast<UINT64>(Handle));
  ExpectConsistentTables();
}

TEST_F(FormsetParserTest, ConditionsInScopeAreTheOutermostOrTheFormsetLevelOne) {
  LoadRootOnly();
  IfrBuilder Ifr = Formset(kFormsetA, [](IfrBuilder &I) {
    I.Form(1, 10);
    // Each condition opens a scope that its expression shares with the statements under it. The
    // text stands inside both, and its record has room for one condition, which must be the outer
    // SUPPRESS_IF.
    I.SuppressIf().EqIdVal(0x100, 1).GrayOutIf().True();
    I.Text(20, 21, 0);
    I.End().End();
    I.Text(22, 23, 0);
    // The two checks are nested in the question's scope. Each holds its own expression, closed by
    // its own END, and the last END closes the question.
    I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).InconsistentIf(50).False().End().NoSubmitIf(51).True().End().End();
    I.End();
    // This condition stands outside any form and encloses the whole of form 2. Its controls have
    // to inherit it, as no condition inside the form applies to them.
    I.DisableIf().False();
    I.Form(2, 11).Text(24, 25, 0).End();
    I.End();
  });
  EFI_HII_HANDLE Handle = Register(Ifr);
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<PAGE_RECORD *> Pages = PagesOf(Handle);
  ASSERT_EQ(Pages.size(), 2u);
  std::vector<CONTROL_RECORD *> First = ControlsOf(Pages[0]);
  // text, text, the question, its two checks twice.
  ASSERT_EQ(First.size(), 7u);
  // Condition holds the address of an opcode in the package, stored as an integer. Reading its
  // first byte tells which kind of condition the record refers to.
  const UINT8 *SuppressIf = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(First[0]->Condition));
  ASSERT_NE(SuppressIf, nullptr);
  EXPECT_EQ(SuppressIf[0], EFI_IFR_SUPPRESS_IF_OP);
  // Both scopes were closed before this text, so a leftover condition here would mean that an END
  // did not undo its opcode.
  EXPECT_EQ(First[1]->Condition, 0);
  EXPECT_EQ(First[2]->ControlType, CONTROL_TYPE_NUMERIC);
  UINT16 Checks[] = {CONTROL_TYPE_INCONSISTENT_IF, CONTROL_TYPE_NO_SUBMIT_IF, CONTROL_TYPE_INCONSISTENT_IF,
                     CONTROL_TYPE_NO_SUBMIT_IF};
  // Records 3 to 6 are the two checks in turn, twice over, so an even K is an INCONSISTENT_IF and
  // an odd K a NO_SUBMIT_IF.
  for (int K = 0; K < 4; K++) {
    CONTROL_RECORD *Check = First[3 + K];
    EXPECT_EQ(Check->ControlType, Checks[K]) << K;
    // A check has no statement of its own to show. Its Opcode is 0, and its condition is the only
    // link to the IFR.
    EXPECT_EQ(Check->Opcode, 0u);
    const UINT8 *Own = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Check->Condition));
    ASSERT_NE(Own, nullptr);
    EXPECT_EQ(Own[0], K % 2 == 0 ? EFI_IFR_INCONSISTENT_IF_OP : EFI_IFR_NO_SUBMIT_IF_OP);
  }
  CONTROL_RECORD *Second = ControlsOf(Pages[1]).at(0);
  const UINT8 *DisableIf = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Second->Condition));
  ASSERT_NE(DisableIf, nullptr);
  EXPECT_EQ(DisableIf[0], EFI_IFR_DISABLE_IF_OP);
}

TEST_F(FormsetParserTest, ARuleCarriesItsExpressionAndLeavesTheNextControlsAlone) {
  LoadRootOnly();
  EFI_HII_HANDLE Handle = Register(OneForm(kFormsetA, [](IfrBuilder &I) {
    // The rule opens a scope for its expression, here a single TRUE, and the END closes it before
    // the text.
    I.Rule(7).True().End();
    I.Text(20, 21, 0);
  }));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<CONTROL_RECORD *> Controls = ControlsOf(PagesOf(Handle).at(0));
  ASSERT_EQ(Controls.size(), 2u);
  EXPECT_EQ(Controls[0]->ControlType, CONTROL_TYPE_RULE);
  // The rule id is kept in the field that holds the question id for questions.
  EXPECT_EQ(Controls[0]->QuestionId, 7);
  const UINT8 *Expression = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Controls[0]->Condition));
  ASSERT_NE(Expression, nullptr);
  // Here Condition points at the first opcode of the expression and not at the RULE opcode. The
  // records of conditions and checks differ in this: they point at the opcode of the condition
  // itself.
  EXPECT_EQ(Expression[0], EFI_IFR_TRUE_OP);
  EXPECT_EQ(Controls[1]->Condition, 0);
}

//
// Form maps.
//
TEST_F(FormsetParserTest, ParentsAndDestinationsFollowTheReferences) {
  LoadRootOnly();
  // A (first) refers to B; B refers to C and, without a form id, to the
  // form after it.
  IfrBuilder Ifr = Formset(kFormsetA, [](IfrBuilder &I) {
    I.Form(1, 10).Ref({40, 41, 0x200, 0, 0, 0}, 2).End();
    // The second reference gives form id 0 and question 0x300. Form 3 is the next form in the
    // package, so both references of this form must lead to the same page, one by its id and one
    // by position.
    I.Form(2, 11).Ref({42, 43, 0x201, 0, 0, 0}, 3).Ref2({44, 45, 0x202, 0, 0, 0}, 0, 0x300).End();
    I.Form(3, 12).Text(46, 47, 0).End();
    I.Form(4, 13).Text(48, 49, 0).End();
  });
  EFI_HII_HANDLE Handle = Register(Ifr);
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<PAGE_RECORD *> Pages = PagesOf(Handle);
  ASSERT_EQ(Pages.size(), 4u);
  // The first form is referred to by no other, so its parent is page 0, the root page.
  EXPECT_EQ(Pages[0]->ParentPageId, 0);
  EXPECT_EQ(Pages[1]->ParentPageId, Pages[0]->PageId);
  EXPECT_EQ(Pages[2]->ParentPageId, Pages[1]->PageId);
  std::vector<CONTROL_RECORD *> OnB = ControlsOf(Pages[1]);
  EXPECT_EQ(ControlsOf(Pages[0]).at(0)->DestinationPageId, Pages[1]->PageId);
  EXPECT_EQ(OnB.at(0)->DestinationPageId, Pages[2]->PageId);
  EXPECT_EQ(OnB.at(1)->DestinationPageId, Pages[2]->PageId);
  // The question to focus is kept as written in the IFR, though no question 0x300 exists in this
  // formset.
  EXPECT_EQ(OnB.at(1)->FocusQuestionId, 0x300);
  EXPECT_EQ(Pages[0]->Flags & PAGE_FLAG_DYNAMIC_FORMSET, PAGE_FLAG_DYNAMIC_FORMSET);
}

TEST_F(FormsetParserTest, AReferenceIntoAnotherFormsetResolvesToItsPage) {
  LoadRootOnly();
  EFI_HII_HANDLE Target = Register(Formset(kFormsetB, [](IfrBuilder &I) {
    I.Form(5, 10).Text(20, 21, 0).End();
    I.Form(6, 11).Numeric({22, 23, 0x77, 0, 0, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).End().End();
  }));
  EFI_HII_HANDLE Source = Register(OneForm(kFormsetA, [](IfrBuilder &I) {
    // Form 6 is the second form of the target, so the expected page is not the one a parser would
    // give by taking the first page of that formset.
    I.Ref3({40, 41, 0x200, 0, 0, 0}, 6, 0x77, kFormsetB);
    // No list registers kFormsetC, and neither formset has a form 9.
    I.Ref3({42, 43, 0x201, 0, 0, 0}, 9, 0x78, kFormsetC);
  }));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<PAGE_RECORD *> TargetPages = PagesOf(Target);
  ASSERT_EQ(TargetPages.size(), 2u);
  std::vector<PAGE_RECORD *> SourcePages = PagesOf(Source);
  ASSERT_EQ(SourcePages.size(), 1u);
  std::vector<CONTROL_RECORD *> Refs = ControlsOf(SourcePages[0]);
  ASSERT_EQ(Refs.size(), 2u);
  EXPECT_EQ(Refs[0]->DestinationPageId, TargetPages[1]->PageId);
  EXPECT_EQ(Refs[0]->FocusQuestionId, 0x77);
  // Parents cross formsets too: the page that holds the reference becomes the parent of the page
  // it leads to.
  EXPECT_EQ(TargetPages[1]->ParentPageId, SourcePages[0]->PageId);
  // An unknown formset: the form id is looked for in the own formset,
  // and found nowhere the form map's answer stays.
  EXPECT_EQ(Refs[1]->FocusQuestionId, 0x78);
}

TEST_F(FormsetParserTest, ManyReferencesWithoutAFormIdGrowTheFormMap) {
  LoadRootOnly();
  EFI_HII_HANDLE Handle = Register(Formset(kFormsetA, [](IfrBuilder &I) {
    // Thirty forms with three such references each make 90 references for the parser to keep track
    // of, against only 30 forms.
    for (UINT16 Form = 1; Form <= 30; Form++) {
      I.Form(Form, 10);
      for (int K = 0; K < 3; K++) {
        // Steps of 4 per form leave room for K from 0 to 2, so no question id repeats: form 1 has
        // 0x204 to 0x206 and form 2 starts at 0x208.
        I.Ref({40, 41, static_cast<UINT16>(0x200 + Form * 4 + K), 0, 0, 0}, 0);
      }
      I.End();
    }
  }));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<PAGE_RECORD *> Pages = PagesOf(Handle);
  ASSERT_EQ(Pages.size(), 30u);
  // Page 3 of the handle is form 4, and its reference must lead to form 5 at page 4, the next form
  // and not the first.
  EXPECT_EQ(ControlsOf(Pages[3]).at(0)->DestinationPageId, Pages[4]->PageId);
  ExpectConsistentTables();
}

//
// Compiled pages, root links and page ids.
//
class CompiledFormsetTest : public FormsetParserTest {
 protected:
  // Setup data for two compiled formsets, A (forms 1, 2) and B (form 1),
  // each with one page under the root; the root page links both at REF
  // slots 0 and 1. The lengths recorded are the packages' own unless
  // told otherwise.
  void LoadCompiled(UINT32 LengthA, UINT32 LengthB, UINT32 ControlStores = 0) {
    setupdata::SetupDataBuilder Builder;
    Builder.setRootFormset(kVendorGuid).setTitle(3, 4);
    // The table places the record at index 18, where the engine expects its page count variable.
    for (const VARIABLE_RECORD &Record : VariableTable({{18, DynamicPageCountRecord()}})) {
      Builder.addVariable(Record);
    }
    Builder.addFormset(kVendorGuid);
    // The indexes come from the builder, since pages name their formset by index. The formset
    // added before these two takes the place in front of them.
    UINT16 A = static_cast<UINT16>(Builder.addFormset(kFormsetA));
    UINT16 B = static_cast<UINT16>(Builder.addFormset(kFormsetB));
    // The length records follow the order of formsets A and B. A compiled formset is recognised as
    // unchanged by its package length, so swapping the two would pair each formset with the wrong
    // length.
    Builder.addLengthRecord(LengthA);
    Builder.addLengthRecord(LengthB);
    auto Filler = setupdata::SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {1, 2}, {3, 4});
    // Each entry has an id and two value bytes, as wide as the defaults given above. With
    // ControlStores at 2, the first record of the blob has a tail of 2 * 2 + 2 * 4 = 12 bytes.
    for (UINT32 K = 0; K < ControlStores; K++) {
      Filler.DefaultStores.push_back({static_cast<uint16_t>(K), {5, 6}});
    }
    // This record stands first in the blob and is listed by no page. The returned offset is
    // therefore not used further.
    uint32_t First = Builder.addControl(Filler);
    auto LinkA = setupdata::SetupDataBuilder::Control(CONTROL_TYPE_REF, 0, {}, {});
    // A compiled Opcode is an offset into a package and not an address. The first REF stands right
    // behind the header of the root package, the second one REF_LENGTH further on.
    LinkA.Record.Opcode = ROOT_PACKAGE_HEADER;
    LinkA.Record.DestinationPageId = 1;
    auto LinkB = LinkA;
    LinkB.Record.Opcode = ROOT_PACKAGE_HEADER + REF_LENGTH;
    // Page 3 is the first form of B. Pages 1 and 2 belong to A, so these ids depend on the order
    // of the addPage calls below.
    LinkB.Record.DestinationPageId = 3;
    uint32_t RootA = Builder.addControl(LinkA);
    uint32_t RootB = Builder.addControl(LinkB);
    auto Question = setupdata::SetupDataBuilder::Control(CONTROL_TYPE_TEXT, 0, {}, {});
    // The offset is 49: a package header of 4 bytes, a FORM_SET of 39 with one class GUID, and a
    // FORM of 6. Another class GUID in FormsetA would move the TEXT and make this offset wrong.
    Question.Record.Opcode = TextOffsetA;
    uint32_t TextA = Builder.addControl(Question);
    Builder.addPage(setupdata::SetupDataBuilder::Page(0, 0, {RootA, RootB}));
    auto Top = setupdata::SetupDataBuilder::Page(1, A, {TextA});
    Top.Record.FormId = 1;
    Builder.addPage(Top);
    // This page has no controls in the compiled data, which gives the test about filler records
    // its case.
    auto Sub = setupdata::SetupDataBuilder::Page(2, A, {});
    Sub.Record.FormId = 2;
    Sub.Record.ParentPageId = 1;
    Builder.addPage(Sub);
    auto OfB = setupdata::SetupDataBuilder::Page(3, B, {});
    OfB.Record.FormId = 1;
    Builder.addPage(OfB);
    (VOID)First;
    LoadSetupData(Builder);
  }

  static IfrBuilder FormsetA(int Extra = 0) {
    return Formset(kFormsetA, [Extra](IfrBuilder &I) {
      I.Form(1, 10).Text(20, 21, 0);
      // Each extra TEXT adds 8 bytes, so FormsetA(2) is 16 bytes longer than the length recorded
      // for FormsetA().
      for (int K = 0; K < Extra; K++) {
        I.Text(22, 23, 0);
      }
      I.End();
      I.Form(2, 11).End();
    });
  }
  static IfrBuilder FormsetB() {
    return Formset(kFormsetB, [](IfrBuilder &I) { I.Form(1, 12).Text(24, 25, 0).End(); });
  }
  // Where FormsetA's TEXT stands in its package (4-byte header first).
  static constexpr UINT64 TextOffsetA = 4 + 39 + 6;
};

TEST_F(CompiledFormsetTest, UnchangedFormsetsAreCopiedWithRelocatedOpcodes) {
  IfrBuilder A = FormsetA();
  // Bytes() starts at the FORM_SET, without the package header, so the TEXT stands at 49 - 4 = 45.
  // The check ties the offset compiled into the setup data to what the builder really writes.
  ASSERT_EQ(A.Bytes()[TextOffsetA - 4], EFI_IFR_TEXT_OP);
  LoadCompiled(static_cast<UINT32>(A.FormsPackage().size()), static_cast<UINT32>(FormsetB().FormsPackage().size()));
  EFI_HII_HANDLE HandleA = Register(A);
  EFI_HII_HANDLE HandleB = Register(FormsetB());
  ASSERT_EQ(Parse(), EFI_SUCCESS);

  // Both packages have their recorded length, so their pages come from the compiled data and no
  // formset counts as dynamic.
  EXPECT_EQ(StoredPageCount(), 0u);
  ASSERT_EQ(GetPageCount(), 4u);
  EXPECT_EQ(GetPageRecord(1)->HiiHandle, reinterpret_cast<UINT64>(HandleA));
  EXPECT_EQ(GetPageRecord(3)->HiiHandle, reinterpret_cast<UINT64>(HandleB));
  CONTROL_RECORD *Text = GetPageControl(GetPageRecord(1), 0);
  // The parse has turned the compiled offset 49 into an address within the registered package. The
  // byte there must be the TEXT opcode, and its prompt id follows at offset 2.
  const UINT8 *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Text->Opcode));
  ASSERT_NE(Opcode, nullptr);
  EXPECT_EQ(Opcode[0], EFI_IFR_TEXT_OP);
  EXPECT_EQ(ReadUnaligned16(Opcode + 2), 20);
  EXPECT_EQ(Text->HiiHandle, reinterpret_cast<UINT64>(HandleA));
  ExpectConsistentTables();
}

TEST_F(CompiledFormsetTest, RootLinksTakeTheirOwnSlotsAndAnAbsentFormsetKeepsNone) {
  LoadCompiled(static_cast<UINT32>(FormsetA().FormsPackage().size()),
               static_cast<UINT32>(FormsetB().FormsPackage().size()));
  // Only the second of the two linked formsets is present. If links were filled in the order in
  // which formsets are found, B would end up in the slot of A.
  EFI_HII_HANDLE HandleB = Register(FormsetB());  // A is absent
  // The second round shows that a parse starts again from the compiled values. Links that were
  // already relocated would be offset a second time if the first parse had written into the
  // compiled records.
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(Parse(), EFI_SUCCESS) << Round;
    PAGE_RECORD *Root = GetPageRecord(0);
    ASSERT_GE(Root->ControlCount, 2u);
    CONTROL_RECORD *LinkA = GetPageControl(Root, 0);
    CONTROL_RECORD *LinkB = GetPageControl(Root, 1);
    EXPECT_EQ(LinkA->HiiHandle, 0u) << Round;
    // The link stays on the page so that later slots keep their positions, but it has neither
    // handle nor opcode left to follow.
    EXPECT_EQ(LinkA->Opcode, 0u) << Round;
    EXPECT_EQ(LinkB->HiiHandle, reinterpret_cast<UINT64>(HandleB)) << Round;
    const UINT8 *Ref = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(LinkB->Opcode));
    ASSERT_NE(Ref, nullptr) << Round;
    EXPECT_EQ(Ref[0], EFI_IFR_REF_OP);
    // In a REF the prompt id lies at offset 2 and the help id at offset 4. Both must be the title
    // and help of formset B, as the link shows them in the list of that handle.
    EXPECT_EQ(ReadUnaligned16(Ref + 2), kFormsetTitle);
    EXPECT_EQ(ReadUnaligned16(Ref + 4), kFormsetHelp);
    EXPECT_EQ(LinkB->Flags & CONTROL_FLAG_PARSED, 0u);
    // The compiled records stay as built.
    const CONTROL_RECORD *Stored =
        reinterpret_cast<const CONTROL_RECORD *>(gSetupTables.StaticControlData +
                                                 reinterpret_cast<PAGE_RECORD *>(reinterpret_cast<UINT8 *>(gSetupTables.Header) +
                                                                                 gSetupTables.StaticPageTable->Offsets[0])
                                                     ->ControlOffsets[1]);
    EXPECT_EQ(Stored->Opcode, ROOT_PACKAGE_HEADER + REF_LENGTH);
    EXPECT_EQ(Stored->HiiHandle, 0u);
    ExpectConsistentTables();
  }
}

TEST_F(CompiledFormsetTest, AChangedFormsetIsParsedAfterTheCompiledPagesKeepTheirIndexes) {
  // The setup data records the length of the shorter package, so this formset no longer matches
  // and has to be parsed.
  IfrBuilder Changed = FormsetA(2);
  LoadCompiled(static_cast<UINT32>(FormsetA().FormsPackage().size()),
               static_cast<UINT32>(FormsetB().FormsPackage().size()));
  EFI_HII_HANDLE HandleA = Register(Changed);
  EFI_HII_HANDLE HandleB = Register(FormsetB());
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    // One formset was parsed. Its two forms make two pages, but the number stays 1.
    EXPECT_EQ(StoredPageCount(), 1u);
    // The four compiled places stay in the table and the two parsed pages go behind them. The
    // second round must give 6 again and not 8.
    ASSERT_EQ(GetPageCount(), 6u);
    // The dropped compiled pages stay as empty places.
    EXPECT_EQ(GetPageRecord(1)->HiiHandle, 0u);
    EXPECT_EQ(GetPageRecord(1)->ControlCount, 0u);
    EXPECT_EQ(GetPageRecord(2)->HiiHandle, 0u);
    EXPECT_EQ(GetPageRecord(3)->HiiHandle, reinterpret_cast<UINT64>(HandleB));
    std::vector<PAGE_RECORD *> Parsed = PagesOf(HandleA);
    ASSERT_EQ(Parsed.size(), 2u);
    // The parsed pages start at 4 since B must keep page id 3, which the compiled link on the root
    // page names as its destination.
    EXPECT_EQ(Parsed[0]->PageId, 4);
    // The form has its own TEXT and the two extra ones, where the compiled page had a single
    // control.
    EXPECT_EQ(ControlsOf(Parsed[0]).size(), 3u);
    ExpectConsistentTables();
  }
}

TEST_F(CompiledFormsetTest, APageWithoutControlsGetsAFillerWithoutEntries) {
  LoadCompiled(static_cast<UINT32>(FormsetA().FormsPackage().size()),
               static_cast<UINT32>(FormsetB().FormsPackage().size()), 2);
  Register(FormsetA());
  Register(FormsetB());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  // Walking the blob record by record lands on every listed record.
  std::vector<UINT32> Walked;
  // The loop has no step of its own: each record's span, its size with the padding, leads to the
  // next. A record that claims entries it has no room for would send the walk into the middle of
  // another one.
  for (UINT32 Offset = 0; Offset < GetControlBlobUsed();) {
    Walked.push_back(Offset);
    CONTROL_RECORD *Control = ControlAtOffset(Offset);
    ASSERT_NE(Control, nullptr);
    Offset += static_cast<UINT32>(ControlRecordSpan(Control));
  }
  for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      // The check runs one way only. The walk may meet records that no page lists.
      EXPECT_NE(std::find(Walked.begin(), Walked.end(), Page->ControlOffsets[Position]), Walked.end());
    }
  }
}

//
// The blobs in re-parse mode.
//
TEST_F(FormsetParserTest, ReparseReusesOnlyRecordsARemovalMarked) {
  LoadRootOnly();
  CONTROL_RECORD Live = {};
  // The zero handle is the point of this record. A live root link has one as well, so a handle of
  // 0 must not be taken as the sign of a free place.
  Live.ControlType = CONTROL_TYPE_REF;  // handle 0, like a root link
  UINT32 LiveOffset = 0;
  UINT32 RemovedOffset = 0;
  ASSERT_EQ(AppendControlRecord(&Live, sizeof(Live), &LiveOffset), EFI_SUCCESS);
  // The second record is the same as the first, so after the next call the removal mark is all
  // that tells them apart.
  ASSERT_EQ(AppendControlRecord(&Live, sizeof(Live), &RemovedOffset), EFI_SUCCESS);
  ASSERT_EQ(MarkControlRecordRemoved(RemovedOffset), EFI_SUCCESS);
  // In this mode an append may take the place of a removed record instead of growing the blob.
  gReparseMode = TRUE;
  CONTROL_RECORD New = {};
  New.HiiHandle = 0x55;
  UINT32 First = 0;
  UINT32 Second = 0;
  ASSERT_EQ(AppendControlRecord(&New, sizeof(New), &First), EFI_SUCCESS);
  ASSERT_EQ(AppendControlRecord(&New, sizeof(New), &Second), EFI_SUCCESS);
  // The mode is a global and is switched off before the checks, so that it doesn't reach what runs
  // later.
  gReparseMode = FALSE;
  // The new record has the size of the removed one and fits its place exactly. With that place
  // taken, the second append finds no marked record left and must not fall back on the live one.
  EXPECT_EQ(First, RemovedOffset);
  EXPECT_NE(Second, LiveOffset);
  EXPECT_EQ(ControlAtOffset(LiveOffset)->HiiHandle, 0u);
  EXPECT_EQ(ControlAtOffset(LiveOffset)->ControlType, CONTROL_TYPE_REF);
  // The records were appended by the test itself and not by a parse, so the test also gives the
  // blob back.
  FreeControlBlob();
}

TEST_F(FormsetParserTest, ReparseAppendsAFormThatNoRemovedPageHad) {
  LoadRootOnly();
  PAGE_RECORD Page = {};
  // This page is the only free place, and it once held form 1.
  Page.HiiHandle = PAGE_HANDLE_REMOVED;
  Page.FormId = 1;
  Page.PageId = 1;
  ASSERT_EQ(AppendPageRecord(&Page, PageRecordSize(0)), EFI_SUCCESS);
  gReparseMode = TRUE;
  PAGE_RECORD Added = {};
  Added.HiiHandle = 0x55;
  // Form 9 doesn't match the removed page, so that place stays empty for form 1 and the new page
  // goes to the end of the table.
  Added.FormId = 9;
  Added.PageId = 2;
  EXPECT_EQ(AppendPageRecord(&Added, PageRecordSize(0)), EFI_SUCCESS);
  gReparseMode = FALSE;
  // One page was there already, and the test appended two. The added page is therefore at index 2,
  // equal to its PageId.
  ASSERT_EQ(BuildPageCount(), 3u);
  EXPECT_EQ(BuildPageRecord(2)->FormId, 9);
  FreeParseState();
}

//
// Names.
//
TEST_F(FormsetParserTest, VarstoreNamesAreCutTo39CharactersAndTerminated) {
  LoadRootOnly();
  // 45 characters are six more than the 39 that a record's name is expected to keep in front of
  // its terminator.
  std::string Long(45, 'N');
  IfrBuilder Ifr = Formset(kFormsetA, [&](IfrBuilder &I) {
    I.VarStore(kStoreGuid, 1, 4, Long);
    // An unterminated name ends with its opcode.
    std::vector<UINT8> Payload;
    // The payload follows the layout of a VARSTORE: a GUID, the varstore id 2, the size 4 and then
    // the name. No NUL is appended behind the C.
    ifrbuild::PutGuid(Payload, kFormsetC);
    ifrbuild::Put16(Payload, 2);
    ifrbuild::Put16(Payload, 4);
    Payload.insert(Payload.end(), {'A', 'B', 'C'});
    // The length is 2 + 20 + 3 = 25. The next opcode starts right behind the C, so reading on to a
    // NUL would take bytes of the FORM into the name.
    I.Opcode(EFI_IFR_VARSTORE_OP, static_cast<UINT8>(2 + Payload.size()), Payload);
    I.Form(1, 10)
        .Numeric({20, 21, 1, 1, 0, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
        .End()
        .Numeric({20, 21, 2, 2, 0, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
        .End()
        .End();
  });
  EFI_HII_HANDLE Handle = Register(Ifr);
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<CONTROL_RECORD *> Controls = ControlsOf(PagesOf(Handle).at(0));
  ASSERT_EQ(Controls.size(), 2u);
  VARIABLE_RECORD *First = GetVariableRecord(Controls[0]->VariableIndex);
  VARIABLE_RECORD *Second = GetVariableRecord(Controls[1]->VariableIndex);
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  // Each question names one of the two varstores, so the variable records are reached through the
  // controls and not by a guessed index.
  EXPECT_EQ(std::u16string(First->Name), std::u16string(39, u'N'));
  EXPECT_EQ(std::u16string(Second->Name), u"ABC");
  EXPECT_EQ(First->Size, 4);
}

TEST_F(FormsetParserTest, AVarstoreOfAnEngineVariableReachesItWithoutOwningIt) {
  constexpr UINT32 kBootOrderIndex = 7;
  LoadSetupData(MinimalSetupData(VariableTable(
      {{kBootOrderIndex, Var(u"BootOrder", gEfiGlobalVariableGuid, 0, 0, kNvBsRt)}, {18, DynamicPageCountRecord()}})));
  IfrBuilder Ifr = Formset(kFormsetA, [&](IfrBuilder &I) {
    // Both varstores share the GUID of the engine's variable, but only this one has its name as
    // well.
    I.VarStore(gEfiGlobalVariableGuid, 1, 32, "BootOrder");
    I.VarStore(gEfiGlobalVariableGuid, 2, 32, "BootOrderCopy");
    I.Form(1, 10)
        .OneOf({20, 21, 1, 1, 0, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1)
        .End()
        .OneOf({20, 21, 2, 2, 0, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1)
        .End()
        .End();
  });
  EFI_HII_HANDLE Handle = Register(Ifr);
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<CONTROL_RECORD *> Controls = ControlsOf(PagesOf(Handle).at(0));
  ASSERT_EQ(Controls.size(), 2u);
  // The match of GUID and name leads the question to the engine's existing record at index 7
  // instead of a new one.
  EXPECT_EQ(Controls[0]->VariableIndex, kBootOrderIndex);
  VARIABLE_RECORD *BootOrder = GetVariableRecord(kBootOrderIndex);
  ASSERT_NE(BootOrder, nullptr);
  // The engine's record gets neither the handle of the formset nor the 32 bytes its varstore
  // declares. If it took the handle, a variable of the engine would look like property of that
  // package list.
  EXPECT_EQ(BootOrder->HiiHandle, 0u);
  EXPECT_EQ(BootOrder->Size, 0);
  EXPECT_TRUE(IsDirectVariable(kBootOrderIndex, BootOrder));
  // Another name of the same GUID is a varstore of the formset's own.
  EXPECT_NE(Controls[1]->VariableIndex, kBootOrderIndex);
  VARIABLE_RECORD *Copy = GetVariableRecord(Controls[1]->VariableIndex);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->HiiHandle, reinterpret_cast<UINT64>(Handle));
}

TEST_F(FormsetParserTest, ANameValueQuestionNamesItsVariable) {
  LoadRootOnly();
  IfrBuilder Ifr = Formset(kFormsetA, [](IfrBuilder &I) {
    // A name/value varstore has an id and a GUID but no name and no size. Both have to come from
    // the question that uses it.
    I.VarStoreNameValue(3, kStoreGuid);
    // For such a varstore the 60 is the string id of the variable's name, where other questions
    // have an offset.
    I.Form(1, 10).Numeric({20, 21, 1, 3, 60, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 9, 1).End().End();
  });
  // String 60 has to be in the registered string package, because the parser reads the name from
  // there. Its 50 characters are cut to 39, like the names of other varstores.
  EFI_HII_HANDLE Handle = Register(Ifr.FormsPackage(), {}, {{60, std::u16string(50, u'v')}});
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  CONTROL_RECORD *Control = ControlsOf(PagesOf(Handle).at(0)).at(0);
  VARIABLE_RECORD *Variable = GetVariableRecord(Control->VariableIndex);
  ASSERT_NE(Variable, nullptr);
  EXPECT_EQ(Variable->Kind, VARIABLE_KIND_NAME_VALUE);
  EXPECT_EQ(std::u16string(Variable->Name), std::u16string(39, u'v'));
  // The size is the width of the two-byte numeric, the only source for it here.
  EXPECT_EQ(Variable->Size, 2);
  EXPECT_EQ(Variable->VarStoreInfo, 60);
}

//
// Malformed IFR.
//
struct MalformedCase {
  const char *What;
  std::vector<UINT8> Forms;  // the whole forms package
  // Framing faults end the formset's parse; short fields inside a sound
  // frame read as absent.
  bool Fails = true;
};
// Names the case in the output of a failed test, where the package bytes would say little.
void PrintTo(const MalformedCase &C, std::ostream *Out) { *Out << C.What; }

std::vector<UINT8> WithBody(const std::function<void(IfrBuilder &)> &Body, bool CloseForm = true,
                            bool CloseFormset = true) {
  IfrBuilder Ifr;
  Ifr.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid}).Form(1, 10);
  // The valid text ahead of Body means that a page and a control have already been started when
  // the parser meets the fault.
  Ifr.Text(20, 21, 0);
  Body(Ifr);
  // The two switches leave scopes open at the end of the package. Cases that fail inside an opcode
  // keep both ENDs, so that the fault they write is the only one.
  if (CloseForm) {
    Ifr.End();
  }
  if (CloseFormset) {
    Ifr.End();
  }
  return Ifr.FormsPackage();
}

std::vector<MalformedCase> MalformedCases() {
  std::vector<MalformedCase> Out;
  // A length of 0 would leave the cursor on the same opcode for ever if it were accepted.
  Out.push_back({"length 0", WithBody([](IfrBuilder &I) { I.Raw({EFI_IFR_TEXT_OP, 0x00}); })});
  // An opcode header alone takes two bytes, so a length of 1 would put the next opcode inside this
  // one.
  Out.push_back({"length 1", WithBody([](IfrBuilder &I) { I.Raw({EFI_IFR_TEXT_OP, 0x01}); })});
  // The length byte 0x7F claims 127 bytes, with four present. The ENDs are left out so that
  // nothing follows the opcode.
  Out.push_back({"an opcode past the end", WithBody([](IfrBuilder &I) { I.Raw({EFI_IFR_TEXT_OP, 0x7F, 1, 2}); },
                                                   false, false)});
  Out.push_back({"a truncated question", WithBody([](IfrBuilder &I) {
                   // Eight bytes hold the prompt, the help and the question id; the rest of the
                   // question is absent. The length itself is right and the scope is closed, so
                   // the formset's parse succeeds.
                   I.Opcode(EFI_IFR_ONE_OF_OP, 8, {1, 0, 2, 0, 3, 0}, true).End();
                 }), false});
  Out.push_back({"a truncated option and default", WithBody([](IfrBuilder &I) {
                   I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_8, 0, 9, 1)
                       .Opcode(EFI_IFR_ONE_OF_OPTION_OP, 5, {1, 0, 0x10})
                       .Opcode(EFI_IFR_DEFAULT_OP, 6, {0, 0, EFI_IFR_TYPE_NUM_SIZE_64, 1})
                       .End();
                 }), false});
  Out.push_back({"a truncated REF3", WithBody([](IfrBuilder &I) {
                   // A REF2 has 17 bytes and a REF3 has 33. With 20, only three bytes of the
                   // formset GUID are there, so the reference must not be read as one into another
                   // formset.
                   I.Opcode(EFI_IFR_REF_OP, 20, std::vector<UINT8>(18, 0));
                 }), false});
  Out.push_back({"an unterminated varstore name at the end", WithBody([](IfrBuilder &I) {
                   // The fields zero, then 60 bytes of name and no NUL.
                   std::vector<UINT8> Payload(20 + 60, 'x');
                   // The first 20 bytes are the GUID, the id and the size. The opcode is 82 bytes
                   // long, within the 127 that its seven-bit length can express.
                   std::fill_n(Payload.begin(), 20, 0);
                   I.Opcode(EFI_IFR_VARSTORE_OP, static_cast<UINT8>(2 + Payload.size()), Payload);
                 }), false});
  Out.push_back({"a missing END", WithBody([](IfrBuilder &) {}, true, false)});
  Out.push_back({"missing ENDs of a question", WithBody([](IfrBuilder &I) {
                   // The numeric opens a scope and both ENDs are left out, so the package ends
                   // with the question, the form and the formset still open.
                   I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1);
                 }, false, false)});
  // Three ENDs from here and two from WithBody meet two open scopes. The formset is complete after
  // the second, and what stands behind it must not count as a fault.
  Out.push_back({"ENDs behind the formset", WithBody([](IfrBuilder &I) { I.End().End().End(); }), false});
  Out.push_back({"a FORM_MAP shorter than 22 bytes", [] {
                   IfrBuilder Ifr;
                   Ifr.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid});
                   // A FORM_MAP needs 22 bytes: the header, a form id and one method of a title id
                   // and a GUID. This one has 20 and so lacks the end of its only method.
                   Ifr.Opcode(EFI_IFR_FORM_MAP_OP, 20, std::vector<UINT8>(18, 0), true).End().End();
                   return Ifr.FormsPackage();
                 }()});
  Out.push_back({"a package length past the list", [] {
                   IfrBuilder Ifr;
                   Ifr.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid}).End();
                   // The argument replaces the length in the package header, which then reaches
                   // far beyond the list.
                   return Ifr.FormsPackage(0x7FFFFF);
                 }()});
  Out.push_back({"a package length below its header", [] {
                   IfrBuilder Ifr;
                   Ifr.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid}).End();
                   // A package header takes 4 bytes, so a length of 2 doesn't even cover the
                   // header.
                   return Ifr.FormsPackage(2);
                 }()});
  return Out;
}

class MalformedIfrTest : public FormsetParserTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedIfrTest, EndsThatFormsetWithAnErrorAndConsistentTables) {
  LoadRootOnly();
  // The sound formset shows that a fault in one list doesn't cost another list its pages.
  EFI_HII_HANDLE Good = Register(OneForm(kFormsetB, [](IfrBuilder &I) { I.Text(20, 21, 0); }));
  std::vector<UINT8> List = hiibuild::PackageListBuilder(kFormsetC).Add(GetParam().Forms).Build();
  EFI_HII_HANDLE Bad = nullptr;
  // The database may itself refuse some of these lists. The status is therefore kept and not
  // checked, which is why the test doesn't use Register, where a refusal counts as a failure.
  EFI_STATUS Added = gHiiDatabase->NewPackageList(
      gHiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Bad);
  // The overall parse succeeds even when a formset fails; the error is kept in the entry of that
  // formset.
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  ExpectConsistentTables();
  EXPECT_EQ(PagesOf(Good).size(), 1u);
  // The good formset always counts. The other one adds to it only if the database took the list
  // and the case is one the parser tolerates.
  EXPECT_EQ(StoredPageCount(), GetParam().Fails || Added != EFI_SUCCESS ? 1u : 2u);
  if (Added == EFI_SUCCESS) {
    // The last entry is skipped, as it is the root entry. Writing Index + 1 keeps the bound right
    // for a count of 0, where Count - 1 would wrap.
    for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
      if (gFormsetEntries[Index].Handle == Bad) {
        EXPECT_EQ(EFI_ERROR(gFormsetEntries[Index].ParseStatus), GetParam().Fails);
      }
    }
  }
  // A second parse starts from clean tables.
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  ExpectConsistentTables();
}

INSTANTIATE_TEST_SUITE_P(Corpus, MalformedIfrTest, ::testing::ValuesIn(MalformedCases()));

TEST_F(FormsetParserTest, ARefreshIdQuestionGetsAnEventInItsGroup) {
  LoadRootOnly();
  // The group is a GUID used nowhere else, so the one event counted below can only come from this
  // question.
  constexpr EFI_GUID kGroup = {0x7A7A7A7A, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Register(OneForm(kFormsetA, [&](IfrBuilder &I) { I.Numeric(kQ, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).RefreshId(kGroup).End(); }));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  EXPECT_EQ(GetRefreshIdEventCount(), 1u);
  // Releasing the tables also has to give back the event. TearDown makes the same call again, so
  // it must bear being called twice.
  FreeSetupTables();
  EXPECT_EQ(GetRefreshIdEventCount(), 0u);
}

TEST_F(FormsetParserTest, PackageChangesAreOnlyQueued) {
  LoadRootOnly();
  // The parse comes before the registration, so the package list arrives as a change to tables
  // that already exist.
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  UINT32 Pages = GetPageCount();
  EFI_HII_HANDLE Handle = Register(OneForm(kFormsetA, [](IfrBuilder &I) { I.Text(20, 21, 0); }));
  // The notification must not touch the page table, since a caller could be holding pointers into
  // it. It only queues the change and sets the pending flag.
  EXPECT_EQ(GetPageCount(), Pages);
  ASSERT_NE(gHiiNotifications.Newest, nullptr);
  EXPECT_EQ(gHiiNotifications.Newest->Handle, Handle);
  EXPECT_NE(gHiiNotifications.Newest->Package, nullptr);
  EXPECT_TRUE(gHiiChangesPending);
  FreeSetupTables();
  // Releasing the tables must also withdraw the engine's registrations, or the database would go
  // on calling it for later packages.
  EXPECT_EQ(Database.NotifyRegistrationCount(), 0u);
}

}  // namespace
}  // namespace engine::testing
