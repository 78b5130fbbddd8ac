// Helpers that read the fields of a control's IFR question opcode.
#pragma once

#include "engine/forms/SetupRecords.h"

constexpr UINT8 IFR_OPCODE_ONE_OF = 0x05;
constexpr UINT8 IFR_OPCODE_CHECKBOX = 0x06;
constexpr UINT8 IFR_OPCODE_NUMERIC = 0x07;
constexpr UINT8 IFR_OPCODE_PASSWORD = 0x08;
constexpr UINT8 IFR_OPCODE_ACTION = 0x0C;
constexpr UINT8 IFR_OPCODE_RESET_BUTTON = 0x0D;
constexpr UINT8 IFR_OPCODE_REF = 0x0F;
constexpr UINT8 IFR_OPCODE_DATE = 0x1A;
constexpr UINT8 IFR_OPCODE_TIME = 0x1B;
constexpr UINT8 IFR_OPCODE_STRING = 0x1C;
constexpr UINT8 IFR_OPCODE_ORDERED_LIST = 0x23;

// Question header fields, from the opcode's first byte.
constexpr UINTN IFR_QUESTION_VARSTORE_ID = 8;
constexpr UINTN IFR_QUESTION_VARSTORE_INFO = 10;
// The statement header's prompt, and where the opcode's own data starts
// behind the question header (NUMERIC: flags, then MinValue, MaxValue and
// Step of the size its flags give; PASSWORD: u16 MinSize, MaxSize; STRING:
// u8 MinSize, MaxSize).
constexpr UINTN IFR_STATEMENT_PROMPT = 2;
constexpr UINTN IFR_QUESTION_DATA = 13;
constexpr UINT8 IFR_NUMERIC_SIZE_MASK = 0x03;

BOOLEAN IfrIsQuestionOpcode(const UINT8 *Opcode);
// The question's offset in its variable (VarStoreInfo); 0 for other
// opcodes and for questions on a name/value varstore of the current page.
UINT16 IfrGetVarOffset(const UINT8 *Opcode);
// NUMERIC: MaxValue; PASSWORD and STRING: MaxSize in characters; 0 for
// other opcodes and for none.
UINT64 IfrGetMaximum(const UINT8 *Opcode);
