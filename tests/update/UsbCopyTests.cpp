// CopyFileToUSB on a machine with a writable USB stick and a SATA disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/BlockDevice.h"
#include "sim/devices/FileVolume.h"
#include "sim/DevicePathBuilder.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "update/UpdateImage.h"
#include "update/net/NetInterfaces.h"

namespace sim {
namespace {

// The two disks both carry a writable volume without a GPT and differ in device path and in
// Removable. A copy that merely looked for something writable would therefore also reach the SATA
// disk and fail the tests.
class UsbCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    M.RunPowerOnHooks();
    Stick.Label = "USB stick";
    Stick.Writable = true;
    // The old file has 5000 bytes and the new image 1200, so a write that kept the old length
    // would leave 3800 bytes of 0xAA behind and the comparison would fail.
    Stick.AddFile("\\IMAGE.ROM", {std::vector<uint8_t>(5000, 0xAA), false});
    Sata.Label = "SATA";
    Sata.Writable = true;  // writable, but not a USB drive
    DiskConfig Usb;
    Usb.Path = DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build();
    Usb.LastBlock = 0xFFFF;
    Usb.Removable = true;
    Usb.Gpt = false;
    Usb.WholeDiskVolume = &Stick;
    DiskConfig Disk;
    Disk.Path = DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(0).Build();
    Disk.LastBlock = 0xFFFF;
    Disk.Gpt = false;
    Disk.WholeDiskVolume = &Sata;
    // The SATA disk is installed before the stick, so being first does not make a disk the target.
    ASSERT_EQ(M.OwnForBoot<BlockDevice>(M, Disk).Install(), EFI_SUCCESS);
    ASSERT_EQ(M.OwnForBoot<BlockDevice>(M, Usb).Install(), EFI_SUCCESS);
  }

  VOID *Pool(const std::vector<uint8_t> &Bytes) {
    VOID *P = M.Memory().Allocate(EfiBootServicesData, Bytes.size());
    std::memcpy(P, Bytes.data(), Bytes.size());
    return P;
  }

  Machine M;
  VolumeContents Stick;
  VolumeContents Sata;
};

TEST_F(UsbCopyTest, OnlyTheUsbStickGetsTheImageWithExactlyItsBytes) {
  std::vector<uint8_t> Image(1200, 0x11);
  HTTP_CONTEXT Context = {};
  Context.Image = Pool(Image);
  Context.RomSize = Image.size();
  CHAR16 Name[] = u"\\IMAGE.ROM";
  // sizeof includes the terminating zero, so the name ends correctly whatever the shared buffer
  // held before.
  std::memcpy(gNetShared.OutputFileName, Name, sizeof(Name));
  // With 1 the file comes from Image and RomSize; the 0 in the next test selects Download and
  // zipRomSize.
  EXPECT_EQ(CopyFileToUSB(&Context, 1), EFI_SUCCESS);
  // The longer file that was there holds the new bytes only.
  const SimFile *Written = Stick.FindFile("\\IMAGE.ROM");
  ASSERT_NE(Written, nullptr);
  EXPECT_EQ(Written->Bytes, Image);
  EXPECT_EQ(Sata.FindFile("\\IMAGE.ROM"), nullptr);
  EXPECT_TRUE(Sata.Written.empty());
}

TEST_F(UsbCopyTest, WithoutUnzipTheArchiveGoesUnderTheDefaultName) {
  // These seven bytes begin like a zip entry but are no complete archive, so the test passes only
  // if they are copied without being parsed.
  std::vector<uint8_t> Archive = {'P', 'K', 3, 4, 9, 9, 9};
  HTTP_CONTEXT Context = {};
  Context.Download = Pool(Archive);
  Context.zipRomSize = Archive.size();
  std::memcpy(gNetShared.OutputFileName, kNetDefaultOutputName, sizeof(kNetDefaultOutputName));
  EXPECT_EQ(CopyFileToUSB(&Context, 0), EFI_SUCCESS);
  const SimFile *Written = Stick.FindFile("\\Download.zip");
  ASSERT_NE(Written, nullptr);
  EXPECT_EQ(Written->Bytes, Archive);
  EXPECT_EQ(Sata.FindFile("\\Download.zip"), nullptr);
}

}  // namespace
}  // namespace sim
