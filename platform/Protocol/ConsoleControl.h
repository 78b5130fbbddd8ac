// Console Control: switches the console between text and graphics and
// locks console input. Not every platform has it.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiConsoleControlProtocolGuid = {
    0xF42F7782, 0x012E, 0x4C12, {0x99, 0x56, 0x49, 0xF9, 0x43, 0x04, 0xF7, 0x21}};

enum EFI_CONSOLE_CONTROL_SCREEN_MODE {
  EfiConsoleControlScreenText,
  EfiConsoleControlScreenGraphics,
  EfiConsoleControlScreenMaxValue
};

struct EFI_CONSOLE_CONTROL_PROTOCOL {
  EFI_STATUS(EFIAPI *GetMode)(IN EFI_CONSOLE_CONTROL_PROTOCOL *This,
                              OUT EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode,
                              OUT BOOLEAN *GopUgaExists OPTIONAL,
                              OUT BOOLEAN *StdInLocked OPTIONAL);
  EFI_STATUS(EFIAPI *SetMode)(IN EFI_CONSOLE_CONTROL_PROTOCOL *This,
                              IN EFI_CONSOLE_CONTROL_SCREEN_MODE Mode);
  // A NULL or empty password locks input; the matching password unlocks it.
  EFI_STATUS(EFIAPI *LockStdIn)(IN EFI_CONSOLE_CONTROL_PROTOCOL *This, IN const CHAR16 *Password);
};
