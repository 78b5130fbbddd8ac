// kova-sim runs of the toolkit demo's views scene: what reaches the
// screen (the Blt log and the screenshot) and the demo's event log in the
// summary's toolkit_events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/demo/TestImage.h"
#include "tests/sim/ToolkitDemoRunSupport.h"

namespace sim::testing {
namespace {

// Scripts drive the demo's views scene, and the tests compare three records of one run: the logged
// Blts, the demo's events and the final picture. A Run fills all three, so it precedes every
// query, including the ones that ask whether the 2D layer can draw text or decode PNG. Scripts
// mostly wait one second before the key under test, so what it caused falls in the window from 1 s
// to 2 s, apart from the start-up drawing and the closing Esc.
constexpr uint32_t kContentBackground = 0x202830;

class ToolkitDemoTest : public ToolkitDemoRunTest {
 protected:
  // Runs the views scene with the script.
  void Run(const std::string &ScriptText) { RunScene("views", ScriptText); }

  // The FreeType parts of the 2D layer draw the round rect and the text
  // and decode the PNG; the demo says when they are missing.
  bool LayerHasFreeType() const { return Count("no typeface") == 0; }
  // Relies on the demo's own log, so before a run it would report true.
  bool LayerDecodesPng() const { return Count("no image") == 0; }
};

TEST_F(ToolkitDemoTest, TheFirstCompositeIsOneFullScreenBlt) {
  Run("wait 1\nEsc\n");
  ASSERT_FALSE(Blts.empty());
  EXPECT_EQ(Blts[0].Op, "BufferToVideo");
  EXPECT_EQ(Blts[0].X, 0);
  EXPECT_EQ(Blts[0].Y, 0);
  EXPECT_EQ(Blts[0].Width, 1024);
  EXPECT_EQ(Blts[0].Height, 768);
  // Delta is the bytes from one row to the next: 1024 pixels of 4 bytes.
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
  // Glass is red at 64/255 over 202830: red 32 + 223 * 64/255 = 88 (58), green 40 * 191/255 = 30
  // (1E), blue 48 * 191/255 = 36 (24). The grey is full red weighted by 0.299, 76 or 4C. These
  // blended colours get a tolerance of 1 for rounding; plain fills must match exactly.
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
  // Compared exactly, so the points lie on solid parts of the arrow or clear of it.
  for (const Case &C : Cases) {
    EXPECT_EQ(S->Pixel(C.X, C.Y), C.Color) << C.What << ": " << std::hex << S->Pixel(C.X, C.Y);
  }
}

TEST_F(ToolkitDemoTest, TheRoundRectIsDrawnInsideItsCorners) {
  Run("wait 1\nEsc\n");
  // The check needs the events of the run above. A layer without these parts skips the test
  // instead of failing it.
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
    // The mask drops the alpha byte, which a screenshot pixel does not have.
    EXPECT_TRUE(Near(S->Pixel(C.X, C.Y), C.Argb & 0xFFFFFF, 1)) << C.What << ": " << std::hex << S->Pixel(C.X, C.Y);
  }
}

TEST_F(ToolkitDemoTest, RightMovesTheTileWithOneBltOfItsOldAndNewPlace) {
  Run("wait 1\nRight\nwait 1\nEsc\n");
  EXPECT_EQ(Count("action 2"), 1);
  // Holds what followed the key at 1 s and stops before Esc at 2 s.
  std::vector<Blt> Moved = BltsBetween(1.0, 2.0);
  ASSERT_EQ(Moved.size(), 1u);
  EXPECT_EQ(Moved[0].Op, "BufferToVideo");
  EXPECT_EQ(Moved[0].X, 100);
  EXPECT_EQ(Moved[0].Y, 100);
  // The tile covers x 100 to 300 before the move and 110 to 310 after it. One rectangle over both
  // is 210 wide and starts at the old left edge.
  EXPECT_EQ(Moved[0].Width, 210);
  EXPECT_EQ(Moved[0].Height, 50);
  EXPECT_EQ(Moved[0].Delta, 4096);
  // Counts from 1000 ms on, which leaves out the first drawing of the shapes.
  EXPECT_EQ(Count("draw shapes", 1000), 0) << "moved views are not rendered again";
}

TEST_F(ToolkitDemoTest, ThreeRightKeysTypedAtOneMomentMoveTheTileOnce) {
  Run("wait 1\nRight\nRight\nRight\nwait 1\nEsc\n");
  // Three keys at the same moment are merged into a single action.
  EXPECT_EQ(Count("action 2"), 1);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(105, 120), kContentBackground) << "the tile left x 100";
  EXPECT_EQ(S->Pixel(305, 120), 0x3366CCu) << "and reaches x 310";
  // Three separate moves would have put the tile at x 130 to 330 and covered this pixel.
  EXPECT_EQ(S->Pixel(315, 120), kContentBackground) << "only once";
}

TEST_F(ToolkitDemoTest, TabHidesTheGlassWithOneBltOverItsArea) {
  Run("wait 1\nTab\nwait 1\nEsc\n");
  std::vector<Blt> Hidden = BltsBetween(1.0, 2.0);
  ASSERT_EQ(Hidden.size(), 1u);
  // The glass spans x 400 to 600 and y 100 to 200. The Blt has to contain that area but may be
  // larger.
  EXPECT_LE(Hidden[0].X, 400);
  EXPECT_LE(Hidden[0].Y, 100);
  EXPECT_GE(Hidden[0].X + Hidden[0].Width, 600);
  EXPECT_GE(Hidden[0].Y + Hidden[0].Height, 200);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  // This pixel shows the red tint while the glass is visible.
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
  // At 105 degrees half the bar's height is 100 * 0.966 + 20 * 0.259, about 101.8, so it reaches
  // from y 218.2 to 421.8 and touches row 218.
  EXPECT_LE(Turned[0].Y, 218);
  EXPECT_GE(Turned[0].X + Turned[0].Width, 745);
  EXPECT_GE(Turned[0].Y + Turned[0].Height, 422);
}

TEST_F(ToolkitDemoTest, TheWheelGivesADownKeyAndShiftAloneGivesNoLine) {
  Run("wait 1\npointer 512 384\nwheel down\nwait 1\nShift\nwait 1\nEsc\n");
  // The script never presses Down, so this action can come only from the wheel.
  EXPECT_EQ(Count("action 4", 1000, 2000), 1);
  for (const Event &E : Events) {
    // Shift is pressed at 2 s and Esc at 3 s, so the regular ticks are the only lines allowed in
    // between.
    if (E.Milliseconds >= 2000 && E.Milliseconds < 3000) {
      EXPECT_EQ(E.Text.rfind("tick ", 0), 0u) << "Shift alone logged " << E.Text;
    }
  }
}

TEST_F(ToolkitDemoTest, FiveSecondsHoldTenTicksAndEscEndsTheRun) {
  Run("wait 5\nEsc\n");
  int Ticks = CountStartingWith("tick ");
  // Two ticks a second make ten; one more or less is allowed for ticks falling at the ends of the
  // run.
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
      // The key follows a wait of one second, so its line must carry a time just after 1000 ms.
      EXPECT_GE(E.Milliseconds, 1000);
      EXPECT_LT(E.Milliseconds, 1100);
    }
  }
  // Starts at the second event to have one before it. Equal times are allowed, since several lines
  // can fall in one millisecond.
  for (size_t K = 1; K < Events.size(); K++) {
    EXPECT_LE(Events[K - 1].Milliseconds, Events[K].Milliseconds) << "in order";
  }
}

}  // namespace
}  // namespace sim::testing
