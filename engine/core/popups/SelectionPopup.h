// The selection popup of the post services: a list of items in a list box
// that returns the chosen one; items can carry hot keys and callbacks that
// run while the list stays open. And the popup edit: the one-row text
// field with a prompt of the text entry popup.
#pragma once

#include "engine/core/popups/MessageBox.h"
#include "platform/Protocol/PostServicesInterface.h"

//
// The list box: the shown items first, then the hidden ones.
//
struct LIST_BOX_OBJECT {
  POPUP_WINDOW_OBJECT Window;
  SCREEN_IMAGE *SavedScreen;  // the screen under the list
  EFI_HII_HANDLE Handle;      // of the item texts
  SELECTION_ITEM *Items;      // owned copies
  UINT16 FirstShown;
  UINT16 LastShown;
  UINT16 ItemCount;
  UINT16 HiddenCount;
  UINT16 Selected;
  BOOLEAN Done;  // a choice ends the list
  BOOLEAN ScrollMarks;
};

// What LoadListItems takes; the items are copied.
struct LIST_BOX_ITEM_LIST {
  EFI_STRING_ID TitleId;
  UINT16 ItemCount;
  const SELECTION_ITEM *Items;  // shown items first
  EFI_STRING_ID HelpId;
  const CONTROL_RECORD *Record;
  UINT16 HiddenCount;
};

struct LIST_BOX_METHOD_TABLE {
  ENGINE_METHOD_TABLE Base;
  EFI_STATUS (*LoadListItems)(ENGINE_OBJECT *This, const LIST_BOX_ITEM_LIST *List);  // 11
};
extern const LIST_BOX_METHOD_TABLE gListBoxMethods;

// The own form of the selection popup slot. Selected: in, the caller's
// index to start on (a disabled, hidden or out-of-range one starts on the
// first normal item); out, the index of the chosen item in Items.
// EFI_ABORTED when the user cancelled, EFI_INVALID_PARAMETER for a null
// Items or Selected, EFI_UNSUPPORTED when no item can be selected.
EFI_STATUS ShowSelectionPopupBuiltin(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                                     SELECTION_ITEM *Items, UINT16 ItemCount, UINT16 *Selected);

// One running selection popup: the caller's array stays in use for the
// popup's life, also when an item callback changes or clears it.
struct SELECTION_POPUP {
  LIST_BOX_OBJECT *List;
  SELECTION_ITEM *CallerItems;
  UINT16 CallerCount;
  EFI_STRING_ID TitleId;
  EFI_STRING_ID HelpId;
  CONTROL_RECORD Record;
  IFR_SUBTITLE_STATEMENT Statement;
  // The caller's index of the item whose choice ended the list.
  UINT16 ChosenIndex;
};

// The list box's callback: Data points at the index of the chosen list
// item (Enter or a hot key), or is NULL (Esc: nothing happens).
VOID OnSelectionChosen(VOID *Owner, ENGINE_OBJECT *Object, VOID *Data);
// Rebuilds the list when the caller's items changed, then moves the
// selection off a disabled item or ends the list on a hidden one without
// a callback.
VOID RefreshSelectionList(SELECTION_POPUP *Popup);
EFI_STATUS ReloadSelectionList(SELECTION_POPUP *Popup);

//
// The popup edit.
//
constexpr CHAR16 EDIT_ECHO_CHAR = u'*';

struct POPUP_EDIT_OBJECT {
  POPUP_WINDOW_OBJECT Window;
  SCREEN_IMAGE *SavedScreen;
  UINT8 Masked;
  UINT16 LinesShown;
  CHAR16 *BlankLine;  // owned: width minus 2 spaces
  UINT16 MaxLength;   // characters
  CHAR16 *Text;       // owned: MaxLength characters and the terminator
  CHAR16 EchoChar;    // shown for every character; 0 shows the text
};

struct POPUP_EDIT_METHOD_TABLE {
  ENGINE_METHOD_TABLE Base;
  EFI_STATUS (*SetMasked)(ENGINE_OBJECT *This, UINT8 Masked);    // 11
  EFI_STATUS (*SetText)(ENGINE_OBJECT *This, const CHAR16 *Text);  // 12
};
extern const POPUP_EDIT_METHOD_TABLE gPopupEditMethods;

// The field: the prompt, "[", the text (or its echo) and "]".
EFI_STATUS DrawTextEntryField(ENGINE_OBJECT *This);
EFI_STATUS SetEditMasked(ENGINE_OBJECT *This, UINT8 Masked);
// At most the maximum length of the text is kept; NULL: the empty text.
EFI_STATUS SetEditText(ENGINE_OBJECT *This, const CHAR16 *Text);

// Key codes of keys that report nothing else (the lock keys): ignored.
constexpr UINT32 KEY_CODE_CAPS_LOCK = 31;
constexpr UINT32 KEY_CODE_NUM_LOCK = 85;
constexpr UINT32 KEY_CODE_SCROLL_LOCK = 103;

// The boot menu's choice: boots the chosen option, then the others.
VOID BootSelectedThenOthers(VOID);
