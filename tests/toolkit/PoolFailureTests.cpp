// Every allocation of the screen set-up and of a render pass may fail:
// nothing crashes, what could not be made is absent, and after the
// teardown no block is left.
#include "tests/toolkit/ToolkitTestSupport.h"

namespace toolkit::testing {
namespace {

class PoolFailureTest : public ToolkitTest {};

// A small scene drawn once; returns false when the set-up failed.
bool SetUpAndDraw(sim::Display &Display) {
  GetScreen()->SetGraphicsOutput(Display.Gop(), kScreenWidth, kScreenHeight);
  if (EFI_ERROR(SetUpScreen())) {
    return false;
  }
  CView *Content = GetRootComponent()->ContentView();
  Content->SetBackgroundColor(0xFF202830);
  CView *Tile = CView::Create(Content);
  if (Tile != NULL) {
    Tile->SetX(100);
    Tile->SetWidth(200);
    Tile->SetHeight(50);
    Tile->SetBackgroundColor(0xFF3366CC);
    Tile->SetAlpha(200);
    CountingComponent *Drawing = CountingComponent::Create();
    if (Drawing != NULL) {
      Tile->SetController(Drawing);
      Drawing->DropReference();
    }
  }
  GetWindowManager()->HandleEvent(EVENT_KIND_REPAINT, 0);
  GetWindowManager()->HandleEvent(EVENT_KIND_DIRTY_RECTS, 1);
  return true;
}

TEST_F(PoolFailureTest, EveryFailingAllocationOfTheSetUpAndARenderPassLeavesNoBlock) {
  // The singletons are made once, outside the count.
  ASSERT_TRUE(SetUpAndDraw(Display));
  TearDownScreen();
  size_t Baseline = M.Memory().LiveCount();
  int Failures = 0;
  for (uint64_t Nth = 1; Nth < 200; Nth++) {
    SCOPED_TRACE(Nth);
    uint64_t Start = M.Memory().AllocationCount();
    M.Memory().FailAllocation(Nth);
    SetUpAndDraw(Display);
    bool Reached = M.Memory().AllocationCount() - Start >= Nth;
    M.Memory().FailAllocation(0);
    TearDownScreen();
    EXPECT_EQ(M.Memory().LiveCount(), Baseline) << M.Memory().Report();
    if (!Reached) {
      break;
    }
    Failures++;
  }
  EXPECT_GT(Failures, 5);
}

}  // namespace
}  // namespace toolkit::testing
