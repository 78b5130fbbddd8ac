// The IFR expression evaluator: the postfix expressions of conditions
// (suppress-if, gray-out-if, disable-if, inconsistent-if, no-submit-if),
// of VALUE, READ and WRITE, evaluated against the engine's tables.
// Question values come from the current cache through the control
// records; string operands from the control's HII package; string results
// go to a small ring of scratch strings of that package, reused from one
// evaluation to the next, so pages that refresh do not grow it.
//
// Numbers compare as unsigned 64-bit values and arithmetic uses the whole
// 64-bit operands; division by zero fails the expression. An expression
// that fails counts as not holding.
#pragma once

#include "engine/forms/SetupRecords.h"

#pragma pack(push, 1)
struct EXPRESSION_VALUE {
  UINT8 Type;  // EFI_IFR_TYPE_*; 8 also "undefined", 9 the value evaluator's "nothing"
  EFI_IFR_TYPE_VALUE Value;
};
#pragma pack(pop)
static_assert(sizeof(EXPRESSION_VALUE) == 23, "expression value");

// Stack growth step, in records.
constexpr UINTN EXPRESSION_STACK_GROWTH = 100;
// How deep RULE_REF may nest before the referring expression fails.
constexpr UINTN EXPRESSION_MAX_RULE_DEPTH = 8;
// Scratch string ids per package for string results of one evaluation.
constexpr UINTN EXPRESSION_SCRATCH_STRINGS = 8;
constexpr UINT16 EXPRESSION_VERSION = 0x0231;

// Evaluates the condition at the control's condition pointer (SUPPRESS_IF,
// NO_SUBMIT_IF, INCONSISTENT_IF, GRAY_OUT_IF, DISABLE_IF or VALUE). Any
// other opcode gives success, type 8 and a consumed length of 0. The
// consumed length runs from the condition opcode to the end of its
// expression (its END included when the expression ends there). The
// condition must lie in a registered package (IfrCursor.h).
EFI_STATUS EvaluateExpression(const CONTROL_RECORD *Control, EXPRESSION_VALUE *Result, UINTN *ConsumedLength);

// Evaluates the body of a READ, WRITE or VALUE scope given its opening
// opcode (or an expression from its first opcode) with GET, SET, MAP and
// THIS as well; a SET writes. The result is type 9 when there is none or
// the evaluation failed.
VOID EvaluateValueExpression(const UINT8 *Opcode, const CONTROL_RECORD *Control, EXPRESSION_VALUE *Result);

// *Result: 0 equal, positive when left is greater, negative when smaller.
// EFI_INVALID_PARAMETER when the two cannot be compared.
EFI_STATUS CompareExpressionValues(const EXPRESSION_VALUE *Left, const EXPRESSION_VALUE *Right,
                                   EFI_HII_HANDLE Handle, INTN *Result);

// The value of a question of the page (else of another page of the same
// HII handle, in table order) from the current cache, as a 64-bit number;
// 0 with success when no control has the question.
EFI_STATUS GetQuestionValueById(UINT16 QuestionId, UINT32 PageIndex, EXPRESSION_VALUE *Result);
// Writes the value's first min(width, 8) bytes into the question's storage.
EFI_STATUS SetQuestionValueById(UINT16 QuestionId, UINT32 PageIndex, const EXPRESSION_VALUE *Value);

// The first page of the current page table whose formset has the GUID.
EFI_STATUS FindFormsetFirstPage(const EFI_GUID *FormsetGuid, UINT16 *PageId);

// For the five condition opcodes: the opcode's length plus that of its
// first expression term (one opcode, or a whole scope); 0 otherwise and
// for malformed IFR.
UINTN GetConditionLength(const UINT8 *Condition);

// The marker stack, shared with the formset parser for its scopes.
EFI_STATUS PushOpcode(const UINT8 *Opcode);
EFI_STATUS PopOpcode(const UINT8 **Opcode);
VOID ResetOpcodeStack(VOID);

// Teardown: the stacks and the scratch string table.
VOID FreeExpressionState(VOID);
