// The firmware image code on real firmware: an application that installs a
// "running" flash interface as a board would, searches a copy of the
// firmware's own image for its DXE core and boot manager (through the
// firmware's LZMA extraction interface), and hands a capsule over to the
// test flash driver it carries: the firmware's LoadImage and StartImage
// start it, its interface replaces the running one, and the check and the
// flash go through it. Each step goes to the trace; the machine powers
// off at the end.
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardFlash.h"
#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/LoadedImage.h"
#include "tests/qemu/common/DebugTrace.h"
#include "tests/qemu/platform/ScenarioSetup.h"
#include "update/FirmwareImageValidation.h"
#include "update/FirmwareVolumeParser.h"

namespace {

constexpr const CHAR16 *kFirmwareCopy = u"\\EFI\\KOVA\\OVMF.FD";
constexpr const CHAR16 *kCapsule = u"\\EFI\\KOVA\\FLASH.CAP";

struct NAMED_FILE {
  const CHAR8 *Name;
  EFI_GUID Guid;
};
const NAMED_FILE kCoreFiles[] = {
    {"DxeCore", {0xD6A2CB7F, 0x6A18, 0x4E2F, {0xB4, 0x3B, 0x99, 0x20, 0xA7, 0x33, 0x70, 0x0A}}},
    {"BdsDxe", {0x6D33944A, 0xEC75, 0x4855, {0xA5, 0x4D, 0x80, 0x9C, 0x75, 0x24, 0x1F, 0x6C}}},
};
// The firmware's LZMA extraction interface.
constexpr EFI_GUID kLzmaExtraction = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

// The protocol database keeps a pointer to mRunning, which leads on to the information and the
// flags, so all three have static storage.
UINT32 mRunningFlags;
BOARD_FLASH_INFORMATION mRunningInformation;
BOARD_FLASH_PROTOCOL mRunning;

// Returns 1 where the capsule's driver returns 0. Its trace line shows that a flash reached this
// interface and not the one from the capsule.
UINT32 EFIAPI RunningFlash(VOID *, BOARD_FLASH_PROGRESS_CALLBACK, UINTN) {
  DebugTrace("event=running-flash-called");
  return 1;
}
UINT32 EFIAPI RunningCheck(VOID *, BOARD_FLASH_PROGRESS_CALLBACK, UINTN, BOARD_FLASH_PROTOCOL *) {
  DebugTrace("event=running-check-called");
  return 1;
}

// PowerOff does not return, so callers need no return after a failed step.
[[noreturn]] VOID Fail(const CHAR8 *Step, EFI_STATUS Status) {
  DebugTrace("event=flash-app-error step=%a status=%r", Step, Status);
  PowerOff();
}

VOID FindCoreFiles(const UINT8 *Image, UINTN Size) {
  VOID *Extraction = NULL;
  // The lookup is only reported; the search below runs whether or not the interface is present.
  DebugTrace("event=lzma-extraction present=%a",
             EFI_ERROR(gBS->LocateProtocol(&kLzmaExtraction, NULL, &Extraction)) ? "no" : "yes");
  for (const NAMED_FILE &File : kCoreFiles) {
    // Each file gets a walk of its own, freed at the end of the turn, after the last use of
    // Section.
    FIRMWARE_WALK Walk;
    InitFirmwareWalk(&Walk);
    const VOID *Section = NULL;
    UINTN SectionSize = 0;
    EFI_STATUS Status = FindFirmwareSection(Image, Size, &File.Guid, EFI_SECTION_PE32, &Section, &SectionSize, &Walk);
    BOOLEAN Mz = FALSE;
    if (!EFI_ERROR(Status)) {
      UINTN Header = FirmwareSectionHeaderSize(Section, SectionSize);
      const UINT8 *Data = static_cast<const UINT8 *>(Section) + Header;
      // The size is checked before the two bytes are read: with a 4-byte header the section must
      // have at least 6. "MZ" opens a PE image, so finding it shows that the section was unpacked
      // properly.
      Mz = SectionSize >= Header + 2 && Data[0] == 'M' && Data[1] == 'Z';
    }
    DebugTrace("event=core-file name=%a status=%r size=%lu mz=%a", File.Name, Status, (UINT64)SectionSize,
               Mz ? "yes" : "no");
    FreeFirmwareWalk(&Walk);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // PowerOff needs gRT, which is set up here, so a failure returns to the firmware and does not go
  // through Fail.
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DebugTrace("event=flash-app-start");
  // A timeout of zero turns the watchdog off, so a long search or flash is not cut short by a
  // reset.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);
  // Self->DeviceHandle is the volume this application was loaded from, and both files are read
  // from there.
  EFI_LOADED_IMAGE_PROTOCOL *Self = NULL;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Self));
  if (EFI_ERROR(Status)) {
    Fail("loaded-image", Status);
  }

  mRunningInformation.Model = "QV72LM";
  mRunningInformation.VersionMajor = "3";
  // The capsule's driver reports minor version "05", so the trace below shows 304 for this
  // interface and 305 for the driver's.
  mRunningInformation.VersionMinor = "04";
  mRunningInformation.Date = "07/21/2020";
  mRunningInformation.Flags = &mRunningFlags;
  mRunning.Information = &mRunningInformation;
  mRunning.Flash = RunningFlash;
  mRunning.Check = RunningCheck;
  // A null handle makes the firmware create a new one for the interface. It is installed before
  // the capsule is validated, so there is a running interface to replace.
  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, &gBoardFlashProtocolGuid, EFI_NATIVE_INTERFACE, &mRunning);
  if (EFI_ERROR(Status)) {
    Fail("install-running", Status);
  }

  UINT8 *Firmware = NULL;
  UINTN FirmwareSize = 0;
  Status = ReadVolumeFile(Self->DeviceHandle, kFirmwareCopy, &Firmware, &FirmwareSize);
  if (EFI_ERROR(Status)) {
    Fail("read-firmware", Status);
  }
  FindCoreFiles(Firmware, FirmwareSize);
  FreePool(Firmware);

  UINT8 *Capsule = NULL;
  UINTN CapsuleSize = 0;
  Status = ReadVolumeFile(Self->DeviceHandle, kCapsule, &Capsule, &CapsuleSize);
  if (EFI_ERROR(Status)) {
    Fail("read-capsule", Status);
  }
  Status = ValidateFirmwareImage(Capsule, CapsuleSize);
  DebugTrace("event=validate status=%r", Status);
  BOARD_FLASH_PROTOCOL *Flash = NULL;
  // Looked up only after validation, and kept in its own status because the flash needs both to
  // have succeeded. A pointer other than &mRunning means that another interface is now found.
  EFI_STATUS Located = gBS->LocateProtocol(&gBoardFlashProtocolGuid, NULL, reinterpret_cast<VOID **>(&Flash));
  const BOARD_FLASH_INFORMATION *Info = Flash != NULL ? Flash->Information : NULL;
  DebugTrace("event=flash-interface status=%r replaced=%a version=%a%a", Located,
             Flash != NULL && Flash != &mRunning ? "yes" : "no",
             Info != NULL && Info->VersionMajor != NULL ? Info->VersionMajor : "",
             Info != NULL && Info->VersionMinor != NULL ? Info->VersionMinor : "");
  if (!EFI_ERROR(Status) && !EFI_ERROR(Located)) {
    // The precheck's status is traced and then overwritten; the flash is tried whatever it was.
    Status = PrecheckFirmwareImage(Capsule, EFI_SUCCESS, Flash);
    DebugTrace("event=precheck status=%r", Status);
    CHAR16 FailureText[FLASH_FAILURE_TEXT_LENGTH];
    // Starts as an empty string, so the buffer is terminated even if nothing is written to it.
    FailureText[0] = 0;
    Status = FlashFirmwareImage(Capsule, FailureText);
    DebugTrace("event=flash status=%r", Status);
  }
  // Held until here because the precheck and the flash both read the image.
  FreePool(Capsule);
  DebugTrace("event=flash-app-end");
  PowerOff();
}
