#include "engine/core/LegacyGroups.h"

// Legacy BIOS support is not built yet: there is no BBS table, and a
// changed priority is stored as given.
EFI_STATUS GetBbsTable(UINTN *Count, UINT8 **Table) {
  *Count = 0;
  *Table = NULL;
  return EFI_UNSUPPORTED;
}

EFI_STATUS UpdateBbsPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer) {
  return EFI_UNSUPPORTED;
}
