// Memory and file streams and the image decoder registry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/ImageDecoder.h"
#include "gfx/Stream.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::FileStream;
using gfx::MemoryStream;
using gfx::Stream;

// The file port and the decoder list are set through free functions and outlive a test, so this
// fixture empties both when a test ends. Otherwise the next test would start with a port or a
// format it did not register.
class StreamTest : public FirmwareTest {
 protected:
  void TearDown() override {
    gfx::RegisterFilePort(nullptr);
    gfx::ClearImageDecoders();
    FirmwareTest::TearDown();
  }
};

// Sixteen characters and a terminator; the tests pass 16 as the size, so the terminator is outside
// the stream.
const char kBytes[] = "0123456789abcdef";

TEST_F(StreamTest, MemoryStreamReadsSkipsAndRewinds) {
  MemoryStream *S = MemoryStream::Create(kBytes, 16);
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->Data(), kBytes);  // no copy
  char Buffer[16] = {};
  // A null buffer with a count of 0 asks for the size and leaves the position at 0, whereas a null
  // buffer with a count moves ahead. From here the position goes 4, 10, 13 and 16.
  EXPECT_EQ(S->Read(nullptr, 0), 16u);  // the size
  EXPECT_EQ(S->Read(Buffer, 4), 4u);
  EXPECT_EQ(std::string(Buffer, 4), "0123");
  EXPECT_EQ(S->Read(nullptr, 6), 6u);  // a skip
  EXPECT_EQ(S->Read(Buffer, 3), 3u);
  EXPECT_EQ(std::string(Buffer, 3), "abc");
  EXPECT_EQ(S->Read(Buffer, 10), 3u);  // only what is left
  EXPECT_EQ(S->Read(Buffer, 1), 0u);
  EXPECT_EQ(S->Skip(1), 0u);
  EXPECT_EQ(S->GetLength(), 16u);
  EXPECT_TRUE(S->Rewind());
  EXPECT_EQ(S->Read(Buffer, 2), 2u);
  EXPECT_EQ(std::string(Buffer, 2), "01");
  S->Release();
  EXPECT_EQ(MemoryStream::Create(nullptr, 3), nullptr);
}

// Files of a test port: name -> contents, with a position per open file.
struct TestFiles {
  std::map<std::string, std::string> Contents;
  struct Open {
    // A copy made at open, so each open file has its own bytes and position.
    std::string Data;
    size_t Position = 0;
  };
  // Opens less closes; 0 means that no handle is left.
  int OpenCount = 0;
  bool FailRewind = false;
};
// The port's functions get no context argument, so they reach the running test's files through
// this pointer. It points at a local of the test and must be set before a file is opened or
// closed.
TestFiles *gFiles = nullptr;

VOID *PortOpen(const CHAR8 *Path) {
  auto Found = gFiles->Contents.find(Path);
  if (Found == gFiles->Contents.end()) {
    return nullptr;
  }
  gFiles->OpenCount++;
  // The handle is owned by whoever opened the file until PortClose deletes it.
  return new TestFiles::Open{Found->second, 0};
}
UINTN PortRead(VOID *File, VOID *Buffer, UINTN Count) {
  auto *F = static_cast<TestFiles::Open *>(File);
  // Position stays within the data because reads are cut here and PortSkip refuses to pass the
  // end, so the subtraction cannot wrap.
  size_t N = std::min<size_t>(Count, F->Data.size() - F->Position);
  std::memcpy(Buffer, F->Data.data() + F->Position, N);
  F->Position += N;
  return N;
}
UINTN PortSize(VOID *File) { return static_cast<TestFiles::Open *>(File)->Data.size(); }
// All or nothing: a skip past the end leaves the position where it was. At 14 of 14 bytes a skip
// of 1 is refused.
BOOLEAN PortSkip(VOID *File, UINTN Count) {
  auto *F = static_cast<TestFiles::Open *>(File);
  if (F->Position + Count > F->Data.size()) {
    return FALSE;
  }
  F->Position += Count;
  return TRUE;
}
BOOLEAN PortRewind(VOID *File) {
  if (gFiles->FailRewind) {
    return FALSE;
  }
  static_cast<TestFiles::Open *>(File)->Position = 0;
  return TRUE;
}
VOID PortClose(VOID *File) {
  gFiles->OpenCount--;
  delete static_cast<TestFiles::Open *>(File);
}

// The initialiser goes by position, so the order must stay that of the members of FilePort.
const gfx::FilePort kTestPort = {PortOpen, PortRead, PortSize, PortSkip, PortRewind, PortClose};

TEST_F(StreamTest, FileStreamGoesThroughThePort) {
  TestFiles Files;
  Files.Contents["fonts/face.ttf"] = "TRUEtype-bytes";
  gFiles = &Files;
  EXPECT_EQ(FileStream::Open("fonts/face.ttf"), nullptr) << "no port registered yet";
  gfx::RegisterFilePort(&kTestPort);
  EXPECT_EQ(FileStream::Open("missing"), nullptr);
  // The file has 14 bytes. Reading 4 and skipping 5 leaves the position at 9, so the read of 16
  // gets the last 5.
  FileStream *S = FileStream::Open("fonts/face.ttf");
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->GetLength(), 14u);
  char Buffer[16] = {};
  EXPECT_EQ(S->Read(Buffer, 4), 4u);
  EXPECT_EQ(std::string(Buffer, 4), "TRUE");
  EXPECT_EQ(S->Skip(5), 5u);
  EXPECT_EQ(S->Read(Buffer, 16), 5u);
  EXPECT_EQ(std::string(Buffer, 5), "bytes");
  EXPECT_EQ(S->Skip(1), 0u) << "a failed skip reads as 0";
  EXPECT_TRUE(S->Rewind());
  EXPECT_EQ(S->Read(Buffer, 4), 4u);
  Files.FailRewind = true;
  EXPECT_FALSE(S->Rewind());
  EXPECT_FALSE(S->IsOpen()) << "a failed rewind closes the file";
  EXPECT_EQ(Files.OpenCount, 0);
  EXPECT_EQ(S->Read(Buffer, 4), 0u);
  S->Release();
  Files.FailRewind = false;
  S = FileStream::Open("fonts/face.ttf");
  // A count of 1 also shows that releasing the stream closed by the failed rewind did not close
  // its file again; a second close would have left -1 and then 0 here.
  EXPECT_EQ(Files.OpenCount, 1);
  S->Release();
  EXPECT_EQ(Files.OpenCount, 0) << "releasing the stream closes the file";
  gFiles = nullptr;
}

TEST_F(StreamTest, IncompletePortIsNotRegistered) {
  gfx::FilePort Partial = kTestPort;
  // One missing function is enough to have the whole port refused.
  Partial.Skip = nullptr;
  gfx::RegisterFilePort(&Partial);
  EXPECT_EQ(gfx::GetFilePort(), nullptr);
}

// A format of the tests: "IMG" w h, then w * h straight ARGB pixels.
class TestDecoder : public gfx::ImageDecoder {
 public:
  // Counts the decoders made by Create and is not reset between tests.
  static int Created;
  static gfx::ImageDecoder *Create() {
    Created++;
    return new TestDecoder();
  }
  // Leaves the stream 3 bytes further on, relying on the registry to rewind it. The count is
  // checked first, so a short read does not compare unset bytes.
  static BOOLEAN Recognize(Stream *S) {
    char Magic[3];
    return S->Read(Magic, 3) == 3 && std::memcmp(Magic, "IMG", 3) == 0;
  }
  gfx::ImageFormat GetFormat() const override { return gfx::kImageFormatUnknown; }

 protected:
  BOOLEAN OnDecode(Stream *S, gfx::Bitmap **Result) override {
    UINT8 Header[5];
    if (S->Read(Header, 5) != 5) {
      return FALSE;
    }
    // The header is read from the start of the stream, magic included, so bytes 3 and 4 are the
    // width and the height. The bitmap goes into Result before any pixel is read, which lets
    // Decode find it after a failure.
    gfx::Bitmap *B = gfx::Bitmap::Create(Header[3], Header[4]);
    *Result = B;
    if (B == nullptr) {
      return FALSE;
    }
    for (int Y = 0; Y < B->Height(); Y++) {
      for (int X = 0; X < B->Width(); X++) {
        UINT32 Argb;
        // The four bytes go straight into an integer, so the file has the byte order of the
        // machine, as the test's own pixel array does.
        if (S->Read(&Argb, 4) != 4) {
          return FALSE;  // the half-made bitmap is dropped by Decode
        }
        B->Row(Y)[X] = gfx::PremultiplyColor(Argb);
      }
    }
    return TRUE;
  }
};
int TestDecoder::Created = 0;

const gfx::ImageDecoderEntry kTestFormat = {TestDecoder::Recognize, TestDecoder::Create};

// Takes a byte before refusing. Without a rewind after it, the next probe would begin at M and
// miss the magic.
BOOLEAN RecognizeNothing(Stream *S) {
  char Byte;
  S->Read(&Byte, 1);
  return FALSE;
}
gfx::ImageDecoder *CreateNothing() { return nullptr; }
const gfx::ImageDecoderEntry kOtherFormat = {RecognizeNothing, CreateNothing};

TEST_F(StreamTest, DecoderRegistryFindsTheFormatByItsFirstBytes) {
  std::string Image = std::string("IMG") + char(2) + char(1);
  const UINT32 Pixels[2] = {0xFFFF0000, 0x80FFFFFF};
  Image.append(reinterpret_cast<const char *>(Pixels), 8);
  MemoryStream *S = MemoryStream::Create(Image.data(), Image.size());
  EXPECT_EQ(gfx::FindImageDecoder(S), nullptr);
  ASSERT_EQ(gfx::RegisterImageDecoder(&kOtherFormat), EFI_SUCCESS);
  ASSERT_EQ(gfx::RegisterImageDecoder(&kTestFormat), EFI_SUCCESS);
  ASSERT_EQ(gfx::RegisterImageDecoder(&kTestFormat), EFI_SUCCESS);  // once only
  gfx::ImageDecoder *Decoder = gfx::FindImageDecoder(S);
  ASSERT_NE(Decoder, nullptr);
  EXPECT_EQ(S->Position(), 0u) << "probes rewind the stream";
  gfx::Bitmap *B = Decoder->Decode(S);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->Width(), 2);
  EXPECT_EQ(B->GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(B->GetPixel(1, 0), 0x80808080u) << "decoded pixels are premultiplied";
  B->Release();
  S->Release();
  // A truncated file: no bitmap is left behind.
  MemoryStream *Short = MemoryStream::Create(Image.data(), Image.size() - 2);
  // The full image has 5 + 8 = 13 bytes. With 11 the first pixel is complete and the second gets 2
  // of its 4 bytes, so OnDecode fails with a bitmap already made.
  EXPECT_EQ(Decoder->Decode(Short), nullptr);
  Short->Release();
  Decoder->Release();
  EXPECT_EQ(TestDecoder::Created, 1);
}

TEST_F(StreamTest, DecoderRegistryIsBounded) {
  // Registering one entry again takes no further place, so filling the list needs entries with
  // addresses of their own, even if their contents are equal.
  gfx::ImageDecoderEntry Entries[gfx::kMaxImageDecoders + 1];
  for (auto &E : Entries) {
    E = kOtherFormat;
  }
  for (size_t I = 0; I < gfx::kMaxImageDecoders; I++) {
    EXPECT_EQ(gfx::RegisterImageDecoder(&Entries[I]), EFI_SUCCESS);
  }
  EXPECT_EQ(gfx::RegisterImageDecoder(&Entries[gfx::kMaxImageDecoders]), EFI_OUT_OF_RESOURCES);
  // The entries are locals, so the list is emptied before they go out of scope.
  gfx::ClearImageDecoders();
}

}  // namespace
