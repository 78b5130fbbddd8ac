// The post services interface: the function table the driver installs for
// the platform, other drivers and the system's own feature code. Callers
// always call through the table: the graphical setup swaps some slots
// while it runs.
#pragma once

#include "platform/Protocol/HiiPackages.h"

// Callers find the table under this GUID, so it is part of the interface and must change only
// together with them.
inline constexpr EFI_GUID gPostServicesInterfaceGuid = {
    0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};

// Both item types are only declared here; the table passes pointers to them and does not need
// their layout.
struct SELECTION_ITEM;
struct TEXT_ENTRY_ITEM;

// A key of an extended message box or progress box.
struct POST_HOT_KEY {
  // The same three values that identify a key in the key map: scan code, character and modifier
  // bits.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
};

// Gets the field being edited, the typed character and the text, which it may read but not change
// through this pointer.
typedef UINT8(EFIAPI *TEXT_ENTRY_FILTER)(UINT16 FieldIndex, CHAR16 Char, const CHAR16 *Text);

// Separately built drivers call by slot position, so the order and the signatures are a binary
// contract. With 8-byte pointers GetPostState, slot 10, sits at byte 80; a slot inserted before it
// would send such callers to the wrong function.
struct POST_SERVICES_INTERFACE {
  EFI_STATUS(EFIAPI *RunBootFlow)(VOID);                                                         // 0
  EFI_STATUS(EFIAPI *ShowPostMessage)(const CHAR16 *Text);                                       // 1
  EFI_STATUS(EFIAPI *ShowPostMessageEx)(const CHAR16 *Text, UINT64 Mode);                        // 2
  EFI_STATUS(EFIAPI *DrawTextAsImage)(const CHAR16 *Text, UINTN X, UINTN Y, UINTN Placement,
                                      UINT32 Foreground, UINT32 Background);                     // 3
  EFI_STATUS(EFIAPI *ShowMessageBox)(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType,
                                     UINT8 *Answer);                                             // 4
  EFI_STATUS(EFIAPI *SwitchToTextPostScreen)(VOID);                                              // 5
  EFI_STATUS(EFIAPI *SetPostCursor)(UINT64 Column, UINT64 Row);                                  // 6
  EFI_STATUS(EFIAPI *GetPostCursor)(UINT64 *Column, UINT64 *Row);                                // 7
  EFI_STATUS(EFIAPI *InitProgressBar)(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 Steps);  // 8
  EFI_STATUS(EFIAPI *StepProgressBar)(VOID);                                                     // 9
  // The one slot that returns a plain value instead of an EFI_STATUS, so its result must not be
  // tested with EFI_ERROR.
  UINT32(EFIAPI *GetPostState)(VOID);                                                            // 10
  // The boot flow passes NULL for both Title and TimerEvent, so an implementation has to accept
  // that.
  EFI_STATUS(EFIAPI *ShowInfoBox)(const CHAR16 *Title, const CHAR16 *Text, UINTN Seconds,
                                  EFI_EVENT *TimerEvent);                                        // 11
  EFI_STATUS(EFIAPI *SetPostMessageAttribute)(UINT8 Attribute);                                  // 12
  EFI_STATUS(EFIAPI *ShowSelectionPopup)(EFI_HII_HANDLE Handle, UINT16 TitleId, UINT16 HelpId,
                                         SELECTION_ITEM *Items, UINT16 ItemCount, UINT16 *Selected);  // 13
  EFI_STATUS(EFIAPI *ShowMessageBoxEx)(const CHAR16 *Title, const CHAR16 *Message, const CHAR16 *Footer,
                                       UINT8 ColorType, UINT8 ButtonKind, const UINT16 *CustomButtonIds,
                                       UINT8 CustomButtonCount, const POST_HOT_KEY *HotKeys,
                                       UINT8 HotKeyCount, UINT8 *Answer, POST_HOT_KEY *KeyOut);  // 14
  EFI_STATUS(EFIAPI *ShowProgressBox)(UINT8 Action, const CHAR16 *Title, const CHAR16 *Text,
                                      const CHAR16 *Footer, UINT8 Percentage, VOID **BoxHandle,
                                      POST_HOT_KEY *KeyOut);                                     // 15
  EFI_STATUS(EFIAPI *GetPostMessageAttribute)(UINT8 *Attribute);                                 // 16
  EFI_STATUS(EFIAPI *ShowTextEntryPopup)(EFI_HII_HANDLE Handle, UINT16 TitleId, TEXT_ENTRY_ITEM *Items,
                                         UINT16 ItemCount, TEXT_ENTRY_FILTER Filter);            // 17
};
// Catches an added or removed slot at build time, but not two slots that changed places.
static_assert(sizeof(POST_SERVICES_INTERFACE) == 18 * sizeof(VOID *), "eighteen slots");

// The post progress bar (allocated zero-filled when the setup data is parsed).
struct PROGRESS_BAR_STATE {
  UINT64 X;
  UINT64 Y;
  UINT64 Width;
  UINT64 Height;
  UINT32 BackgroundColor;
  UINT32 BorderColor;
  UINT32 BarColor;
  UINT64 StepWidth;
  UINT64 Fill;
  // Both flags start FALSE because the state is allocated zero-filled; ShowProgressBarOnGraphics
  // sets this one.
  BOOLEAN Shown;
  BOOLEAN SetUp;
};

// Not const, since slots are swapped at run time; a saved copy of a function pointer would miss
// the swap.
extern POST_SERVICES_INTERFACE gPostServices;
extern PROGRESS_BAR_STATE *gProgressBar;

// The quiet-boot logo screen is on: the bar draws on graphics from now on.
VOID ShowProgressBarOnGraphics(VOID);
