#include "sim/services/SmbiosTables.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/Guid/ConfigurationTables.h"

namespace sim {

namespace {

constexpr UINT8 kMajorVersion = 2;
constexpr UINT8 kMinorVersion = 8;
constexpr size_t kIntermediateOffset = 16;

UINT8 Sum(const UINT8 *Bytes, size_t Length) {
  UINT8 Total = 0;
  for (size_t K = 0; K < Length; K++) {
    Total = UINT8(Total + Bytes[K]);
  }
  return Total;
}

// One structure: its formatted part (type, length and handle first), then
// its strings, each ended by a zero, and the closing zero.
void AddStructure(std::vector<UINT8> &Table, std::vector<UINT8> Formatted, std::initializer_list<const char *> Strings) {
  Formatted[1] = UINT8(Formatted.size());
  Table.insert(Table.end(), Formatted.begin(), Formatted.end());
  for (const char *Text : Strings) {
    Table.insert(Table.end(), Text, Text + std::strlen(Text) + 1);
  }
  Table.push_back(0);
  if (Strings.size() == 0) {
    Table.push_back(0);
  }
}

}  // namespace

SmbiosTables::SmbiosTables(Machine &M) : m_machine(M) {
  // Type 0: vendor 1, version 2, release date 3.
  AddStructure(m_structures, {0, 0, 0x00, 0x00, 1, 2, 0x00, 0xF0, 3, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0},
               {"Kova", "3.04", "07/21/2020"});
  // Type 1: manufacturer 1, product 2, version 3, serial 4.
  AddStructure(m_structures, {1, 0, 0x01, 0x00, 1, 2, 3, 4}, {"Kova", "KV-Z1", "1.0", "KVZ1-0001"});
  // Type 2: the baseboard.
  AddStructure(m_structures, {2, 0, 0x02, 0x00, 1, 2, 3, 4}, {"Kova", "KV-Z1", "1.0", "KVZ1-B-0001"});
  // Type 127: the end.
  AddStructure(m_structures, {127, 0, 0x03, 0x00}, {});

  m_entryPoint.assign(kEntryPointSize, 0);
  std::memcpy(&m_entryPoint[0], "_SM_", 4);
  m_entryPoint[5] = UINT8(kEntryPointSize);
  m_entryPoint[6] = kMajorVersion;
  m_entryPoint[7] = kMinorVersion;
  UINT16 MaxSize = 0;
  for (size_t At = 0; At < m_structures.size();) {
    size_t End = At + m_structures[At + 1];
    while (End + 1 < m_structures.size() && (m_structures[End] != 0 || m_structures[End + 1] != 0)) {
      End++;
    }
    End += 2;
    MaxSize = std::max<UINT16>(MaxSize, UINT16(End - At));
    At = End;
  }
  std::memcpy(&m_entryPoint[8], &MaxSize, 2);
  std::memcpy(&m_entryPoint[kIntermediateOffset], "_DMI_", 5);
  UINT16 TableLength = UINT16(m_structures.size());
  std::memcpy(&m_entryPoint[22], &TableLength, 2);
  // The table's address: the simulation's memory is the host's; the low
  // 32 bits are what a 2.x entry point can hold.
  UINT32 Address = UINT32(uintptr_t(m_structures.data()));
  std::memcpy(&m_entryPoint[24], &Address, 4);
  UINT16 Count = 4;
  std::memcpy(&m_entryPoint[28], &Count, 2);
  m_entryPoint[30] = UINT8(kMajorVersion << 4 | kMinorVersion);
  m_entryPoint[21] = UINT8(0 - Sum(&m_entryPoint[kIntermediateOffset], kEntryPointSize - kIntermediateOffset));
  m_entryPoint[4] = UINT8(0 - Sum(m_entryPoint.data(), kEntryPointSize));
}

EFI_STATUS SmbiosTables::Install() {
  PlatformScope Scope;
  return m_machine.InstallConfigurationTable(&gEfiSmbiosTableGuid, m_entryPoint.data());
}

}  // namespace sim
