// Rendering a view into its own surface and compositing the tree onto the
// backbuffer.
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/ColorFilter.h"
#include "gfx/Matrix.h"
#include "gfx/Paint.h"
#include "toolkit/BoxBlur.h"
#include "toolkit/Component.h"
#include "toolkit/RefPtr.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"

namespace {

// Around a rotated view's partial rectangle the surfaces under it are
// sampled this far beyond the rectangle's preimage, so that bilinear
// sampling at its edges sees the same neighbours as a full redraw.
constexpr gfx::Scalar kRotatedSampleMargin = 2;

gfx::Scalar FloorScalar(gfx::Scalar Value) {
  INT64 Whole = (INT64)Value;
  return (gfx::Scalar)((gfx::Scalar)Whole > Value ? Whole - 1 : Whole);
}

gfx::Scalar CeilScalar(gfx::Scalar Value) { return -FloorScalar(-Value); }

}  // namespace

//
// Rendering.
//

BOOLEAN CView::CheckOffScreen() {
  if (m_visible) {
    CWindowManager *Manager = GetWindowManager();
    CView *Root = Manager != NULL ? Manager->RootView() : NULL;
    if (Root == NULL) {
      return FALSE;
    }
    // A view that starts exactly at the right or bottom edge counts as on
    // the screen.
    BOOLEAN Off = (m_absoluteX < 0 && m_absoluteX + m_width < 0) || m_absoluteX > Root->m_width ||
                  (m_absoluteY < 0 && m_absoluteY + m_height < 0) || m_absoluteY > Root->m_height;
    if (!Off) {
      return FALSE;
    }
  }
  DropSurface();
  return TRUE;
}

VOID CView::DropSurface() {
  if (m_surface != NULL) {
    // Drawn again when it comes back.
    m_changed = TRUE;
    FreeSurface();
  }
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    Child->DropSurface();
  }
}

VOID CView::Render() {
  if (CheckOffScreen()) {
    return;
  }
  if (m_changed && m_hasContent) {
    if (m_surface == NULL) {
      m_surface = CSurface::Create(m_width, m_height, m_opaque);
    }
    // Without a surface the view stays changed and is simply not drawn.
    if (m_surface != NULL) {
      gfx::Canvas *Canvas = m_surface->Canvas();
      if (!m_keepSurface) {
        m_surface->Bitmap()->EraseTransparent();
      }
      Canvas->Save();
      if (m_contentScale != 1.0f) {
        Canvas->Scale(m_contentScale, m_contentScale);
      }
      if (m_backgroundColor != 0) {
        Canvas->DrawPaint(gfx::Paint(m_backgroundColor));
      }
      if (m_showBackgroundImage && m_backgroundImage != NULL) {
        Canvas->DrawBitmapRect(m_backgroundImage, NULL,
                               gfx::Rect::MakeWH((gfx::Scalar)m_width, (gfx::Scalar)m_height), NULL);
      }
      if (m_controller != NULL) {
        m_controller->Draw(m_surface);
      }
      Canvas->Restore();
      m_renderCount++;
      AddToDirtyList();
      m_changed = FALSE;
      InvalidateAncestorCaches();
    }
  }
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    Child->Render();
  }
}

gfx::Pixel *CView::GetPixelBuffer() {
  if (m_surface == NULL) {
    m_surface = CSurface::Create(m_width, m_height, m_opaque);
    if (m_surface == NULL) {
      return NULL;
    }
  }
  m_hasContent = TRUE;
  return m_surface->Pixels();
}

//
// Compositing.
//

gfx::Rect CView::GetRotatedBounds() const {
  gfx::Matrix Rotation = gfx::Matrix::MakeRotate((gfx::Scalar)m_rotation, (gfx::Scalar)(m_absoluteX + m_pivotX),
                                                 (gfx::Scalar)(m_absoluteY + m_pivotY));
  gfx::Rect Mapped = Rotation.MapRect(GetBounds());
  return gfx::Rect::MakeLTRB(FloorScalar(Mapped.Left), FloorScalar(Mapped.Top), CeilScalar(Mapped.Right),
                             CeilScalar(Mapped.Bottom));
}

VOID CView::DrawPicture(gfx::Canvas *Canvas, gfx::Bitmap *Picture, const gfx::IRect *Source,
                        const gfx::Rect &Destination, UINT8 Alpha, BOOLEAN WithColorMatrix) {
  if (Alpha == 255 && !WithColorMatrix) {
    Canvas->DrawBitmapRect(Picture, Source, Destination, NULL);
    return;
  }
  gfx::Paint Paint;
  Paint.SetAlpha(Alpha);
  if (WithColorMatrix) {
    // A filter that cannot be made is left out.
    RefPtr<gfx::ColorFilter> Filter = Adopt<gfx::ColorFilter>(gfx::ColorMatrixFilter::Create(m_colorMatrix));
    Paint.SetColorFilter(Filter.Get());
  }
  Canvas->DrawBitmapRect(Picture, Source, Destination, &Paint);
}

VOID CView::Composite(gfx::Canvas *Canvas, UINT32 Count, gfx::Rect *Rects, const gfx::Rect &Clip, INT32 OffsetX,
                      INT32 OffsetY) {
  CompositeWithin(Canvas, Count, Rects, Clip, OffsetX, OffsetY, NULL);
}

VOID CView::CompositeWithin(gfx::Canvas *Canvas, UINT32 Count, gfx::Rect *Rects, const gfx::Rect &Clip,
                            INT32 OffsetX, INT32 OffsetY, const CView *AlphaRoot) {
  if (!m_visible || Canvas == NULL) {
    return;
  }
  CWindowManager *Manager = GetWindowManager();
  if (m_blurBehind && Manager != NULL && Manager->RootView() != NULL && Manager->Backbuffer() != NULL &&
      Count > 0) {
    // The window manager made this pass redraw the whole screen, so what
    // lies behind is fresh and the blur never stacks up over passes.
    CView *Root = Manager->RootView();
    BoxBlur(Manager->Backbuffer()->Pixels(), Root->m_width, Root->m_height);
    Rects[0] = Root->GetBounds();
    Count = 1;
  }
  // A rotated view covers its turned footprint, not its bounds.
  gfx::Rect Area = m_rotation != 0 ? GetRotatedBounds() : GetBounds();
  if (!Area.Intersect(Clip)) {
    return;
  }
  UINT8 Alpha = GetAlphaBelow(AlphaRoot);
  Canvas->Save();
  if (m_clipsChildren) {
    gfx::Rect Bounds = GetBounds();
    Canvas->ClipRect(gfx::Rect::MakeLTRB(Bounds.Left - OffsetX, Bounds.Top - OffsetY, Bounds.Right - OffsetX,
                                         Bounds.Bottom - OffsetY));
  }
  if (m_subtreeCacheOn && !m_subtreeCacheValid) {
    RenderSubtreeCache();
  }
  BOOLEAN Cached = m_subtreeCacheOn && m_subtreeCache != NULL;
  if (m_rotation != 0) {
    CompositeRotated(Canvas, Count, Rects, Area, OffsetX, OffsetY, AlphaRoot);
    Canvas->Restore();
    return;
  }
  gfx::Bitmap *Picture = Cached ? m_subtreeCache : (m_surface != NULL ? m_surface->Bitmap() : NULL);
  if (Picture != NULL) {
    for (UINT32 Index = 0; Index < Count; Index++) {
      gfx::Rect Part = Rects[Index];
      if (!(Part.Width() > 0) || !Part.Intersect(Area)) {
        continue;
      }
      gfx::IRect Source =
          gfx::IRect::MakeXYWH((INT32)(Part.Left - m_absoluteX), (INT32)(Part.Top - m_absoluteY),
                               (INT32)Part.Width(), (INT32)Part.Height());
      gfx::Rect Destination = gfx::Rect::MakeXYWH(Part.Left - OffsetX, Part.Top - OffsetY,
                                                  (gfx::Scalar)Source.Width(), (gfx::Scalar)Source.Height());
      DrawPicture(Canvas, Picture, &Source, Destination, Alpha, !Cached && m_colorMatrixOn);
    }
  }
  if (!Cached) {
    for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
      Child->CompositeWithin(Canvas, Count, Rects, Clip, OffsetX, OffsetY, AlphaRoot);
    }
  }
  Canvas->Restore();
}

VOID CView::CompositeRotated(gfx::Canvas *Canvas, UINT32 Count, const gfx::Rect *Rects, const gfx::Rect &Area,
                             INT32 OffsetX, INT32 OffsetY, const CView *AlphaRoot) {
  BOOLEAN Cached = m_subtreeCacheOn && m_subtreeCache != NULL;
  gfx::Bitmap *Picture = Cached ? m_subtreeCache : (m_surface != NULL ? m_surface->Bitmap() : NULL);
  UINT8 Alpha = GetAlphaBelow(AlphaRoot);
  gfx::Scalar PivotX = (gfx::Scalar)(m_absoluteX + m_pivotX - OffsetX);
  gfx::Scalar PivotY = (gfx::Scalar)(m_absoluteY + m_pivotY - OffsetY);
  gfx::Matrix Turn = gfx::Matrix::MakeRotate((gfx::Scalar)m_rotation, (gfx::Scalar)(m_absoluteX + m_pivotX),
                                             (gfx::Scalar)(m_absoluteY + m_pivotY));
  gfx::Matrix Unturn;
  if (!Turn.Invert(&Unturn)) {
    return;
  }
  // Each rectangle clips the canvas on the screen and the whole surface is
  // drawn turned through it: pieces of the surface mapped one by one would
  // land outside the rectangle and leave holes in it.
  for (UINT32 Index = 0; Index < Count; Index++) {
    gfx::Rect Part = Rects[Index];
    if (!(Part.Width() > 0) || !Part.Intersect(Area)) {
      continue;
    }
    Canvas->Save();
    Canvas->ClipRect(gfx::Rect::MakeLTRB(Part.Left - OffsetX, Part.Top - OffsetY, Part.Right - OffsetX,
                                         Part.Bottom - OffsetY));
    Canvas->Rotate((gfx::Scalar)m_rotation, PivotX, PivotY);
    if (Picture != NULL) {
      gfx::Rect Destination = gfx::Rect::MakeXYWH((gfx::Scalar)(m_absoluteX - OffsetX),
                                                  (gfx::Scalar)(m_absoluteY - OffsetY),
                                                  (gfx::Scalar)Picture->Width(), (gfx::Scalar)Picture->Height());
      DrawPicture(Canvas, Picture, NULL, Destination, Alpha, !Cached && m_colorMatrixOn);
    }
    if (!Cached) {
      // The children see the rectangle as it lies before the turn.
      gfx::Rect Local = Unturn.MapRect(Part);
      Local = gfx::Rect::MakeLTRB(FloorScalar(Local.Left) - kRotatedSampleMargin,
                                  FloorScalar(Local.Top) - kRotatedSampleMargin,
                                  CeilScalar(Local.Right) + kRotatedSampleMargin,
                                  CeilScalar(Local.Bottom) + kRotatedSampleMargin);
      for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
        Child->CompositeWithin(Canvas, 1, &Local, Local, OffsetX, OffsetY, AlphaRoot);
      }
    }
    Canvas->Restore();
  }
}

VOID CView::RenderSubtreeCache() {
  if (m_subtreeCache != NULL) {
    m_subtreeCache->Release();
    m_subtreeCache = NULL;
  }
  // A cache that cannot be made is absent: the view is composited as if
  // it had none.
  m_subtreeCacheValid = TRUE;
  gfx::Bitmap *Cache = gfx::Bitmap::Create(m_width, m_height);
  if (Cache == NULL) {
    return;
  }
  RefPtr<gfx::Canvas> Canvas = Adopt(gfx::Canvas::Create(Cache));
  if (!Canvas) {
    Cache->Release();
    return;
  }
  if (m_surface != NULL) {
    Canvas->DrawBitmap(m_surface->Bitmap(), 0, 0, NULL);
  }
  gfx::Rect Bounds = GetBounds();
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    gfx::Rect Area = Bounds;
    // Children blend into the cache by their alpha below this view; the
    // cache itself then carries this view's.
    Child->CompositeWithin(Canvas.Get(), 1, &Area, Bounds, m_absoluteX, m_absoluteY, this);
  }
  m_subtreeCache = Cache;
}
