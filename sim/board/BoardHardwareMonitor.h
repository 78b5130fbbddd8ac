// What the hardware monitor finds on the sample board: its PCI space with
// the SATA controller behind the bridge at 0:8.1, the M.2 socket's bridge
// at 0:1.3 with the chipset's controller and an AHCI add-on card behind
// it, the memory controller, the board's sensors and the fan controller
// whose fans follow the programmed curves, and the drives that carry Disk
// Info at those places.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/BoardSensors.h"
#include "sim/devices/DiskInfo.h"
#include "sim/devices/FanController.h"
#include "sim/devices/MemoryController.h"
#include "sim/devices/PciBus.h"

namespace sim {

class BoardHardwareMonitor {
 public:
  explicit BoardHardwareMonitor(Machine &M);
  // The board's SATA disk (on port 0) gets Disk Info with its block count.
  EFI_STATUS Install(EFI_HANDLE SataDisk = nullptr, uint64_t SataBlocks = 0);

  PciBus &Pci() { return m_pci; }
  // The board's SATA controller (1:0.2 behind the bridge at 0:8.1), with
  // its PCI I/O once installed.
  static constexpr PciBus::Location kSataController = {1, 0, 2};
  static std::vector<UINT8> SataControllerPath();
  EFI_HANDLE SataController() const { return m_pci.PciIoHandle(kSataController); }
  static constexpr const char *kSataDiskModel = "Kova Sample SSD";
  MemoryController &Memory() { return m_memory; }
  BoardSensors &Sensors() { return m_sensors; }
  FanController &Fans() { return m_fans; }
  // A script's "sensor" step: a value or a ramp from now (degrees C or mV).
  bool SetSensor(const std::string &Name, double From, double To, double Seconds);

 private:
  void AddDrive(std::vector<UINT8> Path, uint32_t Port, std::vector<uint8_t> Identify);

  Machine &m_machine;
  PciBus m_pci;
  MemoryController m_memory;
  BoardSensors m_sensors;
  FanController m_fans;
  std::vector<std::vector<UINT8>> m_paths;
  std::vector<std::unique_ptr<DiskInfo>> m_drives;
};

}  // namespace sim
