// The legacy BIOS region 0xE0000-0xFFFFF as memory: reached through the
// machine's memory-mapped reads and writes, filled from the bottom by the
// board's legacy region interface at the alignment asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class LegacyRegion {
 public:
  static constexpr uint64_t kBase = 0xE0000;
  static constexpr uint64_t kSize = 0x20000;

  // Maps the range on the machine's current boot.
  explicit LegacyRegion(Machine &M);

  // Copies the bytes in at the next address of the alignment; 0 when they
  // do not fit.
  uint64_t Copy(const void *Data, size_t Length, size_t Alignment);
  std::vector<uint8_t> Bytes(uint64_t Address, size_t Length) const;

 private:
  std::vector<uint8_t> m_memory;
  uint64_t m_next = kBase;
};

}  // namespace sim
