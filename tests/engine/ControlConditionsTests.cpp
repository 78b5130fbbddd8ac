// Control conditions over constant expressions: the code of the condition
// that holds, and the access bits over them.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/core/EngineObjects.h"
#include "engine/forms/ControlConditions.h"
#include "engine/forms/IfrCursor.h"
#include "sim/Machine.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr UINT8 kSuppressIf = 0x0A;
constexpr UINT8 kNoSubmitIf = 0x10;
constexpr UINT8 kGrayOutIf = 0x19;
constexpr UINT8 kTrue = 0x46;
constexpr UINT8 kFalse = 0x47;
constexpr UINT8 kEnd = 0x29;
constexpr UINT8 kOneOf = 0x05;
constexpr UINT8 kAnd = 0x15;

struct ConditionCase {
  const char *What;
  Bytes Ifr;        // from the condition opcode on
  UINT32 Access;    // the record's access bits
  UINT8 Condition;  // the code expected
};
void PrintTo(const ConditionCase &C, std::ostream *Out) { *Out << C.What; }

// The evaluator keeps the package ranges it may read in pool memory.
class ConstantConditionTest : public ::testing::TestWithParam<ConditionCase> {
 protected:
  sim::Machine M;
};

TEST_P(ConstantConditionTest, GivesTheCodeOfTheConditionThatHolds) {
  const ConditionCase &C = GetParam();
  IFR_SUBTITLE_STATEMENT Statement;
  BuildSubtitleStatement(&Statement, 1);
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_SUBTITLE, &Statement);
  Record.Flags |= C.Access << 1;
  Bytes Ifr = C.Ifr;
  Record.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Ifr.data()));
  ASSERT_EQ(IfrAddPackageRange(Ifr.data(), Ifr.size()), EFI_SUCCESS);
  EXPECT_EQ(GetControlCondition(&Record), C.Condition);
  IfrFreePackageRanges();
}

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
        ConditionCase{
            "access bits win at a full login", {kSuppressIf, 0x82, kTrue, 2, kEnd, 2}, 2, CONTROL_CONDITION_ACTIVE}));

TEST(ConstantConditionTest, AStoredRecordsConditionIsAnOffsetAndIsNotRead) {
  IFR_SUBTITLE_STATEMENT Statement;
  BuildSubtitleStatement(&Statement, 1);
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_SUBTITLE, &Statement);
  Record.Flags &= ~CONTROL_FLAG_PARSED;
  Record.Condition = 0x40;
  EXPECT_EQ(GetControlCondition(&Record), CONTROL_CONDITION_ACTIVE);
}

}  // namespace
