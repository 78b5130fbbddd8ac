// Builds hand-off block lists, including damaged ones.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Pi/PiHob.h"

namespace fake {

class HobListBuilder {
 public:
  HobListBuilder &Handoff(EFI_BOOT_MODE BootMode) {
    EFI_HOB_HANDOFF_INFO_TABLE Hob = {};
    Hob.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(Hob), 0};
    Hob.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    Hob.BootMode = BootMode;
    return Add(&Hob, sizeof(Hob));
  }
  // The data is padded to a multiple of 8 bytes, as HOB producers do.
  HobListBuilder &Guid(const EFI_GUID &Name, const std::vector<uint8_t> &Data) {
    size_t Padded = (Data.size() + 7) & ~size_t(7);
    EFI_HOB_GUID_TYPE Hob = {};
    Hob.Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(Hob) + Padded), 0};
    Hob.Name = Name;
    Add(&Hob, sizeof(Hob));
    m_bytes.insert(m_bytes.end(), Data.begin(), Data.end());
    m_bytes.resize(m_bytes.size() + Padded - Data.size(), 0);
    return *this;
  }
  HobListBuilder &FirmwareVolume(UINT64 Base, UINT64 Length) {
    EFI_HOB_FIRMWARE_VOLUME Hob = {};
    Hob.Header = {EFI_HOB_TYPE_FV, sizeof(Hob), 0};
    Hob.BaseAddress = Base;
    Hob.Length = Length;
    return Add(&Hob, sizeof(Hob));
  }
  // A HOB whose header claims Length bytes; at least the header and at
  // most Length bytes are laid down.
  HobListBuilder &Raw(UINT16 Type, UINT16 Length) {
    EFI_HOB_GENERIC_HEADER Header = {Type, Length, 0};
    Add(&Header, sizeof(Header));
    if (Length > sizeof(Header)) {
      m_bytes.resize(m_bytes.size() + Length - sizeof(Header), 0);
    }
    return *this;
  }
  // A GUID-extension HOB of 16 bytes: the header and only the first half
  // of the name.
  HobListBuilder &GuidCutShort(const EFI_GUID &Name) {
    EFI_HOB_GENERIC_HEADER Header = {EFI_HOB_TYPE_GUID_EXTENSION, 16, 0};
    Add(&Header, sizeof(Header));
    const uint8_t *NameBytes = reinterpret_cast<const uint8_t *>(&Name);
    m_bytes.insert(m_bytes.end(), NameBytes, NameBytes + 8);
    return *this;
  }
  HobListBuilder &End() {
    return Raw(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  }

  const std::vector<uint8_t> &Bytes() const { return m_bytes; }
  // Offset of the Index-th HOB added.
  size_t OffsetOf(size_t Index) const { return m_offsets.at(Index); }

 private:
  HobListBuilder &Add(const void *Hob, size_t Size) {
    m_offsets.push_back(m_bytes.size());
    const uint8_t *Bytes = static_cast<const uint8_t *>(Hob);
    m_bytes.insert(m_bytes.end(), Bytes, Bytes + Size);
    return *this;
  }
  std::vector<uint8_t> m_bytes;
  std::vector<size_t> m_offsets;
};

}  // namespace fake
