// The engine's BMP and JPEG entries over pictures written by the system's
// encoders, against the tools' own decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/post/ImageDecoders.h"
#include "gfx/Bitmap.h"
#include "gfx/JpegDecoder.h"
#include "gfx/Stream.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "tests/gfx/EncodedPictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result of one decoder call, copied out of the pool so a test can compare it after the
// decoder's buffer is gone. RowLength is the distance between rows in pixels, which may exceed
// Width for a JPEG. Size is in bytes and, like the fields below it, is filled in from the decoder
// only on success.
struct Decoded {
  EFI_STATUS Status = EFI_NOT_STARTED;
  UINTN Width = 0;
  UINTN Height = 0;
  UINTN RowLength = 0;
  UINTN Size = 0;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels;

  // Steps by RowLength rather than Width: a 112-pixel row stride puts pixel (3, 2) at index 227. C
  // is 0 for red, 1 for green and anything else for blue. There is no range check, so callers
  // compare the dimensions first.
  uint8_t Channel(int X, int Y, int C) const {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = Pixels[size_t(Y) * RowLength + X];
    return C == 0 ? P.Red : C == 1 ? P.Green : P.Blue;
  }
};

// GoogleTest builds a new fixture for each test, so the machine's allocation counters start afresh
// and belong to that test alone.
class ImageDecodersTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so one missing tool skips
  // the test instead of failing it.
  void SetUp() override {
    for (const char *Tool : {"cjpeg", "djpeg", "convert", "ppmtobmp", "bmptopnm"}) {
      if (!encpic::HaveTool(Tool)) {
        GTEST_SKIP() << Tool << " is not installed (tools/install-deps.sh)";
      }
    }
  }

  // Passing a null Pixels pointer asks the decoder to allocate the buffer itself. The BMP entry
  // reports no row length, so Width stands in for it. Height comes before Width in the argument
  // list.
  Decoded Bmp(const Bytes &File) {
    Decoded D;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = nullptr;
    UINTN Size = 0;
    D.Status = ConvertBmpToBlt(File.data(), File.size(), &Pixels, &Size, &D.Height, &D.Width);
    Keep(&D, Pixels, Size, D.Width);
    return D;
  }
  // Unlike the BMP entry, this one takes a 32-bit size and reports a row length, which Channel
  // needs when rows are wider than the picture.
  Decoded Jpeg(const Bytes &File) {
    Decoded D;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = nullptr;
    UINT32 Size = 0;
    D.Status = ConvertJpegToBlt(File.data(), File.size(), &Pixels, &Size, &D.Height, &D.Width, &D.RowLength);
    Keep(&D, Pixels, Size, D.RowLength);
    return D;
  }
  // Takes ownership of the decoder's buffer: on success the pixels are copied and the buffer goes
  // back to the pool, which lets tests expect a LiveCount of 0. On failure the pointer must still
  // be null, since nobody would free it.
  void Keep(Decoded *D, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels, UINTN Size, UINTN RowLength) {
    if (D->Status == EFI_SUCCESS) {
      D->Size = Size;
      D->RowLength = RowLength;
      D->Pixels.assign(Pixels, Pixels + Size / sizeof(*Pixels));
      FreePool(Pixels);
    } else {
      EXPECT_EQ(Pixels, nullptr);
    }
  }
  // The dimensions are compared first because Channel would otherwise index with the reference's
  // coordinates into a smaller array. A Max of 0 means no channel of any pixel differs.
  static bool SamePixels(const Decoded &D, const encpic::Picture &Reference) {
    if (D.Width != UINTN(Reference.Width) || D.Height != UINTN(Reference.Height)) {
      return false;
    }
    return encpic::Compare(Reference, [&D](int X, int Y, int C) { return D.Channel(X, Y, C); }).Max == 0;
  }

  sim::Machine M;
  encpic::Workspace Dir;
};

// Pictures with as many colours as the depth holds: Levels per channel,
// or two colours for Levels 1.
encpic::Picture Posterized(int Width, int Height, int Levels) {
  encpic::Picture P = encpic::Draw(encpic::kEdges, Width, Height);
  // One level needs its own branch, as the general formula below divides by Levels - 1. The red
  // channel picks the colour, and the two colours differ in all three channels, so swapped
  // channels show up in a comparison.
  if (Levels == 1) {
    for (size_t I = 0; I < P.Rgb.size(); I += 3) {
      bool Light = P.Rgb[I] > 128;
      P.Rgb[I] = Light ? 250 : 20;
      P.Rgb[I + 1] = Light ? 200 : 40;
      P.Rgb[I + 2] = Light ? 10 : 190;
    }
    return P;
  }
  P = encpic::Draw(encpic::kGradient, Width, Height);
  for (uint8_t &V : P.Rgb) {
    // Maps a channel to Levels evenly spaced values. With 6 levels, 200 becomes 200 * 6 / 256 = 4,
    // times 51, which is 204. That allows at most 216 colours, within an 8-bit table; 2 levels
    // give at most 8 colours for a 4-bit one, and 256 levels leave the value unchanged.
    V = uint8_t((V * Levels / 256) * (255 / (Levels - 1)));
  }
  return P;
}

// One round trip: Encode and Decode are command lines in which %in and %out stand for the input
// and output files.
struct BmpCase {
  const char *Name;
  int Levels;  // per channel, so the picture fits the depth
  const char *Encode;
  const char *Decode;
};

const BmpCase kBmpCases[] = {
    {"ppmtobmp-1", 1, "ppmtobmp -bpp 1 %in > %out", "bmptopnm %in > %out"},
    {"ppmtobmp-4", 2, "ppmtobmp -bpp 4 %in > %out", "bmptopnm %in > %out"},
    {"ppmtobmp-8", 6, "ppmtobmp -bpp 8 %in > %out", "bmptopnm %in > %out"},
    {"ppmtobmp-24", 256, "ppmtobmp -bpp 24 %in > %out", "bmptopnm %in > %out"},
    {"bmp3-8", 6, "convert %in -type Palette -compress none BMP3:%out", "convert %in ppm:%out"},
    {"bmp3-24", 256, "convert %in -type TrueColor BMP3:%out", "convert %in ppm:%out"},
    {"bmp3-32", 256, "convert %in -define bmp3:alpha=true -alpha on BMP3:%out", "convert %in ppm:%out"},
    {"bmp5-8", 6, "convert %in -type Palette -compress none BMP:%out", "convert %in ppm:%out"},
    {"bmp5-24", 256, "convert %in -type TrueColor BMP:%out", "convert %in ppm:%out"},
};

TEST_F(ImageDecodersTest, BmpFilesOfTheEncodersDecodeExactlyAsTheirDecodersDoThem) {
  for (const BmpCase &Case : kBmpCases) {
    SCOPED_TRACE(Case.Name);
    // A width of 37 makes row padding matter: a 24-bit row is 111 bytes padded to 112, and a 1-bit
    // row is 5 bytes padded to 8.
    encpic::Picture Source = Posterized(37, 21, Case.Levels);
    Bytes File = Dir.Encode(Source, Case.Encode, std::string(Case.Name) + ".bmp");
    ASSERT_FALSE(File.empty());
    // The reference is decoded from the encoded file, not taken from Source, so any colour change
    // made by the encoder affects both sides alike.
    encpic::Picture Reference = Dir.Decode(File, Case.Decode);
    ASSERT_EQ(Reference.Width, 37);
    Decoded D = Bmp(File);
    ASSERT_EQ(D.Status, EFI_SUCCESS);
    EXPECT_TRUE(SamePixels(D, Reference));
    // The output has no row padding: 777 pixels of 4 bytes make 3108 bytes.
    EXPECT_EQ(D.Size, 37u * 21u * 4u);
  }
}

TEST_F(ImageDecodersTest, TheColourTableFollowsALargerInformationHeader) {
  // A 124-byte header puts the colour table at 138, not at 54.
  encpic::Picture Source = Posterized(16, 8, 6);
  Bytes File = Dir.Encode(Source, "convert %in -type Palette -compress none BMP:%out", "v5.bmp");
  // Byte 14, just after the 14-byte file header, is the low byte of the information header's size.
  // The check makes sure the encoder wrote the long header, without which the test would prove
  // nothing.
  ASSERT_EQ(File[14], 124);
  Decoded D = Bmp(File);
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  EXPECT_TRUE(SamePixels(D, Dir.Decode(File, "convert %in ppm:%out")));
}

TEST_F(ImageDecodersTest, AFivePixelOneBitRowTakesOneByteAndItsPadBitsChangeNothing) {
  encpic::Picture Source = Posterized(5, 3, 1);
  Bytes File = Dir.Encode(Source, "ppmtobmp -bpp 1 %in > %out", "five.bmp");
  ASSERT_GT(File.size(), 54u);
  // The low two bytes of the pixel offset are enough for a file this small, and the size check
  // that follows confirms the value.
  uint32_t Offset = File[10] | File[11] << 8;
  ASSERT_EQ(File.size(), Offset + 3u * 4u);  // one byte a row, padded to 4
  Decoded Plain = Bmp(File);
  for (int Row = 0; Row < 3; Row++) {
    // Five pixels fill the top five bits, leaving mask 0x07. XOR changes the pad bits whatever the
    // encoder wrote, while an OR could leave them as they were. The byte after it is pure row
    // padding.
    File[Offset + Row * 4] ^= 0x07;  // the three bits past the fifth pixel
    File[Offset + Row * 4 + 1] = 0xFF;
  }
  Decoded Padded = Bmp(File);
  ASSERT_EQ(Plain.Status, EFI_SUCCESS);
  ASSERT_EQ(Padded.Status, EFI_SUCCESS);
  EXPECT_EQ(0, std::memcmp(Plain.Pixels.data(), Padded.Pixels.data(), Plain.Size));
}

// A negative height at offset 22 marks a BMP whose rows are stored from the top. The file is taken
// by value, so the caller's copy stays bottom-up, and memcpy is used because offset 22 is not
// aligned for a 32-bit access.
Bytes TopDown(Bytes File) {
  int32_t Height;
  std::memcpy(&Height, &File[22], 4);
  Height = -Height;
  std::memcpy(&File[22], &Height, 4);
  return File;
}

// The cut of 5 bytes goes past the single pad byte of the last 24-bit row, so real pixel data is
// lost. The 40-byte file ends inside the information header, which starts at byte 14.
TEST_F(ImageDecodersTest, WhatTheLogoDoesNotTakeIsUnsupported) {
  encpic::Picture Source = Posterized(37, 21, 6);
  Bytes Good = Dir.Encode(Source, "ppmtobmp -bpp 24 %in > %out", "good.bmp");
  Bytes Palette = Dir.Encode(Source, "convert %in -type Palette -compress none BMP3:%out", "pal.bmp");
  struct {
    const char *Name;
    Bytes File;
  } Cases[] = {
      {"rle", Dir.Encode(Source, "convert %in -type Palette -compress RLE BMP3:%out", "rle.bmp")},
      {"bit-fields", Dir.Encode(Source, "convert %in -alpha on BMP:%out", "fields.bmp")},
      {"16 bits", Dir.Encode(Source, "convert %in -define bmp:subtype=RGB555 BMP3:%out", "16.bmp")},
      {"top-down", TopDown(Good)},
      {"truncated", Bytes(Good.begin(), Good.end() - 5)},
      {"truncated palette", Bytes(Palette.begin(), Palette.begin() + 300)},
      {"headerless", Bytes(Good.begin() + 14, Good.end())},
      {"header only", Bytes(Good.begin(), Good.begin() + 40)},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_FALSE(Case.File.empty());
    EXPECT_EQ(Bmp(Case.File).Status, EFI_UNSUPPORTED);
  }
  // Refusals must also release whatever was allocated before the problem was found.
  EXPECT_EQ(M.Memory().LiveCount(), 0u);
}

TEST_F(ImageDecodersTest, AHugeHeaderIsRefusedBeforeAnyAllocation) {
  Bytes File = Dir.Encode(Posterized(4, 4, 256), "ppmtobmp -bpp 24 %in > %out", "huge.bmp");
  // 0x10000 by 0x10000 is 2^32 pixels, a count that wraps to 0 in 32 bits, so a size check done in
  // 32-bit arithmetic would let it through.
  uint32_t Side = 0x10000;
  std::memcpy(&File[18], &Side, 4);
  std::memcpy(&File[22], &Side, 4);
  // AllocationCount is compared rather than LiveCount, because a buffer allocated and then freed
  // would leave the live count unchanged.
  uint64_t Before = M.Memory().AllocationCount();
  EXPECT_EQ(Bmp(File).Status, EFI_UNSUPPORTED);
  EXPECT_EQ(M.Memory().AllocationCount(), Before);
}

// Covers the other way of calling the decoders: a non-null Pixels with Size holding the array's
// capacity in bytes. When that is too small, Size comes back as the needed amount and the same
// call can be repeated.
TEST_F(ImageDecodersTest, ACallersArrayOneByteShortGetsTheNeededSize) {
  Bytes Bmp24 = Dir.Encode(Posterized(10, 6, 256), "ppmtobmp -bpp 24 %in > %out", "short.bmp");
  Bytes Jpg = Dir.Encode(encpic::Draw(encpic::kGradient, 20, 10), "cjpeg -sample 2x2 %in > %out", "short.jpg");
  // Sized for the JPEG: with 2x2 sampling it decodes in 16x16 blocks, so 20x10 grows to 32x16. The
  // BMP needs just 60 of these pixels.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Array(32 * 16);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = Array.data();
  UINTN Size = 10 * 6 * 4 - 1;
  UINTN Width = 0, Height = 0, RowLength = 0;
  EXPECT_EQ(ConvertBmpToBlt(Bmp24.data(), Bmp24.size(), &Pixels, &Size, &Height, &Width), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u * 6u * 4u);
  // Size still holds the 240 written by the failed call, so an exact fit must be accepted.
  EXPECT_EQ(ConvertBmpToBlt(Bmp24.data(), Bmp24.size(), &Pixels, &Size, &Height, &Width), EFI_SUCCESS);
  UINT32 JpegSize = 32 * 16 * 4 - 1;
  EXPECT_EQ(ConvertJpegToBlt(Jpg.data(), Jpg.size(), &Pixels, &JpegSize, &Height, &Width, &RowLength),
            EFI_BUFFER_TOO_SMALL);
  // The needed size is that of the padded decode, 2048 bytes, and not the 800 bytes of the
  // finished picture: the array also serves as working space.
  EXPECT_EQ(JpegSize, 32u * 16u * 4u);
  // A caller's array is compacted in place and stays the caller's.
  EXPECT_EQ(ConvertJpegToBlt(Jpg.data(), Jpg.size(), &Pixels, &JpegSize, &Height, &Width, &RowLength), EFI_SUCCESS);
  EXPECT_EQ(Pixels, Array.data());
  EXPECT_EQ(JpegSize, 20u * 10u * 4u);
  EXPECT_EQ(RowLength, 20u);
  EXPECT_EQ(M.Memory().LiveCount(), 0u);
}

// One encoder setting and picture. Options go to cjpeg, where 2x2 sampling gives 4:2:0 and 1x1
// gives 4:4:4; sizes that are not whole blocks exercise the padding at the right and bottom edges.
struct JpegCase {
  const char *Name;
  encpic::Kind Picture;
  int Width;
  int Height;
  const char *Options;
};

const JpegCase kJpegCases[] = {
    {"4:2:0 gradient", encpic::kGradient, 64, 48, "-quality 90 -sample 2x2"},
    {"4:2:0 odd size", encpic::kGradient, 100, 75, "-quality 90 -sample 2x2"},
    {"4:2:0 edges", encpic::kEdges, 96, 64, "-quality 90 -sample 2x2"},
    {"4:2:0 text", encpic::kText, 120, 40, "-quality 75 -sample 2x2"},
    {"4:4:4 gradient", encpic::kGradient, 64, 48, "-quality 90 -sample 1x1"},
    {"4:4:4 edges", encpic::kEdges, 37, 29, "-quality 95 -sample 1x1"},
    {"4:4:4 noise", encpic::kNoise, 40, 24, "-quality 90 -sample 1x1"},
    {"4:2:0 noise", encpic::kNoise, 48, 32, "-quality 50 -sample 2x2"},
};

TEST_F(ImageDecodersTest, JpegFilesMatchTheReferenceDecodeWithinTheTolerance) {
  for (const JpegCase &Case : kJpegCases) {
    SCOPED_TRACE(Case.Name);
    encpic::Picture Source = encpic::Draw(Case.Picture, Case.Width, Case.Height);
    Bytes File = Dir.Encode(Source, std::string("cjpeg ") + Case.Options + " %in > %out", "case.jpg");
    ASSERT_FALSE(File.empty());
    // With -nosmooth djpeg repeats the chroma samples instead of interpolating them, and -dct int
    // selects its accurate integer transform, so the reference does not depend on a smoothing
    // filter.
    encpic::Picture Reference = Dir.Decode(File, "djpeg -nosmooth -dct int -ppm %in > %out");
    ASSERT_EQ(Reference.Width, Case.Width);
    Decoded D = Jpeg(File);
    ASSERT_EQ(D.Status, EFI_SUCCESS);
    // Asserted before the comparison, since Channel is called with the reference's coordinates.
    ASSERT_EQ(D.Width, UINTN(Case.Width));
    ASSERT_EQ(D.Height, UINTN(Case.Height));
    encpic::Difference Diff = encpic::Compare(Reference, [&D](int X, int Y, int C) { return D.Channel(X, Y, C); });
    EXPECT_TRUE(encpic::WithinJpegTolerance(Diff))
        << "red " << Diff.ChannelMax[0] << " green " << Diff.ChannelMax[1] << " blue " << Diff.ChannelMax[2]
        << " mean " << Diff.Mean;
  }
}

TEST_F(ImageDecodersTest, TheToolkitsBitmapHasTheEnginesColours) {
  Bytes File = Dir.Encode(encpic::Draw(encpic::kText, 17, 9), "cjpeg -quality 90 -sample 2x2 %in > %out", "17x9.jpg");
  Decoded D = Jpeg(File);
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  gfx::MemoryStream *S = gfx::MemoryStream::Create(File.data(), File.size());
  gfx::ImageDecoder *Decoder = gfx::CreateJpegDecoder();
  gfx::Bitmap *Image = Decoder->Decode(S);
  ASSERT_NE(Image, nullptr);
  ASSERT_EQ(Image->Width(), 17);
  ASSERT_EQ(Image->Height(), 9);
  for (int Y = 0; Y < 9; Y++) {
    for (int X = 0; X < 17; X++) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = D.Pixels[size_t(Y) * D.RowLength + X];
      // GetPixel returns alpha, red, green and blue from the top byte down, while a BLT pixel
      // stores blue first, so the value is built from the fields. The alpha byte must be 0xFF, as
      // the expected value shows.
      uint32_t Engine = uint32_t(P.Red) << 16 | uint32_t(P.Green) << 8 | P.Blue;
      ASSERT_EQ(Image->GetPixel(X, Y), 0xFF000000u | Engine) << X << "," << Y;
    }
  }
  Image->Release();
  Decoder->Release();
  S->Release();
}

TEST_F(ImageDecodersTest, RestartMarkersChangeNothing) {
  encpic::Picture Source = encpic::Draw(encpic::kEdges, 100, 75);
  Decoded Plain = Jpeg(Dir.Encode(Source, "cjpeg -quality 90 -sample 2x2 %in > %out", "plain.jpg"));
  ASSERT_EQ(Plain.Status, EFI_SUCCESS);
  // A plain number counts rows of blocks and a B suffix counts single blocks. At 16 pixels a block
  // this picture has 7 by 5 blocks, so "3B" puts markers in the middle of a row too.
  for (const char *Every : {"1", "4", "3B"}) {
    SCOPED_TRACE(Every);
    Bytes File = Dir.Encode(Source, std::string("cjpeg -quality 90 -sample 2x2 -restart ") + Every + " %in > %out",
                            "restart.jpg");
    Decoded D = Jpeg(File);
    ASSERT_EQ(D.Status, EFI_SUCCESS);
    EXPECT_EQ(D.Pixels.size(), Plain.Pixels.size());
    // Restart markers change how the coefficients are coded, not their values, so the pixels must
    // be identical and no tolerance is used.
    EXPECT_EQ(0, std::memcmp(D.Pixels.data(), Plain.Pixels.data(), Plain.Size));
  }
}

TEST_F(ImageDecodersTest, ANarrowPictureIsCompactedToItsWidthAndAWideOneKeepsItsRowsBelow) {
  encpic::Picture Narrow = encpic::Draw(encpic::kGradient, 100, 75);
  Bytes File = Dir.Encode(Narrow, "cjpeg -quality 90 -sample 2x2 %in > %out", "narrow.jpg");
  Decoded D = Jpeg(File);
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  // 100x75 decodes as 112x80, and the padding columns are then removed, leaving 30000 bytes.
  EXPECT_EQ(D.RowLength, 100u);
  EXPECT_EQ(D.Size, 100u * 75u * 4u);
  // The first 100 columns of the padded decode.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Padded(112 * 80);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = Padded.data();
  UINT32 Size = UINT32(Padded.size() * 4);
  UINTN W, H, R;
  // A copy of the file with a width of 112 decodes the same blocks.
  Bytes Wide = File;
  // Finds the baseline frame header. After the two marker bytes come the length (2), precision
  // (1), height (2) and width (2), which puts the width at I + 7, high byte first. Both 100 and
  // 112 need 7 blocks a row, so the scan data still fits the patched header.
  for (size_t I = 2; I + 9 < Wide.size(); I++) {
    if (Wide[I] == 0xFF && Wide[I + 1] == 0xC0) {
      Wide[I + 7] = 0;
      Wide[I + 8] = 112;
      break;
    }
  }
  ASSERT_EQ(ConvertJpegToBlt(Wide.data(), Wide.size(), &Pixels, &Size, &H, &W, &R), EFI_SUCCESS);
  EXPECT_EQ(R, 112u);
  for (int Y = 0; Y < 75; Y++) {
    // Row Y starts at Y * 100 in the compacted picture and at Y * 112 in the padded one; row 1
    // thus compares pixel 100 with pixel 112.
    EXPECT_EQ(0, std::memcmp(&D.Pixels[size_t(Y) * 100], &Padded[size_t(Y) * 112], 100 * 4)) << Y;
  }

  Decoded WideDecode = Jpeg(Dir.Encode(encpic::Draw(encpic::kGradient, 112, 75),
                                       "cjpeg -quality 90 -sample 2x2 %in > %out", "wide.jpg"));
  ASSERT_EQ(WideDecode.Status, EFI_SUCCESS);
  // 112 is already a whole number of blocks, so there is nothing to compact and the buffer keeps
  // all 80 decoded rows. Code that uses Size must not derive the height from it: Height says 75.
  EXPECT_EQ(WideDecode.RowLength, 112u);
  EXPECT_EQ(WideDecode.Height, 75u);
  EXPECT_EQ(WideDecode.Size, 112u * 80u * 4u);  // the extra rows below
}

TEST_F(ImageDecodersTest, ProgressiveAndGreyAreRefusedAndFourTwoTwoIsBlack) {
  encpic::Picture Source = encpic::Draw(encpic::kGradient, 40, 24);
  EXPECT_EQ(Jpeg(Dir.Encode(Source, "cjpeg -progressive %in > %out", "p.jpg")).Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Jpeg(Dir.Encode(Source, "cjpeg -grayscale %in > %out", "g.jpg")).Status, EFI_UNSUPPORTED);
  Decoded D = Jpeg(Dir.Encode(Source, "cjpeg -sample 2x1 %in > %out", "422.jpg"));
  // 2x1 sampling is reported as a success with the right dimensions, yet the pixels are all zero,
  // so the status alone does not tell a caller that a picture was drawn.
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  EXPECT_EQ(D.Width, 40u);
  EXPECT_EQ(D.Height, 24u);
  for (const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P : D.Pixels) {
    ASSERT_EQ(P.Red | P.Green | P.Blue | P.Reserved, 0);
  }
  EXPECT_EQ(M.Memory().LiveCount(), 0u);
}

// The segments of a JPEG file in order: {code, body}; the scan's body runs
// to the end of the file.
std::vector<std::pair<uint8_t, Bytes>> Segments(const Bytes &File) {
  std::vector<std::pair<uint8_t, Bytes>> Out;
  // Skips the two SOI bytes. The walk expects a well-formed file, with each segment's marker
  // directly after the previous segment.
  size_t At = 2;
  while (At + 4 <= File.size()) {
    uint8_t Code = File[At + 1];
    size_t Length = size_t(File[At + 2]) << 8 | File[At + 3];
    // A segment's length counts its own two bytes but not the marker, hence At + 2 + Length. The
    // coded data behind a scan header has no length, so the scan takes the rest of the file, end
    // marker included.
    size_t End = Code == 0xDA ? File.size() : At + 2 + Length;
    Out.push_back({Code, Bytes(File.begin() + At + 4, File.begin() + End)});
    if (Code == 0xDA) {
      // Puts the scan's length bytes back in front of its body. Whoever writes the segments out
      // again must therefore emit just the marker for a scan, but a fresh length for the others.
      Out.back().second.insert(Out.back().second.begin(), {uint8_t(Length >> 8), uint8_t(Length)});
      break;
    }
    At = End;
  }
  return Out;
}

// Joins every segment of the code into one, in place of the first.
Bytes MergeSegments(const Bytes &File, uint8_t Code) {
  // Table segments may hold several tables back to back, so joining the bodies in file order gives
  // a valid segment. The joined body plus 2 must fit the 16-bit length.
  Bytes Merged;
  for (auto &S : Segments(File)) {
    if (S.first == Code) {
      Merged.insert(Merged.end(), S.second.begin(), S.second.end());
    }
  }
  Bytes Out = {0xFF, 0xD8};
  bool Written = false;
  for (auto &S : Segments(File)) {
    if (S.first == Code) {
      if (Written) {
        continue;
      }
      Written = true;
      S.second = Merged;
    }
    Out.push_back(0xFF);
    Out.push_back(S.first);
    // The scan's body already begins with its own length; adding another here would corrupt the
    // file.
    if (S.first != 0xDA) {
      size_t Length = S.second.size() + 2;
      Out.push_back(uint8_t(Length >> 8));
      Out.push_back(uint8_t(Length));
    }
    Out.insert(Out.end(), S.second.begin(), S.second.end());
  }
  return Out;
}

TEST_F(ImageDecodersTest, TablesInOneSegmentDecodeLikeTablesInSeveral) {
  encpic::Picture Source = encpic::Draw(encpic::kEdges, 48, 32);
  Bytes File = Dir.Encode(Source, "cjpeg -quality 90 -sample 2x2 %in > %out", "tables.jpg");
  Decoded Plain = Jpeg(File);
  ASSERT_EQ(Plain.Status, EFI_SUCCESS);
  for (uint8_t Code : {uint8_t(0xC4), uint8_t(0xDB)}) {
    Bytes Merged = MergeSegments(File, Code);
    // Each segment merged away saves 4 bytes of marker and length. A file that did not shrink had
    // just one such segment, and the test would compare it with itself.
    ASSERT_LT(Merged.size(), File.size());
    Decoded D = Jpeg(Merged);
    ASSERT_EQ(D.Status, EFI_SUCCESS) << int(Code);
    EXPECT_EQ(0, std::memcmp(D.Pixels.data(), Plain.Pixels.data(), Plain.Size));
  }
}

// The file with a segment put in right after SOI.
Bytes WithSegmentAfterSoi(const Bytes &File, const Bytes &Segment) {
  // Segment must be complete, with its marker and length, as it is copied in unchanged.
  Bytes Out(File.begin(), File.begin() + 2);
  Out.insert(Out.end(), Segment.begin(), Segment.end());
  Out.insert(Out.end(), File.begin() + 2, File.end());
  return Out;
}

TEST_F(ImageDecodersTest, MarkersInsideACommentAreNotTheFilesOwn) {
  Bytes File = Dir.Encode(encpic::Draw(encpic::kGradient, 32, 16), "cjpeg -quality 90 %in > %out", "comment.jpg");
  Decoded Plain = Jpeg(File);
  ASSERT_EQ(Plain.Status, EFI_SUCCESS);
  // A comment holding a progressive frame header and a table segment.
  Bytes Comment = {0xFF, 0xFE, 0x00, 0x12, 0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x10,
                   0x00, 0x20, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDB, 0x00};
  // The comment's length of 0x12 covers its remaining 18 bytes exactly, so a decoder that steps by
  // lengths lands on the file's own next marker. One that searched for marker bytes would meet
  // 0xFFC2 and refuse the file as progressive.
  Decoded D = Jpeg(WithSegmentAfterSoi(File, Comment));
  ASSERT_EQ(D.Status, EFI_SUCCESS);
  EXPECT_EQ(0, std::memcmp(D.Pixels.data(), Plain.Pixels.data(), Plain.Size));
}

// A grey file carries tables for one component only, so it could be refused for lacking the
// others. Taking the tables from a colour file and the rest from the grey one leaves the component
// count as the reason.
TEST_F(ImageDecodersTest, AOneComponentFrameIsRefusedEvenWithEveryTable) {
  encpic::Picture Source = encpic::Draw(encpic::kGradient, 17, 9);
  auto Grey = Segments(Dir.Encode(Source, "cjpeg -grayscale %in > %out", "grey.jpg"));
  auto Colour = Segments(Dir.Encode(Source, "cjpeg %in > %out", "colour.jpg"));
  Bytes File = {0xFF, 0xD8};
  // The Scan flag suppresses the length, which Segments already left at the start of the scan's
  // body.
  auto Put = [&File](uint8_t Code, const Bytes &Body, bool Scan) {
    File.push_back(0xFF);
    File.push_back(Code);
    if (!Scan) {
      File.push_back(uint8_t((Body.size() + 2) >> 8));
      File.push_back(uint8_t(Body.size() + 2));
    }
    File.insert(File.end(), Body.begin(), Body.end());
  };
  for (auto &S : Colour) {
    if (S.first == 0xDB || S.first == 0xC4) {
      Put(S.first, S.second, false);
    }
  }
  for (auto &S : Grey) {
    if (S.first != 0xDB && S.first != 0xC4) {
      Put(S.first, S.second, S.first == 0xDA);
    }
  }
  EXPECT_EQ(Jpeg(File).Status, EFI_UNSUPPORTED);
}

TEST_F(ImageDecodersTest, ATableSegmentShorterThanItsTablesIsRefused) {
  Bytes File = Dir.Encode(encpic::Draw(encpic::kGradient, 16, 16), "cjpeg %in > %out", "short-table.jpg");
  for (uint8_t Code : {uint8_t(0xDB), uint8_t(0xC4)}) {
    Bytes Cut = File;
    for (size_t I = 2; I + 4 < Cut.size(); I++) {
      if (Cut[I] == 0xFF && Cut[I + 1] == Code) {
        // A one-table quantization segment goes from length 67 to 59. The low byte alone is
        // changed, so it must be at least 8.
        Cut[I + 3] = uint8_t(Cut[I + 3] - 8);  // the segment ends inside its table
        // Removes the 8 bytes that the new length no longer covers: for length 59, from I + 61 up
        // to I + 69, the segment's old end. The next marker then follows directly, so the short
        // table is the only damage.
        Cut.erase(Cut.begin() + I + 4 + ((Cut[I + 2] << 8 | Cut[I + 3]) - 2), Cut.begin() + I + 4 + ((Cut[I + 2] << 8 | Cut[I + 3]) + 6));
        break;
      }
    }
    EXPECT_EQ(Jpeg(Cut).Status, EFI_UNSUPPORTED) << int(Code);
  }
}

TEST_F(ImageDecodersTest, DamagedJpegFilesFailWithNothingLeftAllocated) {
  Bytes File = Dir.Encode(encpic::Draw(encpic::kNoise, 48, 32), "cjpeg -quality 90 %in > %out", "damaged.jpg");
  // The cuts leave the SOI alone, the start of the header segments, half the file, and all but the
  // last 40 bytes. That last one stops inside the scan data, after the tables and the frame have
  // been read.
  for (size_t Cut : {size_t(2), size_t(20), File.size() / 2, File.size() - 40}) {
    SCOPED_TRACE(Cut);
    EXPECT_EQ(Jpeg(Bytes(File.begin(), File.begin() + Cut)).Status, EFI_UNSUPPORTED);
  }
  // Checked once after all the cuts, so a buffer kept by any of the failed decodes shows here.
  EXPECT_EQ(M.Memory().LiveCount(), 0u);
}

}  // namespace
