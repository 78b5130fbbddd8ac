// The memory controller's registers as the hardware monitor reads them:
// on bus 0 device 0x18, function 1 holds the channel select (bits 0-2 of
// 0x10C: channel A all clear, channel B bit 0), function 2 the per-channel
// registers (population words at 0x40 and 0x48, the timing registers) and
// the indirect pair at 0x98 (index; bit 31 ready) and 0x9C (data). At
// device 0 function 0 the pair 0xB8/0xBC reads the system-management
// register file.
#pragma once

#include <map>

#include "sim/devices/PciBus.h"

namespace sim {

class MemoryController {
 public:
  static constexpr int kNever = -1;

  explicit MemoryController(PciBus &Bus);

  // A function-2 register of a channel (0 A, 1 B).
  void SetRegister(int Channel, uint16_t Offset, uint32_t Value) { m_registers[Channel][Offset] = Value; }
  void SetPopulated(int Channel, bool Populated);
  void SetIndirect(int Channel, uint32_t Index, uint32_t Value) { m_indirect[Channel][Index] = Value; }
  // Polls of the index register before its ready bit shows (kNever: never).
  void SetReadyAfterPolls(int Polls) { m_readyAfter = Polls; }
  void SetSmn(uint32_t Address, uint32_t Value) { m_smn[Address] = Value; }
  // An empty channel B: both population words and its system-management
  // population word cleared.
  void EmptyChannelB(uint8_t PlatformKind);

  int SelectedChannel() const { return (m_select & 1) != 0 ? 1 : 0; }
  unsigned IndexPolls() const { return m_indexPolls; }

 private:
  std::map<uint16_t, uint32_t> m_registers[2];
  std::map<uint32_t, uint32_t> m_indirect[2];
  std::map<uint32_t, uint32_t> m_smn;
  uint32_t m_select = 0;
  uint32_t m_index = 0;
  unsigned m_pollsSinceIndex = 0;
  unsigned m_indexPolls = 0;
  int m_readyAfter = 2;
  uint32_t m_smnIndex = 0;
};

}  // namespace sim
