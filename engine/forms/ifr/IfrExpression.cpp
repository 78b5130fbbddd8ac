/*
 * Evaluates IFR expressions, which are written in postfix order, on one operand stack.
 * EvaluateExpression (conditions) and EvaluateValueExpression (value bodies) note the stack
 * height, let Run feed opcodes to Operator until one is no operator, take the result and cut the
 * stack back. Question operands are looked up through the page and control tables and read from
 * the variable cache, while string results live under reusable HII string ids. The stacks, the
 * scratch ids and the current error condition are file-wide state, so an evaluation must restore
 * what it changed before it returns.
 */
#include "engine/forms/ifr/IfrExpression.h"

#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePathToText.h"

namespace {

//
// Stacks: arrays of records that grow by EXPRESSION_STACK_GROWTH and never
// shrink.
//
struct VALUE_STACK {
  // Growing may move the array, so records are copied in and out and no pointer into Base is kept
  // across a push.
  EXPRESSION_VALUE *Base;
  UINTN Count;
  UINTN Capacity;
};

// Values of the running evaluation and of the rules it enters. Each user remembers Count on entry
// and judges by the difference what the opcodes below it left behind.
VALUE_STACK mOperands;
// Addresses of the condition opcodes being evaluated, stored as 64-bit numbers so that both stacks
// share the same push and pop code.
VALUE_STACK mMarkers;

EFI_STATUS StackGrow(VALUE_STACK *Stack) {
  UINTN Capacity = Stack->Count + EXPRESSION_STACK_GROWTH;
  auto *Grown = static_cast<EXPRESSION_VALUE *>(ReallocatePoolZeroed(
      Stack->Base, Stack->Capacity * sizeof(EXPRESSION_VALUE), Capacity * sizeof(EXPRESSION_VALUE)));
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The fields change only once the new block exists, so after a failed growth the stack is still
  // usable with its old contents.
  Stack->Base = Grown;
  Stack->Capacity = Capacity;
  return EFI_SUCCESS;
}

EFI_STATUS StackPush(VALUE_STACK *Stack, const EXPRESSION_VALUE *Value) {
  if (Stack->Count == Stack->Capacity) {
    EFI_STATUS Status = StackGrow(Stack);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Stack->Base[Stack->Count++] = *Value;
  return EFI_SUCCESS;
}

EFI_STATUS StackPop(VALUE_STACK *Stack, EXPRESSION_VALUE *Value) {
  if (Stack->Count == 0) {
    // An operator that finds too few operands ends here. The expression then fails with this
    // status, and *Value is left as it was.
    return EFI_ACCESS_DENIED;
  }
  *Value = Stack->Base[--Stack->Count];
  return EFI_SUCCESS;
}

VOID StackFree(VALUE_STACK *Stack) {
  FreePool(Stack->Base);
  Stack->Base = NULL;
  Stack->Count = 0;
  Stack->Capacity = 0;
}

//
// Scratch strings: per package a ring of ids that string results reuse.
// A new top-level evaluation starts the ring again, so the ids stay valid
// until the evaluation that made them ends.
//
struct SCRATCH_STRINGS {
  UINT64 Handle;
  // The value of mGeneration for which Used was counted; a different value means that the ids were
  // handed out by an earlier evaluation and may be overwritten.
  UINTN Generation;
  // Slots handed out in this generation: Ids[0] to Ids[Used - 1] may still be referred to by
  // operands on the stack.
  UINTN Used;
  // An id of 0 marks a slot that has no HII string yet. Once created, an id is kept over later
  // generations and only its text changes.
  EFI_STRING_ID Ids[EXPRESSION_SCRATCH_STRINGS];
};

SCRATCH_STRINGS *mScratch;
UINTN mScratchCount;
UINTN mScratchCapacity;
UINTN mGeneration;
constexpr UINTN kScratchGrowth = 8;

// Finds the package's ring or appends an empty one. The pointer holds until a later call has to
// grow the array, so it is fetched anew for each string result.
SCRATCH_STRINGS *ScratchOf(UINT64 Handle) {
  for (UINTN Index = 0; Index < mScratchCount; Index++) {
    if (mScratch[Index].Handle == Handle) {
      return &mScratch[Index];
    }
  }
  if (mScratchCount == mScratchCapacity) {
    UINTN Capacity = mScratchCapacity + kScratchGrowth;
    auto *Grown = static_cast<SCRATCH_STRINGS *>(ReallocatePoolZeroed(
        mScratch, mScratchCapacity * sizeof(SCRATCH_STRINGS), Capacity * sizeof(SCRATCH_STRINGS)));
    if (Grown == NULL) {
      return NULL;
    }
    mScratch = Grown;
    mScratchCapacity = Capacity;
  }
  SCRATCH_STRINGS *Entry = &mScratch[mScratchCount++];
  ZeroMem(Entry, sizeof(*Entry));
  Entry->Handle = Handle;
  Entry->Generation = mGeneration;
  return Entry;
}

//
// One evaluation.
//
struct EVALUATION {
  // The record the expression belongs to: its page is where question ids are looked up first, and
  // its question id is what THIS refers to.
  const CONTROL_RECORD *Control;
  EFI_HII_HANDLE Handle;
  // How many RULE_REFs are open around this evaluation; the limit in RuleRefOperator stops rules
  // that refer to themselves or to each other.
  UINTN RuleDepth;
  BOOLEAN ValueOperators;  // GET, SET and MAP (READ, WRITE and VALUE bodies)
  BOOLEAN Undefined;       // the value evaluator met UNDEFINED
};

// Set while an INCONSISTENT_IF or NO_SUBMIT_IF is evaluated.
const UINT8 *mErrorCondition;
// Nested evaluations (RULE_REF) share the stacks.
UINTN mEvaluationDepth;

constexpr UINTN kToStringChars = 60;
constexpr UINT8 kValueTypeOfNumber = EFI_IFR_TYPE_NUM_SIZE_64;

// The whole record is cleared before the narrow member is set, because NumberOf reads all eight
// bytes whatever the type is. A number too wide for its type is cut: 0x1234 as an 8-bit value
// becomes 0x34.
VOID SetNumber(EXPRESSION_VALUE *Value, UINT8 Type, UINT64 Number) {
  ZeroMem(Value, sizeof(*Value));
  Value->Type = Type;
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
      Value->Value.u8 = static_cast<UINT8>(Number);
      break;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      Value->Value.u16 = static_cast<UINT16>(Number);
      break;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      Value->Value.u32 = static_cast<UINT32>(Number);
      break;
    default:
      Value->Value.u64 = Number;
      break;
  }
}

VOID SetBoolean(EXPRESSION_VALUE *Value, BOOLEAN Truth) {
  ZeroMem(Value, sizeof(*Value));
  Value->Type = EFI_IFR_TYPE_BOOLEAN;
  Value->Value.b = Truth ? TRUE : FALSE;
}

VOID SetString(EXPRESSION_VALUE *Value, EFI_STRING_ID Id) {
  ZeroMem(Value, sizeof(*Value));
  Value->Type = EFI_IFR_TYPE_STRING;
  Value->Value.string = Id;
}

VOID SetType(EXPRESSION_VALUE *Value, UINT8 Type) {
  ZeroMem(Value, sizeof(*Value));
  Value->Type = Type;
}

// These tests rely on the order of the type codes: the four integer sizes come first, then
// BOOLEAN, TIME and DATE, then STRING. IsNumber therefore accepts booleans, times and dates too,
// while IsIndex accepts just the integers.
BOOLEAN IsNumber(const EXPRESSION_VALUE *Value) { return Value->Type <= EFI_IFR_TYPE_DATE; }
BOOLEAN IsIndex(const EXPRESSION_VALUE *Value) { return Value->Type <= EFI_IFR_TYPE_NUM_SIZE_64; }
BOOLEAN IsBoolean(const EXPRESSION_VALUE *Value) { return Value->Type == EFI_IFR_TYPE_BOOLEAN; }
BOOLEAN IsString(const EXPRESSION_VALUE *Value) { return Value->Type == EFI_IFR_TYPE_STRING; }
// Reads the full eight bytes, so the bytes above a narrow value must be zero; the Set functions
// see to that by clearing the record first.
UINT64 NumberOf(const EXPRESSION_VALUE *Value) { return ReadUnaligned64(&Value->Value); }

EFI_STATUS Push(const EXPRESSION_VALUE *Value) { return StackPush(&mOperands, Value); }
EFI_STATUS Pop(EXPRESSION_VALUE *Value) { return StackPop(&mOperands, Value); }

EFI_STATUS PushNumber(UINT8 Type, UINT64 Number) {
  EXPRESSION_VALUE Value;
  SetNumber(&Value, Type, Number);
  return Push(&Value);
}

EFI_STATUS PushBoolean(BOOLEAN Truth) {
  EXPRESSION_VALUE Value;
  SetBoolean(&Value, Truth);
  return Push(&Value);
}

EFI_STATUS PushString(EFI_STRING_ID Id) {
  EXPRESSION_VALUE Value;
  SetString(&Value, Id);
  return Push(&Value);
}

// Pops Count values: Values[0] the first popped.
EFI_STATUS PopValues(EXPRESSION_VALUE *Values, UINTN Count) {
  // The last pushed operand comes out first, so for "left right OP" Values[0] is the right one. If
  // the stack runs empty midway, the values already popped are not put back, and the failed
  // expression cuts the stack anyway.
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_STATUS Status = Pop(&Values[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The caller frees the returned text. NULL stands for a value that is no string, for an id that
// names no string and for a text that was not found, so callers need one test for all of these.
CHAR16 *TextOf(EFI_HII_HANDLE Handle, const EXPRESSION_VALUE *Value) {
  if (!IsString(Value) || Value->Value.string == 0 || Value->Value.string == INVALID_STRING_ID) {
    return NULL;
  }
  return GetHiiString(Handle, Value->Value.string, NULL);
}

// A string result: the next scratch id of the package, set to the text.
EFI_STATUS PushNewString(const EVALUATION *E, const CHAR16 *Text) {
  SCRATCH_STRINGS *Ring = ScratchOf(E->Control->HiiHandle);
  if (Ring == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The first string result of a new evaluation starts again at slot 0 and overwrites texts that
  // the earlier evaluation no longer needs.
  if (Ring->Generation != mGeneration) {
    Ring->Generation = mGeneration;
    Ring->Used = 0;
  }
  // The ring does not wrap within one evaluation: reusing slot 0 here would change the text of an
  // operand that may still be on the stack, so the expression fails instead.
  if (Ring->Used == EXPRESSION_SCRATCH_STRINGS) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STRING_ID *Slot = &Ring->Ids[Ring->Used];
  // A slot creates its string on first use and afterwards just replaces the text under the same
  // id. Repeated evaluations therefore do not keep adding strings to the package.
  if (*Slot == 0) {
    EFI_STRING_ID Id = AddStringAllLanguages(E->Handle, Text);
    if (Id == INVALID_STRING_ID || Id == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Slot = Id;
  } else if (SetStringAllLanguages(E->Handle, *Slot, Text) != *Slot) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Counted only after the text was stored, so a failed attempt leaves the slot free for the next
  // result.
  Ring->Used++;
  return PushString(*Slot);
}

// A copy of the text, or of part of it, in a new pool string.
CHAR16 *CopyText(const CHAR16 *Text, UINTN Length) {
  // The additional zeroed character ends the copy, which makes a Length of 0 a valid empty string.
  auto *Copy = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Copy != NULL) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
  }
  return Copy;
}

EFI_STATUS PushNewSubstring(const EVALUATION *E, const CHAR16 *Text, UINTN Length) {
  // A part from the middle of a longer text has no terminator of its own, and PushNewString
  // expects a terminated text, hence the copy.
  CHAR16 *Copy = CopyText(Text, Length);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = PushNewString(E, Copy);
  FreePool(Copy);
  return Status;
}

// Changes the text in place and touches just the 26 ASCII letters; accented and other letters keep
// their case.
VOID UpperAsciiLetters(CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text >= u'a' && *Text <= u'z') {
      *Text = static_cast<CHAR16>(*Text - u'a' + u'A');
    }
  }
}

// Bytes that GET reads and SET writes for a type. TIME is hour, minute and second, thus 3; DATE is
// a two-byte year with month and day, thus 4. A width of 0 tells both operators to leave the
// variable alone.
UINT32 ValueTypeWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE:
      return 4;
    case EFI_IFR_TYPE_TIME:
      return 3;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      return 0;
  }
}

//
// Question references.
//
BOOLEAN IsErrorConditionRecord(const CONTROL_RECORD *Control) {
  UINT16 Type = Control->ControlType & CONTROL_TYPE_MASK;
  return Type == CONTROL_TYPE_INCONSISTENT_IF || Type == CONTROL_TYPE_NO_SUBMIT_IF;
}

// An error-condition record answers only while its own condition is
// evaluated; question records answer always.
BOOLEAN RecordMatches(const CONTROL_RECORD *Control, UINT16 QuestionId, BOOLEAN Writing) {
  // RULE records carry their rule number in QuestionId, so they are excluded here; otherwise rule
  // 5 would answer for question 5.
  if (Control == NULL || Control->QuestionId != QuestionId ||
      (Control->ControlType & CONTROL_TYPE_MASK) == CONTROL_TYPE_RULE) {
    return FALSE;
  }
  if (IsErrorConditionRecord(Control)) {
    // Compared by address: of several error conditions with the same question id, just the one
    // under evaluation answers. They stand for no storage of their own, so they do not answer a
    // write.
    return !Writing && mErrorCondition != NULL &&
           reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition)) == mErrorCondition;
  }
  // Width and offset are read from the opcode, so a record without one cannot supply a value.
  return Control->Opcode != 0;
}

// Takes the first match in record order. Position is handed back because the owner of an
// error-condition record is searched backwards from there.
BOOLEAN FindOnPage(const PAGE_RECORD *Page, UINT16 QuestionId, BOOLEAN Writing, UINT32 *Position,
                   CONTROL_RECORD **Found) {
  for (UINT32 Index = 0; Index < Page->ControlCount; Index++) {
    CONTROL_RECORD *Control = GetPageControl(Page, Index);
    if (RecordMatches(Control, QuestionId, Writing)) {
      *Position = Index;
      *Found = Control;
      return TRUE;
    }
  }
  return FALSE;
}

// The page first, then the other pages of the same HII handle.
EFI_STATUS FindQuestion(UINT16 QuestionId, UINT32 PageIndex, BOOLEAN Writing, const PAGE_RECORD **FoundPage,
                        UINT32 *Position, CONTROL_RECORD **Found) {
  *Found = NULL;
  const PAGE_RECORD *Page = GetPageRecord(PageIndex);
  // An empty slot or a removed page has no package to search, and this is the one case that is
  // reported as not found.
  if (Page == NULL || Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED) {
    return EFI_NOT_FOUND;
  }
  if (FindOnPage(Page, QuestionId, Writing, Position, Found)) {
    *FoundPage = Page;
    return EFI_SUCCESS;
  }
  // Question ids are shared by all forms of a package, so a question may sit on another page with
  // the same handle.
  for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Other = GetPageRecord(Index);
    if (Index != PageIndex && Other != NULL && Other->HiiHandle == Page->HiiHandle &&
        FindOnPage(Other, QuestionId, Writing, Position, Found)) {
      *FoundPage = Other;
      return EFI_SUCCESS;
    }
  }
  // A question that no page holds is still a success, with *Found left NULL. Callers have to test
  // *Found as well as the status.
  return EFI_SUCCESS;
}

const UINT8 *OpcodeOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
}

// Reads at most eight bytes into a zeroed number, so a one-byte question holding 5 gives the
// 64-bit number 5. Wider questions are cut to their first eight bytes, and a width of 0 gives 0.
VOID ReadQuestionNumber(const CONTROL_RECORD *Control, EXPRESSION_VALUE *Result) {
  const UINT8 *Opcode = OpcodeOf(Control);
  UINTN Width = IfrGetWidth(Opcode);
  if (Width > sizeof(UINT64)) {
    Width = sizeof(UINT64);
  }
  UINT64 Number = 0;
  if (Width != 0) {
    GetVariableValue(Control->VariableIndex, IfrGetVarOffset(Opcode, Control->HiiHandle), Width, &Number, FALSE);
  }
  SetNumber(Result, kValueTypeOfNumber, Number);
}

// Tells whether THIS occurs anywhere in the condition's scope, at any depth. One cursor is skipped
// ahead to find the end of the scope and the other walks up to it; broken IFR counts as no THIS.
BOOLEAN ScopeHoldsThis(const UINT8 *Condition) {
  IFR_CURSOR Cursor;
  if (!IfrCursorAt(&Cursor, Condition)) {
    return FALSE;
  }
  IFR_CURSOR Scope = Cursor;
  if (!IfrCursorSkip(&Scope)) {
    return FALSE;
  }
  while (Cursor.Position < Scope.Position) {
    if (Cursor.Position[0] == EFI_IFR_THIS_OP) {
      return TRUE;
    }
    if (!IfrCursorNext(&Cursor)) {
      return FALSE;
    }
  }
  return FALSE;
}

// The question an error-condition record belongs to: the nearest record
// before it that is no error-condition record.
EFI_STATUS ResolveErrorConditionOwner(const PAGE_RECORD *Page, UINT32 Position, const CONTROL_RECORD *Record,
                                      EXPRESSION_VALUE *Result) {
  // Just a condition that uses THIS needs the owner's value; for others the lookup ends as
  // unsupported.
  if (!ScopeHoldsThis(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Record->Condition)))) {
    return EFI_UNSUPPORTED;
  }
  const CONTROL_RECORD *Owner = NULL;
  // Walks back from the record's own position. With a question at 4, an INCONSISTENT_IF at 5 and a
  // NO_SUBMIT_IF at 6, the search from 6 passes 5 and stops at 4.
  while (Position > 0) {
    const CONTROL_RECORD *Candidate = GetPageControl(Page, --Position);
    if (Candidate != NULL && !IsErrorConditionRecord(Candidate)) {
      Owner = Candidate;
      break;
    }
  }
  if (Owner == NULL || Owner->Opcode == 0) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Opcode = OpcodeOf(Owner);
  if (Opcode[0] != EFI_IFR_STRING_OP) {
    ReadQuestionNumber(Owner, Result);
    return EFI_SUCCESS;
  }
  UINTN Width = IfrGetWidth(Opcode);
  // The spare zeroed characters end a text that fills the whole width of its variable.
  auto *Text = static_cast<CHAR16 *>(AllocateZeroPool(Width + 2 * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  GetVariableValue(Owner->VariableIndex, IfrGetVarOffset(Opcode, Owner->HiiHandle), Width, Text, FALSE);
  // This status stays when the stored text is empty, so the lookup fails instead of answering with
  // an empty string.
  EFI_STATUS Status = EFI_NOT_STARTED;
  if (Text[0] != 0) {
    // PushNewString reaches the scratch strings through an evaluation, so a temporary one is made
    // for the record. It pushes its result, which is popped at once into *Result, and the operand
    // stack ends as it was.
    EVALUATION E = {Record, reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle)), 0, FALSE, FALSE};
    Status = PushNewString(&E, Text);
    if (!EFI_ERROR(Status)) {
      Pop(Result);
    }
  }
  FreePool(Text);
  return Status;
}

EFI_STATUS QuestionValue(UINT16 QuestionId, UINT32 PageIndex, EXPRESSION_VALUE *Result) {
  // Prepares the answer for a question that is not found: GetQuestionValueById then leaves the
  // record alone and the expression goes on with a 64-bit 0. It also sets the type that the read
  // keeps.
  SetNumber(Result, kValueTypeOfNumber, 0);
  return GetQuestionValueById(QuestionId, PageIndex, Result);
}

EFI_STATUS PushQuestionValue(const EVALUATION *E, UINT16 QuestionId, UINT32 PageIndex) {
  EXPRESSION_VALUE Value;
  EFI_STATUS Status = QuestionValue(QuestionId, PageIndex, &Value);
  return EFI_ERROR(Status) ? Status : Push(&Value);
}

// An operand that names a question id or a string id: types 0-3, at most
// 0xFFFF.
BOOLEAN IdOperand(const EXPRESSION_VALUE *Value, UINT16 *Id) {
  // Larger numbers are refused rather than cut: 0x10000 would otherwise turn into id 0.
  if (!IsIndex(Value) || NumberOf(Value) > 0xFFFF) {
    return FALSE;
  }
  *Id = static_cast<UINT16>(NumberOf(Value));
  return TRUE;
}

//
// QUESTION_REF3: the page the question is looked up on.
//
CHAR16 *HandleDevicePathText(UINT64 HiiHandle) {
  EFI_HANDLE DriverHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  // Each step needs the result of the one before: the HII protocols, the driver that installed the
  // package list, its device path, then the converter. The first failure ends the chain with NULL.
  // The caller frees the text.
  if (EFI_ERROR(LocateHiiProtocols()) ||
      EFI_ERROR(gHiiDatabase->GetPackageListHandle(
          gHiiDatabase, reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(HiiHandle)), &DriverHandle)) ||
      EFI_ERROR(gBS->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) ||
      Path == NULL ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&ToText))) ||
      ToText == NULL) {
    return NULL;
  }
  return ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
}

UINT32 QuestionRef3Page(const EVALUATION *E, const UINT8 *Opcode, UINTN Length) {
  UINT32 Own = E->Control->PageId;
  constexpr UINTN kDevicePathEnd = 4;
  constexpr UINTN kGuidEnd = 20;
  // The length tells which fields the opcode has: 4 bytes include the device path string id, and 4
  // + 16 = 20 include the formset GUID too. The GUID is tried first; a zero or unknown one falls
  // through to the device path, and without a usable path the control's own page is taken.
  if (Length >= kGuidEnd) {
    EFI_GUID Guid;
    CopyMem(&Guid, Opcode + kDevicePathEnd, sizeof(Guid));
    UINT16 PageId = 0;
    if (!IsZeroGuid(&Guid) && !EFI_ERROR(FindFormsetFirstPage(&Guid, &PageId))) {
      return PageId;
    }
  }
  EFI_STRING_ID PathId = Length >= kDevicePathEnd ? ReadUnaligned16(Opcode + 2) : 0;
  if (PathId == 0) {
    return Own;
  }
  CHAR16 *Wanted = GetHiiString(E->Handle, PathId, NULL);
  if (Wanted == NULL) {
    return Own;
  }
  UINT32 Matches = 0;
  UINT32 Match = Own;
  for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    // Pages with a parent are passed over, so the subpages of a formset do not add further matches
    // for the same device path.
    if (Page == NULL || Page->ParentPageId != 0 || Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED) {
      continue;
    }
    CHAR16 *Text = HandleDevicePathText(Page->HiiHandle);
    if (Text != NULL && StrCmp(Text, Wanted) == 0) {
      Matches++;
      Match = Index;
    }
    FreePool(Text);
  }
  FreePool(Wanted);
  // Two or more matches leave open which page is meant, so the control's own page is used just as
  // when there is no match.
  return Matches == 1 ? Match : Own;
}

//
// String operators.
//
EFI_STATUS CaseOperator(const EVALUATION *E, BOOLEAN Upper) {
  EXPRESSION_VALUE Operand;
  EFI_STATUS Status = Pop(&Operand);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsString(&Operand)) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *Text = TextOf(E->Handle, &Operand);
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = NULL;
  Status = LocateUnicodeCollation(&Collation);
  if (!EFI_ERROR(Status)) {
    if (Upper) {
      Collation->StrUpr(Collation, Text);
    } else {
      Collation->StrLwr(Collation, Text);
    }
    // The result gets a scratch id of its own, so the operand's string in the package keeps its
    // case.
    Status = PushNewString(E, Text);
  }
  FreePool(Text);
  return Status;
}

EFI_STATUS MatchOperator(const EVALUATION *E) {
  EXPRESSION_VALUE Operands[2];  // the string, then the pattern
  // The pattern is pushed before the string, so the string is popped first.
  EFI_STATUS Status = PopValues(Operands, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsString(&Operands[0]) || !IsString(&Operands[1])) {
    return EFI_UNSUPPORTED;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = NULL;
  Status = LocateUnicodeCollation(&Collation);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *String = TextOf(E->Handle, &Operands[0]);
  CHAR16 *Pattern = TextOf(E->Handle, &Operands[1]);
  if (String == NULL || Pattern == NULL) {
    Status = EFI_NOT_FOUND;
  } else {
    // The collation protocol compares without regard to case and takes wildcards in the pattern,
    // such as * for any run of characters.
    Status = PushBoolean(Collation->MetaiMatch(Collation, String, Pattern));
  }
  FreePool(String);
  FreePool(Pattern);
  return Status;
}

EFI_STATUS ToUintOperator(const EVALUATION *E) {
  EXPRESSION_VALUE Operand;
  EFI_STATUS Status = Pop(&Operand);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // OTHER and UNDEFINED lie above STRING in the type order and have no number. Booleans, times and
  // dates pass and are taken as their raw bytes.
  if (Operand.Type > EFI_IFR_TYPE_STRING) {
    return EFI_UNSUPPORTED;
  }
  if (!IsString(&Operand)) {
    return PushNumber(kValueTypeOfNumber, NumberOf(&Operand));
  }
  CHAR16 *Text = TextOf(E->Handle, &Operand);
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }
  // With the letters raised, one search for "0X" finds both spellings of the prefix, and the
  // digits a to f need no separate case.
  UpperAsciiLetters(Text);
  UINT64 Number = 0;
  const CHAR16 *Digits = StrStr(Text, u"0X");
  if (Digits != NULL) {
    Digits += 2;
    UINTN Count = 0;
    for (; IsHexDigitChar(Digits[Count]); Count++) {
      // Reached just when a further hex digit follows: 16 digits fill 64 bits, so the 17th fails
      // the conversion instead of pushing out the first. "0x1F" gives 1, then 1 * 16 + 15 = 31.
      if (Count == 2 * sizeof(UINT64)) {
        Status = EFI_BUFFER_TOO_SMALL;
        break;
      }
      Number = (Number << 4) | static_cast<UINT64>(HexCharValue(Digits[Count]));
    }
  }
  FreePool(Text);
  return EFI_ERROR(Status) ? Status : PushNumber(kValueTypeOfNumber, Number);
}

EFI_STATUS ToStringOperator(const EVALUATION *E, UINT8 Format) {
  EXPRESSION_VALUE Operand;
  EFI_STATUS Status = Pop(&Operand);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A string goes back under its own id and uses up no scratch string.
  if (IsString(&Operand)) {
    return Push(&Operand);
  }
  if (IsBoolean(&Operand)) {
    return PushNewString(E, Operand.Value.b ? u"True" : u"False");
  }
  if (!IsIndex(&Operand)) {
    return EFI_UNSUPPORTED;
  }
  const CHAR16 *Pattern = NULL;
  switch (Format) {
    case EFI_IFR_STRING_UNSIGNED_DEC:
    case EFI_IFR_STRING_SIGNED_DEC:
      Pattern = u"%ld";
      break;
    case EFI_IFR_STRING_LOWERCASE_HEX:
      Pattern = u"%lx";
      break;
    case EFI_IFR_STRING_UPPERCASE_HEX:
      Pattern = u"%lX";
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  CHAR16 Text[kToStringChars];
  SPrint(Text, kToStringChars, Pattern, NumberOf(&Operand));
  return PushNewString(E, Text);
}

EFI_STATUS ToBooleanOperator(const EVALUATION *E) {
  EXPRESSION_VALUE Operand;
  EFI_STATUS Status = Pop(&Operand);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A time or date counts as true too when one of its bytes is not zero.
  if (IsNumber(&Operand) && !IsBoolean(&Operand)) {
    return PushBoolean(NumberOf(&Operand) != 0);
  }
  // What is left here is a boolean, OTHER or UNDEFINED, which goes back unchanged.
  if (!IsString(&Operand)) {
    return Push(&Operand);
  }
  CHAR16 *Text = TextOf(E->Handle, &Operand);
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The comparison minds the case. Any text but these two gives OTHER, a type that comparisons
  // refuse.
  if (StrCmp(Text, u"true") == 0) {
    Status = PushBoolean(TRUE);
  } else if (StrCmp(Text, u"false") == 0) {
    Status = PushBoolean(FALSE);
  } else {
    EXPRESSION_VALUE Other;
    SetType(&Other, EFI_IFR_TYPE_OTHER);
    Status = Push(&Other);
  }
  FreePool(Text);
  return Status;
}

// Pops the number, then the two strings of MID, FIND, TOKEN and SPAN:
// Texts[0] the first popped string.
EFI_STATUS PopIndexAndStrings(const EVALUATION *E, UINTN StringCount, UINT64 *Index, CHAR16 **Texts) {
  // Room for the number and two strings, so StringCount must not be above 2.
  EXPRESSION_VALUE Operands[3];
  EFI_STATUS Status = PopValues(Operands, 1 + StringCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsIndex(&Operands[0])) {
    return EFI_UNSUPPORTED;
  }
  // All types are checked before the first text is fetched, so a wrong type needs no cleanup.
  for (UINTN K = 1; K <= StringCount; K++) {
    if (!IsString(&Operands[K])) {
      return EFI_UNSUPPORTED;
    }
  }
  for (UINTN K = 1; K <= StringCount; K++) {
    Texts[K - 1] = TextOf(E->Handle, &Operands[K]);
    if (Texts[K - 1] == NULL) {
      // A caller that gets an error frees nothing, so the texts fetched before the missing one are
      // released here.
      for (UINTN Done = 0; Done < K - 1; Done++) {
        FreePool(Texts[Done]);
        Texts[Done] = NULL;
      }
      return EFI_NOT_FOUND;
    }
  }
  *Index = NumberOf(&Operands[0]);
  return EFI_SUCCESS;
}

EFI_STATUS MidOperator(const EVALUATION *E) {
  EXPRESSION_VALUE Operands[2];  // length, index
  EFI_STATUS Status = PopValues(Operands, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsIndex(&Operands[0]) || !IsIndex(&Operands[1])) {
    return EFI_UNSUPPORTED;
  }
  // The operands were pushed as string, index, length, so the string comes out last.
  EXPRESSION_VALUE StringValue;
  Status = Pop(&StringValue);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsString(&StringValue)) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *Text = TextOf(E->Handle, &StringValue);
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }
  UINT64 Length = NumberOf(&Operands[0]);
  UINT64 Start = NumberOf(&Operands[1]);
  UINTN TextLength = StrLen(Text);
  // "Setup" with index 1 and length 3 has Rest = 5 - 1 = 4 and gives "etu"; length 9 is cut to 4
  // and gives "etup"; index 5 lies behind the last character and gives an empty string, not an
  // error.
  if (Length == 0 || Start >= TextLength) {
    Status = PushNewString(E, u"");
  } else {
    UINTN Rest = TextLength - static_cast<UINTN>(Start);
    Status = PushNewSubstring(E, Text + Start, Length < Rest ? static_cast<UINTN>(Length) : Rest);
  }
  FreePool(Text);
  return Status;
}

// The first occurrence of Pattern in Text at or after Start, or -1.
UINT64 FindFrom(const CHAR16 *Text, const CHAR16 *Pattern, UINTN Start) {
  // The position counts from the beginning of Text, not from Start: "abc" in "abcabc" from 1 gives
  // 3.
  const CHAR16 *Found = StrStr(Text + Start, Pattern);
  return Found != NULL ? static_cast<UINT64>(Found - Text) : ~static_cast<UINT64>(0);
}

EFI_STATUS FindOperator(const EVALUATION *E, UINT8 Format) {
  UINT64 Start = 0;
  CHAR16 *Texts[2] = {NULL, NULL};  // to find, to search
  EFI_STATUS Status = PopIndexAndStrings(E, 2, &Start, Texts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Format > EFI_IFR_FF_CASE_INSENSITIVE) {
    Status = EFI_UNSUPPORTED;
  } else {
    // Both texts are raised, so the comparison ignores the case of ASCII letters. They are fetched
    // copies, and the strings in the package stay as they are.
    if (Format == EFI_IFR_FF_CASE_INSENSITIVE) {
      UpperAsciiLetters(Texts[0]);
      UpperAsciiLetters(Texts[1]);
    }
    UINTN Length = StrLen(Texts[1]);
    // Start is checked first because FindFrom adds it to the text pointer without a test. A failed
    // search is a normal result with all 64 bits set, not an error.
    UINT64 Position = Length == 0 || Start >= Length ? ~static_cast<UINT64>(0)
                                                      : FindFrom(Texts[1], Texts[0], static_cast<UINTN>(Start));
    Status = PushNumber(kValueTypeOfNumber, Position);
  }
  FreePool(Texts[0]);
  FreePool(Texts[1]);
  return Status;
}

EFI_STATUS TokenOperator(const EVALUATION *E) {
  UINT64 Wanted = 0;
  CHAR16 *Texts[2] = {NULL, NULL};  // delimiter, string
  EFI_STATUS Status = PopIndexAndStrings(E, 2, &Wanted, Texts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const CHAR16 *Delimiter = Texts[0];
  UINTN DelimiterLength = StrLen(Delimiter);
  const CHAR16 *Token = Texts[1];
  // An empty delimiter separates nothing: the whole text is one token.
  for (UINT64 Index = 0; Token != NULL && Index < Wanted; Index++) {
    // Each round moves behind the next delimiter. For "a;b;c" with ";" and index 1, Token ends at
    // "b;c" and "b" is pushed; index 3 runs out of delimiters, Token becomes NULL and the result
    // is an empty string.
    const CHAR16 *Next = DelimiterLength != 0 ? StrStr(Token, Delimiter) : NULL;
    Token = Next != NULL ? Next + DelimiterLength : NULL;
  }
  if (Token == NULL) {
    Status = PushNewString(E, u"");
  } else {
    const CHAR16 *Next = DelimiterLength != 0 ? StrStr(Token, Delimiter) : NULL;
    Status = PushNewSubstring(E, Token, Next != NULL ? static_cast<UINTN>(Next - Token) : StrLen(Token));
  }
  FreePool(Texts[0]);
  FreePool(Texts[1]);
  return Status;
}

// Both bounds belong to the range, so the pair "09" covers all ten digits.
BOOLEAN InPair(CHAR16 Char, const CHAR16 *Pair) { return Char >= Pair[0] && Char <= Pair[1]; }

EFI_STATUS SpanOperator(const EVALUATION *E, UINT8 Flags) {
  UINT64 Start = 0;
  CHAR16 *Texts[2] = {NULL, NULL};  // range, string
  EFI_STATUS Status = PopIndexAndStrings(E, 2, &Start, Texts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const CHAR16 *Range = Texts[0];
  const CHAR16 *Text = Texts[1];
  // The range text is a row of low and high characters: "AZ09" holds two pairs. A single character
  // left at the end is ignored.
  UINTN Pairs = StrLen(Range) / 2;
  UINTN Length = StrLen(Text);
  if (Length == 0 || Start >= Length || Flags > EFI_IFR_FLAGS_FIRST_NON_MATCHING) {
    Status = EFI_UNSUPPORTED;
  } else {
    UINTN Position = static_cast<UINTN>(Start);
    for (; Position < Length; Position++) {
      BOOLEAN Stops = FALSE;
      if (Flags == EFI_IFR_FLAGS_FIRST_MATCHING) {
        // One fitting pair is enough to stop: "ab7c" with the range "09" from 0 stops at 2.
        for (UINTN Pair = 0; Pair < Pairs && !Stops; Pair++) {
          Stops = InPair(Text[Position], Range + 2 * Pair);
        }
      } else {
        Stops = Pairs != 0 && !InPair(Text[Position], Range);
      }
      if (Stops) {
        break;
      }
    }
    // When nothing stopped the loop, Position has reached Length, so "abc" with the range "09"
    // gives 3.
    Status = PushNumber(kValueTypeOfNumber, Position);
  }
  FreePool(Texts[0]);
  FreePool(Texts[1]);
  return Status;
}

EFI_STATUS CatenateOperator(const EVALUATION *E) {
  EXPRESSION_VALUE Operands[2];  // right, left
  EFI_STATUS Status = PopValues(Operands, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsString(&Operands[0]) || !IsString(&Operands[1])) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *Right = TextOf(E->Handle, &Operands[0]);
  CHAR16 *Left = TextOf(E->Handle, &Operands[1]);
  if (Right == NULL || Left == NULL) {
    Status = EFI_NOT_FOUND;
  } else {
    UINTN LeftLength = StrLen(Left);
    UINTN RightLength = StrLen(Right);
    // The right string was popped first, but the left one is copied first: pushing "Boot" and then
    // "Order" gives "BootOrder". The added character is the terminator.
    auto *Joined = static_cast<CHAR16 *>(AllocateZeroPool((LeftLength + RightLength + 1) * sizeof(CHAR16)));
    if (Joined == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem(Joined, Left, LeftLength * sizeof(CHAR16));
      CopyMem(Joined + LeftLength, Right, RightLength * sizeof(CHAR16));
      Status = PushNewString(E, Joined);
      FreePool(Joined);
    }
  }
  FreePool(Right);
  FreePool(Left);
  return Status;
}

EFI_STATUS LengthOperator(const EVALUATION *E) {
  EXPRESSION_VALUE Operand;
  EFI_STATUS Status = Pop(&Operand);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Text = TextOf(E->Handle, &Operand);
  // An operand that is no string ends here too, since TextOf answers NULL for it.
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Status = PushNumber(kValueTypeOfNumber, StrLen(Text));
  FreePool(Text);
  return Status;
}

EFI_STATUS StringRef2Operator(const EVALUATION *E) {
  EXPRESSION_VALUE Operand;
  EFI_STATUS Status = Pop(&Operand);
  UINT16 Id = 0;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IdOperand(&Operand, &Id)) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Text = Id != 0 && Id != INVALID_STRING_ID ? GetHiiString(E->Handle, Id, NULL) : NULL;
  // The text is fetched just to learn whether the id exists; the id itself is pushed. An id
  // without a string becomes an empty scratch string, so later string operators still find a text.
  if (Text != NULL) {
    FreePool(Text);
    return PushString(Id);
  }
  return PushNewString(E, u"");
}

//
// Logic, comparison and arithmetic.
//
EFI_STATUS LogicOperator(UINT8 Op) {
  EXPRESSION_VALUE Operands[2];
  EFI_STATUS Status = PopValues(Operands, Op == EFI_IFR_NOT_OP ? 1 : 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Op == EFI_IFR_NOT_OP) {
    return IsBoolean(&Operands[0]) ? PushBoolean(!Operands[0].Value.b) : EFI_INVALID_PARAMETER;
  }
  // Numbers do not pass as truth values, not even 0 and 1; TO_BOOLEAN has to convert them first.
  // Both sides were evaluated before this opcode, so a failing right side fails the expression
  // even when the left one would decide it.
  if (!IsBoolean(&Operands[0]) || !IsBoolean(&Operands[1])) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Right = Operands[0].Value.b != 0;
  BOOLEAN Left = Operands[1].Value.b != 0;
  return PushBoolean(Op == EFI_IFR_AND_OP ? (Left && Right) : (Left || Right));
}

EFI_STATUS CompareOperator(const EVALUATION *E, UINT8 Op) {
  EXPRESSION_VALUE Operands[2];  // right, left
  EFI_STATUS Status = PopValues(Operands, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Operands[0].Type > EFI_IFR_TYPE_STRING ||
      Operands[0].Type == EFI_IFR_TYPE_TIME || Operands[0].Type == EFI_IFR_TYPE_DATE) {
    return EFI_INVALID_PARAMETER;
  }
  INTN Order = 0;
  // Left is the value popped second, so Order > 0 means that the left side is larger: "5 3
  // GREATER_THAN" gives Order 1 and pushes TRUE.
  Status = CompareExpressionValues(&Operands[1], &Operands[0], E->Handle, &Order);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  switch (Op) {
    case EFI_IFR_EQUAL_OP:
      return PushBoolean(Order == 0);
    case EFI_IFR_NOT_EQUAL_OP:
      return PushBoolean(Order != 0);
    case EFI_IFR_GREATER_THAN_OP:
      return PushBoolean(Order > 0);
    case EFI_IFR_GREATER_EQUAL_OP:
      return PushBoolean(Order >= 0);
    case EFI_IFR_LESS_THAN_OP:
      return PushBoolean(Order < 0);
    default:
      return PushBoolean(Order <= 0);
  }
}

EFI_STATUS ArithmeticOperator(UINT8 Op) {
  if (Op == EFI_IFR_BITWISE_NOT_OP) {
    EXPRESSION_VALUE Operand;
    EFI_STATUS Status = Pop(&Operand);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Inverted over all 64 bits whatever the operand's size: ~0x0F gives 0xFFFFFFFFFFFFFFF0.
    return IsNumber(&Operand) ? PushNumber(kValueTypeOfNumber, ~NumberOf(&Operand)) : EFI_INVALID_PARAMETER;
  }
  EXPRESSION_VALUE Operands[2];  // right, left
  EFI_STATUS Status = PopValues(Operands, 2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsNumber(&Operands[0]) || !IsNumber(&Operands[1])) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Right = NumberOf(&Operands[0]);
  UINT64 Left = NumberOf(&Operands[1]);
  UINT64 Result = 0;
  // All results are unsigned 64-bit numbers that wrap around: 1 - 2 gives 0xFFFFFFFFFFFFFFFF.
  switch (Op) {
    case EFI_IFR_BITWISE_AND_OP:
      Result = Left & Right;
      break;
    case EFI_IFR_BITWISE_OR_OP:
      Result = Left | Right;
      break;
    case EFI_IFR_SHIFT_LEFT_OP:
      // C++ leaves a shift by 64 or more undefined, so just the low six bits of the count are
      // used: a count of 65 shifts by 1.
      Result = Left << (Right & 63);
      break;
    case EFI_IFR_SHIFT_RIGHT_OP:
      Result = Left >> (Right & 63);
      break;
    case EFI_IFR_ADD_OP:
      Result = Left + Right;
      break;
    case EFI_IFR_SUBTRACT_OP:
      Result = Left - Right;
      break;
    case EFI_IFR_MULTIPLY_OP:
      Result = Left * Right;
      break;
    case EFI_IFR_DIVIDE_OP:
    case EFI_IFR_MODULO_OP:
      // No quotient by zero: the expression fails instead of trapping.
      if (Right == 0) {
        return EFI_INVALID_PARAMETER;
      }
      Result = Op == EFI_IFR_DIVIDE_OP ? Left / Right : Left % Right;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  return PushNumber(kValueTypeOfNumber, Result);
}

EFI_STATUS ConditionalOperator(VOID) {
  EXPRESSION_VALUE Operands[3];  // first, second, condition
  EFI_STATUS Status = PopValues(Operands, 3);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsBoolean(&Operands[2])) {
    return EFI_INVALID_PARAMETER;
  }
  // Both values were evaluated beforehand; a true condition takes the one that was on top of the
  // stack.
  return Push(Operands[2].Value.b ? &Operands[0] : &Operands[1]);
}

EFI_STATUS EqIdValListOperator(const EVALUATION *E, const UINT8 *Opcode, UINTN Length) {
  constexpr UINTN kListStart = 6;
  UINT16 Count = ReadUnaligned16(Opcode + 4);
  // Two bytes each for header, question id and count make 6, so a count of 3 needs 6 + 2 * 3 = 12
  // bytes. Without this test a large count would read past the opcode.
  if (Length < kListStart + 2 * static_cast<UINTN>(Count)) {
    return EFI_INVALID_PARAMETER;
  }
  EXPRESSION_VALUE Value;
  EFI_STATUS Status = QuestionValue(ReadUnaligned16(Opcode + 2), E->Control->PageId, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Low = static_cast<UINT16>(NumberOf(&Value));
  BOOLEAN Found = FALSE;
  for (UINT16 Index = 0; Index < Count && !Found; Index++) {
    Found = ReadUnaligned16(Opcode + kListStart + 2 * Index) == Low;
  }
  return PushBoolean(Found);
}

EFI_STATUS EqIdIdOperator(const EVALUATION *E, const UINT8 *Opcode) {
  EXPRESSION_VALUE First;
  EXPRESSION_VALUE Second;
  EFI_STATUS Status = QuestionValue(ReadUnaligned16(Opcode + 2), E->Control->PageId, &First);
  if (!EFI_ERROR(Status)) {
    Status = QuestionValue(ReadUnaligned16(Opcode + 4), E->Control->PageId, &Second);
  }
  INTN Order = 0;
  if (!EFI_ERROR(Status)) {
    Status = CompareExpressionValues(&First, &Second, E->Handle, &Order);
  }
  return EFI_ERROR(Status) ? Status : PushBoolean(Order == 0);
}

//
// GET, SET and MAP.
//
EFI_STATUS VariableOfVarStore(const EVALUATION *E, UINT16 VarStoreId, UINT16 VarStoreInfo, UINT32 *Index,
                              UINTN *Offset) {
  EFI_STATUS Status = FindVariableByVarstoreId(
      VarStoreId, reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(E->Control->HiiHandle)), Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // For a name/value store the info field is no byte offset, so the value is taken from offset 0;
  // for other stores the field is the offset itself.
  const VARIABLE_RECORD *Record = GetVariableRecord(*Index);
  *Offset = Record != NULL && (Record->Kind & VARIABLE_KIND_NAME_VALUE) != 0 ? 0 : VarStoreInfo;
  return EFI_SUCCESS;
}

EFI_STATUS GetOperator(const EVALUATION *E, const UINT8 *Opcode) {
  UINT8 Type = Opcode[6];
  UINT32 Index = 0;
  UINTN Offset = 0;
  EFI_STATUS Status = VariableOfVarStore(E, ReadUnaligned16(Opcode + 2), ReadUnaligned16(Opcode + 4), &Index, &Offset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EXPRESSION_VALUE Value;
  SetType(&Value, Type);
  UINTN Width = ValueTypeWidth(Type);
  // A type without a width reads nothing and pushes an empty value of that type. For narrow types
  // the bytes above Width stay zero from SetType, as NumberOf requires.
  if (Width != 0) {
    Status = GetVariableValue(Index, Offset, Width, &Value.Value, FALSE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return Push(&Value);
}

EFI_STATUS SetOperator(const EVALUATION *E, const UINT8 *Opcode) {
  EXPRESSION_VALUE Value;
  EFI_STATUS Status = Pop(&Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Width = ValueTypeWidth(Opcode[6]);
  // UNDEFINED must not overwrite a stored value, and a type without a width has nothing to write.
  // Neither case is an error.
  if (Value.Type != EFI_IFR_TYPE_UNDEFINED && Width != 0) {
    UINT32 Index = 0;
    UINTN Offset = 0;
    Status = VariableOfVarStore(E, ReadUnaligned16(Opcode + 2), ReadUnaligned16(Opcode + 4), &Index, &Offset);
    if (!EFI_ERROR(Status)) {
      // The type in the opcode, not that of the value, decides the width: 0x1234 stored as an
      // 8-bit type writes 0x34.
      Status = SetVariableValue(Index, Offset, Width, &Value.Value);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The value goes back on the stack, so SET leaves the stack height unchanged and a following
  // operator can use the same value.
  return Push(&Value);
}

// Declared ahead because the evaluation is recursive: a MAP evaluates its terms with Operator, and
// a RULE_REF evaluates its rule with Run.
EFI_STATUS Run(EVALUATION *E, IFR_CURSOR *Cursor);
EFI_STATUS Operator(EVALUATION *E, IFR_CURSOR *Cursor, BOOLEAN *Handled);

// One match or return term of a MAP: a single opcode that leaves one value.
EFI_STATUS MapTerm(EVALUATION *E, IFR_CURSOR *Cursor, EXPRESSION_VALUE *Value) {
  UINTN Before = mOperands.Count;
  BOOLEAN Handled = FALSE;
  EFI_STATUS Status = Operator(E, Cursor, &Handled);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Handled || mOperands.Count != Before + 1) {
    // Drops what the term left in excess, but does not raise Count when the term took values from
    // below its start; those slots no longer count as operands.
    mOperands.Count = Before < mOperands.Count ? Before : mOperands.Count;
    return EFI_INVALID_PARAMETER;
  }
  return Pop(Value);
}

// At the MAP: pops the value and pushes the return term of the first
// match term equal to it; the cursor ends behind the MAP's END.
EFI_STATUS MapOperator(EVALUATION *E, IFR_CURSOR *Cursor) {
  // A copy is skipped over the whole MAP first. It bounds the loop below and is where the cursor
  // goes in the end.
  IFR_CURSOR Scope = *Cursor;
  if (!IfrCursorScope(Cursor) || !IfrCursorSkip(&Scope)) {
    return EFI_INVALID_PARAMETER;
  }
  EXPRESSION_VALUE Key;
  EFI_STATUS Status = Pop(&Key);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IfrCursorNext(Cursor);
  BOOLEAN Mapped = FALSE;
  // The body is a row of pairs, match then return. With key 2 and the pairs 1, 10 and 2, 20 the
  // value 20 is pushed. Later pairs are still evaluated, so a malformed one fails the MAP even
  // after a match.
  while (!EFI_ERROR(Status) && Cursor->Position < Scope.Position && Cursor->Position[0] != EFI_IFR_END_OP) {
    EXPRESSION_VALUE Match;
    EXPRESSION_VALUE Return;
    Status = MapTerm(E, Cursor, &Match);
    if (!EFI_ERROR(Status)) {
      Status = MapTerm(E, Cursor, &Return);
    }
    // Starts as unequal, so a match term that cannot be compared with the key is passed over and
    // does not end the MAP.
    INTN Order = 1;
    if (!EFI_ERROR(Status) && !Mapped && !EFI_ERROR(CompareExpressionValues(&Key, &Match, E->Handle, &Order)) &&
        Order == 0) {
      Status = Push(&Return);
      Mapped = TRUE;
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Cursor = Scope;
  // A key without a match leaves UNDEFINED, so a successful MAP takes one value and leaves one in
  // either case.
  if (!Mapped) {
    EXPRESSION_VALUE Undefined;
    SetType(&Undefined, EFI_IFR_TYPE_UNDEFINED);
    return Push(&Undefined);
  }
  return EFI_SUCCESS;
}

// Evaluates the rule's expression on top of the current stack.
EFI_STATUS RuleRefOperator(EVALUATION *E, UINT8 RuleId) {
  if (E->RuleDepth >= EXPRESSION_MAX_RULE_DEPTH) {
    return EFI_ABORTED;
  }
  const PAGE_RECORD *Page = GetPageRecord(E->Control->PageId);
  if (Page == NULL) {
    return EFI_NOT_FOUND;
  }
  // Rules are looked up on the control's own page alone, unlike questions, which may come from
  // other pages with the same handle.
  for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
    const CONTROL_RECORD *Rule = GetPageControl(Page, Position);
    if (Rule == NULL || (Rule->ControlType & CONTROL_TYPE_MASK) != CONTROL_TYPE_RULE || Rule->QuestionId != RuleId) {
      continue;
    }
    IFR_CURSOR Cursor;
    if (!IfrCursorAt(&Cursor, reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Rule->Condition)))) {
      return EFI_INVALID_PARAMETER;
    }
    // The copy keeps Control, so THIS and question ids in the rule refer to the control that uses
    // it. GET, SET and MAP are switched off, even when the rule is called from a value body.
    EVALUATION Inner = *E;
    Inner.RuleDepth++;
    Inner.ValueOperators = FALSE;
    UINTN Before = mOperands.Count;
    EFI_STATUS Status = Run(&Inner, &Cursor);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A rule has to add exactly one value. Surplus values are dropped, so that they are not taken
    // as operands of the calling expression.
    if (mOperands.Count != Before + 1) {
      if (mOperands.Count > Before) {
        mOperands.Count = Before;
      }
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Minimum lengths of operators with fields.
UINTN OperatorMinimumLength(UINT8 Op) {
  // These lengths include the two header bytes and cover the fixed offsets that are read without
  // further tests. GET, for example, has a store id at 2, the info at 4 and the type at 6, thus 7
  // bytes. The entries of a value list are checked in EqIdValListOperator.
  switch (Op) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      return 6;
    case EFI_IFR_QUESTION_REF1_OP:
    case EFI_IFR_STRING_REF1_OP:
    case EFI_IFR_UINT16_OP:
      return 4;
    case EFI_IFR_RULE_REF_OP:
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_TO_STRING_OP:
    case EFI_IFR_FIND_OP:
    case EFI_IFR_SPAN_OP:
      return 3;
    case EFI_IFR_UINT32_OP:
      return 6;
    case EFI_IFR_UINT64_OP:
      return 10;
    case EFI_IFR_GET_OP:
    case EFI_IFR_SET_OP:
      return 7;
    default:
      return 2;
  }
}

BOOLEAN IsOperator(UINT8 Op) {
  switch (Op) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP:
    case EFI_IFR_MAP_OP:
    case EFI_IFR_VERSION_OP:
    case EFI_IFR_MATCH_OP:
    case EFI_IFR_GET_OP:
    case EFI_IFR_SET_OP:
    case EFI_IFR_SECURITY_OP:
    case EFI_IFR_MATCH2_OP:
      return TRUE;
    default:
      // The opcodes from EQUAL to SPAN are numbered without a gap in between; CATENATE lies
      // outside that row. An opcode refused here, such as END, is what ends Run.
      return (Op >= EFI_IFR_EQUAL_OP && Op <= EFI_IFR_SPAN_OP) || Op == EFI_IFR_CATENATE_OP;
  }
}

// One operator at the cursor; *Handled is FALSE (and the cursor stays)
// for an opcode that is no operator.
EFI_STATUS Operator(EVALUATION *E, IFR_CURSOR *Cursor, BOOLEAN *Handled) {
  *Handled = FALSE;
  UINTN Length = IfrCursorLength(Cursor);
  if (Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Opcode = Cursor->Position;
  UINT8 Op = Opcode[0];
  if (!IsOperator(Op)) {
    return EFI_SUCCESS;
  }
  *Handled = TRUE;
  if (Length < OperatorMinimumLength(Op)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Page = E->Control->PageId;
  EFI_STATUS Status = EFI_SUCCESS;
  EXPRESSION_VALUE Value;
  switch (Op) {
    case EFI_IFR_EQ_ID_VAL_OP:
      Status = QuestionValue(ReadUnaligned16(Opcode + 2), Page, &Value);
      if (!EFI_ERROR(Status)) {
        Status = PushBoolean(NumberOf(&Value) == ReadUnaligned16(Opcode + 4));
      }
      break;
    case EFI_IFR_EQ_ID_ID_OP:
      Status = EqIdIdOperator(E, Opcode);
      break;
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      Status = EqIdValListOperator(E, Opcode, Length);
      break;
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
      Status = LogicOperator(Op);
      break;
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP:
      Status = CaseOperator(E, Op == EFI_IFR_TO_UPPER_OP);
      break;
    case EFI_IFR_VERSION_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_16, EXPRESSION_VERSION);
      break;
    case EFI_IFR_MATCH_OP:
      Status = MatchOperator(E);
      break;
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP:
      Status = CompareOperator(E, Op);
      break;
    case EFI_IFR_BITWISE_AND_OP:
    case EFI_IFR_BITWISE_OR_OP:
    case EFI_IFR_BITWISE_NOT_OP:
    case EFI_IFR_SHIFT_LEFT_OP:
    case EFI_IFR_SHIFT_RIGHT_OP:
    case EFI_IFR_ADD_OP:
    case EFI_IFR_SUBTRACT_OP:
    case EFI_IFR_MULTIPLY_OP:
    case EFI_IFR_DIVIDE_OP:
    case EFI_IFR_MODULO_OP:
      Status = ArithmeticOperator(Op);
      break;
    case EFI_IFR_RULE_REF_OP:
      Status = RuleRefOperator(E, Opcode[2]);
      break;
    case EFI_IFR_QUESTION_REF1_OP:
      Status = PushQuestionValue(E, ReadUnaligned16(Opcode + 2), Page);
      break;
    case EFI_IFR_QUESTION_REF2_OP:
    case EFI_IFR_QUESTION_REF3_OP: {
      UINT16 Id = 0;
      Status = Pop(&Value);
      if (!EFI_ERROR(Status)) {
        // The id comes from the stack, so any earlier operator may have computed it; a value that
        // is no integer or is too large names no question.
        Status = !IdOperand(&Value, &Id) ? EFI_NOT_FOUND
                 : Op == EFI_IFR_QUESTION_REF2_OP
                     ? PushQuestionValue(E, Id, Page)
                     : PushQuestionValue(E, Id, QuestionRef3Page(E, Opcode, Length));
      }
      break;
    }
    case EFI_IFR_UINT8_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_8, Opcode[2]);
      break;
    case EFI_IFR_UINT16_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_16, ReadUnaligned16(Opcode + 2));
      break;
    case EFI_IFR_UINT32_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_32, ReadUnaligned32(Opcode + 2));
      break;
    case EFI_IFR_UINT64_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_64, ReadUnaligned64(Opcode + 2));
      break;
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
      Status = PushBoolean(Op == EFI_IFR_TRUE_OP);
      break;
    case EFI_IFR_TO_UINT_OP:
      Status = ToUintOperator(E);
      break;
    case EFI_IFR_TO_STRING_OP:
      Status = ToStringOperator(E, Opcode[2]);
      break;
    case EFI_IFR_TO_BOOLEAN_OP:
      Status = ToBooleanOperator(E);
      break;
    case EFI_IFR_MID_OP:
      Status = MidOperator(E);
      break;
    case EFI_IFR_FIND_OP:
      Status = FindOperator(E, Opcode[2]);
      break;
    case EFI_IFR_TOKEN_OP:
      Status = TokenOperator(E);
      break;
    case EFI_IFR_STRING_REF1_OP:
      Status = PushString(ReadUnaligned16(Opcode + 2));
      break;
    case EFI_IFR_STRING_REF2_OP:
      Status = StringRef2Operator(E);
      break;
    case EFI_IFR_CONDITIONAL_OP:
      Status = ConditionalOperator();
      break;
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_8, Op == EFI_IFR_ONE_OP ? 1 : 0);
      break;
    case EFI_IFR_ONES_OP:
      Status = PushNumber(EFI_IFR_TYPE_NUM_SIZE_64, ~static_cast<UINT64>(0));
      break;
    case EFI_IFR_UNDEFINED_OP:
      // In a value body UNDEFINED ends the evaluation: the cursor stays, and Run stops because of
      // the flag. In a condition it is an ordinary operand of type OTHER, which comparisons
      // refuse.
      if (E->ValueOperators) {
        E->Undefined = TRUE;
        return EFI_SUCCESS;
      }
      SetType(&Value, EFI_IFR_TYPE_OTHER);
      Status = Push(&Value);
      break;
    case EFI_IFR_LENGTH_OP:
      Status = LengthOperator(E);
      break;
    case EFI_IFR_DUP_OP:
      // Popped and pushed twice, so the stack grows by one and an empty stack is reported by the
      // pop.
      Status = Pop(&Value);
      if (!EFI_ERROR(Status)) {
        Status = Push(&Value);
      }
      if (!EFI_ERROR(Status)) {
        Status = Push(&Value);
      }
      break;
    case EFI_IFR_THIS_OP:
      Status = PushQuestionValue(E, E->Control->QuestionId, Page);
      break;
    case EFI_IFR_SPAN_OP:
      Status = SpanOperator(E, Opcode[2]);
      break;
    case EFI_IFR_CATENATE_OP:
      Status = CatenateOperator(E);
      break;
    case EFI_IFR_GET_OP:
      // Without this test a condition could write variables just by being evaluated.
      Status = E->ValueOperators ? GetOperator(E, Opcode) : EFI_UNSUPPORTED;
      break;
    case EFI_IFR_SET_OP:
      Status = E->ValueOperators ? SetOperator(E, Opcode) : EFI_UNSUPPORTED;
      break;
    case EFI_IFR_MAP_OP:
      // The MAP moves the cursor itself, behind its END.
      return E->ValueOperators ? MapOperator(E, Cursor) : EFI_UNSUPPORTED;
    default:
      // SECURITY and MATCH2 are not evaluated; a condition with them does
      // not hold.
      return EFI_UNSUPPORTED;
  }
  // Moved only after success, so a failed evaluation leaves the cursor at the opcode that failed;
  // EvaluateExpression reports the length up to there. A rule runs on a cursor of its own, so for
  // RULE_REF just the reference is stepped over.
  if (!EFI_ERROR(Status)) {
    Cursor->Position += Length;
  }
  return Status;
}

// Operators from the cursor until the first opcode that is none; the
// cursor is left at that opcode. Reaching the package end fails.
EFI_STATUS Run(EVALUATION *E, IFR_CURSOR *Cursor) {
  for (;;) {
    BOOLEAN Handled = FALSE;
    EFI_STATUS Status = Operator(E, Cursor, &Handled);
    // The loop ends because a handled operator moves the cursor by at least its header; UNDEFINED
    // is the exception and is caught by the flag.
    if (EFI_ERROR(Status) || !Handled || E->Undefined) {
      return Status;
    }
  }
}

BOOLEAN IsConditionStart(UINT8 Op) {
  return Op == EFI_IFR_SUPPRESS_IF_OP || Op == EFI_IFR_NO_SUBMIT_IF_OP || Op == EFI_IFR_INCONSISTENT_IF_OP ||
         Op == EFI_IFR_GRAY_OUT_IF_OP || Op == EFI_IFR_DISABLE_IF_OP;
}

// Starts a top-level evaluation: empty stacks, a new round of scratch ids.
VOID BeginEvaluation(VOID) {
  // Just the outermost evaluation clears the operands and starts a new generation. A nested one
  // would otherwise destroy the operands and scratch texts of the one around it. Each caller must
  // lower mEvaluationDepth again when it ends.
  if (mEvaluationDepth == 0) {
    mOperands.Count = 0;
    mGeneration++;
  }
  mEvaluationDepth++;
}

}  // namespace

EFI_STATUS PushOpcode(const UINT8 *Opcode) {
  EXPRESSION_VALUE Marker;
  SetNumber(&Marker, EFI_IFR_TYPE_NUM_SIZE_64, static_cast<UINT64>(reinterpret_cast<UINTN>(Opcode)));
  return StackPush(&mMarkers, &Marker);
}

EFI_STATUS PopOpcode(const UINT8 **Opcode) {
  EXPRESSION_VALUE Marker;
  EFI_STATUS Status = StackPop(&mMarkers, &Marker);
  // On an empty stack *Opcode is left as it was.
  if (!EFI_ERROR(Status)) {
    *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Marker.Value.u64));
  }
  return Status;
}

VOID ResetOpcodeStack(VOID) { mMarkers.Count = 0; }

// Gives back the memory and forgets the scratch ids, but does not remove their strings from the
// HII packages. It must not run during an evaluation, whose operands and nesting depth would be
// lost.
VOID FreeExpressionState(VOID) {
  StackFree(&mOperands);
  StackFree(&mMarkers);
  FreePool(mScratch);
  mScratch = NULL;
  mScratchCount = 0;
  mScratchCapacity = 0;
  mErrorCondition = NULL;
  mEvaluationDepth = 0;
}

EFI_STATUS CompareExpressionValues(const EXPRESSION_VALUE *Left, const EXPRESSION_VALUE *Right,
                                   EFI_HII_HANDLE Handle, INTN *Result) {
  *Result = 0;
  // Relies on OTHER and UNDEFINED having the highest type codes; neither can be ordered against
  // anything.
  if (Left->Type >= EFI_IFR_TYPE_OTHER || Right->Type >= EFI_IFR_TYPE_OTHER) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsString(Left) && !IsString(Right)) {
    UINT64 A = NumberOf(Left);
    UINT64 B = NumberOf(Right);
    *Result = A > B ? 1 : (A < B ? -1 : 0);
    return EFI_SUCCESS;
  }
  // A string is not converted to compare it with a number, and id 0 names no text.
  if (!IsString(Left) || !IsString(Right) || Left->Value.string == 0 || Right->Value.string == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The same id is the same text, so the result is equal without fetching it.
  if (Left->Value.string == Right->Value.string) {
    return EFI_SUCCESS;
  }
  CHAR16 *A = TextOf(Handle, Left);
  CHAR16 *B = TextOf(Handle, Right);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (A != NULL && B != NULL) {
    UINTN Index = 0;
    // Stops at the first difference or at the end of A. "AB" against "AC" gives -1, and "AB"
    // against "ABC" gives 0 - 67 = -67, so callers may rely on the sign but not on the size.
    while (A[Index] != 0 && A[Index] == B[Index]) {
      Index++;
    }
    *Result = static_cast<INTN>(A[Index]) - static_cast<INTN>(B[Index]);
    Status = EFI_SUCCESS;
  }
  FreePool(A);
  FreePool(B);
  return Status;
}

EFI_STATUS GetQuestionValueById(UINT16 QuestionId, UINT32 PageIndex, EXPRESSION_VALUE *Result) {
  const PAGE_RECORD *Page = NULL;
  UINT32 Position = 0;
  CONTROL_RECORD *Found = NULL;
  EFI_STATUS Status = FindQuestion(QuestionId, PageIndex, FALSE, &Page, &Position, &Found);
  // When no page holds the question the status is a success and Result keeps what the caller put
  // there.
  if (EFI_ERROR(Status) || Found == NULL) {
    return Status;
  }
  if (IsErrorConditionRecord(Found)) {
    return ResolveErrorConditionOwner(Page, Position, Found, Result);
  }
  // The caller's type survives the read, which would otherwise set it to a 64-bit number. The
  // value of an error condition's owner, in contrast, brings its own type.
  UINT8 Type = Result->Type;
  ReadQuestionNumber(Found, Result);
  Result->Type = Type;
  return EFI_SUCCESS;
}

EFI_STATUS SetQuestionValueById(UINT16 QuestionId, UINT32 PageIndex, const EXPRESSION_VALUE *Value) {
  const PAGE_RECORD *Page = NULL;
  UINT32 Position = 0;
  CONTROL_RECORD *Found = NULL;
  // Searching for a write passes over error-condition records, so the question itself is found
  // even while its condition is evaluated.
  EFI_STATUS Status = FindQuestion(QuestionId, PageIndex, TRUE, &Page, &Position, &Found);
  if (EFI_ERROR(Status) || Found == NULL) {
    return Status;
  }
  const UINT8 *Opcode = OpcodeOf(Found);
  UINTN Width = IfrGetWidth(Opcode);
  if (Width > sizeof(UINT64)) {
    Width = sizeof(UINT64);
  }
  if (Width == 0) {
    return EFI_SUCCESS;
  }
  // Writes the first Width bytes of the value, so a number too wide for the question is cut
  // without an error.
  return SetVariableValue(Found->VariableIndex, IfrGetVarOffset(Opcode, Found->HiiHandle), Width, &Value->Value);
}

EFI_STATUS FindFormsetFirstPage(const EFI_GUID *FormsetGuid, UINT16 *PageId) {
  const ENGINE_TABLE *Formsets = gSetupTables.FormsetTable;
  if (FormsetGuid == NULL || Formsets == NULL || gSetupTables.PageTable == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Pages are tried in index order, so the result is the lowest page id of the formset.
  for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    // An index beyond the table would read past its offset list, so such a page is skipped.
    if (Page == NULL || Page->FormsetIndex >= Formsets->Count) {
      continue;
    }
    // Offsets count bytes from the start of the table, hence the cast to a byte pointer.
    const auto *Formset = reinterpret_cast<const FORMSET_ID_RECORD *>(reinterpret_cast<const UINT8 *>(Formsets) +
                                                                      Formsets->Offsets[Page->FormsetIndex]);
    if (CompareGuid(&Formset->FormsetGuid, FormsetGuid)) {
      *PageId = static_cast<UINT16>(Index);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

UINTN GetConditionLength(const UINT8 *Condition) {
  IFR_CURSOR Cursor;
  if (!IfrCursorAt(&Cursor, Condition) || !IsConditionStart(Condition[0])) {
    return 0;
  }
  UINTN Length = IfrCursorLength(&Cursor);
  if (Length == 0 || !IfrCursorNext(&Cursor)) {
    return 0;
  }
  const UINT8 *Term = Cursor.Position;
  if (!IfrCursorSkip(&Cursor)) {
    return 0;
  }
  // The condition opcode plus its first term, with the term's scope if it opens one. A 2-byte
  // SUPPRESS_IF and a single 6-byte EQ_ID_VAL give 8; if the EQ_ID_VAL opens a scope with a 2-byte
  // NOT and a 2-byte END, the sum is 2 + 10 = 12.
  return Length + static_cast<UINTN>(Cursor.Position - Term);
}

EFI_STATUS EvaluateExpression(const CONTROL_RECORD *Control, EXPRESSION_VALUE *Result, UINTN *ConsumedLength) {
  SetType(Result, EFI_IFR_TYPE_OTHER);
  *ConsumedLength = 0;
  if (Control == NULL || Control->Condition == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Condition = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition));
  IFR_CURSOR Cursor;
  if (!IfrCursorAt(&Cursor, Condition) || IfrCursorLength(&Cursor) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Op = Condition[0];
  // Other opcodes are no failure: the caller gets success with a result of type OTHER and a
  // consumed length of 0.
  if (!IsConditionStart(Op) && Op != EFI_IFR_VALUE_OP) {
    return EFI_SUCCESS;
  }
  BeginEvaluation();
  // Heights and error condition are saved here and put back at the end on success and failure
  // alike, so a nested evaluation cannot disturb the one around it.
  UINTN Base = mOperands.Count;
  UINTN MarkerBase = mMarkers.Count;
  const UINT8 *OuterError = mErrorCondition;
  EFI_STATUS Status = PushOpcode(Condition);
  // Must be set before Run: from here on, question lookups accept the record of this very
  // condition.
  if (Op == EFI_IFR_INCONSISTENT_IF_OP || Op == EFI_IFR_NO_SUBMIT_IF_OP) {
    mErrorCondition = Condition;
  }
  EVALUATION E = {Control, reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle)), 0, FALSE, FALSE};
  if (!EFI_ERROR(Status)) {
    IfrCursorNext(&Cursor);
    Status = Run(&E, &Cursor);
  }
  if (!EFI_ERROR(Status)) {
    const UINT8 *Marker = NULL;
    PopOpcode(&Marker);
    UINTN Consumed = static_cast<UINTN>(Cursor.Position - Condition);
    // An expression in a scope of its own ends with an END that belongs to it, so that END is
    // counted too. Run succeeded, so a whole opcode is known to lie at the cursor.
    if (Cursor.Position[0] == EFI_IFR_END_OP) {
      Consumed += IfrCursorLength(&Cursor);
    }
    // Exactly one value has to remain. None means that there was no expression, and more than one
    // that operators were missing.
    if (mOperands.Count == Base) {
      Status = EFI_ACCESS_DENIED;
    } else {
      Pop(Result);
      Status = mOperands.Count != Base ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    }
    *ConsumedLength = Consumed;
  } else {
    *ConsumedLength = static_cast<UINTN>(Cursor.Position - Condition);
  }
  // A failure after the pop must not leave a value that looks like a result.
  if (EFI_ERROR(Status)) {
    SetType(Result, EFI_IFR_TYPE_OTHER);
  }
  mOperands.Count = Base;
  mMarkers.Count = MarkerBase;
  mErrorCondition = OuterError;
  mEvaluationDepth--;
  return Status;
}

VOID EvaluateValueExpression(const UINT8 *Opcode, const CONTROL_RECORD *Control, EXPRESSION_VALUE *Result) {
  // There is no status, so UNDEFINED is what the caller sees for every failure below.
  SetType(Result, EFI_IFR_TYPE_UNDEFINED);
  IFR_CURSOR Cursor;
  if (Control == NULL || !IfrCursorAt(&Cursor, Opcode) || IfrCursorLength(&Cursor) == 0) {
    return;
  }
  UINT8 Op = Opcode[0];
  // A body opcode with a scope is stepped over to reach its expression; any other opcode is taken
  // as the first one of the expression itself.
  if ((Op == EFI_IFR_READ_OP || Op == EFI_IFR_WRITE_OP || Op == EFI_IFR_VALUE_OP) && IfrCursorScope(&Cursor)) {
    IfrCursorNext(&Cursor);
  }
  BeginEvaluation();
  UINTN Base = mOperands.Count;
  EVALUATION E = {Control, reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle)), 0, TRUE, FALSE};
  EFI_STATUS Status = Run(&E, &Cursor);
  // Takes the topmost value. Unlike in EvaluateExpression, further values below it are no error
  // and are dropped when the stack is cut back.
  if (!EFI_ERROR(Status) && !E.Undefined && mOperands.Count > Base) {
    Pop(Result);
  }
  mOperands.Count = Base;
  mEvaluationDepth--;
}
