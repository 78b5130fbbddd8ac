// The platform's keyboard buffer: keys typed at virtual times, shared by
// every input interface that reads the keyboard (the console's Simple Text
// Input and Input Ex, the key-code reader).
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "platform/Protocol/SimpleTextInEx.h"
#include "sim/Machine.h"

namespace sim {

// One key as the keyboard reports it. Shift carries EFI_SHIFT_STATE_VALID
// when the keyboard knows its shift state, Toggle EFI_TOGGLE_STATE_VALID
// when it knows its toggle state.
struct KeyPress {
  Ticks Time = 0;  // the key can be read once Now() >= Time
  UINT16 Scan = SCAN_NULL;
  CHAR16 Char = CHAR_NULL;
  UINT32 Shift = 0;
  UINT8 Toggle = 0;

  // Only a shift or toggle state change: no key to report to plain readers.
  bool IsPartial() const { return Scan == SCAN_NULL && Char == CHAR_NULL; }
};

class KeyQueue {
 public:
  // Keys stay in time order; keys of the same time in the order pushed.
  void Push(const KeyPress &Key);

  // The first key typed at or before Now, or null.
  const KeyPress *PeekAvailable(Ticks Now) const;
  bool HasAvailable(Ticks Now) const { return PeekAvailable(Now) != nullptr; }
  // The first key typed at or before Now that Wanted accepts, or null.
  template <typename Predicate>
  const KeyPress *FindAvailable(Ticks Now, Predicate Wanted) const {
    for (const Entry &E : m_keys) {
      if (E.Key.Time > Now) {
        break;
      }
      if (Wanted(E.Key)) {
        return &E.Key;
      }
    }
    return nullptr;
  }
  // Takes the first key typed at or before Now; false when there is none.
  bool PopAvailable(Ticks Now, KeyPress *Key);
  // Drops every key typed at or before Now; returns how many.
  size_t FlushAvailable(Ticks Now);

  // Arrival: each key is announced once, when it becomes available, to the
  // reader that watches for arrivals (the console runs its key notify
  // functions then). The earliest time of a key not yet announced, or
  // UINT64_MAX.
  Ticks NextArrivalTime() const;
  // Marks the next available, not yet announced key as announced and
  // copies it to Key; false when there is none.
  bool TakeArrival(Ticks Now, KeyPress *Key);

  size_t Size() const { return m_keys.size(); }
  bool Empty() const { return m_keys.empty(); }
  void Clear() { m_keys.clear(); }
  // Every key still in the buffer, typed or still to come, in order.
  std::vector<KeyPress> Pending() const;

 private:
  struct Entry {
    KeyPress Key;
    bool Announced = false;
  };
  std::deque<Entry> m_keys;
};

}  // namespace sim
