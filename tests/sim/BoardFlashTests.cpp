// The sample board's flash: the running interface at every power-on, the
// flash driver host image a PE32+ names, buffer loads under the platform's
// verdict, and a successful flash that the next power-on runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Protocol/BoardFlash.h"
#include "platform/Protocol/PlatformData.h"
#include "sim/board/BoardFlash.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/board/SampleBoard.h"
#include "sim/Machine.h"
#include "sim/services/ImageManager.h"

namespace sim {
namespace {

// Gives the first interface the database finds, or null when there is none. With two installed it
// does not choose between them, so the flash test uninstalls the running one before it looks for
// the new one.
BOARD_FLASH_PROTOCOL *Located(Machine &M) {
  VOID *Interface = nullptr;
  return M.BootServices()->LocateProtocol(&gBoardFlashProtocolGuid, nullptr, &Interface) == EFI_SUCCESS
             ? static_cast<BOARD_FLASH_PROTOCOL *>(Interface)
             : nullptr;
}

// Either failure gives an empty string, so the comparison in the test fails with a readable
// message instead of following a null pointer.
std::string VersionRecord(Machine &M) {
  PLATFORM_DATA_INTERFACE *Data = nullptr;
  if (M.BootServices()->LocateProtocol(&gPlatformDataInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Data)) !=
      EFI_SUCCESS) {
    return "";
  }
  VOID *Record = nullptr;
  UINTN Size = 0;
  if (Data->GetRecord(PLATFORM_DATA_VERSION_RECORD, &Record, &Size) != EFI_SUCCESS) {
    return "";
  }
  // Built from the size the protocol reports; the record is not taken to be zero-terminated.
  return std::string(static_cast<const char *>(Record), Size);
}

// Starts the driver of Spec from a buffer, as the firmware's handover does.
EFI_STATUS StartDriver(Machine &M, const FlashDriverSpec &Spec) {
  std::vector<uint8_t> Pe32 = BoardFlash::DriverImage(Spec);
  EFI_HANDLE Image = nullptr;
  // No device path is given, because the image comes from memory. The core image is the parent.
  EFI_STATUS Status =
      M.BootServices()->LoadImage(FALSE, M.Images().CoreImage(), nullptr, Pe32.data(), Pe32.size(), &Image);
  // Ends before the start on any load error, also one for which the firmware hands out a handle.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return M.BootServices()->StartImage(Image, nullptr, nullptr);
}

TEST(BoardFlash, EveryPowerOnInstallsTheRunningInterface) {
  Machine M;
  SampleBoard Board(M);
  for (int Boot = 0; Boot < 2; Boot++) {
    // The first round is the initial power-on, the second a restart of the same machine. Both have
    // to leave the same state behind.
    Boot == 0 ? M.RunPowerOnHooks() : M.Restart();
    BOARD_FLASH_PROTOCOL *Flash = Located(M);
    ASSERT_NE(Flash, nullptr);
    EXPECT_STREQ(Flash->Information->Model, "QV72LM");
    EXPECT_STREQ(Flash->Information->VersionMajor, "3");
    EXPECT_STREQ(Flash->Information->VersionMinor, "04");
    EXPECT_STREQ(Flash->Information->Date, "07/21/2020");
    // Still one after the restart: the interface of the earlier power-on must not remain beside
    // the new one.
    EXPECT_EQ(Board.FlashInterface().InstalledCount(), 1u);
  }
}

TEST(BoardFlash, ADriverFromABufferInstallsTheInterfaceOfItsParameters) {
  Machine M;
  SampleBoard Board(M);
  M.RunPowerOnHooks();
  FlashDriverSpec Spec;
  Spec.Minor = "07";
  Spec.Model = "QV72LM-PRO";
  ASSERT_EQ(StartDriver(M, Spec), EFI_SUCCESS);
  // The running interface and the one just started. Starting a driver does not remove the old
  // interface; that is up to the caller.
  EXPECT_EQ(Board.FlashInterface().InstalledCount(), 2u);
  // One and not two: the interface installed at power-on does not count as a driver started from a
  // buffer.
  ASSERT_EQ(Board.FlashInterface().Started().size(), 1u);
  EXPECT_EQ(Board.FlashInterface().Started()[0], Spec.Describe());
}

TEST(BoardFlash, ThePlatformsVerdictOnBufferLoads) {
  Machine M;
  SampleBoard Board(M);
  M.RunPowerOnHooks();
  M.Images().SetBufferLoadVerdict(EFI_SECURITY_VIOLATION);
  std::vector<uint8_t> Pe32 = BoardFlash::DriverImage(FlashDriverSpec());
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(M.BootServices()->LoadImage(FALSE, M.Images().CoreImage(), nullptr, Pe32.data(), Pe32.size(), &Image),
            EFI_SECURITY_VIOLATION);
  // On a security violation UEFI still returns a handle, for an image that is loaded but not
  // cleared to run. Starting it must give the same error, and the driver's code must not have run.
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(M.BootServices()->StartImage(Image, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Board.FlashInterface().Started().empty());
  M.Images().SetBufferLoadVerdict(EFI_ACCESS_DENIED);
  // Cleared so that the check below sees what this load wrote and not the handle from the load
  // before.
  Image = nullptr;
  EXPECT_EQ(M.BootServices()->LoadImage(FALSE, M.Images().CoreImage(), nullptr, Pe32.data(), Pe32.size(), &Image),
            EFI_ACCESS_DENIED);
  // Access denied is the stricter verdict: the image is not kept, so there is no handle to start
  // later.
  EXPECT_EQ(Image, nullptr);
  // A PE32+ that names no host image of the simulation is other code.
  std::vector<uint8_t> Other = ImageManager::HostPe32Image("no-such-image", "");
  // With the verdict back at success, the refusal below can come only from the image itself.
  M.Images().SetBufferLoadVerdict(EFI_SUCCESS);
  EXPECT_EQ(M.BootServices()->LoadImage(FALSE, M.Images().CoreImage(), nullptr, Other.data(), Other.size(), &Image),
            EFI_UNSUPPORTED);
}

// Follows an update from start to end: a newer driver is started, the running interface is
// removed, the new one flashes a capsule, and the restarted board reports the new version.
TEST(BoardFlash, ASuccessfulFlashIsWhatTheNextPowerOnRuns) {
  Machine M;
  SampleBoard Board(M);
  M.RunPowerOnHooks();
  EXPECT_EQ(VersionRecord(M), BoardInterfaces::kFirmwareVersion);
  FlashDriverSpec Spec;
  Spec.Minor = "05";
  Spec.Date = "03/14/2021";
  ASSERT_EQ(StartDriver(M, Spec), EFI_SUCCESS);
  // The new driver's interface, the running one uninstalled as the
  // handover does.
  BOARD_FLASH_PROTOCOL *Running = nullptr;
  EFI_HANDLE Handles[4];
  // In bytes on input, room for four handles; two are installed at this point.
  UINTN Size = sizeof(Handles);
  ASSERT_EQ(M.BootServices()->LocateHandle(ByProtocol, &gBoardFlashProtocolGuid, nullptr, &Size, Handles),
            EFI_SUCCESS);
  M.BootServices()->HandleProtocol(Handles[0], &gBoardFlashProtocolGuid, reinterpret_cast<VOID **>(&Running));
  // UninstallProtocolInterface needs the exact interface pointer that was installed, hence the
  // lookup just before. The check for "05" below confirms that the older one was removed.
  ASSERT_EQ(M.BootServices()->UninstallProtocolInterface(Handles[0], &gBoardFlashProtocolGuid, Running), EFI_SUCCESS);
  BOARD_FLASH_PROTOCOL *New = Located(M);
  ASSERT_NE(New, nullptr);
  EXPECT_STREQ(New->Information->VersionMinor, "05");
  // A header and 64 zero bytes of content. The GUID and the total size are the two fields filled
  // in.
  std::vector<uint8_t> Image(sizeof(VENDOR_CAPSULE_HEADER) + 64, 0);
  std::memcpy(Image.data(), &gVendorCapsuleHeaderGuid, sizeof(EFI_GUID));
  UINT32 Total = static_cast<UINT32>(Image.size());
  // In a UEFI capsule header the total size is at byte 24, after the 16-byte GUID and two 32-bit
  // fields.
  std::memcpy(Image.data() + 24, &Total, sizeof(Total));
  VOID *InPool = nullptr;
  // The flash call gets a pool allocation, not the vector's memory, which the simulated firmware
  // did not hand out.
  ASSERT_EQ(M.BootServices()->AllocatePool(EfiBootServicesData, Image.size(), &InPool), EFI_SUCCESS);
  std::memcpy(InPool, Image.data(), Image.size());
  // Zero is success here; the return value is a plain number and not an EFI_STATUS constant.
  EXPECT_EQ(New->Flash(InPool, nullptr, BOARD_FLASH_MODE), 0u);
  ASSERT_EQ(Board.FlashInterface().Flashes().size(), 1u);
  EXPECT_EQ(Board.FlashInterface().Flashes()[0].Bytes, Image.size());

  // The flash alone does not replace what is running; the power-on after it does.
  M.Restart();
  EXPECT_EQ(Board.FlashInterface().Running().Minor, "05");
  ASSERT_NE(Located(M), nullptr);
  EXPECT_STREQ(Located(M)->Information->VersionMinor, "05");
  // The 05 and the 2021 match the Minor and the year of the Date given to Spec, so the version
  // record has to follow the flashed driver and not stay at the built-in version.
  EXPECT_EQ(VersionRecord(M), "3.05.1352.2021");
}

}  // namespace
}  // namespace sim
