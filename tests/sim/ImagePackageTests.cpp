// The vendor image-package interface of the simulated platform, called as
// the toolkit calls it: the image function and the frame function, each
// with the package GUID first.
#include <gtest/gtest.h>

#include "platform/Protocol/ImagePackage.h"
#include "sim/board/SampleBoard.h"
#include "sim/drivers/ImagePackage.h"
#include "sim/services/PoolMemory.h"
#include "tests/sim/PngTestSupport.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Another package's GUID: nothing of it is served.
constexpr EFI_GUID kOtherPackage = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Calls the image-package interface through its protocol and compares the PNG data it returns with
// the pixels the driver drew. SetUp installs a fresh driver and then locates its interface, so the
// tests go through the function table, while Driver gives them the record of those calls. Still
// images and animation frames share one range of IDs but are served by different functions, and
// the tests hold the border between the two. The last test builds whole boards instead, with and
// without the interface.
class ImagePackageTest : public MachineTest {
 protected:
  void SetUp() override {
    M.RunPowerOnHooks();
    Driver = &M.OwnForBoot<ImagePackageDriver>(M);
    // Install publishes the interface that LocateProtocol looks up next, so the two cannot be
    // swapped.
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&gImagePackageInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Package)),
              EFI_SUCCESS);
  }

  // The decoded image must be the one the package drew.
  void ExpectDrawn(UINT16 Id, VOID *Data, UINTN Size) {
    // The comparison is on decoded pixels, not on PNG bytes, so a change of compression does not
    // break it. A failed ASSERT here leaves only this helper; the calling test goes on.
    const PackageImage &Drawn = ImagePackageDriver::SetupPackage().at(Id);
    DecodedPng Png = DecodePng(Data, Size);
    ASSERT_TRUE(Png.Ok);
    EXPECT_EQ(Png.Width, Drawn.Width);
    EXPECT_EQ(Png.Height, Drawn.Height);
    EXPECT_EQ(Png.Argb, Drawn.Argb);
  }

  ImagePackageDriver *Driver = nullptr;
  IMAGE_PACKAGE_INTERFACE *Package = nullptr;
};

TEST_F(ImagePackageTest, TheImageFunctionServesTheSetupPackagesImages) {
  struct Case {
    UINT16 Id;
    // The sizes are written out by hand, so they check the package itself; ExpectDrawn alone would
    // accept a wrong size that was drawn and encoded alike.
    uint32_t Width;
    uint32_t Height;
  } Cases[] = {{2560, 32, 32}, {2561, 32, 32}, {599, 16, 16}, {600, 16, 16}, {601, 48, 48},
               {602, 48, 48},  {603, 48, 48},  {604, 16, 16}, {605, 16, 16}, {1838, 8, 128}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Id);
    VOID *Data = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(Package->GetImage(&gSetupImagePackageGuid, C.Id, &Data, &Size), EFI_SUCCESS);
    ASSERT_NE(Data, nullptr);
    // The signature check below reads eight bytes, so the size has to be known to cover them
    // first.
    ASSERT_GT(Size, 8u);
    EXPECT_EQ(std::memcmp(Data, "\x89PNG\r\n\x1a\n", 8), 0);
    DecodedPng Png = DecodePng(Data, Size);
    ASSERT_TRUE(Png.Ok);
    EXPECT_EQ(Png.Width, C.Width);
    EXPECT_EQ(Png.Height, C.Height);
    ExpectDrawn(C.Id, Data, Size);
    // The data is the interface's: the same bytes every time.
    VOID *Again = nullptr;
    UINTN AgainSize = 0;
    ASSERT_EQ(Package->GetImage(&gSetupImagePackageGuid, C.Id, &Again, &AgainSize), EFI_SUCCESS);
    // Equal pointers show that the second call made no new copy.
    EXPECT_EQ(Again, Data);
    EXPECT_FALSE(M.Memory().IsLive(Data)) << "not pool memory the caller could free";
  }
  // The arrow: its tip at the top left, clear far right.
  const PackageImage &Arrow = ImagePackageDriver::SetupPackage().at(2560);
  // Pixels are 0xAARRGGBB in rows of 32: index 0 is opaque black, 10 * 32 + 2 = 322 is row 10,
  // column 2 and opaque white, and 31 is the end of the top row with alpha 0.
  EXPECT_EQ(Arrow.Argb[0], 0xFF000000u);
  EXPECT_EQ(Arrow.Argb[10 * 32 + 2], 0xFFFFFFFFu);
  EXPECT_EQ(Arrow.Argb[31], 0u);
}

TEST_F(ImagePackageTest, TheImageFunctionRefusesWhatItDoesNotHold) {
  struct Case {
    const EFI_GUID *Guid;
    UINT16 Id;
    EFI_STATUS Expected;
  } Cases[] = {
      {&gSetupImagePackageGuid, 2384, EFI_NOT_FOUND},  // just before the first animation
      {&gSetupImagePackageGuid, 2385, EFI_NOT_FOUND},  // a frame: the frame function's
      {&gSetupImagePackageGuid, 2444, EFI_NOT_FOUND},
      {&gSetupImagePackageGuid, 2445, EFI_NOT_FOUND},
      {&gSetupImagePackageGuid, 0, EFI_NOT_FOUND},
      {&kOtherPackage, 2560, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Id);
    // The outputs start as non-zero junk, so the checks below prove that a refusal clears them.
    VOID *Data = reinterpret_cast<VOID *>(1);
    UINTN Size = 1;
    EXPECT_EQ(Package->GetImage(C.Guid, C.Id, &Data, &Size), C.Expected);
    EXPECT_EQ(Data, nullptr);
    EXPECT_EQ(Size, 0u);
  }
  // The ID is one that exists, so the status can only come from the null outputs.
  EXPECT_EQ(Package->GetImage(&gSetupImagePackageGuid, 2560, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ImagePackageTest, TheFrameFunctionServesTwoAnimationsOfThirtyFrames) {
  for (UINT16 Id = 2385; Id <= 2444; Id++) {
    SCOPED_TRACE(Id);
    // The frame number restarts with the second animation: 2414 gives 29, 2415 gives 0 and 2444
    // gives 29.
    UINT32 Frame = Id < 2415 ? Id - 2385u : Id - 2415u;
    VOID *Data = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(Package->GetFrame(&gSetupImagePackageGuid, Id, IMAGE_PACKAGE_TOOLKIT_FRAME_KIND, Frame, &Data, &Size),
              EFI_SUCCESS);
    ExpectDrawn(Id, Data, Size);
  }
  // Every frame differs from the others.
  const auto &Images = ImagePackageDriver::SetupPackage();
  // 2385 and 2386 are neighbours in the first animation; 2385 and 2415 are frame 0 of the two
  // animations.
  EXPECT_NE(Images.at(2385).Argb, Images.at(2386).Argb);
  EXPECT_NE(Images.at(2385).Argb, Images.at(2415).Argb);
}

TEST_F(ImagePackageTest, TheFrameFunctionRefusesFramesThatDoNotMatchTheirId) {
  // A frame is served only when its number is the ID less the first ID of its animation, and the
  // ID is in range. The difference alone is not enough: 2384 - 2385 wraps to 0xFFFFFFFF and 2445 -
  // 2415 is 30, and both rows must still fail. 2415 with frame 30 fails because the count does not
  // run on from the first animation.
  struct Case {
    UINT16 Id;
    UINT32 Kind;
    UINT32 Frame;
    EFI_STATUS Expected;
  } Cases[] = {
      {2384, 28, 0xFFFFFFFF, EFI_NOT_FOUND},  // the frame before the first
      {2384, 28, 0, EFI_NOT_FOUND},
      {2385, 28, 1, EFI_NOT_FOUND},
      {2415, 28, 30, EFI_NOT_FOUND},
      {2445, 28, 30, EFI_NOT_FOUND},
      {2445, 28, 0, EFI_NOT_FOUND},
      {2560, 28, 0, EFI_NOT_FOUND},
      {2385, 27, 0, EFI_UNSUPPORTED},
      {2414, 28, 29, EFI_SUCCESS},
      {2415, 28, 0, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Id << " frame " << C.Frame);
    VOID *Data = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(Package->GetFrame(&gSetupImagePackageGuid, C.Id, C.Kind, C.Frame, &Data, &Size), C.Expected);
    // Data is set exactly when the call succeeds.
    EXPECT_EQ(Data == nullptr, C.Expected != EFI_SUCCESS);
  }
  VOID *Data = nullptr;
  UINTN Size = 0;
  // Everything but the GUID is valid here, so the GUID alone causes the refusal.
  EXPECT_EQ(Package->GetFrame(&kOtherPackage, 2385, 28, 0, &Data, &Size), EFI_NOT_FOUND);
}

TEST_F(ImagePackageTest, EveryCallIsRecordedWithItsArguments) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  Package->GetImage(&gSetupImagePackageGuid, 602, &Data, &Size);
  Package->GetFrame(&gSetupImagePackageGuid, 2390, 28, 5, &Data, &Size);
  Package->Reserved16(&gSetupImagePackageGuid);
  Package->Reserved18(&gSetupImagePackageGuid);
  using Kind = ImagePackageDriver::Call::Kind;
  const auto &Calls = Driver->Calls();
  // SetUp makes a new driver for each test, so the record holds just these four calls, in call
  // order.
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].What, Kind::Image);
  EXPECT_EQ(Calls[0].Entry, 17u);
  EXPECT_EQ(Calls[0].Id, 602);
  EXPECT_EQ(Calls[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Calls[1].What, Kind::Frame);
  EXPECT_EQ(Calls[1].Entry, 19u);
  EXPECT_EQ(Calls[1].Id, 2390);
  EXPECT_EQ(Calls[1].FrameKind, 28u);
  EXPECT_EQ(Calls[1].FrameIndex, 5u);
  EXPECT_EQ(Calls[2].What, Kind::Reserved);
  EXPECT_EQ(Calls[2].Entry, 16u);
  EXPECT_EQ(Calls[3].Entry, 18u);
  // EFI_GUID is a plain C struct without operator==; its 16 bytes have no padding, so memcmp
  // compares it exactly.
  EXPECT_EQ(std::memcmp(&Calls[3].Package, &gSetupImagePackageGuid, sizeof(EFI_GUID)), 0);
}

TEST(SampleBoardImagePackageTest, TheBoardHasTheInterfaceUnlessLeftOut) {
  for (bool With : {true, false}) {
    SCOPED_TRACE(With);
    // A new machine for each pass keeps the interface of the first board from being found in the
    // second. Board is declared after M and so is destroyed before it.
    Machine M;
    SampleBoardOptions Options;
    Options.ImagePackage = With;
    SampleBoard Board(M, Options);
    M.RunPowerOnHooks();
    VOID *Interface = nullptr;
    EXPECT_EQ(M.BootServices()->LocateProtocol(&gImagePackageInterfaceGuid, nullptr, &Interface),
              With ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(Board.CurrentImagePackage() != nullptr, With);
  }
}

}  // namespace
}  // namespace sim::testing
