// The front end's display mode: the monitor's preferred resolution when
// the quiet-boot byte asks for the native mode.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/DisplayMode.h"
#include "sim/Machine.h"
#include "sim/devices/Display.h"
#include "sim/services/VariableStore.h"

namespace {

// Both tests store the quiet-boot record under this GUID together with the name ZORVLOSetup.
constexpr EFI_GUID kPasswordRecordGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};

struct ModeCase {
  const char *Name;
  std::vector<sim::GraphicsMode> Modes;
  UINT32 NativeWidth, NativeHeight;
  int QuietBoot;  // -1: no record
  size_t EdidSize;  // 0: the whole generated block
  UINT32 ExpectWidth, ExpectHeight;
};

// 2560 x 1440 and 1920 x 1080 are both 16:9, so the second case takes 1920 x 1080 though the exact
// size is not offered. Without that entry no listed mode is 16:9 and 1024 x 768 is expected. The
// cases that keep the mode expect 640 x 480, the first entry of their list.
const ModeCase kCases[] = {
    {"the native mode", {{640, 480}, {1024, 768}, {1920, 1080}, {1280, 1024}}, 1920, 1080, 2, 0, 1920, 1080},
    {"the same aspect ratio", {{640, 480}, {1024, 768}, {1920, 1080}}, 2560, 1440, 2, 0, 1920, 1080},
    {"1024 x 768 without a match", {{640, 480}, {1024, 768}, {1280, 1024}}, 2560, 1440, 2, 0, 1024, 768},
    {"a short EDID block has no preferred mode", {{640, 480}, {1024, 768}, {1920, 1080}}, 1920, 1080, 2, 100, 1024,
     768},
    {"another quiet-boot byte keeps the mode", {{640, 480}, {1024, 768}, {1920, 1080}}, 1920, 1080, 1, 0, 640, 480},
    {"no record keeps the mode", {{640, 480}, {1920, 1080}}, 1920, 1080, -1, 0, 640, 480},
};

TEST(DisplayModeTest, TheModeFollowsTheMonitorsPreferredResolution) {
  for (const ModeCase &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    // A new machine for each case, so that no stored record or chosen mode reaches the next one.
    sim::Machine M;
    sim::DisplayConfig Config;
    Config.Modes = Case.Modes;
    Config.NativeWidth = Case.NativeWidth;
    Config.NativeHeight = Case.NativeHeight;
    // The block is cut to 100 bytes while 1920 x 1080 stays in the mode list. The expected 1024 x
    // 768 therefore shows that the native size was not taken from the short block.
    if (Case.EdidSize != 0) {
      std::vector<UINT8> Edid = sim::MakeEdid(Case.NativeWidth, Case.NativeHeight);
      Edid.resize(Case.EdidSize);
      Config.Edid = Edid;
    }
    sim::Display &D = M.OwnForBoot<sim::Display>(Config);
    ASSERT_EQ(D.Install(), EFI_SUCCESS);
    if (Case.QuietBoot >= 0) {
      std::vector<UINT8> Record(81, 0);
      // The byte that decides is the last of the 81, at offset 80; the rest of the record stays
      // zero.
      Record[80] = UINT8(Case.QuietBoot);
      M.Variables().SetVariable(u"ZORVLOSetup", &kPasswordRecordGuid, 7, Record.size(), Record.data());
    }
    SelectDisplayMode();
    EXPECT_EQ(D.Width(), Case.ExpectWidth);
    EXPECT_EQ(D.Height(), Case.ExpectHeight);
    EXPECT_EQ(D.Counters().BltRejected, 0u);
  }
}

TEST(DisplayModeTest, WithoutEdidNothingHappens) {
  sim::Machine M;
  sim::DisplayConfig Config;
  Config.EdidActive = false;
  sim::Display &D = M.OwnForBoot<sim::Display>(Config);
  ASSERT_EQ(D.Install(), EFI_SUCCESS);
  std::vector<UINT8> Record(81, 0);
  // The record asks for the native mode, so only the missing EDID can account for the zero counts
  // below: no mode set and nothing drawn.
  Record[80] = 2;
  M.Variables().SetVariable(u"ZORVLOSetup", &kPasswordRecordGuid, 7, Record.size(), Record.data());
  SelectDisplayMode();
  EXPECT_EQ(D.Counters().SetMode, 0u);
  EXPECT_EQ(D.Counters().Blt, 0u);
}

}  // namespace
