// The setup variables the hardware monitor reads and writes, always in the
// engine's cached buffers through the engine access interface, so the
// engine's save stores them and its discard drops them.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID gOcSettingsVariableGuid = {
    0xC05FBA7D, 0x7A92, 0x49E0, {0xBC, 0xEE, 0x23, 0x3B, 0x14, 0xDC, 0xA8, 0x03}};
inline constexpr EFI_GUID gFanCalibrateDataGuid = {
    0x948343AC, 0xA700, 0x4FAB, {0x91, 0xC1, 0xAC, 0x27, 0xC1, 0x6A, 0x0C, 0xC3}};

inline constexpr const CHAR16 *SETUP_VARIABLE_NAME = u"Setup";
inline constexpr const CHAR16 *OC_SETTINGS_VARIABLE_NAME = u"VARSTORE_OCMR_SETTINGS_NAME";
inline constexpr const CHAR16 *TURVO_VARIABLE_NAME = u"Turvo";
inline constexpr const CHAR16 *TURVO_CONFIG_VARIABLE_NAME = u"TurvoConfig";
inline constexpr const CHAR16 *HWM_FEATURES_VARIABLE_NAME = u"SetupHWMFeatures";
inline constexpr const CHAR16 *FAN_CALIBRATE_FLAG_VARIABLE_NAME = u"FanCalibrateFlag";
inline constexpr const CHAR16 *FAN_CALIBRATE_DATA_VARIABLE_NAME = u"FanCalibrateData";

// "Setup": the tuning mode and the page-animation switch.
constexpr UINTN SETUP_TUNING_MODE = 459;
constexpr UINTN SETUP_PAGE_ANIMATION_OFF = 460;
// "VARSTORE_OCMR_SETTINGS_NAME": the two bytes mirroring the tuning mode.
constexpr UINTN OC_SETTINGS_BYTE_20 = 20;
constexpr UINTN OC_SETTINGS_BYTE_15 = 15;
// "Turvo": the speed low limits of the fan warnings.
constexpr UINTN TURVO_CPU_SPEED_LIMIT = 4;
constexpr UINTN TURVO_CHASSIS_SPEED_LIMIT = 22;

// A cached variable buffer of the engine.
struct CACHED_VARIABLE {
  UINT8 *Buffer;
  UINTN Size;
};

// The engine's cached buffer of the variable; FALSE when the engine access
// interface or the variable cannot be had.
BOOLEAN FindCachedVariable(const CHAR16 *Name, const EFI_GUID *Guid, CACHED_VARIABLE *Variable);
BOOLEAN HasEngineAccess(VOID);
// A byte of a cached buffer; 0 past its end.
UINT8 CachedByte(const CACHED_VARIABLE *Variable, UINTN Offset);
// Writes a byte inside the buffer; nothing past its end.
VOID SetCachedByte(CACHED_VARIABLE *Variable, UINTN Offset, UINT8 Value);
