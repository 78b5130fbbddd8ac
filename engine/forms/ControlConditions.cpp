#include "engine/forms/ControlConditions.h"

#include "engine/core/PostServices.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/IfrExpression.h"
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

constexpr UINT8 kIfrSuppressIf = EFI_IFR_SUPPRESS_IF_OP;
constexpr UINT8 kIfrNoSubmitIf = EFI_IFR_NO_SUBMIT_IF_OP;
constexpr UINT8 kIfrInconsistentIf = EFI_IFR_INCONSISTENT_IF_OP;
constexpr UINT8 kIfrGrayOutIf = EFI_IFR_GRAY_OUT_IF_OP;
constexpr UINT8 kIfrDisableIf = EFI_IFR_DISABLE_IF_OP;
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

// The condition at the control's condition pointer, when it holds. A
// condition whose expression fails counts as not holding.
UINT8 EnclosingCondition(const CONTROL_RECORD *Control) {
  EXPRESSION_VALUE Result;
  UINTN Consumed = 0;
  if (EFI_ERROR(EvaluateExpression(Control, &Result, &Consumed)) || Result.Type != EFI_IFR_TYPE_BOOLEAN ||
      !Result.Value.b) {
    return CONTROL_CONDITION_ACTIVE;
  }
  switch (reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition))[0]) {
    case kIfrSuppressIf:
    case kIfrDisableIf:
      return CONTROL_CONDITION_SUPPRESSED;
    case kIfrInconsistentIf:
      return CONTROL_CONDITION_INCONSISTENT;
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
    Condition = EnclosingCondition(Control);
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

UINT8 IsOptionSuppressed(const CONTROL_RECORD *Control, const UINT8 *SuppressIf, const UINT8 *Option) {
  if (Control == NULL || SuppressIf == NULL) {
    return CONTROL_CONDITION_ACTIVE;
  }
  CONTROL_RECORD Option_ = *Control;
  Option_.Opcode = static_cast<UINT64>(reinterpret_cast<UINTN>(Option));
  Option_.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(SuppressIf));
  Option_.Flags = (Control->Flags | CONTROL_FLAG_PARSED) & ~(kAccessMask << kAccessShift);
  return GetControlCondition(&Option_);
}
