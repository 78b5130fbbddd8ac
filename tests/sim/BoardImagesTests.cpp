// The sample board's image files, read as firmware reads them: from the
// volumes through the file protocol and from the flash through Firmware
// Volume 2, each a PNG that decodes to the colours the board names.
#include <gtest/gtest.h>

#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "sim/board/BoardImages.h"
#include "sim/board/SampleBoard.h"
#include "tests/sim/PngTestSupport.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Each test fetches one PNG from the simulated board, decodes it and compares its size and pixels
// with the board's constants. SetUp runs the power-on hooks once Board has been constructed on the
// machine, before a test asks for a current device. Files on volumes go through ReadFile, which
// answers any failure with an empty vector, while the flash image comes from ReadSection in a pool
// buffer the test frees. Single pixels read through At pin down where one colour ends and the next
// begins.
class BoardImagesTest : public MachineTest {
 protected:
  void SetUp() override { M.RunPowerOnHooks(); }

  std::vector<uint8_t> ReadFile(FileVolume *Volume, const char16_t *Path) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = Volume->Protocol();
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_FILE_PROTOCOL *File = nullptr;
    // One Read call fetches the whole file, so it has to fit in these 1 << 16 = 65536 bytes.
    std::vector<uint8_t> Bytes(1 << 16);
    UINTN Size = Bytes.size();
    // The order matters: each call needs the pointer the one before it stored, and the || chain
    // stops at the first failure.
    if (Fs->OpenVolume(Fs, &Root) != EFI_SUCCESS || Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS ||
        File->Read(File, &Size, Bytes.data()) != EFI_SUCCESS) {
      return {};
    }
    // Read replaced the capacity in Size with the count of bytes it delivered.
    Bytes.resize(Size);
    File->Close(File);
    Root->Close(Root);
    return Bytes;
  }

  // Pixels are stored row by row: (12, 8) in a picture 16 wide is element 8 * 16 + 12 = 140.
  static uint32_t At(const DecodedPng &Png, uint32_t X, uint32_t Y) { return Png.Argb[Y * Png.Width + X]; }

  SampleBoard Board{M};
};

TEST_F(BoardImagesTest, ThePlaceholderOnTheSataDiskIsAMagentaAndBlackPattern) {
  DecodedPng Png = DecodePng(ReadFile(Board.CurrentSataDisk()->PartitionVolume(0), u"\\invalid.png"));
  ASSERT_TRUE(Png.Ok);
  EXPECT_EQ(Png.Width, 16u);
  EXPECT_EQ(Png.Height, 16u);
  EXPECT_EQ(Png.Argb, PlaceholderPixels());
  // The squares are 4 pixels wide, magenta where X / 4 + Y / 4 is even: (3, 3) gives 0, (4, 0)
  // gives 1, (12, 8) gives 3 + 2 = 5 and so black.
  struct Case {
    uint32_t X, Y, Colour;
  } Cases[] = {{0, 0, kPlaceholderMagenta}, {3, 3, kPlaceholderMagenta}, {4, 0, kPlaceholderBlack},
               {0, 4, kPlaceholderBlack},   {4, 4, kPlaceholderMagenta}, {15, 15, kPlaceholderMagenta},
               {12, 8, kPlaceholderBlack} /* an odd square: black */};
  for (const Case &C : Cases) {
    EXPECT_EQ(At(Png, C.X, C.Y), C.Colour) << C.X << "," << C.Y;
  }
}

TEST_F(BoardImagesTest, TheUsbSticksPictureHasFourQuadrants) {
  DecodedPng Png = DecodePng(ReadFile(Board.CurrentUsbStick()->Volume(), u"\\images\\kova.png"));
  ASSERT_TRUE(Png.Ok);
  EXPECT_EQ(Png.Width, 64u);
  EXPECT_EQ(Png.Height, 64u);
  EXPECT_EQ(At(Png, 16, 16), kKovaTopLeft);
  EXPECT_EQ(At(Png, 48, 16), kKovaTopRight);
  EXPECT_EQ(At(Png, 16, 48), kKovaBottomLeft);
  EXPECT_EQ(At(Png, 48, 48), kKovaBottomRight);
  // The last pixel before the centre and the first one after it place the border between 31 and
  // 32.
  EXPECT_EQ(At(Png, 31, 31), kKovaTopLeft);
  EXPECT_EQ(At(Png, 32, 32), kKovaBottomRight);
}

TEST_F(BoardImagesTest, TheFlashImageIsTheRawSectionOfItsFile) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Board.CurrentFlashVolume()->Handle(), &gEfiFirmwareVolume2ProtocolGuid,
                               reinterpret_cast<VOID **>(&Fv)),
            EFI_SUCCESS);
  VOID *Data = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // Data is null on entry, which asks ReadSection to allocate the buffer from pool.
  ASSERT_EQ(Fv->ReadSection(Fv, &gSampleBoardImageFileGuid, EFI_SECTION_RAW, 0, &Data, &Size, &Authentication),
            EFI_SUCCESS);
  DecodedPng Png = DecodePng(Data, Size);
  // Freed before the assertion, which would leave the test early; Png no longer needs the file's
  // bytes.
  Bs->FreePool(Data);
  ASSERT_TRUE(Png.Ok);
  EXPECT_EQ(Png.Width, 64u);
  EXPECT_EQ(Png.Height, 64u);
  EXPECT_EQ(Png.Argb, FlashImagePixels());
  EXPECT_EQ(At(Png, 0, 0), kFlashImageFrame);
  // The centre runs from 16 to 47 in both directions, so 15 and 48 already belong to the frame.
  EXPECT_EQ(At(Png, 15, 32), kFlashImageFrame);
  EXPECT_EQ(At(Png, 16, 16), kFlashImageCentre);
  EXPECT_EQ(At(Png, 47, 47), kFlashImageCentre);
  EXPECT_EQ(At(Png, 48, 47), kFlashImageFrame);
}

}  // namespace
}  // namespace sim::testing
