/*
 * Keeps typed keys in a deque sorted by time, so a lookup can stop at the first key later than
 * Now. Reading and announcing are independent: popping or flushing removes an entry, while
 * TakeArrival only sets its flag and leaves it for the readers.
 */
#include "sim/devices/KeyQueue.h"

#include <algorithm>
#include <cstdint>

namespace sim {

void KeyQueue::Push(const KeyPress &Key) {
  // upper_bound lands after entries of equal time: pushing time 5 into 3, 5, 8 puts the new key
  // between 5 and 8.
  auto Later = std::upper_bound(m_keys.begin(), m_keys.end(), Key.Time,
                                [](Ticks Time, const Entry &E) { return Time < E.Key.Time; });
  m_keys.insert(Later, Entry{Key, false});
}

const KeyPress *KeyQueue::PeekAvailable(Ticks Now) const {
  if (m_keys.empty() || m_keys.front().Key.Time > Now) {
    return nullptr;
  }
  return &m_keys.front().Key;
}

bool KeyQueue::PopAvailable(Ticks Now, KeyPress *Key) {
  if (PeekAvailable(Now) == nullptr) {
    return false;
  }
  *Key = m_keys.front().Key;
  m_keys.pop_front();
  return true;
}

size_t KeyQueue::FlushAvailable(Ticks Now) {
  size_t Count = 0;
  while (!m_keys.empty() && m_keys.front().Key.Time <= Now) {
    m_keys.pop_front();
    Count++;
  }
  return Count;
}

Ticks KeyQueue::NextArrivalTime() const {
  // Announced keys can still be waiting unread at the front, so the scan passes over them.
  for (const Entry &E : m_keys) {
    if (!E.Announced) {
      return E.Key.Time;
    }
  }
  return UINT64_MAX;
}

bool KeyQueue::TakeArrival(Ticks Now, KeyPress *Key) {
  for (Entry &E : m_keys) {
    if (E.Key.Time > Now) {
      break;
    }
    if (!E.Announced) {
      E.Announced = true;
      *Key = E.Key;
      return true;
    }
  }
  return false;
}

std::vector<KeyPress> KeyQueue::Pending() const {
  std::vector<KeyPress> Keys;
  Keys.reserve(m_keys.size());
  for (const Entry &E : m_keys) {
    Keys.push_back(E.Key);
  }
  return Keys;
}

}  // namespace sim
