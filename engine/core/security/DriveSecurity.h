// Drive password security.
#pragma once

#include "platform/Uefi.h"

// Freezes the security state of every password-capable drive, once.
EFI_STATUS FreezeDriveSecurity(VOID);

// Watches the drives' password state during post; TRUE when a drive asked
// for its password.
BOOLEAN WatchDriveSecurity(VOID);
