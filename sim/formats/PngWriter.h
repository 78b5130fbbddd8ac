// PNG files of 32-bit frame buffers, for screenshots of the simulated
// display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Protocol/GraphicsOutput.h"

namespace sim {

// Writes Width x Height pixels, rows PixelsPerRow apart, as an 8-bit RGB
// PNG (the reserved byte is dropped). False when the file cannot be
// written; no partial file is left behind.
bool WritePng(const std::string &Path, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels, uint32_t Width,
              uint32_t Height, uint32_t PixelsPerRow);

// Width x Height 32-bit ARGB pixels (0xAARRGGBB, rows packed) as an 8-bit
// RGBA PNG in memory; empty on failure.
std::vector<uint8_t> EncodePng(const uint32_t *Argb, uint32_t Width, uint32_t Height);

}  // namespace sim
