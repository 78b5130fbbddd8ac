// Helpers for tests that drive the simulated machine the way firmware
// does: through the service tables, with notify functions of the UEFI
// calling convention.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/Uefi.h"
#include "sim/Machine.h"

namespace sim::testing {

// A notify function that runs a std::function passed as its context.
struct NotifyCall {
  std::function<void(EFI_EVENT)> Body;
  int Count = 0;
  static VOID EFIAPI Notify(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<NotifyCall *>(Context);
    Self->Count++;
    if (Self->Body) {
      Self->Body(Event);
    }
  }
};

// Records the order in which notify functions of several events ran.
struct NotifyOrder {
  std::vector<int> Ran;
  struct Tag {
    NotifyOrder *Order;
    int Id;
  };
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *T = static_cast<Tag *>(Context);
    T->Order->Ran.push_back(T->Id);
  }
};

inline VOID EFIAPI EmptyNotify(EFI_EVENT, VOID *) {}

class MachineTest : public ::testing::Test {
 protected:
  Machine M;
  EFI_BOOT_SERVICES *Bs = M.BootServices();
  EFI_RUNTIME_SERVICES *Rt = M.RuntimeServices();
};

}  // namespace sim::testing
