/*
 * Turns logo files held in memory into pixel arrays that a graphics Blt can show. Both converters
 * take the same path: the gfx layer parses the headers, the array is allocated or the caller's
 * size is checked, the rows are decoded and the dimensions are reported. No state is kept between
 * calls, and the row buffer or decoder taken for the work is freed on success and on failure.
 * Parse and layout errors both come back as EFI_UNSUPPORTED, so a caller cannot tell a damaged
 * file from an unhandled kind.
 */
#include "engine/core/post/ImageDecoders.h"

#include "gfx/BmpFormat.h"
#include "gfx/JpegFormat.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {

// The file header and a 40-byte information header.
constexpr UINTN kBmpMinimumFileSize = 54;
// At 4 bytes a pixel this keeps the array below 4 GiB: the largest accepted count, 0x3FFFFFFF,
// needs 0xFFFFFFFC bytes.
constexpr UINT64 kMaxPixels = 0x40000000;

BOOLEAN EngineTakesDepth(UINT32 Bits) { return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 24 || Bits == 32; }

}  // namespace

EFI_STATUS ConvertBmpToBlt(const VOID *Image, UINTN ImageSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Pixels,
                           UINTN *PixelsSize, UINTN *Height, UINTN *Width) {
  if (Image == NULL || Pixels == NULL || PixelsSize == NULL || Height == NULL || Width == NULL ||
      ImageSize < kBmpMinimumFileSize) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image);
  gfx::BmpHeader Header;
  UINTN First = ImageSize < gfx::kBmpMaxHeaderBytes ? ImageSize : gfx::kBmpMaxHeaderBytes;
  if (gfx::ParseBmpHeader(Bytes, First, ImageSize, &Header) != EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  // Only what the boot logo takes: no masks, no 16 bits, rows bottom first,
  // and every row whole inside the file.
  if (Header.Compression != gfx::kBmpCompressionRgb || !EngineTakesDepth(Header.BitsPerPixel) || Header.TopDown) {
    return EFI_UNSUPPORTED;
  }
  // Multiplied as 64-bit values, so that a large product cannot wrap round and slip under the
  // limit.
  UINT64 PixelCount = (UINT64)Header.Width * (UINT64)Header.Height;
  if (PixelCount >= kMaxPixels || Header.PixelOffset + Header.RowStride * (UINT64)Header.Height > ImageSize) {
    return EFI_UNSUPPORTED;
  }

  UINTN Needed = (UINTN)PixelCount * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Holds one decoded row and is reused for each row of the file. It is taken before the pixel
  // array, so a failure here leaves *Pixels untouched.
  gfx::Color *Colors = static_cast<gfx::Color *>(AllocateZeroPool((UINTN)Header.Width * sizeof(gfx::Color)));
  if (Colors == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Pixels == NULL) {
    *Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool(Needed));
    if (*Pixels == NULL) {
      FreePool(Colors);
      return EFI_OUT_OF_RESOURCES;
    }
    *PixelsSize = Needed;
  } else if (*PixelsSize < Needed) {
    *PixelsSize = Needed;
    FreePool(Colors);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Width = (UINTN)Header.Width;
  *Height = (UINTN)Header.Height;

  gfx::Color Palette[gfx::kBmpMaxPaletteEntries];
  gfx::ReadBmpPalette(&Header, Bytes + Header.PaletteOffset, Palette);
  for (INT32 I = 0; I < Header.Height; I++) {
    gfx::DecodeBmpRow(&Header, Palette, Bytes + Header.PixelOffset + Header.RowStride * (UINT64)I, Colors);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Row = *Pixels + (UINTN)gfx::BmpOutputRow(&Header, I) * (UINTN)Header.Width;
    for (INT32 X = 0; X < Header.Width; X++) {
      Row[X].Blue = gfx::ColorBlue(Colors[X]);
      Row[X].Green = gfx::ColorGreen(Colors[X]);
      Row[X].Red = gfx::ColorRed(Colors[X]);
    }
  }
  FreePool(Colors);
  return EFI_SUCCESS;
}

EFI_STATUS ConvertJpegToBlt(const VOID *Image, UINTN ImageSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Pixels,
                            UINT32 *PixelsSize, UINTN *Height, UINTN *Width, UINTN *RowLength) {
  if (Image == NULL || Pixels == NULL || PixelsSize == NULL || Height == NULL || Width == NULL ||
      RowLength == NULL) {
    return EFI_UNSUPPORTED;
  }
  gfx::JpegDecoder *Decoder = gfx::JpegCreateDecoder();
  if (Decoder == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status =
      gfx::JpegParseMarkers(Decoder, static_cast<const UINT8 *>(Image), ImageSize, &gfx::kJpegEngineRules);
  if (EFI_ERROR(Status)) {
    gfx::JpegFreeDecoder(Decoder);
    return EFI_UNSUPPORTED;
  }
  // Below 0x40000000 pixels, so the byte count fits 32 bits.
  UINT32 Needed = Decoder->PaddedWidth * Decoder->PaddedHeight * (UINT32)sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Remembers who owns the array: after a failed decode only one allocated here is released, while
  // a caller's array stays with the caller.
  BOOLEAN Allocated = FALSE;
  if (*Pixels == NULL) {
    *Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool(Needed));
    if (*Pixels == NULL) {
      gfx::JpegFreeDecoder(Decoder);
      return EFI_OUT_OF_RESOURCES;
    }
    Allocated = TRUE;
  } else if (*PixelsSize < Needed) {
    *PixelsSize = Needed;
    gfx::JpegFreeDecoder(Decoder);
    return EFI_BUFFER_TOO_SMALL;
  }
  // A caller's array may hold old pixels, which would otherwise show wherever the decoder writes
  // nothing.
  ZeroMem(*Pixels, Needed);
  Status = gfx::JpegDecodeImage(Decoder, reinterpret_cast<UINT32 *>(*Pixels), Decoder->PaddedWidth);
  if (EFI_ERROR(Status)) {
    if (Allocated) {
      FreeAndClear(Pixels);
    }
    gfx::JpegFreeDecoder(Decoder);
    return EFI_UNSUPPORTED;
  }
  UINTN W = Decoder->Width;
  UINTN H = Decoder->Height;
  UINTN Padded = Decoder->PaddedWidth;
  *PixelsSize = Needed;
  // With a width of 100 padded to 112, row 1 moves from pixel 112 to pixel 100 and row 2 from 224
  // to 200. Row 0 is already in place. Going upwards means no row is overwritten before it has
  // moved; a row may overlap its own old place, which CopyMem allows.
  if (W != Padded) {
    // Compacted in place: each row moves to a lower address, and the
    // caller's array is never swapped for another.
    for (UINTN Y = 1; Y < H; Y++) {
      CopyMem(*Pixels + Y * W, *Pixels + Y * Padded, W * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    }
    *PixelsSize = (UINT32)(W * H * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  }
  *Width = W;
  *Height = H;
  *RowLength = W;
  gfx::JpegFreeDecoder(Decoder);
  return EFI_SUCCESS;
}
