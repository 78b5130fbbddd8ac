// A simulated UEFI driver that reports its health: on a handle of its own
// it installs Driver Health and Component Name 2, opens each controller's
// PCI I/O by driver (and by child controller for each child) with that
// handle as the agent, and keeps per controller and child a status, its
// messages (strings of the driver's own HII package) and, for
// Configuration Required, a form of its own. Repair moves a status by its
// script; every repair and reconnect it sees is logged for the summary.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Protocol/ComponentName.h"
#include "platform/Protocol/DriverHealth.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

class HiiDatabase;

class DriverHealthDriver {
 public:
  // What one controller (or child) reports and what a repair makes of it.
  struct Report {
    std::u16string Name;
    EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
    EFI_DRIVER_HEALTH_STATUS AfterRepair = EfiDriverHealthStatusHealthy;
    std::vector<std::u16string> Messages;
  };

  // Label: the driver's short name in the log ("nvme"); Name: its
  // Component Name 2 name.
  DriverHealthDriver(Machine &M, HiiDatabase &Database, std::string Label, std::u16string Name);
  DriverHealthDriver(const DriverHealthDriver &) = delete;
  DriverHealthDriver &operator=(const DriverHealthDriver &) = delete;

  EFI_STATUS Install();
  // Takes the controller (its PCI I/O by driver).
  EFI_STATUS AddController(EFI_HANDLE Controller, Report What);
  // A child of a controller taken before (its PCI I/O by child controller).
  EFI_STATUS AddChild(EFI_HANDLE Controller, EFI_HANDLE Child, Report What);
  // Runs after a repair that left the controller Healthy.
  void OnRepaired(EFI_HANDLE Controller, std::function<void()> Done) { m_onRepaired[Controller] = std::move(Done); }

  EFI_HANDLE DriverHandle() const { return m_driver; }
  // The package list of its messages, once installed.
  EFI_HII_HANDLE StringsHandle() const { return m_strings; }
  EFI_DRIVER_HEALTH_STATUS StatusOf(EFI_HANDLE Controller, EFI_HANDLE Child = nullptr) const;
  // "nvme: Repair controller -> Success, now Healthy", one per call.
  const std::vector<std::string> &Calls() const { return m_calls; }

 private:
  friend struct DriverHealthDriverServices;
  using Key = std::pair<EFI_HANDLE, EFI_HANDLE>;
  struct Entry {
    Report What;
    std::vector<EFI_STRING_ID> MessageIds;
  };

  EFI_STATUS Register(Entry &E);

  Machine &m_machine;
  HiiDatabase &m_database;
  std::string m_label;
  std::u16string m_name;
  EFI_HANDLE m_driver = nullptr;
  EFI_HII_HANDLE m_strings = nullptr;
  EFI_HII_HANDLE m_form = nullptr;
  BoundProtocol<EFI_DRIVER_HEALTH_PROTOCOL, DriverHealthDriver> m_health;
  BoundProtocol<EFI_COMPONENT_NAME2_PROTOCOL, DriverHealthDriver> m_componentName;
  std::map<Key, Entry> m_entries;
  std::map<EFI_HANDLE, std::function<void()>> m_onRepaired;
  std::vector<std::string> m_calls;
};

// The text of a status, as the log shows it ("Repair Required").
const char *DriverHealthStatusName(EFI_DRIVER_HEALTH_STATUS Status);

}  // namespace sim
