// The scenarios' OS loader: it reports which file it was launched from,
// the "BootCurrent" it was launched under and whether "BootNext" is still
// set, then takes the machine over by powering it off. A loader whose file
// name holds "BROKEN" returns an error instead, as a loader missing its
// kernel does.
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/LoadedImage.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

constexpr UINTN kPathMax = 128;

// The file path nodes of the image's path, joined, in ASCII.
VOID ImageFileName(const EFI_LOADED_IMAGE_PROTOCOL *Loaded, CHAR8 *Name, UINTN NameMax) {
  UINTN K = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath; Node != NULL && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) {
      continue;
    }
    const auto *File = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node);
    UINTN Chars = (DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    for (UINTN C = 0; C < Chars && File->PathName[C] != 0 && K + 1 < NameMax; C++) {
      Name[K++] = File->PathName[C] < 0x7F ? static_cast<CHAR8>(File->PathName[C]) : '?';
    }
  }
  Name[K] = '\0';
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 Name[kPathMax] = "";
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    ImageFileName(Loaded, Name, kPathMax);
  }
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  UINT32 Attributes = 0;
  EFI_STATUS CurrentStatus = gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, &Attributes, &Size, &Current);
  UINT16 Next = 0;
  Size = sizeof(Next);
  EFI_STATUS NextStatus = gRT->GetVariable(u"BootNext", &gEfiGlobalVariableGuid, &Attributes, &Size, &Next);
  BOOLEAN Broken = AsciiStrStr(Name, "BROKEN") != NULL;
  DebugTrace("event=%a file=%a bootcurrent=%04x bootnext=%a", Broken ? "loader-failed" : "booted", Name,
             EFI_ERROR(CurrentStatus) ? 0xFFFF : Current, EFI_ERROR(NextStatus) ? "absent" : "present");
  if (Broken) {
    return EFI_NOT_FOUND;
  }
  PowerOff();
}
