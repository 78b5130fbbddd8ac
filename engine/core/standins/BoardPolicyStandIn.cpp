// A stand-in for the board's post and boot policy until it is built: delete
// this file when the module defines these functions. Each does nothing (or
// reports nothing found), so a hook that lists it runs as if the board had
// left that step out.
#include "engine/core/hooks/BoardPolicy.h"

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
