// Reading files of the firmware volumes.
#pragma once

#include "platform/Uefi.h"

// The raw section of the file from the first of the firmware volumes that
// has it; the handle buffer is freed in every case.
EFI_STATUS ReadFirmwareFileRawSection(const EFI_GUID *FileGuid, VOID **Buffer, UINTN *Size, UINTN HandleCount,
                                      EFI_HANDLE *Handles);
