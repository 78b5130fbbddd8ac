// The platform's boot manager, as a board's firmware runs it once its
// drivers are dispatched: it loads the setup driver from its firmware
// volume with LoadImage/StartImage and calls the driver's boot flow, the
// first function of the post services interface the driver installs.
#pragma once

#include <functional>
#include <string>

#include "platform/Protocol/DevicePath.h"
#include "sim/Machine.h"
#include "sim/drivers/PostServicesBootFlow.h"

namespace sim {

class BootManager {
 public:
  explicit BootManager(Machine &M) : m_machine(M) {}

  // Loads and starts the driver from the device path, then runs its boot
  // flow. Ends in a halt: the machine was booted, reset or shut down, or
  // the driver failed (HaltReason::NoDriver), or its boot flow came back
  // (HaltReason::BootFlowReturned).
  // LoadOptions become the loaded image's load options (none when empty);
  // they must outlive the image.
  [[noreturn]] void Run(const std::vector<uint8_t> &DriverPath, const std::vector<uint8_t> &LoadOptions);

  // A platform that still has post work to do (its own popups) holds the
  // boot flow back until Over() says it is done, letting time pass at
  // TPL_APPLICATION meanwhile.
  void SetPostPhase(std::function<bool()> Over) { m_postPhaseOver = std::move(Over); }
  // Work of the platform's that calls the driver at TPL_APPLICATION once
  // its entry has run, before the post phase and the boot flow.
  void SetApplicationWork(std::function<void(EFI_HANDLE DriverImage)> Work) { m_applicationWork = std::move(Work); }

  EFI_HANDLE DriverImage() const { return m_driverImage; }
  EFI_STATUS DriverStatus() const { return m_driverStatus; }

 private:
  Machine &m_machine;
  EFI_HANDLE m_driverImage = nullptr;
  EFI_STATUS m_driverStatus = EFI_SUCCESS;
  std::string m_detail;
  std::function<bool()> m_postPhaseOver;
  std::function<void(EFI_HANDLE)> m_applicationWork;

  void WaitForPostPhase();
};

}  // namespace sim
