// The real-time clock and the wake-up alarm. The clock is the board's
// configured date at power-on plus the virtual time since, so runs are
// deterministic; SetTime moves it by an offset that survives restarts.
#pragma once

#include "sim/Machine.h"

namespace sim {

class RuntimeClock {
 public:
  explicit RuntimeClock(Machine &M);

  EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS SetTime(const EFI_TIME *Time);
  EFI_STATUS GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time);

  // The date the clock shows at virtual time 0 of the first boot.
  void SetBaseTime(const EFI_TIME &Time);
  EFI_TIME Current() const;
  static bool IsValid(const EFI_TIME &Time);
  // Failure injection for both services.
  void FailNext(EFI_STATUS Status) { m_fail = Status; }

 private:
  Machine &m_machine;
  int64_t m_baseSeconds;     // seconds since 1970 at time 0
  int64_t m_offsetSeconds = 0;
  int16_t m_timeZone = EFI_UNSPECIFIED_TIMEZONE;
  uint8_t m_daylight = 0;
  bool m_wakeupEnabled = false;
  EFI_TIME m_wakeup = {};
  EFI_STATUS m_fail = EFI_SUCCESS;
};

}  // namespace sim
