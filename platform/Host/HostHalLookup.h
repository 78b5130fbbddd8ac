// The host build's way to the simulated machine's buses. The table is
// looked up on every access: a restarted machine publishes a new one.
#pragma once

#include "platform/Host/HostHal.h"
#include "platform/Library/UefiLib.h"

inline const KOVA_HOST_HAL *LookupHostHal() {
  VOID *Table = NULL;
  EFI_STATUS Status = EfiGetSystemConfigurationTable(&gKovaHostHalTableGuid, &Table);
  if (EFI_ERROR(Status) || Table == NULL) {
    return NULL;
  }
  const KOVA_HOST_HAL *Hal = static_cast<const KOVA_HOST_HAL *>(Table);
  return Hal->Revision >= KOVA_HOST_HAL_REVISION ? Hal : NULL;
}
