// The simulated display as firmware sees it: Graphics Output modes and
// block transfers, its device path and EDID, and screenshots.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Protocol/DevicePath.h"
#include "sim/devices/Display.h"
#include "sim/services/PoolMemory.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

// Pixels compare and print as colours (found by argument lookup, so at
// the namespace of the type).
static bool operator==(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &B) {
  // Reserved takes part in the comparison, so a pixel equals the constants below only when that
  // byte is zero too. The printed form leaves it out, so a mismatch there alone prints two
  // identical colours.
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red && A.Reserved == B.Reserved;
}
// Prints in red, green, blue order although the structure holds blue first, so kRed shows as
// #FF0000. The text needs eight bytes with its terminator.
static std::ostream &operator<<(std::ostream &Stream, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "#%02X%02X%02X", P.Red, P.Green, P.Blue);
  return Stream << Text;
}

namespace sim::testing {
namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// The initialisers follow the member order blue, green, red, reserved, which is why red has its
// 0xFF in third place.
constexpr Pixel kRed = {0x00, 0x00, 0xFF, 0x00};
constexpr Pixel kGreen = {0x00, 0xFF, 0x00, 0x00};
constexpr Pixel kBlue = {0xFF, 0x00, 0x00, 0x00};
constexpr Pixel kBlack = {0x00, 0x00, 0x00, 0x00};
constexpr Pixel kWhite = {0xFF, 0xFF, 0xFF, 0x00};

// A pixel whose colour tells where it came from.
Pixel Numbered(UINTN X, UINTN Y) {
  // The casts keep the low eight bits, so colours repeat every 256 pixels in either direction:
  // (300, 2) gives blue 44, green 2, red 46, the same as (44, 2). A copy that is off by a few
  // pixels still shows.
  return {static_cast<UINT8>(X), static_cast<UINT8>(Y), static_cast<UINT8>(X + Y), 0};
}

// Builds a display on the fixture's machine and installs it before the test body runs. The tests
// draw through Gop, as firmware would, and check the result through Screen.
class DisplayTest : public MachineTest {
 protected:
  // Takes a configuration so that a derived fixture can build its display differently. Screen is
  // only a reference to the object that OwnForBoot returns.
  explicit DisplayTest(const DisplayConfig &Config = DisplayConfig()) : Screen(M.OwnForBoot<Display>(Config)) {}
  // Installing happens here and not in the constructor because a fatal assertion returns from its
  // function, which a constructor does not allow.
  void SetUp() override { ASSERT_EQ(Screen.Install(), EFI_SUCCESS); }

  // Color is a by-value copy, so its address can serve as the one-pixel buffer that a fill reads.
  // The status is returned for callers that expect a refusal.
  EFI_STATUS Fill(Pixel Color, UINTN X, UINTN Y, UINTN Width, UINTN Height) {
    return Gop->Blt(Gop, &Color, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0);
  }
  // The screen painted with Numbered pixels.
  void PaintNumbered() {
    // Sized from the current mode, with rows packed end to end, which is what the delta of 0 in
    // the transfer below stands for.
    std::vector<Pixel> All(Screen.Width() * Screen.Height());
    for (UINTN Y = 0; Y < Screen.Height(); Y++) {
      for (UINTN X = 0; X < Screen.Width(); X++) {
        All[Y * Screen.Width() + X] = Numbered(X, Y);
      }
    }
    // A failure here leaves only this helper. The calling test is marked as failed but goes on
    // running.
    ASSERT_EQ(Gop->Blt(Gop, All.data(), EfiBltBufferToVideo, 0, 0, 0, 0, Screen.Width(), Screen.Height(), 0),
              EFI_SUCCESS);
  }
  // Returns a copy, so later drawing does not alter it. One contiguous range is enough because a
  // scan line holds exactly Width pixels.
  std::vector<Pixel> Snapshot() const {
    return std::vector<Pixel>(Screen.FrameBuffer(), Screen.FrameBuffer() + Screen.Width() * Screen.Height());
  }

  // Must stay declared before Gop, whose initialiser already uses it.
  Display &Screen;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Screen.Gop();
};

//
// The handle.
//

TEST_F(DisplayTest, GraphicsOutputSitsWithItsDevicePathAndEdidOnOneHandle) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Screen.Handle(), &gEfiGraphicsOutputProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Gop);
  EXPECT_EQ(Bs->HandleProtocol(Screen.Handle(), &gEfiEdidActiveProtocolGuid, &Interface), EFI_SUCCESS);
  // 128 bytes is one EDID base block with no extensions.
  EXPECT_EQ(static_cast<EFI_EDID_ACTIVE_PROTOCOL *>(Interface)->SizeOfEdid, 128u);
  EXPECT_EQ(Bs->HandleProtocol(Screen.Handle(), &gEfiEdidDiscoveredProtocolGuid, &Interface), EFI_SUCCESS);

  ASSERT_EQ(Bs->HandleProtocol(Screen.Handle(), &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
  // Device path nodes lie end to end without padding, so the checks step from one to the next by
  // the size of the node before: ACPI root, PCI function, display address, end.
  auto *Bytes = static_cast<const UINT8 *>(Interface);
  auto *Root = reinterpret_cast<const ACPI_HID_DEVICE_PATH *>(Bytes);
  EXPECT_EQ(Root->Header.Type, ACPI_DEVICE_PATH);
  EXPECT_EQ(Root->Header.SubType, ACPI_DP);
  // The cast makes a temporary copy. The node is packed, its 32-bit fields may be misaligned, and
  // the assertion takes its arguments by reference.
  EXPECT_EQ(static_cast<UINT32>(Root->HID), EISA_PNP_ID(0x0A03));
  EXPECT_EQ(static_cast<UINT32>(Root->UID), 0u);
  auto *Pci = reinterpret_cast<const PCI_DEVICE_PATH *>(Bytes + sizeof(ACPI_HID_DEVICE_PATH));
  EXPECT_EQ(Pci->Header.SubType, HW_PCI_DP);
  EXPECT_EQ(Pci->Device, 2);
  EXPECT_EQ(Pci->Function, 0);
  auto *Adr = reinterpret_cast<const ACPI_ADR_DEVICE_PATH *>(Pci + 1);
  EXPECT_EQ(Adr->Header.SubType, ACPI_ADR_DP);
  // Length is a 16-bit value stored low byte first. The low byte suffices for so small a node, and
  // it shows that the node carries a single address.
  EXPECT_EQ(Adr->Header.Length[0], sizeof(ACPI_ADR_DEVICE_PATH));
  EXPECT_EQ(static_cast<UINT32>(Adr->ADR), AcpiDisplayAdr(kAcpiAdrDisplayTypeExternalDigital, 0));
  auto *End = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Adr + 1);
  // The end node has to follow the address node directly, or code walking the path would run on
  // into other memory.
  EXPECT_EQ(End->Type, END_DEVICE_PATH_TYPE);
}

TEST(DisplayInstances, ASecondDisplayNeedsADevicePathOfItsOwnOrNone) {
  Machine M;
  Display &First = M.OwnForBoot<Display>();
  ASSERT_EQ(First.Install(), EFI_SUCCESS);

  Display &SamePath = M.OwnForBoot<Display>();
  // Both displays use the default configuration and so have the same device path, which the first
  // one has already installed.
  EXPECT_EQ(SamePath.Install(), EFI_ALREADY_STARTED);

  DisplayConfig Other;
  Other.PciDevice = 3;
  // A different PCI device number is enough to make the path distinct.
  EXPECT_EQ(M.OwnForBoot<Display>(Other).Install(), EFI_SUCCESS);

  DisplayConfig NoPath;
  // With the path and both EDID protocols switched off, the handle still carries Graphics Output,
  // so this display counts in the search below.
  NoPath.WithDevicePath = false;
  NoPath.EdidActive = false;
  NoPath.EdidDiscovered = false;
  Display &Bare = M.OwnForBoot<Display>(NoPath);
  ASSERT_EQ(Bare.Install(), EFI_SUCCESS);
  EXPECT_EQ(Bare.DevicePath(), nullptr);
  VOID *Interface = nullptr;
  EXPECT_EQ(M.BootServices()->HandleProtocol(Bare.Handle(), &gEfiDevicePathProtocolGuid, &Interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(M.BootServices()->HandleProtocol(Bare.Handle(), &gEfiEdidActiveProtocolGuid, &Interface),
            EFI_UNSUPPORTED);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(M.BootServices()->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &Count,
                                                 &Handles),
            EFI_SUCCESS);
  // The first display, the one on PCI device 3 and the bare one. The refused display must not have
  // left a handle behind.
  EXPECT_EQ(Count, 3u);
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  M.BootServices()->FreePool(Handles);
}

//
// EDID.
//

TEST(DisplayEdid, TheBlockIsValidAndItsPreferredTimingIsTheNativeResolution) {
  struct Case {
    UINT32 Width;
    UINT32 Height;
  };
  const Case Cases[] = {{1920, 1080}, {1024, 768}, {2560, 1440}, {3840, 2160}};
  for (const Case &C : Cases) {
    // The block is built from the resolution alone, so this test needs no machine or display.
    std::vector<UINT8> E = MakeEdid(C.Width, C.Height);
    ASSERT_EQ(E.size(), 128u);
    const UINT8 Header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(std::memcmp(E.data(), Header, 8), 0);
    // The sum is kept to eight bits on purpose: the last byte of a block is chosen so that the 128
    // bytes add up to 0 modulo 256.
    UINT8 Sum = 0;
    for (UINT8 Byte : E) {
      Sum = static_cast<UINT8>(Sum + Byte);
    }
    EXPECT_EQ(Sum, 0) << "checksum";
    // Bytes 18 and 19 hold the EDID version and revision, here 1.4.
    EXPECT_EQ(E[18], 1);
    EXPECT_EQ(E[19], 4);
    EXPECT_TRUE(E[24] & 0x02) << "preferred timing is the native mode";
    // The first two bytes of a detailed timing are its pixel clock. Zero in both would mark the
    // slot as a descriptor, and the size checks below would then read unrelated bytes.
    EXPECT_NE(E[54] | E[55], 0) << "a detailed timing, not a display descriptor";
    // The width is split into its low eight bits in byte 56 and its upper four in the high half of
    // byte 58. For 1920, or 0x780, that is 128 + 7 * 256.
    EXPECT_EQ(E[56] + (E[58] >> 4) * 256, static_cast<int>(C.Width));
    // The height is split in the same way: 1080, or 0x438, is 56 + 4 * 256.
    EXPECT_EQ(E[59] + (E[61] >> 4) * 256, static_cast<int>(C.Height));
  }
}

TEST(DisplayEdid, TheNativeResolutionIsTheLargestModeUnlessConfigured) {
  Machine M;
  // The EDID can be read without Install, so the displays in this test are left uninstalled and
  // cannot clash over a device path.
  Display &Largest = M.OwnForBoot<Display>();
  const std::vector<UINT8> &E = Largest.Edid();
  ASSERT_EQ(E.size(), 128u);
  EXPECT_EQ(E[56] + (E[58] >> 4) * 256, 1920);

  DisplayConfig Native;
  Native.WithDevicePath = false;
  // The native size comes from these two fields even though the default modes reach 1920x1080.
  Native.NativeWidth = 1280;
  Native.NativeHeight = 1024;
  const std::vector<UINT8> &N = M.OwnForBoot<Display>(Native).Edid();
  EXPECT_EQ(N[56] + (N[58] >> 4) * 256, 1280);
  EXPECT_EQ(N[59] + (N[61] >> 4) * 256, 1024);

  DisplayConfig Broken;
  Broken.WithDevicePath = false;
  // A block of zeros has neither the EDID header nor a timing. It must come back unchanged, so a
  // configured block is handed out as given and not checked or repaired.
  Broken.Edid = std::vector<UINT8>(128, 0);
  EXPECT_EQ(M.OwnForBoot<Display>(Broken).Edid(), Broken.Edid);
}

//
// Modes.
//

TEST_F(DisplayTest, TheModeRecordDescribesTheFrameBufferExactly) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  EXPECT_EQ(Mode->MaxMode, 5u);
  EXPECT_EQ(Mode->Mode, 0u);
  EXPECT_EQ(Mode->SizeOfInfo, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  EXPECT_EQ(Mode->Info->Version, 0u);
  EXPECT_EQ(Mode->Info->HorizontalResolution, 640u);
  EXPECT_EQ(Mode->Info->VerticalResolution, 480u);
  EXPECT_EQ(Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  EXPECT_EQ(Mode->Info->PixelsPerScanLine, 640u);
  // The published address is the display's own pixel storage, which is what lets the direct write
  // below show up in Screen.Pixel.
  EXPECT_EQ(Mode->FrameBufferBase, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Screen.FrameBuffer()));
  EXPECT_EQ(Mode->FrameBufferSize, 640u * 480u * 4u);

  // Firmware may draw straight into the frame buffer.
  auto *Frame = reinterpret_cast<Pixel *>(Mode->FrameBufferBase);
  // The index is row times pixels per scan line plus column, so row 2, column 3 is element 1283.
  // Screen.Pixel takes the column first.
  Frame[2 * 640 + 3] = kGreen;
  EXPECT_EQ(Screen.Pixel(3, 2), kGreen);
}

TEST_F(DisplayTest, QueryModeHandsOutAPoolBufferThatTheCallerFrees) {
  // Indexed by mode number, so the order of the modes is part of what is checked.
  const UINT32 Expected[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1920, 1080}};
  // Taken before the loop, so the comparison at the end sees a buffer left over from any of the
  // calls.
  size_t LiveBefore = M.Memory().LiveCount();
  for (UINT32 Number = 0; Number < Gop->Mode->MaxMode; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    ASSERT_EQ(Gop->QueryMode(Gop, Number, &Size, &Info), EFI_SUCCESS);
    EXPECT_TRUE(M.Memory().IsLive(Info));
    EXPECT_EQ(Size, sizeof(*Info));
    EXPECT_EQ(Info->HorizontalResolution, Expected[Number][0]);
    EXPECT_EQ(Info->VerticalResolution, Expected[Number][1]);
    EXPECT_EQ(Info->PixelsPerScanLine, Expected[Number][0]);
    EXPECT_EQ(Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(Bs->FreePool(Info), EFI_SUCCESS);
  }
  EXPECT_EQ(M.Memory().LiveCount(), LiveBefore);
  EXPECT_TRUE(M.Memory().ImageLeaks().empty());
}

TEST_F(DisplayTest, AQueryModeBufferNotFreedIsTheCallingImagesLeak) {
  // Only the address of this variable matters: it serves as a unique, non-null handle value.
  int ImageStandIn = 0;
  EFI_HANDLE Image = &ImageStandIn;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  {
    // Allocations are charged to Image only while this object lives. The inner block ends that
    // before the leaks are examined.
    ImageScope AsImage(Image);
    UINTN Size = 0;
    ASSERT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_SUCCESS);
  }
  auto Leaks = M.Memory().ImageLeaks();
  ASSERT_EQ(Leaks.size(), 1u);
  EXPECT_EQ(Leaks[0].first, Info);
  EXPECT_EQ(Leaks[0].second.Image, Image);
  // Freed after the check, so the deliberate leak does not outlive its purpose.
  Bs->FreePool(Info);
}

TEST_F(DisplayTest, QueryModeOfAModeThatDoesNotExistAllocatesNothing) {
  size_t LiveBefore = M.Memory().LiveCount();
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  // Modes are numbered from 0 and there are five, so 5 is the first number out of range.
  EXPECT_EQ(Gop->QueryMode(Gop, 5, &Size, &Info), EFI_INVALID_PARAMETER);
  // Mode 0 exists, so it is the null size pointer alone that is refused here.
  EXPECT_EQ(Gop->QueryMode(Gop, 0, nullptr, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Info, nullptr);
  EXPECT_EQ(M.Memory().LiveCount(), LiveBefore);
}

TEST_F(DisplayTest, QueryModeFailuresCanBeScripted) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  // The scripted status belongs to mode 2 alone; mode 1 still answers normally below.
  Screen.SetQueryModeStatus(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Gop->QueryMode(Gop, 2, &Size, &Info), EFI_DEVICE_ERROR);
  EXPECT_EQ(Info, nullptr);

  // Only the reported size becomes zero. The buffer is still allocated, so it still has to be
  // freed.
  Screen.SetZeroSizeOfInfo(true);
  ASSERT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "a driver that reports no size";
  Bs->FreePool(Info);

  // Makes the next allocation fail, which is the one QueryMode needs for its result.
  M.Memory().FailAllocation(1);
  EXPECT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_OUT_OF_RESOURCES);
}

TEST_F(DisplayTest, SetModeSwitchesResolutionAndClearsToBlack) {
  const UINT32 Expected[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1920, 1080}};
  // The order goes both up and down in size, so growing and shrinking are both covered.
  for (UINT32 Number : {4u, 2u, 0u, 3u}) {
    // Painted white first, because a black corner proves nothing unless the screen held another
    // colour before the switch.
    ASSERT_EQ(Fill(kWhite, 0, 0, Screen.Width(), Screen.Height()), EFI_SUCCESS);
    ASSERT_EQ(Gop->SetMode(Gop, Number), EFI_SUCCESS);
    EXPECT_EQ(Gop->Mode->Mode, Number);
    EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, Expected[Number][0]);
    EXPECT_EQ(Gop->Mode->Info->VerticalResolution, Expected[Number][1]);
    EXPECT_EQ(Gop->Mode->Info->PixelsPerScanLine, Expected[Number][0]);
    EXPECT_EQ(Gop->Mode->FrameBufferSize, Expected[Number][0] * Expected[Number][1] * 4u);
    EXPECT_EQ(Gop->Mode->FrameBufferBase, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Screen.FrameBuffer()))
        << "the frame buffer does not move";
    EXPECT_EQ(Screen.Pixel(0, 0), kBlack);
    EXPECT_EQ(Screen.Pixel(Screen.Width() - 1, Screen.Height() - 1), kBlack);
  }
  EXPECT_TRUE(M.Trace().Contains("graphics", "GOP.SetMode(2): 1024x768"));
}

TEST_F(DisplayTest, SetModeRefusesAModeThatDoesNotExistOrIsScriptedToFail) {
  // A marker pixel: if a refused switch cleared the screen, it would turn black.
  Fill(kRed, 0, 0, 1, 1);
  // SetMode answers an unknown mode with EFI_UNSUPPORTED, while QueryMode answers the same number
  // with EFI_INVALID_PARAMETER.
  EXPECT_EQ(Gop->SetMode(Gop, 5), EFI_UNSUPPORTED);
  // Mode 3 exists, so this covers a valid request that fails in the device.
  Screen.SetSetModeStatus(3, EFI_DEVICE_ERROR);
  EXPECT_EQ(Gop->SetMode(Gop, 3), EFI_DEVICE_ERROR);
  EXPECT_EQ(Gop->Mode->Mode, 0u);
  EXPECT_EQ(Screen.Pixel(0, 0), kRed) << "nothing was cleared";
}

TEST(DisplayModes, TheDisplayStartsInTheConfiguredMode) {
  Machine M;
  DisplayConfig Config;
  Config.InitialMode = 2;
  Display &Screen = M.OwnForBoot<Display>(Config);
  // The mode is in force from construction, without Install or SetMode.
  EXPECT_EQ(Screen.Gop()->Mode->Mode, 2u);
  EXPECT_EQ(Screen.Width(), 1024u);
  EXPECT_EQ(Screen.Height(), 768u);
}

//
// Block transfers.
//

TEST_F(DisplayTest, VideoFillPaintsTheDestinationRectangleOnly) {
  ASSERT_EQ(Fill(kBlue, 10, 20, 30, 5), EFI_SUCCESS);
  EXPECT_EQ(Screen.Pixel(10, 20), kBlue);
  // The last pixel inside: 10 + 30 - 1 = 39 across and 20 + 5 - 1 = 24 down. The three black
  // pixels lie just outside the left, right and bottom edges.
  EXPECT_EQ(Screen.Pixel(39, 24), kBlue);
  EXPECT_EQ(Screen.Pixel(9, 20), kBlack);
  EXPECT_EQ(Screen.Pixel(40, 20), kBlack);
  EXPECT_EQ(Screen.Pixel(10, 25), kBlack);
  EXPECT_EQ(Screen.Counters().PixelsWritten, 150u);
}

TEST_F(DisplayTest, VideoToBltBufferCopiesFromTheSourceIntoTheBufferAtItsOffsetAndDelta) {
  PaintNumbered();
  // A 10 x 4 buffer that receives a 3 x 2 block at (2, 1) of the buffer.
  const UINTN BufferWidth = 10;
  std::vector<Pixel> Buffer(BufferWidth * 4, kWhite);
  // The source is a screen position and the destination a buffer position. Delta is the length of
  // a buffer row in bytes, here 10 * 4 = 40, not a count of pixels.
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltVideoToBltBuffer, 100, 50, 2, 1, 3, 2, BufferWidth * sizeof(Pixel)),
            EFI_SUCCESS);
  for (UINTN Y = 0; Y < 4; Y++) {
    for (UINTN X = 0; X < BufferWidth; X++) {
      // Buffer pixel (4, 2) is the last one inside and must hold screen pixel (102, 51). Pixels
      // outside must keep their white.
      bool Inside = X >= 2 && X < 5 && Y >= 1 && Y < 3;
      EXPECT_EQ(Buffer[Y * BufferWidth + X], Inside ? Numbered(100 + X - 2, 50 + Y - 1) : kWhite)
          << X << "," << Y;
    }
  }
}

TEST_F(DisplayTest, BufferToVideoCopiesFromTheBufferOffsetToTheDestination) {
  const UINTN BufferWidth = 8;
  std::vector<Pixel> Buffer(BufferWidth * 6);
  for (UINTN Y = 0; Y < 6; Y++) {
    for (UINTN X = 0; X < BufferWidth; X++) {
      Buffer[Y * BufferWidth + X] = Numbered(X, Y);
    }
  }
  // Here the source is a position in the buffer: (3, 2) lands on (600, 400) and the last pixel
  // copied, (6, 4), on (603, 402).
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltBufferToVideo, 3, 2, 600, 400, 4, 3, BufferWidth * sizeof(Pixel)),
            EFI_SUCCESS);
  EXPECT_EQ(Screen.Pixel(600, 400), Numbered(3, 2));
  EXPECT_EQ(Screen.Pixel(603, 402), Numbered(6, 4));
  EXPECT_EQ(Screen.Pixel(604, 400), kBlack);
  EXPECT_EQ(Screen.Pixel(599, 400), kBlack);
}

TEST_F(DisplayTest, ADeltaOfZeroMeansRowsOfWidthPixels) {
  std::vector<Pixel> Buffer = {kRed, kGreen, kBlue, kWhite, kGreen, kRed};
  // With delta 0 the six pixels form two rows of three, so the fourth starts the second row at (5,
  // 6).
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltBufferToVideo, 0, 0, 5, 5, 3, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Screen.Pixel(5, 5), kRed);
  EXPECT_EQ(Screen.Pixel(7, 5), kBlue);
  EXPECT_EQ(Screen.Pixel(5, 6), kWhite);
  EXPECT_EQ(Screen.Pixel(7, 6), kRed);

  std::vector<Pixel> Back(6);
  // The same rule applied when reading back, so a round trip must reproduce the buffer.
  ASSERT_EQ(Gop->Blt(Gop, Back.data(), EfiBltVideoToBltBuffer, 5, 5, 0, 0, 3, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Back, Buffer);
}

TEST_F(DisplayTest, VideoToVideoMovesOverlappingRectanglesInEitherDirection) {
  struct Case {
    UINTN SourceX, SourceY, DestinationX, DestinationY;
  };
  // Down and right, up and left, straight down, straight up. Copying in one fixed order would
  // overwrite source pixels before they are read in some of these, so both directions are needed.
  const Case Cases[] = {{10, 10, 12, 13}, {12, 13, 10, 10}, {10, 10, 10, 11}, {10, 11, 10, 10}};
  for (const Case &C : Cases) {
    // Repainted for each case, since the previous move has replaced part of the pattern.
    PaintNumbered();
    // A move within the screen uses no buffer, so null is accepted here.
    ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, C.SourceX, C.SourceY, C.DestinationX, C.DestinationY, 20,
                       15, 0),
              EFI_SUCCESS);
    for (UINTN Y = 0; Y < 15; Y++) {
      for (UINTN X = 0; X < 20; X++) {
        ASSERT_EQ(Screen.Pixel(C.DestinationX + X, C.DestinationY + Y), Numbered(C.SourceX + X, C.SourceY + Y))
            << "from (" << C.SourceX << "," << C.SourceY << ") at " << X << "," << Y;
      }
    }
  }
}

TEST_F(DisplayTest, RectanglesNotWhollyOnTheScreenAreRefusedAndNothingIsDrawn) {
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height;
    const char *What;
  };
  // Most entries miss by a single pixel, such as 630 + 11 = 641 on a 640-wide screen. In the
  // wrapping case 1 + UINT64_MAX is 0, so a plain test of x plus width against the screen would
  // let it through.
  const Case Cases[] = {
      {EfiBltVideoFill, 0, 0, 630, 0, 11, 1, "fill past the right edge"},
      {EfiBltVideoFill, 0, 0, 0, 479, 1, 2, "fill past the bottom"},
      {EfiBltVideoFill, 0, 0, 640, 0, 1, 1, "fill starting off the screen"},
      {EfiBltVideoFill, 0, 0, 1, 0, UINT64_MAX, 1, "a width that wraps around"},
      {EfiBltBufferToVideo, 0, 0, 600, 470, 41, 10, "buffer to video past the right edge"},
      {EfiBltVideoToBltBuffer, 0, 475, 0, 0, 4, 6, "video to buffer from below the bottom"},
      {EfiBltVideoToVideo, 636, 0, 0, 0, 5, 1, "video to video from past the right edge"},
      {EfiBltVideoToVideo, 0, 0, 0, 470, 5, 11, "video to video onto past the bottom"},
      {EfiBltVideoFill, 0, 0, 0, 0, 0, 5, "no width"},
      {EfiBltBufferToVideo, 0, 0, 0, 0, 5, 0, "no height"},
      {EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, "no such operation"},
  };
  PaintNumbered();
  std::vector<Pixel> Before = Snapshot();
  // Compared again after the refusals: a rejected call must not count as a change of the screen,
  // even when the pixels are the same.
  uint64_t Changes = Screen.ChangeCount();
  std::vector<Pixel> Buffer(64 * 64, kRed);
  for (const Case &C : Cases) {
    EXPECT_EQ(Gop->Blt(Gop, Buffer.data(), C.Operation, C.SourceX, C.SourceY, C.DestinationX, C.DestinationY,
                       C.Width, C.Height, 0),
              EFI_INVALID_PARAMETER)
        << C.What;
  }
  EXPECT_EQ(Snapshot(), Before);
  EXPECT_EQ(Screen.ChangeCount(), Changes);
  EXPECT_EQ(Buffer, std::vector<Pixel>(64 * 64, kRed)) << "nothing read into the buffer";
  // A refused call is counted once and also reported once as a fault in the trace.
  EXPECT_EQ(Screen.Counters().BltRejected, std::size(Cases));
  EXPECT_EQ(M.Trace().FaultCount(), std::size(Cases));
}

TEST_F(DisplayTest, OperationsThatNeedABltBufferRefuseNone) {
  // The move within the screen is left out because it works without a buffer.
  for (EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation : {EfiBltVideoFill, EfiBltVideoToBltBuffer, EfiBltBufferToVideo}) {
    EXPECT_EQ(Gop->Blt(Gop, nullptr, Operation, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER) << Operation;
  }
}

TEST_F(DisplayTest, CountersCountCallsByOperation) {
  Screen.ResetCounters();
  Fill(kRed, 0, 0, 2, 2);
  Fill(kRed, 0, 0, 2, 2);
  Pixel One = kBlack;
  Gop->Blt(Gop, &One, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1, 0);
  Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 0, 0, 4, 4, 2, 2, 0);
  const DisplayCounters &C = Screen.Counters();
  EXPECT_EQ(C.Blt, 4u);
  EXPECT_EQ(C.BltByOperation[EfiBltVideoFill], 2u);
  EXPECT_EQ(C.BltByOperation[EfiBltVideoToBltBuffer], 1u);
  EXPECT_EQ(C.BltByOperation[EfiBltBufferToVideo], 0u);
  EXPECT_EQ(C.BltByOperation[EfiBltVideoToVideo], 1u);
  // Two fills of 4 pixels and a move of 4. Fills count even where the colour was already there.
  EXPECT_EQ(C.PixelsWritten, 12u) << "reading writes nothing";
}

TEST(DisplayModes, TheBoardsModesRunFrom640x480To1920x1080AndOneVariantLacksA1024WideMode) {
  std::vector<GraphicsMode> Standard = StandardGraphicsModes();
  ASSERT_FALSE(Standard.empty());
  EXPECT_EQ(Standard.front().Width, 640u);
  EXPECT_EQ(Standard.front().Height, 480u);
  EXPECT_EQ(Standard.back().Width, 1920u);
  EXPECT_EQ(Standard.back().Height, 1080u);
  auto Has1024 = [](const std::vector<GraphicsMode> &Modes) {
    return std::any_of(Modes.begin(), Modes.end(), [](const GraphicsMode &Mode) { return Mode.Width == 1024; });
  };
  EXPECT_TRUE(Has1024(Standard));
  std::vector<GraphicsMode> Without = GraphicsModesWithout1024Wide();
  EXPECT_FALSE(Has1024(Without));
  // Dropping the 1024-wide mode must leave both ends of the list in place.
  EXPECT_EQ(Without.front().Width, 640u);
  EXPECT_EQ(Without.back().Width, 1920u);

  Machine M;
  DisplayConfig Config;
  Config.Modes = Without;
  Display &Screen = M.OwnForBoot<Display>(Config);
  ASSERT_EQ(Screen.Install(), EFI_SUCCESS);
  EXPECT_EQ(Screen.Gop()->Mode->MaxMode, Without.size());
}

class LoggedDisplayTest : public DisplayTest {
 protected:
  static DisplayConfig Logged(BltLog *Log) {
    DisplayConfig Config;
    Config.Log = Log;
    return Config;
  }
  // The base class, and with it the display, is built before Log is. Until then the address may be
  // stored but nothing may be logged through it.
  LoggedDisplayTest() : DisplayTest(Logged(&Log)) {}
  BltLog Log;
};

TEST_F(LoggedDisplayTest, EveryBltCallIsLoggedInOrderWithItsArgumentsAndStatus) {
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta;
    EFI_STATUS Status;
    uint64_t Pixels;  // written to the screen
    const char *What;
  };
  // The last column but one is the expected growth of the pixel total: width times height for a
  // successful write, 0 for a read or a refusal.
  const Case Cases[] = {
      {EfiBltVideoFill, 0, 0, 10, 20, 30, 2, 0, EFI_SUCCESS, 60, "a fill"},
      {EfiBltBufferToVideo, 1, 2, 100, 100, 8, 4, 64 * 4, EFI_SUCCESS, 32, "a buffer with its own row length"},
      {EfiBltBufferToVideo, 0, 0, 0, 0, 16, 16, 0, EFI_SUCCESS, 256, "delta 0: rows of the width"},
      {EfiBltVideoToBltBuffer, 0, 0, 0, 0, 16, 16, 0, EFI_SUCCESS, 0, "reading writes nothing"},
      {EfiBltVideoToVideo, 0, 0, 50, 50, 4, 4, 0, EFI_SUCCESS, 16, "a move"},
      {EfiBltVideoFill, 0, 0, 0, 0, 0, 5, 0, EFI_INVALID_PARAMETER, 0, "no width"},
      {EfiBltVideoFill, 0, 0, 0, 0, 5, 0, 0, EFI_INVALID_PARAMETER, 0, "no height"},
      {EfiBltBufferToVideo, 0, 0, 630, 0, 11, 1, 0, EFI_INVALID_PARAMETER, 0, "past the right edge"},
      {EfiBltVideoToBltBuffer, 0, 475, 0, 0, 4, 6, 0, EFI_INVALID_PARAMETER, 0, "from below the bottom"},
  };
  std::vector<Pixel> Buffer(64 * 64, kRed);
  // Moves the clock off zero, so a record whose time was left unset would be noticed.
  M.AdvanceBy(Seconds(0.5));
  uint64_t Pixels = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Gop->Blt(Gop, Buffer.data(), C.Operation, C.SourceX, C.SourceY, C.DestinationX, C.DestinationY,
                       C.Width, C.Height, C.Delta),
              C.Status);
    Pixels += C.Pixels;
    // Checked after each call, so a wrong count is tied to the case that caused it.
    EXPECT_EQ(Log.PixelsWritten(), Pixels);
  }
  // Fatal, because the loop below indexes the records by case number.
  ASSERT_EQ(Log.Records().size(), std::size(Cases));
  EXPECT_EQ(Log.Calls(), std::size(Cases));
  for (size_t K = 0; K < std::size(Cases); K++) {
    const Case &C = Cases[K];
    const BltRecord &R = Log.Records()[K];
    SCOPED_TRACE(C.What);
    // Sequence numbers start at 1.
    EXPECT_EQ(R.Sequence, K + 1);
    // Transfers take no simulated time, so the records share one timestamp.
    EXPECT_EQ(R.Time, Seconds(0.5));
    EXPECT_EQ(R.Operation, C.Operation);
    EXPECT_EQ(R.SourceX, C.SourceX);
    EXPECT_EQ(R.SourceY, C.SourceY);
    EXPECT_EQ(R.DestinationX, C.DestinationX);
    EXPECT_EQ(R.DestinationY, C.DestinationY);
    EXPECT_EQ(R.Width, C.Width);
    EXPECT_EQ(R.Height, C.Height);
    // Logged as passed: a delta of 0 stays 0 and is not replaced by the row length it implies.
    EXPECT_EQ(R.Delta, C.Delta);
    EXPECT_EQ(R.Status, C.Status);
  }
  // None of the later cases draws over this pixel, so it still shows the second one.
  EXPECT_EQ(Screen.Pixel(100, 100), kRed) << "the buffer's rows at their delta";
}

TEST(BltLogTest, ARecordIsOneJsonLine) {
  BltRecord R;
  R.Sequence = 7;
  R.Time = Seconds(1.25);
  R.Operation = EfiBltBufferToVideo;
  R.SourceX = 100;
  R.SourceY = 100;
  R.DestinationX = 100;
  R.DestinationY = 100;
  R.Width = 210;
  R.Height = 50;
  R.Delta = 4096;
  // Compared as a whole string, so key order and the six decimals of the time are fixed as well.
  // Status was not set and reads as Success.
  EXPECT_EQ(BltLog::JsonLine(R),
            "{\"seq\":7,\"time\":1.250000,\"op\":\"BufferToVideo\",\"src_x\":100,\"src_y\":100,\"dst_x\":100,"
            "\"dst_y\":100,\"width\":210,\"height\":50,\"delta\":4096,\"status\":\"Success\"}");
  // An operation without a name is written as its number, still in quotes, so the field remains a
  // string.
  R.Operation = 9;
  R.Status = EFI_INVALID_PARAMETER;
  EXPECT_NE(BltLog::JsonLine(R).find("\"op\":\"9\""), std::string::npos);
  EXPECT_NE(BltLog::JsonLine(R).find("\"status\":\"Invalid Parameter\""), std::string::npos);
}

TEST(BltLogTest, WithoutRecordsItStillCounts) {
  BltLog Log(false);
  BltRecord R;
  // The pixel count is passed beside the record, so the totals do not depend on records being
  // kept.
  Log.Add(R, 10);
  Log.Add(R, 5);
  EXPECT_EQ(Log.Calls(), 2u);
  EXPECT_EQ(Log.PixelsWritten(), 15u);
  EXPECT_TRUE(Log.Records().empty());
}

//
// Screenshots.
//

struct PngImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  // Matches no PNG colour type, so an image that was not read cannot pass for RGB.
  int ColorType = -1;
  int BitDepth = 0;
  std::vector<uint8_t> Rgb;
};

// Reads in libpng's two steps, header first and pixels second, and returns false if either fails.
// Width, height and type may already be filled in when the second step fails.
bool ReadPng(const std::string &Path, PngImage *Image) {
  png_image Reader = {};
  // libpng requires a zeroed structure with the version set before reading begins.
  Reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Reader, Path.c_str())) {
    return false;
  }
  Image->Width = Reader.width;
  Image->Height = Reader.height;
  // Colour type and depth must be taken before format is overwritten below, since until then it
  // describes the file itself.
  Image->ColorType = (Reader.format & PNG_FORMAT_FLAG_COLOR) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  Image->BitDepth = (Reader.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
  // Asks for 8-bit RGB output. PNG_IMAGE_SIZE depends on this format, so it has to be set before
  // the buffer is sized.
  Reader.format = PNG_FORMAT_RGB;
  Image->Rgb.resize(PNG_IMAGE_SIZE(Reader));
  // A row stride of 0 means tightly packed rows, which the pixel lookup in the screenshot test
  // relies on.
  bool Done = png_image_finish_read(&Reader, nullptr, Image->Rgb.data(), 0, nullptr) != 0;
  png_image_free(&Reader);
  return Done;
}

std::string TempPath(const char *Name) {
  // The process number keeps test processes running at the same time from writing the same file.
  return std::string(::testing::TempDir()) + Name + std::to_string(getpid()) + ".png";
}

TEST_F(DisplayTest, AScreenshotIsAnRgbPngOfTheVisibleModeThatReadsBack) {
  // Leaves the initial mode, so a picture of the wrong size would be noticed.
  ASSERT_EQ(Gop->SetMode(Gop, 1), EFI_SUCCESS);
  Fill(kRed, 0, 0, 800, 600);
  Fill(kGreen, 10, 20, 1, 1);
  Fill(kBlue, 799, 599, 1, 1);
  std::string Path = TempPath("screenshot");
  ASSERT_TRUE(Screen.SavePng(Path));

  PngImage Image;
  ASSERT_TRUE(ReadPng(Path, &Image));
  // Removed as soon as it is read, so a failing check below leaves no file behind.
  std::remove(Path.c_str());
  EXPECT_EQ(Image.Width, 800u);
  EXPECT_EQ(Image.Height, 600u);
  EXPECT_EQ(Image.ColorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(Image.BitDepth, 8);
  auto At = [&](uint32_t X, uint32_t Y) {
    // Three bytes per pixel: (10, 20) starts at byte (20 * 800 + 10) * 3 = 48030. The file has red
    // first and Pixel has blue first, hence the reversed indices.
    const uint8_t *P = &Image.Rgb[(static_cast<size_t>(Y) * Image.Width + X) * 3];
    return Pixel{P[2], P[1], P[0], 0};
  };
  EXPECT_EQ(At(0, 0), kRed);
  EXPECT_EQ(At(10, 20), kGreen);
  EXPECT_EQ(At(799, 599), kBlue);
}

TEST_F(DisplayTest, AScreenshotThatCannotBeWrittenReportsFailure) {
  // The directory is missing, so the file cannot be created. The failure must come back as a
  // result and not stop the run.
  EXPECT_FALSE(Screen.SavePng("/nonexistent-directory/shot.png"));
}

}  // namespace
}  // namespace sim::testing
