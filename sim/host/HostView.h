// What shows a run on the host and takes the host's keys: today the
// terminal, which shows the console's cells. The run reaches the host only
// through this interface, so that another view (a window over the
// display's pixels) can stand where the terminal stands.
//
// Use:
//   std::unique_ptr<sim::HostView> View = std::make_unique<sim::Terminal>(Machine);
//   if (View->Start()) {
//     Machine.SetIdleHandler(View->IdleHandler());
//   }
//   View->Attach(Board.CurrentConsole());   // at every boot
//   ...
//   View->Stop();
#pragma once

#include <functional>

#include "sim/Machine.h"

namespace sim {

class Console;

class HostView {
 public:
  virtual ~HostView() = default;

  // Takes over the host's screen and keyboard; false (and nothing changes)
  // when the host has none to give.
  virtual bool Start() = 0;
  // Gives them back as they were.
  virtual void Stop() = 0;
  // The console of this boot to show and type into (null: the one the
  // system table publishes, or none).
  virtual void Attach(Console *Con) = 0;
  // Shows what changed since the last look.
  virtual void Refresh() = 0;
  // Runs while firmware waits (for Machine::SetIdleHandler): keeps virtual
  // time at the pace of wall time and takes the host's keys.
  virtual std::function<void(Ticks)> IdleHandler() = 0;
};

}  // namespace sim
