// The sample board's post pictures, drawn by the simulator at start: the
// quiet-boot logo (a baseline 4:2:0 JFIF written by libjpeg-turbo's
// compressor), the large-screen prompt image and the post-screen logo
// (24-bit BMPs), and one OEM badge (a 24-bit BMP). Each lies in the RAW
// section of its own flash file; tests include this header for the sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Uefi.h"

namespace sim {

inline constexpr EFI_GUID gBoardQuietBootLogoFileGuid = {
    0x7BB28B99, 0x61BB, 0x11D5, {0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gBoardLargeScreenPromptFileGuid = {
    0x88EAB212, 0xC54F, 0x4DE0, {0xB8, 0x3C, 0x0D, 0xBE, 0x61, 0x4E, 0xEA, 0xCC}};
inline constexpr EFI_GUID gBoardPostScreenLogoFileGuid = {
    0x63819805, 0x67BB, 0x46EF, {0xAA, 0x8D, 0x15, 0x24, 0xA1, 0x9A, 0x01, 0xE4}};
inline constexpr EFI_GUID gBoardItemControlVariableGuid = {
    0x0024FD50, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};

// The board's name in block letters on a dark gradient.
inline constexpr uint32_t kQuietBootLogoWidth = 640;
inline constexpr uint32_t kQuietBootLogoHeight = 320;
inline constexpr int kQuietBootLogoQuality = 90;
// The setup prompt drawn as an image for 4K screens: light text on black.
inline constexpr uint32_t kLargeScreenPromptWidth = 1200;
inline constexpr uint32_t kLargeScreenPromptHeight = 48;
// The text post screen's logo at the corner of the text area.
inline constexpr uint32_t kPostScreenLogoWidth = 96;
inline constexpr uint32_t kPostScreenLogoHeight = 32;
// One badge at the right bottom, 16 pixels in from both edges.
inline constexpr uint32_t kBadgeWidth = 48;
inline constexpr uint32_t kBadgeHeight = 24;
inline constexpr uint32_t kBadgeMargin = 16;
inline constexpr uint32_t kBadgePlacement = 4;

// Pixels as 0x00RRGGBB, rows packed, top row first.
std::vector<uint32_t> QuietBootLogoPixels();
std::vector<uint32_t> LargeScreenPromptPixels();
std::vector<uint32_t> PostScreenLogoPixels();
std::vector<uint32_t> BadgePixels();

// The files.
std::vector<uint8_t> QuietBootLogoJpeg();
std::vector<uint8_t> LargeScreenPromptBmp();
std::vector<uint8_t> PostScreenLogoBmp();
std::vector<uint8_t> BadgeBmp();

// A 24-bit bottom-up BMP with a 40-byte header, and a baseline JFIF of the
// given chroma sampling (2 x 2 or 1 x 1) at a quality.
std::vector<uint8_t> WriteBmp24(const std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height);
std::vector<uint8_t> WriteJpeg(const std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height, int Quality,
                               int ChromaSampling);

}  // namespace sim
