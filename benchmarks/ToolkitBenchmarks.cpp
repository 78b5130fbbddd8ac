// The toolkit's drawing passes over the simulated display: compositing a
// page-like tree, repainting it, a focus move, a flood of dirty areas and
// the box blur; a Down key through a tree of 500 nodes, a pass of the
// list's slide and of a fan-point drag; reading a file through a file
// stream and decoding an image against a cache hit; each beside a plain
// memcpy of the same bytes.
// And its input and time work: a hit test per pointer move over a long
// list, an animation tick and a view-timer tick with full tables, each
// beside a memcpy of the records it walks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "benchmarks/MemcpyRatio.h"
#include "sim/devices/Console.h"
#include "sim/devices/Display.h"
#include "sim/devices/UsbDrives.h"
#include "sim/formats/PngWriter.h"
#include "sim/Machine.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/Animation.h"
#include "toolkit/AnimationManager.h"
#include "toolkit/Application.h"
#include "toolkit/BoxBlur.h"
#include "toolkit/Component.h"
#include "toolkit/FileStream.h"
#include "toolkit/ImageCache.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/RootComponent.h"
#include "toolkit/Screen.h"
#include "toolkit/ScreenSetup.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/ViewTimerManager.h"
#include "toolkit/WindowManager.h"
#include "toolkit/controls/PageContainer.h"
#include "toolkit/FocusManager.h"
#include "toolkit/UpdateList.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/FanCurveEditor.h"
#include "toolkit/controls/IconButton.h"
#include "toolkit/controls/TreeNodeContainer.h"
#include "toolkit/controls/ValueText.h"
#include "toolkit/controls/VerticalListContainer.h"
#include "gfx/FreeTypeRasterizer.h"

namespace {

constexpr int kRows = 30;
constexpr UINT32 kMode1024 = 2;
constexpr UINT32 kMode1920 = 4;

// A translucent rounded frame, as a page row draws it.
class FrameComponent : public CComponent {
 public:
  static FrameComponent *Create() { return new FrameComponent(); }
  VOID Draw(CSurface *Surface) override {
    gfx::Paint Paint(0x80FFFFFF);
    Paint.SetAntiAlias(TRUE);
    Surface->Canvas()->DrawRoundRect(
        gfx::Rect::MakeWH((gfx::Scalar)Surface->Width(), (gfx::Scalar)Surface->Height()), 5, 5, Paint);
  }
  BOOLEAN DrawsContent() const override { return TRUE; }
};

// The toolkit keeps its singletons for the life of the process, so every
// case shares one machine.
struct ToolkitBench {
  sim::Machine M;
  sim::Console &Con = M.OwnForBoot<sim::Console>();
  sim::Display &Display = M.OwnForBoot<sim::Display>();
  std::vector<CView *> Rows;
  UINT32 Width = 0;
  UINT32 Height = 0;

  ToolkitBench() {
    Con.Install();
    Con.PublishInSystemTable();
    Display.Install();
  }

  static ToolkitBench &Get() {
    static ToolkitBench *Bench = new ToolkitBench();
    return *Bench;
  }

  // The page: an opaque full-screen background and 30 rows, each a
  // translucent frame with two small label surfaces.
  void SetUp(UINT32 Mode) {
    TearDownScreen();
    Display.Gop()->SetMode(Display.Gop(), Mode);
    Width = Display.Width();
    Height = Display.Height();
    GetScreen()->SetGraphicsOutput(Display.Gop(), Width, Height);
    SetUpScreen();
    CView *Content = GetRootComponent()->ContentView();
    CView *Page = CView::Create(Content);
    Page->SetWidth((INT32)Width);
    Page->SetHeight((INT32)Height);
    Page->SetOpaque(TRUE);
    Page->SetBackgroundColor(0xFF202830);
    Rows.clear();
    INT32 RowHeight = (INT32)Height / kRows;
    for (int Row = 0; Row < kRows; Row++) {
      CView *Frame = CView::Create(Page);
      Frame->SetX(20);
      Frame->SetY(Row * RowHeight);
      Frame->SetWidth((INT32)Width - 40);
      Frame->SetHeight(RowHeight - 2);
      FrameComponent *Look = FrameComponent::Create();
      Frame->SetController(Look);
      Look->DropReference();
      for (int Label = 0; Label < 2; Label++) {
        CView *Text = CView::Create(Frame);
        Text->SetX(10 + Label * 300);
        Text->SetY(2);
        Text->SetWidth(200);
        Text->SetHeight(RowHeight - 6);
        Text->SetBackgroundColor(0x40FFFFFF);
      }
      Rows.push_back(Frame);
    }
    Pass();
    Display.ResetCounters();
  }

  void Pass() {
    GetWindowManager()->HandleEvent(EVENT_KIND_REPAINT, 0);
    GetWindowManager()->HandleEvent(EVENT_KIND_DIRTY_RECTS, 1);
  }

  // Nanoseconds of a memcpy of Bytes, the yardstick of the cases.
  static double MemcpyNanoseconds(size_t Bytes) {
    std::vector<uint8_t> From(Bytes, 1), To(Bytes);
    constexpr int kRuns = 20;
    auto Start = std::chrono::steady_clock::now();
    for (int Run = 0; Run < kRuns; Run++) {
      std::memcpy(To.data(), From.data(), Bytes);
      benchmark::DoNotOptimize(To.data());
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() / kRuns;
  }

  // Blt calls and bytes per pass, and the pass time against a memcpy of
  // the bytes presented.
  void Report(benchmark::State &State, double PassNanoseconds) {
    double Passes = (double)State.iterations();
    double Bytes = (double)Display.Counters().PixelsWritten * 4 / Passes;
    State.counters["blt/pass"] = (double)Display.Counters().BltByOperation[EfiBltBufferToVideo] / Passes;
    State.counters["bytes/pass"] = Bytes;
    State.counters["x memcpy"] = Bytes > 0 ? PassNanoseconds / MemcpyNanoseconds((size_t)Bytes) : 0;
  }
};

template <typename Body>
double TimedLoop(benchmark::State &State, Body Run) {
  auto Start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    Run();
  }
  double Total = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();
  return Total / (double)State.iterations();
}

void BM_CompositeFullScreen(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp((UINT32)State.range(0));
  double Ns = TimedLoop(State, [&] {
    GetWindowManager()->AddDirtyArea(GetWindowManager()->ScreenRect());
    GetWindowManager()->HandleEvent(EVENT_KIND_DIRTY_RECTS, 1);
  });
  Bench.Report(State, Ns);
}
BENCHMARK(BM_CompositeFullScreen)->Arg(kMode1024)->Arg(kMode1920);

void BM_RepaintEverything(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp((UINT32)State.range(0));
  double Ns = TimedLoop(State, [&] {
    for (CView *Row : Bench.Rows) {
      Row->GetParent()->Invalidate();
      Row->Invalidate();
      for (CView *Text = Row->GetFirstChild(); Text != NULL; Text = Text->GetNextSibling()) {
        Text->Invalidate();
      }
    }
    Bench.Pass();
  });
  Bench.Report(State, Ns);
}
BENCHMARK(BM_RepaintEverything)->Arg(kMode1024)->Arg(kMode1920);

void BM_FocusMove(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1920);
  int Focus = 3;
  double Ns = TimedLoop(State, [&] {
    // The focused row's labels change their look, and the next row's.
    for (int Row : {Focus, Focus + 1}) {
      for (CView *Text = Bench.Rows[Row]->GetFirstChild(); Text != NULL; Text = Text->GetNextSibling()) {
        Text->SetBackgroundColor(Text->GetBackgroundColor() ^ 0x00202020);
      }
    }
    Bench.Pass();
    Focus = Focus == 3 ? 4 : 3;
  });
  Bench.Report(State, Ns);
}
BENCHMARK(BM_FocusMove);

void BM_FortyOneDirtyAreas(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1024);
  double Ns = TimedLoop(State, [&] {
    for (int Area = 0; Area < 41; Area++) {
      GetWindowManager()->AddDirtyArea(gfx::Rect::MakeXYWH((float)(Area % 20) * 50, (float)(Area / 20) * 50, 10, 10));
    }
    GetWindowManager()->HandleEvent(EVENT_KIND_DIRTY_RECTS, 1);
  });
  Bench.Report(State, Ns);
}
BENCHMARK(BM_FortyOneDirtyAreas);

void BM_BoxBlur1920(benchmark::State &State) {
  ToolkitBench::Get();
  std::vector<gfx::Pixel> Pixels(1920 * 1080, 0xFF336699);
  double Ns = TimedLoop(State, [&] { BoxBlur(Pixels.data(), 1920, 1080); });
  State.counters["x memcpy"] = Ns / ToolkitBench::MemcpyNanoseconds(Pixels.size() * 4);
}
BENCHMARK(BM_BoxBlur1920);

//
// Input and time.
//

constexpr int kListRows = 500;

// A component that takes hover and timer calls and does nothing with them.
class QuietComponent : public CComponent {
 public:
  static QuietComponent *Create() { return new QuietComponent(); }
  VOID OnHoverEnter(INT32, INT32, UINT32, CView *) override {}
  VOID OnHoverLeave(INT32, INT32, UINT32, CView *) override {}
  VOID OnTimer(UINT64) override {}
};

void BM_HitTestPerMoveOver500Rows(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1024);
  // A list of 500 rows of 20 px, each with a label that refuses the
  // pointer, over the page of the other cases.
  CView *List = CView::Create(GetRootComponent()->ContentView());
  List->SetWidth(600);
  List->SetHeight(kListRows * 20);
  for (int Row = 0; Row < kListRows; Row++) {
    CView *Item = CView::Create(List);
    Item->SetY(Row * 20);
    Item->SetWidth(600);
    Item->SetHeight(20);
    Item->SetAcceptsPointer(TRUE);
    QuietComponent *Look = QuietComponent::Create();
    Item->SetController(Look);
    Look->DropReference();
    CView *Label = CView::Create(Item);
    Label->SetWidth(300);
    Label->SetHeight(20);
  }
  CPointerDispatcher *Dispatcher = GetPointerDispatcher();
  Dispatcher->SetHitTestRoot(GetRootComponent()->ContentView());
  INT32 Y = 0;
  bench::RunAgainstMemcpy(
      State, sizeof(CView) * 2 * kListRows,
      [&] {
        Dispatcher->OnPointerMove(100, Y, 0);
        Y = (Y + 7) % 760;
      },
      [] {});
  Dispatcher->OnClearHover(0, 0, 0);
}
BENCHMARK(BM_HitTestPerMoveOver500Rows);

void BM_AnimationTickWith400Active(benchmark::State &State) {
  ToolkitBench::Get();
  struct Quiet : CAnimationListener {
  } Listener;
  static CAnimation Animations[CAnimationManager::kSlots];
  for (CAnimation &Animation : Animations) {
    Animation.SetDuration(1000000000);  // runs for the whole case
    Animation.SetListener(&Listener, 0);
    Animation.Start();
  }
  CAnimationManager *Manager = GetAnimationManager();
  bench::RunAgainstMemcpy(
      State, sizeof(ANIMATION_STATE) * CAnimationManager::kSlots, [&] { Manager->Tick(); }, [] {});
  for (CAnimation &Animation : Animations) {
    Animation.Stop();
    Animation.Unregister();
  }
}
BENCHMARK(BM_AnimationTickWith400Active);

void BM_ViewTimerTickWith64And64(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1024);
  struct Quiet : CTimerFunctor {
    VOID OnTimer() override {}
  } Functor;
  CView *Holder = CView::Create(GetRootComponent()->ContentView());
  CViewTimerManager *Timers = GetViewTimerManager();
  UINT32 Handles[CViewTimerManager::kViewTimers + CViewTimerManager::kCallbackTimers];
  UINTN Count = 0;
  for (UINTN Index = 0; Index < CViewTimerManager::kViewTimers; Index++) {
    CView *View = CView::Create(Holder);
    QuietComponent *Look = QuietComponent::Create();
    View->SetController(Look);
    Look->DropReference();
    Handles[Count++] = Timers->AddViewTimer(View, 10, Index);
    Handles[Count++] = Timers->AddCallbackTimer(&Functor, 5);
  }
  bench::RunAgainstMemcpy(State, sizeof(CViewTimerManager), [&] { Timers->Tick(); }, [] {});
  for (UINTN Index = 0; Index < Count; Index++) {
    Timers->CancelTimer(Handles[Index]);
  }
}
BENCHMARK(BM_ViewTimerTickWith64And64);

// A USB drive in memory with a 1024 x 768 PNG and a 1 MB file, on the
// toolkit's machine.
struct ResourceBench {
  static constexpr UINT32 kImageWidth = 1024;
  static constexpr UINT32 kImageHeight = 768;
  static constexpr size_t kFileBytes = 1 << 20;
  static constexpr const char *kImagePath = "file://big.png";
  static constexpr const char *kFilePath = "file://big.bin";

  sim::VolumeContents Contents;

  ResourceBench() {
    ToolkitBench &Toolkit = ToolkitBench::Get();
    std::vector<uint32_t> Argb(kImageWidth * kImageHeight);
    for (size_t Index = 0; Index < Argb.size(); Index++) {
      Argb[Index] = 0xFF000000 | (uint32_t)(Index * 2654435761u >> 8);
    }
    Contents.Label = "BENCH";
    Contents.AddFile("\\big.png", {sim::EncodePng(Argb.data(), kImageWidth, kImageHeight), false});
    Contents.AddFile("\\big.bin", {std::vector<uint8_t>(kFileBytes, 0x5A), false});
    Toolkit.M.OwnForBoot<sim::UsbDrives>(Toolkit.M).Attach(Contents);
  }

  static ResourceBench &Get() {
    static ResourceBench *Bench = new ResourceBench();
    return *Bench;
  }
};

void BM_FileStreamRead1MB(benchmark::State &State) {
  ResourceBench::Get();
  std::vector<uint8_t> Buffer(ResourceBench::kFileBytes);
  double Ns = TimedLoop(State, [&] {
    FILE_STREAM *Stream = FileStreamOpenRead(ResourceBench::kFilePath);
    UINTN Read = Stream != NULL ? FileStreamRead(Stream, Buffer.data(), Buffer.size()) : 0;
    benchmark::DoNotOptimize(Read);
    FileStreamClose(Stream);
  });
  State.counters["x memcpy"] = Ns / ToolkitBench::MemcpyNanoseconds(ResourceBench::kFileBytes);
}
BENCHMARK(BM_FileStreamRead1MB);

void BM_DecodePng1024x768(benchmark::State &State) {
  ResourceBench::Get();
  CImageCache *Cache = GetImageCache();
  gfx::Bitmap *Cached = Cache->GetByPath(ResourceBench::kImagePath);
  constexpr int kHits = 1000;
  auto Start = std::chrono::steady_clock::now();
  for (int Hit = 0; Hit < kHits; Hit++) {
    benchmark::DoNotOptimize(Cache->GetByPath(ResourceBench::kImagePath));
  }
  double HitNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() / kHits;
  double Ns = TimedLoop(State, [&] {
    gfx::Bitmap *Image = DecodeImageFile(ResourceBench::kImagePath);
    if (Image != NULL) {
      Image->Release();
    }
  });
  size_t Bytes = (size_t)ResourceBench::kImageWidth * ResourceBench::kImageHeight * 4;
  State.counters["decoded"] = Cached != Cache->Placeholder() ? 1 : 0;
  State.counters["x memcpy"] = Ns / ToolkitBench::MemcpyNanoseconds(Bytes);
  State.counters["x cache hit"] = Ns / HitNs;
  State.counters["hit x memcpy"] = HitNs / ToolkitBench::MemcpyNanoseconds(Bytes);
}
BENCHMARK(BM_DecodePng1024x768)->Unit(benchmark::kMillisecond);

//
// The controls: a key through a tree, a pass of the list's slide and of
// a fan-point drag, each from the input to the present.
//

constexpr int kTreeNodes = 500;
constexpr int kListButtons = 100;

// The labels' glyphs are drawn by FreeType while a case runs.
struct WithFreeType {
  gfx::FreeTypeRasterizer *Rasterizer = gfx::FreeTypeRasterizer::Create();
  WithFreeType() { gfx::RegisterRasterizer(Rasterizer); }
  ~WithFreeType() {
    gfx::RegisterRasterizer(nullptr);
    Rasterizer->Release();
  }
};

VOID *TitleValue(const char16_t *Title) {
  size_t Size = (std::char_traits<char16_t>::length(Title) + 1) * sizeof(char16_t);
  VOID *Copy = AllocateZeroPool(Size);
  std::memcpy(Copy, Title, Size);
  return Copy;
}

CVerticalListContainer *MakeBenchList() {
  CVerticalListContainer *List = CVerticalListContainer::Create(GetRootComponent()->ContentView());
  List->DropReference();
  List->GetView()->SetX(40);
  List->GetView()->SetY(50);
  List->GetView()->SetWidth(420);
  List->GetView()->SetHeight(620);
  List->SetState(CONTROL_STATE_NORMAL);
  return List;
}

// One full pass of the loop after an input: deferred updates, animations,
// rendering and the present.
void InputPass(ToolkitBench &Bench) {
  GetUpdateList()->Process();
  GetAnimationManager()->Tick();
  Bench.Pass();
}

void BM_TreeDownKeyOver500Nodes(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1024);
  WithFreeType FreeType;
  // The focus manager hears the focus broadcasts as a key listener.
  CFocusManager *Focus = GetPointerDispatcher()->FocusManager();
  INTN Slot = GetApplication()->TakeKeyListenerSlot(Focus);
  CVerticalListContainer *List = MakeBenchList();
  CView *First = nullptr;
  for (int Index = 0; Index < kTreeNodes; Index++) {
    CTreeNodeContainer *Node = CTreeNodeContainer::Create(List->GetExtraView());
    Node->DropReference();
    Node->GetView()->SetWidth(400);
    Node->GetView()->SetAutoSizeHeight(TRUE);
    Node->GetView()->SetFocusable(TRUE);
    // Applying the properties sizes the node to its title row.
    Node->ApplyProperties(NULL);
    Node->SetValueType(VALUE_TYPE_TEXT);
    Node->SetValue(TitleValue(u"Storage device"), 0);
    Node->SetState(CONTROL_STATE_NORMAL);
    Node->RegisterFocusable();
    First = First != nullptr ? First : Node->GetView();
  }
  GetApplication()->BroadcastSetFocus(First);
  for (int Pass = 0; Pass < 3; Pass++) {
    InputPass(Bench);
  }
  Bench.Display.ResetCounters();
  bool Down = true;
  double Ns = TimedLoop(State, [&] {
    Focus->OnKey(Down ? ACTION_DOWN : ACTION_UP);
    InputPass(Bench);
    Down = !Down;
  });
  Bench.Report(State, Ns);
  if (Slot >= 0) {
    GetApplication()->ClearListenerSlot((UINTN)Slot);
  }
}
BENCHMARK(BM_TreeDownKeyOver500Nodes);

void BM_ListSlidePass(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1024);
  WithFreeType FreeType;
  CVerticalListContainer *List = MakeBenchList();
  for (int Index = 0; Index < kListButtons; Index++) {
    CIconButton *Button = CIconButton::Create(List->GetExtraView());
    Button->DropReference();
    Button->GetView()->SetWidth(400);
    Button->GetView()->SetHeight(40);
    Button->GetView()->SetBackgroundColor(0xFF2A2A2A);
    Button->SetValueType(VALUE_TYPE_TEXT);
    Button->SetValue(TitleValue(u"Item"), 0);
    Button->SetState(CONTROL_STATE_NORMAL);
  }
  InputPass(Bench);
  CView *Holder = List->GetExtraView();
  Bench.Display.ResetCounters();
  INT32 To = -2000;
  double Ns = TimedLoop(State, [&] {
    // A slide in progress moves the holder on every pass.
    if (List->AnimatedView() == NULL) {
      List->AnimateView(Holder, 0, To);
      To = To == 0 ? -2000 : 0;
    }
    InputPass(Bench);
  });
  Bench.Report(State, Ns);
}
BENCHMARK(BM_ListSlidePass);

// A point of the editor.
class BenchPoint : public CControl {
 public:
  static BenchPoint *Create(CView *Parent) {
    BenchPoint *Point = new BenchPoint();
    Point->Construct(Parent);
    return Point;
  }
  VOID Draw(CSurface *Surface) override {
    gfx::Paint Dot(0xFFFFFFFF);
    Dot.SetAntiAlias(TRUE);
    Surface->Canvas()->DrawRoundRect(gfx::Rect::MakeWH(12, 12), 6, 6, Dot);
  }
};

void BM_FanPointDragPass(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp(kMode1024);
  CFanCurveEditor *Editor = CFanCurveEditor::Create(GetRootComponent()->ContentView());
  Editor->DropReference();
  Editor->GetView()->SetX(500);
  Editor->GetView()->SetY(190);
  Editor->GetView()->SetWidth(CFanCurveEditor::kChartWidth);
  Editor->GetView()->SetHeight(CFanCurveEditor::kChartHeight);
  static constexpr INT32 kXs[] = {99, 198, 297, 396, 495};
  static constexpr INT32 kYs[] = {197, 160, 123, 62, 0};
  for (int Index = 0; Index < 5; Index++) {
    BenchPoint *Point = BenchPoint::Create(Editor->GetExtraView());
    Point->DropReference();
    Point->GetView()->SetWidth(12);
    Point->GetView()->SetHeight(12);
    Point->GetView()->SetX(kXs[Index]);
    Point->GetView()->SetY(kYs[Index]);
  }
  Editor->SetMode(TURVO_PROFILE_MANUAL);
  Editor->SavePoints();
  CView *Dragged = Editor->PointLayout()->Point(2);
  Dragged->BringToFront();
  InputPass(Bench);
  Bench.Display.ResetCounters();
  INT32 Step = 0;
  double Ns = TimedLoop(State, [&] {
    // The tracker moves the point 1 px a move; the clamps run in the pass.
    Dragged->SetX(kXs[2] + (Step % 20 < 10 ? Step % 10 : 10 - Step % 10));
    Dragged->SetY(kYs[2] - (Step % 20 < 10 ? Step % 10 : 10 - Step % 10));
    InputPass(Bench);
    Step++;
  });
  Bench.Report(State, Ns);
}
BENCHMARK(BM_FanPointDragPass);

}  // namespace

// One loop pass of a full-screen page of 30 rows while it slides in (Arg
// 0) or fades out (Arg 1): the animation step, the composite of the dirty
// area and the present, beside one full-screen Blt of the backbuffer in
// the same run. The rows are not drawn again while the page only moves.
void BM_PageSlideFrame(benchmark::State &State) {
  ToolkitBench &Bench = ToolkitBench::Get();
  Bench.SetUp((UINT32)State.range(0));
  const BOOLEAN Fade = State.range(1) != 0;
  CPageContainer *Page = CPageContainer::Create(GetRootComponent()->ContentView());
  Page->DropReference();
  Page->GetView()->SetWidth((INT32)Bench.Width);
  Page->GetView()->SetHeight((INT32)Bench.Height);
  Page->GetView()->SetBackgroundColor(0xFF304858);
  INT32 RowHeight = (INT32)Bench.Height / kRows;
  for (int Row = 0; Row < kRows; Row++) {
    CControl *Control = CControl::Create(Page->GetExtraView());
    Control->DropReference();
    Control->GetView()->SetX(20);
    Control->GetView()->SetY(Row * RowHeight);
    Control->GetView()->SetWidth((INT32)Bench.Width - 40);
    Control->GetView()->SetHeight(RowHeight - 2);
    Control->GetView()->SetBackgroundColor(0xC0405060);
  }
  Bench.Pass();
  auto Restart = [&] {
    Page->SetFade(Fade);
    Page->GetView()->SetVisible(TRUE);
    Page->StartSlideIn();
  };
  Restart();
  const UINT32 Width = Bench.Width, Height = Bench.Height;
  gfx::Bitmap *Backbuffer = GetWindowManager()->Backbuffer();
  auto Blit = [&] {
    Bench.Display.Gop()->Blt(Bench.Display.Gop(), reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Backbuffer->Pixels()),
                             EfiBltBufferToVideo, 0, 0, 0, 0, Width, Height, 0);
  };
  // The yardstick, best of a few.
  double BlitBest = 1e9;
  for (int Run = 0; Run < 20; Run++) {
    auto Start = std::chrono::steady_clock::now();
    Blit();
    double Ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();
    BlitBest = Ns < BlitBest ? Ns : BlitBest;
  }
  // The mean over whole slides: early frames move little, late ones much.
  double Total = 0;
  for (auto _ : State) {
    if (!Page->PageAnimation().IsActive()) {
      State.PauseTiming();
      Restart();
      State.ResumeTiming();
    }
    auto Start = std::chrono::steady_clock::now();
    Bench.M.AdvanceBy(10 * sim::kTicksPerMillisecond);
    GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
    Bench.Pass();
    Total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();
  }
  const double Mean = Total / (double)State.iterations();
  State.counters["ms/frame"] = Mean / 1e6;
  State.counters["x blit"] = Mean / BlitBest;
  GetRootComponent()->ContentView()->RemoveChild(Page->GetView());
}
BENCHMARK(BM_PageSlideFrame)->Args({kMode1024, 0})->Args({kMode1920, 0})->Args({kMode1024, 1})->Args({kMode1920, 1});
