// Making sure a firmware image is one for this board and handing over to
// the flash driver it carries: the driver is found in the image, loaded
// and started, and its flash interface takes the place of the running one.
// Then the image is checked and flashed through that interface with
// console input locked.
//
// Calling order on every road:
//   ValidateFirmwareImage(Image, Size);
//   gBS->LocateProtocol(&gBoardFlashProtocolGuid, NULL, &Flash);  // now the image's own
//   PrecheckFirmwareImage(Image, EFI_SUCCESS, Flash);
//   ... the user's confirmation ...
//   FlashFirmwareImage(Image, FailureText);
//   RunFlashAndResetSequence();
#pragma once

#include "platform/Protocol/BoardFlash.h"
#include "platform/Uefi.h"

// Characters of the failure text FlashFirmwareImage fills, its end included.
constexpr UINTN FLASH_FAILURE_TEXT_LENGTH = 256;

// Skips a vendor capsule header, finds the image's flash driver and starts
// it in place of the running flash interface. EFI_NOT_FOUND when the image
// has no flash driver. When the platform refuses the driver (its verdict on
// the image's signature), the driver fails to start or installs no flash
// interface, the running interfaces are put back and an error is returned.
EFI_STATUS ValidateFirmwareImage(const VOID *Image, UINTN Size);

// Status when the interface's check accepts the image, EFI_UNSUPPORTED
// when it refuses.
EFI_STATUS PrecheckFirmwareImage(VOID *Image, EFI_STATUS Status, BOARD_FLASH_PROTOCOL *Flash);

// Writes the image through the flash interface with console input locked.
// On failure input is unlocked again and FailureText (of
// FLASH_FAILURE_TEXT_LENGTH characters) gets the interface's text;
// EFI_UNSUPPORTED, or the lookup's status without an interface. On
// success input stays locked for RunFlashAndResetSequence.
EFI_STATUS FlashFirmwareImage(VOID *Image, CHAR16 *FailureText);

// The update capsule handed over in the HOB list at a flash-update boot:
// the data after its UEFI capsule header, starting with the vendor capsule
// header. Image and Size stay untouched when there is none.
VOID FindUpdateCapsule(VOID **Image, UINTN *Size);

// After a successful flash: a cold reset 5 seconds on, input unlocked, the
// success box, and a cold reset at once when it is answered. Does not
// return on a platform whose reset works.
VOID RunFlashAndResetSequence(VOID);

// The progress the flash interface reports: the box of the processing
// state, its callback, and its end (stand-ins in update/standins/ until the
// update page exists).
VOID ShowProcessingState(VOID);
VOID EFIAPI FlashProgressCallback(VOID);
VOID EndProcessingState(VOID);

// The remaining-work count the progress is measured by, and its value when
// the flash started (FlashFirmwareImage sets both).
extern UINT32 *gFlashRemainingWork;
extern UINT32 gFlashInitialWork;
