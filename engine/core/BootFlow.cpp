#include "engine/core/BootFlow.h"

UINT8 gSetupRequested = 0;
UINT32 gBootFlowCondition = 0;

// The driver cannot decide between setup and booting yet: the platform's
// boot manager takes over when this returns.
EFI_STATUS EFIAPI RunBootFlow(VOID) { return EFI_UNSUPPORTED; }
