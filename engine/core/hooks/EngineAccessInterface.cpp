#include "engine/core/hooks/EngineAccessInterface.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

// The slots other features need come with them; until then they are
// empty and callers find nothing there.
ENGINE_ACCESS_INTERFACE mEngineAccess = {
    NULL, NULL, NULL, NULL, EngineAccessFindVariable, NULL, NULL, NULL, NULL, NULL,
};
BOOLEAN mInstalled = FALSE;

BOOLEAN NamesEqual(const CHAR16 *A, const CHAR16 *B, UINTN Limit) {
  for (UINTN Index = 0; Index < Limit; Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
    if (A[Index] == 0) {
      return TRUE;
    }
  }
  // The record's name fills its field: the caller's must end there too.
  return A[Limit] == 0;
}

}  // namespace

EFI_STATUS EFIAPI EngineAccessFindVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size) {
  if (Name == NULL || Guid == NULL || Buffer == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Count = GetVariableCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    const VARIABLE_RECORD *Record = GetVariableRecord(Index);
    if (Record == NULL || !CompareGuid(&Record->Guid, Guid) ||
        !NamesEqual(Name, Record->Name, VARIABLE_NAME_CHARS)) {
      continue;
    }
    VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
    if (Entry == NULL || Entry->Buffer == NULL) {
      return EFI_NOT_FOUND;
    }
    *Buffer = Entry->Buffer;
    *Size = (UINTN)Entry->Size;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

VOID InstallEngineAccessInterface(VOID) {
  // The setup-services hook runs at every setup entry; the table stays
  // installed from the first one until the driver ends.
  if (!mInstalled) {
    EFI_HANDLE Handle = gImageHandle;
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gEngineAccessInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                &mEngineAccess))) {
      return;
    }
    mInstalled = TRUE;
  }
  SignalProtocolEvent(&gNotifyEngineAccessReadyGuid);
}
