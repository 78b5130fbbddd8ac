// The fan-curve editor: its conversions, the clamps that keep the dragged
// point between its neighbours, the tooltip, the modes, the points read
// and put back, and what other point counts and callback contexts do.
#include <cstring>
#include <string>
#include <vector>

#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/WindowManager.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/FanCurveEditor.h"
#include "toolkit/controls/Tooltip.h"

namespace toolkit::testing {
namespace {

// The manual curve in chart pixels: 20, 40, 60, 80, 100 degrees and 20,
// 35, 50, 75, 100 % duty.
constexpr INT32 kXs[] = {99, 198, 297, 396, 495};
// Duty rises upwards while y grows downwards, with 0 % at y 246. The values are rounded: 35 % lies
// at 246 * 0.65 = 159.9, so 160, and 75 % at 61.5, so 62.
constexpr INT32 kYs[] = {197, 160, 123, 62, 0};
constexpr INT32 kPointSize = 12;

// A point view: a control the editor's layout makes draggable.
class CPoint : public CControl {
 public:
  // A point whose construction fails is deleted here, so the caller gets either a constructed
  // point or NULL.
  static CPoint *Create(CView *Parent) {
    CPoint *Point = new CPoint();
    if (Point != NULL && !Point->Construct(Parent)) {
      delete Point;
      return NULL;
    }
    return Point;
  }
};

// The callback is a plain function, so what it receives is kept in a global, which has to be
// cleared before a test counts calls.
std::vector<std::pair<UINT32, UINTN>> gCalls;
VOID Record(VOID *, UINT32 Event, UINTN Argument) { gCalls.push_back({Event, Argument}); }
// Its address alone matters: it serves as a callback context that is neither null nor -1.
int gContext = 0;

// Builds an editor with its points already placed and saved, so a test can drag a point at once
// and compare the result with known pixels. A drag is followed by RunPasses before the points are
// read, which gives the editor's layout the chance to apply its clamps.
class FanCurveEditorTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    GetCounterFrequency();
    gCalls.clear();
  }
  // With more than five points the positions repeat from the start of the curve: point 5 lies on
  // point 0 and point 6 on point 1.
  CFanCurveEditor *MakeEditor(UINTN Points = 5) {
    CFanCurveEditor *Editor = CFanCurveEditor::Create(Content());
    // The editor is used through the plain pointer from here on, so the reference dropped here
    // must not be the last one.
    Editor->DropReference();
    CView *View = Editor->GetView();
    View->SetX(500);
    View->SetY(190);
    View->SetWidth(CFanCurveEditor::kChartWidth);
    View->SetHeight(CFanCurveEditor::kChartHeight);
    for (UINTN Index = 0; Index < Points; Index++) {
      // The points are created under the extra view, not the editor's own view, and the point
      // layout counts them from there.
      CPoint *Point = CPoint::Create(Editor->GetExtraView());
      Point->DropReference();
      Point->GetView()->SetWidth(kPointSize);
      Point->GetView()->SetHeight(kPointSize);
      Point->GetView()->SetX(kXs[Index % 5]);
      Point->GetView()->SetY(kYs[Index % 5]);
    }
    Editor->SetMode(TURVO_PROFILE_MANUAL);
    // Saving comes after the points are placed and the manual mode is set. It is this curve that a
    // later RestorePoints brings back.
    Editor->SavePoints();
    RunPasses(1);
    return Editor;
  }
  // Point Index is dragged to (X, Y): brought to the front, moved, and the
  // listeners run.
  static void Drag(CFanCurveEditor *Editor, UINTN Index, INT32 X, INT32 Y) {
    CView *Point = Editor->PointLayout()->Point(Index);
    Point->BringToFront();
    Point->SetX(X);
    Point->SetY(Y);
  }
  std::vector<INT32> Points(CFanCurveEditor *Editor) {
    // GetPoints writes ten values whatever the number of points, five x and then five y, so the
    // buffer must have room for ten.
    std::vector<INT32> Out(10);
    Editor->GetPoints(Out.data());
    return Out;
  }
};

TEST_F(FanCurveEditorTest, TheChartSpans100DegreesAnd100PercentDuty) {
  EXPECT_EQ(CFanCurveEditor::Temperature(495), 100);
  EXPECT_EQ(CFanCurveEditor::Temperature(0), 0);
  // 25 degrees lie at 495 * 0.25 = 123.75, which is rounded and not cut off.
  EXPECT_EQ(CFanCurveEditor::PixelOfTemperature(25), 124);
  EXPECT_EQ(CFanCurveEditor::Duty(0), 100);
  EXPECT_EQ(CFanCurveEditor::Duty(246), 0);
  EXPECT_EQ(CFanCurveEditor::Duty(123), 50);
}

// Five degrees are 24.75 pixels. Point 2 dragged to x 50 therefore stops at 45 degrees, pixel 223,
// and point 1 dragged to 290 stops at 55 degrees, pixel 272. Next to the hidden end points there
// is no such gap. On y the curve may not fall from left to right, so a neighbour is pushed along:
// point 2 at y 40 lifts point 3 from 62 to 40.
TEST_F(FanCurveEditorTest, ADraggedPointStaysBetweenItsNeighboursAndPushesTheirDuty) {
  struct Case {
    const char *What;
    UINTN Point;
    INT32 X, Y;
    std::vector<INT32> Expected;
  } Cases[] = {
      {"point 2 left past point 1 stops 5 degrees after it", 2, 50, 123,
       {99, 198, 223, 396, 495, 197, 160, 123, 62, 0}},
      {"point 1 right up to point 2 stops 5 degrees before it", 1, 290, 160,
       {99, 272, 297, 396, 495, 197, 160, 123, 62, 0}},
      {"point 3 past the hidden last point stops at it", 3, 600, 62,
       {99, 198, 297, 495, 495, 197, 160, 123, 62, 0}},
      {"point 1 left of the hidden first point stops at it", 1, 20, 160,
       {99, 99, 297, 396, 495, 197, 160, 123, 62, 0}},
      {"point 2 up pushes point 3 up", 2, 297, 40, {99, 198, 297, 396, 495, 197, 160, 40, 40, 0}},
      {"point 2 down pushes point 1 down", 2, 297, 180, {99, 198, 297, 396, 495, 197, 180, 180, 62, 0}},
      {"no lower than the hidden first point", 2, 297, 230, {99, 198, 297, 396, 495, 197, 197, 197, 62, 0}},
      {"no higher than the holder's top", 2, 297, -20, {99, 198, 297, 396, 495, 197, 160, 0, 0, 0}},
  };
  for (const Case &C : Cases) {
    CFanCurveEditor *Editor = MakeEditor();
    Drag(Editor, C.Point, C.X, C.Y);
    RunPasses(3);
    EXPECT_EQ(Points(Editor), C.Expected) << C.What;
    // The next case builds another editor on the same spot, and this one stays in the view tree,
    // so it is hidden.
    Editor->GetView()->SetVisible(FALSE);
  }
}

TEST_F(FanCurveEditorTest, TheTooltipShowsTemperatureAndDutyAwayFromTheScreenEdges) {
  CView *Bubble = Manager()->TooltipView();
  CView *Cursor = Manager()->CursorView();
  ASSERT_NE(Bubble, nullptr);
  ASSERT_NE(Cursor, nullptr);
  auto *Tooltip = static_cast<CTooltip *>(Bubble->GetController());
  struct Case {
    INT32 Px, Py;
    // The limits are tested one pixel apart: the bubble appears up to 116 pixels from the right
    // edge and 58 from the bottom of a 1024 by 768 screen.
    bool Shown;
  } Cases[] = {{600, 300, true}, {1024 - 115, 300, false}, {1024 - 116, 300, true},
               {600, 768 - 57, false}, {600, 768 - 58, true}};
  for (const Case &C : Cases) {
    CFanCurveEditor *Editor = MakeEditor();
    // The bubble belongs to the window manager and is shared by the cases, so what the previous
    // one left must be put away.
    Bubble->SetVisible(FALSE);
    Cursor->SetX(C.Px);
    Cursor->SetY(C.Py);
    RunPasses(1);
    CControl *Point = static_cast<CControl *>(Editor->PointLayout()->Point(2)->GetController());
    // The point's mover is started and stopped by hand around the move, so the passes run while a
    // drag is under way.
    Point->Mover().Start();
    Drag(Editor, 2, 50, 123);
    RunPasses(3);
    Point->Mover().Stop();
    EXPECT_EQ(Bubble->IsVisible() != 0, C.Shown) << C.Px << " " << C.Py;
    if (C.Shown) {
      EXPECT_EQ(Bubble->GetX(), C.Px);
      EXPECT_EQ(Bubble->GetY(), C.Py + 32);
      ASSERT_NE(Tooltip->Text(), nullptr);
      // The text shows the clamped position, not the requested one: x 50 became 223, which is 45
      // degrees, and y 123 is 50 %.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Tooltip->Text())),
                u"Temperature: 45\u00B0C\nFan Power Duty: 50%");
    }
    Editor->OnPointerUp(0, 0, 0, Editor->GetView());
    EXPECT_FALSE(Bubble->IsVisible());
    EXPECT_EQ(Bubble->GetWidth(), 0);
    Editor->GetView()->SetVisible(FALSE);
  }
}

TEST_F(FanCurveEditorTest, OutsideTheManualModeThePointsAreHiddenAndStay) {
  CFanCurveEditor *Editor = MakeEditor();
  EXPECT_TRUE(Editor->PointLayout()->Point(1)->IsVisible());
  EXPECT_FALSE(Editor->PointLayout()->Point(0)->IsVisible());
  EXPECT_FALSE(Editor->PointLayout()->Point(4)->IsVisible());
  Editor->SetMode(TURVO_PROFILE_STANDARD);
  for (UINTN Index = 0; Index < 5; Index++) {
    EXPECT_FALSE(Editor->PointLayout()->Point(Index)->IsVisible()) << Index;
  }
  EXPECT_FALSE(Editor->PointLayout()->IsEditable());
  // In the manual mode this x would be clamped to 223.
  Drag(Editor, 2, 50, 300);
  RunPasses(3);
  EXPECT_EQ(Points(Editor)[2], 50) << "no clamp";
  Editor->RestorePoints();
  EXPECT_EQ(Points(Editor)[2], 50) << "nothing restored";
  // The mode has to be manual again before the restore has an effect. The curve saved by
  // MakeEditor has outlived the change of mode.
  Editor->SetMode(TURVO_PROFILE_MANUAL);
  Editor->RestorePoints();
  EXPECT_EQ(Points(Editor), (std::vector<INT32>{99, 198, 297, 396, 495, 197, 160, 123, 62, 0}));
}

TEST_F(FanCurveEditorTest, SavingPutsTheFanOffFlagAndControlModeIntoTheTable) {
  CFanCurveEditor *Editor = MakeEditor();
  TURVO_FAN_TABLE Table = {};
  Table.FanId = TURVO_FAN_ID_CHASSIS;
  Table.ControlMode = TURVO_MODE_DC;
  Table.FanOff = 1;
  // ApplyProperties receives a pointer to the header alone, so the table is laid out directly
  // behind it and its size is given in the header.
  struct {
    PROPERTY_RECORD Header;
    TURVO_FAN_TABLE Table;
  } Record = {{PROPERTY_EDITOR_FAN_TABLE, sizeof(TURVO_FAN_TABLE), NULL}, Table};
  Editor->ApplyProperties(&Record.Header);
  EXPECT_EQ(Editor->FanId(), TURVO_FAN_ID_CHASSIS);
  EXPECT_TRUE(Editor->FanOff());
  EXPECT_EQ(Editor->ControlMode(), TURVO_MODE_DC);
  Editor->SetFanOff(FALSE);
  Editor->SetControlMode(TURVO_MODE_PWM);
  // The flag is set first so that finding it cleared below shows the effect of the save.
  Editor->SetChanged(TRUE);
  Editor->SavePoints();
  EXPECT_EQ(Editor->FanTable().FanOff, 0);
  EXPECT_EQ(Editor->FanTable().ControlMode, TURVO_MODE_PWM);
  EXPECT_FALSE(Editor->IsChanged());
}

TEST_F(FanCurveEditorTest, ThreeOrSevenPointsWriteTenValuesAndAreNotClamped) {
  for (UINTN Count : {3u, 7u}) {
    CFanCurveEditor *Editor = MakeEditor(Count);
    EXPECT_EQ(Editor->PointLayout()->PointCount(), Count);
    // Two extra elements filled with -7 would reveal a write beyond the ten values, for instance
    // when there are seven points.
    std::vector<INT32> Out(12, -7);
    Editor->GetPoints(Out.data());
    EXPECT_EQ(Out[10], -7) << Count;
    EXPECT_EQ(Out[11], -7) << Count;
    Editor->SavePoints();
    // With five points, x 20 would be held at the first point's 99. With other counts the point
    // stays where it was put.
    Drag(Editor, 1, 20, 300);
    RunPasses(3);
    EXPECT_EQ(Editor->PointLayout()->Point(1)->GetX(), 20) << Count;
    Editor->RestorePoints();
    EXPECT_EQ(Editor->PointLayout()->Point(1)->GetX(), 198) << Count;
    // The editor is painted once with this number of points, which has to complete without a
    // fault.
    Editor->GetView()->Invalidate();
    RunPasses(1);
    Editor->GetView()->SetVisible(FALSE);
  }
}

TEST_F(FanCurveEditorTest, TheEndOfADragIsEvent9OnlyForAContextThatIsNotNone) {
  struct Case {
    // Both null and -1 count as no context, and the callback is then not called although one is
    // set.
    VOID *Context;
    size_t Calls;
  } Cases[] = {{nullptr, 0}, {(VOID *)(UINTN)-1, 0}, {&gContext, 1}};
  for (const Case &C : Cases) {
    gCalls.clear();
    CFanCurveEditor *Editor = MakeEditor();
    Editor->SetCallback(Record, C.Context);
    Editor->OnPointerUp(0, 0, 0, Editor->GetView());
    EXPECT_EQ(gCalls.size(), C.Calls) << C.Context;
    // The drag marks the curve as changed whether or not a callback was told.
    EXPECT_TRUE(Editor->IsChanged());
    if (C.Calls == 1) {
      EXPECT_EQ(gCalls[0].first, EVENT_ACTIVATE);
    }
    Editor->GetView()->SetVisible(FALSE);
  }
}

}  // namespace
}  // namespace toolkit::testing
