// The sample board's own setup forms as the engine parses them: their
// conditions give the states their IFR describes, and change with the
// values they refer to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/security/Passwords.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/ifr/ControlConditions.h"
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
  // A byte of the CPU fan's part of the fan varstore.
  void SetFanByte(UINT16 Offset, UINT8 Value) {
    CONTROL_RECORD *Control = Question(sim::BoardQuestionId(sim::kVarstoreTurvo, Offset));
    ASSERT_NE(Control, nullptr);
    ASSERT_EQ(SetVariableValue(Control->VariableIndex, Offset, 1, &Value), EFI_SUCCESS);
  }
  UINT8 FanCode(UINT16 Offset) {
    CONTROL_RECORD *Control = Question(sim::BoardQuestionId(sim::kVarstoreTurvo, Offset));
    return Control != nullptr ? GetControlCondition(Control) : 0xEE;
  }
  // The records of a type on the page of a question, in page order.
  std::vector<CONTROL_RECORD *> RecordsNear(UINT16 QuestionId, UINT16 Type) {
    std::vector<CONTROL_RECORD *> Out;
    CONTROL_RECORD *Control = Question(QuestionId);
    if (Control == nullptr) {
      return Out;
    }
    for (CONTROL_RECORD *Record : ControlsOf(GetPageRecord(Control->PageId))) {
      if (Record != nullptr && (Record->ControlType & CONTROL_TYPE_MASK) == Type) {
        Out.push_back(Record);
      }
    }
    return Out;
  }
  void TearDown() override {
    gLoginLevel = LOGIN_NOBODY;
    FormsetParserTest::TearDown();
  }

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

TEST_F(BoardFormsConditionTest, ADisableIfHidesTheTpmStatesWhileTheDeviceIsOff) {
  CONTROL_RECORD *Found = Question(sim::BoardQuestionId(sim::kVarstoreSetup, 9));
  ASSERT_NE(Found, nullptr);
  SetSetupByte(42, 0);
  EXPECT_EQ(GetControlCondition(Found), CONTROL_CONDITION_SUPPRESSED);
  SetSetupByte(42, 1);
  EXPECT_EQ(GetControlCondition(Found), CONTROL_CONDITION_ACTIVE);
}

// The fan's profile is hidden while the fan runs at full speed; the curve
// points are hidden unless the profile is the manual one. The profile's
// suppress-if closes before the points, so it does not reach them.
TEST_F(BoardFormsConditionTest, TheFanCurvePointsFollowTheProfileNotTheControl) {
  struct Case {
    UINT8 Control;
    UINT8 Profile;
    UINT8 ProfileCode;
    UINT8 PointCode;
  };
  const Case Cases[] = {
      {0, 3, CONTROL_CONDITION_SUPPRESSED, CONTROL_CONDITION_ACTIVE},
      {1, 3, CONTROL_CONDITION_ACTIVE, CONTROL_CONDITION_ACTIVE},
      {1, 0, CONTROL_CONDITION_ACTIVE, CONTROL_CONDITION_SUPPRESSED},
      {0, 0, CONTROL_CONDITION_SUPPRESSED, CONTROL_CONDITION_SUPPRESSED},
  };
  for (const Case &C : Cases) {
    SetFanByte(0, C.Control);
    SetFanByte(1, C.Profile);
    EXPECT_EQ(FanCode(1), C.ProfileCode) << int(C.Control) << int(C.Profile);
    EXPECT_EQ(FanCode(5), C.PointCode) << int(C.Control) << int(C.Profile);
    EXPECT_EQ(FanCode(14), C.PointCode) << int(C.Control) << int(C.Profile);
  }
}

TEST_F(BoardFormsConditionTest, ThePointFourTemperatureCheckHoldsWhilePointThreeIsNotBelowIt) {
  std::vector<CONTROL_RECORD *> Checks =
      RecordsNear(sim::BoardQuestionId(sim::kVarstoreTurvo, 5), CONTROL_TYPE_INCONSISTENT_IF);
  ASSERT_EQ(Checks.size(), 2u);  // the CPU fan's, then the chassis fan's
  SetFanByte(5, 70);
  SetFanByte(7, 60);
  EXPECT_EQ(GetControlCondition(Checks[0]), CONTROL_CONDITION_ACTIVE);
  SetFanByte(7, 70);
  EXPECT_EQ(GetControlCondition(Checks[0]), CONTROL_CONDITION_INCONSISTENT);
}

std::vector<std::u16string> gSubmitErrors;

EFI_STATUS EFIAPI RecordSubmitError(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
  gSubmitErrors.push_back(std::u16string(Title) + u": " + Message);
  *Answer = 0;
  return EFI_SUCCESS;
}

TEST_F(BoardFormsConditionTest, APointFourDutyBelowPointThreeStopsTheSave) {
  gSubmitErrors.clear();
  POST_SERVICES_INTERFACE Post = {};
  Post.ShowMessageBox = RecordSubmitError;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &Post),
            EFI_SUCCESS);
  SetFanByte(6, 80);
  SetFanByte(9, 70);
  EXPECT_FALSE(CheckNoSubmit());
  SetFanByte(9, 90);
  EXPECT_TRUE(CheckNoSubmit());
  EXPECT_EQ(gSubmitErrors, (std::vector<std::u16string>{u"Submit error: Point 4 must not run slower than point 3"}));
}

// Records of the compiled setup data carry access bits; a user logged in
// with the first password sees such a control grayed or hidden, anyone
// else sees it active whatever its own conditions say.
TEST_F(BoardFormsConditionTest, AccessBitsReplaceTheFormsConditionsAtEveryLoginLevel) {
  CONTROL_RECORD *Missing = Question(sim::BoardQuestionId(sim::kVarstoreSetup, 18));
  ASSERT_NE(Missing, nullptr);
  ASSERT_EQ(GetControlCondition(Missing), CONTROL_CONDITION_GRAYED_OUT);
  Missing->Flags |= 3u << 1;
  gLoginLevel = LOGIN_USER;
  EXPECT_EQ(GetControlCondition(Missing), CONTROL_CONDITION_SUPPRESSED);
  gLoginLevel = LOGIN_FULL;
  EXPECT_EQ(GetControlCondition(Missing), CONTROL_CONDITION_ACTIVE);
  Missing->Flags = (Missing->Flags & ~CONTROL_FLAG_ACCESS_MASK) | (2u << 1);
  gLoginLevel = LOGIN_USER;
  EXPECT_EQ(GetControlCondition(Missing), CONTROL_CONDITION_GRAYED_OUT);
  gLoginLevel = LOGIN_NOBODY;
  EXPECT_EQ(GetControlCondition(Missing), CONTROL_CONDITION_ACTIVE);
}

}  // namespace
}  // namespace engine::testing
