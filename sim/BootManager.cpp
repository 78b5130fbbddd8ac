/*
 * Carries one boot from the setup driver's device path to the end of its boot flow. Run loads the
 * driver, starts it so that it can install its post services interface, then looks that interface
 * up and calls RunBootFlow. Each failure, and also a boot flow that returns, ends in Halt with a
 * reason and a text.
 */
#include "sim/BootManager.h"

#include "sim/ImageManager.h"
#include "sim/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

void BootManager::Run(const std::vector<uint8_t> &DriverPath) {
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  m_driverImage = nullptr;
  {
    PlatformScope Scope;
    // LoadImage takes a path that is not const, so it gets a copy.
    std::vector<uint8_t> Path = DriverPath;
    m_driverStatus = Bs->LoadImage(FALSE, m_machine.Images().CoreImage(),
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0,
                                   &m_driverImage);
  }
  if (EFI_ERROR(m_driverStatus)) {
    m_detail = "the setup driver did not load: " + StatusToString(m_driverStatus);
    m_machine.Halt(HaltReason::NoDriver, m_detail.c_str());
  }
  m_driverStatus = Bs->StartImage(m_driverImage, nullptr, nullptr);
  if (EFI_ERROR(m_driverStatus)) {
    m_detail = "the setup driver's entry failed: " + StatusToString(m_driverStatus);
    m_machine.Halt(HaltReason::NoDriver, m_detail.c_str());
  }
  POST_SERVICES_BOOT_FLOW *PostServices = nullptr;
  EFI_STATUS Status;
  {
    PlatformScope Scope;
    Status = Bs->LocateProtocol(&gPostServicesInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&PostServices));
  }
  // The pointer is tested before its member is read.
  if (EFI_ERROR(Status) || PostServices == nullptr || PostServices->RunBootFlow == nullptr) {
    m_machine.Halt(HaltReason::NoDriver, "the setup driver installed no post services interface");
  }
  m_machine.Trace().Add("boot", "calling the boot flow");
  {
    ImageScope Scope(m_driverImage);
    Status = PostServices->RunBootFlow();
  }
  m_detail = "the boot flow returned " + StatusToString(Status);
  m_machine.Halt(HaltReason::BootFlowReturned, m_detail.c_str());
}

}  // namespace sim
