// The hand-off block list the platform's early phase would leave: the
// phase hand-off table first (with the boot mode), then GUID extension and
// capsule HOBs, then the end marker. Published in the configuration table
// at every power-on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Pi/PiHob.h"

namespace sim {

class HobList {
 public:
  void SetBootMode(EFI_BOOT_MODE Mode) { m_bootMode = Mode; }
  EFI_BOOT_MODE BootMode() const { return m_bootMode; }
  void AddGuidHob(const EFI_GUID &Name, const void *Data, size_t Size);
  void AddCapsule(uint64_t BaseAddress, uint64_t Length);
  void Clear();
  // Builds the list; the pointer stays valid until the next Build.
  const void *Build();

 private:
  struct Extra {
    uint16_t Type;
    std::vector<uint8_t> Bytes;  // the HOB without its generic header
  };
  EFI_BOOT_MODE m_bootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<Extra> m_extras;
  std::vector<uint64_t> m_storage;  // 8-byte aligned
};

}  // namespace sim
