// The board's platform-data interface (an outside interface of the
// platform): records of board data by number. Record 18 is the firmware
// version as ASCII text: "M.mm.bbbb.yyyy" (major digit, minor, build and
// year digits).
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gPlatformDataInterfaceGuid = {
    0x17843A87, 0x5EC9, 0x4AD4, {0xBE, 0x5E, 0xE9, 0xEE, 0xEA, 0x70, 0x65, 0x25}};

constexpr UINTN PLATFORM_DATA_VERSION_RECORD = 18;

struct PLATFORM_DATA_INTERFACE {
  VOID *Reserved[3];
  // Points *Record at the provider's copy of the record (not to be freed).
  EFI_STATUS(EFIAPI *GetRecord)(IN UINTN RecordId, OUT VOID **Record, OUT UINTN *Size);
};
