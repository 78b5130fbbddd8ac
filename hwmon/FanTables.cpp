/*
 * Builds curve tables for the CPU and chassis fans from stored settings, shares them with other
 * drivers and carries out a profile choice. Each fan has a PWM and a DC template; a rebuild fills
 * both from the variables and copies the one matching the fan's type into the live pair, whose
 * address is what gets published. A profile choice updates the cached settings and the tables,
 * then programs the controller from the template, not from the live table. Layout rows hold the
 * byte positions, so the same code serves both fans. Public functions that touch the templates
 * first make sure they exist.
 */
#include "hwmon/FanTables.h"

#include "hwmon/BoardDescriptor.h"
#include "hwmon/FanRegisters.h"
#include "hwmon/HwmonVariables.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardRegister.h"

namespace {

constexpr UINT32 FULL_DUTY = 255;
constexpr UINT32 FULL_SPEED_TEMPERATURE = 100;
constexpr UINT32 MANUAL_STEP = 5;
constexpr UINTN HWM_FEATURES_SIZE = 7;
constexpr UINTN HWM_CPU_FAN_TYPE = 0, HWM_CHASSIS_FAN_TYPE = 2;
constexpr UINT8 HWM_FAN_TYPE_DC = 1;
// A calibrated minimum is taken only when the fan's flag matches the type now in use, so a duty
// calibrated for DC is not applied to a PWM fan.
constexpr UINT32 CALIBRATED_DC = 1, CALIBRATED_PWM = 2;
constexpr UINTN CALIBRATE_DATA_SIZE = 2;

// Where one fan's numbers lie in "Turvo" and "TurvoConfig".
struct FAN_LAYOUT {
  UINTN Control, Profile;
  // Manual point 4, then points 3 and 2 of PWM and DC.
  UINTN P4Temperature, P4Duty;
  UINTN P3TemperaturePwm, P3TemperatureDc, P3DutyPwm, P3DutyDc;
  UINTN P2TemperaturePwm, P2TemperatureDc, P2DutyPwm, P2DutyDc;
  // "TurvoConfig": the Standard temperatures and duties of PWM and DC.
  UINTN PwmTemperatures, PwmDuties, DcTemperatures, DcDuties;
  UINTN HwmFanType;
  TURVO_TEMPLATE Pwm, Dc;
  BOOLEAN UsesOffset;
};
// The first twelve numbers index "Turvo", the next four "TurvoConfig", so a value such as 5 can
// occur twice. In "TurvoConfig" five temperatures precede four duties, which puts the blocks at 0,
// 5, 9 and 14.
constexpr FAN_LAYOUT CPU_LAYOUT = {0, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 5, 9, 14,
                                   HWM_CPU_FAN_TYPE, TEMPLATE_CPU_PWM, TEMPLATE_CPU_DC, TRUE};
// Each byte position is the CPU fan's plus 18, in both variables. The Turbo and Silent offsets
// below are one set shared by both fans.
constexpr FAN_LAYOUT CHASSIS_LAYOUT = {18, 19, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 18, 23, 27, 32,
                                       HWM_CHASSIS_FAN_TYPE, TEMPLATE_CHASSIS_PWM, TEMPLATE_CHASSIS_DC, FALSE};
// "TurvoConfig": Turbo and Silent offsets of PWM and DC.
constexpr UINTN CONFIG_TURBO_PWM = 36, CONFIG_TURBO_DC = 41, CONFIG_SILENT_PWM = 46, CONFIG_SILENT_DC = 51;

TURVO_FAN_TABLE mTemplates[TEMPLATE_COUNT];
BOOLEAN mTemplatesMade = FALSE;
// Back to back: the published interface is these 448 bytes.
TURVO_FAN_TABLE mLive[2];
BOOLEAN mPublished = FALSE;

// Stops at 0 where a plain subtraction would wrap to a huge temperature.
UINT32 SaturatingSub(UINT32 A, UINT32 B) { return A > B ? A - B : 0; }

VOID MakeTemplate(TURVO_FAN_TABLE *Table, UINT32 FanId, UINT32 Mode, UINT32 MinimumDuty, UINT8 FanOffOffered) {
  // Zeroing leaves MinimumTemperature at 0, which FillManual later uses as the first manual
  // temperature.
  ZeroMem(Table, sizeof(*Table));
  Table->FanId = FanId;
  Table->ControlMode = Mode;
  Table->FanOffOffered = FanOffOffered;
  Table->MinimumDuty = MinimumDuty;
  for (UINTN Point = 0; Point < TURVO_CURVE_POINTS; Point++) {
    Table->FullSpeed.Temperature[Point] = Point == 0 ? 0 : FULL_SPEED_TEMPERATURE;
    Table->FullSpeed.Duty[Point] = FULL_DUTY;
  }
}

VOID MakeTemplatesOnce() {
  // A second pass would wipe the curves and settings that BuildFan and ApplyTurvoProfile have put
  // into the templates.
  if (mTemplatesMade) {
    return;
  }
  MakeTemplate(&mTemplates[TEMPLATE_CPU_PWM], TURVO_FAN_ID_CPU, TURVO_MODE_PWM, TURVO_PWM_MINIMUM_DUTY, 0);
  MakeTemplate(&mTemplates[TEMPLATE_CPU_DC], TURVO_FAN_ID_CPU, TURVO_MODE_DC, TURVO_DC_MINIMUM_DUTY, 0);
  MakeTemplate(&mTemplates[TEMPLATE_CHASSIS_PWM], TURVO_FAN_ID_CHASSIS, TURVO_MODE_PWM, TURVO_PWM_MINIMUM_DUTY, 0);
  MakeTemplate(&mTemplates[TEMPLATE_CHASSIS_DC], TURVO_FAN_ID_CHASSIS, TURVO_MODE_DC, TURVO_DC_MINIMUM_DUTY, 1);
  mTemplatesMade = TRUE;
}

struct FAN_INPUTS {
  CACHED_VARIABLE Turvo;
  CACHED_VARIABLE Config;
  UINT8 Features[HWM_FEATURES_SIZE];
  BOOLEAN HasFeatures;
  UINT32 CalibrateFlag[2];
  UINT8 CalibrateData[CALIBRATE_DATA_SIZE];
  BOOLEAN HasCalibrateData;
  UINT32 CpuOffset;
};

// A failure at any step gives 0, which leaves the temperatures in FillCurve unchanged.
UINT32 CpuTemperatureOffset() {
  BOARD_REGISTER_INTERFACE *Registers = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gBoardRegisterInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Registers))) ||
      Registers == NULL || Registers->IsAvailable == NULL || Registers->Read == NULL ||
      EFI_ERROR(Registers->IsAvailable(Registers))) {
    return 0;
  }
  UINT8 Offset = 0;
  if (EFI_ERROR(Registers->Read(Registers, BOARD_REGISTER_CPU_TEMPERATURE_OFFSET, &Offset))) {
    return 0;
  }
  return Offset;
}

BOOLEAN ReadExact(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Buffer, UINTN Size) {
  // GetVariable fails when the variable is larger than the buffer, and the size check turns away a
  // smaller one, so only the expected layout is used.
  UINTN Read = Size;
  UINT32 Attributes = 0;
  return !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), &Attributes, &Read,
                                     Buffer)) &&
         Read == Size;
}

VOID ReadInputs(FAN_INPUTS *In) {
  ZeroMem(In, sizeof(*In));
  In->HasCalibrateData =
      ReadExact(FAN_CALIBRATE_DATA_VARIABLE_NAME, &gFanCalibrateDataGuid, In->CalibrateData, CALIBRATE_DATA_SIZE);
  // A shorter variable may already have been copied in before it was refused, so the flags are
  // cleared again; 0 matches neither calibrated type.
  if (!ReadExact(FAN_CALIBRATE_FLAG_VARIABLE_NAME, &gSetupVariableGuid, In->CalibrateFlag,
                 sizeof(In->CalibrateFlag))) {
    In->CalibrateFlag[0] = In->CalibrateFlag[1] = 0;
  }
  // A variable that is not found leaves a NULL buffer, from which CachedByte gives 0. A missing
  // "Turvo" therefore reads as control 0, full speed.
  FindCachedVariable(TURVO_VARIABLE_NAME, &gSetupVariableGuid, &In->Turvo);
  FindCachedVariable(TURVO_CONFIG_VARIABLE_NAME, &gSetupVariableGuid, &In->Config);
  In->CpuOffset = CpuTemperatureOffset();
  In->HasFeatures = ReadExact(HWM_FEATURES_VARIABLE_NAME, &gSetupVariableGuid, In->Features, HWM_FEATURES_SIZE);
}

// The user's explicit DC or PWM choice wins. Full speed and detected say nothing about the type,
// so the detected fan type decides there, and without that variable the fan counts as PWM.
BOOLEAN FanIsDc(const FAN_INPUTS *In, const FAN_LAYOUT &Layout) {
  UINT8 Control = CachedByte(&In->Turvo, Layout.Control);
  if (Control == TURVO_CONTROL_DC) {
    return TRUE;
  }
  return (Control == TURVO_CONTROL_FULL_SPEED || Control == TURVO_CONTROL_DETECTED) && In->HasFeatures &&
         In->Features[Layout.HwmFanType] == HWM_FAN_TYPE_DC;
}

// A profile's curve: the Standard temperatures moved by offsets (Turbo
// earlier, Silent later) and the CPU offset taken from the middle points;
// never below 0.
VOID FillCurve(TURVO_FAN_CURVE *Curve, const FAN_INPUTS *In, UINTN Temperatures, UINTN Duties, UINTN Offsets,
               BOOLEAN Earlier, UINTN OffsetPoints) {
  for (UINTN Point = 0; Point < TURVO_CURVE_POINTS; Point++) {
    UINT32 Temperature = CachedByte(&In->Config, Temperatures + Point);
    // Position 0 means no shift, as for Standard. With a Standard temperature of 60, a shift of 10
    // and a CPU offset of 5 on a middle point, Turbo gives 45 and Silent 65.
    if (Offsets != 0) {
      UINT32 Shift = CachedByte(&In->Config, Offsets + Point);
      Temperature = Earlier ? SaturatingSub(Temperature, Shift) : Temperature + Shift;
    }
    if (Point >= 1 && Point <= OffsetPoints) {
      Temperature = SaturatingSub(Temperature, In->CpuOffset);
    }
    Curve->Temperature[Point] = Temperature;
    // The configuration holds no duty for the last point; it is fixed at 255 so that each curve
    // ends at full duty.
    Curve->Duty[Point] = Point + 1 < TURVO_CURVE_POINTS ? CachedByte(&In->Config, Duties + Point) : FULL_DUTY;
  }
}

// The outer two points are not user settings: the first is the table's minimum temperature and
// duty, the last 75 degrees at full duty. The stored duties are percents and are converted here.
VOID FillManual(TURVO_FAN_TABLE *Table, const FAN_INPUTS *In, UINTN P2Temperature, UINTN P3Temperature,
                UINTN P4Temperature, UINTN P2Duty, UINTN P3Duty, UINTN P4Duty) {
  TURVO_FAN_CURVE &M = Table->Manual;
  M.Temperature[0] = Table->MinimumTemperature;
  M.Temperature[1] = CachedByte(&In->Turvo, P2Temperature);
  M.Temperature[2] = CachedByte(&In->Turvo, P3Temperature);
  M.Temperature[3] = CachedByte(&In->Turvo, P4Temperature);
  M.Temperature[4] = TURVO_MANUAL_TOP_TEMPERATURE;
  M.Duty[0] = Table->MinimumDuty;
  M.Duty[1] = TurvoPercentToDuty(CachedByte(&In->Turvo, P2Duty));
  M.Duty[2] = TurvoPercentToDuty(CachedByte(&In->Turvo, P3Duty));
  M.Duty[3] = TurvoPercentToDuty(CachedByte(&In->Turvo, P4Duty));
  M.Duty[4] = FULL_DUTY;
  ClampManualCurve(&M, TURVO_MANUAL_TOP_TEMPERATURE, Table->MinimumTemperature);
}

// Both templates are rebuilt whichever type is in use, so SelectLiveFanTable can switch type
// without reading the variables again. The minimum duties must be set before the curves because
// FillManual takes its first duty from them, and the copy to the live table comes last to pick up
// everything.
VOID BuildFan(const FAN_INPUTS *In, const FAN_LAYOUT &Layout, UINTN FanIndex) {
  BOOLEAN Dc = FanIsDc(In, Layout);
  TURVO_FAN_TABLE *Pwm = &mTemplates[Layout.Pwm];
  TURVO_FAN_TABLE *DcTable = &mTemplates[Layout.Dc];
  UINT8 Control = CachedByte(&In->Turvo, Layout.Control);
  // Full speed is kept in the control byte and overrides the profile byte, which still holds the
  // earlier choice.
  UINT32 Profile = Control == TURVO_CONTROL_FULL_SPEED ? TURVO_PROFILE_FULL_SPEED
                                                       : CachedByte(&In->Turvo, Layout.Profile);
  Pwm->Profile = DcTable->Profile = Profile;
  if (Layout.UsesOffset) {
    // The CPU fan's page offers no PWM/DC switch.
    Pwm->ControlMode = DcTable->ControlMode = TURVO_MODE_FIXED;
    Pwm->FanOff = DcTable->FanOff = 0;
  } else {
    Pwm->FanOff = 0;
    DcTable->FanOff = CachedByte(&In->Turvo, TURVO_CHASSIS_FAN_OFF);
  }
  UINT32 Flag = In->CalibrateFlag[FanIndex];
  UINT32 Calibrated = In->HasCalibrateData ? TurvoPercentToDuty(In->CalibrateData[FanIndex]) : 0;
  // Only the template of the type in use gets a new minimum; the other keeps what it had. A
  // calibrated 30 % becomes duty 77.
  if (Dc) {
    DcTable->MinimumDuty = Flag == CALIBRATED_DC && In->HasCalibrateData ? Calibrated : TURVO_DC_MINIMUM_DUTY;
  } else {
    Pwm->MinimumDuty = Flag == CALIBRATED_PWM && In->HasCalibrateData ? Calibrated : TURVO_PWM_MINIMUM_DUTY;
  }
  // The CPU offset comes off the second point of DC curves and the second
  // and third of PWM curves.
  UINTN DcPoints = Layout.UsesOffset ? 1 : 0;
  UINTN PwmPoints = Layout.UsesOffset ? 2 : 0;
  FillCurve(&DcTable->Standard, In, Layout.DcTemperatures, Layout.DcDuties, 0, FALSE, DcPoints);
  FillCurve(&DcTable->Turbo, In, Layout.DcTemperatures, Layout.DcDuties, CONFIG_TURBO_DC, TRUE, DcPoints);
  FillCurve(&DcTable->Silent, In, Layout.DcTemperatures, Layout.DcDuties, CONFIG_SILENT_DC, FALSE, DcPoints);
  FillManual(DcTable, In, Layout.P2TemperatureDc, Layout.P3TemperatureDc, Layout.P4Temperature, Layout.P2DutyDc,
             Layout.P3DutyDc, Layout.P4Duty);
  FillCurve(&Pwm->Standard, In, Layout.PwmTemperatures, Layout.PwmDuties, 0, FALSE, PwmPoints);
  FillCurve(&Pwm->Turbo, In, Layout.PwmTemperatures, Layout.PwmDuties, CONFIG_TURBO_PWM, TRUE, PwmPoints);
  FillCurve(&Pwm->Silent, In, Layout.PwmTemperatures, Layout.PwmDuties, CONFIG_SILENT_PWM, FALSE, PwmPoints);
  FillManual(Pwm, In, Layout.P2TemperaturePwm, Layout.P3TemperaturePwm, Layout.P4Temperature, Layout.P2DutyPwm,
             Layout.P3DutyPwm, Layout.P4Duty);
  CopyMem(&mLive[FanIndex], Dc ? DcTable : Pwm, sizeof(TURVO_FAN_TABLE));
}

// The cap matters for duties above 255: 300 would otherwise be stored as 118 %.
UINT8 StoredPercent(UINT32 Duty) {
  UINT32 Percent = TurvoDutyToPercent(Duty);
  return (UINT8)(Percent > 100 ? 100 : Percent);
}

}  // namespace

UINT32 TurvoPercentToDuty(UINT32 Percent) {
  // A calibration or setting above 100 % would wrap a byte register.
  UINT32 P = Percent > 100 ? 100 : Percent;
  // Adding 50 rounds to the nearest duty: 60 % gives 15350 / 100 = 153, the DC minimum, and 20 %
  // gives 51, the PWM one.
  return (255 * P + 50) / 100;
}

// The rounding formula scaled by 510 to stay in integers: 153 gives 30855 / 510 = 60. The product
// is 64 bits wide, so a large duty cannot overflow it.
UINT32 TurvoDutyToPercent(UINT32 Duty) { return (UINT32)((200ull * Duty + 255) / 510); }

TURVO_FAN_TABLE *LiveFanTables(VOID) { return mLive; }

TURVO_FAN_TABLE *FanTemplate(TURVO_TEMPLATE Which) {
  MakeTemplatesOnce();
  return Which < TEMPLATE_COUNT ? &mTemplates[Which] : NULL;
}

// The whole table is replaced, including its profile and minimum duty, so changes made only in the
// live table are lost. Other fan ids are ignored.
VOID SelectLiveFanTable(UINT32 FanId, BOOLEAN Dc) {
  MakeTemplatesOnce();
  if (FanId == TURVO_FAN_ID_CPU) {
    CopyMem(&mLive[0], &mTemplates[Dc ? TEMPLATE_CPU_DC : TEMPLATE_CPU_PWM], sizeof(TURVO_FAN_TABLE));
  } else if (FanId == TURVO_FAN_ID_CHASSIS) {
    CopyMem(&mLive[1], &mTemplates[Dc ? TEMPLATE_CHASSIS_DC : TEMPLATE_CHASSIS_PWM], sizeof(TURVO_FAN_TABLE));
  }
}

// Works in two passes: upwards, each point is raised to its least temperature, then downwards from
// the top, points 3 to 1 are lowered to fit. Middle temperatures of 80, 60 and 50 under a top of
// 75 become 40, 45 and 50. Point 3 may equal the top, and point 1 may equal the minimum.
VOID ClampManualCurve(TURVO_FAN_CURVE *Curve, UINT32 TopTemperature, UINT32 MinimumTemperature) {
  UINT32 *T = Curve->Temperature;
  UINT32 M = MinimumTemperature;
  T[0] = M;
  for (UINTN Point = 1; Point < TURVO_CURVE_POINTS; Point++) {
    UINT32 Least = M + MANUAL_STEP * (UINT32)(Point - 1);
    if (T[Point] < Least) {
      T[Point] = Least;
    }
  }
  // The bound is 75 whatever the caller passes.
  if (T[4] > TURVO_MANUAL_TOP_TEMPERATURE) {
    T[4] = TURVO_MANUAL_TOP_TEMPERATURE;
  }
  if (T[3] > T[4]) {
    T[3] = T[4];
  }
  if (T[2] > SaturatingSub(T[3], MANUAL_STEP)) {
    T[2] = SaturatingSub(T[3], MANUAL_STEP);
  }
  if (T[1] > SaturatingSub(T[2], MANUAL_STEP)) {
    T[1] = SaturatingSub(T[2], MANUAL_STEP);
  }
}

// Can be called again after the settings change: the live tables are rewritten at the same
// address, so drivers holding the published pointer see the new values.
EFI_STATUS InitTurvoFanTables(VOID) {
  MakeTemplatesOnce();
  FAN_INPUTS In;
  ReadInputs(&In);
  ZeroMem(&mLive[0], sizeof(mLive[0]));
  gBoardDescriptor.FanCount = 2;
  BuildFan(&In, CPU_LAYOUT, 0);
  BuildFan(&In, CHASSIS_LAYOUT, 1);
  if (mPublished) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gTurvoFanTableProtocolGuid, EFI_NATIVE_INTERFACE, mLive);
  // The flag is set only on success, so a failed installation is tried again by the next call.
  if (!EFI_ERROR(Status)) {
    mPublished = TRUE;
  }
  return Status;
}

// Works on the cached "Turvo" only; storing it for good is left to the engine's save. An unknown
// fan, or a "Turvo" that cannot be found, ends the call before any table or register is changed.
VOID ApplyTurvoProfile(UINT32 FanId, UINT32 Profile, const TURVO_FAN_CURVE *ManualPoints, UINT32 ControlType,
                       UINT8 FanOff) {
  if (FanId != TURVO_FAN_ID_CPU && FanId != TURVO_FAN_ID_CHASSIS) {
    return;
  }
  FAN_REGISTER_INTERFACE *Registers = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gFanRegisterInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Registers)))) {
    Registers = NULL;
  }
  CACHED_VARIABLE Turvo;
  if (!FindCachedVariable(TURVO_VARIABLE_NAME, &gSetupVariableGuid, &Turvo)) {
    return;
  }
  MakeTemplatesOnce();
  BOOLEAN Cpu = FanId == TURVO_FAN_ID_CPU;
  const FAN_LAYOUT &Layout = Cpu ? CPU_LAYOUT : CHASSIS_LAYOUT;
  TURVO_FAN_TABLE *Live = &mLive[Cpu ? 0 : 1];
  BOOLEAN Dc = ControlType == TURVO_MODE_DC;
  // BuildFan marks the CPU templates as fixed; the PWM one is set to PWM mode here before it goes
  // to the register writers.
  if (ControlType == TURVO_MODE_FIXED) {
    mTemplates[Layout.Pwm].ControlMode = TURVO_MODE_PWM;
  }
  TURVO_FAN_TABLE *Template = &mTemplates[Dc ? Layout.Dc : Layout.Pwm];
  // A fixed-type fan is stored as PWM. Full speed is left out because it writes its own control
  // value further down.
  if (Profile != TURVO_PROFILE_FULL_SPEED) {
    SetCachedByte(&Turvo, Layout.Control, Dc ? TURVO_CONTROL_DC : TURVO_CONTROL_PWM);
  }
  Live->Profile = Profile;
  if (Profile == TURVO_PROFILE_MANUAL && ManualPoints != NULL) {
    // The points go into both tables as given. The stored copy is clamped when FillManual next
    // rebuilds the curve.
    CopyMem(&Template->Manual, ManualPoints, sizeof(TURVO_FAN_CURVE));
    CopyMem(&Live->Manual, ManualPoints, sizeof(TURVO_FAN_CURVE));
    SetCachedByte(&Turvo, Layout.Profile, TURVO_PROFILE_MANUAL);
    const TURVO_FAN_CURVE &P = *ManualPoints;
    SetCachedByte(&Turvo, Dc ? Layout.P2TemperatureDc : Layout.P2TemperaturePwm, (UINT8)P.Temperature[1]);
    SetCachedByte(&Turvo, Dc ? Layout.P3TemperatureDc : Layout.P3TemperaturePwm, (UINT8)P.Temperature[2]);
    // The limit is applied before the cast to a byte, which would otherwise cut off the high bits.
    UINT32 Top = P.Temperature[3] > TURVO_MANUAL_TOP_TEMPERATURE ? TURVO_MANUAL_TOP_TEMPERATURE : P.Temperature[3];
    SetCachedByte(&Turvo, Layout.P4Temperature, (UINT8)Top);
    UINT32 P2Duty = P.Duty[1] > Live->MinimumDuty ? P.Duty[1] : Live->MinimumDuty;
    SetCachedByte(&Turvo, Dc ? Layout.P2DutyDc : Layout.P2DutyPwm, StoredPercent(P2Duty));
    SetCachedByte(&Turvo, Dc ? Layout.P3DutyDc : Layout.P3DutyPwm, StoredPercent(P.Duty[2]));
    UINT32 P4Percent = TurvoDutyToPercent(P.Duty[3]);
    SetCachedByte(&Turvo, Layout.P4Duty,
                  (UINT8)(P.Duty[3] < Live->MinimumDuty || P4Percent > 100 ? 100 : P4Percent));
    // Fan off exists only for the chassis fan in DC mode.
    if (!Cpu && Dc) {
      SetCachedByte(&Turvo, TURVO_CHASSIS_FAN_OFF, FanOff);
      Live->FanOff = FanOff;
    }
  } else if (Profile <= TURVO_PROFILE_TURBO) {
    SetCachedByte(&Turvo, Layout.Profile, (UINT8)Profile);
  } else if (Profile == TURVO_PROFILE_FULL_SPEED) {
    SetCachedByte(&Turvo, Layout.Control, TURVO_CONTROL_FULL_SPEED);
  }
  // Without the controller's interface the choice is kept and nothing is
  // programmed.
  if (Registers == NULL) {
    return;
  }
  // The register writers act only while an interface is set, so it is set for just this one call
  // and taken away afterwards.
  UseFanRegisterInterface(Registers);
  if (Cpu) {
    FanApplyCpuProfile(Template, Profile);
  } else {
    FanApplyChassisProfile(Template, Profile, Dc ? FanOff : 0);
  }
  UseFanRegisterInterface(NULL);
}
