/*
 * Keeps the console's screen mode in one variable: SetMode stores it, GetMode hands it back, and
 * nothing on the display changes. InstallConsoleControl puts the interface on the console-output
 * handle unless an instance can already be located, in which case that one stays in use.
 */
#include "tests/qemu/platform/ConsoleControl.h"

#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ConsoleControl.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

EFI_CONSOLE_CONTROL_SCREEN_MODE mMode = EfiConsoleControlScreenText;

EFI_STATUS EFIAPI GetMode(EFI_CONSOLE_CONTROL_PROTOCOL *This, EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode,
                          BOOLEAN *GopUgaExists, BOOLEAN *StdInLocked) {
  if (Mode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Mode = mMode;
  // The two flags are optional outputs, so NULL skips them.
  if (GopUgaExists != NULL) {
    VOID *Gop = NULL;
    *GopUgaExists = !EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, NULL, &Gop));
  }
  if (StdInLocked != NULL) {
    *StdInLocked = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_CONSOLE_CONTROL_PROTOCOL *This, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
  if (Mode != EfiConsoleControlScreenText && Mode != EfiConsoleControlScreenGraphics) {
    return EFI_INVALID_PARAMETER;
  }
  mMode = Mode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL *This, const CHAR16 *Password) { return EFI_UNSUPPORTED; }

EFI_CONSOLE_CONTROL_PROTOCOL mControl = {GetMode, SetMode, LockStdIn};

}  // namespace

EFI_STATUS InstallConsoleControl(VOID) {
  VOID *Existing = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiConsoleControlProtocolGuid, NULL, &Existing))) {
    DebugTrace("event=console-control source=firmware");
    return EFI_SUCCESS;
  }
  // InstallProtocolInterface takes the handle by address, so a local copy is passed and the system
  // table's own field stays as it is.
  EFI_HANDLE Handle = gST->ConsoleOutHandle;
  DebugTrace("event=console-control source=platform");
  return gBS->InstallProtocolInterface(&Handle, &gEfiConsoleControlProtocolGuid, EFI_NATIVE_INTERFACE, &mControl);
}
