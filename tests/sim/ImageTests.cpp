// LoadImage, StartImage, Exit and UnloadImage over simulated files.
#include <cstring>

#include "platform/Protocol/LoadedImage.h"
#include "sim/devices/BlockDevice.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/FileVolume.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Runs the image services against two simulated drives, from loading a file by device path to the
// image's return, exit, refusal or takeover of the machine. SetUp fills the volumes with files
// that name host images, registers the functions behind those names, and installs the drives. A
// test then builds a path with OnDisk, loads it with Load and starts the handle; the app function
// leaves what it was given in Seen and SeenSystem for the test to compare. The last test replaces
// the host images with hand-made PE headers.
class ImageTest : public MachineTest {
 protected:
  void SetUp() override {
    Disk.Label = "disk";
    Disk.AddFile("\\EFI\\TOOLS\\APP.EFI", {ImageManager::HostImageFile("app"), false});
    Disk.AddFile("\\EFI\\TOOLS\\NESTED.EFI", {ImageManager::HostImageFile("nested-exit"), false});
    Disk.AddFile("\\EFI\\TOOLS\\DRIVER.EFI", {ImageManager::HostImageFile("driver", ImageKind::BootServiceDriver), false});
    // The same host image as APP.EFI; only the flag differs, so the security status comes from the
    // flag and not from the contents.
    Disk.AddFile("\\EFI\\TOOLS\\UNSIGNED.EFI", {ImageManager::HostImageFile("app"), true});
    Disk.AddFile("\\EFI\\TOOLS\\README.TXT", {{'h', 'e', 'l', 'l', 'o'}, false});
    Usb.Label = "usb";
    Usb.AddFile(FileVolume::kDefaultBootFile, {ImageManager::HostImageFile("loader"), false});

    M.Images().RegisterHostImage("app", [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *System) {
      Seen = M.Images().LoadedImage(Image);
      SeenSystem = System;
      // A warning is not an error yet differs from EFI_SUCCESS, so the test can tell that
      // StartImage passed on this very value.
      return EFI_WARN_STALE_DATA;
    });
    M.Images().RegisterHostImage("nested-exit", [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
      ExitDeep(Image, 3);
      return EFI_SUCCESS;  // not reached
    });
    M.Images().RegisterHostImage("driver", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
    M.Images().RegisterHostImage("loader", [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
      // TakeOver must not come back: the lambda promises an EFI_STATUS but has no return
      // statement.
      M.Images().TakeOver(Image);
    });

    DiskConfig DiskDrive;
    DiskDrive.Path = DiskPath;
    DiskDrive.LastBlock = 0xFFFFF;
    // The device gets a pointer to the fixture's volume, so files added to Disk after Install can
    // still be loaded, as the PE header test does.
    DiskDrive.WholeDiskVolume = &Disk;
    DiskConfig UsbDrive;
    UsbDrive.Path = UsbPath;
    UsbDrive.LastBlock = 0xFFFF;
    UsbDrive.Removable = true;
    UsbDrive.WholeDiskVolume = &Usb;
    BlockDevice &DiskDevice = M.OwnForBoot<BlockDevice>(M, DiskDrive);
    BlockDevice &UsbDevice = M.OwnForBoot<BlockDevice>(M, UsbDrive);
    ASSERT_EQ(DiskDevice.Install(), EFI_SUCCESS);
    ASSERT_EQ(UsbDevice.Install(), EFI_SUCCESS);
    DiskVolume = DiskDevice.Volume();
    UsbVolume = UsbDevice.Volume();
  }

  // Exit is called a few frames below the image's entry.
  void ExitDeep(EFI_HANDLE Image, int Depth) {
    if (Depth > 0) {
      ExitDeep(Image, Depth - 1);
      return;
    }
    CHAR16 *Data = nullptr;
    // Exit data has to be pool memory, because the caller of StartImage frees it with FreePool.
    // The four bytes passed to Exit cover the '!' and its terminator.
    Bs->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<VOID **>(&Data));
    Data[0] = u'!';
    Data[1] = 0;
    Bs->Exit(Image, EFI_ABORTED, 4, Data);
    ADD_FAILURE() << "Exit returned";
  }

  std::vector<UINT8> OnDisk(const std::u16string &File) {
    return DevicePathBuilder().Nodes(DiskPath).FilePath(File).Build();
  }
  // Path is taken by value to get a writable buffer for the non-const device path parameter. With
  // no source buffer, the file has to be found through the path.
  EFI_STATUS Load(std::vector<UINT8> Path, EFI_HANDLE *Image, BOOLEAN BootPolicy = FALSE) {
    return Bs->LoadImage(BootPolicy, M.Images().CoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                         nullptr, 0, Image);
  }

  VolumeContents Disk, Usb;
  std::vector<UINT8> DiskPath = DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(1).Build();
  std::vector<UINT8> UsbPath = DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build();
  FileVolume *DiskVolume = nullptr;
  FileVolume *UsbVolume = nullptr;
  // Points into the started image's protocol. An application is unloaded when it returns, so
  // afterwards the pointer may be compared but not followed.
  EFI_LOADED_IMAGE_PROTOCOL *Seen = nullptr;
  EFI_SYSTEM_TABLE *SeenSystem = nullptr;
};

TEST_F(ImageTest, AnApplicationRunsWithItsLoadedImageAndIsUnloadedWhenItReturns) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(OnDisk(u"\\efi\\tools\\app.efi"), &Image), EFI_SUCCESS) << "names are not case-sensitive";
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)), EFI_SUCCESS);
  EXPECT_EQ(Loaded->ParentHandle, M.Images().CoreImage());
  EXPECT_EQ(Loaded->DeviceHandle, DiskVolume->Handle());
  ASSERT_NE(Loaded->FilePath, nullptr);
  EXPECT_EQ(Loaded->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Loaded->FilePath->SubType, MEDIA_FILEPATH_DP);
  static const CHAR16 Options[] = u"quiet";
  // Load options go in between LoadImage and StartImage. The size is in bytes and counts the
  // terminator: six CHAR16 make 12.
  Loaded->LoadOptions = const_cast<CHAR16 *>(Options);
  Loaded->LoadOptionsSize = sizeof(Options);

  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(Seen, Loaded);
  EXPECT_EQ(SeenSystem, M.SystemTable());
  ASSERT_EQ(M.Images().Starts().size(), 1u);
  EXPECT_EQ(M.Images().Starts()[0].LoadOptions.size(), sizeof(Options));
  EXPECT_EQ(M.Images().Starts()[0].Tpl, TPL_APPLICATION);
  // EFI_INVALID_PARAMETER shows that the handle itself is gone; a live handle that merely lacked
  // the protocol would give EFI_UNSUPPORTED.
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)),
            EFI_INVALID_PARAMETER)
      << "an application is gone after it returns";
}

TEST_F(ImageTest, ExitFromDeepInsideReturnsItsStatusAndDataToStartImage) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(OnDisk(u"\\EFI\\TOOLS\\NESTED.EFI"), &Image), EFI_SUCCESS);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  // The image function would have returned EFI_SUCCESS, so EFI_ABORTED proves that Exit left it
  // from four nested ExitDeep calls, depths 3 to 0.
  EXPECT_EQ(Bs->StartImage(Image, &Size, &Data), EFI_ABORTED);
  EXPECT_EQ(Size, 4u);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data[0], u'!');
  Bs->FreePool(Data);
  EXPECT_EQ(M.Mark().Images, 0u) << "the image context is unwound";
}

TEST_F(ImageTest, ADriverStaysLoadedAndCannotStartTwice) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(OnDisk(u"\\EFI\\TOOLS\\DRIVER.EFI"), &Image), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(M.Images().IsImage(Image));
  // The handle is still an image, as the line above shows, so this refusal is about the second
  // start.
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_UNSUPPORTED) << "no unload function";
}

TEST_F(ImageTest, LoadFailuresHaveTheirStatuses) {
  // A non-null start value makes it visible that a failed load clears the handle.
  EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(1);
  EXPECT_EQ(Load(OnDisk(u"\\EFI\\TOOLS\\MISSING.EFI"), &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Image, nullptr);
  EXPECT_EQ(Load(OnDisk(u"\\EFI\\TOOLS\\README.TXT"), &Image), EFI_LOAD_ERROR);
  // No drive in SetUp sits under PCI root 7, so no device matches the path.
  EXPECT_EQ(Load(DevicePathBuilder().PciRoot(7).Build(), &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->LoadImage(FALSE, reinterpret_cast<EFI_HANDLE>(0x1234), nullptr, nullptr, 0, &Image),
            EFI_INVALID_PARAMETER)
      << "the parent must be an image";

  // An unsigned image loads, with a handle, but does not start.
  ASSERT_EQ(Load(OnDisk(u"\\EFI\\TOOLS\\UNSIGNED.EFI"), &Image), EFI_SECURITY_VIOLATION);
  // This is the one failure here that still yields a handle, so the caller has to unload it. The
  // refused start leaves it loaded, and unlike the started driver it can be unloaded without an
  // unload function.
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);
}

TEST_F(ImageTest, TheBootPolicyFindsTheRemovableDefaultLoaderWhichTakesTheMachineOver) {
  EFI_HANDLE Image = nullptr;
  // This local path hides the fixture's Usb volume. It names only the device; with the boot policy
  // set, LoadImage adds the default boot file itself.
  std::vector<UINT8> Usb = UsbPath;
  EXPECT_EQ(Load(Usb, &Image, FALSE), EFI_NOT_FOUND) << "without the boot policy a bare device is no file";
  ASSERT_EQ(Load(Usb, &Image, TRUE), EFI_SUCCESS);
  // The loader never returns to StartImage's caller, so the call needs RunGuarded, which ends with
  // the reason the machine halted.
  HaltReason Reason = M.RunGuarded([&] {
    Bs->StartImage(Image, nullptr, nullptr);
    ADD_FAILURE() << "the loader returned";
  });
  EXPECT_EQ(Reason, HaltReason::Booted);
  ASSERT_EQ(M.Booted().size(), 1u);
  EXPECT_EQ(M.Booted()[0], "usb:\\EFI\\BOOT\\BOOTX64.EFI");
  // The run is over, but the machine can be powered on again.
  M.Restart();
  EXPECT_EQ(M.Images().Starts().size(), 0u);
}

TEST_F(ImageTest, RealPeHeadersAreChecked) {
  // A minimal PE32+ header: MZ, e_lfanew, "PE", machine, optional header
  // magic and subsystem.
  auto Pe = [](uint16_t Machine, uint16_t Subsystem) {
    // The zero fill matters: only the low byte of the 32-bit e_lfanew at 0x3C is written, and the
    // rest must be 0 for it to read 0x80.
    std::vector<uint8_t> B(0x200, 0);
    B[0] = 'M';
    B[1] = 'Z';
    B[0x3C] = 0x80;
    std::memcpy(&B[0x80], "PE\0\0", 4);
    std::memcpy(&B[0x84], &Machine, 2);
    uint16_t Magic = 0x20B;
    // The optional header starts after the 4-byte signature and the 20-byte file header: 0x80 + 4
    // + 20 = 0x98. The subsystem lies 68 bytes into it, at 0xDC.
    std::memcpy(&B[0x98], &Magic, 2);
    std::memcpy(&B[0x98 + 68], &Subsystem, 2);
    return B;
  };
  struct Case {
    const char *Name;
    uint16_t Machine, Subsystem;
    EFI_STATUS Expected;
  } Cases[] = {
      {"\\PE\\APP.EFI", 0x8664, 10, EFI_UNSUPPORTED},  // valid, but nothing can run it here
      {"\\PE\\ARM.EFI", 0xAA64, 10, EFI_UNSUPPORTED},
      {"\\PE\\WINDOWS.EXE", 0x8664, 3, EFI_LOAD_ERROR},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Disk.AddFile(C.Name, {Pe(C.Machine, C.Subsystem), false});
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Load(OnDisk(FromUtf8(C.Name)), &Image), C.Expected);
  }
}

}  // namespace
}  // namespace sim::testing
