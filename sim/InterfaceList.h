// The (GUID, interface) pairs a device installs on its handle, handed to
// the variadic install and uninstall services in one call, as a driver
// does, so that a handle gets all of them or none.
#pragma once

#include <cstddef>

#include "platform/Uefi.h"

namespace sim {

class InterfaceList {
 public:
  static constexpr size_t kMaxInterfaces = 6;

  // False when the list is full.
  bool Add(const EFI_GUID &Guid, void *Interface) {
    if (m_count == kMaxInterfaces) {
      return false;
    }
    m_guids[m_count] = &Guid;
    m_interfaces[m_count] = Interface;
    m_count++;
    return true;
  }
  size_t Count() const { return m_count; }

  EFI_STATUS InstallOn(EFI_BOOT_SERVICES *Bs, EFI_HANDLE *Handle) const {
    // Unused slots are null: the service stops at the first null GUID.
    return Bs->InstallMultipleProtocolInterfaces(
        Handle, m_guids[0], m_interfaces[0], m_guids[1], m_interfaces[1], m_guids[2],
        m_interfaces[2], m_guids[3], m_interfaces[3], m_guids[4], m_interfaces[4], m_guids[5],
        m_interfaces[5], nullptr);
  }
  EFI_STATUS UninstallFrom(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle) const {
    return Bs->UninstallMultipleProtocolInterfaces(
        Handle, m_guids[0], m_interfaces[0], m_guids[1], m_interfaces[1], m_guids[2],
        m_interfaces[2], m_guids[3], m_interfaces[3], m_guids[4], m_interfaces[4], m_guids[5],
        m_interfaces[5], nullptr);
  }

 private:
  const EFI_GUID *m_guids[kMaxInterfaces] = {};
  void *m_interfaces[kMaxInterfaces] = {};
  size_t m_count = 0;
};

}  // namespace sim
