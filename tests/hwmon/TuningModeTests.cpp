// The system tuning mode in "Setup" byte 459 and its mirror bytes of the
// memory overclocking settings.
#include "hwmon/TuningMode.h"

#include "engine/forms/PageSubmit.h"
#include "tests/hwmon/HwmonTestSupport.h"

namespace hwmon::testing {
namespace {

class TuningModeTest : public HwmonTest {
 protected:
  // Returns a reference, so a test can both plant mirror bytes and read them back.
  Bytes &Oc() { return Cache(u"VARSTORE_OCMR_SETTINGS_NAME", gOcSettingsVariableGuid); }
  UINT8 Mode() {
    // 0xEE lies outside the four modes, so a getter that succeeded without writing the mode would
    // fail the caller's comparison.
    UINT8 Mode = 0xEE, Count = 0;
    EXPECT_EQ(GetSystemTuningMode(&Mode, &Count), EFI_SUCCESS);
    EXPECT_EQ(Count, 4);
    return Mode;
  }
};

TEST_F(TuningModeTest, SettingAModeMirrorsItAndAsksForAReset) {
  Start();
  gResetRequired = 0;
  EXPECT_EQ(SetSystemTuningMode(2), EFI_SUCCESS);
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(Oc()[20], 0);
  EXPECT_EQ(Oc()[15], 1);
  EXPECT_EQ(gResetRequired, 1);
  gResetRequired = 0;
  // No mode writes 9 to byte 20, so the 9 survives only if the second call skips the mirror step.
  Oc()[20] = 9;
  EXPECT_EQ(SetSystemTuningMode(2), EFI_SUCCESS);
  EXPECT_EQ(gResetRequired, 0) << "an equal mode changes nothing";
  EXPECT_EQ(Oc()[20], 9);
}

TEST_F(TuningModeTest, EachModeHasItsMirrorBytes) {
  Start();
  // Mode 3 expects 7 and 8, the values planted before each pass: it leaves both bytes as they
  // were.
  const struct {
    UINT8 Mode, Byte20, Byte15;
  } Cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {3, 7, 8}};
  for (const auto &C : Cases) {
    Oc()[20] = 7;
    Oc()[15] = 8;
    Cache(u"Setup")[459] = C.Mode;
    ApplySystemTuningMode();
    EXPECT_EQ(Oc()[20], C.Byte20) << int(C.Mode);
    EXPECT_EQ(Oc()[15], C.Byte15) << int(C.Mode);
  }
}

TEST_F(TuningModeTest, AnOutsideChangeOfTheMirrorBytesFallsBackToCustom) {
  Start();
  SetSystemTuningMode(1);
  CheckOcSettingsChanged();
  EXPECT_EQ(Mode(), 1);
  // Mode 1 mirrors as 0 and 0. Moving byte 15 to 1 behind the setter's back is what the next check
  // has to notice.
  Oc()[15] = 1;
  CheckOcSettingsChanged();
  EXPECT_EQ(Mode(), TUNING_MODE_CUSTOM);
}

TEST_F(TuningModeTest, TheFirstCheckRemembersBeforeComparing) {
  Start();
  Cache(u"Setup")[459] = 0;
  Oc()[20] = 1;
  CheckOcSettingsChanged();
  EXPECT_EQ(Mode(), 0);
}

TEST_F(TuningModeTest, NothingHappensWithoutTheEngineAccessInterface) {
  WithEngineAccess = false;
  Start();
  UINT8 Mode = 0, Count = 0;
  EXPECT_NE(GetSystemTuningMode(&Mode, &Count), EFI_SUCCESS);
  gResetRequired = 0;
  EXPECT_NE(SetSystemTuningMode(2), EFI_SUCCESS);
  EXPECT_EQ(gResetRequired, 0);
  // Neither call returns a status, so the test only shows that both come back.
  CheckOcSettingsChanged();
  RememberOcSettings();
}

}  // namespace
}  // namespace hwmon::testing
