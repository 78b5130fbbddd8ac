// The board descriptor's information and DIMM texts over the simulated
// board sensors: formats, warning bounds, missing and failing interfaces.
#include "hwmon/BoardDescriptor.h"

#include "tests/hwmon/HwmonTestSupport.h"

namespace hwmon::testing {
namespace {

// The helpers start with a null text because the two calls treat an old one differently:
// GetSystemInfoText replaces it, while GetDimmText leaves a text that is already there alone. Info
// also expects success; Dimm looks at the text alone.
class BoardDescriptorTest : public HwmonTest {
 protected:
  std::u16string Info(UINTN Index, UINT64 *Raw = nullptr) {
    CHAR16 *Text = nullptr;
    EXPECT_EQ(gBoardDescriptor.GetSystemInfoText(Index, &Text, Raw), EFI_SUCCESS);
    return Take(Text);
  }
  std::u16string Dimm(UINTN Slot) {
    CHAR16 *Text = nullptr;
    gBoardDescriptor.GetDimmText(Slot, &Text);
    return Take(Text);
  }
};

// Pins the constants of this board, so that a changed row or slot count is noticed here. The last
// two checks call through the record.
TEST_F(BoardDescriptorTest, IsOneRecordOfEighteenFieldsWithTheBoardsCounts) {
  EXPECT_EQ(gBoardDescriptor.ProcessorRowCount, 5u);
  EXPECT_EQ(gBoardDescriptor.MemoryRowCount, 3u);
  EXPECT_EQ(gBoardDescriptor.VoltageRowCount, 3u);
  EXPECT_EQ(gBoardDescriptor.FanCount, 2u);
  EXPECT_EQ(gBoardDescriptor.DimmSlotCount, 2u);
  EXPECT_EQ(gBoardDescriptor.LumoFanRowCount, 2u);
  EXPECT_EQ(gBoardDescriptor.StorageEntryCount, 5u);
  EXPECT_EQ(gBoardDescriptor.OptionalItem, 0u);
  EXPECT_FALSE(gBoardDescriptor.OptionalItemValue());
  EXPECT_EQ(gBoardDescriptor.ByteSetter(7), 0u);
}

struct SensorCase {
  UINTN Index;
  uint16_t Code;
  // Tenths of a degree for temperatures and thousandths of a volt for voltages.
  double Reading;
  std::u16string Text;
};

TEST_F(BoardDescriptorTest, ReadingsWarnOutsideTheirBounds) {
  Start();
  // The prefix put before a reading that is out of bounds.
  const std::u16string W = u"\x1b[;42;m";
  // Readings come in pairs on both sides of a bound. The temperatures warn from the bound itself,
  // 850 and 600. The supply voltages are good up to and including 10 percent either way, for
  // instance 2970 to 3630 for 3.3 V. For the core voltage the upper bound is tested, with 1630
  // still good.
  const SensorCase Cases[] = {
      {6, SENSOR_CPU_TEMPERATURE, 840, u"84\u00B0C"},   {6, SENSOR_CPU_TEMPERATURE, 850, W + u"85\u00B0C"},
      {7, SENSOR_BOARD_TEMPERATURE, 590, u"59\u00B0C"}, {7, SENSOR_BOARD_TEMPERATURE, 600, W + u"60\u00B0C"},
      {13, SENSOR_3V3, 2969, W + u"2.969 V"},           {13, SENSOR_3V3, 2970, u"2.970 V"},
      {13, SENSOR_3V3, 3630, u"3.630 V"},               {13, SENSOR_3V3, 3631, W + u"3.631 V"},
      {14, SENSOR_5V, 4499, W + u"4.499 V"},            {14, SENSOR_5V, 4500, u"4.500 V"},
      {14, SENSOR_5V, 5500, u"5.500 V"},                {14, SENSOR_5V, 5501, W + u"5.501 V"},
      {15, SENSOR_12V, 10799, W + u"10.799 V"},         {15, SENSOR_12V, 10800, u"10.800 V"},
      {15, SENSOR_12V, 13200, u"13.200 V"},             {15, SENSOR_12V, 13201, W + u"13.201 V"},
      {5, SENSOR_VCORE, 1630, u"1.630 V"},              {5, SENSOR_VCORE, 1631, W + u"1.631 V"},
  };
  for (const SensorCase &C : Cases) {
    // Set after Start and seen at once, so a text is made from a fresh reading on each call.
    Sensors.Set(C.Code, C.Reading);
    EXPECT_EQ(Info(C.Index), C.Text) << "index " << C.Index << " reading " << C.Reading;
  }
  // The memory voltage has its own field in the simulated sensors instead of a sensor code; 2000
  // is still good.
  Sensors.MemoryMillivolts = 2000;
  EXPECT_EQ(Info(10), u"2.000 V");
  Sensors.MemoryMillivolts = 2001;
  EXPECT_EQ(Info(10), W + u"2.001 V");
}

TEST_F(BoardDescriptorTest, RatiosKeepTheLeadingZerosOfTheirFraction) {
  Start();
  // The ratio is in thousandths and its trailing zeros are dropped. 36050 leaves a remainder of
  // 50, which must be written as 05; as a plain number it would read 36.5, the same as 36500.
  const std::pair<uint32_t, std::u16string> Cases[] = {
      {36000, u"36x"},    {36500, u"36.5x"},  {36250, u"36.25x"},
      {36125, u"36.125x"}, {36050, u"36.05x"}, {36005, u"36.005x"},
  };
  for (const auto &[Ratio, Text] : Cases) {
    Sensors.Processor.Ratio = Ratio;
    EXPECT_EQ(Info(4), Text) << Ratio;
  }
}

TEST_F(BoardDescriptorTest, ClocksAndMemoryComeFromTheProcessorRecord) {
  // The second value is in tenths of a megahertz, so 1003 reads as 100.3 MHz. The last two are the
  // memory's speed and size, which the text at index 8 joins.
  Sensors.Processor = {3700, 1003, 37000, 3200, 16384};
  Start();
  EXPECT_EQ(Info(2), u"3700 MHz");
  EXPECT_EQ(Info(3), u"100.3 MHz");
  EXPECT_EQ(Info(8), u"16384 MB (DDR4 3200MHz)");
  EXPECT_EQ(Info(9), u"3200 MHz");
  EXPECT_EQ(Info(11), u"0.000 V");
  EXPECT_EQ(Info(12), u"16384 MB");
  EXPECT_EQ(Info(0), u"QV72LM    BIOS Ver. 304");
}

TEST_F(BoardDescriptorTest, FanSpeedsWarnAtOrBelowTheirLowLimit) {
  Start();
  const std::u16string W = u"\x1b[;42;m";
  UINT64 Raw = 0;
  EXPECT_EQ(Info(16, &Raw), u"\x1b[;37;mN/A") << "a stopped fan";
  // With 5 in this byte the limit works out at 600 RPM, and a speed equal to the limit still
  // warns.
  Cache(u"Turvo")[4] = 5;
  // The fans follow the controller: hold the CPU fan's reading directly.
  Sensors.SetFanSpeedSource([](uint16_t Code) { return Code == SENSOR_CPU_FAN ? 600u : 601u; });
  EXPECT_EQ(Info(16, &Raw), W + u"600 RPM");
  // The raw value is the bare speed, whatever the text adds to it.
  EXPECT_EQ(Raw, 600u);
  Sensors.SetFanSpeedSource([](uint16_t) { return 601u; });
  EXPECT_EQ(Info(16), u"601 RPM");
  Cache(u"Turvo")[4] = 0;
  Sensors.SetFanSpeedSource([](uint16_t) { return 50u; });
  EXPECT_EQ(Info(16), u"50 RPM") << "no limit set";
  // Byte 4 is 0 at this point, so a warning at index 17 can come just from byte 22.
  Cache(u"Turvo")[22] = 9;
  EXPECT_EQ(Info(17), W + u"50 RPM") << "the chassis limit is byte 22";
  EXPECT_EQ(Info(21), u"\x1b[;37;mN/A") << "index 21 reads hardware value 19, which no sensor gives";
}

TEST_F(BoardDescriptorTest, BrandBreaksAtTheLastBlankOfItsFirstThirtyEightCharacters) {
  // Both blanks lie within the first 38 characters, and the later one, at 36, is replaced by the
  // line break. The length stays at 45 because nothing is inserted.
  std::string Long(45, 'x');
  Long[10] = ' ';
  Long[36] = ' ';
  Sensors.Brand = Long;
  Start();
  std::u16string Text = Info(1);
  ASSERT_EQ(Text.size(), 45u);
  EXPECT_EQ(Text[36], u'\n');
  EXPECT_EQ(Text[10], u' ');

  std::string Late(45, 'y');
  // Position 40 is beyond the first 38 characters, so this blank is no place to break and the text
  // stays on one line.
  Late[40] = ' ';
  Sensors.Brand = Late;
  EXPECT_EQ(Info(1).find(u'\n'), std::u16string::npos);
  Sensors.Brand = "Short Brand";
  // A brand this short keeps its blank; breaking is for names that do not fit.
  EXPECT_EQ(Info(1), u"Short Brand");
}

TEST_F(BoardDescriptorTest, MissingInterfacesGiveZerosAndAnEmptyBrand) {
  Sensors.SetMode(sim::BoardSensors::Part::Brand, sim::BoardSensors::Mode::Missing);
  Sensors.SetMode(sim::BoardSensors::Part::Sensor, sim::BoardSensors::Mode::Missing);
  Sensors.SetMode(sim::BoardSensors::Part::ProcessorInfo, sim::BoardSensors::Mode::Missing);
  Start();
  EXPECT_EQ(Info(1), u"");
  EXPECT_EQ(Info(2), u"0 MHz");
  // A ratio of 0 followed by its suffix, not the start of a hexadecimal number.
  EXPECT_EQ(Info(4), u"0x");
  EXPECT_EQ(Info(6), u"0\u00B0C");
  EXPECT_EQ(Info(16), u"\x1b[;37;mN/A");
  // Starts at 99 so that the 0 written for a missing sensor is visible; the status is still
  // success.
  UINT64 Value = 99;
  EXPECT_EQ(GetHardwareValue(3, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0u);
}

TEST_F(BoardDescriptorTest, IndexesWithoutATextGiveANullTextAndFreeTheOldOne) {
  Start();
  // The gaps on both sides of index 21, and one index far past the end.
  for (UINTN Index : {18u, 19u, 20u, 22u, 40u}) {
    // Has to come from the pool, because the call frees the old text before it sets the pointer to
    // null.
    CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(8));
    EXPECT_EQ(GetSystemInfoText(Index, &Text, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Text, nullptr) << Index;
  }
}

TEST_F(BoardDescriptorTest, WithoutTheCachedSetupOrTurvoTheTextStaysAsItWas) {
  Cache.Remove(u"Turvo");
  Start();
  // An array on the stack, which must not be freed. Without the cached variable the call leaves
  // the pointer alone and yet returns success, so a caller cannot tell from the status that
  // nothing was made.
  CHAR16 Old[] = u"old";
  CHAR16 *Text = Old;
  EXPECT_EQ(GetSystemInfoText(2, &Text, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text, Old);
}

TEST_F(BoardDescriptorTest, DimmTextsShowTheModuleRecord) {
  // The second slot has no module, so asking for its record fails although the interface exists.
  // That gives N/A, whereas a missing interface gives the bare label.
  Sensors.Modules = {sim::BoardSensors::Module(u"Kova 8GB", 8192, 3200), std::nullopt};
  Start();
  EXPECT_EQ(Dimm(0), u"\x1b[;37;mDIMM_A1: \x1b[;45;mKova 8GB 8192MB 3200MHz");
  EXPECT_EQ(Dimm(1), u"\x1b[;37;mDIMM_B1: \x1b[;45;mN/A") << "a failing member";
  CHAR16 Kept[] = u"kept";
  // A text that exists is kept as it is, so a caller who wants a new one must set the pointer to
  // null first.
  CHAR16 *Text = Kept;
  GetDimmText(0, &Text);
  EXPECT_EQ(Text, Kept) << "made once per text pointer";
}

TEST_F(BoardDescriptorTest, DimmTextWithoutTheInterfaceIsTheLabelAlone) {
  Sensors.SetMode(sim::BoardSensors::Part::MemoryModule, sim::BoardSensors::Mode::Missing);
  Start();
  EXPECT_EQ(Dimm(1), u"\x1b[;37;mDIMM_B1: \x1b[;45;m");
}

TEST_F(BoardDescriptorTest, AnUnterminatedModuleNameIsCutWhereTheSizeFieldBegins) {
  // The name fills its field to the last character and leaves no room for a terminator. Reading on
  // until a zero would run into the size that follows.
  MEMORY_MODULE_RECORD Record = sim::BoardSensors::Module(std::u16string(MEMORY_MODULE_NAME_CHARS, u'N'), 4096, 2666);
  Sensors.Modules = {Record};
  Start();
  std::u16string Text = Dimm(0);
  std::u16string Prefix = u"\x1b[;37;mDIMM_A1: \x1b[;45;m";
  // 80 characters of text: the prefix, then as much of the name as fits.
  ASSERT_EQ(Text.substr(0, Prefix.size()), Prefix);
  std::u16string Rest = Text.substr(Prefix.size());
  // The blank right after the last N shows that the copy stopped at the end of the field.
  EXPECT_EQ(Rest.substr(0, MEMORY_MODULE_NAME_CHARS + 1), std::u16string(MEMORY_MODULE_NAME_CHARS, u'N') + u" ")
      << "nothing of the size field read as name";
  // The bound counts the prefix too, so a long name costs the end of the text, where the size and
  // speed stand.
  EXPECT_EQ(Text.size(), 80u) << "cut by the text's bound";
}

TEST_F(BoardDescriptorTest, PagesSlideUnlessSetupByte460IsSet) {
  Start();
  EXPECT_TRUE(IsPageAnimationEnabled());
  // Changed after Start and effective at once, so the byte is read on each call.
  Cache(u"Setup")[460] = 1;
  EXPECT_FALSE(IsPageAnimationEnabled());
  Cache.Remove(u"Setup");
  // Without the cached variable the answer is the same as for a byte of 0: the pages slide.
  EXPECT_TRUE(IsPageAnimationEnabled());
}

}  // namespace
}  // namespace hwmon::testing
