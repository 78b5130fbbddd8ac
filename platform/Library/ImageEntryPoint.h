// The entry point every image of the system exports: the firmware calls it
// after loading the image. On the host the image is a shared object, so
// the entry is its one exported symbol.
#pragma once

#include "platform/Uefi.h"

#if defined(__ELF__)
#define EFI_IMAGE_EXPORT __attribute__((visibility("default")))
#else
#define EFI_IMAGE_EXPORT
#endif

extern "C" EFI_IMAGE_EXPORT EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
