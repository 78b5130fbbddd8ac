// A canvas draws into a bitmap through a matrix and a clip, both saved and
// restored together.
//
//   Canvas *C = Canvas::Create(Backbuffer);
//   C->Save();
//   C->ClipRect(Rect::MakeXYWH(100, 100, 210, 50));
//   C->Rotate(90, 205, 125);            // clockwise about (205, 125)
//   C->DrawBitmap(Surface, 100, 100, NULL);
//   C->Restore();
//
// Every operation clips to the bitmap and to the clip: empty or negative
// rectangles, coordinates far outside, a null or missing bitmap and zero
// sizes draw nothing and never write outside the pixels. Source-over
// blending in premultiplied form, d = s + d * (255 - sa) / 255 with the
// division rounded exactly; opaque sources copy exactly.
//
// Reference counted; the canvas holds a reference to its bitmap.
#pragma once

#include "gfx/Forward.h"
#include "gfx/GfxTypes.h"
#include "gfx/Matrix.h"
#include "platform/Library/PoolArray.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class CoverageMask;
struct DrawTarget;

class Canvas : public RefCounted {
 public:
  enum PointMode : UINT8 {
    // The points joined into one polyline (the only mode there is).
    kPolygonMode,
  };

  // A canvas on Target, which may be null (a canvas without a device draws
  // nothing until SetBitmap). Null when memory is short.
  static Canvas *Create(Bitmap *Target = NULL);

  // Takes a reference to Target (dropping the old one) and resets the
  // matrix, the clip and the saved states.
  VOID SetBitmap(Bitmap *Target);
  Bitmap *GetBitmap() const { return m_bitmap; }

  //
  // State.
  //
  // Saves the matrix and the clip; returns the save count before the save.
  INT32 Save();
  // Back to the state of the matching Save; without one, nothing.
  VOID Restore();
  INT32 GetSaveCount() const { return m_saveCount; }
  VOID RestoreToCount(INT32 Count);

  VOID Translate(Scalar Dx, Scalar Dy);
  VOID Scale(Scalar Sx, Scalar Sy);
  // Degrees clockwise on the screen about (Px, Py).
  VOID Rotate(Scalar Degrees, Scalar Px = 0, Scalar Py = 0);
  VOID Concat(const Matrix &M);
  VOID SetMatrix(const Matrix &M) { m_matrix = M; }
  VOID ResetMatrix() { m_matrix = Matrix(); }
  const Matrix &GetTotalMatrix() const { return m_matrix; }

  // Intersects the clip with the rectangle (through the matrix); TRUE when
  // something is left to draw into.
  BOOLEAN ClipRect(const Rect &R);
  // Intersects the clip with the path's area (non-zero rule, anti-aliased).
  BOOLEAN ClipPath(const Path &P);
  // The device pixels the clip leaves (empty when nothing is drawable).
  IRect GetClipBounds() const { return m_clipBounds; }
  BOOLEAN IsClipEmpty() const { return m_clipBounds.IsEmpty(); }

  //
  // Drawing.
  //
  // The paint over the whole clip.
  VOID DrawPaint(const Paint &P);
  VOID DrawColor(Color C);
  // Filled, or with a stroke style a frame StrokeWidth wide centred on the
  // edges (0: one device pixel along the inside of the edges).
  VOID DrawRect(const Rect &R, const Paint &P);
  // Filled or stroked with elliptic corners.
  VOID DrawRoundRect(const Rect &R, Scalar Rx, Scalar Ry, const Paint &P);
  // The bitmap with its top-left corner at (X, Y); Paint may be null.
  VOID DrawBitmap(Bitmap *Source, Scalar X, Scalar Y, const Paint *P);
  // The source rectangle (the whole bitmap when null, clipped to it)
  // mapped onto Destination: copied 1:1 when the mapping is a whole-pixel
  // translation, else sampled bilinearly (stretched or rotated).
  VOID DrawBitmapRect(Bitmap *Source, const IRect *SourceRect, const Rect &Destination, const Paint *P);
  // The points joined into one polyline, stroked with the paint's width.
  VOID DrawPoints(PointMode Mode, UINTN Count, const Point *Points, const Paint &P);
  VOID DrawLine(Scalar X0, Scalar Y0, Scalar X1, Scalar Y1, const Paint &P);
  // Filled (non-zero rule) or stroked.
  VOID DrawPath(const Path &Shape, const Paint &P);
  // One character with its origin at (X, Baseline) as the paint's text
  // align places it, in the paint's typeface and text size; nothing
  // without a typeface.
  VOID DrawChar(UINT32 CodePoint, Scalar X, Scalar Baseline, const Paint &P);

 private:
  struct SavedState {
    Matrix Transform;
    IRect ClipBounds;
    CoverageMask *ClipMask;  // a reference held by the saved state
  };

  Canvas() = default;
  ~Canvas() override;

  VOID ResetState();
  VOID SetClipMask(CoverageMask *Mask);
  VOID ClipDeviceRect(const Rect &Device);
  // FALSE when there is nothing to draw into.
  BOOLEAN GetDrawTarget(DrawTarget *Target) const;
  // The paint's colour through its colour filter, premultiplied.
  static Pixel ShapePixel(const Paint &P);
  // Fills Shape mapped by Transform through the rasterizer, with the
  // paint's mask filter.
  VOID FillShape(const Path &Shape, const Matrix &Transform, const Paint &P);
  // Strokes a device-space path DeviceWidth wide and fills the outline.
  VOID StrokeDeviceShape(const Path &DeviceShape, Scalar DeviceWidth, const Paint &P);
  // The stroke width of P in device pixels (a hairline is 1).
  Scalar DeviceStrokeWidth(const Paint &P) const;
  // Device rectangles (disjoint), filled with the paint's mask filter.
  VOID FillDeviceRects(const Rect *Rects, UINTN Count, const Paint &P);
  // Blends a coverage mask of the shape in the paint's colour after the
  // paint's mask filter.
  VOID BlendShapeMask(CoverageMask *Mask, const Paint &P);
  // A mask over the device bounds of a shape, grown by the mask filter's
  // reach and limited to where that reach can touch the clip; null when
  // empty or out of memory.
  CoverageMask *CreateShapeMask(const Rect &DeviceBounds, const Paint &P) const;

  Bitmap *m_bitmap = NULL;
  Matrix m_matrix;
  IRect m_clipBounds = {};
  // The coverage of a path clip, within m_clipBounds; null for a plain
  // rectangle clip.
  CoverageMask *m_clipMask = NULL;
  PoolArray<SavedState> m_saved;
  INT32 m_saveCount = 1;
  // Saves whose state could not be stored (no memory): their restores only
  // count down, so saves and restores stay balanced.
  INT32 m_lostSaves = 0;
};

}  // namespace gfx
