/*
 * Connects FreeType to the pool allocator and to the layer's paths. OpenFreeType fills in the
 * memory callbacks before it creates the library, since FreeType allocates through them from the
 * start. OutlineToPath walks an outline with four callbacks that share a DecomposeState and append
 * to the path, turning 26.6 units into pixels; ToFixed26Dot6 goes the other way.
 */
#include "gfx/FreeTypeLibrary.h"

#include FT_MODULE_H

#include "gfx/Path.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

// Coordinates beyond this many pixels are clamped: the smooth rasterizer
// keeps 8 fraction bits in a long, which is 32 bits on the UEFI target.
constexpr double kMaxCoordinate = 65536.0;

VOID *PoolAlloc(FT_Memory, long Size) { return Size > 0 ? AllocateZeroPool((UINTN)Size) : NULL; }

VOID PoolFree(FT_Memory, VOID *Block) {
  if (Block != NULL) {
    FreePool(Block);
  }
}

VOID *PoolRealloc(FT_Memory, long CurrentSize, long NewSize, VOID *Block) {
  return ReallocatePoolZeroed(Block, (UINTN)CurrentSize, (UINTN)NewSize);
}

// Last stays in 26.6 units as FreeType delivered it, because ConicTo needs the segment's start
// point and the callback does not receive it.
struct DecomposeState {
  Path *Result;
  FT_Vector Last;
  BOOLEAN Open;
};

constexpr double kFromFixed = 1.0 / 64;

int MoveTo(const FT_Vector *To, VOID *User) {
  DecomposeState *S = static_cast<DecomposeState *>(User);
  // FreeType has no callback for the end of a contour, so the next move closes the previous one
  // and OutlineToPath closes the last.
  if (S->Open) {
    S->Result->Close();
  }
  S->Result->MoveTo((Scalar)(To->x * kFromFixed), (Scalar)(To->y * kFromFixed));
  S->Last = *To;
  S->Open = TRUE;
  return 0;
}

int LineTo(const FT_Vector *To, VOID *User) {
  DecomposeState *S = static_cast<DecomposeState *>(User);
  S->Result->LineTo((Scalar)(To->x * kFromFixed), (Scalar)(To->y * kFromFixed));
  S->Last = *To;
  return 0;
}

// A quadratic segment is the cubic with control points 2/3 of the way
// to its control point.
int ConicTo(const FT_Vector *Control, const FT_Vector *To, VOID *User) {
  DecomposeState *S = static_cast<DecomposeState *>(User);
  // Worked through in X: start 0, control 96 and end 192 give cubic controls 64 and 128, so the
  // path gets 1, 2 and 3 pixels.
  double X0 = S->Last.x, Y0 = S->Last.y;
  double Cx = Control->x, Cy = Control->y;
  double X3 = To->x, Y3 = To->y;
  S->Result->CubicTo((Scalar)((X0 + 2 * (Cx - X0) / 3) * kFromFixed), (Scalar)((Y0 + 2 * (Cy - Y0) / 3) * kFromFixed),
                     (Scalar)((X3 + 2 * (Cx - X3) / 3) * kFromFixed), (Scalar)((Y3 + 2 * (Cy - Y3) / 3) * kFromFixed),
                     (Scalar)(X3 * kFromFixed), (Scalar)(Y3 * kFromFixed));
  S->Last = *To;
  return 0;
}

int CubicTo(const FT_Vector *Control1, const FT_Vector *Control2, const FT_Vector *To, VOID *User) {
  DecomposeState *S = static_cast<DecomposeState *>(User);
  S->Result->CubicTo((Scalar)(Control1->x * kFromFixed), (Scalar)(Control1->y * kFromFixed),
                     (Scalar)(Control2->x * kFromFixed), (Scalar)(Control2->y * kFromFixed),
                     (Scalar)(To->x * kFromFixed), (Scalar)(To->y * kFromFixed));
  S->Last = *To;
  return 0;
}

}  // namespace

BOOLEAN OpenFreeType(FreeTypeInstance *Instance) {
  Instance->Memory.user = NULL;
  Instance->Memory.alloc = PoolAlloc;
  Instance->Memory.free = PoolFree;
  Instance->Memory.realloc = PoolRealloc;
  Instance->Library = NULL;
  if (FT_New_Library(&Instance->Memory, &Instance->Library) != 0) {
    // A null library makes a later CloseFreeType do nothing.
    Instance->Library = NULL;
    return FALSE;
  }
  FT_Add_Default_Modules(Instance->Library);
  return TRUE;
}

VOID CloseFreeType(FreeTypeInstance *Instance) {
  if (Instance->Library != NULL) {
    FT_Done_Library(Instance->Library);
    Instance->Library = NULL;
  }
}

BOOLEAN OutlineToPath(FT_Outline *Outline, Path *Result) {
  // The two zeros are FreeType's shift and delta, so coordinates reach the callbacks unchanged.
  static const FT_Outline_Funcs kFuncs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  DecomposeState State = {Result, {0, 0}, FALSE};
  if (FT_Outline_Decompose(Outline, &kFuncs, &State) != 0) {
    return FALSE;
  }
  if (State.Open) {
    Result->Close();
  }
  // The callbacks return 0 even when the path fails to grow, so that failure shows only here.
  return Result->IsValid();
}

FT_Pos ToFixed26Dot6(double Coordinate) {
  if (!(Coordinate > -kMaxCoordinate)) {
    Coordinate = -kMaxCoordinate;  // NaN too
  } else if (Coordinate > kMaxCoordinate) {
    Coordinate = kMaxCoordinate;
  }
  double Scaled = Coordinate * 64;
  // The cast truncates toward zero, so half is added away from zero: 1.01 scales to 64.64 and
  // gives 65, and -1.01 gives -65.
  return (FT_Pos)(Scaled < 0 ? Scaled - 0.5 : Scaled + 0.5);
}

}  // namespace gfx
