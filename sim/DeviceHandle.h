// The handle a simulated device or service installs its interfaces on, for
// one boot: after a restart the machine has taken that boot's handles down
// already, so a late uninstall leaves them alone.
#pragma once

#include "platform/Uefi.h"
#include "sim/InterfaceList.h"

namespace sim {

class Machine;

class DeviceHandle {
 public:
  explicit DeviceHandle(Machine &M) : m_machine(M) {}

  // EFI_ALREADY_STARTED when installed already; the handle is new each time.
  EFI_STATUS Install(const InterfaceList &Interfaces);
  // The same interfaces Install was given; nothing when not installed.
  void Uninstall(const InterfaceList &Interfaces);

  bool Installed() const { return m_installed; }
  EFI_HANDLE Handle() const { return m_handle; }
  // Installed in the machine's current boot.
  bool SameBoot() const;

 private:
  Machine &m_machine;
  bool m_installed = false;
  unsigned m_installBoot = 0;
  EFI_HANDLE m_handle = nullptr;
};

}  // namespace sim
