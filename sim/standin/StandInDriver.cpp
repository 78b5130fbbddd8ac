// A stand-in for the setup driver, written as firmware code, until the
// engine's own driver entry replaces it. It walks the road the real driver
// will: it installs the post services interface (whose boot flow is its
// only working slot), and its boot flow shows a text screen, waits for F2
// during a time-out, then boots "BootNext" and the active "BootOrder"
// options through LoadImage and StartImage.
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/SimpleTextOut.h"
#include "platform/Protocol/StatusCode.h"
#include "sim/drivers/PostServicesBootFlow.h"

namespace {

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT16 kDefaultTimeoutSeconds = 3;
constexpr EFI_STATUS_CODE_VALUE kBootLaunchCode = 0x03051001;

VOID Print(const CHAR16 *Text) {
  if (gST->ConOut != NULL) {
    gST->ConOut->OutputString(gST->ConOut, Text);
  }
}

VOID ReportProgress(EFI_STATUS_CODE_VALUE Value) {
  EFI_STATUS_CODE_PROTOCOL *StatusCode = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL,
                                     reinterpret_cast<VOID **>(&StatusCode)))) {
    StatusCode->ReportStatusCode(EFI_PROGRESS_CODE, Value, 0, NULL, NULL);
  }
}

// A variable's data in a new pool buffer one byte longer than the data.
VOID *ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, NULL, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  VOID *Data = AllocateZeroPool(*Size + 1);
  if (Data == NULL) {
    return NULL;
  }
  if (EFI_ERROR(gRT->GetVariable(Name, Guid, NULL, Size, Data))) {
    FreePool(Data);
    return NULL;
  }
  return Data;
}

// Waits for a key until the time-out; TRUE with the key when one came.
BOOLEAN WaitForKeyOrTimeout(UINT16 Seconds, EFI_INPUT_KEY *Key) {
  if (gST->ConIn == NULL) {
    return FALSE;
  }
  EFI_EVENT Timer = NULL;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &Timer))) {
    return FALSE;
  }
  gBS->SetTimer(Timer, TimerRelative, EFI_TIMER_PERIOD_SECONDS(Seconds));
  EFI_EVENT Events[2] = {gST->ConIn->WaitForKey, Timer};
  UINTN Index = 1;
  EFI_STATUS Status = gBS->WaitForEvent(2, Events, &Index);
  gBS->CloseEvent(Timer);
  if (EFI_ERROR(Status) || Index != 0) {
    return FALSE;
  }
  return !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, Key));
}

// A short-form path that starts with a partition's hard-drive node, as a
// boot manager expands it: the partition's full path with the rest of the
// short form behind it. NULL for any other path or no such partition.
EFI_DEVICE_PATH_PROTOCOL *ExpandShortForm(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (DevicePathType(Path) != MEDIA_DEVICE_PATH || DevicePathSubType(Path) != MEDIA_HARDDRIVE_DP) {
    return NULL;
  }
  UINTN NodeLength = DevicePathNodeLength(Path);
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = NULL;
  for (UINTN Index = 0; Index < Count && Full == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handles[Index]);
    for (; Node != NULL && !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      if (DevicePathNodeLength(Node) == NodeLength && CompareMem(Node, Path, NodeLength) == 0 &&
          IsDevicePathEnd(NextDevicePathNode(Node))) {
        Full = AppendDevicePath(DevicePathFromHandle(Handles[Index]), NextDevicePathNode(Path));
        break;
      }
    }
  }
  FreePool(Handles);
  return Full;
}

// Boots one Boot#### option; returns when it did not take the machine over.
EFI_STATUS BootOption(UINT16 Number) {
  CHAR16 Name[16];
  SPrint(Name, ARRAY_SIZE(Name), u"Boot%04X", Number);
  UINTN Size = 0;
  UINT8 *Option = static_cast<UINT8 *>(ReadVariable(Name, &gEfiGlobalVariableGuid, &Size));
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }
  // EFI_LOAD_OPTION: attributes, path list length, description, paths.
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Size >= 8) {
    UINT32 Attributes = ReadUnaligned32(Option);
    UINT16 PathLength = ReadUnaligned16(Option + 4);
    const CHAR16 *Description = reinterpret_cast<const CHAR16 *>(Option + 6);
    UINTN DescriptionSize = 0;
    while (6 + DescriptionSize + 2 <= Size && Description[DescriptionSize / 2] != 0) {
      DescriptionSize += 2;
    }
    DescriptionSize += 2;
    UINTN PathOffset = 6 + DescriptionSize;
    if ((Attributes & LOAD_OPTION_ACTIVE) == 0) {
      Status = EFI_NOT_STARTED;
    } else if (PathOffset + PathLength <= Size && PathLength >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      CHAR16 Line[160];
      SPrint(Line, ARRAY_SIZE(Line), u"Booting %s\r\n", Description);
      Print(Line);
      EFI_HANDLE Image = NULL;
      auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Option + PathOffset);
      EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandShortForm(Path);
      Status = gBS->LoadImage(TRUE, gImageHandle, Expanded != NULL ? Expanded : Path, NULL, 0, &Image);
      FreePool(Expanded);
      if (!EFI_ERROR(Status)) {
        ReportProgress(kBootLaunchCode);
        EFI_TPL OldTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
        gBS->RestoreTPL(TPL_APPLICATION);
        Status = gBS->StartImage(Image, NULL, NULL);
        if (OldTpl > TPL_APPLICATION) {
          gBS->RaiseTPL(OldTpl);
        }
      }
      SPrint(Line, ARRAY_SIZE(Line), u"%s: %r\r\n", Description, Status);
      Print(Line);
    }
  }
  FreePool(Option);
  return Status;
}

EFI_STATUS EFIAPI StandInBootFlow(VOID) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(TPL_APPLICATION);
  (void)Tpl;

  if (gST->ConOut != NULL) {
    gST->ConOut->ClearScreen(gST->ConOut);
  }
  Print(u"Kova setup driver (stand-in)\r\n");
  Print(u"Press F2 to enter setup\r\n");

  UINTN Size = 0;
  UINT16 Timeout = kDefaultTimeoutSeconds;
  VOID *TimeoutData = ReadVariable(u"Timeout", &gEfiGlobalVariableGuid, &Size);
  if (TimeoutData != NULL && Size >= 2) {
    Timeout = ReadUnaligned16(TimeoutData);
  }
  FreeAndClear(&TimeoutData);

  EFI_INPUT_KEY Key = {};
  if (Timeout != 0 && WaitForKeyOrTimeout(Timeout, &Key) && Key.ScanCode == SCAN_F2) {
    Print(u"Setup is not available in the stand-in. Press any key to boot.\r\n");
    UINTN Index = 0;
    if (gST->ConIn != NULL) {
      gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
      gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }

  UINT16 *Next = static_cast<UINT16 *>(ReadVariable(u"BootNext", &gEfiGlobalVariableGuid, &Size));
  if (Next != NULL && Size >= 2) {
    UINT16 Number = *Next;
    gRT->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, 0, 0, NULL);
    BootOption(Number);
  }
  FreeAndClear(&Next);

  UINT16 *Order = static_cast<UINT16 *>(ReadVariable(u"BootOrder", &gEfiGlobalVariableGuid, &Size));
  for (UINTN K = 0; Order != NULL && K < Size / 2; K++) {
    BootOption(Order[K]);
  }
  FreeAndClear(&Order);
  Print(u"No bootable option was found.\r\n");
  return EFI_NOT_FOUND;
}

// The boot flow is the only slot offered; the others decline.
sim::POST_SERVICES_TABLE gPostServices = sim::PostServicesWithBootFlowOnly(StandInBootFlow);

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle,
                                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = NULL;
  return gBS->InstallProtocolInterface(&Handle, &sim::gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE,
                                       &gPostServices);
}
