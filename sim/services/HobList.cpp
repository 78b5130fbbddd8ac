/*
 * Collects GUID and capsule HOBs and lays them out as one contiguous list. The add methods keep
 * each body without its header; Build adds headers, padding, the hand-off table and the end
 * marker, so a HOB added later shows only after the next Build. Clear leaves the boot mode alone.
 */
#include "sim/services/HobList.h"

#include <cstring>

namespace sim {

// The body is the GUID followed by a copy of the data; Data may be null when Size is 0.
void HobList::AddGuidHob(const EFI_GUID &Name, const void *Data, size_t Size) {
  Extra E{EFI_HOB_TYPE_GUID_EXTENSION, {}};
  E.Bytes.resize(sizeof(EFI_GUID) + Size);
  std::memcpy(E.Bytes.data(), &Name, sizeof(EFI_GUID));
  if (Size != 0) {
    std::memcpy(E.Bytes.data() + sizeof(EFI_GUID), Data, Size);
  }
  m_extras.push_back(std::move(E));
}

void HobList::AddCapsule(uint64_t BaseAddress, uint64_t Length) {
  Extra E{EFI_HOB_TYPE_UEFI_CAPSULE, std::vector<uint8_t>(16)};
  std::memcpy(E.Bytes.data(), &BaseAddress, 8);
  std::memcpy(E.Bytes.data() + 8, &Length, 8);
  m_extras.push_back(std::move(E));
}

void HobList::Clear() { m_extras.clear(); }

const void *HobList::Build() {
  std::vector<uint8_t> Bytes(sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EFI_HOB_HANDOFF_INFO_TABLE Handoff = {};
  Handoff.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff.Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = m_bootMode;
  std::memcpy(Bytes.data(), &Handoff, sizeof(Handoff));
  for (const Extra &E : m_extras) {
    // HOBs start on 8-byte boundaries: 8 bytes of header, 16 of GUID and 5 of data make 29,
    // rounded up to 32.
    size_t Length = (sizeof(EFI_HOB_GENERIC_HEADER) + E.Bytes.size() + 7) & ~size_t(7);
    EFI_HOB_GENERIC_HEADER Header = {E.Type, static_cast<UINT16>(Length), 0};
    size_t Offset = Bytes.size();
    Bytes.resize(Offset + Length);
    std::memcpy(Bytes.data() + Offset, &Header, sizeof(Header));
    std::memcpy(Bytes.data() + Offset + sizeof(Header), E.Bytes.data(), E.Bytes.size());
  }
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  size_t Offset = Bytes.size();
  Bytes.resize(Offset + sizeof(End));
  std::memcpy(Bytes.data() + Offset, &End, sizeof(End));

  m_storage.assign((Bytes.size() + 7) / 8, 0);
  std::memcpy(m_storage.data(), Bytes.data(), Bytes.size());
  auto *Table = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(m_storage.data());
  // An absolute address, so it is taken from the final storage and not from Bytes.
  Table->EfiEndOfHobList = reinterpret_cast<uint64_t>(m_storage.data()) + Offset;
  return m_storage.data();
}

}  // namespace sim
