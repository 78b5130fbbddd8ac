/*
 * Builds the two nested views of a control, keeps the inner one inset by the margins, paints the
 * rounded background and hands presses to a drag tracker. Create runs Construct, which ties the
 * outer view to the control and to the move and resize trackers. Later size changes arrive at the
 * width and height hooks, which fit the content view again. The drag mode decides at each press
 * and release which tracker runs, or whether the base gets the call.
 */
#include "toolkit/controls/ControlObject.h"

#include "gfx/Canvas.h"
#include "gfx/MaskFilter.h"
#include "gfx/Paint.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"

CControlObject *CControlObject::Create(CView *Parent) {
  CControlObject *Control = new CControlObject();
  if (Control == NULL) {
    return NULL;
  }
  if (!Control->Construct(Parent)) {
    delete Control;
    return NULL;
  }
  return Control;
}

CControlObject::~CControlObject() = default;

// The content view is stored before SetMargins runs, because SetMargins only stores its numbers
// while there is none. The parent is told last, when the view already has its controller, content
// view and margins.
BOOLEAN CControlObject::Construct(CView *Parent) {
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    return FALSE;
  }
  CView *Content = CView::Create(View);
  if (Content == NULL) {
    if (Parent != NULL) {
      Parent->RemoveChild(View);
    } else {
      View->Release();
    }
    return FALSE;
  }
  m_contentView = Content;
  Content->SetClipsChildren(TRUE);
  View->SetController(this);
  m_mover.SetTarget(View);
  m_resizer.SetTarget(View);
  SetMargins(m_horizontalMargin, m_verticalMargin);
  if (Parent != NULL) {
    Parent->NotifyChildAdded(View);
  }
  return TRUE;
}

// A view 200 wide with a horizontal margin of 30 gets a content view at x 30 that is 140 wide.
VOID CControlObject::SetMargins(INT32 Horizontal, INT32 Vertical) {
  m_horizontalMargin = Horizontal;
  m_verticalMargin = Vertical;
  if (m_contentView == NULL) {
    return;
  }
  m_contentView->SetX(Horizontal);
  m_contentView->SetY(Vertical);
  OnWidthChanged();
  OnHeightChanged();
}

DRAG_STATE CControlObject::CopyDragState() const {
  DRAG_STATE State;
  State.Target = m_mover.GetTarget();
  State.ListenerSlot = m_mover.ListenerSlot();
  State.Dragging = m_mover.IsDragging();
  return State;
}

// Without a view the last copy is returned, FALSE if none was ever taken.
BOOLEAN CControlObject::QueryViewFlag() {
  if (GetView() != NULL) {
    m_linkEndMark = GetView()->HasLinkEndMark();
  }
  return m_linkEndMark;
}

VOID CControlObject::Draw(CSurface *Surface) {
  CView *View = GetView();
  if (View == NULL || Surface == NULL) {
    return;
  }
  gfx::Canvas *Canvas = Surface->Canvas();
  const INT32 M = m_shadowMargin;
  // With the default margin of 10, a 100 x 60 view gives an 80 x 40 shape at (10, 10). A view 20
  // or less in either direction leaves an empty shape and nothing is drawn.
  const gfx::Rect Shape = gfx::Rect::MakeXYWH((gfx::Scalar)M, (gfx::Scalar)M, (gfx::Scalar)(View->GetWidth() - 2 * M),
                                             (gfx::Scalar)(View->GetHeight() - 2 * M));
  if (Shape.IsEmpty()) {
    return;
  }
  const gfx::Scalar R = (gfx::Scalar)m_cornerRadius;
  if (View->GetProperty(kViewDrawShadow).Number != 0) {
    gfx::Paint Shadow(m_shadowColor);
    Shadow.SetAntiAlias(TRUE);
    // The default margin gives a blur of 8. With a margin of 2 or less there is no filter and the
    // shadow is drawn as a plain shape.
    INT32 Blur = M - kShadowBlurInset;
    gfx::BlurMaskFilter *Filter =
        Blur > 0 ? gfx::BlurMaskFilter::Create((gfx::Scalar)Blur, gfx::BlurMaskFilter::kBlurOuter) : NULL;
    if (Filter != NULL) {
      Shadow.SetMaskFilter(Filter);
      Filter->Release();
    }
    Canvas->DrawRoundRect(Shape, R, R, Shadow);
  }
  // The draw-fill flag outlines the shape, the draw-border flag fills it.
  if (View->GetProperty(kViewDrawFill).Number != 0) {
    gfx::Paint Outline(m_outlineColor);
    Outline.SetAntiAlias(TRUE);
    Outline.SetStyle(gfx::Paint::kStrokeStyle);
    Outline.SetStrokeWidth(0);
    Canvas->DrawRoundRect(Shape, R, R, Outline);
  }
  if (View->GetProperty(kViewDrawBorder).Number != 0) {
    gfx::Paint Fill(m_fillColor);
    Fill.SetAntiAlias(TRUE);
    Canvas->DrawRoundRect(Shape, R, R, Fill);
  }
}

// The mode must stay the same from a press to its release: each reads it anew to pick the tracker.
VOID CControlObject::OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  switch (m_dragMode) {
    case DRAG_MODE_MOVE:
      GetView()->BringToFront();
      m_mover.Start();
      return;
    case DRAG_MODE_RESIZE:
      m_resizer.Start();
      return;
    case DRAG_MODE_SCROLL:
      m_scroller.Start();
      return;
    default:
      CComponent::OnPointerDown(X, Y, Flags, Hit);
      return;
  }
}

VOID CControlObject::OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  switch (m_dragMode) {
    case DRAG_MODE_MOVE:
      m_mover.Stop();
      // Only a move passes its release on to the base as well, after the tracker has stopped;
      // resize and scroll keep theirs.
      CComponent::OnPointerUp(X, Y, Flags, Hit);
      return;
    case DRAG_MODE_RESIZE:
      m_resizer.Stop();
      return;
    case DRAG_MODE_SCROLL:
      m_scroller.Fling();
      return;
    default:
      CComponent::OnPointerUp(X, Y, Flags, Hit);
      return;
  }
}

VOID CControlObject::OnWidthChanged() {
  if (m_contentView != NULL && GetView() != NULL) {
    m_contentView->SetWidth(GetView()->GetWidth() - 2 * m_horizontalMargin);
  }
}

VOID CControlObject::OnHeightChanged() {
  if (m_contentView != NULL && GetView() != NULL) {
    m_contentView->SetHeight(GetView()->GetHeight() - 2 * m_verticalMargin);
  }
}
