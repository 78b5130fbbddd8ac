/*
 * Assembles a simulated PC board and boots it. What must outlive a restart, such as the flash
 * files, the volumes, the drive passwords and the input queues, lives in the board and is mostly
 * filled in by the constructor; PowerOn, called through a machine hook, builds fresh devices and
 * protocols on top of it for the boot. Boot options and devices are built from the same path
 * helpers and constants, so a seeded option matches the device it names. Order counts in PowerOn,
 * since later drivers take the handles of earlier ones. A part that fails is traced as a fault and
 * the rest still comes up.
 */
#include "sim/board/SampleBoard.h"

#include "sim/services/SectionExtraction.h"
#include "sim/services/SmbiosTables.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Guid/GlobalVariable.h"
#include "sim/services/HobList.h"
#include "sim/DevicePathBuilder.h"
#include "sim/board/BoardFormBrowser.h"
#include "sim/board/BoardImages.h"
#include "sim/board/BoardEngineAccessClient.h"
#include "sim/board/BoardHardwareMonitor.h"
#include "sim/board/BoardLogos.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/board/BoardPostMessages.h"
#include "sim/devices/GraphicsConsole.h"
#include "sim/services/ImageManager.h"
#include "sim/formats/LoadOption.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"
#include "tools/setupdata/SampleSetupData.h"

namespace sim {

namespace {

// The unique GUID of the SSD's system partition, not of the disk as a whole. The partition table,
// DiskPartitionPath and the short boot options share it, and a short option finds its partition by
// it, so a change here leaves boot options that are already stored pointing nowhere.
constexpr EFI_GUID kDiskSignature = {0x3F1E8D2C, 0x7A41, 0x4B9E, {0x92, 0x0C, 0x5D, 0x18, 0xE4, 0x7B, 0x36, 0xA2}};
constexpr EFI_GUID kDataPartitionSignature = {
    0x8C04A5E1, 0x2F6B, 0x4D37, {0xB1, 0x9A, 0x70, 0x3E, 0xC5, 0x42, 0x0D, 0x96}};
constexpr EFI_GUID kLegacyDevOrderGuid = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
// The SATA SSD: a 512-byte-block disk of 0x3A3A000 blocks, its system
// partition first and a data partition behind it.
constexpr UINT64 kSystemPartitionStart = 0x800;
// Sizes and starts are in blocks, not bytes, here and for the other disks.
constexpr UINT64 kSystemPartitionSize = 0x3A38000;
constexpr EFI_LBA kSataLastBlock = 0x3A39FFF;
// Directly behind the system partition: 0x800 + 0x3A38000 = 0x3A38800. With 0x1000 blocks it ends
// at 0x3A397FF, which leaves the last 0x800 blocks of the disk free for the backup partition
// table.
constexpr UINT64 kDataPartitionStart = kSystemPartitionStart + kSystemPartitionSize;
constexpr UINT64 kDataPartitionSize = 0x1000;
// The data HDD: 500 GB, one partition with a file system.
constexpr EFI_LBA kHddLastBlock = 976773167;
constexpr UINT64 kHddPartitionStart = 0x800;
// With the start at 0x800 the partition ends at block 0x3A3807FF, below the last block 0x3A38602F.
// A larger size has to keep clear of the backup GPT at the end of the disk.
constexpr UINT64 kHddPartitionSize = 0x3A380000;
constexpr EFI_GUID kHddDiskSignature = {0x6B2D4F19, 0x0E83, 0x4C5A, {0x9D, 0x27, 0x41, 0xB8, 0x3C, 0x6E, 0x15, 0xF2}};
constexpr uint32_t kHddPort = 1;
// The USB stick: 8 GB.
constexpr EFI_LBA kUsbLastBlock = 0xEE7FFF;
// The string index of the serial number. It stands both in the device descriptor and in the string
// list of UsbStickConfig, where 1 and 2 are the manufacturer and the product.
constexpr UINT8 kUsbSerialIndex = 3;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT16 kTimeoutSeconds = 3;
constexpr const char *kPlatformLangCodes = "en-US;de-DE;fr-FR;es-ES;ru-RU;ja-JP;ko-KR;chs;zh-cht";
// The flash files of the drivers the Driver#### options name.
constexpr EFI_GUID kNvmeDriverFileGuid = {
    0x7E3B9C21, 0x5A4D, 0x4C88, {0x9B, 0x02, 0xD6, 0x41, 0x2F, 0xA8, 0x73, 0x1E}};
constexpr EFI_GUID kLanDriverFileGuid = {
    0x2C8F6A0D, 0x91E7, 0x4B35, {0x86, 0xCA, 0x3F, 0x57, 0x0B, 0xE2, 0x94, 0x6D}};
// The onboard LAN controller and the slot of add-in network cards.
constexpr UINT8 kLanPciDevice = 0x1F;
constexpr UINT8 kLanPciFunction = 6;
// The onboard LAN function's ids and class (network, Ethernet).
constexpr uint32_t kLanPciIds = 0x15B88086;
constexpr uint8_t kNetworkClass = 0x02;
constexpr uint8_t kEthernetSubClass = 0x00;
constexpr UINT8 kAddInPciDevice = 0x1C;
// The NVMe SSD's controller (mass storage, non-volatile memory) behind the
// root port at 0:1.2, and its one namespace: a GPT disk of 0x1D1C5970
// blocks with one partition holding its OS.
constexpr UINT8 kNvmeRootPortDevice = 1;
constexpr UINT8 kNvmeRootPortFunction = 2;
constexpr uint8_t kNvmeBus = 3;
constexpr uint32_t kNvmePciIds = 0x5A114B56;
constexpr uint8_t kMassStorageClass = 0x01;
constexpr uint8_t kNvmeSubClass = 0x08;
constexpr UINT32 kNvmeNamespaceId = 1;
constexpr UINT64 kNvmeEui64 = 0x4B56A0000000C0DEull;
constexpr EFI_LBA kNvmeLastBlock = 0x1D1C596F;
constexpr UINT64 kNvmePartitionStart = 0x800;
// Ends at block 0x1D1B87FF, short of the last block 0x1D1C596F. Start, size and signature also go
// into NvmeLoaderPath, so the boot option and the partition table change together.
constexpr UINT64 kNvmePartitionSize = 0x1D1B8000;
constexpr EFI_GUID kNvmePartitionSignature = {
    0x51C7A2E4, 0x9D08, 0x4F6B, {0xA3, 0x15, 0x6E, 0x2C, 0x90, 0xB7, 0x48, 0xD1}};

// The drivers of package lists given from outside: this GUID, its first
// field counting them.
constexpr EFI_GUID kPackageDriverPathGuid = {
    0xD7A40E00, 0x3B62, 0x4C19, {0x85, 0xF0, 0x2E, 0x91, 0x6C, 0x4D, 0xB8, 0x07}};

// The OS loaders of the board's disks.
constexpr const char *kSampleOsLoader = "sample-os-loader";
constexpr const char *kBrokenLoader = "broken-loader";
constexpr const char *kUsbLoader = "usb-stick-loader";
constexpr const char *kNvmeOsLoader = "nvme-os-loader";
constexpr const char16_t *kNvmeLoaderFile = u"\\EFI\\NVMEOS\\LOADER.EFI";
// The firmware's own application: the user looks and leaves.
constexpr const char *kFirmwareApp = "firmware-app";

// Size of the SIBoardItemControl variable in bytes; the prompt byte below is an index into it.
constexpr size_t kBoardItemControlSize = 35;
constexpr size_t kBoardItemPromptByte = 7;
constexpr size_t kPasswordRecordSize = 81;
// The last byte of the 81-byte record, so it exists only in a record of exactly the full size.
constexpr size_t kQuietBootByte = 80;
constexpr EFI_GUID kPasswordRecordGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};

// Byte 80 of the password record; without a record, one with both
// password fields empty.
void SetQuietBootByte(Machine &M, uint8_t Byte) {
  // Reads, changes one byte and writes the whole record back, so that stored passwords and the
  // variable's attributes survive. A record of any size other than 81 bytes counts as missing and
  // is replaced by the zeroed one.
  VariableStore &Vars = M.Variables();
  std::vector<uint8_t> Record(kPasswordRecordSize, 0);
  UINT32 Attributes = kNvBsRt;
  if (std::optional<VariableStore::Variable> Found = Vars.Find(u"ZORVLOSetup", kPasswordRecordGuid);
      Found && Found->Data.size() == kPasswordRecordSize) {
    Record = Found->Data;
    Attributes = Found->Attributes;
  }
  Record[kQuietBootByte] = Byte;
  Vars.Seed(u"ZORVLOSetup", kPasswordRecordGuid, Attributes, Record);
}

// A GPT partition of a disk, with its file system or none.
PartitionConfig GptPartition(UINT32 Number, UINT64 Start, UINT64 Size, const EFI_GUID &Signature,
                             VolumeContents *Volume) {
  // Start and Size are in blocks. The volume is only pointed to, so it has to outlive the disk
  // built from this; null stands for a partition without a file system.
  PartitionConfig P;
  P.Number = Number;
  P.Start = Start;
  P.Size = Size;
  P.GptSignature = Signature;
  P.Volume = Volume;
  return P;
}

}  // namespace

// Runs once per board. It prepares only what lasts across restarts; devices wait for the power-on
// hook. Options are copied, and the copy is then completed with defaults and with pointers to the
// board's own buffers.
SampleBoard::SampleBoard(Machine &M, const SampleBoardOptions &Options) : m_machine(M), m_options(Options) {
  if (m_options.DriverModule.empty()) {
    m_options.DriverModule = DefaultDriverModule();
  }
  m_flash.Name = gSampleBoardFlashGuid;
  // The setup driver's file has two sections: the driver image itself and, as a freeform section,
  // its setup data. Boot starts this file through DriverPath, so the volume and file GUIDs here
  // have to be the ones named there.
  m_flash.Files.push_back(
      {gSampleBoardDriverFileGuid,
       {{kSectionPe32, ImageManager::ModuleImageFile(m_options.DriverModule, ImageKind::BootServiceDriver)},
        {kSectionFreeformSubtypeGuid,
         std::vector<uint8_t>(KovaSampleSetupData, KovaSampleSetupData + KovaSampleSetupDataSize)}}});
  m_flash.Files.push_back(
      {gSampleBoardAppFileGuid, {{kSectionPe32, ImageManager::HostImageFile(kFirmwareApp, ImageKind::Application)}}});
  m_flash.Files.push_back({gSampleBoardImageFileGuid, {{kSectionRaw, FlashImagePng()}}});
  m_flash.Files.push_back(
      {gBoardQuietBootLogoFileGuid,
       {{kSectionRaw, m_options.QuietBootLogo.empty() ? QuietBootLogoJpeg() : m_options.QuietBootLogo}}});
  m_flash.Files.push_back({gBoardLargeScreenPromptFileGuid, {{kSectionRaw, LargeScreenPromptBmp()}}});
  m_flash.Files.push_back({gBoardPostScreenLogoFileGuid, {{kSectionRaw, PostScreenLogoBmp()}}});

  m_disk.Label = "SATA SSD";
  // The file holds a host image known by its name. It runs the function that RegisterLoaders puts
  // under the same name, so both sides use one constant.
  m_disk.AddFile("\\EFI\\SAMPLEOS\\LOADER.EFI", {ImageManager::HostImageFile(kSampleOsLoader), false});
  m_disk.AddFile("\\EFI\\BROKEN\\LOADER.EFI", {ImageManager::HostImageFile(kBrokenLoader), false});
  m_disk.AddFile("\\invalid.png", {PlaceholderPng(), false});
  m_hddVolume.Label = "DATA HDD";
  m_hddVolume.AddFile("\\DATA\\NOTES.TXT", {std::vector<uint8_t>{'K', 'o', 'v', 'a', '\n'}, false});
  // The pending reset is kept in the board and not in the per-boot interfaces, which only get a
  // pointer to it. Its state therefore carries over from one power-on to the next.
  if (m_options.Board.PendingReset) {
    m_pendingReset = {1, *m_options.Board.PendingReset};
  }
  if (!m_options.Board.RecoveryFolder.empty()) {
    // The loader the recovery folder's path names, on the SSD.
    m_disk.AddFile("\\EFI\\" + m_options.Board.RecoveryFolder + "\\Boot\\bootmgfw.efi",
                   {ImageManager::OsLoaderFile(OsLoader::TakesOver), false});
  }
  // Passwords are set once, here. PowerOn only tells the drive about the new power cycle, so a
  // password changed during one boot is not overwritten at the next.
  if (m_options.Board.DriveSecurity) {
    m_hddSecurity.SetPasswords(m_options.Board.DriveUserPassword, m_options.Board.DriveMasterPassword);
  }
  m_nvmeVolume.Label = "NVMe SSD";
  m_nvmeVolume.AddFile("\\EFI\\NVMEOS\\LOADER.EFI", {ImageManager::HostImageFile(kNvmeOsLoader), false});
  m_usb.Label = "USB stick";
  // Downloads and screenshots go to the stick; the SATA volume stays
  // read-only.
  m_usb.Writable = true;
  // The default boot file's path lets the stick boot from a device path that names no file, which
  // is what the short USB option does.
  m_usb.AddFile(FileVolume::kDefaultBootFile, {ImageManager::HostImageFile(kUsbLoader), false});
  m_usb.AddFile("\\images\\kova.png", {KovaImagePng(), false});
  m_usb.HostFolder = m_options.UsbFolder;
  // Owned by the machine and not by a boot: the next power-on asks it whether an image was flashed
  // and takes the version record from that.
  m_boardFlash = &M.Own<BoardFlash>(M);

  // The console and display are made anew at each power-on from these options. Pointing them at
  // the board's own queue and log keeps scripted keys and recorded output across restarts.
  m_options.Console.Keys = &m_keys;
  m_options.Display.Log = &m_blts;
  RegisterLoaders();
  // Without configured cards there is no simulated network at all, and PowerOn takes the null
  // pointer as the sign to skip the cards.
  if (!m_options.NetCards.empty()) {
    m_net = &M.Own<sim::Network>(M, m_options.Network);
  }
  // The hook keeps a pointer to this board, so the board must stay at its address for as long as
  // the machine can be powered on.
  M.AddPowerOnHook([this](Machine &Mach) { PowerOn(Mach); });
}

// The firmware version record ("M.mm.bbbb.yyyy") of a flashed image: its
// version, the board's build number, the year of its date.
std::string SampleBoard::FlashedVersionRecord(const FlashDriverSpec &Spec) {
  // The build number is the four characters after the second dot: in "1.02.0345.yyyy" the dots are
  // at 1 and 4, so it is "0345". Major 2, minor 10 then give "2.10.0345." plus the last four
  // characters of the image's date. A date shorter than four characters falls back to the year of
  // the board's own record.
  std::string Record = BoardInterfaces::kFirmwareVersion;
  std::string Build = Record.substr(Record.find('.', Record.find('.') + 1) + 1, 4);
  std::string Year = Spec.Date.size() >= 4 ? Spec.Date.substr(Spec.Date.size() - 4) : Record.substr(Record.size() - 4);
  return Spec.Major + "." + Spec.Minor + "." + Build + "." + Year;
}

// Only stored here; Boot passes the bytes to the boot manager, so they have to be set before it.
void SampleBoard::SetDriverLoadOptions(std::vector<uint8_t> Bytes) { m_driverLoadOptions = std::move(Bytes); }

std::string SampleBoard::DefaultDriverModule() { return ModuleBesideExecutable("kova-driver.so"); }

std::string SampleBoard::ModuleBesideExecutable(const std::string &Name) {
  char Path[PATH_MAX];
  // readlink writes no terminating zero and cuts off a longer path without an error, hence the
  // explicit length when the string is built below.
  ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) {
    // Without the executable's own path the bare name is returned and whoever loads it has to find
    // it.
    return Name;
  }
  std::string Executable(Path, static_cast<size_t>(Length));
  size_t Slash = Executable.rfind('/');
  std::string Directory = Slash == std::string::npos ? "." : Executable.substr(0, Slash);
  // The tests run from their own folder beside the simulator's.
  for (const std::string &Candidate : {"/" + Name, "/../sim/" + Name}) {
    // For an executable in /opt/tests the candidates are /opt/tests/NAME and then
    // /opt/tests/../sim/NAME. The first one that can be read wins.
    std::string File = Directory + Candidate;
    if (access(File.c_str(), R_OK) == 0) {
      return File;
    }
  }
  // Neither candidate could be read. The path beside the executable is returned all the same, so
  // the caller gets no sign of the failure until it opens the file.
  return Directory + "/" + Name;
}

// Registration happens once, from the constructor, and has to use the names with which the image
// files were made.
void SampleBoard::RegisterLoaders() {
  ImageManager &Images = m_machine.Images();
  // The lambda has no return statement although it is declared to return a status: it relies on
  // TakeOver never coming back. The same holds for the two loaders below.
  Images.RegisterHostImage(kSampleOsLoader, [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    m_machine.Images().TakeOver(Image);
  });
  Images.RegisterHostImage(kUsbLoader, [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    m_machine.Images().TakeOver(Image);
  });
  Images.RegisterHostImage(kNvmeOsLoader, [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    m_machine.Images().TakeOver(Image);
  });
  // A loader whose kernel is missing: it gives up and returns.
  Images.RegisterHostImage(kBrokenLoader, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_NOT_FOUND; });
  Images.RegisterHostImage(kFirmwareApp, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
}

// On the SATA controller where the board's processor puts it: function 2
// of the bus behind the bridge at 0:8.1.
std::vector<uint8_t> SampleBoard::SataDiskPath() {
  // Function 2 is on the bus behind the bridge, so the bridge's node comes first. HddPath repeats
  // the same controller nodes and differs only in the port.
  return DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Sata(0).Build();
}

std::vector<uint8_t> SampleBoard::DiskPartitionPath() {
  // Number, signature, start and size have to equal those of the first partition in
  // SataDiskConfig, otherwise the path matches no partition that the disk installs.
  return DevicePathBuilder()
      .Nodes(SataDiskPath())
      .GptPartition(1, kDiskSignature, kSystemPartitionStart, kSystemPartitionSize)
      .Build();
}

std::vector<uint8_t> SampleBoard::UsbStickPath() {
  // Port 3, interface 0, behind the USB controller at device 0x14. This is the place where the
  // stick is plugged in; the boot option uses the short path, which does not depend on the port.
  return DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build();
}

std::vector<uint8_t> SampleBoard::NetworkPath() {
  // The network device is installed on this very path and the "Onboard LAN" option stores it too,
  // so the option matches by plain comparison.
  return DevicePathBuilder()
      .PciRoot()
      .Pci(kLanPciDevice, kLanPciFunction)
      .Mac({0x02, 0x4B, 0x56, 0x00, 0x53, 0x01})
      .IPv4()
      .Build();
}

std::vector<uint8_t> SampleBoard::NvmeControllerPath() {
  // Device 0, function 0 is the controller on the bus behind the root port. The bus number itself
  // does not appear in a device path; StartNvmeHealthDriver gives it to the PCI bus separately.
  return DevicePathBuilder().PciRoot().Pci(kNvmeRootPortDevice, kNvmeRootPortFunction).Pci(0, 0).Build();
}

std::vector<uint8_t> SampleBoard::NvmeNamespacePath() {
  return DevicePathBuilder().Nodes(NvmeControllerPath()).NvmeNamespace(kNvmeNamespaceId, kNvmeEui64).Build();
}

std::vector<uint8_t> SampleBoard::NvmeLoaderPath() {
  // The full path from the PCI root down, unlike the short partition form of the SATA options. It
  // can resolve only once the namespace and its partition are installed.
  return DevicePathBuilder()
      .Nodes(NvmeNamespacePath())
      .GptPartition(1, kNvmePartitionSignature, kNvmePartitionStart, kNvmePartitionSize)
      .FilePath(kNvmeLoaderFile)
      .Build();
}

DiskConfig SampleBoard::NvmeConfig() {
  DiskConfig C;
  C.Path = NvmeNamespacePath();
  C.LastBlock = kNvmeLastBlock;
  C.Partitions = {GptPartition(1, kNvmePartitionStart, kNvmePartitionSize, kNvmePartitionSignature, &m_nvmeVolume)};
  return C;
}

std::vector<uint8_t> SampleBoard::UsbStickShortPath() {
  // Identifies the stick by vendor, product, interface 0 and serial number wherever it is plugged
  // in. These values have to agree with the descriptor and the serial string in UsbStickConfig.
  return DevicePathBuilder().UsbWwid(kUsbVendorId, kUsbProductId, 0, kUsbSerialNumber).Build();
}

std::vector<uint8_t> SampleBoard::LegacyHardDiskPath() { return DevicePathBuilder().Bbs(BBS_HARDDISK, "").Build(); }

DiskConfig SampleBoard::SataDiskConfig() {
  DiskConfig C;
  C.Path = SataDiskPath();
  C.LastBlock = kSataLastBlock;
  // The second partition has no file system: a null volume leaves it as a bare block device.
  C.Partitions = {GptPartition(1, kSystemPartitionStart, kSystemPartitionSize, kDiskSignature, &m_disk),
                  GptPartition(2, kDataPartitionStart, kDataPartitionSize, kDataPartitionSignature, nullptr)};
  return C;
}

std::vector<uint8_t> SampleBoard::HddPath() {
  return DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Sata(kHddPort).Build();
}

std::vector<uint8_t> SampleBoard::HddIdentify() {
  // The 28-bit sector count stops at 0x0FFFFFFF (268435455), too small for this disk, so it is
  // given at its maximum and the true count of 976773168 goes into the 48-bit field. Counts are
  // one more than the last block.
  return IdentifyBuilder().Model(kHddModel).Lba28(0x0FFFFFFF).Lba48(kHddLastBlock + 1).Build();
}

std::vector<uint8_t> SampleBoard::SsdIdentify() {
  // With 0x3A3A000 sectors this disk fits into 28 bits, so both capacity fields give the same
  // number.
  return IdentifyBuilder()
      .Model(BoardHardwareMonitor::kSataDiskModel)
      .Lba28(static_cast<uint32_t>(kSataLastBlock + 1))
      .Lba48(kSataLastBlock + 1)
      .Build();
}

DiskConfig SampleBoard::HddConfig() {
  DiskConfig C;
  C.Path = HddPath();
  C.LastBlock = kHddLastBlock;
  C.Partitions = {GptPartition(1, kHddPartitionStart, kHddPartitionSize, kHddDiskSignature, &m_hddVolume)};
  // A function and not a value, because the lock can change during a boot: the disk can ask again
  // after the password has been given.
  C.Locked = [this] { return m_hddSecurity.Locked(); };
  return C;
}

DiskConfig SampleBoard::UsbStickConfig() {
  DiskConfig C;
  C.Path = UsbStickPath();
  C.LastBlock = kUsbLastBlock;
  C.Removable = true;
  // The stick carries no partition table; its file system starts at the device itself, hence the
  // whole-disk volume and no partitions.
  C.Gpt = false;
  C.WholeDiskVolume = &m_usb;
  C.Usb = true;
  EFI_USB_DEVICE_DESCRIPTOR &D = C.UsbDevice.Descriptor;
  D.Length = sizeof(D);
  D.DescriptorType = 1;
  D.BcdUSB = 0x0210;
  D.MaxPacketSize0 = 64;  // class 0: the interface says mass storage
  D.IdVendor = kUsbVendorId;
  D.IdProduct = kUsbProductId;
  D.BcdDevice = 0x0100;
  D.StrManufacturer = 1;
  D.StrProduct = 2;
  D.StrSerialNumber = kUsbSerialIndex;
  D.NumConfigurations = 1;
  // The indexes are those the descriptor refers to. String 3 is the serial number and has to be
  // the one in the short boot path, or the USB option no longer finds the stick.
  C.UsbDevice.Strings = {{1, u"Kova Sim"}, {2, u"Sample Stick"}, {kUsbSerialIndex, kUsbSerialNumber}};
  return C;
}

// Reads the handles of devices of the current boot, so it can run only after PowerOn has created
// and installed them.
LegacyBiosConfig SampleBoard::LegacyConfig() const {
  LegacyBiosConfig C;
  // Slot 0: the floppy controller's, empty on this board.
  LegacyBootDevice Floppy;
  Floppy.DeviceType = BBS_FLOPPY;
  Floppy.BootPriority = BBS_IGNORE_ENTRY;
  LegacyBootDevice Sata;
  Sata.DeviceType = BBS_HARDDISK;
  Sata.Description = "P0: Sample SATA SSD";
  Sata.Handle = m_sataDisk->Handle();
  Sata.Device = 0x17;
  Sata.Class = 0x01;
  Sata.SubClass = 0x06;
  // BIOS drive numbers of hard disks start at 0x80. The SSD, the stick and the HDD get 0x80, 0x81
  // and 0x82, and no two devices may share one.
  Sata.AssignedDriveNumber = 0x80;
  LegacyBootDevice Usb;
  Usb.DeviceType = BBS_USB;
  Usb.Description = "USB: Sample Stick";
  Usb.Handle = m_usbStick->Handle();
  Usb.Device = 0x14;
  Usb.Class = 0x0C;
  Usb.SubClass = 0x03;
  Usb.AssignedDriveNumber = 0x81;
  LegacyBootDevice Lan;
  Lan.DeviceType = BBS_EMBED_NETWORK;
  Lan.Description = "Onboard LAN boot agent";
  Lan.Handle = m_network->Handle();
  Lan.Device = 0x1F;
  Lan.Function = 6;
  Lan.Class = 0x02;
  // On the same controller as the SSD, so type, location and class are copied; description, handle
  // and drive number are then replaced.
  LegacyBootDevice Hdd = Sata;
  Hdd.Description = "P1: Kova Sample HDD";
  Hdd.Handle = m_hdd->Handle();
  Hdd.AssignedDriveNumber = 0x82;
  // The position is the device's slot: floppy 0, SSD 1, stick 2, LAN 3, HDD 4. The device indexes
  // stored in LegacyDevOrder refer to these slots, so a new device belongs at the end.
  C.Devices = {Floppy, Sata, Usb, Lan, Hdd};
  return C;
}

std::vector<uint8_t> SampleBoard::DriverPath() const {
  return DevicePathBuilder().FirmwareVolume(gSampleBoardFlashGuid).FirmwareFile(gSampleBoardDriverFileGuid).Build();
}

namespace {
constexpr EFI_GUID kFanCalibrateDataGuid = {
    0x948343AC, 0xA700, 0x4FAB, {0x91, 0xC1, 0xAC, 0x27, 0xC1, 0x6A, 0x0C, 0xC3}};
}  // namespace

// "Kova LAN Driver": the onboard LAN controller's PCI I/O by driver and
// the network device as its child, both reporting the status of the
// board's "health lan" line.
void SampleBoard::StartLanHealthDriver(Machine &M, const DriverHealthSetting &Health) {
  // Needs the hardware monitor for its PCI bus and the network device for the child, so PowerOn
  // calls it after both are installed.
  PciBus &Pci = m_hardwareMonitor->Pci();
  const PciBus::Location Lan = {0, kLanPciDevice, kLanPciFunction};
  // The function may already be on the bus, for instance added by the PrepareHardwareMonitor
  // callback. Function and PCI I/O are therefore each added only if missing, and an existing
  // handle is used again.
  if (!Pci.Has(Lan)) {
    Pci.AddFunction(Lan, kLanPciIds, kNetworkClass, kEthernetSubClass);
  }
  EFI_HANDLE Controller = Pci.PciIoHandle(Lan);
  if (Controller == nullptr) {
    Pci.InstallPciIo(&Controller, Lan, DevicePathBuilder().PciRoot().Pci(kLanPciDevice, kLanPciFunction).Build());
  }
  m_lanHealth = &M.OwnForBoot<DriverHealthDriver>(M, *m_hiiDatabase, "lan", u"Kova LAN Driver");
  DriverHealthDriver::Report Card;
  Card.Name = u"Onboard LAN Controller";
  Card.Status = Health.Status;
  Card.AfterRepair = Health.AfterRepair;
  Card.Messages = {u"Onboard LAN: link checked"};
  // The port starts as a copy of the card's report, so both give the same status, repair result
  // and messages under different names.
  DriverHealthDriver::Report Port = Card;
  Port.Name = u"Onboard LAN Port";
  // Each step runs only if the one before succeeded, so the fault below carries the first error
  // and is traced once.
  EFI_STATUS Status = m_lanHealth->Install();
  if (!EFI_ERROR(Status)) {
    Status = m_lanHealth->AddController(Controller, Card);
  }
  if (!EFI_ERROR(Status) && m_network != nullptr) {
    Status = m_lanHealth->AddChild(Controller, m_network->Handle(), Port);
  }
  if (EFI_ERROR(Status)) {
    M.Trace().Fault("sample board: the LAN driver's health did not come up: %s", StatusToString(Status).c_str());
  }
}

// "Kova NVMe Driver": the NVMe controller's PCI I/O by driver. Its
// namespace, partition and file system come up once the controller is
// Healthy: at once, or after a repair that makes it so.
void SampleBoard::StartNvmeHealthDriver(Machine &M) {
  PciBus &Pci = m_hardwareMonitor->Pci();
  const PciBus::Location RootPort = {0, kNvmeRootPortDevice, kNvmeRootPortFunction};
  const PciBus::Location Nvme = {kNvmeBus, 0, 0};
  if (!Pci.Has(Nvme)) {
    // The bridge goes in first: it opens bus 3, on which the controller is then placed.
    Pci.AddBridge(RootPort, kNvmeBus);
    Pci.AddFunction(Nvme, kNvmePciIds, kMassStorageClass, kNvmeSubClass);
  }
  EFI_HANDLE Controller = nullptr;
  EFI_STATUS Status = Pci.InstallPciIo(&Controller, Nvme, NvmeControllerPath());
  // Only created here. Installing it makes the namespace and its partition visible, and
  // NamespaceUp does that when the controller's health allows it.
  m_nvme = &M.OwnForBoot<BlockDevice>(M, NvmeConfig());
  m_nvmeHealth = &M.OwnForBoot<DriverHealthDriver>(M, *m_hiiDatabase, "nvme", u"Kova NVMe Driver");
  // Without a setting the controller asks for a repair, so by default the NVMe disk is absent at
  // the start of a boot and the "NVMe OS" option has nothing to load yet.
  DriverHealthSetting Health =
      m_options.Board.NvmeHealth.value_or(DriverHealthSetting{EfiDriverHealthStatusRepairRequired, 0});
  DriverHealthDriver::Report Card;
  Card.Name = u"Kova NVMe SSD Controller";
  Card.Status = Health.Status;
  Card.AfterRepair = Health.AfterRepair;
  Card.Messages = {u"NVMe SSD: controller checked", u"NVMe SSD: namespace 1 ready"};
  if (!EFI_ERROR(Status)) {
    Status = m_nvmeHealth->Install();
  }
  if (!EFI_ERROR(Status)) {
    Status = m_nvmeHealth->AddController(Controller, Card);
  }
  if (EFI_ERROR(Status)) {
    M.Trace().Fault("sample board: the NVMe driver did not come up: %s", StatusToString(Status).c_str());
    return;
  }
  // May run much later, when a repair succeeds. It uses the disk through the member and is meant
  // for the same boot, to which disk and health driver both belong.
  auto NamespaceUp = [this, &M] {
    EFI_STATUS Up = m_nvme->Install();
    if (EFI_ERROR(Up)) {
      M.Trace().Fault("sample board: the NVMe SSD did not come up: %s", StatusToString(Up).c_str());
    }
  };
  if (Health.Status == EfiDriverHealthStatusHealthy) {
    NamespaceUp();
  } else {
    m_nvmeHealth->OnRepaired(Controller, NamespaceUp);
  }
}

std::vector<std::string> SampleBoard::HealthCalls() const {
  std::vector<std::string> Calls;
  // The NVMe driver's calls come first and then the LAN driver's, so the result is not in order of
  // time across the two. A driver that was not started is null and adds nothing.
  for (const DriverHealthDriver *Driver : {m_nvmeHealth, m_lanHealth}) {
    if (Driver != nullptr) {
      Calls.insert(Calls.end(), Driver->Calls().begin(), Driver->Calls().end());
    }
  }
  return Calls;
}

void SampleBoard::SeedVariables() {
  VariableStore &Vars = m_machine.Variables();
  // The board's switches: byte 7 shows the setup prompt under the logo.
  if (!Vars.Find(u"SIBoardItemControl", gBoardItemControlVariableGuid)) {
    std::vector<uint8_t> Items(kBoardItemControlSize, 0);
    Items[kBoardItemPromptByte] = 1;
    Vars.Seed(u"SIBoardItemControl", gBoardItemControlVariableGuid, kNvBsRt, Items);
  }
  // BootOrder marks a store that is already set up. If it exists, nothing below is written, so
  // options and settings changed in an earlier run are kept, even if one of the later variables is
  // missing.
  if (Vars.Find(u"BootOrder", gEfiGlobalVariableGuid)) {
    return;
  }
  // The short form a board's boot manager writes: the partition's HD
  // node first, expanded at every launch.
  auto OnDisk = [](const char16_t *File) {
    return DevicePathBuilder()
        .GptPartition(1, kDiskSignature, kSystemPartitionStart, kSystemPartitionSize)
        .FilePath(File)
        .Build();
  };
  const LoadOption Options[] = {
      {LOAD_OPTION_ACTIVE, u"Broken OS", OnDisk(u"\\EFI\\BROKEN\\LOADER.EFI"), {}},
      {LOAD_OPTION_ACTIVE, u"Sample OS", OnDisk(u"\\EFI\\SAMPLEOS\\LOADER.EFI"), {}},
      {LOAD_OPTION_ACTIVE, u"USB Stick", UsbStickShortPath(), {}},
      {LOAD_OPTION_ACTIVE, u"Onboard LAN", NetworkPath(), {}},
      {LOAD_OPTION_ACTIVE, u"Hard Drive", LegacyHardDiskPath(), {}},
      {LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Firmware Application",
       DevicePathBuilder().FirmwareVolume(gSampleBoardFlashGuid).FirmwareFile(gSampleBoardAppFileGuid).Build(), {}},
      // Last, behind every option the board boots: its drive comes up only
      // after its driver's repair.
      {LOAD_OPTION_ACTIVE, u"NVMe OS", NvmeLoaderPath(), {}},
  };
  // The list index plus one becomes the option number: "Broken OS" is Boot0001, "Sample OS"
  // Boot0002, up to "NVMe OS" as Boot0007. The order is 1 to 7, so the loader that gives up is
  // tried before the working one. Reordering the list renumbers the options.
  constexpr UINT16 kOptionCount = sizeof(Options) / sizeof(Options[0]);
  std::vector<UINT16> Order;
  for (UINT16 K = 0; K < kOptionCount; K++) {
    Vars.Seed(LoadOptionName("Boot", K + 1), gEfiGlobalVariableGuid, kNvBsRt, Options[K].Build());
    Order.push_back(K + 1);
  }
  Vars.Seed(u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, OptionNumberList(Order));
  // The platform starts these drivers itself: the options only give the
  // driver order its entries.
  const LoadOption Drivers[] = {
      {LOAD_OPTION_ACTIVE, u"Kova NVMe Driver",
       DevicePathBuilder().FirmwareVolume(gSampleBoardFlashGuid).FirmwareFile(kNvmeDriverFileGuid).Build(), {}},
      {LOAD_OPTION_ACTIVE, u"Kova LAN Driver",
       DevicePathBuilder().FirmwareVolume(gSampleBoardFlashGuid).FirmwareFile(kLanDriverFileGuid).Build(), {}},
  };
  std::vector<UINT16> DriverOrder;
  for (UINT16 K = 0; K < sizeof(Drivers) / sizeof(Drivers[0]); K++) {
    Vars.Seed(LoadOptionName("Driver", K + 1), gEfiGlobalVariableGuid, kNvBsRt, Drivers[K].Build());
    DriverOrder.push_back(K + 1);
  }
  Vars.Seed(u"DriverOrder", gEfiGlobalVariableGuid, kNvBsRt, OptionNumberList(DriverOrder));
  // One hard-disk group, the SATA disk first, then the data HDD: type
  // (u32), length (u16: 2 + 2 per device), the devices' BBS indexes.
  Vars.Seed(u"LegacyDevOrder", kLegacyDevOrderGuid, kNvBsRt,
            {BBS_HARDDISK, 0, 0, 0, 6, 0, static_cast<uint8_t>(kBbsSataDisk), 0, static_cast<uint8_t>(kBbsHdd), 0});
  // A 16-bit number of seconds, low byte first.
  Vars.Seed(u"Timeout", gEfiGlobalVariableGuid, kNvBsRt, {kTimeoutSeconds, 0});
  // The language the board's firmware ships with; firmware texts are
  // looked up in it.
  Vars.Seed(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, {'e', 'n', '-', 'U', 'S', 0});
  // As an earlier fan calibration left them: the CPU fan calibrated on PWM
  // (flag 2) down to 25 %, the chassis fan on DC (flag 1) down to 45 %.
  Vars.Seed(u"FanCalibrateFlag", gBoardSetupVarstoreGuid, kNvBsRt, {2, 0, 0, 0, 1, 0, 0, 0});
  Vars.Seed(u"FanCalibrateData", kFanCalibrateDataGuid, kNvBsRt, {25, 45});
}

// Runs at every power-on, also after a restart. Objects made with OwnForBoot belong to this boot,
// so the members pointing to them are assigned anew here and must not be kept from one boot to the
// next.
void SampleBoard::PowerOn(Machine &M) {
  if (m_options.Board.BootMode) {
    // The boot mode of the first power-on only; the hand-off list is
    // published again with it.
    M.Hobs().SetBootMode(M.BootCount() == 1 ? *m_options.Board.BootMode : BOOT_WITH_FULL_CONFIGURATION);
    PlatformScope Scope;
    M.InstallConfigurationTable(&gEfiHobListGuid, const_cast<void *>(M.Hobs().Build()));
  }
  // The languages of the setup driver's string packages, as a platform
  // publishes them at every power-on.
  const std::string Codes = kPlatformLangCodes;
  std::vector<uint8_t> Bytes(Codes.begin(), Codes.end());
  Bytes.push_back(0);
  // Lacks the non-volatile attribute and so does not last through a power-off, which is why it is
  // seeded here and not in SeedVariables.
  M.Variables().Seed(u"PlatformLangCodes", gEfiGlobalVariableGuid, kBsRt, Bytes);
  // A negative value leaves the stored record alone; zero and above are written at each power-on
  // and replace what the user saved in that byte.
  if (m_options.QuietBoot >= 0) {
    SetQuietBootByte(M, uint8_t(m_options.QuietBoot));
  }
  m_console = &M.OwnForBoot<Console>(m_options.Console);
  m_display = &M.OwnForBoot<Display>(m_options.Display);
  m_pointerSource = &M.OwnForBoot<PointerSource>(&m_pointer);
  AbsolutePointerConfig Touch;
  Touch.Feed = &m_pointer;
  // In screen pixels, up to the largest mode's.
  UINT32 Widest = 1;
  UINT32 Tallest = 1;
  for (const GraphicsMode &Mode : m_options.Display.Modes) {
    Widest = std::max(Widest, Mode.Width);
    Tallest = std::max(Tallest, Mode.Height);
  }
  Touch.MaxX = Widest - 1;
  Touch.MaxY = Tallest - 1;
  m_absolutePointer = &M.OwnForBoot<AbsolutePointer>(Touch);
  m_hiiDatabase = &M.OwnForBoot<HiiDatabase>();
  m_hiiString = &M.OwnForBoot<HiiString>(*m_hiiDatabase);
  m_hiiFont = &M.OwnForBoot<HiiFont>(*m_hiiString);
  m_hiiConfigRouting = &M.OwnForBoot<HiiConfigRouting>(*m_hiiDatabase);
  m_flashVolume = &M.OwnForBoot<FirmwareVolume>(M, m_flash);
  m_sataDisk = &M.OwnForBoot<BlockDevice>(M, SataDiskConfig());
  // Both drives go through their power-on before the disks are created, so that a disk asking
  // whether it is locked sees the state of this power cycle.
  m_ssdSecurity.PowerOn();
  m_hddSecurity.PowerOn();
  m_hdd = &M.OwnForBoot<BlockDevice>(M, HddConfig());
  DiskInfo &HddInfo = M.OwnForBoot<DiskInfo>(M, kHddPort, 0xFFFF, HddIdentify());
  m_usbStick = &M.OwnForBoot<BlockDevice>(M, UsbStickConfig());
  NetworkBootConfig Lan;
  Lan.Label = "Onboard LAN";
  Lan.Path = NetworkPath();
  Lan.BootImage = ImageManager::OsLoaderFile(OsLoader::TakesOver);
  m_network = &M.OwnForBoot<NetworkBootDevice>(M, Lan);
  UnicodeCollation &Collation = M.OwnForBoot<UnicodeCollation>(M);
  m_readyToBoot = &M.OwnForBoot<ReadyToBootRecorder>(M);
  BoardInterfaces &Board = M.OwnForBoot<BoardInterfaces>(M, !m_options.Board.TpmAbsent);
  m_boardInterfaces = &Board;
  // Set, like the recovery folder and the version record, before the interfaces are installed in
  // the step table, so that their first users already see the final values.
  if (m_options.Board.PendingReset) {
    Board.SetPendingReset(&m_pendingReset);
  }
  Board.SetRecoveryFolder(
      std::u16string(m_options.Board.RecoveryFolder.begin(), m_options.Board.RecoveryFolder.end()));
  // After a flash the board reports the new image's version, as real firmware would following the
  // restart.
  if (m_boardFlash->HasFlashed()) {
    Board.SetRecord(PLATFORM_DATA_VERSION_RECORD, FlashedVersionRecord(m_boardFlash->Flashed()));
  }
  BoardPostMessages &PostMessages = M.OwnForBoot<BoardPostMessages>(M, Board);
  BoardEngineAccessClient &AccessClient = M.OwnForBoot<BoardEngineAccessClient>(M);
  // The platform's own browser, until the setup driver replaces it.
  m_formBrowser = &M.OwnForBoot<BoardFormBrowser>(M);
  m_hardwareMonitor = &M.OwnForBoot<BoardHardwareMonitor>(M);
  // The callback runs before the monitor is installed and before the health drivers look at its
  // PCI bus, so functions added there are found by them.
  if (m_options.PrepareHardwareMonitor) {
    m_options.PrepareHardwareMonitor(*m_hardwareMonitor);
  }
  // The platform's section decoders and the running firmware's flash.
  M.OwnForBoot<SectionExtraction>(M).InstallLzma();
  m_boardFlash->PowerOn();
  // Entries of a braced list are evaluated from first to last, so the table's order is the
  // installation order. It matters: the disk info and the hardware monitor take handles that their
  // disks have only after their own Install. A failure does not stop the entries behind it; the
  // loop afterwards reports them.
  struct Step {
    const char *What;
    EFI_STATUS Status;
  } Steps[] = {
      {"display", m_display->Install()},  {"console", m_console->Install()},
      {"console tables", m_console->PublishInSystemTable()},
      {"HII database", m_hiiDatabase->Install()}, {"HII string", m_hiiString->Install()},
      {"HII font", m_hiiFont->Install()},  {"HII config routing", m_hiiConfigRouting->Install()},
      {"flash", m_flashVolume->Install()},
      {"SATA disk", m_sataDisk->Install()}, {"HDD", m_hdd->Install()},
      {"HDD disk info", HddInfo.Install(m_hdd->Handle())}, {"USB stick", m_usbStick->Install()},
      {"network", m_network->Install()},    {"collation", Collation.Install()},
      {"ready to boot", m_readyToBoot->Install()},
      {"board interfaces", Board.Install()}, {"post messages", PostMessages.Install()},
      {"engine access client", AccessClient.Install()},
      {"form browser", m_formBrowser->Install()},
      {"pointer source", m_pointerSource->Install()}, {"absolute pointer", m_absolutePointer->Install()},
      {"hardware monitor", m_hardwareMonitor->Install(m_sataDisk->Handle(), kSataLastBlock + 1)},
  };
  for (const Step &S : Steps) {
    if (EFI_ERROR(S.Status)) {
      M.Trace().Fault("sample board: %s did not come up: %s", S.What, StatusToString(S.Status).c_str());
    }
  }
  // The SATA driver binds the controller and names its drives.
  m_ahci = &M.OwnForBoot<AhciDriver>(M);
  // Comes after the step table because it needs the controller handle of the hardware monitor and
  // the handles of both disks. After an error the remaining calls are skipped and one fault is
  // traced.
  EFI_STATUS AhciStatus = m_ahci->Start(m_hardwareMonitor->SataController());
  if (!EFI_ERROR(AhciStatus)) {
    AhciStatus = m_ahci->AddDrive(m_sataDisk->Handle(), BoardHardwareMonitor::kSataDiskModel);
  }
  if (!EFI_ERROR(AhciStatus)) {
    AhciStatus = m_ahci->AddDrive(m_hdd->Handle(), kHddModel);
  }
  if (EFI_ERROR(AhciStatus)) {
    M.Trace().Fault("sample board: the SATA driver did not come up: %s", StatusToString(AhciStatus).c_str());
  }
  // Both drives offer ATA security; the HDD is locked while it has a
  // user password.
  m_driveSecurity = &M.OwnForBoot<DriveSecurityDriver>(M);
  // Port numbers follow the device paths: 0 for the SSD, kHddPort for the HDD. Both drives are
  // added before the driver is installed.
  EFI_STATUS SecurityStatus = m_driveSecurity->AddDrive(m_sataDisk->Handle(), 0, m_ssdSecurity, SsdIdentify());
  if (!EFI_ERROR(SecurityStatus)) {
    SecurityStatus = m_driveSecurity->AddDrive(m_hdd->Handle(), kHddPort, m_hddSecurity, HddIdentify());
  }
  if (!EFI_ERROR(SecurityStatus)) {
    SecurityStatus = m_driveSecurity->Install();
  }
  if (EFI_ERROR(SecurityStatus)) {
    M.Trace().Fault("sample board: the drive security driver did not come up: %s",
                    StatusToString(SecurityStatus).c_str());
  }
  // Drops the pointers of the previous boot. RegisterForms counts health drivers by testing the
  // members for null, so a stale one must not remain.
  m_nvme = nullptr;
  m_nvmeHealth = nullptr;
  StartNvmeHealthDriver(M);
  // Healthy unless the script says otherwise.
  m_lanHealth = nullptr;
  StartLanHealthDriver(M, m_options.Board.LanHealth.value_or(DriverHealthSetting{}));
  if (m_net != nullptr) {
    // The cards go with the boot's other devices.
    struct CardsOfBoot {
      sim::Network *Net;
      // Runs when the machine releases the objects of this boot. The network itself belongs to the
      // machine and would otherwise keep the cards into the next boot.
      ~CardsOfBoot() { Net->RemoveCards(); }
    };
    // The temporary on this line is destroyed at the end of the statement and removes cards as
    // well. The cards are therefore added after it and never before.
    M.OwnForBoot<CardsOfBoot>(CardsOfBoot{m_net});
    for (size_t K = 0; K < m_options.NetCards.size(); K++) {
      NetworkCardConfig Card;
      Card.Interface = m_options.NetCards[K];
      // The onboard LAN controller, then add-in cards behind root ports.
      Card.PciDevice = K == 0 ? kLanPciDevice : kAddInPciDevice;
      // Card 0 is the onboard controller at 1F.6; card 1 becomes 1C.0, card 2 becomes 1C.1 and so
      // on. A PCI device has eight functions, which limits the add-in cards to eight.
      Card.PciFunction = K == 0 ? kLanPciFunction : static_cast<UINT8>(K - 1);
      m_net->AddCard(Card);
    }
  }
  // After both health drivers, because the forms are given their number.
  RegisterForms(M);
  // The compatibility support comes up once the devices it lists have.
  m_legacyBios = &M.OwnForBoot<LegacyBios>(M, LegacyConfig());
  EFI_STATUS LegacyStatus = m_legacyBios->Install();
  if (EFI_ERROR(LegacyStatus)) {
    M.Trace().Fault("sample board: legacy BIOS did not come up: %s", StatusToString(LegacyStatus).c_str());
  }
  M.OwnForBoot<GraphicsConsole>(*m_console, *m_display);
  m_acpiTables = &M.OwnForBoot<AcpiTables>(M);
  // Chosen before the tables are installed in the loop below.
  if (m_options.Board.Acpi10Only) {
    m_acpiTables->PublishAcpi10Only();
  }
  SmbiosTables &Smbios = M.OwnForBoot<SmbiosTables>(M);
  BadgeImage Badge;
  Badge.Bytes = BadgeBmp();
  Badge.Attribute = EFI_BADGING_DISPLAY_ATTRIBUTE(kBadgePlacement);
  Badge.X = kBadgeMargin;
  Badge.Y = kBadgeMargin;
  OemBadging &Badges = M.OwnForBoot<OemBadging>(M, std::vector<BadgeImage>{Badge});
  for (auto [What, Status] : {std::pair<const char *, EFI_STATUS>{"ACPI tables", m_acpiTables->Install()},
                              {"SMBIOS tables", Smbios.Install()},
                              {"OEM badging", Badges.Install()}}) {
    if (EFI_ERROR(Status)) {
      M.Trace().Fault("sample board: %s did not come up: %s", What, StatusToString(Status).c_str());
    }
  }
  // Cleared first, so that without the option the member is null and not a pointer from an earlier
  // boot.
  m_imagePackage = nullptr;
  if (m_options.ImagePackage) {
    m_imagePackage = &M.OwnForBoot<ImagePackageDriver>(M);
    EFI_STATUS PackageStatus = m_imagePackage->Install();
    if (EFI_ERROR(PackageStatus)) {
      M.Trace().Fault("sample board: the image package did not come up: %s", StatusToString(PackageStatus).c_str());
    }
  }
  // Drives plugged in before a restart are there again.
  m_usbDrives = &M.OwnForBoot<UsbDrives>(M);
  // The contents outlive the boot while the UsbDrives object does not, hence the new attachment. A
  // drive that fails here stays in the list and is tried again at the next power-on.
  for (VolumeContents &Volume : m_pluggedVolumes) {
    EFI_STATUS DriveStatus = m_usbDrives->Attach(Volume);
    if (EFI_ERROR(DriveStatus)) {
      M.Trace().Fault("sample board: drive \"%s\" did not come up: %s", Volume.Label.c_str(),
                      StatusToString(DriveStatus).c_str());
    }
  }
}

EFI_STATUS SampleBoard::AttachVolume(const std::string &Label, const std::string &HostFolder) {
  // Labels identify drives for DetachVolume, so a second drive with the same label is refused.
  for (const VolumeContents &Volume : m_pluggedVolumes) {
    if (Volume.Label == Label) {
      return EFI_ALREADY_STARTED;
    }
  }
  // Added to the list first because the drive is attached by reference to this element, which must
  // have its final address. If attaching fails, or no power-on has happened yet, the element is
  // taken out again.
  VolumeContents &Volume = m_pluggedVolumes.emplace_back();
  Volume.Label = Label;
  Volume.HostFolder = HostFolder;
  EFI_STATUS Status = m_usbDrives == nullptr ? EFI_NOT_READY : m_usbDrives->Attach(Volume);
  if (EFI_ERROR(Status)) {
    m_pluggedVolumes.pop_back();
  }
  return Status;
}

EFI_STATUS SampleBoard::DetachVolume(const std::string &Label) {
  for (auto It = m_pluggedVolumes.begin(); It != m_pluggedVolumes.end(); ++It) {
    if (It->Label == Label) {
      EFI_STATUS Status = m_usbDrives == nullptr ? EFI_NOT_READY : m_usbDrives->Detach(Label);
      if (!EFI_ERROR(Status)) {
        // The volume's files may still be open: its contents stay for the
        // boot's file system objects until power-off.
        m_detachedVolumes.splice(m_detachedVolumes.end(), m_pluggedVolumes, It);
      }
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}

void SampleBoard::RegisterForms(Machine &M) {
  m_forms = &M.OwnForBoot<BoardForms>(M, *m_hiiDatabase);
  // Rules go in before the drivers are installed. Several rules may name the same driver, and a
  // label that matches none is passed over without a message.
  for (const auto &[Label, Rule] : m_options.DriverRules) {
    for (const auto &Driver : m_forms->Drivers()) {
      if (Driver->Configuration().Label == Label) {
        Driver->AddRule(Rule);
      }
    }
  }
  // The driver-health form driver keeps the number of drivers that report
  // their health.
  const UINT16 HealthDrivers = static_cast<UINT16>((m_nvmeHealth != nullptr ? 1 : 0) + (m_lanHealth != nullptr ? 1 : 0));
  for (const auto &Driver : m_forms->Drivers()) {
    // The label is checked too, because the varstore id alone does not tell which driver a buffer
    // belongs to. The count is stored as two bytes, low byte first: both drivers give 2, 0.
    if (HiiFormsDriver::BufferStorage *Count = Driver->FindBuffer(kVarstoreDriverHealthCount);
        Count != nullptr && Driver->Configuration().Label == "driver health") {
      Count->Data = {static_cast<uint8_t>(HealthDrivers), static_cast<uint8_t>(HealthDrivers >> 8)};
    }
  }
  EFI_STATUS Status = m_forms->Install();
  if (EFI_ERROR(Status)) {
    M.Trace().Fault("sample board: the setup forms did not come up: %s", StatusToString(Status).c_str());
  }
  // The drivers of the previous boot are gone, so their pointers go before new ones are collected.
  m_packageDrivers.clear();
  for (size_t K = 0; K < m_options.ExtraPackageLists.size(); K++) {
    // A vendor node of its own for every list, so that configuration
    // strings reach the right driver.
    EFI_GUID PathGuid = kPackageDriverPathGuid;
    // List 0 keeps the base value 0xD7A40E00, list 1 gets 0xD7A40E01, and so on. Labels count from
    // 1, so the same lists are called "package list 1" and "package list 2".
    PathGuid.Data1 += static_cast<UINT32>(K);
    HiiFormsDriver::Config C;
    C.Label = "package list " + std::to_string(K + 1);
    C.DevicePath = DevicePathBuilder().HardwareVendor(PathGuid).Build();
    C.PackageList = m_options.ExtraPackageLists[K];
    HiiFormsDriver &Driver = M.OwnForBoot<HiiFormsDriver>(M, *m_hiiDatabase, C);
    Status = Driver.Install();
    if (EFI_ERROR(Status)) {
      M.Trace().Fault("sample board: %s was not registered: %s", C.Label.c_str(), StatusToString(Status).c_str());
    }
    // Added even when Install failed, so that entry K still belongs to package list K.
    m_packageDrivers.push_back(&Driver);
  }
}

void SampleBoard::Boot() {
  // A new boot manager for each call, replacing the one before. The callbacks are set before Run,
  // which starts from the setup driver's path in the flash and the stored load options.
  m_bootManager = std::make_unique<BootManager>(m_machine);
  m_bootManager->SetPostPhase(m_postPhaseOver);
  m_bootManager->SetApplicationWork(m_applicationWork);
  m_bootManager->Run(DriverPath(), m_driverLoadOptions);
}

}  // namespace sim
