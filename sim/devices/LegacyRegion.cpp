/*
 * Backs the legacy region with a byte vector that memory-mapped accesses and Copy share. Copy
 * hands out space upwards from m_next and nothing gives it back. The access handlers capture this,
 * so the object must stay in place for as long as the mapping is used.
 */
#include "sim/devices/LegacyRegion.h"

#include <cstring>

#include "sim/devices/Hardware.h"

namespace sim {

LegacyRegion::LegacyRegion(Machine &M) : m_memory(kSize, 0) {
  M.Hw().MapMmio(
      kBase, kSize,
      [this](uint64_t Address, uint8_t Width) -> uint64_t {
        uint64_t Value = 0;
        uint64_t Offset = Address - kBase;
        // An access running over the end is cut short: 4 bytes at offset 0x1FFFE copy only 2, and
        // the rest of Value stays 0.
        std::memcpy(&Value, &m_memory[Offset], Offset + Width <= kSize ? Width : kSize - Offset);
        return Value;
      },
      [this](uint64_t Address, uint8_t Width, uint64_t Value) {
        uint64_t Offset = Address - kBase;
        std::memcpy(&m_memory[Offset], &Value, Offset + Width <= kSize ? Width : kSize - Offset);
      });
}

uint64_t LegacyRegion::Copy(const void *Data, size_t Length, size_t Alignment) {
  uint64_t Align = Alignment == 0 ? 1 : Alignment;
  // Rounds up to a multiple of Align: 0xE0005 with alignment 16 becomes 0xE0010. A failed copy
  // leaves m_next unchanged.
  uint64_t At = (m_next + Align - 1) / Align * Align;
  if (Data == nullptr || At < kBase || At + Length > kBase + kSize) {
    return 0;
  }
  std::memcpy(&m_memory[At - kBase], Data, Length);
  m_next = At + Length;
  return At;
}

std::vector<uint8_t> LegacyRegion::Bytes(uint64_t Address, size_t Length) const {
  if (Address < kBase || Address + Length > kBase + kSize) {
    return {};
  }
  auto Start = m_memory.begin() + static_cast<std::ptrdiff_t>(Address - kBase);
  return std::vector<uint8_t>(Start, Start + static_cast<std::ptrdiff_t>(Length));
}

}  // namespace sim
