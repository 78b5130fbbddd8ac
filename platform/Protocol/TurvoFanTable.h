// The two live fan tables, CPU fan then chassis fan, published for other
// drivers. The layout is fixed (little-endian, 224 bytes each); the
// interface is the 448 bytes, refreshed in place.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gTurvoFanTableProtocolGuid = {
    0x668A01C6, 0x3A88, 0x4C0A, {0x91, 0x52, 0xA1, 0xB8, 0x3F, 0xB8, 0x41, 0x96}};

constexpr UINT32 TURVO_FAN_ID_CPU = 14;
constexpr UINT32 TURVO_FAN_ID_CHASSIS = 15;

constexpr UINT32 TURVO_PROFILE_STANDARD = 0;
constexpr UINT32 TURVO_PROFILE_SILENT = 1;
constexpr UINT32 TURVO_PROFILE_TURBO = 2;
constexpr UINT32 TURVO_PROFILE_MANUAL = 3;
constexpr UINT32 TURVO_PROFILE_FULL_SPEED = 4;

constexpr UINT32 TURVO_MODE_PWM = 0;
constexpr UINT32 TURVO_MODE_DC = 1;
constexpr UINT32 TURVO_MODE_FIXED = 2;

constexpr UINTN TURVO_CURVE_POINTS = 5;

// Five temperatures (degrees C), then five duties (0-255); the fifth duty
// is always 255.
struct TURVO_FAN_CURVE {
  UINT32 Temperature[TURVO_CURVE_POINTS];
  UINT32 Duty[TURVO_CURVE_POINTS];
};
static_assert(sizeof(TURVO_FAN_CURVE) == 40, "fan curve");

struct TURVO_FAN_TABLE {
  UINT32 FanId;        // 0
  UINT32 Profile;      // 4
  UINT32 ControlMode;  // 8
  UINT8 FanOffOffered; // 12
  UINT8 FanOff;        // 13
  UINT16 Reserved;     // 14
  TURVO_FAN_CURVE Standard;   // 16
  TURVO_FAN_CURVE Turbo;      // 56
  TURVO_FAN_CURVE Silent;     // 96
  TURVO_FAN_CURVE FullSpeed;  // 136
  TURVO_FAN_CURVE Manual;     // 176
  UINT32 MinimumTemperature;  // 216
  UINT32 MinimumDuty;         // 220
};
static_assert(sizeof(TURVO_FAN_TABLE) == 224, "fan table");
static_assert(OFFSET_OF(TURVO_FAN_TABLE, Standard) == 16, "standard curve at 16");
static_assert(OFFSET_OF(TURVO_FAN_TABLE, Manual) == 176, "manual curve at 176");
static_assert(OFFSET_OF(TURVO_FAN_TABLE, MinimumDuty) == 220, "minimum duty at 220");
