// The Driver Health page's controller list: every handle of the platform
// is offered to the driver as a controller and, for each it answers,
// every handle again as a child, so the calls grow with the square of the
// handle count.
#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include "engine/forms/DriverHealth.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"

namespace {

constexpr int kHandles = 300;

struct CountingDriver {
  EFI_DRIVER_HEALTH_PROTOCOL Protocol;
  uint64_t Calls;
  std::set<EFI_HANDLE> Controllers;
};
CountingDriver gDriver;

// Healthy for each controller it manages, nothing for children.
EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                                  EFI_HII_HANDLE *Form) {
  gDriver.Calls++;
  if (Messages != nullptr) {
    *Messages = nullptr;
  }
  if (Form != nullptr) {
    *Form = nullptr;
  }
  if (Child != nullptr || gDriver.Controllers.count(Controller) == 0) {
    return EFI_UNSUPPORTED;
  }
  *Status = EfiDriverHealthStatusHealthy;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, EFI_DRIVER_HEALTH_REPAIR_NOTIFY) {
  return EFI_SUCCESS;
}

void BM_BuildDriverHealthList300Handles(benchmark::State &State) {
  sim::Machine M;
  gDriver = {{GetHealthStatus, Repair}, 0, {}};
  EFI_HANDLE Driver = nullptr;
  M.Protocols().InstallProtocolInterface(&Driver, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &gDriver.Protocol);
  // Every handle a controller of the driver.
  static const EFI_GUID kMarker = {0x6B1F2A90, 0x3C47, 0x4E85, {0x9A, 0x12, 0x7D, 0x5E, 0x60, 0xB3, 0x28, 0xC4}};
  std::vector<EFI_HANDLE> Handles(kHandles - 1, nullptr);
  for (EFI_HANDLE &Handle : Handles) {
    M.Protocols().InstallProtocolInterface(&Handle, &kMarker, EFI_NATIVE_INTERFACE, nullptr);
    gDriver.Controllers.insert(Handle);
  }
  gDriver.Controllers.insert(Driver);
  uint64_t Lists = 0;
  UINTN Entries = 0;
  for (auto _ : State) {
    Entries = BuildDriverHealthList(0);
    Lists++;
  }
  FreeDriverHealthList();
  State.counters["entries"] = static_cast<double>(Entries);
  State.counters["GetHealthStatus/list"] = static_cast<double>(gDriver.Calls) / static_cast<double>(Lists);
}
BENCHMARK(BM_BuildDriverHealthList300Handles)->Unit(benchmark::kMillisecond);

}  // namespace
