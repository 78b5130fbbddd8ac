// Console Control on the console handle, as the board's console driver
// provides it: the setup driver starts its post screen once it is there.
// The firmware's consoles draw text on graphics themselves, so a mode
// switch only records the mode.
#pragma once

#include "platform/Uefi.h"

EFI_STATUS InstallConsoleControl(VOID);
