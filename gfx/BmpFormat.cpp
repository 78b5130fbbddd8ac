/*
 * Checks BMP headers and converts stored rows to straight colours, working purely on byte buffers.
 * ParseBmpHeader reduces every accepted variant to one BmpHeader whose offsets and sizes have been
 * tested against the data size. ReadBmpPalette and DecodeBmpRow rely on that header without
 * testing it again, so they may run only after a successful parse. Pixels of 16 and 32 bits go
 * through the channel masks, whether these came from the file or from the defaults below.
 */
#include "gfx/BmpFormat.h"

#include "platform/Library/BaseMemoryLib.h"

namespace gfx {

namespace {

// 16 bits without masks: 5-5-5, the top bit unused.
constexpr UINT32 kBmp16RedMask = 0x7C00;
constexpr UINT32 kBmp16GreenMask = 0x03E0;
constexpr UINT32 kBmp16BlueMask = 0x001F;
// 32 bits without masks: B, G, R and alpha bytes.
constexpr UINT32 kBmp32RedMask = 0x00FF0000;
constexpr UINT32 kBmp32GreenMask = 0x0000FF00;
constexpr UINT32 kBmp32BlueMask = 0x000000FF;
constexpr UINT32 kBmp32AlphaMask = 0xFF000000;

UINT16 ReadLe16(const UINT8 *P) { return (UINT16)(P[0] | (P[1] << 8)); }
UINT32 ReadLe32(const UINT8 *P) {
  // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24);
}

BOOLEAN IsKnownInfoSize(UINT32 Size) {
  return Size == kBmpInfoHeaderSize || Size == kBmpV2HeaderSize || Size == kBmpV3HeaderSize ||
         Size == kBmpV4HeaderSize || Size == kBmpV5HeaderSize;
}

BOOLEAN IsKnownDepth(UINT32 Bits) {
  return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32;
}

// A mask must be one run of bits inside the pixel.
BOOLEAN MakeChannel(UINT32 Mask, UINT32 BitsPerPixel, BmpChannel *Channel) {
  Channel->Mask = Mask;
  Channel->Shift = 0;
  Channel->Max = 0;
  // A missing channel is valid: Max stays 0 and ChannelValue then returns 0. Leaving here also
  // keeps zero away from __builtin_ctz, whose result for it is undefined.
  if (Mask == 0) {
    return TRUE;
  }
  // The depth is tested first because shifting a 32-bit value by 32 is undefined.
  if (BitsPerPixel < 32 && (Mask >> BitsPerPixel) != 0) {
    return FALSE;
  }
  UINT32 Shift = (UINT32)__builtin_ctz(Mask);
  UINT64 Run = (UINT64)(Mask >> Shift);
  // A run of ones plus one shares no bit with itself. Mask 0x03E0 gives run 0x1F, and 0x1F & 0x20
  // is 0; mask 0x05 gives 5 & 6 = 4 and is refused.
  if ((Run & (Run + 1)) != 0) {
    return FALSE;
  }
  Channel->Shift = Shift;
  Channel->Max = (UINT32)Run;
  return TRUE;
}

UINT8 ChannelValue(const BmpChannel &Channel, UINT32 Value) {
  if (Channel.Max == 0) {
    return 0;
  }
  UINT32 Raw = (Value & Channel.Mask) >> Channel.Shift;
  if (Channel.Max == 0xFF) {
    return (UINT8)Raw;
  }
  // Adding half of Max rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132, and 31 of 31
  // gives 255. The product needs 64 bits because a mask may be up to 32 bits wide.
  return (UINT8)(((UINT64)Raw * 0xFF + Channel.Max / 2) / Channel.Max);
}

Color MaskedColor(const BmpHeader *Header, UINT32 Value) {
  const BmpChannel *C = Header->Channels;
  UINT8 Alpha = Header->HasAlpha ? ChannelValue(C[kBmpAlpha], Value) : 0xFF;
  return MakeColor(Alpha, ChannelValue(C[kBmpRed], Value), ChannelValue(C[kBmpGreen], Value),
                   ChannelValue(C[kBmpBlue], Value));
}

}  // namespace

EFI_STATUS ParseBmpHeader(const UINT8 *Bytes, UINTN Available, UINT64 DataSize, BmpHeader *Header) {
  if (Bytes == NULL || Header == NULL || Available > DataSize) {
    return EFI_INVALID_PARAMETER;
  }
  // Fields not set later rely on this, such as PaletteCount staying 0 above 8 bits per pixel.
  ZeroMem(Header, sizeof(*Header));
  if (Available < sizeof(kBmpSignature) || Bytes[0] != kBmpSignature[0] || Bytes[1] != kBmpSignature[1]) {
    return EFI_UNSUPPORTED;
  }
  if (Available < kBmpOffsetInfoHeader + sizeof(UINT32)) {
    return EFI_COMPROMISED_DATA;
  }
  const UINT8 *Info = Bytes + kBmpOffsetInfoHeader;
  UINT32 InfoSize = ReadLe32(Info);
  if (!IsKnownInfoSize(InfoSize)) {
    return EFI_UNSUPPORTED;
  }
  if (Available < (UINT64)kBmpOffsetInfoHeader + InfoSize) {
    return EFI_COMPROMISED_DATA;
  }
  Header->InfoSize = InfoSize;

  // Held in 64 bits so that negating a height of -2147483648 cannot overflow; the dimension limit
  // then refuses it.
  INT64 Width = (INT32)ReadLe32(Info + kBmpInfoWidth);
  INT64 Height = (INT32)ReadLe32(Info + kBmpInfoHeight);
  Header->TopDown = Height < 0;
  if (Height < 0) {
    Height = -Height;
  }
  if (Width <= 0 || Height == 0 || Width > kBmpMaxDimension || Height > kBmpMaxDimension) {
    return EFI_COMPROMISED_DATA;
  }
  Header->Width = (INT32)Width;
  Header->Height = (INT32)Height;

  UINT32 Bits = ReadLe16(Info + kBmpInfoBitCount);
  UINT32 Compression = ReadLe32(Info + kBmpInfoCompression);
  if (!IsKnownDepth(Bits)) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN BitFields = Compression == kBmpCompressionBitFields;
  if (Compression != kBmpCompressionRgb && !(BitFields && (Bits == 16 || Bits == 32))) {
    return EFI_UNSUPPORTED;  // run-length and embedded images are not read
  }
  Header->BitsPerPixel = Bits;
  Header->Compression = Compression;

  UINT64 HeadersEnd = (UINT64)kBmpOffsetInfoHeader + InfoSize;
  UINT32 Masks[4] = {0, 0, 0, 0};
  if (BitFields) {
    const UINT8 *MaskBytes = Info + kBmpInfoRedMask;
    // The masks lie 40 bytes from the header's start in either case. Only behind a 40-byte header
    // are they extra data, which moves the end of the headers from 54 to 66.
    if (InfoSize == kBmpInfoHeaderSize) {
      HeadersEnd += kBmpMaskBytes;
      if (Available < HeadersEnd) {
        return EFI_COMPROMISED_DATA;
      }
    }
    for (UINT32 I = kBmpRed; I <= kBmpBlue; I++) {
      Masks[I] = ReadLe32(MaskBytes + I * sizeof(UINT32));
    }
    // Shorter headers leave the alpha mask at 0, so their bit-field images count as opaque.
    if (InfoSize >= kBmpV3HeaderSize) {
      Masks[kBmpAlpha] = ReadLe32(Info + kBmpInfoAlphaMask);
    }
  } else if (Bits == 16) {
    Masks[kBmpRed] = kBmp16RedMask;
    Masks[kBmpGreen] = kBmp16GreenMask;
    Masks[kBmpBlue] = kBmp16BlueMask;
  } else if (Bits == 32) {
    Masks[kBmpRed] = kBmp32RedMask;
    Masks[kBmpGreen] = kBmp32GreenMask;
    Masks[kBmpBlue] = kBmp32BlueMask;
    Masks[kBmpAlpha] = kBmp32AlphaMask;
  }
  // Depths of 1, 4, 8 and 24 bits arrive with four zero masks, which pass and leave HasAlpha
  // false.
  for (UINT32 I = kBmpRed; I <= kBmpAlpha; I++) {
    if (!MakeChannel(Masks[I], Bits, &Header->Channels[I])) {
      return EFI_COMPROMISED_DATA;
    }
  }
  Header->HasAlpha = Masks[kBmpAlpha] != 0;

  Header->PaletteOffset = HeadersEnd;
  if (Bits <= 8) {
    UINT32 Entries = 1u << Bits;
    UINT32 Used = ReadLe32(Info + kBmpInfoColorsUsed);
    // Zero or an excessive count means the full table: at 8 bits, 0 and 300 both give 256, while
    // 16 stays 16.
    Header->PaletteCount = Used != 0 && Used < Entries ? Used : Entries;
    if (HeadersEnd + (UINT64)Header->PaletteCount * kBmpPaletteEntryBytes > DataSize) {
      return EFI_COMPROMISED_DATA;
    }
  }

  Header->PixelOffset = ReadLe32(Bytes + kBmpOffsetPixelData);
  UINT64 RowBits = (UINT64)Width * Bits;
  // Ten 1-bit pixels use 2 bytes but advance by 4.
  Header->RowBytes = (RowBits + 7) / 8;
  Header->RowStride = (RowBits + 31) / 32 * 4;
  // The last row counts without its padding. The sum cannot overflow: the offset fits 32 bits and
  // the rows stay within 16384 * 65536 bytes.
  UINT64 PixelEnd = Header->PixelOffset + Header->RowStride * (UINT64)(Height - 1) + Header->RowBytes;
  if (Header->PixelOffset < HeadersEnd || PixelEnd > DataSize) {
    return EFI_COMPROMISED_DATA;
  }
  return EFI_SUCCESS;
}

VOID ReadBmpPalette(const BmpHeader *Header, const UINT8 *Entries, Color Palette[kBmpMaxPaletteEntries]) {
  // All 256 entries are filled, so an index of up to 8 bits always finds a defined colour even
  // when the file's table is short.
  for (UINT32 I = 0; I < kBmpMaxPaletteEntries; I++) {
    if (I < Header->PaletteCount) {
      const UINT8 *E = Entries + I * kBmpPaletteEntryBytes;
      Palette[I] = MakeColor(0xFF, E[2], E[1], E[0]);
    } else {
      Palette[I] = kColorBlack;
    }
  }
}

BOOLEAN DecodeBmpRow(const BmpHeader *Header, const Color *Palette, const UINT8 *Row, Color *Colors) {
  INT32 Width = Header->Width;
  UINT32 AnyAlpha = 0;
  switch (Header->BitsPerPixel) {
    case 1:
    case 4:
    case 8: {
      // Pixels fill each byte from its most significant bits.
      UINT32 Bits = Header->BitsPerPixel;
      UINT32 PerByte = 8 / Bits;
      UINT32 IndexMask = (1u << Bits) - 1;
      for (INT32 X = 0; X < Width; X++) {
        UINT32 Byte = Row[(UINT32)X / PerByte];
        // At 4 bits pixel 0 gets shift 4 and pixel 1 shift 0. At 1 bit pixel 9 is in byte 1 with
        // shift 8 - 2 = 6.
        UINT32 Shift = 8 - Bits * ((UINT32)X % PerByte + 1);
        Colors[X] = Palette[(Byte >> Shift) & IndexMask];
      }
      break;
    }
    case 16:
      for (INT32 X = 0; X < Width; X++) {
        Colors[X] = MaskedColor(Header, ReadLe16(Row + 2 * X));
        AnyAlpha |= Colors[X] >> 24;
      }
      break;
    case 24:
      for (INT32 X = 0; X < Width; X++) {
        const UINT8 *P = Row + 3 * X;
        Colors[X] = MakeColor(0xFF, P[2], P[1], P[0]);
      }
      break;
    case 32:
      for (INT32 X = 0; X < Width; X++) {
        Colors[X] = MaskedColor(Header, ReadLe32(Row + 4 * X));
        AnyAlpha |= Colors[X] >> 24;
      }
      break;
    default:
      break;
  }
  // Without an alpha channel MaskedColor fills in 255, which makes AnyAlpha non-zero, so HasAlpha
  // has to be tested too.
  return Header->HasAlpha && AnyAlpha != 0;
}

}  // namespace gfx
