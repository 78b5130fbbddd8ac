#include "engine/forms/ConfigStrings.h"

// Configuration strings are not built yet: such variables read as absent
// and are not routed.
EFI_STATUS ExtractVarstoreConfig(const VARIABLE_RECORD *Record, UINT8 **Buffer, UINTN Offset, UINTN Width) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS RouteVarstoreConfig(const VARIABLE_RECORD *Record, const UINT8 *Data, UINTN Size) {
  return EFI_UNSUPPORTED;
}
