// The board's policy for setup, its defaults and its save.
#pragma once

#include "platform/Uefi.h"

VOID SetupSaveCountVariable(VOID);
VOID SyncCsmSettingsAfterSave(VOID);
VOID UpdateSecureVarPresent(VOID);
// Pushes "SecureVarPresent" and the five Secure Boot mode bytes into the
// form browser's data, as from inside a driver callback.
VOID RefreshSecureBootBrowserData(VOID);
VOID RefreshTpmSetupValues(VOID);
VOID ApplyCnfgPresetToCache(VOID);
// Remembers the stored CSM state and "ForceCsmEnable" and listens for
// every save of setup.
VOID PrepareCsmPolicy(VOID);
// Before a save: the CSM bytes of the cached "Setup" follow the rules.
VOID EFIAPI ApplyCsmRulesBeforeSave(EFI_EVENT Event, VOID *Context);

// Checks a Secure Boot variable's data as EFI_SIGNATURE_LISTs of the
// accepted types; the number of signatures into *Count. Trailing bytes too
// few for another list are ignored. EFI_SECURITY_VIOLATION otherwise.
EFI_STATUS ValidateSignatureLists(const UINT8 *Data, UINTN Size, UINTN *Count);
