// Baseline JFIF files written by libjpeg-turbo's compressor (host code).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Pixels 0x00RRGGBB, rows packed, top row first; ChromaSampling is the
// luma's sampling factor both ways (2: 4:2:0, 1: 4:4:4).
std::vector<uint8_t> EncodeJpeg(const std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height, int Quality,
                                int ChromaSampling);

}  // namespace sim
