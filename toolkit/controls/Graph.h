// A line graph: the curve of a fan profile from a copy of a fan table, or
// an area chart of 16-bit samples filled with an image under the line.
#pragma once

#include "platform/Protocol/TurvoFanTable.h"
#include "toolkit/ViewTimerManager.h"
#include "toolkit/controls/Control.h"
#include "toolkit/controls/PageContainer.h"

constexpr UINT32 PROPERTY_GRAPH_FAN_TABLE = 361;
constexpr UINT32 PROPERTY_GRAPH_X_OFFSET = 364;
constexpr UINT32 PROPERTY_GRAPH_BOTTOM_OFFSET = 365;
constexpr UINT32 PROPERTY_GRAPH_RANGE = 387;
constexpr UINT32 PROPERTY_GRAPH_LINE_COLOR = 389;

// The curve a profile draws (the manual one with its first duty raised to
// the second); FALSE for a profile outside the table.
BOOLEAN FanProfileCurve(const TURVO_FAN_TABLE &Table, UINT32 Profile, TURVO_FAN_CURVE *Curve);
// The eight points of a curve in a chart Width x Height, the table's values
// as pixel offsets from (X origin, Y offset): up from the bottom at the
// origin, through the five points, level to the right edge.
VOID FanCurvePolyline(const TURVO_FAN_CURVE &Curve, INT32 XOrigin, INT32 YOffset, INT32 Width, INT32 Height,
                      gfx::Point Points[8]);

class CGraph : public CControl {
 public:
  static constexpr UINT32 kChartImageId = 1838;
  static constexpr UINT32 kSampleLineColor = 0x77FFFFFF;
  static constexpr UINTN kRangeBytes = 16;
  // The range block's 16-bit sample maximum.
  static constexpr UINTN kRangeMaximumOffset = 6;
  static constexpr UINTN kCurvePoints = 8;

  static CGraph *Create(CView *Parent);

  UINTN SampleCount() const { return m_sampleCount; }
  // Count + 1 values, the caller's to fill.
  UINT16 *Samples() const { return m_samples; }
  const TURVO_FAN_TABLE &FanTable() const { return m_fanTable; }
  BOOLEAN DrawsFanCurve() const { return m_range[0] != 0; }
  UINT16 SampleMaximum() const;
  // The eight points of the profile's curve; FALSE for an unknown profile.
  BOOLEAN FanCurvePoints(gfx::Point Points[kCurvePoints]) const;
  // A timer the creator started for the graph; cancelled with it.
  VOID SetTimer(UINT32 Handle) { m_timer = Handle; }
  CTimerTarget &TimerTarget() { return m_timerTarget; }

  VOID Destroy() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID Draw(CSurface *Surface) override;

 protected:
  CGraph() = default;
  ~CGraph() override;

 private:
  VOID DrawAreaChart(CSurface *Surface);

  UINTN m_sampleCount = 0;
  UINT16 *m_samples = NULL;
  UINT8 m_range[kRangeBytes] = {};
  TURVO_FAN_TABLE m_fanTable = {};
  INT32 m_xOffset = 0;
  INT32 m_bottomOffset = 0;
  UINT32 m_lineColor = 0;
  // No timer until the creator gives one: timer 0 is someone else's.
  UINT32 m_timer = CViewTimerManager::kNoTimer;
  CTimerTarget m_timerTarget{this};
};
