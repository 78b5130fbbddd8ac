// The boot flow: the first slot of the post services interface.
#pragma once

#include "platform/Uefi.h"

EFI_STATUS EFIAPI RunBootFlow(VOID);

// Set by the post hot keys: setup was asked for; the boot-flow condition
// of the key pressed (0 none).
extern UINT8 gSetupRequested;
extern UINT32 gBootFlowCondition;

// "BootFlow": the stored boot-flow condition (u32, boot-service access).
inline constexpr EFI_GUID gBootFlowVariableGuid = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
// The condition under which only the first "BootOrder" option is read and
// booted once.
constexpr UINT32 BOOT_FLOW_SINGLE_OPTION = 7;

// The once-per-boot step before setup or the boot menu is first shown.
VOID PrepareSetupEntry(VOID);
