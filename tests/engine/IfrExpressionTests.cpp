// The IFR expression evaluator: every operator over question values of
// the current cache and strings of the formset's package, the value
// expressions of READ, WRITE and VALUE, conditions of controls, and
// malformed expressions.
#include <functional>
#include <ostream>

#include "engine/forms/ifr/ControlConditions.h"
#include "tests/engine/IfrTestSupport.h"

namespace engine::testing {
namespace {

using Build = std::function<void(ifrbuild::IfrBuilder &)>;
// What ONES pushes, and also the result of FIND when there is no match.
constexpr UINT64 kOnes = ~static_cast<UINT64>(0);

// One expression and its expected outcome. Type is compared for failures too; Number and Text
// count only on success, and which of them is read depends on Type.
struct ExpressionCase {
  const char *What;
  Build Expression;
  EFI_STATUS Status;
  UINT8 Type = EFI_IFR_TYPE_BOOLEAN;
  UINT64 Number = 0;         // numbers and booleans
  std::u16string Text = {};  // the text of a string result
};
void PrintTo(const ExpressionCase &C, std::ostream *Out) { *Out << C.What; }

ExpressionCase Holds(const char *What, Build B, bool Truth) {
  return {What, std::move(B), EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, Truth ? 1u : 0u};
}
// Type is the width of the value: 0 to 3 stand for 8, 16, 32 and 64 bits. Literals keep their own
// width, while arithmetic operators and question references give type 3.
ExpressionCase Number(const char *What, Build B, UINT8 Type, UINT64 Value) {
  return {What, std::move(B), EFI_SUCCESS, Type, Value};
}
// A failed evaluation has to leave the result with type EFI_IFR_TYPE_OTHER, so that a caller that
// ignores the status finds no usable value.
ExpressionCase Fails(const char *What, Build B, EFI_STATUS Status) {
  return {What, std::move(B), Status, EFI_IFR_TYPE_OTHER, 0};
}
ExpressionCase Gives(const char *What, Build B, std::u16string Text) {
  return {What, std::move(B), EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, std::move(Text)};
}

class ExpressionTest : public IfrPageTest, public ::testing::WithParamInterface<ExpressionCase> {};

TEST_P(ExpressionTest, EvaluatesAsTheOperatorsSay) {
  const ExpressionCase &C = GetParam();
  // The form comes back with two scopes still open, so a test can append its own opcodes to the
  // page.
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  Ifr.SuppressIf();
  C.Expression(Ifr);
  // The first END closes the condition, the other two the scopes that QuestionsForm left open.
  Ifr.End().End().End();
  Install(Ifr);
  // The evaluator starts from the control's opcode, so the record has to point into the installed
  // package and not into the builder's bytes.
  CONTROL_RECORD Control = ControlFor(FindOpcode(EFI_IFR_SUPPRESS_IF_OP));
  EXPRESSION_VALUE Result;
  UINTN Consumed = 0;
  ASSERT_EQ(EvaluateExpression(&Control, &Result, &Consumed), C.Status);
  // Checked before the early return, because failures promise a type as well.
  EXPECT_EQ(Result.Type, C.Type);
  if (C.Status != EFI_SUCCESS) {
    return;
  }
  // The consumed length reaches over the condition's END.
  const UINT8 *Condition = FindOpcode(EFI_IFR_SUPPRESS_IF_OP);
  // Consumed counts from the condition's own opcode and END is two bytes long. For SUPPRESS_IF,
  // TRUE, END it is 6, and byte 4 is the END opcode.
  EXPECT_EQ(Condition[Consumed - 2], EFI_IFR_END_OP);
  if (C.Type == EFI_IFR_TYPE_STRING) {
    // A string result is a string id, which has to be looked up in the package to compare its
    // text.
    EXPECT_EQ(Text(Result.Value.string), C.Text);
  } else if (C.Type == EFI_IFR_TYPE_BOOLEAN) {
    EXPECT_EQ(Result.Value.b, C.Number);
  } else if (C.Type <= EFI_IFR_TYPE_NUM_SIZE_64) {
    // Compares all 8 bytes whatever the width, so a UINT8 of 0xAB must also have its upper seven
    // bytes cleared. Type 8 lies above this range, so an undefined value is checked by its type
    // alone.
    EXPECT_EQ(ReadUnaligned64(&Result.Value), C.Number);
  }
}

using B = ifrbuild::IfrBuilder;

// The byte question holds 3, the other one 0x0403 and the word question 0x10003. EQ_ID_VAL
// compares 0x10003 with 3 and fails, while the list form sees only the low half, 0x0003, and finds
// it. A reference to the unused id 99 gives 0 without failing, but an id that does not fit into 16
// bits is reported as not found.
INSTANTIATE_TEST_SUITE_P(
    QuestionTests, ExpressionTest,
    ::testing::Values(
        Holds("EQ_ID_VAL of a one-of holding 3", [](B &I) { I.EqIdVal(kByteQuestion, 3); }, true),
        Holds("EQ_ID_VAL compares the whole value", [](B &I) { I.EqIdVal(kWordQuestion, 3); }, false),
        Holds("EQ_ID_VAL_LIST compares the low 16 bits", [](B &I) { I.EqIdValList(kWordQuestion, {1, 3}); }, true),
        Holds("EQ_ID_VAL_LIST without values", [](B &I) { I.EqIdValList(kByteQuestion, {}); }, false),
        Holds("EQ_ID_ID of equal questions", [](B &I) { I.EqIdId(kByteQuestion, kByteQuestion); }, true),
        Holds("EQ_ID_ID of different questions", [](B &I) { I.EqIdId(kByteQuestion, kOtherQuestion); }, false),
        Number("QUESTION_REF1 reads the cache", [](B &I) { I.QuestionRef1(kWordQuestion); }, 3, 0x10003),
        Number("QUESTION_REF1 of no question", [](B &I) { I.QuestionRef1(99); }, 3, 0),
        Number("QUESTION_REF2", [](B &I) { I.Uint8(kOtherQuestion).QuestionRef2(); }, 3, 0x0403),
        Fails("QUESTION_REF2 of an id above 0xFFFF", [](B &I) { I.Uint32(0x10000).QuestionRef2(); }, EFI_NOT_FOUND),
        Number("QUESTION_REF3 on the own page", [](B &I) { I.Uint8(kWordQuestion).QuestionRef3(); }, 3, 0x10003),
        Number("QUESTION_REF3 by formset GUID",
               [](B &I) { I.Uint8(kByteQuestion).QuestionRef3(0, kVendorGuid); }, 3, 3),
        Number("QUESTION_REF3 by an unknown device path",
               [](B &I) { I.Uint8(kByteQuestion).QuestionRef3(20); }, 3, 3),
        Number("THIS is the control's own question", [](B &I) { I.This(); }, 3, 3)));

// The left operand is pushed first, so pushing 2 and then 1 before GREATER_THAN asks whether 2 >
// 1. CONDITIONAL pops from the top: after TRUE, 2, 1 it pops 1 first and picks it, and with FALSE
// it picks the 2. Numbers of different widths compare by value, but a string compares only with a
// string. Rule 7 yields 5, so 1 + 5 is 6; rules 8 and 9 would recurse without end and are stopped
// with EFI_ABORTED.
INSTANTIATE_TEST_SUITE_P(
    LogicAndComparison, ExpressionTest,
    ::testing::Values(
        Holds("AND", [](B &I) { I.True().False().And(); }, false),
        Holds("OR", [](B &I) { I.True().False().Or(); }, true),
        Holds("NOT", [](B &I) { I.False().Not(); }, true),
        Fails("NOT of a number", [](B &I) { I.Uint8(1).Not(); }, EFI_INVALID_PARAMETER),
        Fails("AND of a number", [](B &I) { I.Uint8(1).True().And(); }, EFI_INVALID_PARAMETER),
        Holds("AND over two comparisons",
              [](B &I) { I.Uint8(1).Uint8(1).Equal().Uint8(2).Uint8(1).GreaterThan().And(); }, true),
        Holds("ONES is greater than 1", [](B &I) { I.Ones().One().GreaterThan(); }, true),
        Holds("GREATER_EQUAL", [](B &I) { I.Uint8(2).Uint16(2).GreaterEqual(); }, true),
        Holds("LESS_THAN", [](B &I) { I.One().Ones().LessThan(); }, true),
        Holds("LESS_EQUAL", [](B &I) { I.Uint8(3).Uint8(2).LessEqual(); }, false),
        Holds("NOT_EQUAL", [](B &I) { I.Uint8(3).Uint64(3).NotEqual(); }, false),
        Holds("EQUAL of a boolean and a number", [](B &I) { I.True().One().Equal(); }, true),
        Holds("strings compare by their first different unit",
              [](B &I) { I.StringRef1(10).StringRef1(21).GreaterThan(); }, true),
        Holds("equal texts", [](B &I) { I.StringRef1(11).StringRef1(11).Equal(); }, true),
        Fails("a string against a number", [](B &I) { I.StringRef1(10).One().Equal(); }, EFI_INVALID_PARAMETER),
        Fails("a string id of 0", [](B &I) { I.StringRef1(0).StringRef1(10).Equal(); }, EFI_INVALID_PARAMETER),
        Fails("an undefined right operand", [](B &I) { I.One().Undefined().Equal(); }, EFI_INVALID_PARAMETER),
        Holds("CONDITIONAL takes the first popped when TRUE",
              [](B &I) { I.True().Uint8(2).Uint8(1).Conditional().One().Equal(); }, true),
        Holds("CONDITIONAL takes the second popped when FALSE",
              [](B &I) { I.False().Uint8(2).Uint8(1).Conditional().Uint8(2).Equal(); }, true),
        Fails("CONDITIONAL on a number", [](B &I) { I.One().Uint8(2).Uint8(1).Conditional(); },
              EFI_INVALID_PARAMETER),
        Number("RULE_REF in the middle of the stack", [](B &I) { I.Uint8(1).RuleRef(7).Add(); }, 3, 6),
        Fails("a rule that refers to itself", [](B &I) { I.RuleRef(8); }, EFI_ABORTED),
        Fails("a rule that refers to a self-referring rule", [](B &I) { I.RuleRef(9); }, EFI_ABORTED),
        Fails("a rule that does not exist", [](B &I) { I.RuleRef(42); }, EFI_NOT_FOUND)));

// Operands are used at their full 64 bits: 3 * 0x100000002 is 0x300000006, where a right operand
// cut to 32 bits would give 6. A shift count of 65 acts as 1. Conversion from text is strict: "31"
// without its 0x prefix becomes 0, and "True" succeeds with an undefined value because only the
// lower-case words count. FIND and SPAN take the text, then the pattern or character set, then the
// start index. SPAN returns the length of the text when nothing stops it, whereas FIND without a
// match returns all ones.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, ExpressionTest,
    ::testing::Values(
        Number("UINT8", [](B &I) { I.Uint8(0xAB); }, 0, 0xAB),
        Number("UINT16", [](B &I) { I.Uint16(0xABCD); }, 1, 0xABCD),
        Number("UINT32", [](B &I) { I.Uint32(0xABCDEF01); }, 2, 0xABCDEF01),
        Number("UINT64", [](B &I) { I.Uint64(0x0123456789ABCDEF); }, 3, 0x0123456789ABCDEF),
        Number("ZERO", [](B &I) { I.Zero(); }, 0, 0),
        Number("ONE", [](B &I) { I.One(); }, 0, 1),
        Number("ONES", [](B &I) { I.Ones(); }, 3, kOnes),
        Number("VERSION", [](B &I) { I.Version(); }, 1, 0x0231),
        Number("UNDEFINED is a value of type 8", [](B &I) { I.Undefined(); }, EFI_IFR_TYPE_OTHER, 0),
        Number("BITWISE_AND", [](B &I) { I.Uint8(0x0C).Uint8(0x0A).BitwiseAnd(); }, 3, 0x08),
        Number("BITWISE_OR", [](B &I) { I.Uint8(0x0C).Uint8(0x0A).BitwiseOr(); }, 3, 0x0E),
        Number("BITWISE_NOT", [](B &I) { I.Zero().BitwiseNot(); }, 3, kOnes),
        Number("SHIFT_LEFT counts modulo 64", [](B &I) { I.One().Uint8(65).ShiftLeft(); }, 3, 2),
        Number("SHIFT_RIGHT is logical", [](B &I) { I.Ones().Uint8(60).ShiftRight(); }, 3, 0xF),
        Number("ADD wraps", [](B &I) { I.Ones().One().Add(); }, 3, 0),
        Number("SUBTRACT wraps", [](B &I) { I.Zero().One().Subtract(); }, 3, kOnes),
        Number("MULTIPLY uses the whole right operand",
               [](B &I) { I.Uint8(3).Uint64(0x100000002ull).Multiply(); }, 3, 0x300000006ull),
        Number("DIVIDE uses the whole right operand",
               [](B &I) { I.Uint64(0xA00000032ull).Uint64(0x100000005ull).Divide(); }, 3, 10),
        Number("MODULO", [](B &I) { I.Uint8(17).Uint8(5).Modulo(); }, 3, 2),
        Fails("DIVIDE by zero", [](B &I) { I.Uint8(17).Zero().Divide(); }, EFI_INVALID_PARAMETER),
        Fails("MODULO by zero", [](B &I) { I.Uint8(17).Uint64(0x100000000ull).Multiply().Zero().Modulo(); },
              EFI_INVALID_PARAMETER),
        Fails("ADD of a string", [](B &I) { I.StringRef1(10).One().Add(); }, EFI_INVALID_PARAMETER),
        Number("DUP", [](B &I) { I.Uint8(4).Dup().Add(); }, 3, 8),
        Number("TO_UINT of a number", [](B &I) { I.Uint8(7).ToUint(); }, 3, 7),
        Number("TO_UINT of \"0x1F\"", [](B &I) { I.StringRef1(15).ToUint(); }, 3, 31),
        Number("TO_UINT of \"31\"", [](B &I) { I.StringRef1(16).ToUint(); }, 3, 0),
        Fails("TO_UINT of 17 hex digits", [](B &I) { I.StringRef1(26).ToUint(); }, EFI_BUFFER_TOO_SMALL),
        Fails("TO_UINT of an undefined value", [](B &I) { I.Undefined().ToUint(); }, EFI_UNSUPPORTED),
        Holds("TO_BOOLEAN of a number", [](B &I) { I.Uint8(3).ToBoolean(); }, true),
        Holds("TO_BOOLEAN of 0", [](B &I) { I.Zero().ToBoolean(); }, false),
        Holds("TO_BOOLEAN of \"true\"", [](B &I) { I.StringRef1(18).ToBoolean(); }, true),
        Holds("TO_BOOLEAN of \"false\"", [](B &I) { I.StringRef1(19).ToBoolean(); }, false),
        Number("TO_BOOLEAN of \"True\"", [](B &I) { I.StringRef1(17).ToBoolean(); }, EFI_IFR_TYPE_OTHER, 0),
        Number("LENGTH", [](B &I) { I.StringRef1(20).Length(); }, 3, 5),
        Fails("LENGTH of a number", [](B &I) { I.One().Length(); }, EFI_INVALID_PARAMETER),
        Number("FIND", [](B &I) { I.StringRef1(10).StringRef1(11).Zero().Find(0); }, 3, 1),
        Number("FIND without a match", [](B &I) { I.StringRef1(10).StringRef1(12).Zero().Find(0); }, 3, kOnes),
        Number("FIND exactly misses other case", [](B &I) { I.StringRef1(21).StringRef1(11).Zero().Find(0); }, 3,
               kOnes),
        Number("FIND ignoring case", [](B &I) { I.StringRef1(21).StringRef1(11).Zero().Find(1); }, 3, 1),
        Number("FIND from behind the text", [](B &I) { I.StringRef1(10).StringRef1(11).Uint8(3).Find(0); }, 3,
               kOnes),
        Fails("FIND with another format", [](B &I) { I.StringRef1(10).StringRef1(11).Zero().Find(2); },
              EFI_UNSUPPORTED),
        Number("SPAN first matching", [](B &I) { I.StringRef1(20).StringRef1(22).Zero().Span(0); }, 3, 1),
        Number("SPAN first non-matching", [](B &I) { I.StringRef1(20).StringRef1(22).Zero().Span(1); }, 3, 0),
        Number("SPAN with nothing that stops it", [](B &I) { I.StringRef1(10).StringRef1(21).Zero().Span(0); }, 3,
               3),
        Fails("SPAN from outside the text", [](B &I) { I.StringRef1(20).StringRef1(22).Uint8(9).Span(0); },
              EFI_UNSUPPORTED),
        Gives("STRING_REF1", [](B &I) { I.StringRef1(20); }, u"Hello"),
        Gives("STRING_REF2 of a known id", [](B &I) { I.Uint8(20).StringRef2(); }, u"Hello"),
        Fails("STRING_REF2 of an id above 0xFFFF", [](B &I) { I.Uint32(0x10000).StringRef2(); }, EFI_NOT_FOUND)));

// Reading outside a text gives an empty string, not an error: MID of "abc" from 1 with length 5 is
// cut to "bc", and from 3 it is empty. MATCH takes the pattern first and the text second. An
// operand of the wrong type fails with EFI_UNSUPPORTED here, unlike the arithmetic and comparison
// operators, which report EFI_INVALID_PARAMETER.
INSTANTIATE_TEST_SUITE_P(
    Strings, ExpressionTest,
    ::testing::Values(
        Gives("TO_LOWER", [](B &I) { I.StringRef1(21).ToLower(); }, u"abc"),
        Gives("TO_UPPER", [](B &I) { I.StringRef1(10).ToUpper(); }, u"ABC"),
        Fails("TO_UPPER of a number", [](B &I) { I.One().ToUpper(); }, EFI_UNSUPPORTED),
        Holds("MATCH", [](B &I) { I.StringRef1(24).StringRef1(20).Match(); }, true),
        Holds("MATCH that fails", [](B &I) { I.StringRef1(24).StringRef1(10).Match(); }, false),
        Fails("MATCH of a number", [](B &I) { I.StringRef1(24).One().Match(); }, EFI_UNSUPPORTED),
        Gives("TO_STRING decimal", [](B &I) { I.Uint8(42).ToString(0); }, u"42"),
        Gives("TO_STRING prints ONES signed", [](B &I) { I.Ones().ToString(1); }, u"-1"),
        Gives("TO_STRING lower hex", [](B &I) { I.Uint8(255).ToString(2); }, u"ff"),
        Gives("TO_STRING upper hex", [](B &I) { I.Uint8(255).ToString(3); }, u"FF"),
        Gives("TO_STRING of TRUE", [](B &I) { I.True().ToString(0); }, u"True"),
        Gives("TO_STRING of a string", [](B &I) { I.StringRef1(20).ToString(0); }, u"Hello"),
        Fails("TO_STRING with another format", [](B &I) { I.One().ToString(5); }, EFI_UNSUPPORTED),
        Gives("MID", [](B &I) { I.StringRef1(10).One().Uint8(5).Mid(); }, u"bc"),
        Gives("MID of length 0", [](B &I) { I.StringRef1(10).One().Zero().Mid(); }, u""),
        Gives("MID from outside the text", [](B &I) { I.StringRef1(10).Uint8(3).One().Mid(); }, u""),
        Gives("TOKEN", [](B &I) { I.StringRef1(13).StringRef1(14).One().Token(); }, u"b"),
        Gives("TOKEN past the last delimiter", [](B &I) { I.StringRef1(13).StringRef1(14).Uint8(5).Token(); }, u""),
        Gives("CATENATE", [](B &I) { I.StringRef1(10).StringRef1(11).Catenate(); }, u"abcb"),
        Fails("CATENATE of a number", [](B &I) { I.StringRef1(10).One().Catenate(); }, EFI_UNSUPPORTED),
        Gives("STRING_REF2 of an id without text", [](B &I) { I.Uint16(999).StringRef2(); }, u"")));

// A condition must leave exactly one value on the stack, and popping from an empty stack is
// EFI_ACCESS_DENIED. GET, SET and MAP are refused here, although value expressions accept them.
// The EQ_ID_VAL_LIST claims 9 values, which would need 6 + 18 bytes, but is only 8 long. An opcode
// shorter than its 2-byte header has to be refused, since a length of 0 would never move the walk
// forward.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ExpressionTest,
    ::testing::Values(
        Fails("two values left", [](B &I) { I.One().One(); }, EFI_INVALID_PARAMETER),
        Fails("no value", [](B &I) {}, EFI_ACCESS_DENIED),
        Fails("an operator without operands", [](B &I) { I.And(); }, EFI_ACCESS_DENIED),
        Fails("GET in a condition", [](B &I) { I.Get(kAlphaVarStore, 0, 0); }, EFI_UNSUPPORTED),
        Fails("SET in a condition", [](B &I) { I.One().Set(kAlphaVarStore, 0, 0); }, EFI_UNSUPPORTED),
        Fails("MAP in a condition", [](B &I) { I.One().Map().One().One().End(); }, EFI_UNSUPPORTED),
        Fails("SECURITY", [](B &I) { I.Raw({EFI_IFR_SECURITY_OP, 18}).Raw(std::vector<UINT8>(16, 0)); },
              EFI_UNSUPPORTED),
        Fails("a literal shorter than its value", [](B &I) { I.Opcode(EFI_IFR_UINT32_OP, 4, {1, 2}); },
              EFI_INVALID_PARAMETER),
        Fails("an EQ_ID_VAL_LIST longer than the opcode",
              [](B &I) { I.Opcode(EFI_IFR_EQ_ID_VAL_LIST_OP, 8, {1, 0, 9, 0, 3, 0}); }, EFI_INVALID_PARAMETER),
        Fails("an opcode of length 0", [](B &I) { I.One().Opcode(EFI_IFR_NOT_OP, 0); }, EFI_INVALID_PARAMETER),
        Fails("an opcode of length 1", [](B &I) { I.One().Opcode(EFI_IFR_NOT_OP, 1); }, EFI_INVALID_PARAMETER)));

// The expression runs into the end of the package: no END, no statement,
// or an opcode cut short by the end.
class PackageEndTest : public IfrPageTest, public ::testing::WithParamInterface<std::vector<UINT8>> {};

TEST_P(PackageEndTest, AnExpressionThatReachesThePackageEndFails) {
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  // The scopes are left open on purpose: the package ends right after the tail, so nothing behind
  // it can stop the evaluator.
  Ifr.SuppressIf().Raw(GetParam());
  Install(Ifr);
  CONTROL_RECORD Control = ControlFor(FindOpcode(EFI_IFR_SUPPRESS_IF_OP));
  EXPRESSION_VALUE Result;
  UINTN Consumed = 0;
  EXPECT_EQ(EvaluateExpression(&Control, &Result, &Consumed), EFI_INVALID_PARAMETER);
  // A condition that cannot be evaluated does not hold, so the control stays visible and usable.
  EXPECT_EQ(GetControlCondition(&Control), CONTROL_CONDITION_ACTIVE);
}

// In order: nothing at all, an opcode without its length byte, a complete TRUE with no END after
// it, a UINT64 that claims 10 bytes but has 4, and a length that reaches far beyond the package.
INSTANTIATE_TEST_SUITE_P(Tails, PackageEndTest,
                         ::testing::Values(std::vector<UINT8>{}, std::vector<UINT8>{EFI_IFR_TRUE_OP},
                                           std::vector<UINT8>{EFI_IFR_TRUE_OP, 2},
                                           std::vector<UINT8>{EFI_IFR_UINT64_OP, 10, 1, 2},
                                           std::vector<UINT8>{EFI_IFR_TRUE_OP, 0x7F}));

TEST_F(IfrPageTest, AConditionOutsideAnyKnownPackageIsNotRead) {
  Install(QuestionsForm());
  // A well-formed condition, with 0x82 as length 2 plus the scope flag. It fails only because this
  // local array lies in no installed package, so there is no end to check its opcodes against.
  UINT8 Loose[] = {EFI_IFR_SUPPRESS_IF_OP, 0x82, EFI_IFR_TRUE_OP, 2, EFI_IFR_END_OP, 2};
  CONTROL_RECORD Control = ControlFor(Loose);
  EXPRESSION_VALUE Result;
  UINTN Consumed = 0;
  EXPECT_EQ(EvaluateExpression(&Control, &Result, &Consumed), EFI_INVALID_PARAMETER);
}

TEST_F(IfrPageTest, OnlyConditionsAndValuesAreEvaluated) {
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  Install(Ifr);
  CONTROL_RECORD Control = ControlFor(FindOpcode(EFI_IFR_ONE_OF_OP));
  EXPRESSION_VALUE Result;
  // Starts at 7 to prove that the call itself writes the 0 expected below.
  UINTN Consumed = 7;
  // A ONE_OF is no condition. This counts as success with an undefined value, so callers have to
  // look at the type as well as the status.
  EXPECT_EQ(EvaluateExpression(&Control, &Result, &Consumed), EFI_SUCCESS);
  EXPECT_EQ(Result.Type, EFI_IFR_TYPE_OTHER);
  EXPECT_EQ(Consumed, 0u);
}

// Pages refresh their conditions over and over: string results reuse the
// package's scratch ids instead of adding strings.
TEST_F(IfrPageTest, StringResultsReuseScratchIds) {
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  // Makes two string results: TO_STRING stores "42" under one scratch id, and CATENATE stores
  // "42abc" under the next.
  Ifr.SuppressIf().Uint8(42).ToString(0).StringRef1(10).Catenate().End();
  Ifr.GrayOutIf();
  // The loop runs one time more than the ring has places, so the TO_STRING results alone already
  // exceed it; the CATENATE results come on top.
  for (UINTN K = 0; K <= EXPRESSION_SCRATCH_STRINGS; K++) {
    Ifr.One().ToString(0);
    // The first round has only one string on the stack. From then on CATENATE joins the new text
    // to the old, which leaves one value at the end as a condition requires.
    if (K > 0) {
      Ifr.Catenate();
    }
  }
  Ifr.End().End().End();
  Install(Ifr);
  CONTROL_RECORD Control = ControlFor(FindOpcode(EFI_IFR_SUPPRESS_IF_OP));
  EXPRESSION_VALUE First;
  UINTN Consumed = 0;
  ASSERT_EQ(EvaluateExpression(&Control, &First, &Consumed), EFI_SUCCESS);
  EXPECT_EQ(Text(First.Value.string), u"42abc");
  // Each evaluation starts the ring afresh, so the same expression gets the same ids again. The
  // text behind a string result therefore lasts only until a later evaluation on this package
  // reuses its id.
  for (int Round = 0; Round < 50; Round++) {
    EXPRESSION_VALUE Again;
    ASSERT_EQ(EvaluateExpression(&Control, &Again, &Consumed), EFI_SUCCESS);
    // Copies: the packed members cannot be bound to references.
    EXPECT_EQ(static_cast<EFI_STRING_ID>(Again.Value.string), static_cast<EFI_STRING_ID>(First.Value.string));
  }
  EXPECT_EQ(Text(First.Value.string), u"42abc");
  // The two results of an evaluation have different ids; more results
  // than the ring holds fail the expression.
  EXPECT_EQ(Text(static_cast<EFI_STRING_ID>(First.Value.string - 1)), u"42");
  CONTROL_RECORD Many = ControlFor(FindOpcode(EFI_IFR_GRAY_OUT_IF_OP));
  EXPRESSION_VALUE Result;
  EXPECT_EQ(EvaluateExpression(&Many, &Result, &Consumed), EFI_OUT_OF_RESOURCES);
}

TEST_F(IfrPageTest, ConditionsOfControlsFollowTheCache) {
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  Ifr.SuppressIf().EqIdVal(kByteQuestion, 3).End();
  Ifr.GrayOutIf().QuestionRef1(kWordQuestion).Uint32(0x10003).Equal().End();
  // Without the division error this would compare a quotient with 0; the operands are otherwise
  // valid, so only the failure decides the outcome.
  Ifr.DisableIf().Uint8(1).Uint8(0).Divide().Zero().Equal().End();
  Ifr.End().End();
  Install(Ifr);
  CONTROL_RECORD Suppressed = ControlFor(FindOpcode(EFI_IFR_SUPPRESS_IF_OP));
  CONTROL_RECORD Grayed = ControlFor(FindOpcode(EFI_IFR_GRAY_OUT_IF_OP));
  CONTROL_RECORD Disabled = ControlFor(FindOpcode(EFI_IFR_DISABLE_IF_OP));
  EXPECT_EQ(GetControlCondition(&Suppressed), CONTROL_CONDITION_SUPPRESSED);
  EXPECT_EQ(GetControlCondition(&Grayed), CONTROL_CONDITION_GRAYED_OUT);
  // Division by zero fails the condition: it does not hold.
  EXPECT_EQ(GetControlCondition(&Disabled), CONTROL_CONDITION_ACTIVE);
  UINT8 Four = 4;
  // Overwrites the single byte behind the byte question, turning its 3 into a 4. The package is
  // not installed again, so the changed answer below shows that conditions are evaluated afresh
  // from the cache.
  ASSERT_EQ(SetVariableValue(kAlphaIndex, 0, 1, &Four), EFI_SUCCESS);
  EXPECT_EQ(GetControlCondition(&Suppressed), CONTROL_CONDITION_ACTIVE);
}

TEST_F(IfrPageTest, GetConditionLengthCoversTheFirstTerm) {
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  Ifr.SuppressIf().EqIdVal(kByteQuestion, 3).End();
  Ifr.GrayOutIf().Map().One().One().End().End();
  Ifr.End().End();
  Install(Ifr);
  // 2 bytes for SUPPRESS_IF and 6 for EQ_ID_VAL: header, question id and value. The closing END is
  // not counted.
  EXPECT_EQ(GetConditionLength(FindOpcode(EFI_IFR_SUPPRESS_IF_OP)), 2u + 6u);
  // MAP opens a scope, so the term runs to its own END: GRAY_OUT_IF and MAP take 2 bytes each,
  // then two ONE opcodes and the inner END take 3 * 2. The result is 10, still without the outer
  // END.
  EXPECT_EQ(GetConditionLength(FindOpcode(EFI_IFR_GRAY_OUT_IF_OP)), 2u + 2u + 3u * 2u);
  // An opcode that is not a condition has no condition length.
  EXPECT_EQ(GetConditionLength(FindOpcode(EFI_IFR_ONE_OF_OP)), 0u);
}

//
// Value expressions.
//
struct ValueCase {
  const char *What;
  Build Body;          // inside READ
  // EFI_IFR_TYPE_UNDEFINED means that the body gave no value; Number is then not looked at.
  UINT8 Type;
  UINT64 Number;
  // Compared in every case, so an expression that should only read is also caught when it writes.
  Bytes AlphaAfter;    // the cached "Alpha" afterwards
};
void PrintTo(const ValueCase &C, std::ostream *Out) { *Out << C.What; }

class ValueExpressionTest : public IfrPageTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueExpressionTest, EvaluatesTheWholeBody) {
  const ValueCase &C = GetParam();
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  Ifr.Read();
  C.Body(Ifr);
  Ifr.End().End().End();
  Install(Ifr);
  // The record carries no opcode of its own, because the expression's address is passed
  // separately. THIS still finds the byte question through it.
  CONTROL_RECORD Control = ControlFor(nullptr);
  EXPRESSION_VALUE Result;
  // The test takes the outcome from the result alone: a body that fails, is empty or ends in
  // UNDEFINED gives EFI_IFR_TYPE_UNDEFINED, where a condition would give EFI_IFR_TYPE_OTHER.
  EvaluateValueExpression(FindOpcode(EFI_IFR_READ_OP), &Control, &Result);
  EXPECT_EQ(Result.Type, C.Type);
  if (C.Type != EFI_IFR_TYPE_UNDEFINED) {
    // For a boolean only its own member is compared, for a number all 8 bytes.
    EXPECT_EQ(C.Type == EFI_IFR_TYPE_BOOLEAN ? Result.Value.b : ReadUnaligned64(&Result.Value), C.Number);
  }
  EXPECT_EQ(Value(kAlphaIndex, 0, 8), C.AlphaAfter);
}

// Little-endian storage of the three questions: 3 at offset 0, 0x0403 at offset 2 and 0x00010003
// at offset 4. Byte 1 belongs to none of them, which makes it a free target for the SET case.
const Bytes kAlphaAsLoaded = {3, 0, 3, 4, 3, 0, 1, 0};

// SET stores the value and leaves it as the result: THIS gives 3, which goes to offset 1 and is
// also returned. In the last case 3 * 4 = 12 replaces the byte at offset 0. MAP compares its
// operand 2 with the first term of each pair, skips (1, 10) and returns 20 from (2, 20).
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueExpressionTest,
    ::testing::Values(
        ValueCase{"a literal", [](B &I) { I.Uint8(5); }, 0, 5, kAlphaAsLoaded},
        ValueCase{"UNDEFINED gives nothing", [](B &I) { I.Undefined(); }, EFI_IFR_TYPE_UNDEFINED, 0, kAlphaAsLoaded},
        ValueCase{"nothing", [](B &I) {}, EFI_IFR_TYPE_UNDEFINED, 0, kAlphaAsLoaded},
        ValueCase{"a failure gives nothing", [](B &I) { I.One().Zero().Divide(); }, EFI_IFR_TYPE_UNDEFINED, 0,
                  kAlphaAsLoaded},
        ValueCase{"THIS SET writes", [](B &I) { I.This().Set(kAlphaVarStore, 1, EFI_IFR_TYPE_NUM_SIZE_8); }, 3, 3,
                  {3, 3, 3, 4, 3, 0, 1, 0}},
        ValueCase{"GET reads", [](B &I) { I.Get(kAlphaVarStore, 2, EFI_IFR_TYPE_NUM_SIZE_16); }, 1, 0x0403,
                  kAlphaAsLoaded},
        ValueCase{"a comparison under AND",
                  [](B &I) { I.Uint8(1).Uint8(1).Equal().True().And(); }, EFI_IFR_TYPE_BOOLEAN, 1, kAlphaAsLoaded},
        ValueCase{"NOT over a comparison", [](B &I) { I.Uint8(1).Uint8(2).Equal().Not(); }, EFI_IFR_TYPE_BOOLEAN,
                  1, kAlphaAsLoaded},
        ValueCase{"MAP picks the return term of the matching value",
                  [](B &I) { I.Uint8(2).Map().Uint8(1).Uint8(10).Uint8(2).Uint8(20).End(); }, 0, 20,
                  kAlphaAsLoaded},
        ValueCase{"arithmetic then SET",
                  [](B &I) { I.This().Uint8(4).Multiply().Set(kAlphaVarStore, 0, EFI_IFR_TYPE_NUM_SIZE_8); }, 3, 12,
                  {12, 0, 3, 4, 3, 0, 1, 0}}));

TEST_F(IfrPageTest, AReadExpressionIsWrittenIntoItsQuestion) {
  ifrbuild::IfrBuilder Ifr = QuestionsForm();
  Ifr.Read().Uint8(5).End().End().End();
  Install(Ifr);
  CONTROL_RECORD Control = ControlFor(nullptr);
  EXPRESSION_VALUE Result;
  EvaluateValueExpression(FindOpcode(EFI_IFR_READ_OP), &Control, &Result);
  // Evaluating READ leaves the cache alone; the value reaches the question only through this
  // separate call.
  ASSERT_EQ(SetQuestionValueById(kByteQuestion, 0, &Result), EFI_SUCCESS);
  EXPECT_EQ(Value(kAlphaIndex, 0, 1), (Bytes{5}));
  // An id that belongs to no question is not an error here, just as QUESTION_REF1 of 99 gives 0
  // without failing.
  EXPECT_EQ(SetQuestionValueById(99, 0, &Result), EFI_SUCCESS);
}

TEST_F(IfrPageTest, FindFormsetFirstPage) {
  Install(QuestionsForm());
  // Starts at 7 so that the page index 0 expected below must have been written by the call.
  UINT16 Page = 7;
  EXPECT_EQ(FindFormsetFirstPage(&kVendorGuid, &Page), EFI_SUCCESS);
  EXPECT_EQ(Page, 0u);
  // No installed formset has this GUID, so the lookup fails with EFI_INVALID_PARAMETER, not with
  // EFI_NOT_FOUND.
  EXPECT_EQ(FindFormsetFirstPage(&kAlphaGuid, &Page), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace engine::testing
