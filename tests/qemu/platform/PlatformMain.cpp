// The platform stand-in: what a board's DXE phase and boot manager do for
// the setup driver, as a UEFI application the firmware boots. It sets up
// the scenario's boot variables, publishes the driver's firmware volume,
// loads and starts the driver from it as a dispatcher would, writes the
// board's post line and calls the boot flow. Whatever the boot flow does
// not hand over to an OS loader ends here with a trace line and power-off.
// A disk with a network run (NetworkRun.h) makes the update client's calls
// instead of the boot flow.
#include "engine/core/post/PostServices.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/LoadedImage.h"
#include "tests/qemu/common/DebugTrace.h"
#include "tests/qemu/platform/ConsoleControl.h"
#include "tests/qemu/platform/KeyCodeInput.h"
#include "tests/qemu/platform/MemoryVolume.h"
#include "tests/qemu/platform/NetworkRun.h"
#include "tests/qemu/platform/PlatformTrace.h"
#include "tests/qemu/platform/ScenarioSetup.h"

namespace {

constexpr const CHAR16 *kVolumeFile = u"\\EFI\\KOVA\\KOVA.FV";
constexpr const CHAR16 *kScenarioFile = u"\\EFI\\KOVA\\SCENARIO.CFG";
// The line the sample board writes on the post screen.
constexpr const CHAR16 *kHotKeyHint = u"Press DEL or F2 to enter setup, F8 for the boot menu";

struct DRIVER_FILE_PATH {
  MEDIA_FW_VOL_DEVICE_PATH Volume;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
};

VOID SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  SetDevicePathNodeLength(Node, Length);
}

[[noreturn]] VOID Fail(const CHAR8 *Step, EFI_STATUS Status) {
  DebugTrace("event=platform-error step=%a status=%r", Step, Status);
  PowerOff();
}

EFI_STATUS FindDriverFile(EFI_GUID *Name) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = MemoryVolumeInterface();
  UINTN Key = 0;
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_DRIVER;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINTN Size = 0;
  return Volume->GetNextFile(Volume, &Key, &Type, Name, &Attributes, &Size);
}

VOID ApplyScenarioFile(EFI_HANDLE BootVolume) {
  UINT8 *Text = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(BootVolume, kScenarioFile, &Text, &Size);
  if (EFI_ERROR(Status)) {
    DebugTrace("event=scenario file=none");
    return;
  }
  Status = ApplyScenario(BootVolume, reinterpret_cast<const CHAR8 *>(Text), Size);
  FreePool(Text);
  if (EFI_ERROR(Status)) {
    Fail("scenario", Status);
  }
  DebugTrace("event=scenario file=applied");
}

EFI_HANDLE LoadDriver(EFI_HANDLE ImageHandle, EFI_HANDLE BootVolume) {
  UINT8 *Volume = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(BootVolume, kVolumeFile, &Volume, &Size);
  if (EFI_ERROR(Status)) {
    Fail("read-volume", Status);
  }
  EFI_HANDLE VolumeHandle = NULL;
  Status = PublishMemoryVolume(Volume, Size, &VolumeHandle);
  if (EFI_ERROR(Status)) {
    Fail("publish-volume", Status);
  }
  DRIVER_FILE_PATH Path;
  ZeroMem(&Path, sizeof(Path));
  SetNode(&Path.Volume.Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(Path.Volume));
  Path.Volume.FvName = *MemoryVolumeName();
  SetNode(&Path.File.Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(Path.File));
  Status = FindDriverFile(&Path.File.FvFileName);
  if (EFI_ERROR(Status)) {
    Fail("find-driver", Status);
  }
  SetDevicePathEndNode(&Path.End);

  EFI_HANDLE Driver = NULL;
  Status = gBS->LoadImage(FALSE, ImageHandle, &Path.Volume.Header, NULL, 0, &Driver);
  DebugTrace("event=driver-loaded status=%r file=%g", Status, &Path.File.FvFileName);
  if (EFI_ERROR(Status)) {
    Fail("load-driver", Status);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    SetTracedImage(Loaded->ImageBase, Loaded->ImageSize);
  }
  Status = gBS->StartImage(Driver, NULL, NULL);
  DebugTrace("event=driver-started status=%r", Status);
  if (EFI_ERROR(Status)) {
    Fail("start-driver", Status);
  }
  return Driver;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DebugTrace("event=platform-start");
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Self));
  if (EFI_ERROR(Status)) {
    Fail("loaded-image", Status);
  }
  // The watchdog the boot manager armed for this application would cut a
  // long scenario short; a board's own platform code runs without one.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);
  ApplyScenarioFile(Self->DeviceHandle);
  Status = StartPlatformTrace();
  if (EFI_ERROR(Status)) {
    Fail("trace", Status);
  }
  Status = InstallConsoleControl();
  if (EFI_ERROR(Status)) {
    Fail("console-control", Status);
  }
  Status = InstallKeyCodeInput();
  if (EFI_ERROR(Status)) {
    Fail("key-code-input", Status);
  }
  LoadDriver(ImageHandle, Self->DeviceHandle);
  // A network run ends with its calls; the boot flow is not its subject.
  if (RunNetworkCalls(Self->DeviceHandle) == EFI_SUCCESS) {
    PowerOff();
  }

  POST_SERVICES_INTERFACE *PostServices = NULL;
  Status = gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&PostServices));
  if (EFI_ERROR(Status) || PostServices == NULL || PostServices->RunBootFlow == NULL) {
    Fail("post-services", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
  }
  Status = PostServices->ShowPostMessage(kHotKeyHint);
  DebugTrace("event=post-message status=%r", Status);
  DebugTrace("event=boot-flow");
  Status = PostServices->RunBootFlow();
  DebugTrace("event=boot-flow-returned status=%r", Status);
  PowerOff();
}
