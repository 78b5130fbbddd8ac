// Fan register programming: the slope code and the register sequences of
// every writer, read back from the simulated fan controller's log.
#include "hwmon/FanRegisters.h"

#include <cstdio>

#include "hwmon/FanTables.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "tests/hwmon/HwmonTestSupport.h"

namespace hwmon::testing {
namespace {

// Runs each fan register writer against the simulated controller and compares the accesses it logs
// as text, so their order counts as much as their values. A line holds the direction, bank,
// register and value; MR and MW lines are memory-mapped accesses with an address. A test notes the
// log length, calls a writer and reads the new lines through LogSince(). SetUp() must start the
// board before it can locate the register interface and hand it to the writers.
class FanRegistersTest : public HwmonTest {
 protected:
  void SetUp() override {
    HwmonTest::SetUp();
    Start();
    FAN_REGISTER_INTERFACE *Registers = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&gFanRegisterInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Registers)),
              EFI_SUCCESS);
    UseFanRegisterInterface(Registers);
  }
  // The interface belongs to this test's simulated machine, which is destroyed after TearDown(),
  // so the writers must not keep it for the next test.
  void TearDown() override { UseFanRegisterInterface(nullptr); }
  // First is a log length taken before the call under test; if nothing was logged since, the
  // result is empty.
  std::vector<std::string> LogSince(size_t First) {
    std::vector<std::string> Lines;
    for (size_t Index = First; Index < Fans.Log().size(); Index++) {
      Lines.push_back(Fans.FormatAccess(Fans.Log()[Index]));
    }
    return Lines;
  }
  // The enable and latch sequence of fan n over the power-on registers.
  static std::vector<std::string> EnableAndLatch(unsigned Fan) {
    char Enable[8];
    // Fan 1 has its enable register at 0x15 and fan 2 at 0x16.
    std::snprintf(Enable, sizeof(Enable), "0x%02X", 0x14 + Fan);
    // Both registers are changed by read and write back. Bit 7 of 0x0A is set and then cleared, so
    // the second read already returns the 0x80 just written.
    return {std::string("R 0 ") + Enable + " -> 0x80", std::string("W 0 ") + Enable + " 0x80", "R 0 0x0A -> 0x00",
            "W 0 0x0A 0x80", "R 0 0x0A -> 0x80", "W 0 0x0A 0x00"};
  }
  static std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string> &B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  }
};

// The code is duty steps times 8 over degrees, cut to a whole number and held within 0 to 127.
// From (40, 51) to (60, 255) that is 204 * 8 / 20 = 81.6, so 81. From (40, 51) to (50, 255) it is
// 163, which a seven-bit mask would turn into 35, a much flatter curve.
TEST_F(FanRegistersTest, SlopeCodesCountDutyStepsPerDegreeInEighths) {
  struct Case {
    INT32 T1, D1, T2, D2, Code;
    const char *Why;
  };
  const Case Cases[] = {
      {40, 51, 60, 255, 81, "10.2 steps per degree"},
      {30, 100, 33, 110, 26, "3.33 steps per degree"},
      {50, 100, 50, 200, 127, "equal temperatures"},
      {60, 100, 50, 200, 127, "falling temperatures"},
      {40, 51, 50, 255, 127, "20.4 steps per degree is clamped, not masked to 35"},
      {40, 200, 60, 100, 0, "a falling duty"},
      {40, 100, 60, 100, 0, "a flat segment"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(FanSlopeCode(C.T1, C.D1, C.T2, C.D2), C.Code) << C.Why;
  }
}

TEST_F(FanRegistersTest, ThreePointCurveWritesTheBreakAndItsSlopeChange) {
  // The slope change goes into the low seven bits of bank 2 register 0x11, with bit 7 set: 0 - 81
  // is 47 modulo 128, or 0x2F, giving 0xAF. That register is cleared first and gets its value only
  // after the break temperature 0x3C is in 0x10.
  size_t First = Fans.Log().size();
  // (40, 51) to (60, 255) is slope 81; (60, 255) to (70, 255) is flat.
  FanWriteThreePointCurve(FAN_CPU, 40, 60, 70, 51, 255);
  EXPECT_EQ(LogSince(First), Join({"W 2 0x11 0x00", "W 0 0x60 0x80", "W 0 0x61 0x28", "W 0 0x62 0x46",
                                   "W 0 0x63 0x33", "W 0 0x64 0x51", "W 0 0x65 0x00", "W 2 0x10 0x3C",
                                   "W 2 0x13 0x00", "W 2 0x11 0xAF", "W 2 0x15 0x00", "W 2 0x19 0x00"},
                                  EnableAndLatch(1)));
}

TEST_F(FanRegistersTest, TwoPointCurveHasNoBreak) {
  size_t First = Fans.Log().size();
  // The curve ends at duty 255 without being told so: (255 - 153) * 8 / 40 = 20.4 gives the slope
  // 0x14.
  FanWriteTwoPointCurve(FAN_CHASSIS, 30, 70, 153);
  EXPECT_EQ(LogSince(First), Join({"W 0 0x68 0x80", "W 0 0x69 0x1E", "W 0 0x6A 0x46", "W 0 0x6B 0x99",
                                   "W 0 0x6C 0x14", "W 0 0x6D 0x00", "W 2 0x21 0x00", "W 2 0x25 0x00",
                                   "W 2 0x29 0x00"},
                                  EnableAndLatch(2)));
}

TEST_F(FanRegistersTest, EqualTemperaturesGiveTheSteepestSlopeInEveryWriter) {
  size_t First = Fans.Log().size();
  FanWriteTwoPointCurve(FAN_CPU, 50, 50, 100);
  EXPECT_EQ(LogSince(First)[4], "W 0 0x64 0x7F");
  First = Fans.Log().size();
  FanWriteThreePointCurve(FAN_CPU, 50, 50, 60, 100, 150);
  // The slope is one entry later than in the two-point log because this writer first clears bank 2
  // register 0x11.
  EXPECT_EQ(LogSince(First)[5], "W 0 0x64 0x7F");
}

TEST_F(FanRegistersTest, ManualCurveKeepsBit7OfTheSlopeRegister) {
  // The points are passed from P3 down to P1, each with its duty before its temperature. The slope
  // register is read first: 0x1E has bit 7 clear, so 40 is written as plain 0x28. The slope change
  // 84 - 40 = 44 is 0x2C, which with bit 7 gives 0xAC.
  size_t First = Fans.Log().size();
  // P1 (40, 100), P2 (50, 150), P3 (60, 255): slopes 40 and 84.
  FanWriteManualCurve(FAN_CPU, 255, 60, 150, 50, 100, 40);
  EXPECT_EQ(LogSince(First), Join({"W 2 0x11 0x00", "W 0 0x61 0x28", "W 0 0x62 0x3C", "W 0 0x63 0x64",
                                   "R 0 0x64 -> 0x1E", "W 0 0x64 0x28", "W 2 0x10 0x32", "W 2 0x13 0x00",
                                   "W 2 0x11 0xAC", "W 2 0x15 0x00", "W 2 0x19 0x00"},
                                  EnableAndLatch(1)));
}

TEST_F(FanRegistersTest, AFlatterSecondManualSegmentBecomesOneStraightSegment) {
  // The slopes would be 80 and then 22. P2 is dropped in favour of a line from P1 to P3: 155 * 8 /
  // 30 = 41, or 0x29.
  size_t First = Fans.Log().size();
  // P1 (40, 100) to P2 (50, 200) is steeper than P2 to P3 (70, 255).
  FanWriteManualCurve(FAN_CPU, 255, 70, 200, 50, 100, 40);
  std::vector<std::string> Log = LogSince(First);
  EXPECT_EQ(Log[5], "W 0 0x64 0x29") << "155 over 30 degrees: 5 and 1/8";
  EXPECT_EQ(Log[8], "W 2 0x11 0x80") << "no slope change";
}

TEST_F(FanRegistersTest, FullSpeedWritesFiveRegistersAndNoLatch) {
  size_t First = Fans.Log().size();
  // Only the duty register 0x6B gets 0xFF; the three bank 2 registers are cleared so that no break
  // changes it.
  FanSetFullSpeed(FAN_CHASSIS);
  EXPECT_EQ(LogSince(First),
            (std::vector<std::string>{"W 0 0x68 0x80", "W 0 0x6B 0xFF", "W 2 0x21 0x00", "W 2 0x25 0x00",
                                      "W 2 0x29 0x00"}));
}

TEST_F(FanRegistersTest, ChassisDriveSelectTouchesTheChipsetBitOnlyForPwmAndDc) {
  size_t First = Fans.Log().size();
  // Bit 3 at 0xFEC30000 selects the drive: cleared for PWM, set for DC. DC also reads and rewrites
  // the register at 0xFEC30008.
  SelectFanControlMode(TURVO_FAN_ID_CHASSIS, TURVO_MODE_PWM);
  EXPECT_EQ(LogSince(First), (std::vector<std::string>{"MR 0xFEC30000 0x00000008", "MW 0xFEC30000 0x00000000"}));
  EXPECT_FALSE(Fans.ChassisDcDrive());
  First = Fans.Log().size();
  SelectFanControlMode(TURVO_FAN_ID_CHASSIS, TURVO_MODE_DC);
  EXPECT_EQ(LogSince(First), (std::vector<std::string>{"MR 0xFEC30000 0x00000000", "MW 0xFEC30000 0x00000008",
                                                       "MR 0xFEC30008 0x00000000", "MW 0xFEC30008 0x00000000"}));
  EXPECT_EQ(LiveFanTables()[1].ControlMode, TURVO_MODE_DC);
  First = Fans.Log().size();
  // An unknown mode, or the CPU fan with any mode tried here, must not reach the chipset.
  SelectFanControlMode(TURVO_FAN_ID_CHASSIS, 7);
  SelectFanControlMode(TURVO_FAN_ID_CPU, TURVO_MODE_DC);
  EXPECT_TRUE(LogSince(First).empty());
  EXPECT_EQ(LiveFanTables()[0].FanId, TURVO_FAN_ID_CPU);
}

}  // namespace
}  // namespace hwmon::testing
