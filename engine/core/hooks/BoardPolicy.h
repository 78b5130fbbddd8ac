// The board's policy at post and boot: what a board adds around the post
// screen, the legacy tables and the launch of an option.
#pragma once

#include "platform/Uefi.h"

VOID PendingResetHook(VOID);
// Signals the console-ready group now, or, without console input yet,
// once at the first Simple Text Input arrival that brings it.
VOID SignalConsoleReadyGroup(VOID);
VOID WaitConsoleForPlatformSignal(VOID);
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

// Small board queries of the hardware monitor and the update code.
struct EFI_DEVICE_PATH_PROTOCOL;
// Reads board register 0x83B0: its low four bits into *Kind and its bit 7
// (0 or 1) into *Flag, each when given. The status of locating the board
// register interface; nothing is stored without it.
EFI_STATUS ReadBoardStatusRegister(UINT8 *Kind, UINT8 *Flag);
// TRUE when the PCI function at the end of the path is an AHCI or NVMe
// controller that is not one of the chipset's own SATA controllers.
BOOLEAN IsAhciOrNvmeController(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// TRUE for the processor family the update code serves (CPUID 0x80000001).
BOOLEAN IsCpuSignatureMatch(VOID);
