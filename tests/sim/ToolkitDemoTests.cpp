// kova-sim runs of the toolkit demo's views scene: what reaches the
// screen (the Blt log and the screenshot) and the demo's event log in the
// summary's toolkit_events.
#include <png.h>

#include <climits>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/demo/TestImage.h"
#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

constexpr uint32_t kContentBackground = 0x202830;

struct Blt {
  double Time = 0;
  std::string Op;
  int X = 0, Y = 0, Width = 0, Height = 0, Delta = 0;
};

struct Event {
  long Milliseconds = 0;
  std::string Text;
};

struct Screenshot {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgb;
  uint32_t Pixel(uint32_t X, uint32_t Y) const {
    const uint8_t *P = &Rgb[(static_cast<size_t>(Y) * Width + X) * 3];
    return P[0] << 16 | P[1] << 8 | P[2];
  }
};

bool Near(uint32_t A, uint32_t B, int Tolerance) {
  for (int Shift = 0; Shift < 24; Shift += 8) {
    int D = static_cast<int>((A >> Shift) & 0xFF) - static_cast<int>((B >> Shift) & 0xFF);
    if (D > Tolerance || -D > Tolerance) {
      return false;
    }
  }
  return true;
}

class ToolkitDemoTest : public KovaSimTest {
 protected:
  // Runs the views scene with the script; the run must end with Esc.
  void Run(const std::string &ScriptText) {
    std::string Script = WriteFile("script.txt", ScriptText);
    R = RunKovaSim("--toolkit-demo views --script " + Script + " --blt-log " + Dir + "/blt.jsonl --screenshot " +
                   Dir + "/end.png");
    ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
    ASSERT_NE(R.Summary.find("\"ended\":\"boot-flow-returned\""), std::string::npos) << R.Summary;
    ReadBlts();
    ReadEvents();
  }

  // The value after "Key": in a JSON line (a number or a string's text).
  static std::string Field(const std::string &Line, const std::string &Key) {
    size_t At = Line.find("\"" + Key + "\":");
    if (At == std::string::npos) {
      return "";
    }
    At += Key.size() + 3;
    if (Line[At] == '"') {
      return Line.substr(At + 1, Line.find('"', At + 1) - At - 1);
    }
    return Line.substr(At, Line.find_first_of(",}", At) - At);
  }

  void ReadBlts() {
    std::ifstream In(Dir + "/blt.jsonl");
    for (std::string Line; std::getline(In, Line);) {
      Blt B;
      B.Time = std::stod(Field(Line, "time"));
      B.Op = Field(Line, "op");
      B.X = std::stoi(Field(Line, "dst_x"));
      B.Y = std::stoi(Field(Line, "dst_y"));
      B.Width = std::stoi(Field(Line, "width"));
      B.Height = std::stoi(Field(Line, "height"));
      B.Delta = std::stoi(Field(Line, "delta"));
      Blts.push_back(B);
    }
  }

  // The summary's list of "<ms> <event>" strings.
  void ReadEvents() {
    size_t Start = R.Summary.find("\"toolkit_events\":[");
    ASSERT_NE(Start, std::string::npos) << R.Summary;
    size_t End = R.Summary.find(']', Start);
    for (size_t At = R.Summary.find('"', Start + 18); At < End; At = R.Summary.find('"', At + 1)) {
      size_t Close = R.Summary.find('"', At + 1);
      std::string Item = R.Summary.substr(At + 1, Close - At - 1);
      size_t Space = Item.find(' ');
      ASSERT_NE(Space, std::string::npos) << Item;
      Events.push_back({std::stol(Item.substr(0, Space)), Item.substr(Space + 1)});
      At = Close;
    }
  }

  int Count(const std::string &Text, long From = 0, long To = LONG_MAX) const {
    int N = 0;
    for (const Event &E : Events) {
      N += E.Text == Text && E.Milliseconds >= From && E.Milliseconds < To ? 1 : 0;
    }
    return N;
  }
  int CountStartingWith(const std::string &Prefix) const {
    int N = 0;
    for (const Event &E : Events) {
      N += E.Text.rfind(Prefix, 0) == 0 ? 1 : 0;
    }
    return N;
  }
  // The Blts from From seconds on, before To.
  std::vector<Blt> BltsBetween(double From, double To) const {
    std::vector<Blt> Out;
    for (const Blt &B : Blts) {
      if (B.Time >= From && B.Time < To) {
        Out.push_back(B);
      }
    }
    return Out;
  }

  std::optional<Screenshot> Shot(const std::string &Name = "end.png") const {
    png_image Image = {};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, (Dir + "/" + Name).c_str())) {
      return std::nullopt;
    }
    Image.format = PNG_FORMAT_RGB;
    Screenshot S;
    S.Width = Image.width;
    S.Height = Image.height;
    S.Rgb.resize(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, S.Rgb.data(), 0, nullptr)) {
      return std::nullopt;
    }
    return S;
  }

  // The FreeType parts of the 2D layer draw the round rect and the text
  // and decode the PNG; the demo says when they are missing.
  bool LayerHasFreeType() const { return Count("no typeface") == 0; }
  bool LayerDecodesPng() const { return Count("no image") == 0; }

  SimRun R;
  std::vector<Blt> Blts;
  std::vector<Event> Events;
};

TEST_F(ToolkitDemoTest, TheFirstCompositeIsOneFullScreenBlt) {
  Run("wait 1\nEsc\n");
  ASSERT_FALSE(Blts.empty());
  EXPECT_EQ(Blts[0].Op, "BufferToVideo");
  EXPECT_EQ(Blts[0].X, 0);
  EXPECT_EQ(Blts[0].Y, 0);
  EXPECT_EQ(Blts[0].Width, 1024);
  EXPECT_EQ(Blts[0].Height, 768);
  EXPECT_EQ(Blts[0].Delta, 1024 * 4);
  EXPECT_EQ(Count("draw shapes"), 1);
  EXPECT_EQ(Count("scene shown"), 1);
}

TEST_F(ToolkitDemoTest, TheScreenshotShowsTheScene) {
  Run("wait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  ASSERT_EQ(S->Width, 1024u);
  ASSERT_EQ(S->Height, 768u);
  struct Case {
    const char *What;
    uint32_t X, Y, Color;
    int Tolerance;
  };
  const Case Cases[] = {
      {"tile", 150, 120, 0x3366CC, 0},
      {"glass: red at effective alpha 64", 450, 150, 0x581E24, 1},
      {"clip: the child inside", 240, 390, 0x00C000, 0},
      {"clip: the child cut off", 260, 390, kContentBackground, 0},
      {"clip: the parent", 150, 320, 0x404040, 0},
      {"turn: the mark turned with it", 700, 225, 0x000000, 0},
      {"turn", 700, 320, 0xFFFF00, 0},
      {"turn: where it was before turning", 620, 320, kContentBackground, 0},
      {"grey: red through the matrix", 150, 550, 0x4C4C4C, 1},
      {"shapes: outside the round rect's corner", 421, 471, kContentBackground, 0},
      {"shapes: the hairline rect", 600, 500, 0x000000, 0},
      {"shapes: inside the hairline rect", 700, 500, kContentBackground, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_TRUE(Near(S->Pixel(C.X, C.Y), C.Color, C.Tolerance))
        << C.What << " at (" << C.X << ", " << C.Y << "): " << std::hex << S->Pixel(C.X, C.Y);
  }
}

// The stand-in cursor shows the image package's arrow (tip at the pointer,
// a black edge around white) through the image cache.
TEST_F(ToolkitDemoTest, TheCursorIsTheImagePackagesArrowAtThePointer) {
  Run("wait 1\npointer 880 200\nwait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  struct Case {
    const char *What;
    uint32_t X, Y, Color;
  } Cases[] = {
      {"the tip: its edge", 880, 200, 0x000000},
      {"inside", 883, 212, 0xFFFFFF},
      {"its lower edge", 885, 221, 0x000000},
      {"beside it: the content", 895, 202, kContentBackground},
      {"below it: the content", 882, 225, kContentBackground},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(S->Pixel(C.X, C.Y), C.Color) << C.What << ": " << std::hex << S->Pixel(C.X, C.Y);
  }
}

TEST_F(ToolkitDemoTest, TheRoundRectIsDrawnInsideItsCorners) {
  Run("wait 1\nEsc\n");
  if (!LayerHasFreeType()) {
    GTEST_SKIP() << "the 2D layer has no rasterizer or typeface yet (the demo logged 'no typeface')";
  }
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(500, 520), 0xFFFFFFu) << "inside the round rect";
  EXPECT_EQ(S->Pixel(421, 471), kContentBackground) << "outside its corner";
}

TEST_F(ToolkitDemoTest, TheTestPngShowsItsQuadrantsOneToOneAndStretched) {
  Run("wait 1\nEsc\n");
  if (!LayerDecodesPng()) {
    GTEST_SKIP() << "the 2D layer has no PNG decoder yet (the demo logged 'no image')";
  }
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  struct Case {
    const char *What;
    uint32_t X, Y, Argb;
  };
  // The image at (420, 600) 1:1 and at (500, 600) stretched to 128 x 64.
  const Case Cases[] = {
      {"1:1 top left", 430, 610, DEMO_TEST_IMAGE_TOP_LEFT},
      {"1:1 top right", 470, 610, DEMO_TEST_IMAGE_TOP_RIGHT},
      {"1:1 bottom left", 430, 650, DEMO_TEST_IMAGE_BOTTOM_LEFT},
      {"stretched top left", 520, 610, DEMO_TEST_IMAGE_TOP_LEFT},
      {"stretched top right", 600, 610, DEMO_TEST_IMAGE_TOP_RIGHT},
      {"stretched bottom left", 520, 650, DEMO_TEST_IMAGE_BOTTOM_LEFT},
  };
  for (const Case &C : Cases) {
    EXPECT_TRUE(Near(S->Pixel(C.X, C.Y), C.Argb & 0xFFFFFF, 1)) << C.What << ": " << std::hex << S->Pixel(C.X, C.Y);
  }
}

TEST_F(ToolkitDemoTest, RightMovesTheTileWithOneBltOfItsOldAndNewPlace) {
  Run("wait 1\nRight\nwait 1\nEsc\n");
  EXPECT_EQ(Count("action 2"), 1);
  std::vector<Blt> Moved = BltsBetween(1.0, 2.0);
  ASSERT_EQ(Moved.size(), 1u);
  EXPECT_EQ(Moved[0].Op, "BufferToVideo");
  EXPECT_EQ(Moved[0].X, 100);
  EXPECT_EQ(Moved[0].Y, 100);
  EXPECT_EQ(Moved[0].Width, 210);
  EXPECT_EQ(Moved[0].Height, 50);
  EXPECT_EQ(Moved[0].Delta, 4096);
  EXPECT_EQ(Count("draw shapes", 1000), 0) << "moved views are not rendered again";
}

TEST_F(ToolkitDemoTest, ThreeRightKeysTypedAtOneMomentMoveTheTileOnce) {
  Run("wait 1\nRight\nRight\nRight\nwait 1\nEsc\n");
  EXPECT_EQ(Count("action 2"), 1);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(105, 120), kContentBackground) << "the tile left x 100";
  EXPECT_EQ(S->Pixel(305, 120), 0x3366CCu) << "and reaches x 310";
  EXPECT_EQ(S->Pixel(315, 120), kContentBackground) << "only once";
}

TEST_F(ToolkitDemoTest, TabHidesTheGlassWithOneBltOverItsArea) {
  Run("wait 1\nTab\nwait 1\nEsc\n");
  std::vector<Blt> Hidden = BltsBetween(1.0, 2.0);
  ASSERT_EQ(Hidden.size(), 1u);
  EXPECT_LE(Hidden[0].X, 400);
  EXPECT_LE(Hidden[0].Y, 100);
  EXPECT_GE(Hidden[0].X + Hidden[0].Width, 600);
  EXPECT_GE(Hidden[0].Y + Hidden[0].Height, 200);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(450, 150), kContentBackground);
}

TEST_F(ToolkitDemoTest, RTurnsTheBarWithOneBltHoldingBothFootprints) {
  Run("wait 1\nr\nwait 1\nEsc\n");
  EXPECT_EQ(CountStartingWith("action "), 2) << "r, then Esc";
  std::vector<Blt> Turned = BltsBetween(1.0, 2.0);
  ASSERT_EQ(Turned.size(), 1u);
  // 200 x 40 about (700, 320): at 90 degrees x 680-720, y 220-420; at 105
  // degrees x 655-745, y 219-422.
  EXPECT_LE(Turned[0].X, 655);
  EXPECT_LE(Turned[0].Y, 218);
  EXPECT_GE(Turned[0].X + Turned[0].Width, 745);
  EXPECT_GE(Turned[0].Y + Turned[0].Height, 422);
}

TEST_F(ToolkitDemoTest, TheWheelGivesADownKeyAndShiftAloneGivesNoLine) {
  Run("wait 1\npointer 512 384\nwheel down\nwait 1\nShift\nwait 1\nEsc\n");
  EXPECT_EQ(Count("action 4", 1000, 2000), 1);
  for (const Event &E : Events) {
    if (E.Milliseconds >= 2000 && E.Milliseconds < 3000) {
      EXPECT_EQ(E.Text.rfind("tick ", 0), 0u) << "Shift alone logged " << E.Text;
    }
  }
}

TEST_F(ToolkitDemoTest, FiveSecondsHoldTenTicksAndEscEndsTheRun) {
  Run("wait 5\nEsc\n");
  int Ticks = CountStartingWith("tick ");
  EXPECT_GE(Ticks, 9);
  EXPECT_LE(Ticks, 11);
  EXPECT_EQ(Count("action 13"), 1) << "Esc";
  EXPECT_NE(R.Summary.find("\"faults\":0"), std::string::npos) << R.Summary;
}

TEST_F(ToolkitDemoTest, EachLineStartsWithTheVirtualTimeInMilliseconds) {
  Run("wait 1\nRight\nwait 1\nEsc\n");
  ASSERT_FALSE(Events.empty());
  for (const Event &E : Events) {
    if (E.Text == "action 2") {
      EXPECT_GE(E.Milliseconds, 1000);
      EXPECT_LT(E.Milliseconds, 1100);
    }
  }
  for (size_t K = 1; K < Events.size(); K++) {
    EXPECT_LE(Events[K - 1].Milliseconds, Events[K].Milliseconds) << "in order";
  }
}

}  // namespace
}  // namespace sim::testing
