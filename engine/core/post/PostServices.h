// The engine's side of the post services (the table itself is
// platform/Protocol/PostServicesInterface.h): the progress bar, the gate of
// the post messages and the alternate dialog provider.
#pragma once

#include "platform/Protocol/PostServicesInterface.h"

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
  BOOLEAN Shown;
  BOOLEAN SetUp;
};

extern POST_SERVICES_INTERFACE gPostServices;
extern PROGRESS_BAR_STATE *gProgressBar;
// Cleared while setup runs: post messages are refused then.
extern BOOLEAN gPostMessagesAllowed;

// The quiet-boot logo screen is on: the bar draws on graphics from now on,
// and a bar set up already is drawn one step.
VOID ShowProgressBarOnGraphics(VOID);
// Post services slot 3: a line of text drawn as an image at a placement,
// only while the quiet-boot logo is up. Colours are 0x00RRGGBB.
EFI_STATUS EFIAPI DrawTextAsImage(const CHAR16 *Text, UINTN X, UINTN Y, UINTN Placement, UINT32 Foreground,
                                  UINT32 Background);

// The outside provider of the post dialogs (AlternatePostUi.h).
struct ALTERNATE_POST_UI_INTERFACE;
// A 16-bit engine item that only the provider uses.
extern UINT16 gAlternatePostUiValue;
// Looks the provider up while none was found, then hands it the engine
// items; success means the call is the provider's.
EFI_STATUS LocateAlternatePostUi(VOID);
// The provider found, or NULL.
ALTERNATE_POST_UI_INTERFACE *AlternatePostUi(VOID);
