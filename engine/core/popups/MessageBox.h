// The text-mode boxes of the post services: the popup window (a framed,
// centred window with a title and an optional band of help lines), the
// message box (a popup window with a wrapped message, a colour by type and
// a row of buttons or a percentage bar) and the memo (a block of wrapped
// text, the message box's body).
#pragma once

#include "engine/core/popups/EngineObjects.h"
#include "engine/core/post/TextScreen.h"
#include "resources/DriverStringIds.h"

struct POPUP_WINDOW_OBJECT {
  CONTROL_OBJECT Control;  // width and height are the body's
  CHAR16 *Title;           // owned
  BOOLEAN Initialized;
  BOOLEAN Frame;
  // Title in a framed band of its own above the body, help lines in a
  // band under it.
  BOOLEAN Banded;
  CHAR16 *Help;   // owned; lines end in CR, LF or CR LF
  CHAR16 *Text1;  // owned, for derived kinds
  CHAR16 *Text2;  // owned, for derived kinds
};

// Slots 0-10 of the popup window's table: draw is the window's own.
extern const ENGINE_METHOD_TABLE gPopupWindowMethods;
EFI_STATUS PopupWindowCreate(VOID **Holder);
EFI_STATUS PopupWindowDestroy(ENGINE_OBJECT *This, UINT8 Free);
EFI_STATUS PopupWindowInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);
EFI_STATUS PopupWindowDraw(ENGINE_OBJECT *This);

// " text " for titles, help lines and footers: a text wider than MaxCells
// keeps the characters that fit in KeepCells, followed by "...". A new
// text, or NULL.
CHAR16 *FitBannerText(const CHAR16 *Text, UINTN MaxCells, UINTN KeepCells);

//
// The memo: the text of its record's statement (the prompt at offset 2)
// in its record's package, wrapped to its width.
//
constexpr UINT8 MEMO_ALIGN_CENTER = 0;
constexpr UINT8 MEMO_ALIGN_LEFT = 1;
constexpr UINT8 MEMO_ALIGN_RIGHT = 2;

struct MEMO_CONTROL {
  CONTROL_OBJECT Control;
  UINT8 Alignment;  // MEMO_ALIGN_*; starts left
  UINT16 LinesShown;
  CHAR16 *BlankLine;  // owned: width spaces
  UINT16 FirstLine;
  UINT8 RefreshCountdown;  // the record's refresh byte
};

struct MEMO_METHOD_TABLE {
  ENGINE_METHOD_TABLE Base;
  // EFI_INVALID_PARAMETER above MEMO_ALIGN_RIGHT.
  EFI_STATUS (*SetAlignment)(ENGINE_OBJECT *This, UINT8 Alignment);  // 11
};
extern const MEMO_METHOD_TABLE gMemoMethods;

//
// The message box.
//
// Button kinds (low four bits of the kind byte; the high four bits are
// the message's alignment).
constexpr UINT8 BUTTON_KIND_NONE = 0;
constexpr UINT8 BUTTON_KIND_OK = 1;
constexpr UINT8 BUTTON_KIND_OK_CANCEL = 2;
constexpr UINT8 BUTTON_KIND_YES_NO = 3;
constexpr UINT8 BUTTON_KIND_CUSTOM = 4;
constexpr UINT8 BUTTON_KIND_PERCENTAGE = 5;  // kinds 6-15 show as kind 1
constexpr UINT8 BUTTON_KIND_MASK = 0x0F;
constexpr UINT8 BUTTON_ALIGNMENT_SHIFT = 4;
constexpr UINTN MAX_CUSTOM_BUTTONS = 4;

// The widest a message box grows.
constexpr UINT16 MESSAGE_BOX_MAX_WIDTH = 45;

struct MESSAGE_BOX_OBJECT {
  POPUP_WINDOW_OBJECT Window;
  SCREEN_IMAGE *SavedScreen;  // only while the post state is 5
  MEMO_CONTROL *Memo;         // owned, made by create
  UINT8 ButtonKind;
  UINT8 SelectedButton;
  UINT16 ButtonWidths[2];  // cells of the two standard button texts
  // Filled by the services before initialise: the footer (owned), the
  // colour type and the custom button ids (owned) and their count.
  CHAR16 *Footer;
  UINT32 ColorType;
  UINT16 *CustomButtonIds;
  UINT16 CustomButtonCount;
  UINT64 Percentage;  // kind 5; at most 100 is shown
};
// The memo's record points at a subtitle statement the box owns; its
// prompt is the message id (a new message is a new prompt there).
IFR_SUBTITLE_STATEMENT *MessageBoxStatementOf(MESSAGE_BOX_OBJECT *Box);

struct MESSAGE_BOX_METHOD_TABLE {
  ENGINE_METHOD_TABLE Base;
  // Stores the kind byte; a kind with buttons makes the box two rows
  // taller.
  EFI_STATUS (*SetButtonKind)(ENGINE_OBJECT *This, UINT8 Kind);  // 11
};
extern const MESSAGE_BOX_METHOD_TABLE gMessageBoxMethods;

// The attribute of a whole box of the colour type.
UINT8 MessageBoxColorAttribute(UINT32 ColorType);

// Runs a message box of the statement (title id, message id and handle)
// and button kind to its answer with the shared input object, which must
// exist (see gSharedInputObject). The answer 0-3, or NO_ANSWER when the
// box could not be made or initialised.
UINT8 ShowMessageAndWait(const MESSAGE_BOX_STATEMENT *Statement, UINT8 ButtonKind);
