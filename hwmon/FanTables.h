// Turvo fan tables: the curve tables of the CPU and chassis fans built
// from the user's settings ("Turvo"), the board's curve configuration
// ("TurvoConfig") and the fan calibration, published to other drivers, and
// the choice of a profile, stored in the cached "Turvo" and programmed at
// once.
#pragma once

#include "platform/Protocol/TurvoFanTable.h"

constexpr UINT32 TURVO_MANUAL_TOP_TEMPERATURE = 75;
constexpr UINT32 TURVO_PWM_MINIMUM_DUTY = 51;
constexpr UINT32 TURVO_DC_MINIMUM_DUTY = 153;

// "Turvo" bytes of the CPU fan; the chassis fan's are 18 further on, and
// byte 33 is its fan off.
constexpr UINTN TURVO_CPU_CONTROL = 0;
constexpr UINTN TURVO_CPU_PROFILE = 1;
constexpr UINTN TURVO_CHASSIS_CONTROL = 18;
constexpr UINTN TURVO_CHASSIS_PROFILE = 19;
constexpr UINTN TURVO_CHASSIS_FAN_OFF = 33;
constexpr UINT8 TURVO_CONTROL_FULL_SPEED = 0;
constexpr UINT8 TURVO_CONTROL_DETECTED = 1;
constexpr UINT8 TURVO_CONTROL_DC = 2;
constexpr UINT8 TURVO_CONTROL_PWM = 3;

// The four templates: CPU PWM, CPU DC, chassis PWM, chassis DC.
enum TURVO_TEMPLATE { TEMPLATE_CPU_PWM, TEMPLATE_CPU_DC, TEMPLATE_CHASSIS_PWM, TEMPLATE_CHASSIS_DC, TEMPLATE_COUNT };

// Builds the templates and the live tables from the variables and
// publishes the live tables once; later calls refresh them in place.
EFI_STATUS InitTurvoFanTables(VOID);
// Stores the choice in "Turvo" and the tables and programs the fan.
// ManualPoints replaces the Manual curve for profile 3. Control type 0
// PWM, 1 DC, 2 a fan without a PWM/DC choice (driven as PWM).
VOID ApplyTurvoProfile(UINT32 FanId, UINT32 Profile, const TURVO_FAN_CURVE *ManualPoints, UINT32 ControlType,
                       UINT8 FanOff);
// Makes a Manual curve well-formed: rising by 5 degrees a point from the
// minimum temperature, the last points at most 75 degrees.
VOID ClampManualCurve(TURVO_FAN_CURVE *Curve, UINT32 TopTemperature, UINT32 MinimumTemperature);

// The live tables, CPU then chassis, and the templates.
TURVO_FAN_TABLE *LiveFanTables(VOID);
TURVO_FAN_TABLE *FanTemplate(TURVO_TEMPLATE Which);
// The live table of the fan becomes a copy of its DC or PWM template.
VOID SelectLiveFanTable(UINT32 FanId, BOOLEAN Dc);

// Percent to duty and back, rounded as (p x 255 / 100 + 0.5) and
// (d x 100 / 255 + 0.5) are.
UINT32 TurvoPercentToDuty(UINT32 Percent);
UINT32 TurvoDutyToPercent(UINT32 Duty);
