/*
 * Draws the board's post pictures in memory and encodes them as image files. Each picture function
 * fills a pixel buffer with a gradient or a flat colour and lays block letters over it; the file
 * functions then hand that buffer, with the same size constants, to WriteBmp24 or WriteJpeg. No
 * state is kept between calls and the pixels come from constants alone, so repeated calls draw the
 * same picture. New text may need new glyph rows first, because a character without one is left
 * blank.
 */
#include "sim/board/BoardLogos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/formats/JpegWriter.h"

namespace sim {

namespace {

// 5 x 7 block glyphs of the few letters the pictures use, a row per byte
// (bit 4 the leftmost column).
struct Glyph {
  char Letter;
  uint8_t Rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
};

const Glyph *FindGlyph(char C) {
  for (const Glyph &G : kGlyphs) {
    if (G.Letter == C) {
      return &G;
    }
  }
  // DrawText takes null as a blank, which is how the spaces of a text are drawn; lower-case
  // letters have no row either.
  return nullptr;
}

// Text of Scale-sized blocks with its top left at (X, Y).
void DrawText(std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height, const std::string &Text, uint32_t X,
              uint32_t Y, uint32_t Scale, uint32_t Colour) {
  // The position comes from K, so a skipped character still takes up its cell.
  for (size_t K = 0; K < Text.size(); K++) {
    const Glyph *G = FindGlyph(Text[K]);
    if (G == nullptr) {
      continue;
    }
    for (uint32_t Row = 0; Row < 7; Row++) {
      for (uint32_t Column = 0; Column < 5; Column++) {
        // Column 0 tests bit 0x10 and column 4 tests 0x01: the row 0x11 sets only the two outer
        // columns.
        if (!(G->Rows[Row] & (0x10 >> Column))) {
          continue;
        }
        for (uint32_t Dy = 0; Dy < Scale; Dy++) {
          for (uint32_t Dx = 0; Dx < Scale; Dx++) {
            // A cell is 6 blocks wide, 5 for the letter and 1 for the gap, so at scale 16 letters
            // start 96 pixels apart.
            uint32_t Px = X + uint32_t(K) * 6 * Scale + Column * Scale + Dx;
            uint32_t Py = Y + Row * Scale + Dy;
            // Without the width test a letter past the right edge would go on in the next row;
            // without the height test it would write past the buffer.
            if (Px < Width && Py < Height) {
              Pixels[size_t(Py) * Width + Px] = Colour;
            }
          }
        }
      }
    }
  }
}

// The gap after the last letter is taken off so that centring goes by the visible width: "KOVA" at
// scale 16 is 4 * 96 - 16 = 368 pixels.
uint32_t TextWidth(const std::string &Text, uint32_t Scale) { return uint32_t(Text.size()) * 6 * Scale - Scale; }

std::vector<uint32_t> Gradient(uint32_t Width, uint32_t Height, uint32_t Top, uint32_t Bottom) {
  std::vector<uint32_t> Pixels(size_t(Width) * Height);
  for (uint32_t Y = 0; Y < Height; Y++) {
    uint32_t Colour = 0;
    for (int Shift = 0; Shift < 24; Shift += 8) {
      int A = int((Top >> Shift) & 0xFF);
      int B = int((Bottom >> Shift) & 0xFF);
      // Each channel is blended by itself in signed arithmetic, since the bottom may be darker
      // than the top. Red from 0x10 to 0x30 over 320 rows starts at 16 and reaches 48 in row 319.
      // A height of 1 divides by 1 instead of 0.
      Colour |= uint32_t(A + (B - A) * int(Y) / int(Height > 1 ? Height - 1 : 1)) << Shift;
    }
    for (uint32_t X = 0; X < Width; X++) {
      Pixels[size_t(Y) * Width + X] = Colour;
    }
  }
  return Pixels;
}

}  // namespace

std::vector<uint32_t> QuietBootLogoPixels() {
  std::vector<uint32_t> P = Gradient(kQuietBootLogoWidth, kQuietBootLogoHeight, 0x101830, 0x302050);
  const std::string Name = "KOVA";
  constexpr uint32_t kScale = 16;
  // The name lands at (136, 104) and ends in row 215, above the bar.
  DrawText(P, kQuietBootLogoWidth, kQuietBootLogoHeight, Name, (kQuietBootLogoWidth - TextWidth(Name, kScale)) / 2,
           (kQuietBootLogoHeight - 7 * kScale) / 2, kScale, 0xE0E8F0);
  // A bar in the accent colour under the name.
  for (uint32_t Y = 250; Y < 258; Y++) {
    for (uint32_t X = 160; X < 480; X++) {
      P[size_t(Y) * kQuietBootLogoWidth + X] = 0xF08000;
    }
  }
  return P;
}

std::vector<uint32_t> LargeScreenPromptPixels() {
  std::vector<uint32_t> P(size_t(kLargeScreenPromptWidth) * kLargeScreenPromptHeight, 0);
  const std::string Text = "DEL OR F2 TO SETUP";
  constexpr uint32_t kScale = 5;
  DrawText(P, kLargeScreenPromptWidth, kLargeScreenPromptHeight, Text,
           (kLargeScreenPromptWidth - TextWidth(Text, kScale)) / 2, (kLargeScreenPromptHeight - 7 * kScale) / 2, kScale,
           0x989898);
  return P;
}

std::vector<uint32_t> PostScreenLogoPixels() {
  std::vector<uint32_t> P = Gradient(kPostScreenLogoWidth, kPostScreenLogoHeight, 0x203060, 0x102040);
  DrawText(P, kPostScreenLogoWidth, kPostScreenLogoHeight, "KOVA", 8, 5, 3, 0xF0F0F0);
  return P;
}

std::vector<uint32_t> BadgePixels() {
  std::vector<uint32_t> P(size_t(kBadgeWidth) * kBadgeHeight, 0x20A040);
  DrawText(P, kBadgeWidth, kBadgeHeight, "OK", 14, 5, 2, 0xFFFFFF);
  return P;
}

std::vector<uint8_t> QuietBootLogoJpeg() {
  return WriteJpeg(QuietBootLogoPixels(), kQuietBootLogoWidth, kQuietBootLogoHeight, kQuietBootLogoQuality, 2);
}
std::vector<uint8_t> LargeScreenPromptBmp() {
  return WriteBmp24(LargeScreenPromptPixels(), kLargeScreenPromptWidth, kLargeScreenPromptHeight);
}
std::vector<uint8_t> PostScreenLogoBmp() {
  return WriteBmp24(PostScreenLogoPixels(), kPostScreenLogoWidth, kPostScreenLogoHeight);
}
std::vector<uint8_t> BadgeBmp() { return WriteBmp24(BadgePixels(), kBadgeWidth, kBadgeHeight); }

std::vector<uint8_t> WriteBmp24(const std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and get a stride of 16.
  const uint32_t Stride = (Width * 3 + 3) / 4 * 4;
  std::vector<uint8_t> File(54 + size_t(Stride) * Height, 0);
  auto Put32 = [&File](size_t At, uint32_t V) {
    for (int I = 0; I < 4; I++) {
      File[At + I] = uint8_t(V >> (8 * I));
    }
  };
  File[0] = 'B';
  File[1] = 'M';
  Put32(2, uint32_t(File.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header.
  Put32(10, 54);
  Put32(14, 40);
  Put32(18, Width);
  Put32(22, Height);
  File[26] = 1;
  File[28] = 24;
  Put32(34, Stride * Height);
  for (uint32_t Y = 0; Y < Height; Y++) {
    // The top row goes last in the file, because a positive height means bottom-up.
    uint8_t *Row = &File[54 + size_t(Height - 1 - Y) * Stride];
    for (uint32_t X = 0; X < Width; X++) {
      uint32_t C = Pixels[size_t(Y) * Width + X];
      // The file wants blue, green, red, which is the pixel value from its low byte up.
      Row[X * 3] = uint8_t(C);
      Row[X * 3 + 1] = uint8_t(C >> 8);
      Row[X * 3 + 2] = uint8_t(C >> 16);
    }
  }
  return File;
}

std::vector<uint8_t> WriteJpeg(const std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height, int Quality,
                               int ChromaSampling) {
  return EncodeJpeg(Pixels, Width, Height, Quality, ChromaSampling);
}

}  // namespace sim
