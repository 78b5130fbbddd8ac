// Drive password security.
#pragma once

#include "platform/Uefi.h"

// Freezes the security state of every password-capable drive, once.
EFI_STATUS FreezeDriveSecurity(VOID);
