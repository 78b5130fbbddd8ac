// kova-sim as firmware developers and later checks use it: scripted runs
// of the sample board, ended by a one-line JSON summary.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Guid/GlobalVariable.h"
#include "sim/devices/GlyphFont.h"
#include "sim/Text.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/board/BoardPostMessages.h"
#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

class SimulatorTest : public KovaSimTest {
 protected:
  // With the stand-in driver, whose boot flow walks the platform's boot
  // road; SimDriver runs the setup driver itself.
  SimRun Sim(const std::string &Arguments) {
    return SimDriver("--driver " + std::string(KOVA_BUILD_DIR) + "/sim/kova-standin.so " + Arguments);
  }
  SimRun SimDriver(const std::string &Arguments) { return RunKovaSim(Arguments); }

  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
};

// A screenshot, as RGB pixels.
struct Screenshot {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgb;

  uint32_t Pixel(uint32_t X, uint32_t Y) const {
    const uint8_t *P = &Rgb[(static_cast<size_t>(Y) * Width + X) * 3];
    return P[0] << 16 | P[1] << 8 | P[2];
  }

  static std::optional<Screenshot> Load(const std::string &Path) {
    png_image Image = {};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, Path.c_str())) {
      return std::nullopt;
    }
    Image.format = PNG_FORMAT_RGB;
    Screenshot Shot;
    Shot.Width = Image.width;
    Shot.Height = Image.height;
    Shot.Rgb.resize(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, Shot.Rgb.data(), 0, nullptr)) {
      return std::nullopt;
    }
    return Shot;
  }

  // Where the text is drawn in the console font, one colour on another:
  // the top left corner of its first cell.
  std::optional<std::pair<uint32_t, uint32_t>> Find(const std::string &Text) const {
    std::u16string Chars = FromUtf8(Text);
    uint32_t TextWidth = static_cast<uint32_t>(Chars.size()) * GlyphFont::kNarrowWidth;
    for (uint32_t Y = 0; Y + GlyphFont::kHeight <= Height; Y++) {
      for (uint32_t X = 0; X + TextWidth <= Width; X++) {
        if (DrawnAt(Chars, X, Y)) {
          return std::make_pair(X, Y);
        }
      }
    }
    return std::nullopt;
  }

 private:
  bool DrawnAt(const std::u16string &Chars, uint32_t X, uint32_t Y) const {
    std::optional<uint32_t> Ink;
    std::optional<uint32_t> Paper;
    for (size_t K = 0; K < Chars.size(); K++) {
      const GlyphFont::Glyph &G = GlyphFont::Instance().Get(Chars[K]);
      for (int Row = 0; Row < GlyphFont::kHeight; Row++) {
        for (int Column = 0; Column < GlyphFont::kNarrowWidth; Column++) {
          uint32_t P = Pixel(X + static_cast<uint32_t>(K) * GlyphFont::kNarrowWidth + Column, Y + Row);
          std::optional<uint32_t> &Want = G.Pixel(Column, Row) ? Ink : Paper;
          if (!Want) {
            Want = P;
          } else if (*Want != P) {
            return false;
          }
        }
      }
    }
    return Ink && Paper && *Ink != *Paper;
  }
};

constexpr const char *kSampleOs = R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")";
constexpr const char *kNetwork = R"("booted":"Onboard LAN:network boot image")";

TEST_F(SimulatorTest, TheSetupDriverWaitsOutItsTimeOutAndBootsTheFirstWorkingOption) {
  SimRun R = SimDriver("");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // Post key interface on its own handle; post services, form browser and
  // boot logo on the post handle; the marks of the drive scan; then the
  // boot flow's notifications.
  EXPECT_TRUE(Has(R, R"("protocols_installed":["42544f90-b0c2-42f2-884d-2769ae6599c5",)"
                     R"("8a91b1e1-56c7-4adc-abeb-1c2ca1729eff","b9d4c360-bcfb-4f9b-9298-53c136982258",)"
                     R"("73905351-eb4d-4637-a83b-d1bf6c1c48eb","1fd29be6-70d0-42a4-a6e7-e5d10e6ac376",)"
                     R"("6de538e4-e391-4881-806c-c8f966fbee35","fef8e123-4a35-404c-9495-dcce763711ef",)"))
      << R.Summary;
  // The broken loader returned an error; the sample OS took over after
  // the board's three seconds.
  EXPECT_TRUE(Has(R, R"("status_codes":["0x03051001","0x03051003","0x03051001"])")) << R.Summary;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("virtual_seconds":3.0)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("ended":"booted")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("setup_runs":0)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(SimulatorTest, F2DuringTheTimeOutEntersTheSetupDriversSetup) {
  std::string Script = WriteFile("f2.txt",
                                 "wait 1\n"
                                 "F2\n"
                                 "wait 5\n"
                                 "Enter\n");
  SimRun R = SimDriver("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // Setup is entered once (its progress code first) and left with Enter;
  // then the boot goes on.
  EXPECT_TRUE(Has(R, R"("status_codes":["0x03050007","0x03051001","0x03051003","0x03051001"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("setup_runs":1)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("virtual_seconds":6.0)")) << R.Summary;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
}

TEST_F(SimulatorTest, APlainRunBootsTheFirstWorkingOptionAfterTheTimeOut) {
  SimRun R = Sim("");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_EQ(R.Summary.front(), '{');
  EXPECT_EQ(R.Summary.back(), '}');
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("reset":null)")) << R.Summary;
  // The broken loader was launched first and failed.
  EXPECT_TRUE(Has(R, R"("status_codes":["0x03051001","0x03051001"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("protocols_installed":["8a91b1e1-56c7-4adc-abeb-1c2ca1729eff"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("virtual_seconds":3.0)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("ended":"booted")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("post_calls":[])")) << R.Summary;
}

TEST_F(SimulatorTest, AScriptTypesKeysOnTheVirtualTimelineAndTakesScreenshots) {
  std::string Shot = Dir + "/during.png";
  std::string Script = WriteFile("keys.txt",
                                 "# enter the stand-in's setup, look, then go on\n"
                                 "wait 1\n"
                                 "F2\n"
                                 "wait 10\n"
                                 "screenshot " + Shot + "\n"
                                 "Enter\n");
  SimRun R = Sim("--script " + Script + " --screenshot " + Dir + "/end.png");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  // Setup held the boot for the ten seconds until Enter.
  EXPECT_TRUE(Has(R, R"("virtual_seconds":11.0)")) << R.Summary;
  EXPECT_TRUE(Has(R, "\"screenshots\":[\"" + Shot + "\",\"" + Dir + "/end.png\"]")) << R.Summary;
  std::ifstream Png(Shot, std::ios::binary);
  char Magic[8] = {};
  Png.read(Magic, 8);
  EXPECT_EQ(std::string(Magic + 1, 3), "PNG");
}

// Script lines that type the keys as a person does, a fifth of a second
// apart: the driver takes one key per read and drops what piled up.
std::string Typed(const std::vector<std::string> &Keys) {
  std::string Lines;
  for (const std::string &Key : Keys) {
    Lines += "wait 0.2\n" + Key + "\n";
  }
  return Lines;
}

TEST_F(SimulatorTest, ScriptedPopupsOfThePostServicesReadTheKeysTypedAfterThem) {
  std::string Shot = Dir + "/post.png";
  std::string Script = WriteFile("popups.txt",
                                 "wait 1\n"
                                 "screenshot " + Shot + "\n"
                                 "post messagebox 2 Network boot | Boot from the network?\n" +
                                 Typed({"Right", "Enter"}) +
                                 "post entry Owner | Name | Asset tag\n" +
                                 Typed({"K", "o", "v", "a", "Enter", "1", "2", "Enter"}) +
                                 "post select Boot device | SATA SSD | USB stick | Network\n" +
                                 Typed({"Down", "Enter"}));
  SimRun R = SimDriver("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // The driver offers its selection popup only once its boot flow runs,
  // which the post phase holds back.
  EXPECT_TRUE(Has(R, R"("post_calls":[{"line":3,"call":"messagebox","status":"Success","answer":1},)"
                     R"({"line":8,"call":"entry","status":"Success","texts":["Kova","12"]},)"
                     R"({"line":25,"call":"select","status":"Not Ready"}])"))
      << R.Summary;
  // The boot flow came after the popups and booted.
  EXPECT_TRUE(Has(R, R"("ended":"booted")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;

  // The board's own lines, one under the other on the post screen.
  std::optional<Screenshot> Post = Screenshot::Load(Shot);
  ASSERT_TRUE(Post);
  auto Name = Post->Find(std::string(BoardPostMessages::kBoardName) + ", firmware " +
                         BoardInterfaces::kFirmwareVersion);
  auto Hint = Post->Find(BoardPostMessages::kHotKeyHint);
  ASSERT_TRUE(Name && Hint);
  EXPECT_EQ(Hint->first, Name->first);
  EXPECT_EQ(Hint->second, Name->second + GlyphFont::kHeight);
}

TEST_F(SimulatorTest, TheStandInDeclinesThePostStepsAndBootsOnceThePostPhaseIsOver) {
  std::string Script = WriteFile("post.txt",
                                 "post message Checking the disks\n"
                                 "wait 1.5\n"
                                 "post messagebox 2 Network boot | Boot from the network?\n");
  SimRun R = Sim("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, R"("post_calls":[{"line":1,"call":"message","status":"Unsupported"},)"
                     R"({"line":3,"call":"messagebox","status":"Unsupported","answer":255}])"))
      << R.Summary;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  // The stand-in's three-second wait for F2 began when the post phase ended.
  EXPECT_TRUE(Has(R, R"("virtual_seconds":4.5)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("status_codes":["0x03051001","0x03051001"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(SimulatorTest, TheVariableStoreIsCreatedAndBootNextIsBootedOnceThenDeleted) {
  std::string Vars = Dir + "/vars.txt";
  SimRun First = Sim("--vars " + Vars);
  ASSERT_EQ(First.ExitCode, 0);
  std::ifstream In(Vars);
  std::stringstream Contents;
  Contents << In.rdbuf();
  EXPECT_NE(Contents.str().find(HexBytes(u"BootOrder", 18)), std::string::npos) << "seeded into the new store";

  // BootNext = 0004, the onboard network.
  std::ofstream(Vars, std::ios::app) << GuidToString(gEfiGlobalVariableGuid) << " 00000007 "
                                     << HexBytes(u"BootNext", 16) << " 0400\n";
  SimRun Second = Sim("--vars " + Vars);
  EXPECT_TRUE(Has(Second, kNetwork)) << Second.Summary;
  EXPECT_TRUE(Has(Second, R"("variables_written":["BootNext"])")) << Second.Summary;
  SimRun Third = Sim("--vars " + Vars);
  EXPECT_TRUE(Has(Third, kSampleOs)) << Third.Summary;
}

// The board's scripted setup change, without its screenshots.
std::string SetupChangeScript() {
  std::ifstream In(std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/setup-change.txt");
  std::string Out;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("screenshot ", 0) != 0) {
      Out += Line + "\n";
    }
  }
  return Out;
}

TEST_F(SimulatorTest, ASettingChangedInSetupReachesItsDriverAndIsSaved) {
  std::string Script = SetupChangeScript();
  ASSERT_NE(Script.find("driver main setup | 0x2300 | value 3"), std::string::npos);
  std::string Vars = Dir + "/vars.txt";
  SimRun R = SimDriver("--vars " + Vars + " --script " + WriteFile("change.txt", Script));
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // DC (2) is sent with CHANGING; the driver's own PWM (3) comes back with
  // CHANGED and is what the save routes to the driver ("Turvo" byte 0,
  // the last of the value's hex digits).
  EXPECT_TRUE(Has(R, "main setup: Callback CHANGING(0x0) question 0x2300 type 0 value 02")) << R.Summary;
  EXPECT_TRUE(Has(R, "main setup: Callback CHANGED(0x1) question 0x2300 type 0 value 03")) << R.Summary;
  // Setup opens the form, reads the values in, hears the change, saves and
  // closes the form, in that order.
  std::vector<size_t> Order;
  for (const char *Call : {"FORM_OPEN(0x3) question 0x2300", "RETRIEVE(0x2) question 0x2300",
                           "CHANGING(0x0) question 0x2300", "&NAME=0054007500720076006f&",
                           "FORM_CLOSE(0x4) question 0x2300"}) {
    Order.push_back(R.Summary.find(Call));
    EXPECT_NE(Order.back(), std::string::npos) << Call;
  }
  EXPECT_TRUE(std::is_sorted(Order.begin(), Order.end())) << R.Summary;
  size_t Route = R.Summary.find("RouteConfig GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=0054007500720076006f&");
  ASSERT_NE(Route, std::string::npos) << R.Summary;
  size_t End = R.Summary.find(" -> Success", Route);
  ASSERT_NE(End, std::string::npos);
  EXPECT_EQ(R.Summary.substr(End - 2, 2), "03") << R.Summary.substr(Route, End - Route);
  EXPECT_TRUE(Has(R, R"("setup_runs":1)")) << R.Summary;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  // The driver keeps its buffer in the variable of the varstore.
  std::ifstream In(Vars);
  std::stringstream Contents;
  Contents << In.rdbuf();
  EXPECT_NE(Contents.str().find(HexBytes(u"Turvo", 10) + " 03"), std::string::npos) << Contents.str();
}

TEST_F(SimulatorTest, ADriverThatReadsUpdatesAndReentersFromItsCallbackLeavesSetupWhole) {
  // The same change, with a driver that reads its varstore through the
  // browser, asks for a nested SendForm and replaces its package list from
  // inside the CHANGING callback. The update is applied after the callback
  // returned, while the page stays on screen; the run must end as before
  // (under the sanitizers too).
  std::string Script = "driver main setup | 0x2300 | browser-read Turvo\n"
                       "driver main setup | 0x2300 | sendform\n"
                       "driver main setup | 0x2300 | update-package\n" +
                       SetupChangeScript();
  SimRun R = SimDriver("--vars " + Dir + "/vars.txt --script " + WriteFile("reenter.txt", Script));
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, "browser-read Turvo -> Success (0x0) 92 characters")) << R.Summary;
  EXPECT_TRUE(Has(R, "sendform -> Unsupported")) << R.Summary;
  EXPECT_TRUE(Has(R, "update-package -> Success (0x0)")) << R.Summary;
  EXPECT_TRUE(Has(R, "main setup: Callback CHANGED(0x1) question 0x2300 type 0 value 03")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("setup_runs":1)")) << R.Summary;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(SimulatorTest, AHoldingNoSubmitCheckStopsTheSaveAndSetupStaysOpen) {
  std::string Vars = Dir + "/vars.txt";
  ASSERT_EQ(SimDriver("--vars " + Vars).ExitCode, 0) << "the board seeds its drivers' variables";
  // The CPU fan's point 4 duty (byte 9 of "Turvo") above point 3's (byte
  // 6): the board's no-submit check holds.
  std::string Turvo;
  {
    std::ifstream In(Vars);
    for (std::string Line; std::getline(In, Line);) {
      std::istringstream Fields(Line);
      std::string Guid, Attributes, Name, Data;
      Fields >> Guid >> Attributes >> Name >> Data;
      if (Name == HexBytes(u"Turvo", 10)) {
        ASSERT_GE(Data.size(), 20u);
        Data.replace(12, 2, "50");
        Data.replace(18, 2, "5a");
        Turvo = Guid + " " + Attributes + " " + Name + " " + Data;
      }
    }
  }
  ASSERT_FALSE(Turvo.empty());
  std::ofstream(Vars, std::ios::app) << Turvo << "\n";
  // Save & Exit Setup, the error's OK, then Exit Without Saving.
  SimRun R = SimDriver("--vars " + Vars + " --script " +
                       WriteFile("nosubmit.txt", "wait 1\nF2\nwait 3\nDown\nwait 0.3\nEnter\nwait 1\nEnter\nwait 1\n"
                                                 "Enter\nwait 2\n"));
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, R"("setup_runs":1)")) << R.Summary;
  EXPECT_FALSE(Has(R, "RouteConfig")) << "nothing was saved: " << R.Summary;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(SimulatorTest, TheBltLogHoldsEveryCallOfTheRunAndTheSummaryCountsThem) {
  std::string Log = Dir + "/blt.jsonl";
  // Mouse steps and a modifier alone change nothing on the post screen.
  std::string Script = WriteFile("mouse.txt",
                                 "wait 0.5\n"
                                 "pointer 100 100\n"
                                 "click 200 150\n"
                                 "drag 10 10 50 50 4\n"
                                 "wheel down\n"
                                 "Shift\n");
  SimRun R = SimDriver("--script " + Script + " --blt-log " + Log);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  std::ifstream In(Log);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    Lines.push_back(Line);
  }
  ASSERT_FALSE(Lines.empty());
  EXPECT_TRUE(Has(R, "\"blt_calls\":" + std::to_string(Lines.size()) + ",")) << R.Summary;
  EXPECT_EQ(Lines[0].rfind("{\"seq\":1,\"time\":", 0), 0u) << Lines[0];
  EXPECT_NE(Lines.back().find("\"seq\":" + std::to_string(Lines.size()) + ","), std::string::npos);
  // The post screen's flushes write whole rows of the 640 x 480 screen.
  EXPECT_EQ(R.Summary.find("\"blt_pixels\":0"), std::string::npos) << R.Summary;

  SimRun Plain = SimDriver("");
  EXPECT_TRUE(Has(Plain, "\"blt_calls\":" + std::to_string(Lines.size()) + ",")) << "the same run without a log";
}

TEST_F(SimulatorTest, BadInputIsReportedWithAnErrorAndStillEndsInTheSummary) {
  std::string Script = WriteFile("bad.txt", "F2\nwait soon\n");
  SimRun R = Sim("--script " + Script);
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Has(R, "line 2: 'wait' needs a number of seconds")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":null)")) << R.Summary;

  std::string Vars = WriteFile("vars.txt", "garbage\n");
  R = Sim("--vars " + Vars);
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Has(R, "malformed variable line")) << R.Summary;
  std::ifstream Kept(Vars);
  std::string Line;
  std::getline(Kept, Line);
  EXPECT_EQ(Line, "garbage") << "a store that does not load is left as it was";

  R = Sim("--frobnicate");
  EXPECT_EQ(R.ExitCode, 2);
}

// The sample capsule's flash from the USB stick, and capsules of one's own
// for the other roads of the text setup's "Update firmware from a file".
class FlashFromUsbTest : public SimulatorTest {
 protected:
  // The board's script with its screenshots written to the test's folder;
  // OwnFolder: a USB folder of one file, the second of the list.
  std::string FlashScript(bool OwnFolder = false) {
    std::ifstream In(std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/flash-from-usb.txt");
    std::string Out;
    int Skip = 0;
    for (std::string Line; std::getline(In, Line);) {
      if (Line.rfind("screenshot ", 0) == 0) {
        Line = "screenshot " + Dir + "/" + Line.substr(11);
      }
      if (Skip > 0) {
        Skip--;
        continue;
      }
      if (OwnFolder && Line.rfind("# stick's flash-driver.efi", 0) == 0) {
        Skip = 2;  // one Down and its wait
      }
      Out += Line + "\n";
    }
    return Out;
  }
  std::string Shot(const std::string &Name) { return Dir + "/flash-from-usb-" + Name + ".png"; }
  static bool Shows(const std::string &Path, const std::string &Text) {
    std::optional<Screenshot> Shot = Screenshot::Load(Path);
    return Shot && Shot->Find(Text).has_value();
  }
  // A capsule of a flash driver made with the driver tool's arguments, in
  // a USB folder of its own.
  std::string MakeCapsule(const std::string &DriverArguments) {
    std::string Folder = Dir + "/usb";
    std::string Build = KOVA_BUILD_DIR;
    std::string Command = "mkdir -p '" + Folder + "' && '" + Build + "/sim/kova-sim-flash-driver' --out '" + Dir +
                          "/driver.efi' " + DriverArguments + " && '" + Build +
                          "/tools/fvimage/kova-fvimage' --capsule --out '" + Folder +
                          "/TEST.CAP' --volume 5C0B7E2A-61D4-4A3F-8E27-903B4CA16D0E --file "
                          "97AF1D95-203C-42DE-A55A-D13EB7E5A55A --pe32 '" + Dir + "/driver.efi' --ui FlashDriver";
    EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
    return Folder;
  }
};

TEST_F(FlashFromUsbTest, TheSampleCapsuleIsFlashedAndTheBoardResetsIntoIt) {
  std::string Trace = Dir + "/trace.txt";
  SimRun R = RunKovaSim("--trace --usb-folder " + std::string(KOVA_BUILD_DIR) + "/sim/capsules --script " +
                            WriteFile("flash.txt", FlashScript()),
                        Trace);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Shows(Shot("files"), "QV72LM-305.CAP")) << Shot("files");
  // The second question shows the new driver's information block.
  EXPECT_TRUE(Shows(Shot("confirm"), "Model: QV72LM")) << Shot("confirm");
  EXPECT_TRUE(Shows(Shot("confirm"), "Ver. 305")) << Shot("confirm");
  EXPECT_TRUE(Shows(Shot("confirm"), "Date: 03/14/2021")) << Shot("confirm");
  EXPECT_TRUE(Shows(Shot("done"), "Update successfully! System will be reset!")) << Shot("done");
  EXPECT_TRUE(Has(R, R"X("started":["QV72LM 3.05 (03/14/2021)"])X")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("checks":[{"flags":"0x00040101","result":0}])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("flashes":[{"flags":"0x00040101","result":0,"bytes":)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("input_locked":true})")) << R.Summary;
  // No key answers the box: the cold reset of its timer, and the next boot
  // runs the flashed image's interface.
  EXPECT_TRUE(Has(R, R"("resets":["cold"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"X("running":"QV72LM 3.05 (03/14/2021)")X")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("boots":2)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  EXPECT_TRUE(Shows(Shot("next-boot"), "firmware 3.05.")) << Shot("next-boot");
  // The box comes right after the input's reset; the reset 5 s later.
  std::ifstream In(Trace);
  double BoxAt = -1, ResetAt = -1;
  for (std::string Line; std::getline(In, Line);) {
    double At = 0;
    if (std::sscanf(Line.c_str(), "[ %lf]", &At) != 1) {
      continue;
    }
    if (Line.find("ConIn.Reset") != std::string::npos && ResetAt < 0) {
      BoxAt = At;
    }
    if (Line.find("ResetSystem(cold") != std::string::npos && ResetAt < 0) {
      ResetAt = At;
    }
  }
  EXPECT_NEAR(ResetAt - BoxAt, 5.0, 0.01) << Trace;
}

struct RefusedFileCase {
  const char *Name;
  const char *DriverArguments;  // nullptr: a copy of the test platform's image
  const char *Title;
  const char *Text;
  const char *Checks;
  const char *Flashes;
};

class RefusedFileTest : public FlashFromUsbTest, public ::testing::WithParamInterface<RefusedFileCase> {};

// Each road ends in its box; the menu is back and setup leaves without a
// reset.
TEST_P(RefusedFileTest, EndsInItsBoxAndTheMenuWorksAgain) {
  const RefusedFileCase &C = GetParam();
  std::string Folder;
  if (C.DriverArguments == nullptr) {
    const char *Ovmf = "/usr/share/OVMF/OVMF_CODE_4M.fd";
    if (!std::ifstream(Ovmf)) {
      GTEST_SKIP() << "no " << Ovmf;
    }
    Folder = Dir + "/usb";
    ASSERT_EQ(std::system(("mkdir -p '" + Folder + "' && cp " + Ovmf + " '" + Folder + "/OVMF.CAP'").c_str()), 0);
  } else {
    Folder = MakeCapsule(C.DriverArguments);
  }
  // The script up to the box of the refusal, then Enter on the box, which
  // is back at the menu, and its first item, which leaves setup.
  std::string Script = FlashScript(true);
  Script = Script.substr(0, Script.find("# \"Do you really want"));
  if (std::string(C.Checks) != "[]" && std::string(C.Flashes) != "[]") {
    Script += "Enter\nwait 3\nscreenshot " + Shot("done") + "\n";
  } else {
    Script += "screenshot " + Shot("done") + "\n";
  }
  Script += "Enter\nwait 1\nscreenshot " + Shot("menu") + "\nEnter\nwait 3\n";
  SimRun R = SimDriver("--usb-folder " + Folder + " --script " + WriteFile("refused.txt", Script));
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Shows(Shot("done"), C.Title)) << Shot("done");
  EXPECT_TRUE(Shows(Shot("done"), C.Text)) << Shot("done");
  EXPECT_TRUE(Shows(Shot("menu"), "Update firmware from a file")) << Shot("menu");
  EXPECT_TRUE(Has(R, std::string("\"checks\":") + C.Checks)) << R.Summary;
  EXPECT_TRUE(Has(R, std::string("\"flashes\":") + C.Flashes)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("resets":[])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"X("running":"QV72LM 3.04 (07/21/2020)")X")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  if (C.DriverArguments == nullptr) {
    EXPECT_TRUE(Has(R, R"("started":[])")) << R.Summary;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RefusedFileTest,
    ::testing::Values(
        RefusedFileCase{"NoFlashDriver", nullptr, "LumoFlash", "Selected file is not a UEFI BIOS!", "[]", "[]"},
        RefusedFileCase{"CheckRefuses", "--minor 05 --check 1", "LumoFlash", "Selected file is not a proper BIOS!",
                        R"([{"flags":"0x00040101","result":1}])", "[]"},
        RefusedFileCase{"FlashFails", "--minor 05 --flash 7 --failure 'Erase failed at block 3'",
                        "BIOS update failed!", "Erase failed at block 3", R"([{"flags":"0x00040101","result":0}])",
                        R"([{"flags":"0x00040101","result":7,)"}),
    [](const ::testing::TestParamInfo<RefusedFileCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace sim::testing
