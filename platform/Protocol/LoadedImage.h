// Loaded Image: installed by the firmware on every image handle.
#pragma once

#include "platform/Protocol/DevicePath.h"

// Ties a loaded image to the device it came from, its place in memory and the options passed to
// it.
inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;  // relative to DeviceHandle
  VOID *Reserved;
  // Counted in bytes, not characters: a CHAR16 option string of 5 characters plus terminator gives
  // 12.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // NULL when the image registers no unload handler.
  EFI_IMAGE_UNLOAD Unload;
};
