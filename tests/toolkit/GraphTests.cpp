// The line graph: the fan curve's points by profile, the area chart's
// guards and clipping, the samples and the timer it never had.
#include <cstring>

#include "gfx/FreeTypeRasterizer.h"
#include "gfx/Rasterizer.h"
#include "sim/drivers/ImagePackage.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/ViewTimerManager.h"
#include "toolkit/controls/Graph.h"

namespace toolkit::testing {
namespace {

// Checks line graphs in two ways: by the points computed for the fan curve, and by the colours
// found on the screen after the drawing passes. Properties go in through Apply as single raw
// records, and samples are written straight into the graph's buffer. MakeGraph puts a graph at
// (100, 100), so pixel checks add 100 to the graph's own coordinates. The rasterizer is registered
// before the screen is set up and stays until the base fixture is torn down, so it is there as
// long as graphs may draw.
class GraphTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    Shapes = gfx::FreeTypeRasterizer::Create();
    gfx::RegisterRasterizer(Shapes);
    SetUpToolkitScreen();
    // Pixels that must stay untouched are compared with this colour less its alpha byte.
    Content()->SetBackgroundColor(0xFF1A1A1A);
  }
  void TearDown() override {
    ToolkitTest::TearDown();
    // Unregistered before the release, so that the registration does not outlive the rasterizer.
    gfx::RegisterRasterizer(nullptr);
    Shapes->Release();
  }
  CGraph *MakeGraph(INT32 W, INT32 H) {
    CGraph *Graph = CGraph::Create(Content());
    // The creation reference is given up here, so the caller gets a borrowed pointer; the tests do
    // not use it once the view has been removed from its parent.
    Graph->DropReference();
    Graph->GetView()->SetX(100);
    Graph->GetView()->SetY(100);
    Graph->GetView()->SetWidth(W);
    Graph->GetView()->SetHeight(H);
    return Graph;
  }
  // The value's bytes follow the record header, and the argument's type alone sets the length,
  // which is why callers cast plain numbers. An array passed by reference stays an array:
  // UINT8[16] gives length 16, not the size of a pointer.
  template <typename T>
  void Apply(CGraph *Graph, UINT32 Id, const T &Value) {
    std::vector<UINT8> Bytes(sizeof(PROPERTY_RECORD) + sizeof(T));
    auto *Record = reinterpret_cast<PROPERTY_RECORD *>(Bytes.data());
    Record->Id = Id;
    Record->Length = sizeof(T);
    Record->Next = NULL;
    std::memcpy(Record->Data(), &Value, sizeof(T));
    Graph->ApplyProperties(Record);
  }
  static TURVO_FAN_TABLE Table(UINT32 Profile) {
    TURVO_FAN_TABLE T = {};
    T.Profile = Profile;
    // The order here defines the curve numbers that the profile test expects. Temperatures run 40,
    // 80 to 200; the duties of turbo, number 1, run 101, 81, 61, 41, 21.
    TURVO_FAN_CURVE *Curves[] = {&T.Standard, &T.Turbo, &T.Silent, &T.FullSpeed, &T.Manual};
    for (UINT32 C = 0; C < 5; C++) {
      for (UINT32 I = 0; I < 5; I++) {
        Curves[C]->Temperature[I] = 40 * (I + 1);
        Curves[C]->Duty[I] = 100 - 20 * I + C;  // the curve's number in the low digit
      }
    }
    return T;
  }
  gfx::FreeTypeRasterizer *Shapes = nullptr;
};

TEST_F(GraphTest, EachProfileDrawsItsCurve) {
  struct Case {
    UINT32 Profile;
    UINT32 Curve;  // 0 standard, 1 turbo, 2 silent, 3 full speed, 4 manual
  } Cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, 4}, {4, 3}};
  // Profile and curve numbers differ: profile 1 takes the silent curve, 2 turbo, 3 manual and 4
  // full speed.
  for (const Case &C : Cases) {
    CGraph *Graph = MakeGraph(236, 143);
    Apply(Graph, PROPERTY_GRAPH_FAN_TABLE, Table(C.Profile));
    Apply(Graph, PROPERTY_GRAPH_X_OFFSET, (INT32)3);
    Apply(Graph, PROPERTY_GRAPH_BOTTOM_OFFSET, (INT32)2);
    gfx::Point P[CGraph::kCurvePoints];
    ASSERT_TRUE(Graph->FanCurvePoints(P)) << C.Profile;
    EXPECT_EQ(P[0].X, 3);
    EXPECT_EQ(P[0].Y, 143 - 2);
    EXPECT_EQ(P[2].X, 40 + 3);
    // The second duty serves directly as a height, with the bottom offset added: for turbo 81 + 2
    // = 83.
    EXPECT_EQ(P[3].Y, (gfx::Scalar)(80 + C.Curve + 2)) << C.Profile;
    EXPECT_EQ(P[6].X, 200 + 3);
    EXPECT_EQ(P[7].X, 236 - 3);
    EXPECT_EQ(P[7].Y, P[6].Y);
    // Manual starts flat: its first duty is the second.
    EXPECT_EQ(P[2].Y, C.Profile == TURVO_PROFILE_MANUAL ? P[3].Y : (gfx::Scalar)(100 + C.Curve + 2));
    EXPECT_EQ(P[1].Y, P[2].Y);
    Content()->RemoveChild(Graph->GetView());
  }
}

TEST_F(GraphTest, AnUnknownProfileOrAZeroMaximumDrawsNothing) {
  CGraph *Curve = MakeGraph(236, 143);
  UINT8 FanRange[16] = {1};
  // Range and colour are the same as in the test that does find ink, so the empty view here comes
  // from profile 7.
  Apply(Curve, PROPERTY_GRAPH_RANGE, FanRange);
  Apply(Curve, PROPERTY_GRAPH_FAN_TABLE, Table(7));
  Apply(Curve, PROPERTY_GRAPH_LINE_COLOR, (UINT32)0xFFFFFFFF);
  gfx::Point P[CGraph::kCurvePoints];
  EXPECT_FALSE(Curve->FanCurvePoints(P));
  CGraph *Chart = MakeGraph(60, 100);
  Chart->GetView()->SetX(400);
  Apply(Chart, PROPERTY_WIDTH, (UINT32)60);
  // Writes 61 values for a width of 60, so the buffer must hold one more than the sample count.
  // This chart gets no range, which leaves its maximum at 0 although the samples are not.
  for (UINTN I = 0; I <= 60; I++) {
    Chart->Samples()[I] = 50;
  }
  RunPasses(2);
  for (INT32 Y = 100; Y < 243; Y += 7) {
    for (INT32 X = 100; X < 336; X += 7) {
      ASSERT_EQ(ScreenColor(Display, X, Y), 0x1A1A1Au) << X << " " << Y;
    }
  }
  for (INT32 Y = 100; Y < 200; Y += 3) {
    ASSERT_EQ(ScreenColor(Display, 420, Y), 0x1A1A1Au) << "maximum 0: " << Y;
  }
}

TEST_F(GraphTest, TheFanCurveInksAlongItsLine) {
  CGraph *Graph = MakeGraph(236, 143);
  UINT8 FanRange[16] = {1};
  Apply(Graph, PROPERTY_GRAPH_RANGE, FanRange);
  Apply(Graph, PROPERTY_GRAPH_FAN_TABLE, Table(0));
  Apply(Graph, PROPERTY_GRAPH_LINE_COLOR, (UINT32)0xFFFFFFFF);
  RunPasses(2);
  // The flat part from (0, 100) to (40, 100), in the graph's view.
  EXPECT_GT(ScreenColor(Display, 100 + 20, 100 + 100) & 0xFF, 0x80u);
  EXPECT_EQ(ScreenColor(Display, 100 + 20, 100 + 110), 0x1A1A1Au);
}

TEST_F(GraphTest, ASecondSampleCountReplacesTheSamples) {
  CGraph *Graph = MakeGraph(60, 100);
  Apply(Graph, PROPERTY_WIDTH, (UINT32)60);
  UINT16 *First = Graph->Samples();
  // Taken with the first buffer in place: an equal count later means one freed for one allocated.
  size_t Live = M.Memory().LiveCount();
  Apply(Graph, PROPERTY_WIDTH, (UINT32)80);
  EXPECT_FALSE(M.Memory().IsLive(First));
  EXPECT_EQ(M.Memory().LiveCount(), Live);
  EXPECT_EQ(Graph->SampleCount(), 80u);
}

TEST_F(GraphTest, AGraphWithoutATimerLeavesViewTimerZeroRunning) {
  CViewTimerManager *Timers = GetViewTimerManager();
  CView *Page = MakeView(Content(), 0, 0, 10, 10);
  UINT32 Refresh = Timers->AddViewTimer(Page, 10, 0);
  // Zero is a valid timer number, so a graph that cancelled an unset number of 0 on its way out
  // would stop this timer.
  ASSERT_EQ(Refresh, 0u) << "the first view timer";
  CGraph *Graph = MakeGraph(60, 100);
  Content()->RemoveChild(Graph->GetView());
  EXPECT_TRUE(Timers->ViewTimer(0)->Enabled);
  Timers->CancelTimer(Refresh);
}

// With the board's image package, so that the chart's fill loads.
class AreaChartTest : public GraphTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(M.OwnForBoot<sim::ImagePackageDriver>(M).Install(), EFI_SUCCESS);
    GraphTest::SetUp();
  }
};

TEST_F(AreaChartTest, TheFillShowsOnlyBelowTheSampleLine) {
  // 60 samples of 100 at most: 80 in the first half (the line at y 20),
  // 30 in the second (y 70).
  CGraph *Chart = MakeGraph(60, 100);
  Apply(Chart, PROPERTY_WIDTH, (UINT32)60);
  UINT8 Range[CGraph::kRangeBytes] = {};
  const UINT16 Maximum = 100;
  std::memcpy(&Range[CGraph::kRangeMaximumOffset], &Maximum, sizeof(Maximum));
  Apply(Chart, PROPERTY_GRAPH_RANGE, Range);
  for (UINTN I = 0; I <= 60; I++) {
    Chart->Samples()[I] = I < 30 ? 80 : 30;
  }
  Chart->GetView()->Invalidate();
  RunPasses(2);
  auto Filled = [&](INT32 X, INT32 Y) {
    // Blue is the low byte and red the third. On the grey page they are equal, so the margin of
    // 0x20 keeps the page from passing as fill.
    UINT32 P = ScreenColor(Display, 100 + X, 100 + Y);
    return (P & 0xFF) > ((P >> 16) & 0xFF) + 0x20;  // the fill is blue
  };
  auto Page = [&](INT32 X, INT32 Y) { return ScreenColor(Display, 100 + X, 100 + Y) == 0x1A1A1Au; };
  // The rows next to the line are left out, 18 to 23 around y 20 and 67 to 73 around y 70, and
  // both columns keep clear of the step at x 30.
  struct Case {
    INT32 X, FromY, ToY;
    bool Fill;
  } Cases[] = {
      {10, 2, 17, false}, {10, 24, 98, true},  // under 80
      {45, 2, 66, false}, {45, 74, 98, true},  // under 30
  };
  for (const Case &C : Cases) {
    for (INT32 Y = C.FromY; Y <= C.ToY; Y++) {
      if (C.Fill) {
        ASSERT_TRUE(Filled(C.X, Y)) << C.X << " " << Y << std::hex << " " << ScreenColor(Display, 100 + C.X, 100 + Y);
      } else {
        ASSERT_TRUE(Page(C.X, Y)) << C.X << " " << Y << std::hex << " " << ScreenColor(Display, 100 + C.X, 100 + Y);
      }
    }
  }
  // The sample line lightens the fill's top edge.
  EXPECT_GT(ScreenColor(Display, 100 + 10, 100 + 20) & 0xFF, ScreenColor(Display, 100 + 10, 100 + 40) & 0xFF);
}

}  // namespace
}  // namespace toolkit::testing
