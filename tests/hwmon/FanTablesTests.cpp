// The Turvo fan tables built from the settings, the board's curve
// configuration and the calibration, their publication, and the choice of
// a profile with what it stores and programs.
#include "hwmon/FanTables.h"

#include <cstring>

#include "hwmon/BoardDescriptor.h"
#include "hwmon/FanRegisters.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "tests/hwmon/HwmonTestSupport.h"

namespace hwmon::testing {
namespace {

// Follows the fan settings from the cached buffers to the published tables and back. SetUp() fills
// the buffers before Start(), so a test can still change single bytes; InitTurvoFanTables() then
// builds both fans' tables, which LiveFanTables() and the published interface share.
// ApplyTurvoProfile() goes the other way: it stores a choice in the cached Turvo buffer, updates
// the table and programs the fan registers if their interface exists. Calibration data comes from
// the variable store instead of the cache.
constexpr EFI_GUID kSetupGuid = gSetupVariableGuid;

class FanTablesTest : public HwmonTest {
 protected:
  void SetUp() override {
    HwmonTest::SetUp();
    // The board's curve configuration: Standard temperatures and duties of
    // CPU PWM, CPU DC, chassis PWM and chassis DC, then the offsets.
    const Bytes Config = {
        40, 50, 60, 70, 80, 51, 102, 153, 204,  // CPU PWM
        45, 55, 65, 75, 85, 153, 178, 204, 229, // CPU DC
        30, 40, 50, 60, 70, 51, 102, 153, 204,  // chassis PWM
        35, 45, 55, 65, 75, 153, 178, 204, 229, // chassis DC
        5, 5, 5, 5, 5,                          // PWM Turbo offsets
        3, 3, 3, 3, 3,                          // DC Turbo offsets
        6, 6, 6, 6, 6,                          // PWM Silent offsets
        4, 4, 4, 4, 4,                          // DC Silent offsets
    };
    // Each of the four curves takes five temperatures and four duties, the fifth duty being an
    // implied 255. With four groups of five offsets that makes 4 * 9 + 4 * 5 = 56 bytes, the size
    // of the buffer it replaces.
    Cache(u"TurvoConfig") = Config;
    Bytes &Turvo = Cache(u"Turvo");
    Turvo[0] = 3;  // CPU fan on PWM, Standard
    Turvo[1] = 0;
    Turvo[18] = 1;  // chassis by the detected type
    Turvo[19] = 2;
    // Manual points are stored from the fourth down to the second, temperatures in degrees and
    // duties in percent. Bytes 5 and 6 are point 4 of the CPU fan: 70 degrees and 90 %, which
    // becomes duty 230.
    Turvo[5] = 70, Turvo[6] = 90;
    // Point 3 is bytes 7 and 9, point 2 is bytes 11 and 13; the two bytes of a point are not
    // neighbours.
    Turvo[7] = 55, Turvo[9] = 60, Turvo[11] = 45, Turvo[13] = 40;
    // The chassis fan uses the same order: point 4 in bytes 23 and 24, point 3 in 26 and 28, point
    // 2 in 30 and 32.
    Turvo[23] = 65, Turvo[24] = 80, Turvo[26] = 50, Turvo[28] = 60, Turvo[30] = 40, Turvo[32] = 50;
    Store(u"SetupHWMFeatures", kSetupGuid, {0, 0, 1, 0, 0, 0, 0});
  }
  // Looks the interface up anew on each call, so a test sees what another driver would find at
  // that moment.
  TURVO_FAN_TABLE *Published() {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&gTurvoFanTableProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<TURVO_FAN_TABLE *>(Interface);
  }
  static TURVO_FAN_CURVE Curve(std::array<UINT32, 5> T, std::array<UINT32, 5> D) {
    TURVO_FAN_CURVE C;
    std::memcpy(C.Temperature, T.data(), sizeof(C.Temperature));
    std::memcpy(C.Duty, D.data(), sizeof(C.Duty));
    return C;
  }
  // Comparing whole vectors makes a failure print all five values, not just the first that
  // differs.
  static void ExpectCurve(const TURVO_FAN_CURVE &C, std::array<UINT32, 5> T, std::array<UINT32, 5> D,
                          const char *What) {
    EXPECT_EQ(std::vector<UINT32>(C.Temperature, C.Temperature + 5), std::vector<UINT32>(T.begin(), T.end())) << What;
    EXPECT_EQ(std::vector<UINT32>(C.Duty, C.Duty + 5), std::vector<UINT32>(D.begin(), D.end())) << What;
  }
};

// Runs through every percentage and every duty. Adding 0.5 and cutting rounds halves up: 50 % is
// 127.5 and becomes 128.
TEST_F(FanTablesTest, ConversionsGiveTheRoundedFloatingPointResults) {
  for (UINT32 Percent = 0; Percent <= 100; Percent++) {
    EXPECT_EQ(TurvoPercentToDuty(Percent), static_cast<UINT32>(Percent * 255.0 / 100.0 + 0.5)) << Percent;
  }
  for (UINT32 Duty = 0; Duty <= 255; Duty++) {
    EXPECT_EQ(TurvoDutyToPercent(Duty), static_cast<UINT32>(Duty * 100.0 / 255.0 + 0.5)) << Duty;
  }
  EXPECT_EQ(TurvoPercentToDuty(150), 255u) << "a percentage above 100 is 100";
}

TEST_F(FanTablesTest, PublishedTablesEqualTheSettingsCurves) {
  Sensors.CpuTemperatureOffset = 2;
  Start();
  ASSERT_EQ(InitTurvoFanTables(), EFI_SUCCESS);
  TURVO_FAN_TABLE *Tables = Published();
  // The interface is the live table itself and not a copy, so later changes show without
  // publishing again.
  ASSERT_EQ(Tables, LiveFanTables());
  const TURVO_FAN_TABLE &Cpu = Tables[0];
  EXPECT_EQ(Cpu.FanId, TURVO_FAN_ID_CPU);
  EXPECT_EQ(Cpu.Profile, TURVO_PROFILE_STANDARD);
  // The CPU table keeps the fixed mode although Turvo byte 0 asks for PWM; that byte picks which
  // configured curve is used.
  EXPECT_EQ(Cpu.ControlMode, TURVO_MODE_FIXED);
  EXPECT_EQ(Cpu.MinimumDuty, 51u);
  EXPECT_EQ(Cpu.MinimumTemperature, 0u);
  ExpectCurve(Cpu.Standard, {40, 48, 58, 70, 80}, {51, 102, 153, 204, 255}, "CPU Standard, offset 2 off points 2-3");
  // Turbo takes its offset 5 from temperatures already lowered by the CPU offset: 50 - 2 - 5 = 43
  // for point 2. Silent adds 6 instead, giving 54. The duties stay the same.
  ExpectCurve(Cpu.Turbo, {35, 43, 53, 65, 75}, {51, 102, 153, 204, 255}, "CPU Turbo");
  ExpectCurve(Cpu.Silent, {46, 54, 64, 76, 86}, {51, 102, 153, 204, 255}, "CPU Silent");
  ExpectCurve(Cpu.FullSpeed, {0, 100, 100, 100, 100}, {255, 255, 255, 255, 255}, "Full Speed");
  // The CPU offset is not applied to the manual curve. Points 1 and 5 are not stored settings:
  // point 1 is 0 degrees at the minimum duty, point 5 is 75 degrees at 255.
  ExpectCurve(Cpu.Manual, {0, 45, 55, 70, 75}, {51, 102, 153, 230, 255}, "CPU Manual of Turvo 11, 7, 5 / 13, 9, 6");
  const TURVO_FAN_TABLE &Chassis = Tables[1];
  EXPECT_EQ(Chassis.FanId, TURVO_FAN_ID_CHASSIS);
  EXPECT_EQ(Chassis.Profile, TURVO_PROFILE_TURBO);
  EXPECT_EQ(Chassis.ControlMode, TURVO_MODE_DC) << "detected as DC";
  EXPECT_EQ(Chassis.FanOffOffered, 1);
  EXPECT_EQ(Chassis.MinimumDuty, 153u);
  ExpectCurve(Chassis.Standard, {35, 45, 55, 65, 75}, {153, 178, 204, 229, 255}, "chassis DC Standard, no offset");
  ExpectCurve(Chassis.Turbo, {32, 42, 52, 62, 72}, {153, 178, 204, 229, 255}, "chassis DC Turbo");
  // Building the table does not raise a stored duty to the minimum: point 2 is 50 %, or 128, below
  // the minimum of 153.
  ExpectCurve(Chassis.Manual, {0, 40, 50, 65, 75}, {153, 128, 153, 204, 255}, "chassis DC Manual");
}

TEST_F(FanTablesTest, FourInitialisationsLeaveOneInterfaceRefreshedInPlace) {
  Start();
  for (int Round = 0; Round < 4; Round++) {
    ASSERT_EQ(InitTurvoFanTables(), EFI_SUCCESS);
  }
  EXPECT_EQ(M.Protocols().HandlesWith(gTurvoFanTableProtocolGuid).size(), 1u);
  // The profile byte is changed behind the table's back; the next initialisation must pick it up
  // in the existing interface and not add a second fan pair to the board descriptor.
  Cache(u"Turvo")[1] = 1;
  InitTurvoFanTables();
  EXPECT_EQ(Published()[0].Profile, TURVO_PROFILE_SILENT);
  EXPECT_EQ(gBoardDescriptor.FanCount, 2u);
}

TEST_F(FanTablesTest, ControlByteZeroIsFullSpeedWhateverTheProfileSays) {
  // Profile byte 2 alone would give Turbo, so the result shows that the control byte is looked at
  // first.
  Cache(u"Turvo")[0] = 0;
  Cache(u"Turvo")[1] = 2;
  Start();
  InitTurvoFanTables();
  EXPECT_EQ(LiveFanTables()[0].Profile, TURVO_PROFILE_FULL_SPEED);
}

TEST_F(FanTablesTest, CalibrationSetsTheMinimumDutyOfTheMatchingDriveOnly) {
  Cache(u"Turvo")[0] = 2;  // CPU fan on DC
  // The calibrated minimum is a percentage: 40 % of 255 is 102. Flag value 1 applies it to a DC
  // fan and 2 to a PWM fan.
  Store(u"FanCalibrateData", gFanCalibrateDataGuid, {40, 0});
  Store(u"FanCalibrateFlag", kSetupGuid, {1, 0, 0, 0, 0, 0, 0, 0});
  Start();
  InitTurvoFanTables();
  EXPECT_EQ(LiveFanTables()[0].MinimumDuty, 102u);
  // With the flag of the other drive the minimum returns to the DC default of 153 and does not
  // stay at 102.
  Store(u"FanCalibrateFlag", kSetupGuid, {2, 0, 0, 0, 0, 0, 0, 0});
  InitTurvoFanTables();
  EXPECT_EQ(LiveFanTables()[0].MinimumDuty, 153u) << "a PWM calibration does not apply to a DC fan";
  Store(u"FanCalibrateData", gFanCalibrateDataGuid, {150, 0});
  Store(u"FanCalibrateFlag", kSetupGuid, {1, 0, 0, 0, 0, 0, 0, 0});
  InitTurvoFanTables();
  EXPECT_EQ(LiveFanTables()[0].MinimumDuty, 255u) << "150 % is taken as 100 %";
}

TEST_F(FanTablesTest, ATurboOffsetLargerThanItsTemperatureGivesZero) {
  Bytes &Config = Cache(u"TurvoConfig");
  // Four curves of nine bytes come first, so the PWM Turbo offsets start at byte 36. 40 - 50 and
  // 48 - 60 would wrap to huge unsigned temperatures if they were not held at 0.
  Config[36] = 50;  // PWM Turbo offset of point 1 above its 40 degrees
  Config[37] = 60;  // and of point 2 above 50 - 2
  Sensors.CpuTemperatureOffset = 2;
  Start();
  InitTurvoFanTables();
  EXPECT_EQ(LiveFanTables()[0].Turbo.Temperature[0], 0u);
  EXPECT_EQ(LiveFanTables()[0].Turbo.Temperature[1], 0u);
}

TEST_F(FanTablesTest, ManualCurvesAreClampedIntoARisingCurveUpTo75Degrees) {
  TURVO_FAN_CURVE C = Curve({0, 80, 85, 90, 95}, {51, 100, 150, 200, 255});
  // The last argument is the lowest temperature of point 1, raised here from 0 to 20. Points 2 to
  // 4 end up five degrees apart below the limit, at 65, 70 and 75, and the duties are left alone.
  ClampManualCurve(&C, 75, 20);
  ExpectCurve(C, {20, 65, 70, 75, 75}, {51, 100, 150, 200, 255}, "clamped");
  TURVO_FAN_CURVE Low = Curve({0, 0, 0, 2, 3}, {0, 0, 0, 0, 255});
  ClampManualCurve(&Low, 75, 0);
  // When the points lie too low they are pushed up in steps of five from point 2: 0, 5, 10, 15.
  ExpectCurve(Low, {0, 0, 5, 10, 15}, {0, 0, 0, 0, 255}, "no wrap below 0");
}

TEST_F(FanTablesTest, ApplyingManualStoresThePointsInTurvo) {
  Start();
  InitTurvoFanTables();
  size_t Writes = Fans.WriteCount();
  // Point 2 has a duty below the minimum of 51 and point 4 a temperature above 75, so both
  // corrections show in the stored bytes.
  TURVO_FAN_CURVE Points = Curve({0, 45, 60, 80, 75}, {51, 40, 153, 255, 255});
  ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_MANUAL, &Points, TURVO_MODE_FIXED, 0);
  // The reference sees the bytes that ApplyTurvoProfile() writes, also after the second call
  // below, because the engine interface hands out this same buffer.
  Bytes &Turvo = Cache(u"Turvo");
  EXPECT_EQ(Turvo[0], 3) << "PWM";
  EXPECT_EQ(Turvo[1], 3);
  EXPECT_EQ(Turvo[11], 45);
  EXPECT_EQ(Turvo[7], 60);
  EXPECT_EQ(Turvo[5], 75) << "point 4 at 80 degrees is stored as 75";
  EXPECT_EQ(Turvo[13], 20) << "point 2's duty is at least the minimum duty 51";
  EXPECT_EQ(Turvo[9], 60);
  EXPECT_EQ(Turvo[6], 100) << "a point-4 duty of 255";
  EXPECT_GT(Fans.WriteCount(), Writes);
  EXPECT_EQ(LiveFanTables()[0].Profile, TURVO_PROFILE_MANUAL);

  // Too low a duty is treated differently at point 4: 20 becomes 100 % here, while point 2 above
  // was raised only to the minimum, 20 %.
  TURVO_FAN_CURVE Below = Curve({0, 45, 60, 70, 75}, {51, 60, 153, 20, 255});
  ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_MANUAL, &Below, TURVO_MODE_FIXED, 0);
  EXPECT_EQ(Turvo[6], 100) << "a point-4 duty below the minimum duty";
}

TEST_F(FanTablesTest, ChassisManualOnDcStoresFanOff) {
  Start();
  InitTurvoFanTables();
  TURVO_FAN_CURVE Points = Curve({0, 40, 50, 65, 75}, {153, 160, 200, 230, 255});
  size_t First = Fans.Log().size();
  ApplyTurvoProfile(TURVO_FAN_ID_CHASSIS, TURVO_PROFILE_MANUAL, &Points, TURVO_MODE_DC, 1);
  EXPECT_EQ(Cache(u"Turvo")[33], 1);
  EXPECT_EQ(Cache(u"Turvo")[18], 2) << "DC";
  EXPECT_EQ(LiveFanTables()[1].FanOff, 1);
  // 0x28 is 40 degrees, the temperature of point 2. It must be the last access, since the curve
  // writer puts 0x80 into the same register.
  EXPECT_EQ(Fans.FormatAccess(Fans.Log().back()), "W 0 0x68 0x28") << "A(0) is the fan-off temperature";
  EXPECT_GT(Fans.Log().size(), First);
}

TEST_F(FanTablesTest, FullSpeedSetsTheControlByteToZero) {
  Start();
  InitTurvoFanTables();
  // Only the manual profile needs points, so null is passed here and for the other fixed curves.
  ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_FULL_SPEED, nullptr, TURVO_MODE_FIXED, 0);
  EXPECT_EQ(Cache(u"Turvo")[0], 0);
  EXPECT_EQ(Fans.Register(0, 0x63), 0xFF);
}

TEST_F(FanTablesTest, StandardOnTheCpuFanProgramsTheThreePointCurve) {
  Start();
  InitTurvoFanTables();
  size_t First = Fans.Log().size();
  ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_STANDARD, nullptr, TURVO_MODE_FIXED, 0);
  // Guards the index below: entry 7 of the three-point sequence is the write of the break
  // temperature.
  ASSERT_GT(Fans.Log().size(), First + 12);
  EXPECT_EQ(Fans.FormatAccess(Fans.Log()[First + 7]), "W 2 0x10 0x32") << "the break at the second point";
  EXPECT_EQ(Cache(u"Turvo")[1], 0);
}

TEST_F(FanTablesTest, WithoutTheFanRegisterInterfaceTheChoiceIsStoredAndNothingProgrammed) {
  // Has to come before Start(), which installs the interface or leaves it out.
  Fans.SetMissing(true);
  Start();
  InitTurvoFanTables();
  size_t Before = Fans.Log().size();
  ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_TURBO, nullptr, TURVO_MODE_FIXED, 0);
  EXPECT_EQ(Cache(u"Turvo")[1], 2);
  EXPECT_EQ(LiveFanTables()[0].Profile, TURVO_PROFILE_TURBO);
  EXPECT_EQ(Fans.Log().size(), Before);
}

TEST_F(FanTablesTest, WithoutTheEngineAccessInterfaceNothingHappens) {
  // Start() then skips the cached buffers, so there is no Turvo buffer to store the choice in, and
  // the fan is left alone as well.
  WithEngineAccess = false;
  Start();
  ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_TURBO, nullptr, TURVO_MODE_FIXED, 0);
  EXPECT_EQ(Fans.WriteCount(), 0u);
}

}  // namespace
}  // namespace hwmon::testing
