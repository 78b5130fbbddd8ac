// Every allocation of building the row controls may fail: nothing
// crashes, the controls that were made stay usable, and once the tree is
// gone no block is left.
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/HorizontalListContainer.h"
#include "toolkit/controls/KovaSetupPageContainer.h"
#include "toolkit/controls/MenuItem.h"
#include "toolkit/controls/StaticText.h"
#include "toolkit/controls/ValueText.h"

namespace toolkit::testing {
namespace {

// Builds a frame with tabs and a page again and again, each round with a later allocation made to
// fail, until a round ends before reaching its failing one. Each creation is checked for null and
// only the part that depends on it is skipped, so the rest still runs. After each round the screen
// is torn down and the live blocks are compared with a count taken after a round without failures.
class RowControlPoolTest : public ToolkitTest {};

VOID Quiet(VOID *, UINT32, UINTN) {}

// The value is set even when the allocation failed, so the control also meets a null text with a
// size of 12 bytes. Nothing here frees the buffer; the leak check holds only if the control takes
// it over.
VOID GiveText(CControl *Control) {
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(6 * sizeof(CHAR16)));
  if (Text != NULL) {
    for (int I = 0; I < 5; I++) {
      Text[I] = u"hello"[I];
    }
  }
  Control->SetValueType(VALUE_TYPE_TEXT);
  Control->SetValue(Text, 6 * sizeof(CHAR16));
}

// A frame with a strip of two tabs and a page with a static text row,
// drawn once and used with a few keys.
VOID BuildAndUse() {
  CView *Content = GetRootComponent()->ContentView();
  CKovaSetupPageContainer *Frame = CKovaSetupPageContainer::Create(Content);
  if (Frame == NULL) {
    return;
  }
  // Gives up the creator's reference at once. The frame is used further on because its place in
  // the view tree keeps it alive.
  Frame->DropReference();
  Frame->GetView()->SetWidth(600);
  Frame->GetView()->SetHeight(400);
  Frame->SetCallback(Quiet, NULL);
  CHorizontalListContainer *Strip = CHorizontalListContainer::Create(Frame->GetExtraView());
  if (Strip != NULL) {
    Strip->DropReference();
    Strip->GetView()->SetWidth(300);
    Strip->GetView()->SetHeight(40);
    for (int I = 0; I < 2; I++) {
      CMenuItem *Tab = CMenuItem::Create(Strip->GetExtraView());
      if (Tab != NULL) {
        Tab->DropReference();
        Tab->SetFocusable(TRUE);
        Tab->SetState(CONTROL_STATE_NORMAL);
        GiveText(Tab);
        Tab->RegisterFocusable();
      }
    }
    Strip->HandleAction(ACTION_RIGHT);
  }
  CPageContainer *Page = CPageContainer::Create(Frame->GetExtraView());
  if (Page != NULL) {
    Page->DropReference();
    Page->GetView()->SetY(50);
    Page->GetView()->SetWidth(500);
    Page->GetView()->SetHeight(300);
    CStaticText *Text = CStaticText::Create(Page->GetExtraView());
    if (Text != NULL) {
      Text->DropReference();
      GiveText(Text);
      // The second text replaces the first, which must not be left behind as a live block.
      GiveText(Text);
    }
    Page->StartSlideIn();
    Page->HandleAction(ACTION_ESCAPE);
  }
  GetWindowManager()->HandleEvent(EVENT_KIND_REPAINT, 0);
  GetWindowManager()->HandleEvent(EVENT_KIND_DIRTY_RECTS, 1);
}

TEST_F(RowControlPoolTest, EveryFailingAllocationLeavesTheControlsUsableAndNoBlock) {
  GetScreen()->SetGraphicsOutput(Display.Gop(), kScreenWidth, kScreenHeight);
  ASSERT_EQ(SetUpScreen(), EFI_SUCCESS);
  BuildAndUse();
  TearDownScreen();
  // Taken after one full round, so blocks that outlive a teardown are not counted as leaks.
  size_t Baseline = M.Memory().LiveCount();
  int Failures = 0;
  for (uint64_t Nth = 1; Nth < 400; Nth++) {
    SCOPED_TRACE(Nth);
    ASSERT_EQ(SetUpScreen(), EFI_SUCCESS);
    // The count starts after the screen set-up, so the Nth allocation is always one of
    // BuildAndUse.
    uint64_t Start = M.Memory().AllocationCount();
    M.Memory().FailAllocation(Nth);
    BuildAndUse();
    bool Reached = M.Memory().AllocationCount() - Start >= Nth;
    // Disarmed before the teardown, so that neither it nor the next set-up can meet the failure.
    M.Memory().FailAllocation(0);
    TearDownScreen();
    // This flag is global and not part of the screen, so it is set back by hand for the next
    // round.
    ControlRefreshEnabled = TRUE;
    EXPECT_EQ(M.Memory().LiveCount(), Baseline) << M.Memory().Report();
    EXPECT_EQ(M.Memory().BadFreeCount(), 0u);
    if (!Reached) {
      break;
    }
    Failures++;
  }
  EXPECT_GT(Failures, 20);
}

}  // namespace
}  // namespace toolkit::testing
