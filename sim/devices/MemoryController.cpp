/*
 * Answers configuration-space accesses on three PCI functions from in-memory maps, so a hardware
 * monitor finds a plausible memory controller. The channel select written on function 1 decides
 * which channel's map function 2 reads, while device 0 function 0 exposes a separate index/data
 * pair. The setters and the models share the same maps, so a value set at any time shows on the
 * next read.
 */
#include "sim/devices/MemoryController.h"

namespace sim {

namespace {
constexpr uint16_t kChannelSelect = 0x10C;
constexpr uint16_t kPopulation0 = 0x40, kPopulation1 = 0x48;
constexpr uint16_t kIndirectIndex = 0x98, kIndirectData = 0x9C;
constexpr uint16_t kSmnIndex = 0xB8, kSmnData = 0xBC;
constexpr uint32_t kReady = 0x80000000;
constexpr uint32_t kSmnPopulationLow = 0x50200, kSmnPopulationHigh = 0x150200;
}  // namespace

MemoryController::MemoryController(PciBus &Bus) {
  Bus.AddFunction({0, 0x18, 1}, 0x14611022, 0x06, 0x00);
  Bus.AddFunction({0, 0x18, 2}, 0x14621022, 0x06, 0x00);
  if (!Bus.Has({0, 0, 0})) {
    Bus.AddFunction({0, 0, 0}, 0x14501022, 0x06, 0x00);
  }
  // The models capture this, so the controller must stay at one address for as long as the bus can
  // call them.
  Bus.SetModel(
      {0, 0x18, 1},
      [this](uint16_t Offset, uint8_t, uint32_t &Value) {
        if (Offset != kChannelSelect) {
          return false;
        }
        Value = m_select;
        return true;
      },
      [this](uint16_t Offset, uint8_t, uint32_t Value) {
        if (Offset != kChannelSelect) {
          return false;
        }
        m_select = Value;
        return true;
      });
  Bus.SetModel(
      {0, 0x18, 2},
      [this](uint16_t Offset, uint8_t, uint32_t &Value) {
        if (Offset < 0x10) {
          return false;
        }
        int Channel = SelectedChannel();
        if (Offset == kIndirectIndex) {
          m_indexPolls++;
          // The count starts again at each index write. With the default of 2, the first two reads
          // see counts 0 and 1 and stay unready; the third sees 2 and gets bit 31.
          bool Ready = m_readyAfter != kNever && m_pollsSinceIndex++ >= static_cast<unsigned>(m_readyAfter);
          Value = m_index | (Ready ? kReady : 0);
          return true;
        }
        if (Offset == kIndirectData) {
          // The channel is taken when the data is read, not when the index was written, so
          // changing the select in between changes the map consulted.
          auto It = m_indirect[Channel].find(m_index);
          Value = It == m_indirect[Channel].end() ? 0 : It->second;
          return true;
        }
        auto It = m_registers[Channel].find(Offset);
        Value = It == m_registers[Channel].end() ? 0 : It->second;
        return true;
      },
      [this](uint16_t Offset, uint8_t, uint32_t Value) {
        if (Offset == kIndirectIndex) {
          m_index = Value & ~kReady;
          m_pollsSinceIndex = 0;
          return true;
        }
        // Other writes from 0x10 up are accepted but dropped; only SetRegister and the population
        // methods change these registers.
        return Offset >= 0x10;
      });
  Bus.SetModel(
      {0, 0, 0},
      [this](uint16_t Offset, uint8_t, uint32_t &Value) {
        if (Offset == kSmnIndex) {
          Value = m_smnIndex;
          return true;
        }
        if (Offset == kSmnData) {
          auto It = m_smn.find(m_smnIndex);
          Value = It == m_smn.end() ? 0 : It->second;
          return true;
        }
        return false;
      },
      [this](uint16_t Offset, uint8_t, uint32_t Value) {
        if (Offset == kSmnIndex) {
          m_smnIndex = Value;
          return true;
        }
        if (Offset == kSmnData) {
          m_smn[m_smnIndex] = Value;
          return true;
        }
        return false;
      });
  SetPopulated(0, true);
  SetPopulated(1, true);
}

void MemoryController::SetPopulated(int Channel, bool Populated) {
  m_registers[Channel][kPopulation0] = Populated ? 0x00000001 : 0;
  m_registers[Channel][kPopulation1] = 0;
  // Kinds 2 and 5 keep channel A at the high address; the board's file
  // holds both words, and EmptyChannelB picks the one of its kind.
  m_smn[Channel == 0 ? kSmnPopulationHigh : kSmnPopulationLow] = Populated ? 0x1 : 0;
}

void MemoryController::EmptyChannelB(uint8_t PlatformKind) {
  m_registers[1][kPopulation0] = 0;
  m_registers[1][kPopulation1] = 0;
  bool HighFirst = PlatformKind == 2 || PlatformKind == 5;
  m_smn[HighFirst ? kSmnPopulationLow : kSmnPopulationHigh] = 0;
}

}  // namespace sim
