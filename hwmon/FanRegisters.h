// Fan register programming: a profile of a fan table turned into the fan
// controller's register writes, and the chassis fan's drive select. Fan n
// is 1 for the CPU fan, 2 for the chassis fan. Nothing is written while no
// fan-register interface is in use.
#pragma once

#include "platform/Protocol/FanRegister.h"
#include "platform/Protocol/TurvoFanTable.h"

constexpr UINT8 FAN_CPU = 1;
constexpr UINT8 FAN_CHASSIS = 2;
constexpr INT32 FAN_SLOPE_MAX = 127;

// The interface the writers program through (NULL: none).
VOID UseFanRegisterInterface(FAN_REGISTER_INTERFACE *Registers);

// Duty steps per degree with three bits of eighths, 0-127: equal or
// falling temperatures give 127, a falling duty 0, a steeper one 127.
INT32 FanSlopeCode(INT32 T1, INT32 D1, INT32 T2, INT32 D2);

VOID FanApplyCpuProfile(const TURVO_FAN_TABLE *Table, UINT32 Profile);
VOID FanApplyChassisProfile(const TURVO_FAN_TABLE *Table, UINT32 Profile, UINT8 FanOff);
VOID FanSetFullSpeed(UINT8 Fan);
VOID FanWriteThreePointCurve(UINT8 Fan, UINT32 StartTemperature, UINT32 BreakTemperature, UINT32 FullTemperature,
                             UINT32 StartDuty, UINT32 BreakDuty);
VOID FanWriteTwoPointCurve(UINT8 Fan, UINT32 StartTemperature, UINT32 FullTemperature, UINT32 StartDuty);
VOID FanWriteManualCurve(UINT8 Fan, UINT32 P3Duty, UINT32 P3Temperature, UINT32 P2Duty, UINT32 P2Temperature,
                         UINT32 P1Duty, UINT32 P1Temperature);
VOID FanEnableAndLatch(UINT8 Fan);
// Makes the live table of fan 14 or 15 its PWM (0) or DC (1) template;
// for fan 15 also sets the chipset drive select.
VOID SelectFanControlMode(UINT32 FanId, UINT32 ControlType);
