// The functions HOOK_TABLE lists, by the module that owns each. Those of
// modules not built yet stand in HookStandIns.cpp until they are.
#pragma once

#include "engine/core/hooks/HookTable.h"

// Post logo and screen graphics.
VOID DrawPostLogo(VOID);
VOID DrawLargeScreenLogo(VOID);
VOID BoardImageHook(VOID);

// Board policy at post and boot.
VOID PendingResetHook(VOID);
VOID SignalConsoleReadyGroup(VOID);
VOID PrepareRecoveryFolder(VOID);
UINTN PollPostKeyExtension(VOID *Event, VOID *Context);
VOID WipeLegacyTableCopy(VOID);
VOID BootCurrentLegacyHook(VOID);
VOID CopyTablesToLegacyRegion(VOID);
VOID NotifyBeforeEfiBoot(VOID);
VOID LaunchRecoveryLoader(VOID);
VOID NotifyAfterEfiBoot(VOID);
UINTN AddRecoveryBcdOption(VOID *Record);
VOID ClearCmosFlagBeforeReset(VOID);
VOID DisableSataSoftwareSettingsPreservation(VOID);
VOID ResetOnFlashUpdateBoot(VOID);

// Board policy for setup, defaults and save.
VOID SetupSaveCountVariable(VOID);
VOID SyncCsmSettingsAfterSave(VOID);
VOID UpdateSecureVarPresent(VOID);
VOID RefreshTpmSetupValues(VOID);
VOID ApplyCnfgPresetToCache(VOID);
VOID PrepareCsmPolicy(VOID);

// Boot option names for the board's ports.
VOID NameBootOptionsByPort(VOID);

// Passwords and login.
BOOLEAN CheckPostPassword(VOID);
BOOLEAN CheckUserPasswordHook(VOID);
VOID CheckSetupPassword(VOID);
VOID PasswordEncode(CHAR16 *Text, UINTN Length);

// Drive password security.
BOOLEAN WatchDriveSecurity(VOID);

// Boot flow.
VOID InitDriverStartDefaults(VOID);
VOID HideBoardControls(VOID);

// Post hot keys and key map.
UINT32 MapDefaultKey(KEY_RECORD *Key);
UINT32 MapDefaultPointer(POINTER_EVENT_RECORD *Event);
UINTN PollPostHotkeys(VOID *Event, VOID *Context);
VOID CancelPendingBootEvent(VOID);
EFI_STATUS GetDefaultControlColors(UINT8 **Colors);
VOID WriteBbsPopupCalled(VOID);
UINTN LoadDefaultsOnRequest(VOID *Object, VOID *Value);

// Selection popup.
VOID BootSelectedThenOthers(VOID);

// Engine access interface.
VOID InstallEngineAccessInterface(VOID);

// Driver entry.
VOID InstallPostKeyInterface(VOID);

// Graphical front end.
VOID SelectDisplayModeHook(VOID);
