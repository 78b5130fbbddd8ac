// HII Config Access: installed by a driver that owns forms, on the driver
// handle of its package list. The browser reads and writes the driver's
// storage through it and tells it about question changes.
#pragma once

#include "platform/Protocol/FormBrowser2.h"

inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
    0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};

typedef UINT16 EFI_QUESTION_ID;

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_STATUS(EFIAPI *ExtractConfig)(IN const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN const CHAR16 *Request,
                                    OUT EFI_STRING *Progress, OUT EFI_STRING *Results);
  EFI_STATUS(EFIAPI *RouteConfig)(IN const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN const CHAR16 *Configuration,
                                  OUT EFI_STRING *Progress);
  EFI_STATUS(EFIAPI *Callback)(IN const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN UINTN Action,
                               IN EFI_QUESTION_ID QuestionId, IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value,
                               OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest);
};
