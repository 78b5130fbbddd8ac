// The popup slots of the post services: each goes to the outside provider
// of the post dialogs when one takes it, else to the engine's own text
// popup.
#pragma once

#include "engine/core/post/PostServices.h"
#include "resources/DriverStringIds.h"

EFI_STATUS EFIAPI ShowMessageBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer);
EFI_STATUS EFIAPI ShowInfoBox(const CHAR16 *Title, const CHAR16 *Text, UINTN Seconds, EFI_EVENT *TimerEvent);
EFI_STATUS EFIAPI ShowSelectionPopup(EFI_HII_HANDLE Handle, UINT16 TitleId, UINT16 HelpId, SELECTION_ITEM *Items,
                                     UINT16 ItemCount, UINT16 *Selected);
EFI_STATUS EFIAPI ShowMessageBoxEx(const CHAR16 *Title, const CHAR16 *Message, const CHAR16 *Footer, UINT32 ColorType,
                                   UINT8 ButtonKind, const UINT16 *CustomButtonIds, UINT16 CustomButtonCount,
                                   const POST_HOT_KEY *HotKeys, UINT16 HotKeyCount, UINT8 *Answer,
                                   POST_HOT_KEY *KeyOut);
EFI_STATUS EFIAPI ShowProgressBox(UINT8 Action, const CHAR16 *Title, const CHAR16 *Text, const CHAR16 *Footer,
                                  UINTN Percentage, VOID **BoxHandle, POST_HOT_KEY *KeyOut);
EFI_STATUS EFIAPI ShowTextEntryPopup(EFI_HII_HANDLE Handle, UINT16 TitleId, TEXT_ENTRY_ITEM *Items, UINT16 ItemCount,
                                     TEXT_ENTRY_FILTER Filter);

// The information box's auto-close: destroys the box it was armed for and
// closes its own event.
VOID EFIAPI CloseInfoBoxTimerNotify(EFI_EVENT Event, VOID *Context);

// The own forms of the popup slots (what runs when no alternate provider
// takes the call).
EFI_STATUS PostMessageBoxFallback(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer);
