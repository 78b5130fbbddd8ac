/*
 * Holds the single registered rasterizer without owning it; null until one is registered.
 */
#include "gfx/Rasterizer.h"

namespace gfx {

namespace {

Rasterizer *mRasterizer = NULL;

}  // namespace

VOID RegisterRasterizer(Rasterizer *Implementation) { mRasterizer = Implementation; }

Rasterizer *GetRasterizer() { return mRasterizer; }

}  // namespace gfx
