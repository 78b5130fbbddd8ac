/*
 * Keeps the image handle and the firmware's table pointers in globals for the rest of the image.
 */
#include "platform/Library/UefiBootServicesTableLib.h"

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;

EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  // The checks come before the first store, so a rejected table leaves all four globals unchanged.
  if (SystemTable == NULL || SystemTable->BootServices == NULL ||
      SystemTable->RuntimeServices == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
