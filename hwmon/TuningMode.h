// The system tuning mode: "Setup" byte 459 (0-3, 3 custom), mirrored into
// bytes 20 and 15 of the memory overclocking settings, falling back to
// custom when those bytes change elsewhere.
#pragma once

#include "platform/Uefi.h"

constexpr UINT8 TUNING_MODE_COUNT = 4;
constexpr UINT8 TUNING_MODE_CUSTOM = 3;

EFI_STATUS EFIAPI GetSystemTuningMode(UINT8 *Mode, UINT8 *Count);
// Stores a changed mode, mirrors it and asks for a reset at setup's end.
EFI_STATUS EFIAPI SetSystemTuningMode(UINT8 Mode);
VOID ApplySystemTuningMode(VOID);
VOID RememberOcSettings(VOID);
VOID CheckOcSettingsChanged(VOID);
