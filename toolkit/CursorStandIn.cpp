/*
 * Builds a small view with an arrow image as its background and a component as its controller,
 * which paints a vector arrow only when the view has no image. The caller gets the component and
 * reaches the view through it.
 */
#include "toolkit/CursorStandIn.h"

#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "platform/Protocol/ImagePackage.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"

namespace {
// The arrow's outline, tip at the view's top-left corner (the hot spot).
constexpr gfx::Point kArrow[] = {{0, 0}, {0, 22}, {6, 17}, {10, 26}, {14, 24}, {10, 16}, {17, 16}};
}  // namespace

CCursorStandIn *CCursorStandIn::Create(CView *Parent) {
  CCursorStandIn *Cursor = new CCursorStandIn();
  if (Cursor == NULL) {
    return NULL;
  }
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    // No view holds the component yet, so it is deleted outright instead of dropping its two
    // references one by one.
    delete Cursor;
    return NULL;
  }
  View->SetWidth(kSize);
  View->SetHeight(kSize);
  View->SetController(Cursor);
  View->SetBackgroundImageById(&gSetupImagePackageGuid, kArrowImageId);
  View->SetShowBackgroundImage(TRUE);
  return Cursor;
}

VOID CCursorStandIn::Draw(CSurface *Surface) {
  // The background image already shows the arrow; drawing here would put a second one over it.
  if (GetView()->GetBackgroundImage() != NULL) {
    return;
  }
  gfx::Path Arrow;
  Arrow.MoveTo(kArrow[0].X, kArrow[0].Y);
  for (UINTN Index = 1; Index < sizeof(kArrow) / sizeof(kArrow[0]); Index++) {
    Arrow.LineTo(kArrow[Index].X, kArrow[Index].Y);
  }
  Arrow.Close();
  gfx::Paint Fill(kArrowColor);
  Fill.SetAntiAlias(TRUE);
  Surface->Canvas()->DrawPath(Arrow, Fill);
  // The outline is drawn after the fill so that its 1-pixel stroke stays visible on the edge.
  gfx::Paint Outline(kOutlineColor);
  Outline.SetAntiAlias(TRUE);
  Outline.SetStyle(gfx::Paint::kStrokeStyle);
  Outline.SetStrokeWidth(1);
  Surface->Canvas()->DrawPath(Arrow, Outline);
}
