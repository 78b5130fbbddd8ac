// What happened in the machine, in order: service calls worth seeing,
// faults the platform noticed, device activity. Tests read it; the
// simulator can echo it to a stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class TraceLog {
 public:
  struct Entry {
    Ticks Time;
    std::string Category;  // "event", "protocol", "image", "variable", "console", "fault", ...
    std::string Text;
  };

  void Add(const std::string &Category, const std::string &Text);
  void Addf(const char *Category, const char *Format, ...) __attribute__((format(printf, 3, 4)));
  // A misuse of a service by firmware code that UEFI leaves undefined or
  // reports as an error: recorded under "fault" and counted.
  void Fault(const char *Format, ...) __attribute__((format(printf, 2, 3)));

  const std::vector<Entry> &Entries() const { return m_entries; }
  std::vector<Entry> InCategory(const std::string &Category) const;
  size_t FaultCount() const { return m_faults; }
  bool Contains(const std::string &Category, const std::string &Needle) const;
  void Clear();

  // Echo every entry to Stream as it is added (nullptr: off).
  void SetEcho(FILE *Stream) { m_echo = Stream; }

 private:
  std::vector<Entry> m_entries;
  size_t m_faults = 0;
  FILE *m_echo = nullptr;
};

}  // namespace sim
