/*
 * Computes the pixels of the board's three pictures and encodes them as PNG. Each picture is a
 * rule from a coordinate to a colour, evaluated by one shared loop, and the PNG functions encode
 * exactly what the pixel functions return.
 */
#include "sim/board/BoardImages.h"

#include "sim/formats/PngWriter.h"

namespace sim {

namespace {

// Pixel (X, Y) lands at Y * Size + X, so rows follow each other without padding.
template <typename Shape>
std::vector<uint32_t> Draw(uint32_t Size, Shape &&ColourAt) {
  std::vector<uint32_t> Pixels(static_cast<size_t>(Size) * Size);
  for (uint32_t Y = 0; Y < Size; Y++) {
    for (uint32_t X = 0; X < Size; X++) {
      Pixels[static_cast<size_t>(Y) * Size + X] = ColourAt(X, Y);
    }
  }
  return Pixels;
}

}  // namespace

std::vector<uint32_t> PlaceholderPixels() {
  return Draw(kPlaceholderSize, [](uint32_t X, uint32_t Y) {
    // Whole-number division finds the square: (5, 2) gives 1 + 0, odd and black, while (5, 6)
    // gives 1 + 1, even and magenta.
    return (X / kPlaceholderSquare + Y / kPlaceholderSquare) % 2 == 0 ? kPlaceholderMagenta : kPlaceholderBlack;
  });
}

std::vector<uint32_t> KovaImagePixels() {
  return Draw(kKovaImageSize, [](uint32_t X, uint32_t Y) {
    bool Right = X >= kKovaImageSize / 2;
    bool Bottom = Y >= kKovaImageSize / 2;
    return Bottom ? (Right ? kKovaBottomRight : kKovaBottomLeft) : (Right ? kKovaTopRight : kKovaTopLeft);
  });
}

std::vector<uint32_t> FlashImagePixels() {
  return Draw(kFlashImageSize, [](uint32_t X, uint32_t Y) {
    // The upper bounds are exclusive: columns and rows 16 to 47 form a 32 x 32 centre.
    bool Centre = X >= kFlashImageBorder && X < kFlashImageSize - kFlashImageBorder && Y >= kFlashImageBorder &&
                  Y < kFlashImageSize - kFlashImageBorder;
    return Centre ? kFlashImageCentre : kFlashImageFrame;
  });
}

std::vector<uint8_t> PlaceholderPng() { return EncodePng(PlaceholderPixels().data(), kPlaceholderSize, kPlaceholderSize); }
std::vector<uint8_t> KovaImagePng() { return EncodePng(KovaImagePixels().data(), kKovaImageSize, kKovaImageSize); }
std::vector<uint8_t> FlashImagePng() { return EncodePng(FlashImagePixels().data(), kFlashImageSize, kFlashImageSize); }

}  // namespace sim
