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

// Login levels.
constexpr UINT8 LOGIN_LEVEL_NOBODY = 0;
constexpr UINT8 LOGIN_LEVEL_USER = 1;
constexpr UINT8 LOGIN_LEVEL_FULL = 2;

UINT8 GetControlCondition(const CONTROL_RECORD *Control);

// The condition code of the option of the control's question under the
// suppress-if (CONTROL_CONDITION_SUPPRESSED: the option is hidden).
UINT8 IsOptionSuppressed(const CONTROL_RECORD *Control, const UINT8 *SuppressIf, const UINT8 *Option);

// Before a save: the first no-submit condition that holds (pages in table
// order, controls in page order) shows its error and answers TRUE.
BOOLEAN CheckNoSubmit(VOID);
