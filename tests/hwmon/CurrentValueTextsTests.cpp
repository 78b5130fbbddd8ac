// Current-value texts of memory-timing and voltage questions over the
// simulated memory controller and voltage readouts, by platform kind.
#include "hwmon/CurrentValueTexts.h"

#include "tests/hwmon/HwmonTestSupport.h"

namespace hwmon::testing {
namespace {

// Plants raw register words, SMN values or millivolt readouts in the simulated board, then
// compares the finished string character by character. Text() asks for one question's value and
// KindOf() asks whether the question has one. The platform kind decides which register table, if
// any, serves a timing question, while the voltage questions here go to readout interfaces. Each
// test calls Start() before its first lookup, because that installs the simulated devices the
// lookups need.
class CurrentValueTextsTest : public HwmonTest {
 protected:
  // For timing questions Type 0 is channel A and 1 is channel B; the voltage tests pass 255.
  // EXPECT is used since ASSERT cannot return from a function with a result. Take() copies and
  // frees the text.
  std::u16string Text(UINT16 Question, UINT8 Type) {
    CHAR16 *Out = nullptr;
    EXPECT_EQ(GetCurrentValueText(Question, Type, &Out), EFI_SUCCESS);
    return Take(Out);
  }
  // Folds "no current value" into kind 0, so one comparison covers both the answer and the kind.
  UINT8 KindOf(UINT16 Question) {
    UINT8 Kind = 0;
    return HasCurrentValueText(Question, &Kind) ? Kind : 0;
  }
};

TEST_F(CurrentValueTextsTest, KindOneReadsTablesAAndBOfEachChannel) {
  Sensors.PlatformKind = 1;
  Start();
  Memory.SetRegister(0, 0x200, 0x16);          // 2071: bits 0-4
  Memory.SetRegister(1, 0x200, 0x13);
  Memory.SetRegister(0, 0x2A0, 0x02AB0123);    // 2083: A unshifted, B >> 16
  Memory.SetRegister(1, 0x2A0, 0x02AB0123);
  Memory.SetRegister(0, 0x228, 0x00004321);    // 2263: A unshifted, B >> 8
  Memory.SetRegister(1, 0x228, 0x00004321);
  Memory.SetRegister(0, 0x094, 0x00100000);    // 2139: bit 20, plus 1
  Memory.SetIndirect(0, 0x10041, 49);          // 2145: a table B text
  Memory.SetIndirect(1, 0x10041, 50);          // not in the list
  Memory.SetIndirect(0, 0x3041, 7);            // 2141
  EXPECT_EQ(KindOf(2071), CURRENT_VALUE_KIND_TIMING);
  EXPECT_EQ(KindOf(2145), CURRENT_VALUE_KIND_TIMING);
  // Numbers are right-aligned in five columns: 0x16 is 22 and gets three leading spaces.
  EXPECT_EQ(Text(2071, 0), u"   22");
  EXPECT_EQ(Text(2071, 1), u"   19");
  EXPECT_EQ(Text(2083, 0), u"  291") << "0x123";
  EXPECT_EQ(Text(2083, 1), u"  683") << "0x2AB";
  EXPECT_EQ(Text(2263, 0), u"   33") << "0x21";
  EXPECT_EQ(Text(2263, 1), u"   67") << "0x43";
  EXPECT_EQ(Text(2139, 0), u"    2");
  EXPECT_EQ(Text(2145, 0), u" 53.3");
  EXPECT_EQ(Text(2145, 1), u"    0") << "an unknown value";
  // The raw 7 is converted before it is shown, not printed as it stands.
  EXPECT_EQ(Text(2141, 0), u"   40");
}

TEST_F(CurrentValueTextsTest, AnEmptyChannelBGivesItsAValueAndAnEmptyBText) {
  Sensors.PlatformKind = 1;
  Start();
  Memory.EmptyChannelB(1);
  Memory.SetRegister(0, 0x200, 0x16);
  ASSERT_EQ(KindOf(2071), CURRENT_VALUE_KIND_TIMING);
  EXPECT_EQ(Text(2071, 0), u"   22");
  // An empty channel gives an empty string, which differs from the "    0" of an unknown value.
  EXPECT_EQ(Text(2071, 1), u"");
  EXPECT_EQ(Text(2145, 1), u"");
}

TEST_F(CurrentValueTextsTest, ANeverReadyIndirectRegisterGivesAnEmptyTextAfterBoundedPolls) {
  Sensors.PlatformKind = 1;
  Start();
  Memory.SetReadyAfterPolls(sim::MemoryController::kNever);
  Memory.SetIndirect(0, 0x10041, 49);
  ASSERT_EQ(KindOf(2145), CURRENT_VALUE_KIND_TIMING);
  EXPECT_EQ(Text(2145, 0), u"");
  // The upper bound proves the wait gives up; the lower one proves the empty text came from
  // waiting and not from skipping the register.
  EXPECT_LE(Memory.IndexPolls(), 1000u);
  EXPECT_GT(Memory.IndexPolls(), 0u);
}

struct SmnCase {
  UINT8 Kind;
  UINT32 ChannelABase;
};

TEST_F(CurrentValueTextsTest, KindsTwoToFiveReadTableCWithTheirChannelOrder) {
  Start();
  const SmnCase Cases[] = {{2, 0x150000}, {5, 0x150000}, {3, 0x50000}, {4, 0x50000}};
  for (const SmnCase &C : Cases) {
    // The kind changes after Start(), so a lookup has to follow the present kind and not one
    // remembered from an earlier round.
    Sensors.PlatformKind = C.Kind;
    // The other base is channel B. Both values are written again each round because the channels
    // swap roles between kinds 5 and 3.
    UINT32 ChannelB = C.ChannelABase == 0x150000 ? 0x50000 : 0x150000;
    Memory.SetSmn(C.ChannelABase + 0x204, 0x2A);
    Memory.SetSmn(ChannelB + 0x204, 0x15);
    ASSERT_EQ(KindOf(2071), CURRENT_VALUE_KIND_TIMING) << int(C.Kind);
    EXPECT_EQ(Text(2071, 0), u"   42") << int(C.Kind);
    EXPECT_EQ(Text(2071, 1), u"   21") << int(C.Kind);
  }
  EXPECT_EQ(KindOf(2083), 0) << "not in table C";
}

TEST_F(CurrentValueTextsTest, VoltagesReadTheirInterfaceInVolts) {
  Start();
  // The fraction keeps its leading zeros, as 1005 mV shows, and the whole part may have two
  // digits.
  const std::pair<uint32_t, std::u16string> Cases[] = {
      {1200, u"1.200V"}, {1050, u"1.050V"}, {1005, u"1.005V"}, {0, u"0.000V"}, {12345, u"12.345V"}};
  for (const auto &[Millivolts, Expected] : Cases) {
    Sensors.Readouts[1894] = Millivolts;
    EXPECT_EQ(KindOf(1894), CURRENT_VALUE_KIND_VOLTAGE);
    EXPECT_EQ(Text(1894, 255), Expected) << Millivolts;
  }
  Sensors.MemoryMillivolts = 1350;
  EXPECT_EQ(Text(2002, 255), u"1.350V") << "the memory voltage interface";
  Sensors.Readouts[2011] = 1800;
  EXPECT_EQ(Text(2011, 255), u"1.800V") << "the first of its two rows";
}

TEST_F(CurrentValueTextsTest, AMissingVoltageInterfaceReadsZero) {
  Sensors.SetMode(sim::BoardSensors::Part::Readouts, sim::BoardSensors::Mode::Missing);
  Start();
  // A missing interface still counts as success; Text() checks the status too.
  EXPECT_EQ(Text(1894, 255), u"0.000V");
}

TEST_F(CurrentValueTextsTest, OtherQuestionsHaveNoCurrentValue) {
  Sensors.PlatformKind = 7;
  Start();
  UINT8 Kind = 9;
  EXPECT_FALSE(HasCurrentValueText(2071, &Kind)) << "a kind without register tables";
  // Under the same kind 7 a voltage question still has a value, so only the timing questions
  // depend on the platform kind.
  EXPECT_TRUE(HasCurrentValueText(2025, &Kind));
  EXPECT_EQ(Kind, CURRENT_VALUE_KIND_VOLTAGE);
  EXPECT_FALSE(HasCurrentValueText(1000, &Kind));
}

}  // namespace
}  // namespace hwmon::testing
