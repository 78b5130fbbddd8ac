#include "sim/services/ReadyToBoot.h"

#include "sim/services/EventSystem.h"
#include "sim/TraceLog.h"

namespace sim {

EFI_STATUS ReadyToBootRecorder::Install() {
  if (m_event != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  PlatformScope Scope;
  // TPL_NOTIFY, so that the notify runs at once for a signaller at
  // TPL_CALLBACK or below and sees the signaller's level.
  return m_machine.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSignal, this, &gEfiEventReadyToBootGuid,
                                        &m_event);
}

VOID EFIAPI ReadyToBootRecorder::OnSignal(EFI_EVENT, VOID *Context) {
  auto *Self = static_cast<ReadyToBootRecorder *>(Context);
  EFI_TPL Tpl = Self->m_machine.Events().InterruptedTpl();
  Self->m_signals.push_back({Self->m_machine.Now(), Tpl});
  Self->m_machine.Trace().Addf("boot", "ready to boot at TPL %llu", static_cast<unsigned long long>(Tpl));
}

}  // namespace sim
