// The sample board: the machine the simulator runs by default. A desktop
// mainboard with a console and a display, the setup driver in its flash,
// a SATA disk with two OS loaders (one that fails, one that boots), a USB
// stick with a removable-media loader, and the boot options to match.
//
// The board's contents (flash files, disks, the keyboard buffer) outlive a
// boot; its devices are built again at every power-on. Later parts of the
// board (forms, sensors, fans, network) are added here as they come.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/BootManager.h"
#include "sim/Console.h"
#include "sim/Display.h"
#include "sim/FileVolume.h"
#include "sim/FirmwareVolume.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiFont.h"
#include "sim/HiiString.h"
#include "sim/KeyQueue.h"
#include "sim/Machine.h"

namespace sim {

// The setup driver's firmware file in the board's flash.
inline constexpr EFI_GUID gSampleBoardDriverFileGuid = {
    0x9A9F6B43, 0x3C38, 0x4E1B, {0xB5, 0x9D, 0x2B, 0x7C, 0x19, 0x64, 0x0A, 0x51}};
inline constexpr EFI_GUID gSampleBoardFlashGuid = {
    0x5C0B7E2A, 0x61D4, 0x4A3F, {0x8E, 0x27, 0x90, 0x3B, 0x4C, 0xA1, 0x6D, 0x0E}};

struct SampleBoardOptions {
  // The setup driver module; empty: kova-driver.so beside the running
  // executable.
  std::string DriverModule;
  ConsoleConfig Console;
  DisplayConfig Display;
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

  KeyQueue &Keys() { return m_keys; }
  Console *CurrentConsole() const { return m_console; }
  Display *CurrentDisplay() const { return m_display; }
  HiiDatabase *CurrentHiiDatabase() const { return m_hiiDatabase; }
  HiiString *CurrentHiiString() const { return m_hiiString; }
  HiiFont *CurrentHiiFont() const { return m_hiiFont; }
  FirmwareVolume *CurrentFlashVolume() const { return m_flashVolume; }
  FirmwareVolumeContents &Flash() { return m_flash; }
  VolumeContents &Disk() { return m_disk; }
  VolumeContents &UsbStick() { return m_usb; }
  EFI_HANDLE DriverImage() const { return m_bootManager ? m_bootManager->DriverImage() : nullptr; }
  std::vector<uint8_t> DriverPath() const;

  // Device paths of the board's volumes.
  static std::vector<uint8_t> DiskPartitionPath();
  static std::vector<uint8_t> UsbStickPath();
  static std::string DefaultDriverModule();

 private:
  void PowerOn(Machine &M);
  void RegisterLoaders();

  Machine &m_machine;
  SampleBoardOptions m_options;
  KeyQueue m_keys;
  FirmwareVolumeContents m_flash;
  VolumeContents m_disk;
  VolumeContents m_usb;
  Console *m_console = nullptr;
  Display *m_display = nullptr;
  FirmwareVolume *m_flashVolume = nullptr;
  HiiDatabase *m_hiiDatabase = nullptr;
  HiiString *m_hiiString = nullptr;
  HiiFont *m_hiiFont = nullptr;
  std::unique_ptr<BootManager> m_bootManager;
  std::function<bool()> m_postPhaseOver;
};

}  // namespace sim
