// What the platform knows of the setup driver's post services interface:
// its GUID and its eighteen slots, of which the platform calls the boot
// flow (slot 0), the post messages and the popups. The boot flow loops
// until a boot option takes the machine over; if it returns, the platform
// has nothing left to do. (Firmware code: no library headers.)
#pragma once

#include "platform/Protocol/HiiPackages.h"
#include "platform/Uefi.h"

namespace sim {

inline constexpr EFI_GUID gPostServicesInterfaceGuid = {
    0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};

// A key that ends an extended message box or a progress box.
struct POST_HOT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
};

// An item of the selection popup; the text is a string of the caller's
// HII package list.
constexpr UINT8 SELECTION_ITEM_NORMAL = 0;
struct SELECTION_ITEM {
  EFI_STRING_ID StringId;
  UINT16 Reserved;
  UINT16 HotKeyScanCode;  // all three 0: no hot key
  CHAR16 HotKeyChar;
  UINT32 HotKeyShiftState;
  UINT64 CallbackData;
  VOID(EFIAPI *Callback)(UINT64 CallbackData, VOID *ListBox, UINT16 *Index, VOID *Reserved);
  UINT8 State;
};
static_assert(OFFSET_OF(SELECTION_ITEM, CallbackData) == 16 && OFFSET_OF(SELECTION_ITEM, State) == 32,
              "selection item layout");

// A field of the text entry popup. The buffer holds the first text and
// receives the entered one: MaxLength characters and the terminator.
struct TEXT_ENTRY_ITEM {
  EFI_STRING_ID PromptId;
  UINT8 MaxLength;
  UINT8 CharClass;  // 1 digits, 2 letters, 3 both, 4 the filter; others: any printable
  UINT8 Masked;
  CHAR16 *Buffer;
};

// Progress box actions.
constexpr UINT8 PROGRESS_BOX_OPEN = 1;
constexpr UINT8 PROGRESS_BOX_UPDATE = 2;
constexpr UINT8 PROGRESS_BOX_CLOSE = 3;

// A message box's answer when no box was shown.
constexpr UINT8 POST_NO_ANSWER = 255;

struct POST_SERVICES_TABLE {
  EFI_STATUS(EFIAPI *RunBootFlow)(VOID);
  EFI_STATUS(EFIAPI *ShowPostMessage)(const CHAR16 *Text);
  EFI_STATUS(EFIAPI *ShowPostMessageEx)(const CHAR16 *Text, UINT64 Mode);
  EFI_STATUS(EFIAPI *DrawTextAsImage)(const CHAR16 *Text, UINTN X, UINTN Y, UINTN Placement, UINT32 Foreground,
                                      UINT32 Background);
  EFI_STATUS(EFIAPI *ShowMessageBox)(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer);
  EFI_STATUS(EFIAPI *SwitchToTextPostScreen)(VOID);
  EFI_STATUS(EFIAPI *SetPostCursor)(UINT64 Column, UINT64 Row);
  EFI_STATUS(EFIAPI *GetPostCursor)(UINT64 *Column, UINT64 *Row);
  EFI_STATUS(EFIAPI *InitProgressBar)(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 Steps);
  EFI_STATUS(EFIAPI *StepProgressBar)(VOID);
  UINT32(EFIAPI *GetPostState)(VOID);
  EFI_STATUS(EFIAPI *ShowInfoBox)(const CHAR16 *Title, const CHAR16 *Text, UINTN Seconds, EFI_EVENT *TimerEvent);
  EFI_STATUS(EFIAPI *SetPostMessageAttribute)(UINT8 Attribute);
  EFI_STATUS(EFIAPI *ShowSelectionPopup)(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                                         SELECTION_ITEM *Items, UINT16 ItemCount, UINT16 *Selected);
  EFI_STATUS(EFIAPI *ShowMessageBoxEx)(const CHAR16 *Title, const CHAR16 *Message, const CHAR16 *Footer,
                                       UINT32 ColorType, UINT8 ButtonKind, const UINT16 *CustomButtonIds,
                                       UINT16 CustomButtonCount, const POST_HOT_KEY *HotKeys, UINT16 HotKeyCount,
                                       UINT8 *Answer, POST_HOT_KEY *KeyOut);
  EFI_STATUS(EFIAPI *ShowProgressBox)(UINT8 Action, const CHAR16 *Title, const CHAR16 *Text, const CHAR16 *Footer,
                                      UINTN Percentage, VOID **BoxHandle, POST_HOT_KEY *KeyOut);
  EFI_STATUS(EFIAPI *GetPostMessageAttribute)(UINT8 *Attribute);
  EFI_STATUS(EFIAPI *ShowTextEntryPopup)(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, TEXT_ENTRY_ITEM *Items,
                                         UINT16 ItemCount,
                                         UINT8(EFIAPI *Filter)(UINT16 FieldIndex, CHAR16 Char, const CHAR16 *Text));
};
static_assert(sizeof(POST_SERVICES_TABLE) == 18 * sizeof(VOID *), "eighteen slots");

}  // namespace sim
