// A page rebuilt under the pointer: every toolkit holder of a plain
// pointer to a view forgets the views that die with it, so the next move
// and release reach no freed view (the sanitizers check).
#include "tests/toolkit/InputTestSupport.h"
#include "toolkit/ViewTimerManager.h"

namespace toolkit::testing {
namespace {

class WeakReferenceTest : public InputTest {
 protected:
  // A page of three tiles under the content view, registered with the
  // focus manager; tile i at x = 100 + 170 i, y 120.
  CView *BuildPage() {
    CView *Page = MakeView(Content(), 0, 0, 1024, 768);
    for (int Index = 0; Index < 3; Index++) {
      Tiles[Index] = MakeLoggingView(Page, "tile" + std::to_string(Index + 1), 100 + 170 * Index, 120, 140, 90);
      Focus->AddFocusable(Tiles[Index], TRUE);
    }
    Focus->FocusFirst();
    return Page;
  }

  // Nothing of the toolkit's singletons names any of the views.
  void ExpectForgotten(const std::vector<CView *> &Dead) {
    for (CView *View : Dead) {
      EXPECT_NE(Dispatcher->HitTestRoot(), View);
      EXPECT_NE(Dispatcher->HoverView(), View);
      EXPECT_NE(Dispatcher->CapturedView(), View);
      EXPECT_EQ(Focus->FindEntry(View), nullptr);
      EXPECT_NE(LastFocusedView, View);
      for (UINTN Index = 0; Index < CViewTimerManager::kViewTimers; Index++) {
        EXPECT_NE(GetViewTimerManager()->ViewTimer(Index)->View, View);
      }
      EXPECT_NE(Manager()->DefaultKeyTarget(), View);
    }
    EXPECT_EQ(Focus->FocusEntry(), nullptr);
  }

  CView *Tiles[3] = {};
};

TEST_F(WeakReferenceTest, RebuildingThePageWhileOneTileIsHoveredAndAnotherPressedLeavesNoHolder) {
  CView *Page = BuildPage();
  Dispatcher->OnPointerMove(120, 130, 0);  // hovers tile1
  ASSERT_EQ(Dispatcher->HoverView(), Tiles[0]);
  Dispatcher->OnLeftDown(460, 130, 0);  // presses tile3 (no move after it)
  ASSERT_EQ(Dispatcher->CapturedView(), Tiles[2]);
  LastFocusedView = Tiles[1];
  GetViewTimerManager()->AddViewTimer(Tiles[1], 1, 5);
  Manager()->SetDefaultKeyTarget(Tiles[2]);
  Dispatcher->SetHitTestRoot(Page);
  Dispatcher->SetHitTestRoot(Tiles[0]);
  Log->clear();

  std::vector<CView *> Dead = {Page, Tiles[0], Tiles[1], Tiles[2]};
  Content()->RemoveChild(Page);
  EXPECT_TRUE(Log->empty()) << "no call into a dying view, also no focus-out";
  ExpectForgotten(Dead);
  EXPECT_EQ(Dispatcher->HitTestRoot(), nullptr);
  EXPECT_EQ(Dispatcher->RootStackCount(), 1u) << "the content view stays below";

  Dispatcher->RestoreHitTestRoot();
  EXPECT_EQ(Dispatcher->HitTestRoot(), Content());
  Page = BuildPage();
  Dispatcher->OnPointerMove(300, 140, 0);
  Dispatcher->OnLeftUp(300, 140, 0);
  M.AdvanceBy(500 * sim::kTicksPerMillisecond);
  GetApplication()->RunIntervalTimers();
  Focus->OnKey(2);
  EXPECT_EQ(*Log, (EventLog{"focus-in tile1", "hover-in tile2", "action 2 tile1"}));
}

TEST_F(WeakReferenceTest, ThePageRebuiltByTheLoopAfterCancellingPressesRunsClean) {
  // What the front end does when it changes pages: cancel the presses,
  // clear the focus, destroy the page, build the next one.
  QueuedPointer Pointer;
  Pointer.Register();
  CView *Page = BuildPage();
  Pointer.States = {{120, 130, 0, 0, 0, 0, 0}, {460, 130, 1, 0, 0, 0, 0}, {470, 135, 1, 0, 0, 0, 0},
                    {470, 135, 0, 0, 0, 0, 0}, {300, 140, 0, 0, 0, 0, 0}};
  RunPasses(6, [&](int Pass) {
    if (Pass == 1) {
      GetApplication()->CancelPointerPresses();
      GetApplication()->BroadcastClearFocus();
      Content()->RemoveChild(Page);
      Page = BuildPage();
    }
  });
  EXPECT_EQ(Dispatcher->CapturedView(), nullptr);
  EXPECT_EQ(Dispatcher->HoverView(), Tiles[1]);
}

TEST_F(WeakReferenceTest, TheScreenTeardownLeavesTheDispatcherWithoutRoots) {
  BuildPage();
  Dispatcher->OnPointerMove(120, 130, 0);
  TearDownScreen();
  EXPECT_EQ(Dispatcher->HitTestRoot(), nullptr);
  EXPECT_EQ(Dispatcher->RootStackCount(), 0u);
  EXPECT_EQ(Dispatcher->HoverView(), nullptr);
  EXPECT_EQ(Focus->FirstEntry(), nullptr);
  SetUpToolkitScreen();
  EXPECT_EQ(Dispatcher->HitTestRoot(), Content()) << "set up again: the new content view";
  EXPECT_EQ(Dispatcher->RootStackCount(), 0u);
}

}  // namespace
}  // namespace toolkit::testing
