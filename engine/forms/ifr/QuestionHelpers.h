// Helpers that read the fields of a control's IFR opcodes, walk a
// question's scope (options, suppress-ifs, GUID opcodes), map a control to
// its storage and bring its cached bytes in line with storage. Accessors
// read only fields inside the opcode's declared length (0, or 0xFFFF
// where noted, otherwise); walks are bounded by the package (IfrCursor.h).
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
constexpr UINTN IFR_QUESTION_ID = 6;
constexpr UINTN IFR_QUESTION_VARSTORE_ID = 8;
constexpr UINTN IFR_QUESTION_VARSTORE_INFO = 10;
constexpr UINTN IFR_QUESTION_FLAGS = 12;
// The statement header's prompt and help, and where the opcode's own data
// starts behind the question header (NUMERIC: flags, then MinValue,
// MaxValue and Step of the size its flags give; PASSWORD: u16 MinSize,
// MaxSize; STRING: u8 MinSize, MaxSize).
constexpr UINTN IFR_STATEMENT_PROMPT = 2;
constexpr UINTN IFR_STATEMENT_HELP = 4;
constexpr UINTN IFR_QUESTION_DATA = 13;
constexpr UINT8 IFR_NUMERIC_SIZE_MASK = 0x03;

// The switch checkbox: this GUID opcode in a checkbox's scope.
inline constexpr EFI_GUID gSwitchCheckboxGuid = {
    0x7FDE1BF0, 0xD936, 0x4E50, {0xAE, 0xF6, 0x56, 0xA1, 0x6D, 0x46, 0x1C, 0xB6}};

// The checkbox's two options, from the driver's own strings.
constexpr EFI_STRING_ID CHECKBOX_DISABLED_STRING = 6;
constexpr EFI_STRING_ID CHECKBOX_ENABLED_STRING = 5;
constexpr UINTN OPTION_LIST_GROWTH = 10;

constexpr UINT16 NO_SUPPRESS_IF_VALUE = 0xFFFF;
constexpr UINT16 NO_SPECIAL_CONTROL_KEY = 0xFFFE;

BOOLEAN IfrIsQuestionOpcode(const UINT8 *Opcode);

EFI_STRING_ID IfrGetHelpToken(const UINT8 *Opcode);
EFI_STRING_ID IfrGetPromptToken(const UINT8 *Opcode);
EFI_STRING_ID IfrGetTitleToken(const UINT8 *Opcode);
// NUMERIC: MinValue, MaxValue, Step; PASSWORD and STRING: MinSize and
// MaxSize in characters; 0 for other opcodes and for none.
UINT64 IfrGetMinimum(const UINT8 *Opcode);
UINT64 IfrGetMaximum(const UINT8 *Opcode);
UINT64 IfrGetStep(const UINT8 *Opcode);
// Storage width in bytes (ORDERED_LIST: 0).
UINTN IfrGetWidth(const UINT8 *Opcode);
// The question's offset in its variable (VarStoreInfo); 0 for other
// opcodes and for a question whose variable, found by the control's HII
// handle and the varstore id, is a name/value varstore.
UINT16 IfrGetVarOffset(const UINT8 *Opcode, UINT64 HiiHandle);

// The options a question offers: new lists the caller frees (previous
// ones are freed first). A checkbox offers "Disabled" 0 and "Enabled" 1
// of the driver's own strings. *HasCallback is set with the question id
// when the question has a driver callback.
EFI_STATUS IfrGetOptionList(const CONTROL_RECORD *Control, EFI_HII_HANDLE *Handle, EFI_STRING_ID **Ids,
                            UINT64 **Values, UINTN *Count, BOOLEAN *HasCallback, UINT16 *QuestionId);
// Appends the visible ONE_OF_OPTIONs of the question's scope, growing the
// lists by OPTION_LIST_GROWTH when full.
VOID IfrCollectOptions(const CONTROL_RECORD *Control, EFI_STRING_ID **Ids, UINT64 **Values, UINTN *Count,
                       UINTN *Capacity);
// Size code and width of the first visible option; FALSE (outputs left
// as they were) when there is none.
BOOLEAN IfrGetOptionWidth(const CONTROL_RECORD *Control, UINT8 *SizeCode, UINTN *Width);
// The Value of the first EQ_ID_VAL of the innermost SUPPRESS_IF (walking
// from SuppressIf) that encloses Target; NO_SUPPRESS_IF_VALUE otherwise.
UINT16 IfrGetSuppressIfValue(const UINT8 *SuppressIf, const UINT8 *Target);
// Copies a value of the type into Destination and gives its width.
// Types 11 and 12 copy *Width bytes; type 8 takes the literal of the
// VALUE inside the DEFAULT at Opcode. Never reads past Opcode's length.
VOID IfrGetTypedValue(UINT8 Type, const UINT8 *Source, UINTN *Width, UINT8 *Destination, const UINT8 *Opcode);

// The variable index of the question the control's SUPPRESS_IF or
// GRAY_OUT_IF compares; 0 when none.
UINT32 GetConditionVariableIndex(const CONTROL_RECORD *Control);
// The comparison opcode through which the control is a special control
// (its record through Record), or NULL.
const UINT8 *FindSpecialControlForCondition(const CONTROL_RECORD *Control, UINT32 *VariableIndex,
                                            SPECIAL_CONTROL_RECORD **Record);
UINT16 GetSpecialControlKey(const CONTROL_RECORD *Control, SPECIAL_CONTROL_RECORD **Record);

EFI_STATUS RouteActionConfigString(const CONTROL_RECORD *Control);
// A CHANGED callback with the 64-bit value to the driver of the package.
EFI_STATUS NotifyQuestionChanged(EFI_HII_HANDLE Handle, UINT16 QuestionId, UINT64 Value);
UINTN GetControlValueWidth(const CONTROL_RECORD *Control);
// The bytes the control's question stores: an ordered list holds
// MaxContainers elements of its options' width; 0 without an opcode.
UINTN GetControlStorageWidth(const CONTROL_RECORD *Control);
BOOLEAN IsPasswordEncoded(const CONTROL_RECORD *Control);
// Re-reads the control's bytes from storage into the current cache; a
// variable storage does not hold leaves the cache as it is.
EFI_STATUS RefreshControlValue(CONTROL_RECORD *Control);
// CONTROL_TYPE_SWITCH for a switch checkbox, else CONTROL_TYPE_CHECKBOX.
UINT16 GetCheckboxControlType(const UINT8 *Opcode);
