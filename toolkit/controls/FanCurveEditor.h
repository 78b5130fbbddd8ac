// The fan page's chart: the curve of the chosen fan profile and, in the
// manual profile, the fan curve's points, which the user drags. The chart
// is 495 x 246 pixels for 100 degrees C and 100 % duty. The first and the
// last of the five points are never shown and only bound the others;
// while a point moves, the temperatures stay 5 degrees apart and the duty
// never falls as the temperature rises: the neighbours are pushed along.
//
//   CFanCurveEditor *Editor = CFanCurveEditor::Create(Page);
//   Editor->DropReference();
//   Editor->ApplyProperties(List);          // 361: the fan table's copy
//   for (each of the five points)           // point views in the holder
//     MakePoint(Editor->GetExtraView(), X, Y);
//   Editor->SetMode(TURVO_PROFILE_MANUAL);
//   Editor->SavePoints();
//   ...                                     // event 9 after a drag:
//   Editor->GetPoints(Points);              // x0..x4, y0..y4
#pragma once

#include "platform/Protocol/TurvoFanTable.h"
#include "toolkit/Layout.h"
#include "toolkit/controls/Control.h"

class CCurvePointListener;

constexpr UINT32 PROPERTY_EDITOR_FAN_TABLE = 361;
constexpr UINT32 PROPERTY_EDITOR_MARGIN_A = 362;
constexpr UINT32 PROPERTY_EDITOR_MARGIN_B = 363;
constexpr UINT32 PROPERTY_EDITOR_X_ORIGIN = 364;
constexpr UINT32 PROPERTY_EDITOR_Y_OFFSET = 365;

// The points of the editor's holder: each point added becomes draggable
// (its controller is a control, put in drag mode 1) and hidden; its moves
// run the clamps.
class CCurvePointLayout : public CLayout {
 public:
  static constexpr UINTN kMaxPoints = 10;
  // The points the editor reads and writes.
  static constexpr UINTN kCurvePoints = 5;
  // Temperatures of neighbouring points stay this far apart.
  static constexpr INT32 kTemperatureGap = 5;

  static CCurvePointLayout *Create(CView *Holder);

  UINT16 PointCount() const { return m_count; }
  CView *Point(UINTN Index) const { return Index < m_count ? m_points[Index] : NULL; }
  INTN IndexOf(const CView *Point) const;
  BOOLEAN IsEditable() const { return m_editable; }
  VOID SetEditable(BOOLEAN On) { m_editable = On; }
  BOOLEAN SnapshotRequested() const { return m_snapshotRequest; }
  VOID SetSnapshotRequest(BOOLEAN On) { m_snapshotRequest = On; }
  // Run by the points' x and y listeners on the dragged point.
  VOID ClampPointTemperature();
  VOID ClampPointDuty();
  // The holder is going: the points' listeners stop.
  VOID ForgetHolder();

  VOID ChildAdded(CView *View) override;
  VOID ChildRemoved(CView *View, CView *Child) override;

 protected:
  CCurvePointLayout() = default;
  ~CCurvePointLayout() override;

 private:
  // The dragged point (the holder's last child) and its index; FALSE when
  // the clamps do not apply.
  BOOLEAN DraggedPoint(CView **Point, UINTN *Index) const;
  VOID RepaintAndShowTooltip(CView *Point);

  CView *m_holder = NULL;
  CView *m_points[kMaxPoints] = {};
  CCurvePointListener *m_listeners[kMaxPoints] = {};
  UINT16 m_count = 0;
  BOOLEAN m_editable = TRUE;
  BOOLEAN m_snapshotRequest = FALSE;
};

class CFanCurveEditor : public CControl {
 public:
  static constexpr UINT32 kClassCode = 2009;
  static constexpr INT32 kChartWidth = 495;
  static constexpr INT32 kChartHeight = 246;
  static constexpr UINT32 kProfileColor = 0xFFF2B700;
  static constexpr UINT32 kSnapshotColor = 0xFFCCCCCC;
  static constexpr UINT32 kCurrentColor = 0xFFFF0000;
  static constexpr INT32 kStrokeWidth = 2;
  // The tooltip: its place below the pointer, its size, and how far from
  // the screen's right and bottom edges the pointer must stay for it.
  static constexpr INT32 kTooltipBelow = 32;
  static constexpr INT32 kTooltipWidth = 140;
  static constexpr INT32 kTooltipHeight = 25;
  static constexpr INT32 kTooltipRightRoom = 115;
  static constexpr INT32 kTooltipBottomRoom = 57;
  static constexpr UINTN kTooltipCharacters = 100;

  static CFanCurveEditor *Create(CView *Parent);

  // Degrees C at chart x, chart x of degrees C, duty % at chart y.
  static INT32 Temperature(INT32 X);
  static INT32 PixelOfTemperature(INT32 Temperature);
  static INT32 Duty(INT32 Y);

  CView *GetExtraView() const override { return m_holder; }
  CCurvePointLayout *PointLayout() const { return m_layout; }
  const TURVO_FAN_TABLE &FanTable() const { return m_fanTable; }

  // The profile shown (TURVO_PROFILE_*); only the manual one edits. With
  // the fan-off flag, control mode, fan id and changed flag below, what
  // the fan page reads and writes.
  VOID SetMode(UINT32 Mode);
  UINT32 Mode() const { return m_mode; }
  // x of the points in Out[0..4], y in Out[5..9] (pixels in the holder);
  // at most five points, nothing else written.
  VOID GetPoints(INT32 Out[2 * CCurvePointLayout::kCurvePoints]) const;
  VOID SavePoints();
  VOID RestorePoints();
  const INT32 *Snapshot() const { return m_snapshot; }

  BOOLEAN FanOff() const { return m_fanOff; }
  VOID SetFanOff(BOOLEAN On) { m_fanOff = On; }
  UINT32 ControlMode() const { return m_controlMode; }
  VOID SetControlMode(UINT32 Mode) { m_controlMode = Mode; }
  UINT32 FanId() const { return m_fanId; }
  VOID SetFanId(UINT32 Id) { m_fanId = Id; }
  BOOLEAN IsChanged() const { return m_changed; }
  VOID SetChanged(BOOLEAN On) { m_changed = On; }

  VOID Destroy() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID Draw(CSurface *Surface) override;
  VOID OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  BOOLEAN HandleAction(UINT32 Action) override { return FALSE; }
  VOID HandleEvent(UINT32 Code) override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CFanCurveEditor() = default;
  ~CFanCurveEditor() override;
  BOOLEAN Construct(CView *Parent);

 private:
  VOID DrawPoints(gfx::Canvas *Canvas, const INT32 Points[], UINT32 Color);

  CView *m_holder = NULL;
  CCurvePointLayout *m_layout = NULL;
  TURVO_FAN_TABLE m_fanTable = {};
  BOOLEAN m_fanOff = FALSE;
  UINT32 m_controlMode = 0;
  UINT32 m_fanId = 0;
  INT32 m_xOrigin = 0;
  INT32 m_yOffset = 0;
  INT32 m_marginA = 0;
  INT32 m_marginB = 0;
  UINT32 m_mode = TURVO_PROFILE_MANUAL;
  INT32 m_snapshot[2 * CCurvePointLayout::kCurvePoints] = {};
  BOOLEAN m_changed = FALSE;
};
