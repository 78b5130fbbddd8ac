// Image files the toolkit's image tests build: BMP files of 24 bits and
// PNG files through the host libpng; colours as 0xAARRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "sim/formats/PngWriter.h"

namespace toolkit::testing {

// A bottom-up 24-bit BMP of opaque pixels (rows top first in Argb).
inline std::vector<uint8_t> Bmp24(const std::vector<uint32_t> &Argb, uint32_t Width, uint32_t Height) {
  uint32_t RowBytes = (Width * 3 + 3) & ~3u;
  uint32_t DataOffset = 14 + 40;
  std::vector<uint8_t> Out(DataOffset + RowBytes * Height, 0);
  auto Put = [&Out](size_t At, uint32_t V, int Bytes) {
    for (int I = 0; I < Bytes; I++) {
      Out[At + I] = uint8_t(V >> (8 * I));
    }
  };
  Out[0] = 'B';
  Out[1] = 'M';
  Put(2, uint32_t(Out.size()), 4);
  Put(10, DataOffset, 4);
  Put(14, 40, 4);
  Put(18, Width, 4);
  Put(22, Height, 4);
  Put(26, 1, 2);
  Put(28, 24, 2);
  Put(34, RowBytes * Height, 4);
  for (uint32_t Y = 0; Y < Height; Y++) {
    size_t Row = DataOffset + size_t(Height - 1 - Y) * RowBytes;
    for (uint32_t X = 0; X < Width; X++) {
      Put(Row + X * 3, Argb[Y * Width + X] & 0xFFFFFF, 3);
    }
  }
  return Out;
}

// Width x Height pixels: the colour of each quadrant.
inline std::vector<uint32_t> Quadrants(uint32_t Width, uint32_t Height, const uint32_t Colours[4]) {
  std::vector<uint32_t> Argb(size_t(Width) * Height);
  for (uint32_t Y = 0; Y < Height; Y++) {
    for (uint32_t X = 0; X < Width; X++) {
      Argb[Y * Width + X] = Colours[(Y >= Height / 2) * 2 + (X >= Width / 2)];
    }
  }
  return Argb;
}

// The bitmap's pixels as 0xAARRGGBB (opaque pixels are stored as they are).
inline std::vector<uint32_t> PixelsOf(const gfx::Bitmap *Image) {
  std::vector<uint32_t> Argb;
  for (INT32 Y = 0; Y < Image->Height(); Y++) {
    for (INT32 X = 0; X < Image->Width(); X++) {
      Argb.push_back(Image->GetPixel(X, Y));
    }
  }
  return Argb;
}

}  // namespace toolkit::testing
