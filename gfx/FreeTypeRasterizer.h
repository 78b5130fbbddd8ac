// The rasterizer over FreeType: its smooth renderer fills paths with
// anti-aliased coverage spans (non-zero rule) straight into the layer's
// blending, and its stroker turns lines and polylines into outlines.
//
//   FreeTypeRasterizer *R = FreeTypeRasterizer::Create();
//   if (R != NULL) RegisterRasterizer(R);
//   ...
//   RegisterRasterizer(NULL);
//   R->Release();
//
// Reference counted; it must stay registered no longer than it lives.
#pragma once

#include "gfx/Rasterizer.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

struct FreeTypeInstance;

class FreeTypeRasterizer : public Rasterizer, public RefCounted {
 public:
  // Null when FreeType cannot start (memory).
  static FreeTypeRasterizer *Create();

  BOOLEAN FillPath(const Path &Shape, const Matrix &Transform, const IRect &ClipBox, BOOLEAN AntiAlias,
                   SpanSink Sink, VOID *Context) override;
  BOOLEAN StrokePath(const Path &Shape, Scalar Width, Path *Outline) override;

 private:
  FreeTypeRasterizer() = default;
  ~FreeTypeRasterizer() override;

  FreeTypeInstance *m_freeType = NULL;
};

}  // namespace gfx
