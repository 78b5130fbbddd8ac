// Components: ownership with their views, the pointer handlers that pass
// events up the tree, and class rows.
#include "tests/toolkit/ToolkitTestSupport.h"

namespace toolkit::testing {
namespace {

class ComponentTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
  }
};

struct PointerDown {
  INT32 X, Y;
  UINT32 Flags;
  CView *Hit;
};

// Keeps each press instead of passing it on, so the climb up the tree ends here.
class PressCatcher : public CComponent {
 public:
  static PressCatcher *Create() { return new PressCatcher(); }
  VOID OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override { Presses.push_back({X, Y, Flags, Hit}); }
  std::vector<PointerDown> Presses;
};

// The press goes to Child, whose plain component hands it to the parent's. The position is not
// converted on the way: Child sits at 10, 10, yet the catcher sees 3, 4 and not 13, 14.
TEST_F(ComponentTest, APointerDownThatAComponentKeepsReachesTheParentsComponent) {
  CView *Parent = MakeView(Content(), 0, 0, 100, 100);
  CView *Child = MakeView(Parent, 10, 10, 20, 20);
  PressCatcher *Catcher = PressCatcher::Create();
  Parent->SetController(Catcher);
  // The view took its own reference in SetController, so dropping the creator's leaves the view as
  // sole owner.
  Catcher->DropReference();
  CComponent *Plain = CComponent::Create();
  Child->SetController(Plain);
  Plain->DropReference();
  Child->PointerDown(3, 4, 9, Child);
  ASSERT_EQ(Catcher->Presses.size(), 1u);
  EXPECT_EQ(Catcher->Presses[0].X, 3) << "relative to the view that was hit";
  EXPECT_EQ(Catcher->Presses[0].Y, 4);
  EXPECT_EQ(Catcher->Presses[0].Flags, 9u);
  EXPECT_EQ(Catcher->Presses[0].Hit, Child);
}

TEST_F(ComponentTest, ReleaseWithAViewReplacesTheViewAndKeepsTheCount) {
  CView *First = MakeView(Content(), 0, 0, 10, 10);
  CView *Second = MakeView(Content(), 0, 0, 10, 10);
  CComponent *Component = CComponent::Create();
  First->SetController(Component);
  EXPECT_EQ(Component->GetView(), First);
  // One reference is the test's own from Create, the other came with SetController.
  EXPECT_EQ(Component->RefCount(), 2);
  Component->Release(Second);
  EXPECT_EQ(Component->GetView(), Second);
  EXPECT_EQ(Component->RefCount(), 2);
  Component->Release(First);
  Component->DropReference();
}

TEST_F(ComponentTest, AComponentDiesWithItsViewWhenTheParentRemovesIt) {
  // Counted before the view is made, so the final comparison covers the view, its component and
  // whatever they allocated.
  size_t Before = M.Memory().LiveCount();
  CView *View = MakeView(Content(), 0, 0, 10, 10);
  CComponent *Component = CComponent::Create();
  View->SetController(Component);
  Component->DropReference();
  EXPECT_EQ(Component->RefCount(), 1);
  Content()->RemoveChild(View);
  EXPECT_EQ(M.Memory().LiveCount(), Before);
}

TEST_F(ComponentTest, IsKindOfComparesTheClassRow) {
  static const COMPONENT_CLASS kBadge = {"CBadge"};
  static const COMPONENT_CLASS kOther = {"COther"};
  CComponent *Component = CComponent::Create();
  // Two nulls must not count as a match, so null is refused both before and after a row is set.
  EXPECT_FALSE(Component->IsKindOf(NULL)) << "no row and a null row";
  Component->SetClassRow(&kBadge);
  EXPECT_TRUE(Component->IsKindOf(&kBadge));
  EXPECT_FALSE(Component->IsKindOf(&kOther));
  EXPECT_FALSE(Component->IsKindOf(NULL));
  EXPECT_EQ(Component->GetClassRow(), &kBadge);
  Component->DropReference();
  Component->DropReference();
}

TEST_F(ComponentTest, EventsReachTheNearestControllerAboveAndPropagateDown) {
  struct Events : CComponent {
    static Events *Create() { return new Events(); }
    VOID HandleEvent(UINT32 Code) override { Codes.push_back(Code); }
    std::vector<UINT32> Codes;
  };
  CView *Top = MakeView(Content(), 0, 0, 10, 10);
  CView *Middle = MakeView(Top, 0, 0, 10, 10);
  CView *Bottom = MakeView(Middle, 0, 0, 10, 10);
  Events *TopEvents = Events::Create();
  Events *BottomEvents = Events::Create();
  Top->SetController(TopEvents);
  Bottom->SetController(BottomEvents);
  TopEvents->DropReference();
  BottomEvents->DropReference();
  // PostEvent passes over the sender's own controller: BottomEvents ends up with nothing but the 5
  // sent later. Middle has no controller, so the event climbs on to Top.
  Bottom->PostEvent(36870);
  EXPECT_EQ(TopEvents->Codes, std::vector<UINT32>{36870});
  // Going down, the event also reaches the controller of the view it starts from, and Middle does
  // not stop it.
  Top->PropagateToChildren(5);
  EXPECT_EQ(TopEvents->Codes.back(), 5u);
  EXPECT_EQ(BottomEvents->Codes, std::vector<UINT32>{5});
  EXPECT_FALSE(Bottom->HandleAction(1)) << "the base component handles no action";
}

}  // namespace
}  // namespace toolkit::testing
