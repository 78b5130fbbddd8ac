// Path filling through FreeType's smooth rasterizer in direct mode: the
// spans come to a callback, clipped to a box, and go on to the sink.
#include "gfx/FreeTypeRasterizer.h"

#include "gfx/FreeTypeLibrary.h"
#include "gfx/Matrix.h"
#include "gfx/Path.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

// Span x coordinates are 16-bit in the rasterizer.
constexpr INT32 kMinSpanCoordinate = -32768;
constexpr INT32 kMaxSpanCoordinate = 32767;
// Without anti-aliasing a pixel is inside when at least half covered.
constexpr UINT8 kAliasedThreshold = 128;
// Spans are handed on in batches of this many.
constexpr UINTN kSpanBatch = 32;

// Reaches RelaySpans through FreeType's user pointer. It sits on FillPath's stack, so it is good
// only while the render call runs.
struct SpanRelay {
  SpanSink Sink;
  VOID *Context;
  BOOLEAN AntiAlias;
};

// FreeType calls this during the render with spans of scanline Y. The batch is on the stack and
// reused, so the sink must be done with it when it returns. A call with 70 kept spans reaches the
// sink as 32, 32 and 6.
VOID RelaySpans(int Y, int Count, const FT_Span *Spans, VOID *User) {
  const SpanRelay *Relay = static_cast<const SpanRelay *>(User);
  CoverageSpan Batch[kSpanBatch];
  UINTN Used = 0;
  for (int I = 0; I < Count; I++) {
    UINT8 Coverage = Spans[I].coverage;
    if (!Relay->AntiAlias) {
      if (Coverage < kAliasedThreshold) {
        continue;
      }
      // A kept pixel becomes fully opaque: coverage 127 was skipped above, 128 goes on as 255.
      Coverage = 255;
    }
    Batch[Used++] = {(INT32)Spans[I].x, (UINT16)Spans[I].len, Coverage};
    if (Used == kSpanBatch) {
      Relay->Sink(Relay->Context, Y, Batch, Used);
      Used = 0;
    }
  }
  if (Used != 0) {
    Relay->Sink(Relay->Context, Y, Batch, Used);
  }
}

// Counts what an outline of Shape needs: one contour per move.
VOID CountOutline(const Path &Shape, UINTN *Points, UINTN *Contours) {
  *Points = 0;
  *Contours = 0;
  // FillPath sizes its arrays by these counts, so they must agree with what its loop writes. A
  // move, a cubic and a close give 4 points and 1 contour.
  for (UINTN I = 0; I < Shape.VerbCount(); I++) {
    switch (Shape.VerbAt(I)) {
      case Path::kVerbMove: (*Contours)++; (*Points)++; break;
      case Path::kVerbLine: (*Points)++; break;
      case Path::kVerbCubic: *Points += 3; break;
      case Path::kVerbClose: break;
    }
  }
}

}  // namespace

FreeTypeRasterizer *FreeTypeRasterizer::Create() {
  FreeTypeRasterizer *R = new FreeTypeRasterizer();
  if (R == NULL) {
    return NULL;
  }
  R->m_freeType = static_cast<FreeTypeInstance *>(AllocateZeroPool(sizeof(FreeTypeInstance)));
  // Release runs the destructor, which handles a null instance and also closes one whose
  // OpenFreeType failed.
  if (R->m_freeType == NULL || !OpenFreeType(R->m_freeType)) {
    R->Release();
    return NULL;
  }
  return R;
}

FreeTypeRasterizer::~FreeTypeRasterizer() {
  if (m_freeType != NULL) {
    CloseFreeType(m_freeType);
    FreePool(m_freeType);
  }
}

BOOLEAN FreeTypeRasterizer::FillPath(const Path &Shape, const Matrix &Transform, const IRect &ClipBox,
                                     BOOLEAN AntiAlias, SpanSink Sink, VOID *Context) {
  IRect Box = ClipBox;
  // Keeps the clip edges within a 16-bit span x. An empty clip box ends here too; nothing to draw
  // counts as success.
  if (!Box.Intersect(IRect{kMinSpanCoordinate, kMinSpanCoordinate, kMaxSpanCoordinate, kMaxSpanCoordinate})) {
    return TRUE;
  }
  UINTN PointCount, ContourCount;
  CountOutline(Shape, &PointCount, &ContourCount);
  if (PointCount == 0) {
    return TRUE;
  }
  // The outline's arrays are 16-bit indexed.
  if (PointCount > 0x7FFF || ContourCount > 0x7FFF) {
    return FALSE;
  }
  FT_Outline Outline = {};
  Outline.points = static_cast<FT_Vector *>(AllocateZeroPool(PointCount * sizeof(FT_Vector)));
  Outline.tags = static_cast<char *>(AllocateZeroPool(PointCount));
  Outline.contours = static_cast<short *>(AllocateZeroPool(ContourCount * sizeof(short)));
  BOOLEAN Done = FALSE;
  if (Outline.points != NULL && Outline.tags != NULL && Outline.contours != NULL) {
    const Point *Pts = Shape.Points();
    UINTN Source = 0;
    short N = 0;
    // The first move brings this to 0, so a path has to begin with a move for the end index below
    // to be valid.
    short Contour = -1;
    for (UINTN I = 0; I < Shape.VerbCount(); I++) {
      Path::Verb V = Shape.VerbAt(I);
      // A close carries no point, and FreeType joins a contour's last point to its first by
      // itself.
      if (V == Path::kVerbClose) {
        continue;
      }
      if (V == Path::kVerbMove) {
        Contour++;
      }
      UINTN Count = V == Path::kVerbCubic ? 3 : 1;
      for (UINTN K = 0; K < Count; K++) {
        Point D = Transform.MapPoint(Pts[Source].X, Pts[Source].Y);
        Source++;
        Outline.points[N].x = ToFixed26Dot6(D.X);
        Outline.points[N].y = ToFixed26Dot6(D.Y);
        // A cubic's points are tagged CUBIC, CUBIC, ON; the single point of a move or line is ON.
        Outline.tags[N] = (char)(K + 1 < Count ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_ON);
        N++;
      }
      // Index of the contour's last point so far, rewritten after each verb: a move and two lines
      // store 0, 1, then 2.
      Outline.contours[Contour] = (short)(N - 1);
    }
    Outline.n_points = N;
    Outline.n_contours = (short)(Contour + 1);
    Outline.flags = FT_OUTLINE_NONE;  // non-zero winding

    SpanRelay Relay = {Sink, Context, AntiAlias};
    FT_Raster_Params Params = {};
    Params.source = &Outline;
    // Direct mode draws into no bitmap, so the target stays null. The clip flag makes FreeType use
    // clip_box, which is in whole pixels, unlike the 26.6 points.
    Params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    Params.gray_spans = RelaySpans;
    Params.user = &Relay;
    Params.clip_box.xMin = Box.Left;
    Params.clip_box.yMin = Box.Top;
    Params.clip_box.xMax = Box.Right;
    Params.clip_box.yMax = Box.Bottom;
    // Spans sent before a failure have already reached the sink, so FALSE does not mean that
    // nothing was drawn.
    Done = FT_Outline_Render(m_freeType->Library, &Outline, &Params) == 0;
  }
  if (Outline.points != NULL) {
    FreePool(Outline.points);
  }
  if (Outline.tags != NULL) {
    FreePool(Outline.tags);
  }
  if (Outline.contours != NULL) {
    FreePool(Outline.contours);
  }
  return Done;
}

}  // namespace gfx
