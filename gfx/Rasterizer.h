// The rasterizer turns paths into coverage spans; the stroker turns a
// line, polyline or outline into a fillable path. The implementation over
// the font library's smooth renderer and stroker registers itself; without
// one, shapes that need it (paths, round rectangles, rotated rectangles,
// slanted lines, path clips other than rectangles) draw nothing.
//
// This header is internal to the layer.
#pragma once

#include "gfx/GfxTypes.h"

namespace gfx {

class Matrix;
class Path;

// A run of pixels [X, X + Length) on row Y with one coverage (0-255).
struct CoverageSpan {
  INT32 X;
  UINT16 Length;
  UINT8 Coverage;
};

// Receives the spans of one row, left to right, clipped to the box.
typedef VOID (*SpanSink)(VOID *Context, INT32 Y, const CoverageSpan *Spans, UINTN Count);

class Rasterizer {
 public:
  // Fills Shape mapped by Transform with the non-zero rule, giving the
  // spans inside ClipBox; anti-aliased coverage, or 0/255 at pixel centres
  // when AntiAlias is FALSE. FALSE when it could not (memory).
  virtual BOOLEAN FillPath(const Path &Shape, const Matrix &Transform, const IRect &ClipBox, BOOLEAN AntiAlias,
                           SpanSink Sink, VOID *Context) = 0;
  // The outline of Shape stroked Width wide (butt caps, miter joins),
  // appended to Outline; open contours stay open, closed ones are joined.
  virtual BOOLEAN StrokePath(const Path &Shape, Scalar Width, Path *Outline) = 0;

 protected:
  ~Rasterizer() = default;
};

// Null removes it. The object must outlive its registration.
VOID RegisterRasterizer(Rasterizer *Implementation);
Rasterizer *GetRasterizer();

}  // namespace gfx
