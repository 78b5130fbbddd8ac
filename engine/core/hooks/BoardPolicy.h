// The board's policy at post and boot: what a board adds around the post
// screen, the legacy tables and the launch of an option.
#pragma once

#include "platform/Uefi.h"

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
