// The key-code input interface the board's console driver provides, here
// over the firmware's console input: the setup driver reads its post hot
// keys through it. Records carry the key and no shift or key-code state,
// which the firmware's console input does not report.
#pragma once

#include "platform/Uefi.h"

// On the console-output handle, where the setup driver looks for console
// input once it has taken the consoles.
EFI_STATUS InstallKeyCodeInput(VOID);
