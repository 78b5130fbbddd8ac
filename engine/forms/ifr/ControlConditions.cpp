#include "engine/forms/ifr/ControlConditions.h"

#include "engine/core/post/PostServices.h"
#include "engine/core/security/Passwords.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PoolArray.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/SimpleTextOut.h"

namespace {

// The access bits as the record carries them: bits 1-2 of its flags.
constexpr UINTN kAccessShift = 1;
constexpr UINT32 kAccessMask = 0x3;
constexpr UINT32 kAccessGrayedForUser = 2;
constexpr UINT32 kAccessHiddenForUser = 3;

// NO_SUBMIT_IF: u16 Error string id behind the header.
constexpr UINTN kNoSubmitErrorOffset = 2;
constexpr UINTN kNoSubmitErrorEnd = kNoSubmitErrorOffset + sizeof(EFI_STRING_ID);

constexpr EFI_STRING_ID kSubmitErrorTitleId = 77;
constexpr UINT8 kMessageBoxOk = 1;

// One scope opened between the first condition and the question: the code
// it gives what it encloses (0 for no condition or one that does not hold).
struct CONDITION_SCOPE {
  UINT8 Kind;
  const UINT8 *Opcode;
};

const UINT8 *OpcodeOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
}
const UINT8 *ConditionOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition));
}

UINT8 ConditionKind(UINT8 Op) {
  switch (Op) {
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_DISABLE_IF_OP:
      return CONTROL_CONDITION_SUPPRESSED;
    case EFI_IFR_GRAY_OUT_IF_OP:
      return CONTROL_CONDITION_GRAYED_OUT;
    case EFI_IFR_INCONSISTENT_IF_OP:
      return CONTROL_CONDITION_INCONSISTENT;
    case EFI_IFR_NO_SUBMIT_IF_OP:
      return CONTROL_CONDITION_NO_SUBMIT;
    default:
      return CONTROL_CONDITION_ACTIVE;
  }
}

// Access bits override the IFR conditions: a control that has them is
// active, except for a user logged in with the first password.
UINT8 ApplyAccessBits(UINT8 Condition, UINT32 Access) {
  if (Access == 0) {
    return Condition;
  }
  if (gLoginLevel == LOGIN_USER) {
    if (Access == kAccessGrayedForUser) {
      return CONTROL_CONDITION_GRAYED_OUT;
    }
    if (Access == kAccessHiddenForUser) {
      return CONTROL_CONDITION_SUPPRESSED;
    }
  }
  return CONTROL_CONDITION_ACTIVE;
}

//
// Question expressions.
//

// A READ term's value goes into the question, but only when it differs
// from the cached bytes: every write marks the values as changed, and
// this runs at every refresh of the page.
VOID RefreshFromRead(const CONTROL_RECORD *Control, const UINT8 *Term) {
  EXPRESSION_VALUE Value;
  EvaluateValueExpression(Term, Control, &Value);
  if (Value.Type == EFI_IFR_TYPE_UNDEFINED) {
    return;
  }
  UINTN Width = IfrGetWidth(OpcodeOf(Control));
  if (Width > sizeof(UINT64)) {
    Width = sizeof(UINT64);
  }
  EXPRESSION_VALUE Cached;
  ZeroMem(&Cached, sizeof(Cached));
  Cached.Type = EFI_IFR_TYPE_NUM_SIZE_64;
  if (Width != 0 && !EFI_ERROR(GetQuestionValueById(Control->QuestionId, Control->PageId, &Cached))) {
    UINT64 Mask = Width == sizeof(UINT64) ? ~static_cast<UINT64>(0) : (static_cast<UINT64>(1) << (8 * Width)) - 1;
    if ((ReadUnaligned64(&Cached.Value) & Mask) == (ReadUnaligned64(&Value.Value) & Mask)) {
      return;
    }
  }
  SetQuestionValueById(Control->QuestionId, Control->PageId, &Value);
}

BOOLEAN IsOpcodeAt(const UINT8 *Opcode, UINT8 Op) {
  IFR_CURSOR Cursor;
  return IfrCursorAt(&Cursor, Opcode) && IfrCursorLength(&Cursor) != 0 && Opcode[0] == Op;
}

// READ, WRITE and DEFAULT + VALUE terms of the question's scope.
VOID RunQuestionExpressions(const CONTROL_RECORD *Control) {
  IfrWalkScope(OpcodeOf(Control), [Control](const UINT8 *Opcode, UINTN Length) {
    EXPRESSION_VALUE Ignored;
    const UINT8 *Next = Opcode + Length;
    switch (Opcode[0]) {
      case EFI_IFR_READ_OP:
        RefreshFromRead(Control, Next);
        break;
      case EFI_IFR_WRITE_OP:
        // Evaluated for its SET operators.
        EvaluateValueExpression(Next, Control, &Ignored);
        break;
      case EFI_IFR_DEFAULT_OP:
        if (IsOpcodeAt(Next, EFI_IFR_VALUE_OP)) {
          EvaluateValueExpression(Next, Control, &Ignored);
        }
        break;
      default:
        break;
    }
    return TRUE;
  });
}

//
// The condition walk.
//

// Whether the condition at the opcode holds for the control, and the step
// over it: the consumed length, or for a condition that fails the length
// of its first term.
BOOLEAN EvaluateConditionAt(const CONTROL_RECORD *Control, const UINT8 *Condition, UINTN *Step) {
  CONTROL_RECORD Probe;
  CopyMem(&Probe, Control, sizeof(Probe));
  Probe.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Condition));
  EXPRESSION_VALUE Result;
  UINTN Consumed = 0;
  if (EFI_ERROR(EvaluateExpression(&Probe, &Result, &Consumed))) {
    *Step = GetConditionLength(Condition);
    return FALSE;
  }
  *Step = Consumed;
  return Result.Type == EFI_IFR_TYPE_BOOLEAN && Result.Value.b;
}

// Innermost entry outwards: a scope whose condition holds gives its kind
// to what it encloses, unless that is suppressed already. So an active,
// grayed, inconsistent or no-submit code gives way to an enclosing
// condition that holds, and a scope whose condition does not hold changes
// nothing. *Decider is the opcode whose kind won.
UINT8 FoldScopes(const PoolArray<CONDITION_SCOPE> &Scopes, const UINT8 **Decider) {
  UINT8 Code = CONTROL_CONDITION_ACTIVE;
  for (UINTN Index = Scopes.Count(); Index-- > 0;) {
    UINT8 Kind = Scopes[Index].Kind;
    if (Kind != CONTROL_CONDITION_ACTIVE && Code != CONTROL_CONDITION_SUPPRESSED) {
      Code = Kind;
      *Decider = Scopes[Index].Opcode;
    }
  }
  return Code;
}

// Walks from the control's first condition to its question, keeping the
// scopes opened on the way. The walk stays inside the first condition's
// scope, so it ends there even when the question lies elsewhere.
UINT8 WalkConditions(const CONTROL_RECORD *Control, const UINT8 **Decider) {
  const UINT8 *Start = ConditionOf(Control);
  IFR_CURSOR Cursor;
  if (!IfrCursorAt(&Cursor, Start) || IfrCursorLength(&Cursor) == 0) {
    return CONTROL_CONDITION_ACTIVE;
  }
  IFR_CURSOR Outer = Cursor;
  if (IfrCursorSkip(&Outer)) {
    Cursor.End = Outer.Position;
  }

  UINTN Step = 0;
  BOOLEAN Holds = EvaluateConditionAt(Control, Start, &Step);
  UINT8 First = ConditionKind(Start[0]);
  if (Holds && First != CONTROL_CONDITION_ACTIVE && First != CONTROL_CONDITION_GRAYED_OUT) {
    *Decider = Start;
    return First;
  }

  const UINT8 *Question = OpcodeOf(Control);
  PoolArray<CONDITION_SCOPE> Scopes;
  BOOLEAN OutOfMemory = FALSE;
  for (;;) {
    const UINT8 *Position = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    if (Length == 0 || Position == Question) {
      break;
    }
    UINT8 Op = Position[0];
    UINT8 Kind = ConditionKind(Op);
    BOOLEAN Opens = (Position[1] & EFI_IFR_SCOPE_BIT) != 0;
    BOOLEAN Last = FALSE;
    // An expression that ran up to its own END closed the scope already.
    BOOLEAN Closed = FALSE;
    if (Op == EFI_IFR_FORM_OP || Op == EFI_IFR_FORM_MAP_OP) {
      Step += Length;
    } else if (Kind != CONTROL_CONDITION_ACTIVE) {
      Last = Kind == CONTROL_CONDITION_INCONSISTENT || Kind == CONTROL_CONDITION_NO_SUBMIT;
      IFR_CURSOR Scope = Cursor;
      Closed = Opens && IfrCursorSkip(&Scope) && Scope.Position == Position + Step;
    } else if (Op == EFI_IFR_END_OP) {
      if (!Scopes.IsEmpty()) {
        Scopes.RemoveAt(Scopes.Count() - 1);
      }
      Step = Length;
      Opens = FALSE;
    } else {
      IFR_CURSOR Scope = Cursor;
      if (!IfrCursorSkip(&Scope)) {
        break;
      }
      // A statement whose scope holds the question (a subtitle's children)
      // is entered; any other is passed over whole.
      if (Opens && Question > Position && Question < Scope.Position) {
        Step = Length;
      } else {
        Step = static_cast<UINTN>(Scope.Position - Position);
        Opens = FALSE;
      }
    }
    if (Step == 0 || Step > static_cast<UINTN>(Cursor.End - Position)) {
      break;
    }
    BOOLEAN GoesOn = !Last && Position + Step < Cursor.End;
    if (Opens && !(Closed && GoesOn)) {
      CONDITION_SCOPE Entry = {Holds ? Kind : CONTROL_CONDITION_ACTIVE, Position};
      if (EFI_ERROR(Scopes.Append(Entry))) {
        OutOfMemory = TRUE;
        break;
      }
    }
    if (!GoesOn) {
      break;
    }
    Cursor.Position = Position + Step;
    Step = 0;
    Holds = FALSE;
    if (ConditionKind(Cursor.Position[0]) != CONTROL_CONDITION_ACTIVE) {
      Holds = EvaluateConditionAt(Control, Cursor.Position, &Step);
    }
  }
  UINT8 Code = OutOfMemory ? CONTROL_CONDITION_ACTIVE : FoldScopes(Scopes, Decider);
  Scopes.Free();
  return Code;
}

UINT8 EvaluateControlCondition(const CONTROL_RECORD *Control, const UINT8 **Decider) {
  *Decider = NULL;
  if (Control == NULL) {
    return CONTROL_CONDITION_ACTIVE;
  }
  UINT32 Access = (Control->Flags >> kAccessShift) & kAccessMask;
  // Only a parsed record holds addresses; a stored one holds offsets into
  // a package that is not loaded.
  BOOLEAN Parsed = (Control->Flags & CONTROL_FLAG_PARSED) != 0;
  if (Parsed && (Control->Flags & CONTROL_FLAG_FORM_MAP_IO) != 0 && Control->Opcode != 0) {
    RunQuestionExpressions(Control);
  }
  UINT8 Condition = CONTROL_CONDITION_ACTIVE;
  if (Parsed && Control->Condition != 0) {
    Condition = WalkConditions(Control, Decider);
  }
  return ApplyAccessBits(Condition, Access);
}

//
// No-submit checks.
//

VOID WriteConsoleLine(const CHAR16 *Text) {
  if (gST == NULL || gST->ConOut == NULL) {
    return;
  }
  gST->ConOut->OutputString(gST->ConOut, Text);
  gST->ConOut->OutputString(gST->ConOut, u"\r\n");
}

// Shows the error of the no-submit-if that holds: in a message box, or on
// the console when no box can be shown (the save stops either way).
VOID ShowSubmitError(const CONTROL_RECORD *Control, const UINT8 *NoSubmit) {
  EFI_STRING_ID ErrorId = 0;
  if (NoSubmit != NULL && NoSubmit[0] == EFI_IFR_NO_SUBMIT_IF_OP && IfrOpcodeHas(NoSubmit, kNoSubmitErrorEnd)) {
    ErrorId = ReadUnaligned16(NoSubmit + kNoSubmitErrorOffset);
  }
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, kSubmitErrorTitleId, NULL);
  CHAR16 *Text = ErrorId != 0
                     ? GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle)), ErrorId,
                                    NULL)
                     : NULL;
  const CHAR16 *ShownTitle = Title != NULL ? Title : u"Submit error";
  const CHAR16 *ShownText = Text != NULL ? Text : u"";
  POST_SERVICES_INTERFACE *Post = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Post))) &&
      Post != NULL && Post->ShowMessageBox != NULL) {
    UINT8 Answer = 0;
    Post->ShowMessageBox(ShownTitle, ShownText, kMessageBoxOk, &Answer);
  } else {
    WriteConsoleLine(ShownTitle);
    WriteConsoleLine(ShownText);
  }
  FreePool(Title);
  FreePool(Text);
}

}  // namespace

UINT8 GetControlCondition(const CONTROL_RECORD *Control) {
  const UINT8 *Decider = NULL;
  return EvaluateControlCondition(Control, &Decider);
}

UINT8 IsOptionSuppressed(const CONTROL_RECORD *Control, const UINT8 *SuppressIf, const UINT8 *Option) {
  if (Control == NULL || SuppressIf == NULL) {
    return CONTROL_CONDITION_ACTIVE;
  }
  // Only what the evaluator looks up the option's question by.
  CONTROL_RECORD Temporary;
  ZeroMem(&Temporary, sizeof(Temporary));
  Temporary.HiiHandle = Control->HiiHandle;
  Temporary.PageId = Control->PageId;
  Temporary.QuestionId = Control->QuestionId;
  Temporary.Flags = CONTROL_FLAG_PARSED;
  Temporary.Opcode = static_cast<UINT64>(reinterpret_cast<UINTN>(Option));
  Temporary.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(SuppressIf));
  return GetControlCondition(&Temporary);
}

BOOLEAN CheckNoSubmit(VOID) {
  BOOLEAN Stopped = FALSE;
  ForEachPageControl([&Stopped](CONTROL_RECORD *Control) -> BOOLEAN {
    if ((Control->ControlType & CONTROL_TYPE_MASK) != CONTROL_TYPE_NO_SUBMIT_IF || Control->Condition == 0) {
      return TRUE;
    }
    const UINT8 *NoSubmit = NULL;
    if (EvaluateControlCondition(Control, &NoSubmit) == CONTROL_CONDITION_NO_SUBMIT) {
      ShowSubmitError(Control, NoSubmit);
      Stopped = TRUE;
    }
    return !Stopped;
  });
  return Stopped;
}
