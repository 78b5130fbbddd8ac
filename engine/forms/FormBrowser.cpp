#include "engine/forms/FormBrowser.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/popups/MessageBox.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/SignOn.h"
#include "engine/core/post/TextScreen.h"
#include "engine/forms/ConfigStrings.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/FrontEndInterface.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/SimpleTextIn.h"

namespace {

constexpr CHAR16 kRefusalTitle[] = u"SendForm Unsupported";
constexpr CHAR16 kRefusalText[] = u"SendForm Not suppored Nestedly or from Valid Setup Context!";
constexpr CHAR16 kPathLabel[] = u"&PATH=";

// Only one setup run at a time: a nested SendForm is told so in a box.
VOID ShowSendFormRefusal(VOID) {
  POST_SERVICES_INTERFACE *Post = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Post))) ||
      Post == NULL) {
    return;
  }
  UINT8 Answer = 0;
  Post->ShowMessageBox(kRefusalTitle, kRefusalText, BUTTON_KIND_OK, &Answer);
}

// What a SendForm leaves behind on every path but the refusal: package
// changes queued for tables that are gone, and the snapshot of the run.
VOID DropSendFormLeftovers(VOID) {
  FreeHiiNotifications();
  FreeLoadedSnapshot();
}

VOID FreeSendFormHandles(VOID) {
  FreeAndClear(&gSetupTables.SendFormHandles);
  gSetupTables.SendFormHandleCount = 0;
  gSendFormFormsetGuid = NULL;
}

// The caller's handles that carry a forms package, in the caller's order.
// A failed allocation records none.
VOID RecordSendFormHandles(EFI_HII_HANDLE *Handles, UINTN HandleCount) {
  gSetupTables.SendFormHandleCount = 0;
  if (HandleCount > MAX_UINTN / sizeof(EFI_HII_HANDLE)) {
    return;
  }
  gSetupTables.SendFormHandles =
      static_cast<EFI_HII_HANDLE *>(AllocateZeroPool(HandleCount * sizeof(EFI_HII_HANDLE)));
  if (gSetupTables.SendFormHandles == NULL) {
    return;
  }
  if (gHiiDatabase == NULL) {
    LocateHiiProtocols();
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // A null handle names no package list (the database would export all).
    if (Handles[Index] == NULL) {
      continue;
    }
    UINTN Size = 0;
    UINT8 *Package = GetFormsPackage(Handles[Index], &Size);
    if (Package != NULL) {
      gSetupTables.SendFormHandles[gSetupTables.SendFormHandleCount++] = Handles[Index];
      FreePool(Package);
    }
  }
}

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                           EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  (VOID)This;
  (VOID)FormId;
  (VOID)ScreenDimensions;
  // Callers act on whatever stands here: it always holds an answer.
  if (ActionRequest != NULL) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  if (gSendFormBusy) {
    ShowSendFormRefusal();
    return EFI_UNSUPPORTED;
  }
  if (Handle == NULL || HandleCount == 0) {
    DropSendFormLeftovers();
    return EFI_INVALID_PARAMETER;
  }
  if (!gPostScreenStarted) {
    InitPostScreen();
  }
  gSendFormFormsetGuid = FormSetGuid;
  RecordSendFormHandles(Handle, HandleCount);
  if (gSetupTables.SendFormHandleCount == 0) {
    FreeSendFormHandles();
    DropSendFormLeftovers();
    return EFI_NOT_FOUND;
  }
  if (gCurrentValues.Entries == NULL) {
    FreeLoadedSnapshot();
    ReloadVariableCache(NULL);
  }

  // Setup waits for keys at TPL_APPLICATION; the caller gets its own
  // level back.
  EFI_TPL CallerTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(TPL_APPLICATION);
  UpdateSignOnStrings();
  if (gST->ConIn != NULL) {
    gST->ConIn->Reset(gST->ConIn, FALSE);
  }

  UINT8 SetupRequested = gSetupRequested;
  StopPostKeyTimerEvent();
  EFI_STATUS Status = RunSetupForSendForm();
  gSetupRequested = SetupRequested;

  FreeSendFormHandles();
  DropSendFormLeftovers();
  if (CallerTpl > TPL_APPLICATION) {
    gBS->RaiseTPL(CallerTpl);
  }
  return Status;
}

BOOLEAN IsBrowserVarstore(const VARIABLE_RECORD *Record) {
  return (Record->Kind & (VARIABLE_KIND_EFI_VARSTORE | VARIABLE_KIND_NAME_VALUE)) == 0;
}

// The stored name is a fixed field: it is read only up to its size.
BOOLEAN RecordNameIs(const VARIABLE_RECORD *Record, const CHAR16 *Name) {
  UINTN Length = StrnLenS(Record->Name, VARIABLE_NAME_CHARS);
  return StrnLenS(Name, Length + 1) == Length && CompareMem(Record->Name, Name, Length * sizeof(CHAR16)) == 0;
}

// The variable BrowserCallback acts on. EFI_SUCCESS with *Record NULL:
// no driver call names one.
EFI_STATUS FindBrowserVariable(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINT32 *Index,
                               VARIABLE_RECORD **Record) {
  *Record = NULL;
  const CALLBACK_CONTEXT *Context = GetCallbackContext();
  if (VariableGuid == NULL) {
    if (Context != NULL) {
      *Index = Context->VariableIndex;
      *Record = GetVariableRecord(Context->VariableIndex);
    }
    return EFI_SUCCESS;
  }
  if (VariableName == NULL) {
    return EFI_NOT_FOUND;
  }
  // The same varstore may stand in several packages: the calling driver's
  // own wins, else the last one.
  for (UINT32 Candidate = 0; Candidate < GetVariableCount(); Candidate++) {
    VARIABLE_RECORD *Variable = GetVariableRecord(Candidate);
    if (Variable == NULL || !IsBrowserVarstore(Variable) || !CompareGuid(&Variable->Guid, VariableGuid) ||
        !RecordNameIs(Variable, VariableName)) {
      continue;
    }
    *Index = Candidate;
    *Record = Variable;
    if (Context != NULL && Variable->HiiHandle == reinterpret_cast<UINTN>(Context->HiiHandle)) {
      break;
    }
  }
  return *Record != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The blocks of a configuration behind its header and the '&' after it.
const CHAR16 *SkipConfigHeader(const CHAR16 *Config) {
  const CHAR16 *Path = Config != NULL ? StrStr(Config, kPathLabel) : NULL;
  if (Path == NULL) {
    return NULL;
  }
  const CHAR16 *Cursor = Path + 1;
  while (*Cursor != 0 && *Cursor != u'&') {
    Cursor++;
  }
  return *Cursor == u'&' ? Cursor + 1 : NULL;
}

EFI_STATUS RetrieveBrowserData(const VARIABLE_RECORD *Record, const UINT8 *Block, const CHAR16 *Header,
                               UINTN *ResultsDataSize, EFI_STRING ResultsData) {
  CHAR16 *Config = NULL;
  EFI_STATUS Status = BuildConfigResponse(Record, Block, Header, &Config);
  if (EFI_ERROR(Status)) {
    FreePool(Config);
    return Status;
  }
  const CHAR16 *Answer = SkipConfigHeader(Config);
  if (Answer == NULL) {
    FreePool(Config);
    return EFI_DEVICE_ERROR;
  }
  UINTN Needed = StrSize(Answer);
  UINTN Given = *ResultsDataSize;
  *ResultsDataSize = Needed;
  if (Given < Needed) {
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    CopyMem(ResultsData, Answer, Needed);
  }
  FreePool(Config);
  return Status;
}

// The BBS order is written through the current legacy group, whose record
// may have moved since it was chosen: it is found again by its number.
BOOLEAN RefreshCurrentLegacyGroup(VOID) {
  UINTN Current = gSetupTables.CurrentLegacyGroup;
  UINT16 Number = Current < gSetupTables.BootOptionCount ? gSetupTables.BootOptions[Current].Number : 0;
  BOOT_OPTION *Option = FindBootOption(Number);
  if (Option == NULL) {
    return FALSE;
  }
  gSetupTables.CurrentLegacyGroup = static_cast<UINTN>(Option - gSetupTables.BootOptions);
  return TRUE;
}

EFI_STATUS StoreBrowserData(UINT32 Index, const VARIABLE_RECORD *Record, UINT8 *Block, UINTN BlockSize,
                            const CHAR16 *Header, UINTN ResultsDataSize, const CHAR16 *ResultsData) {
  if ((Record->Kind & VARIABLE_KIND_NAME_VALUE) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (gHiiConfigRouting == NULL) {
    LocateHiiProtocols();
  }
  if (gHiiConfigRouting == NULL) {
    return EFI_NOT_FOUND;
  }
  // The caller's text is read no further than the size it gave.
  UINTN HeaderLength = StrLen(Header);
  UINTN DataLength = ResultsData != NULL ? StrnLenS(ResultsData, ResultsDataSize / sizeof(CHAR16)) : 0;
  auto *Config = static_cast<CHAR16 *>(AllocateZeroPool((HeaderLength + 1 + DataLength + 1) * sizeof(CHAR16)));
  if (Config == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Config, Header, HeaderLength * sizeof(CHAR16));
  Config[HeaderLength] = u'&';
  CopyMem(Config + HeaderLength + 1, ResultsData, DataLength * sizeof(CHAR16));
  UINTN Written = BlockSize;
  EFI_STRING Progress = NULL;
  EFI_STATUS Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Config, Block, &Written, &Progress);
  FreePool(Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Index == ENGINE_VARIABLE_LEGACY_ORDER && !RefreshCurrentLegacyGroup()) {
    return EFI_SUCCESS;
  }
  return SetVariableValue(Index, 0, BlockSize, Block);
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                  const CHAR16 *VariableName) {
  (VOID)This;
  // Only a driver the engine is calling has an open form to talk about.
  if (!gCallbackInProgress && !gCallbacksRunning) {
    return EFI_UNSUPPORTED;
  }
  if (ResultsDataSize == NULL || (*ResultsDataSize != 0 && ResultsData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Index = 0;
  VARIABLE_RECORD *Record = NULL;
  EFI_STATUS Status = FindBrowserVariable(VariableGuid, VariableName, &Index, &Record);
  if (EFI_ERROR(Status) || Record == NULL) {
    return Status;
  }
  if ((Record->Kind & VARIABLE_KIND_EFI_VARSTORE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN CachedSize = 0;
  auto *Cached = static_cast<UINT8 *>(GetCachedVariable(Index, &CachedSize));
  if (Cached == NULL) {
    return EFI_SUCCESS;
  }
  // The blocks cover the record's whole size, also of a shorter value.
  UINTN BlockSize = CachedSize > Record->Size ? CachedSize : Record->Size;
  auto *Block = static_cast<UINT8 *>(ReallocatePoolZeroed(Cached, CachedSize, BlockSize));
  if (Block == NULL) {
    FreePool(Cached);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Header = NULL;
  UINTN HeaderSize = 0;
  Status = BuildConfigHeader(Record, &Header, &HeaderSize);
  if (!EFI_ERROR(Status)) {
    Status = RetrieveData ? RetrieveBrowserData(Record, Block, Header, ResultsDataSize, ResultsData)
                          : StoreBrowserData(Index, Record, Block, BlockSize, Header, *ResultsDataSize, ResultsData);
  }
  FreePool(Header);
  FreePool(Block);
  return Status;
}

}  // namespace

EFI_FORM_BROWSER2_PROTOCOL gFormBrowser2 = {SendForm, BrowserCallback};

BOOLEAN gSendFormBusy;

EFI_STATUS RunSetupForSendForm(VOID) {
  // Once setup runs, the boot flow's countdown no longer boots.
  if (gBootTimeoutEvent != NULL) {
    gBS->SetTimer(gBootTimeoutEvent, TimerCancel, 0);
    gBS->CloseEvent(gBootTimeoutEvent);
    gBootTimeoutEvent = NULL;
  }
  // A boot flow called from inside a run runs setup once more: the outer
  // run stays busy when the inner one ends.
  BOOLEAN WasBusy = gSendFormBusy;
  gSendFormBusy = TRUE;
  UpdateSignOnStrings();
  EFI_STATUS Status = FrontEnd()->RunSetup(gImageHandle, gST);
  gSendFormBusy = WasBusy;
  return Status;
}

VOID RemoveExistingFormBrowser(VOID) {
  UINTN Size = 0;
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, &gEfiFormBrowser2ProtocolGuid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < sizeof(EFI_HANDLE)) {
    return;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(AllocateZeroPool(Size));
  if (Handles == NULL) {
    return;
  }
  Status = gBS->LocateHandle(ByProtocol, &gEfiFormBrowser2ProtocolGuid, NULL, &Size, Handles);
  // The interface of that very handle: LocateProtocol may answer with
  // another handle's, which would not come off this one.
  VOID *Interface = NULL;
  if (!EFI_ERROR(Status) && Size >= sizeof(EFI_HANDLE) &&
      !EFI_ERROR(gBS->HandleProtocol(Handles[0], &gEfiFormBrowser2ProtocolGuid, &Interface))) {
    gBS->UninstallMultipleProtocolInterfaces(Handles[0], &gEfiFormBrowser2ProtocolGuid, Interface, NULL);
  }
  FreePool(Handles);
}
