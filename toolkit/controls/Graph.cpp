/*
 * Draws one of two charts over the control's background, chosen by the first byte of the range
 * block: a fan curve or an area chart of samples. ApplyProperties copies the range, fan table,
 * offsets and colour into the graph and allocates the sample buffer, which the creator then fills
 * through Samples(). Draw works the geometry out afresh from those copies and the view's present
 * size. The graph owns the buffer and cancels the timer it was given.
 */
#include "toolkit/controls/Graph.h"

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/ImageCache.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"

CGraph *CGraph::Create(CView *Parent) {
  CGraph *Graph = new CGraph();
  if (Graph == NULL) {
    return NULL;
  }
  if (!Graph->Construct(Parent)) {
    delete Graph;
    return NULL;
  }
  return Graph;
}

// Destroy may have run before; the timer handle and the sample pointer are reset once released, so
// neither is released twice.
CGraph::~CGraph() { CGraph::Destroy(); }

VOID CGraph::Destroy() {
  if (m_timer != CViewTimerManager::kNoTimer) {
    CViewTimerManager *Timers = FindViewTimerManager();
    if (Timers != NULL) {
      Timers->CancelTimer(m_timer);
    }
    m_timer = CViewTimerManager::kNoTimer;
  }
  if (m_samples != NULL) {
    FreePool(m_samples);
    m_samples = NULL;
    m_sampleCount = 0;
  }
  CControl::Destroy();
}

UINT16 CGraph::SampleMaximum() const {
  UINT16 Maximum;
  // Copied bytewise because the value sits inside a byte array, which promises no 16-bit
  // alignment.
  CopyMem(&Maximum, &m_range[kRangeMaximumOffset], sizeof(Maximum));
  return Maximum;
}

VOID CGraph::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT32 Count;
    switch (Record->Id) {
      case PROPERTY_WIDTH:
        if (PropertyReadUint32(Record, &Count)) {
          // A second count replaces the samples rather than leak them.
          if (m_samples != NULL) {
            FreePool(m_samples);
          }
          // Allocates one zeroed value more than m_sampleCount records: a count of 4 gives 5
          // values, 10 bytes, of which the chart draws 4. Count is widened before the addition, so
          // where UINTN has 64 bits the largest count does not wrap to 0.
          m_samples = static_cast<UINT16 *>(AllocateZeroPool(((UINTN)Count + 1) * sizeof(UINT16)));
          m_sampleCount = m_samples != NULL ? Count : 0;
        }
        break;
      case PROPERTY_GRAPH_RANGE:
        // A record that is too short leaves the earlier range in place; a longer one is cut to
        // kRangeBytes.
        if (Record->Length >= kRangeBytes) {
          CopyMem(m_range, Record->Data(), kRangeBytes);
        }
        break;
      case PROPERTY_GRAPH_FAN_TABLE:
        if (Record->Length >= sizeof(TURVO_FAN_TABLE)) {
          CopyMem(&m_fanTable, Record->Data(), sizeof(TURVO_FAN_TABLE));
        }
        break;
      case PROPERTY_GRAPH_X_OFFSET:
        PropertyReadInt32(Record, &m_xOffset);
        break;
      case PROPERTY_GRAPH_BOTTOM_OFFSET:
        PropertyReadInt32(Record, &m_bottomOffset);
        break;
      case PROPERTY_GRAPH_LINE_COLOR:
        PropertyReadUint32(Record, &m_lineColor);
        break;
      default:
        break;
    }
  }
  GetView()->SetShowBackgroundImage(TRUE);
}

BOOLEAN FanProfileCurve(const TURVO_FAN_TABLE &Table, UINT32 Profile, TURVO_FAN_CURVE *Curve) {
  switch (Profile) {
    case TURVO_PROFILE_STANDARD:
      *Curve = Table.Standard;
      return TRUE;
    case TURVO_PROFILE_SILENT:
      *Curve = Table.Silent;
      return TRUE;
    case TURVO_PROFILE_TURBO:
      *Curve = Table.Turbo;
      return TRUE;
    case TURVO_PROFILE_MANUAL:
      *Curve = Table.Manual;
      // Changes the copy, not the table: duties 20, 35, 50 become 35, 35, 50, which makes the
      // first segment level.
      Curve->Duty[0] = Curve->Duty[1];
      return TRUE;
    case TURVO_PROFILE_FULL_SPEED:
      *Curve = Table.FullSpeed;
      return TRUE;
    default:
      // Outside the table: nothing to draw.
      return FALSE;
  }
}

VOID FanCurvePolyline(const TURVO_FAN_CURVE &Curve, INT32 XOrigin, INT32 YOffset, INT32 Width, INT32 Height,
                      gfx::Point Points[8]) {
  const gfx::Scalar Xo = (gfx::Scalar)XOrigin;
  const gfx::Scalar Yo = (gfx::Scalar)YOffset;
  // With origin 10, offset 5 and height 200 the line starts at (10, 195). A first point of
  // temperature 30 and duty 100 then gives (10, 105) and (40, 105): values are shifted by the
  // offsets but not scaled.
  Points[0] = {Xo, (gfx::Scalar)Height - Yo};
  Points[1] = {Xo, (gfx::Scalar)Curve.Duty[0] + Yo};
  for (UINTN Index = 0; Index < TURVO_CURVE_POINTS; Index++) {
    Points[2 + Index] = {(gfx::Scalar)Curve.Temperature[Index] + Xo, (gfx::Scalar)Curve.Duty[Index] + Yo};
  }
  Points[7] = {(gfx::Scalar)Width - Xo, (gfx::Scalar)Curve.Duty[4] + Yo};
}

BOOLEAN CGraph::FanCurvePoints(gfx::Point Points[kCurvePoints]) const {
  TURVO_FAN_CURVE Curve;
  if (!FanProfileCurve(m_fanTable, m_fanTable.Profile, &Curve)) {
    return FALSE;
  }
  FanCurvePolyline(Curve, m_xOffset, m_bottomOffset, GetView()->GetWidth(), GetView()->GetHeight(), Points);
  return TRUE;
}

VOID CGraph::DrawAreaChart(CSurface *Surface) {
  const INT64 H = GetView()->GetHeight();
  const INT64 Maximum = SampleMaximum();
  // A zero maximum would divide by zero below, and a zero count would wrap m_sampleCount - 1.
  if (m_samples == NULL || m_sampleCount == 0 || Maximum == 0) {
    return;
  }
  gfx::Canvas *Canvas = Surface->Canvas();
  gfx::Path Area;
  Area.MoveTo(0, (gfx::Scalar)H);
  for (UINTN Index = 0; Index < m_sampleCount; Index++) {
    // One pixel per sample across, with y measured from the top: height 100, maximum 200 and
    // sample 50 give 100 - 100 * 50 / 200 = 75. Multiplying first keeps the precision, and INT64
    // holds the product.
    Area.LineTo((gfx::Scalar)Index, (gfx::Scalar)(H - H * m_samples[Index] / Maximum));
  }
  Area.LineTo((gfx::Scalar)(m_sampleCount - 1), (gfx::Scalar)H);
  Area.LineTo(0, (gfx::Scalar)H);
  Area.Close();
  CImageCache *Cache = GetImageCache();
  gfx::Bitmap *Image = Cache != NULL ? Cache->GetById(&ImagePackage(0), kChartImageId) : NULL;
  if (Image != NULL) {
    // The image spans the whole view and the clip cuts it to the area under the samples. Restore
    // lifts the clip again before the line is drawn along its edge.
    Canvas->Save();
    Canvas->ClipPath(Area);
    Canvas->DrawBitmapRect(Image, NULL,
                           gfx::Rect::MakeWH((gfx::Scalar)GetView()->GetWidth(), (gfx::Scalar)H), NULL);
    Canvas->Restore();
  }
  gfx::Paint Line(kSampleLineColor);
  Line.SetAntiAlias(TRUE);
  // Starts at 1 because each segment joins a sample to the one before; a single sample draws no
  // line.
  for (UINTN Index = 1; Index < m_sampleCount; Index++) {
    Canvas->DrawLine((gfx::Scalar)(Index - 1), (gfx::Scalar)(H - H * m_samples[Index - 1] / Maximum),
                     (gfx::Scalar)Index, (gfx::Scalar)(H - H * m_samples[Index] / Maximum), Line);
  }
}

VOID CGraph::Draw(CSurface *Surface) {
  CControl::Draw(Surface);
  if (Surface == NULL) {
    return;
  }
  if (!DrawsFanCurve()) {
    DrawAreaChart(Surface);
    return;
  }
  gfx::Point Points[kCurvePoints];
  if (!FanCurvePoints(Points)) {
    return;
  }
  gfx::Paint Line(m_lineColor);
  Line.SetAntiAlias(TRUE);
  Line.SetStyle(gfx::Paint::kStrokeStyle);
  Line.SetStrokeWidth(1);
  Surface->Canvas()->DrawPoints(gfx::Canvas::kPolygonMode, kCurvePoints, Points, Line);
}
