// The decoder choice by the first bytes of a stream: the registered
// decoders, JPEG's signature, PNG again, and a BMP decoder that checks
// nothing; the stream is back at its start after every test.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/ImageDecoder.h"
#include "gfx/Stream.h"
#include "sim/Machine.h"
#include "sim/formats/JpegWriter.h"
#include "sim/services/PoolMemory.h"
#include "tests/toolkit/ImageTestSupport.h"
#include "toolkit/ImageDecoderChoice.h"

namespace toolkit::testing {
namespace {

// The tests hand byte sequences to CreateImageDecoder and check which decoder comes back and what
// it makes of them. Choose looks at the choice alone, through a stream that records its position
// and rewinds. Decode goes on to the pixels through a memory stream. The list of registered
// decoders outlives a test object, so it is emptied before and after each test, and a test that
// wants it filled calls RegisterImageDecoders itself. Each test ends by requiring that no pool
// allocation is left.
constexpr uint32_t kColours[4] = {0xFFE04030, 0xFF30B050, 0xFF3060E0, 0xFFF0D020};

// A stream over bytes that counts its rewinds.
class CountingStream : public gfx::Stream {
 public:
  // The stream keeps a pointer to the vector and no copy, so the vector must outlive it; Choose
  // releases the stream before its argument can go away.
  static CountingStream *Create(const std::vector<uint8_t> &Bytes) {
    CountingStream *S = new CountingStream();
    S->m_bytes = &Bytes;
    return S;
  }
  // A null buffer with count 0 asks for the total size and moves nothing, while a null buffer with
  // a count skips bytes. Reads are cut to what is left: at position 8 of 11, a request for 16
  // yields 3.
  UINTN Read(VOID *Buffer, UINTN Count) override {
    UINTN Left = m_bytes->size() - m_position;
    if (Buffer == NULL && Count == 0) {
      return m_bytes->size();
    }
    UINTN N = Count < Left ? Count : Left;
    if (Buffer != NULL) {
      std::copy(m_bytes->begin() + m_position, m_bytes->begin() + m_position + N, static_cast<uint8_t *>(Buffer));
    }
    // N never exceeds Left, so the position cannot pass the end and the subtraction above cannot
    // wrap.
    m_position += N;
    return N;
  }
  BOOLEAN Rewind() override {
    Rewinds++;
    m_position = 0;
    return TRUE;
  }
  UINTN Position() const { return m_position; }
  int Rewinds = 0;

 private:
  const std::vector<uint8_t> *m_bytes = nullptr;
  UINTN m_position = 0;
};

class ImageDecoderChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    M.RunPowerOnHooks();
    // Cleared after the hooks, so the test starts with no decoder registered whatever they did.
    gfx::ClearImageDecoders();
  }
  void TearDown() override { gfx::ClearImageDecoders(); }

  // The chosen decoder's format, with the stream back at its start.
  gfx::ImageFormat Choose(const std::vector<uint8_t> &Bytes) {
    CountingStream *S = CountingStream::Create(Bytes);
    gfx::ImageDecoder *Decoder = CreateImageDecoder(S);
    // EXPECT is used because ASSERT cannot leave a function that returns a value; the lines below
    // therefore handle a null decoder.
    EXPECT_NE(Decoder, nullptr);
    EXPECT_EQ(S->Position(), 0u) << "rewound";
    // Position 0 alone would also hold if nothing had been read; the counter proves that a rewind
    // took place.
    EXPECT_GE(S->Rewinds, 1);
    gfx::ImageFormat Format = Decoder != nullptr ? Decoder->GetFormat() : gfx::kImageFormatUnknown;
    if (Decoder != nullptr) {
      Decoder->Release();
    }
    S->Release();
    return Format;
  }

  // The decoded pixels, empty when the decode failed.
  std::vector<uint32_t> Decode(const std::vector<uint8_t> &Bytes) {
    gfx::MemoryStream *S = gfx::MemoryStream::Create(Bytes.data(), Bytes.size());
    gfx::ImageDecoder *Decoder = CreateImageDecoder(S);
    gfx::Bitmap *Image = Decoder != nullptr ? Decoder->Decode(S) : nullptr;
    // The pixels are copied out before the bitmap is released.
    std::vector<uint32_t> Pixels = Image != nullptr ? PixelsOf(Image) : std::vector<uint32_t>();
    if (Image != nullptr) {
      Image->Release();
    }
    if (Decoder != nullptr) {
      Decoder->Release();
    }
    S->Release();
    return Pixels;
  }

  sim::Machine M;
};

// Enough for the signature check but not for a picture, so it serves both as a JPEG to choose and
// as one that fails to decode.
const std::vector<uint8_t> kJpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};

// BMP is the fallback for whatever matches neither PNG nor JPEG, including an empty stream, so
// getting that decoder does not mean the data is a BMP. JPEG needs all three signature bytes: FF
// D8 alone or followed by FE falls through.
TEST_F(ImageDecoderChoiceTest, TheFirstBytesChooseTheDecoder) {
  std::vector<uint32_t> Argb = Quadrants(4, 4, kColours);
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
    gfx::ImageFormat Registered;    // with the layer's decoders registered
    gfx::ImageFormat Unregistered;  // with none
  } Cases[] = {
      {"PNG", sim::EncodePng(Argb.data(), 4, 4), gfx::kImageFormatPng, gfx::kImageFormatPng},
      {"BMP", Bmp24(Argb, 4, 4), gfx::kImageFormatBmp, gfx::kImageFormatBmp},
      {"JPEG", kJpegStart, gfx::kImageFormatJpeg, gfx::kImageFormatJpeg},
      {"FF D8 without FF", {0xFF, 0xD8, 0xFE, 0, 0}, gfx::kImageFormatBmp, gfx::kImageFormatBmp},
      {"two bytes", {0xFF, 0xD8}, gfx::kImageFormatBmp, gfx::kImageFormatBmp},
      {"text", {'h', 'e', 'l', 'l', 'o'}, gfx::kImageFormatBmp, gfx::kImageFormatBmp},
      {"empty", {}, gfx::kImageFormatBmp, gfx::kImageFormatBmp},
  };
  // This loop has to run before RegisterImageDecoders, while the list is still empty.
  for (const Case &C : Cases) {
    EXPECT_EQ(Choose(C.Bytes), C.Unregistered) << C.What;
  }
  RegisterImageDecoders();
  for (const Case &C : Cases) {
    EXPECT_EQ(Choose(C.Bytes), C.Registered) << C.What;
  }
  EXPECT_EQ(M.Memory().LiveCount(), 0u) << M.Memory().Report();
}

TEST_F(ImageDecoderChoiceTest, PngBmpAndJpegDecodeToTheirPixelsAndTheRestFails) {
  RegisterImageDecoders();
  std::vector<uint32_t> Argb = Quadrants(6, 4, kColours);
  EXPECT_EQ(Decode(sim::EncodePng(Argb.data(), 6, 4)), Argb);
  EXPECT_EQ(Decode(Bmp24(Argb, 6, 4)), Argb);
  // A JPEG is lossy: flat quadrants of a 4:4:4 file at full quality come
  // back within a few levels.
  std::vector<uint32_t> Big = Quadrants(32, 32, kColours);
  std::vector<uint32_t> Rgb(Big.size());
  for (size_t I = 0; I < Big.size(); I++) {
    // The encoder gets colours without alpha; the check at shift 24 below then expects the decoder
    // to return them opaque.
    Rgb[I] = Big[I] & 0x00FFFFFF;
  }
  std::vector<uint32_t> Jpeg = Decode(sim::EncodeJpeg(Rgb, 32, 32, 100, 1));
  ASSERT_EQ(Jpeg.size(), Big.size());
  // The four corners, one per quadrant, and the pixel at (8, 8) inside the first quadrant, all
  // away from the colour edges.
  for (size_t I : {size_t(0), size_t(31), size_t(32 * 31), size_t(32 * 32 - 1), size_t(32 * 8 + 8)}) {
    for (int Shift : {0, 8, 16, 24}) {
      int Got = int(Jpeg[I] >> Shift & 0xFF), Want = int(Big[I] >> Shift & 0xFF);
      EXPECT_NEAR(Got, Want, 8) << "pixel " << I << " shift " << Shift;
    }
  }
  EXPECT_TRUE(Decode(kJpegStart).empty()) << "a JPEG cut after its first segment";
  // The text reaches the fallback BMP decoder, so here it is the decode that must reject it.
  EXPECT_TRUE(Decode({'h', 'e', 'l', 'l', 'o'}).empty());
  EXPECT_EQ(M.Memory().LiveCount(), 0u) << M.Memory().Report();
}

TEST_F(ImageDecoderChoiceTest, ATruncatedBmpFailsWithoutReadingPastItsEnd) {
  RegisterImageDecoders();
  std::vector<uint32_t> Argb = Quadrants(16, 16, kColours);
  std::vector<uint8_t> Whole = Bmp24(Argb, 16, 16);
  // The whole file is 54 header bytes plus 16 rows of 48, 822 in all. The cuts lose one byte, half
  // the file, all but 6 bytes of pixels, all pixels, and then parts of the headers themselves.
  for (size_t Keep : {Whole.size() - 1, Whole.size() / 2, size_t(60), size_t(54), size_t(20), size_t(3)}) {
    // An allocation of exactly the kept bytes: a read past it is caught.
    std::vector<uint8_t> Cut(Whole.begin(), Whole.begin() + Keep);
    Cut.shrink_to_fit();
    EXPECT_TRUE(Decode(Cut).empty()) << Keep;
  }
  EXPECT_EQ(M.Memory().LiveCount(), 0u) << M.Memory().Report();
}

}  // namespace
}  // namespace toolkit::testing
