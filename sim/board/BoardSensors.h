// The sample board's sensor and inventory interfaces: processor
// information, the sensor interface (temperatures, fan speeds, rails),
// memory voltage and the ten voltage readouts, the processor brand, the
// memory-module records of the two DIMMs, the PCIe port record and the
// board register interface. Each can be left out or made to answer an
// error, for a test.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Protocol/BoardRegister.h"
#include "platform/Protocol/BoardSensors.h"
#include "sim/Machine.h"

namespace sim {

class BoardSensors {
 public:
  enum class Part { ProcessorInfo, Sensor, MemoryVoltage, Readouts, Brand, MemoryModule, PciePort, BoardRegister };
  enum class Mode { Present, Missing, Error };

  explicit BoardSensors(Machine &M);
  ~BoardSensors();
  // Installs every part that is not missing.
  EFI_STATUS Install();
  void SetMode(Part Which, Mode How) { m_modes[Which] = How; }
  Mode ModeOf(Part Which) const;

  // A sensor value (tenths of a degree and RPM for the first member, mV
  // for the second), set or ramped linearly over virtual time.
  void Set(uint16_t Code, double Value);
  void Ramp(uint16_t Code, double From, double To, Ticks Start, Ticks Duration);
  double Value(uint16_t Code) const { return ValueAt(Code, m_machine.Now()); }
  double ValueAt(uint16_t Code, Ticks At) const;
  // The fan speed codes come from the fan controller.
  void SetFanSpeedSource(std::function<uint32_t(uint16_t Code)> Source) { m_fanSpeed = std::move(Source); }

  // The memory voltage as a reading of its own, so that it can ramp.
  static constexpr uint16_t kMemoryVoltageCode = 0xFFFF;

  PROCESSOR_INFORMATION Processor = {3700, 1000, 37000, 3200, 16384};
  // Used until a reading of kMemoryVoltageCode is set.
  uint32_t MemoryMillivolts = 1200;
  // Millivolts of the readouts by question id (2002 is the memory voltage).
  std::map<uint16_t, uint32_t> Readouts = {{1894, 1100}, {1920, 1050}, {2005, 1005}, {2008, 950},
                                           {2011, 1800}, {2015, 2500}, {2023, 1000}, {2025, 900}};
  std::string Brand = "Kova Q7 3700X 8-Core Processor";
  std::vector<std::optional<MEMORY_MODULE_RECORD>> Modules;
  std::vector<UINT8> PortRecord = std::vector<UINT8>(32, 0);
  uint8_t PlatformKind = 2;
  uint8_t CpuTemperatureOffset = 0;

  static MEMORY_MODULE_RECORD Module(const std::u16string &Name, uint64_t SizeMb, uint32_t SpeedMhz);
  void SetBridgeIndex(uint8_t Index) { PortRecord[PCIE_PORT_BRIDGE_INDEX_OFFSET] = Index; }

 private:
  friend struct BoardSensorServices;
  struct Reading {
    double From, To;
    Ticks Start, Duration;
  };

  Machine &m_machine;
  std::map<Part, Mode> m_modes;
  std::map<uint16_t, Reading> m_readings;
  std::function<uint32_t(uint16_t)> m_fanSpeed;
  PCIE_PORT_INTERFACE m_pciePort = {};
  PROCESSOR_BRAND_RECORD m_brandRecord = {};
  PROCESSOR_BRAND_INTERFACE m_brand = {};
  BOARD_SENSOR_INTERFACE m_sensor = {};
  MEMORY_MODULE_INTERFACE m_modules = {};
  BOARD_REGISTER_INTERFACE m_registers = {};
  std::vector<VOLTAGE_READOUT_INTERFACE> m_readouts;
};

}  // namespace sim
