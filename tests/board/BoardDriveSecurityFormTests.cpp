// The sample board's drive items as the engine parses them: the Security
// page's row template over the drive count of "IDESecDev", and the drive
// page whose questions read and write engine variable 6.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/security/DriveSecurity.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "sim/board/BoardForms.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

// Both tests start from the fully parsed board forms and pick their records through
// DriveControls(), whose order they index by position.
class BoardDriveSecurityFormTest : public FormsetParserTest {
 protected:
  void SetUp() override {
    FormsetParserTest::SetUp();
    VARIABLE_RECORD DriveSecurity = Var(u"IDESecDev", gDriveSecurityVariableGuid, DRIVE_SECURITY_RECORD_SIZE, 0,
                                        EFI_VARIABLE_BOOTSERVICE_ACCESS);
    // The variables are loaded before Parse() because the forms' varstores are matched to these
    // engine indices. DriveControls() finds its records by the index that results.
    LoadVariables({{0, Var(u"Setup", sim::gBoardSetupVarstoreGuid, 462)},
                   {ENGINE_VARIABLE_DRIVE_SECURITY, DriveSecurity},
                   {18, DynamicPageCountRecord()}});
    // The forms must be installed before they can be parsed. A fatal failure in SetUp keeps the
    // test body from running on a half-built page list.
    ASSERT_EQ(Forms.Install(), EFI_SUCCESS);
    ASSERT_EQ(Parse(), EFI_SUCCESS);
  }
  // The controls of the main formset's pages over "IDESecDev".
  std::vector<CONTROL_RECORD *> DriveControls() {
    // Results come in page order, then in control order within a page. The tests count on this:
    // element 0 is the drive count and element 1 opens the drive page.
    std::vector<CONTROL_RECORD *> Out;
    for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
      for (CONTROL_RECORD *Control : ControlsOf(GetPageRecord(Index))) {
        // Records without an opcode are left out, since Offset() turns Opcode into a pointer and
        // reads through it.
        if (Control != nullptr && Control->Opcode != 0 && Control->VariableIndex == ENGINE_VARIABLE_DRIVE_SECURITY) {
          Out.push_back(Control);
        }
      }
    }
    return Out;
  }
  // Opcode holds the address of the question's IFR as an integer, so it is widened to UINTN before
  // the cast. The caller must pass a control whose Opcode is not 0.
  static UINT16 Offset(const CONTROL_RECORD *Control) {
    return IfrGetVarOffset(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode)), Control->HiiHandle);
  }

  // The base fixture's M and Database are constructed before this member and destroyed after it,
  // so the references stay valid.
  sim::BoardForms Forms{M, Database};
};

TEST_F(BoardDriveSecurityFormTest, TheDrivePageShowsTheStatusReadOnlyAndTakesBothPasswordsWithAReset) {
  std::vector<CONTROL_RECORD *> Controls = DriveControls();
  // The hidden count the row template tests, then the drive page.
  struct Expected {
    UINT16 Offset;
    UINT16 Type;
    UINT32 Flags;  // of read-only and reset-required
  };
  // Rows stand in the order DriveControls() returns them. The second password starts 2 *
  // DRIVE_PASSWORD_CHARS bytes after the first, two bytes for each character.
  const Expected Rows[] = {
      {IDESECDEV_COUNT, CONTROL_TYPE_NUMERIC, 0},
      {IDESECDEV_SUPPORTED, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_ENABLED, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_LOCKED, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_FROZEN, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_USER_SET, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_MASTER_SET, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_RESTRICTED, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_BOARD_MIRROR, CONTROL_TYPE_ONE_OF, CONTROL_FLAG_READ_ONLY},
      {IDESECDEV_QUESTIONS, CONTROL_TYPE_PASSWORD, CONTROL_FLAG_RESET_REQUIRED},
      {IDESECDEV_QUESTIONS + 2 * DRIVE_PASSWORD_CHARS, CONTROL_TYPE_PASSWORD, CONTROL_FLAG_RESET_REQUIRED},
  };
  // This has to be fatal, because the loop below indexes Controls by row and would run past the
  // end of a shorter list.
  ASSERT_EQ(Controls.size(), std::size(Rows));
  for (size_t K = 0; K < std::size(Rows); K++) {
    SCOPED_TRACE(K);
    EXPECT_EQ(Offset(Controls[K]), Rows[K].Offset);
    EXPECT_EQ(Controls[K]->ControlType & CONTROL_TYPE_MASK, Rows[K].Type);
    EXPECT_EQ(Controls[K]->Flags & (CONTROL_FLAG_READ_ONLY | CONTROL_FLAG_RESET_REQUIRED), Rows[K].Flags);
    // Row 0 is the count, which sits with the row template and not on the drive page, so the page
    // checks start at row 1.
    if (K > 0) {
      EXPECT_EQ(Controls[K]->PageId, Controls[1]->PageId) << "one page";
      // Setup knows drive rows by the tested GUID alone: nothing on the
      // page may test "IDESecDev".
      EXPECT_NE(GetConditionVariableIndex(Controls[K]), ENGINE_VARIABLE_DRIVE_SECURITY);
    }
  }
  // The master password's storage ends with the record.
  EXPECT_EQ(IfrGetWidth(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Controls.back()->Opcode))) +
                Offset(Controls.back()),
            DRIVE_SECURITY_RECORD_SIZE);
  EXPECT_EQ(GetControlCondition(Controls[1]), CONTROL_CONDITION_GRAYED_OUT);
}

TEST_F(BoardDriveSecurityFormTest, TheSecurityPageHasOneDriveRowTemplateThatOpensTheDrivePage) {
  std::vector<CONTROL_RECORD *> Controls = DriveControls();
  ASSERT_FALSE(Controls.empty());
  // The count is the way to the Security page: its PageId names the page that is searched for the
  // template.
  const CONTROL_RECORD *Count = Controls[0];
  std::vector<CONTROL_RECORD *> Templates;
  // The template is recognised by the variable its condition tests, not by one it stores to, so
  // DriveControls() does not return it.
  for (CONTROL_RECORD *Control : ControlsOf(GetPageRecord(Count->PageId))) {
    if (Control != nullptr && Control->Opcode != 0 &&
        GetConditionVariableIndex(Control) == ENGINE_VARIABLE_DRIVE_SECURITY) {
      Templates.push_back(Control);
    }
  }
  ASSERT_EQ(Templates.size(), 1u);
  EXPECT_EQ(Templates[0]->ControlType & CONTROL_TYPE_MASK, CONTROL_TYPE_REF);
  EXPECT_EQ(Templates[0]->DestinationPageId, Controls[1]->PageId);
}

}  // namespace
}  // namespace engine::testing
