// The devices the boot code reaches on the sample board, looked up as the
// boot code looks them up: disks and partitions by path, the USB stick by
// its descriptors and the openers of its Disk I/O, the network by Load
// File, the legacy devices through the BBS table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/DriverHealth.h"
#include "platform/Protocol/PciIo.h"
#include "platform/Protocol/DiskIo.h"
#include "platform/Protocol/LoadedImage.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "platform/Protocol/UsbIo.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/ImageManager.h"
#include "sim/formats/LoadOption.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/VariableStore.h"
#include "sim/board/SampleBoard.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Devices are looked up through boot services and protocols, and the results are compared with the
// objects the board holds. Device paths are byte vectors viewed through AsPath, so a vector has to
// outlive every pointer made from it. The fixture runs the power-on hooks before each body and
// tries images through Load; an image or legacy boot that takes the machine over runs inside
// RunGuarded, which reports why it stopped. The plain tests build a Machine of their own, some
// with a single hand-configured device.
EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<UINT8> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// Asks the protocol database directly instead of going through boot services. The cast is
// unchecked, so T has to be the interface type that belongs to Guid.
template <typename T>
T *Interface(Machine &M, EFI_HANDLE Handle, const EFI_GUID &Guid) {
  return static_cast<T *>(M.Protocols().Find(Handle, Guid));
}

class SampleBoardDeviceTest : public MachineTest {
 protected:
  void SetUp() override { M.RunPowerOnHooks(); }

  // Path is taken by value so that callers can pass temporaries while AsPath still gets a
  // modifiable vector that lives through the call. With no source buffer, LoadImage has to find
  // the file through the path.
  EFI_STATUS Load(std::vector<UINT8> Path, BOOLEAN BootPolicy, EFI_HANDLE *Image) {
    return Bs->LoadImage(BootPolicy, M.Images().CoreImage(), AsPath(Path), nullptr, 0, Image);
  }

  // The NVMe controller's handle: the one of its device path.
  EFI_HANDLE ControllerOfNvme() {
    std::vector<UINT8> Path = SampleBoard::NvmeControllerPath();
    EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(Path);
    EFI_HANDLE Handle = nullptr;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void. On
    // failure the caller gets the null handle.
    EXPECT_EQ(Bs->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &Handle), EFI_SUCCESS);
    return Handle;
  }

  SampleBoard Board{M};
};

TEST_F(SampleBoardDeviceTest, APartitionPathLeadsToThePartitionsBlockIoAndFileSystem) {
  std::vector<UINT8> File =
      DevicePathBuilder().Nodes(SampleBoard::DiskPartitionPath()).FilePath(u"\\EFI\\SAMPLEOS\\LOADER.EFI").Build();
  EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(File);
  EFI_HANDLE Partition = nullptr;
  // LocateDevicePath picks the handle whose path matches the most leading nodes and moves
  // Remaining to the first node it did not match, here the file path.
  ASSERT_EQ(Bs->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Partition), EFI_SUCCESS);
  EXPECT_EQ(Partition, Board.CurrentSataDisk()->PartitionHandle(0));
  EXPECT_EQ(Remaining->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Remaining->SubType, MEDIA_FILEPATH_DP);

  // The first lookup moved Remaining past the partition's nodes, so the second has to start again
  // from the front.
  Remaining = AsPath(File);
  EFI_HANDLE Volume = nullptr;
  ASSERT_EQ(Bs->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Volume), EFI_SUCCESS);
  EXPECT_EQ(Volume, Partition) << "the file system sits on the partition's handle";

  auto *PartitionIo = Interface<EFI_BLOCK_IO_PROTOCOL>(M, Partition, gEfiBlockIoProtocolGuid);
  ASSERT_NE(PartitionIo, nullptr);
  EXPECT_TRUE(PartitionIo->Media->LogicalPartition);
  // LastBlock is the number of the last block, not a count: 0x3A38000 blocks end at 0x3A37FFF.
  EXPECT_EQ(PartitionIo->Media->LastBlock, 0x3A38000u - 1);

  // The whole disk: its own Block I/O, a protective MBR in block 0.
  std::vector<UINT8> DiskPath = SampleBoard::SataDiskPath();
  Remaining = AsPath(DiskPath);
  EFI_HANDLE Disk = nullptr;
  // The same protocol now leads to the disk: its path has no partition node, so a partition's
  // longer path cannot match.
  ASSERT_EQ(Bs->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Disk), EFI_SUCCESS);
  EXPECT_EQ(Disk, Board.CurrentSataDisk()->Handle());
  auto *DiskIo = Interface<EFI_BLOCK_IO_PROTOCOL>(M, Disk, gEfiBlockIoProtocolGuid);
  EXPECT_FALSE(DiskIo->Media->LogicalPartition);
  EXPECT_TRUE(DiskIo->Media->MediaPresent);
  std::vector<UINT8> Block(DiskIo->Media->BlockSize);
  ASSERT_EQ(DiskIo->ReadBlocks(DiskIo, DiskIo->Media->MediaId, 0, Block.size(), Block.data()), EFI_SUCCESS);
  // The partition table of an MBR starts at byte 446 and the type is byte 4 of an entry; 0xEE
  // marks a protective entry covering a GPT disk. Bytes 510 and 511 hold the boot signature.
  EXPECT_EQ(Block[446 + 4], 0xEE);
  EXPECT_EQ(Block[510], 0x55);
  EXPECT_EQ(Block[511], 0xAA);
  // Two blocks starting at the last one would end one block too far. Block holds only one, so the
  // request has to be refused before data is copied.
  EXPECT_EQ(DiskIo->ReadBlocks(DiskIo, DiskIo->Media->MediaId, DiskIo->Media->LastBlock, 2 * Block.size(),
                               Block.data()),
            EFI_INVALID_PARAMETER)
      << "no read past the last block";
  // A media ID other than the current one stands for a medium that has since been exchanged.
  EXPECT_EQ(DiskIo->ReadBlocks(DiskIo, DiskIo->Media->MediaId + 1, 0, Block.size(), Block.data()), EFI_MEDIA_CHANGED);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  // The NVMe SSD is not among them, because it has no handle until its driver's repair has run.
  EXPECT_EQ(Count, 6u) << "the SATA disk, its two partitions, the data HDD, its partition and the USB stick";
  Bs->FreePool(Handles);
}

TEST_F(SampleBoardDeviceTest, PartitionNodesCarryNumberStartSizeAndSignature) {
  auto *Path = Interface<UINT8>(M, Board.CurrentSataDisk()->PartitionHandle(1), gEfiDevicePathProtocolGuid);
  ASSERT_NE(Path, nullptr);
  std::vector<UINT8> Disk = SampleBoard::SataDiskPath();
  // A path ends in a 4-byte end node. Without it, the disk's path is exactly what a partition's
  // path begins with.
  size_t Prefix = Disk.size() - 4;
  ASSERT_EQ(std::memcmp(Path, Disk.data(), Prefix), 0) << "the disk's path comes first";
  HARDDRIVE_DEVICE_PATH Node;
  // Copied out because a node in a byte stream need not be aligned for its type.
  std::memcpy(&Node, Path + Prefix, sizeof(Node));
  EXPECT_EQ(Node.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node.Header.SubType, MEDIA_HARDDRIVE_DP);
  EXPECT_EQ(Node.PartitionNumber, 2u);
  // The second partition starts right behind the first: 0x800 + 0x3A38000 = 0x3A38800.
  EXPECT_EQ(Node.PartitionStart, 0x800u + 0x3A38000u);
  EXPECT_EQ(Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ(Node.SignatureType, SIGNATURE_TYPE_GUID);
  EXPECT_EQ(Path[Prefix + sizeof(Node)], END_DEVICE_PATH_TYPE);
}

TEST_F(SampleBoardDeviceTest, ThePartitionDriverHoldsTheDisksDiskIoForEveryPartition) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  BlockDevice *Disk = Board.CurrentSataDisk();
  ASSERT_EQ(Bs->OpenProtocolInformation(Disk->Handle(), &gEfiDiskIoProtocolGuid, &Entries, &Count), EFI_SUCCESS);
  // One open by the driver itself plus one for each of the two partitions.
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Entries[0].ControllerHandle, Disk->Handle());
  for (UINTN K = 1; K < Count; K++) {
    EXPECT_EQ(Entries[K].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    // Entry 0 belongs to the disk, so entry K goes with partition K - 1: entries 1 and 2 name
    // partitions 0 and 1.
    EXPECT_EQ(Entries[K].ControllerHandle, Disk->PartitionHandle(K - 1));
    // The shared agent handle ties the child opens to the driver that opened the disk.
    EXPECT_EQ(Entries[K].AgentHandle, Entries[0].AgentHandle);
  }
  Bs->FreePool(Entries);
}

TEST_F(SampleBoardDeviceTest, TheUsbStickIsFoundByItsDescriptorsAndTheOpenerOfItsDiskIo) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // Taken out before the buffer is freed; the handle itself stays valid.
  EFI_HANDLE Stick = Handles[0];
  Bs->FreePool(Handles);
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Stick, &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo)), EFI_SUCCESS);

  EFI_USB_DEVICE_DESCRIPTOR Descriptor = {};
  ASSERT_EQ(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.IdVendor, SampleBoard::kUsbVendorId);
  EXPECT_EQ(Descriptor.IdProduct, SampleBoard::kUsbProductId);
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  ASSERT_EQ(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize), EFI_SUCCESS);
  // TableSize counts bytes, so 2 means a single 16-bit language ID, and Languages[0] is the only
  // valid element.
  ASSERT_EQ(TableSize, 2u);
  CHAR16 *Serial = nullptr;
  ASSERT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[0], Descriptor.StrSerialNumber, &Serial), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Serial), SampleBoard::kUsbSerialNumber);
  // The string was allocated for the caller, who frees it; the language table stays with the
  // protocol and is not freed.
  Bs->FreePool(Serial);
  // A language the stick does not offer and string index 0, which in USB means no string, both
  // answer not found. Neither call leaves a string to free.
  EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0407, Descriptor.StrSerialNumber, &Serial), EFI_NOT_FOUND);
  EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[0], 0, &Serial), EFI_NOT_FOUND);

  // The file system of the stick opened its Disk I/O by driver.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  ASSERT_EQ(Bs->OpenProtocolInformation(Stick, &gEfiDiskIoProtocolGuid, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // The opener's controller handle carries the file system, which is how a caller gets from the
  // stick to its volume.
  EXPECT_NE(M.Protocols().Find(Entries[0].ControllerHandle, gEfiSimpleFileSystemProtocolGuid), nullptr);
  Bs->FreePool(Entries);

  auto *Media = Interface<EFI_BLOCK_IO_PROTOCOL>(M, Stick, gEfiBlockIoProtocolGuid)->Media;
  // The stick's Block I/O stands for the removable medium as a whole, not for a partition on it.
  EXPECT_TRUE(Media->RemovableMedia);
  EXPECT_FALSE(Media->LogicalPartition);
}

TEST_F(SampleBoardDeviceTest, LoadImageReadsFilesThroughTheFileSystemAndTheRemovableDefault) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(DevicePathBuilder()
                     .Nodes(SampleBoard::DiskPartitionPath())
                     .FilePath(u"\\EFI")
                     .FilePath(u"SampleOS\\loader.efi")
                     .Build(),
                 TRUE, &Image),
            EFI_SUCCESS)
      << "file nodes name the path piece by piece, in any case";
  EXPECT_EQ(M.Images().LoadedImage(Image)->DeviceHandle, Board.CurrentSataDisk()->PartitionHandle(0));
  // The two file nodes are joined with a backslash: "\\EFI" and "SampleOS\\loader.efi" give one
  // path on the volume.
  EXPECT_EQ(M.Images().Description(Image), "SATA SSD:\\EFI\\SampleOS\\loader.efi");
  EXPECT_EQ(Board.CurrentSataDisk()->PartitionVolume(0)->OpenFileCount(), 0u) << "every file was closed";

  // The path ends at the device and names no file. Under the boot policy a removable medium then
  // supplies its default boot file.
  ASSERT_EQ(Load(SampleBoard::UsbStickPath(), TRUE, &Image), EFI_SUCCESS);
  EXPECT_EQ(M.Images().Description(Image), "USB stick:\\EFI\\BOOT\\BOOTX64.EFI");
  // The same path without the boot policy gets no default file.
  EXPECT_EQ(Load(SampleBoard::UsbStickPath(), FALSE, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Load(SampleBoard::DiskPartitionPath(), TRUE, &Image), EFI_NOT_FOUND)
      << "a fixed disk has no default boot file";
  EXPECT_EQ(Load(DevicePathBuilder().Nodes(SampleBoard::DiskPartitionPath()).FilePath(u"\\EFI").Build(), TRUE, &Image),
            EFI_NOT_FOUND)
      << "a directory is no image";
  EXPECT_EQ(Load(SampleBoard::UsbStickShortPath(), TRUE, &Image), EFI_NOT_FOUND)
      << "short-form paths are for the boot code to expand";
}

TEST_F(SampleBoardDeviceTest, ARemovableMediumWithoutTheDefaultFileAnswersNotFound) {
  // The entries are changed in the board's description of the stick, and the restart brings the
  // machine up again with the stick empty. The medium is still there, only the default file is
  // missing.
  Board.UsbStick().Entries.clear();
  M.Restart();
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Load(SampleBoard::UsbStickPath(), TRUE, &Image), EFI_NOT_FOUND);
}

TEST_F(SampleBoardDeviceTest, TheNetworkBootsThroughLoadFile) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(SampleBoard::NetworkPath(), TRUE, &Image), EFI_SUCCESS);
  // The image's device is the network handle, although no file system was involved.
  EXPECT_EQ(M.Images().LoadedImage(Image)->DeviceHandle, Board.CurrentNetwork()->Handle());
  EXPECT_EQ(M.Images().Description(Image), "Onboard LAN:network boot image");
  // The loader takes the machine over, so StartImage does not return; RunGuarded ends the run and
  // gives the reason.
  EXPECT_EQ(M.RunGuarded([&] { Bs->StartImage(Image, nullptr, nullptr); }), HaltReason::Booted);
  EXPECT_EQ(M.Booted().back(), "Onboard LAN:network boot image");

  EFI_LOAD_FILE_PROTOCOL *LoadFile = Board.CurrentNetwork()->Protocol();
  // A path that is only an end node: nothing is left to name once the device itself has been
  // found.
  std::vector<UINT8> End = DevicePathBuilder().Build();
  UINTN Size = 0;
  // This device serves boot requests only, so a call without the boot policy is refused.
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, AsPath(End), FALSE, &Size, nullptr), EFI_UNSUPPORTED);
  // A null buffer with size 0 asks how much room is needed; the call fails but stores the file's
  // length in Size.
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, AsPath(End), TRUE, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, ImageManager::OsLoaderFile(OsLoader::TakesOver).size());
}

TEST(NetworkBootTest, ANetworkWithoutABootServerAnswersWithItsStatus) {
  Machine M;
  NetworkBootConfig Config;
  Config.Path = SampleBoard::NetworkPath();
  Config.Status = EFI_TIMEOUT;
  M.RunPowerOnHooks();
  NetworkBootDevice &Lan = M.OwnForBoot<NetworkBootDevice>(M, Config);
  ASSERT_EQ(Lan.Install(), EFI_SUCCESS);
  std::vector<UINT8> Path = Config.Path;
  EFI_HANDLE Image = nullptr;
  // The device's own status comes back through LoadImage unchanged instead of turning into a
  // general not found.
  EXPECT_EQ(M.BootServices()->LoadImage(TRUE, M.Images().CoreImage(), AsPath(Path), nullptr, 0, &Image), EFI_TIMEOUT);
  // The failed request ends the attempt: it is neither repeated nor followed by a call for the
  // data.
  EXPECT_EQ(Lan.Requests(), 1u);
}

TEST_F(SampleBoardDeviceTest, TheBbsTableIsLiveAndLegacyBootSnapshotsItsPriorities) {
  LegacyBios *Bios = Board.CurrentLegacyBios();
  EFI_LEGACY_BIOS_PROTOCOL *Protocol = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Protocol)),
            EFI_SUCCESS);
  UINT16 HddCount = 0;
  UINT16 BbsCount = 0;
  HDD_INFO *Hdd = nullptr;
  BBS_TABLE *Table = nullptr;
  ASSERT_EQ(Protocol->GetBbsInfo(Protocol, &HddCount, &Hdd, &BbsCount, &Table), EFI_SUCCESS);
  ASSERT_EQ(BbsCount, 5u);
  // A reference into the table the firmware keeps, so priorities written through it below are the
  // ones LegacyBoot sees.
  BBS_TABLE &Sata = Table[SampleBoard::kBbsSataDisk];
  // Copies: the table is packed.
  UINT16 Type = Sata.DeviceType;
  // The EXPECT macros bind their arguments by reference, which a packed field does not allow.
  UINT16 Segment = Sata.DescStringSegment;
  UINT16 Offset = Sata.DescStringOffset;
  EXPECT_EQ(Type, BBS_HARDDISK);
  EXPECT_EQ(BbsDeviceHandle(&Sata), Board.CurrentSataDisk()->Handle());
  EXPECT_EQ(BbsDeviceHandle(&Table[SampleBoard::kBbsUsbStick]), Board.CurrentUsbStick()->Handle());
  EXPECT_EQ(BbsDeviceHandle(&Table[SampleBoard::kBbsHdd]), Board.CurrentHdd()->Handle());
  // A real-mode address is segment * 16 + offset, so 0x1000:0x0020 means 0x10020. The text can be
  // read there only where the process has that low memory; otherwise the segment has to be 0.
  if (LegacyBios::HaveLowMemory()) {
    // The firmware reads the text at the real-mode address itself.
    const char *Text = reinterpret_cast<const char *>(static_cast<uintptr_t>(Segment) * 16 + Offset);
    EXPECT_STREQ(Text, "P0: Sample SATA SSD");
  } else {
    EXPECT_EQ(Segment, 0u) << "without low memory, no descriptions";
  }

  // The firmware's priorities: the USB stick first, then the disk.
  for (UINT16 K = 0; K < BbsCount; K++) {
    // Shut every device out first, so that just the two entries set afterwards can be booted.
    Table[K].BootPriority = BBS_DO_NOT_BOOT_FROM;
  }
  Table[SampleBoard::kBbsUsbStick].BootPriority = 0;
  Sata.BootPriority = 1;
  std::vector<UINT8> Path = SampleBoard::LegacyHardDiskPath();
  // A successful legacy boot does not return, so it runs guarded like an image that takes over.
  HaltReason Reason = M.RunGuarded([&] {
    Protocol->LegacyBoot(Protocol, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Path.data()), 0, nullptr);
  });
  EXPECT_EQ(Reason, HaltReason::Booted);
  // The path passed in names the hard disk, yet the stick boots: the lowest priority number in the
  // table decides.
  EXPECT_EQ(M.Booted().back(), "Legacy:USB: Sample Stick");
  ASSERT_EQ(Bios->Boots().size(), 1u);
  // The snapshot is in table order: the disk at index 1 has priority 1, the stick at index 2 has
  // priority 0, and the other three keep the value that rules them out.
  EXPECT_EQ(Bios->Boots()[0].Priorities, (std::vector<UINT16>{0xFFFC, 1, 0, 0xFFFC, 0xFFFC}));
  EXPECT_EQ(Bios->Boots()[0].Path, Path);
}

TEST(LegacyBiosTest, AFailingLegacyBootReturnsItsStatusAfterTheSnapshot) {
  Machine M;
  M.RunPowerOnHooks();
  LegacyBiosConfig Config;
  LegacyBootDevice Disk;
  Disk.BootPriority = 0;
  Config.Devices = {Disk};
  // An error status here makes the boot fail and return to its caller instead of taking the
  // machine over.
  Config.BootStatus = EFI_SECURITY_VIOLATION;
  LegacyBios &Bios = M.OwnForBoot<LegacyBios>(M, Config);
  ASSERT_EQ(Bios.Install(), EFI_SUCCESS);
  EFI_LEGACY_BIOS_PROTOCOL *P = Bios.Protocol();
  // Called without RunGuarded because it returns. The path may be null here.
  EXPECT_EQ(P->LegacyBoot(P, nullptr, 0, nullptr), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(Bios.Boots().size(), 1u);
  // The priorities are recorded even though the boot failed, and the status is kept beside them.
  EXPECT_EQ(Bios.Boots()[0].Priorities, std::vector<UINT16>{0});
  EXPECT_EQ(Bios.Boots()[0].Result, EFI_SECURITY_VIOLATION);
}

TEST_F(SampleBoardDeviceTest, EverySignalOfTheReadyToBootGroupIsRecordedWithTimeAndTpl) {
  EFI_EVENT Event = nullptr;
  // As the boot code does it: an event of the group with an empty notify.
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, nullptr, &gEfiEventReadyToBootGuid, &Event),
            EFI_SUCCESS);
  // Moves the clock off its start, so that the recorded time of 2 seconds can only come from the
  // moment of the signal.
  M.AdvanceBy(Seconds(2));
  ASSERT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
  // The second signal is sent at a raised TPL to show that the record follows the caller.
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
  Bs->RestoreTPL(Old);
  Bs->CloseEvent(Event);
  const auto &Signals = Board.CurrentReadyToBoot()->Signals();
  ASSERT_EQ(Signals.size(), 2u);
  EXPECT_EQ(Signals[0].Time, Seconds(2));
  // The recorded TPL is the one the signal was sent at, not the one a notify function runs at;
  // otherwise both records would be equal.
  EXPECT_EQ(Signals[0].Tpl, TPL_APPLICATION);
  EXPECT_EQ(Signals[1].Tpl, TPL_CALLBACK);
}

TEST_F(SampleBoardDeviceTest, TheNvmeSsdComesUpOnlyAfterItsDriversRepair) {
  ASSERT_NE(Board.CurrentNvmeHealth(), nullptr);
  // The controller already has a handle with PCI I/O while the SSD behind it has none, so health
  // is asked of the controller.
  EXPECT_EQ(Board.CurrentNvmeHealth()->StatusOf(ControllerOfNvme()), EfiDriverHealthStatusRepairRequired);
  EFI_HANDLE Image = nullptr;
  // Only failure is required, not a particular status.
  EXPECT_NE(Load(SampleBoard::NvmeLoaderPath(), TRUE, &Image), EFI_SUCCESS);
  EXPECT_EQ(Board.CurrentNvme()->Handle(), nullptr);

  // This local hides the Interface helper for the rest of the body, hence the plain cast below.
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Board.CurrentNvmeHealth()->DriverHandle(), const_cast<EFI_GUID *>(&gEfiDriverHealthProtocolGuid),
                                         &Interface),
            EFI_SUCCESS);
  auto *Health = static_cast<EFI_DRIVER_HEALTH_PROTOCOL *>(Interface);
  // No child handle and no progress callback are passed. The repair is complete when the call
  // returns, so the status and the new handle can be checked at once.
  ASSERT_EQ(Health->Repair(Health, ControllerOfNvme(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Board.CurrentNvmeHealth()->StatusOf(ControllerOfNvme()), EfiDriverHealthStatusHealthy);
  EXPECT_NE(Board.CurrentNvme()->Handle(), nullptr);
  // The path that failed before now loads, without a restart in between.
  EXPECT_EQ(Load(SampleBoard::NvmeLoaderPath(), TRUE, &Image), EFI_SUCCESS);
  // The StatusOf queries leave no entry; only the repair is logged.
  EXPECT_EQ(Board.CurrentNvmeHealth()->Calls(),
            std::vector<std::string>{"nvme: Repair controller -> Success, now Healthy"});
}

TEST_F(SampleBoardDeviceTest, TheBoardSeedsItsDriverOptionsAndPublishesItsLanguages) {
  VariableStore &Vars = M.Variables();
  Board.SeedVariables();
  auto Order = Vars.Find(u"DriverOrder", gEfiGlobalVariableGuid);
  ASSERT_TRUE(Order);
  // The order variable is a list of option numbers, here for Driver0001 and Driver0002.
  EXPECT_EQ(Order->Data, OptionNumberList({1, 2}));
  for (UINT16 Number : {1, 2}) {
    auto Option = Vars.Find(LoadOptionName("Driver", Number), gEfiGlobalVariableGuid);
    ASSERT_TRUE(Option) << Number;
    const std::u16string Name = Number == 1 ? u"Kova NVMe Driver" : u"Kova LAN Driver";
    // A load option starts with 4 bytes of attributes and 2 bytes of path length, so its
    // description begins at byte 6. Only as many characters as the expected name has are compared.
    std::u16string Description(reinterpret_cast<const char16_t *>(Option->Data.data() + 6), Name.size());
    EXPECT_EQ(Description, Name);
  }
  auto Codes = Vars.Find(u"PlatformLangCodes", gEfiGlobalVariableGuid);
  ASSERT_TRUE(Codes);
  // The non-volatile attribute is absent, so the list is not kept across a reset.
  EXPECT_EQ(Codes->Attributes, UINT32(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  // Building the string from a bare pointer relies on the terminating zero stored with the data.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Codes->Data.data())),
            "en-US;de-DE;fr-FR;es-ES;ru-RU;ja-JP;ko-KR;chs;zh-cht");
}

TEST_F(SampleBoardDeviceTest, TheBoardsBootOptionsNameItsDevices) {
  VariableStore &Vars = M.Variables();
  Board.SeedVariables();
  auto Order = Vars.Find(u"BootOrder", gEfiGlobalVariableGuid);
  ASSERT_TRUE(Order);
  EXPECT_EQ(Order->Data, OptionNumberList({1, 2, 3, 4, 5, 6, 7}));
  auto Hidden = Vars.Find(u"Boot0006", gEfiGlobalVariableGuid);
  ASSERT_TRUE(Hidden);
  // The attributes come first, low byte first: 0x09 is active (0x01) plus hidden (0x08).
  EXPECT_EQ(Hidden->Data[0], 0x09);
  auto Legacy = Vars.Find(u"Boot0005", gEfiGlobalVariableGuid);
  ASSERT_TRUE(Legacy);
  std::vector<UINT8> Bbs = SampleBoard::LegacyHardDiskPath();
  // The path's offset depends on the length of the description before it, so its bytes are
  // searched for in the whole option.
  EXPECT_NE(std::search(Legacy->Data.begin(), Legacy->Data.end(), Bbs.begin(), Bbs.end()), Legacy->Data.end());
}

// What one kind of loader should do. Start counts only when loading succeeded and Halt is None,
// because a loader that takes over never returns a status.
struct OsLoaderCase {
  OsLoader Kind;
  EFI_STATUS Load;
  EFI_STATUS Start;
  HaltReason Halt;
};

TEST(OsLoaderTest, TheSimulatedLoadersFailLoadReturnOrTakeTheMachineOver) {
  const OsLoaderCase Cases[] = {
      {OsLoader::FailsToLoad, EFI_LOAD_ERROR, EFI_SUCCESS, HaltReason::None},
      {OsLoader::ReturnsError, EFI_SUCCESS, kOsLoaderError, HaltReason::None},
      {OsLoader::ReturnsSuccess, EFI_SUCCESS, EFI_SUCCESS, HaltReason::None},
      {OsLoader::TakesOver, EFI_SUCCESS, EFI_SUCCESS, HaltReason::Booted},
  };
  for (const OsLoaderCase &C : Cases) {
    // A new machine for each case, so the list of starts below holds this case's start alone.
    Machine M;
    M.RunPowerOnHooks();
    std::vector<UINT8> Bytes = ImageManager::OsLoaderFile(C.Kind);
    std::vector<UINT8> Path = DevicePathBuilder().FilePath(u"\\LOADER.EFI").Build();
    EFI_HANDLE Image = nullptr;
    EFI_BOOT_SERVICES *Bs = M.BootServices();
    // The bytes are handed over in memory, so the path only names the image and no device has to
    // carry it.
    EXPECT_EQ(Bs->LoadImage(TRUE, M.Images().CoreImage(), AsPath(Path), Bytes.data(), Bytes.size(), &Image), C.Load);
    if (EFI_ERROR(C.Load)) {
      // An image that failed to load leaves nothing to start.
      continue;
    }
    // Begins as an error, so a call that never returned cannot look like a success.
    EFI_STATUS Status = EFI_ABORTED;
    EXPECT_EQ(M.RunGuarded([&] { Status = Bs->StartImage(Image, nullptr, nullptr); }), C.Halt);
    if (C.Halt == HaltReason::None) {
      EXPECT_EQ(Status, C.Start);
    }
    // The start is recorded even when the loader takes the machine over and does not come back.
    ASSERT_EQ(M.Images().Starts().size(), 1u);
    EXPECT_EQ(M.Images().Starts()[0].Tpl, TPL_APPLICATION);
  }
}

}  // namespace
}  // namespace sim::testing
