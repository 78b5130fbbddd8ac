// The image cache on the sample board: images by path from its volumes,
// by GUID from its flash, by id from the vendor image package and from
// raw pixels; one bitmap per key, the placeholder for whatever fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "sim/board/BoardImages.h"
#include "sim/board/SampleBoard.h"
#include "sim/drivers/ImagePackage.h"
#include "sim/services/PoolMemory.h"
#include "tests/toolkit/ImageTestSupport.h"
#include "toolkit/ImageCache.h"
#include "toolkit/View.h"

namespace toolkit::testing {
namespace {

using sim::ImagePackageDriver;

// Each test builds a simulated machine with its board, runs the power-on hooks and then asks the
// cache for bitmaps. Equal pointers stand for a hit, and pixel comparisons show which image was
// really decoded. The driver's call log, the machine's trace and the pool's live count show what a
// request did behind the returned pointer. Files are added to the volumes in the middle of a test,
// so the order of adding and asking matters. The tests never release a bitmap the cache hands out;
// they release only the views they create.
constexpr EFI_GUID kOtherPackage = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kPixelKey = {0x96FD60F3, 0x0BC8, 0x4A11, {0x84, 0xF1, 0x2E, 0xB1, 0xCB, 0x5B, 0xA5, 0xA3}};

sim::SampleBoardOptions WithImagePackage(bool On) {
  sim::SampleBoardOptions Options;
  Options.ImagePackage = On;
  return Options;
}

class ImageCacheTest : public ::testing::Test {
 protected:
  explicit ImageCacheTest(bool ImagePackage = true) : Board(M, WithImagePackage(ImagePackage)) {}
  // The hooks run here, not in the constructor, so the board is already attached to the machine
  // when they start.
  void SetUp() override { M.RunPowerOnHooks(); }

  CImageCache *Cache() { return GetImageCache(); }
  // This returns a reference to the driver's growing log, so tests that compare before and after
  // copy its size first.
  const std::vector<ImagePackageDriver::Call> &Calls() { return Board.CurrentImagePackage()->Calls(); }

  // Must stay declared before Board: members are constructed in declaration order and Board's
  // constructor takes M. Destruction runs in reverse, so the board goes first.
  sim::Machine M;
  sim::SampleBoard Board;
};

class NoImagePackageTest : public ImageCacheTest {
 protected:
  // Only the board option differs; the fixture's helpers stay the same, but Calls() is of no use
  // here because the board was asked for no image package.
  NoImagePackageTest() : ImageCacheTest(false) {}
};

TEST_F(ImageCacheTest, ThePlaceholderIsTheSataDisksInvalidPng) {
  gfx::Bitmap *Placeholder = Cache()->Placeholder();
  ASSERT_NE(Placeholder, nullptr);
  EXPECT_EQ(Placeholder->Width(), 16);
  EXPECT_EQ(Placeholder->Height(), 16);
  EXPECT_EQ(PixelsOf(Placeholder), sim::PlaceholderPixels());
  EXPECT_EQ(GetImageCache(), Cache()) << "one cache";
}

TEST_F(ImageCacheTest, OnePathGivesOneBitmapAndPathsDifferingInCaseTwo) {
  gfx::Bitmap *Kova = Cache()->GetByPath("file://images\\kova.png");
  ASSERT_NE(Kova, nullptr);
  // Without this check a failed load would still pass the pointer comparison below, since both
  // requests would return the same placeholder.
  ASSERT_NE(Kova, Cache()->Placeholder());
  EXPECT_EQ(PixelsOf(Kova), sim::KovaImagePixels());
  EXPECT_EQ(Cache()->GetByPath("file://images\\kova.png"), Kova);
  // The volume's names ignore case, the cache's keys do not.
  gfx::Bitmap *Upper = Cache()->GetByPath("file://IMAGES\\kova.png");
  EXPECT_NE(Upper, Kova);
  // The upper-case path does find the file, so the two pointers differ because of the key and not
  // because one load failed.
  EXPECT_NE(Upper, Cache()->Placeholder());
  EXPECT_EQ(Cache()->GetByPath("file://IMAGES\\kova.png"), Upper);
}

TEST_F(ImageCacheTest, AMissingFileGivesThePlaceholderUntilItExists) {
  // This failure comes first on purpose: had it been stored under the path, the request after
  // AddFile would still return the placeholder.
  EXPECT_EQ(Cache()->GetByPath("file://later.png"), Cache()->Placeholder());
  Board.UsbStick().AddFile("\\later.png", {sim::KovaImagePng(), false});
  gfx::Bitmap *Later = Cache()->GetByPath("file://later.png");
  EXPECT_NE(Later, Cache()->Placeholder());
  EXPECT_EQ(PixelsOf(Later), sim::KovaImagePixels());
}

TEST_F(ImageCacheTest, ALookupPrecedesEveryDecode) {
  gfx::Bitmap *Icon = Cache()->GetById(&gSetupImagePackageGuid, 602);
  // The size is taken after the first request, which may call the driver. A failed id is asked for
  // again each time, so an unchanged count also rules out that 602 gave the placeholder.
  size_t Asked = Calls().size();
  for (int K = 0; K < 3; K++) {
    EXPECT_EQ(Cache()->GetById(&gSetupImagePackageGuid, 602), Icon);
  }
  EXPECT_EQ(Calls().size(), Asked) << "hits ask nobody";
  Board.Disk().AddFile("\\counted.png", {sim::KovaImagePng(), false});
  gfx::Bitmap *Counted = Cache()->GetByPath("file://counted.png");
  // Clearing the trace after the first load leaves only the second request's entries to be
  // examined.
  M.Trace().Clear();
  EXPECT_EQ(Cache()->GetByPath("file://counted.png"), Counted);
  EXPECT_TRUE(M.Trace().InCategory("file").empty()) << "a hit opens no file";
}

TEST_F(ImageCacheTest, PathsThatDifferAfter255CharactersAreTwoKeys) {
  std::string Folder(300, 'd');
  Board.UsbStick().AddFile("\\" + Folder + "\\one.png", {sim::KovaImagePng(), false});
  Board.UsbStick().AddFile("\\" + Folder + "\\two.png", {sim::PlaceholderPng(), false});
  gfx::Bitmap *One = Cache()->GetByPath(("file://" + Folder + "\\one.png").c_str());
  gfx::Bitmap *Two = Cache()->GetByPath(("file://" + Folder + "\\two.png").c_str());
  ASSERT_NE(One, Cache()->Placeholder());
  ASSERT_NE(Two, Cache()->Placeholder());
  EXPECT_NE(One, Two);
  // The widths tell the two files apart: 64 for the first image and 16 for the placeholder's
  // picture, which here is an ordinary file with its own bitmap.
  EXPECT_EQ(One->Width(), 64);
  EXPECT_EQ(Two->Width(), 16);
}

TEST_F(ImageCacheTest, IdZeroIsAFlashFileByGuid) {
  gfx::Bitmap *Flash = Cache()->GetById(&sim::gSampleBoardImageFileGuid, 0);
  ASSERT_NE(Flash, Cache()->Placeholder());
  EXPECT_EQ(PixelsOf(Flash), sim::FlashImagePixels());
  EXPECT_EQ(Cache()->GetById(&sim::gSampleBoardImageFileGuid, 0), Flash);
  // An unknown GUID with id 0 fails in the flash lookup and does not fall back to the image
  // package, as the empty call log below confirms.
  EXPECT_EQ(Cache()->GetById(&kOtherPackage, 0), Cache()->Placeholder()) << "in no firmware volume";
  EXPECT_TRUE(Calls().empty()) << "id 0 never asks the image package";
}

TEST_F(ImageCacheTest, OneIdUnderTwoPackagesGivesTheFirstBitmap) {
  gfx::Bitmap *Icon = Cache()->GetById(&gSetupImagePackageGuid, 602);
  ASSERT_NE(Icon, Cache()->Placeholder());
  const sim::PackageImage &Expected = ImagePackageDriver::SetupPackage().at(602);
  EXPECT_EQ(PixelsOf(Icon), Expected.Argb);
  // The id alone decides the hit for non-zero ids, whatever the package GUID. The count of one
  // call shows that the second GUID never reached the driver.
  EXPECT_EQ(Cache()->GetById(&kOtherPackage, 602), Icon);
  EXPECT_EQ(Calls().size(), 1u);
}

// Each range holds 30 frames and the frame index restarts in the second one: 2400 - 2385 = 15,
// 2414 - 2385 = 29, then 2415 gives 0 and 2444 gives 29. The ids on either side, 2384 and 2445,
// must take the image route.
TEST_F(ImageCacheTest, TheFrameRangesGoToTheFrameFunctionAndTheirNeighboursToTheImageFunction) {
  struct Case {
    UINT16 Id;
    ImagePackageDriver::Call::Kind Kind;
    UINT32 Frame;
  } Cases[] = {
      {2384, ImagePackageDriver::Call::Kind::Image, 0}, {2385, ImagePackageDriver::Call::Kind::Frame, 0},
      {2400, ImagePackageDriver::Call::Kind::Frame, 15}, {2414, ImagePackageDriver::Call::Kind::Frame, 29},
      {2415, ImagePackageDriver::Call::Kind::Frame, 0}, {2444, ImagePackageDriver::Call::Kind::Frame, 29},
      {2445, ImagePackageDriver::Call::Kind::Image, 0}, {2560, ImagePackageDriver::Call::Kind::Image, 0},
  };
  for (const Case &C : Cases) {
    size_t Before = Calls().size();
    gfx::Bitmap *Image = Cache()->GetById(&gSetupImagePackageGuid, C.Id);
    // Exactly one call is expected because no id in the table was requested before; a cached id
    // would add none.
    ASSERT_EQ(Calls().size(), Before + 1) << C.Id;
    // This refers into the driver's log, so it is read before the next GetById can append to it.
    const ImagePackageDriver::Call &Call = Calls().back();
    EXPECT_EQ(Call.What, C.Kind) << C.Id;
    EXPECT_EQ(Call.Id, C.Id);
    EXPECT_TRUE(CompareGuid(&Call.Package, &gSetupImagePackageGuid));
    if (C.Kind == ImagePackageDriver::Call::Kind::Frame) {
      EXPECT_EQ(Call.Entry, 19u);
      EXPECT_EQ(Call.FrameKind, IMAGE_PACKAGE_TOOLKIT_FRAME_KIND) << C.Id;
      EXPECT_EQ(Call.FrameIndex, C.Frame) << C.Id;
      EXPECT_NE(Image, Cache()->Placeholder()) << C.Id;
    } else {
      // The returned bitmap is not checked on this branch, because 2384 and 2445 rightly give the
      // placeholder.
      EXPECT_EQ(Call.Entry, 17u);
    }
  }
  // Every frame of both ranges, by its own id.
  for (UINT16 Id = kFirstFrameRangeStart; Id < kSecondFrameRangeStart + kFramesPerRange; Id++) {
    // The ranges adjoin at 2414 and 2415, so one loop covers both. Ids from the table above come
    // from the cache, the others are decoded now.
    gfx::Bitmap *Frame = Cache()->GetById(&gSetupImagePackageGuid, Id);
    EXPECT_NE(Frame, Cache()->Placeholder()) << Id;
    const sim::PackageImage &Expected = ImagePackageDriver::SetupPackage().at(Id);
    EXPECT_EQ(PixelsOf(Frame), Expected.Argb) << Id;
  }
  // 2384 and 2445 are no images of the package: placeholders, not cached.
  size_t Before = Calls().size();
  // The table already asked for 2384 once; a remembered failure would leave the call count
  // unchanged.
  EXPECT_EQ(Cache()->GetById(&gSetupImagePackageGuid, 2384), Cache()->Placeholder());
  EXPECT_EQ(Calls().size(), Before + 1) << "a failure is asked for again";
}

TEST_F(NoImagePackageTest, WithoutTheInterfaceEveryIdGivesThePlaceholder) {
  EXPECT_EQ(Cache()->GetById(&gSetupImagePackageGuid, 602), Cache()->Placeholder());
  // 602 takes the image route and 2385 the frame route, so both are shown to cope with the missing
  // interface.
  EXPECT_EQ(Cache()->GetById(&gSetupImagePackageGuid, 2385), Cache()->Placeholder());
  EXPECT_NE(Cache()->GetById(&sim::gSampleBoardImageFileGuid, 0), Cache()->Placeholder()) << "the flash is there";
}

TEST_F(ImageCacheTest, UndecodableFilesGiveThePlaceholder) {
  Board.UsbStick().AddFile("\\junk.png", {{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, false});
  Board.UsbStick().AddFile("\\cut.jpg", {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, false});
  std::vector<uint8_t> Png = sim::KovaImagePng();
  // Half the file keeps the PNG signature, so the stream still looks like a PNG and the failure
  // has to come from the missing data.
  Png.resize(Png.size() / 2);
  Board.UsbStick().AddFile("\\cut.png", {Png, false});
  for (const char *Path : {"file://junk.png", "file://cut.jpg", "file://cut.png", "file://", "", "DroidSans.ttf"}) {
    EXPECT_EQ(Cache()->GetByPath(Path), Cache()->Placeholder()) << Path;
  }
  EXPECT_EQ(Cache()->GetByPath(nullptr), Cache()->Placeholder());
}

TEST_F(ImageCacheTest, ABmpFileDecodesToItsPixels) {
  const uint32_t Colours[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
  // A width of 10 gives 30 bytes of pixels per row, padded to 32, so a decoder that ignored the
  // padding would shift the later rows. Four different quadrants also reveal a picture turned
  // upside down or mirrored.
  std::vector<uint32_t> Argb = Quadrants(10, 6, Colours);
  Board.UsbStick().AddFile("\\images\\q.bmp", {Bmp24(Argb, 10, 6), false});
  gfx::Bitmap *Image = Cache()->GetByPath("file://images\\q.bmp");
  ASSERT_NE(Image, Cache()->Placeholder());
  EXPECT_EQ(PixelsOf(Image), Argb);
}

TEST_F(ImageCacheTest, AFailedDecodeForLackOfMemoryIsTriedAgain) {
  // The cache is fetched before any allocation is made to fail, so the failures fall on the image
  // request.
  Cache();
  // The failing allocation moves one further on each round until the request succeeds. Every
  // failed round must leave the path unclaimed, otherwise no later round could succeed.
  for (uint64_t Nth = 1; Nth < 40; Nth++) {
    M.Memory().FailAllocation(Nth);
    gfx::Bitmap *Image = Cache()->GetByPath("file://images\\kova.png");
    // Failing is switched off before the result is compared and its pixels are copied.
    M.Memory().FailAllocation(0);
    if (Image != Cache()->Placeholder()) {
      EXPECT_EQ(PixelsOf(Image), sim::KovaImagePixels()) << Nth;
      return;
    }
  }
  ADD_FAILURE() << "every decode failed";
}

//
// Pixels under a 16-byte key.
//

std::vector<uint32_t> Solid(size_t Count, uint32_t Colour) { return std::vector<uint32_t>(Count, Colour); }

TEST_F(ImageCacheTest, NewPixelsOfTheSameSizeGoIntoTheBitmapThatViewsHold) {
  CView *View = CView::Create(NULL);
  // The pixel call below takes no dimensions, so the view's own 4 x 2 must be set first; it
  // matches the 8 pixels, or 32 bytes, passed in.
  View->SetWidth(4);
  View->SetHeight(2);
  std::vector<uint32_t> Red = Solid(8, 0xFFFF0000);
  View->SetBackgroundImagePixels(Red.data(), Red.size() * 4, &kPixelKey);
  gfx::Bitmap *Held = View->GetBackgroundImage();
  ASSERT_NE(Held, nullptr);
  ASSERT_NE(Held, Cache()->Placeholder());
  EXPECT_EQ(PixelsOf(Held), Red);

  std::vector<uint32_t> Green = Solid(8, 0xFF00FF00);
  // Key and size both match, so the pixels are written into the existing bitmap. The view holds
  // the same pointer and shows green without being told.
  EXPECT_EQ(Cache()->GetFromPixels(Green.data(), Green.size() * 4, 4, 2, &kPixelKey), Held);
  EXPECT_EQ(PixelsOf(View->GetBackgroundImage()), Green) << "the view shows the new pixels";

  // Another size: a new bitmap for the key, the old one still valid.
  std::vector<uint32_t> Blue = Solid(16, 0xFF0000FF);
  gfx::Bitmap *Larger = Cache()->GetFromPixels(Blue.data(), Blue.size() * 4, 4, 4, &kPixelKey);
  EXPECT_NE(Larger, Held);
  EXPECT_EQ(PixelsOf(Larger), Blue);
  // The key now leads to the 4 x 4 bitmap, but the view still holds the old one, which must stay
  // alive with its last pixels.
  EXPECT_EQ(PixelsOf(View->GetBackgroundImage()), Green);
  EXPECT_EQ(Cache()->GetFromPixels(Blue.data(), Blue.size() * 4, 4, 4, &kPixelKey), Larger);
  View->Release();
}

TEST_F(ImageCacheTest, AShortBufferLeavesTheRestTransparent) {
  // Two pixels and three bytes of a third.
  std::vector<uint8_t> Bytes = {0x56, 0x34, 0x12, 0xFF, 0x56, 0x34, 0x12, 0xFF, 0x77, 0x77, 0x77};
  // The 3 x 2 image needs 24 bytes and gets 11: eight make two pixels and the last three are
  // dropped. Bytes are in little-endian order, so 56 34 12 FF reads as 0xFF123456.
  gfx::Bitmap *Image = Cache()->GetFromPixels(Bytes.data(), Bytes.size(), 3, 2, &kPixelKey);
  ASSERT_NE(Image, Cache()->Placeholder());
  EXPECT_EQ(PixelsOf(Image), (std::vector<uint32_t>{0xFF123456, 0xFF123456, 0x00000000, 0, 0, 0})) << "whole pixels";
}

TEST_F(ImageCacheTest, PixelRequestsWithoutPixelsOrSizeGiveThePlaceholderAndChangeNoTable) {
  Cache();
  std::vector<uint32_t> Some = Solid(16, 0xFFFFFFFF);
  // Measured once the cache exists, so that each rejected request can be held to the same count.
  size_t Live = M.Memory().LiveCount();
  struct Case {
    const char *What;
    const VOID *Pixels;
    UINTN Length;
    INT32 Width, Height;
    const EFI_GUID *Key;
  } Cases[] = {
      {"no buffer", nullptr, 64, 4, 4, &kPixelKey},
      {"length 0", Some.data(), 0, 4, 4, &kPixelKey},
      {"width 0", Some.data(), 64, 0, 4, &kPixelKey},
      {"negative height", Some.data(), 64, 4, -4, &kPixelKey},
      {"both negative", Some.data(), 64, -4, -4, &kPixelKey},
      {"overflowing size", Some.data(), 64, 0x7FFFFFFF, 0x7FFFFFFF, &kPixelKey},
      {"too large", Some.data(), 64, 0x10000, 0x10000, &kPixelKey},
      {"no key", Some.data(), 64, 4, 4, nullptr},
  };
  // The 64 bytes fit a 4 x 4 image, so each row breaks an otherwise good request. Some would pass
  // a careless size check: -4 x -4 is again 16, and in 32 bits 0x10000 x 0x10000 wraps to 0 and
  // 0x7FFFFFFF squared wraps to 1.
  for (const Case &C : Cases) {
    EXPECT_EQ(Cache()->GetFromPixels(C.Pixels, C.Length, C.Width, C.Height, C.Key), Cache()->Placeholder()) << C.What;
    EXPECT_EQ(M.Memory().LiveCount(), Live) << C.What;
  }
}

// Only a machine is created and no board, so there is no disk to load the placeholder from.
class NoPlaceholderTest : public ::testing::Test {
 protected:
  void SetUp() override { M.RunPowerOnHooks(); }
  sim::Machine M;
};

TEST_F(NoPlaceholderTest, APlaceholderThatFailedToLoadIsNull) {
  EXPECT_EQ(GetImageCache()->Placeholder(), nullptr);
  // Failures return the placeholder, which is null here, so callers of the cache have to accept a
  // null bitmap.
  EXPECT_EQ(GetImageCache()->GetByPath("file://images\\kova.png"), nullptr);
  EXPECT_EQ(GetImageCache()->GetById(&gSetupImagePackageGuid, 602), nullptr);
  CView *View = CView::Create(NULL);
  View->SetWidth(4);
  View->SetHeight(4);
  View->SetBackgroundImageFile(u"file://missing.png");
  // The view passes the missing image on as null and can still be released normally.
  EXPECT_EQ(View->GetBackgroundImage(), nullptr) << "no image";
  View->Release();
}

}  // namespace
}  // namespace toolkit::testing
