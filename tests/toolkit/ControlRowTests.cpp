// The control contract in use: defaults, visual states, properties, the
// callback rules, static texts and menu items on the simulated screen.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/FreeTypeRasterizer.h"
#include "gfx/Rasterizer.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "sim/drivers/ImagePackage.h"
#include "tests/toolkit/FixedTypeface.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/ImageCache.h"
#include "toolkit/controls/ChildAlignment.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/FontTable.h"
#include "toolkit/controls/MenuItem.h"
#include "toolkit/controls/StaticText.h"
#include "toolkit/controls/ValueText.h"

namespace toolkit::testing {
namespace {

// What a control's callback received, in order.
struct CALL {
  // Kept although the tests compare only events, flags and numbers; the pointer is stored as it
  // came and is not dereferenced.
  VOID *Context;
  UINT32 Event;
  bool HasArgument;
  UINT32 Number;  // the 32-bit number the argument points at
};
// Shared by the tests because the callback is a plain function with no object behind it. It keeps
// its entries until someone clears it, so SetUp clears it and tests clear it again just before the
// step they measure.
std::vector<CALL> Calls;
// The number is copied during the call, so the log does not depend on how long the sender keeps
// the argument alive. A null argument logs as number 0 with HasArgument false. A test that
// compares only numbers therefore cannot tell a missing argument from one pointing at 0.
VOID Record(VOID *Context, UINT32 Event, UINTN Argument) {
  Calls.push_back({Context, Event, Argument != 0, Argument != 0 ? *reinterpret_cast<UINT32 *>(Argument) : 0});
}

// Logs the view events that reach it.
class RecordingContainer : public CComponent {
 public:
  // The new recorder starts with the creator's reference. That reference is dropped once the view
  // holds the controller, so the view keeps it alive and the returned pointer is only borrowed.
  static RecordingContainer *Attach(CView *View) {
    auto *Recorder = new RecordingContainer();
    View->SetController(Recorder);
    Recorder->DropReference();
    return Recorder;
  }
  // Events stop here: nothing is passed on to the base class, so the vector holds the exact
  // sequence the view delivered.
  VOID HandleEvent(UINT32 Code) override { Events.push_back(Code); }
  std::vector<UINT32> Events;
};

// One 16-byte GUID used in several roles: it names the font in the table, an image file and an
// image package, depending on which property id carries it.
constexpr EFI_GUID kFontId = {0x11, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
// Only its address matters. It serves as a callback context that is neither null nor all ones, the
// two values that keep an activation from being reported.
int kContext = 0;

class ControlRowTest : public ToolkitTest {
 protected:
  // The image package goes in before the toolkit starts. The rasterizer and the one-entry font
  // table follow, and both are registered before the screen and the first view are created.
  void SetUp() override {
    // The board's image package, for the pictures and icons by id.
    ASSERT_EQ(M.OwnForBoot<sim::ImagePackageDriver>(M).Install(), EFI_SUCCESS);
    ToolkitTest::SetUp();
    Shapes = gfx::FreeTypeRasterizer::Create();
    ASSERT_NE(Shapes, nullptr);
    gfx::RegisterRasterizer(Shapes);
    Face = FixedTypeface::Create();
    // Entries is a member, so the registered table stays valid for the whole test. With a single
    // entry, the table's first entry and the entry for kFontId are the same face.
    Entries[0] = {kFontId, Face};
    RegisterFontTable(Entries, 1);
    SetUpToolkitScreen();
    Page = MakeView(Content(), 0, 0, 1024, 768, 0xFF808080);
    Container = RecordingContainer::Attach(Page);
    // The log outlives a fixture, so entries from the test before would otherwise be counted here.
    Calls.clear();
  }
  // The order matters. The toolkit goes first, while the face and rasterizer its controls may use
  // are still alive. Then the global registrations are cleared, and only then are the fixture's
  // references released, so no registration points at a released object. The property records go
  // last.
  void TearDown() override {
    ToolkitTest::TearDown();
    RegisterFontTable(NULL, 0);
    gfx::RegisterRasterizer(nullptr);
    Shapes->Release();
    Face->Release();
    for (PROPERTY_RECORD *R : Records) {
      std::free(R);
    }
    Records.clear();
  }

  // Drops the creator's reference and leaves the view's as the one that keeps the control alive.
  // The returned pointer is borrowed: once the view is removed from its parent, the control is
  // gone and the pointer must not be used.
  template <typename T>
  T *Place(T *Control, INT32 X, INT32 Y, INT32 W, INT32 H) {
    Control->DropReference();
    Control->GetView()->SetX(X);
    Control->GetView()->SetY(Y);
    Control->GetView()->SetWidth(W);
    Control->GetView()->SetHeight(H);
    return Control;
  }
  // Builds one record with its payload directly behind the header in a single block. Length is
  // taken as given, so a 16-byte GUID passed with 15 yields a deliberately short record. The block
  // comes from malloc, not from the simulated pool, so it does not disturb the live-allocation
  // counts some tests compare. TearDown frees it.
  PROPERTY_RECORD *Property(UINT32 Id, const void *Data, UINT16 Length) {
    auto *R = static_cast<PROPERTY_RECORD *>(std::malloc(sizeof(PROPERTY_RECORD) + Length));
    R->Id = Id;
    R->Length = Length;
    R->Next = NULL;
    std::memcpy(R->Data(), Data, Length);
    Records.push_back(R);
    return R;
  }
  PROPERTY_RECORD *Number(UINT32 Id, UINT32 Value) { return Property(Id, &Value, 4); }
  PROPERTY_RECORD *Byte(UINT32 Id, UINT8 Value) { return Property(Id, &Value, 1); }
  // Links the records in the order listed and returns the first: for A, B, C it sets A's Next to B
  // and B's Next to C, while C keeps the NULL that Property gave it. Order is part of some tests,
  // as with an image id placed before its package. An empty list gives NULL.
  PROPERTY_RECORD *Chain(std::initializer_list<PROPERTY_RECORD *> List) {
    PROPERTY_RECORD *Previous = NULL;
    for (PROPERTY_RECORD *R : List) {
      if (Previous != NULL) {
        Previous->Next = R;
      }
      Previous = R;
    }
    return List.size() != 0 ? *List.begin() : NULL;
  }
  // A pool copy of Text as a type-105 value.
  static CHAR16 *TextValue(const char16_t *Text, UINTN *Size) {
    *Size = (std::char_traits<char16_t>::length(Text) + 1) * sizeof(CHAR16);
    // The size includes the terminator: u"abc" takes (3 + 1) * 2 = 8 bytes, so the copy below
    // brings the closing zero along. The buffer comes from the pool because it is handed to the
    // control, which frees it; the tests do not.
    auto *Copy = static_cast<CHAR16 *>(AllocateZeroPool(*Size));
    std::memcpy(Copy, Text, *Size);
    return Copy;
  }
  template <typename T>
  void SetText(T *Control, const char16_t *Text) {
    UINTN Size;
    CHAR16 *Copy = TextValue(Text, &Size);
    // The type goes first, so that it is already in place when SetValue hands over the buffer. A
    // value of another type leaves the label's text alone.
    Control->SetValueType(VALUE_TYPE_TEXT);
    Control->SetValue(Copy, Size);
  }
  // Gives the text its font in a list of its own. The next property list drops that font GUID
  // unless it names the font again, which is why tests that apply further properties repeat the
  // font record in their chains.
  CStaticText *MakeStaticText(INT32 X, INT32 Y, INT32 W, INT32 H) {
    CStaticText *Text = Place(CStaticText::Create(Page), X, Y, W, H);
    Text->ApplyProperties(Property(PROPERTY_FONT_FILE, &kFontId, 16));
    return Text;
  }

  // Holds the records a test made until TearDown frees them, which happens after the toolkit has
  // been taken down. A control is therefore never handed a record that disappears during the test.
  static inline std::vector<PROPERTY_RECORD *> Records;
  gfx::FreeTypeRasterizer *Shapes = nullptr;
  FixedTypeface *Face = nullptr;
  FONT_TABLE_ENTRY Entries[1] = {};
  CView *Page = nullptr;
  RecordingContainer *Container = nullptr;
};

//
// The base.
//

TEST_F(ControlRowTest, ANewControlHasTheDefaultsOfItsContract) {
  CControl *Control = CControl::Create(Page);
  EXPECT_EQ(Control->RefCount(), 2) << "the creator's and the view's";
  Control->DropReference();
  EXPECT_EQ(Control->RefCount(), 1);
  // One entry per look, in index order, so LOOK_COUNT must not exceed five. The zeros in the fill
  // and border rows have a meaning: a look with a zero entry keeps the colour the previous state
  // left, as the visual state test shows.
  const UINT32 Fills[] = {0xFFFFFFFF, 0xFFF2B700, 0, 0xFFF2B700, 0};
  const UINT32 Borders[] = {0x33FFFFFF, 0x33FFFFFF, 0x0CFFFFFF, 0x33FFFFFF, 0};
  const UINT32 Texts[] = {0xFF404040, 0, 0, 0, 0};
  for (UINTN Look = 0; Look < LOOK_COUNT; Look++) {
    EXPECT_EQ(Control->FillColorOf(Look), Fills[Look]) << Look;
    EXPECT_EQ(Control->BorderColorOf(Look), Borders[Look]) << Look;
    EXPECT_EQ(Control->TextColor(Look), Texts[Look]) << Look;
    EXPECT_EQ(Control->BackgroundColor(Look), 0u) << Look;
  }
  for (UINTN Slot = 0; Slot < IMAGE_SLOT_COUNT; Slot++) {
    // Each slot starts with a package but with image id 0, and id 0 shows no picture. Giving just
    // an id is thus enough to show a picture from the default package.
    EXPECT_EQ(std::memcmp(&Control->ImagePackage(Slot), &gSetupImagePackageGuid, sizeof(EFI_GUID)), 0) << Slot;
    EXPECT_EQ(Control->ImageId(Slot), 0);
  }
  struct Field {
    const char *Name;
    INT64 Actual, Expected;
  } Fields[] = {{"corner radius", Control->CornerRadius(), 0},
                {"shadow margin", Control->ShadowMargin(), 3},
                {"fill", Control->FillColor(), 0},
                {"outline", Control->OutlineColor(), 0},
                {"inset x", Control->HorizontalMargin(), 0},
                {"inset y", Control->VerticalMargin(), 0},
                {"state", Control->State(), 0},
                {"extra colour", Control->ExtraColor(), 0},
                {"alignment", Control->Alignment(), 0},
                {"data kind", Control->DataKind(), 0},
                {"accepts pointer", Control->GetView()->AcceptsPointer(), 1},
                {"draw border", Control->GetView()->GetProperty(kViewDrawBorder).Number, 0},
                {"draw fill", Control->GetView()->GetProperty(kViewDrawFill).Number, 0},
                {"draw shadow", Control->GetView()->GetProperty(kViewDrawShadow).Number, 0},
                {"animation", (INT64)Control->Animation().State().Duration, 100}};
  for (const Field &F : Fields) {
    EXPECT_EQ(F.Actual, F.Expected) << F.Name;
  }
  EXPECT_EQ(Control->GetExtraView(), nullptr);
}

TEST_F(ControlRowTest, RemovingTheInnerViewFreesEverythingTheControlHeld) {
  // Counted before the control exists, so the comparison at the end covers the control itself and
  // everything handed to it.
  const size_t Before = M.Memory().LiveCount();
  CControl *Control = Place(CControl::Create(Page), 0, 0, 100, 40);
  // Ownership of the buffer passes to the control here; the test keeps no pointer to it and does
  // not free it.
  Control->SetValue(AllocateZeroPool(8), 8);
  UINT8 *Record = static_cast<UINT8 *>(AllocateZeroPool(16));
  VOID *Owned = AllocateZeroPool(32);
  // Builds a record that owns a second buffer: the flag byte says so and the pointer is stored at
  // its fixed offset. It is written with memcpy, which needs no alignment. The data kind set below
  // makes the control free the inner buffer as well as the record.
  Record[OWNING_RECORD_FLAG_OFFSET] = 1;
  std::memcpy(Record + OWNING_RECORD_POINTER_OFFSET, &Owned, sizeof(Owned));
  Control->SetDataKind(DATA_KIND_OWNING_RECORD);
  Control->SetOptionData(Record);
  Control->ApplyProperties(Property(PROPERTY_FONT_FILE, &kFontId, 16));
  Control->ApplyProperties(Property(PROPERTY_NORMAL_IMAGE_FILE, &kFontId, 16));
  // The child sits 50 below the holder's top, so aligning it to the top starts a slide that has
  // somewhere to go. The removal must happen while that animation is active, or the
  // freed-animation case is not exercised.
  CView *Holder = MakeView(Control->ContentView(), 0, 0, 10, 10);
  CView *Child = MakeView(Holder, 0, 50, 10, 10);
  LayoutChildByAlignment(Control, Holder, Child, Control->ContentView(), 0, ALIGN_AXIS_VERTICAL, ALIGN_KIND_TOP);
  ASSERT_TRUE(Control->Animation().IsActive());
  // The view held the last reference, so this frees the control together with its content views.
  // Control, Holder and Child are dangling from here on.
  Page->RemoveChild(Control->GetView());
  EXPECT_FALSE(M.Memory().IsLive(Owned));
  EXPECT_EQ(M.Memory().LiveCount(), Before);
  RunPasses(2) ;  // the freed animation is not stepped
}

TEST_F(ControlRowTest, TheVisualStatePicksFillAndBorderColours) {
  struct Case {
    UINT32 State;
    bool Hover, Focus;
    UINT32 Fill, Border;
  } Cases[] = {
      {CONTROL_STATE_NORMAL, false, false, 0xFFFFFFFF, 0x33FFFFFF},
      {CONTROL_STATE_NORMAL, false, true, 0xFFF2B700, 0x33FFFFFF},
      {CONTROL_STATE_NORMAL, true, false, 0xFFF2B700, 0x33FFFFFF},
      // Zero entries keep what the previous state left: here focused.
      {CONTROL_STATE_NORMAL, true, true, 0xFFF2B700, 0x33FFFFFF},
      {CONTROL_STATE_DISABLED, true, true, 0xFFF2B700, 0x0CFFFFFF},
  };
  // A subclass can write the protected state fields directly, which lets the test set any
  // combination without going through focus and hover events that would update the colours
  // themselves. Make has to call Construct after new, since the constructor alone does not attach
  // the control to its parent.
  struct Probe : CControl {
    static Probe *Make(CView *Parent) {
      auto *P = new Probe();
      P->Construct(Parent);
      return P;
    }
    VOID Set(UINT32 State, bool Hover, bool Focus) {
      m_state = State;
      m_hovered = Hover;
      m_focused = Focus;
    }
  };
  Probe *Control = Place(Probe::Make(Page), 0, 0, 100, 40);
  // Starts from the focused colours, so the first case has to change the fill from 0xFFF2B700 back
  // to white and cannot pass on a leftover value.
  Control->Set(CONTROL_STATE_NORMAL, false, true);
  Control->UpdateVisualState();
  // The cases run on one control and depend on their order. In the last one the disabled fill
  // entry is zero, so the fill stays 0xFFF2B700 from the case before, while the border entry is
  // set and changes to 0x0CFFFFFF.
  for (const Case &C : Cases) {
    Control->Set(C.State, C.Hover, C.Focus);
    Control->UpdateVisualState();
    EXPECT_EQ(Control->FillColor(), C.Fill) << C.State << C.Hover << C.Focus;
    EXPECT_EQ(Control->OutlineColor(), C.Border) << C.State << C.Hover << C.Focus;
  }
  // Only a change invalidates.
  Draw();
  // Taken after a draw, so invalidations still pending from the cases are already counted and
  // cannot be mistaken for one caused by the next update.
  UINT64 Renders = Control->GetView()->RenderCount();
  Control->UpdateVisualState();
  Draw();
  EXPECT_EQ(Control->GetView()->RenderCount(), Renders);
  // Leaving the disabled state changes the fill from 0xFFF2B700 to white and the border from
  // 0x0CFFFFFF to 0x33FFFFFF, so this update does have to render.
  Control->Set(CONTROL_STATE_NORMAL, false, false);
  Control->UpdateVisualState();
  Draw();
  EXPECT_GT(Control->GetView()->RenderCount(), Renders);
}

TEST_F(ControlRowTest, EnterFiresActivatedUnderTheCallbackRule) {
  // The base refuses Enter, so a control that wants it opts in with two overrides. HandleAction
  // passes the code to HandleActivateKey, that calls Activate, and FireActivated applies the
  // callback rule before it calls Record.
  struct Button : CControl {
    static Button *Make(CView *Parent) {
      auto *B = new Button();
      B->Construct(Parent);
      return B;
    }
    BOOLEAN HandleAction(UINT32 Action) override { return HandleActivateKey(Action); }
    VOID Activate() override { FireActivated(); }
  };
  Button *Control = Place(Button::Make(Page), 0, 0, 100, 40);
  // A call needs both a focusable control and a usable context. Null and all ones each count as no
  // context, so the last two cases stay silent although the control is focusable.
  struct Case {
    VOID *Context;
    bool Focusable;
    size_t Calls;
  } Cases[] = {{&kContext, true, 1}, {&kContext, false, 0}, {NULL, true, 0}, {(VOID *)(UINTN)-1, true, 0}};
  for (const Case &C : Cases) {
    Calls.clear();
    Control->SetCallback(Record, C.Context);
    Control->SetFocusable(C.Focusable);
    // The key counts as handled even when no callback runs: the rule suppresses the report, not
    // the key.
    EXPECT_TRUE(Control->HandleAction(9));
    ASSERT_EQ(Calls.size(), C.Calls);
    if (C.Calls != 0) {
      EXPECT_EQ(Calls[0].Event, EVENT_ACTIVATE);
      EXPECT_FALSE(Calls[0].HasArgument);
    }
  }
  CControl *Plain = Place(CControl::Create(Page), 0, 50, 100, 40);
  EXPECT_FALSE(Plain->HandleAction(9)) << "the base does not take Enter";
  for (UINT32 Action : {8u, 10u, 13u, 17u, 24u}) {
    EXPECT_FALSE(Plain->HandleAction(Action)) << Action;
  }
}

TEST_F(ControlRowTest, BaseIdsDriveTheirFieldsAndTheView) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 100, 40);
  // One list mixes one-byte switches with four-byte numbers. Fill ids run from 1000 and border ids
  // from 1005 in look order, so 1004 and 1009 are the last look of each group. The colours all
  // differ, so a value stored under a neighbouring look shows up as a mismatch.
  Control->ApplyProperties(Chain({Byte(PROPERTY_ALIGNMENT, 2), Byte(PROPERTY_ALPHA, 0x80), Byte(PROPERTY_AUTO_HEIGHT, 1),
                                  Byte(PROPERTY_AUTO_WIDTH, 1), Byte(PROPERTY_AUTO_SIZE, 1), Byte(PROPERTY_FOCUSABLE, 1),
                                  Number(PROPERTY_FIRST_LAYOUT_PARAMETER, 7), Number(341, 9),
                                  Byte(PROPERTY_LINK_FLAGGING, 1), Byte(PROPERTY_BORDER_ENABLE, 1),
                                  Byte(PROPERTY_FILL_ENABLE, 1), Byte(PROPERTY_SHADOW_ENABLE, 1),
                                  Byte(PROPERTY_FORWARD_KEYS, 1), Number(1000, 0xFF010101), Number(1004, 0xFF050505),
                                  Number(1005, 0xFF060606), Number(1009, 0xFF0A0A0A), Number(PROPERTY_EXTRA_COLOR, 0xFF123456),
                                  Number(315, 0xFF00000F), Number(316, 0xFF0000F0), Number(337, 0xFF000F00),
                                  Number(338, 0xFF00F000)}));
  CView *View = Control->GetView();
  // Everything is widened to INT64 so that flags, sizes and colours fit one table. A colour such
  // as 0xFF010101 stays positive there, because it is unsigned before it is widened.
  struct Field {
    const char *Name;
    INT64 Actual, Expected;
  } Fields[] = {{"alignment", Control->Alignment(), 2},
                {"alpha", View->GetAlpha(), 0x80},
                {"auto height", View->GetProperty(kViewAutoSizeHeight).Number, 1},
                {"auto width", View->GetProperty(kViewAutoSizeWidth).Number, 1},
                {"auto size", View->GetProperty(kViewAutoSize).Number, 1},
                {"focusable", View->IsFocusable(), 1},
                {"layout 0", Control->LayoutParameter(0), 7},
                {"layout 1", Control->LayoutParameter(1), 9},
                {"link flagging", View->GetProperty(kViewLinkMarking).Number, 1},
                {"border", View->GetProperty(kViewDrawBorder).Number, 1},
                {"fill", View->GetProperty(kViewDrawFill).Number, 1},
                {"shadow", View->GetProperty(kViewDrawShadow).Number, 1},
                {"forward keys", View->ForwardsKeys(), 1},
                {"normal fill", Control->FillColorOf(LOOK_NORMAL), 0xFF010101},
                {"hover-focused fill", Control->FillColorOf(LOOK_HOVERED_FOCUSED), 0xFF050505},
                {"normal border", Control->BorderColorOf(LOOK_NORMAL), 0xFF060606},
                {"hover-focused border", Control->BorderColorOf(LOOK_HOVERED_FOCUSED), 0xFF0A0A0A},
                {"extra", Control->ExtraColor(), 0xFF123456},
                {"disabled text", Control->TextColor(LOOK_DISABLED), 0xFF00000F},
                {"hover text", Control->TextColor(LOOK_HOVERED), 0xFF0000F0},
                {"hover background", Control->BackgroundColor(LOOK_HOVERED), 0xFF000F00},
                {"hover-focused background", Control->BackgroundColor(LOOK_HOVERED_FOCUSED), 0xFF00F000}};
  for (const Field &F : Fields) {
    EXPECT_EQ(F.Actual, F.Expected) << F.Name;
  }
}

TEST_F(ControlRowTest, ASecondListKeepsColoursAndIdsAndDropsTheGuids) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 100, 40);
  UINT16 Id = 602;
  Control->ApplyProperties(Chain({Number(PROPERTY_TEXT_COLOR, 0xFF111111), Property(PROPERTY_NORMAL_IMAGE_ID, &Id, 2),
                                  Property(PROPERTY_FONT_FILE, &kFontId, 16),
                                  Property(PROPERTY_FOCUSED_IMAGE_FILE, &kFontId, 16)}));
  // These two must hold first; otherwise the null checks after the second list would prove
  // nothing.
  ASSERT_NE(Control->FontGuid(), nullptr);
  ASSERT_NE(Control->ImageFile(1), nullptr);
  // The list names neither a font nor an image. Plain values such as colours and image ids persist
  // from list to list, but the font and image file GUIDs count only for the list that carried
  // them.
  Control->ApplyProperties(Number(PROPERTY_Y, 5));
  EXPECT_EQ(Control->TextColor(LOOK_NORMAL), 0xFF111111u);
  EXPECT_EQ(Control->ImageId(0), 602);
  EXPECT_EQ(Control->FontGuid(), nullptr);
  EXPECT_EQ(Control->ImageFile(1), nullptr);
  // Sets the GUID again so that the null list has something to drop.
  Control->ApplyProperties(Property(PROPERTY_FONT_FILE, &kFontId, 16));
  Control->ApplyProperties(NULL);
  EXPECT_EQ(Control->FontGuid(), nullptr) << "a null list drops them too";
  // Short GUIDs and unassigned ids change nothing.
  gfx::Bitmap *Shown = Control->GetView()->GetBackgroundImage();
  // The list resets the GUIDs anyway, so a non-null result here could only come from accepting a
  // 15-byte one. The background is compared by pointer, which also catches a reload of the slot.
  Control->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 15), Property(PROPERTY_NORMAL_IMAGE_FILE, &kFontId, 15),
                                  Number(325, 1), Number(369, 1), Number(374, 1)}));
  EXPECT_EQ(Control->FontGuid(), nullptr);
  EXPECT_EQ(Control->ImageFile(0), nullptr);
  EXPECT_EQ(Control->GetView()->GetBackgroundImage(), Shown);
}

TEST_F(ControlRowTest, AnIdBeforeItsPackageShowsTheDefaultPackageFirstThenTheNewOne) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 100, 40);
  UINT16 Id = 602;
  Control->ApplyProperties(Property(PROPERTY_NORMAL_IMAGE_ID, &Id, 2));
  EXPECT_EQ(Control->GetView()->GetBackgroundImage(), GetImageCache()->GetById(&gSetupImagePackageGuid, 602));
  // The id comes before the package in the same list. When the id is handled the slot still has
  // the default package, so the package record has to look the picture up again for the new one to
  // end up on the view.
  Control->ApplyProperties(
      Chain({Property(PROPERTY_NORMAL_IMAGE_ID, &Id, 2), Property(PROPERTY_NORMAL_IMAGE_PACKAGE, &kFontId, 16)}));
  EXPECT_EQ(Control->GetView()->GetBackgroundImage(), GetImageCache()->GetById(&kFontId, 602));
  UINT16 Zero = 0;
  CControl *None = Place(CControl::Create(Page), 0, 50, 100, 40);
  None->ApplyProperties(Property(PROPERTY_NORMAL_IMAGE_ID, &Zero, 2));
  EXPECT_EQ(None->GetView()->GetBackgroundImage(), nullptr);
  // A file GUID needs no image id. The picture is found in the cache under that GUID with id 0,
  // although id 0 given by itself shows nothing.
  None->ApplyProperties(Property(PROPERTY_NORMAL_IMAGE_FILE, &kFontId, 16));
  EXPECT_EQ(None->GetView()->GetBackgroundImage(), GetImageCache()->GetById(&kFontId, 0)) << "the volume file";
}

TEST_F(ControlRowTest, TheSlotSettersReplaceInPlaceAndRefuseShortGuids) {
  // Two baselines are used. This one checks that removing the control frees everything;
  // WithControl below checks that filling and replacing slots leaves no extra allocation while the
  // control lives.
  const size_t Before = M.Memory().LiveCount();
  CControl *Control = Place(CControl::Create(Page), 0, 0, 100, 40);
  const size_t WithControl = M.Memory().LiveCount();
  // Differs from kFontId only in the first field, which is enough for the byte comparison to tell
  // a replaced GUID from the old one.
  constexpr EFI_GUID kOther = {0x22, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The last argument decides what the GUID means. With id 0 it is kept as the slot's image file;
  // with a real id, as for slot 3 below, it becomes the package that the id is looked up in.
  Control->SetImageSlot0(16, &kFontId, 0);
  Control->SetImageSlot0(16, &kOther, 0);
  EXPECT_EQ(std::memcmp(Control->ImageFile(0), &kOther, 16), 0);
  Control->SetImageSlot1(15, &kFontId, 0);
  EXPECT_EQ(Control->ImageFile(1), nullptr) << "a 15-byte GUID is refused";
  Control->SetImageSlot3(16, &kOther, 603);
  EXPECT_EQ(Control->ImageId(3), 603);
  EXPECT_EQ(std::memcmp(&Control->ImagePackage(3), &kOther, 16), 0);
  EXPECT_EQ(M.Memory().LiveCount(), WithControl) << "nothing replaced is left behind";
  Page->RemoveChild(Control->GetView());
  EXPECT_EQ(M.Memory().LiveCount(), Before);
}

TEST_F(ControlRowTest, TheSlideIsAnEighthOfTheWayAtHalfTimeAndThereAtTheEnd) {
  GetCounterFrequency();
  CControl *List = Place(CControl::Create(Page), 0, 0, 400, 300);
  CView *Holder = MakeView(List->ContentView(), 0, 0, 400, 1000);
  CView *Child = MakeView(Holder, 0, 600, 400, 40);
  // The child's top is at 600 and should end 8 below the top of the content view, so the holder
  // has to slide from 0 to 8 - 600 = -592.
  LayoutChildByAlignment(List, Holder, Child, List->ContentView(), 8, ALIGN_AXIS_VERTICAL, ALIGN_KIND_TOP);
  // Steps the slide once before the clock moves, so that the 50 ms added next is half of the 100
  // ms duration.
  GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
  M.AdvanceBy(50 * sim::kTicksPerMillisecond);
  GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
  // Progress follows the cube of the elapsed fraction: 0.5 * 0.5 * 0.5 = 0.125, and 592 * 0.125 =
  // 74, so the holder stands at -74.
  EXPECT_EQ(Holder->GetY(), (INT32)(-592 * 0.125)) << "truncated toward zero";
  M.AdvanceBy(50 * sim::kTicksPerMillisecond);
  GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
  EXPECT_EQ(Holder->GetY(), -592);
}

TEST_F(ControlRowTest, AlignmentOfAnotherKindLeavesTheChild) {
  CControl *List = Place(CControl::Create(Page), 0, 0, 400, 300);
  for (INT32 Axis : {ALIGN_AXIS_VERTICAL, ALIGN_AXIS_HORIZONTAL}) {
    CView *Holder = MakeView(List->ContentView(), 0, 0, 1000, 1000);
    CView *Child = MakeView(Holder, 600, 600, 40, 40);
    // Kind 3 is not the top alignment. The child lies at 600 on both axes, so a kind that was
    // honoured would move the holder by a clearly visible distance.
    LayoutChildByAlignment(List, Holder, Child, List->ContentView(), 8, Axis, 3);
    RunPasses(1);
    // Twice the animation's duration, so a slide that had been started by mistake would have
    // finished before the positions are checked.
    M.AdvanceBy(200 * sim::kTicksPerMillisecond);
    RunPasses(2);
    EXPECT_EQ(Holder->GetX(), 0);
    EXPECT_EQ(Holder->GetY(), 0);
    LayoutChildByAlignmentNoWrap(List, Holder, Child, List->ContentView(), 8, Axis, 3);
    EXPECT_EQ(Holder->GetY(), 0);
  }
}

TEST_F(ControlRowTest, FocusGoesToTheNearestContainerAndIsRecorded) {
  CControl *Control = Place(CControl::Create(Page), 0, 0, 50, 50);
  Control->GetView()->GainFocus();
  EXPECT_EQ(LastFocusedView, Control->GetView());
  EXPECT_EQ(Control->NearestContainer(), Page);
  // Entering and leaving are each sent twice on purpose. A second enter while already hovered is
  // swallowed, but each leave is reported, which is why the expected list has one hover-in and two
  // hover-outs.
  Control->GetView()->HoverEnter(1, 1, 0, Control->GetView());
  Control->GetView()->HoverEnter(1, 1, 0, Control->GetView());
  Control->GetView()->HoverLeave(1, 1, 0, Control->GetView());
  Control->GetView()->HoverLeave(1, 1, 0, Control->GetView());
  EXPECT_EQ(Container->Events,
            (std::vector<UINT32>{EVENT_FOCUS_IN, EVENT_HOVER_IN, EVENT_HOVER_OUT, EVENT_HOVER_OUT}));
}

//
// Static text.
//

TEST_F(ControlRowTest, AStaticTextGrowsWithItsLinesAboveItsMinimum) {
  // Measures the height of a single line with the same font, so the test does not depend on exact
  // font metrics.
  CStaticText *Probe = MakeStaticText(0, 0, 300, 10);
  Probe->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 16), Byte(PROPERTY_AUTO_HEIGHT, 1)}));
  SetText(Probe, u"x");
  const INT32 Line = Probe->Label()->GetView()->GetHeight();
  // The bounds make the minimum of 48 meaningful: one line stays below it, so the minimum has to
  // win, while four lines of at least 13 give 52 and have to exceed it.
  ASSERT_GT(Line, 12);
  ASSERT_LT(Line, 48);
  UINT16 Minimum = 48;
  CStaticText *Text = MakeStaticText(0, 100, 300, 10);
  Text->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 16), Byte(PROPERTY_AUTO_HEIGHT, 1),
                               Property(PROPERTY_MINIMUM_HEIGHT, &Minimum, 2)}));
  SetText(Text, u"one");
  EXPECT_EQ(Text->GetView()->GetHeight(), 48);
  SetText(Text, u"one\ntwo\nthree\nfour");
  const INT32 Four = Text->Label()->GetView()->GetHeight();
  EXPECT_GT(Four, 3 * Line);
  EXPECT_EQ(Text->GetView()->GetHeight(), Four) << "content inset 0";
  // Empty text collapses the control to height 0. The minimum of 48 applies only when there is
  // something to show.
  SetText(Text, u"");
  EXPECT_EQ(Text->GetView()->GetHeight(), 0);
  CStaticText *Wide = MakeStaticText(0, 200, 300, 10);
  Wide->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 16), Byte(PROPERTY_AUTO_WIDTH, 1)}));
  SetText(Wide, u"abc");
  EXPECT_GT(Wide->GetView()->GetWidth(), 0);
  SetText(Wide, u"");
  EXPECT_EQ(Wide->GetView()->GetWidth(), 0);
}

TEST_F(ControlRowTest, AStaticTextWithoutANewTextKeepsItsOld) {
  CStaticText *Text = MakeStaticText(0, 0, 300, 40);
  SetText(Text, u"kept");
  // The pointer is kept as well as the characters: the label must go on using the same buffer, and
  // that buffer must still hold its text after the new value has arrived.
  const CHAR16 *Shown = Text->Label()->Text();
  UINT8 Byte = 1;
  // A type other than text, so the one-byte value must not reach the label.
  Text->SetValueType(117);
  Text->SetValue(AllocateZeroPool(1), 1);
  EXPECT_EQ(Text->Label()->Text(), Shown);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Text->Label()->Text())), u"kept");
  (void)Byte;
}

TEST_F(ControlRowTest, TheLabelNeverHoldsAFreedText) {
  CStaticText *Text = MakeStaticText(0, 0, 300, 40);
  SetText(Text, u"Hello");
  // Replacing the value gives up the buffer that held "Hello". The label has to be pointed at the
  // new empty text too, even though there is nothing to draw.
  SetText(Text, u"");
  EXPECT_TRUE(M.Memory().IsLive(Text->Label()->Text()) || Text->Label()->TextLength() == 0);
  EXPECT_EQ(Text->Label()->Text(), Text->ValueText()) << "the empty text reached the label";
  // Forces a repaint, so that the label's text is really read after the swap and not just compared
  // by address.
  Text->GetView()->Invalidate();
  RunPasses(2);
  SetText(Text, u"World");
  EXPECT_TRUE(M.Memory().IsLive(Text->Label()->Text()));
  RunPasses(2);
}

TEST_F(ControlRowTest, AFontGuidOfAnEarlierListIsNeverReadAfterASecondList) {
  CStaticText *Text = MakeStaticText(0, 0, 300, 40);
  SetText(Text, u"sized");
  ASSERT_NE(Text->FontGuid(), nullptr);
  EXPECT_EQ(Text->Label()->Typeface(), Face);
  // 303 re-lays the label out while the base handles the list.
  Text->ApplyProperties(Number(PROPERTY_WIDTH, 200));
  // The width list carried no font, so the GUID from MakeStaticText is gone. Layout must cope with
  // a null GUID from this point on.
  EXPECT_EQ(Text->FontGuid(), nullptr);
  SetText(Text, u"again");
  EXPECT_EQ(Text->Label()->Typeface(), Face) << "the table's first entry stands in";
  RunPasses(2);
}

TEST_F(ControlRowTest, AClickOnAStaticTextFiresThirtyTwoWhenEnabled) {
  CStaticText *Text = MakeStaticText(100, 100, 200, 40);
  SetText(Text, u"click");
  // A static text reports clicks even with a null context, unlike the activation rule, where a
  // null context silences the control.
  Text->SetCallback(Record, NULL);
  struct Case {
    UINT32 State;
    size_t Calls;
  } Cases[] = {{CONTROL_STATE_DISABLED, 0}, {CONTROL_STATE_HIDDEN, 0}, {CONTROL_STATE_NORMAL, 1}};
  // OnClick is called directly, so only the state decides whether the click is reported. The
  // normal case runs last, which leaves its single call in the log for the checks after the loop.
  for (const Case &C : Cases) {
    Calls.clear();
    Text->SetState(C.State);
    Text->OnClick(5, 5, 0, Text->GetView());
    ASSERT_EQ(Calls.size(), C.Calls) << C.State;
  }
  EXPECT_EQ(Calls[0].Event, EVENT_STATIC_TEXT_CLICK);
  EXPECT_FALSE(Calls[0].HasArgument);
  EXPECT_FALSE(Text->GetView()->IsFocusable()) << "fired while not focusable and without a context";
}

TEST_F(ControlRowTest, StaticTextStatesShowTheirBackgroundColours) {
  const UINT32 Normal = 0xFF203040, Focused = 0xFF0000C0, Hover = 0xFF00C000, Both = 0xFFC0C000, Disabled = 0xFF606060;
  struct Case {
    const char *Name;
    std::function<void(CStaticText *)> Put;
    UINT32 Colour;
  } Cases[] = {
      {"normal", [](CStaticText *) {}, Normal},
      {"focused", [](CStaticText *T) { T->OnFocusGained(); }, Focused},
      {"hover", [](CStaticText *T) { T->OnHoverEnter(1, 1, 0, T->GetView()); }, Hover},
      {"both", [](CStaticText *T) { T->OnFocusGained(); T->OnHoverEnter(1, 1, 0, T->GetView()); }, Both},
      {"disabled", [](CStaticText *T) { T->SetState(CONTROL_STATE_DISABLED); }, Disabled},
  };
  // The items are kept because two of them are changed again after the first screen check. The
  // indexes follow the case table: 2 is hovered only, 3 is hovered and focused.
  std::vector<CStaticText *> Texts;
  INT32 Y = 20;
  for (const Case &C : Cases) {
    CStaticText *Text = MakeStaticText(50, Y, 200, 40);
    Text->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 16), Number(PROPERTY_BACKGROUND_COLOR, Normal),
                                 Number(PROPERTY_FOCUSED_BACKGROUND, Focused), Number(PROPERTY_HOVERED_BACKGROUND, Hover),
                                 Number(PROPERTY_HOVERED_FOCUSED_BACKGROUND, Both),
                                 Number(PROPERTY_DISABLED_BACKGROUND, Disabled)}));
    C.Put(Text);
    Texts.push_back(Text);
    Y += 60;
  }
  RunPasses(2);
  for (size_t I = 0; I < Texts.size(); I++) {
    // Rows start at 20 and lie 60 apart, each covering x 50 to 250 and 40 pixels in height. The
    // sample at x 240, 35 below the row's top, falls near the lower right corner. The mask removes
    // alpha, which the screen colour does not carry.
    EXPECT_EQ(ScreenColor(Display, 240, 20 + 60 * (INT32)I + 35), Cases[I].Colour & 0xFFFFFF) << Cases[I].Name;
  }
  // Leaving the pointer gives the normal or focused colour back at once.
  Texts[2]->OnHoverLeave(1, 1, 0, Texts[2]->GetView());
  // This one is still focused, so losing the hover takes it to the focused colour and not to the
  // normal one.
  Texts[3]->OnHoverLeave(1, 1, 0, Texts[3]->GetView());
  RunPasses(1);
  EXPECT_EQ(ScreenColor(Display, 240, 20 + 120 + 35), Normal & 0xFFFFFF);
  EXPECT_EQ(ScreenColor(Display, 240, 20 + 180 + 35), Focused & 0xFFFFFF);
}

//
// Menu item.
//

TEST_F(ControlRowTest, MenuItemModesPlaceIconAndPrompt) {
  UINT16 Icon = 602;
  // Both layouts use 2 pixels on the left, 3 between the parts and 4 on the right, which makes the
  // 9. Icon left: 2 + 16 + 3 puts the prompt at 21, and 21 + 80 + 4 = 105. Icon right: the prompt
  // runs from 2 to 82, the icon starts at 85 and ends at 101, and again 4 more give 105.
  struct Case {
    UINT8 Mode;
    INT32 Width, IconX, PromptX;
  } Cases[] = {{MENU_LAYOUT_ICON_LEFT, 16 + 80 + 9, 2, 21}, {MENU_LAYOUT_ICON_RIGHT, 16 + 80 + 9, 80 + 5, 2}};
  for (const Case &C : Cases) {
    CMenuItem *Item = Place(CMenuItem::Create(Page), 0, 0, 300, 30);
    Item->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 16), Byte(PROPERTY_MENU_LAYOUT_MODE, C.Mode),
                                 Number(PROPERTY_MENU_ICON_SIZE, 16), Byte(PROPERTY_MENU_PROMPT_AUTO_SIZE, 1),
                                 Byte(PROPERTY_AUTO_SIZE, 1), Property(PROPERTY_FIRST_ICON_ID, &Icon, 2)}));
    // Eight characters of the fixed face at size 20: 8 x 10 = 80 px.
    Item->Label()->SetFontSize(18);
    SetText(Item, u"abcdefgh");
    // The expected widths and positions rest on a prompt of exactly 80 pixels, so the test stops
    // here if the label measures differently.
    ASSERT_EQ(Item->Label()->GetView()->GetWidth(), 80);
    EXPECT_EQ(Item->GetView()->GetWidth(), C.Width) << (int)C.Mode;
    EXPECT_EQ(Item->IconView()->GetX(), C.IconX) << (int)C.Mode;
    EXPECT_EQ(Item->PromptView()->GetX(), C.PromptX) << (int)C.Mode;
  }
  CMenuItem *Above = Place(CMenuItem::Create(Page), 0, 0, 300, 30);
  Above->ApplyProperties(Chain({Property(PROPERTY_FONT_FILE, &kFontId, 16), Byte(PROPERTY_MENU_LAYOUT_MODE, 3),
                                Number(PROPERTY_MENU_ICON_SIZE, 16), Number(PROPERTY_MENU_ITEM_WIDTH, 120),
                                Property(PROPERTY_FIRST_ICON_ID, &Icon, 2)}));
  SetText(Above, u"abc");
  // Half of the item's width of 120 less half of the 16-pixel icon gives 52. The prompt starts
  // directly below the icon at 16, with no gap, so the height is just the sum of both.
  EXPECT_EQ(Above->IconView()->GetX(), 60 - 8) << "centred above";
  EXPECT_EQ(Above->GetView()->GetHeight(), 16 + Above->Label()->GetView()->GetHeight());
  EXPECT_EQ(Above->PromptView()->GetY(), 16);
}

TEST_F(ControlRowTest, MenuItemEventsComeInTheirOrder) {
  struct Case {
    const char *Name;
    bool Report, ActivateOnFocus;
    std::function<void(CMenuItem *)> Do;
    // The order within a case counts: losing focus with reporting on sends 29 before 27. With
    // activation on focus, gaining focus sends 9 in place of 26 and a click sends nothing, so
    // focusing by click does not activate twice. Number 0 also stands for an event without an
    // argument.
    std::vector<std::pair<UINT32, UINT32>> Events;  // (event, number)
  } Cases[] = {
      {"focus lost with report", true, false, [](CMenuItem *I) { I->OnFocusLost(); }, {{29, 1}, {27, 0}}},
      {"focus lost", false, false, [](CMenuItem *I) { I->OnFocusLost(); }, {{27, 0}}},
      {"focus gained", false, false, [](CMenuItem *I) { I->OnFocusGained(); }, {{26, 1}}},
      {"hover in", true, false, [](CMenuItem *I) { I->OnHoverEnter(1, 1, 0, I->GetView()); }, {{28, 0}}},
      {"hover out", true, false, [](CMenuItem *I) { I->OnHoverLeave(1, 1, 0, I->GetView()); }, {{29, 1}}},
      {"enter", false, false, [](CMenuItem *I) { I->HandleAction(9); }, {{9, 0}}},
      {"click", false, false, [](CMenuItem *I) { I->OnClick(1, 1, 0, I->GetView()); }, {{9, 0}}},
      {"activate on focus", false, true, [](CMenuItem *I) { I->OnFocusGained(); }, {{9, 0}}},
      {"no click after activate on focus", false, true, [](CMenuItem *I) { I->OnClick(1, 1, 0, I->GetView()); }, {}},
  };
  for (const Case &C : Cases) {
    // A new item for each case, so focus or hover left by one action cannot influence the next.
    CMenuItem *Item = Place(CMenuItem::Create(Page), 0, 0, 200, 30);
    Item->ApplyProperties(Chain({Byte(PROPERTY_MENU_REPORT_FOCUS_HOVER, C.Report),
                                 Byte(PROPERTY_MENU_ACTIVATE_ON_FOCUS, C.ActivateOnFocus), Byte(PROPERTY_FOCUSABLE, 1)}));
    Item->SetCallback(Record, &kContext);
    // Cleared after the setup, so that the comparison sees just what the action itself sends.
    Calls.clear();
    C.Do(Item);
    std::vector<std::pair<UINT32, UINT32>> Got;
    for (const CALL &Call : Calls) {
      Got.push_back({Call.Event, Call.Number});
    }
    EXPECT_EQ(Got, C.Events) << C.Name;
  }
}

TEST_F(ControlRowTest, InactiveMenuItemsIgnoreClicksAndHover) {
  for (UINT32 State : {CONTROL_STATE_DISABLED, CONTROL_STATE_HIDDEN}) {
    CMenuItem *Item = Place(CMenuItem::Create(Page), 0, 0, 200, 30);
    Item->ApplyProperties(Chain({Byte(PROPERTY_MENU_REPORT_FOCUS_HOVER, 1), Byte(PROPERTY_FOCUSABLE, 1)}));
    Item->SetCallback(Record, &kContext);
    // The item is focusable, has a context and reports hover, so the state is the one thing left
    // that can silence it.
    Item->SetState(State);
    Calls.clear();
    Item->OnClick(1, 1, 0, Item->GetView());
    Item->OnHoverEnter(1, 1, 0, Item->GetView());
    EXPECT_TRUE(Calls.empty()) << State;
    EXPECT_FALSE(Item->IsHovered());
  }
  CMenuItem *Unfocusable = Place(CMenuItem::Create(Page), 0, 0, 200, 30);
  Unfocusable->SetCallback(Record, &kContext);
  Calls.clear();
  Unfocusable->OnClick(1, 1, 0, Unfocusable->GetView());
  EXPECT_TRUE(Calls.empty());
  // Lets a click through although the item still cannot take focus. The context is set already, as
  // the activation rule also requires.
  Unfocusable->ApplyProperties(Byte(PROPERTY_MENU_FIRE_UNFOCUSABLE, 1));
  Unfocusable->OnClick(1, 1, 0, Unfocusable->GetView());
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Event, EVENT_ACTIVATE);
}

TEST_F(ControlRowTest, AMarkedItemShowsTheFocusedBackgroundFaintlyAndTheExtraColour) {
  CMenuItem *Item = Place(CMenuItem::Create(Page), 0, 0, 200, 30);
  Item->ApplyProperties(Chain({Number(PROPERTY_FOCUSED_BACKGROUND, 0xFF3060C0), Number(PROPERTY_EXTRA_COLOR, 0xFFABCDEF),
                               Number(PROPERTY_FOCUSED_TEXT_COLOR, 0xFF111111)}));
  CView *Holder = Page;
  // The mark is set up in steps: the page is told to mark links, linked to the item, and then
  // updates the end of the chain. The item learns of its mark only when it queries the flag, so
  // QueryViewFlag has to come last.
  Holder->SetLinkMarking(TRUE);
  Holder->SetLink(Item->GetView());
  Holder->UpdateLinkEnd();
  Item->QueryViewFlag();
  ASSERT_TRUE(Item->LinkEndMark());
  // The focused background 0x3060C0 with its alpha lowered from 0xFF to 0x14, so a marked item
  // looks like a faint version of a focused one.
  EXPECT_EQ(Item->GetView()->GetBackgroundColor(), 0x143060C0u);
  EXPECT_EQ(Item->Label()->GetView()->GetForegroundColor(), 0xFFABCDEFu);
  // Real focus outranks the mark: the background returns at full alpha and the focused text colour
  // replaces the extra one.
  Item->OnFocusGained();
  EXPECT_EQ(Item->GetView()->GetBackgroundColor(), 0xFF3060C0u);
  EXPECT_EQ(Item->Label()->GetView()->GetForegroundColor(), 0xFF111111u);
}

TEST_F(ControlRowTest, MenuItemStatesShowTheirSlotPictures) {
  CMenuItem *Item = Place(CMenuItem::Create(Page), 0, 0, 200, 30);
  UINT16 Normal = 602, Hover = 603, Icon = 602;
  // Id 375 sets the picture for the hovered look. The normal picture and the first icon
  // deliberately use the same id, so prompt and icon views can be checked against one cached
  // bitmap.
  Item->ApplyProperties(Chain({Property(PROPERTY_NORMAL_IMAGE_ID, &Normal, 2), Property(375, &Hover, 2),
                               Property(PROPERTY_FIRST_ICON_ID, &Icon, 2)}));
  Item->UpdateVisualState();
  EXPECT_EQ(Item->PromptView()->GetBackgroundImage(), GetImageCache()->GetById(&gSetupImagePackageGuid, 602));
  EXPECT_EQ(Item->IconView()->GetBackgroundImage(), nullptr) << "no icons in mode 0";
  Item->OnHoverEnter(1, 1, 0, Item->GetView());
  EXPECT_EQ(Item->PromptView()->GetBackgroundImage(), GetImageCache()->GetById(&gSetupImagePackageGuid, 603));
  // Image ids survive this second list, so switching the mode is enough to bring the icons into
  // play.
  Item->ApplyProperties(Byte(PROPERTY_MENU_LAYOUT_MODE, 1));
  Item->UpdateVisualState();
  EXPECT_EQ(Item->IconView()->GetBackgroundImage(), nullptr) << "slot 7 has no id";
  // The icon follows the visual state just as the prompt picture does. Back in the normal look,
  // the first icon slot applies, and it does have an id.
  Item->OnHoverLeave(1, 1, 0, Item->GetView());
  EXPECT_EQ(Item->IconView()->GetBackgroundImage(), GetImageCache()->GetById(&gSetupImagePackageGuid, 602));
}

TEST_F(ControlRowTest, AHeldFunctorOutlivesItsItemHarmlessly) {
  CMenuItem *Item = Place(CMenuItem::Create(Page), 0, 0, 200, 30);
  Item->ApplyProperties(Byte(PROPERTY_FOCUSABLE, 1));
  Item->SetCallback(Record, &kContext);
  CFunctor *Held = Item->Functor();
  // Without a reference of its own, the test's pointer would die with the item.
  Held->AddRef();
  Held->Invoke(0);
  EXPECT_EQ(Calls.size(), 1u);
  // Destroying the item clears the functor's owner but does not free the functor while someone
  // holds it. Item itself is dangling after this line.
  Page->RemoveChild(Item->GetView());
  EXPECT_TRUE(M.Memory().IsLive(Held));
  EXPECT_EQ(Held->Owner(), nullptr);
  // With no owner left, the call does nothing: the log still holds just the entry from the first
  // Invoke.
  Held->Invoke(0);
  EXPECT_EQ(Calls.size(), 1u);
  // The test's reference is the last one, so this release frees the functor.
  Held->Release();
  EXPECT_FALSE(M.Memory().IsLive(Held));
}

}  // namespace
}  // namespace toolkit::testing

namespace toolkit::testing {
namespace {

// The key record with and without the key-code input.
class KeyRecordTest : public ToolkitTest {
 protected:
  // The default lets the test framework construct this fixture without arguments, while a derived
  // fixture can switch the key-code input off. The choice is passed to the base constructor, so it
  // is settled before SetUp runs.
  explicit KeyRecordTest(bool KeyCodeInput = true) : ToolkitTest(KeyCodeInput) {}
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
  }
};
class TextInputOnlyTest : public KeyRecordTest {
 protected:
  TextInputOnlyTest() : KeyRecordTest(false) {}
};

TEST_F(KeyRecordTest, TheKeyRecordIsTheApplicationsCurrentKey) {
  CControl *Control = CControl::Create(Content());
  Control->DropReference();
  // Addresses are compared: callers get the application's own record and not a copy, so a key
  // polled later shows up through a pointer obtained earlier.
  EXPECT_EQ(Control->GetKeyRecord(TRUE), &GetApplication()->CurrentKey());
  EXPECT_EQ(Control->GetKeyRecord(FALSE), &GetApplication()->CurrentKey());
  PushKey("a");
  // A pushed key is only queued; the current key changes when the keyboard is polled. A printable
  // key arrives as a character with scan code 0.
  GetApplication()->PollKeyboard();
  EXPECT_EQ(Control->GetKeyChar(), u'a');
  EXPECT_EQ(Control->GetKeyScanCode(), 0);
}

TEST_F(TextInputOnlyTest, WithoutTheKeyCodeInputARequiredKeyDeviceGivesNoRecord) {
  CControl *Control = CControl::Create(Content());
  Control->DropReference();
  // TRUE insists on the key-code input and yields null when it is absent, so callers that pass
  // TRUE have to check the result. With FALSE the record is returned either way.
  EXPECT_EQ(Control->GetKeyRecord(TRUE), nullptr);
  EXPECT_NE(Control->GetKeyRecord(FALSE), nullptr);
}

}  // namespace
}  // namespace toolkit::testing
