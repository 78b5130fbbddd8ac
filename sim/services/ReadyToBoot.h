// The platform's listener on the ready-to-boot event group: every signal
// of the group is recorded with its virtual time and the TPL of the code
// that signalled it, for tests and the trace.
#pragma once

#include <vector>

#include "platform/Guid/EventGroup.h"
#include "sim/Machine.h"

namespace sim {

class ReadyToBootRecorder {
 public:
  explicit ReadyToBootRecorder(Machine &M) : m_machine(M) {}
  ReadyToBootRecorder(const ReadyToBootRecorder &) = delete;
  ReadyToBootRecorder &operator=(const ReadyToBootRecorder &) = delete;

  EFI_STATUS Install();

  struct Signal {
    Ticks Time;
    EFI_TPL Tpl;
  };
  const std::vector<Signal> &Signals() const { return m_signals; }

 private:
  static VOID EFIAPI OnSignal(EFI_EVENT Event, VOID *Context);

  Machine &m_machine;
  EFI_EVENT m_event = nullptr;
  std::vector<Signal> m_signals;
};

}  // namespace sim
