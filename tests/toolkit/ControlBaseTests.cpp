// The control base: its default frame, the hand-over of presses and
// releases by drag mode, the default event forwarding, actions, state,
// hover and focus, the base properties and the value.
#include <cstdlib>
#include <cstring>

#include "gfx/Canvas.h"
#include "gfx/FreeTypeRasterizer.h"
#include "gfx/Paint.h"
#include "gfx/Rasterizer.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "sim/drivers/ImagePackage.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/FocusManager.h"
#include "toolkit/ImageCache.h"
#include "toolkit/controls/ChildAlignment.h"
#include "toolkit/controls/Control.h"
#include "toolkit/controls/ControlEvents.h"

namespace toolkit::testing {
namespace {

// Opaque mid-grey, so that both a lighter fill and a darker shadow show up against it.
constexpr UINT32 kGrey = 0xFF808080;

// Records what reaches the parent of a control.
class ParentRecorder : public CComponent {
 public:
  // After the drop the view holds the one reference, so the returned pointer is valid only as long
  // as the view keeps this controller.
  static ParentRecorder *Attach(CView *View) {
    auto *Recorder = new ParentRecorder();
    View->SetController(Recorder);
    Recorder->DropReference();
    return Recorder;
  }
  VOID HandleEvent(UINT32 Code) override { Events.push_back(Code); }
  // Counts without calling the base, so releases and presses stop at the recorder.
  VOID OnPointerUp(INT32, INT32, UINT32, CView *) override { Releases++; }
  VOID OnPointerDown(INT32, INT32, UINT32, CView *) override { Presses++; }
  std::vector<UINT32> Events;
  int Releases = 0;
  int Presses = 0;
};

class ControlBaseTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    Shapes = gfx::FreeTypeRasterizer::Create();
    ASSERT_NE(Shapes, nullptr);
    // Registered before the screen is set up, so that shapes can be drawn from the first pass on.
    gfx::RegisterRasterizer(Shapes);
    SetUpToolkitScreen();
    // Covers the area the tests sample, so a pixel that no control has painted reads as kGrey.
    Page = MakeView(Content(), 0, 0, 1024, 768, kGrey);
    Parent = ParentRecorder::Attach(Page);
  }

  // Gives up the creator's reference, as the control's view already hangs in the page and keeps
  // the control alive. The result is a borrowed pointer that ends with the view. The size is set
  // after creation, so it passes through the control's resize handling.
  template <typename T>
  T *Place(T *Control, INT32 X, INT32 Y, INT32 W, INT32 H) {
    Control->DropReference();
    Control->GetView()->SetX(X);
    Control->GetView()->SetY(Y);
    Control->GetView()->SetWidth(W);
    Control->GetView()->SetHeight(H);
    return Control;
  }

  // A record of one allocation holding exactly Length data bytes.
  static PROPERTY_RECORD *Record(UINT32 Id, const void *Data, UINT16 Length) {
    // With no spare bytes behind the data, reading four bytes from a record of two runs off the
    // heap block, where a memory checker can see it. The record stays in Records because a control
    // keeps a pointer to the list it was given.
    auto *R = static_cast<PROPERTY_RECORD *>(std::malloc(sizeof(PROPERTY_RECORD) + Length));
    R->Id = Id;
    R->Length = Length;
    R->Next = NULL;
    std::memcpy(R->Data(), Data, Length);
    Records.push_back(R);
    return R;
  }
  // Links the records in the order given and returns the first, or NULL for an empty list. The
  // last one keeps the NULL that Record put in Next.
  static PROPERTY_RECORD *Chain(std::initializer_list<PROPERTY_RECORD *> List) {
    PROPERTY_RECORD *Previous = NULL;
    for (PROPERTY_RECORD *R : List) {
      if (Previous != NULL) {
        Previous->Next = R;
      }
      Previous = R;
    }
    return List.size() != 0 ? *List.begin() : NULL;
  }
  // The order matters: the toolkit goes down while the rasterizer and the records still exist, and
  // the rasterizer is unregistered before its reference is released, so the registry does not
  // point at a freed object. Shapes is null here if its creation failed in SetUp.
  void TearDown() override {
    ToolkitTest::TearDown();
    gfx::RegisterRasterizer(nullptr);
    if (Shapes != nullptr) {
      Shapes->Release();
    }
    for (PROPERTY_RECORD *R : Records) {
      std::free(R);
    }
    // The list is static and outlives the fixture. Without this the next test would find freed
    // records at its front.
    Records.clear();
  }

  static inline std::vector<PROPERTY_RECORD *> Records;
  gfx::FreeTypeRasterizer *Shapes = nullptr;
  CView *Page = nullptr;
  ParentRecorder *Parent = nullptr;
};

TEST_F(ControlBaseTest, ANewControlObjectHasTheFramesDefaults) {
  CControlObject *Object = Place(CControlObject::Create(Page), 100, 100, 200, 100);
  EXPECT_EQ(Object->HorizontalMargin(), 30);
  EXPECT_EQ(Object->VerticalMargin(), 30);
  EXPECT_EQ(Object->FillColor(), 0x80FFFFFFu);
  EXPECT_EQ(Object->OutlineColor(), 0xFF404040u);
  EXPECT_EQ(Object->ShadowColor(), 0xFF000000u);
  EXPECT_EQ(Object->CornerRadius(), 5);
  EXPECT_EQ(Object->ShadowMargin(), 10);
  EXPECT_EQ(Object->DragMode(), DRAG_MODE_NONE);
  EXPECT_EQ(Object->GetView()->GetParent(), Page);
  EXPECT_EQ(Object->GetView()->GetController(), Object);
  CView *Inner = Object->ContentView();
  EXPECT_EQ(Inner->GetParent(), Object->GetView());
  // The inner view starts at the 30 px margins and loses them on both sides, which leaves 140 by
  // 40.
  EXPECT_TRUE(Inner->ClipsChildren());
  EXPECT_EQ(Inner->GetX(), 30);
  EXPECT_EQ(Inner->GetY(), 30);
  EXPECT_EQ(Inner->GetWidth(), 200 - 60) << "the width handler gives the content width";
  EXPECT_EQ(Inner->GetHeight(), 100 - 60);
}

// With the control at 100 and a shadow margin of 10, the shape begins at 110. The fill is white at
// alpha 0x80 over grey 0x80, so each channel becomes about 128 + 127 * 128 / 255 = 191, or 0xBF;
// the tolerance of 2 takes up rounding.
TEST_F(ControlBaseTest, AControlObjectDrawsAnOutlineAndAHalfWhiteShapeInsetByTheShadowMargin) {
  Place(CControlObject::Create(Page), 100, 100, 200, 100);
  RunPasses(2);
  // Half-transparent white over the grey page.
  EXPECT_TRUE(Near(ScreenColor(Display, 200, 150), 0xBFBFBF, 2)) << std::hex << ScreenColor(Display, 200, 150);
  EXPECT_EQ(ScreenColor(Display, 105, 150), kGrey & 0xFFFFFF) << "inset 10 px, no shadow";
  EXPECT_EQ(ScreenColor(Display, 200, 105), kGrey & 0xFFFFFF);
  // The hairline outline lies on the shape's edge under the fill: darker
  // than the fill alone.
  UINT32 Edge = ScreenColor(Display, 110, 150);
  EXPECT_LT(Edge & 0xFF, 0xBFu) << std::hex << Edge;
  EXPECT_EQ(ScreenColor(Display, 108, 150), kGrey & 0xFFFFFF);
}

// The shape's left edge is at 110 and the blur reaches 8 px, to 102. So 108 and 103 are darkened
// and 101 is not. Without the flag, the test above finds plain grey at 108.
TEST_F(ControlBaseTest, TheShadowFlagDarkensPixelsOutsideTheShapeWithinEightPixels) {
  CControlObject *Object = Place(CControlObject::Create(Page), 100, 100, 200, 100);
  Object->GetView()->SetProperty(kViewDrawShadow, VIEW_PROPERTY_VALUE::OfNumber(1));
  RunPasses(2);
  EXPECT_LT(ScreenColor(Display, 108, 150) & 0xFF, 0x80u) << "dark blurred pixels outside the shape";
  EXPECT_LT(ScreenColor(Display, 103, 150) & 0xFF, 0x80u);
  EXPECT_EQ(ScreenColor(Display, 101, 150), kGrey & 0xFFFFFF) << "the blur reaches 8 px";
}

TEST_F(ControlBaseTest, ANewControlDrawsNoFrame) {
  CControl *Control = Place(CControl::Create(Page), 100, 100, 200, 100);
  EXPECT_EQ(Control->HorizontalMargin(), 0);
  EXPECT_EQ(Control->ShadowMargin(), 3);
  EXPECT_EQ(Control->CornerRadius(), 0);
  EXPECT_EQ(Control->ContentView()->GetX(), 0);
  EXPECT_EQ(Control->ContentView()->GetWidth(), 200);
  EXPECT_TRUE(Control->GetView()->AcceptsPointer());
  RunPasses(2);
  // The samples take in the first column at 100, the last at 299, and 104, just inside the 3 px
  // shadow margin, where a frame would show.
  for (UINT32 X : {100u, 104u, 150u, 200u, 299u}) {
    EXPECT_EQ(ScreenColor(Display, X, 150), kGrey & 0xFFFFFF) << X;
  }
}

// With no drag mode both the press and the release go up. Move mode keeps the press for the drag
// but still tells the parent of the release, while resize and scroll keep both.
TEST_F(ControlBaseTest, AReleaseReachesTheParentByDragMode) {
  struct Case {
    INT32 Mode;
    int ParentPresses;
    int ParentReleases;
  } Cases[] = {
      {DRAG_MODE_NONE, 1, 1},
      {DRAG_MODE_MOVE, 0, 1},
      {DRAG_MODE_RESIZE, 0, 0},
      {DRAG_MODE_SCROLL, 0, 0},
  };
  for (const Case &C : Cases) {
    // A new control for each mode, removed at the end of the pass, so no drag state carries over
    // to the next case.
    CControl *Control = Place(CControl::Create(Page), 100, 100, 50, 50);
    Control->SetDragMode(C.Mode);
    Parent->Presses = Parent->Releases = 0;
    Control->GetView()->PointerDown(5, 5, 0, Control->GetView());
    if (C.Mode == DRAG_MODE_MOVE) {
      EXPECT_TRUE(Control->CopyDragState().Dragging);
      EXPECT_EQ(Control->CopyDragState().Target, Control->GetView());
    }
    Control->GetView()->PointerUp(5, 5, 0, Control->GetView());
    EXPECT_EQ(Parent->Presses, C.ParentPresses) << C.Mode;
    EXPECT_EQ(Parent->Releases, C.ParentReleases) << C.Mode;
    EXPECT_FALSE(Control->CopyDragState().Dragging) << "the tracker stopped before the parent heard it";
    Page->RemoveChild(Control->GetView());
  }
}

TEST_F(ControlBaseTest, APressInMoveModeBringsTheViewToTheFront) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  // Added later, so this view is the last child, which is the front, until the press moves the
  // control past it.
  MakeView(Page, 0, 0, 10, 10);
  Control->SetDragMode(DRAG_MODE_MOVE);
  Control->GetView()->PointerDown(1, 1, 0, Control->GetView());
  EXPECT_EQ(Page->GetLastChild(), Control->GetView());
  // Ends the drag, so that the tracker is not left running when the test finishes.
  Control->GetView()->PointerUp(1, 1, 0, Control->GetView());
}

TEST_F(ControlBaseTest, TheDefaultHandlerForwardsScrollAndFocusEventsAndDropsTheRest) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  // Sent straight to the control's own handler. The parent's list then shows both which of the six
  // codes got through and that they kept their order.
  for (UINT32 Code : {EVENT_SCROLL_INTO_VIEW, EVENT_FOCUS_IN, EVENT_FOCUS_OUT, EVENT_ENTER, EVENT_MOVE_LEFT, 23u}) {
    Control->GetView()->SendToController(Code);
  }
  EXPECT_EQ(Parent->Events, (std::vector<UINT32>{EVENT_SCROLL_INTO_VIEW, EVENT_FOCUS_IN, EVENT_FOCUS_OUT}));
}

TEST_F(ControlBaseTest, ActionsArePostedAsTheirEvents) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  // The events do not follow from the action by a fixed offset: 4 gives 36873, but 5 gives 36880
  // and 7 drops back to 36877. A change to the mapping has to be checked entry by entry.
  struct Case {
    UINT32 Action;
    UINT32 Event;
  } Cases[] = {{1, 36870}, {2, 36871}, {3, 36872}, {4, 36873}, {5, 36880},
               {6, 36881}, {7, 36877}, {18, 36882}, {19, 36883}};
  for (const Case &C : Cases) {
    Parent->Events.clear();
    EXPECT_TRUE(Control->HandleAction(C.Action)) << C.Action;
    EXPECT_EQ(Parent->Events, std::vector<UINT32>{C.Event}) << C.Action;
  }
  Parent->Events.clear();
  // Numbers around and between the mapped ones: an unknown action returns FALSE and posts nothing.
  for (UINT32 Action : {0u, 8u, 9u, 10u, 17u, 20u, 25u}) {
    EXPECT_FALSE(Control->HandleAction(Action)) << Action;
  }
  EXPECT_TRUE(Parent->Events.empty());
}

TEST_F(ControlBaseTest, TheStateDecidesVisibleAndEnabled) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  struct Case {
    UINT32 State;
    BOOLEAN Visible;
    BOOLEAN Enabled;
  } Cases[] = {{CONTROL_STATE_HIDDEN, FALSE, FALSE}, {CONTROL_STATE_NORMAL, TRUE, TRUE},
               {CONTROL_STATE_DISABLED, TRUE, FALSE}, {CONTROL_STATE_NORMAL, TRUE, TRUE}};
  for (const Case &C : Cases) {
    Control->SetState(C.State);
    EXPECT_EQ(Control->GetView()->IsVisible(), C.Visible) << C.State;
    EXPECT_EQ(Control->GetView()->IsEnabled(), C.Enabled) << C.State;
  }
}

TEST_F(ControlBaseTest, HoverEnterTwicePostsOneHoverIn) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  Control->GetView()->HoverEnter(1, 1, 0, Control->GetView());
  // A second enter with no leave in between, at another position: the control already counts as
  // hovered, so nothing more is posted.
  Control->GetView()->HoverEnter(2, 2, 0, Control->GetView());
  EXPECT_TRUE(Control->IsHovered());
  EXPECT_EQ(Parent->Events, std::vector<UINT32>{EVENT_HOVER_IN});
  // The point 60, 60 lies outside the 50 by 50 control.
  Control->GetView()->HoverLeave(60, 60, 0, Control->GetView());
  EXPECT_FALSE(Control->IsHovered());
  EXPECT_EQ(Parent->Events, (std::vector<UINT32>{EVENT_HOVER_IN, EVENT_HOVER_OUT}));
}

// Gives SetCallback a real function, so that the context alone decides whether the callback counts
// as valid.
VOID IgnoreCallback(VOID *, UINT32, UINTN) {}

// With the board's image package, so that the cursor's images load.
class ControlHoverTest : public ControlBaseTest {
 protected:
  void SetUp() override {
    // Installed before the base set-up, which builds the screen, so the package is already there
    // when images are looked up.
    ASSERT_EQ(M.OwnForBoot<sim::ImagePackageDriver>(M).Install(), EFI_SUCCESS);
    ControlBaseTest::SetUp();
  }
};

TEST_F(ControlHoverTest, HoverShowsTheHandOnlyForAFocusableControlWithAValidContext) {
  gfx::Bitmap *Arrow = GetImageCache()->GetById(&gSetupImagePackageGuid, CURSOR_ARROW_IMAGE_ID);
  gfx::Bitmap *Hand = GetImageCache()->GetById(&gSetupImagePackageGuid, CURSOR_HAND_IMAGE_ID);
  // Also stops the test if neither image loaded: two nulls would make every comparison below pass.
  ASSERT_NE(Arrow, Hand);
  CView *Cursor = Manager()->CursorView();
  int Context = 1;
  struct Case {
    VOID *Context;
    BOOLEAN Focusable;
    BOOLEAN Hand;
  } Cases[] = {{&Context, TRUE, TRUE},
               {&Context, FALSE, FALSE},
               {NULL, TRUE, FALSE},
               {(VOID *)(UINTN)-1, TRUE, FALSE}};
  for (const Case &C : Cases) {
    // Set back to the arrow, so a hand left over from the case before cannot pass for this one's
    // result.
    Cursor->SetBackgroundImageById(&gSetupImagePackageGuid, CURSOR_ARROW_IMAGE_ID);
    CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
    Control->SetCallback(IgnoreCallback, C.Context);
    Control->GetView()->SetFocusable(C.Focusable);
    Control->GetView()->HoverEnter(1, 1, 0, Control->GetView());
    EXPECT_EQ(Cursor->GetBackgroundImage(), C.Hand ? Hand : Arrow);
    Control->GetView()->HoverLeave(60, 60, 0, Control->GetView());
    // Leaving must end with the arrow in all four cases, including those that never showed the
    // hand.
    EXPECT_EQ(Cursor->GetBackgroundImage(), Arrow);
    Page->RemoveChild(Control->GetView());
  }
}

TEST_F(ControlBaseTest, FocusIsRecordedAndPostedToTheAncestor) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  Control->GetView()->GainFocus();
  EXPECT_TRUE(Control->IsFocused());
  // The control's own flag and the global record are separate, so both are checked after the one
  // call.
  EXPECT_EQ(LastFocusedView, Control->GetView());
  Control->GetView()->LoseFocus();
  EXPECT_FALSE(Control->IsFocused());
  EXPECT_EQ(Parent->Events, (std::vector<UINT32>{EVENT_FOCUS_IN, EVENT_FOCUS_OUT}));
}

TEST_F(ControlBaseTest, BasePropertiesDriveTheViewAndTheLooks) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  INT32 X = 40, Y = 50, W = 300, H = 20, Margin = 6;
  UINT32 Text = 0xFFFF0000, Focused = 0xFF00FF00, Background = 0xFF112233, Disabled = 0xFF445566;
  INT32 Layout = 8;
  UINT16 IconId = 602;
  // The braces evaluate their entries from left to right, so the PROPERTY_X record is made first.
  // That is why the last check can expect Records.front() as the head of the list the control
  // keeps.
  Control->ApplyProperties(Chain({Record(PROPERTY_X, &X, 4), Record(PROPERTY_Y, &Y, 4), Record(PROPERTY_WIDTH, &W, 4),
                                  Record(PROPERTY_HEIGHT, &H, 4), Record(PROPERTY_TEXT_COLOR, &Text, 4),
                                  Record(PROPERTY_FOCUSED_TEXT_COLOR, &Focused, 4),
                                  Record(PROPERTY_BACKGROUND_COLOR, &Background, 4),
                                  Record(PROPERTY_DISABLED_BACKGROUND, &Disabled, 4),
                                  Record(PROPERTY_HORIZONTAL_MARGIN, &Margin, 4), Record(347, &Layout, 4),
                                  Record(PROPERTY_FIRST_ICON_ID, &IconId, 2), Record(369, &X, 4)}));
  CView *View = Control->GetView();
  EXPECT_EQ(View->GetX(), 40);
  EXPECT_EQ(View->GetY(), 50);
  EXPECT_EQ(View->GetWidth(), 300);
  EXPECT_EQ(View->GetHeight(), 20);
  EXPECT_EQ(View->GetForegroundColor(), Text);
  EXPECT_EQ(View->GetBackgroundColor(), Background);
  EXPECT_EQ(Control->TextColor(LOOK_NORMAL), Text);
  EXPECT_EQ(Control->TextColor(LOOK_FOCUSED), Focused);
  EXPECT_EQ(Control->BackgroundColor(LOOK_DISABLED), Disabled);
  EXPECT_EQ(Control->ContentView()->GetX(), 6);
  // The margin of 6 comes off both sides: 300 - 12 = 288.
  EXPECT_EQ(Control->ContentView()->GetWidth(), 300 - 12);
  // The record with id 347 ends up as layout value 5.
  EXPECT_EQ(Control->LayoutValue(5), 8);
  EXPECT_EQ(Control->ImageId(IMAGE_SLOT_FIRST_ICON), 602);
  EXPECT_EQ(Control->PropertyList(), Records.front());
}

TEST_F(ControlBaseTest, AnImageIdShowsTheSlotsImageOfTheDefaultPackage) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  UINT16 Id = CURSOR_HAND_IMAGE_ID, Zero = 0;
  // A lone record needs no Chain: Record leaves Next as NULL, so it is already a list of one.
  Control->ApplyProperties(Record(PROPERTY_NORMAL_IMAGE_ID + 1, &Zero, 2));
  EXPECT_EQ(Control->GetView()->GetBackgroundImage(), nullptr) << "id 0 shows nothing";
  Control->ApplyProperties(Record(PROPERTY_NORMAL_IMAGE_ID, &Id, 2));
  EXPECT_EQ(Control->GetView()->GetBackgroundImage(),
            GetImageCache()->GetById(&gSetupImagePackageGuid, CURSOR_HAND_IMAGE_ID));
}

TEST_F(ControlBaseTest, ARecordShorterThanItsValueIsPassedOver) {
  // X starts at 7, so an unchanged value can be told both from 0 and from the 32 that the two
  // short bytes would give.
  CControl *Control = Place(CControl::Create(Page), 7, 0, 50, 50);
  const UINT8 Short[2] = {0x20, 0x00};
  const UINT8 Guid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each record is too short for its value: 2 bytes of 4, 8 of a 16-byte GUID, 1 of 2 and 0 of 4.
  // Skipping one must not end the walk, nor leave a value partly written.
  Control->ApplyProperties(Chain({Record(PROPERTY_X, Short, 2), Record(PROPERTY_NORMAL_IMAGE_PACKAGE, Guid, 8),
                                  Record(PROPERTY_NORMAL_IMAGE_ID, Short, 1), Record(PROPERTY_TEXT_COLOR, Short, 0)}));
  EXPECT_EQ(Control->GetView()->GetX(), 7);
  EXPECT_EQ(std::memcmp(&Control->ImagePackage(0), &gSetupImagePackageGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Control->ImageId(0), 0);
  EXPECT_EQ(Control->TextColor(LOOK_NORMAL), 0xFF404040u) << "the default stays";
}

// The control owns the pool block once it is set. Passing the same pointer again is the trap:
// freeing the old value first would free the new one too.
TEST_F(ControlBaseTest, SetValueWithTheSamePointerKeepsIt) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  auto *Value = static_cast<UINT32 *>(AllocateZeroPool(sizeof(UINT32)));
  Control->SetValue(Value, sizeof(UINT32));
  Control->SetValue(Value, sizeof(UINT32));
  EXPECT_TRUE(M.Memory().IsLive(Value));
  EXPECT_EQ(Control->Value(), Value);
  auto *Other = static_cast<UINT32 *>(AllocateZeroPool(sizeof(UINT32)));
  Control->SetValue(Other, sizeof(UINT32));
  EXPECT_FALSE(M.Memory().IsLive(Value)) << "a new value frees the old";
  // Taken before the control goes, so the comparison at the end shows that Destroy freed Other
  // without a bad free.
  uint64_t BadFrees = M.Memory().BadFreeCount();
  Control->Destroy();
  EXPECT_FALSE(M.Memory().IsLive(Other));
  EXPECT_EQ(M.Memory().BadFreeCount(), BadFrees);
}

// Context must point to an int, which goes up by one with each call.
VOID CountCalls(VOID *Context, UINT32 Event, UINTN Argument) { (*static_cast<int *>(Context))++; }

TEST_F(ControlBaseTest, TheCallbackRunsOnlyWithAValidContext) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  static int Calls = 0;
  // Statics keep their value when the test is repeated in one process.
  Calls = 0;
  Control->SetCallback(CountCalls, &Calls);
  Control->Notify(EVENT_ACTIVATE, 0);
  EXPECT_EQ(Calls, 1);
  // A callback set with either of these contexts counts as none, so Notify skips it and the count
  // stays at 1.
  for (VOID *Context : {(VOID *)NULL, (VOID *)(UINTN)-1}) {
    Control->SetCallback(CountCalls, Context);
    EXPECT_FALSE(Control->HasCallback());
    Control->Notify(EVENT_ACTIVATE, 0);
  }
  EXPECT_EQ(Calls, 1);
}

// The holder moves, not the item. The item ends at 600 + 40 = 640 in the holder, so bottom
// alignment in a content 300 high puts the holder at -348 and the item at 252 to 292. Top
// alignment puts the holder at -592. The second call starts from the moved holder and still gives
// the absolute position.
TEST_F(ControlBaseTest, AlignmentPutsTheChildAtTheContentsEdge) {
  CControl *List = Place(CControl::Create(Page), 40, 50, 400, 300);
  CView *Holder = MakeView(List->ContentView(), 0, 0, 400, 1000);
  CView *Item = MakeView(Holder, 0, 600, 400, 40);
  LayoutChildByAlignmentNoWrap(List, Holder, Item, List->ContentView(), 8, ALIGN_AXIS_VERTICAL, ALIGN_KIND_BOTTOM);
  EXPECT_EQ(Holder->GetY(), 300 - 8 - 640) << "the item's bottom 8 px above the content's";
  LayoutChildByAlignmentNoWrap(List, Holder, Item, List->ContentView(), 8, ALIGN_AXIS_VERTICAL, ALIGN_KIND_TOP);
  EXPECT_EQ(Holder->GetY(), 8 - 600);
}

TEST_F(ControlBaseTest, AnimatedAlignmentSlidesTheHolderForAHundredMilliseconds) {
  CControl *List = Place(CControl::Create(Page), 40, 50, 400, 300);
  CView *Holder = MakeView(List->ContentView(), 0, 0, 400, 1000);
  CView *Item = MakeView(Holder, 0, 600, 400, 40);
  LayoutChildByAlignment(List, Holder, Item, List->ContentView(), 8, ALIGN_AXIS_VERTICAL, ALIGN_KIND_BOTTOM);
  EXPECT_EQ(Holder->GetY(), 0) << "not moved at once";
  EXPECT_TRUE(List->Animation().IsActive());
  // At most 40 passes of 10 ms, four times the expected length, so an animation that does not end
  // fails the check below instead of hanging the test.
  for (int Pass = 0; Pass < 40 && List->Animation().IsActive(); Pass++) {
    M.AdvanceBy(10 * sim::kTicksPerMillisecond);
    RunPasses(1);
  }
  EXPECT_FALSE(List->Animation().IsActive());
  // The same -348 that the direct alignment gives at once.
  EXPECT_EQ(Holder->GetY(), 300 - 8 - 640);
}

TEST_F(ControlBaseTest, AViewListenerDiesWhenItsLastReferenceGoes) {
  struct Listener : CViewListener {
    explicit Listener(bool *Dead) : Dead(Dead) {}
    ~Listener() override { *Dead = true; }
    // The flag lies outside the listener, because the object itself cannot be asked once it is
    // gone.
    bool *Dead;
  };
  bool Dead = false;
  auto *L = new Listener(&Dead);
  // AddRef returns the new count, so 2 shows that the listener starts with one reference, which
  // belongs to its creator.
  EXPECT_EQ(L->AddRef(), 2u);
  EXPECT_EQ(L->Release(), 1u);
  EXPECT_FALSE(Dead);
  L->Release();
  EXPECT_TRUE(Dead);
}

}  // namespace
}  // namespace toolkit::testing
