/*
 * Takes a firmware update from its capsule to the final reset, using the flash driver carried
 * inside the update image. ValidateFirmwareImage starts that driver in place of the running
 * firmware's flash interfaces, and FlashFirmwareImage later locates the interface it published.
 * Console input is locked before flashing and stays locked on success until
 * RunFlashAndResetSequence unlocks it; a failed flash undoes its own lock. Locking is a toggle, so
 * the code asks for the current state or remembers who locked.
 */
#include "update/FirmwareImageValidation.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/HobLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ConsoleControl.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "update/FirmwareVolumeParser.h"
#include "update/VendorCapsuleHeader.h"
#include "update/standins/FlashPageStandIn.h"

// A build setting (KOVA_CONSOLE_LOCK_PASS in the cache); this is its default.
#ifndef KOVA_CONSOLE_LOCK_PASS
#define KOVA_CONSOLE_LOCK_PASS "KovaFlash23"
#endif

// Set by FlashFirmwareImage before it calls the driver. The pointer refers to the driver's own
// counter and is not owned here; without one it is null and the initial work is 0.
UINT32 *gFlashRemainingWork = nullptr;
UINT32 gFlashInitialWork = 0;

namespace {

// The pass string that locks console input during a flash and unlocks it
// again. It is never logged or shown.
constexpr CHAR16 kConsoleLockPass[] = u"" KOVA_CONSOLE_LOCK_PASS;
// The size includes the terminator, hence 12 for 11 characters. A build setting of another length
// does not compile.
static_assert(sizeof(kConsoleLockPass) / sizeof(CHAR16) == 12, "the console-lock pass string has 11 characters");

constexpr CHAR16 kUpdatingFailed[] = u"Updating failed!";
// LoadImage copies the driver, so the walk's buffers go right after it.
constexpr UINTN kFlashSettleMicroseconds = 500000;
// 5 s in 100-ns units.
constexpr UINT64 kResetDelay = 50000000;
// Port 0x80 is the usual PC port for POST codes.
constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT8 kPostCodeResetting = 0x55;
// What a capsule must hold before its vendor header's total size is read.
constexpr UINTN kCapsuleSizeFieldEnd = __builtin_offsetof(VENDOR_CAPSULE_HEADER, ImageOffset);
// A HOB shorter than its generic header cannot be stepped over.
constexpr UINT16 kMinimumHobLength = sizeof(EFI_HOB_GENERIC_HEADER);

// One interface taken off a handle, kept so that it can be put back.
struct RemovedInterface {
  EFI_HANDLE Handle;
  VOID *Interface;
};

// Takes the flash interface off every handle that has one; Removed gets
// what was taken (pool, freed by the caller).
EFI_STATUS RemoveFlashInterfaces(RemovedInterface **Removed, UINTN *Count) {
  *Removed = nullptr;
  *Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gBoardFlashProtocolGuid, nullptr, &HandleCount, &Handles);
  // Having nothing to remove is a success: the list stays null and the count 0.
  if (EFI_ERROR(Status) || HandleCount == 0) {
    return EFI_SUCCESS;
  }
  *Removed = static_cast<RemovedInterface *>(AllocateZeroPool(HandleCount * sizeof(RemovedInterface)));
  if (*Removed == nullptr) {
    FreePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gBoardFlashProtocolGuid, &Interface))) {
      continue;
    }
    // An entry is recorded only once its uninstall succeeded, so the count can be below the number
    // of handles. If the second of three refuses, entries 0 and 1 hold the first and third, and
    // the second keeps its interface.
    if (!EFI_ERROR(gBS->UninstallProtocolInterface(Handles[Index], &gBoardFlashProtocolGuid, Interface))) {
      (*Removed)[*Count].Handle = Handles[Index];
      (*Removed)[*Count].Interface = Interface;
      (*Count)++;
    }
  }
  FreePool(Handles);
  return EFI_SUCCESS;
}

// A failed handover leaves the running firmware's interfaces as they were.
VOID RestoreFlashInterfaces(const RemovedInterface *Removed, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // A handle left with no interface is gone: a new one serves then.
    EFI_HANDLE Handle = Removed[Index].Handle;
    // Handle is a local copy because the install call may write to it. The second attempt passes
    // null, which asks for a new handle.
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gBoardFlashProtocolGuid, EFI_NATIVE_INTERFACE,
                                                Removed[Index].Interface))) {
      Handle = nullptr;
      gBS->InstallProtocolInterface(&Handle, &gBoardFlashProtocolGuid, EFI_NATIVE_INTERFACE, Removed[Index].Interface);
    }
  }
}

EFI_CONSOLE_CONTROL_PROTOCOL *ConsoleControl() {
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Control)))) {
    return nullptr;
  }
  return Control;
}

// LockStdIn toggles: the same pass string locks and unlocks. Whether input
// is locked now decides which a call does.
BOOLEAN InputLocked(EFI_CONSOLE_CONTROL_PROTOCOL *Control) {
  // A console that cannot report its mode counts as unlocked.
  EFI_CONSOLE_CONTROL_SCREEN_MODE Mode;
  BOOLEAN Locked = FALSE;
  if (Control->GetMode == nullptr || EFI_ERROR(Control->GetMode(Control, &Mode, nullptr, &Locked))) {
    return FALSE;
  }
  return Locked;
}

// Given to the driver's Check, which takes a progress callback, so that a check shows no progress.
VOID EFIAPI IgnoreProgress(VOID) {}

VOID EFIAPI ResetSystemTimerNotify(EFI_EVENT Event, VOID *Context) {
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

}  // namespace

// Finds the flash driver's PE32 section in the image, loads and starts it, and requires it to
// publish a flash interface. On success the old interfaces stay removed, so later lookups reach
// the new driver; on failure after the removal they are put back.
EFI_STATUS ValidateFirmwareImage(const VOID *Image, UINTN Size) {
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image);
  SkipVendorCapsuleHeader(&Bytes, &Size);

  FIRMWARE_WALK Walk;
  InitFirmwareWalk(&Walk);
  const VOID *Section = nullptr;
  UINTN SectionSize = 0;
  EFI_STATUS Status =
      FindFirmwareSection(Bytes, Size, &gFlashDriverFileGuid, EFI_SECTION_PE32, &Section, &SectionSize, &Walk);
  if (EFI_ERROR(Status)) {
    FreeFirmwareWalk(&Walk);
    return Status;
  }

  // The old interfaces go first. Left in place, they could answer the lookup after StartImage, and
  // a driver that installed nothing would pass.
  RemovedInterface *Removed = nullptr;
  UINTN RemovedCount = 0;
  Status = RemoveFlashInterfaces(&Removed, &RemovedCount);
  if (EFI_ERROR(Status)) {
    FreeFirmwareWalk(&Walk);
    return Status;
  }

  // LoadImage needs the PE image itself, so the section header is cut off: with a 4-byte header, a
  // section of 0x1004 bytes yields 0x1000 bytes starting at offset 4.
  UINTN Header = FirmwareSectionHeaderSize(Section, SectionSize);
  EFI_HANDLE Driver = nullptr;
  Status = gBS->LoadImage(FALSE, gImageHandle, nullptr, const_cast<UINT8 *>(static_cast<const UINT8 *>(Section) + Header),
                          SectionSize - Header, &Driver);
  FreeFirmwareWalk(&Walk);
  if (EFI_ERROR(Status)) {
    // A handle given with a refusal (the platform's signature verdict) is
    // an image that must never run.
    if (Driver != nullptr) {
      gBS->UnloadImage(Driver);
    }
  } else {
    // The firmware itself unloads a driver whose entry point returns an error, so the explicit
    // unload below is for one that started but published nothing.
    Status = gBS->StartImage(Driver, nullptr, nullptr);
    if (!EFI_ERROR(Status)) {
      VOID *Flash = nullptr;
      if (EFI_ERROR(gBS->LocateProtocol(&gBoardFlashProtocolGuid, nullptr, &Flash)) || Flash == nullptr) {
        // A driver that installed nothing is no flash driver.
        Status = EFI_NOT_FOUND;
        gBS->UnloadImage(Driver);
      }
    }
  }
  if (EFI_ERROR(Status)) {
    RestoreFlashInterfaces(Removed, RemovedCount);
  }
  FreePool(Removed);
  return Status;
}

// Returns the caller's Status when the driver's check gives 0, so an earlier error is not hidden
// by a passing check. Any other result gives EFI_UNSUPPORTED.
EFI_STATUS PrecheckFirmwareImage(VOID *Image, EFI_STATUS Status, BOARD_FLASH_PROTOCOL *Flash) {
  if (Flash == nullptr || Flash->Check == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Flash->Information != nullptr && Flash->Information->Flags != nullptr) {
    *Flash->Information->Flags = BOARD_FLASH_FLAGS;
  }
  if (Flash->Check(Image, IgnoreProgress, BOARD_FLASH_MODE, Flash) != 0) {
    return EFI_UNSUPPORTED;
  }
  return Status;
}

// FailureText may be null; otherwise it must hold FLASH_FAILURE_TEXT_LENGTH characters, and it is
// written only on failure. After success the caller still has to run the reset sequence, which
// also unlocks input.
EFI_STATUS FlashFirmwareImage(VOID *Image, CHAR16 *FailureText) {
  BOARD_FLASH_PROTOCOL *Flash = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gBoardFlashProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Flash));
  if (EFI_ERROR(Status) || Flash == nullptr || Flash->Flash == nullptr) {
    if (FailureText != nullptr) {
      StrCpyS(FailureText, FLASH_FAILURE_TEXT_LENGTH, kUpdatingFailed);
    }
    // A lookup that succeeds but yields no usable Flash function is reported as not found.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = ConsoleControl();
  // True only if this call did the locking. If input was locked before, a second call with the
  // pass string would unlock it, both here and in the failure path.
  BOOLEAN Locked =
      Control != nullptr && !InputLocked(Control) && !EFI_ERROR(Control->LockStdIn(Control, kConsoleLockPass));
  if (gST->ConIn != nullptr) {
    gST->ConIn->Reset(gST->ConIn, FALSE);
  }
  ShowProcessingState();

  BOARD_FLASH_INFORMATION *Information = Flash->Information;
  // The starting amount is read before the flash begins, while the counter still holds the full
  // work.
  gFlashRemainingWork = Information != nullptr ? Information->RemainingWork : nullptr;
  gFlashInitialWork = gFlashRemainingWork != nullptr ? *gFlashRemainingWork : 0;
  if (Information != nullptr && Information->Flags != nullptr) {
    *Information->Flags = BOARD_FLASH_FLAGS;
  }
  UINT32 Result = Flash->Flash(Image, FlashProgressCallback, BOARD_FLASH_MODE);
  EndProcessingState();
  if (Result != 0) {
    if (Locked) {
      Control->LockStdIn(Control, kConsoleLockPass);
    }
    if (FailureText != nullptr) {
      // The driver's text is ASCII and is widened by %a; without one the fixed text is used.
      const CHAR8 *Text = Information != nullptr ? Information->FailureText : nullptr;
      if (Text != nullptr) {
        SPrint(FailureText, FLASH_FAILURE_TEXT_LENGTH, u"%a", Text);
      } else {
        StrCpyS(FailureText, FLASH_FAILURE_TEXT_LENGTH, kUpdatingFailed);
      }
    }
    return EFI_UNSUPPORTED;
  }
  gBS->Stall(kFlashSettleMicroseconds);
  return EFI_SUCCESS;
}

// Walks the HOB list for a capsule that holds a vendor header and returns the first match. Image
// and Size stay untouched when nothing is found, so the caller must set them beforehand.
VOID FindUpdateCapsule(VOID **Image, UINTN *Size) {
  if (Image == nullptr || Size == nullptr) {
    return;
  }
  EFI_GUID CapsuleGuid = gFirmwareUpdateCapsuleGuid;
  EFI_GUID Named;
  UINTN NamedSize = sizeof(Named);
  // The variable replaces the built-in GUID only if it holds exactly one GUID; a longer value
  // fails the read and a shorter one fails the size test.
  if (gRT != nullptr &&
      !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(kFirmwareUpdateCapsuleVariable),
                                  const_cast<EFI_GUID *>(&gFirmwareUpdateCapsuleVariableGuid), nullptr, &NamedSize,
                                  &Named)) &&
      NamedSize == sizeof(Named)) {
    CapsuleGuid = Named;
  }
  const UINT8 *Hob = static_cast<const UINT8 *>(GetHobList());
  if (Hob == nullptr) {
    return;
  }
  // The first HOB is the hand-off table.
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    // Checked before stepping, since a length of 0 would keep the walk on the same HOB forever.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < kMinimumHobLength) {
      return;
    }
    Hob += Header->HobLength;
    Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType != EFI_HOB_TYPE_UEFI_CAPSULE || Header->HobLength < sizeof(EFI_HOB_UEFI_CAPSULE)) {
      continue;
    }
    const EFI_HOB_UEFI_CAPSULE *Capsule = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hob);
    UINT8 *Data = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Capsule->BaseAddress));
    UINT64 Length = Capsule->Length;
    if (Data == nullptr) {
      continue;
    }
    // The standard capsule header is optional here: data without it is tested directly for the
    // vendor header. With Length 0x1000 and HeaderSize 0x20, Data moves on by 0x20 and 0xFE0 bytes
    // remain. The bound on HeaderSize keeps the unsigned subtraction from wrapping.
    if (Length >= sizeof(EFI_CAPSULE_HEADER) && CompareGuid(reinterpret_cast<const EFI_GUID *>(Data), &CapsuleGuid)) {
      UINT32 HeaderSize = ReadUnaligned32(Data + __builtin_offsetof(EFI_CAPSULE_HEADER, HeaderSize));
      if (HeaderSize > Length) {
        continue;
      }
      Data += HeaderSize;
      Length -= HeaderSize;
    }
    if (Length < kCapsuleSizeFieldEnd) {
      continue;
    }
    const VENDOR_CAPSULE_HEADER *Vendor = reinterpret_cast<const VENDOR_CAPSULE_HEADER *>(Data);
    // TotalSize only has to fit in what remains; the size returned is the remaining length, which
    // can be larger.
    if (Length < ReadUnaligned32(&Vendor->TotalSize) || !CompareGuid(&Vendor->Guid, &gVendorCapsuleHeaderGuid)) {
      continue;
    }
    *Image = Data;
    *Size = static_cast<UINTN>(Length);
    return;
  }
}

// Does not return. The timer is armed before the success box is shown, so the reset comes after
// five seconds even if the box is still waiting; if the box ends sooner, the direct call resets.
VOID RunFlashAndResetSequence(VOID) {
  EFI_EVENT Timer = nullptr;
  if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ResetSystemTimerNotify, nullptr, &Timer))) {
    gBS->SetTimer(Timer, TimerRelative, kResetDelay);
  }
  EFI_CONSOLE_CONTROL_PROTOCOL *Control = ConsoleControl();
  // Unlocks only when input is locked now, because the same call would otherwise lock it.
  if (Control != nullptr && InputLocked(Control)) {
    Control->LockStdIn(Control, kConsoleLockPass);
  }
  if (gST->ConIn != nullptr) {
    gST->ConIn->Reset(gST->ConIn, TRUE);
  }
  ShowFlashSuccessBox();
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // Reached only if the reset call comes back; the port then keeps showing the resetting code.
  for (;;) {
    IoWrite8(kPostCodePort, kPostCodeResetting);
  }
}
