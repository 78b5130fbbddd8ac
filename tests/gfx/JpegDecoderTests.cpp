// The layer's JPEG decoder and the shared JPEG core, over files written
// by libjpeg-turbo's cjpeg at test time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/BmpDecoder.h"
#include "gfx/JpegDecoder.h"
#include "gfx/JpegFormat.h"
#include "gfx/Stream.h"
#include "tests/gfx/EncodedPictures.h"
#include "tests/platform/FakeFirmware.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gfx::Bitmap;

class JpegDecoderTest : public fake::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    for (const char *Tool : {"cjpeg", "djpeg", "convert"}) {
      // Skipping here keeps the test body from running, but TearDown still runs.
      if (!encpic::HaveTool(Tool)) {
        GTEST_SKIP() << Tool << " is not installed (tools/install-deps.sh)";
      }
    }
  }
  void TearDown() override {
    // The decoder registry is shared by the whole program; entries left by one test would change
    // what the next one finds.
    gfx::ClearImageDecoders();
    FirmwareTest::TearDown();
  }

  // Takes over the decoder and releases it, so each call needs a new one. The bitmap outlives both
  // decoder and stream; it is null when the file is refused, and otherwise the caller releases it.
  static Bitmap *Decode(const Bytes &File, gfx::ImageDecoder *Decoder) {
    gfx::MemoryStream *S = gfx::MemoryStream::Create(File.data(), File.size());
    Bitmap *Image = Decoder->Decode(S);
    Decoder->Release();
    S->Release();
    return Image;
  }
  static Bitmap *DecodeJpeg(const Bytes &File) { return Decode(File, gfx::CreateJpegDecoder()); }

  // Options go ahead of the %in and %out placeholders, which stand for the workspace's file names.
  Bytes Cjpeg(const encpic::Picture &Source, const std::string &Options) {
    return Dir.Encode(Source, "cjpeg " + Options + " %in > %out", "picture.jpg");
  }

  encpic::Workspace Dir;
};

// The segments before the scan as {code, whole segment bytes}, and the
// rest of the file from the scan's marker on.
struct JpegParts {
  // The bytes include the marker and the length field, so a replaced segment must carry both
  // itself. The code beside them is only a label for the tests; Join does not write it.
  std::vector<std::pair<uint8_t, Bytes>> Segments;
  Bytes Scan;
};

// Expects a well-formed file, as cjpeg writes it. It starts after the two bytes of the start
// marker and stops at the scan marker 0xDA. The length field counts itself but not the marker,
// hence the extra 2: a length of 16 makes a segment of 18 bytes.
JpegParts Split(const Bytes &File) {
  JpegParts Parts;
  size_t At = 2;
  while (At + 4 <= File.size() && File[At + 1] != 0xDA) {
    size_t Length = size_t(File[At + 2]) << 8 | File[At + 3];
    Parts.Segments.push_back({File[At + 1], Bytes(File.begin() + At, File.begin() + At + 2 + Length)});
    At += 2 + Length;
  }
  Parts.Scan.assign(File.begin() + At, File.end());
  return Parts;
}

// Writes the start marker that Split left out, so splitting and joining an unchanged file gives
// the same bytes again.
Bytes Join(const JpegParts &Parts) {
  Bytes Out = {0xFF, 0xD8};
  for (auto &S : Parts.Segments) {
    Out.insert(Out.end(), S.second.begin(), S.second.end());
  }
  Out.insert(Out.end(), Parts.Scan.begin(), Parts.Scan.end());
  return Out;
}

TEST_F(JpegDecoderTest, ASmallOddPictureGivesAnOpaqueBitmapOfItsSizeAsTheCoreDecodesIt) {
  Bytes File = Cjpeg(encpic::Draw(encpic::kEdges, 17, 9), "-quality 90 -sample 2x2");
  Bitmap *Image = DecodeJpeg(File);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width(), 17);
  EXPECT_EQ(Image->Height(), 9);
  gfx::JpegDecoder *Core = gfx::JpegCreateDecoder();
  ASSERT_EQ(gfx::JpegParseMarkers(Core, File.data(), File.size(), &gfx::kJpegEngineRules), EFI_SUCCESS);
  // With 2x2 sampling the picture is coded in units of 16 x 16 pixels, so 17 x 9 needs two units
  // across and one down.
  EXPECT_EQ(Core->PaddedWidth, 32u);
  EXPECT_EQ(Core->PaddedHeight, 16u);
  std::vector<uint32_t> Padded(32 * 16);
  ASSERT_EQ(gfx::JpegDecodeImage(Core, Padded.data(), 32), EFI_SUCCESS);
  for (int Y = 0; Y < 9; Y++) {
    for (int X = 0; X < 17; X++) {
      // The padded buffer has rows of 32 pixels, of which the bitmap keeps 17. The alpha byte is
      // set on the core's value because the bitmap must be opaque.
      ASSERT_EQ(Image->GetPixel(X, Y), Padded[size_t(Y) * 32 + X] | 0xFF000000u) << X << "," << Y;
    }
  }
  gfx::JpegFreeDecoder(Core);
  Image->Release();
}

TEST_F(JpegDecoderTest, TheToolkitDecodeIsWithinTheToleranceOfTheReference) {
  for (const char *Sampling : {"2x2", "1x1"}) {
    SCOPED_TRACE(Sampling);
    // Neither 45 nor 31 is a multiple of 8, so with both samplings the last units are only partly
    // visible.
    Bytes File = Cjpeg(encpic::Draw(encpic::kGradient, 45, 31), std::string("-quality 90 -sample ") + Sampling);
    // The options turn off djpeg's chroma smoothing and choose its accurate integer transform, to
    // keep the reference close to a plain decoder.
    encpic::Picture Reference = Dir.Decode(File, "djpeg -nosmooth -dct int -ppm %in > %out");
    Bitmap *Image = DecodeJpeg(File);
    ASSERT_NE(Image, nullptr);
    encpic::Difference D = encpic::Compare(Reference, [Image](int X, int Y, int C) {
      // Components 0, 1 and 2 are shifted by 16, 8 and 0, which gives red, green and blue in the
      // order of the PPM file.
      return uint8_t(Image->GetPixel(X, Y) >> (16 - 8 * C));
    });
    EXPECT_TRUE(encpic::WithinJpegTolerance(D)) << D.Max << " " << D.Mean;
    Image->Release();
  }
}

TEST_F(JpegDecoderTest, FilesOutsideTheToolkitsSubsetAreRefused) {
  encpic::Picture Source = encpic::Draw(encpic::kGradient, 17, 9);
  Bytes Plain = Cjpeg(Source, "-quality 90");
  JpegParts Exif = Split(Plain);
  // Makes sure the first segment is the JFIF one, since the next line overwrites it.
  ASSERT_EQ(Exif.Segments[0].first, 0xE0);
  // An Exif segment in place of the JFIF one. Its length of 8 is the length field's 2 bytes plus
  // the 6 of the identifier.
  Exif.Segments[0].second = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
  struct {
    const char *Name;
    Bytes File;
  } Cases[] = {
      {"exif without jfif", Join(Exif)},
      {"restart interval", Cjpeg(Source, "-restart 1")},
      {"no end marker", Bytes(Plain.begin(), Plain.end() - 2)},
      {"progressive", Cjpeg(Source, "-progressive")},
      {"grey with two tables", Cjpeg(Source, "-grayscale")},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bitmap *Image = DecodeJpeg(Case.File);
    EXPECT_EQ(Image, nullptr);
  }
  // The engine's rules take the file without JFIF and the one with restarts.
  gfx::JpegDecoder *Core = gfx::JpegCreateDecoder();
  // The indices rely on the order of the table above. Both files go through one core, so a parse
  // must not depend on what the previous one left behind.
  EXPECT_EQ(gfx::JpegParseMarkers(Core, Cases[0].File.data(), Cases[0].File.size(), &gfx::kJpegEngineRules),
            EFI_SUCCESS);
  EXPECT_EQ(gfx::JpegParseMarkers(Core, Cases[1].File.data(), Cases[1].File.size(), &gfx::kJpegEngineRules),
            EFI_SUCCESS);
  gfx::JpegFreeDecoder(Core);
}

// Grey pictures are accepted but not shown in grey: once the tables satisfy the parser, the result
// is opaque black of the right size.
TEST_F(JpegDecoderTest, AGreyFileWithTheFullTableSetGivesABlackBitmap) {
  encpic::Picture Source = encpic::Draw(encpic::kGradient, 17, 9);
  JpegParts Grey = Split(Cjpeg(Source, "-grayscale -quality 90"));
  JpegParts Colour = Split(Cjpeg(Source, "-quality 90"));
  // The grey file's own tables and the colour file's chroma ones.
  std::vector<std::pair<uint8_t, Bytes>> Segments;
  for (auto &S : Grey.Segments) {
    // 0xDB marks quantisation tables and 0xC4 Huffman tables.
    if (S.first != 0xDB && S.first != 0xC4) {
      Segments.push_back(S);
    }
  }
  // All tables are taken from the colour file, the luma ones included. They fit the grey scan
  // because both files have the same quality and use the standard Huffman tables. They now follow
  // the frame header, which JPEG allows as long as they precede the scan.
  for (auto &S : Colour.Segments) {
    if (S.first == 0xDB || S.first == 0xC4) {
      Segments.push_back(S);
    }
  }
  Grey.Segments = Segments;
  Bitmap *Image = DecodeJpeg(Join(Grey));
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width(), 17);
  EXPECT_EQ(Image->Height(), 9);
  for (int Y = 0; Y < 9; Y++) {
    for (int X = 0; X < 17; X++) {
      ASSERT_EQ(Image->GetPixel(X, Y), 0xFF000000u);
    }
  }
  Image->Release();
}

TEST_F(JpegDecoderTest, TheLookupGivesTheListsSymbolForEveryCode) {
  // With -optimize cjpeg builds Huffman tables for the picture at hand, so the first two files
  // bring unusual tables and the third the standard ones.
  std::vector<Bytes> Files = {Cjpeg(encpic::Draw(encpic::kNoise, 64, 32), "-quality 90 -optimize"),
                              Cjpeg(encpic::Draw(encpic::kText, 64, 32), "-quality 50 -optimize"),
                              Cjpeg(encpic::Draw(encpic::kGradient, 64, 32), "-quality 90")};
  gfx::JpegDecoder *Core = gfx::JpegCreateDecoder();
  for (const Bytes &File : Files) {
    ASSERT_EQ(gfx::JpegParseMarkers(Core, File.data(), File.size(), &gfx::kJpegEngineRules), EFI_SUCCESS);
    for (const gfx::JpegHuffmanTable &Table : Core->Huffman) {
      // Tries every bit pattern of every length, 131070 per table, so codes missing from the list
      // are compared too.
      for (uint32_t Length = 1; Length <= 16; Length++) {
        for (uint32_t Code = 0; Code < (1u << Length); Code++) {
          // Both start at 0, so the comparison of symbols also holds for a code that neither
          // search finds.
          uint8_t Listed = 0, Looked = 0;
          bool InList = gfx::JpegSearchHuffmanList(Table.List, Code, Length, &Listed);
          bool Found = gfx::JpegLookupHuffman(&Table, Code, Length, &Looked);
          ASSERT_EQ(InList, Found) << Length << " " << Code;
          ASSERT_EQ(Listed, Looked);
        }
      }
    }
  }
  gfx::JpegFreeDecoder(Core);
}

TEST_F(JpegDecoderTest, TheHuffmanListCountsCodesCanonically) {
  // Two codes of length 2 and one of length 3: 00, 01, 100.
  uint8_t Table[1 + 16 + 3] = {0x10, 0, 2, 1};
  Table[17] = 0xA;
  Table[18] = 0xB;
  Table[19] = 0xC;
  ASSERT_EQ(gfx::JpegCheckHuffmanTable(Table, sizeof(Table)), sizeof(Table));
  uint16_t List[gfx::kJpegHuffmanListValues];
  ASSERT_EQ(gfx::JpegBuildHuffmanList(List, Table), 9u);
  // Triples of length, code and symbol, closed by 17, which no code length can reach; the 9
  // returned above leaves the 17 out. After the code 01 the next is 10, and one more bit makes it
  // 100, the 4 in the third triple.
  const uint16_t Expected[] = {2, 0, 0xA, 2, 1, 0xB, 3, 4, 0xC, 17};
  EXPECT_EQ(0, std::memcmp(List, Expected, sizeof(Expected)));
  // Counts past the segment, past 256 codes, or more codes than a length
  // holds are refused.
  EXPECT_EQ(gfx::JpegCheckHuffmanTable(Table, sizeof(Table) - 1), 0u);
  // Three codes of length 1, where only two exist. The array has room for three symbols, so the
  // segment's size is not the reason for the refusal.
  uint8_t Crowded[1 + 16 + 3] = {0x00, 3};
  EXPECT_EQ(gfx::JpegCheckHuffmanTable(Crowded, sizeof(Crowded)), 0u);
  std::vector<uint8_t> Many(1 + 16 + 300, 0);
  // 255 codes of length 16 and 45 of length 15 fit both their lengths and the segment; only their
  // sum of 300 exceeds 256.
  Many[16] = 255;
  Many[15] = 45;
  EXPECT_EQ(gfx::JpegCheckHuffmanTable(Many.data(), Many.size()), 0u);
}

TEST_F(JpegDecoderTest, TheColourAndTransformRoutinesFollowTheirFormulas) {
  // Fixed-point arithmetic with 14 fraction bits and chroma centred on zero. For (255, 0, 127) red
  // comes to 436 and is clamped to 255, green to 164, and blue stays 255.
  auto Formula = [](int Y, int Cb, int Cr) {
    auto Clamp = [](int V) { return uint32_t(V < 0 ? 0 : V > 255 ? 255 : V); };
    int R = (Y * 16384 + 23400 * Cr) >> 14;
    int G = (Y * 16384 - 5638 * Cb - 11700 * Cr) >> 14;
    int B = (Y * 16384 + 28190 * Cb + ((5638 * Cb) >> 3)) >> 14;
    return Clamp(R) << 16 | Clamp(G) << 8 | Clamp(B);
  };
  const int16_t Samples[][3] = {{128, 0, 0}, {255, 0, 127}, {0, -128, -128}, {77, 40, -90}, {200, -127, 60}};
  for (auto &S : Samples) {
    EXPECT_EQ(gfx::JpegYCbCrToRgb(S[0], S[1], S[2]), Formula(S[0], S[1], S[2]));
  }
  // A grey value worked out by hand, independent of the formula above.
  EXPECT_EQ(gfx::JpegYCbCrToRgb(128, 0, 0), 0x808080u);
  // A DC-only block is flat: F(0, 0) / 8 everywhere.
  int16_t Block[64] = {};
  Block[0] = 800;
  // Rows first, with neighbouring values 1 apart, then columns, with values 8 apart. Each pass
  // divides the lone coefficient by sqrt(8), so 800 becomes about 283 and then 100; the tolerance
  // of 1 covers the rounding.
  for (int Row = 0; Row < 8; Row++) {
    gfx::JpegInverseDct8(Block + Row * 8, 1);
  }
  for (int Column = 0; Column < 8; Column++) {
    gfx::JpegInverseDct8(Block + Column, 8);
  }
  for (int16_t V : Block) {
    EXPECT_NEAR(V, 100, 1);
  }
  // Hostile coefficients stay in range.
  int16_t Wild[8] = {32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768};
  gfx::JpegInverseDct8(Wild, 1);
}

TEST_F(JpegDecoderTest, TheRegistryChoosesTheJpegDecoderByItsFirstThreeBytes) {
  ASSERT_EQ(gfx::RegisterImageDecoder(&gfx::kBmpDecoderEntry), EFI_SUCCESS);
  ASSERT_EQ(gfx::RegisterImageDecoder(&gfx::kJpegDecoderEntry), EFI_SUCCESS);
  Bytes Jpeg = Cjpeg(encpic::Draw(encpic::kGradient, 8, 8), "");
  // The first two bytes are those of a JPEG file but the third is not, so this must match no
  // decoder.
  const uint8_t NotQuite[] = {0xFF, 0xD8, 0x00, 0x00};
  struct {
    const uint8_t *Data;
    size_t Size;
    gfx::ImageFormat Format;
  } Cases[] = {{Jpeg.data(), Jpeg.size(), gfx::kImageFormatJpeg},
               {NotQuite, sizeof(NotQuite), gfx::kImageFormatUnknown},
               {Jpeg.data(), 2, gfx::kImageFormatUnknown}};
  for (auto &Case : Cases) {
    gfx::MemoryStream *S = gfx::MemoryStream::Create(Case.Data, Case.Size);
    gfx::ImageDecoder *Decoder = gfx::FindImageDecoder(S);
    EXPECT_EQ(Decoder != nullptr ? Decoder->GetFormat() : gfx::kImageFormatUnknown, Case.Format);
    uint8_t First = 0;
    EXPECT_EQ(S->Read(&First, 1), 1u);  // rewound after the probes
    EXPECT_EQ(First, Case.Data[0]);
    if (Decoder != nullptr) {
      Decoder->Release();
    }
    S->Release();
  }
}

TEST_F(JpegDecoderTest, TheLayersBmpDecoderStillTakesWhatTheLogoRefuses) {
  encpic::Picture Source = encpic::Draw(encpic::kGradient, 13, 7);
  Bytes TopDown = Dir.Encode(Source, "convert %in -type TrueColor BMP3:%out", "top-down.bmp");
  int32_t Height = -7;
  // The height is at byte 22: 14 bytes of file header and 8 into the info header. A negative value
  // declares the rows to be stored from the top down. The rows themselves are not reordered, which
  // does not matter because only the size is checked.
  std::memcpy(&TopDown[22], &Height, 4);
  struct {
    const char *Name;
    Bytes File;
  } Cases[] = {
      {"bit-fields", Dir.Encode(Source, "convert %in -alpha on BMP:%out", "fields.bmp")},
      {"16 bits", Dir.Encode(Source, "convert %in -define bmp:subtype=RGB565 BMP:%out", "16.bmp")},
      {"top-down", TopDown},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bitmap *Image = Decode(Case.File, gfx::CreateBmpDecoder());
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->Width(), 13);
    // The height is positive for the top-down file too, although its header says -7.
    EXPECT_EQ(Image->Height(), 7);
    Image->Release();
  }
}

}  // namespace
