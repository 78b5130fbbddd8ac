// Load File: a device that produces a boot image itself (a network boot).
#pragma once

#include "platform/Protocol/DevicePath.h"

inline constexpr EFI_GUID gEfiLoadFileProtocolGuid = {
    0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_STATUS(EFIAPI *LoadFile)(IN EFI_LOAD_FILE_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *FilePath,
                               IN BOOLEAN BootPolicy, IN OUT UINTN *BufferSize, IN VOID *Buffer OPTIONAL);
};
