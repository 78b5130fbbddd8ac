/*
 * Gives the hardware monitor byte access to setup variables in the engine's cached buffers. The
 * interface is located anew for each lookup, and the byte helpers check the bounds, so callers
 * need not test for a missing or short variable.
 */
#include "hwmon/HwmonVariables.h"

#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/EngineAccessInterface.h"

namespace {

ENGINE_ACCESS_INTERFACE *LocateEngineAccess() {
  ENGINE_ACCESS_INTERFACE *Access = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEngineAccessInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Access)))) {
    return NULL;
  }
  return Access;
}

}  // namespace

BOOLEAN HasEngineAccess(VOID) {
  ENGINE_ACCESS_INTERFACE *Access = LocateEngineAccess();
  return Access != NULL && Access->FindVariable != NULL;
}

BOOLEAN FindCachedVariable(const CHAR16 *Name, const EFI_GUID *Guid, CACHED_VARIABLE *Variable) {
  // Cleared first, so that after a failed lookup reads give 0 and writes do nothing.
  Variable->Buffer = NULL;
  Variable->Size = 0;
  ENGINE_ACCESS_INTERFACE *Access = LocateEngineAccess();
  if (Access == NULL || Access->FindVariable == NULL) {
    return FALSE;
  }
  VOID *Buffer = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(Access->FindVariable(Name, Guid, &Buffer, &Size)) || Buffer == NULL) {
    return FALSE;
  }
  // The buffer stays the engine's: writes through it change the cached variable, and it must not
  // be freed here.
  Variable->Buffer = static_cast<UINT8 *>(Buffer);
  Variable->Size = Size;
  return TRUE;
}

UINT8 CachedByte(const CACHED_VARIABLE *Variable, UINTN Offset) {
  return Variable->Buffer != NULL && Offset < Variable->Size ? Variable->Buffer[Offset] : 0;
}

VOID SetCachedByte(CACHED_VARIABLE *Variable, UINTN Offset, UINT8 Value) {
  if (Variable->Buffer != NULL && Offset < Variable->Size) {
    Variable->Buffer[Offset] = Value;
  }
}
