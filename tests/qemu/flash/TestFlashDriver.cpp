// The test flash driver a capsule carries on real firmware: a boot-service
// driver that installs the board flash interface for its image and reports
// every call to the debug console. Check accepts; Flash counts its work
// down, calling the progress callback once per step, and succeeds without
// writing anything.
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardFlash.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

constexpr UINT32 kWorkSteps = 4;

UINT32 mFlags;
UINT32 mRemainingWork;
BOARD_FLASH_INFORMATION mInformation;
BOARD_FLASH_PROTOCOL mFlash;

UINT32 EFIAPI Check(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode, BOARD_FLASH_PROTOCOL *This) {
  DebugTrace("event=flash-check flags=0x%08x mode=%lu this=%a image=%a", mFlags, (UINT64)Mode,
             This == &mFlash ? "own" : "other", Image != NULL ? "yes" : "no");
  return 0;
}

UINT32 EFIAPI Flash(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode) {
  DebugTrace("event=flash-write flags=0x%08x mode=%lu work=%u", mFlags, (UINT64)Mode, mRemainingWork);
  UINT32 Callbacks = 0;
  while (mRemainingWork > 0) {
    mRemainingWork--;
    if (Progress != NULL) {
      Progress();
      Callbacks++;
    }
    DebugTrace("event=flash-progress remaining=%u", mRemainingWork);
  }
  DebugTrace("event=flash-written callbacks=%u", Callbacks);
  return 0;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mRemainingWork = kWorkSteps;
  mInformation.Model = "QV72LM";
  mInformation.VersionMajor = "3";
  mInformation.VersionMinor = "05";
  mInformation.Date = "03/14/2021";
  mInformation.Flags = &mFlags;
  mInformation.RemainingWork = &mRemainingWork;
  mFlash.Information = &mInformation;
  mFlash.Flash = Flash;
  mFlash.Check = Check;
  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, &gBoardFlashProtocolGuid, EFI_NATIVE_INTERFACE, &mFlash);
  DebugTrace("event=flash-driver-start status=%r", Status);
  return Status;
}
