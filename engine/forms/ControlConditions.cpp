#include "engine/forms/ControlConditions.h"

namespace {

// The access bits as the record carries them: bits 1-2 of its flags.
constexpr UINTN kAccessShift = 1;
constexpr UINT32 kAccessMask = 0x3;
constexpr UINT32 kAccessGrayedForUser = 2;
constexpr UINT32 kAccessHiddenForUser = 3;

// The passwords set the login level; until they check anyone, whoever
// is at the machine has full access.
UINT8 CurrentLoginLevel(VOID) { return LOGIN_LEVEL_FULL; }

// Access bits override the IFR conditions: a control that has them is
// active, except for a user logged in with the first password.
UINT8 ApplyAccessBits(UINT8 Condition, UINT32 Access) {
  if (Access == 0) {
    return Condition;
  }
  if (CurrentLoginLevel() == LOGIN_LEVEL_USER) {
    if (Access == kAccessGrayedForUser) {
      return CONTROL_CONDITION_GRAYED_OUT;
    }
    if (Access == kAccessHiddenForUser) {
      return CONTROL_CONDITION_SUPPRESSED;
    }
  }
  return CONTROL_CONDITION_ACTIVE;
}

}  // namespace

UINT8 GetControlCondition(const CONTROL_RECORD *Control) {
  UINT32 Access = (Control->Flags >> kAccessShift) & kAccessMask;
  UINT8 Condition = CONTROL_CONDITION_ACTIVE;
  // Enclosing conditions and question expressions need the IFR expression
  // evaluator, which comes with the forms; until then they count as active.
  if (Control->Condition != 0) {
    return CONTROL_CONDITION_ACTIVE;
  }
  return ApplyAccessBits(Condition, Access);
}
