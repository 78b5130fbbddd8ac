// The machine's buses below the firmware: I/O ports, memory-mapped
// registers, model-specific registers, CPUID and the time-stamp counter.
// Firmware reaches them through the base library's IoLib and CpuLib,
// whose host build finds this table in the configuration table.
//
// Ports with a device behind them: 0x64 keyboard-controller status (its
// value scriptable), 0x80 post codes (recorded), 0x70/0x71 and 0x72/0x73
// CMOS (battery-backed: kept across restarts), 0xCF9 reset control (a
// write with bit 2 resets the machine; bit 3 makes it a full, cold reset).
// Other ports read all ones.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/Host/HostHal.h"
#include "sim/Machine.h"

namespace sim {

class Hardware {
 public:
  explicit Hardware(Machine &M);

  using PortRead = std::function<uint32_t(uint16_t Port, uint8_t Width)>;
  using PortWrite = std::function<void(uint16_t Port, uint8_t Width, uint32_t Value)>;
  // A device on ports First..Last for the current boot.
  void MapPorts(uint16_t First, uint16_t Last, PortRead Read, PortWrite Write);

  uint64_t IoRead(UINTN Port, UINT8 Width);
  void IoWrite(UINTN Port, UINT8 Width, uint64_t Value);

  struct PortAccess {
    Ticks Time;
    uint16_t Port;
    uint8_t Width;
    bool Write;
    uint32_t Value;
  };
  // Accesses of the recorded ports (0x64, 0x80, 0xCF9 and any added).
  const std::vector<PortAccess> &PortLog() const { return m_portLog; }
  void RecordPort(uint16_t Port) { m_recorded.insert(Port); }
  std::vector<uint8_t> PostCodes() const;
  void SetKeyboardControllerStatus(uint8_t Value) { m_kbcStatus = Value; }
  uint8_t Cmos(uint16_t Bank, uint8_t Index) const { return Bank == 0 ? m_cmos0[Index & 0x7F] : m_cmos1[Index]; }
  void SetCmos(uint16_t Bank, uint8_t Index, uint8_t Value);

  using MmioRead = std::function<uint64_t(uint64_t Address, uint8_t Width)>;
  using MmioWrite = std::function<void(uint64_t Address, uint8_t Width, uint64_t Value)>;
  void MapMmio(uint64_t Base, uint64_t Size, MmioRead Read, MmioWrite Write);
  uint64_t ReadMmio(uint64_t Address, uint8_t Width);
  void WriteMmio(uint64_t Address, uint8_t Width, uint64_t Value);

  void SetMsr(uint32_t Index, uint64_t Value) { m_msrs[Index] = Value; }
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value);
  struct MsrAccess {
    uint32_t Index;
    bool Write;
    uint64_t Value;
  };
  const std::vector<MsrAccess> &MsrLog() const { return m_msrLog; }

  void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, std::array<uint32_t, 4> Registers);
  std::array<uint32_t, 4> Cpuid(uint32_t Leaf, uint32_t SubLeaf) const;

  // The counter runs at the configured rate with virtual time; each read
  // costs one tick so that a loop that only reads it makes progress.
  uint64_t ReadTsc();

  KOVA_HOST_HAL *HalTable() { return &m_hal; }

  // Per-boot devices go; the CMOS stays.
  void Reset();

 private:
  struct PortRange {
    uint16_t First, Last;
    PortRead Read;
    PortWrite Write;
  };
  struct MmioRange {
    uint64_t Base, Size;
    MmioRead Read;
    MmioWrite Write;
  };
  void Record(uint16_t Port, uint8_t Width, bool Write, uint32_t Value);
  void MapBuiltInPorts();

  Machine &m_machine;
  KOVA_HOST_HAL m_hal = {};
  std::vector<PortRange> m_ports;
  std::vector<MmioRange> m_mmio;
  std::set<uint16_t> m_recorded;
  std::vector<PortAccess> m_portLog;
  uint8_t m_kbcStatus = 0x1C;
  uint8_t m_cmosIndex0 = 0;
  uint8_t m_cmosIndex1 = 0;
  std::array<uint8_t, 128> m_cmos0 = {};
  std::array<uint8_t, 256> m_cmos1 = {};
  std::map<uint32_t, uint64_t> m_msrs;
  std::vector<MsrAccess> m_msrLog;
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> m_cpuid;
};

}  // namespace sim
