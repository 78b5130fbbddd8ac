// A simulated machine for one benchmark case: its own, or the one already
// powered on. The toolkit's cases keep theirs for the life of the process
// (its singletons point into it), and only one machine can be on at once.
#pragma once

#include <optional>

#include "sim/Machine.h"

namespace bench {

class BenchMachine {
 public:
  BenchMachine() {
    if (!sim::HaveMachine()) {
      m_own.emplace();
    }
  }
  sim::Machine &operator*() { return m_own ? *m_own : sim::CurrentMachine(); }
  sim::Machine *operator->() { return &**this; }

 private:
  std::optional<sim::Machine> m_own;
};

}  // namespace bench
