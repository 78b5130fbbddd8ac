// The board's client of the setup driver's engine access interface, in the
// role of a board's profile module: at every announcement that the
// interface is ready it finds the cached "Setup" through slot 4 and reads
// the edit-state word through slot 5, each call going into the board's
// call log.
#pragma once

#include "sim/Machine.h"

namespace sim {

class BoardEngineAccessClient {
 public:
  explicit BoardEngineAccessClient(Machine &M) : m_machine(M) {}
  // Listens on the machine's current boot.
  EFI_STATUS Install();

 private:
  static VOID EFIAPI OnReady(EFI_EVENT Event, VOID *Context);

  Machine &m_machine;
  VOID *m_registration = nullptr;
};

}  // namespace sim
