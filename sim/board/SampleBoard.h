// The sample board: the machine the simulator runs by default. A desktop
// mainboard with a console and a display, the setup driver and a firmware
// application in its flash, a GPT SATA disk whose system partition holds
// two OS loaders (one that fails, one that boots), a USB stick with a
// removable-media loader, an onboard network controller that boots over
// the network, compatibility support with a BBS table of its disks, and
// the boot options to match (among them a USB short-form path, a hidden
// application and a legacy hard-disk group).
//
// The board's contents (flash files, disks, the keyboard buffer) outlive a
// boot; its devices are built again at every power-on, the setup forms of
// its other drivers among them (BoardForms). Later parts of the board
// (sensors, fans, network) are added here as they come.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/BlockDevice.h"
#include "sim/drivers/AhciDriver.h"
#include "sim/drivers/BootManager.h"
#include "sim/drivers/DriveSecurityDriver.h"
#include "sim/drivers/DriverHealthDriver.h"
#include "sim/devices/AtaSecurity.h"
#include "sim/devices/DiskInfo.h"
#include "sim/devices/Console.h"
#include "sim/devices/Display.h"
#include "sim/devices/FileVolume.h"
#include "sim/devices/UsbDrives.h"
#include "sim/drivers/ImagePackage.h"
#include "sim/drivers/OemBadging.h"
#include "sim/services/AcpiTables.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/HiiConfigRouting.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/devices/KeyQueue.h"
#include "sim/devices/LegacyBios.h"
#include "sim/Machine.h"
#include "sim/devices/Network.h"
#include "sim/devices/NetworkBoot.h"
#include "sim/devices/Pointer.h"
#include "sim/services/ReadyToBoot.h"
#include "sim/drivers/UnicodeCollation.h"
#include "platform/Protocol/BoardPolicyInterfaces.h"
#include "sim/board/BoardFlash.h"
#include "sim/board/BoardSettings.h"
#include "sim/board/BoardFormBrowser.h"
#include "sim/board/BoardForms.h"

namespace sim {

class BoardHardwareMonitor;
class BoardInterfaces;

// The setup driver's firmware file in the board's flash.
inline constexpr EFI_GUID gSampleBoardDriverFileGuid = {
    0x9A9F6B43, 0x3C38, 0x4E1B, {0xB5, 0x9D, 0x2B, 0x7C, 0x19, 0x64, 0x0A, 0x51}};
inline constexpr EFI_GUID gSampleBoardFlashGuid = {
    0x5C0B7E2A, 0x61D4, 0x4A3F, {0x8E, 0x27, 0x90, 0x3B, 0x4C, 0xA1, 0x6D, 0x0E}};
// The firmware's own application (the hidden boot option) in the flash.
inline constexpr EFI_GUID gSampleBoardAppFileGuid = {
    0x2D7E4C19, 0x8B53, 0x4F0A, {0x9C, 0x61, 0x1E, 0xA4, 0x37, 0xD2, 0x58, 0xB6}};

struct SampleBoardOptions {
  // The setup driver module; empty: kova-driver.so beside the running
  // executable.
  std::string DriverModule;
  ConsoleConfig Console;
  DisplayConfig Display;
  // Package lists registered at every power-on besides the board's own
  // forms, each as if a driver of its own had installed it (exported
  // lists, checked by the caller).
  std::vector<std::vector<uint8_t>> ExtraPackageLists;
  // How board drivers answer callbacks: {driver label, rule}, given to
  // the driver of that label at every power-on.
  std::vector<std::pair<std::string, HiiFormsDriver::Rule>> DriverRules;
  // The vendor image-package interface with the setup's package; false
  // leaves it out.
  bool ImagePackage = true;
  // Called at every power-on before the hardware monitor's devices come up
  // (to leave an interface out or make it fail, for a test).
  std::function<void(BoardHardwareMonitor &)> PrepareHardwareMonitor;
  // Byte 80 of "ZORVLOSetup" at every power-on (0 text post screen, 1 the
  // quiet-boot logo, 2 the logo at the display's native mode); -1 leaves
  // the store as it is.
  int QuietBoot = -1;
  // A file of the user's in place of the board's quiet-boot logo; empty:
  // the board's own.
  std::vector<uint8_t> QuietBootLogo;
  // Network cards over these veth interfaces, in order; the first is the
  // onboard LAN controller.
  std::vector<std::string> NetCards;
  NetworkOptions Network;
  // A host folder whose files the USB stick also serves; empty: none.
  std::string UsbFolder;
  // The script's "board" lines.
  BoardSettings Board;
};

class SampleBoard {
 public:
  SampleBoard(Machine &M, const SampleBoardOptions &Options = SampleBoardOptions());

  // Writes the board's boot options, time-out and language into the
  // variable store unless it already holds a "BootOrder" (a store from an
  // earlier run).
  void SeedVariables();

  // One power-on after the devices are up: the boot manager loads the
  // setup driver and runs its boot flow. Ends in a halt.
  [[noreturn]] void Boot();

  // Platform work that holds every boot flow back until Over() (the
  // script's post steps).
  void SetPostPhase(std::function<bool()> Over) { m_postPhaseOver = std::move(Over); }
  void SetApplicationWork(std::function<void(EFI_HANDLE)> Work) { m_applicationWork = std::move(Work); }
  // The bytes of the driver image's load options at every boot (none when
  // empty).
  void SetDriverLoadOptions(std::vector<uint8_t> Bytes);

  // A USB drive with the label plugged in now, serving the host folder;
  // it stays plugged across restarts until pulled. EFI_ALREADY_STARTED
  // when a drive with the label is plugged in already.
  EFI_STATUS AttachVolume(const std::string &Label, const std::string &HostFolder);
  EFI_STATUS DetachVolume(const std::string &Label);
  UsbDrives *CurrentUsbDrives() const { return m_usbDrives; }
  ImagePackageDriver *CurrentImagePackage() const { return m_imagePackage; }

  KeyQueue &Keys() { return m_keys; }
  // The mouse: its reports reach the pointer source and the absolute
  // pointer of whichever boot is running.
  PointerFeed &Pointer() { return m_pointer; }
  // Every Blt call of the run, over all boots.
  BltLog &Blts() { return m_blts; }
  PointerSource *CurrentPointerSource() const { return m_pointerSource; }
  AbsolutePointer *CurrentAbsolutePointer() const { return m_absolutePointer; }
  Console *CurrentConsole() const { return m_console; }
  Display *CurrentDisplay() const { return m_display; }
  HiiDatabase *CurrentHiiDatabase() const { return m_hiiDatabase; }
  HiiString *CurrentHiiString() const { return m_hiiString; }
  HiiFont *CurrentHiiFont() const { return m_hiiFont; }
  // The other drivers' forms of this power-on.
  BoardForms *CurrentForms() const { return m_forms; }
  const std::vector<HiiFormsDriver *> &CurrentPackageDrivers() const { return m_packageDrivers; }
  HiiConfigRouting *CurrentHiiConfigRouting() const { return m_hiiConfigRouting; }
  // The platform's own Form Browser 2, which the setup driver removes.
  BoardFormBrowser *CurrentFormBrowser() const { return m_formBrowser; }
  // The board's flash interface and the flash drivers of images.
  BoardFlash &FlashInterface() { return *m_boardFlash; }
  static std::string FlashedVersionRecord(const FlashDriverSpec &Spec);
  FirmwareVolume *CurrentFlashVolume() const { return m_flashVolume; }
  FirmwareVolumeContents &Flash() { return m_flash; }
  VolumeContents &Disk() { return m_disk; }
  VolumeContents &UsbStick() { return m_usb; }
  BlockDevice *CurrentSataDisk() const { return m_sataDisk; }
  // The data HDD on port 1 with ATA security, its file system on its one
  // partition, and the security state it keeps across restarts.
  BlockDevice *CurrentHdd() const { return m_hdd; }
  VolumeContents &HddVolume() { return m_hddVolume; }
  AtaSecurity &HddSecurity() { return m_hddSecurity; }
  AtaSecurity &SsdSecurity() { return m_ssdSecurity; }
  DriveSecurityDriver *CurrentDriveSecurity() const { return m_driveSecurity; }
  static std::vector<uint8_t> HddPath();
  static std::vector<uint8_t> HddIdentify();
  static std::vector<uint8_t> SsdIdentify();
  static constexpr const char *kHddModel = "Kova Sample HDD";
  // The SATA driver of the current boot: it holds the controller's PCI I/O.
  AhciDriver *CurrentAhciDriver() const { return m_ahci; }
  // Every repair and reconnect the Driver Health drivers saw this boot.
  std::vector<std::string> HealthCalls() const;
  // The sensors, PCI space, memory and fan controllers of the current boot.
  BoardHardwareMonitor *HardwareMonitor() const { return m_hardwareMonitor; }
  BlockDevice *CurrentUsbStick() const { return m_usbStick; }
  // The NVMe SSD of the current boot (its handles are there only once its
  // driver is Healthy) and the driver that reports on its controller.
  BlockDevice *CurrentNvme() const { return m_nvme; }
  DriverHealthDriver *CurrentNvmeHealth() const { return m_nvmeHealth; }
  DriverHealthDriver *CurrentLanHealth() const { return m_lanHealth; }
  VolumeContents &NvmeVolume() { return m_nvmeVolume; }
  NetworkBootDevice *CurrentNetwork() const { return m_network; }
  // The network of the cards; null without --net-card.
  sim::Network *Net() const { return m_net; }
  LegacyBios *CurrentLegacyBios() const { return m_legacyBios; }
  AcpiTables *CurrentAcpiTables() const { return m_acpiTables; }
  BoardInterfaces *CurrentBoardInterfaces() const { return m_boardInterfaces; }
  ReadyToBootRecorder *CurrentReadyToBoot() const { return m_readyToBoot; }
  EFI_HANDLE DriverImage() const { return m_bootManager ? m_bootManager->DriverImage() : nullptr; }
  std::vector<uint8_t> DriverPath() const;

  // Device paths of the board's volumes and devices.
  static std::vector<uint8_t> SataDiskPath();
  static std::vector<uint8_t> DiskPartitionPath();
  static std::vector<uint8_t> UsbStickPath();
  static std::vector<uint8_t> NetworkPath();
  // The NVMe SSD: its controller, its namespace and the full path of its
  // OS loader (boot option "NVMe OS").
  static std::vector<uint8_t> NvmeControllerPath();
  static std::vector<uint8_t> NvmeNamespacePath();
  static std::vector<uint8_t> NvmeLoaderPath();
  // The boot options' paths of the USB stick and the legacy group.
  static std::vector<uint8_t> UsbStickShortPath();
  static std::vector<uint8_t> LegacyHardDiskPath();

  // The USB stick's identity.
  static constexpr UINT16 kUsbVendorId = 0x4B56;
  static constexpr UINT16 kUsbProductId = 0x5301;
  static constexpr const char16_t *kUsbSerialNumber = u"KV5301A0001337";
  // Indexes into the BBS table.
  static constexpr UINT16 kBbsSataDisk = 1;
  static constexpr UINT16 kBbsUsbStick = 2;
  static constexpr UINT16 kBbsNetwork = 3;
  // The data HDD, the hard-disk group's second device.
  static constexpr UINT16 kBbsHdd = 4;
  static std::string DefaultDriverModule();
  // A module beside the running executable (or the simulator's folder).
  static std::string ModuleBesideExecutable(const std::string &Name);

 private:
  void PowerOn(Machine &M);
  void RegisterForms(Machine &M);
  void RegisterLoaders();
  DiskConfig SataDiskConfig();
  DiskConfig UsbStickConfig();
  DiskConfig HddConfig();
  LegacyBiosConfig LegacyConfig() const;

  Machine &m_machine;
  SampleBoardOptions m_options;
  KeyQueue m_keys;
  PointerFeed m_pointer;
  BltLog m_blts{false};
  FirmwareVolumeContents m_flash;
  VolumeContents m_disk;
  VolumeContents m_usb;
  VolumeContents m_hddVolume;
  AtaSecurity m_ssdSecurity;
  AtaSecurity m_hddSecurity;
  PENDING_RESET_RECORD m_pendingReset = {};
  Console *m_console = nullptr;
  Display *m_display = nullptr;
  PointerSource *m_pointerSource = nullptr;
  AbsolutePointer *m_absolutePointer = nullptr;
  BlockDevice *m_sataDisk = nullptr;
  AhciDriver *m_ahci = nullptr;
  BlockDevice *m_hdd = nullptr;
  DriveSecurityDriver *m_driveSecurity = nullptr;
  DriverHealthDriver *m_lanHealth = nullptr;
  DriverHealthDriver *m_nvmeHealth = nullptr;
  BlockDevice *m_nvme = nullptr;
  VolumeContents m_nvmeVolume;
  void StartNvmeHealthDriver(Machine &M);
  DiskConfig NvmeConfig();
  void StartLanHealthDriver(Machine &M, const DriverHealthSetting &Health);
  BoardHardwareMonitor *m_hardwareMonitor = nullptr;
  BlockDevice *m_usbStick = nullptr;
  NetworkBootDevice *m_network = nullptr;
  sim::Network *m_net = nullptr;
  LegacyBios *m_legacyBios = nullptr;
  AcpiTables *m_acpiTables = nullptr;
  BoardInterfaces *m_boardInterfaces = nullptr;
  ReadyToBootRecorder *m_readyToBoot = nullptr;
  FirmwareVolume *m_flashVolume = nullptr;
  HiiDatabase *m_hiiDatabase = nullptr;
  HiiString *m_hiiString = nullptr;
  HiiFont *m_hiiFont = nullptr;
  BoardForms *m_forms = nullptr;
  std::vector<HiiFormsDriver *> m_packageDrivers;
  HiiConfigRouting *m_hiiConfigRouting = nullptr;
  BoardFormBrowser *m_formBrowser = nullptr;
  // The drives plugged in at run time, in order.
  std::list<VolumeContents> m_pluggedVolumes;
  std::list<VolumeContents> m_detachedVolumes;
  UsbDrives *m_usbDrives = nullptr;
  ImagePackageDriver *m_imagePackage = nullptr;
  std::unique_ptr<BootManager> m_bootManager;
  std::function<bool()> m_postPhaseOver;
  std::function<void(EFI_HANDLE)> m_applicationWork;
  std::vector<uint8_t> m_driverLoadOptions;
  BoardFlash *m_boardFlash = nullptr;
};

}  // namespace sim
