#include "gfx/BitmapBlit.h"

#include "gfx/Bitmap.h"
#include "gfx/ColorFilter.h"
#include "gfx/CoverageMask.h"
#include "gfx/GfxMath.h"
#include "gfx/Matrix.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

// A translation this close to whole pixels is taken as whole: float
// round-off must not turn a copy into a resampling.
constexpr double kWholePixelTolerance = 1.0 / 1024;
constexpr double kFixedOne = 65536.0;
// Bounds for the fixed-point walk so that no step can overflow.
constexpr double kMaxFixedPosition = 1LL << 46;
constexpr double kMaxFixedStep = 1LL << 24;

// Where one destination column samples its source row.
struct ColumnSample {
  INT32 Xa;
  INT32 Xb;
  UINT32 Fx;
};

struct RowOutput {
  UINT8 Alpha;
  const ColorFilter *Filter;
  // Samples of an opaque bitmap are opaque: with nothing else to apply
  // they are copied.
  BOOLEAN CopyOpaque;
};

// Filters, scales and blends Count pixels of Row (a scratch buffer) onto
// the target at (X, Y).
VOID FinishRow(const DrawTarget &T, const RowOutput &Out, INT32 X, INT32 Y, Pixel *Row, INT32 Count) {
  if (Out.Filter != NULL) {
    Out.Filter->FilterPixels(Row, (UINTN)Count);
  }
  Pixel *Dst = T.Target->Row(Y) + X;
  if (Out.CopyOpaque && T.ClipMask == NULL) {
    __builtin_memcpy(Dst, Row, (UINTN)Count * sizeof(Pixel));
  } else if (T.ClipMask != NULL) {
    BlendRowCoverage(Dst, Row, Count, Out.Alpha, T.ClipMask->Row(Y) + (X - T.ClipMask->Bounds().Left));
  } else {
    BlendRowAlpha(Dst, Row, Count, Out.Alpha);
  }
}

VOID CopyOneToOne(const DrawTarget &T, const Bitmap &Source, const IRect &SourceRect, INT32 Dx, INT32 Dy,
                  const RowOutput &Out) {
  IRect Area = {SourceRect.Left + Dx, SourceRect.Top + Dy, SourceRect.Right + Dx, SourceRect.Bottom + Dy};
  if (!Area.Intersect(T.Clip)) {
    return;
  }
  INT32 Count = Area.Width();
  BOOLEAN Direct = Out.Filter == NULL && T.ClipMask == NULL;
  BOOLEAN Copy = Direct && Out.Alpha == 255 && Source.IsOpaque();
  Pixel Scratch[kChunkPixels];
  for (INT32 Y = Area.Top; Y < Area.Bottom; Y++) {
    const Pixel *Src = Source.Row(Y - Dy) + (Area.Left - Dx);
    Pixel *Dst = T.Target->Row(Y) + Area.Left;
    if (Copy) {
      __builtin_memmove(Dst, Src, (UINTN)Count * sizeof(Pixel));
    } else if (Direct) {
      BlendRowAlpha(Dst, Src, Count, Out.Alpha);
    } else {
      for (INT32 Done = 0; Done < Count; Done += kChunkPixels) {
        INT32 N = Count - Done < kChunkPixels ? Count - Done : kChunkPixels;
        __builtin_memcpy(Scratch, Src + Done, (UINTN)N * sizeof(Pixel));
        FinishRow(T, Out, Area.Left + Done, Y, Scratch, N);
      }
    }
  }
}

// A + (B - A) * F / 256 per component, rounded; F = 0 gives A exactly.
inline Pixel Lerp(Pixel A, Pixel B, UINT32 F) {
  UINT32 G = 256 - F;
  UINT32 Rb = ((A & kLaneMask) * G + (B & kLaneMask) * F + 0x00800080) >> 8;
  UINT32 Ag = ((A >> 8) & kLaneMask) * G + ((B >> 8) & kLaneMask) * F + 0x00800080;
  return (Rb & kLaneMask) | (Ag & ~kLaneMask);
}

// Lerp of four pixel pairs, each with its own F.
inline U32x4 Lerp4(U32x4 A, U32x4 B, U32x4 F) {
  U32x4 G = 256 - F;
  U16x8 Gl = (U16x8)(G | (G << 16)), Fl = (U16x8)(F | (F << 16));
  U16x8 Rb = ((U16x8)(A & kLaneMask) * Gl + (U16x8)(B & kLaneMask) * Fl + 128) >> 8;
  U16x8 Ag = ((U16x8)((A >> 8) & kLaneMask) * Gl + (U16x8)((B >> 8) & kLaneMask) * Fl + 128) >> 8;
  return (U32x4)Rb | ((U32x4)Ag << 8);
}

// The range of device x (pixel centres at x + 0.5) where Low <= P * xc + Q < High.
BOOLEAN SolveSpan(double P, double Q, double Low, double High, double *From, double *To) {
  if (P == 0) {
    if (Q >= Low && Q < High) {
      return TRUE;
    }
    return FALSE;
  }
  double A = (Low - Q) / P, B = (High - Q) / P;
  if (P < 0) {
    double Swap = A;
    A = B;
    B = Swap;
  }
  *From = A > *From ? A : *From;
  *To = B < *To ? B : *To;
  return *From < *To;
}

INT64 ToFixed(double V, double Limit) {
  // NaN goes to the low end like every other out-of-range value.
  if (!(V > -Limit)) {
    V = -Limit;
  } else if (V > Limit) {
    V = Limit;
  }
  return (INT64)math::Floor(V * kFixedOne + 0.5);
}

// Bilinear sampling along device rows through the inverse matrix. Every
// sample index is clamped into SourceRect, so no read leaves it.
VOID Resample(const DrawTarget &T, const Bitmap &Source, const IRect &SourceRect, const Matrix &Inverse,
              const RowOutput &Out, BOOLEAN Rotated, const IRect &DeviceBounds) {
  IRect Rows = DeviceBounds;
  if (!Rows.Intersect(T.Clip)) {
    return;
  }
  double A = Inverse.ScaleX(), B = Inverse.SkewX(), C = Inverse.TransX();
  double D = Inverse.SkewY(), E = Inverse.ScaleY(), F = Inverse.TransY();
  INT64 StepU = ToFixed(A, kMaxFixedStep);
  INT64 StepV = ToFixed(D, kMaxFixedStep);
  INT32 MinX = SourceRect.Left, MaxX = SourceRect.Right - 1;
  INT32 MinY = SourceRect.Top, MaxY = SourceRect.Bottom - 1;
  Pixel Scratch[kChunkPixels];
  // Without rotation every row samples the same columns: they are worked
  // out once. Without memory for the table each row works them out itself.
  ColumnSample *Columns = NULL;
  INT32 ColumnsFrom = 0, ColumnsTo = 0;
  if (!Rotated) {
    Columns = static_cast<ColumnSample *>(AllocateZeroPool((UINTN)Rows.Width() * sizeof(ColumnSample)));
  }
  for (INT32 Y = Rows.Top; Y < Rows.Bottom; Y++) {
    double Yc = Y + 0.5;
    // u = A xc + (B yc + C), v = D xc + (E yc + F).
    double From = T.Clip.Left - 1, To = T.Clip.Right + 1;
    if (!SolveSpan(A, B * Yc + C, SourceRect.Left, SourceRect.Right, &From, &To) ||
        !SolveSpan(D, E * Yc + F, SourceRect.Top, SourceRect.Bottom, &From, &To)) {
      continue;
    }
    // Centres xc in [From, To): x from ceil(From - 0.5) to ceil(To - 0.5).
    INT32 X0 = (INT32)math::Ceil(From - 0.5), X1 = (INT32)math::Ceil(To - 0.5);
    X0 = X0 < Rows.Left ? Rows.Left : X0;
    X1 = X1 > Rows.Right ? Rows.Right : X1;
    if (X0 >= X1) {
      continue;
    }
    double Xc = X0 + 0.5;
    // Sample positions are pixel centres: 0.5 back to the pixel grid.
    INT64 U = ToFixed(A * Xc + B * Yc + C - 0.5, kMaxFixedPosition);
    INT64 V = ToFixed(D * Xc + E * Yc + F - 0.5, kMaxFixedPosition);
    const Pixel *Row0 = NULL;
    const Pixel *Row1 = NULL;
    UINT32 Fy = 0;
    if (!Rotated) {
      INT64 Iy = V >> 16;
      Fy = (UINT32)((V >> 8) & 0xFF);
      INT32 Y0 = Iy < MinY ? MinY : Iy > MaxY ? MaxY : (INT32)Iy;
      INT32 Y1 = Iy + 1 < MinY ? MinY : Iy + 1 > MaxY ? MaxY : (INT32)(Iy + 1);
      Row0 = Source.Row(Y0);
      Row1 = Source.Row(Y1);
    }
    if (Columns != NULL) {
      if (ColumnsFrom != X0 || ColumnsTo != X1) {
        for (INT32 X = X0; X < X1; X++) {
          INT64 Ix = U >> 16;
          ColumnSample &Sample = Columns[X - Rows.Left];
          Sample.Fx = (UINT32)((U >> 8) & 0xFF);
          Sample.Xa = Ix < MinX ? MinX : Ix > MaxX ? MaxX : (INT32)Ix;
          Sample.Xb = Ix + 1 < MinX ? MinX : Ix + 1 > MaxX ? MaxX : (INT32)(Ix + 1);
          U += StepU;
        }
        ColumnsFrom = X0;
        ColumnsTo = X1;
      }
      for (INT32 X = X0; X < X1; X += kChunkPixels) {
        INT32 N = X1 - X < kChunkPixels ? X1 - X : kChunkPixels;
        const ColumnSample *Sample = &Columns[X - Rows.Left];
        INT32 I = 0;
        U32x4 VerticalF = {Fy, Fy, Fy, Fy};
        for (; I + 4 <= N; I += 4) {
          const ColumnSample *S = Sample + I;
          U32x4 Fx = {S[0].Fx, S[1].Fx, S[2].Fx, S[3].Fx};
          U32x4 Top = Lerp4(U32x4{Row0[S[0].Xa], Row0[S[1].Xa], Row0[S[2].Xa], Row0[S[3].Xa]},
                            U32x4{Row0[S[0].Xb], Row0[S[1].Xb], Row0[S[2].Xb], Row0[S[3].Xb]}, Fx);
          if (Fy != 0) {
            U32x4 Bottom = Lerp4(U32x4{Row1[S[0].Xa], Row1[S[1].Xa], Row1[S[2].Xa], Row1[S[3].Xa]},
                                 U32x4{Row1[S[0].Xb], Row1[S[1].Xb], Row1[S[2].Xb], Row1[S[3].Xb]}, Fx);
            Top = Lerp4(Top, Bottom, VerticalF);
          }
          Store4(Scratch + I, Top);
        }
        if (Fy == 0) {
          for (; I < N; I++) {
            Scratch[I] = Lerp(Row0[Sample[I].Xa], Row0[Sample[I].Xb], Sample[I].Fx);
          }
        } else {
          for (; I < N; I++) {
            Pixel Top = Lerp(Row0[Sample[I].Xa], Row0[Sample[I].Xb], Sample[I].Fx);
            Pixel Bottom = Lerp(Row1[Sample[I].Xa], Row1[Sample[I].Xb], Sample[I].Fx);
            Scratch[I] = Lerp(Top, Bottom, Fy);
          }
        }
        FinishRow(T, Out, X, Y, Scratch, N);
      }
      continue;
    }
    for (INT32 X = X0; X < X1; X += kChunkPixels) {
      INT32 N = X1 - X < kChunkPixels ? X1 - X : kChunkPixels;
      // Samples are gathered into small arrays, then interpolated four at
      // a time.
      Pixel P00[kChunkPixels], P01[kChunkPixels], P10[kChunkPixels], P11[kChunkPixels];
      UINT32 Fxs[kChunkPixels], Fys[kChunkPixels];
      for (INT32 I = 0; I < N; I++) {
        INT64 Ix = U >> 16;
        Fxs[I] = (UINT32)((U >> 8) & 0xFF);
        INT32 Xa = Ix < MinX ? MinX : Ix > MaxX ? MaxX : (INT32)Ix;
        INT32 Xb = Ix + 1 < MinX ? MinX : Ix + 1 > MaxX ? MaxX : (INT32)(Ix + 1);
        if (Rotated) {
          INT64 Iy = V >> 16;
          Fy = (UINT32)((V >> 8) & 0xFF);
          INT32 Y0 = Iy < MinY ? MinY : Iy > MaxY ? MaxY : (INT32)Iy;
          INT32 Y1 = Iy + 1 < MinY ? MinY : Iy + 1 > MaxY ? MaxY : (INT32)(Iy + 1);
          Row0 = Source.Row(Y0);
          Row1 = Source.Row(Y1);
          V += StepV;
        }
        Fys[I] = Fy;
        U += StepU;
        P00[I] = Row0[Xa];
        P01[I] = Row0[Xb];
        P10[I] = Row1[Xa];
        P11[I] = Row1[Xb];
      }
      INT32 I = 0;
      for (; I + 4 <= N; I += 4) {
        U32x4 Fx4 = Load4(Fxs + I);
        U32x4 Top = Lerp4(Load4(P00 + I), Load4(P01 + I), Fx4);
        U32x4 Bottom = Lerp4(Load4(P10 + I), Load4(P11 + I), Fx4);
        Store4(Scratch + I, Lerp4(Top, Bottom, Load4(Fys + I)));
      }
      for (; I < N; I++) {
        Scratch[I] = Lerp(Lerp(P00[I], P01[I], Fxs[I]), Lerp(P10[I], P11[I], Fxs[I]), Fys[I]);
      }
      FinishRow(T, Out, X, Y, Scratch, N);
    }
  }
  FreePool(Columns);
}

BOOLEAN IsWhole(double V) { return V - math::Floor(V + 0.5) < kWholePixelTolerance &&
                                   math::Floor(V + 0.5) - V < kWholePixelTolerance; }

}  // namespace

VOID DrawBitmapMapped(const DrawTarget &T, const Bitmap &Source, const IRect &SourceRect,
                      const Matrix &SourceToDevice, UINT8 Alpha, const ColorFilter *Filter) {
  if (Alpha == 0 || SourceRect.IsEmpty() || T.Clip.IsEmpty()) {
    return;
  }
  RowOutput Out = {Alpha, Filter != NULL && !Filter->IsIdentity() ? Filter : NULL, FALSE};
  Out.CopyOpaque = Source.IsOpaque() && Alpha == 255 && Out.Filter == NULL;
  const Matrix &M = SourceToDevice;
  if (M.IsTranslate() && IsWhole(M.TransX()) && IsWhole(M.TransY())) {
    double Dx = ClampCoordinate(math::Floor(M.TransX() + 0.5));
    double Dy = ClampCoordinate(math::Floor(M.TransY() + 0.5));
    CopyOneToOne(T, Source, SourceRect, (INT32)Dx, (INT32)Dy, Out);
    return;
  }
  Matrix Inverse;
  if (!M.Invert(&Inverse)) {
    return;
  }
  Rect Device = M.MapRect(SourceRect.ToRect());
  IRect Bounds = {(INT32)math::Floor(ClampCoordinate(Device.Left)), (INT32)math::Floor(ClampCoordinate(Device.Top)),
                  (INT32)math::Ceil(ClampCoordinate(Device.Right)), (INT32)math::Ceil(ClampCoordinate(Device.Bottom))};
  Resample(T, Source, SourceRect, Inverse, Out, !M.IsScaleTranslate(), Bounds);
}

}  // namespace gfx
