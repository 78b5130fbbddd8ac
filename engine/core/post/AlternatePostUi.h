// An outside provider of the post dialogs. When one is installed, the
// driver hands it the popups of its post services, with the same
// arguments, and the password prompts, and draws nothing itself. It is
// declared beside the post services because it takes their shapes.
#pragma once

#include "engine/core/post/PostServices.h"

inline constexpr EFI_GUID gAlternatePostUiInterfaceGuid = {
    0x113FD31A, 0xBE8B, 0x418B, {0xB0, 0x34, 0x7E, 0xAF, 0xE5, 0xC6, 0x0C, 0x99}};

// Items the driver hands the provider before every forwarded call.
constexpr UINTN ALTERNATE_ITEM_HII_HANDLE = 0;
constexpr UINTN ALTERNATE_ITEM_LANGUAGES = 3;
constexpr UINTN ALTERNATE_ITEM_GRAPHICS_OUTPUT = 4;
constexpr UINTN ALTERNATE_ITEM_POST_STATE = 5;
constexpr UINTN ALTERNATE_ITEM_QUIET_LOGO = 6;
constexpr UINTN ALTERNATE_ITEM_PROVIDER_VALUE = 7;
constexpr UINTN ALTERNATE_ITEM_BOOT_OPTION_COUNT = 8;
constexpr UINTN ALTERNATE_ITEM_DRIVER_OPTION_COUNT = 9;
constexpr UINTN ALTERNATE_ITEM_BOOT_GRAPHICS_TABLE = 12;
constexpr UINTN ALTERNATE_ITEM_BOOT_GRAPHICS_KEY = 13;

struct ALTERNATE_POST_UI_INTERFACE {
  POST_MESSAGE_BOX MessageBox;
  POST_INIT_PROGRESS_BAR InitProgressBar;
  POST_STEP_PROGRESS_BAR StepProgressBar;
  POST_GET_STATE GetPostState;
  POST_INFO_BOX InfoBox;
  POST_SELECTION_POPUP SelectionPopup;
  POST_MESSAGE_BOX_EX MessageBoxEx;
  POST_PROGRESS_BOX ProgressBox;
  POST_TEXT_ENTRY_POPUP TextEntryPopup;
  EFI_STATUS(EFIAPI *ReadPasswordString)(CHAR16 *Buffer, UINTN MaxLength, UINTN Column, UINTN Row, UINTN Reserved);
  EFI_STATUS(EFIAPI *DrawPasswordBox)(UINT16 TitleId, UINTN Width, UINTN *Column, UINTN *Row);
  EFI_STATUS(EFIAPI *ShowPasswordMessage)(UINTN Width, UINT16 StringId, UINTN Column, UINTN Row, BOOLEAN Wait);
  EFI_STATUS(EFIAPI *SetImageHandle)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
  VOID *Unused;
  // Always called with One = 1; which of the two pointers carries the item
  // depends on the item.
  EFI_STATUS(EFIAPI *SetEngineItem)(UINTN ItemId, UINTN One, VOID *First, VOID *Second);
  // Mode 0 post, 1 setup; the granted login level (0 none).
  UINTN(EFIAPI *RunPasswordCheck)(UINTN Mode, UINTN *RemainingTries, UINTN Reserved);
};
static_assert(sizeof(ALTERNATE_POST_UI_INTERFACE) == 16 * sizeof(VOID *), "sixteen entries");
