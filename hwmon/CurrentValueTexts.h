// Current-value texts: beside a memory-timing or voltage question, the
// value the hardware runs with now, read from the memory controller's
// registers or from a voltage interface.
#pragma once

#include "platform/Uefi.h"

constexpr UINT8 CURRENT_VALUE_KIND_TIMING = 1;
constexpr UINT8 CURRENT_VALUE_KIND_VOLTAGE = 255;
constexpr UINT8 CURRENT_VALUE_CHANNEL_A = 0;
constexpr UINT8 CURRENT_VALUE_CHANNEL_B = 1;

// TRUE with kind 1 for a timing question (channels A and B) or 255 for a
// voltage question. Refreshes the channel flags the texts use.
BOOLEAN EFIAPI HasCurrentValueText(UINT16 QuestionId, UINT8 *Kind);
// Replaces *Text with a new text of the question's current value; type 0
// channel A, 1 channel B, 255 the voltage. Empty when there is none.
EFI_STATUS EFIAPI GetCurrentValueText(UINT16 QuestionId, UINT8 Type, CHAR16 **Text);
// The table A reader: the register value, or 0 with *Found FALSE.
UINT32 ReadTimingRegister(UINT16 QuestionId, UINT8 Channel, BOOLEAN *Found);
// The table B reader: writes the value's text; FALSE when the question is
// not in the table.
BOOLEAN FormatTimingValueText(UINT16 QuestionId, UINT8 Channel, CHAR16 *Text);
