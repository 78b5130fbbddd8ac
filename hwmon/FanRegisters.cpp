/*
 * Programs the fan controller's temperature curves from a fan table and a chosen profile.
 * ApplyProfile picks full speed, a manual curve, or a two- or three-point curve; the curve writers
 * get their slopes from FanSlopeCode and finish with FanEnableAndLatch. All controller access goes
 * through mRegisters, so UseFanRegisterInterface has to be called first; until then writes are
 * dropped and reads give 0. SelectFanControlMode stands apart: it sets the drive type in
 * memory-mapped registers and selects the matching fan table.
 */
#include "hwmon/FanRegisters.h"

#include "hwmon/FanTables.h"
#include "platform/Library/IoLib.h"

namespace {

constexpr UINT8 BANK_CURVE = 0;
constexpr UINT8 BANK_BREAK = 2;
constexpr UINT8 CURVE_BASE = 0x60, CURVE_STRIDE = 8;
constexpr UINT8 BREAK_BASE = 0x10, BREAK_STRIDE = 16;
constexpr UINT8 ENABLE_BASE = 0x14;
constexpr UINT8 LATCH = 0x0A;
constexpr UINT8 BIT7 = 0x80;
constexpr UINT8 SLOPE_BITS = 0x7F;
constexpr UINT8 FULL_DUTY = 0xFF;
constexpr INT32 DUTY_TOP = 255;

FAN_REGISTER_INTERFACE *mRegisters = NULL;

// Fans count from 1, each with 8 registers in the curve bank: A(1, 3) is 0x63 and A(2, 3) is 0x6B.
// Fan 0 would land below the base.
UINT8 A(UINT8 Fan, UINT8 K) { return (UINT8)(CURVE_BASE + CURVE_STRIDE * (Fan - 1) + K); }
// Same scheme in the break bank with 16 registers a fan: B(1, 1) is 0x11, B(2, 1) is 0x21.
UINT8 B(UINT8 Fan, UINT8 K) { return (UINT8)(BREAK_BASE + BREAK_STRIDE * (Fan - 1) + K); }

// Both functions are required even for a plain write, since latching and the manual curve read a
// register before changing it.
BOOLEAN CanProgram() { return mRegisters != NULL && mRegisters->Write != NULL && mRegisters->Read != NULL; }

// Only the low 8 bits reach the register, so callers must keep values within 0 to 255; 300 would
// be written as 44.
VOID Write(UINT8 Bank, UINT8 Register, UINT32 Value) {
  if (CanProgram()) {
    mRegisters->Write(Bank, Register, (UINT8)Value);
  }
}

UINT8 Read(UINT8 Bank, UINT8 Register) {
  UINT8 Value = 0;
  if (CanProgram()) {
    mRegisters->Read(Bank, Register, &Value);
  }
  return Value;
}

// The slope change into B(1): bits 0-6 the change, bit 7 set.
UINT8 SlopeChange(INT32 Change) { return (UINT8)((UINT32)Change | BIT7); }

// Manual and full speed give NULL as well; ApplyProfile deals with those two before it asks.
const TURVO_FAN_CURVE *ProfileCurve(const TURVO_FAN_TABLE *Table, UINT32 Profile) {
  switch (Profile) {
    case TURVO_PROFILE_STANDARD:
      return &Table->Standard;
    case TURVO_PROFILE_SILENT:
      return &Table->Silent;
    case TURVO_PROFILE_TURBO:
      return &Table->Turbo;
    default:
      return NULL;
  }
}

// A null table stops everything, full speed included, and an unknown profile leaves the registers
// as they are.
VOID ApplyProfile(UINT8 Fan, const TURVO_FAN_TABLE *Table, UINT32 Profile, UINT8 FanOff) {
  if (Table == NULL) {
    return;
  }
  if (Profile == TURVO_PROFILE_FULL_SPEED) {
    FanSetFullSpeed(Fan);
    return;
  }
  if (Profile == TURVO_PROFILE_MANUAL) {
    const TURVO_FAN_CURVE &M = Table->Manual;
    // The points go in from the highest down, and entry 0 of the manual curve is not used.
    // FanWriteManualCurve does not touch A(0), so that register is written separately afterwards.
    FanWriteManualCurve(Fan, M.Duty[3], M.Temperature[3], M.Duty[2], M.Temperature[2], M.Duty[1], M.Temperature[1]);
    // The chassis fan may stop below its first point.
    Write(BANK_CURVE, A(Fan, 0), Fan == FAN_CHASSIS && FanOff == 1 ? M.Temperature[1] : BIT7);
    return;
  }
  const TURVO_FAN_CURVE *Curve = ProfileCurve(Table, Profile);
  if (Curve == NULL) {
    return;
  }
  // The same table entries mean different points: Temperature[1] is the full-speed temperature in
  // the two-point curve but the break in the PWM curve, where Temperature[2] takes that role.
  if (Table->ControlMode != TURVO_MODE_PWM) {
    FanWriteTwoPointCurve(Fan, Curve->Temperature[0], Curve->Temperature[1], Curve->Duty[0]);
  } else {
    FanWriteThreePointCurve(Fan, Curve->Temperature[0], Curve->Temperature[1], Curve->Temperature[2], Curve->Duty[0],
                            Curve->Duty[1]);
  }
}

}  // namespace

// The pointer is kept, not copied, so the interface must outlive its use here. NULL switches
// programming off.
VOID UseFanRegisterInterface(FAN_REGISTER_INTERFACE *Registers) { mRegisters = Registers; }

// Gives the slope in eighths of a duty step per degree, rounded down. From 40 degrees at duty 80
// to 70 degrees at 155 it is 75 / 30 = 2.5, so Whole is 2, Eighths is 4 and the code 20, unless
// FAN_SLOPE_MAX caps it.
INT32 FanSlopeCode(INT32 T1, INT32 D1, INT32 T2, INT32 D2) {
  INT32 Dx = T2 - T1;
  INT32 Dy = D2 - D1;
  // Points at the same or a falling temperature count as the steepest slope, which also prevents a
  // division by zero.
  if (Dx <= 0) {
    return FAN_SLOPE_MAX;
  }
  // The code cannot express a falling duty, so such a segment is made flat.
  if (Dy < 0) {
    return 0;
  }
  INT64 Whole = Dy / Dx;
  INT64 Eighths = (((INT64)Dy * 1000 / Dx) % 1000) / 125;
  INT64 Code = Whole * 8 + Eighths;
  return Code > FAN_SLOPE_MAX ? FAN_SLOPE_MAX : (INT32)Code;
}

VOID FanApplyCpuProfile(const TURVO_FAN_TABLE *Table, UINT32 Profile) { ApplyProfile(FAN_CPU, Table, Profile, 0); }

VOID FanApplyChassisProfile(const TURVO_FAN_TABLE *Table, UINT32 Profile, UINT8 FanOff) {
  ApplyProfile(FAN_CHASSIS, Table, Profile, FanOff);
}

VOID FanSetFullSpeed(UINT8 Fan) {
  Write(BANK_CURVE, A(Fan, 0), BIT7);
  Write(BANK_CURVE, A(Fan, 3), FULL_DUTY);
  Write(BANK_BREAK, B(Fan, 1), 0);
  Write(BANK_BREAK, B(Fan, 5), 0);
  Write(BANK_BREAK, B(Fan, 9), 0);
}

VOID FanWriteThreePointCurve(UINT8 Fan, UINT32 StartTemperature, UINT32 BreakTemperature, UINT32 FullTemperature,
                             UINT32 StartDuty, UINT32 BreakDuty) {
  // The old slope change is cleared before the points move; the new one is written only after the
  // break temperature is in place.
  Write(BANK_BREAK, B(Fan, 1), 0);
  Write(BANK_CURVE, A(Fan, 0), BIT7);
  Write(BANK_CURVE, A(Fan, 1), StartTemperature);
  Write(BANK_CURVE, A(Fan, 2), FullTemperature);
  Write(BANK_CURVE, A(Fan, 3), StartDuty);
  INT32 S1 = FanSlopeCode((INT32)StartTemperature, (INT32)StartDuty, (INT32)BreakTemperature, (INT32)BreakDuty);
  Write(BANK_CURVE, A(Fan, 4), (UINT32)S1 & SLOPE_BITS);
  Write(BANK_CURVE, A(Fan, 5), 0);
  Write(BANK_BREAK, B(Fan, 0), BreakTemperature);
  Write(BANK_BREAK, B(Fan, 3), 0);
  INT32 S2 = FanSlopeCode((INT32)BreakTemperature, (INT32)BreakDuty, (INT32)FullTemperature, DUTY_TOP);
  // The second slope is stored as a difference from the first. With codes 20 and 53 the change is
  // 33, and with bit 7 set the register gets 0xA1.
  Write(BANK_BREAK, B(Fan, 1), SlopeChange(S2 - S1));
  Write(BANK_BREAK, B(Fan, 5), 0);
  Write(BANK_BREAK, B(Fan, 9), 0);
  FanEnableAndLatch(Fan);
}

VOID FanWriteTwoPointCurve(UINT8 Fan, UINT32 StartTemperature, UINT32 FullTemperature, UINT32 StartDuty) {
  Write(BANK_CURVE, A(Fan, 0), BIT7);
  Write(BANK_CURVE, A(Fan, 1), StartTemperature);
  Write(BANK_CURVE, A(Fan, 2), FullTemperature);
  Write(BANK_CURVE, A(Fan, 3), StartDuty);
  // A single slope runs from the start point to full duty at FullTemperature, so the slope change
  // register is cleared.
  INT32 Slope = FanSlopeCode((INT32)StartTemperature, (INT32)StartDuty, (INT32)FullTemperature, DUTY_TOP);
  Write(BANK_CURVE, A(Fan, 4), (UINT32)Slope & SLOPE_BITS);
  Write(BANK_CURVE, A(Fan, 5), 0);
  Write(BANK_BREAK, B(Fan, 1), 0);
  Write(BANK_BREAK, B(Fan, 5), 0);
  Write(BANK_BREAK, B(Fan, 9), 0);
  FanEnableAndLatch(Fan);
}

VOID FanWriteManualCurve(UINT8 Fan, UINT32 P3Duty, UINT32 P3Temperature, UINT32 P2Duty, UINT32 P2Temperature,
                         UINT32 P1Duty, UINT32 P1Temperature) {
  INT32 S1 = FanSlopeCode((INT32)P1Temperature, (INT32)P1Duty, (INT32)P2Temperature, (INT32)P2Duty);
  INT32 S2 = FanSlopeCode((INT32)P2Temperature, (INT32)P2Duty, (INT32)P3Temperature, (INT32)P3Duty);
  INT32 Change;
  // With points 40/80, 50/180 and 70/200 the codes are 80 and 8 if uncapped, so the joined segment
  // gets 120 / 30 = 4, code 32. The temperature test keeps the joined segment from having no
  // width.
  if (S1 > S2 && P3Temperature > P1Temperature) {
    // A flatter second segment: one straight segment from P1 to P3.
    S1 = FanSlopeCode((INT32)P1Temperature, (INT32)P1Duty, (INT32)P3Temperature, (INT32)P3Duty);
    Change = 0;
  } else {
    Change = S2 - S1;
  }
  Write(BANK_BREAK, B(Fan, 1), 0);
  Write(BANK_CURVE, A(Fan, 1), P1Temperature);
  Write(BANK_CURVE, A(Fan, 2), P3Temperature);
  Write(BANK_CURVE, A(Fan, 3), P1Duty);
  // Bit 7 of the slope register is carried over here, while the other two curve writers clear it.
  UINT8 Slope = Read(BANK_CURVE, A(Fan, 4));
  Write(BANK_CURVE, A(Fan, 4), (Slope & BIT7) | ((UINT32)S1 & SLOPE_BITS));
  Write(BANK_BREAK, B(Fan, 0), P2Temperature);
  Write(BANK_BREAK, B(Fan, 3), 0);
  Write(BANK_BREAK, B(Fan, 1), SlopeChange(Change));
  Write(BANK_BREAK, B(Fan, 5), 0);
  Write(BANK_BREAK, B(Fan, 9), 0);
  FanEnableAndLatch(Fan);
}

// Call this after the curve registers are written. It sets the fan's enable bit, then raises and
// lowers the latch bit; reading first preserves the other bits of both registers.
VOID FanEnableAndLatch(UINT8 Fan) {
  UINT8 Enable = (UINT8)(ENABLE_BASE + Fan);
  Write(BANK_CURVE, Enable, Read(BANK_CURVE, Enable) | BIT7);
  Write(BANK_CURVE, LATCH, Read(BANK_CURVE, LATCH) | BIT7);
  Write(BANK_CURVE, LATCH, Read(BANK_CURVE, LATCH) & ~BIT7);
}

// Only the chassis fan has its drive switched here; the CPU fan just changes tables. A control
// type that is neither PWM nor DC leaves the drive registers alone and selects the table that is
// not for DC.
VOID SelectFanControlMode(UINT32 FanId, UINT32 ControlType) {
  if (FanId == TURVO_FAN_ID_CHASSIS) {
    if (ControlType == TURVO_MODE_PWM) {
      MmioWrite32(FAN_DRIVE_SELECT_REGISTER, MmioRead32(FAN_DRIVE_SELECT_REGISTER) & ~FAN_DRIVE_SELECT_BIT);
    } else if (ControlType == TURVO_MODE_DC) {
      MmioWrite32(FAN_DRIVE_SELECT_REGISTER, MmioRead32(FAN_DRIVE_SELECT_REGISTER) | FAN_DRIVE_SELECT_BIT);
      MmioWrite32(FAN_DRIVE_SELECT_REGISTER_2, MmioRead32(FAN_DRIVE_SELECT_REGISTER_2) & ~FAN_DRIVE_SELECT_BIT);
    }
  }
  if (FanId == TURVO_FAN_ID_CPU || FanId == TURVO_FAN_ID_CHASSIS) {
    SelectLiveFanTable(FanId, ControlType == TURVO_MODE_DC);
  }
}
