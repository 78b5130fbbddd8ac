// libjpeg-turbo's decoder as the yardstick of the JPEG benchmarks: the
// integer IDCT, no fancy upsampling, BGRX rows (kept apart from the UEFI
// declarations, whose type names libjpeg's headers share).
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// Decodes File into Pixels (Width x Height x 4 bytes); false on failure.
bool LibjpegDecode(const std::vector<uint8_t> &File, std::vector<uint8_t> &Pixels);

}  // namespace bench
