// Whether a control is shown, grayed, hidden, in error or blocking a
// save: the conditions that enclose its question, its access bits and
// the login level, folded into one condition code.
#pragma once

#include "engine/forms/SetupRecords.h"

// Condition codes.
constexpr UINT8 CONTROL_CONDITION_ACTIVE = 0;
constexpr UINT8 CONTROL_CONDITION_SUPPRESSED = 1;
constexpr UINT8 CONTROL_CONDITION_GRAYED_OUT = 3;
constexpr UINT8 CONTROL_CONDITION_INCONSISTENT = 4;
constexpr UINT8 CONTROL_CONDITION_NO_SUBMIT = 5;

// A question whose scope holds READ, WRITE or DEFAULT with VALUE has them
// run first, on every call: READ refreshes the cached value (written only
// when it differs). Then the conditions from the control's condition
// pointer to its question decide; a control with access bits ignores them
// and is active, except for a user logged in with the first password while
// a second one exists (access 2 grayed, 3 hidden).
UINT8 GetControlCondition(const CONTROL_RECORD *Control);

// The condition code of the option of the control's question under the
// suppress-if (CONTROL_CONDITION_SUPPRESSED: the option is hidden).
UINT8 IsOptionSuppressed(const CONTROL_RECORD *Control, const UINT8 *SuppressIf, const UINT8 *Option);

// Before a save: the first no-submit condition that holds (pages in table
// order, controls in page order) shows its error and answers TRUE. Without
// the post services the error goes to the console and the save still
// stops.
BOOLEAN CheckNoSubmit(VOID);
