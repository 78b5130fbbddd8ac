/*
 * Keeps the trace as a list of timed entries and can print them while they arrive. Addf and Fault
 * format their arguments through FormatV and hand the text to Add, where the time is taken and the
 * echo written; the queries scan the list from its start.
 */
#include "sim/TraceLog.h"

#include <cstdarg>

namespace sim {

namespace {
std::string FormatV(const char *Format, va_list Args) {
  va_list Copy;
  // The measuring pass uses up its argument list, so it runs on a copy and Args stays fresh for
  // the second pass.
  va_copy(Copy, Args);
  int Needed = std::vsnprintf(nullptr, 0, Format, Copy);
  va_end(Copy);
  std::string Out(Needed > 0 ? static_cast<size_t>(Needed) : 0, '\0');
  if (Needed > 0) {
    std::vsnprintf(Out.data(), Out.size() + 1, Format, Args);
  }
  return Out;
}
}  // namespace

void TraceLog::Add(const std::string &Category, const std::string &Text) {
  // Entries can be added while there is no machine; they carry time 0.
  Ticks Time = HaveMachine() ? CurrentMachine().Now() : 0;
  m_entries.push_back({Time, Category, Text});
  if (m_echo != nullptr) {
    std::fprintf(m_echo, "[%10.6f] %-9s %s\n", ToSeconds(Time), Category.c_str(), Text.c_str());
  }
}

void TraceLog::Addf(const char *Category, const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  std::string Text = FormatV(Format, Args);
  va_end(Args);
  Add(Category, Text);
}

void TraceLog::Fault(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  std::string Text = FormatV(Format, Args);
  va_end(Args);
  m_faults++;
  Add("fault", Text);
}

std::vector<TraceLog::Entry> TraceLog::InCategory(const std::string &Category) const {
  std::vector<Entry> Out;
  for (const Entry &E : m_entries) {
    if (E.Category == Category) {
      Out.push_back(E);
    }
  }
  return Out;
}

bool TraceLog::Contains(const std::string &Category, const std::string &Needle) const {
  for (const Entry &E : m_entries) {
    if (E.Category == Category && E.Text.find(Needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The echo stream stays set.
void TraceLog::Clear() {
  m_entries.clear();
  m_faults = 0;
}

}  // namespace sim
