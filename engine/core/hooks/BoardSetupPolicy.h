// The board's policy for setup, its defaults and its save.
#pragma once

#include "platform/Uefi.h"

VOID SetupSaveCountVariable(VOID);
VOID SyncCsmSettingsAfterSave(VOID);
VOID UpdateSecureVarPresent(VOID);
VOID RefreshTpmSetupValues(VOID);
VOID ApplyCnfgPresetToCache(VOID);
VOID PrepareCsmPolicy(VOID);
