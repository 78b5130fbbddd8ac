// Component Name 2 (RFC 4646 languages) and Component Name (ISO 639-2):
// readable names of drivers and the controllers they manage.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiComponentName2ProtocolGuid = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};
inline constexpr EFI_GUID gEfiComponentNameProtocolGuid = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Both protocols share this layout; they differ in their language codes.
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(IN EFI_COMPONENT_NAME2_PROTOCOL *This, IN const CHAR8 *Language,
                                    OUT CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)(IN EFI_COMPONENT_NAME2_PROTOCOL *This, IN EFI_HANDLE ControllerHandle,
                                        IN EFI_HANDLE ChildHandle OPTIONAL, IN const CHAR8 *Language,
                                        OUT CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages;
};
typedef EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;
