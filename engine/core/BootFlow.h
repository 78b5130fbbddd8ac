// The boot flow: the first slot of the post services interface.
#pragma once

#include "platform/Uefi.h"

EFI_STATUS EFIAPI RunBootFlow(VOID);

// Set by the post hot keys: setup was asked for; the boot-flow condition
// of the key pressed (0 none).
extern UINT8 gSetupRequested;
extern UINT32 gBootFlowCondition;
