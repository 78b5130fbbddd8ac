// Driver callbacks through HII Config Access and their action requests.
#pragma once

#include "platform/Protocol/HiiConfigAccess.h"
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

// Set while a driver's Config Access code runs on the engine's behalf
// (callbacks, RouteConfig and ExtractConfig requests). A caller that finds
// it set leaves it set when it ends.
extern BOOLEAN gCallbackInProgress;
// Set by CallDriverCallback, CallAllControlCallbacks and LoadDefaultValues.
extern BOOLEAN gCallbacksRunning;
// A driver asked to discard: the value it returns is not stored.
extern BOOLEAN gDiscardRequested;

// Sends the engine action to the driver of one control, with QuestionId as
// the question the driver is told about. Stores the value the driver
// returns and sends CHANGED after a successful CHANGING.
EFI_STATUS CallControlCallback(CONTROL_RECORD *Control, UINT16 QuestionId, UINTN EngineAction);
// The driver of the package: Callback, then the package changes it queued
// and its action request. The driver's failure, or the follow-up's status.
EFI_STATUS CallDriverCallback(EFI_HII_HANDLE Handle, UINT16 QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION Action);
// The HII Config Access of the driver that registered the package list.
EFI_STATUS FindConfigAccess(EFI_HII_HANDLE Handle, EFI_HII_CONFIG_ACCESS_PROTOCOL **Access);
// Sends the engine action to every control with a driver callback.
EFI_STATUS CallAllControlCallbacks(UINTN EngineAction);
// CHANGING with the ACTION's prompt as an OTHER value: the refresh tick's.
EFI_STATUS CallActionRefreshCallback(CONTROL_RECORD *Control, UINT16 QuestionId);

// Before the front end writes an edit: the control's current bytes, which
// stand in the cache while the driver hears of the new value.
VOID SaveOldValueCopy(const CONTROL_RECORD *Control);
// The entered password text, sent instead of the cached bytes.
VOID SaveNewStringCopy(const CONTROL_RECORD *Control, const CHAR16 *Text);

// Carries out a driver's EFI_BROWSER_ACTION_REQUEST on the page shown.
EFI_STATUS ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST Request);

// Whether an engine call into a driver's Config Access is on the stack;
// package changes are applied only when none is.
BOOLEAN IsDriverCallInProgress(VOID);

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
