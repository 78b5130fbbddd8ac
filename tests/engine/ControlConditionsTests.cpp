// Control conditions: constant conditions and the access bits over them at
// each login level, then parsed formsets: nested and sibling conditions,
// the error-condition records, a question's READ, WRITE and DEFAULT terms,
// hidden options, and the no-submit check before a save.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/popups/EngineObjects.h"
#include "engine/core/security/Passwords.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "sim/devices/Console.h"
#include "sim/Machine.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;
using ifrbuild::EFI_IFR_NUMERIC_SIZE_1;

// Checks the one-byte condition code that GetControlCondition gives for a control record, and the
// callers that act on such codes. The first tests point a hand-built record at raw opcode bytes.
// The later ones build a formset with IfrBuilder, register and parse it, reload the variable
// cache, then look records up by question id or type. Question values travel through the variable
// cache: a test sets a byte of "Store", asks for the code again and compares. The login level, the
// registered package ranges, gValueWritten and the recorded message boxes are globals, so fixtures
// or tests reset them before they can affect a later check.
constexpr UINT8 kSuppressIf = 0x0A;
constexpr UINT8 kNoSubmitIf = 0x10;
constexpr UINT8 kGrayOutIf = 0x19;
constexpr UINT8 kTrue = 0x46;
constexpr UINT8 kFalse = 0x47;
constexpr UINT8 kEnd = 0x29;
constexpr UINT8 kOneOf = 0x05;
constexpr UINT8 kAnd = 0x15;

// Ifr is a run of opcodes, each starting with an opcode byte and a length byte whose top bit opens
// a scope. 0x82 is thus a two-byte opcode with a scope, 0x84 a four-byte one, and a plain 2 a
// two-byte opcode without a scope.
struct ConditionCase {
  const char *What;
  Bytes Ifr;        // from the condition opcode on
  UINT32 Access;    // the record's access bits
  UINT8 Condition;  // the code expected
};
void PrintTo(const ConditionCase &C, std::ostream *Out) { *Out << C.What; }

// A subtitle record whose condition is the given bytes, registered as a
// package the evaluator may read.
class RawConditionTest : public ::testing::Test {
 protected:
  // The registered range points into a byte vector local to the test body, so it must not stay
  // registered for the next test. The login level is a global and would carry over in the same
  // way.
  void TearDown() override {
    IfrFreePackageRanges();
    gLoginLevel = LOGIN_NOBODY;
  }
  // Ifr is taken by reference because the record keeps its raw address: the caller's vector must
  // outlive every evaluation and must not be resized. Access sits in the flags from bit 1 up, so
  // access 2 sets 0x4. The range is registered because the evaluator reads conditions inside known
  // packages.
  CONTROL_RECORD Record(Bytes &Ifr, UINT32 Access) {
    BuildSubtitleStatement(&m_statement, 1);
    CONTROL_RECORD Control;
    BuildControlRecord(&Control, NULL, CONTROL_TYPE_SUBTITLE, &m_statement);
    Control.Flags |= Access << 1;
    Control.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Ifr.data()));
    EXPECT_EQ(IfrAddPackageRange(Ifr.data(), Ifr.size()), EFI_SUCCESS);
    return Control;
  }

  sim::Machine M;
  IFR_SUBTITLE_STATEMENT m_statement;
};

class ConstantConditionTest : public RawConditionTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ConstantConditionTest, GivesTheCodeOfTheConditionThatHolds) {
  const ConditionCase &C = GetParam();
  // The parameter is const and shared, while Record needs a mutable vector that stays alive until
  // the evaluation below.
  Bytes Ifr = C.Ifr;
  CONTROL_RECORD Control = Record(Ifr, C.Access);
  // At a full login, access 0 leaves the condition in force while access 2 yields ACTIVE, so the
  // last case of the table tells the two apart.
  gLoginLevel = LOGIN_FULL;
  EXPECT_EQ(GetControlCondition(&Control), C.Condition);
}

// Expressions are in postfix order. TRUE TRUE AND leaves one true value, so the suppress-if holds;
// TRUE AND lacks an operand, so the expression fails and counts as not holding. The same goes for
// an expression that runs out of bytes before its END. In the no-submit case the bytes 0x10, 0 are
// the error string id, which has to be stepped over to reach the expression.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConstantConditionTest,
    ::testing::Values(
        ConditionCase{"suppress-if true", {kSuppressIf, 0x82, kTrue, 2, kEnd, 2}, 0, CONTROL_CONDITION_SUPPRESSED},
        ConditionCase{"suppress-if false", {kSuppressIf, 0x82, kFalse, 2, kEnd, 2}, 0, CONTROL_CONDITION_ACTIVE},
        ConditionCase{"suppress-if true around a question",
                      {kSuppressIf, 0x82, kTrue, 2, kOneOf, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kEnd, 2},
                      0,
                      CONTROL_CONDITION_SUPPRESSED},
        ConditionCase{"gray-out-if true", {kGrayOutIf, 0x82, kTrue, 2, kEnd, 2}, 0, CONTROL_CONDITION_GRAYED_OUT},
        ConditionCase{
            "no-submit-if true", {kNoSubmitIf, 0x84, 0x10, 0, kTrue, 2, kEnd, 2}, 0, CONTROL_CONDITION_NO_SUBMIT},
        ConditionCase{"an expression of more than one term",
                      {kSuppressIf, 0x82, kTrue, 2, kTrue, 2, kAnd, 2, kEnd, 2},
                      0,
                      CONTROL_CONDITION_SUPPRESSED},
        ConditionCase{"an expression that fails", {kSuppressIf, 0x82, kTrue, 2, kAnd, 2, kEnd, 2}, 0,
                      CONTROL_CONDITION_ACTIVE},
        ConditionCase{"a condition without END", {kGrayOutIf, 0x82, kTrue, 2}, 0, CONTROL_CONDITION_ACTIVE},
        ConditionCase{
            "access bits win at a full login", {kSuppressIf, 0x82, kTrue, 2, kEnd, 2}, 2, CONTROL_CONDITION_ACTIVE}));

TEST(StoredRecordTest, AStoredRecordsConditionIsAnOffsetAndIsNotRead) {
  sim::Machine M;
  IFR_SUBTITLE_STATEMENT Statement;
  BuildSubtitleStatement(&Statement, 1);
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_SUBTITLE, &Statement);
  // Without the parsed flag, Condition is no address. Following 0x40 as a pointer would read stray
  // memory, so the evaluation has to give ACTIVE without looking at it.
  Record.Flags &= ~CONTROL_FLAG_PARSED;
  Record.Condition = 0x40;
  EXPECT_EQ(GetControlCondition(&Record), CONTROL_CONDITION_ACTIVE);
}

//
// Access bits and the login level.
//
struct AccessCase {
  // The value before shifting, 0 to 3; Record moves it into its place in the flags.
  UINT32 Access;
  UINT32 Level;
  UINT8 Condition;
};
void PrintTo(const AccessCase &C, std::ostream *Out) {
  *Out << "access " << C.Access << " at login level " << C.Level;
}

class AccessBitsTest : public RawConditionTest, public ::testing::WithParamInterface<AccessCase> {};

// Under a suppress-if that holds: the access bits replace it.
TEST_P(AccessBitsTest, DecideOverTheConditionsAtEachLoginLevel) {
  const AccessCase &C = GetParam();
  // The condition holds in every case, so ACTIVE or GRAYED_OUT can only come from the access bits
  // taking its place.
  Bytes Ifr = {kSuppressIf, 0x82, kTrue, 2, kEnd, 2};
  CONTROL_RECORD Control = Record(Ifr, C.Access);
  gLoginLevel = C.Level;
  EXPECT_EQ(GetControlCondition(&Control), C.Condition);
}

// Access 0 leaves the decision to the condition, and 1 gives ACTIVE at each level. Access 2 grays
// out and 3 suppresses, but only at the user level; with nobody logged in or at a full login both
// give ACTIVE, even over the suppress-if that holds.
INSTANTIATE_TEST_SUITE_P(
    Levels, AccessBitsTest,
    ::testing::Values(AccessCase{0, LOGIN_NOBODY, CONTROL_CONDITION_SUPPRESSED},
                      AccessCase{0, LOGIN_USER, CONTROL_CONDITION_SUPPRESSED},
                      AccessCase{0, LOGIN_FULL, CONTROL_CONDITION_SUPPRESSED},
                      AccessCase{1, LOGIN_NOBODY, CONTROL_CONDITION_ACTIVE},
                      AccessCase{1, LOGIN_USER, CONTROL_CONDITION_ACTIVE},
                      AccessCase{1, LOGIN_FULL, CONTROL_CONDITION_ACTIVE},
                      AccessCase{2, LOGIN_NOBODY, CONTROL_CONDITION_ACTIVE},
                      AccessCase{2, LOGIN_USER, CONTROL_CONDITION_GRAYED_OUT},
                      AccessCase{2, LOGIN_FULL, CONTROL_CONDITION_ACTIVE},
                      AccessCase{3, LOGIN_NOBODY, CONTROL_CONDITION_ACTIVE},
                      AccessCase{3, LOGIN_USER, CONTROL_CONDITION_SUPPRESSED},
                      AccessCase{3, LOGIN_FULL, CONTROL_CONDITION_ACTIVE}));

//
// Parsed formsets.
//
constexpr UINT16 kTarget = 1;  // the question whose code is looked at, "Store" byte 0
constexpr UINT16 kOther = 2;   // byte 1
constexpr UINT16 kThird = 3;   // byte 2
// The id by which questions name "Store" inside the formset, as opposed to kStoreIndex, its place
// in the variable table.
constexpr UINT16 kStoreId = 1;
constexpr UINT32 kStoreIndex = 40;

// The offset in "Store" is the id less one, so question 3 lives in byte 2. SetByte and GetByte
// compute the same offset and must change along with this. Ids start at 1, since 0 would wrap to
// offset 65535.
ifrbuild::Question Byte(UINT16 QuestionId) {
  return {20, 21, QuestionId, kStoreId, static_cast<UINT16>(QuestionId - 1), 0};
}
// A one-byte numeric question of "Store", its scope closed.
IfrBuilder &Question(IfrBuilder &I, UINT16 QuestionId) {
  // The END here closes the numeric's own scope. An End() chained onto the result therefore closes
  // whatever encloses the question, which is how the cases below count their ENDs.
  return I.Numeric(Byte(QuestionId), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1).End();
}

class ParsedConditionTest : public FormsetParserTest {
 protected:
  // The level is put back before the base class takes down what it set up.
  void TearDown() override {
    gLoginLevel = LOGIN_NOBODY;
    FormsetParserTest::TearDown();
  }

  // Parses a formset of the platform-setup class over "Store" whose forms
  // Body writes. "Store" is a variable of the table whose writes count as
  // changes of the user's values.
  void ParseForms(const std::function<void(IfrBuilder &)> &Body,
                  std::vector<std::pair<EFI_STRING_ID, std::u16string>> Texts = {}) {
    // The variables are loaded before the parse so that the formset's "Store" can be matched with
    // its table entry; both sides give the same name, GUID and size of 32 bytes.
    LoadVariables({{18, DynamicPageCountRecord()}, {kStoreIndex, Var(u"Store", kStoreGuid, 32)}});
    IfrBuilder Ifr = Formset(kFormsetA, [&](IfrBuilder &I) {
      I.VarStore(kStoreGuid, kStoreId, 32, "Store");
      Body(I);
    });
    Handle = Register(Ifr.FormsPackage(), {}, std::move(Texts));
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    // SetByte and GetByte work on the cached values, so the cache is filled once the formset is
    // parsed. An ASSERT here leaves this function only; the calling test goes on.
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }
  // One form holding what Body writes.
  void ParseForm(const std::function<void(IfrBuilder &)> &Body,
                 std::vector<std::pair<EFI_STRING_ID, std::u16string>> Texts = {}) {
    // Body must close each scope it opens, because a single END follows it and is meant for the
    // form.
    ParseForms(
        [&](IfrBuilder &I) {
          I.Form(1, 10);
          Body(I);
          I.End();
        },
        std::move(Texts));
  }

  // The question's own record.
  CONTROL_RECORD *Control(UINT16 QuestionId) {
    // Takes the first match in table and page order. Empty slots are skipped, and so are records
    // with a zero Opcode, which lets a caller turn Opcode into a pointer to the question's bytes.
    for (PAGE_RECORD *Page : PagesOf(Handle)) {
      for (CONTROL_RECORD *C : ControlsOf(Page)) {
        if (C != nullptr && C->QuestionId == QuestionId && C->Opcode != 0) {
          return C;
        }
      }
    }
    // This marks the test as failed without stopping it, so callers still have to deal with the
    // null.
    ADD_FAILURE() << "no record of question " << QuestionId;
    return nullptr;
  }
  // The records of a type, in table and page order.
  std::vector<CONTROL_RECORD *> Records(UINT16 Type) {
    std::vector<CONTROL_RECORD *> Out;
    for (PAGE_RECORD *Page : PagesOf(Handle)) {
      for (CONTROL_RECORD *C : ControlsOf(Page)) {
        // The type shares its field with other bits, which the mask removes before the comparison.
        if (C != nullptr && (C->ControlType & CONTROL_TYPE_MASK) == Type) {
          Out.push_back(C);
        }
      }
    }
    return Out;
  }
  UINT8 Code(UINT16 QuestionId) {
    CONTROL_RECORD *C = Control(QuestionId);
    // A missing record has already failed the test in Control; 0xEE only keeps a null pointer out
    // of the evaluator.
    return C != nullptr ? GetControlCondition(C) : 0xEE;
  }
  // Goes through the ordinary write path, so it can set gValueWritten itself. Tests that watch
  // that flag clear it after calling this.
  void SetByte(UINT16 QuestionId, UINT8 Value) {
    CONTROL_RECORD *C = Control(QuestionId);
    ASSERT_NE(C, nullptr);
    ASSERT_EQ(SetVariableValue(C->VariableIndex, QuestionId - 1, 1, &Value), EFI_SUCCESS);
  }
  UINT8 GetByte(UINT16 QuestionId) {
    CONTROL_RECORD *C = Control(QuestionId);
    // Preset to a value no test expects, so that a failed read cannot pass for a match.
    UINT8 Value = 0xEE;
    EXPECT_EQ(GetVariableValue(C->VariableIndex, QuestionId - 1, 1, &Value, FALSE), EFI_SUCCESS);
    return Value;
  }

  // Set by ParseForms and needed by Control and Records, which find the formset's pages through
  // it.
  EFI_HII_HANDLE Handle = nullptr;
};

struct NestingCase {
  const char *What;
  std::function<void(IfrBuilder &)> Form;  // the body of one form holding kTarget
  UINT8 Condition;
};
void PrintTo(const NestingCase &C, std::ostream *Out) { *Out << C.What; }

class NestingTest : public ParsedConditionTest, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(NestingTest, TheEnclosingConditionsFoldIntoOneCode) {
  ParseForm(GetParam().Form);
  EXPECT_EQ(Code(kTarget), GetParam().Condition);
}

// A condition of a division by zero fails: it does not hold, and what it
// encloses is walked all the same.
IfrBuilder &Failing(IfrBuilder &I) { return I.Uint8(1).Uint8(0).Divide().Zero().Equal(); }

// Suppression outranks graying whichever of the two is the outer one, and disable-if counts as
// suppression. A condition that is false or fails adds nothing, so an inner or outer gray-out
// still shows through. The sibling cases check that a condition stops counting at its END.
INSTANTIATE_TEST_SUITE_P(
    Scopes, NestingTest,
    ::testing::Values(
        NestingCase{"gray-out that holds inside a suppress-if that does not",
                    [](IfrBuilder &I) { Question(I.SuppressIf().False().GrayOutIf().True(), kTarget).End().End(); },
                    CONTROL_CONDITION_GRAYED_OUT},
        NestingCase{"gray-out inside a suppress-if that holds",
                    [](IfrBuilder &I) { Question(I.SuppressIf().True().GrayOutIf().True(), kTarget).End().End(); },
                    CONTROL_CONDITION_SUPPRESSED},
        NestingCase{"suppress-if that holds inside a gray-out that holds",
                    [](IfrBuilder &I) { Question(I.GrayOutIf().True().SuppressIf().True(), kTarget).End().End(); },
                    CONTROL_CONDITION_SUPPRESSED},
        NestingCase{"suppress-if that does not hold inside a gray-out that holds",
                    [](IfrBuilder &I) { Question(I.GrayOutIf().True().SuppressIf().False(), kTarget).End().End(); },
                    CONTROL_CONDITION_GRAYED_OUT},
        NestingCase{"disable-if that holds",
                    [](IfrBuilder &I) { Question(I.GrayOutIf().False().DisableIf().True(), kTarget).End().End(); },
                    CONTROL_CONDITION_SUPPRESSED},
        NestingCase{"a sibling suppress-if that closed before the question",
                    [](IfrBuilder &I) {
                      I.GrayOutIf().False();
                      // The END chained here closes the suppress-if around kOther, and the one
                      // after kTarget closes the gray-out. kTarget is thus inside the false
                      // gray-out alone; SUPPRESSED would mean that the closed sibling had leaked.
                      Question(I.SuppressIf().True(), kOther).End();
                      Question(I, kTarget).End();
                    },
                    CONTROL_CONDITION_ACTIVE},
        NestingCase{"a sibling gray-out that closed before the question",
                    [](IfrBuilder &I) {
                      I.SuppressIf().False();
                      Question(I.GrayOutIf().True(), kOther).End();
                      Question(I, kTarget).End();
                    },
                    CONTROL_CONDITION_ACTIVE},
        NestingCase{"a sibling gray-out with nothing inside",
                    [](IfrBuilder &I) {
                      // No question lies between this gray-out and its END, so its result has to
                      // be dropped there even though no record took it up. If it stayed open,
                      // kTarget would come out grayed.
                      I.SuppressIf().False().GrayOutIf().True().End();
                      Question(I, kTarget).End();
                    },
                    CONTROL_CONDITION_ACTIVE},
        NestingCase{"a sibling gray-out around a question of a later gray-out",
                    [](IfrBuilder &I) {
                      I.SuppressIf().False();
                      // Both gray-outs have the same opcode and parent but different results.
                      // Reusing the false one computed for kOther would make kTarget ACTIVE.
                      Question(I.GrayOutIf().False(), kOther).End();
                      Question(I.GrayOutIf().True(), kTarget).End();
                      I.End();
                    },
                    CONTROL_CONDITION_GRAYED_OUT},
        NestingCase{"a condition that fails around a gray-out that holds",
                    [](IfrBuilder &I) { Question(Failing(I.SuppressIf()).GrayOutIf().True(), kTarget).End().End(); },
                    CONTROL_CONDITION_GRAYED_OUT},
        NestingCase{"a gray-out that fails inside a gray-out that holds",
                    [](IfrBuilder &I) { Question(Failing(I.GrayOutIf().True().GrayOutIf()), kTarget).End().End(); },
                    CONTROL_CONDITION_GRAYED_OUT},
        NestingCase{"a question among a subtitle's children",
                    [](IfrBuilder &I) {
                      // The last argument gives the subtitle a scope, so the questions are its
                      // children. kTarget comes second, which checks that the gray-out outside the
                      // subtitle still applies after a first child has closed.
                      I.GrayOutIf().True().Subtitle(22, 23, 0, true);
                      Question(I, kOther);
                      Question(I, kTarget).End().End();
                    },
                    CONTROL_CONDITION_GRAYED_OUT},
        NestingCase{"a question behind a subtitle with children",
                    [](IfrBuilder &I) {
                      // The two ENDs after kOther close the gray-out and then the subtitle.
                      // kTarget is back directly under the false suppress-if, so miscounting the
                      // subtitle's scope would leave it grayed.
                      I.SuppressIf().False().Subtitle(22, 23, 0, true).GrayOutIf().True();
                      Question(I, kOther).End().End();
                      Question(I, kTarget).End();
                    },
                    CONTROL_CONDITION_ACTIVE}));

TEST_F(ParsedConditionTest, AFormsetLevelConditionReachesTheQuestionsOfItsForms) {
  ParseForms([](IfrBuilder &I) {
    // This scope opens before any form and closes after both, so each question inherits it from
    // outside its own form. The false suppress-if in the second form must not cancel it.
    I.GrayOutIf().True();
    Question(I.Form(1, 10), kOther).End();
    Question(I.Form(2, 11).SuppressIf().False(), kTarget).End().End();
    I.End();
  });
  EXPECT_EQ(Code(kOther), CONTROL_CONDITION_GRAYED_OUT);
  EXPECT_EQ(Code(kTarget), CONTROL_CONDITION_GRAYED_OUT);
}

TEST_F(ParsedConditionTest, ConditionsFollowTheQuestionsTheyTest) {
  ParseForm([](IfrBuilder &I) {
    Question(I, kOther);
    // With kOther at 0 neither test holds. At 1 the outer suppress-if holds, and at 2 only the
    // inner gray-out does. Expected is indexed by that value, and the formset is parsed once, so
    // the codes must follow the cache rather than the parse.
    I.SuppressIf().EqIdVal(kOther, 1).GrayOutIf().EqIdVal(kOther, 2);
    Question(I, kTarget).End().End();
  });
  const UINT8 Expected[] = {CONTROL_CONDITION_ACTIVE, CONTROL_CONDITION_SUPPRESSED, CONTROL_CONDITION_GRAYED_OUT};
  for (UINT8 Value = 0; Value < 3; Value++) {
    SetByte(kOther, Value);
    EXPECT_EQ(Code(kTarget), Expected[Value]) << int(Value);
  }
}

// A question's checks are records of their own.
struct CheckCase {
  const char *What;
  // Must close what it opens; the END that follows it is the question's.
  std::function<void(IfrBuilder &)> Scope;  // inside kTarget's scope
  UINT16 Type;
  UINT8 Condition;
};
void PrintTo(const CheckCase &C, std::ostream *Out) { *Out << C.What; }

class CheckRecordTest : public ParsedConditionTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckRecordTest, GivesItsCodeWhenItHolds) {
  const CheckCase &C = GetParam();
  ParseForm([&](IfrBuilder &I) {
    I.Numeric(Byte(kTarget), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
    C.Scope(I);
    I.End();
  });
  std::vector<CONTROL_RECORD *> Checks = Records(C.Type);
  ASSERT_EQ(Checks.size(), 1u);
  EXPECT_EQ(GetControlCondition(Checks[0]), C.Condition);
  // Here the conditions lie inside the question's scope, not around it, so even a suppress-if that
  // holds acts on the check record and leaves the question alone.
  EXPECT_EQ(Code(kTarget), CONTROL_CONDITION_ACTIVE) << "the question itself";
}

// A check's own code shows only when nothing around it holds: a true suppress-if or gray-out
// replaces NO_SUBMIT or INCONSISTENT with its own code, while a false one leaves it in place.
INSTANTIATE_TEST_SUITE_P(
    Checks, CheckRecordTest,
    ::testing::Values(
        CheckCase{"inconsistent-if that holds", [](IfrBuilder &I) { I.InconsistentIf(30).True().End(); },
                  CONTROL_TYPE_INCONSISTENT_IF, CONTROL_CONDITION_INCONSISTENT},
        CheckCase{"inconsistent-if that does not", [](IfrBuilder &I) { I.InconsistentIf(30).False().End(); },
                  CONTROL_TYPE_INCONSISTENT_IF, CONTROL_CONDITION_ACTIVE},
        CheckCase{"no-submit-if that holds", [](IfrBuilder &I) { I.NoSubmitIf(30).True().End(); },
                  CONTROL_TYPE_NO_SUBMIT_IF, CONTROL_CONDITION_NO_SUBMIT},
        CheckCase{"no-submit-if that holds inside a suppress-if that does not",
                  [](IfrBuilder &I) { I.SuppressIf().False().NoSubmitIf(30).True().End().End(); },
                  CONTROL_TYPE_NO_SUBMIT_IF, CONTROL_CONDITION_NO_SUBMIT},
        CheckCase{"no-submit-if that holds inside a suppress-if that holds",
                  [](IfrBuilder &I) { I.SuppressIf().True().NoSubmitIf(30).True().End().End(); },
                  CONTROL_TYPE_NO_SUBMIT_IF, CONTROL_CONDITION_SUPPRESSED},
        CheckCase{"inconsistent-if that holds inside a gray-out that holds",
                  [](IfrBuilder &I) { I.GrayOutIf().True().InconsistentIf(30).True().End().End(); },
                  CONTROL_TYPE_INCONSISTENT_IF, CONTROL_CONDITION_GRAYED_OUT}));

//
// A question's READ, WRITE and DEFAULT terms, on a form-map page.
//
class QuestionExpressionTest : public ParsedConditionTest {
 protected:
  // kTarget reads 5; with Writes it also writes its value into kOther's
  // byte, and its default expression writes it into kThird's.
  void ParseReadingQuestion(bool FormMap, bool Writes) {
    // Uses ParseForms rather than ParseForm because the kind of form is itself what varies: the
    // form-map variant makes the question carry CONTROL_FLAG_FORM_MAP_IO, which the tests assert
    // first.
    ParseForms([=](IfrBuilder &I) {
      if (FormMap) {
        I.FormMap(1, {{10, gStandardFormMethodGuid}});
      } else {
        I.Form(1, 10);
      }
      Question(I, kOther);
      Question(I, kThird);
      I.Numeric(Byte(kTarget), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1);
      I.Read().Uint8(5).End();
      if (Writes) {
        // THIS pushes the question's value and SET stores it at the given offset of "Store", here
        // byte 1, which is kOther's.
        I.Write().This().Set(kStoreId, kOther - 1, EFI_IFR_TYPE_NUM_SIZE_8).End();
        I.DefaultExpression(EFI_HII_DEFAULT_CLASS_STANDARD).This().Set(kStoreId, kThird - 1, EFI_IFR_TYPE_NUM_SIZE_8);
        // Two scopes are open at this point, the default and the value expression inside it. The
        // pair of ENDs after this block then closes the question and the form.
        I.End().End();
      }
      I.End().End();
    });
  }
};

TEST_F(QuestionExpressionTest, RunOnEveryEvaluation) {
  ParseReadingQuestion(true, true);
  ASSERT_NE(Control(kTarget)->Flags & CONTROL_FLAG_FORM_MAP_IO, 0u);
  // The bytes are reset in each round, so the second shows that the terms run again rather than
  // once per parse. Since kOther and kThird receive 5 and not 9, READ has to take effect before
  // the other two terms use the value.
  for (UINT8 Round = 0; Round < 2; Round++) {
    SetByte(kTarget, 9);
    SetByte(kOther, 0);
    SetByte(kThird, 0);
    EXPECT_EQ(Code(kTarget), CONTROL_CONDITION_ACTIVE);
    EXPECT_EQ(GetByte(kTarget), 5) << "READ rewrote the cached value";
    EXPECT_EQ(GetByte(kOther), 5) << "WRITE ran its SET";
    EXPECT_EQ(GetByte(kThird), 5) << "DEFAULT's VALUE ran its SET";
  }
}

// Pages re-evaluate their conditions at every refresh; a READ that gives
// the cached value must not mark the values as changed each time.
TEST_F(QuestionExpressionTest, AReadThatGivesTheCachedValueWritesNothing) {
  // WRITE and DEFAULT are left out because their SETs store values too; this way READ alone can
  // raise gValueWritten.
  ParseReadingQuestion(true, false);
  ASSERT_NE(Control(kTarget)->Flags & CONTROL_FLAG_FORM_MAP_IO, 0u);
  // Makes sure the question is bound to the variable whose writes are tracked, without which a
  // flag that stays FALSE would prove nothing.
  ASSERT_EQ(Control(kTarget)->VariableIndex, kStoreIndex);
  SetByte(kTarget, 5);
  for (int Round = 0; Round < 3; Round++) {
    gValueWritten = FALSE;
    EXPECT_EQ(Code(kTarget), CONTROL_CONDITION_ACTIVE);
    EXPECT_FALSE(gValueWritten) << Round;
    EXPECT_EQ(GetByte(kTarget), 5);
  }
  // The opposite case: 7 differs from the 5 that READ gives, so the value is replaced and the flag
  // goes up. The flag is cleared after SetByte, whose own write would otherwise satisfy the check.
  SetByte(kTarget, 7);
  gValueWritten = FALSE;
  EXPECT_EQ(Code(kTarget), CONTROL_CONDITION_ACTIVE);
  EXPECT_TRUE(gValueWritten) << "a changed value is written as any other";
  EXPECT_EQ(GetByte(kTarget), 5);
}

TEST_F(QuestionExpressionTest, OnlyRunForQuestionsThatAccessTheirValue) {
  // The same terms on a plain form: the flag is absent, so evaluation leaves 9 and 0 as they were
  // set.
  ParseReadingQuestion(false, true);
  ASSERT_EQ(Control(kTarget)->Flags & CONTROL_FLAG_FORM_MAP_IO, 0u);
  SetByte(kTarget, 9);
  SetByte(kOther, 0);
  EXPECT_EQ(Code(kTarget), CONTROL_CONDITION_ACTIVE);
  EXPECT_EQ(GetByte(kTarget), 9);
  EXPECT_EQ(GetByte(kOther), 0);
}

//
// Options of a one-of.
//
TEST_F(ParsedConditionTest, AnOptionUnderASuppressIfIsHiddenWhileItHolds) {
  ParseForm([](IfrBuilder &I) {
    Question(I, kOther);
    I.OneOf(Byte(kTarget), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
        .Option(24, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
        .SuppressIf()
        .EqIdVal(kOther, 1)
        .Option(25, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
        .End()
        .End();
  });
  CONTROL_RECORD *OneOf = Control(kTarget);
  ASSERT_NE(OneOf, nullptr);
  // Opcode holds the address of the question's opcode as an integer.
  const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(OneOf->Opcode));
  const UINT8 *SuppressIf = nullptr;
  const UINT8 *Option = nullptr;
  // The first option comes before any suppress-if and is passed over, which leaves the one inside
  // the suppress-if. Returning TRUE keeps the walk going.
  IfrWalkScope(Question, [&](const UINT8 *Opcode, UINTN) {
    if (Opcode[0] == EFI_IFR_SUPPRESS_IF_OP) {
      SuppressIf = Opcode;
    } else if (Opcode[0] == EFI_IFR_ONE_OF_OPTION_OP && SuppressIf != nullptr) {
      Option = Opcode;
    }
    return TRUE;
  });
  ASSERT_NE(Option, nullptr);
  // The question's own access bits do not reach its options.
  OneOf->Flags |= 3u << 1;
  // Access 3 at the user level would suppress the question itself. The option must still turn
  // ACTIVE once kOther is 0, which shows that only its suppress-if decides.
  gLoginLevel = LOGIN_USER;
  SetByte(kOther, 1);
  EXPECT_EQ(IsOptionSuppressed(OneOf, SuppressIf, Option), CONTROL_CONDITION_SUPPRESSED);
  SetByte(kOther, 0);
  EXPECT_EQ(IsOptionSuppressed(OneOf, SuppressIf, Option), CONTROL_CONDITION_ACTIVE);
}

//
// The no-submit check.
//
struct ShownBox {
  // The strings are copied, so the record does not depend on the caller's buffers after the box
  // returns.
  std::u16string Title;
  std::u16string Text;
  UINT8 Type;
};
// Global because the message box callback is a plain function pointer with no context argument.
std::vector<ShownBox> gBoxes;

// Takes the place of the real message box: it returns at once with answer 0 and success. A null
// title or message is recorded as an empty string, since a u16string cannot be built from null.
EFI_STATUS EFIAPI RecordBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
  gBoxes.push_back({Title != nullptr ? Title : u"", Message != nullptr ? Message : u"", BoxType});
  *Answer = 0;
  return EFI_SUCCESS;
}

constexpr EFI_STRING_ID kFirstError = 40;

// Three questions on two pages, each with a no-submit-if that holds while
// the question's byte is 1; question k's error is string 39 + k.
class NoSubmitTest : public ParsedConditionTest {
 protected:
  void SetUp() override {
    ParsedConditionTest::SetUp();
    // The base set-up does not know this list, so boxes of an earlier test would otherwise still
    // be in it.
    gBoxes.clear();
    // The check sits in the scope of the question whose value it tests. The two ENDs close the
    // check and then the numeric.
    auto Checked = [](IfrBuilder &I, UINT16 QuestionId) {
      I.Numeric(Byte(QuestionId), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
          .NoSubmitIf(static_cast<EFI_STRING_ID>(kFirstError + QuestionId - 1))
          .EqIdVal(QuestionId, 1)
          .End()
          .End();
    };
    ParseForms(
        [&](IfrBuilder &I) {
          I.Form(1, 10);
          Checked(I, kTarget);
          Checked(I, kOther);
          I.End().Form(2, 11);
          Checked(I, kThird);
          I.End();
        },
        {{kFirstError, u"First"}, {kFirstError + 1, u"Second"}, {kFirstError + 2, u"Third"}});
  }
  // Kept out of SetUp so that a test can run CheckNoSubmit with no message box service present.
  // The interface is a member, as the installed pointer has to stay valid for the whole test.
  void InstallPostServices() {
    m_post.ShowMessageBox = RecordBox;
    EFI_HANDLE PostHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&PostHandle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &m_post),
              EFI_SUCCESS);
  }
  // Values go to kTarget, kOther and kThird in turn, zeros included. A fourth value would name a
  // question that does not exist.
  void Hold(std::vector<UINT8> Values) {
    for (UINT16 Index = 0; Index < Values.size(); Index++) {
      SetByte(static_cast<UINT16>(kTarget + Index), Values[Index]);
    }
  }

  POST_SERVICES_INTERFACE m_post = {};
};

struct NoSubmitCase {
  std::vector<UINT8> Values;  // of the three questions
  const char16_t *Shown;      // the error shown, null for none
};
// Reads three values unconditionally, so a case has to list all of them.
void PrintTo(const NoSubmitCase &C, std::ostream *Out) {
  *Out << "values " << int(C.Values[0]) << int(C.Values[1]) << int(C.Values[2]);
}

class FirstNoSubmitTest : public NoSubmitTest, public ::testing::WithParamInterface<NoSubmitCase> {};

TEST_P(FirstNoSubmitTest, ShowsTheFirstThatHoldsInPageTableAndPageOrder) {
  ASSERT_EQ(Records(CONTROL_TYPE_NO_SUBMIT_IF).size(), 3u);
  InstallPostServices();
  Hold(GetParam().Values);
  const char16_t *Shown = GetParam().Shown;
  // The result is TRUE exactly when an error is expected, and that is what stops the save.
  EXPECT_EQ(CheckNoSubmit(), Shown != nullptr);
  if (Shown == nullptr) {
    EXPECT_TRUE(gBoxes.empty());
    return;
  }
  // One box even when several checks hold: the search ends at the first.
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].Title, u"Submit error");
  EXPECT_EQ(gBoxes[0].Text, Shown);
  EXPECT_EQ(gBoxes[0].Type, 1);
}

// With 1, 1, 1 the first question's error hides the others. With 0, 0, 1 the search has to go past
// the first page to find "Third" on the second.
INSTANTIATE_TEST_SUITE_P(Orders, FirstNoSubmitTest,
                         ::testing::Values(NoSubmitCase{{0, 0, 0}, nullptr}, NoSubmitCase{{1, 1, 1}, u"First"},
                                           NoSubmitCase{{0, 1, 1}, u"Second"}, NoSubmitCase{{0, 0, 1}, u"Third"},
                                           NoSubmitCase{{1, 0, 1}, u"First"}));

TEST_F(NoSubmitTest, WithoutThePostServicesTheErrorGoesToTheConsoleAndTheSaveStillStops) {
  sim::ConsoleConfig Config;
  // The console is installed and published before the check so that the text has somewhere to go
  // and can be read back.
  sim::Console &Con = M.OwnForBoot<sim::Console>(Config);
  ASSERT_EQ(Con.Install(), EFI_SUCCESS);
  ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
  Hold({0, 1, 0});
  EXPECT_TRUE(CheckNoSubmit());
  EXPECT_TRUE(gBoxes.empty());
  std::string Screen = Con.Text();
  // Searches for the strings instead of comparing the whole screen, so the layout is left open.
  EXPECT_NE(Screen.find("Submit error"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Second"), std::string::npos) << Screen;
}

TEST_F(NoSubmitTest, ANoSubmitCheckUnderAccessBitsNeverStopsTheSave) {
  InstallPostServices();
  Hold({1, 0, 0});
  // The first record is kTarget's check, the only one whose condition holds with these values.
  // Access 1 makes its code ACTIVE at each login level, so nothing is left to stop the save.
  Records(CONTROL_TYPE_NO_SUBMIT_IF)[0]->Flags |= 1u << 1;
  EXPECT_FALSE(CheckNoSubmit());
  EXPECT_TRUE(gBoxes.empty());
}

}  // namespace
}  // namespace engine::testing
