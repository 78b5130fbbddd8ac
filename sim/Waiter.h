// The one place where the simulator blocks for the outside world. Whoever
// has descriptors to watch (the terminal's input, the network's sockets)
// gives them here, and a wait polls them together: a frame ends the
// terminal's wait for a key, as a key would.
#pragma once

#include <functional>
#include <vector>

struct pollfd;

namespace sim {

class Waiter {
 public:
  // Asked at every wait, so that the set may change (sockets come and go).
  using Source = std::function<void(std::vector<struct pollfd> &Out)>;
  void Add(const void *Owner, Source Descriptors);
  void Remove(const void *Owner);

  // Blocks in poll(2) for at most TimeoutMs (-1: no limit) on the
  // descriptors of every owner, or of Only. The owners whose descriptors
  // became ready (none after a time-out or a signal).
  std::vector<const void *> Wait(int TimeoutMs, const void *Only = nullptr) const;

 private:
  std::vector<std::pair<const void *, Source>> m_sources;
};

}  // namespace sim
