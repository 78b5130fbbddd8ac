/*
 * Lets the user drag the points of a fan curve and draws the curve, or draws a fixed profile from
 * the fan table. A moved point runs its listener, which calls the layout's two clamps; these
 * correct the point, push its neighbours, redraw and fill the tooltip. The release then reaches
 * the editor, which hides the tooltip, marks the curve changed and sends EVENT_ACTIVATE. Editor
 * and layout share the point array, whose order is the order of adding and must run from cold to
 * hot. Points are hidden when added, so SetMode has to follow to show the inner ones.
 */
#include "toolkit/controls/FanCurveEditor.h"

#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/PrintLib.h"
#include "toolkit/Application.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/ViewListener.h"
#include "toolkit/WindowManager.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/Graph.h"
#include "toolkit/controls/Tooltip.h"

namespace {
// The view listener codes of a point's moves.
constexpr UINT64 kXMask = 1;
constexpr UINT64 kYMask = 2;
constexpr UINTN kPolylinePoints = 8;
constexpr double kDegreesSpan = 100.0;
constexpr double kDutySpan = 100.0;

// The nearest view from View up that has a controller is redrawn.
VOID RepaintFrom(CView *View) {
  for (; View != NULL; View = View->GetParent()) {
    if (View->GetController() != NULL) {
      View->Invalidate();
      return;
    }
  }
}

// Point views' controllers are controls (the layout makes them draggable).
CControlObject *PointControl(CView *Point) { return static_cast<CControlObject *>(Point->GetController()); }
}  // namespace

// Runs a clamp when its point moved along its axis.
class CCurvePointListener : public CViewListener {
 public:
  static CCurvePointListener *Create(CCurvePointLayout *Layout) {
    CCurvePointListener *Listener = new CCurvePointListener();
    if (Listener != NULL) {
      Listener->m_layout = Layout;
    }
    return Listener;
  }
  // The layout calls this before it drops its reference, so that a listener still attached to a
  // view cannot call into a layout that is gone.
  VOID Forget() { m_layout = NULL; }

 protected:
  VOID OnUpdate() override {
    // One listener watches both axes: the x clamp first, then the duty.
    if (m_layout != NULL) {
      m_layout->ClampPointTemperature();
    }
    // Tested again, since a Forget during the first clamp leaves it null.
    if (m_layout != NULL) {
      m_layout->ClampPointDuty();
    }
  }

 private:
  CCurvePointLayout *m_layout = NULL;
};

//
// Conversions.
//

INT32 CFanCurveEditor::Temperature(INT32 X) { return (INT32)((double)X * kDegreesSpan / kChartWidth + 0.5); }

// Adding 0.5 before the cast rounds to the nearest pixel: 5 degrees is 24.75, so 25. A pixel is
// about 0.2 degrees, so whole degrees on the chart survive the way to pixels and back through
// Temperature.
INT32 CFanCurveEditor::PixelOfTemperature(INT32 Degrees) {
  return (INT32)((double)Degrees * kChartWidth / kDegreesSpan + 0.5);
}

// y grows downwards, so the duty is measured from the bottom edge: y 246 is 0 %, y 0 is 100 %.
INT32 CFanCurveEditor::Duty(INT32 Y) { return (INT32)((double)(kChartHeight - Y) * kDutySpan / kChartHeight + 0.5); }

//
// The point layout.
//

CCurvePointLayout *CCurvePointLayout::Create(CView *Holder) {
  CCurvePointLayout *Layout = new CCurvePointLayout();
  if (Layout != NULL) {
    Layout->m_holder = Holder;
  }
  return Layout;
}

// Goes over all slots, not just m_count. This relies on ChildRemoved setting the freed slot to
// null, or a listener would be released twice.
CCurvePointLayout::~CCurvePointLayout() {
  for (UINTN Index = 0; Index < kMaxPoints; Index++) {
    if (m_listeners[Index] != NULL) {
      m_listeners[Index]->Forget();
      m_listeners[Index]->Release();
    }
  }
}

// With m_holder null, DraggedPoint refuses and both clamps do nothing, even if the layout lives
// on. The listeners are only silenced here; the destructor releases them.
VOID CCurvePointLayout::ForgetHolder() {
  for (UINTN Index = 0; Index < m_count; Index++) {
    if (m_listeners[Index] != NULL) {
      m_listeners[Index]->Forget();
    }
  }
  m_holder = NULL;
}

INTN CCurvePointLayout::IndexOf(const CView *Point) const {
  for (UINTN Index = 0; Index < m_count; Index++) {
    if (m_points[Index] == Point) {
      return (INTN)Index;
    }
  }
  return -1;
}

// The new child is taken to be the view's last one, and a point already listed is left alone.
// Beyond kMaxPoints a child still becomes draggable and hidden, but it is not recorded and no
// clamp watches it.
VOID CCurvePointLayout::ChildAdded(CView *View) {
  CView *Point = View->GetLastChild();
  if (Point == NULL || IndexOf(Point) >= 0) {
    return;
  }
  Point->SetAcceptsPointer(TRUE);
  Point->SetIgnoredByLayout(TRUE);
  Point->SetId(0);
  if (Point->GetController() != NULL) {
    PointControl(Point)->SetDragMode(DRAG_MODE_MOVE);
  }
  if (m_count < kMaxPoints) {
    CCurvePointListener *Listener = CCurvePointListener::Create(this);
    if (Listener != NULL) {
      Point->AddListener(Listener, kXMask | kYMask);
    }
    // Stored even when null, to keep both arrays in step; such a point is listed but its moves run
    // no clamp.
    m_listeners[m_count] = Listener;
    m_points[m_count++] = Point;
  }
  Point->SetVisible(FALSE);
}

VOID CCurvePointLayout::ChildRemoved(CView *View, CView *Child) {
  Child->SetAcceptsPointer(FALSE);
  Child->SetIgnoredByLayout(FALSE);
  if (Child->GetController() != NULL) {
    PointControl(Child)->SetDragMode(DRAG_MODE_NONE);
  }
  INTN Index = IndexOf(Child);
  if (Index < 0) {
    return;
  }
  if (m_listeners[Index] != NULL) {
    Child->RemoveListener(m_listeners[Index]);
    m_listeners[Index]->Forget();
    m_listeners[Index]->Release();
  }
  // Closing the gap keeps the points in curve order and each listener at its point's index.
  // Removing index 1 of 5 moves 2 to 4 down to 1 to 3 and clears slot 4.
  for (UINTN At = (UINTN)Index; At + 1 < m_count; At++) {
    m_points[At] = m_points[At + 1];
    m_listeners[At] = m_listeners[At + 1];
  }
  m_count--;
  m_points[m_count] = NULL;
  m_listeners[m_count] = NULL;
}

BOOLEAN CCurvePointLayout::DraggedPoint(CView **Point, UINTN *Index) const {
  // The clamps name points 0 to 4: other counts are not edited.
  if (!m_editable || m_holder == NULL || m_count != kCurvePoints) {
    return FALSE;
  }
  // A press in move mode brings the point's view to the front, which makes it the last child.
  // m_points keeps its own order, so the index still gives the place on the curve. Neighbours
  // pushed by a clamp do not become the dragged point this way.
  CView *Last = m_holder->GetLastChild();
  INTN At = Last != NULL ? IndexOf(Last) : -1;
  if (At < 0 || !Last->IsVisible()) {
    return FALSE;
  }
  *Point = Last;
  *Index = (UINTN)At;
  return TRUE;
}

// Keeps an inner point between its neighbours. The test compares the right edge of the left point
// with the left edge of the right one, but the correction sets left edges 5 degrees apart.
// Example: point 2 is at x 198, 40 degrees, and point 1, 12 wide, is dragged to x 190. Its right
// edge at 202 reads 41, so it goes back to 35 degrees, x 173.
VOID CCurvePointLayout::ClampPointTemperature() {
  CView *Point;
  UINTN Index;
  if (!DraggedPoint(&Point, &Index) || Index == 0 || Index + 1 >= m_count) {
    return;
  }
  auto X = [this](UINTN I) { return m_points[I]->GetX(); };
  auto RightT = [this](UINTN I) {
    return CFanCurveEditor::Temperature(m_points[I]->GetX() + m_points[I]->GetWidth());
  };
  auto T = [&X](UINTN I) { return CFanCurveEditor::Temperature(X(I)); };
  BOOLEAN Clamped = FALSE;
  INT32 Degrees = 0;
  switch (Index) {
    case 1:
      // The hidden end points bound without a gap: point 1 may share the temperature of point 0,
      // and point 3 that of point 4.
      if (X(1) < X(0)) {
        Degrees = T(0), Clamped = TRUE;
      } else if (T(2) <= RightT(1)) {
        Degrees = T(2) - kTemperatureGap, Clamped = TRUE;
      }
      break;
    case 2:
      // The left neighbour is tested first and wins if the point is too close to both.
      if (T(2) <= RightT(1)) {
        Degrees = T(1) + kTemperatureGap, Clamped = TRUE;
      } else if (T(3) <= RightT(2)) {
        Degrees = T(3) - kTemperatureGap, Clamped = TRUE;
      }
      break;
    case 3:
      if (T(3) <= RightT(2)) {
        Degrees = T(2) + kTemperatureGap, Clamped = TRUE;
      } else if (X(4) < X(3)) {
        Degrees = T(4), Clamped = TRUE;
      }
      break;
    default:
      break;
  }
  if (Clamped) {
    INT32 NewX = CFanCurveEditor::PixelOfTemperature(Degrees);
    // A point wider than the gap, say 30 pixels, still fails the test after its correction.
    // Skipping an equal x ends the chain there, as a move would run this clamp again.
    if (NewX != Point->GetX()) {
      Point->SetX(NewX);
    }
  }
  RepaintAndShowTooltip(Point);
}

// Keeps the duty from falling as the temperature rises. Unlike the temperature clamp, which moves
// only the dragged point, this one also moves its neighbours. A larger y means a lower duty
// throughout.
VOID CCurvePointLayout::ClampPointDuty() {
  CView *Point;
  UINTN Index;
  if (!DraggedPoint(&Point, &Index)) {
    return;
  }
  // The point's y is its top edge, so it stops its own height above the holder's bottom.
  const INT32 Bottom = m_holder->GetY() + m_holder->GetHeight() - Point->GetHeight();
  if (Point->GetY() > Bottom) {
    Point->SetY(Bottom);
  } else if (Point->GetY() < m_holder->GetY()) {
    Point->SetY(m_holder->GetY());
  }
  if (Index > 0) {
    CView *First = m_points[0];
    // While hidden, the first point is a fixed floor: the dragged point cannot go below its duty.
    // The hidden last point is the ceiling in the same way further down.
    if (!First->IsVisible() && First->GetY() < Point->GetY()) {
      Point->SetY(First->GetY());
    }
    // Going left, each visible point with a higher duty is pulled down to the dragged one. The
    // first that is already in order ends the walk, since those beyond it are in order too.
    // Example: points 1 and 2 at y 180 and 150, point 3 dragged to 170: point 2 moves to 170,
    // point 1 stays.
    for (UINTN J = Index; J-- > 0 && m_points[J]->IsVisible();) {
      if (m_points[J]->GetY() >= Point->GetY()) {
        break;
      }
      m_points[J]->SetY(Point->GetY());
    }
  }
  if (Index + 1 < m_count) {
    CView *Last = m_points[m_count - 1];
    if (!Last->IsVisible() && Last->GetY() > Point->GetY()) {
      Point->SetY(Last->GetY());
    }
    // The mirror case: points to the right with a lower duty are lifted. Point 2 dragged up to y
    // 80 takes point 3 along from y 100 to 80.
    for (UINTN J = Index + 1; J < m_count && m_points[J]->IsVisible(); J++) {
      if (m_points[J]->GetY() <= Point->GetY()) {
        break;
      }
      m_points[J]->SetY(Point->GetY());
    }
  }
  RepaintAndShowTooltip(Point);
}

VOID CCurvePointLayout::RepaintAndShowTooltip(CView *Point) {
  // The curve is painted by the editor, not by the holder. Neither the holder nor the content view
  // is given a controller here, so the walk up ends at the editor's view.
  RepaintFrom(m_holder);
  CComponent *Controller = Point->GetController();
  CWindowManager *Manager = GetWindowManager();
  // Moves made by code, such as RestorePoints, redraw the curve but show no tooltip.
  if (Controller == NULL || Manager == NULL || !PointControl(Point)->CopyDragState().Dragging) {
    return;
  }
  CView *Cursor = Manager->CursorView();
  CView *Root = Manager->RootView();
  CView *Bubble = Manager->TooltipView();
  if (Cursor == NULL || Root == NULL || Bubble == NULL || Bubble->GetController() == NULL) {
    return;
  }
  const INT32 Px = Cursor->GetAbsoluteX();
  const INT32 Py = Cursor->GetAbsoluteY();
  // Too near the right or bottom edge the tooltip is left as it was, neither moved nor hidden. On
  // a screen 1024 wide the pointer must be left of x 909. The room below is the tooltip's offset
  // plus its height, 32 + 25.
  if (!(Px + CFanCurveEditor::kTooltipRightRoom < Root->GetWidth() &&
        Py + CFanCurveEditor::kTooltipBottomRoom < Root->GetHeight())) {
    return;
  }
  Bubble->SetX(Px);
  Bubble->SetY(Py + CFanCurveEditor::kTooltipBelow);
  Bubble->SetWidth(CFanCurveEditor::kTooltipWidth);
  Bubble->SetHeight(CFanCurveEditor::kTooltipHeight);
  Bubble->SetVisible(TRUE);
  Bubble->BringToFront();
  CHAR16 Text[CFanCurveEditor::kTooltipCharacters];
  // Read from the point's left and top edge, the same coordinates GetPoints gives out.
  SPrint(Text, CFanCurveEditor::kTooltipCharacters, u"Temperature: %d\u00B0C\nFan Power Duty: %d%%",
         CFanCurveEditor::Temperature(Point->GetX()), CFanCurveEditor::Duty(Point->GetY()));
  static_cast<CTooltip *>(Bubble->GetController())->SetText(Text);
}

//
// The editor.
//

CFanCurveEditor *CFanCurveEditor::Create(CView *Parent) {
  CFanCurveEditor *Editor = new CFanCurveEditor();
  if (Editor == NULL) {
    return NULL;
  }
  if (!Editor->Construct(Parent)) {
    delete Editor;
    return NULL;
  }
  return Editor;
}

BOOLEAN CFanCurveEditor::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  // Needs the base's Construct first, as the holder goes inside the content view it makes.
  m_holder = CView::Create(ContentView());
  m_layout = m_holder != NULL ? CCurvePointLayout::Create(m_holder) : NULL;
  // Covers both failures, since without a holder no layout is made.
  if (m_layout == NULL) {
    if (GetView()->GetParent() != NULL) {
      GetView()->GetParent()->RemoveChild(GetView());
    }
    // The holder went with the removed view, so the pointer must not outlive it.
    m_holder = NULL;
    return FALSE;
  }
  m_holder->SetLayout(m_layout);
  // The holder keeps its reference; ours goes with the editor.
  return TRUE;
}

CFanCurveEditor::~CFanCurveEditor() { CFanCurveEditor::Destroy(); }

// The layout lets go of the holder before the base takes its turn. The destructor calls this too;
// a second run finds m_layout null and only passes on to the base.
VOID CFanCurveEditor::Destroy() {
  if (m_layout != NULL) {
    m_layout->ForgetHolder();
    m_layout->Release();
    m_layout = NULL;
  }
  CControl::Destroy();
}

VOID CFanCurveEditor::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    switch (Record->Id) {
      case PROPERTY_EDITOR_FAN_TABLE:
        // A record too short for the whole table is ignored and the old table stays. The flag and
        // the mode are also kept as fields of their own, which the setters change without touching
        // the table until SavePoints writes them back.
        if (Record->Length >= sizeof(TURVO_FAN_TABLE)) {
          CopyMem(&m_fanTable, Record->Data(), sizeof(TURVO_FAN_TABLE));
          m_fanOff = m_fanTable.FanOff != 0;
          m_controlMode = m_fanTable.ControlMode;
          m_fanId = m_fanTable.FanId;
        }
        break;
      case PROPERTY_EDITOR_MARGIN_A:
        PropertyReadInt32(Record, &m_marginA);
        break;
      case PROPERTY_EDITOR_MARGIN_B:
        PropertyReadInt32(Record, &m_marginB);
        break;
      case PROPERTY_EDITOR_X_ORIGIN:
        PropertyReadInt32(Record, &m_xOrigin);
        break;
      case PROPERTY_EDITOR_Y_OFFSET:
        PropertyReadInt32(Record, &m_yOffset);
        break;
      default:
        break;
    }
  }
}

VOID CFanCurveEditor::SetMode(UINT32 Mode) {
  m_mode = Mode;
  const UINTN Count = m_layout->PointCount();
  for (UINTN Index = 0; Index < Count; Index++) {
    // With five points, 1 to 3 are shown and 0 and 4 stay hidden. The clamps depend on this: a
    // hidden point cannot be the dragged one and is never pushed. Writing Index + 2 avoids a
    // subtraction that would wrap for a count below 2.
    m_layout->Point(Index)->SetVisible(Mode == TURVO_PROFILE_MANUAL && Index >= 1 && Index + 2 <= Count);
  }
  m_layout->SetEditable(Mode == TURVO_PROFILE_MANUAL);
  GetView()->Invalidate();
}

// Point 2, for example, lands in Out[2] and Out[7]. With fewer than five points the other entries
// keep their old values.
VOID CFanCurveEditor::GetPoints(INT32 Out[2 * CCurvePointLayout::kCurvePoints]) const {
  const UINTN Count = m_layout->PointCount();
  for (UINTN Index = 0; Index < Count && Index < CCurvePointLayout::kCurvePoints; Index++) {
    Out[Index] = m_layout->Point(Index)->GetX();
    Out[Index + CCurvePointLayout::kCurvePoints] = m_layout->Point(Index)->GetY();
  }
}

VOID CFanCurveEditor::SavePoints() {
  GetPoints(m_snapshot);
  m_fanTable.FanOff = m_fanOff ? 1 : 0;
  m_fanTable.ControlMode = m_controlMode;
  // Outside the manual profile the snapshot is still taken, but the changed flag stays as it is.
  if (m_mode == TURVO_PROFILE_MANUAL) {
    m_changed = FALSE;
  }
  GetView()->Invalidate();
}

VOID CFanCurveEditor::RestorePoints() {
  if (m_mode != TURVO_PROFILE_MANUAL) {
    return;
  }
  const UINTN Count = m_layout->PointCount();
  for (UINTN Index = 0; Index < Count && Index < CCurvePointLayout::kCurvePoints; Index++) {
    m_layout->Point(Index)->SetX(m_snapshot[Index]);
    m_layout->Point(Index)->SetY(m_snapshot[Index + CCurvePointLayout::kCurvePoints]);
  }
  // Reads the positions back, so the snapshot holds where the points came to rest even if a clamp
  // corrected one. The fan-off flag and control mode are not restored: their current values go
  // into the table.
  SavePoints();
}

VOID CFanCurveEditor::OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  RepaintFrom(GetView()->GetParent());
  CWindowManager *Manager = GetWindowManager();
  CView *Bubble = Manager != NULL ? Manager->TooltipView() : NULL;
  if (Bubble != NULL) {
    Bubble->SetWidth(0);
    Bubble->SetHeight(0);
    Bubble->SetX(0);
    Bubble->SetY(0);
    Bubble->SetVisible(FALSE);
    Bubble->SendToBack();
    Bubble->Invalidate();
  }
  // Set before the event goes out, so that its receiver already sees the curve as changed. Every
  // release that gets here sets it, even if no point moved.
  m_changed = TRUE;
  // The base rule: a context of 0 or -1 is no callback.
  Notify(EVENT_ACTIVATE, 0);
}

VOID CFanCurveEditor::HandleEvent(UINT32 Code) { GetView()->PostEvent(Code); }

VOID CFanCurveEditor::OnWidthChanged() {
  // The base sizes the content view, whose new width is then copied to the holder. The null test
  // is needed because the base's Construct already gets here through SetMargins, before the holder
  // exists.
  CControl::OnWidthChanged();
  if (m_holder != NULL) {
    m_holder->SetWidth(ContentView()->GetWidth());
  }
}

VOID CFanCurveEditor::OnHeightChanged() {
  CControl::OnHeightChanged();
  if (m_holder != NULL) {
    m_holder->SetHeight(ContentView()->GetHeight());
  }
}

// Draws points 1 to 4 as one line of eight corners; point 0 is not used. With the fan on, the line
// climbs the left axis to the duty of point 1 and runs across to it. With the fan off, it follows
// the bottom to the x of point 1 and rises there. For an origin of 40, an offset of 10 and point 1
// at (100, 150), the second corner is (40, 160) with the fan on and (140, Bottom) with it off.
VOID CFanCurveEditor::DrawPoints(gfx::Canvas *Canvas, const INT32 Points[], UINT32 Color) {
  const INT32 *Xs = Points;
  const INT32 *Ys = Points + CCurvePointLayout::kCurvePoints;
  const gfx::Scalar Ox = (gfx::Scalar)m_xOrigin;
  const gfx::Scalar Oy = (gfx::Scalar)m_yOffset;
  const gfx::Scalar Bottom = (gfx::Scalar)(ContentView()->GetHeight() - m_yOffset);
  gfx::Point Line[kPolylinePoints];
  Line[0] = {Ox, Bottom};
  Line[1] = m_fanOff ? gfx::Point{(gfx::Scalar)Xs[1] + Ox, Bottom} : gfx::Point{Ox, (gfx::Scalar)Ys[1] + Oy};
  // Point 1 fills two corners, so points 2 to 4 land in 4 to 6 and the last corner carries the
  // duty of point 4 to the right edge.
  Line[2] = Line[3] = {(gfx::Scalar)Xs[1] + Ox, (gfx::Scalar)Ys[1] + Oy};
  for (UINTN Index = 2; Index < CCurvePointLayout::kCurvePoints; Index++) {
    Line[2 + Index] = {(gfx::Scalar)Xs[Index] + Ox, (gfx::Scalar)Ys[Index] + Oy};
  }
  Line[7] = {(gfx::Scalar)(GetView()->GetWidth() - m_xOrigin), (gfx::Scalar)Ys[4] + Oy};
  gfx::Paint Paint(Color);
  Paint.SetAntiAlias(TRUE);
  Paint.SetStyle(gfx::Paint::kStrokeStyle);
  Paint.SetStrokeWidth(kStrokeWidth);
  Canvas->DrawPoints(gfx::Canvas::kPolygonMode, kPolylinePoints, Line, Paint);
}

VOID CFanCurveEditor::Draw(CSurface *Surface) {
  CControl::Draw(Surface);
  if (Surface == NULL) {
    return;
  }
  if (m_layout->SnapshotRequested()) {
    // Cleared first, so one request gives one snapshot. SavePoints invalidates the view, which
    // asks for another draw.
    m_layout->SetSnapshotRequest(FALSE);
    SavePoints();
  }
  if (m_layout->PointCount() == 0) {
    return;
  }
  gfx::Canvas *Canvas = Surface->Canvas();
  if (m_mode != TURVO_PROFILE_MANUAL) {
    TURVO_FAN_CURVE Curve;
    // A mode outside the table draws nothing.
    if (!FanProfileCurve(m_fanTable, m_mode, &Curve)) {
      return;
    }
    gfx::Point Line[kPolylinePoints];
    FanCurvePolyline(Curve, m_xOrigin, m_yOffset, GetView()->GetWidth(), ContentView()->GetHeight(), Line);
    gfx::Paint Paint(kProfileColor);
    Paint.SetAntiAlias(TRUE);
    Paint.SetStyle(gfx::Paint::kStrokeStyle);
    Paint.SetStrokeWidth(kStrokeWidth);
    Canvas->DrawPoints(gfx::Canvas::kPolygonMode, kPolylinePoints, Line, Paint);
    return;
  }
  // The curve names points 1 to 4: other counts draw no curve.
  if (m_layout->PointCount() != CCurvePointLayout::kCurvePoints) {
    return;
  }
  // The snapshot goes first, so the current curve covers it wherever the two agree and the grey
  // shows only what has changed.
  DrawPoints(Canvas, m_snapshot, kSnapshotColor);
  INT32 Current[2 * CCurvePointLayout::kCurvePoints];
  GetPoints(Current);
  DrawPoints(Canvas, Current, kCurrentColor);
}
