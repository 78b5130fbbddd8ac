// A module image for the image loader's tests, written as firmware code:
// it carries an HII package list (compiled from the language files beside
// it), as the setup driver does, and does nothing when started.
#include "platform/Uefi.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}
