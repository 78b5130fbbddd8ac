// The sample board's own setup forms as the engine parses them: their
// conditions give the states their IFR describes, and change with the
// values they refer to.
#include <gtest/gtest.h>

#include "engine/forms/ControlConditions.h"
#include "sim/board/BoardForms.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

class BoardFormsConditionTest : public FormsetParserTest {
 protected:
  void SetUp() override {
    FormsetParserTest::SetUp();
    // "Setup" as the board's engine variable 0, so the forms' "Setup"
    // varstore maps onto it.
    LoadVariables({{0, Var(u"Setup", sim::gBoardSetupVarstoreGuid, 462)}, {18, DynamicPageCountRecord()}});
    ASSERT_EQ(Forms.Install(), EFI_SUCCESS);
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }

  // The control of a question on the main formset's pages.
  CONTROL_RECORD *Question(UINT16 QuestionId) {
    for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
      PAGE_RECORD *Page = GetPageRecord(Index);
      for (CONTROL_RECORD *Control : ControlsOf(Page)) {
        if (Control != nullptr && Control->QuestionId == QuestionId && Control->Opcode != 0) {
          return Control;
        }
      }
    }
    return nullptr;
  }
  void SetSetupByte(UINT16 Offset, UINT8 Value) { ASSERT_EQ(SetVariableValue(0, Offset, 1, &Value), EFI_SUCCESS); }

  sim::BoardForms Forms{M, Database};
};

TEST_F(BoardFormsConditionTest, ConditionsFollowTheValuesTheyReferTo) {
  // "Guard Refresh" (Setup byte 5) is hidden while the guard (byte 4) is off.
  CONTROL_RECORD *Refresh = Question(sim::BoardQuestionId(sim::kVarstoreSetup, 5));
  ASSERT_NE(Refresh, nullptr);
  SetSetupByte(4, 0);
  EXPECT_EQ(GetControlCondition(Refresh), CONTROL_CONDITION_SUPPRESSED);
  SetSetupByte(4, 1);
  EXPECT_EQ(GetControlCondition(Refresh), CONTROL_CONDITION_ACTIVE);

  // "Failure Prompt Code" (byte 367) is greyed out while byte 368 is 0.
  CONTROL_RECORD *Prompt = Question(sim::BoardQuestionId(sim::kVarstoreSetup, 367));
  ASSERT_NE(Prompt, nullptr);
  SetSetupByte(368, 0);
  EXPECT_EQ(GetControlCondition(Prompt), CONTROL_CONDITION_GRAYED_OUT);
  SetSetupByte(368, 1);
  EXPECT_EQ(GetControlCondition(Prompt), CONTROL_CONDITION_ACTIVE);
}

TEST_F(BoardFormsConditionTest, ConstantConditionsHoldWhateverTheValues) {
  // The TPM's own report is always greyed out; the CSM state in effect
  // (byte 445) is never shown.
  CONTROL_RECORD *Missing = Question(sim::BoardQuestionId(sim::kVarstoreSetup, 18));
  CONTROL_RECORD *CsmState = Question(sim::BoardQuestionId(sim::kVarstoreSetup, 445));
  ASSERT_NE(Missing, nullptr);
  ASSERT_NE(CsmState, nullptr);
  for (UINT8 Value : {0, 1, 2}) {
    SetSetupByte(18, Value);
    SetSetupByte(445, Value);
    EXPECT_EQ(GetControlCondition(Missing), CONTROL_CONDITION_GRAYED_OUT) << int(Value);
    EXPECT_EQ(GetControlCondition(CsmState), CONTROL_CONDITION_SUPPRESSED) << int(Value);
  }
}

}  // namespace
}  // namespace engine::testing
