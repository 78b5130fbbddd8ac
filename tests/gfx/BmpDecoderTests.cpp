// The BMP decoder: files of every depth, header and row order, built by
// the tests, decode to known pixels; malformed files fail without leaving
// memory behind or asking the stream for a byte past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/BmpDecoder.h"
#include "gfx/BmpFormat.h"
#include "gfx/ImageDecoder.h"
#include "gfx/Stream.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;

// What a test BMP holds. Pixels are given top row first, one number per
// pixel: a colour-table index up to 8 bits, else the stored value (24
// bits: 0xRRGGBB).
struct BmpSpec {
  // The cases below fill this struct by position, so the order of the fields matters: a field
  // inserted in the middle shifts the values in those lists.
  int32_t Width = 0;
  int32_t Height = 0;  // negative: stored top row first
  uint16_t Bits = 24;
  // Size of the info header alone, without the 14-byte file header. It also decides whether
  // BuildBmp puts the masks inside the header or after it.
  uint32_t InfoSize = 40;
  uint32_t Compression = 0;
  std::vector<uint32_t> Masks;    // red, green, blue[, alpha]
  std::vector<uint32_t> Palette;  // 0xRRGGBB
  // Written to the header as given and not derived from Palette, so the two may disagree. With 0
  // the reader has to take the count from the depth.
  uint32_t ColorsUsed = 0;
  uint32_t Gap = 0;  // bytes between the colour table and the pixels
  std::vector<uint32_t> Pixels;
};

// Stores the low byte first and overwrites in place, so the bytes from At onwards must already
// exist in Out.
void Put16(std::string &Out, size_t At, uint32_t V) {
  Out[At] = char(V);
  Out[At + 1] = char(V >> 8);
}
void Put32(std::string &Out, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) {
    Out[At + I] = char(V >> (8 * I));
  }
}

constexpr char kPaddingByte = char(0xEE);

// The bytes of the file, rows padded with kPaddingByte and the bits past
// the last pixel of a packed row set, so a decoder that reads them shows.
std::string BuildBmp(const BmpSpec &S) {
  // Both headers start zero-filled, so a field that is not written below reads as 0.
  std::string Out(14 + S.InfoSize, '\0');
  Out[0] = 'B';
  Out[1] = 'M';
  Put32(Out, 14, S.InfoSize);
  // A 12-byte header ends at byte 26 of the file, before the depth and compression fields written
  // here, so such a file carries nothing but its header size.
  if (S.InfoSize >= 16) {
    Put32(Out, 18, uint32_t(S.Width));
    Put32(Out, 22, uint32_t(S.Height));
    Put16(Out, 26, 1);
    Put16(Out, 28, S.Bits);
    Put32(Out, 30, S.Compression);
    if (S.InfoSize >= 40) {
      Put32(Out, 46, S.ColorsUsed);
    }
  }
  for (size_t I = 0; I < S.Masks.size(); I++) {
    if (S.InfoSize >= 40 + 4 * (I + 1)) {
      Put32(Out, 14 + 40 + 4 * I, S.Masks[I]);
    } else if (I < 3) {
      Out.append(4, '\0');
      Put32(Out, Out.size() - 4, S.Masks[I]);
    }
  }
  for (uint32_t Entry : S.Palette) {
    // Taking 0xRRGGBB from its low byte up gives the stored order of blue, green, red.
    Out += char(Entry);
    Out += char(Entry >> 8);
    Out += char(Entry >> 16);
    Out += char(0x5A);  // reserved: never alpha
  }
  Out.append(S.Gap, char(0x77));
  // The pixel offset can be filled in now because masks, table and gap are all in place. With a
  // 40-byte header, two colours and a gap of 6 it is 54 + 8 + 6 = 68.
  Put32(Out, 10, uint32_t(Out.size()));

  int32_t Height = S.Height < 0 ? -S.Height : S.Height;
  // Rows are rounded up to whole 32-bit units: 5 pixels at 1 bit take 4 bytes, and 3 pixels at 24
  // bits take 9 bytes padded to 12.
  size_t Stride = (size_t(S.Width) * S.Bits + 31) / 32 * 4;
  for (int32_t Stored = 0; Stored < Height; Stored++) {
    // Pixels lists the top row first, so for a positive height the first stored row is the last
    // one of the list.
    int32_t Y = S.Height < 0 ? Stored : Height - 1 - Stored;
    std::string Row;
    if (S.Bits <= 8) {
      // Starting from all ones leaves the unused low bits of the last byte set once the pixels
      // have been written over the rest.
      Row.assign((size_t(S.Width) * S.Bits + 7) / 8, char(0xFF));
      for (int32_t X = 0; X < S.Width; X++) {
        size_t Bit = size_t(X) * S.Bits;
        // The leftmost pixel takes the highest bits of its byte. At 4 bits, pixel 0 is shifted by
        // 4 and pixel 1 by 0.
        int Shift = 8 - S.Bits - int(Bit % 8);
        uint8_t &Byte = reinterpret_cast<uint8_t &>(Row[Bit / 8]);
        uint32_t Field = ((1u << S.Bits) - 1) << Shift;
        // The field has to be cleared before the index is put in, since the byte began as ones and
        // a plain OR would change nothing.
        Byte = uint8_t((Byte & ~Field) | ((S.Pixels[size_t(Y) * S.Width + X] << Shift) & Field));
      }
    } else {
      for (int32_t X = 0; X < S.Width; X++) {
        uint32_t V = S.Pixels[size_t(Y) * S.Width + X];
        for (int I = 0; I < S.Bits / 8; I++) {
          Row += char(V >> (8 * I));
        }
      }
    }
    Row.resize(Stride, kPaddingByte);
    Out += Row;
  }
  // The total size is known only after the last row, so this field is filled in last.
  Put32(Out, 2, uint32_t(Out.size()));
  return Out;
}

// A stream over a copy of the bytes that records the furthest byte any
// read or skip asked for, whether or not the stream had it.
class RecordingStream : public gfx::Stream {
 public:
  static RecordingStream *Create(const std::string &Bytes) { return new RecordingStream(Bytes); }

  // Serves three kinds of call: a null buffer with count 0 asks for the total size and moves
  // nothing, a null buffer with a count skips, and a real buffer is filled. Near the end it
  // returns fewer bytes than asked for.
  UINTN Read(VOID *Buffer, UINTN Count) override {
    if (Buffer == nullptr && Count == 0) {
      return m_bytes.size();
    }
    // Recorded before the count is cut to what is left: asking for 10 bytes at position 70 of a
    // 78-byte file records 80, although 8 are delivered.
    m_furthest = std::max<uint64_t>(m_furthest, uint64_t(m_position) + Count);
    size_t N = std::min<size_t>(Count, m_bytes.size() - m_position);
    if (Buffer != nullptr) {
      std::memcpy(Buffer, m_bytes.data() + m_position, N);
    }
    // Advancing by the delivered count keeps the position at or below the size, so the subtraction
    // above cannot wrap.
    m_position += N;
    return N;
  }
  // The furthest mark is kept across a rewind, so it covers all passes over the file.
  BOOLEAN Rewind() override {
    m_position = 0;
    m_rewinds++;
    return TRUE;
  }
  uint64_t Furthest() const { return m_furthest; }
  int Rewinds() const { return m_rewinds; }
  size_t Size() const { return m_bytes.size(); }

 private:
  explicit RecordingStream(const std::string &Bytes) : m_bytes(Bytes) {}

  std::string m_bytes;
  size_t m_position = 0;
  uint64_t m_furthest = 0;
  int m_rewinds = 0;
};

class BmpDecoderTest : public FirmwareTest {
 protected:
  // One test registers a decoder in the shared registry. Clearing it here, before the base class
  // tears down, keeps that entry from reaching the next test.
  void TearDown() override {
    gfx::ClearImageDecoders();
    FirmwareTest::TearDown();
  }

  // The decoded bitmap or null; checks that no read went past the end.
  Bitmap *Decode(const std::string &File) {
    RecordingStream *S = RecordingStream::Create(File);
    gfx::ImageDecoder *Decoder = gfx::CreateBmpDecoder();
    Bitmap *Image = Decoder->Decode(S);
    // Checked for refused files as well as decoded ones, and before the stream is released, since
    // the marks live in it. The caller owns the returned bitmap and must release it.
    EXPECT_LE(S->Furthest(), S->Size()) << "a read past the end of the file";
    Decoder->Release();
    S->Release();
    return Image;
  }
};

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

struct DecodeCase {
  const char *Name;
  BmpSpec Spec;
  std::vector<gfx::Pixel> Expected;  // top row first, premultiplied
};

// Each spec reads: width, height, bits, header size, compression, masks, palette, colours used,
// gap, pixels. The expected pixels follow in the same top-first order, whichever way the file
// stores its rows.
std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> Cases;
  const std::vector<uint32_t> kTwo = {0x102030, 0xF0E0D0};
  // Five pixels per row: one byte of a 4-byte row, its three low bits
  // set but unused.
  Cases.push_back({"1-bit, width 5",
                   {5, 2, 1, 40, 0, {}, kTwo, 0, 0, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1}},
                   {0xFFF0E0D0, 0xFF102030, 0xFFF0E0D0, 0xFFF0E0D0, 0xFF102030, 0xFF102030, 0xFFF0E0D0,
                    0xFF102030, 0xFF102030, 0xFFF0E0D0}});
  std::vector<uint32_t> Sixteen;
  for (uint32_t I = 0; I < 16; I++) {
    Sixteen.push_back(I * 0x111111);
  }
  Cases.push_back({"4-bit, odd width, the table's size from the depth",
                   {3, 2, 4, 40, 0, {}, Sixteen, 0, 0, {15, 0, 7, 1, 2, 3}},
                   {0xFFFFFFFF, 0xFF000000, 0xFF777777, 0xFF111111, 0xFF222222, 0xFF333333}});
  Cases.push_back({"8-bit, a short table: indices past it are black",
                   {2, 2, 8, 40, 0, {}, {kRed, kGreen, kBlue}, 3, 0, {2, 1, 0, 200}},
                   {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF000000}});
  Cases.push_back({"8-bit, rows stored top first",
                   {2, -2, 8, 40, 0, {}, {kRed, kGreen, kBlue}, 3, 0, {0, 1, 2, 0}},
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000}});
  // The offset becomes 14 + 124 + 8 + 9 = 155, so a decoder that assumes the rows follow the table
  // directly reads gap bytes instead.
  Cases.push_back({"8-bit with the largest header and a gap before the pixels",
                   {1, 2, 8, 124, 0, {}, {kWhite, kBlue}, 2, 9, {1, 0}},
                   {0xFF0000FF, 0xFFFFFFFF}});
  Cases.push_back({"24-bit, bottom row first, rows padded",
                   {3, 2, 24, 40, 0, {}, {}, 0, 0, {kRed, kGreen, kBlue, 0x123456, kWhite, 0}},
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF123456, 0xFFFFFFFF, 0xFF000000}});
  Cases.push_back({"24-bit, top row first, 108-byte header",
                   {1, -3, 24, 108, 0, {}, {}, 0, 0, {kRed, kGreen, kBlue}},
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}});
  // One pixel with a non-zero alpha makes the alpha channel count, so the second pixel is
  // transparent here. In the next case alpha is 0 throughout and the same byte is ignored.
  Cases.push_back({"32-bit with alpha",
                   {2, 1, 32, 40, 0, {}, {}, 0, 0, {0x80FF0000, 0x00FFFFFF}},
                   {gfx::PremultiplyColor(0x80FF0000), 0x00000000}});
  Cases.push_back({"32-bit whose alpha is 0 everywhere is opaque",
                   {2, 2, 32, 40, 0, {}, {}, 0, 0, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00102030}},
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030}});
  // The last value has its unused top bit set and 16 in each 5-bit field: 16 * 255 / 31 rounds to
  // 132, which is 0x84.
  Cases.push_back({"16-bit without masks is 5-5-5",
                   {4, 1, 16, 40, 0, {}, {}, 0, 0, {0x7C00, 0x03E0, 0x001F, 0xC210}},
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848484}});
  // Green has six bits here: 0x0400 is 32 of 63, which rounds to 130 or 0x82, while blue 16 of 31
  // gives 0x84.
  Cases.push_back({"16-bit 5-6-5 masks after a 40-byte header",
                   {3, 1, 16, 40, 3, {0xF800, 0x07E0, 0x001F}, {}, 0, 0, {0xF800, 0x0400, 0x0010}},
                   {0xFFFF0000, 0xFF008200, 0xFF000084}});
  Cases.push_back({"16-bit 4-4-4-4 with alpha in a 56-byte header",
                   {2, 1, 16, 56, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, 0, 0, {0xFF00, 0x8888}},
                   {0xFFFF0000, gfx::PremultiplyColor(0x88888888)}});
  Cases.push_back({"32-bit masks in R, G, B, A byte order in a 108-byte header",
                   {2, 1, 32, 108, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, {}, 0, 0,
                    {0xFF0000FF, 0x40FF0000}},
                   {0xFFFF0000, gfx::PremultiplyColor(0x400000FF)}});
  // The first pixel also sets the two bits outside the masks, which must not matter. In the
  // second, green and blue are 512 of 1023, which rounds to 128.
  Cases.push_back({"32-bit 10-10-10 masks in a 124-byte header, no alpha mask",
                   {2, -1, 32, 124, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, {}, 0, 0,
                    {0xC0000000 | 0x3FF00000, 0x00080200}},
                   {0xFFFF0000, 0xFF008080}});
  // The masks pick 0x33 for red, 0x22 for green and 0x11 for blue; the low byte 0x44 belongs to no
  // mask and is dropped.
  Cases.push_back({"32-bit masks of a 52-byte header",
                   {1, 1, 32, 52, 3, {0x0000FF00, 0x00FF0000, 0xFF000000}, {}, 0, 0, {0x11223344}},
                   {0xFF332211}});
  return Cases;
}

TEST_F(BmpDecoderTest, EveryDepthHeaderAndRowOrderDecodesToItsPixels) {
  for (const DecodeCase &Case : DecodeCases()) {
    SCOPED_TRACE(Case.Name);
    Bitmap *Image = Decode(BuildBmp(Case.Spec));
    ASSERT_NE(Image, nullptr);
    int32_t Height = Case.Spec.Height < 0 ? -Case.Spec.Height : Case.Spec.Height;
    // The size is asserted before the pixels, so the loops below do not ask a smaller bitmap for
    // pixels it lacks.
    ASSERT_EQ(Image->Width(), Case.Spec.Width);
    ASSERT_EQ(Image->Height(), Height);
    for (int32_t Y = 0; Y < Height; Y++) {
      for (int32_t X = 0; X < Case.Spec.Width; X++) {
        EXPECT_EQ(Image->GetPixel(X, Y), Case.Expected[size_t(Y) * Case.Spec.Width + X])
            << "at (" << X << ", " << Y << ")";
      }
    }
    Image->Release();
  }
}

TEST_F(BmpDecoderTest, TheLastRowMayLackItsPadding) {
  BmpSpec Spec{1, 2, 24, 40, 0, {}, {}, 0, 0, {kRed, kBlue}};
  std::string File = BuildBmp(Spec);
  // The file shrinks from 62 bytes to 61. A decoder that reads the last row by its full stride
  // asks for the missing byte and fails the check in Decode.
  File.pop_back();  // the padding byte of the last stored row, the top one
  Bitmap *Image = Decode(File);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(Image->GetPixel(0, 1), 0xFF0000FFu);
  Image->Release();
}

TEST_F(BmpDecoderTest, HeaderRecordTellsWhereTheTableAndRowsAre) {
  // Five pixels at 4 bits are 20 bits, so 3 bytes of data in a 4-byte row. The table starts at 14
  // + 40 = 54.
  BmpSpec Spec{5, -3, 4, 40, 0, {}, {kRed, kGreen}, 2, 6, std::vector<uint32_t>(15, 1)};
  std::string File = BuildBmp(Spec);
  gfx::BmpHeader Header;
  // The parser is handed just the leading bytes together with the size of the whole file, which it
  // needs to judge offsets that lie beyond those bytes.
  ASSERT_EQ(gfx::ParseBmpHeader(reinterpret_cast<const UINT8 *>(File.data()),
                                std::min<size_t>(File.size(), gfx::kBmpMaxHeaderBytes), File.size(), &Header),
            EFI_SUCCESS);
  EXPECT_EQ(Header.Width, 5);
  EXPECT_EQ(Header.Height, 3);
  EXPECT_TRUE(Header.TopDown);
  EXPECT_EQ(Header.BitsPerPixel, 4u);
  EXPECT_EQ(Header.PaletteOffset, 54u);
  EXPECT_EQ(Header.PaletteCount, 2u);
  EXPECT_EQ(Header.PixelOffset, 54u + 8 + 6);
  EXPECT_EQ(Header.RowBytes, 3u);
  EXPECT_EQ(Header.RowStride, 4u);
  EXPECT_FALSE(Header.HasAlpha);
  // Stored row 0 is output row 0 because the negative height marks the file as top-down.
  EXPECT_EQ(gfx::BmpOutputRow(&Header, 0), 0);
}

// A malformed or unsupported file: the parser's answer, and the decoder
// gives no bitmap.
struct RefusedCase {
  const char *Name;
  std::string File;
  EFI_STATUS Status;
};

// Takes the file by value, so the shared good file stays intact and patches can be nested.
std::string Patched16(std::string File, size_t At, uint32_t V) {
  Put16(File, At, V);
  return File;
}
std::string Patched32(std::string File, size_t At, uint32_t V) {
  Put32(File, At, V);
  return File;
}

// Each case damages one of three good files or builds its own. The offsets patched are 10 for the
// pixel offset, 14 header size, 18 width, 22 height, 28 depth, 30 compression and 46 colours used.
std::vector<RefusedCase> RefusedCases() {
  const BmpSpec k24{3, 2, 24, 40, 0, {}, {}, 0, 0, {kRed, kGreen, kBlue, kRed, kGreen, kBlue}};
  // Each row is 9 bytes and 3 of padding. Cutting 4 bytes therefore takes one byte of the last
  // pixel, unlike the missing padding that another test allows.
  const std::string Good = BuildBmp(k24);  // 54 + 2 * 12 bytes
  const BmpSpec k8{2, 2, 8, 40, 0, {}, std::vector<uint32_t>(256, kWhite), 0, 0, {0, 1, 2, 3}};
  const std::string Paletted = BuildBmp(k8);  // table at 54, pixels at 1078
  const BmpSpec k565{2, 1, 16, 40, 3, {0xF800, 0x07E0, 0x001F}, {}, 0, 0, {1, 2}};
  // The masks fill bytes 54 to 65. Cutting at 62 loses the third mask, and a pixel offset of 58
  // points into the second.
  const std::string Masked = BuildBmp(k565);
  // Unsupported stands for files that are no BMP or use a form the decoder does not take;
  // compromised data stands for known forms whose sizes, offsets or masks do not hold together.
  // Among the extremes, height 0x80000000 has no positive 32-bit counterpart, and an offset of
  // 0xFFFFFF00 plus 16384 rows overflows 32 bits.
  std::vector<RefusedCase> Cases = {
      {"empty", "", EFI_UNSUPPORTED},
      {"not a BMP", "PK\3\4 and more bytes than a header's worth.........", EFI_UNSUPPORTED},
      {"only the signature", "BM", EFI_COMPROMISED_DATA},
      {"file header cut short", Good.substr(0, 12), EFI_COMPROMISED_DATA},
      {"info header cut short", Good.substr(0, 14 + 30), EFI_COMPROMISED_DATA},
      {"108-byte header cut short", BuildBmp({1, 1, 24, 108, 0, {}, {}, 0, 0, {kRed}}).substr(0, 14 + 100),
       EFI_COMPROMISED_DATA},
      {"masks cut short", Masked.substr(0, 14 + 40 + 8), EFI_COMPROMISED_DATA},
      {"pixel data cut short", Good.substr(0, Good.size() - 12), EFI_COMPROMISED_DATA},
      {"last pixel cut short", Good.substr(0, Good.size() - 4), EFI_COMPROMISED_DATA},
      {"colour table past the end", Paletted.substr(0, 54 + 100), EFI_COMPROMISED_DATA},
      {"colours used past the end",
       Patched32(BuildBmp({1, 1, 8, 40, 0, {}, {kRed}, 1, 0, {0}}), 46, 200), EFI_COMPROMISED_DATA},
      {"pixel offset past the end", Patched32(Good, 10, uint32_t(Good.size())), EFI_COMPROMISED_DATA},
      {"pixel offset far past the end", Patched32(Good, 10, 0xFFFFFFF0), EFI_COMPROMISED_DATA},
      {"pixel offset inside the headers", Patched32(Good, 10, 20), EFI_COMPROMISED_DATA},
      {"pixel offset inside the masks", Patched32(Masked, 10, 54 + 4), EFI_COMPROMISED_DATA},
      {"width 0", Patched32(Good, 18, 0), EFI_COMPROMISED_DATA},
      {"height 0", Patched32(Good, 22, 0), EFI_COMPROMISED_DATA},
      {"width 16385", Patched32(Good, 18, 16385), EFI_COMPROMISED_DATA},
      {"height 16385", Patched32(Good, 22, 16385), EFI_COMPROMISED_DATA},
      {"height -16385", Patched32(Good, 22, uint32_t(-16385)), EFI_COMPROMISED_DATA},
      {"negative width", Patched32(Good, 18, uint32_t(-3)), EFI_COMPROMISED_DATA},
      {"smallest height", Patched32(Good, 22, 0x80000000u), EFI_COMPROMISED_DATA},
      {"16384 x 16384 at 32 bits in a small file",
       Patched16(Patched32(Patched32(Good, 18, 16384), 22, 16384), 28, 32), EFI_COMPROMISED_DATA},
      {"16384 x -16384 with the offset near 4 GB",
       Patched32(Patched32(Patched32(Good, 18, 16384), 22, uint32_t(-16384)), 10, 0xFFFFFF00u),
       EFI_COMPROMISED_DATA},
      {"0 bits per pixel", Patched16(Good, 28, 0), EFI_UNSUPPORTED},
      {"2 bits per pixel", Patched16(Good, 28, 2), EFI_UNSUPPORTED},
      {"15 bits per pixel", Patched16(Good, 28, 15), EFI_UNSUPPORTED},
      {"64 bits per pixel", Patched16(Good, 28, 64), EFI_UNSUPPORTED},
      {"run-length 8", Patched32(Paletted, 30, gfx::kBmpCompressionRle8), EFI_UNSUPPORTED},
      {"run-length 4", Patched16(Patched32(Paletted, 30, gfx::kBmpCompressionRle4), 28, 4), EFI_UNSUPPORTED},
      {"embedded JPEG", Patched32(Good, 30, 4), EFI_UNSUPPORTED},
      {"bit fields at 24 bits", Patched32(Good, 30, gfx::kBmpCompressionBitFields), EFI_UNSUPPORTED},
      {"12-byte core header", BuildBmp({1, 1, 24, 12, 0, {}, {}, 0, 0, {kRed}}), EFI_UNSUPPORTED},
      {"64-byte header", BuildBmp({1, 1, 24, 64, 0, {}, {}, 0, 0, {kRed}}), EFI_UNSUPPORTED},
      {"header size past every known", Patched32(Good, 14, 0xFFFFFFFF), EFI_UNSUPPORTED},
      {"a mask with a hole", Patched32(Masked, 54, 0xF00F), EFI_COMPROMISED_DATA},
      {"a mask outside 16 bits", Patched32(Masked, 54, 0x1F0000), EFI_COMPROMISED_DATA},
  };
  return Cases;
}

TEST_F(BmpDecoderTest, MalformedAndUnsupportedFilesFailCleanly) {
  for (const RefusedCase &Case : RefusedCases()) {
    SCOPED_TRACE(Case.Name);
    gfx::BmpHeader Header;
    size_t First = std::min<size_t>(Case.File.size(), gfx::kBmpMaxHeaderBytes);
    // The parser is called directly because Decode reports failure as a null bitmap and hides the
    // reason.
    EXPECT_EQ(gfx::ParseBmpHeader(reinterpret_cast<const UINT8 *>(Case.File.data()), First, Case.File.size(),
                                  &Header),
              Case.Status);
    // Both counts are taken after the parse and right before the decode, so the differences belong
    // to the decode alone.
    size_t Allocations = Firmware().AllocationCount();
    size_t Live = Firmware().LiveAllocations();
    EXPECT_EQ(Decode(Case.File), nullptr);
    EXPECT_EQ(Firmware().LiveAllocations(), Live) << "a pool block left behind";
    // The stream and the decoder themselves; nothing is allocated for a
    // file refused by its headers.
    EXPECT_EQ(Firmware().AllocationCount() - Allocations, 2u);
  }
}

TEST_F(BmpDecoderTest, EveryFailedAllocationLeavesNothingBehind) {
  BmpSpec Spec{3, 2, 8, 40, 0, {}, {kRed, kGreen, kBlue}, 3, 0, {0, 1, 2, 2, 1, 0}};
  std::string File = BuildBmp(Spec);
  RecordingStream *S = RecordingStream::Create(File);
  gfx::ImageDecoder *Decoder = gfx::CreateBmpDecoder();
  // The baseline is taken with the stream and the decoder already alive, so a failed decode must
  // return to exactly this number.
  size_t Live = Firmware().LiveAllocations();
  Bitmap *Image = nullptr;
  // Each round lets one more allocation succeed before the failure, so the decode fails at each of
  // its allocations in turn until it gets through. The stream is reused, so each decode has to
  // start by rewinding it.
  for (size_t Successes = 0; Image == nullptr; Successes++) {
    ASSERT_LT(Successes, 10u) << "the decode never succeeds";
    Firmware().FailAllocationAfter(Successes);
    Image = Decoder->Decode(S);
    // Failures are switched off before the checks, so the injected fault is confined to the
    // decode.
    Firmware().StopFailingAllocations();
    if (Image == nullptr) {
      EXPECT_EQ(Firmware().LiveAllocations(), Live);
    }
  }
  // The top row holds indices 0, 1, 2, so its last pixel is the third colour, blue.
  EXPECT_EQ(Image->GetPixel(2, 0), 0xFF0000FFu);
  Image->Release();
  Decoder->Release();
  S->Release();
}

TEST_F(BmpDecoderTest, ATableAfterThePixelOffsetIsReachedByRewinding) {
  // The pixel offset points back into the colour table: legal to read,
  // and the table comes first.
  BmpSpec Spec{4, 1, 8, 40, 0, {}, std::vector<uint32_t>(256, kGreen), 0, 0, {0, 0, 0, 0}};
  // Offset 54 is the first byte of the table. The table has all 256 entries, green throughout, so
  // whatever index the overlapping bytes form, the pixel is green.
  std::string File = Patched32(BuildBmp(Spec), 10, 54);
  RecordingStream *S = RecordingStream::Create(File);
  gfx::ImageDecoder *Decoder = gfx::CreateBmpDecoder();
  Bitmap *Image = Decoder->Decode(S);
  ASSERT_NE(Image, nullptr);
  // The row is the first entry's bytes, indices 0, 255, 0 and 90.
  for (int X = 0; X < 4; X++) {
    EXPECT_EQ(Image->GetPixel(X, 0), 0xFF00FF00u);
  }
  EXPECT_EQ(S->Rewinds(), 3) << "the decode's own, back to the table, back to the pixels";
  EXPECT_LE(S->Furthest(), S->Size());
  Image->Release();
  Decoder->Release();
  S->Release();
}

TEST_F(BmpDecoderTest, RegistryChoosesTheBmpDecoderByItsFirstBytes) {
  ASSERT_EQ(gfx::RegisterImageDecoder(&gfx::kBmpDecoderEntry), EFI_SUCCESS);
  std::string Bmp = BuildBmp({1, 1, 24, 40, 0, {}, {}, 0, 0, {kRed}});
  gfx::MemoryStream *S = gfx::MemoryStream::Create(Bmp.data(), Bmp.size());
  gfx::ImageDecoder *Decoder = gfx::FindImageDecoder(S);
  ASSERT_NE(Decoder, nullptr);
  EXPECT_EQ(Decoder->GetFormat(), gfx::kImageFormatBmp);
  EXPECT_EQ(S->Position(), 0u) << "the probe rewinds";
  // Decodes from the stream that was just probed, so this also shows that probing did not spoil it
  // for the decoder.
  Bitmap *Image = Decoder->Decode(S);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->GetPixel(0, 0), 0xFFFF0000u);
  Image->Release();
  Decoder->Release();
  S->Release();

  const char kPng[] = "\x89PNG\r\n\x1a\n";
  // The length 8 leaves out the terminating zero of the literal. With the BMP decoder as the one
  // registered, a PNG signature must find none.
  gfx::MemoryStream *Other = gfx::MemoryStream::Create(kPng, 8);
  EXPECT_EQ(gfx::FindImageDecoder(Other), nullptr);
  Other->Release();
  // The single byte matches the start of the signature, but the probe must not accept a file too
  // short to hold both letters.
  gfx::MemoryStream *Short = gfx::MemoryStream::Create("B", 1);
  EXPECT_EQ(gfx::FindImageDecoder(Short), nullptr);
  Short->Release();
}

}  // namespace
