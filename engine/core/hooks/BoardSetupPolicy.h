// The board's policy for setup, its defaults and its save.
#pragma once

#include "platform/Uefi.h"

VOID SetupSaveCountVariable(VOID);
VOID SyncCsmSettingsAfterSave(VOID);
VOID UpdateSecureVarPresent(VOID);
VOID RefreshTpmSetupValues(VOID);
VOID ApplyCnfgPresetToCache(VOID);
// Remembers the stored CSM state and "ForceCsmEnable" and listens for
// every save of setup.
VOID PrepareCsmPolicy(VOID);
// Before a save: the CSM bytes of the cached "Setup" follow the rules.
VOID EFIAPI ApplyCsmRulesBeforeSave(EFI_EVENT Event, VOID *Context);
