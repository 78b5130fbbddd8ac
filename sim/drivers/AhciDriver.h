// The board's SATA (AHCI) driver, as a platform's storage driver binds:
// it holds its controller's PCI I/O by driver and, for every drive it
// made, by child controller, and names the drives by their model through
// Component Name 2 on its own image handle. The drive handles themselves
// are BlockDevice's.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/ComponentName.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

class AhciDriver {
 public:
  static constexpr const char *kDriverName = "SATA AHCI driver";
  static constexpr const char *kControllerName = "SATA AHCI Controller";

  explicit AhciDriver(Machine &M) : m_machine(M) {}
  AhciDriver(const AhciDriver &) = delete;
  AhciDriver &operator=(const AhciDriver &) = delete;

  // Opens the controller's PCI I/O by driver and installs Component Name 2.
  EFI_STATUS Start(EFI_HANDLE Controller);
  // A drive of the controller, named by its model.
  EFI_STATUS AddDrive(EFI_HANDLE Drive, const std::string &Model);
  EFI_HANDLE DriverHandle() const { return m_driver; }
  EFI_HANDLE Controller() const { return m_controller; }

 private:
  friend struct AhciDriverServices;
  struct Drive {
    EFI_HANDLE Handle;
    std::u16string Model;
  };

  Machine &m_machine;
  BoundProtocol<EFI_COMPONENT_NAME2_PROTOCOL, AhciDriver> m_componentName;
  EFI_HANDLE m_driver = nullptr;
  EFI_HANDLE m_controller = nullptr;
  std::vector<Drive> m_drives;
};

}  // namespace sim
