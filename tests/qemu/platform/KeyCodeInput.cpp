/*
 * Passes the system table's console input on as key records: Reset and ReadKey look up gST->ConIn
 * at each call and return its status. InstallKeyCodeInput needs ConIn to be set already.
 */
#include "tests/qemu/platform/KeyCodeInput.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/KeyCodeInput.h"
#include "platform/Protocol/SimpleTextIn.h"

namespace {

EFI_STATUS EFIAPI Reset(KEY_CODE_INPUT_INTERFACE *This, BOOLEAN ExtendedVerification) {
  return gST->ConIn == NULL ? EFI_DEVICE_ERROR : gST->ConIn->Reset(gST->ConIn, ExtendedVerification);
}

EFI_STATUS EFIAPI ReadKey(KEY_CODE_INPUT_INTERFACE *This, KEY_RECORD *Key) {
  if (Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gST->ConIn == NULL) {
    return EFI_NOT_READY;
  }
  EFI_INPUT_KEY Input;
  EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Input);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Fields other than the two copied below read as zero. After a failed read the caller's record
  // is left untouched.
  ZeroMem(Key, sizeof(*Key));
  Key->ScanCode = Input.ScanCode;
  Key->UnicodeChar = Input.UnicodeChar;
  return EFI_SUCCESS;
}

KEY_CODE_INPUT_INTERFACE mKeyCodeInput = {Reset, ReadKey, NULL};

}  // namespace

EFI_STATUS InstallKeyCodeInput(VOID) {
  if (gST->ConIn == NULL) {
    return EFI_NOT_READY;
  }
  // Taken once, so a later change of gST->ConIn reaches the calls but not this event.
  mKeyCodeInput.WaitForKey = gST->ConIn->WaitForKey;
  EFI_HANDLE Handle = gST->ConsoleOutHandle;
  return gBS->InstallProtocolInterface(&Handle, &gKeyCodeInputInterfaceGuid, EFI_NATIVE_INTERFACE, &mKeyCodeInput);
}
