/*
 * Fills the post services table that callers reach the engine through. RunBootFlow and
 * GetPostState have functions of their own, while the other sixteen slots only return
 * EFI_UNSUPPORTED and leave their output parameters untouched. The table is writable, so a slot
 * can be exchanged at run time and callers that go through gPostServices pick up the change. The
 * progress bar state is kept beside it and may be absent.
 */
#include "engine/core/PostServices.h"

#include "engine/core/BootFlow.h"
#include "engine/core/DriverEntry.h"

// Stays NULL until the state is allocated, so users have to test it first.
PROGRESS_BAR_STATE *gProgressBar = NULL;

namespace {

// Slots whose services the driver does not have yet answer that they are
// not there, so callers take their fallbacks.
EFI_STATUS EFIAPI NoPostMessage(const CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoPostMessageEx(const CHAR16 *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoTextAsImage(const CHAR16 *, UINTN, UINTN, UINTN, UINT32, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoMessageBox(const CHAR16 *, const CHAR16 *, UINT8, UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoTextPostScreen(VOID) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetCursor(UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetCursor(UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoInitProgressBar(UINT64, UINT64, UINT64, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoStepProgressBar(VOID) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoInfoBox(const CHAR16 *, const CHAR16 *, UINTN, EFI_EVENT *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetAttribute(UINT8) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSelectionPopup(EFI_HII_HANDLE, UINT16, UINT16, SELECTION_ITEM *, UINT16, UINT16 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoMessageBoxEx(const CHAR16 *, const CHAR16 *, const CHAR16 *, UINT8, UINT8, const UINT16 *, UINT8,
                                 const POST_HOT_KEY *, UINT8, UINT8 *, POST_HOT_KEY *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoProgressBox(UINT8, const CHAR16 *, const CHAR16 *, const CHAR16 *, UINT8, VOID **,
                                POST_HOT_KEY *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoGetAttribute(UINT8 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoTextEntryPopup(EFI_HII_HANDLE, UINT16, TEXT_ENTRY_ITEM *, UINT16, TEXT_ENTRY_FILTER) {
  return EFI_UNSUPPORTED;
}

// Narrows the engine's gPostState to the 32-bit value the interface returns.
UINT32 EFIAPI GetPostState(VOID) { return static_cast<UINT32>(gPostState); }

}  // namespace

// The initialiser is positional: its order must follow the slot numbers in
// POST_SERVICES_INTERFACE. Swapping two slots of the same signature would still compile.
POST_SERVICES_INTERFACE gPostServices = {
    RunBootFlow,        NoPostMessage,    NoPostMessageEx, NoTextAsImage,     NoMessageBox,  NoTextPostScreen,
    NoSetCursor,        NoGetCursor,      NoInitProgressBar, NoStepProgressBar, GetPostState, NoInfoBox,
    NoSetAttribute,     NoSelectionPopup, NoMessageBoxEx,  NoProgressBox,     NoGetAttribute, NoTextEntryPopup,
};

// Without a progress bar state the request is dropped, not remembered for later.
VOID ShowProgressBarOnGraphics(VOID) {
  if (gProgressBar != NULL) {
    gProgressBar->Shown = TRUE;
  }
}
