// The sample board's image files, drawn by the simulator at start: the
// toolkit's placeholder on the SATA disk, a picture on the USB stick and
// one in the flash (the RAW section of its own file). Tests include this
// header for the colours to expect.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Uefi.h"

namespace sim {

// \invalid.png on the SATA disk's system partition: 16 x 16, squares of
// 4 px, magenta in the top-left one, alternating with black.
inline constexpr uint32_t kPlaceholderSize = 16;
inline constexpr uint32_t kPlaceholderSquare = 4;
inline constexpr uint32_t kPlaceholderMagenta = 0xFFFF00FF;
inline constexpr uint32_t kPlaceholderBlack = 0xFF000000;

// \images\kova.png on the USB stick: 64 x 64 in four quadrants.
inline constexpr uint32_t kKovaImageSize = 64;
inline constexpr uint32_t kKovaTopLeft = 0xFFE04030;
inline constexpr uint32_t kKovaTopRight = 0xFF30B050;
inline constexpr uint32_t kKovaBottomLeft = 0xFF3060E0;
inline constexpr uint32_t kKovaBottomRight = 0xFFF0D020;

// The flash's image file: 64 x 64, a frame of one colour around a centre
// of another.
inline constexpr EFI_GUID gSampleBoardImageFileGuid = {
    0x6B1E9F47, 0x0C2A, 0x4D85, {0xA3, 0x7E, 0x51, 0xC9, 0x08, 0x2D, 0xF4, 0x6A}};
inline constexpr uint32_t kFlashImageSize = 64;
inline constexpr uint32_t kFlashImageBorder = 16;  // the frame's width
inline constexpr uint32_t kFlashImageFrame = 0xFF102060;
inline constexpr uint32_t kFlashImageCentre = 0xFFF08000;

// The pixels (0xAARRGGBB, rows packed, top row first) and the PNG files.
std::vector<uint32_t> PlaceholderPixels();
std::vector<uint32_t> KovaImagePixels();
std::vector<uint32_t> FlashImagePixels();
std::vector<uint8_t> PlaceholderPng();
std::vector<uint8_t> KovaImagePng();
std::vector<uint8_t> FlashImagePng();

}  // namespace sim
