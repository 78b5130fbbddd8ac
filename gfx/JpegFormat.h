// Baseline JPEG: one header walk and one scan decoder shared by every
// reader of JPEG pictures (the boot logo's and the layer's decoder). The
// caller picks what it accepts through JpegRules and gets 32-bit pixels
// 0x00RRGGBB (in memory Blue, Green, Red, 0) in a padded array.
//
//   JpegDecoder *D = JpegCreateDecoder();
//   if (JpegParseMarkers(D, Data, Size, &kJpegEngineRules) == EFI_SUCCESS) {
//     // a cleared array of D->PaddedWidth x D->PaddedHeight pixels
//     JpegDecodeImage(D, Pixels, D->PaddedWidth);
//   }
//   JpegFreeDecoder(D);
//
// Layout: markers are FF and a code; every segment but SOI, EOI and RSTn
// carries a big-endian u16 length that counts itself. The walk goes by
// these lengths, so bytes inside APPn and COM payloads are never taken
// for markers. SOF0: precision, height u16, width u16, component count,
// then per component id, sampling (horizontal << 4 | vertical), table id.
// DQT: per table a precision/id byte and 64 (or 128) entries in zig-zag
// order. DHT: per table a class/id byte, 16 code counts and the symbols.
// SOS: component count, per component id and tables, three bytes of
// spectral selection; the entropy-coded data follows.
#pragma once

#include "gfx/GfxTypes.h"

namespace gfx {

constexpr UINT8 kJpegMarkerPrefix = 0xFF;
constexpr UINT8 kJpegSoi = 0xD8;
constexpr UINT8 kJpegEoi = 0xD9;
constexpr UINT8 kJpegSof0 = 0xC0;
constexpr UINT8 kJpegDht = 0xC4;
constexpr UINT8 kJpegDqt = 0xDB;
constexpr UINT8 kJpegDri = 0xDD;
constexpr UINT8 kJpegSos = 0xDA;
constexpr UINT8 kJpegApp0 = 0xE0;
constexpr UINT8 kJpegRst0 = 0xD0;
constexpr UINT8 kJpegRst7 = 0xD7;

constexpr UINT8 kJpegSampling11 = 0x11;  // one block per component
constexpr UINT8 kJpegSampling22 = 0x22;  // luma 2 x 2 blocks per MCU

// Huffman tables by class/id byte: DC luma, DC chroma, AC luma, AC chroma.
constexpr UINT8 kJpegHuffmanIds[4] = {0x00, 0x01, 0x10, 0x11};
constexpr UINT32 kJpegMaxHuffmanCodes = 256;
// {length, code, symbol} per code and an end entry of length 17.
constexpr UINT32 kJpegHuffmanListValues = 3 * (kJpegMaxHuffmanCodes + 1);
constexpr UINT16 kJpegHuffmanEndLength = 17;

// Padded width x padded height must stay below this many pixels.
constexpr UINT64 kJpegMaxPixels = 0x40000000;

// What a reader accepts besides a baseline frame.
struct JpegRules {
  BOOLEAN RequireJfif;         // an APP0 that starts "JFIF" and a zero byte
  BOOLEAN RefuseRestart;       // any DRI segment refuses the file
  BOOLEAN RequireEoi;          // FF D9 after the entropy-coded data
  BOOLEAN CountTables;         // exactly 2 quantisation and 4 Huffman tables, in any segments
  BOOLEAN RequireThreeColour;  // a frame of other than 3 components is refused (else: black)
};
// The boot logo's: 1 or 2 DQT and 1 or 4 DHT segments, restarts honoured.
extern const JpegRules kJpegEngineRules;
// The layer's decoder of files.
extern const JpegRules kJpegToolkitRules;

struct JpegHuffmanTable {
  BOOLEAN Present;
  UINT16 List[kJpegHuffmanListValues];
  // Index (in entries) of the first entry of each code length 1..16; [17]
  // is the end entry's.
  UINT16 First[18];
};

struct JpegDecoder {
  const UINT8 *Data;
  UINTN Size;
  UINT32 Width;
  UINT32 Height;
  UINT32 PaddedWidth;  // the next multiples of 16
  UINT32 PaddedHeight;
  UINT32 ComponentCount;
  UINT8 Sampling[3];
  UINT32 RestartInterval;  // MCUs, 0 without restarts
  UINTN ScanOffset;        // first byte of the entropy-coded data
  UINT32 ScanComponents;
  UINT8 Quant[2][64];  // zig-zag order
  BOOLEAN QuantPresent[2];
  JpegHuffmanTable Huffman[4];  // in kJpegHuffmanIds order
  // The bit reader and the DC predictors of Y, Cb and Cr.
  UINTN Position;
  UINT32 CurrentByte;
  UINT32 BitsLeft;
  INT32 Predictor[3];
};

// A cleared decoder from pool, or null.
JpegDecoder *JpegCreateDecoder();
VOID JpegFreeDecoder(JpegDecoder *Decoder);

// Walks the segments and applies the rules. EFI_UNSUPPORTED for what is
// not a baseline JPEG this reader takes or a malformed one.
EFI_STATUS JpegParseMarkers(JpegDecoder *Decoder, const UINT8 *Data, UINTN Size, const JpegRules *Rules);

// TRUE when the frame is one the scan decoder draws (three components,
// Y 0x11 or 0x22, chroma 0x11); any other layout stays black.
BOOLEAN JpegLayoutDecodable(const JpegDecoder *Decoder);

// Decodes the scan into Pixels: PaddedHeight rows of RowLength pixels
// (RowLength >= PaddedWidth), cleared by the caller; only Blue, Green and
// Red are written. EFI_SUCCESS also for a layout that stays black;
// EFI_UNSUPPORTED when the data ends early or holds a bit sequence that
// matches no code within 16 bits.
EFI_STATUS JpegDecodeImage(JpegDecoder *Decoder, UINT32 *Pixels, UINTN RowLength);

// The DHT table at Table (its class/id byte first, Available bytes to the
// segment's end): the number of bytes it takes, or 0 when its counts
// pass 256 or the segment, or its codes do not fit their lengths.
UINTN JpegCheckHuffmanTable(const UINT8 *Table, UINTN Available);
// Fills List from a checked table: one {length, code, symbol} entry per
// code, lengths 1-16 in order, codes counted canonically, and an end entry
// of length 17. Returns the number of 16-bit values before the end entry.
UINTN JpegBuildHuffmanList(UINT16 *List, const UINT8 *Table);
// The list's symbol for a code of a length: the search of the list from
// its start, and the lookup the scan decoder uses (through First). TRUE
// when found.
BOOLEAN JpegSearchHuffmanList(const UINT16 *List, UINT32 Code, UINT32 Length, UINT8 *Symbol);
BOOLEAN JpegLookupHuffman(const JpegHuffmanTable *Table, UINT32 Code, UINT32 Length, UINT8 *Symbol);

// 0x00RRGGBB of one sample: Y level-shifted to 0..255, Cb and Cr centred
// on 0; 14-bit fixed point, each channel clamped to 0..255.
UINT32 JpegYCbCrToRgb(INT16 Y, INT16 Cb, INT16 Cr);
// The 8-point inverse DCT in place over values Stride elements apart.
VOID JpegInverseDct8(INT16 *Values, UINTN Stride);

}  // namespace gfx
