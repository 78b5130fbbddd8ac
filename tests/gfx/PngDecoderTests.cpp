// The PNG decoder: files written by the system's libpng in every format
// the firmware meets decode to the expected premultiplied pixels; damaged
// and truncated files fail without leaking pool memory and without
// reading past their end.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/ImageDecoder.h"
#include "gfx/PngDecoder.h"
#include "gfx/Stream.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using Bytes = std::vector<unsigned char>;

// What a test writes: the header, optional chunks, and the rows as libpng
// takes them.
struct PngImage {
  int Width = 0;
  int Height = 0;
  int BitDepth = 8;
  int ColorType = PNG_COLOR_TYPE_RGB;
  bool Interlaced = false;
  std::vector<png_color> Palette;
  // One alpha for each palette entry, from the first on; it may be shorter than the palette.
  std::vector<png_byte> Transparency;
  // Called with the write structs before the header goes out.
  std::function<void(png_structp, png_infop)> Chunks;
  // There must be Height rows, each full width and packed as PNG stores samples, even for an
  // interlaced image, since libpng reads one row pointer for each line of the header's height.
  std::vector<Bytes> Rows;
};

// libpng's write callback: the io pointer is the Bytes object that WritePng passed to
// png_set_write_fn, so each piece of output is appended in order.
void AppendToBytes(png_structp Png, png_bytep Data, png_size_t Count) {
  Bytes *Out = static_cast<Bytes *>(png_get_io_ptr(Png));
  Out->insert(Out->end(), Data, Data + Count);
}
// There is nothing to flush in memory, but a null pointer would make libpng fall back to its own
// flush function, which takes the io pointer for a FILE.
void FlushNothing(png_structp) {}

// The file written by the system's libpng.
Bytes WritePng(const PngImage &Image) {
  Bytes Out;
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Png);
  // libpng reports a write error by jumping back to this point with a non-zero value, so the
  // structs are destroyed here and the test gets an empty file along with the recorded failure.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    ADD_FAILURE() << "the system's libpng failed to write";
    return {};
  }
  png_set_write_fn(Png, &Out, AppendToBytes, FlushNothing);
  png_set_IHDR(Png, Info, Image.Width, Image.Height, Image.BitDepth, Image.ColorType,
               Image.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!Image.Palette.empty()) {
    png_set_PLTE(Png, Info, Image.Palette.data(), int(Image.Palette.size()));
  }
  if (!Image.Transparency.empty()) {
    png_set_tRNS(Png, Info, Image.Transparency.data(), int(Image.Transparency.size()), nullptr);
  }
  // The callback has to run before png_write_info, which writes the header and the chunks that
  // belong ahead of the image data.
  if (Image.Chunks) {
    Image.Chunks(Png, Info);
  }
  png_write_info(Png, Info);
  // With this set, png_write_image goes over the same full rows once for each Adam7 pass and picks
  // out the pixels itself, so callers need not split their rows.
  if (Image.Interlaced) {
    png_set_interlace_handling(Png);
  }
  std::vector<png_bytep> Rows;
  for (const Bytes &Row : Image.Rows) {
    Rows.push_back(const_cast<png_bytep>(Row.data()));
  }
  png_write_image(Png, Rows.data());
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return Out;
}

// A memory stream that remembers the furthest byte it handed out and
// whether anything asked for more after it reported the end.
class RecordingStream : public gfx::Stream {
 public:
  static RecordingStream *Create(const Bytes &Data) { return new RecordingStream(Data); }
  UINTN Read(VOID *Buffer, UINTN Count) override {
    // A null buffer with a zero count asks for the total length. It leaves the position alone and
    // is not counted as a read after the end.
    if (Buffer == nullptr && Count == 0) {
      return m_data.size();
    }
    // Only a short read sets the flag. Reading exactly up to the last byte does not, so one
    // further call to discover the end is still allowed.
    if (m_hitEnd) {
      ReadsAfterEnd++;
    }
    UINTN N = std::min<UINTN>(Count, m_data.size() - m_position);
    // A null buffer with a non-zero count skips: the position moves on and Furthest with it, but
    // nothing is copied.
    if (Buffer != nullptr) {
      std::memcpy(Buffer, m_data.data() + m_position, N);
    }
    m_position += N;
    Furthest = std::max(Furthest, m_position);
    // With 10 bytes left, a request for 12 returns 10 and sets the flag; the next read then adds
    // to ReadsAfterEnd.
    m_hitEnd = N < Count;
    return N;
  }
  // Furthest and ReadsAfterEnd survive a rewind, so the checks in Decode cover the search for a
  // decoder as well as the decoding itself.
  BOOLEAN Rewind() override {
    m_position = 0;
    m_hitEnd = false;
    return TRUE;
  }
  UINTN Furthest = 0;
  int ReadsAfterEnd = 0;

 private:
  explicit RecordingStream(const Bytes &Data) : m_data(Data) {}
  Bytes m_data;
  UINTN m_position = 0;
  bool m_hitEnd = false;
};

class PngDecoderTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(gfx::RegisterPngDecoder(), EFI_SUCCESS);
  }
  void TearDown() override {
    // The registration is undone before the base class tears down the firmware, the reverse of the
    // order in SetUp.
    gfx::ClearImageDecoders();
    FirmwareTest::TearDown();
  }
  // The decoded bitmap's pixels, row by row; empty when decoding failed.
  std::vector<gfx::Pixel> Decode(const Bytes &File, RecordingStream **Kept = nullptr) {
    RecordingStream *S = RecordingStream::Create(File);
    std::vector<gfx::Pixel> Pixels;
    // The same stream serves the search and the decoding, so any bytes the search reads count in
    // the recorded position too.
    gfx::ImageDecoder *D = gfx::FindImageDecoder(S);
    if (D != nullptr) {
      EXPECT_EQ(D->GetFormat(), gfx::kImageFormatPng);
      gfx::Bitmap *B = D->Decode(S);
      if (B != nullptr) {
        m_width = B->Width();
        m_height = B->Height();
        m_opaque = B->IsOpaque();
        for (int Y = 0; Y < B->Height(); Y++) {
          for (int X = 0; X < B->Width(); X++) {
            Pixels.push_back(B->GetPixel(X, Y));
          }
        }
        B->Release();
      }
      D->Release();
    }
    // These two checks run whether or not decoding succeeded, so every test that calls Decode also
    // tests the read limits on its file.
    EXPECT_LE(S->Furthest, File.size());
    EXPECT_EQ(S->ReadsAfterEnd, 0) << "read on after the end of the file";
    if (Kept != nullptr) {
      *Kept = S;
    } else {
      S->Release();
    }
    return Pixels;
  }
  // These three are written only by a successful decode and otherwise keep their earlier values.
  int m_width = 0;
  int m_height = 0;
  bool m_opaque = false;
};

// Premultiplied B, G, R, A as a little-endian number.
constexpr gfx::Pixel Premultiplied(int R, int G, int B, int A) {
  // Only the colours are scaled; alpha goes into the top byte as it is. Full green at alpha 128
  // gives 255 * 128 / 255 = 128, so the pixel is 0x80008000.
  return (gfx::Pixel(A) << 24) | (gfx::DivideBy255(R * A) << 16) | (gfx::DivideBy255(G * A) << 8) |
         gfx::DivideBy255(B * A);
}

PngImage Palette() {
  PngImage I;
  I.Width = 4;
  I.Height = 2;
  I.ColorType = PNG_COLOR_TYPE_PALETTE;
  I.Palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  I.Transparency = {255, 128, 0};  // the fourth entry stays opaque
  I.Rows = {{0, 1, 2, 3}, {3, 2, 1, 0}};
  return I;
}

TEST_F(PngDecoderTest, PaletteWithTransparency) {
  // The third entry is blue with alpha 0, and premultiplying takes its colour away, so the whole
  // pixel is 0.
  std::vector<gfx::Pixel> Expected = {Premultiplied(255, 0, 0, 255), Premultiplied(0, 255, 0, 128), 0,
                                      0xFFFFFFFF};
  Expected.insert(Expected.end(), Expected.rbegin(), Expected.rend());
  EXPECT_EQ(Decode(WritePng(Palette())), Expected);
  EXPECT_EQ(m_width, 4);
  EXPECT_EQ(m_height, 2);
  EXPECT_FALSE(m_opaque);
}

TEST_F(PngDecoderTest, GreyAtEightAndFourBits) {
  PngImage I;
  I.Width = 3;
  I.Height = 1;
  I.ColorType = PNG_COLOR_TYPE_GRAY;
  I.Rows = {{0, 0x80, 0xFF}};
  // A grey sample is repeated in all three colours with alpha 255, since the file has no
  // transparency.
  EXPECT_EQ(Decode(WritePng(I)), (std::vector<gfx::Pixel>{0xFF000000, 0xFF808080, 0xFFFFFFFF}));
  EXPECT_TRUE(m_opaque);
  I.BitDepth = 4;
  // Four-bit samples widen by a factor of 17, so 1 becomes 0x11 and 7 becomes 0x77. The width is
  // odd, so the low half of the second byte is padding and must not turn into a pixel.
  I.Rows = {{0x1F, 0x70}};  // samples 1, 15, 7 (packed two a byte)
  EXPECT_EQ(Decode(WritePng(I)), (std::vector<gfx::Pixel>{0xFF111111, 0xFFFFFFFF, 0xFF777777}));
}

TEST_F(PngDecoderTest, GreyWithAlpha) {
  PngImage I;
  I.Width = 3;
  I.Height = 1;
  I.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  // Grey and alpha alternate. The last pixel has grey 50 but alpha 0, so it must come out as 0.
  I.Rows = {{200, 255, 200, 100, 50, 0}};
  EXPECT_EQ(Decode(WritePng(I)), (std::vector<gfx::Pixel>{Premultiplied(200, 200, 200, 255),
                                                          Premultiplied(200, 200, 200, 100), 0}));
}

// The low byte is dropped, not rounded: blue 0x00FF becomes 0x00, where scaling to the nearest
// 8-bit value would give 0x01.
TEST_F(PngDecoderTest, SixteenBitSamplesKeepTheirHighByte) {
  PngImage I;
  I.Width = 2;
  I.Height = 1;
  I.BitDepth = 16;
  I.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  // Big-endian samples.
  I.Rows = {{0xAB, 0xCD, 0x12, 0x34, 0x00, 0xFF, 0xFF, 0xFF,  //
             0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x80, 0x7F}};
  EXPECT_EQ(Decode(WritePng(I)), (std::vector<gfx::Pixel>{Premultiplied(0xAB, 0x12, 0x00, 0xFF),
                                                          Premultiplied(0x10, 0x20, 0x30, 0x80)}));
}

// A picture whose every pixel differs, so each Adam7 pass shows.
PngImage Gradient(int Width, int Height) {
  PngImage I;
  I.Width = Width;
  I.Height = Height;
  for (int Y = 0; Y < Height; Y++) {
    Bytes Row;
    for (int X = 0; X < Width; X++) {
      // The casts wrap modulo 256, for instance Y 16 gives 272 and is stored as 16; GradientPixels
      // masks with 0xFF to match.
      Row.push_back(png_byte(X * 13));
      Row.push_back(png_byte(Y * 17));
      Row.push_back(png_byte(X * Y));
    }
    I.Rows.push_back(Row);
  }
  return I;
}

std::vector<gfx::Pixel> GradientPixels(int Width, int Height) {
  std::vector<gfx::Pixel> P;
  for (int Y = 0; Y < Height; Y++) {
    for (int X = 0; X < Width; X++) {
      P.push_back(Premultiplied((X * 13) & 0xFF, (Y * 17) & 0xFF, (X * Y) & 0xFF, 255));
    }
  }
  return P;
}

TEST_F(PngDecoderTest, InterlacedFilesDecodeToTheSamePixels) {
  // Neither side is a multiple of eight, so the Adam7 passes also meet incomplete blocks at the
  // right and bottom edges.
  PngImage I = Gradient(13, 11);
  I.Interlaced = true;
  Bytes File = WritePng(I);
  // The signature takes 8 bytes and the chunk's length and type 8 more; the interlace method is
  // the thirteenth byte of the header data, at 16 + 12 = 28.
  EXPECT_EQ(File[28], 1) << "the header says Adam7";
  EXPECT_EQ(Decode(File), GradientPixels(13, 11));
  EXPECT_TRUE(m_opaque);
}

// The expected pixels are those of the plain gradient, so the decoder may neither apply the gamma
// nor shift samples down to their five significant bits.
TEST_F(PngDecoderTest, GammaSignificantBitsAndPhysicalSizeAreReadAndTheSamplesKept) {
  PngImage I = Gradient(6, 5);
  I.Chunks = [](png_structp Png, png_infop Info) {
    png_set_gAMA_fixed(Png, Info, 45455);
    png_color_8 Bits = {};
    Bits.red = Bits.green = Bits.blue = 5;
    png_set_sBIT(Png, Info, &Bits);
    png_set_pHYs(Png, Info, 2835, 2835, PNG_RESOLUTION_METER);
  };
  Bytes File = WritePng(I);
  // Without this check the test would also pass if libpng had left the chunks out.
  for (const char *Chunk : {"gAMA", "sBIT", "pHYs"}) {
    EXPECT_NE(std::search(File.begin(), File.end(), Chunk, Chunk + 4), File.end()) << Chunk;
  }
  EXPECT_EQ(Decode(File), GradientPixels(6, 5));
}

TEST_F(PngDecoderTest, OtherFilesAreNotRecognised) {
  // Ten bytes are more than the eight of a PNG signature, so the refusal comes from the contents
  // and not from a short file.
  Bytes NotPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  RecordingStream *S = RecordingStream::Create(NotPng);
  EXPECT_EQ(gfx::FindImageDecoder(S), nullptr);
  S->Release();
}

// A truncated file or one with a damaged checksum is a failed decode:
// nothing left in the pool, nothing read beyond the end.
TEST_F(PngDecoderTest, TruncatedFilesFailCleanly) {
  Bytes File = WritePng(Gradient(20, 20));
  size_t Before = Firmware().LiveAllocations();
  // The last chunk takes 12 bytes, so the first two cuts damage its checksum and remove it whole.
  // 40 ends inside the type of the second chunk, 33 just after the header chunk (8 + 25), 12 after
  // the header's length field, and 8 leaves the signature alone.
  for (size_t Cut : {File.size() - 1, File.size() - 12, File.size() / 2, size_t{40}, size_t{33}, size_t{12},
                     size_t{8}}) {
    Bytes Short(File.begin(), File.begin() + Cut);
    EXPECT_TRUE(Decode(Short).empty()) << Cut;
    EXPECT_EQ(Firmware().LiveAllocations(), Before) << Cut;
  }
}

TEST_F(PngDecoderTest, ABadChecksumFailsCleanly) {
  Bytes File = WritePng(Gradient(20, 20));
  size_t Before = Firmware().LiveAllocations();
  // The header's CRC, then a byte inside the image data.
  Bytes BadHeader = File;
  // The header chunk's data ends at byte 28, so its checksum starts at 29.
  BadHeader[29] ^= 0xFF;
  EXPECT_TRUE(Decode(BadHeader).empty());
  EXPECT_EQ(Firmware().LiveAllocations(), Before);
  static const char kIdat[] = "IDAT";
  auto Idat = std::search(File.begin(), File.end(), kIdat, kIdat + 4);
  ASSERT_NE(Idat, File.end());
  Bytes BadData = File;
  // Four bytes of type and the two-byte zlib header come first, so this flips a bit in the
  // compressed data itself while the chunk's checksum stays as it was.
  BadData[size_t(Idat - File.begin()) + 6] ^= 0x01;
  EXPECT_TRUE(Decode(BadData).empty());
  EXPECT_EQ(Firmware().LiveAllocations(), Before);
}

TEST_F(PngDecoderTest, RunningOutOfMemoryFailsCleanly) {
  Bytes File = WritePng(Palette());
  // Each round passes a larger count, moving the injected failure to a later allocation of the
  // decode.
  for (size_t Successes = 0; Successes < 40; Successes++) {
    size_t Before = Firmware().LiveAllocations();
    RecordingStream *S = RecordingStream::Create(File);
    gfx::ImageDecoder *D = gfx::FindImageDecoder(S);
    ASSERT_NE(D, nullptr);
    // Failures are armed only around Decode, so finding the decoder and creating the stream always
    // get their memory.
    Firmware().FailAllocationAfter(Successes);
    gfx::Bitmap *B = D->Decode(S);
    Firmware().StopFailingAllocations();
    // Either outcome is accepted, but a bitmap that is returned must hold the right first pixel,
    // not a half-finished picture.
    if (B != nullptr) {
      EXPECT_EQ(B->GetPixel(0, 0), Premultiplied(255, 0, 0, 255));
      B->Release();
    }
    D->Release();
    S->Release();
    // The baseline was taken before the stream existed, so the count must match only once bitmap,
    // decoder and stream are all released.
    EXPECT_EQ(Firmware().LiveAllocations(), Before) << Successes;
  }
}

}  // namespace
