// The canvas state (matrix, clip, saves) and the operations that need no
// shape geometry: paint fills, bitmaps and characters.
#include "gfx/Canvas.h"

#include "gfx/Bitmap.h"
#include "gfx/BitmapBlit.h"
#include "gfx/Blend.h"
#include "gfx/ColorFilter.h"
#include "gfx/CoverageMask.h"
#include "gfx/GfxMath.h"
#include "gfx/MaskFilter.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gfx/Rasterizer.h"
#include "gfx/Typeface.h"

namespace gfx {

namespace {

// Saves a canvas takes without growing its state array.
constexpr UINTN kReservedSaves = 16;

// Halves round up: 2.5 gives 3 and -0.5 gives 0. Clamping comes first because converting NaN or an
// out-of-range double to INT32 is undefined.
INT32 RoundToPixel(double V) { return (INT32)math::Floor(ClampCoordinate(V) + 0.5); }

}  // namespace

Canvas *Canvas::Create(Bitmap *Target) {
  Canvas *C = new Canvas();
  if (C == NULL) {
    return NULL;
  }
  // Reserved before the bitmap is attached, so the failure path has no target reference to give
  // back.
  if (EFI_ERROR(C->m_saved.Reserve(kReservedSaves))) {
    C->Release();
    return NULL;
  }
  C->SetBitmap(Target);
  return C;
}

Canvas::~Canvas() {
  // Must run while m_bitmap is still held, because it reads the bitmap's bounds; it also drops the
  // clip masks owned by the saved states before their array is freed.
  ResetState();
  m_saved.Free();
  if (m_bitmap != NULL) {
    m_bitmap->Release();
  }
}

VOID Canvas::SetBitmap(Bitmap *Target) {
  // The new reference is taken before the old one is dropped, so setting the same bitmap again
  // cannot free it in between.
  if (Target != NULL) {
    Target->AddRef();
  }
  if (m_bitmap != NULL) {
    m_bitmap->Release();
  }
  m_bitmap = Target;
  ResetState();
}

VOID Canvas::ResetState() {
  // Each saved state with a mask owns one reference to it, which clearing the array is not relied
  // on to release.
  for (UINTN I = 0; I < m_saved.Count(); I++) {
    if (m_saved[I].ClipMask != NULL) {
      m_saved[I].ClipMask->Release();
    }
  }
  m_saved.Clear();
  SetClipMask(NULL);
  m_matrix = Matrix();
  m_clipBounds = m_bitmap != NULL ? m_bitmap->Bounds() : IRect{};
  // The count starts at 1, so the first Save returns 1 and RestoreToCount(1) undoes every save.
  m_saveCount = 1;
  m_lostSaves = 0;
}

VOID Canvas::SetClipMask(CoverageMask *Mask) {
  if (Mask != NULL) {
    Mask->AddRef();
  }
  if (m_clipMask != NULL) {
    m_clipMask->Release();
  }
  m_clipMask = Mask;
}

INT32 Canvas::Save() {
  // Counted even when the state cannot be stored, so the returned value still works with
  // RestoreToCount.
  INT32 Before = m_saveCount++;
  SavedState State = {m_matrix, m_clipBounds, m_clipMask};
  // Once a save is lost every later one is too, so restores stay in order.
  if (m_lostSaves > 0 || EFI_ERROR(m_saved.Append(State))) {
    m_lostSaves++;
    return Before;
  }
  // The stored copy gets its own reference only once the append has succeeded; a lost save owns
  // nothing.
  if (m_clipMask != NULL) {
    m_clipMask->AddRef();
  }
  return Before;
}

VOID Canvas::Restore() {
  if (m_saveCount <= 1) {
    return;
  }
  m_saveCount--;
  // Lost saves are the newest ones, so they are used up first. Their restores leave the current
  // matrix and clip as they are, and older states still meet their own restores.
  if (m_lostSaves > 0) {
    m_lostSaves--;
    return;
  }
  SavedState &State = m_saved[m_saved.Count() - 1];
  m_matrix = State.Transform;
  m_clipBounds = State.ClipBounds;
  // SetClipMask takes its own reference before the saved one is released, so the mask survives the
  // handover. State refers into the array, so the entry is removed last.
  SetClipMask(State.ClipMask);
  if (State.ClipMask != NULL) {
    State.ClipMask->Release();
  }
  m_saved.RemoveAt(m_saved.Count() - 1);
}

VOID Canvas::RestoreToCount(INT32 Count) {
  while (m_saveCount > Count && m_saveCount > 1) {
    Restore();
  }
}

VOID Canvas::Translate(Scalar Dx, Scalar Dy) { m_matrix.PreTranslate(Dx, Dy); }
VOID Canvas::Scale(Scalar Sx, Scalar Sy) { m_matrix.PreScale(Sx, Sy); }
VOID Canvas::Rotate(Scalar Degrees, Scalar Px, Scalar Py) { m_matrix.PreRotate(Degrees, Px, Py); }
VOID Canvas::Concat(const Matrix &M) { m_matrix.PreConcat(M); }

VOID Canvas::ClipDeviceRect(const Rect &Device) {
  // Edges snap to whole pixels, so this clip needs no coverage: 10.4 to 20.6 keeps pixels 10 to
  // 20. An existing clip mask stays valid, since the clip only shrinks within its bounds.
  IRect Pixels = {RoundToPixel(Device.Left), RoundToPixel(Device.Top), RoundToPixel(Device.Right),
                  RoundToPixel(Device.Bottom)};
  m_clipBounds.Intersect(Pixels);
  if (m_clipBounds.IsEmpty()) {
    SetClipMask(NULL);
  }
}

BOOLEAN Canvas::ClipRect(const Rect &R) {
  if (R.IsEmpty()) {
    m_clipBounds = {};
    SetClipMask(NULL);
    return FALSE;
  }
  // A rectangle stays a rectangle here. Any other matrix goes through ClipPath, which calls back
  // only for scale and translate matrices, so the two cannot recurse endlessly.
  if (m_matrix.IsScaleTranslate()) {
    ClipDeviceRect(m_matrix.MapRect(R));
    return !m_clipBounds.IsEmpty();
  }
  Path Outline;
  Outline.AddRect(R);
  return ClipPath(Outline);
}

BOOLEAN Canvas::ClipPath(const Path &P) {
  Rect Bounds;
  if (m_matrix.IsScaleTranslate() && P.IsRect(&Bounds)) {
    return ClipRect(Bounds);
  }
  Rasterizer *R = GetRasterizer();
  Rect Device = m_matrix.MapRect(P.Bounds());
  // Rounded outwards to keep partly covered edge pixels: 2.3 to 7.1 becomes 2 to 8.
  IRect Box = {(INT32)math::Floor(ClampCoordinate(Device.Left)), (INT32)math::Floor(ClampCoordinate(Device.Top)),
               (INT32)math::Ceil(ClampCoordinate(Device.Right)), (INT32)math::Ceil(ClampCoordinate(Device.Bottom))};
  CoverageMask *Mask = NULL;
  // Intersect also shrinks Box to the current clip, and the mask is made at that size. An invalid
  // or empty path, or one outside the clip, leaves Mask null and so clips everything.
  if (R != NULL && P.IsValid() && !P.IsEmpty() && Box.Intersect(m_clipBounds)) {
    Mask = CoverageMask::Create(Box);
  }
  // A non-null Mask implies that R is non-null, so the order of this test protects the call.
  if (Mask == NULL || !R->FillPath(P, m_matrix, Box, TRUE, WriteSpansToMask, Mask)) {
    // Without a rasterizer or memory the area is unknown: clip it all
    // rather than draw outside it.
    if (Mask != NULL) {
      Mask->Release();
    }
    m_clipBounds = {};
    SetClipMask(NULL);
    return FALSE;
  }
  // Box lies within the old clip, so the old mask covers it and both shapes limit later drawing.
  if (m_clipMask != NULL) {
    Mask->Intersect(*m_clipMask);
  }
  m_clipBounds = Box;
  SetClipMask(Mask);
  // The canvas now holds its own reference, so the one from Create is dropped.
  Mask->Release();
  return TRUE;
}

BOOLEAN Canvas::GetDrawTarget(DrawTarget *T) const {
  if (m_bitmap == NULL || m_clipBounds.IsEmpty()) {
    return FALSE;
  }
  // The target borrows the bitmap and mask without taking references, so it must not outlive a
  // change to the canvas state.
  T->Target = m_bitmap;
  T->Clip = m_clipBounds;
  T->Clip.Intersect(m_bitmap->Bounds());
  T->ClipMask = m_clipMask;
  return !T->Clip.IsEmpty();
}

Pixel Canvas::ShapePixel(const Paint &P) {
  Color C = P.GetColor();
  if (P.GetColorFilter() != NULL) {
    // The filter sees the straight colour; premultiplying comes after it.
    C = P.GetColorFilter()->FilterColor(C);
  }
  return PremultiplyColor(C);
}

VOID Canvas::DrawPaint(const Paint &P) {
  DrawTarget T;
  if (!GetDrawTarget(&T)) {
    return;
  }
  Pixel Src = ShapePixel(P);
  for (INT32 Y = T.Clip.Top; Y < T.Clip.Bottom; Y++) {
    BlendSolidSpan(T, Y, T.Clip.Left, T.Clip.Right, Src, 255);
  }
}

// This is source-over too, so a translucent colour tints the clip area instead of replacing it.
VOID Canvas::DrawColor(Color C) { DrawPaint(Paint(C)); }

VOID Canvas::DrawBitmap(Bitmap *Source, Scalar X, Scalar Y, const Paint *P) {
  if (Source == NULL) {
    return;
  }
  DrawBitmapRect(Source, NULL, Rect::MakeXYWH(X, Y, (Scalar)Source->Width(), (Scalar)Source->Height()), P);
}

VOID Canvas::DrawBitmapRect(Bitmap *Source, const IRect *SourceRect, const Rect &Destination, const Paint *P) {
  DrawTarget T;
  if (Source == NULL || !GetDrawTarget(&T) || Destination.IsEmpty()) {
    return;
  }
  IRect From = SourceRect != NULL ? *SourceRect : Source->Bounds();
  if (From.IsEmpty()) {
    return;
  }
  // The mapping comes from the rectangle as given; only its part inside
  // the bitmap is drawn.
  Matrix ToDevice = m_matrix;
  // The steps apply to a source point in reverse order. With source columns 10 to 20 drawn to 100
  // to 150, column 12 becomes 2 after the origin shift, 10 after scaling by 5 and 110 after this
  // translation, before the canvas matrix acts.
  ToDevice.PreTranslate(Destination.Left, Destination.Top);
  // Widths in double: a wild source rectangle must not overflow.
  double FromWidth = (double)From.Right - From.Left, FromHeight = (double)From.Bottom - From.Top;
  ToDevice.PreScale((Scalar)(Destination.Width() / FromWidth), (Scalar)(Destination.Height() / FromHeight));
  // Negated as double because the lowest INT32 has no positive counterpart.
  ToDevice.PreTranslate((Scalar)-(double)From.Left, (Scalar)-(double)From.Top);
  IRect Inside = From;
  if (!Inside.Intersect(Source->Bounds())) {
    return;
  }
  UINT8 Alpha = P != NULL ? P->GetAlpha() : (UINT8)255;
  const ColorFilter *Filter = P != NULL ? P->GetColorFilter() : NULL;
  DrawBitmapMapped(T, *Source, Inside, ToDevice, Alpha, Filter);
}

VOID Canvas::DrawChar(UINT32 CodePoint, Scalar X, Scalar Baseline, const Paint &P) {
  Typeface *Face = P.GetTypeface();
  DrawTarget T;
  if (Face == NULL || !GetDrawTarget(&T)) {
    return;
  }
  // Glyphs are rendered upright at the device size.
  double Det = (double)m_matrix.ScaleX() * m_matrix.ScaleY() - (double)m_matrix.SkewX() * m_matrix.SkewY();
  // The root of the area scale gives one size for both axes: scaling by 2 and 8 gives 4, and a
  // pure rotation gives 1.
  double Scale = math::Sqrt(Det < 0 ? -Det : Det);
  // Written as a negation so that NaN is turned away along with zero.
  if (!(Scale > 0)) {
    return;
  }
  Scalar Size = (Scalar)(P.GetTextSize() * Scale);
  UINT32 Glyph = Face->CharToGlyph(CodePoint);
  if (P.GetTextAlign() != Paint::kAlignLeft) {
    GlyphMetrics Metrics;
    if (!Face->GetGlyphMetrics(Glyph, Size, &Metrics)) {
      return;
    }
    // The advance is 16.16 fixed point at device size, but X is still unmapped, so the scale is
    // divided out. An advance of 655360 at scale 2 is 5 units, and centring moves X left by 2.5.
    double Advance = Metrics.Advance / 65536.0 / Scale;
    X -= (Scalar)(P.GetTextAlign() == Paint::kAlignCenter ? Advance / 2 : Advance);
  }
  GlyphImage Image;
  if (!Face->GetGlyphImage(Glyph, Size, &Image) || Image.Coverage == NULL || Image.Width <= 0 ||
      Image.Height <= 0) {
    return;
  }
  Point Origin = m_matrix.MapPoint(X, Baseline);
  // The origin snaps to a whole pixel, so the glyph's coverage is used without resampling.
  INT32 Left = RoundToPixel(Origin.X) + Image.Left;
  INT32 Top = RoundToPixel(Origin.Y) + Image.Top;
  if (P.GetMaskFilter() == NULL) {
    BlendSolidCoverage(T, Left, Top, Image.Width, Image.Height, Image.Coverage, Image.RowBytes, ShapePixel(P));
    return;
  }
  Rect Bounds = Rect::MakeXYWH((Scalar)Left, (Scalar)Top, (Scalar)Image.Width, (Scalar)Image.Height);
  CoverageMask *Mask = CreateShapeMask(Bounds, P);
  if (Mask == NULL) {
    return;
  }
  const IRect &B = Mask->Bounds();
  for (INT32 Y = 0; Y < Image.Height; Y++) {
    const UINT8 *Src = Image.Coverage + (UINTN)Y * Image.RowBytes;
    for (INT32 Col = 0; Col < Image.Width; Col++) {
      INT32 Dx = Left + Col, Dy = Top + Y;
      // The mask is cut to the area near the clip, so parts of the glyph may lie outside it.
      if (B.Contains(Dx, Dy)) {
        Mask->Row(Dy)[Dx - B.Left] = Src[Col];
      }
    }
  }
  BlendShapeMask(Mask, P);
  Mask->Release();
}

CoverageMask *Canvas::CreateShapeMask(const Rect &DeviceBounds, const Paint &P) const {
  DrawTarget T;
  if (!GetDrawTarget(&T)) {
    return NULL;
  }
  INT32 Margin = P.GetMaskFilter() != NULL ? P.GetMaskFilter()->Margin() : 0;
  // The margin leaves room for the filter to spread ink beyond the shape.
  IRect Box = {(INT32)math::Floor(ClampCoordinate(DeviceBounds.Left)) - Margin,
               (INT32)math::Floor(ClampCoordinate(DeviceBounds.Top)) - Margin,
               (INT32)math::Ceil(ClampCoordinate(DeviceBounds.Right)) + Margin,
               (INT32)math::Ceil(ClampCoordinate(DeviceBounds.Bottom)) + Margin};
  // Ink further than the reach from the clip cannot blur into it.
  IRect Reach = {T.Clip.Left - Margin, T.Clip.Top - Margin, T.Clip.Right + Margin, T.Clip.Bottom + Margin};
  // With a margin of 3 and a clip starting at 10, ink is kept from 7 on. Null means nothing to
  // draw, as it does for a failed creation, so callers simply stop.
  if (!Box.Intersect(Reach)) {
    return NULL;
  }
  return CoverageMask::Create(Box);
}

VOID Canvas::BlendShapeMask(CoverageMask *Mask, const Paint &P) {
  DrawTarget T;
  if (Mask == NULL || !GetDrawTarget(&T)) {
    return;
  }
  // The filter works on the caller's mask in place, and a failure draws nothing. Bounds and data
  // are read only afterwards, so the blend uses the filtered state.
  if (P.GetMaskFilter() != NULL && !P.GetMaskFilter()->FilterMask(Mask)) {
    return;
  }
  const IRect &B = Mask->Bounds();
  BlendSolidCoverage(T, B.Left, B.Top, B.Width(), B.Height(), Mask->Data(), Mask->RowBytes(), ShapePixel(P));
}

}  // namespace gfx
