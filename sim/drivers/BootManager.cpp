/*
 * Takes the setup driver from load to boot flow and turns each way out into a halt. Run loads the
 * image, sets its options, starts it, looks up the interface its entry must have installed, does
 * the platform's own work, waits for the post phase and only then calls the boot flow. The driver
 * image handle and last driver status stay in members, where the accessors can read them.
 */
#include "sim/drivers/BootManager.h"

#include "platform/Protocol/LoadedImage.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// How often the waiting boot manager looks at the post phase again.
constexpr UINT64 kPostPhasePoll = 10 * kTicksPerMillisecond;

}  // namespace

// Returns at once when no predicate is set or it already holds, so no timer is made. Otherwise a
// periodic timer paces the checks: a phase that ends 25 ms into the wait is noticed at the 30 ms
// tick. If the timer can't be set up, a fault is traced and the boot flow goes ahead without
// waiting.
void BootManager::WaitForPostPhase() {
  if (!m_postPhaseOver || m_postPhaseOver()) {
    return;
  }
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer)) ||
      EFI_ERROR(Bs->SetTimer(Timer, TimerPeriodic, kPostPhasePoll))) {
    m_machine.Trace().Fault("boot manager: no timer for the post phase");
    return;
  }
  m_machine.Trace().Add("boot", "waiting for the platform's post phase");
  while (!m_postPhaseOver()) {
    UINTN Index = 0;
    Bs->WaitForEvent(1, &Timer, &Index);
  }
  Bs->CloseEvent(Timer);
}

void BootManager::Run(const std::vector<uint8_t> &DriverPath, const std::vector<uint8_t> &LoadOptions) {
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  m_driverImage = nullptr;
  {
    PlatformScope Scope;
    // LoadImage takes a non-const path, so it works on a copy that lives until the call is done.
    std::vector<uint8_t> Path = DriverPath;
    m_driverStatus = Bs->LoadImage(FALSE, m_machine.Images().CoreImage(),
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0,
                                   &m_driverImage);
  }
  if (EFI_ERROR(m_driverStatus)) {
    // The text is kept in a member because Halt gets a bare pointer, which stays valid after this
    // call's frame is gone.
    m_detail = "the setup driver did not load: " + StatusToString(m_driverStatus);
    m_machine.Halt(HaltReason::NoDriver, m_detail.c_str());
  }
  // Options go in between load and start, since the driver's entry may already read them. The
  // image gets a pointer to the caller's bytes, not a copy.
  if (!LoadOptions.empty()) {
    PlatformScope Scope;
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    if (!EFI_ERROR(Bs->HandleProtocol(m_driverImage, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
      Loaded->LoadOptions = const_cast<uint8_t *>(LoadOptions.data());
      Loaded->LoadOptionsSize = static_cast<UINT32>(LoadOptions.size());
    }
  }
  m_driverStatus = Bs->StartImage(m_driverImage, nullptr, nullptr);
  if (EFI_ERROR(m_driverStatus)) {
    m_detail = "the setup driver's entry failed: " + StatusToString(m_driverStatus);
    m_machine.Halt(HaltReason::NoDriver, m_detail.c_str());
  }
  POST_SERVICES_TABLE *PostServices = nullptr;
  EFI_STATUS Status;
  {
    PlatformScope Scope;
    Status = Bs->LocateProtocol(&gPostServicesInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&PostServices));
  }
  // The interface has to exist once the entry has returned; a missing table or a null first
  // function ends the boot here.
  if (EFI_ERROR(Status) || PostServices == nullptr || PostServices->RunBootFlow == nullptr) {
    m_machine.Halt(HaltReason::NoDriver, "the setup driver installed no post services interface");
  }
  if (m_applicationWork) {
    m_applicationWork(m_driverImage);
  }
  WaitForPostPhase();
  m_machine.Trace().Add("boot", "calling the boot flow");
  {
    ImageScope Scope(m_driverImage);
    Status = PostServices->RunBootFlow();
  }
  m_detail = "the boot flow returned " + StatusToString(Status);
  m_machine.Halt(HaltReason::BootFlowReturned, m_detail.c_str());
}

}  // namespace sim
