// Strokes through FreeType's stroker: each contour of the path becomes a
// sub-path (open ones with butt caps, closed ones joined all round), and
// the stroker's outline comes back as a fillable path.
#include <ft2build.h>
#include FT_STROKER_H

#include "gfx/FreeTypeLibrary.h"
#include "gfx/FreeTypeRasterizer.h"
#include "gfx/Path.h"

namespace gfx {

namespace {

// Miters longer than this many half widths are cut flat (16.16).
constexpr FT_Fixed kMiterLimit = 4 << 16;

FT_Vector ToVector(const Point &P) { return {ToFixed26Dot6(P.X), ToFixed26Dot6(P.Y)}; }

// The contour starting at verb First is open unless a close ends it.
BOOLEAN IsOpenContour(const Path &Shape, UINTN First) {
  for (UINTN I = First + 1; I < Shape.VerbCount(); I++) {
    Path::Verb V = Shape.VerbAt(I);
    if (V == Path::kVerbClose) {
      return FALSE;
    }
    if (V == Path::kVerbMove) {
      return TRUE;
    }
  }
  return TRUE;
}

BOOLEAN FeedStroker(FT_Stroker Stroker, const Path &Shape) {
  const Point *Pts = Shape.Points();
  UINTN Source = 0;
  BOOLEAN InContour = FALSE;
  for (UINTN I = 0; I < Shape.VerbCount(); I++) {
    FT_Error Error = 0;
    switch (Shape.VerbAt(I)) {
      case Path::kVerbMove: {
        if (InContour) {
          Error = FT_Stroker_EndSubPath(Stroker);
        }
        FT_Vector To = ToVector(Pts[Source++]);
        if (Error == 0) {
          Error = FT_Stroker_BeginSubPath(Stroker, &To, IsOpenContour(Shape, I) ? 1 : 0);
        }
        InContour = TRUE;
        break;
      }
      case Path::kVerbLine: {
        FT_Vector To = ToVector(Pts[Source++]);
        Error = FT_Stroker_LineTo(Stroker, &To);
        break;
      }
      case Path::kVerbCubic: {
        FT_Vector C1 = ToVector(Pts[Source]), C2 = ToVector(Pts[Source + 1]), To = ToVector(Pts[Source + 2]);
        Source += 3;
        Error = FT_Stroker_CubicTo(Stroker, &C1, &C2, &To);
        break;
      }
      case Path::kVerbClose:
        Error = FT_Stroker_EndSubPath(Stroker);
        InContour = FALSE;
        break;
    }
    if (Error != 0) {
      return FALSE;
    }
  }
  return !InContour || FT_Stroker_EndSubPath(Stroker) == 0;
}

}  // namespace

BOOLEAN FreeTypeRasterizer::StrokePath(const Path &Shape, Scalar Width, Path *Outline) {
  if (!Shape.IsValid() || Shape.IsEmpty() || !(Width > 0)) {
    return FALSE;
  }
  FT_Stroker Stroker = NULL;
  if (FT_Stroker_New(m_freeType->Library, &Stroker) != 0) {
    return FALSE;
  }
  FT_Stroker_Set(Stroker, ToFixed26Dot6(Width / 2), FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_MITER_VARIABLE,
                 kMiterLimit);
  BOOLEAN Done = FALSE;
  FT_UInt PointCount = 0, ContourCount = 0;
  if (FeedStroker(Stroker, Shape) && FT_Stroker_GetCounts(Stroker, &PointCount, &ContourCount) == 0) {
    FT_Outline Result = {};
    if (PointCount == 0) {
      Done = TRUE;  // nothing to fill (a zero-length line)
    } else if (FT_Outline_New(m_freeType->Library, PointCount, (FT_Int)ContourCount, &Result) == 0) {
      Result.n_points = 0;
      Result.n_contours = 0;
      FT_Stroker_Export(Stroker, &Result);
      Done = OutlineToPath(&Result, Outline);
      FT_Outline_Done(m_freeType->Library, &Result);
    }
  }
  FT_Stroker_Done(Stroker);
  return Done;
}

}  // namespace gfx
