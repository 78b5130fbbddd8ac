#include "engine/forms/ControlConditions.h"

#include "engine/core/PostServices.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

// The access bits as the record carries them: bits 1-2 of its flags.
constexpr UINTN kAccessShift = 1;
constexpr UINT32 kAccessMask = 0x3;
constexpr UINT32 kAccessGrayedForUser = 2;
constexpr UINT32 kAccessHiddenForUser = 3;

// IFR opcodes: the byte after the opcode holds the length (bits 0-6) and
// the scope bit.
constexpr UINT8 kIfrLengthMask = 0x7F;
constexpr UINTN kIfrHeaderSize = 2;
constexpr UINT8 kIfrSuppressIf = 0x0A;
constexpr UINT8 kIfrNoSubmitIf = 0x10;
constexpr UINT8 kIfrEqIdVal = 0x12;
constexpr UINT8 kIfrGrayOutIf = 0x19;
constexpr UINT8 kIfrDate = 0x1A;
constexpr UINT8 kIfrTime = 0x1B;
constexpr UINT8 kIfrString = 0x1C;
constexpr UINT8 kIfrDisableIf = 0x1E;
constexpr UINT8 kIfrOrderedList = 0x23;
constexpr UINT8 kIfrEnd = 0x29;
constexpr UINT8 kIfrTrue = 0x46;
constexpr UINT8 kIfrFalse = 0x47;
// NO_SUBMIT_IF: u16 Error string id behind the header.
constexpr UINTN kNoSubmitErrorOffset = 2;

constexpr UINT16 kControlTypeMask = CONTROL_TYPE_MASK;
constexpr EFI_STRING_ID kSubmitErrorTitleId = 77;
constexpr UINT8 kMessageBoxOk = 1;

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

// What may follow a whole expression: the condition's END, or the
// statements and nested conditions a SUPPRESS_IF or GRAY_OUT_IF encloses.
BOOLEAN EndsExpression(UINT8 Opcode) {
  return Opcode == kIfrEnd || Opcode < kIfrEqIdVal || Opcode == kIfrGrayOutIf || Opcode == kIfrDate ||
         Opcode == kIfrTime || Opcode == kIfrString || Opcode == kIfrDisableIf || Opcode == kIfrOrderedList;
}

// A condition whose expression is one TRUE or FALSE. FALSE when the
// expression is anything else.
BOOLEAN EvaluateConstantCondition(const UINT8 *Condition, BOOLEAN *Holds) {
  UINTN Length = Condition[1] & kIfrLengthMask;
  if (Length < kIfrHeaderSize) {
    return FALSE;
  }
  const UINT8 *Term = Condition + Length;
  UINTN TermLength = Term[1] & kIfrLengthMask;
  if ((Term[0] != kIfrTrue && Term[0] != kIfrFalse) || TermLength < kIfrHeaderSize ||
      !EndsExpression(Term[TermLength])) {
    return FALSE;
  }
  *Holds = Term[0] == kIfrTrue;
  return TRUE;
}

// The condition at the control's condition pointer. Only constant
// expressions are evaluated; any other counts as not holding until the
// expression evaluator comes, and so do the conditions further in.
UINT8 EnclosingCondition(const UINT8 *Condition) {
  BOOLEAN Holds = FALSE;
  if (!EvaluateConstantCondition(Condition, &Holds) || !Holds) {
    return CONTROL_CONDITION_ACTIVE;
  }
  switch (Condition[0]) {
    case kIfrSuppressIf:
      return CONTROL_CONDITION_SUPPRESSED;
    case kIfrNoSubmitIf:
      return CONTROL_CONDITION_NO_SUBMIT;
    case kIfrGrayOutIf:
      return CONTROL_CONDITION_GRAYED_OUT;
    default:
      return CONTROL_CONDITION_ACTIVE;
  }
}

// Shows the control's no-submit error; FALSE without the post services,
// so the search goes on.
BOOLEAN ShowSubmitError(const CONTROL_RECORD *Control) {
  POST_SERVICES_INTERFACE *Post = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Post))) ||
      Post == NULL) {
    return FALSE;
  }
  const UINT8 *NoSubmit = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition));
  EFI_STRING_ID ErrorId = ReadUnaligned16(NoSubmit + kNoSubmitErrorOffset);
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, kSubmitErrorTitleId, NULL);
  CHAR16 *Text = GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle)), ErrorId, NULL);
  UINT8 Answer = 0;
  Post->ShowMessageBox(Title != NULL ? Title : u"Submit error", Text != NULL ? Text : u"", kMessageBoxOk, &Answer);
  FreePool(Title);
  FreePool(Text);
  return TRUE;
}

}  // namespace

UINT8 GetControlCondition(const CONTROL_RECORD *Control) {
  UINT32 Access = (Control->Flags >> kAccessShift) & kAccessMask;
  UINT8 Condition = CONTROL_CONDITION_ACTIVE;
  // Only a parsed record holds the condition's address; a stored one holds
  // an offset into a package that is not loaded.
  if (Control->Condition != 0 && (Control->Flags & CONTROL_FLAG_PARSED) != 0) {
    Condition = EnclosingCondition(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition)));
  }
  return ApplyAccessBits(Condition, Access);
}

BOOLEAN CheckNoSubmit(VOID) {
  for (UINT32 PageIndex = 0; PageIndex < GetPageCount(); PageIndex++) {
    PAGE_RECORD *Page = GetPageRecord(PageIndex);
    if (Page == NULL || Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED) {
      continue;
    }
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (Control == NULL || (Control->ControlType & kControlTypeMask) != CONTROL_TYPE_NO_SUBMIT_IF ||
          Control->Condition == 0 || GetControlCondition(Control) != CONTROL_CONDITION_NO_SUBMIT) {
        continue;
      }
      if (ShowSubmitError(Control)) {
        return TRUE;
      }
    }
  }
  return FALSE;
}
