// The storage texts over drives with Disk Info on the simulated PCI
// space: where each processor puts its SATA controller and M.2 socket,
// the port mapping, the capacity and ATAPI texts, and the ways a build
// stops or skips a drive.
#include "hwmon/StorageTexts.h"

#include <cstdio>

#include "sim/DevicePathBuilder.h"
#include "sim/devices/DiskInfo.h"
#include "tests/hwmon/HwmonTestSupport.h"

namespace hwmon::testing {
namespace {

// Builds small PCI layouts with SATA drives and checks which of the five storage entries each
// drive lands in and how its text reads. A test sets the processor, adds bridges and controllers,
// calls Start(), adds drives and only then calls BuildStorageTexts(), since the build works on
// what is installed at that time. The Add helpers for controllers remember their location, and the
// drive helpers use it to form matching device paths. Entries 0 to 3 are the SATA ports and entry
// 4 is the M.2 socket.
constexpr uint32_t kChipsetSataIds = 0x43B61022;
// The device ID is in the upper half and the vendor ID in the lower, so this card differs from the
// chipset controller in both.
constexpr uint32_t kAddOnAhciIds = 0x06121B21;
constexpr uint64_t k500GbSectors = 976773168;  // 500,107,862,016 bytes

class StorageTextsTest : public HwmonTest {
 protected:
  // The M.2 socket's bridge and its bus: the kept controller at device 0
  // function 1 and an AHCI add-on card at device 0 function 0.
  void AddM2Socket(uint8_t Device, uint8_t Function, uint8_t BridgeIndex) {
    Pci.AddBridge({0, Device, Function}, 2);
    Pci.AddFunction({2, 0, 1}, kChipsetSataIds, 0x01, 0x06);
    // Same class and subclass as the kept controller, so the class code alone cannot tell the two
    // apart.
    Pci.AddFunction({2, 0, 0}, kAddOnAhciIds, 0x01, 0x06);
    // The board's port record has to name the bridge index that belongs to the processor under
    // test; LocationTable pairs the two.
    Sensors.SetBridgeIndex(BridgeIndex);
    for (uint8_t F : {0, 1}) {
      EFI_HANDLE Handle = nullptr;
      // Each function gets a device path through the bridge, the same prefix that AddM2Drive()
      // puts before the drive's port.
      ASSERT_EQ(Pci.InstallPciIo(&Handle, {2, 0, F}, sim::DevicePathBuilder().PciRoot().Pci(Device, Function).Pci(0, F).Build()),
                EFI_SUCCESS);
    }
    m_m2 = {Device, Function};
  }
  // The SATA controller behind the bridge at 0:8.Function, on function
  // ControllerFunction of bus 1.
  void AddSataBehindBridge(uint8_t Function, uint8_t ControllerFunction) {
    Pci.AddBridge({0, 8, Function}, 1);
    Pci.AddFunction({1, 0, ControllerFunction}, 0x79011022, 0x01, 0x06);
    m_sata = {{8, Function}, ControllerFunction};
  }
  void AddDrive(std::vector<UINT8> Path, uint32_t Port, std::vector<uint8_t> Identify) {
    // The protocol database keeps a pointer to the path bytes, so they are stored for the whole
    // test. Growing the outer vector moves the inner ones without moving their bytes.
    m_paths.push_back(std::move(Path));
    EFI_HANDLE Handle = nullptr;
    {
      sim::PlatformScope Scope;
      ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       m_paths.back().data()),
                EFI_SUCCESS);
    }
    sim::DiskInfo &Info = M.OwnForBoot<sim::DiskInfo>(M, Port, 0xFFFF, std::move(Identify));
    // Disk Info goes on the handle that already carries the device path, so a drive's location and
    // its identify data can be found together.
    ASSERT_EQ(Info.Install(Handle), EFI_SUCCESS);
  }
  void AddSataDrive(uint32_t Port, std::vector<uint8_t> Identify) {
    // The path runs from the root over the bridge and the controller function to the port. The
    // same zero-based port number goes into the path and into Disk Info.
    AddDrive(sim::DevicePathBuilder().PciRoot().Pci(m_sata.first.first, m_sata.first.second).Pci(0, m_sata.second)
                 .Sata(static_cast<UINT16>(Port)).Build(),
             Port, std::move(Identify));
  }
  void AddM2Drive(uint8_t ControllerFunction, uint32_t Port, std::vector<uint8_t> Identify) {
    AddDrive(sim::DevicePathBuilder().PciRoot().Pci(m_m2.first, m_m2.second).Pci(0, ControllerFunction)
                 .Sata(static_cast<UINT16>(Port)).Build(),
             Port, std::move(Identify));
  }
  static std::vector<uint8_t> Disk(const std::string &Model, uint64_t Sectors = k500GbSectors) {
    // A drive too large for 28-bit addressing reports 0x0FFFFFFF there, so its size has to come
    // from the 48-bit count.
    return sim::IdentifyBuilder().Model(Model).Lba48(Sectors).Lba28(0x0FFFFFFF).Build();
  }
  static std::u16string Entry(UINTN Index) {
    CHAR16 *Text = nullptr;
    EXPECT_EQ(GetStorageText(Index, &Text), EFI_SUCCESS);
    return Text != nullptr ? std::u16string(Text) : u"(null)";
  }
  // Label and drive each have their own escape sequence in front, so comparing whole entries
  // checks the markup too.
  static std::u16string Shown(const std::u16string &Label, const std::u16string &Drive) {
    return u"\x1b[;37;m" + Label + u"\x1b[;45;m" + Drive;
  }
  std::vector<std::u16string> Entries() {
    std::vector<std::u16string> Out;
    for (UINTN Index = 0; Index < STORAGE_ENTRY_COUNT; Index++) {
      Out.push_back(Entry(Index));
    }
    return Out;
  }
  static std::vector<std::u16string> AllNa() {
    return {Shown(u"SATA6G_1: ", u"N/A"), Shown(u"SATA6G_2: ", u"N/A"), Shown(u"SATA6G_3: ", u"N/A"),
            Shown(u"SATA6G_4: ", u"N/A"), Shown(u"M.2: ", u"N/A")};
  }

  // The bridge's device and function come first, then the controller's function. The defaults
  // match the layout most tests build.
  std::pair<std::pair<uint8_t, uint8_t>, uint8_t> m_sata{{8, 1}, 2};
  std::pair<uint8_t, uint8_t> m_m2{1, 3};
  std::vector<std::vector<UINT8>> m_paths;
};

TEST_F(StorageTextsTest, TheSampleBoardsDrivesLandInTheirEntries) {
  SetCpu(0x00800F82);
  AddSataBehindBridge(1, 2);
  AddM2Socket(1, 3, 7);
  Start();
  AddSataDrive(0, Disk("KOVA SSD 500"));
  // A packet device shows ATAPI in place of a capacity.
  AddSataDrive(1, sim::IdentifyBuilder().Model("KOVA DVD-RW").Packet().Build());
  AddSataDrive(2, Disk("KOVA M2 WIRED", 250069680));  // port 3, wired to the socket
  AddM2Drive(1, 4, Disk("KOVA BEHIND M2", 1000215216));  // list entry 3, minus 1
  AddM2Drive(1, 3, Disk("KOVA NOT SHOWN"));   // list entry 6: port 5 and above
  AddM2Drive(1, 8, Disk("KOVA PAST LIST"));   // beyond the list: skipped
  AddM2Drive(0, 0, Disk("KOVA ADD-ON"));      // on the add-on card: skipped
  // Behind the M.2 bridge the zero-based ports 0 to 5 map to list entries 1, 2, 5, 6, 3 and 4.
  // Port 4 thus gives entry 3, index 2, which is SATA6G_3. Port 3 gives entry 6, which has no
  // text, and SATA6G_4 stays N/A.
  BuildStorageTexts();
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{
                           Shown(u"SATA6G_1: ", u"KOVA SSD 500 (500.1GB)"),
                           Shown(u"SATA6G_2: ", u"KOVA DVD-RW ATAPI"),
                           Shown(u"SATA6G_3: ", u"KOVA BEHIND M2 (512.1GB)"),
                           Shown(u"SATA6G_4: ", u"N/A"),
                           Shown(u"M.2: ", u"KOVA M2 WIRED (128.0GB)"),
                       }));
}

TEST_F(StorageTextsTest, PortsBehindTheM2BridgeMapThroughTheirList) {
  SetCpu(0x00800F82);
  AddSataBehindBridge(1, 2);
  AddM2Socket(1, 3, 7);
  Start();
  // Ports 3 and 4 are left out here; together with the test above, the whole list of six is
  // covered.
  AddM2Drive(1, 0, Disk("P0"));
  AddM2Drive(1, 1, Disk("P1"));
  AddM2Drive(1, 2, Disk("P2"));
  AddM2Drive(1, 5, Disk("P5"));
  BuildStorageTexts();
  std::vector<std::u16string> E = Entries();
  EXPECT_EQ(E[0], Shown(u"SATA6G_1: ", u"P0 (500.1GB)"));
  EXPECT_EQ(E[1], Shown(u"SATA6G_2: ", u"P1 (500.1GB)"));
  EXPECT_EQ(E[4], Shown(u"M.2: ", u"P2 (500.1GB)")) << "list entry 5";
  EXPECT_EQ(E[3], Shown(u"SATA6G_4: ", u"P5 (500.1GB)")) << "list entry 4";
}

// One row ties a processor signature to the places where its controllers are expected and to the
// SATA port that is wired to the M.2 socket.
struct LocationRow {
  uint32_t Eax;
  uint8_t BridgeFunction;  // 0: the controller sits at 0:17.0
  uint8_t ControllerFunction;
  uint8_t M2Device, M2Function, BridgeIndex;
  uint32_t WiredPort;  // 1-based
};

// Adds the row parameter to the storage fixture, so the location tests share its helpers.
class StorageLocationTest : public StorageTextsTest, public ::testing::WithParamInterface<LocationRow> {};

TEST_P(StorageLocationTest, FindsTheProcessorsControllersAndWiredPort) {
  const LocationRow &R = GetParam();
  SetCpu(R.Eax);
  if (R.BridgeFunction == 0) {
    Pci.AddFunction({0, 17, 0}, 0x78011022, 0x01, 0x06);
  } else {
    AddSataBehindBridge(R.BridgeFunction, R.ControllerFunction);
  }
  AddM2Socket(R.M2Device, R.M2Function, R.BridgeIndex);
  Start();
  // A controller at 0:17.0 sits directly on the root bus, so its path has one PCI node; behind a
  // bridge it has two.
  auto SataPath = [&](uint32_t Port) {
    return R.BridgeFunction == 0
               ? sim::DevicePathBuilder().PciRoot().Pci(17, 0).Sata(static_cast<UINT16>(Port)).Build()
               : sim::DevicePathBuilder().PciRoot().Pci(8, R.BridgeFunction).Pci(0, R.ControllerFunction)
                     .Sata(static_cast<UINT16>(Port)).Build();
  };
  AddDrive(SataPath(0), 0, Disk("FIRST PORT"));
  // The table counts ports from 1 and the path from 0. Where the wired port is 1 both drives are
  // on port 0, and the one added later must be the one shown.
  AddDrive(SataPath(R.WiredPort - 1), R.WiredPort - 1, Disk("WIRED"));
  AddM2Drive(1, 1, Disk("BEHIND"));
  BuildStorageTexts();
  std::vector<std::u16string> E = Entries();
  EXPECT_EQ(E[4], Shown(u"M.2: ", u"WIRED (500.1GB)"));
  // Port 1 behind the M.2 bridge is list entry 2 for each processor in the table.
  EXPECT_EQ(E[1], Shown(u"SATA6G_2: ", u"BEHIND (500.1GB)"));
  // With wired port 1 the first port belongs to the M.2 entry, so there is no SATA6G_1 text to
  // expect.
  if (R.WiredPort != 1) {
    EXPECT_EQ(E[0], Shown(u"SATA6G_1: ", u"FIRST PORT (500.1GB)"));
  }
}

INSTANTIATE_TEST_SUITE_P(LocationTable, StorageLocationTest,
                         ::testing::Values(LocationRow{0x00660F01, 0, 0, 2, 4, 3, 1},
                                           LocationRow{0x00800F82, 1, 2, 1, 3, 7, 3},
                                           LocationRow{0x00810F10, 2, 0, 1, 2, 6, 1},
                                           LocationRow{0x00870F10, 3, 0, 1, 3, 7, 5}),
                         [](const ::testing::TestParamInfo<LocationRow> &Info) {
                           char Name[24];
                           // Test names must be unique and alphanumeric. The mask drops the
                           // stepping and the low model digit, so 0x00800F82 becomes
                           // Signature800F00, and the four rows still differ.
                           std::snprintf(Name, sizeof(Name), "Signature%06X", Info.param.Eax & 0x0FFF0F00);
                           return std::string(Name);
                         });

TEST_F(StorageTextsTest, AnUnknownProcessorLeavesEveryEntryNa) {
  // The controller and drive are placed as for 0x00800F82, so only the signature can be why
  // nothing is found.
  SetCpu(0x00A20F10);
  AddSataBehindBridge(1, 2);
  Start();
  AddSataDrive(0, Disk("KOVA SSD 500"));
  BuildStorageTexts();
  EXPECT_EQ(Entries(), AllNa());
}

TEST_F(StorageTextsTest, APortRecordWithoutABridgeStopsTheBuild) {
  SetCpu(0x00800F82);
  AddSataBehindBridge(1, 2);
  AddM2Socket(1, 3, PCIE_PORT_NO_BRIDGE);
  Start();
  // The order of adding matters: FIRST is placed before the build meets the M.2 drive and stops,
  // and AFTER comes too late although its port would map to SATA6G_2.
  AddSataDrive(0, Disk("FIRST"));
  AddM2Drive(1, 0, Disk("BEHIND"));
  AddSataDrive(1, Disk("AFTER"));
  BuildStorageTexts();
  std::vector<std::u16string> E = Entries();
  EXPECT_EQ(E[0], Shown(u"SATA6G_1: ", u"FIRST (500.1GB)"));
  EXPECT_EQ(E[1], Shown(u"SATA6G_2: ", u"N/A"));
}

TEST_F(StorageTextsTest, CapacitiesFollowTheLogicalSectorSizeAndLba28) {
  SetCpu(0x00800F82);
  AddSataBehindBridge(1, 2);
  Start();
  // 244190646 sectors of 4096 bytes are 1,000,204,886,016 bytes; counted as 512-byte sectors the
  // text would say 125.0GB. A gigabyte is 10^9 bytes here.
  AddSataDrive(0, sim::IdentifyBuilder().Model("FOURK").Lba48(244190646).LogicalSectorBytes(4096).Build());
  // Without a 48-bit count the 28-bit one is used: 78165360 * 512 is about 40.02 * 10^9 bytes,
  // shown with one decimal as 40.0GB.
  AddSataDrive(1, sim::IdentifyBuilder().Model("OLD DISK").Lba28(78165360).Build());
  BuildStorageTexts();
  EXPECT_EQ(Entry(0), Shown(u"SATA6G_1: ", u"FOURK (1000.2GB)"));
  EXPECT_EQ(Entry(1), Shown(u"SATA6G_2: ", u"OLD DISK (40.0GB)"));
}

}  // namespace
}  // namespace hwmon::testing
