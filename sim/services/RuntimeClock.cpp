/*
 * Keeps the date as seconds since 1970 and turns it into calendar fields only when it is asked
 * for. The time shown is the sum of the base, the SetTime offset and the whole seconds of virtual
 * time. Time zone and daylight flags are stored and handed back as they are; they never shift the
 * seconds. The wake-up alarm is likewise only remembered, and nothing here makes it go off.
 */
#include "sim/services/RuntimeClock.h"

#include <ctime>

namespace sim {

namespace {

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end and needs no special case. For 2026-01-01, Y becomes 2025, Era 5, Yoe 25, Doy
// 306 and Doe 9437, giving 730485 + 9437 - 719468 = 20454.
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}

int64_t ToEpochSeconds(const EFI_TIME &T) {
  return DaysFromCivil(T.Year, T.Month, T.Day) * 86400 + T.Hour * 3600 + T.Minute * 60 + T.Second;
}

EFI_TIME FromEpochSeconds(int64_t Seconds) {
  std::time_t Value = static_cast<std::time_t>(Seconds);
  std::tm Parts;
  gmtime_r(&Value, &Parts);
  EFI_TIME T = {};
  T.Year = static_cast<UINT16>(Parts.tm_year + 1900);
  T.Month = static_cast<UINT8>(Parts.tm_mon + 1);
  T.Day = static_cast<UINT8>(Parts.tm_mday);
  T.Hour = static_cast<UINT8>(Parts.tm_hour);
  T.Minute = static_cast<UINT8>(Parts.tm_min);
  T.Second = static_cast<UINT8>(Parts.tm_sec);
  return T;
}

bool LeapYear(unsigned Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

}  // namespace

RuntimeClock::RuntimeClock(Machine &M) : m_machine(M) {
  EFI_TIME Base = {};
  Base.Year = 2026;
  Base.Month = 1;
  Base.Day = 1;
  m_baseSeconds = ToEpochSeconds(Base);
}

bool RuntimeClock::IsValid(const EFI_TIME &T) {
  static const unsigned DaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (T.Year < 1900 || T.Year > 9999 || T.Month < 1 || T.Month > 12 || T.Day < 1) {
    return false;
  }
  // February gains its 29th day in leap years: 2000 has one, 2100 has not.
  unsigned Days = DaysIn[T.Month - 1] + (T.Month == 2 && LeapYear(T.Year) ? 1 : 0);
  if (T.Day > Days || T.Hour > 23 || T.Minute > 59 || T.Second > 59 || T.Nanosecond > 999999999) {
    return false;
  }
  // The unspecified value lies outside the range of minutes, so it has to be let through by
  // itself.
  if (T.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (T.TimeZone < -1440 || T.TimeZone > 1440)) {
    return false;
  }
  return (T.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

// The date is not checked, so the caller must pass a valid one. An offset from an earlier SetTime
// stays in force.
void RuntimeClock::SetBaseTime(const EFI_TIME &Time) { m_baseSeconds = ToEpochSeconds(Time); }

EFI_TIME RuntimeClock::Current() const {
  Ticks Now = m_machine.Now();
  EFI_TIME T = FromEpochSeconds(m_baseSeconds + m_offsetSeconds + static_cast<int64_t>(Now / kTicksPerSecond));
  // The ticks left over from the whole seconds, each counted as 100 ns.
  T.Nanosecond = static_cast<UINT32>((Now % kTicksPerSecond) * 100);
  T.TimeZone = m_timeZone;
  T.Daylight = m_daylight;
  return T;
}

EFI_STATUS RuntimeClock::GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An injected failure is used up by one call. Bad arguments are refused before this point and
  // leave it pending.
  if (m_fail != EFI_SUCCESS) {
    EFI_STATUS Status = m_fail;
    m_fail = EFI_SUCCESS;
    return Status;
  }
  *Time = Current();
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = 50000000;
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeClock::SetTime(const EFI_TIME *Time) {
  if (Time == nullptr || !IsValid(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  if (m_fail != EFI_SUCCESS) {
    EFI_STATUS Status = m_fail;
    m_fail = EFI_SUCCESS;
    return Status;
  }
  // The old offset is left out of Now, so a second SetTime replaces the first one instead of
  // adding to it.
  int64_t Now = m_baseSeconds + static_cast<int64_t>(m_machine.Now() / kTicksPerSecond);
  m_offsetSeconds = ToEpochSeconds(*Time) - Now;
  m_timeZone = Time->TimeZone;
  m_daylight = Time->Daylight;
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeClock::GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Enabled = m_wakeupEnabled;
  *Pending = FALSE;
  *Time = m_wakeup;
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeClock::SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time) {
  if (Enable) {
    if (Time == nullptr || !IsValid(*Time)) {
      return EFI_INVALID_PARAMETER;
    }
    m_wakeup = *Time;
  }
  // Disabling keeps the stored time, so GetWakeupTime still reports the last alarm set.
  m_wakeupEnabled = Enable;
  return EFI_SUCCESS;
}

}  // namespace sim
