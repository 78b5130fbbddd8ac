// kova-sim runs of the toolkit demo's controls scene: the title's colours,
// the separator, the tree in the list, the list's scroll to its end, the
// icon buttons' keys and clicks, the sliding pages, a drag of a fan-curve
// point with its tooltip, the profiles, the cursor and the help text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/ToolkitDemoRunSupport.h"

namespace sim::testing {
namespace {

// The tests replay a script of keys, pointer moves and waits in the simulator, then judge the run
// by its event log and by exact pixels of its screenshots. Run must come first, because it fills
// the events and writes end.png, which Shot reads by default; other pictures exist only if the
// script took them with ShotStep. Positions are absolute screen pixels, so a change to the scene's
// layout or colours has to be carried over to the numbers here.
constexpr uint32_t kPage = 0x1A1A1A;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kButton = 0x2A2A2A;
constexpr uint32_t kButtonFocused = 0x3A5F8A;
// 0x55FFFFFF over the page.
constexpr uint32_t kFocusBand = 0x666666;
constexpr uint32_t kProfileCurve = 0xF2B700;

// Blue is ignored so that a red such as FF0037 counts. The limit on green keeps out white and
// grey, whose red part can be just as high.
bool IsRed(uint32_t P) { return ((P >> 16) & 0xFF) > 0xB0 && ((P >> 8) & 0xFF) < 0x50; }
bool IsWhite(uint32_t P) { return ((P >> 16) & 0xFF) > 0xD0 && ((P >> 8) & 0xFF) > 0xD0 && (P & 0xFF) > 0xD0; }

class ControlsSceneTest : public ToolkitDemoRunTest {
 protected:
  void Run(const std::string &ScriptText) { RunScene("controls", ScriptText); }
  // The trailing newline lets the step be joined with others in a script. The picture goes to the
  // directory Shot reads from, under the same name.
  std::string ShotStep(const std::string &Name) { return "screenshot " + Dir + "/" + Name + "\n"; }

  // A miss gives Events.size(), which is greater than any real index.
  size_t Find(const std::string &Text, size_t From = 0) const {
    for (size_t K = From; K < Events.size(); K++) {
      if (Events[K].Text == Text) {
        return K;
      }
    }
    return Events.size();
  }
  std::vector<std::string> Starting(const std::string &Prefix) const {
    std::vector<std::string> Out;
    for (const Event &E : Events) {
      // rfind from position 0 can match only at the start of the text, so this is a prefix test.
      if (E.Text.rfind(Prefix, 0) == 0) {
        Out.push_back(E.Text);
      }
    }
    return Out;
  }
  // The first row from Y on at column X with that colour; -1 when none.
  static int FirstRow(const Screenshot &S, uint32_t X, uint32_t Y, uint32_t Color) {
    for (uint32_t Row = Y; Row < S.Height; Row++) {
      if (S.Pixel(X, Row) == Color) {
        return static_cast<int>(Row);
      }
    }
    return -1;
  }
  void ExpectCleanEnd() const {
    // Checks the simulator's fault count and that the demo did not log a failure to build the
    // scene.
    EXPECT_NE(R.Summary.find("\"faults\":0"), std::string::npos) << R.Summary;
    EXPECT_EQ(Count("scene not built"), 0);
  }
};

TEST_F(ControlsSceneTest, TheTitleIsWhiteWithTheWordToolkitInRed) {
  Run("wait 1\nEsc\n");
  ExpectCleanEnd();
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  // Starting beyond both edges lets the first red pixel set both limits.
  int RedLeft = 1024, RedRight = -1, Reds = 0;
  for (uint32_t Y = 10; Y < 40; Y++) {
    for (uint32_t X = 40; X < 640; X++) {
      if (IsRed(S->Pixel(X, Y))) {
        Reds++;
        RedLeft = std::min(RedLeft, static_cast<int>(X));
        RedRight = std::max(RedRight, static_cast<int>(X));
      }
    }
  }
  // Enough red ink must be found before its limits can divide the row into left, inside and right.
  ASSERT_GT(Reds, 50);
  int WhiteLeft = 0, WhiteRight = 0, WhiteInside = 0;
  for (uint32_t Y = 10; Y < 40; Y++) {
    for (uint32_t X = 40; X < 640; X++) {
      if (IsWhite(S->Pixel(X, Y))) {
        int Column = static_cast<int>(X);
        WhiteLeft += Column < RedLeft;
        WhiteRight += Column > RedRight;
        WhiteInside += Column >= RedLeft && Column <= RedRight;
      }
    }
  }
  EXPECT_GT(WhiteLeft, 20) << "Kova";
  EXPECT_GT(WhiteRight, 50) << "controls";
  EXPECT_EQ(WhiteInside, 0) << "the red word holds no white ink";
  // Its full-ink pixels are the sequence's colour.
  bool Exact = false;
  // Smoothed glyph edges blend with the page, so a single pixel of the pure colour is enough, and
  // both loops stop at it.
  for (uint32_t Y = 10; Y < 40 && !Exact; Y++) {
    for (int X = RedLeft; X <= RedRight && !Exact; X++) {
      Exact = S->Pixel(static_cast<uint32_t>(X), Y) == 0xFF0037;
    }
  }
  EXPECT_TRUE(Exact);
}

TEST_F(ControlsSceneTest, AtStartStorageIsFocusedUnderTheWhiteSeparator) {
  Run("wait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(200, 60), kWhite);
  EXPECT_EQ(S->Pixel(200, 61), kWhite);
  EXPECT_EQ(S->Pixel(200, 57), kPage);
  ASSERT_EQ(Starting("focus "), std::vector<std::string>{"focus Storage"});
  // A third of white over the page: 0x55 / 0xFF = 1/3, and 26 + (255 - 26) / 3 is about 102, or
  // 0x66. The tolerance of 1 covers rounding. The three rows lie near the top, middle and bottom
  // of the band.
  for (uint32_t Y : {78u, 89u, 100u}) {
    EXPECT_TRUE(Near(S->Pixel(300, Y), kFocusBand, 1)) << Y << ": " << std::hex << S->Pixel(300, Y);
  }
  EXPECT_EQ(S->Pixel(300, 102), kPage);
}

TEST_F(ControlsSceneTest, DownWalksTheTreeAndStoragePushesTheListWhenOpen) {
  // Down and Up show that the closed Storage is a single stop before Fans. Right then opens it and
  // Left closes it, with waits long enough for the list to settle before each picture.
  Run("wait 1\n" + ShotStep("closed.png") + "Down\nwait 0.3\nUp\nwait 0.3\nRight\nwait 0.5\n" +
      ShotStep("open.png") + "Left\nwait 0.5\n" + ShotStep("again.png") + "Esc\n");
  EXPECT_EQ(Starting("focus "), (std::vector<std::string>{"focus Storage", "focus Fans", "focus Storage"}));
  EXPECT_EQ(Starting("expand "), std::vector<std::string>{"expand Storage"});
  EXPECT_EQ(Starting("collapse "), std::vector<std::string>{"collapse Storage"});
  EXPECT_LT(Find("expand Storage"), Find("collapse Storage"));
  std::optional<Screenshot> Closed = Shot("closed.png"), Open = Shot("open.png"), Again = Shot("again.png");
  ASSERT_TRUE(Closed && Open && Again);
  // Item 1's top, right of the indented buttons under Storage.
  int Before = FirstRow(*Closed, 430, 100, kButton);
  int During = FirstRow(*Open, 430, 100, kButton);
  int After = FirstRow(*Again, 430, 100, kButton);
  // FirstRow gives -1 for a colour it does not find, which would make the difference below
  // meaningless.
  ASSERT_GT(Before, 0);
  // Three 30-px buttons under Storage, 4 px apart.
  EXPECT_EQ(During - Before, 3 * (30 + 4)) << "SATA, USB, LAN";
  EXPECT_EQ(After, Before);
  // Column 300 crosses the indented buttons, unlike column 430 used above.
  int Sata = FirstRow(*Open, 300, 100, kButton);
  EXPECT_GT(Sata, 101) << "SATA below Storage's row";
  EXPECT_LT(Sata, Before);
}

TEST_F(ControlsSceneTest, EndScrollsToItem30InAbout100Ms) {
  Run("wait 1\nEnd\nwait 0.5\nEsc\n");
  ASSERT_EQ(Starting("focus ").back(), "focus Item 30");
  std::vector<long> Times;
  std::vector<int> Ys;
  for (const Event &E : Events) {
    if (E.Text.rfind("scroll ", 0) == 0) {
      Times.push_back(E.Milliseconds);
      // Skips the seven characters of "scroll " to reach the offset.
      Ys.push_back(std::stoi(E.Text.substr(7)));
    }
  }
  // Several steps show a gliding list; a jump would log a single one.
  ASSERT_GE(Ys.size(), 3u);
  for (size_t K = 1; K < Ys.size(); K++) {
    EXPECT_LT(Ys[K], Ys[K - 1]) << "the holder only moves up";
  }
  // Measured from the first logged step to the last, hence a range around 100 ms.
  EXPECT_GE(Times.back() - Times.front(), 70);
  EXPECT_LE(Times.back() - Times.front(), 130);
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  EXPECT_EQ(S->Pixel(300, 661), kButtonFocused) << "Item 30 ends at y 662";
  // The bottom edge is exclusive: row 661 is the button's last and 662 is page again.
  EXPECT_EQ(S->Pixel(300, 662), kPage);
  for (uint32_t X = 450; X <= 452; X++) {
    EXPECT_EQ(S->Pixel(X, 668), kWhite) << "the thumb at its end, x " << X;
  }
  EXPECT_EQ(S->Pixel(446, 668), kPage);
}

TEST_F(ControlsSceneTest, AFocusedIconButtonTakesDeleteAndF4AndNotEnter) {
  // After End, Item 30's bottom edge is at y 662, so clicks at y 640 hit it. Delete gives part 0
  // and F4 part 3; the click at x 200 then gives part 3 again and the one at x 430 part 0.
  Run("wait 1\nEnd\nwait 0.5\nEnter\nwait 0.2\nDelete\nwait 0.2\nF4\nwait 0.2\n"
      "click 200 640\nwait 0.2\nclick 430 640\nwait 0.2\nEsc\n");
  EXPECT_EQ(Starting("activate "), (std::vector<std::string>{"activate Item 30 part 0", "activate Item 30 part 3",
                                                              "activate Item 30 part 3", "activate Item 30 part 0"}));
  EXPECT_EQ(Count("action 9"), 1) << "Enter reached the button and gave nothing";
}

TEST_F(ControlsSceneTest, TheSlidingPagesTickEverySecondAndRingToTheRight) {
  Run("wait 3.5\nclick 580 110\nwait 0.3\nLeft\nwait 0.3\nEsc\n");
  // The window ends at 3.5 s, before the click. One tick a second gives three, and a fourth is
  // allowed for where the first one falls.
  int Ticks = Count("event23 pages", 0, 3500);
  EXPECT_GE(Ticks, 3);
  EXPECT_LE(Ticks, 4);
  size_t Left = Find("focus Left");
  ASSERT_LT(Left, Events.size());
  // The click focuses Left, and the Left key from there goes round to Right. The search starts at
  // that event so an earlier focus on Right cannot match.
  EXPECT_LT(Left, Find("focus Right", Left));
  EXPECT_EQ(Starting("focus ").back(), "focus Right");
}

TEST_F(ControlsSceneTest, DraggingAFanPointClampsItShowsTheTooltipAndLogsThePoints) {
  // A pointer step with "left" holds the button, and the same position without it releases. Point
  // 2 is first dragged left along its own row, then put back with z, then dragged straight up.
  Run("wait 1\n"
      "pointer 803 319 left\nwait 0.1\npointer 760 319 left\nwait 0.1\npointer 640 319 left\nwait 0.2\n" +
      ShotStep("drag.png") +
      "pointer 640 319\nwait 0.3\nz\nwait 0.3\n"
      "pointer 803 319 left\nwait 0.1\npointer 803 270 left\nwait 0.1\npointer 803 236 left\nwait 0.2\n"
      "pointer 803 236\nwait 0.3\nEsc\n");
  // Point 2 stops 5 degrees after point 1 (40 degrees C at x 198).
  size_t Release = Find("points 99 198 223 396 495 197 160 123 62 0");
  ASSERT_LT(Release, Events.size());
  std::string LastTooltip;
  // The last tooltip before the release is the one for the clamped position.
  for (size_t K = 0; K < Release; K++) {
    if (Events[K].Text.rfind("tooltip ", 0) == 0) {
      LastTooltip = Events[K].Text;
    }
  }
  // 198 px for 40 degrees is 4.95 px a degree, so 45 degrees is 222.75, logged as 223. The literal
  // is split because C would otherwise be read as another hex digit, and the log holds a backslash
  // and an n where the tooltip breaks its line.
  EXPECT_EQ(LastTooltip, "tooltip Temperature: 45\xC2\xB0" "C\\nFan Power Duty: 50%");
  size_t Restored = Find("points 99 198 297 396 495 197 160 123 62 0", Release);
  ASSERT_LT(Restored, Events.size()) << "z";
  // Chart y is screen y less 196, so the pointer at 236 gives 40. Smaller y means higher duty, and
  // point 3 at 62 would lie below its left neighbour, so it moves to 40 too.
  EXPECT_LT(Restored, Find("points 99 198 297 396 495 197 160 40 40 0", Restored)) << "point 3 pushed up";
  std::optional<Screenshot> S = Shot("drag.png");
  ASSERT_TRUE(S);
  // The white bubble below the pointer.
  EXPECT_EQ(S->Pixel(775, 372), kWhite);
  std::optional<Screenshot> End = Shot();
  ASSERT_TRUE(End);
  EXPECT_EQ(End->Pixel(775, 372), 0x242424) << "the bubble is gone after the release";
}

TEST_F(ControlsSceneTest, OutsideTheManualProfileThePointsGoAndTheStandardCurveShows) {
  Run("wait 1\nm\nwait 0.2\nm\nwait 0.3\nEsc\n");
  EXPECT_EQ(Starting("mode "), (std::vector<std::string>{"mode 4", "mode 0"}));
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  // Point 1's dot (centre 704, 356) is gone; the curve passes through
  // the Standard curve's third point (297 + 6, 123 + 6 in the chart).
  EXPECT_EQ(S->Pixel(704, 356), 0x242424);
  // Searches 11 by 11 pixels around (803, 319), the screen place of that third point. The
  // tolerance of 16 lets slightly blended pixels of the curve count.
  int Curve = 0;
  for (uint32_t Y = 314; Y <= 324; Y++) {
    for (uint32_t X = 798; X <= 808; X++) {
      Curve += Near(S->Pixel(X, Y), kProfileCurve, 16);
    }
  }
  EXPECT_GT(Curve, 3);
}

TEST_F(ControlsSceneTest, TheCursorIsAHandOverAButtonAndAnArrowAway) {
  Run("wait 1\npointer 200 180\nwait 0.3\n" + ShotStep("hand.png") + "pointer 470 720\nwait 0.3\nEsc\n");
  std::optional<Screenshot> Hand = Shot("hand.png"), Arrow = Shot();
  ASSERT_TRUE(Hand && Arrow);
  // The hand's finger is 10-15 px right of the hot spot; the arrow's
  // first column is there instead.
  EXPECT_EQ(Hand->Pixel(200 + 12, 180 + 5), kWhite);
  EXPECT_EQ(Arrow->Pixel(470 + 1, 720 + 10), kWhite);
  // The offset at which the hand is white shows page here, so the two shapes cannot be confused.
  EXPECT_EQ(Arrow->Pixel(470 + 12, 720 + 5), kPage);
}

TEST_F(ControlsSceneTest, TheHelpTextStaysInItsBox) {
  Run("wait 1\nEsc\n");
  std::optional<Screenshot> S = Shot();
  ASSERT_TRUE(S);
  int Ink = 0, Outside = 0;
  for (uint32_t Y = 440; Y < 768; Y++) {
    for (uint32_t X = 490; X < 1024; X++) {
      bool Inside = X >= 500 && X < 1000 && Y >= 460 && Y < 740;
      bool Page = S->Pixel(X, Y) == kPage;
      Ink += Inside && !Page;
      // Rows 440 to 445 are left out of the outside count.
      Outside += !Inside && !Page && Y >= 446;
    }
  }
  // Without this an empty box would pass the check for stray ink.
  EXPECT_GT(Ink, 1000);
  EXPECT_EQ(Outside, 0);
}

}  // namespace
}  // namespace sim::testing
