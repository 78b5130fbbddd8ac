// The BMP file format: its layout, a header parser and a row decoder. They
// touch only bytes the caller hands them, so a decoder that reads from a
// stream and one that holds the whole image in memory share them; each
// only reaches the bytes and stores the colours.
//
//   BmpHeader Header;
//   if (ParseBmpHeader(First, FirstSize, DataSize, &Header) == EFI_SUCCESS) {
//     ReadBmpPalette(&Header, Entries, Palette);       // 4 * PaletteCount bytes at PaletteOffset
//     for each stored row i:                           // RowBytes bytes at PixelOffset + i * RowStride
//       DecodeBmpRow(&Header, Palette, Row, Colors);   // into output row BmpOutputRow(&Header, i)
//   }
//
// Layout (little-endian throughout):
//   file header, 14 bytes: "BM", u32 file size, u32 reserved, u32 offset of
//     the pixel data from the start of the file (at 10)
//   info header, its u32 size first: 40 bytes, or 52, 56, 108 and 124 with
//     more fields after the 40 (the 12-byte core header and the 64-byte
//     variant of another system are refused). From the header's start:
//     4 i32 width, 8 i32 height (negative: rows stored top first),
//     12 u16 planes, 14 u16 bits per pixel, 16 u32 compression,
//     20 u32 image size, 24 and 28 resolution, 32 u32 colours used,
//     36 u32 important colours, 40 u32 red, 44 green, 48 blue mask (52 bytes
//     and up), 52 u32 alpha mask (56 and up)
//   bit-field masks of a 40-byte header: red, green, blue (12 bytes) right
//     after it
//   colour table after the headers: 4 bytes per entry (B, G, R, reserved)
//   pixel data at the offset: each row padded to a multiple of 4 bytes
//     (the last row's padding may be missing)
#pragma once

#include "gfx/GfxTypes.h"

namespace gfx {

constexpr UINT8 kBmpSignature[2] = {'B', 'M'};
constexpr UINT32 kBmpFileHeaderSize = 14;
constexpr UINT32 kBmpOffsetPixelData = 10;
constexpr UINT32 kBmpOffsetInfoHeader = kBmpFileHeaderSize;

constexpr UINT32 kBmpCoreHeaderSize = 12;
constexpr UINT32 kBmpInfoHeaderSize = 40;
constexpr UINT32 kBmpV2HeaderSize = 52;  // with the colour masks
constexpr UINT32 kBmpV3HeaderSize = 56;  // with the alpha mask too
constexpr UINT32 kBmpV4HeaderSize = 108;
constexpr UINT32 kBmpV5HeaderSize = 124;
constexpr UINT32 kBmpMaskBytes = 12;  // after a 40-byte header

// Offsets from the start of the info header.
constexpr UINT32 kBmpInfoWidth = 4;
constexpr UINT32 kBmpInfoHeight = 8;
constexpr UINT32 kBmpInfoBitCount = 14;
constexpr UINT32 kBmpInfoCompression = 16;
constexpr UINT32 kBmpInfoColorsUsed = 32;
constexpr UINT32 kBmpInfoRedMask = 40;
constexpr UINT32 kBmpInfoAlphaMask = 52;

constexpr UINT32 kBmpCompressionRgb = 0;
constexpr UINT32 kBmpCompressionRle8 = 1;
constexpr UINT32 kBmpCompressionRle4 = 2;
constexpr UINT32 kBmpCompressionBitFields = 3;

constexpr UINT32 kBmpPaletteEntryBytes = 4;
constexpr UINT32 kBmpMaxPaletteEntries = 256;
// Larger sides are refused before anything is allocated.
constexpr INT32 kBmpMaxDimension = 16384;
// Enough bytes for every header this parser reads, masks included.
constexpr UINT32 kBmpMaxHeaderBytes = kBmpFileHeaderSize + kBmpV5HeaderSize;

// One colour channel of a 16- or 32-bit pixel: (pixel & Mask) >> Shift is
// a value 0..Max, scaled to 0..255. A zero mask has no channel.
struct BmpChannel {
  UINT32 Mask;
  UINT32 Shift;
  UINT32 Max;
};

enum BmpChannelIndex : UINT32 { kBmpRed = 0, kBmpGreen = 1, kBmpBlue = 2, kBmpAlpha = 3 };

struct BmpHeader {
  UINT32 InfoSize;
  INT32 Width;   // 1..kBmpMaxDimension
  INT32 Height;  // 1..kBmpMaxDimension, whatever the stored sign
  BOOLEAN TopDown;
  UINT32 BitsPerPixel;  // 1, 4, 8, 16, 24 or 32
  UINT32 Compression;   // kBmpCompressionRgb or kBmpCompressionBitFields
  // The channels of 16- and 32-bit pixels (red, green, blue, alpha).
  BmpChannel Channels[4];
  // Pixels carry alpha; when every pixel's alpha is 0 the image is opaque.
  BOOLEAN HasAlpha;
  UINT64 PaletteOffset;
  UINT32 PaletteCount;  // 0 above 8 bits per pixel
  UINT64 PixelOffset;
  UINT64 RowStride;  // padded
  UINT64 RowBytes;   // what a row's pixels use
};

// Parses the headers. Bytes holds the first Available bytes of the data,
// at least kBmpMaxHeaderBytes or the whole data when it is shorter;
// DataSize is the whole data's size. On success the colour table and
// every row lie inside DataSize. EFI_UNSUPPORTED for what is not a BMP
// or a kind this decoder does not read (core header, compression, depth);
// EFI_COMPROMISED_DATA for a malformed or truncated file.
EFI_STATUS ParseBmpHeader(const UINT8 *Bytes, UINTN Available, UINT64 DataSize, BmpHeader *Header);

// The colour table: Entries holds 4 * PaletteCount bytes. Every entry is
// opaque; indices past the table give opaque black.
VOID ReadBmpPalette(const BmpHeader *Header, const UINT8 *Entries, Color Palette[kBmpMaxPaletteEntries]);

// One stored row (RowBytes bytes) into Width straight colours. TRUE when
// some pixel's alpha is not 0 (always FALSE without HasAlpha, whose
// colours get alpha 255).
BOOLEAN DecodeBmpRow(const BmpHeader *Header, const Color *Palette, const UINT8 *Row, Color *Colors);

// The output row (top first) of stored row StoredRow.
inline INT32 BmpOutputRow(const BmpHeader *Header, INT32 StoredRow) {
  return Header->TopDown ? StoredRow : Header->Height - 1 - StoredRow;
}

}  // namespace gfx
