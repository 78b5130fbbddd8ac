// The input scene (1024 x 768): focusable tiles that take keys, hover and
// clicks, a slider that Enter slides, a view that blinks by a view timer,
// a handle to drag, and images from a USB stick, the flash and the image
// package. Everything lives in one full-screen page under the content
// view, as the front end's pages will, and the page can be rebuilt while
// the pointer hovers and presses (key r), which shows whether the
// toolkit's holders forget the views that die with it.
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "platform/Protocol/ImagePackage.h"
#include "sim/demo/DemoLog.h"
#include "sim/demo/DemoScene.h"
#include "toolkit/Animation.h"
#include "toolkit/Application.h"
#include "toolkit/Component.h"
#include "toolkit/DragTracker.h"
#include "toolkit/FocusManager.h"
#include "toolkit/ImageCache.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/ViewTimerManager.h"

namespace {

// The engine's actions of the keys the scene takes.
constexpr UINT32 kActionLeft = 1;
constexpr UINT32 kActionRight = 2;
constexpr UINT32 kActionUp = 3;
constexpr UINT32 kActionDown = 4;
constexpr UINT32 kActionNext = 7;  // Tab
constexpr UINT32 kActionSelect = 9;  // Enter
constexpr UINT32 kActionHome = 18;
constexpr UINT32 kActionEnd = 19;

constexpr UINT32 kPageBackground = 0xFF202830;
constexpr UINT32 kTileColor = 0xFF3366CC;
constexpr UINT32 kTileHoverColor = 0xFF5588EE;
constexpr UINT32 kTileDisabledColor = 0xFF555555;
constexpr UINT32 kFrameColor = 0xFFFFFFFF;
constexpr INT32 kFrameWidth = 4;
constexpr INT32 kTileWidth = 140;
constexpr INT32 kTileHeight = 90;
constexpr INT32 kTileColumns[] = {100, 270, 440};
constexpr INT32 kTileRows[] = {120, 260};
constexpr UINTN kTiles = 6;
constexpr UINTN kDisabledTile = 4;  // tile5

constexpr INT32 kSliderSize = 40;
constexpr INT32 kSliderStartX = 100;
constexpr INT32 kSliderEndX = 400;
constexpr INT32 kSliderY = 420;
constexpr UINT32 kSlideMilliseconds = 400;

constexpr INT32 kBlinkSize = 20;
constexpr UINT32 kBlinkOn = 0xFFF0C020;
constexpr UINT32 kBlinkOff = 0xFF604810;
constexpr INT32 kBlinkTicks = 10;
constexpr UINT64 kBlinkParameter = 7;
constexpr INT32 kCallbackTicks = 5;

constexpr INT32 kHandleWidth = 60;
constexpr INT32 kHandleHeight = 30;
constexpr UINT32 kHandleColor = 0xFFC05030;

constexpr INT32 kImageSize = 64;
constexpr INT32 kImageY = 560;
constexpr UINT16 kPackageIcon = 602;
// The sample board's flash file whose RAW section is a PNG.
constexpr EFI_GUID kFlashImageFileGuid = {
    0x6B1E9F47, 0x0C2A, 0x4D85, {0xA3, 0x7E, 0x51, 0xC9, 0x08, 0x2D, 0xF4, 0x6A}};
constexpr CHAR16 kLateImagePath[] = u"file://late.png";

// Every view of one page, for the check after a rebuild.
constexpr UINTN kMaxPageViews = 32;

CView *mPage = NULL;
CView *mTiles[kTiles] = {};
CView *mSlider = NULL;
CView *mBlink = NULL;
CView *mHandle = NULL;
CView *mLateImage = NULL;
CDragTracker mHandleTracker(DRAG_AXIS_BOTH);
// Made at the first build and kept for the image's life: a global with a
// destructor would need the C runtime's exit list.
CAnimation *mSlide = NULL;
UINT32 mCallbackTimer = CViewTimerManager::kNoTimer;

CView *MakeView(CView *Parent, INT32 X, INT32 Y, INT32 Width, INT32 Height, UINT32 Background) {
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    return NULL;
  }
  View->SetX(X);
  View->SetY(Y);
  View->SetWidth(Width);
  View->SetHeight(Height);
  if (Background != 0) {
    View->SetBackgroundColor(Background);
  }
  return View;
}

// Gives a new component to its view and drops the creator's reference.
template <typename Component>
Component *Attach(CView *View, Component *Controller) {
  if (View != NULL && Controller != NULL) {
    View->SetController(Controller);
    Controller->DropReference();
  }
  return Controller;
}

// The scene's name of a view, for the log.
const CHAR8 *ViewName(const CView *View) {
  static const CHAR8 *const kNames[kTiles] = {"tile1", "tile2", "tile3", "tile4", "tile5", "tile6"};
  if (View == NULL) {
    return "none";
  }
  for (UINTN Index = 0; Index < kTiles; Index++) {
    if (mTiles[Index] == View) {
      return kNames[Index];
    }
  }
  return View == mHandle ? "handle" : View == mPage ? "page" : "another";
}

// The page: every action that no view before it took.
class CPageComponent : public CComponent {
 public:
  BOOLEAN HandleAction(UINT32 Action) override {
    DemoLog("unhandled %u", Action);
    return TRUE;
  }
};

// A tile: its colour, lighter while hovered, with a white frame while
// focused; keys move the focus, Enter slides the slider.
class CTile : public CComponent {
 public:
  explicit CTile(BOOLEAN Enabled) : m_enabled(Enabled) {}

  VOID Draw(CSurface *Surface) override {
    gfx::Canvas *Canvas = Surface->Canvas();
    UINT32 Color = !m_enabled ? kTileDisabledColor : m_hovered ? kTileHoverColor : kTileColor;
    gfx::Scalar Width = (gfx::Scalar)GetView()->GetWidth();
    gfx::Scalar Height = (gfx::Scalar)GetView()->GetHeight();
    Canvas->DrawRect(gfx::Rect::MakeXYWH(0, 0, Width, Height), gfx::Paint(Color));
    if (m_focused) {
      gfx::Paint Frame(kFrameColor);
      gfx::Scalar Edge = (gfx::Scalar)kFrameWidth;
      Canvas->DrawRect(gfx::Rect::MakeXYWH(0, 0, Width, Edge), Frame);
      Canvas->DrawRect(gfx::Rect::MakeXYWH(0, Height - Edge, Width, Edge), Frame);
      Canvas->DrawRect(gfx::Rect::MakeXYWH(0, Edge, Edge, Height - 2 * Edge), Frame);
      Canvas->DrawRect(gfx::Rect::MakeXYWH(Width - Edge, Edge, Edge, Height - 2 * Edge), Frame);
    }
  }
  BOOLEAN DrawsContent() const override { return TRUE; }

  BOOLEAN HandleAction(UINT32 Action) override;

  VOID OnFocusGained() override {
    DemoLog("focus-in %a", ViewName(GetView()));
    m_focused = TRUE;
    LastFocusedView = GetView();
    GetView()->Invalidate();
  }
  VOID OnFocusLost() override {
    DemoLog("focus-out %a", ViewName(GetView()));
    m_focused = FALSE;
    GetView()->Invalidate();
  }
  VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    DemoLog("hover-in %a", ViewName(GetView()));
    if (!m_hovered) {
      m_hovered = TRUE;
      GetView()->Invalidate();
    }
  }
  VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    DemoLog("hover-out %a", ViewName(GetView()));
    m_hovered = FALSE;
    GetView()->Invalidate();
  }
  VOID OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    DemoLog("pointer-down %a %d %d", ViewName(GetView()), X, Y);
  }
  VOID OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    DemoLog("pointer-up %a %d %d", ViewName(GetView()), X, Y);
  }
  VOID OnReleasedOutside(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    DemoLog("released-outside %a", ViewName(GetView()));
  }
  VOID OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    DemoLog("click %a %d %d", ViewName(GetView()), X, Y);
  }

 private:
  BOOLEAN m_enabled;
  BOOLEAN m_hovered = FALSE;
  BOOLEAN m_focused = FALSE;
};

// Moves the slider with the slide's steps.
class CSlideListener : public CAnimationListener {
 public:
  VOID AnimationStep(UINT32 Id, double Eased) override {
    // Three decimals without a floating-point format.
    UINT32 Thousandths = (UINT32)(Eased * 1000.0 + 0.5);
    DemoLog("step %u.%03u", Thousandths / 1000, Thousandths % 1000);
    if (mSlider != NULL) {
      mSlider->SetX(kSliderStartX + (INT32)((kSliderEndX - kSliderStartX) * Eased + 0.5));
    }
  }
  VOID AnimationFinished(UINT32 Id) override { DemoLog("finished"); }
};
CSlideListener mSlideListener;

// Each run slides the other way.
BOOLEAN mSlideRan = FALSE;
VOID StartSlide() {
  if (mSlide == NULL) {
    return;
  }
  if (mSlideRan && !mSlide->IsActive()) {
    mSlide->SetReversed(!mSlide->IsReversed());
  }
  mSlideRan = TRUE;
  mSlide->Start();
}

BOOLEAN CTile::HandleAction(UINT32 Action) {
  UINT32 Query = 0;
  switch (Action) {
    case kActionLeft:
    case kActionUp:
      Query = FOCUS_QUERY_PREVIOUS;
      break;
    case kActionRight:
    case kActionDown:
    case kActionNext:
      Query = FOCUS_QUERY_NEXT;
      break;
    case kActionHome:
      Query = FOCUS_QUERY_FIRST_ENABLED;
      break;
    case kActionEnd:
      Query = FOCUS_QUERY_LAST_ENABLED;
      break;
    case kActionSelect:
      StartSlide();
      return TRUE;
    default:
      return FALSE;
  }
  CFocusManager *Focus = GetPointerDispatcher()->FocusManager();
  CView *Target = NULL;
  Focus->Query(Query, &Target);
  if (Target == NULL) {
    return FALSE;
  }
  Focus->SetFocus(Target);
  return TRUE;
}

// Toggles its colour at each tick of its view timer.
class CBlink : public CComponent {
 public:
  VOID OnTimer(UINT64 Parameter) override {
    DemoLog("timer view %lu", Parameter);
    m_on = !m_on;
    GetView()->SetBackgroundColor(m_on ? kBlinkOn : kBlinkOff);
  }

 private:
  BOOLEAN m_on = TRUE;
};

class CCallbackLine : public CTimerFunctor {
 public:
  VOID OnTimer() override { DemoLog("timer callback"); }
};
CCallbackLine mCallbackLine;

// A press starts dragging the handle, the release ends it.
class CHandle : public CComponent {
 public:
  VOID OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    CView *Content = GetView()->GetParent() != NULL ? GetView()->GetParent()->GetParent() : NULL;
    mHandleTracker.SetTarget(GetView());
    if (Content != NULL) {
      mHandleTracker.SetBounds(0, 0, Content->GetWidth() - GetView()->GetWidth(),
                               Content->GetHeight() - GetView()->GetHeight());
    }
    mHandleTracker.Start();
  }
  VOID OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {
    mHandleTracker.Stop();
    DemoLog("drag-end %d %d", GetView()->GetX(), GetView()->GetY());
  }
};

// The view's image, and a line that says what it got.
VOID LogImage(CView *View, const CHAR8 *Name) {
  gfx::Bitmap *Image = View->GetBackgroundImage();
  if (Image == NULL || Image == GetImageCache()->Placeholder()) {
    DemoLog("image %a placeholder", Name);
  } else {
    DemoLog("image %a %d\xC3\x97%d", Name, Image->Width(), Image->Height());
  }
}

CView *MakeImageView(CView *Page, INT32 X) {
  CView *View = MakeView(Page, X, kImageY, kImageSize, kImageSize, 0);
  if (View != NULL) {
    View->SetShowBackgroundImage(TRUE);
  }
  return View;
}

VOID AskForLateImage() {
  if (mLateImage != NULL) {
    mLateImage->SetBackgroundImageFile(kLateImagePath);
    LogImage(mLateImage, "file://late.png");
  }
}

BOOLEAN BuildImages(CView *Page) {
  struct FILE_IMAGE {
    INT32 X;
    const CHAR16 *Path;
    const CHAR8 *Name;
  };
  static const FILE_IMAGE kFiles[] = {
      {100, u"file://images\\kova.png", "file://images\\kova.png"},
      {400, u"file://missing.png", "file://missing.png"},
  };
  BOOLEAN Built = TRUE;
  for (const FILE_IMAGE &File : kFiles) {
    CView *View = MakeImageView(Page, File.X);
    if (View == NULL) {
      Built = FALSE;
      continue;
    }
    View->SetBackgroundImageFile(File.Path);
    LogImage(View, File.Name);
  }
  CView *Flash = MakeImageView(Page, 200);
  if (Flash != NULL) {
    Flash->SetBackgroundImageById(&kFlashImageFileGuid, 0);
    LogImage(Flash, "flash");
  }
  CView *Icon = MakeImageView(Page, 300);
  if (Icon != NULL) {
    Icon->SetBackgroundImageById(&gSetupImagePackageGuid, kPackageIcon);
    LogImage(Icon, "602");
  }
  mLateImage = MakeImageView(Page, 500);
  AskForLateImage();
  return Built && Flash != NULL && Icon != NULL && mLateImage != NULL;
}

BOOLEAN BuildTiles(CView *Page) {
  CApplication *App = GetApplication();
  BOOLEAN Built = TRUE;
  for (UINTN Index = 0; Index < kTiles; Index++) {
    BOOLEAN Enabled = Index != kDisabledTile;
    mTiles[Index] = MakeView(Page, kTileColumns[Index % 3], kTileRows[Index / 3], kTileWidth, kTileHeight, 0);
    if (mTiles[Index] == NULL || Attach(mTiles[Index], new CTile(Enabled)) == NULL) {
      Built = FALSE;
      continue;
    }
    mTiles[Index]->SetAcceptsPointer(TRUE);
    mTiles[Index]->SetFocusable(TRUE);
    mTiles[Index]->SetEnabled(Enabled);
    App->BroadcastAddFocusable(mTiles[Index], Enabled);
  }
  App->BroadcastFocusFirst();
  return Built;
}

BOOLEAN BuildPage(CView *Content) {
  mPage = MakeView(Content, 0, 0, Content->GetWidth(), Content->GetHeight(), kPageBackground);
  if (mPage == NULL || Attach(mPage, new CPageComponent()) == NULL) {
    return FALSE;
  }
  BOOLEAN Built = BuildTiles(mPage);

  mSlider = MakeView(mPage, kSliderStartX, kSliderY, kSliderSize, kSliderSize, 0xFFFFFFFF);
  if (mSlide != NULL) {
    mSlide->Unregister();
    mSlide->SetReversed(FALSE);
  }
  mSlideRan = FALSE;

  mBlink = MakeView(mPage, 900, 40, kBlinkSize, kBlinkSize, kBlinkOn);
  if (mBlink != NULL && Attach(mBlink, new CBlink()) != NULL) {
    GetViewTimerManager()->AddViewTimer(mBlink, kBlinkTicks, kBlinkParameter);
  } else {
    Built = FALSE;
  }

  mHandle = MakeView(mPage, 600, 420, kHandleWidth, kHandleHeight, kHandleColor);
  if (mHandle != NULL && Attach(mHandle, new CHandle()) != NULL) {
    mHandle->SetAcceptsPointer(TRUE);
  } else {
    Built = FALSE;
  }
  return Built && BuildImages(mPage) && mSlider != NULL;
}

BOOLEAN BuildInput(CView *Content) {
  if (mSlide == NULL) {
    mSlide = new CAnimation();
    if (mSlide == NULL) {
      return FALSE;
    }
  }
  mSlide->SetDuration(kSlideMilliseconds);
  mSlide->SetEasing(EaseInCubic);
  mSlide->SetListener(&mSlideListener, 0);
  if (mCallbackTimer == CViewTimerManager::kNoTimer) {
    mCallbackTimer = GetViewTimerManager()->AddCallbackTimer(&mCallbackLine, kCallbackTicks);
  }
  return BuildPage(Content);
}

// The views of the page's subtree, depth first.
UINTN CollectViews(CView *View, CView **Views, UINTN Count) {
  if (View == NULL || Count >= kMaxPageViews) {
    return Count;
  }
  Views[Count++] = View;
  for (CView *Child = View->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
    Count = CollectViews(Child, Views, Count);
  }
  return Count;
}

BOOLEAN IsAmong(const CView *View, CView *const *Views, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (View != NULL && View == Views[Index]) {
      return TRUE;
    }
  }
  return FALSE;
}

// How many of the toolkit's plain pointers still name one of the views
// (compared as addresses only: the views are gone).
UINTN CountHolders(CView *const *Views, UINTN Count) {
  UINTN Held = 0;
  CPointerDispatcher *Dispatcher = GetPointerDispatcher();
  Held += IsAmong(Dispatcher->HitTestRoot(), Views, Count) ? 1 : 0;
  Held += IsAmong(Dispatcher->HoverView(), Views, Count) ? 1 : 0;
  Held += IsAmong(Dispatcher->CapturedView(), Views, Count) ? 1 : 0;
  Held += IsAmong(LastFocusedView, Views, Count) ? 1 : 0;
  CFocusManager *Focus = Dispatcher->FocusManager();
  for (const FOCUS_ENTRY *Entry = Focus->FirstEntry(); Entry != NULL; Entry = Entry->Next) {
    Held += IsAmong(Entry->View, Views, Count) ? 1 : 0;
  }
  CViewTimerManager *Timers = GetViewTimerManager();
  for (UINTN Index = 0; Index < CViewTimerManager::kViewTimers; Index++) {
    const VIEW_TIMER *Timer = Timers->ViewTimer(Index);
    Held += Timer->Enabled && IsAmong(Timer->View, Views, Count) ? 1 : 0;
  }
  return Held;
}

// The page goes with whatever hovers, is pressed or has the focus in it,
// and a new one takes its place. Only the drag tracker, the scene's own
// holder, is told first.
VOID RebuildPage() {
  if (mPage == NULL) {
    return;
  }
  CPointerDispatcher *Dispatcher = GetPointerDispatcher();
  const CView *Hover = Dispatcher->HoverView();
  const CView *Captured = Dispatcher->CapturedView();
  DemoLog("rebuild hover %a captured %a", ViewName(Hover), ViewName(Captured));
  mHandleTracker.Stop();
  mHandleTracker.SetTarget(NULL);
  CView *Views[kMaxPageViews] = {};
  UINTN Count = CollectViews(mPage, Views, 0);
  CView *Content = mPage->GetParent();
  Content->RemoveChild(mPage);
  mPage = NULL;
  mSlider = NULL;
  mBlink = NULL;
  mHandle = NULL;
  mLateImage = NULL;
  for (UINTN Index = 0; Index < kTiles; Index++) {
    mTiles[Index] = NULL;
  }
  DemoLog("rebuilt held %u", (UINT32)CountHolders(Views, Count));
  if (!BuildPage(Content)) {
    DemoLog("page not built");
  }
}

// The blinking view goes with its running view timer.
VOID DestroyBlink() {
  if (mBlink == NULL) {
    return;
  }
  CView *Blink = mBlink;
  mBlink = NULL;
  Blink->GetParent()->RemoveChild(Blink);
  DemoLog("blink destroyed held %u", (UINT32)CountHolders(&Blink, 1));
}

VOID OnInputKey(UINT32 Action, UINT16 ScanCode, CHAR16 Char) {
  if (Char == u'i') {
    AskForLateImage();
  } else if (Char == u'r') {
    RebuildPage();
  } else if (Char == u'x') {
    DestroyBlink();
  }
}

}  // namespace

const DEMO_SCENE gInputScene = {u"input", BuildInput, OnInputKey, NULL, NULL};
