// Boot option names for the board's ports: the connector rules, the names
// of options over disks of the simulated machine.
#include "engine/core/boot/BootPortNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/boot/BootOptions.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "sim/DevicePathBuilder.h"
#include "sim/Machine.h"
#include "sim/devices/BlockDevice.h"

namespace engine::testing {
namespace {

constexpr UINT8 kSata = 0x12;  // messaging sub-type of a SATA link
constexpr UINT8 kIde = 0x01;
constexpr UINT8 kNvme = 0x17;

// One controller position and port with the connector index expected for it. Ids has the PCI
// device ID in the upper half and the vendor ID in the lower, so 0x79011022 is device 7901 of
// vendor 1022. Channel is the port, or the IDE channel, and IdeDevice tells master from slave. An
// Expected of 255 means that no connector belongs to the port.
struct PortCase {
  const char *Name;
  UINT8 Link, Device, Function;
  UINT32 Ids, Channel, IdeDevice;
  UINT8 Expected;
};

class SataPortIndexTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(SataPortIndexTest, FollowsTheBoardsWiring) {
  const PortCase &C = GetParam();
  EXPECT_EQ(SataPortIndexFor(C.Link, C.Device, C.Function, C.Ids, C.Channel, C.IdeDevice), C.Expected);
}

// Indexes count from 0, so connector 3 is index 2, and index 4 is the M.2 socket. The PCI function
// matters as much as the IDs: 7901 with channel 1 gives 1 at function 2 but 4 at function 0. For
// IDE at function 1, channel 1 with device 1 gives 3.
INSTANTIATE_TEST_SUITE_P(
    Rows, SataPortIndexTest,
    ::testing::Values(PortCase{"Nvme", kNvme, 0, 0, 0x79011022, 0, 0, 255},
                      PortCase{"IdePrimaryMaster", kIde, 0x14, 1, 0, 0, 0, 0},
                      PortCase{"IdeSecondarySlave", kIde, 0x14, 1, 0, 1, 1, 3},
                      PortCase{"IdeAtFunctionFive", kIde, 0x14, 5, 0, 1, 0, 5},
                      PortCase{"ChipsetPort0IsConnector1", kSata, 0, 1, 0x43B51022, 0, 0, 0},
                      PortCase{"ChipsetPort4IsConnector3", kSata, 0, 1, 0x43C81022, 4, 0, 2},
                      PortCase{"ChipsetPort2SharesTheM2Socket", kSata, 0, 1, 0x43B71022, 2, 0, 4},
                      PortCase{"ChipsetPort7", kSata, 0, 1, 0x43B81022, 7, 0, 7},
                      PortCase{"ChipsetChannelPastTheOrder", kSata, 0, 1, 0x43B61022, 8, 0, 255},
                      PortCase{"OtherIdsAtDevice0Function1", kSata, 0, 1, 0x43BD1022, 0, 0, 255},
                      PortCase{"Device11Channel0", kSata, 0x11, 0, 0x12345678, 0, 0, 0},
                      PortCase{"Device11Channel1IsM2", kSata, 0x11, 0, 0x12345678, 1, 0, 4},
                      PortCase{"Function2Id7901Channel1", kSata, 0, 2, 0x79011022, 1, 0, 1},
                      PortCase{"Function2Id7904Channel3IsM2", kSata, 0, 2, 0x79041022, 3, 0, 4},
                      PortCase{"Function0Id7901Channel1IsM2", kSata, 0, 0, 0x79011022, 1, 0, 4},
                      PortCase{"Function0Id7904Channel5IsM2", kSata, 0, 0, 0x79041022, 5, 0, 4},
                      PortCase{"Function0Id7901Channel2", kSata, 0, 0, 0x79011022, 2, 0, 2},
                      PortCase{"Function2OtherId", kSata, 0, 2, 0x79021022, 0, 0, 255},
                      PortCase{"AnyOther", kSata, 3, 0, 0x79011022, 0, 0, 255}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Shared by the disk's partition and the option's hard drive node, so that the option can be
// matched to the disk.
constexpr EFI_GUID kDiskSignature = {0x4F2A7C10, 0x1B3D, 0x4E55, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

class BootOptionNamesTest : public ::testing::Test {
 protected:
  // The global table points into this fixture, so it must be cleared before the fixture goes away;
  // otherwise the next test would start with a dangling pointer.
  void TearDown() override {
    gSetupTables.BootOptions = nullptr;
    gSetupTables.BootOptionCount = 0;
  }
  // A GPT disk whose only partition holds no file system.
  void AddDiskWithoutFileSystem() {
    sim::DiskConfig Disk;
    Disk.Path = sim::DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Sata(0).Build();
    Disk.LastBlock = 0xFFFFF;
    sim::PartitionConfig Partition;
    Partition.Number = 1;
    Partition.Start = 2048;
    Partition.Size = 0x10000;
    Partition.GptSignature = kDiskSignature;
    Disk.Partitions = {Partition};
    ASSERT_EQ(M.OwnForBoot<sim::BlockDevice>(M, Disk).Install(), EFI_SUCCESS);
  }
  // Makes a single option the whole boot table. The option keeps raw pointers into m_path and
  // m_description, so those members must stay unchanged while the option is in use.
  void UseOption(const std::vector<UINT8> &Path, const std::u16string &Description) {
    m_path = Path;
    m_description = Description;
    m_option = {};
    m_option.Number = 1;
    m_option.Description = reinterpret_cast<CHAR16 *>(m_description.data());
    m_option.DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(m_path.data());
    m_option.DevicePathSize = m_path.size();
    gSetupTables.BootOptions = &m_option;
    gSetupTables.BootOptionCount = 1;
  }
  // Reads through the option rather than m_description, because naming replaces the option's
  // pointer and not the text of the member.
  std::u16string Description() const { return std::u16string(m_option.Description); }

  sim::Machine M;
  std::vector<UINT8> m_path;
  std::u16string m_description;
  BOOT_OPTION m_option = {};
};

// The option path starts at the partition node, and its number, signature, start and size agree
// with the disk's partition. The disk is there, but without a file system on the partition the
// option is still noted as not present.
TEST_F(BootOptionNamesTest, APartitionWithoutAFileSystemGetsTheWholeDriveNotPresentNote) {
  AddDiskWithoutFileSystem();
  UseOption(sim::DevicePathBuilder().GptPartition(1, kDiskSignature, 2048, 0x10000).Build(), u"OS");
  NameBootOptionsByPort();
  EXPECT_EQ(Description(), u"OS (Drive not present)");
  // The new description is a pool allocation that replaced the pointer to m_description, so the
  // test has to free it.
  FreePool(m_option.Description);
}

// The path leads to the same disk but begins at the PCI root, so the option is left alone. Nothing
// is freed here, since the description still belongs to the fixture's string.
TEST_F(BootOptionNamesTest, APathThatDoesNotStartWithAHardDriveNodeKeepsItsDescription) {
  AddDiskWithoutFileSystem();
  UseOption(sim::DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Sata(0).Build(), u"Whole disk");
  NameBootOptionsByPort();
  EXPECT_EQ(Description(), u"Whole disk");
}

}  // namespace
}  // namespace engine::testing
