// A service of a simulated device scripted to fail, so that tests can
// drive firmware down its fallback paths.
#pragma once

#include <cstdint>

#include "platform/Uefi.h"

namespace sim {

class InjectedFailure {
 public:
  // The Nth call from now (1 = the next) and the Count - 1 calls after it
  // return Status; Count 0: every call from the Nth on. EFI_SUCCESS clears.
  void Set(EFI_STATUS Status, uint64_t Nth = 1, uint64_t Count = 1) {
    m_status = Status;
    m_skip = Nth == 0 ? 0 : Nth - 1;
    m_remaining = Count;
    m_forever = Count == 0;
  }
  void Clear() { m_status = EFI_SUCCESS; }
  bool Armed() const { return m_status != EFI_SUCCESS; }

  // Called once for every call of the service: the status to fail this
  // call with, or EFI_SUCCESS to let it do its work.
  EFI_STATUS Take() {
    if (m_status == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
    if (m_skip > 0) {
      m_skip--;
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = m_status;
    if (!m_forever && --m_remaining == 0) {
      m_status = EFI_SUCCESS;
    }
    return Status;
  }

 private:
  EFI_STATUS m_status = EFI_SUCCESS;
  uint64_t m_skip = 0;
  uint64_t m_remaining = 0;
  bool m_forever = false;
};

}  // namespace sim
