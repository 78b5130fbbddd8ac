// kova-sim runs of the toolkit demo's input scene: focus, hover, clicks,
// keys, timers, the slide, the drag, the images, and pages rebuilt under
// the pointer.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/board/BoardImages.h"
#include "tests/sim/ToolkitDemoRunSupport.h"

namespace sim::testing {
namespace {

// Drives the input scene with short scripts of keys, pointer moves and waits, then judges what the
// run left behind. Every test calls Run first; after that the helpers search the logged Events,
// and pixel checks read screenshots, so nothing is watched while the scene is running. The scripts
// depend on a fixed layout: tile1, tile2 and tile3 have their top left corners at (100, 120),
// (270, 120) and (440, 120). If the page moves, the click points, local coordinates and sampled
// pixels have to move with it.
constexpr uint32_t kPageBackground = 0x202830;
constexpr uint32_t kTileColor = 0x3366CC;
constexpr uint32_t kTileHoverColor = 0x5588EE;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kHandleColor = 0xC05030;
constexpr uint32_t kPackageIcon602 = 0xE67E22;

// The helpers read Events and R, which the base fixture holds, so they are of use only after Run.
// With no events at all Find returns 0, which is still Events.size(); compare its result with the
// size, never with 0.
class InputSceneTest : public ToolkitDemoRunTest {
 protected:
  void Run(const std::string &ScriptText) { RunScene("input", ScriptText); }

  // The index of the first event with that text from index From on;
  // Events.size() when there is none.
  size_t Find(const std::string &Text, size_t From = 0) const {
    for (size_t K = From; K < Events.size(); K++) {
      if (Events[K].Text == Text) {
        return K;
      }
    }
    return Events.size();
  }
  // The lines appear in this order (others may come between).
  void ExpectInOrder(const std::vector<std::string> &Lines) const {
    size_t At = 0;
    for (const std::string &Line : Lines) {
      size_t Found = Find(Line, At);
      // A fatal assertion leaves only this helper, and the calling test goes on with its later
      // checks.
      ASSERT_LT(Found, Events.size()) << "no '" << Line << "' after event " << At << " of " << Events.size();
      // The search goes on behind the line just found, so a line listed twice must also appear
      // twice in the log.
      At = Found + 1;
    }
  }
  long TimeOf(const std::string &Text) const {
    size_t K = Find(Text);
    // The -1 for a missing line lies below every real time, so a check such as "at least 1000"
    // fails for it too.
    return K < Events.size() ? Events[K].Milliseconds : -1;
  }
  // A folder holding late.png (the USB stick's picture) for a late drive.
  std::string LateFolder() {
    std::string Folder = Dir + "/late";
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. The
    // folder has to exist before the picture is written into it.
    EXPECT_EQ(std::system(("mkdir -p '" + Folder + "'").c_str()), 0);
    WriteFile("late/late.png", KovaImagePng());
    return Folder;
  }
  void ExpectCleanEnd() const {
    // Looks at the summary of the latest run only. A page or scene that could not be built is
    // logged as an event, so those two are counted apart from the faults.
    EXPECT_NE(R.Summary.find("\"faults\":0"), std::string::npos) << R.Summary;
    EXPECT_EQ(Count("page not built"), 0);
    EXPECT_EQ(Count("scene not built"), 0);
  }
};

TEST_F(InputSceneTest, AtStartTile1HasTheFocusAndEveryImageSaysWhatItGot) {
  Run("wait 1\nEsc\n");
  EXPECT_EQ(Count("focus-in tile1"), 1);
  // The prefix covers focus-in and focus-out alike, so the first focus must not arrive by way of
  // another tile.
  EXPECT_EQ(CountStartingWith("focus-"), 1) << "no other focus line";
  // C3 97 is the multiplication sign in UTF-8. The literal is split after it because a hex escape
  // takes in all hex digits that follow, and "\x9764" would be one oversized character.
  EXPECT_EQ(Count("image file://images\\kova.png 64\xC3\x97" "64"), 1);
  EXPECT_EQ(Count("image flash 64\xC3\x97" "64"), 1);
  EXPECT_EQ(Count("image 602 48\xC3\x97" "48"), 1);
  EXPECT_EQ(Count("image file://missing.png placeholder"), 1);
  EXPECT_EQ(Count("image file://late.png placeholder"), 1);
  ExpectCleanEnd();
}

TEST_F(InputSceneTest, AClickOnTile2MovesTheFocusBeforeTheClick) {
  Run("wait 1\nclick 340 165\nwait 0.5\nEsc\n");
  // Screen point (340, 165) less tile2's corner (270, 120) gives the local (70, 45). Focus changes
  // hands only after the release, and the click comes last, so a click handler already finds its
  // own tile focused.
  ExpectInOrder({"pointer-down tile2 70 45", "released-outside tile1", "pointer-up tile2 70 45", "focus-out tile1",
                 "focus-in tile2", "click tile2 70 45"});
  EXPECT_EQ(CountStartingWith("click "), 1);
}

// The limit holds for each axis on its own: 18 right and 15 up is about 23.4 px in a straight
// line, yet it clicks, while 21 px along one axis does not. A move with the button held rules out
// the click even at 5 px.
TEST_F(InputSceneTest, AReleaseNearThePressIsAClickAndAMoveBetweenIsNone) {
  struct Case {
    const char *What;
    const char *Steps;
    int Clicks;
  } Cases[] = {
      {"released 18 px right and 15 px up", "pointer 340 165 left\npointer 358 150\n", 1},
      {"a move between", "pointer 340 165 left\npointer 345 165 left\npointer 345 165\n", 0},
      {"released 21 px away", "pointer 340 165 left\npointer 361 165\n", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The cases share one fixture, and the counts below must see the events of one run only.
    Events.clear();
    Blts.clear();
    Run(std::string("wait 1\n") + C.Steps + "wait 0.5\nEsc\n");
    EXPECT_EQ(CountStartingWith("click "), C.Clicks);
    EXPECT_EQ(Count("pointer-down tile2 70 45"), 1);
    // The release reaches tile2 even when no click follows. Its coordinates differ from case to
    // case, so only the start of the line is compared.
    EXPECT_EQ(CountStartingWith("pointer-up tile2 "), 1);
  }
}

TEST_F(InputSceneTest, KeysMoveTheFocusPastTheDisabledTileAndTheEndReachesThePage) {
  Run("wait 1\nclick 170 305\nwait 0.3\n"
      "Right\nwait 0.3\nEnd\nwait 0.3\nHome\nwait 0.3\nEnd\nwait 0.3\nRight\nwait 0.3\nEsc\n");
  // Focus lines come before the action line of the key that caused them. End on tile6 logs
  // focus-in again although the focus is already there, hence the second "focus-in tile6" without
  // a focus-out before it.
  ExpectInOrder({"focus-in tile4", "focus-out tile4", "focus-in tile6", "action 2",  // Right skips tile5
                 "focus-in tile6", "action 19",                                      // End
                 "focus-out tile6", "focus-in tile1", "action 18",                  // Home
                 "focus-in tile6", "action 19", "unhandled 2", "action 2"});
  EXPECT_EQ(Count("focus-in tile5"), 0);
  // The first Right, from tile4, finds a tile to go to; the second has none left, so the key goes
  // unhandled first and then shows up as an action.
  EXPECT_EQ(Count("unhandled 2"), 1) << "only Right on the last tile";
  EXPECT_EQ(Count("unhandled 19"), 0);
  EXPECT_EQ(Count("unhandled 18"), 0);
}

TEST_F(InputSceneTest, HoveringTile3LightsItAndLeavingItSaysSo) {
  Run("wait 1\npointer 500 160\nwait 0.2\npointer 510 170\nwait 0.2\npointer 520 180\nwait 0.5\n"
      "screenshot " + Dir + "/hover.png\npointer 800 700\nwait 0.5\nEsc\n");
  // Hover-in is logged again for moves inside the tile, not just on entry; hover-out comes once.
  EXPECT_EQ(Count("hover-in tile3"), 3) << "one per move over it";
  EXPECT_EQ(Count("hover-out tile3"), 1);
  EXPECT_LT(Find("hover-in tile3"), Find("hover-out tile3"));
  std::optional<Screenshot> Hover = Shot("hover.png");
  ASSERT_TRUE(Hover);
  // (460, 140) is 20 px inside tile3, up and left of the pointer at (520, 180), so the arrow,
  // which hangs down and right from its tip, does not cover it.
  EXPECT_EQ(Hover->Pixel(460, 140), kTileHoverColor) << std::hex << Hover->Pixel(460, 140);
  EXPECT_EQ(Hover->Pixel(290, 140), kTileColor) << "tile2 is not hovered";
  std::optional<Screenshot> End = Shot();
  ASSERT_TRUE(End);
  EXPECT_EQ(End->Pixel(460, 140), kTileColor) << "the pointer left it";
}

TEST_F(InputSceneTest, TheFocusedTileHasAWhiteFrame) {
  Run("wait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  // The points bracket the frame's thickness: 1 px inside tile1's corner is white, 4 px inside is
  // the tile's own colour again. The same corner point on tile2 shows that the frame follows the
  // focus.
  struct Case {
    const char *What;
    uint32_t X, Y, Color;
  } Cases[] = {
      {"tile1's frame", 101, 121, kWhite},
      {"tile1's frame, right edge", 237, 160, kWhite},
      {"tile1 inside its frame", 104, 124, kTileColor},
      {"tile2 without one", 271, 121, kTileColor},
      {"tile5 disabled", 300, 300, 0x555555},
      {"the page", 60, 60, kPageBackground},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(S->Pixel(C.X, C.Y), C.Color) << C.What << ": " << std::hex << S->Pixel(C.X, C.Y);
  }
}

TEST_F(InputSceneTest, FiveSecondsHoldFiveViewTimerAndTenCallbackTimerLines) {
  Run("wait 5\nEsc\n");
  int View = Count("timer view 7");
  int Callback = Count("timer callback");
  // The view timer ticks about once a second and the callback timer twice. One tick either way is
  // allowed, because the run's start and end need not line up with the ticks.
  EXPECT_GE(View, 4);
  EXPECT_LE(View, 6);
  EXPECT_GE(Callback, 9);
  EXPECT_LE(Callback, 11);
}

TEST_F(InputSceneTest, EnterSlidesTheSliderToX400WithRisingSteps) {
  Run("wait 1\nEnter\nwait 1\nEsc\n");
  long Start = TimeOf("action 9");
  // Enter is sent after a wait of one second; this also stops the test when the action line is
  // missing and TimeOf gave -1.
  ASSERT_GE(Start, 1000);
  std::vector<double> Steps;
  size_t LastStep = 0;
  for (size_t K = 0; K < Events.size(); K++) {
    // A match at position 0 means the line starts with "step "; the number begins behind those
    // five characters.
    if (Events[K].Text.rfind("step ", 0) == 0) {
      Steps.push_back(std::stod(Events[K].Text.substr(5)));
      LastStep = K;
    }
  }
  // A rise needs at least two values, and LastStep is a real step only when one was found.
  ASSERT_GE(Steps.size(), 2u);
  for (size_t K = 0; K < Steps.size(); K++) {
    EXPECT_GE(Steps[K], 0.0);
    EXPECT_LE(Steps[K], 1.0);
    if (K > 0) {
      // Equal neighbours pass; only a fall is wrong.
      EXPECT_GE(Steps[K], Steps[K - 1]) << "step " << K << " fell";
    }
  }
  EXPECT_EQ(Events[LastStep].Text, "step 1.000");
  ASSERT_LT(LastStep + 1, Events.size());
  // Searched from the last step on, so a "finished" logged before the slide reached its end would
  // not be found.
  size_t Finished = Find("finished", LastStep);
  ASSERT_LT(Finished, Events.size());
  EXPECT_EQ(Count("finished"), 1);
  EXPECT_GE(Events[Finished].Milliseconds - Start, 400);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  // The two white points lie near opposite corners of the slider, and x 442 is already past its
  // right edge, which pins its place to a few pixels.
  EXPECT_EQ(S->Pixel(401, 421), kWhite) << "the slider at x 400";
  EXPECT_EQ(S->Pixel(438, 458), kWhite);
  EXPECT_EQ(S->Pixel(442, 440), kPageBackground);
  EXPECT_EQ(S->Pixel(110, 440), kPageBackground) << "it left x 100";
}

TEST_F(InputSceneTest, TheNextEnterSlidesItBack) {
  Run("wait 1\nEnter\nwait 1\nEnter\nwait 1\nEsc\n");
  EXPECT_EQ(Count("finished"), 2);
  // Starting at the first "finished" skips the first Enter's action line. If there was no
  // "finished", the inner Find gives Events.size(), the outer one does as well, and the assertion
  // below stops the test.
  size_t Second = Find("action 9", Find("finished"));
  ASSERT_LT(Second, Events.size());
  size_t Last = Second;
  for (size_t K = Second; K < Events.size(); K++) {
    // Keeps the index of the latest step line. With no step after the second Enter, Last stays on
    // the action line and the comparison below fails.
    Last = Events[K].Text.rfind("step ", 0) == 0 ? K : Last;
  }
  EXPECT_EQ(Events[Last].Text, "step 0.000");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(110, 440), kWhite) << "back at x 100";
  EXPECT_EQ(S->Pixel(410, 440), kPageBackground);
}

TEST_F(InputSceneTest, DraggingTheHandleMovesItByThePointersTravel) {
  Run("wait 1\ndrag 630 435 730 485 10\nwait 0.5\nEsc\n");
  // The pointer travels (100, 50), so the handle goes from (600, 420) to (700, 470). It was
  // gripped 30 px right and 15 px below its corner and keeps that offset instead of jumping to the
  // pointer.
  EXPECT_EQ(Count("drag-end 700 470"), 1);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(705, 475), kHandleColor);
  EXPECT_EQ(S->Pixel(755, 495), kHandleColor);
  EXPECT_EQ(S->Pixel(610, 430), kPageBackground) << "it left (600, 420)";
}

TEST_F(InputSceneTest, AHandleDraggedPastTheScreensEdgeStopsThere) {
  Run("wait 1\ndrag 630 435 1020 760 10\nwait 0.5\nEsc\n");
  // The travel of (390, 325) would put the corner at (990, 745). Both axes are held back, to 964
  // and 738, so that the whole handle stays visible.
  EXPECT_EQ(Count("drag-end 964 738"), 1);
}

TEST_F(InputSceneTest, TheImagesShowTheStickTheFlashThePackageAndThePlaceholder) {
  Run("wait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  struct Case {
    const char *What;
    uint32_t X, Y, Argb;
  } Cases[] = {
      {"kova.png top left", 110, 570, kKovaTopLeft},
      {"kova.png top right", 150, 570, kKovaTopRight},
      {"kova.png bottom left", 110, 610, kKovaBottomLeft},
      {"kova.png bottom right", 150, 610, kKovaBottomRight},
      {"the flash image's frame", 205, 565, kFlashImageFrame},
      {"the flash image's centre", 232, 592, kFlashImageCentre},
      {"icon 602", 310, 600, 0xFF000000 | kPackageIcon602},
      // 16 x 16 shown at 64 x 64: squares of 16 px.
      {"placeholder top left", 408, 568, kPlaceholderMagenta},
      {"placeholder second square", 424, 568, kPlaceholderBlack},
      {"placeholder second row", 408, 584, kPlaceholderBlack},
      {"placeholder diagonal", 424, 584, kPlaceholderMagenta},
  };
  for (const Case &C : Cases) {
    // The alpha byte is masked off because the screenshot is compared as plain RGB, and each
    // channel may differ by 1.
    EXPECT_TRUE(Near(S->Pixel(C.X, C.Y), C.Argb & 0xFFFFFF, 1))
        << C.What << " at (" << C.X << ", " << C.Y << "): " << std::hex << S->Pixel(C.X, C.Y);
  }
}

TEST_F(InputSceneTest, LatePngIsFoundOnceItsDriveIsPluggedIn) {
  std::string Folder = LateFolder();
  // The first "i" comes before the drive and gets the placeholder again; only the second one,
  // after the attach, finds the picture. Without the first, the test could not tell the drive's
  // effect from the key's.
  Run("wait 1\ni\nwait 0.5\nvolume attach LATE " + Folder + "\nwait 0.5\ni\nwait 0.5\nEsc\n");
  ExpectInOrder({"image file://late.png placeholder", "action 14", "image file://late.png placeholder",
                 "action 14", "image file://late.png 64\xC3\x97" "64"});
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_TRUE(Near(S->Pixel(510, 570), kKovaTopLeft & 0xFFFFFF, 1)) << std::hex << S->Pixel(510, 570);
  ExpectCleanEnd();
}

TEST_F(InputSceneTest, TheCursorIsThePackagesArrowAtThePointer) {
  Run("wait 1\npointer 880 200\nwait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  // The arrow's tip sits exactly on the pointer's position, so the picture is drawn without an
  // offset. The spot is empty page, which keeps tile colours out of the three samples.
  EXPECT_EQ(S->Pixel(880, 200), 0x000000u) << "the tip";
  EXPECT_EQ(S->Pixel(883, 212), kWhite) << "inside";
  EXPECT_EQ(S->Pixel(895, 202), kPageBackground) << "beside it";
}

// The page goes while tile3 is hovered, tile2 pressed and tile1 focused:
// nothing of the toolkit keeps a pointer to its views, and the move and
// the release that follow reach only the new page.
TEST_F(InputSceneTest, APageRebuiltUnderTheHoverAndThePressLeavesNoHolder) {
  // Pressing tile2 leaves tile3 as the hovered view, so a single rebuild has to drop a hover view
  // and a different captured view at once. The button is still down when the page goes; the held
  // move and the release come afterwards.
  Run("wait 1\npointer 510 165\nwait 0.2\npointer 340 165 left\nwait 0.2\nr\nwait 0.3\n"
      "pointer 350 170 left\nwait 0.2\npointer 350 170\nwait 0.3\nclick 510 165\nwait 0.5\nEsc\n");
  ExpectInOrder({"hover-in tile3", "pointer-down tile2 70 45", "rebuild hover tile3 captured tile2",
                 "rebuilt held 0", "focus-in tile1"});
  size_t Rebuilt = Find("rebuilt held 0");
  ASSERT_LT(Rebuilt, Events.size());
  // Up to the next click's press.
  for (size_t K = Rebuilt; K < Events.size() && Events[K].Text != "pointer-down tile3 70 45"; K++) {
    // rfind with position 0 gives 0 only when the line starts with the word, so "not 0" means it
    // does not.
    EXPECT_NE(Events[K].Text.rfind("hover-out", 0), 0u) << "the dead hover view was called: " << Events[K].Text;
    EXPECT_NE(Events[K].Text.rfind("pointer-up", 0), 0u) << "the dead captured view was called: " << Events[K].Text;
    EXPECT_NE(Events[K].Text.rfind("focus-out", 0), 0u) << "the dead focus was called: " << Events[K].Text;
  }
  // The new page works as the old one did.
  ExpectInOrder({"rebuilt held 0", "pointer-down tile3 70 45", "released-outside tile1", "focus-in tile3",
                 "click tile3 70 45"});
  ExpectCleanEnd();
}

TEST_F(InputSceneTest, TwoRebuildsInARowLeaveNoHolder) {
  // The move between the two rebuilds puts the pointer over the new page's tile1, so the second
  // rebuild has a hovered view to drop as well.
  Run("wait 1\npointer 170 165\nwait 0.2\nr\nwait 0.3\npointer 175 170\nwait 0.2\nr\nwait 0.3\n"
      "pointer 180 175\nwait 0.3\nEsc\n");
  EXPECT_EQ(Count("rebuild hover tile1 captured none"), 2);
  EXPECT_EQ(Count("rebuilt held 0"), 2);
  // Once at the start and once for each rebuilt page.
  EXPECT_EQ(Count("focus-in tile1"), 3);
  ExpectCleanEnd();
}

// The blinking view dies with its running view timer; the timer never
// fires again, the callback timer goes on.
TEST_F(InputSceneTest, ADestroyedViewsTimerNeverFiresAgain) {
  // The extra 0.05 s lets the first tick, due at about one second, go by before the view is
  // destroyed, so the timer is known to have been running.
  Run("wait 1.05\nx\nwait 3\nEsc\n");
  long Destroyed = TimeOf("blink destroyed held 0");
  ASSERT_GE(Destroyed, 1000);
  EXPECT_EQ(Count("timer view 7", 0, Destroyed), 1);
  EXPECT_EQ(Count("timer view 7", Destroyed), 0);
  // Three seconds at two ticks a second give about six; five leaves room for one at the edge.
  EXPECT_GE(Count("timer callback", Destroyed), 5);
  ExpectCleanEnd();
}

// The board's script, with its late drive served from this test's folder.
TEST_F(InputSceneTest, TheBoardsScriptRunsClean) {
  std::ifstream In(std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/toolkit-input.txt");
  ASSERT_TRUE(In);
  std::stringstream Text;
  Text << In.rdbuf();
  std::string Script = Text.str();
  const std::string Default = "/tmp/kova-late";
  size_t At = Script.find(Default);
  // Stops here if the script no longer names this folder, since the run would then look for the
  // drive outside the test's own folder.
  ASSERT_NE(At, std::string::npos);
  Script.replace(At, Default.size(), LateFolder());
  // Its screenshots land in this test's folder too.
  for (size_t Shot = Script.find("\nscreenshot "); Shot != std::string::npos;
       Shot = Script.find("\nscreenshot ", Shot + 1)) {
    // The match is 12 characters long, newline and trailing space included, so the folder goes
    // right before the file name. The newline keeps the word from matching in the middle of a
    // line.
    Script.insert(Shot + 12, Dir + "/");
  }
  Run(Script);
  ExpectCleanEnd();
  // The two "finished" lines stand for the slide there and the slide back, and late.png must fail
  // once before it loads.
  ExpectInOrder({"focus-in tile1", "click tile2 70 45", "click tile2 88 30", "hover-in tile3", "focus-in tile6",
                 "unhandled 2", "finished", "finished", "drag-end 700 470", "image file://late.png placeholder",
                 "image file://late.png 64\xC3\x97" "64", "rebuild hover tile3 captured tile2", "rebuilt held 0",
                 "blink destroyed held 0"});
  std::optional<Screenshot> Images = this->Shot("input-images.png");
  ASSERT_TRUE(Images);
  EXPECT_TRUE(Near(Images->Pixel(510, 570), kKovaTopLeft & 0xFFFFFF, 1)) << "late.png";
}

}  // namespace
}  // namespace sim::testing
