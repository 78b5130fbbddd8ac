// kova-sim runs of the post logo on the sample board: the quiet-boot logo
// at its placement with the badge and the setup prompt, the boot graphics
// table in the summary, the text post screen's logo, and logos of the
// user's (--logo) written by the system's encoders.
#include <png.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Guid/GlobalVariable.h"
#include "sim/Text.h"
#include "sim/board/BoardLogos.h"
#include "tests/gfx/EncodedPictures.h"
#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

// A screenshot as an RGB picture.
std::optional<encpic::Picture> LoadPng(const std::string &Path) {
  png_image Image = {};
  Image.version = PNG_IMAGE_VERSION;
  // libpng's simplified reader works in two steps: this call reads only the header, which gives
  // the size for the buffer, and the finish call below decodes the pixels. The version field has
  // to be set before it.
  if (!png_image_begin_read_from_file(&Image, Path.c_str())) {
    return std::nullopt;
  }
  // The format has to be set before PNG_IMAGE_SIZE is used, as the size depends on it: at 3 bytes
  // a pixel, 640 x 480 needs 921600 bytes.
  Image.format = PNG_FORMAT_RGB;
  encpic::Picture P;
  P.Width = int(Image.width);
  P.Height = int(Image.height);
  P.Rgb.resize(PNG_IMAGE_SIZE(Image));
  // A row stride of 0 means rows packed without padding, which matches how the buffer was sized.
  if (!png_image_finish_read(&Image, nullptr, P.Rgb.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return P;
}

// Each test runs the simulator in one quiet-boot mode and checks its screenshot, its summary or
// both. Mode 0 gives the text post screen, mode 1 the logo without a graphics table, and mode 2
// the logo with a BGRT table.
class PostLogoRunTest : public KovaSimTest {
 protected:
  void SetUp() override {
    KovaSimTest::SetUp();
    // djpeg makes the reference pictures and cjpeg the users' logos. A skip raised in SetUp keeps
    // the test body from running at all.
    if (!encpic::HaveTool("djpeg") || !encpic::HaveTool("cjpeg")) {
      GTEST_SKIP() << "libjpeg-turbo-progs is not installed";
    }
  }
  // A run whose script takes a screenshot during the post wait.
  SimRun RunWithShot(const std::string &Arguments, const std::string &Shot) {
    // One second falls inside the board's three-second wait, so the post screen is still up when
    // the shot is taken.
    std::string Script = WriteFile("shot.txt", "wait 1\nscreenshot " + Shot + "\n");
    return RunKovaSim("--script " + Script + " --max-seconds 30 " + Arguments);
  }
  // The vars file of a run that boots the sample OS first.
  std::string BootNextSampleOs() {
    std::string Vars = Dir + "/vars.txt";
    // The first run creates and seeds the store; the BootNext line is then appended to it.
    SimRun Seed = RunKovaSim("--vars " + Vars + " --max-seconds 30");
    EXPECT_EQ(Seed.ExitCode, 0);
    uint16_t Next = 2;
    // A line holds GUID, attributes, name and data. Attributes 7 are non-volatile, boot service
    // and runtime access; the name is 8 UTF-16 characters, 16 bytes without a terminator; the
    // value 2 is stored low byte first, as 0200.
    std::ofstream(Vars, std::ios::app) << GuidToString(gEfiGlobalVariableGuid) << " 00000007 "
                                       << HexBytes(u"BootNext", 16) << " " << HexBytes(&Next, 2) << "\n";
    return Vars;
  }
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
  // The logo's pixels on the screen against djpeg's decode of the file.
  encpic::Difference LogoOnScreen(const encpic::Picture &Shot, const std::vector<uint8_t> &Jpeg, int Left, int Top) {
    encpic::Workspace Work;
    // The options pick plain chroma upsampling and the accurate integer DCT, so the reference does
    // not depend on djpeg's defaults.
    encpic::Picture Reference = Work.Decode(Jpeg, "djpeg -nosmooth -dct int -ppm %in > %out");
    EXPECT_GT(Reference.Width, 0);
    // Compare asks for pixels in the logo's own coordinates; the lambda moves them to the logo's
    // place on the screen.
    return encpic::Compare(Reference,
                           [&](int X, int Y, int C) { return Shot.At(Left + X, Top + Y)[C]; });
  }
};

TEST_F(PostLogoRunTest, TheQuietBootLogoTheBadgeAndThePromptAreOnTheScreen) {
  std::string Shot = Dir + "/logo.png";
  SimRun R = RunWithShot("--quiet-boot 1", Shot);
  ASSERT_EQ(R.ExitCode, 0) << R.Summary;
  EXPECT_TRUE(Has(R, "\"faults\":0")) << R.Summary;
  std::optional<encpic::Picture> Screen = LoadPng(Shot);
  ASSERT_TRUE(Screen.has_value());
  // The coordinates below are worked out for a 640 pixel wide screen, so another width ends the
  // test here.
  ASSERT_EQ(Screen->Width, 640);
  // 640 x 320 on 640 x 480 is larger than 40 %: centred both ways.
  encpic::Difference D = LogoOnScreen(*Screen, QuietBootLogoJpeg(), 0, (480 - 320) / 2);
  EXPECT_TRUE(encpic::WithinJpegTolerance(D)) << D.Max << " " << D.Mean;
  // The badge, right bottom, 16 in from both edges.
  std::vector<uint32_t> Badge = BadgePixels();
  // Only the badge's top left pixel is compared, packed as 0xRRGGBB like the board's pixel arrays.
  const uint8_t *Corner = Screen->At(640 - 16 - int(kBadgeWidth), 480 - 16 - int(kBadgeHeight));
  EXPECT_EQ(uint32_t(Corner[0] << 16 | Corner[1] << 8 | Corner[2]), Badge[0]);
  // The prompt: grey text in the rows 60 pixels above the bottom.
  int Grey = 0;
  // Rows 401 to 419, the height of one 19-pixel text cell.
  for (int Y = 480 - 60 - 19; Y < 480 - 60; Y++) {
    for (int X = 0; X < 640; X++) {
      const uint8_t *P = Screen->At(X, Y);
      Grey += P[0] == 0x98 && P[1] == 0x98 && P[2] == 0x98;
    }
  }
  // A lower bound rather than an exact count, so the prompt's wording may change.
  EXPECT_GT(Grey, 100);
  EXPECT_TRUE(Has(R, "\"acpi_tables\":[]")) << R.Summary;
}

TEST_F(PostLogoRunTest, ANativeModeLogoLeavesItsTableDisplayedForTheLoader) {
  std::string Vars = BootNextSampleOs();
  // The expected place follows from the limits 768 x 432, 40 % of the screen. The width binds
  // first, at a factor of 1.2, giving 768 x 384. Left is (1920 - 768) / 2 = 576; top is 412, the
  // 38.2 % line, less half the height, 192, which is 220.
  SimRun R = RunKovaSim("--vars " + Vars + " --quiet-boot 2 --max-seconds 30 --acpi-dump " + Dir);
  ASSERT_EQ(R.ExitCode, 0) << R.Summary;
  EXPECT_TRUE(Has(R, "\"booted\":\"SATA SSD:\\\\EFI\\\\SAMPLEOS\\\\LOADER.EFI\"")) << R.Summary;
  // The display went to the monitor's native 1920 x 1080 first: the board's
  // 640 x 320 logo, scaled into 40 % of it, sits at (576, 220).
  EXPECT_TRUE(Has(R, "{\"signature\":\"BGRT\",\"oem_id\":\"_KOVA_\",\"length\":56,\"checksum_ok\":true,\"status\":1,"
                     "\"x\":576,\"y\":220}"))
      << R.Summary;
  std::ifstream Dumped(Dir + "/BGRT-1.dat", std::ios::binary);
  EXPECT_TRUE(Dumped.good());
}

TEST_F(PostLogoRunTest, EnteringSetupClearsTheDisplayedBit) {
  std::string Script = WriteFile("setup.txt", "wait 1\nF2\nwait 3\nEscape\nwait 1\nEnter\nwait 3\n");
  SimRun R = RunKovaSim("--script " + Script + " --quiet-boot 2 --max-seconds 60");
  ASSERT_EQ(R.ExitCode, 0) << R.Summary;
  EXPECT_TRUE(Has(R, "\"setup_runs\":1")) << R.Summary;
  // The table stays in place and only its status drops from 1 to 0. A changed status byte changes
  // the table's sum, so checksum_ok also shows that the checksum was brought up to date.
  EXPECT_TRUE(Has(R, "\"signature\":\"BGRT\",\"oem_id\":\"_KOVA_\",\"length\":56,\"checksum_ok\":true,\"status\":0"))
      << R.Summary;
}

TEST_F(PostLogoRunTest, TheTextPostScreenShowsItsLogoAtTheTextAreasCorner) {
  std::string Shot = Dir + "/text.png";
  SimRun R = RunWithShot("--quiet-boot 0", Shot);
  ASSERT_EQ(R.ExitCode, 0) << R.Summary;
  std::optional<encpic::Picture> Screen = LoadPng(Shot);
  ASSERT_TRUE(Screen.has_value());
  std::vector<uint32_t> Logo = PostScreenLogoPixels();
  // 80 x 25 cells of 8 x 19 pixels, centred on 640 x 480.
  const int Left = (640 - 80 * 8) / 2, Top = (480 - 25 * 19) / 2;
  // Left is 0 and Top is 2, as 5 spare rows halve to 2 in integer division. The logo is drawn from
  // raw pixels, so every one must match, with no JPEG tolerance.
  int Same = 0;
  for (uint32_t Y = 0; Y < kPostScreenLogoHeight; Y++) {
    for (uint32_t X = 0; X < kPostScreenLogoWidth; X++) {
      const uint8_t *P = Screen->At(Left + int(X), Top + int(Y));
      Same += uint32_t(P[0] << 16 | P[1] << 8 | P[2]) == Logo[Y * kPostScreenLogoWidth + X];
    }
  }
  EXPECT_EQ(Same, int(kPostScreenLogoWidth * kPostScreenLogoHeight));
}

TEST_F(PostLogoRunTest, AtFourKThePromptIsTheBoardsImage) {
  std::string Shot = Dir + "/4k.png";
  SimRun R = RunWithShot("--display 3840x2160 --quiet-boot 1", Shot);
  ASSERT_EQ(R.ExitCode, 0) << R.Summary;
  EXPECT_TRUE(Has(R, "\"faults\":0")) << R.Summary;
  std::optional<encpic::Picture> Screen = LoadPng(Shot);
  ASSERT_TRUE(Screen.has_value());
  ASSERT_EQ(Screen->Width, 3840);
  // Centre bottom, unscaled: its pixels exactly.
  std::vector<uint32_t> Prompt = LargeScreenPromptPixels();
  // Top puts the image's last row on the screen's last row, 2159.
  const int Left = (3840 - int(kLargeScreenPromptWidth)) / 2, Top = 2160 - int(kLargeScreenPromptHeight);
  int Same = 0;
  for (uint32_t Y = 0; Y < kLargeScreenPromptHeight; Y++) {
    for (uint32_t X = 0; X < kLargeScreenPromptWidth; X++) {
      const uint8_t *P = Screen->At(Left + int(X), Top + int(Y));
      Same += uint32_t(P[0] << 16 | P[1] << 8 | P[2]) == Prompt[Y * kLargeScreenPromptWidth + X];
    }
  }
  EXPECT_EQ(Same, int(kLargeScreenPromptWidth * kLargeScreenPromptHeight));
}

// One logo file to try: how it is made and whether the driver is expected to draw it or leave its
// place black.
struct UserLogo {
  const char *Name;
  const char *Encode;  // empty: damaged
  bool Drawn;
};

TEST_F(PostLogoRunTest, LogosOfTheUsersAreDrawnOrFallBackCleanly) {
  if (!encpic::HaveTool("convert")) {
    GTEST_SKIP() << "convert is not installed";
  }
  const UserLogo Cases[] = {
      {"4:2:0 odd size", "cjpeg -quality 90 -sample 2x2 %in > %out", true},
      {"4:4:4", "cjpeg -quality 90 -sample 1x1 %in > %out", true},
      {"restart markers", "cjpeg -quality 90 -sample 2x2 -restart 1 %in > %out", true},
      {"ImageMagick", "convert %in -quality 92 -sampling-factor 2x2 JPEG:%out", true},
      {"progressive", "cjpeg -progressive %in > %out", false},
      {"truncated", "", false},
  };
  encpic::Workspace Work;
  // Both sides are odd and no multiple of 16, so with 2x2 sampling the right and bottom blocks are
  // only partly filled: 203 is 12 * 16 + 11 and 101 is 6 * 16 + 5.
  encpic::Picture Source = encpic::Draw(encpic::kEdges, 203, 101);
  for (const UserLogo &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> File =
        Work.Encode(Source, Case.Encode[0] != 0 ? Case.Encode : "cjpeg %in > %out", "user.jpg");
    ASSERT_FALSE(File.empty());
    // The damaged case was encoded as a plain JPEG above and now loses its second half, so its
    // header is still there but its picture data ends early.
    if (Case.Encode[0] == 0) {
      File.resize(File.size() / 2);
    }
    std::string Path = WriteFile("user.jpg", File);
    std::string Shot = Dir + "/user.png";
    SimRun R = RunWithShot("--quiet-boot 1 --logo " + Path, Shot);
    ASSERT_EQ(R.ExitCode, 0) << R.Summary;
    EXPECT_TRUE(Has(R, "\"faults\":0")) << R.Summary;
    std::optional<encpic::Picture> Screen = LoadPng(Shot);
    ASSERT_TRUE(Screen.has_value());
    // Small enough for the 38.2 % line.
    int Left = (640 - 203) / 2, Top = 480 * 382 / 1000 - 101 / 2;
    // Left is 218 and Top is 183 - 50 = 133. A drawn logo is compared with djpeg's decode of the
    // same file, not with Source, so encoding losses do not count.
    if (Case.Drawn) {
      encpic::Difference D = LogoOnScreen(*Screen, File, Left, Top);
      EXPECT_TRUE(encpic::WithinJpegTolerance(D)) << D.Max << " " << D.Mean;
    } else {
      // The point (320, 183) lies in the middle of where the logo would be; the OR is 0 only if
      // all three channels are black.
      const uint8_t *Middle = Screen->At(320, Top + 50);
      EXPECT_EQ(Middle[0] | Middle[1] | Middle[2], 0);
    }
  }
}

}  // namespace
}  // namespace sim::testing
