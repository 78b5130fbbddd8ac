#include "engine/core/security/DriveSecurity.h"

// No drive list is kept yet, so there is nothing to freeze.
EFI_STATUS FreezeDriveSecurity(VOID) { return EFI_SUCCESS; }
