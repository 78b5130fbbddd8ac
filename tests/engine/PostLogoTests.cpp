// The post logo on a simulated screen: placement, scaling, the badges,
// the large-screen prompt image, the capture and the boot graphics table.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/security/Passwords.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/OemBadging.h"
#include "sim/Machine.h"
#include "sim/devices/Display.h"
#include "sim/services/AcpiTables.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/VariableStore.h"
#include "tests/gfx/EncodedPictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The logo and the badge differ in blue, green and red, so Find can locate one on a screen that
// shows both.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kLogoColour = {0x30, 0x90, 0xE0, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBadgeColour = {0xF0, 0x10, 0x20, 0};

// A 24-bit BMP of one colour.
Bytes SolidBmp(uint32_t Width, uint32_t Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
  // BMP rows are padded to a multiple of four bytes. A width of 10 gives 30 bytes of pixels and a
  // stride of 32; a width of 400 gives 1200 and needs no padding.
  uint32_t Stride = (Width * 3 + 3) / 4 * 4;
  Bytes File(54 + size_t(Stride) * Height, 0);
  // Copies the bytes instead of writing through a uint32_t pointer, because offsets such as 2, 10
  // and 14 are not four-byte aligned in the file. The host's little-endian order is the order BMP
  // wants.
  auto Put32 = [&File](size_t At, uint32_t V) { std::memcpy(&File[At], &V, 4); };
  File[0] = 'B';
  File[1] = 'M';
  Put32(2, uint32_t(File.size()));
  Put32(10, 54);
  Put32(14, 40);
  Put32(18, Width);
  Put32(22, Height);
  // One plane and 24 bits per pixel. The header fields not set here stay zero from the vector's
  // constructor, which for the compression field means plain uncompressed pixels.
  File[26] = 1;
  File[28] = 24;
  for (uint32_t Y = 0; Y < Height; Y++) {
    for (uint32_t X = 0; X < Width; X++) {
      // A positive height means that BMP stores the bottom row first. With a single colour the row
      // order makes no difference, so Y is used as it comes.
      uint8_t *P = &File[54 + size_t(Y) * Stride + X * 3];
      P[0] = Colour.Blue;
      P[1] = Colour.Green;
      P[2] = Colour.Red;
    }
  }
  return File;
}

// A rectangle on the screen. Right and Bottom lie one past the last pixel, so Right - Left is the
// width. The default, all zero, is also what Find returns when the colour is nowhere.
struct Box {
  UINT32 Left = 0, Top = 0, Right = 0, Bottom = 0;  // exclusive
  bool operator==(const Box &O) const {
    return Left == O.Left && Top == O.Top && Right == O.Right && Bottom == O.Bottom;
  }
};

// Lets gtest print both rectangles when a comparison fails, instead of their raw bytes.
std::ostream &operator<<(std::ostream &Out, const Box &B) {
  return Out << "(" << B.Left << ", " << B.Top << ") - (" << B.Right << ", " << B.Bottom << ")";
}

// One badge, then no more.
struct OneBadge {
  // GetImage is a plain function pointer without access to the object, so the picture and its
  // placement are static. A test sets Image before the logo is drawn; the value stays until
  // another test replaces it.
  EFI_OEM_BADGING_PROTOCOL Protocol = {GetImage};
  static inline Bytes Image;
  static inline EFI_BADGING_DISPLAY_ATTRIBUTE Place = EfiBadgingDisplayAttributeRightBottom;
  static EFI_STATUS EFIAPI GetImage(EFI_OEM_BADGING_PROTOCOL *, UINT32 *Instance, EFI_BADGING_FORMAT *Format,
                                    UINT8 **Data, UINTN *Size, EFI_BADGING_DISPLAY_ATTRIBUTE *Attribute, UINTN *X,
                                    UINTN *Y) {
    // Instance is the caller's cursor through the badges. The first call finds 0 and raises it to
    // 1, so the second call ends the enumeration with EFI_NOT_FOUND.
    if (*Instance != 0) {
      return EFI_NOT_FOUND;
    }
    *Data = static_cast<UINT8 *>(AllocateCopyPool(Image.size(), Image.data()));
    *Size = Image.size();
    *Format = EfiBadgingFormatBMP;
    *Attribute = Place;
    *X = 16;
    *Y = 16;
    (*Instance)++;
    return EFI_SUCCESS;
  }
};

// Runs the logo code against one simulated machine per test. The code keeps its state in globals
// that outlive the machine, so SetUp gives them known values and TearDown drops the pointers into
// the machine.
class PostLogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gGraphicsOutput = nullptr;
    gQuietBoot = TRUE;
    // Tests that need an image at its own size set this switch back to 0 themselves.
    gScalingSwitch = 1;
    gDrawnAreaCounter = 0;
  }
  void TearDown() override {
    // The display and the table memory belong to M, which is destroyed after this. A pointer left
    // here would dangle in the next test.
    gGraphicsOutput = nullptr;
    gBootGraphicsTable = nullptr;
    gBootGraphicsTableKey = 0;
  }

  // A screen whose current mode is the last of Modes.
  sim::Display &Screen(std::vector<sim::GraphicsMode> Modes = {{1024, 768}, {1920, 1080}}) {
    // The default list ends with 1920 x 1080, the size that the expected coordinates in these
    // tests are worked out for. Modes must hold at least one entry, or size() - 1 wraps around.
    sim::DisplayConfig Config;
    Config.Modes = Modes;
    Config.InitialMode = UINT32(Modes.size() - 1);
    sim::Display &D = M.OwnForBoot<sim::Display>(Config);
    EXPECT_EQ(D.Install(), EFI_SUCCESS);
    gGraphicsOutput = D.Gop();
    return D;
  }
  // The volume reads the contents in place: they live as long as the test.
  void Flash(std::vector<std::pair<EFI_GUID, Bytes>> Files) {
    // A std::list keeps its elements in place when more are added, so the reference the volume
    // holds stays valid after a later call of Flash.
    sim::FirmwareVolumeContents &Contents = m_flash.emplace_back();
    Contents.Name = sim::gKovaSimFirmwareVolumeGuid;
    for (auto &F : Files) {
      Contents.Files.push_back({F.first, {{sim::kSectionRaw, F.second}}});
    }
    M.OwnForBoot<sim::FirmwareVolume>(M, Contents).Install();
  }
  void QuietBootByte(uint8_t Byte) {
    // The record is zero apart from the one byte under test. The attributes value 7 makes the
    // variable non-volatile and accessible both during boot services and at runtime.
    Bytes Record(PASSWORD_RECORD_SIZE, 0);
    Record[PASSWORD_QUIET_BOOT_OFFSET] = Byte;
    M.Variables().SetVariable(u"ZORVLOSetup", &gPasswordRecordGuid, 7, Record.size(), Record.data());
  }
  void BoardItem(uint8_t Byte7) {
    Bytes Record(35, 0);
    Record[7] = Byte7;
    M.Variables().SetVariable(u"SIBoardItemControl", &gBoardItemControlGuid, 7, Record.size(), Record.data());
  }
  sim::AcpiTables &Acpi() {
    sim::AcpiTables &A = M.OwnForBoot<sim::AcpiTables>(M);
    EXPECT_EQ(A.Install(), EFI_SUCCESS);
    return A;
  }
  // Where the screen shows the colour.
  static Box Find(const sim::Display &D, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
    // Starts inside out, with the left and top edges at the largest value and the others at 0, so
    // the first matching pixel sets all four edges. The result is the bounding box of the matches
    // and does not show holes within it.
    Box B{UINT32(-1), UINT32(-1), 0, 0};
    for (UINT32 Y = 0; Y < D.Height(); Y++) {
      for (UINT32 X = 0; X < D.Width(); X++) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = D.Pixel(X, Y);
        // The fourth byte of a pixel is reserved and carries no colour, so it is left out of the
        // match.
        if (P.Blue == Colour.Blue && P.Green == Colour.Green && P.Red == Colour.Red) {
          B.Left = std::min(B.Left, X);
          B.Top = std::min(B.Top, Y);
          B.Right = std::max(B.Right, X + 1);
          B.Bottom = std::max(B.Bottom, Y + 1);
        }
      }
    }
    // A match at column X makes Right at least X + 1, so a Right of 0 can only mean that nothing
    // matched.
    return B.Right == 0 ? Box() : B;
  }
  // Counts the blocks that the simulated memory reports as leaked. Tests expect 0 once the code
  // under test should have released all it allocated.
  size_t FirmwareBlocks() { return M.Memory().ImageLeaks().size(); }

  sim::Machine M;
  std::list<sim::FirmwareVolumeContents> m_flash;
};

struct PlacementCase {
  const char *Name;
  uint32_t Width, Height;
  UINTN Placement, X, Y;
  Box Expected;
};

// All cases use a 1920 x 1080 screen. The small centred image has its left edge at (1920 - 400) /
// 2 = 760. Its middle sits at 38.2 % of 1080, row 412, so its top is 412 - 150 = 262. For the
// right and bottom placements X and Y are distances from those edges: 1920 - 5 - 10 = 1905.
TEST_F(PostLogoTest, ImagesLandAtTheirPlacements) {
  const PlacementCase Cases[] = {
      {"small centred sits on the 38.2 % line", 400, 300, PLACE_CENTER, 0, 0, {760, 262, 1160, 562}},
      {"large centred is centred", 800, 600, PLACE_CENTER, 0, 0, {560, 240, 1360, 840}},
      {"left top", 10, 10, PLACE_LEFT_TOP, 5, 7, {5, 7, 15, 17}},
      {"right bottom", 10, 10, PLACE_RIGHT_BOTTOM, 5, 7, {1905, 1063, 1915, 1073}},
      {"centre bottom", 20, 10, PLACE_CENTER_BOTTOM, 0, 60, {950, 1010, 970, 1020}},
      {"custom", 10, 10, 9, 100, 200, {100, 200, 110, 210}},
  };
  sim::Display &D = Screen();
  // With scaling off, the expected boxes keep the size of the source images.
  gScalingSwitch = 0;
  for (const PlacementCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Find takes in the whole screen, so the image of the previous case has to go first or the box
    // would span both.
    ClearGraphicsScreen();
    Bytes Image = SolidBmp(Case.Width, Case.Height, kLogoColour);
    UINTN W = 0, H = 0;
    ASSERT_EQ(DrawImage(Image.data(), Image.size(), Case.Placement, Case.X, Case.Y, FALSE, &W, &H), EFI_SUCCESS);
    EXPECT_EQ(W, Case.Width);
    EXPECT_EQ(Find(D, kLogoColour), Case.Expected);
  }
}

// Skipping is not an error: the call succeeds and still reports the width of 2000, but no blit to
// the screen takes place. Data that is no supported picture does fail, and the width goes from
// 2000 back to 0.
TEST_F(PostLogoTest, AnImageLargerThanTheScreenIsSkippedUnlessScaled) {
  sim::Display &D = Screen();
  gScalingSwitch = 0;
  Bytes Image = SolidBmp(2000, 100, kLogoColour);
  UINTN W = 0, H = 0;
  EXPECT_EQ(DrawImage(Image.data(), Image.size(), PLACE_CENTER, 0, 0, FALSE, &W, &H), EFI_SUCCESS);
  EXPECT_EQ(W, 2000u);
  EXPECT_EQ(D.Counters().BltByOperation[EfiBltBufferToVideo], 0u);
  EXPECT_EQ(DrawImage("GIF89a", 6, PLACE_CENTER, 0, 0, FALSE, &W, &H), EFI_UNSUPPORTED);
  EXPECT_EQ(W, 0u);
}

// 40 % of 1920 is 768, and the 2:1 shape gives a height of 384. The left edge is (1920 - 768) / 2
// = 576. The middle sits on row 412, so the top is 412 - 192 = 220.
TEST_F(PostLogoTest, AScaledLogoFillsFortyPercentAndItsMiddleSitsOnTheLine) {
  sim::Display &D = Screen();
  Bytes Image = SolidBmp(1000, 500, kLogoColour);
  // Set before drawing, as in the other tests that draw directly and then use the drawn area.
  gDrawnAreaCounter = 1;
  UINTN W = 0, H = 0;
  ASSERT_EQ(DrawImage(Image.data(), Image.size(), PLACE_CENTER_TOP, 0, 0, TRUE, &W, &H), EFI_SUCCESS);
  Box Expected{576, 220, 576 + 768, 220 + 384};
  EXPECT_EQ(Find(D, kLogoColour), Expected);
  UINT64 L, T, BW, BH;
  // The bounds come back as left, top, width and height, not as the exclusive right and bottom
  // edges that Box uses.
  ImageBoundsAccumulate(&L, &T, &BW, &BH);
  EXPECT_EQ(L, 576u);
  EXPECT_EQ(T, 220u);
  EXPECT_EQ(BW, 768u);
  EXPECT_EQ(BH, 384u);
}

// One column by 2000 rows is an extreme shape for a scaler that keeps proportions. The logo is
// drawn one pixel wide over the full 1080 rows, and the machine must record no fault on the way.
TEST_F(PostLogoTest, AThinLogoIsDrawnUnscaled) {
  sim::Display &D = Screen();
  Bytes Image = SolidBmp(1, 2000, kLogoColour);
  gDrawnAreaCounter = 1;
  UINTN W = 0, H = 0;
  ASSERT_EQ(DrawImage(Image.data(), Image.size(), PLACE_CENTER_TOP, 0, 0, TRUE, &W, &H), EFI_SUCCESS);
  Box Drawn = Find(D, kLogoColour);
  EXPECT_EQ(Drawn.Right - Drawn.Left, 1u);
  EXPECT_EQ(Drawn.Bottom - Drawn.Top, 1080u);  // clipped, not scaled
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

TEST_F(PostLogoTest, TheScalerBlendsDownwardSlopesAndLeavesTheFourthByte) {
  // 200 then 0: half way the value is 100, not a wrapped difference.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Source[2] = {{200, 200, 200, 0}, {0, 0, 0, 0}};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Target[4];
  // The pattern stands in the reserved bytes before the call, so finding 0x5A afterwards proves
  // that the scaler did not write them.
  std::memset(Target, 0x5A, sizeof(Target));
  // Going from two columns to four moves half a source column per target column: positions 0, 0.5,
  // 1 and 1.5. That gives 200, the blend 100, then 0. Position 1.5 has no right neighbour, so the
  // last column is used again.
  ScaleImageBilinear(Source, 2, 1, Target, 4, 1);
  const uint8_t Expected[4] = {200, 100, 0, 0};  // the last column repeats
  for (int C = 0; C < 4; C++) {
    EXPECT_EQ(Target[C].Blue, Expected[C]) << C;
    EXPECT_EQ(Target[C].Red, Expected[C]) << C;
    EXPECT_EQ(Target[C].Reserved, 0x5A) << C;
  }
  // Rows too: 0 below 255 gives a rising blend.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Column[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Tall[4];
  // The same half steps downwards. Row 1 lies between 0 and 255 and gives 127, the half rounded
  // down; row 3 is past the last source row and repeats 255.
  ScaleImageBilinear(Column, 1, 2, Tall, 1, 4);
  EXPECT_EQ(Tall[1].Green, 127);
  EXPECT_EQ(Tall[3].Green, 255);
}

TEST_F(PostLogoTest, AnImageOffTheScreenIsNotBlitted) {
  sim::Display &D = Screen();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[4] = {};
  PlaceImage(Pixels, PLACE_LEFT_TOP, 2, 2, 1930, 0, 2);   // left edge past the screen
  // For a right placement the left edge is 1920 - 1930 - 2 = -12. In unsigned arithmetic this
  // would be a huge number, so the code has to recognise it as off the screen.
  PlaceImage(Pixels, PLACE_RIGHT_TOP, 2, 2, 1930, 0, 2);  // left edge far to the left
  // The same towards the top: 1080 - 1100 - 2 = -22.
  PlaceImage(Pixels, PLACE_LEFT_BOTTOM, 2, 2, 0, 1100, 2);
  EXPECT_EQ(D.Counters().Blt, 0u);
  // Half off the left: copied from the matching source column.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Row[4] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}};
  // The left edge is 1920 - 1918 - 4 = -2, so two source columns are cut off and screen column 0
  // shows the third source pixel, with value 3.
  PlaceImage(Row, PLACE_RIGHT_TOP, 4, 1, 1918, 0, 4);
  EXPECT_EQ(D.Pixel(0, 0).Blue, 3);
  EXPECT_EQ(D.Pixel(1, 0).Blue, 4);
  // A rejected blit would mean that the rectangle was passed on without being clipped to the
  // screen first.
  EXPECT_EQ(D.Counters().BltRejected, 0u);
}

TEST_F(PostLogoTest, TheCaptureIsABmpOfTheDrawnArea) {
  if (!encpic::HaveTool("bmptopnm")) {
    GTEST_SKIP() << "bmptopnm is not installed";
  }
  sim::Display &D = Screen();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Area[5 * 3];
  for (int I = 0; I < 15; I++) {
    // The three channels run differently over the 15 pixels, so swapped colours or rows in the
    // wrong order show up in the comparison below.
    Area[I] = {UINT8(I * 10), UINT8(200 - I), UINT8(I * 3), 0};
  }
  gDrawnAreaCounter = 1;
  // The counter is 1 around this one draw, so the area to capture is just the 5 x 3 pixels at
  // (100, 50).
  PlaceImage(Area, PLACE_LEFT_TOP, 5, 3, 100, 50, 5);
  gDrawnAreaCounter = 0;
  UINT8 *Bmp = static_cast<UINT8 *>(CaptureScreenToBmp());
  ASSERT_NE(Bmp, nullptr);
  uint32_t FileSize, ImageSize;
  std::memcpy(&FileSize, Bmp + 2, 4);
  std::memcpy(&ImageSize, Bmp + 34, 4);
  // Offset 34 of the file holds the size of the pixel data, which counts the padding: 5 pixels
  // take 15 bytes, rounded up to 16, for three rows.
  EXPECT_EQ(ImageSize, 16u * 3u);  // rows of 15 bytes and one pad byte
  EXPECT_EQ(FileSize, 54u + 48u);
  // The buffer is much larger than the 102 bytes of the file. The length to read therefore comes
  // from the header's size field, not from the allocation.
  EXPECT_GE(M.Memory().LiveBlocks().at(Bmp).Size, 0x400000u);
  encpic::Workspace Dir;
  // An outside decoder reads the capture, so the test does not depend on this file's own idea of
  // the BMP layout.
  encpic::Picture Decoded = Dir.Decode(Bytes(Bmp, Bmp + FileSize), "bmptopnm %in > %out");
  ASSERT_EQ(Decoded.Width, 5);
  ASSERT_EQ(Decoded.Height, 3);
  for (int Y = 0; Y < 3; Y++) {
    for (int X = 0; X < 5; X++) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = D.Pixel(100 + X, 50 + Y);
      EXPECT_EQ(Decoded.At(X, Y)[0], P.Red);
      EXPECT_EQ(Decoded.At(X, Y)[1], P.Green);
      EXPECT_EQ(Decoded.At(X, Y)[2], P.Blue);
    }
  }
  // The captured picture belongs to the caller.
  FreePool(Bmp);
}

TEST_F(PostLogoTest, AnEmptyAreaIsNotCaptured) {
  sim::Display &D = Screen();
  // Without a drawn area there is no rectangle to read. The capture has to give up before it asks
  // the display for a blit, which both counters confirm.
  ResetDrawnArea();
  EXPECT_EQ(CaptureScreenToBmp(), nullptr);
  EXPECT_EQ(D.Counters().Blt, 0u);
  EXPECT_EQ(D.Counters().BltRejected, 0u);
}

TEST_F(PostLogoTest, ASavedScreenComesBackAndWithoutTheLogoNothingIsSaved) {
  sim::Display &D = Screen();
  Bytes Image = SolidBmp(300, 200, kLogoColour);
  UINTN W, H;
  gScalingSwitch = 0;
  DrawImage(Image.data(), Image.size(), PLACE_CENTER, 0, 0, FALSE, &W, &H);
  // A copy of the screen contents, taken from the frame buffer and not through the code under
  // test, to compare against after the restore.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Before(D.FrameBuffer(), D.FrameBuffer() + 1920 * 1080);
  UINT64 SavedWidth = 0, SavedHeight = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Saved = SaveGraphicsScreen(&SavedWidth, &SavedHeight);
  ASSERT_NE(Saved, nullptr);
  EXPECT_EQ(SavedWidth, 1920u);
  ClearGraphicsScreen();
  // Each SolidBmp call makes its own temporary file. Both live until the end of the full
  // statement, and having the same arguments they have the same size, so the pointer and the
  // length fit together.
  DrawImage(SolidBmp(50, 50, kBadgeColour).data(), SolidBmp(50, 50, kBadgeColour).size(), PLACE_LEFT_TOP, 0, 0,
            FALSE, &W, &H);
  // Restoring also releases the saved buffer: the test does not free it, yet no block is left at
  // the end.
  RestoreGraphicsScreen(Saved, SavedWidth, SavedHeight);
  EXPECT_EQ(0, std::memcmp(Before.data(), D.FrameBuffer(), Before.size() * sizeof(Before[0])));
  gQuietBoot = FALSE;
  EXPECT_EQ(SaveGraphicsScreen(&SavedWidth, &SavedHeight), nullptr);
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

// Byte 2 takes the path that scales the logo, captures the result and hands it to the operating
// system in a BGRT table. The logo lands in the same box as in the scaled DrawImage test.
TEST_F(PostLogoTest, AQuietBootLogoAtTheNativeModeIsScaledAndPublished) {
  sim::Display &D = Screen();
  sim::AcpiTables &A = Acpi();
  Flash({{gQuietBootLogoFileGuid, SolidBmp(1000, 500, kLogoColour)}});
  QuietBootByte(2);
  DrawPostLogo();
  EXPECT_EQ(Find(D, kLogoColour), (Box{576, 220, 1344, 604}));
  const sim::AcpiTable *Bgrt = A.Find("BGRT");
  ASSERT_NE(Bgrt, nullptr);
  ASSERT_EQ(Bgrt->Bytes.size(), 56u);
  EXPECT_TRUE(Bgrt->ChecksumOk());
  uint32_t X, Y;
  uint64_t Address;
  // In this ACPI table the image address is at offset 40 and the X and Y offsets on the screen at
  // 48 and 52. Byte 38 is the status, whose lowest bit says that the logo is displayed.
  std::memcpy(&X, &Bgrt->Bytes[48], 4);
  std::memcpy(&Y, &Bgrt->Bytes[52], 4);
  std::memcpy(&Address, &Bgrt->Bytes[40], 8);
  EXPECT_EQ(X, 576u);
  EXPECT_EQ(Y, 220u);
  EXPECT_EQ(Bgrt->Bytes[38], 1);
  const UINT8 *Bmp = reinterpret_cast<const UINT8 *>(uintptr_t(Address));
  // The table holds just the address of the picture, so the BMP must stay allocated as long as the
  // table is installed.
  ASSERT_TRUE(M.Memory().IsLive(Bmp));
  uint32_t BmpWidth;
  std::memcpy(&BmpWidth, Bmp + 18, 4);
  // The picture is the logo as it appears on the screen, 768 wide, not the 1000-wide file from the
  // volume.
  EXPECT_EQ(BmpWidth, 768u);
  EXPECT_EQ(gLastScreenWidth, 1920u);
}

TEST_F(PostLogoTest, AQuietBootLogoAtByteOneIsCentredAndPublishesNothing) {
  sim::Display &D = Screen();
  sim::AcpiTables &A = Acpi();
  Flash({{gQuietBootLogoFileGuid, SolidBmp(400, 300, kLogoColour)}});
  // Byte 1 leaves the 400 x 300 logo at its own size and publishes no table. It lands where the
  // first placement case expects it.
  QuietBootByte(1);
  DrawPostLogo();
  EXPECT_EQ(Find(D, kLogoColour), (Box{760, 262, 1160, 562}));
  EXPECT_TRUE(A.Tables().empty());
  EXPECT_EQ(gScalingSwitch, 0);
  // Clearing the displayed flag when nothing was published must be harmless and must not install a
  // table.
  ClearBootLogoDisplayed();
  EXPECT_TRUE(A.Tables().empty());
}

TEST_F(PostLogoTest, TheBadgeLandsAtItsPlacement) {
  sim::Display &D = Screen();
  OneBadge Badge;
  OneBadge::Image = SolidBmp(32, 16, kBadgeColour);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiOemBadgingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Badge.Protocol),
            EFI_SUCCESS);
  Flash({{gQuietBootLogoFileGuid, SolidBmp(400, 300, kLogoColour)}});
  QuietBootByte(1);
  DrawPostLogo();
  // The badge asks for a margin of 16 from the right and bottom edges. Its box is (1872, 1048) to
  // (1904, 1064), clear of the centred logo.
  EXPECT_EQ(Find(D, kBadgeColour), (Box{1920 - 32 - 16, 1080 - 16 - 16, 1920 - 16, 1080 - 16}));
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

// At 4K the prompt image is drawn; board byte 7 = 0 blacks it out again.
// Its file has a colour table and a 124-byte header. TRUE when the prompt's
// area shows light pixels afterwards.
bool PromptShowsAtFourK(sim::Machine &M, uint8_t Byte7,
                        std::list<sim::FirmwareVolumeContents> &Flash) {
  encpic::Workspace Dir;
  encpic::Picture Prompt = encpic::Draw(encpic::kText, 300, 40);
  Bytes File = Dir.Encode(Prompt, "convert %in -colors 16 -type Palette -compress none BMP:%out", "prompt.bmp");
  // Checks the outside encoder, not the code under test: byte 14 is the low byte of the header
  // size. The size check keeps an empty file, from a failed conversion, from being read out of
  // bounds.
  EXPECT_EQ(File.size() > 14 ? File[14] : 0, 124);
  sim::DisplayConfig Config;
  Config.Modes = {{1920, 1080}, {3840, 2160}};
  Config.InitialMode = 1;
  sim::Display &D = M.OwnForBoot<sim::Display>(Config);
  D.Install();
  gGraphicsOutput = D.Gop();
  // The list belongs to the fixture, so the contents outlive this function and stay readable for
  // the volume.
  sim::FirmwareVolumeContents &Contents = Flash.emplace_back();
  Contents.Name = sim::gKovaSimFirmwareVolumeGuid;
  Contents.Files.push_back({gLargeScreenPromptFileGuid, {{sim::kSectionRaw, File}}});
  M.OwnForBoot<sim::FirmwareVolume>(M, Contents).Install();
  Bytes Record(35, 0);
  Record[7] = Byte7;
  M.Variables().SetVariable(u"SIBoardItemControl", &gBoardItemControlGuid, 7, Record.size(), Record.data());
  DrawLargeScreenLogo();
  // Has to follow the drawing, since it acts on the prompt image that is already on the screen.
  BoardImageHook();
  EXPECT_EQ(gScalingSwitch, 0);
  EXPECT_EQ(D.Counters().BltRejected, 0u);
  bool AnyLight = false;
  // The prompt is 300 x 40, centred on the bottom edge: (3840 - 300) / 2 = 1770 up to 2070, in the
  // last 40 of 2160 rows.
  for (UINT32 Y = 2160 - 40; Y < 2160; Y++) {
    for (UINT32 X = 1770; X < 2070; X++) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = D.Pixel(X, Y);
      // The bytes are added as int, so the sum can reach 765 without wrapping. A sum above 200
      // counts as light.
      AnyLight = AnyLight || P.Red + P.Green + P.Blue > 200;
    }
  }
  return AnyLight;
}

TEST_F(PostLogoTest, AtFourKBoardByteZeroBlacksOutThePromptImage) {
  if (!encpic::HaveTool("convert")) {
    GTEST_SKIP() << "convert is not installed";
  }
  // A dark area alone could also mean that nothing was drawn. The test with byte 1 shows that the
  // same steps do put the prompt there.
  EXPECT_FALSE(PromptShowsAtFourK(M, 0, m_flash));
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

TEST_F(PostLogoTest, AtFourKBoardByteOneLeavesThePromptImage) {
  if (!encpic::HaveTool("convert")) {
    GTEST_SKIP() << "convert is not installed";
  }
  EXPECT_TRUE(PromptShowsAtFourK(M, 1, m_flash));
}

// The table of a published logo, read back as bytes.
class BootGraphicsTableTest : public PostLogoTest {
 protected:
  // As large as the smallest buffer the capture test accepts. PublishBgrt takes the block over, so
  // the tests do not free it, whether publishing succeeds or not.
  VOID *NewBmp() { return AllocateZeroPool(0x400000); }
  const UINT8 *Table() const { return static_cast<const UINT8 *>(gBootGraphicsTable); }
  // ACPI requires the bytes of a table, checksum included, to add up to 0 modulo 256. The loop
  // covers the 56 bytes of this table.
  static UINT8 Sum(const UINT8 *Bytes) {
    UINT8 S = 0;
    for (int I = 0; I < 56; I++) {
      S = UINT8(S + Bytes[I]);
    }
    return S;
  }
};

TEST_F(BootGraphicsTableTest, TheTableCarriesEveryField) {
  UINT8 *Built = nullptr;
  UINTN Length = 0;
  // The address needs more than 32 bits, so a builder that cut it to its low half would fail the
  // check at offset 40.
  BuildBgrtTable(&Built, &Length, 0x123456789A, 576, 220);
  ASSERT_NE(Built, nullptr);
  ASSERT_EQ(Length, 56u);
  EXPECT_EQ(Sum(Built), 0);
  EXPECT_EQ(0, std::memcmp(Built, "BGRT", 4));
  uint32_t U32;
  std::memcpy(&U32, Built + 4, 4);
  EXPECT_EQ(U32, 56u);
  EXPECT_EQ(Built[8], 1);
  EXPECT_EQ(0, std::memcmp(Built + 10, "_KOVA_", 6));
  // Seven letters and the final zero fill the eight-byte field exactly.
  EXPECT_EQ(0, std::memcmp(Built + 16, "Desktop\0", 8));
  std::memcpy(&U32, Built + 24, 4);
  EXPECT_EQ(U32, 0x01072009u);
  EXPECT_EQ(0, std::memcmp(Built + 28, "ZOR ", 4));
  std::memcpy(&U32, Built + 32, 4);
  EXPECT_EQ(U32, 0x00010013u);
  // A two-byte version, low byte first; the shift binds tighter than the OR.
  EXPECT_EQ(Built[36] | Built[37] << 8, 1);
  EXPECT_EQ(Built[38], 1);
  EXPECT_EQ(Built[39], 0);
  uint64_t Address;
  std::memcpy(&Address, Built + 40, 8);
  EXPECT_EQ(Address, 0x123456789Au);
  std::memcpy(&U32, Built + 48, 4);
  EXPECT_EQ(U32, 576u);
  std::memcpy(&U32, Built + 52, 4);
  EXPECT_EQ(U32, 220u);
  FreePool(Built);
}

TEST_F(BootGraphicsTableTest, IaslReadsTheDumpedTableWithoutComplaint) {
  if (!encpic::HaveTool("iasl")) {
    GTEST_SKIP() << "iasl is not installed (acpica-tools)";
  }
  sim::AcpiTables &A = Acpi();
  // The table must be installed before the dump, which writes out what the simulated ACPI service
  // holds.
  PublishBgrt(NewBmp(), 576, 220);
  encpic::Workspace Dir;
  ASSERT_TRUE(A.Dump(Dir.Path("")));
  std::string Dumped = Dir.Path("BGRT-1.dat");
  // The disassembler puts its listing beside the input, so the command runs inside the workspace.
  // A result other than 0 stops the test before the listing is read.
  ASSERT_EQ(std::system(("cd '" + Dir.Path("") + "' && iasl -d '" + Dumped + "' > iasl.log 2>&1").c_str()), 0);
  std::vector<uint8_t> Listing = encpic::ReadFile(Dir.Path("BGRT-1.dsl"));
  std::string Text(Listing.begin(), Listing.end());
  EXPECT_NE(Text.find("\"BGRT"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Revision : 01"), std::string::npos);
  EXPECT_NE(Text.find("\"_KOVA_\""), std::string::npos);
  EXPECT_NE(Text.find("\"Desktop\""), std::string::npos);
  EXPECT_EQ(Text.find("Incorrect checksum"), std::string::npos);
  EXPECT_EQ(Text.find("Invalid"), std::string::npos);
  RemoveBootLogoTable();
}

TEST_F(BootGraphicsTableTest, LeavingTheLogoClearsDisplayedAndKeepsTheSum) {
  sim::AcpiTables &A = Acpi();
  PublishBgrt(NewBmp(), 10, 20);
  ASSERT_NE(gBootGraphicsTable, nullptr);
  // The first pass turns the status from 1 to 0, and the checksum has to make up for it. Later
  // passes find it already 0, so a checksum changed blindly each time would break the sum.
  for (int Time = 0; Time < 3; Time++) {
    ClearBootLogoDisplayed();
    ASSERT_EQ(A.Tables().size(), 1u);
    EXPECT_EQ(A.Tables()[0]->Bytes[38], 0);
    EXPECT_TRUE(A.Tables()[0]->ChecksumOk());
    EXPECT_EQ(Sum(Table()), 0);
    // The recorded key must belong to the table installed now, because removing it later depends
    // on that key.
    EXPECT_EQ(gBootGraphicsTableKey, A.Tables()[0]->Key);
  }
  // Before a legacy boot: gone, with its BMP.
  RemoveBootLogoTable();
  EXPECT_TRUE(A.Tables().empty());
  EXPECT_EQ(gBootGraphicsTable, nullptr);
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

TEST_F(BootGraphicsTableTest, AFailedReinstallRecordsNoTableAndLeaksNothing) {
  sim::AcpiTables &A = Acpi();
  PublishBgrt(NewBmp(), 10, 20);
  // Set after publishing, so the first install succeeds and the failure hits the one made while
  // clearing the flag. By then the old table is already uninstalled, so both the table and its BMP
  // have to be freed.
  A.InstallFailure.Set(EFI_OUT_OF_RESOURCES);
  ClearBootLogoDisplayed();
  EXPECT_TRUE(A.Tables().empty());
  EXPECT_EQ(gBootGraphicsTable, nullptr);
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

TEST_F(BootGraphicsTableTest, AFailedUninstallKeepsTheInstalledTableAsItWas) {
  sim::AcpiTables &A = Acpi();
  PublishBgrt(NewBmp(), 10, 20);
  // The failure hits one uninstall. As the ACPI service still holds the table, the pointer must be
  // kept, so that the second attempt can remove it and free the memory.
  A.UninstallFailure.Set(EFI_DEVICE_ERROR);
  RemoveBootLogoTable();
  EXPECT_EQ(A.Tables().size(), 1u);
  EXPECT_NE(gBootGraphicsTable, nullptr);
  RemoveBootLogoTable();
  EXPECT_TRUE(A.Tables().empty());
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

TEST_F(BootGraphicsTableTest, AFailedInstallFreesTheTableAndItsBmp) {
  sim::AcpiTables &A = Acpi();
  // The picture was already handed over when the install fails, so PublishBgrt has to free it
  // along with the table it built.
  A.InstallFailure.Set(EFI_OUT_OF_RESOURCES);
  PublishBgrt(NewBmp(), 10, 20);
  EXPECT_TRUE(A.Tables().empty());
  EXPECT_EQ(gBootGraphicsTable, nullptr);
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

TEST_F(BootGraphicsTableTest, ASecondPublishReplacesTheFirst) {
  sim::AcpiTables &A = Acpi();
  PublishBgrt(NewBmp(), 10, 20);
  PublishBgrt(NewBmp(), 30, 40);
  ASSERT_EQ(A.Tables().size(), 1u);
  // Offset 48 is the low byte of X. It reads 30 from the second call, and the single table shows
  // that the first one was uninstalled.
  EXPECT_EQ(A.Tables()[0]->Bytes[48], 30);
  RemoveBootLogoTable();
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

TEST_F(BootGraphicsTableTest, WithoutTheProtocolNothingIsPublishedOrKept) {
  // Acpi() is not called here, so there is no service to install into. The picture handed over
  // must still be freed.
  PublishBgrt(NewBmp(), 10, 20);
  EXPECT_EQ(gBootGraphicsTable, nullptr);
  EXPECT_EQ(FirmwareBlocks(), 0u);
}

}  // namespace
