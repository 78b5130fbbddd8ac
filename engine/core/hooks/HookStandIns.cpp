// Hook implementations of modules the driver does not have yet. Each does
// nothing (or reports nothing found), so a hook that lists it runs as if
// the board had left that step out.
#include "engine/core/hooks/HookImplementations.h"

VOID DrawPostLogo(VOID) {}
VOID DrawLargeScreenLogo(VOID) {}
VOID BoardImageHook(VOID) {}

VOID PendingResetHook(VOID) {}
VOID SignalConsoleReadyGroup(VOID) {}
VOID PrepareRecoveryFolder(VOID) {}
UINTN PollPostKeyExtension(VOID *Event, VOID *Context) { return EFI_NOT_FOUND; }
VOID WipeLegacyTableCopy(VOID) {}
VOID BootCurrentLegacyHook(VOID) {}
VOID CopyTablesToLegacyRegion(VOID) {}
VOID NotifyBeforeEfiBoot(VOID) {}
VOID LaunchRecoveryLoader(VOID) {}
VOID NotifyAfterEfiBoot(VOID) {}
UINTN AddRecoveryBcdOption(VOID *Record) { return 0; }
VOID ClearCmosFlagBeforeReset(VOID) {}
VOID DisableSataSoftwareSettingsPreservation(VOID) {}
VOID ResetOnFlashUpdateBoot(VOID) {}

VOID SetupSaveCountVariable(VOID) {}
VOID SyncCsmSettingsAfterSave(VOID) {}
VOID UpdateSecureVarPresent(VOID) {}
VOID RefreshTpmSetupValues(VOID) {}
VOID ApplyCnfgPresetToCache(VOID) {}
VOID PrepareCsmPolicy(VOID) {}

VOID NameBootOptionsByPort(VOID) {}


BOOLEAN WatchDriveSecurity(VOID) { return FALSE; }


VOID BootSelectedThenOthers(VOID) {}

VOID InstallEngineAccessInterface(VOID) {}

VOID SelectDisplayModeHook(VOID) {}
