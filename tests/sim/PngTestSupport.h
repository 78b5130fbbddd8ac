// Decoding PNG files with the host libpng, to compare with the pixels a
// simulated image was drawn from.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace sim::testing {

// Decodes a PNG held in memory into packed ARGB words that compare directly with drawn pixels; Ok
// turns true only after the last pixel is converted.
struct DecodedPng {
  bool Ok = false;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Argb;  // 0xAARRGGBB, rows packed
};

inline DecodedPng DecodePng(const void *Data, size_t Size) {
  DecodedPng Out;
  png_image Image = {};
  Image.version = PNG_IMAGE_VERSION;
  // Null or unreadable data returns with Ok false and the size still zero.
  if (Data == nullptr || !png_image_begin_read_from_memory(&Image, Data, Size)) {
    return Out;
  }
  // libpng converts whatever the file holds to this format, so the buffer has four bytes a pixel.
  Image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> Rgba(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Rgba.data(), 0, nullptr)) {
    png_image_free(&Image);
    return Out;
  }
  Out.Width = Image.width;
  Out.Height = Image.height;
  Out.Argb.resize(static_cast<size_t>(Out.Width) * Out.Height);
  for (size_t K = 0; K < Out.Argb.size(); K++) {
    const uint8_t *P = &Rgba[4 * K];
    // The bytes 11 22 33 FF in memory become 0xFF112233.
    Out.Argb[K] = static_cast<uint32_t>(P[3]) << 24 | static_cast<uint32_t>(P[0]) << 16 |
                  static_cast<uint32_t>(P[1]) << 8 | P[2];
  }
  Out.Ok = true;
  return Out;
}

inline DecodedPng DecodePng(const std::vector<uint8_t> &Bytes) { return DecodePng(Bytes.data(), Bytes.size()); }

}  // namespace sim::testing
