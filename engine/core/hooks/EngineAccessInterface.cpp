/*
 * Offers the engine's setup variables, dialogs and default values to other drivers as a protocol
 * made of function pointers. InstallEngineAccessInterface publishes the table on the driver's
 * image handle and then signals that it is ready. From then on a caller works by variable index,
 * which is checked against the variable count before a read or write, or looks a variable up by
 * name and GUID. One index selects both the record in the variable table and its entry in the
 * current cache. The post services are located when a message box first needs them and then kept.
 */
#include "engine/core/hooks/EngineAccessInterface.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageSubmit.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/standins/FrontEndServicesStandIn.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/PostServicesInterface.h"

UINT64 gEditStateWord = 0;

namespace {

// Other drivers call by position, so the order must match ENGINE_ACCESS_INTERFACE. Counted from 0,
// EngineAccessFindVariable is slot 4 and EngineAccessGetStateValue slot 5; EngineAccessReserved
// holds slot 6 so that the later ones keep their places.
ENGINE_ACCESS_INTERFACE mEngineAccess = {
    EngineAccessGetTables,    EngineAccessWriteVariable, EngineAccessReadVariable, EngineAccessMessageBox,
    EngineAccessFindVariable, EngineAccessGetStateValue, EngineAccessReserved,     EngineAccessEditBox,
    LaunchUserProfile,        EngineAccessLoadDefaults,
};
BOOLEAN mInstalled = FALSE;
POST_SERVICES_INTERFACE *mPostServices = NULL;
ENGINE_ACCESS_PROFILE_CALLBACK mProfileCallback = NULL;

constexpr UINT8 kOkBox = 1;

// The message box's text in the platform language, or NULL.
CHAR16 *FetchString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId) {
  CHAR16 *Text = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(GetHiiStringBuffer(Handle, StringId, &Size, &Text))) {
    FreePool(Text);
    return NULL;
  }
  // The buffer now belongs to the caller, who must release it with FreePool.
  return Text;
}

// A is the caller's terminated name; B is a record field of Limit characters that may lack a
// terminator and is not read past Limit. With Limit 3 and a field filled by XYZ, the name "XYZ"
// matches because A[3] is 0, while "XYZW" fails at that last test.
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

EFI_STATUS EFIAPI EngineAccessGetTables(ENGINE_ACCESS_TABLES *Tables) {
  if (Tables == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Tables->CurrentValues = gCurrentValues.Entries;
  Tables->VariableTable = gSetupTables.VariableTable;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EngineAccessWriteVariable(UINT32 Index, VOID *Buffer, UINTN Size) {
  // Outside modules pass any index; the tables end at the count.
  if (Index >= GetVariableCount()) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteVariableByIndex(Index, Buffer, Size);
}

VOID *EFIAPI EngineAccessReadVariable(UINT32 Index, UINTN *Size) {
  if (Size == NULL) {
    return NULL;
  }
  *Size = 0;
  if (Index >= GetVariableCount()) {
    return NULL;
  }
  return ReadVariableByIndex(Index, Size);
}

UINT8 EFIAPI EngineAccessMessageBox(ENGINE_ACCESS_MESSAGE *Message, UINT8 BoxType) {
  if (Message == NULL) {
    return ENGINE_ACCESS_MESSAGE_FAILED;
  }
  if (mPostServices == NULL &&
      EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&mPostServices)))) {
    // Back to NULL after a failed lookup, so the next message box tries again.
    mPostServices = NULL;
    return ENGINE_ACCESS_MESSAGE_FAILED;
  }
  CHAR16 *Title = FetchString(Message->HiiHandle, Message->TitleStringId);
  CHAR16 *Text = FetchString(Message->HiiHandle, Message->MessageStringId);
  UINT8 Answer = 0;
  // Starts as an error, so a missing string or a missing ShowMessageBox ends in
  // ENGINE_ACCESS_MESSAGE_FAILED.
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Title != NULL && Text != NULL && mPostServices->ShowMessageBox != NULL) {
    Status = mPostServices->ShowMessageBox(Title, Text, BoxType, &Answer);
  }
  FreePool(Title);
  FreePool(Text);
  return EFI_ERROR(Status) ? ENGINE_ACCESS_MESSAGE_FAILED : Answer;
}

UINT64 EFIAPI EngineAccessGetStateValue(VOID) { return gEditStateWord; }

UINT64 EFIAPI EngineAccessReserved(VOID) { return 0; }

EFI_STATUS EFIAPI EngineAccessEditBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 PromptStringId,
                                      CHAR16 *Text, UINTN MaxLength) {
  return RunEditBox(HiiHandle, TitleStringId, PromptStringId, Text, MaxLength);
}

EFI_STATUS EFIAPI LaunchUserProfile(ENGINE_ACCESS_PROFILE_CALLBACK Callback) {
  REMOVABLE_VOLUME_LIST Volumes = {NULL, 0};
  // An enumeration that succeeds but finds no volume counts as a failure too. The list is released
  // on both paths.
  if (EFI_ERROR(EnumerateRemovableVolumes(&Volumes)) || Volumes.Count == 0) {
    FreeVolumeList(&Volumes);
    if (gPostServices.ShowMessageBox != NULL) {
      UINT8 Answer = 0;
      gPostServices.ShowMessageBox(u"Unable to launch KOVA User Profile",
                                   u"Please ensure that USB flash drive with corresponding \nfiles is plugged in, "
                                   u"and try again.",
                                   kOkBox, &Answer);
    }
    return EFI_LOAD_ERROR;
  }
  mProfileCallback = Callback;
  ShowUserProfile(&Volumes);
  FreeVolumeList(&Volumes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EngineAccessLoadDefaults(VOID) {
  LoadDefaultValues(&gStandardDefaults);
  return EFI_SUCCESS;
}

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
    // The first match settles the search: if its buffer is missing, the answer is EFI_NOT_FOUND
    // and later records are not tried. On success the caller gets the cache's own buffer, so
    // writing through it changes the current value.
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
    // A handle that is not NULL makes the boot service add the interface to it instead of creating
    // a new one. The parameter is in and out, hence the local copy.
    EFI_HANDLE Handle = gImageHandle;
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gEngineAccessInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                &mEngineAccess))) {
      // mInstalled stays FALSE, so the next setup entry tries again, and nothing is announced
      // without an interface behind it.
      return;
    }
    mInstalled = TRUE;
  }
  // Also reached when the interface was installed earlier, so listeners can be signalled more than
  // once.
  SignalProtocolEvent(&gNotifyEngineAccessReadyGuid);
}
