// The boot and driver option tables: enumeration, canonical orders,
// markers, entry numbering, the media-size suffix, damaged load options,
// the boot override list and a real variable store.
#include <fstream>

#include "engine/core/boot/BootFlow.h"
#include "sim/formats/OvmfVariableStore.h"
#include "tests/engine/BootOptionsTestSupport.h"

namespace engine::testing {
namespace {

// Boot0005 is stored under this GUID in the name-matching test, to show that a well-formed option
// name is ignored outside the global variable GUID.
constexpr EFI_GUID kOtherVendorGuid = {0x5F0C2A61, 0x1D3B, 0x4E7A, {0x9C, 0x52, 0x8B, 0x13, 0x6E, 0x40, 0xD7, 0x29}};

// Option 3 is active and listed, 2 is active but missing from the order, and 1 is listed but
// inactive. The stored {3, 1} therefore becomes {3, 2, 1}: being inactive outweighs being listed.
// The drivers have no stored order at all, so 1 comes before 2 only because 2 is inactive.
TEST_F(BootOptionsTest, CanonicalBootOrderPutsActiveListedThenActiveUnlistedThenInactive) {
  StoreBoot(1, u"One", 0);
  StoreBoot(2, u"Two");
  StoreBoot(3, u"Three");
  StoreOrder(u"BootOrder", {3, 1});
  StoreOption("Driver", 1, {LOAD_OPTION_ACTIVE, u"Net", sim::DevicePathBuilder().FilePath(u"net.efi").Build(), {}});
  StoreOption("Driver", 2, {0, u"Off", sim::DevicePathBuilder().FilePath(u"off.efi").Build(), {}});
  Enumerate();

  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{3, 2, 1}));
  EXPECT_EQ(StoredOrder(u"DriverOrder"), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(gBootOptionCount, 3);
  EXPECT_EQ(gDriverOptionCount, 2);
  // Enumeration publishes its counts as variables besides the globals, and inactive options are
  // included in them.
  EXPECT_EQ(StoredCount(u"BootManager", gBootManagerGuid), 3);
  EXPECT_EQ(StoredCount(u"BootNowCount", gBootNowCountGuid), 3);
  EXPECT_EQ(StoredCount(u"DriverManager", gDriverManagerGuid), 2);
  // The cache took the new orders.
  EXPECT_EQ(Numbers(Entry(gCurrentValues, ENGINE_VARIABLE_BOOT_ORDER)), (std::vector<UINT16>{3, 2, 1}));
  EXPECT_EQ(Numbers(Entry(gCurrentValues, ENGINE_VARIABLE_DRIVER_ORDER)), (std::vector<UINT16>{1, 2}));
}

// The stored order has four entries for two options. If the number 7, which has no option, or the
// repeats of 1 took up slots, option 2 would find no room; instead they are dropped and 2 is
// appended.
TEST_F(BootOptionsTest, RepeatedAndUnknownOrderEntriesNeitherCrowdOutNorInventOptions) {
  StoreBoot(1, u"One");
  StoreBoot(2, u"Two");
  StoreOrder(u"BootOrder", {1, 7, 1, 1});
  Enumerate();
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 2}));
}

struct MarkerCase {
  std::vector<UINT16> Options;
  UINT16 Marker;
};

class BootOrderMarkerTest : public BootOptionsTest, public ::testing::WithParamInterface<MarkerCase> {};

// The marker stands for a disabled entry in an order, so it must not equal the number of an
// existing option. The search goes down from 0xFFFF: with 0xFFFF taken it gives 0xFFFE, with both
// taken 0xFFFD, and with only 0xFFFE taken it stays at 0xFFFF.
TEST_P(BootOrderMarkerTest, MarkerIsTheHighestUnusedNumber) {
  for (UINT16 Number : GetParam().Options) {
    StoreBoot(Number, u"Option");
  }
  // This driver takes 0xFFFF in every case, yet the boot marker is still 0xFFFF when no boot
  // option uses it. The two tables choose their markers independently.
  StoreOption("Driver", 0xFFFF, {LOAD_OPTION_ACTIVE, u"D", sim::DevicePathBuilder().FilePath(u"d.efi").Build(), {}});
  Enumerate();
  EXPECT_EQ(gSetupTables.BootOrderDisabledMarker, GetParam().Marker);
  EXPECT_EQ(gSetupTables.DriverOrderDisabledMarker, 0xFFFE);
}

INSTANTIATE_TEST_SUITE_P(Tables, BootOrderMarkerTest,
                         ::testing::Values(MarkerCase{{0x0000, 0x0001, 0xFFFF}, 0xFFFE}, MarkerCase{{}, 0xFFFF},
                                           MarkerCase{{0xFFFF, 0xFFFE, 0x0003}, 0xFFFD},
                                           MarkerCase{{0xFFFE}, 0xFFFF}));

// Two of the five names survive: Boot000a and boot00b1, read as 0x000A and 0x00B1. The others fail
// on a digit that is not hex, on the vendor GUID, and on a fifth digit after the prefix.
TEST_F(BootOptionsTest, NamesAreMatchedWithoutRegardToCaseAndOnlyUnderTheGlobalGuid) {
  Store(u"Boot000a", gEfiGlobalVariableGuid, sim::LoadOption{LOAD_OPTION_ACTIVE, u"Lower", {}, {}}.Build());
  Store(u"boot00b1", gEfiGlobalVariableGuid, sim::LoadOption{LOAD_OPTION_ACTIVE, u"AllLower", {}, {}}.Build());
  Store(u"Boot00G1", gEfiGlobalVariableGuid, sim::LoadOption{LOAD_OPTION_ACTIVE, u"NotHex", {}, {}}.Build());
  Store(u"Boot0005", kOtherVendorGuid, sim::LoadOption{LOAD_OPTION_ACTIVE, u"Vendor", {}, {}}.Build());
  Store(u"Boot00001", gEfiGlobalVariableGuid, sim::LoadOption{LOAD_OPTION_ACTIVE, u"Long", {}, {}}.Build());
  Enumerate();
  ASSERT_EQ(TableNumbers(), (std::vector<UINT16>{0x000A, 0x00B1}));
  EXPECT_EQ(Narrow(FindBootOption(0x00B1)->Description), "AllLower");
  EXPECT_EQ(FindBootOption(5), nullptr);
}

// Only option 2 is read because it heads the order. Since the table then lacks option 1, rewriting
// the order from it would lose entries, so BootOrder must stay as stored, down to the 9 that has
// no option.
TEST_F(BootOptionsTest, SingleOptionModeReadsOnlyTheFirstOrderEntryAndKeepsTheOrder) {
  StoreBoot(1, u"One");
  StoreBoot(2, u"Two");
  StoreOrder(u"BootOrder", {2, 1, 9});
  UINT32 Flow = BOOT_FLOW_SINGLE_OPTION;
  // The flow value is stored as its four raw bytes and has to be in place before Enumerate reads
  // it.
  Store(u"BootFlow", gBootFlowVariableGuid, Bytes(reinterpret_cast<UINT8 *>(&Flow), reinterpret_cast<UINT8 *>(&Flow) + 4),
        EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Enumerate();
  EXPECT_EQ(TableNumbers(), (std::vector<UINT16>{2}));
  EXPECT_EQ(gBootOptionCount, 1);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{2, 1, 9}));
  // Comparing the contents would miss a rewrite of the same value, so the number of writes is
  // checked too.
  EXPECT_EQ(M.Variables().WriteCount(u"BootOrder"), 0u);
}

TEST_F(BootOptionsTest, HiddenOptionsAreListedCountedAndNamed) {
  StoreBoot(0, u"UiApp", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN | sim::LOAD_OPTION_CATEGORY_APP);
  StoreBoot(1, u"Disk");
  StoreOrder(u"BootOrder", {0, 1});
  Enumerate();
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{0, 1}));
  EXPECT_EQ(CountBootEntries(), 2);
  EXPECT_EQ(EntryNames(FALSE), (std::vector<std::string>{"UiApp", "Disk"}));
  EXPECT_EQ(Narrow(GetBootOptionName(FindBootOption(0))), "UiApp");
  EXPECT_FALSE(IsBootEntryDisabled(0, TRUE, TRUE));
}

// Only option 1 is active, so positions 1 and 2 of the cached order carry no usable option number.
// The names for them must come from the options not yet named, and those entries must still report
// as disabled.
TEST_F(BootOptionsTest, BootOrderNumberingFillsTheDisabledRunWithUnnamedOptions) {
  StoreBoot(1, u"One");
  StoreBoot(2, u"Two", 0);
  StoreBoot(3, u"Three", 0);
  StoreOrder(u"BootOrder", {1, 2, 3});
  Enumerate();
  // The cache is reloaded after enumeration because this load is what turns the inactive entries
  // of the order into markers.
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  // Inactive entries read as markers in the cache; the walk puts the
  // options the cached order leaves out in their place, in table order.
  EXPECT_EQ(EntryNames(TRUE), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_FALSE(IsBootEntryDisabled(0, TRUE, TRUE));
  EXPECT_TRUE(IsBootEntryDisabled(1, TRUE, TRUE));
  EXPECT_TRUE(IsBootEntryDisabled(2, TRUE, FALSE));
}

// Damaged load options: each is skipped, the valid one stays.
struct DamageCase {
  const char *Name;
  Bytes Data;
};

// Builds the six bytes that open a load option: four of attributes, then the path length, low byte
// first. A length of 40 gives 28 00. Only the low byte of Attributes is written, so callers must
// keep to values below 0x100.
Bytes Header(UINT32 Attributes, UINT16 PathLength) {
  return {static_cast<UINT8>(Attributes), 0, 0, 0, static_cast<UINT8>(PathLength), static_cast<UINT8>(PathLength >> 8)};
}

class DamagedLoadOptionTest : public BootOptionsTest, public ::testing::WithParamInterface<DamageCase> {};

// The good option shares the store with the damaged one, so the test also proves that a refusal
// does not end the enumeration and that number 2 does not get into the rewritten order.
TEST_P(DamagedLoadOptionTest, IsSkipped) {
  StoreBoot(1, u"Good");
  Store(u"Boot0002", gEfiGlobalVariableGuid, GetParam().Data);
  Enumerate();
  EXPECT_EQ(TableNumbers(), (std::vector<UINT16>{1}));
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1}));
}

const Bytes kEndNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// The first form is five bytes, one short of the header. The next two run out before the
// description's terminator, the second of them in the middle of a character. The last two claim 40
// and 65535 bytes of device path where only the four bytes of the end node remain.
INSTANTIATE_TEST_SUITE_P(
    Forms, DamagedLoadOptionTest,
    ::testing::Values(DamageCase{"ShortHeader", {1, 0, 0, 0, 4}},
                      DamageCase{"UnterminatedDescription", Concat(Header(1, 0), {'A', 0, 'B', 0})},
                      DamageCase{"OddDescriptionTail", Concat(Header(1, 0), {'A', 0, 'B'})},
                      DamageCase{"PathPastTheData", Concat(Concat(Header(1, 40), {'A', 0, 0, 0}), kEndNode)},
                      DamageCase{"PathLengthMax", Concat(Concat(Header(1, 0xFFFF), {0, 0}), kEndNode)}),
    [](const ::testing::TestParamInfo<DamageCase> &Info) { return std::string(Info.param.Name); });

// The media-size suffix of an option through a disk.
struct DiskCase {
  const char *Name;
  std::vector<UINT8> DiskPath;
  UINT32 BlockSize;
  // The address of the last block, not the number of blocks, so the disk holds LastBlock + 1
  // blocks.
  UINT64 LastBlock;
  bool Present;
  std::string Expected;
};

class MediaSizeSuffixTest : public BootOptionsTest, public ::testing::WithParamInterface<DiskCase> {};

// Makes an NVMe path by hand: the end node is cut off the builder's path, the namespace node is
// added, and a new end node closes the list. Without the cut, a scan would stop before it reached
// the namespace node.
std::vector<UINT8> NvmePath() {
  std::vector<UINT8> Path = sim::DevicePathBuilder().PciRoot().Pci(0x1D, 0).Build();
  Path.resize(Path.size() - 4);
  NVME_NAMESPACE_DEVICE_PATH Node = {};
  Node.Header = {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, {sizeof(Node), 0}};
  Node.NamespaceId = 1;
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), Raw, Raw + sizeof(Node));
  Path.insert(Path.end(), kEndNode.begin(), kEndNode.end());
  return Path;
}

// The option points at a file on a partition, and the partition has a block device of its own with
// 4096 blocks. With 512-byte blocks that would read as 2MB, so an expected 1024MB can only come
// from the parent disk.
TEST_P(MediaSizeSuffixTest, DescriptionCarriesTheWholeDiskSize) {
  const DiskCase &C = GetParam();
  TestDevice Disk(M, C.DiskPath);
  Disk.AddBlockIo(M, C.BlockSize, C.LastBlock, false, C.Present);
  std::vector<UINT8> PartitionPath =
      sim::DevicePathBuilder().Nodes(C.DiskPath).GptPartition(1, kVendorGuid, 2048, 4096).Build();
  TestDevice Partition(M, PartitionPath);
  Partition.AddBlockIo(M, C.BlockSize, 4095, true);
  // The two trailing spaces are deliberate: a suffix replaces them with one space, while a
  // description that gets no suffix must keep both.
  StoreBoot(1, u"Disk  ", LOAD_OPTION_ACTIVE,
            sim::DevicePathBuilder().Nodes(PartitionPath).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build());
  Enumerate();
  EXPECT_EQ(Narrow(FindBootOption(1)->Description), C.Expected);
}

// Sata is 2097152 blocks of 512 bytes, which is 1024MB; Nvme reaches the same size with 262144
// blocks of 4096. Huge has 2^32 + 1 blocks of 1MB, which would print as 1MB if the count were cut
// to 32 bits. Without media, or without a disk node behind the PCI nodes, the description stays
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Disks, MediaSizeSuffixTest,
    ::testing::Values(
        DiskCase{"Sata", sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build(), 512, 2097151, true,
                 "Disk (1024MB) "},
        DiskCase{"Nvme", NvmePath(), 4096, 262143, true, "Disk (1024MB) "},
        DiskCase{"Usb", sim::DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build(), 512, 65535, true,
                 "Disk (32MB) "},
        // More megabytes than 32 bits hold.
        DiskCase{"Huge", sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(1).Build(), 1u << 20,
                 (1ull << 32), true, "Disk (4294967297MB) "},
        DiskCase{"NoMedia", sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(2).Build(), 512, 2097151, false,
                 "Disk  "},
        DiskCase{"NoDiskNode", sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Build(), 512, 2097151, true,
                 "Disk  "}),
    [](const ::testing::TestParamInfo<DiskCase> &Info) { return std::string(Info.param.Name); });

TEST_F(BootOptionsTest, NodeScansStopAtDamagedNodes) {
  // A zero-length node after a SATA node, and a node running past the list.
  std::vector<UINT8> Sata = sim::DevicePathBuilder().PciRoot().Sata(0).Build();
  // Dropping the last four bytes removes the end node, so the damaged node directly follows the
  // SATA node.
  std::vector<UINT8> ZeroLength(Sata.begin(), Sata.end() - 4);
  // A scan that advances by the node length would stay on this node forever.
  ZeroLength.insert(ZeroLength.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0});
  std::vector<UINT8> Crossing(Sata.begin(), Sata.end() - 4);
  // The node claims 64 bytes but only its own four are there.
  Crossing.insert(Crossing.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0x40, 0});
  for (const std::vector<UINT8> &Path : {ZeroLength, Crossing}) {
    const auto *P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EXPECT_EQ(FirstDevicePathSize(P, Path.size()), 0u);
    EXPECT_EQ(BuildMediaSizeSuffix(P, Path.size()), nullptr);
  }
  // The whole path is there, but the size given ends inside it.
  const auto *P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Sata.data());
  EXPECT_EQ(FirstDevicePathSize(P, Sata.size()), Sata.size());
  // One byte less cuts into the end node, so the path counts as unterminated and its size is 0,
  // not a partial length.
  EXPECT_EQ(FirstDevicePathSize(P, Sata.size() - 1), 0u);
  // Two bytes are left at this offset, too few for a four-byte node header, so the length field
  // must not be read.
  EXPECT_EQ(DevicePathNodeLengthWithin(P, Sata.size(), Sata.size() - 2), 0u);
}

// The list has to be sized from the options themselves. The stored count is gone and cannot be
// written again, yet all three options appear, the inactive one included.
TEST_F(BootOptionsTest, OverrideListTakesEveryEntryEvenWhenTheCountCannotBeStored) {
  StoreBoot(1, u"One");
  StoreBoot(2, u"Two");
  StoreBoot(3, u"Three", 0);
  Enumerate();
  M.Variables().FailWrites(u"BootNowCount", EFI_WRITE_PROTECTED, 0);
  // Enumeration has stored the count already, so it is removed here; otherwise the old value could
  // still be read back.
  M.Variables().Remove(u"BootNowCount", gBootNowCountGuid);
  ASSERT_EQ(BuildBootOverrideList(), EFI_SUCCESS);
  ASSERT_EQ(gBootOverrideCount, 3u);
  for (UINT32 K = 0; K < 3; K++) {
    EXPECT_EQ(gBootOverrideList[K].EntryIndex, K);
  }
  EXPECT_EQ(Narrow(gBootOverrideList[2].Name), "Three");
  EXPECT_EQ(gScreenRows, 31u);
  EXPECT_EQ(gScreenColumns, 100u);
}

// Runs on the plain engine fixture and calls the enumeration directly to see its status. The
// stored option is valid, so the empty table and the absent BootOrder show that the function gives
// up before it reads or writes options.
TEST_F(EngineTest, WithoutUnicodeCollationNothingIsEnumerated) {
  Store(u"Boot0001", gEfiGlobalVariableGuid, sim::LoadOption{LOAD_OPTION_ACTIVE, u"One", {}, {}}.Build());
  EXPECT_EQ(EnumerateLoadOptions(), EFI_NOT_FOUND);
  EXPECT_EQ(gBootOptionCount, 0);
  EXPECT_FALSE(IsStored(u"BootOrder", gEfiGlobalVariableGuid));
}

const char kMsStorePath[] = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";

// Walks the nodes up to the first end node of either kind, so only the first instance of a
// multi-instance path is searched. A length of 0 reports a node that does not fit into
// DevicePathSize; stopping there keeps the reads inside the path and makes sure that Offset
// advances.
bool PathHasNode(const BOOT_OPTION *Option, UINT8 Type, UINT8 SubType) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Option->DevicePath);
  for (UINTN Offset = 0;;) {
    UINTN Length = DevicePathNodeLengthWithin(Option->DevicePath, Option->DevicePathSize, Offset);
    if (Length == 0 || Bytes[Offset] == END_DEVICE_PATH_TYPE) {
      return false;
    }
    if (Bytes[Offset] == Type && Bytes[Offset + 1] == SubType) {
      return true;
    }
    Offset += Length;
  }
}

TEST_F(BootOptionsTest, EnumeratesTheOptionsOfARealVariableStore) {
  if (!std::ifstream(kMsStorePath)) {
    GTEST_SKIP() << kMsStorePath << " is missing (Debian package ovmf)";
  }
  std::string Error;
  auto Variables = sim::ReadFirmwareVariableStore(kMsStorePath, &Error);
  ASSERT_TRUE(Variables.has_value()) << Error;
  // The whole store is seeded before the enumeration, with the names, GUIDs and attributes found
  // in the file.
  for (const sim::StoredVariable &V : *Variables) {
    M.Variables().Seed(V.Name, V.Guid, V.Attributes, V.Data, (V.Attributes & 0x20) != 0);
  }
  Enumerate();

  const BOOT_OPTION *Ui = FindBootOption(0);
  ASSERT_NE(Ui, nullptr);
  EXPECT_EQ(Ui->Attributes, 0x109u);
  EXPECT_EQ(Narrow(Ui->Description), "UiApp");
  const BOOT_OPTION *Disk = FindBootOption(1);
  ASSERT_NE(Disk, nullptr);
  EXPECT_TRUE(PathHasNode(Disk, MESSAGING_DEVICE_PATH, MSG_SATA_DP));
  EXPECT_NE(Narrow(Disk->Description).find("QEMU HARDDISK"), std::string::npos);
  const BOOT_OPTION *Shell = FindBootOption(2);
  ASSERT_NE(Shell, nullptr);
  EXPECT_EQ(Narrow(Shell->Description), "EFI Internal Shell");

  std::vector<std::string> Names = EntryNames(FALSE);
  // The check is a lower bound because the test relies only on options 0 to 2; the store may hold
  // more.
  ASSERT_GE(Names.size(), 3u);
  EXPECT_EQ(CountBootEntries(), Names.size());
  EXPECT_EQ(Names[0], "UiApp");
  std::vector<UINT16> Order = StoredOrder(u"BootOrder");
  ASSERT_EQ(Order.size(), gBootOptionCount);
  EXPECT_EQ(Order[0], 0);  // the store has no "BootOrder": table order
}

}  // namespace
}  // namespace engine::testing
