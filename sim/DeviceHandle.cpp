/*
 * Installs a list of interfaces on a fresh handle and removes them only within the boot that
 * installed them.
 */
#include "sim/DeviceHandle.h"

#include "sim/Machine.h"

namespace sim {

EFI_STATUS DeviceHandle::Install(const InterfaceList &Interfaces) {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  PlatformScope Scope;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Interfaces.InstallOn(m_machine.BootServices(), &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Recorded only after success, so a failed Install can be tried again.
  m_handle = Handle;
  m_installed = true;
  m_installBoot = m_machine.BootCount();
  return EFI_SUCCESS;
}

void DeviceHandle::Uninstall(const InterfaceList &Interfaces) {
  if (!m_installed) {
    return;
  }
  // Cleared before the boot check, so Install works again after a restart.
  m_installed = false;
  EFI_HANDLE Handle = m_handle;
  m_handle = nullptr;
  if (!SameBoot()) {
    return;
  }
  PlatformScope Scope;
  Interfaces.UninstallFrom(m_machine.BootServices(), Handle);
}

bool DeviceHandle::SameBoot() const {
  // The address comparison comes first, so m_machine is read only while it is the current machine.
  return HaveMachine() && &CurrentMachine() == &m_machine && m_machine.BootCount() == m_installBoot;
}

}  // namespace sim
