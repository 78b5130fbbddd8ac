/*
 * Turns a JPEG byte stream into 32-bit pixels in two stages that share one JpegDecoder.
 * JpegParseMarkers must run first and succeed: it walks the header segments, fills the tables,
 * frame size and scan offset, then applies the caller's rules. JpegDecodeImage then walks the MCU
 * grid, where each block goes through bit reader, Huffman lookup, dequantisation and two inverse
 * DCT passes before colour conversion. Bit position and DC predictors live in the decoder and
 * carry over from block to block, so blocks must be decoded in stream order. The decoder keeps a
 * pointer to the input rather than a copy, so that buffer must outlive the decoding.
 */
#include "gfx/JpegFormat.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

// The values are positional, in the field order of JpegRules, so a field inserted there shifts
// their meaning. This set demands three components and nothing else optional.
const JpegRules kJpegEngineRules = {FALSE, FALSE, FALSE, FALSE, TRUE};
// Here a frame of one component passes the parse; JpegDecodeImage then returns success without
// touching the pixels.
const JpegRules kJpegToolkitRules = {TRUE, TRUE, TRUE, TRUE, FALSE};

namespace {

constexpr UINT32 kSegmentLengthBytes = 2;
constexpr UINT32 kSof0FixedBytes = 6;  // precision, height, width, count
constexpr UINT32 kSof0ComponentBytes = 3;
constexpr UINT32 kQuantEntries = 64;
constexpr UINT32 kHuffmanCountBytes = 16;
constexpr UINT32 kMaxCodeLength = 16;
constexpr UINT8 kJfifSignature[5] = {'J', 'F', 'I', 'F', 0};
constexpr UINT32 kSamplePrecision = 8;
constexpr INT32 kLumaLevelShift = 128;

// Natural (row-major) position of each zig-zag index.
constexpr UINT8 kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                               12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                               35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                               58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// 14-bit fixed-point factors: cos(pi/4), then 1 / (2 cos((2n + 1) pi / 8))
// and 1 / (2 cos((2n + 1) pi / 16)) of the recursive split into even and
// odd halves.
constexpr INT32 kIdctC4 = 11585;
// Example: 1 / (2 cos(pi / 8)) is 0.5412, times 16384 gives 8867.
constexpr INT32 kIdctE0 = 8867;
constexpr INT32 kIdctE1 = 21407;
constexpr INT32 kIdctO0 = 8352;
constexpr INT32 kIdctO1 = 9852;
constexpr INT32 kIdctO2 = 14745;
constexpr INT32 kIdctO3 = 41990;
constexpr UINT32 kFixedShift = 14;
// Two guard bits inside each pass keep the truncation of the 2.56 factor
// from growing into whole levels; they go with the final halving.
constexpr UINT32 kIdctGuardBits = 2;
// Every truncating shift rounds down: together they pull each sample
// about 0.6 of a level low. A DC coefficient of 5 more (5 / 8 of a level
// on every sample) puts that back.
constexpr INT32 kDcRoundingOffset = 5;

constexpr INT32 kColourCrToR = 23400;
constexpr INT32 kColourCbToG = 5638;
constexpr INT32 kColourCrToG = 11700;
// Blue also gets an eighth of the Cb-to-green product in JpegYCbCrToRgb, so its whole factor is
// (28190 + 5638 / 8) / 16384, about 1.764.
constexpr INT32 kColourCbToB = 28190;

// Reads two bytes without a bounds check; callers test the length first. 01 02 gives 258.
constexpr UINT16 ReadBe16(const UINT8 *P) { return (UINT16)((P[0] << 8) | P[1]); }

INT16 ClampToInt16(INT64 Value) {
  if (Value > 32767) {
    return 32767;
  }
  if (Value < -32768) {
    return -32768;
  }
  return (INT16)Value;
}

UINT8 ClampToByte(INT32 Value) {
  if (Value < 0) {
    return 0;
  }
  return Value > 255 ? 255 : (UINT8)Value;
}

// Truncating fixed-point product (an arithmetic shift rounds toward minus
// infinity); 64-bit so hostile coefficients cannot overflow.
INT32 FixedMul(INT32 Value, INT32 Factor) { return (INT32)(((INT64)Value * Factor) >> kFixedShift); }

// The result indexes JpegDecoder::Huffman. An id such as 0x02 gives -1, and its table is validated
// and stepped over but neither stored nor counted.
INT32 HuffmanIndex(UINT8 ClassId) {
  for (INT32 I = 0; I < 4; I++) {
    if (kJpegHuffmanIds[I] == ClassId) {
      return I;
    }
  }
  return -1;
}

// Dqt and Dht count segments, QuantTables and HuffmanTables count the stored tables inside them.
// One DHT segment with four tables gives Dht 1 and HuffmanTables 4; JpegParseMarkers tests one
// pair or the other, depending on CountTables.
struct SegmentCounts {
  UINT32 Dqt;
  UINT32 Dht;
  UINT32 QuantTables;
  UINT32 HuffmanTables;
  BOOLEAN Jfif;
  BOOLEAN Frame;
};

EFI_STATUS ReadQuantSegment(JpegDecoder *D, const UINT8 *P, UINTN Length, SegmentCounts *Counts) {
  UINTN At = 0;
  while (At < Length) {
    UINT8 IdByte = P[At];
    UINT32 Precision = IdByte >> 4;
    if (Precision > 1) {
      return EFI_UNSUPPORTED;
    }
    // 65 bytes for 8-bit entries, 129 for 16-bit ones, the id byte included. Refusing a table
    // longer than the remainder keeps At <= Length, so Length - At cannot wrap.
    UINTN TableBytes = 1 + kQuantEntries * (Precision + 1);
    if (TableBytes > Length - At) {
      return EFI_UNSUPPORTED;
    }
    // Only 8-bit tables 0 and 1 are used; others are skipped.
    if (IdByte <= 1) {
      CopyMem(D->Quant[IdByte], P + At + 1, kQuantEntries);
      D->QuantPresent[IdByte] = TRUE;
      Counts->QuantTables++;
    }
    At += TableBytes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadHuffmanSegment(JpegDecoder *D, const UINT8 *P, UINTN Length, SegmentCounts *Counts) {
  UINTN At = 0;
  while (At < Length) {
    // This check has to come before the build: it proves that the counts and symbols lie inside
    // the segment and that the list has room for them.
    UINTN TableBytes = JpegCheckHuffmanTable(P + At, Length - At);
    if (TableBytes == 0) {
      return EFI_UNSUPPORTED;
    }
    INT32 Index = HuffmanIndex(P[At]);
    if (Index >= 0) {
      JpegHuffmanTable *T = &D->Huffman[Index];
      JpegBuildHuffmanList(T->List, P + At);
      // Entries of one length are consecutive: note where each begins.
      UINT32 Entry = 0;
      // Example: counts 0, 2, 1 for lengths 1 to 3 give First[1] = 0, First[2] = 0, First[3] = 2
      // and First[4] = 3. A length without codes has the same index as the next one, which is how
      // JpegLookupHuffman recognises it.
      for (UINT32 L = 1; L <= kMaxCodeLength; L++) {
        T->First[L] = (UINT16)Entry;
        Entry += P[At + L];
      }
      // Closes the range of length 16, since the lookup reads First[Length + 1].
      T->First[kMaxCodeLength + 1] = (UINT16)Entry;
      T->First[0] = 0;
      T->Present = TRUE;
      Counts->HuffmanTables++;
    }
    At += TableBytes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadFrame(JpegDecoder *D, const UINT8 *P, UINTN Length) {
  if (Length < kSof0FixedBytes) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Count = P[5];
  // The length must match the component count exactly: three components take 6 + 9 = 15 bytes.
  if (P[0] != kSamplePrecision || Count == 0 || Length != kSof0FixedBytes + kSof0ComponentBytes * Count) {
    return EFI_UNSUPPORTED;
  }
  D->Height = ReadBe16(P + 1);
  D->Width = ReadBe16(P + 3);
  if (D->Width == 0 || D->Height == 0) {
    return EFI_UNSUPPORTED;
  }
  D->ComponentCount = Count;
  for (UINT32 I = 0; I < 3; I++) {
    // Just the sampling byte of each component is kept. JpegDecodeBlock picks its tables by
    // component order, not by the ids in the frame or scan header.
    D->Sampling[I] = I < Count ? P[kSof0FixedBytes + kSof0ComponentBytes * I + 1] : 0;
  }
  // A width of 100 becomes 112, and 65535 becomes 65536. The product of two such sides can reach
  // 2^32, hence the 64-bit multiplication; 32768 x 32768 is exactly the limit and is refused.
  D->PaddedWidth = (D->Width + 15) / 16 * 16;
  D->PaddedHeight = (D->Height + 15) / 16 * 16;
  if ((UINT64)D->PaddedWidth * D->PaddedHeight >= kJpegMaxPixels) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// A plain byte search is enough because a data byte FF is followed by 00 in entropy-coded data.
// Bytes after the marker are allowed.
BOOLEAN HasEoiAfter(const UINT8 *Data, UINTN Size, UINTN From) {
  for (UINTN I = From; I + 1 < Size; I++) {
    if (Data[I] == kJpegMarkerPrefix && Data[I + 1] == kJpegEoi) {
      return TRUE;
    }
  }
  return FALSE;
}

// The next byte of entropy-coded data: FF 00 is a data byte FF, a stray
// restart marker is passed over, and any other marker ends the data.
BOOLEAN FetchByte(JpegDecoder *D) {
  while (D->Position < D->Size) {
    UINT8 Byte = D->Data[D->Position++];
    if (Byte != kJpegMarkerPrefix) {
      D->CurrentByte = Byte;
      D->BitsLeft = 8;
      return TRUE;
    }
    if (D->Position >= D->Size) {
      return FALSE;
    }
    UINT8 Code = D->Data[D->Position];
    if (Code == 0) {
      D->Position++;
      D->CurrentByte = kJpegMarkerPrefix;
      D->BitsLeft = 8;
      return TRUE;
    }
    // Failure is final: Position already stands past the FF, so a further call would take the
    // marker code for data. The callers pass FALSE up and JpegDecodeImage stops.
    if (Code < kJpegRst0 || Code > kJpegRst7) {
      return FALSE;
    }
    D->Position++;
  }
  return FALSE;
}

// Bits come out most significant first. A new byte is fetched when a bit is needed and none is
// left, not earlier, so after an MCU Position stands right behind the last byte used;
// TakeRestartMarker relies on that.
inline BOOLEAN JpegReadBit(JpegDecoder *D, UINT32 *Bit) {
  if (D->BitsLeft == 0 && !FetchByte(D)) {
    return FALSE;
  }
  D->BitsLeft--;
  *Bit = (D->CurrentByte >> D->BitsLeft) & 1;
  return TRUE;
}

// A Count of 0 consumes nothing and yields 0.
BOOLEAN ReadBits(JpegDecoder *D, UINT32 Count, UINT32 *Value) {
  UINT32 V = 0;
  for (UINT32 I = 0; I < Count; I++) {
    UINT32 Bit;
    if (!JpegReadBit(D, &Bit)) {
      return FALSE;
    }
    V = (V << 1) | Bit;
  }
  *Value = V;
  return TRUE;
}

// One symbol and its value: the symbol's low nibble is the number of extra
// bits, whose top bit 0 makes the value negative.
BOOLEAN JpegDecodeHuffman(JpegDecoder *D, const JpegHuffmanTable *T, UINT8 *Symbol, INT32 *Value) {
  UINT32 Code = 0;
  BOOLEAN Found = FALSE;
  // The code grows by one bit per step until it matches an entry of its own length; 16 bits
  // without a match fail the decode.
  for (UINT32 Length = 1; Length <= kMaxCodeLength && !Found; Length++) {
    UINT32 Bit;
    if (!JpegReadBit(D, &Bit)) {
      return FALSE;
    }
    Code = (Code << 1) | Bit;
    Found = JpegLookupHuffman(T, Code, Length, Symbol);
  }
  if (!Found) {
    return FALSE;
  }
  UINT32 Extra = *Symbol & 0x0F;
  UINT32 Bits = 0;
  if (!ReadBits(D, Extra, &Bits)) {
    return FALSE;
  }
  INT32 V = (INT32)Bits;
  // Example with 3 extra bits: 101 stays 5, while 010 is 2 and becomes 2 - 7 = -5. The test for 0
  // also keeps the shift count from going negative.
  if (Extra != 0 && (Bits >> (Extra - 1)) == 0) {
    V -= (INT32)((1u << Extra) - 1);
  }
  *Value = V;
  return TRUE;
}

// One 8 x 8 block into spatial samples; Component 0 is luma.
BOOLEAN JpegDecodeBlock(JpegDecoder *D, UINT32 Component, INT16 Samples[64]) {
  const BOOLEAN Luma = Component == 0;
  const JpegHuffmanTable *Dc = &D->Huffman[Luma ? 0 : 1];
  const JpegHuffmanTable *Ac = &D->Huffman[Luma ? 2 : 3];
  const UINT8 *Quant = D->Quant[Luma ? 0 : 1];
  INT32 Coefficients[64];
  // An end-of-block symbol stops the reading early, and the coefficients not reached must count as
  // zero.
  ZeroMem(Coefficients, sizeof(Coefficients));
  UINT8 Symbol;
  INT32 Value;
  if (!JpegDecodeHuffman(D, Dc, &Symbol, &Value)) {
    return FALSE;
  }
  // Valid predictors stay far inside 16 bits; hostile ones are held there.
  D->Predictor[Component] = ClampToInt16((INT64)D->Predictor[Component] + Value);
  Coefficients[0] = D->Predictor[Component];
  for (UINT32 K = 1; K < 64;) {
    if (!JpegDecodeHuffman(D, Ac, &Symbol, &Value)) {
      return FALSE;
    }
    if (Symbol == 0) {
      break;
    }
    // The high nibble is a run of zeros to skip. Symbol F0 skips 15 and then stores its value 0,
    // which makes 16 zeros. A run past the last coefficient ends the block without an error; its
    // extra bits have already been consumed, so the reader stays in step.
    K += Symbol >> 4;
    if (K > 63) {
      break;
    }
    Coefficients[K++] = Value;
  }
  // Coefficients and quantisers are both in zig-zag order, so they are multiplied index by index
  // and moved to row-major order on storing. kZigZag holds each position once, so this fills all
  // of Samples.
  for (UINT32 K = 0; K < 64; K++) {
    Samples[kZigZag[K]] = ClampToInt16((INT64)Coefficients[K] * Quant[K]);
  }
  // Example: a lone DC of 80 should give 10 everywhere. With the offset, 85 becomes 30 after the
  // row pass and 10 after the column pass; without it, 80 becomes 28 and then 9.
  Samples[0] = ClampToInt16((INT32)Samples[0] + kDcRoundingOffset);
  for (UINT32 Row = 0; Row < 8; Row++) {
    JpegInverseDct8(Samples + Row * 8, 1);
  }
  for (UINT32 Column = 0; Column < 8; Column++) {
    JpegInverseDct8(Samples + Column, 8);
  }
  // Ringing past the sample range is cut here, so the colour conversion
  // gets Y in 0..255 and chroma in -128..127 as it expects.
  for (UINT32 K = 0; K < 64; K++) {
    INT32 Sample = Samples[K];
    if (Luma) {
      Sample += kLumaLevelShift;
      Samples[K] = (INT16)(Sample < 0 ? 0 : Sample > 255 ? 255 : Sample);
    } else {
      Samples[K] = (INT16)(Sample < -128 ? -128 : Sample > 127 ? 127 : Sample);
    }
  }
  return TRUE;
}

// One MCU at (X, Y): its luma blocks (top left, top right, bottom left,
// bottom right when 2 x 2), then Cb and Cr, converted and stored.
BOOLEAN JpegDecodeMcu(JpegDecoder *D, UINT32 *Pixels, UINTN RowLength, UINT32 X, UINT32 Y) {
  const UINT32 LumaBlocks = D->Sampling[0] == kJpegSampling22 ? 4 : 1;
  INT16 Luma[4][64];
  INT16 Cb[64];
  INT16 Cr[64];
  for (UINT32 B = 0; B < LumaBlocks; B++) {
    if (!JpegDecodeBlock(D, 0, Luma[B])) {
      return FALSE;
    }
  }
  // Chroma follows the luma blocks in the stream, so no pixel can be converted until the whole MCU
  // is decoded.
  if (!JpegDecodeBlock(D, 1, Cb) || !JpegDecodeBlock(D, 2, Cr)) {
    return FALSE;
  }
  for (UINT32 B = 0; B < LumaBlocks; B++) {
    // Bit 0 of the block number selects the right half and bit 1 the lower half; block 3 starts at
    // (8, 8).
    UINT32 BlockX = (B & 1) * 8;
    UINT32 BlockY = (B >> 1) * 8;
    for (UINT32 R = 0; R < 8; R++) {
      UINT32 PixelY = Y + BlockY + R;
      if (PixelY >= D->PaddedHeight) {
        break;
      }
      UINT32 *Row = Pixels + (UINTN)PixelY * RowLength;
      for (UINT32 C = 0; C < 8; C++) {
        UINT32 PixelX = X + BlockX + C;
        if (PixelX >= D->PaddedWidth) {
          break;
        }
        // Each chroma sample covers 2 x 2 luma samples in the 2 x 2 layout.
        UINT32 Chroma = LumaBlocks == 4 ? ((BlockY + R) / 2) * 8 + (BlockX + C) / 2 : R * 8 + C;
        // Example for 2 x 2: block 3, R = 2, C = 5 is sample (13, 10) of the MCU and takes chroma
        // index 5 * 8 + 6 = 46.
        Row[PixelX] = JpegYCbCrToRgb(Luma[B][R * 8 + C], Cb[Chroma], Cr[Chroma]);
      }
    }
  }
  return TRUE;
}

// At a restart point the encoder has padded its last byte and written
// RSTn: skip it and start the predictors again.
VOID TakeRestartMarker(JpegDecoder *D) {
  if (D->Position + 1 < D->Size && D->Data[D->Position] == kJpegMarkerPrefix &&
      D->Data[D->Position + 1] >= kJpegRst0 && D->Data[D->Position + 1] <= kJpegRst7) {
    D->Position += 2;
    D->Predictor[0] = D->Predictor[1] = D->Predictor[2] = 0;
    // Drops the padding bits, so the next read starts on the byte after the marker.
    D->BitsLeft = 0;
  }
}

}  // namespace

JpegDecoder *JpegCreateDecoder() { return static_cast<JpegDecoder *>(AllocateZeroPool(sizeof(JpegDecoder))); }

VOID JpegFreeDecoder(JpegDecoder *Decoder) { FreePool(Decoder); }

// Call this before JpegBuildHuffmanList, which does no checking of its own.
UINTN JpegCheckHuffmanTable(const UINT8 *Table, UINTN Available) {
  if (Available < 1 + kHuffmanCountBytes) {
    return 0;
  }
  UINT32 Total = 0;
  UINT32 Code = 0;
  for (UINT32 L = 1; L <= kMaxCodeLength; L++) {
    UINT32 Count = Table[L];
    Total += Count;
    // The codes of one length must fit in it.
    if (Code + Count > (1u << L)) {
      return 0;
    }
    Code = (Code + Count) << 1;
  }
  if (Total > kJpegMaxHuffmanCodes || Total > Available - 1 - kHuffmanCountBytes) {
    return 0;
  }
  return 1 + kHuffmanCountBytes + Total;
}

// List needs room for kJpegHuffmanListValues values: 256 entries and the end entry.
UINTN JpegBuildHuffmanList(UINT16 *List, const UINT8 *Table) {
  const UINT8 *Counts = Table + 1;
  const UINT8 *Symbols = Counts + kHuffmanCountBytes;
  UINTN Written = 0;
  UINT32 Code = 0;
  for (UINT32 L = 1; L <= kMaxCodeLength; L++) {
    for (UINT32 I = 0; I < Counts[L - 1]; I++) {
      List[Written++] = (UINT16)L;
      List[Written++] = (UINT16)Code++;
      List[Written++] = *Symbols++;
    }
    // Moving to the next length appends a 0 bit. Counts 0, 2, 1 give codes 00 and 01, then 2 << 1
    // = 100 in binary.
    Code <<= 1;
  }
  List[Written] = kJpegHuffmanEndLength;
  List[Written + 1] = 0;
  List[Written + 2] = 0;
  return Written;
}

BOOLEAN JpegSearchHuffmanList(const UINT16 *List, UINT32 Code, UINT32 Length, UINT8 *Symbol) {
  // Entries are sorted by length, so the loop stops at the first longer one; the end entry's 17
  // stops it for a Length up to 16.
  for (const UINT16 *E = List; E[0] <= Length; E += 3) {
    if (E[0] == Length && E[1] == Code) {
      *Symbol = (UINT8)E[2];
      return TRUE;
    }
  }
  return FALSE;
}

// Length must be 1 to 16. Example with counts 0, 2, 1: code 100 of length 3 has First 2 and End 3,
// so FirstCode is List[7] = 4 and the symbol is List[8].
BOOLEAN JpegLookupHuffman(const JpegHuffmanTable *Table, UINT32 Code, UINT32 Length, UINT8 *Symbol) {
  UINT32 First = Table->First[Length];
  UINT32 End = Table->First[Length + 1];
  if (First == End) {
    return FALSE;
  }
  // Canonical codes of one length are consecutive.
  UINT32 FirstCode = Table->List[3 * First + 1];
  if (Code < FirstCode || Code - FirstCode >= End - First) {
    return FALSE;
  }
  *Symbol = (UINT8)Table->List[3 * (First + Code - FirstCode) + 2];
  return TRUE;
}

// Example: Y 100, Cb 0, Cr 50 gives R 171, G 64, B 100, or 0x00AB4064. The top byte of the result
// is 0.
UINT32 JpegYCbCrToRgb(INT16 Y, INT16 Cb, INT16 Cr) {
  INT32 Luma = (INT32)Y * (1 << kFixedShift);
  INT32 R = (Luma + kColourCrToR * Cr) >> kFixedShift;
  INT32 G = (Luma - kColourCbToG * Cb - kColourCrToG * Cr) >> kFixedShift;
  INT32 B = (Luma + kColourCbToB * Cb + ((kColourCbToG * Cb) >> 3)) >> kFixedShift;
  return ((UINT32)ClampToByte(R) << 16) | ((UINT32)ClampToByte(G) << 8) | ClampToByte(B);
}

// A flat input is scaled by 1 / (2 sqrt(2)) per pass, so rows followed by columns give the 1/8 of
// the two-dimensional transform. All inputs are copied to F first, which makes writing in place
// possible.
VOID JpegInverseDct8(INT16 *Values, UINTN Stride) {
  INT32 F[8];
  for (UINT32 I = 0; I < 8; I++) {
    // A multiplication, because values may be negative and a left shift of those is not defined in
    // older C++. The largest magnitude, 131072, leaves ample room in 32 bits for the sums below.
    F[I] = (INT32)Values[I * Stride] * (1 << kIdctGuardBits);
  }
  // Even half: the 4-point transform of F0 (weighted by 1/sqrt(2)), F2,
  // F4, F6, itself split into two 2-point transforms.
  INT32 Dc = FixedMul(F[0], kIdctC4);
  INT32 A0 = Dc + FixedMul(F[4], kIdctC4);
  INT32 A1 = Dc - FixedMul(F[4], kIdctC4);
  INT32 H0 = F[2] + FixedMul(F[2] + F[6], kIdctC4);
  INT32 H1 = F[2] - FixedMul(F[2] + F[6], kIdctC4);
  INT32 G[4];
  G[0] = A0 + FixedMul(H0, kIdctE0);
  G[3] = A0 - FixedMul(H0, kIdctE0);
  G[1] = A1 + FixedMul(H1, kIdctE1);
  G[2] = A1 - FixedMul(H1, kIdctE1);
  // Odd half: the same 4-point transform of F1, F1 + F3, F3 + F5, F5 + F7.
  INT32 P0 = F[1];
  INT32 P1 = F[1] + F[3];
  INT32 P2 = F[3] + F[5];
  INT32 P3 = F[5] + F[7];
  INT32 B0 = P0 + FixedMul(P2, kIdctC4);
  INT32 B1 = P0 - FixedMul(P2, kIdctC4);
  INT32 Q0 = P1 + FixedMul(P1 + P3, kIdctC4);
  INT32 Q1 = P1 - FixedMul(P1 + P3, kIdctC4);
  INT32 H[4];
  H[0] = B0 + FixedMul(Q0, kIdctE0);
  H[3] = B0 - FixedMul(Q0, kIdctE0);
  H[1] = B1 + FixedMul(Q1, kIdctE1);
  H[2] = B1 - FixedMul(Q1, kIdctE1);
  const INT32 Odd[4] = {kIdctO0, kIdctO1, kIdctO2, kIdctO3};
  // Outputs N and 7 - N share the same even part and differ in the sign of the odd part. The shift
  // by 3 removes the two guard bits and halves.
  for (UINT32 N = 0; N < 4; N++) {
    INT32 Scaled = FixedMul(H[N], Odd[N]);
    Values[N * Stride] = ClampToInt16(((INT64)G[N] + Scaled) >> (1 + kIdctGuardBits));
    Values[(7 - N) * Stride] = ClampToInt16(((INT64)G[N] - Scaled) >> (1 + kIdctGuardBits));
  }
}

EFI_STATUS JpegParseMarkers(JpegDecoder *D, const UINT8 *Data, UINTN Size, const JpegRules *Rules) {
  // Clears everything from an earlier parse, so a decoder can be reused. After a failure the
  // fields may be partly filled.
  ZeroMem(D, sizeof(*D));
  D->Data = Data;
  D->Size = Size;
  if (Data == NULL || Size < 2 || Data[0] != kJpegMarkerPrefix || Data[1] != kJpegSoi) {
    return EFI_UNSUPPORTED;
  }
  SegmentCounts Counts;
  ZeroMem(&Counts, sizeof(Counts));
  UINTN At = 2;
  BOOLEAN Scan = FALSE;
  while (!Scan) {
    if (At + 2 > Size || Data[At] != kJpegMarkerPrefix) {
      return EFI_UNSUPPORTED;
    }
    UINT8 Code = Data[At + 1];
    At += 2;
    // SOI carries no length, and a repeated one between segments is passed over.
    if (Code == kJpegSoi) {
      continue;
    }
    if (Code == kJpegEoi) {
      return EFI_UNSUPPORTED;  // no scan
    }
    BOOLEAN Known = Code == kJpegSof0 || Code == kJpegDht || Code == kJpegDqt || Code == kJpegDri ||
                    Code == kJpegSos || Code >= kJpegApp0;
    if (!Known || Code == kJpegMarkerPrefix) {
      return EFI_UNSUPPORTED;  // other frame types, fill bytes, reserved codes
    }
    if (At + kSegmentLengthBytes > Size) {
      return EFI_UNSUPPORTED;
    }
    UINTN Length = ReadBe16(Data + At);
    // The length counts its own two bytes: a smaller value would make BodyLength wrap, a larger
    // one than the remainder would lead the segment readers past the data.
    if (Length < kSegmentLengthBytes || Length > Size - At) {
      return EFI_UNSUPPORTED;
    }
    const UINT8 *Body = Data + At + kSegmentLengthBytes;
    UINTN BodyLength = Length - kSegmentLengthBytes;
    EFI_STATUS Status = EFI_SUCCESS;
    switch (Code) {
      case kJpegSof0:
        Status = ReadFrame(D, Body, BodyLength);
        Counts.Frame = TRUE;
        break;
      case kJpegDqt:
        Counts.Dqt++;
        Status = ReadQuantSegment(D, Body, BodyLength, &Counts);
        break;
      case kJpegDht:
        Counts.Dht++;
        Status = ReadHuffmanSegment(D, Body, BodyLength, &Counts);
        break;
      case kJpegDri:
        if (Rules->RefuseRestart || BodyLength != 2) {
          return EFI_UNSUPPORTED;
        }
        D->RestartInterval = ReadBe16(Body);
        break;
      case kJpegSos:
        // Three components take 1 + 6 + 3 = 10 bytes. The table selectors are not stored.
        if (BodyLength < 1 || BodyLength != 1 + 2 * (UINTN)Body[0] + 3) {
          return EFI_UNSUPPORTED;
        }
        D->ScanComponents = Body[0];
        D->ScanOffset = At + Length;
        Scan = TRUE;
        break;
      case kJpegApp0:
        if (BodyLength >= sizeof(kJfifSignature) && CompareMem(Body, kJfifSignature, sizeof(kJfifSignature)) == 0) {
          Counts.Jfif = TRUE;
        }
        break;
      default:
        break;  // APPn and COM
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    At += Length;
  }

  // Both quantisation and all four Huffman tables must be present, even for a frame that will not
  // be drawn.
  BOOLEAN AllTables = D->QuantPresent[0] && D->QuantPresent[1];
  for (UINT32 I = 0; I < 4; I++) {
    AllTables = AllTables && D->Huffman[I].Present;
  }
  if (!Counts.Frame || !AllTables) {
    return EFI_UNSUPPORTED;
  }
  // Since all tables are known to be present, exact counts also mean that none was defined twice.
  // The other branch looks at segments alone, and there a later definition replaces an earlier
  // one.
  if (Rules->CountTables) {
    if (Counts.QuantTables != 2 || Counts.HuffmanTables != 4) {
      return EFI_UNSUPPORTED;
    }
  } else if ((Counts.Dqt != 1 && Counts.Dqt != 2) || (Counts.Dht != 1 && Counts.Dht != 4)) {
    return EFI_UNSUPPORTED;
  }
  if (Rules->RequireJfif && !Counts.Jfif) {
    return EFI_UNSUPPORTED;
  }
  if (Rules->RequireThreeColour && D->ComponentCount != 3) {
    return EFI_UNSUPPORTED;
  }
  if (Rules->RequireEoi && !HasEoiAfter(Data, Size, D->ScanOffset)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

BOOLEAN JpegLayoutDecodable(const JpegDecoder *D) {
  return D->ComponentCount == 3 && (D->Sampling[0] == kJpegSampling11 || D->Sampling[0] == kJpegSampling22) &&
         D->Sampling[1] == kJpegSampling11 && D->Sampling[2] == kJpegSampling11;
}

// Needs a decoder that JpegParseMarkers accepted. The reader state is reset below, so the same
// scan can be decoded again.
EFI_STATUS JpegDecodeImage(JpegDecoder *D, UINT32 *Pixels, UINTN RowLength) {
  if (!JpegLayoutDecodable(D)) {
    return EFI_SUCCESS;
  }
  // The MCU loop expects all three components interleaved in one scan.
  if (D->ScanComponents != 3 || RowLength < D->PaddedWidth) {
    return EFI_UNSUPPORTED;
  }
  D->Position = D->ScanOffset;
  D->BitsLeft = 0;
  D->Predictor[0] = D->Predictor[1] = D->Predictor[2] = 0;
  const UINT32 McuSize = D->Sampling[0] == kJpegSampling22 ? 16 : 8;
  // The grid covers the real size, not the padded one. With 8-pixel MCUs a width of 20 takes 3
  // columns, 24 pixels of a 32-pixel row; the rest keeps what the caller put there.
  const UINT32 Columns = (D->Width + McuSize - 1) / McuSize;
  const UINT32 Rows = (D->Height + McuSize - 1) / McuSize;
  UINT64 McuCount = 0;
  for (UINT32 R = 0; R < Rows; R++) {
    for (UINT32 C = 0; C < Columns; C++) {
      // On failure the MCUs already stored stay in Pixels.
      if (!JpegDecodeMcu(D, Pixels, RowLength, C * McuSize, R * McuSize)) {
        return EFI_UNSUPPORTED;
      }
      McuCount++;
      if (D->RestartInterval != 0 && McuCount % D->RestartInterval == 0) {
        TakeRestartMarker(D);
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace gfx
