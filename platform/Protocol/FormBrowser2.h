// Form Browser 2: other drivers ask the platform's browser to show their
// forms and to read or write the browser's copy of their storage.
#pragma once

#include "platform/Protocol/HiiPackages.h"

// Declares how a driver puts its forms on the screen and exchanges data with the browser
// meanwhile. SendForm names the package lists to show and reports through ActionRequest what has
// to follow; BrowserCallback moves the browser's copy of the storage as a configuration string,
// with RetrieveData choosing the direction.
inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid = {
    0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}};

// A request is one number and not a set of bits: 3 is EXIT, not RESET with SUBMIT, so compare for
// equality.
typedef UINTN EFI_BROWSER_ACTION_REQUEST;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RESET = 1;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_EXIT = 3;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT = 4;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT = 5;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_APPLY = 6;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD = 7;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RECONNECT = 8;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY = 9;

// Edges are text columns and rows, not pixels.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

struct EFI_FORM_BROWSER2_PROTOCOL {
  // Handle points to an array of HandleCount handles, so a single handle is passed by its address
  // with a count of 1.
  EFI_STATUS(EFIAPI *SendForm)(IN const EFI_FORM_BROWSER2_PROTOCOL *This, IN EFI_HII_HANDLE *Handle,
                               IN UINTN HandleCount, IN EFI_GUID *FormSetGuid OPTIONAL, IN EFI_FORM_ID FormId OPTIONAL,
                               IN const EFI_SCREEN_DESCRIPTOR *ScreenDimensions OPTIONAL,
                               OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest OPTIONAL);
  // ResultsDataSize counts characters; EFI_BUFFER_TOO_SMALL reports the need.
  EFI_STATUS(EFIAPI *BrowserCallback)(IN const EFI_FORM_BROWSER2_PROTOCOL *This, IN OUT UINTN *ResultsDataSize,
                                      IN OUT EFI_STRING ResultsData, IN BOOLEAN RetrieveData,
                                      IN const EFI_GUID *VariableGuid OPTIONAL,
                                      IN const CHAR16 *VariableName OPTIONAL);
};
