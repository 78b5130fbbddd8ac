// Tree nodes in a list: click zones, expand and collapse, navigation in
// display order, titles from values, and relinking after a removal.
#include <cstring>

#include "platform/Library/MemoryAllocationLib.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/TreeNodeContainer.h"
#include "toolkit/controls/ValueText.h"
#include "toolkit/controls/VerticalListContainer.h"

namespace toolkit::testing {
namespace {

// Exercises tree nodes inside a real list on the simulated screen, using clicks, key actions and
// events sent to controllers. The fixture builds the list and the helpers hang nodes and plain
// leaves below it, each node holding its children in its extra view. Heights are checked only
// after a pass of the application loop, while visibility, focus and expansion are checked straight
// after the call. A small controller that records event codes stands above some nodes to show what
// they hand upwards.
class EventCatcher : public CComponent {
 public:
  VOID HandleEvent(UINT32 Code) override { Events.push_back(Code); }
  std::vector<UINT32> Events;
};

// Owns the setup shared by the tree tests: a screen, a list in the normal state and a focus
// manager that listens for keys. The raw pointers stay valid because the view tree keeps the
// controls alive until teardown.
class TreeTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    GetCounterFrequency();
    Focus = GetPointerDispatcher()->FocusManager();
    bool Listening = false;
    // The focus manager may already be listening. A second slot for it would deliver each key
    // twice, so one is taken only when no slot holds it.
    for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
      Listening |= GetApplication()->KeyListener(Slot) == Focus;
    }
    if (!Listening) {
      OwnSlot = GetApplication()->TakeKeyListenerSlot(Focus);
    }
    List = CVerticalListContainer::Create(Content());
    // Gives up the reference that came with creation. The list is used after this, so the tree
    // below Content() must be what keeps it alive.
    List->DropReference();
    List->GetView()->SetX(40);
    List->GetView()->SetY(50);
    List->GetView()->SetWidth(420);
    List->GetView()->SetHeight(620);
    List->SetState(CONTROL_STATE_NORMAL);
  }
  void TearDown() override {
    // Clears only a slot this fixture took itself, and does so before the screen is torn down.
    if (OwnSlot >= 0) {
      GetApplication()->ClearListenerSlot((UINTN)OwnSlot);
    }
    ToolkitTest::TearDown();
  }
  // Makes a pool copy with its terminator, since a string literal could not be freed by a node
  // that takes over its value. "USB" takes (3 + 1) * 2 = 8 bytes.
  static VOID *Text(const char16_t *Title) {
    size_t Size = (std::char_traits<char16_t>::length(Title) + 1) * sizeof(char16_t);
    VOID *Copy = AllocateZeroPool(Size);
    std::memcpy(Copy, Title, Size);
    return Copy;
  }
  // Builds a focusable node whose height follows its content. Pass false for Expandable to get a
  // node that has nothing to open and hands left and right on to its parent.
  CTreeNodeContainer *MakeNode(CView *Parent, const char16_t *Title, bool Expandable = true) {
    CTreeNodeContainer *Node = CTreeNodeContainer::Create(Parent);
    Node->DropReference();
    Node->GetView()->SetWidth(400);
    Node->GetView()->SetAutoSizeHeight(TRUE);
    Node->GetView()->SetFocusable(TRUE);
    // The value byte sits directly behind the record header in one struct, and ApplyProperties
    // gets only the header's address.
    struct {
      PROPERTY_RECORD Header;
      UINT8 Value;
    } Expandability = {{PROPERTY_EXPANDABLE, 1, NULL}, (UINT8)(Expandable ? 1 : 0)};
    Node->ApplyProperties(&Expandability.Header);
    // The type comes before the value because it decides how the value is turned into the title.
    Node->SetValueType(VALUE_TYPE_TEXT);
    Node->SetValue(Text(Title), 0);
    Node->SetState(CONTROL_STATE_NORMAL);
    Node->RegisterFocusable();
    return Node;
  }
  // Makes a plain 30-pixel-high child. Its state matters later: expanding the parent shows a leaf
  // in the normal state and leaves a disabled one hidden.
  CControl *MakeLeaf(CView *Parent, UINT32 State = CONTROL_STATE_NORMAL) {
    CControl *Leaf = CControl::Create(Parent);
    Leaf->DropReference();
    Leaf->GetView()->SetWidth(300);
    Leaf->GetView()->SetHeight(30);
    Leaf->SetState(State);
    // Children of a node start hidden; the node shows them.
    Leaf->GetView()->SetVisible(FALSE);
    Leaf->GetView()->SetIgnoredByLayout(TRUE);
    return Leaf;
  }
  // Top-level nodes go below this view and not below the list's own view.
  CView *Holder() { return List->GetExtraView(); }

  CVerticalListContainer *List = nullptr;
  CFocusManager *Focus = nullptr;
  // Stays at -1 when no slot was taken, which tells TearDown to leave the listeners alone.
  INTN OwnSlot = -1;
};

TEST_F(TreeTest, ANodeIsATitleRowThatGrowsWithItsChildren) {
  CTreeNodeContainer *Node = MakeNode(Holder(), u"Storage");
  EXPECT_TRUE(Node->IsKindOf(&CTreeNodeContainer::kClass));
  EXPECT_EQ(Node->FindEnclosingList(), List);
  EXPECT_EQ(Node->FindParentNode(), nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Node->Title()->Text())), u"Storage");
  RunPasses(1);
  EXPECT_EQ(Node->GetView()->GetHeight(), 23);
  MakeLeaf(Node->GetExtraView());
  MakeLeaf(Node->GetExtraView());
  Node->Expand();
  RunPasses(1);
  // The title row of 23 plus two leaves of 30 each gives 83. The new height appears only after a
  // pass has laid the node out.
  EXPECT_EQ(Node->GetView()->GetHeight(), 23 + 60);
  Node->Collapse();
  RunPasses(1);
  EXPECT_EQ(Node->GetView()->GetHeight(), 23);
}

TEST_F(TreeTest, TheArrowZoneTogglesAndTheRightZoneActivates) {
  // Static, so that the lambda can reach it without a capture and still convert to a plain
  // function pointer. It is reset below because it outlives a single run of the test.
  static int Activations = 0;
  Activations = 0;
  CTreeNodeContainer *Node = MakeNode(Holder(), u"Storage");
  MakeLeaf(Node->GetExtraView());
  Node->SetCallback([](VOID *, UINT32 Event, UINTN) { Activations += Event == EVENT_ACTIVATE; }, &Activations);
  INT32 Width = Node->ContentView()->GetWidth();
  // The rows build on each other, since each click acts on the state the one before it left. X =
  // 20 still toggles and 21 does not; Width - 22 activates and Width - 23 does not. In height, 23
  // still counts, while 0 and 24 fall outside.
  struct Case {
    INT32 X, Y;
    BOOLEAN Expanded;
    int Activations;
  } Cases[] = {{20, 5, TRUE, 0},        {20, 5, FALSE, 0},         {21, 5, FALSE, 0},
               {Width - 22, 5, FALSE, 1}, {Width - 23, 5, FALSE, 1}, {Width, 23, FALSE, 2},
               {Width, 24, FALSE, 2},   {Width, 0, FALSE, 2}};
  for (const Case &C : Cases) {
    Node->OnClick(C.X, C.Y, 0, Node->GetView());
    EXPECT_EQ(Node->IsExpanded(), C.Expanded) << C.X << " " << C.Y;
    EXPECT_EQ(Activations, C.Activations) << C.X << " " << C.Y;
  }
}

TEST_F(TreeTest, ExpandingShowsOnlyChildrenInTheNormalState) {
  CTreeNodeContainer *Node = MakeNode(Holder(), u"Storage");
  CControl *Shown = MakeLeaf(Node->GetExtraView());
  // Stands beside a normal leaf under the same node, so a single Expand() has to treat the two
  // differently.
  CControl *Disabled = MakeLeaf(Node->GetExtraView(), CONTROL_STATE_DISABLED);
  Node->Expand();
  EXPECT_TRUE(Shown->GetView()->IsVisible());
  EXPECT_FALSE(Disabled->GetView()->IsVisible());
  Node->Collapse();
  EXPECT_FALSE(Shown->GetView()->IsVisible());
}

TEST_F(TreeTest, NavigationWalksTheVisibleNodesInDisplayOrder) {
  // The tree is Storage with Disks (holding SATA) and USB, followed by Fans. Fully opened, the
  // display order is Storage, Disks, SATA, USB, Fans.
  CTreeNodeContainer *Storage = MakeNode(Holder(), u"Storage");
  CTreeNodeContainer *Disks = MakeNode(Storage->GetExtraView(), u"Disks");
  CTreeNodeContainer *Sata = MakeNode(Disks->GetExtraView(), u"SATA");
  CTreeNodeContainer *Usb = MakeNode(Storage->GetExtraView(), u"USB");
  CTreeNodeContainer *Fans = MakeNode(Holder(), u"Fans");
  RunPasses(1);
  // Collapsed: the children are skipped.
  EXPECT_EQ(Storage->NextVisibleNode(), Fans->GetView());
  EXPECT_EQ(Fans->PreviousVisibleNode(), Storage->GetView());
  Storage->Expand();
  Disks->Expand();
  RunPasses(1);
  EXPECT_EQ(Storage->NextVisibleNode(), Disks->GetView());
  EXPECT_EQ(Disks->NextVisibleNode(), Sata->GetView());
  EXPECT_EQ(Sata->NextVisibleNode(), Usb->GetView()) << "the parent's next sibling";
  EXPECT_EQ(Usb->NextVisibleNode(), Fans->GetView()) << "the grandparent's next sibling";
  EXPECT_EQ(Fans->PreviousVisibleNode(), Usb->GetView());
  EXPECT_EQ(Usb->PreviousVisibleNode(), Sata->GetView()) << "the open sibling's deepest last descendant";
  EXPECT_EQ(Sata->PreviousVisibleNode(), Disks->GetView()) << "the parent itself";
  EXPECT_EQ(Fans->NextVisibleNode(), nullptr);

  // From here the same walk is driven through key actions, which must move the focus as well as
  // find the neighbour.
  Focus->SetFocus(Usb->GetView());
  EXPECT_TRUE(Usb->HandleAction(ACTION_DOWN));
  EXPECT_EQ(Focus->FocusedView(), Fans->GetView());
  EXPECT_TRUE(Fans->HandleAction(ACTION_UP));
  EXPECT_EQ(Focus->FocusedView(), Usb->GetView());
}

TEST_F(TreeTest, LeftAndRightCollapseAndExpandOrPostOn) {
  auto *Catcher = new EventCatcher();
  CView *Box = MakeView(Content(), 0, 0, 400, 400);
  // The catcher controls the view above the nodes, so it receives what a node does not handle
  // itself.
  Box->SetController(Catcher);
  Catcher->DropReference();
  CTreeNodeContainer *Leaf = MakeNode(Box, u"Plain", false);
  EXPECT_TRUE(Leaf->HandleAction(ACTION_LEFT));
  // A node that cannot expand posts the move to its parent and still reports the action as
  // handled.
  EXPECT_EQ(Catcher->Events, std::vector<UINT32>{EVENT_MOVE_LEFT});
  CTreeNodeContainer *Node = MakeNode(Box, u"Open");
  Node->HandleAction(ACTION_RIGHT);
  EXPECT_TRUE(Node->IsExpanded());
  Node->HandleAction(ACTION_LEFT);
  EXPECT_FALSE(Node->IsExpanded());
  // The expandable node used up both actions itself, so the count stays at the one event from the
  // plain node.
  EXPECT_EQ(Catcher->Events.size(), 1u);
}

TEST_F(TreeTest, PageUpOnAListThatIsNotScrolledDoesNothing) {
  CTreeNodeContainer *A = MakeNode(Holder(), u"A");
  MakeNode(Holder(), u"B");
  Focus->SetFocus(A->GetView());
  // The action counts as handled even though neither the focus nor the list position changes.
  EXPECT_TRUE(A->HandleAction(ACTION_PAGE_UP));
  EXPECT_EQ(Focus->FocusedView(), A->GetView());
  EXPECT_EQ(Holder()->GetY(), 0);
}

TEST_F(TreeTest, ANewTitleIsShownBeforeTheOldIsFreed) {
  CTreeNodeContainer *Node = MakeNode(Holder(), u"First");
  // Kept only as an address to ask the pool about; the text behind it is gone after the next call.
  const CHAR16 *Old = Node->Title()->Text();
  Node->SetValue(Text(u"Second"), 0);
  EXPECT_FALSE(M.Memory().IsLive(Old));
  EXPECT_TRUE(M.Memory().IsLive(Node->Title()->Text()));
  Node->SetValueType(9999);
  Node->SetValue(Text(u"x"), 0);
  EXPECT_EQ(Node->Title()->TextLength(), 0) << "an unknown type shows no title";
}

TEST_F(TreeTest, ARemovedChildLeavesTheLayoutAndARelinkKeepsTheRest) {
  CTreeNodeContainer *Node = MakeNode(Holder(), u"Storage");
  CView *Children = Node->GetExtraView();
  CControl *A = MakeLeaf(Children);
  CControl *B = MakeLeaf(Children);
  CControl *C = MakeLeaf(Children);
  // Leaves count as layout children even while the node is collapsed. The title shares their
  // parent view but is not counted.
  EXPECT_EQ(Node->Layout()->ChildCount(), 3);
  Children->RemoveChild(B->GetView());
  EXPECT_EQ(Node->Layout()->ChildCount(), 2);
  EXPECT_EQ(Node->Layout()->LastChild(), C->GetView());
  // The event goes through a child's view to its controller, and the sibling chain is then checked
  // link by link from the title to C.
  A->GetView()->SendToController(EVENT_RELINK_CHILDREN);
  EXPECT_EQ(Children->GetFirstChild(), Node->Title()->GetView()) << "the title stays first";
  EXPECT_EQ(Node->Title()->GetView()->GetNextSibling(), A->GetView());
  EXPECT_EQ(A->GetView()->GetNextSibling(), C->GetView());
  EXPECT_EQ(Children->GetLastChild(), C->GetView());
}

// Converts one sample for each rule. A nonzero boolean reads "1" whatever its value, and type
// codes without a conversion give null instead of an empty text.
TEST_F(TreeTest, ValuesBecomeTextsByType) {
  UINT8 Byte = 200;
  INT16 Negative = -5;
  UINT32 Hex = 0xBEEF;
  struct Case {
    const VOID *Value;
    UINT32 Type;
    UINT8 Format;
    const char16_t *Text;
  } Cases[] = {{&Byte, VALUE_TYPE_UINT8, VALUE_FORMAT_UNSIGNED, u"200"},
               {&Negative, VALUE_TYPE_INT16, VALUE_FORMAT_SIGNED, u"-5"},
               {&Hex, VALUE_TYPE_UINT32, VALUE_FORMAT_HEX, u"BEEF"},
               {&Byte, VALUE_TYPE_BOOLEAN, 0, u"1"},
               {u"text", VALUE_TYPE_TEXT, 0, u"text"}};
  for (const Case &C : Cases) {
    CHAR16 *Text = ValueToText(C.Value, C.Type, C.Format);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Text)), C.Text);
    // The text is a fresh pool block that belongs to the caller.
    FreePool(Text);
  }
  EXPECT_EQ(ValueToText(&Byte, 100, 0), nullptr);
  EXPECT_EQ(ValueToText(&Byte, 117, 0), nullptr);
}

}  // namespace
}  // namespace toolkit::testing
