// The post services interface: the function table the setup driver
// installs for the platform, other drivers and the system's own feature
// code, with the records its popups take. Callers always call through the
// table: the graphical setup swaps some slots while it runs.
#pragma once

#include "platform/Protocol/HiiPackages.h"

inline constexpr EFI_GUID gPostServicesInterfaceGuid = {
    0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};

// Called with the item's callback data, the list box and a pointer to the
// item's index in the caller's array; the last argument carries nothing.
// It may change the caller's items; the popup reloads the list then.
typedef VOID(EFIAPI *SELECTION_ITEM_CALLBACK)(UINT64 CallbackData, VOID *ListBox, UINT16 *Index, VOID *Reserved);

// Item states.
constexpr UINT8 SELECTION_ITEM_NORMAL = 0;
constexpr UINT8 SELECTION_ITEM_DISABLED = 1;       // grey, skipped by the arrows
constexpr UINT8 SELECTION_ITEM_HIDDEN_ACTION = 2;  // its hot key runs its callback
constexpr UINT8 SELECTION_ITEM_HIDDEN_CANCEL = 3;  // its hot key cancels the popup

// String ids with a meaning of their own.
constexpr EFI_STRING_ID SELECTION_SEPARATOR_ID = 0;
constexpr EFI_STRING_ID SELECTION_HIDDEN_ID = 1;  // the item counts as a hidden action

// One item of the caller's array.
struct SELECTION_ITEM {
  EFI_STRING_ID StringId;  // 0: a separator line; 1: a hidden action
  UINT16 Reserved2;        // not read
  UINT16 HotKeyScanCode;   // all three 0: no hot key
  CHAR16 HotKeyChar;
  UINT32 HotKeyShiftState;
  UINT64 CallbackData;
  SELECTION_ITEM_CALLBACK Callback;  // or NULL
  UINT8 State;                       // SELECTION_ITEM_*
};
static_assert(OFFSET_OF(SELECTION_ITEM, CallbackData) == 16, "callback data at 16");
static_assert(OFFSET_OF(SELECTION_ITEM, State) == 32, "state at 32");

// A key of an extended message box or progress box.
struct POST_HOT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
};

// Character classes of a text entry field.
constexpr UINT8 TEXT_ENTRY_DIGITS = 1;
constexpr UINT8 TEXT_ENTRY_LETTERS = 2;
constexpr UINT8 TEXT_ENTRY_LETTERS_DIGITS = 3;
constexpr UINT8 TEXT_ENTRY_FILTERED = 4;

// One field of the text entry popup. The buffer holds the first text and
// receives the entered one; it has room for MaxLength characters and the
// terminator.
struct TEXT_ENTRY_ITEM {
  UINT16 PromptId;
  UINT8 MaxLength;
  UINT8 CharClass;
  UINT8 Masked;
  CHAR16 *Buffer;
};

// Non-zero accepts the character for the field.
typedef UINT8(EFIAPI *TEXT_ENTRY_FILTER)(UINT16 FieldIndex, CHAR16 Char, const CHAR16 *Text);

// Progress box actions.
constexpr UINT8 PROGRESS_BOX_OPEN = 1;
constexpr UINT8 PROGRESS_BOX_UPDATE = 2;
constexpr UINT8 PROGRESS_BOX_CLOSE = 3;

// Bit of the extended box's colour type: clear the whole screen first.
constexpr UINT32 MESSAGE_BOX_CLEAR_SCREEN = 0x1000;

// The slots' shapes; the alternate post dialog provider takes the same.
typedef EFI_STATUS(EFIAPI *POST_RUN_BOOT_FLOW)(VOID);
typedef EFI_STATUS(EFIAPI *POST_SHOW_MESSAGE)(const CHAR16 *Text);
typedef EFI_STATUS(EFIAPI *POST_SHOW_MESSAGE_EX)(const CHAR16 *Text, UINT64 Mode);
typedef EFI_STATUS(EFIAPI *POST_DRAW_TEXT_AS_IMAGE)(const CHAR16 *Text, UINTN X, UINTN Y, UINTN Placement,
                                                    UINT32 Foreground, UINT32 Background);
typedef EFI_STATUS(EFIAPI *POST_MESSAGE_BOX)(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType,
                                             UINT8 *Answer);
typedef EFI_STATUS(EFIAPI *POST_SWITCH_TO_TEXT)(VOID);
typedef EFI_STATUS(EFIAPI *POST_SET_CURSOR)(UINT64 Column, UINT64 Row);
typedef EFI_STATUS(EFIAPI *POST_GET_CURSOR)(UINT64 *Column, UINT64 *Row);
typedef EFI_STATUS(EFIAPI *POST_INIT_PROGRESS_BAR)(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 Steps);
typedef EFI_STATUS(EFIAPI *POST_STEP_PROGRESS_BAR)(VOID);
typedef UINT32(EFIAPI *POST_GET_STATE)(VOID);
typedef EFI_STATUS(EFIAPI *POST_INFO_BOX)(const CHAR16 *Title, const CHAR16 *Text, UINTN Seconds,
                                          EFI_EVENT *TimerEvent);
typedef EFI_STATUS(EFIAPI *POST_SET_ATTRIBUTE)(UINT8 Attribute);
typedef EFI_STATUS(EFIAPI *POST_SELECTION_POPUP)(EFI_HII_HANDLE Handle, UINT16 TitleId, UINT16 HelpId,
                                                 SELECTION_ITEM *Items, UINT16 ItemCount, UINT16 *Selected);
typedef EFI_STATUS(EFIAPI *POST_MESSAGE_BOX_EX)(const CHAR16 *Title, const CHAR16 *Message, const CHAR16 *Footer,
                                                UINT32 ColorType, UINT8 ButtonKind, const UINT16 *CustomButtonIds,
                                                UINT16 CustomButtonCount, const POST_HOT_KEY *HotKeys,
                                                UINT16 HotKeyCount, UINT8 *Answer, POST_HOT_KEY *KeyOut);
typedef EFI_STATUS(EFIAPI *POST_PROGRESS_BOX)(UINT8 Action, const CHAR16 *Title, const CHAR16 *Text,
                                              const CHAR16 *Footer, UINTN Percentage, VOID **BoxHandle,
                                              POST_HOT_KEY *KeyOut);
typedef EFI_STATUS(EFIAPI *POST_GET_ATTRIBUTE)(UINT8 *Attribute);
typedef EFI_STATUS(EFIAPI *POST_TEXT_ENTRY_POPUP)(EFI_HII_HANDLE Handle, UINT16 TitleId, TEXT_ENTRY_ITEM *Items,
                                                  UINT16 ItemCount, TEXT_ENTRY_FILTER Filter);

struct POST_SERVICES_INTERFACE {
  POST_RUN_BOOT_FLOW RunBootFlow;                  // 0
  POST_SHOW_MESSAGE ShowPostMessage;               // 1
  POST_SHOW_MESSAGE_EX ShowPostMessageEx;          // 2
  POST_DRAW_TEXT_AS_IMAGE DrawTextAsImage;         // 3
  POST_MESSAGE_BOX ShowMessageBox;                 // 4
  POST_SWITCH_TO_TEXT SwitchToTextPostScreen;      // 5
  POST_SET_CURSOR SetPostCursor;                   // 6
  POST_GET_CURSOR GetPostCursor;                   // 7
  POST_INIT_PROGRESS_BAR InitProgressBar;          // 8
  POST_STEP_PROGRESS_BAR StepProgressBar;          // 9
  POST_GET_STATE GetPostState;                     // 10
  POST_INFO_BOX ShowInfoBox;                       // 11
  POST_SET_ATTRIBUTE SetPostMessageAttribute;      // 12
  POST_SELECTION_POPUP ShowSelectionPopup;         // 13
  POST_MESSAGE_BOX_EX ShowMessageBoxEx;            // 14
  POST_PROGRESS_BOX ShowProgressBox;               // 15
  POST_GET_ATTRIBUTE GetPostMessageAttribute;      // 16
  POST_TEXT_ENTRY_POPUP ShowTextEntryPopup;        // 17
};
static_assert(sizeof(POST_SERVICES_INTERFACE) == 18 * sizeof(VOID *), "eighteen slots");
