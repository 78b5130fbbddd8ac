// The driver image's entry: the library constructors, then the driver
// entry. The base library keeps no state that a destructor would release,
// so a failed entry needs nothing more here.
#include "engine/core/post/DriverEntry.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/UefiBootServicesTableLib.h"

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FrontEndDriverEntry(ImageHandle);
  Status = EngineDriverEntry(ImageHandle, SystemTable);
  if (!EFI_ERROR(Status)) {
    // The driver runs without the update client's entry as well.
    UpdateClientDriverEntry(ImageHandle);
  }
  return Status;
}
