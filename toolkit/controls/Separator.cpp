/*
 * Shows a thin horizontal line by placing a small divider view inside the control and letting the
 * divider paint it. CSeparator keeps the divider's width, height and position in step with the
 * content view, and its properties supply the colour that CDivider::Draw reads back from the view.
 */
#include "toolkit/controls/Separator.h"

#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"

CDivider *CDivider::Create(CView *Parent) {
  CDivider *Divider = new CDivider();
  if (Divider == NULL) {
    return NULL;
  }
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    delete Divider;
    return NULL;
  }
  View->SetController(Divider);
  return Divider;
}

VOID CDivider::Draw(CSurface *Surface) {
  CView *View = GetView();
  if (Surface == NULL || View == NULL || m_style != kStyleCentreLine || m_orientation != 0) {
    return;
  }
  gfx::Paint Line(View->GetForegroundColor());
  Line.SetAntiAlias(FALSE);
  if (View->GetHeight() >= 0) {
    Line.SetStrokeWidth((gfx::Scalar)View->GetHeight());
  }
  // The stroke is as thick as the view is high and centred on this line: at height 2 the middle is
  // 1 and the stroke fills 0 to 2.
  gfx::Scalar Middle = (gfx::Scalar)(View->GetHeight() / 2);
  Surface->Canvas()->DrawLine(0, Middle, (gfx::Scalar)View->GetWidth(), Middle, Line);
}

CSeparator *CSeparator::Create(CView *Parent) {
  CSeparator *Separator = new CSeparator();
  if (Separator == NULL) {
    return NULL;
  }
  if (!Separator->Construct(Parent)) {
    delete Separator;
    return NULL;
  }
  return Separator;
}

BOOLEAN CSeparator::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  m_divider = CDivider::Create(ContentView());
  if (m_divider == NULL) {
    // The control's view may already hang under its parent, so it is taken out before Create
    // deletes the separator.
    if (GetView()->GetParent() != NULL) {
      GetView()->GetParent()->RemoveChild(GetView());
    }
    return FALSE;
  }
  // From here on m_divider is a plain pointer without a reference of its own.
  m_divider->DropReference();
  m_divider->GetView()->SetForegroundColor(kDefaultLineColor);
  m_divider->GetView()->SetHeight(kLineHeight);
  return TRUE;
}

VOID CSeparator::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  // Read after the base class has applied the list, so that a new colour counts at once. 0 stands
  // for no colour and gives the default.
  UINT32 Color = TextColor(LOOK_NORMAL);
  m_divider->GetView()->SetForegroundColor(Color != 0 ? Color : kDefaultLineColor);
}

VOID CSeparator::OnWidthChanged() {
  CControl::OnWidthChanged();
  // The divider is still NULL while the base class constructs, and size changes may arrive that
  // early.
  if (m_divider != NULL) {
    m_divider->GetView()->SetWidth(ContentView()->GetWidth());
  }
}

VOID CSeparator::OnHeightChanged() {
  CControl::OnHeightChanged();
  if (m_divider != NULL) {
    m_divider->GetView()->SetHeight(kLineHeight);
    m_divider->GetView()->SetY(ContentView()->GetHeight() / 2);
  }
}

// The divider's position is relative to the content view, so moving the separator must not shift
// the line within it.
VOID CSeparator::OnXChanged() {
  if (m_divider != NULL) {
    m_divider->GetView()->SetX(0);
  }
}

VOID CSeparator::OnYChanged() {
  if (m_divider != NULL) {
    m_divider->GetView()->SetY(ContentView()->GetHeight() / 2);
  }
}
