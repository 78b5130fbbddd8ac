// Device Path To Text: the platform's own rendering of device paths.
#pragma once

#include "platform/Protocol/DevicePath.h"

inline constexpr EFI_GUID gEfiDevicePathToTextProtocolGuid = {
    0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};

// Both return a new pool string that the caller frees, or NULL.
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  CHAR16 *(EFIAPI *ConvertDeviceNodeToText)(IN const EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                            IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);
  CHAR16 *(EFIAPI *ConvertDevicePathToText)(IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);
};
