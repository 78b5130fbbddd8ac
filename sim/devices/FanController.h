// The board's fan controller: three banks of 256 byte registers behind the
// fan-register interface and the chipset's drive-select registers of the
// chassis fan (bit 3 of 0xFEC30000 and 0xFEC30008). Every access goes into
// an ordered log. A curve model reads the registers every 0.5 s of virtual
// time and sets each fan's duty from its temperature (fan 1 the CPU, fan 2
// the board); each fan's speed follows its duty with a lag.
//
// The model's reading of fan n's registers (A(k) = bank 0, 0x60 + 8(n-1) +
// k; B(k) = bank 2, 0x10 + 16(n-1) + k; enable bank 0, 0x14 + n):
//   enable bit 7 clear: the fan runs at A(3);
//   below A(1) the duty is A(3), or 0 when A(0) bit 7 is clear and the
//   temperature is below A(0) (fan off);
//   from A(1) it rises by A(4) bits 0-6 eighths of a step per degree; from
//   B(0), when B(1) bit 7 is set, the slope changes by B(1) bits 0-6 read
//   as a signed 7-bit number; from A(2) it is 255.
// The latch is recorded, not required.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/Protocol/FanRegister.h"
#include "sim/Machine.h"

namespace sim {

class FanController {
 public:
  static constexpr size_t kFans = 2;
  static constexpr Ticks kStep = kTicksPerSecond / 2;
  static constexpr size_t kMaxFanLog = 256;

  struct Access {
    Ticks Time;
    bool Write;
    bool DriveSelect;  // an MMIO access of the drive-select registers
    uint8_t Bank;
    uint8_t Register;
    uint32_t Value;
    uint64_t Address;
  };
  struct FanLogEntry {
    Ticks Time;
    unsigned Fan;  // 1 or 2
    double Temperature;
    unsigned Duty;
    unsigned Rpm;
  };
  struct Fan {
    unsigned TopRpm;
    bool Dc;            // a three-pin fan
    unsigned StallDuty; // below it a DC fan stops
    double Temperature = 0;
    unsigned Duty = 0;
    double Rpm = 0;
  };
  // Degrees C of the fan's temperature input at a time.
  using TemperatureSource = std::function<double(unsigned Fan, Ticks At)>;

  FanController(Machine &M, TemperatureSource Temperature);
  ~FanController();
  // Installs the interface and maps the drive-select registers; the board's
  // own curve runs from power-on.
  EFI_STATUS Install();
  void SetMissing(bool Missing) { m_missing = Missing; }

  // Brings the model up to the current time.
  void Update();
  const Fan &FanState(unsigned Fan);
  unsigned Speed(unsigned Fan);
  // The drive of fan 2: true DC (bit 3 of 0xFEC30000 set).
  bool ChassisDcDrive() const { return (m_driveSelect[0] & 0x8) != 0; }
  uint8_t Register(uint8_t Bank, uint8_t Index) const { return m_banks[Bank % 3][Index]; }

  const std::vector<Access> &Log() const { return m_log; }
  size_t WriteCount() const;
  const std::vector<FanLogEntry> &FanLog() const { return m_fanLog; }
  std::string FormatAccess(const Access &A) const;

 private:
  friend struct FanControllerServices;
  unsigned CurveDuty(unsigned Fan, double Temperature) const;
  void Step(Ticks At);
  void PowerOnCurve();

  Machine &m_machine;
  TemperatureSource m_temperature;
  std::array<std::array<uint8_t, 256>, 3> m_banks = {};
  std::array<uint32_t, 2> m_driveSelect = {0x8, 0x0};
  std::array<Fan, kFans> m_fans;
  std::vector<Access> m_log;
  std::vector<FanLogEntry> m_fanLog;
  Ticks m_lastStep = 0;
  bool m_started = false;
  bool m_missing = false;
  FAN_REGISTER_INTERFACE m_interface = {};
};

}  // namespace sim
