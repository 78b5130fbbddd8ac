/*
 * Scrolls one attached view inside a clipping bar and draws the thumb that shows its position.
 * Attach hands the view to the kinetic scroller, which gets its limits from UpdateRanges whenever
 * the bar or the view changes size. Listeners on both views report moves and size changes and
 * cause the redraw. ThumbGeometry is computed afresh from the current sizes and position, so
 * drawing and hit testing agree.
 */
#include "toolkit/controls/ScrollBar.h"

#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/ViewListener.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/StackLayout.h"

// Ties view changes to the bar: both kinds redraw it, and kRanges first recomputes the scroll
// limits. The pointer to the bar is not a reference; Forget clears it when the bar dies, after
// which an update does nothing.
class CScrollBarListener : public CViewListener {
 public:
  enum Kind { kRepaint, kRanges };
  static CScrollBarListener *Create(CScrollBar *Bar, Kind What) {
    CScrollBarListener *Listener = new CScrollBarListener();
    if (Listener != NULL) {
      Listener->m_bar = Bar;
      Listener->m_kind = What;
    }
    return Listener;
  }
  VOID Forget() { m_bar = NULL; }

 protected:
  VOID OnUpdate() override {
    if (m_bar == NULL) {
      return;
    }
    if (m_kind == kRanges) {
      m_bar->UpdateRanges();
    }
    if (m_bar->GetView() != NULL) {
      m_bar->GetView()->Invalidate();
    }
  }

 private:
  CScrollBar *m_bar = NULL;
  Kind m_kind = kRepaint;
};

namespace {
constexpr UINT64 kMaskY = VIEW_EVENT_Y_CHANGED;
constexpr UINT64 kMaskSize = VIEW_EVENT_WIDTH_CHANGED | VIEW_EVENT_HEIGHT_CHANGED;
constexpr UINT32 kForwardedEvents[] = {EVENT_RELINK_CHILDREN, EVENT_MOVE_LEFT, EVENT_MOVE_RIGHT, EVENT_MOVE_UP,
                                       EVENT_MOVE_DOWN, EVENT_SCROLL_INTO_VIEW, EVENT_ENTER, EVENT_PAGE_UP,
                                       EVENT_PAGE_DOWN, EVENT_HOME, EVENT_END, EVENT_FOCUS_IN, EVENT_FOCUS_OUT};
}  // namespace

CScrollBar *CScrollBar::Create(CView *Parent, UINT32 Orientation) {
  CScrollBar *Bar = new CScrollBar();
  if (Bar == NULL) {
    return NULL;
  }
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    delete Bar;
    return NULL;
  }
  Bar->m_orientation = Orientation;
  View->SetController(Bar);
  if (Parent != NULL) {
    Parent->NotifyChildAdded(View);
  }
  View->SetClipsChildren(TRUE);
  // A horizontal bar draws no thumb and is no target of its own: presses
  // on the items reach it through their parents and drag the strip.
  View->SetAcceptsPointer(Orientation != SCROLL_BAR_HORIZONTAL);
  if (Orientation == SCROLL_BAR_HORIZONTAL) {
    Bar->m_scroller.SetAxisMode(DRAG_AXIS_X);
  }
  Bar->m_repaint = CScrollBarListener::Create(Bar, CScrollBarListener::kRepaint);
  // Without the listener the bar still works, so a failed allocation does not fail Create.
  if (Bar->m_repaint != NULL) {
    View->AddListener(Bar->m_repaint, kMaskY);
  }
  return Bar;
}

CScrollBar::~CScrollBar() {
  // The views may outlive the bar by their references to the listeners.
  if (m_repaint != NULL) {
    m_repaint->Forget();
    m_repaint->Release();
  }
  if (m_resize != NULL) {
    m_resize->Forget();
    m_resize->Release();
  }
}

// Puts the view back at the origin. NULL detaches the scroller's target and stops there. The
// listeners report only later changes, hence the direct UpdateRanges at the end for the present
// sizes.
VOID CScrollBar::Attach(CView *View) {
  m_scrolled = View;
  m_scroller.SetTarget(View);
  if (View == NULL) {
    return;
  }
  View->SetX(0);
  View->SetY(0);
  if (m_resize == NULL) {
    m_resize = CScrollBarListener::Create(this, CScrollBarListener::kRanges);
  }
  if (m_resize != NULL) {
    View->AddListener(m_resize, kMaskSize);
  }
  // The thumb follows the scrolled view too.
  if (m_repaint != NULL) {
    View->AddListener(m_repaint, kMaskY);
  }
  UpdateRanges();
}

VOID CScrollBar::UpdateRanges() {
  if (m_scrolled == NULL || GetView() == NULL) {
    return;
  }
  // A bar 200 high over a view 500 high gives -300, so y may run from -300 to 0. A view that fits
  // gives a positive difference, which becomes 0 and pins it.
  INT32 MinX = GetView()->GetWidth() - m_scrolled->GetWidth();
  INT32 MinY = GetView()->GetHeight() - m_scrolled->GetHeight();
  // Bounds are set explicitly, so -1 is a bound like any other.
  m_scroller.SetBounds(MinX < 0 ? MinX : 0, 0, MinY < 0 ? MinY : 0, 0);
}

BOOLEAN CScrollBar::ThumbGeometry(INT32 *Top, INT32 *Length) const {
  if (m_orientation != SCROLL_BAR_VERTICAL || m_scrolled == NULL || GetView() == NULL) {
    return FALSE;
  }
  INT64 C = GetView()->GetHeight();
  INT64 D = m_scrolled->GetHeight();
  if (D <= C || C <= 0) {
    return FALSE;
  }
  // The thumb takes the share of the bar that the bar takes of the view. With C = 200 and D = 500
  // it is 200 - 300 * 200 / 500 = 80 long; y = -150 puts its top at 60, and y = -300 at 120, where
  // it just meets the bottom.
  INT64 L = C - (D - C) * C / D;
  // Long lists would get a thumb too thin to see or grab.
  if (L < kMinimumThumb) {
    L = kMinimumThumb;
  }
  INT64 T = -(C * m_scrolled->GetY() / D);
  // Needed once the minimum length applies: for D = 10000 the length 4 is raised to 10, and at the
  // last position the top 196 has to move back to 190. The check for 0 below handles a view pulled
  // down past its top.
  if (T + L > C) {
    T = C - L;
  }
  if (T < 0) {
    T = 0;
  }
  *Top = (INT32)T;
  *Length = (INT32)L;
  return TRUE;
}

VOID CScrollBar::Draw(CSurface *Surface) {
  INT32 Top, Length;
  if (Surface == NULL || !ThumbGeometry(&Top, &Length)) {
    return;
  }
  // The thumb keeps its distance from the right edge: in a bar 300 wide it covers 290 to 293.
  INT32 W = GetView()->GetWidth();
  gfx::Paint Thumb(kThumbColor);
  Thumb.SetAntiAlias(TRUE);
  Surface->Canvas()->DrawRect(
      gfx::Rect::MakeLTRB((gfx::Scalar)(W - kThumbLeft), (gfx::Scalar)Top, (gfx::Scalar)(W - kThumbRight),
                          (gfx::Scalar)(Top + Length)),
      Thumb);
}

VOID CScrollBar::OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  INT32 Top, Length;
  m_thumbPressed = FALSE;
  // Only a press on the bar's own view can grab the thumb; one on an item drags the content even
  // at the same place. The mode is set before Start so that the drag begins with the right one.
  if (Hit == GetView() && ThumbGeometry(&Top, &Length)) {
    INT32 W = GetView()->GetWidth();
    m_thumbPressed = X > W - kThumbLeft && X <= W - kThumbRight && Y > Top && Y <= Top + Length;
  }
  m_scroller.Tracker().SetThumbMode(m_thumbPressed);
  m_scroller.Start();
}

VOID CScrollBar::OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  m_scroller.Fling();
  m_thumbPressed = FALSE;
  CComponent::OnPointerUp(X, Y, Flags, Hit);
}

// Posts the listed codes on from the bar's view and drops all others.
VOID CScrollBar::HandleEvent(UINT32 Code) {
  for (UINT32 Forwarded : kForwardedEvents) {
    if (Forwarded == Code) {
      GetView()->PostEvent(Code);
      return;
    }
  }
}

// On success too the creation reference to the bar is dropped, so the caller gets *Bar without one
// to release.
BOOLEAN CreateScrolledStack(CView *Parent, UINT32 Orientation, CScrollBar **Bar, CView **Holder,
                            CStackLayout **Layout) {
  *Bar = CScrollBar::Create(Parent, Orientation);
  *Holder = *Bar != NULL ? CView::Create((*Bar)->GetView()) : NULL;
  *Layout = *Holder != NULL ? CStackLayout::Create(Orientation == SCROLL_BAR_VERTICAL, 0, 0) : NULL;
  // Each step depends on the one before, so a NULL layout covers a failure of any of the three.
  if (*Layout == NULL) {
    if (*Bar != NULL) {
      (*Bar)->DropReference();
    }
    *Bar = NULL;
    *Holder = NULL;
    return FALSE;
  }
  (*Bar)->DropReference();
  return TRUE;
}
