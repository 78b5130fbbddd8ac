// Driver callbacks through HII Config Access and their action requests.
#pragma once

#include "platform/Protocol/HiiPackages.h"

struct CONTROL_RECORD;

typedef UINTN EFI_BROWSER_ACTION;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING = 0x1001;

// The engine's own numbering of the callback actions.
constexpr UINTN ENGINE_ACTION_CHANGING = 1;
constexpr UINTN ENGINE_ACTION_RETRIEVE = 2;
constexpr UINTN ENGINE_ACTION_FORM_OPEN = 3;
constexpr UINTN ENGINE_ACTION_FORM_CLOSE = 4;
constexpr UINTN ENGINE_ACTION_DEFAULT_STANDARD = 0x1000;
constexpr UINTN ENGINE_ACTION_DEFAULT_MANUFACTURING = 0x1001;

// Sends the engine action to every control with a driver callback.
EFI_STATUS CallAllControlCallbacks(UINTN EngineAction);

// Set while a driver's Config Access runs on the engine's behalf.
extern BOOLEAN gCallbackInProgress;

// Sends the engine action to the driver of one control.
EFI_STATUS CallControlCallback(CONTROL_RECORD *Control, UINTN EngineAction);

// The driver calls in progress, innermost on top: {HII handle, variable
// index}. BrowserCallback reads the top to know whose storage is meant.
constexpr UINTN CALLBACK_CONTEXT_DEPTH = 10;
struct CALLBACK_CONTEXT {
  EFI_HII_HANDLE HiiHandle;
  UINT32 VariableIndex;
};
// With a handle: pushes; a push past CALLBACK_CONTEXT_DEPTH changes
// nothing and fails with EFI_OUT_OF_RESOURCES, so the caller must not
// call the driver. Without a handle: pops (nothing when empty).
EFI_STATUS SetCallbackContext(EFI_HII_HANDLE Handle, UINT32 VariableIndex);
// The top of the stack, or NULL when no driver call is in progress.
const CALLBACK_CONTEXT *GetCallbackContext(VOID);
