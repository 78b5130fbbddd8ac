/*
 * Looks for one file's raw section across the given firmware volume handles, in array order, and
 * stops at the first volume that reports success or a too-small buffer. The handle array is taken
 * over from the caller and must not be used afterwards.
 */
#include "platform/Library/FirmwareFileLib.h"

#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/FirmwareVolume2.h"

EFI_STATUS ReadFirmwareFileRawSection(const EFI_GUID *FileGuid, VOID **Buffer, UINTN *Size, UINTN HandleCount,
                                      EFI_HANDLE *Handles) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Handles != NULL && Index < HandleCount; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiFirmwareVolume2ProtocolGuid,
                                      reinterpret_cast<VOID **>(&Volume)))) {
      // A handle without the protocol is passed over and leaves Status as it was.
      continue;
    }
    UINT32 Authentication = 0;
    *Buffer = NULL;
    *Size = 0;
    EFI_STATUS Read = Volume->ReadSection(Volume, FileGuid, EFI_SECTION_RAW, 0, Buffer, Size, &Authentication);
    if (Read == EFI_SUCCESS || Read == EFI_BUFFER_TOO_SMALL) {
      Status = Read;
      break;
    }
  }
  FreePool(Handles);
  return Status;
}
