// The platform's SMBIOS tables: a 2.x entry point ("_SM_", 31 bytes) in
// the configuration table over a small structure table (BIOS, system and
// baseboard information and the end record).
#pragma once

#include <vector>

#include "sim/Machine.h"

namespace sim {

class SmbiosTables {
 public:
  static constexpr size_t kEntryPointSize = 31;

  explicit SmbiosTables(Machine &M);
  EFI_STATUS Install();

  const std::vector<UINT8> &EntryPoint() const { return m_entryPoint; }
  const std::vector<UINT8> &Structures() const { return m_structures; }

 private:
  Machine &m_machine;
  std::vector<UINT8> m_entryPoint;
  std::vector<UINT8> m_structures;
};

}  // namespace sim
