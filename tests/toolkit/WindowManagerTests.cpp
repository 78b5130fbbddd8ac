// The window manager's dirty list and events, the screen set-up and
// teardown, and the screen's presents, save and restore.
#include <cstring>

#include "tests/toolkit/ToolkitTestSupport.h"

namespace toolkit::testing {
namespace {

// Fixture that leaves a screen set up, drawn once and with its counters at zero, so a test's Blt
// and pixel counts come from its own actions.
class WindowManagerTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    // The set-up's own requests (the cursor's place) are done with.
    Draw();
    // Has to follow Draw; before it, the presents of the set-up would be counted in the tests that
    // expect exact numbers.
    Display.ResetCounters();
  }

  // The manager's list can hold emptied entries, which still count in DirtyCount. They are skipped
  // here and the others keep their order, so the result can be compared index by index.
  std::vector<gfx::Rect> DirtyList() {
    std::vector<gfx::Rect> List;
    for (UINT32 Index = 0; Index < Manager()->DirtyCount(); Index++) {
      if (!Manager()->DirtyRect(Index).IsEmpty()) {
        List.push_back(Manager()->DirtyRect(Index));
      }
    }
    return List;
  }

  void AddArea(float L, float T, float R, float B) { Manager()->AddDirtyArea(gfx::Rect::MakeLTRB(L, T, R, B)); }
};

// Edges are half-open: right and bottom lie outside. {0, 0, 10, 10} and {10, 0, 20, 10} share x =
// 10, but 10 < 10 is false, so they do not overlap.
bool Overlap(const gfx::Rect &A, const gfx::Rect &B) {
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

struct MergeCase {
  const char *Name;
  std::vector<gfx::Rect> Added;
  std::vector<gfx::Rect> Expected;  // the non-empty entries, in list order
};

TEST_F(WindowManagerTest, DirtyAreasMergeUntilNoTwoEntriesOverlap) {
  using R = gfx::Rect;
  // In the bridge case {5, 2, 25, 8} joins the first entry to make {0, 0, 25, 10}, which now
  // reaches into the second and gives {0, 0, 30, 10}. In the next case {2, 8, 22, 12} misses {0,
  // 0, 4, 4}, joins the second entry to make {2, 0, 30, 12}, and that grown area meets the first:
  // {0, 0, 30, 12}.
  const MergeCase Cases[] = {
      {"separate areas stay apart", {R{0, 0, 10, 10}, R{20, 0, 30, 10}}, {R{0, 0, 10, 10}, R{20, 0, 30, 10}}},
      {"touching edges are no overlap", {R{0, 0, 10, 10}, R{10, 0, 20, 10}}, {R{0, 0, 10, 10}, R{10, 0, 20, 10}}},
      {"two overlapping areas merge", {R{0, 0, 10, 10}, R{5, 5, 15, 15}}, {R{0, 0, 15, 15}}},
      {"a bridge merges the later entry into the first",
       {R{0, 0, 10, 10}, R{20, 0, 30, 10}, R{5, 2, 25, 8}},
       {R{0, 0, 30, 10}}},
      {"an earlier entry that meets the grown one joins it",
       {R{0, 0, 4, 4}, R{20, 0, 30, 10}, R{2, 8, 22, 12}},
       {R{0, 0, 30, 12}}},
      {"areas are clipped to the screen", {R{-50, -50, 10, 10}, R{1000, 700, 1100, 800}},
       {R{0, 0, 10, 10}, R{1000, 700, 1024, 768}}},
      {"off the screen adds nothing", {R{-20, 0, 0, 10}, R{1024, 0, 1100, 10}, R{0, 768, 10, 800}}, {}},
  };
  for (const MergeCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Takes away the areas and the composite request of the case before, so that each case starts
    // from an empty list.
    Draw();
    for (const gfx::Rect &Area : Case.Added) {
      AddArea(Area.Left, Area.Top, Area.Right, Area.Bottom);
    }
    std::vector<gfx::Rect> List = DirtyList();
    // An assertion, not an expectation, because the loop below indexes Expected with the list's
    // indices.
    ASSERT_EQ(List.size(), Case.Expected.size());
    for (size_t Index = 0; Index < List.size(); Index++) {
      EXPECT_EQ(List[Index].Left, Case.Expected[Index].Left);
      EXPECT_EQ(List[Index].Top, Case.Expected[Index].Top);
      EXPECT_EQ(List[Index].Right, Case.Expected[Index].Right);
      EXPECT_EQ(List[Index].Bottom, Case.Expected[Index].Bottom);
      // Comparing with the earlier entries alone meets each pair once.
      for (size_t Other = 0; Other < Index; Other++) {
        EXPECT_FALSE(Overlap(List[Index], List[Other])) << "entries " << Other << " and " << Index;
      }
    }
    // The off-screen case is the one that expects no request: an area clipped to nothing must not
    // cost a composite.
    EXPECT_EQ(Manager()->IsCompositeRequested(), !Case.Expected.empty());
  }
}

TEST_F(WindowManagerTest, TheFortyFirstSeparateAreaGivesOneFullScreenPresent) {
  for (int Index = 0; Index < 41; Index++) {
    // Twenty squares of 10 x 10 to a row, 50 apart: index 19 lands at (950, 0), index 20 at (0,
    // 50) and index 40 at (0, 100). No two overlap, so the single entry expected below comes from
    // their number and not from merging.
    float X = (float)(Index % 20) * 50, Y = (float)(Index / 20) * 50;
    AddArea(X, Y, X + 10, Y + 10);
  }
  ASSERT_EQ(Manager()->DirtyCount(), 1u);
  Draw();
  EXPECT_EQ(Display.Counters().BltByOperation[EfiBltBufferToVideo], 1u);
  EXPECT_EQ(Display.Counters().PixelsWritten, (uint64_t)kScreenWidth * kScreenHeight);
}

struct ViewAreaCase {
  const char *Name;
  INT32 X, Y, W, H;
  INT32 ShadowMargin;  // 0: no shadow
  gfx::Rect Expected;  // empty: nothing added
};

// The margin widens the bounds on all four sides: (100, 100)-(150, 120) with margin 10 becomes
// (90, 90)-(160, 130). A view at x = -50 that is 50 wide ends at x = 0 and has no pixel on the
// screen.
TEST_F(WindowManagerTest, AViewAddsItsBoundsWidenedByItsShadowAndNothingOffTheScreen) {
  const ViewAreaCase Cases[] = {
      {"plain", 100, 100, 50, 20, 0, {100, 100, 150, 120}},
      {"shadow margin 10", 100, 100, 50, 20, 10, {90, 90, 160, 130}},
      {"left of the screen", -60, 10, 50, 20, 0, {}},
      {"touching the left edge", -50, 10, 50, 20, 0, {}},
      {"below the screen", 10, 800, 50, 20, 0, {}},
      {"across the right edge", 1000, 0, 50, 20, 0, {1000, 0, 1024, 20}},
  };
  for (const ViewAreaCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CView *View = MakeView(Content(), Case.X, Case.Y, Case.W, Case.H);
    View->SetShadowMargin(Case.ShadowMargin);
    View->SetShadow(Case.ShadowMargin != 0);
    // Making the view and setting its shadow may mark areas too. Drawing first leaves the list to
    // what AddDirtyRect adds.
    Draw();
    GetApplication()->RequestComposite();  // whatever; the manager's own flag counts
    Manager()->AddDirtyRect(View);
    std::vector<gfx::Rect> List = DirtyList();
    if (Case.Expected.IsEmpty()) {
      EXPECT_TRUE(List.empty());
      EXPECT_FALSE(Manager()->IsCompositeRequested()) << "no composite is requested";
    } else {
      ASSERT_EQ(List.size(), 1u);
      EXPECT_EQ(List[0].Left, Case.Expected.Left);
      EXPECT_EQ(List[0].Top, Case.Expected.Top);
      EXPECT_EQ(List[0].Right, Case.Expected.Right);
      EXPECT_EQ(List[0].Bottom, Case.Expected.Bottom);
    }
    // The next case needs Content without this view. An area marked by the removal goes with that
    // case's own Draw.
    Content()->RemoveChild(View);
  }
}

TEST_F(WindowManagerTest, ARotatedViewAddsBothItsBoundsAndItsTurnedFootprint) {
  CView *View = MakeView(Content(), 600, 300, 200, 40);
  // The pivot counts from the view's own corner: 600 + 100 and 300 + 20 put it at (700, 320), the
  // middle of the view.
  View->SetPivotX(100);
  View->SetPivotY(20);
  Draw();
  View->SetRotation(90);
  std::vector<gfx::Rect> List = DirtyList();
  // The turned footprint, grown by 1, is (679, 219)-(721, 421). It overlaps the unturned bounds,
  // so both merge into one entry that takes left and right from the bounds, top and bottom from
  // the footprint.
  ASSERT_EQ(List.size(), 1u);
  // Unturned (600, 300)-(800, 340); turned about (700, 320): (680, 220)-(720, 420), grown by 1.
  EXPECT_EQ(List[0].Left, 600);
  EXPECT_EQ(List[0].Top, 219);
  EXPECT_EQ(List[0].Right, 800);
  EXPECT_EQ(List[0].Bottom, 421);
}

// Adds the comparison's result, 1 for a repaint event and 0 for another kind.
struct RenderCounter : CEventHandler {
  VOID HandleEvent(UINT32 Kind, UINT32) override { Renders += Kind == EVENT_KIND_REPAINT; }
  int Renders = 0;
};

TEST_F(WindowManagerTest, ManyRepaintRequestsInOnePassRenderOnce) {
  RenderCounter Counter;
  GetApplication()->RegisterEventHandler(&Counter, EVENT_KIND_REPAINT, 7);
  CView *View = MakeView(Content(), 0, 0, 10, 10, 0xFF00FF00);
  for (int Request = 0; Request < 50; Request++) {
    Manager()->RequestRepaint(View);
  }
  // The second pass would show a repaint that was put off instead of merged into the first.
  RunPasses(2);
  EXPECT_EQ(Counter.Renders, 1);
}

TEST_F(WindowManagerTest, TheFirstCompositeOfAFullScreenBackgroundIsOneFullScreenBlt) {
  // SetUp has already drawn this screen's first composite, so a fresh screen is needed to watch
  // one. The counters are not reset again, so the totals below also cover the teardown and the
  // second set-up.
  TearDownScreen();
  SetUpToolkitScreen();
  Content()->SetBackgroundColor(0xFF202830);
  RunPasses(2);
  EXPECT_EQ(Display.Counters().BltByOperation[EfiBltBufferToVideo], 1u);
  EXPECT_EQ(Display.Counters().PixelsWritten, (uint64_t)kScreenWidth * kScreenHeight);
  EXPECT_EQ(ScreenColor(Display, 10, 10), 0x202830u);
}

TEST_F(WindowManagerTest, TheSetUpPlacesTheCursorAtTheCentreAndTheTeardownForgetsTheTree) {
  ASSERT_NE(Manager()->CursorView(), nullptr);
  // Half of the 1024 x 768 screen each way.
  EXPECT_EQ(Manager()->CursorView()->GetX(), 512);
  EXPECT_EQ(Manager()->CursorView()->GetY(), 384);
  EXPECT_FALSE(Manager()->TooltipView()->IsVisible());
  CView *Root = Manager()->RootView();
  ASSERT_NE(Root, nullptr);
  // Root children: content, tooltip, cursor.
  EXPECT_EQ(Root->GetFirstChild(), Content());
  EXPECT_EQ(Root->GetFirstChild()->GetNextSibling(), Manager()->TooltipView());
  EXPECT_EQ(Root->GetLastChild(), Manager()->CursorView());
  EXPECT_EQ(Content()->GetController(), GetRootComponent());
  // Gives the teardown a target to forget; otherwise the null check further down could pass
  // without anything having been cleared.
  Manager()->SetDefaultKeyTarget(Content());
  TearDownScreen();
  EXPECT_EQ(Manager()->RootView(), nullptr);
  EXPECT_EQ(Manager()->CursorView(), nullptr);
  EXPECT_EQ(Manager()->TooltipView(), nullptr);
  EXPECT_EQ(Manager()->DefaultKeyTarget(), nullptr);
  EXPECT_EQ(Manager()->Backbuffer(), nullptr);
  EXPECT_EQ(GetRootComponent()->ContentView(), nullptr);
  EXPECT_EQ(GetRootComponent()->RootView(), nullptr);
}

TEST_F(WindowManagerTest, SettingUpAndTearingDownAgainLeaksNothing) {
  TearDownScreen();
  // Counted with the fixture's screen torn down. Each round ends in that same state, so whatever a
  // round keeps shows up as a higher count.
  size_t Before = M.Memory().LiveCount();
  for (int Round = 0; Round < 3; Round++) {
    SetUpToolkitScreen();
    MakeView(Content(), 10, 10, 100, 100, 0xFF123456);
    RunPasses(2);
    TearDownScreen();
  }
  EXPECT_EQ(M.Memory().LiveCount(), Before) << M.Memory().Report();
}

TEST_F(WindowManagerTest, TheDesignScaleFactorsFollowTheScreen) {
  // Both factors are relative to a 1024 x 768 design: 1.875 across and 1.40625 down. They differ,
  // so swapped axes would be noticed.
  GetScreen()->SetGraphicsOutput(Display.Gop(), 1920, 1080);
  EXPECT_FLOAT_EQ(GetScreen()->ScaleX(), 1920.0f / 1024);
  EXPECT_FLOAT_EQ(GetScreen()->ScaleY(), 1080.0f / 768);
}

//
// The screen.
//

void PaintDisplay(sim::Display &Display, UINT8 Seed) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels(Display.Width() * Display.Height());
  for (size_t Index = 0; Index < Pixels.size(); Index++) {
    // The seed goes into the first channel alone, yet it changes every pixel: seeds 1 and 2 differ
    // by one there, also after the cast wraps.
    Pixels[Index] = {(UINT8)(Index * 7 + Seed), (UINT8)(Index / 3), (UINT8)(Index * 13), 0};
  }
  // Writes through the graphics protocol and not through the screen object, so the screen learns
  // nothing of it. These pixels do count in the display's counters.
  Display.Gop()->Blt(Display.Gop(), Pixels.data(), EfiBltBufferToVideo, 0, 0, 0, 0, Display.Width(),
                     Display.Height(), 0);
}

// Returns a copy, so painting the display later does not change a frame taken earlier.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Frame(const sim::Display &Display) {
  return {Display.FrameBuffer(), Display.FrameBuffer() + Display.Width() * Display.Height()};
}

bool SameFrame(const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> &A,
               const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> &B) {
  // The sizes are compared first, which keeps memcmp inside both buffers.
  return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(A[0])) == 0;
}

TEST_F(WindowManagerTest, SaveThenRestoreGivesBackTheDisplayByteForByte) {
  PaintDisplay(Display, 1);
  auto Saved = Frame(Display);
  GetScreen()->Save();
  PaintDisplay(Display, 2);
  // Proves that the second paint changed the display; without it a Restore that does nothing would
  // pass.
  ASSERT_FALSE(SameFrame(Frame(Display), Saved));
  GetScreen()->Restore();
  EXPECT_TRUE(SameFrame(Frame(Display), Saved));
  PaintDisplay(Display, 3);
  GetScreen()->Restore();
  EXPECT_TRUE(SameFrame(Frame(Display), Saved)) << "the buffer stays for another restore";
}

TEST_F(WindowManagerTest, RestoreWithoutASaveWritesNothing) {
  uint64_t Before = Display.Counters().PixelsWritten;
  GetScreen()->Restore();
  EXPECT_EQ(Display.Counters().PixelsWritten, Before);
}

TEST_F(WindowManagerTest, RestoreAfterAModeChangeWritesNothing) {
  GetScreen()->Save();
  ASSERT_EQ(Display.Gop()->SetMode(Display.Gop(), kMode800), EFI_SUCCESS);
  // Read after SetMode, so pixels the mode change itself may write are left out.
  uint64_t Before = Display.Counters().PixelsWritten;
  GetScreen()->Restore();
  EXPECT_EQ(Display.Counters().PixelsWritten, Before) << "the saved 1024 x 768 would not fit 800 x 600";
  // A refused Blt writes no pixels either. This check tells a restore that was not tried from one
  // that the display turned down.
  EXPECT_EQ(Display.Counters().BltRejected, 0u);
}

TEST_F(WindowManagerTest, APresentIsOneBltPerRectangleAtTheScreensRowLength) {
  // The first rectangle is 20 x 5, the second is empty, and the third truncates to (100, 50)-(200,
  // 60), which is 100 x 10. That makes two Blts and 1100 pixels; rounding the third outwards would
  // give 101 x 11.
  gfx::Rect Rects[] = {{10, 20, 30, 25}, {0, 0, 0, 0}, {100.7f, 50.2f, 200.9f, 60.5f}};
  GetScreen()->PresentRects(3, Rects, Manager()->Backbuffer()->Pixels());
  EXPECT_EQ(Display.Counters().BltByOperation[EfiBltBufferToVideo], 2u) << "the emptied entry presents nothing";
  EXPECT_EQ(Display.Counters().PixelsWritten, 20u * 5 + 100u * 10) << "edges truncated";
  EXPECT_EQ(Display.Counters().BltRejected, 0u);
}

}  // namespace
}  // namespace toolkit::testing
