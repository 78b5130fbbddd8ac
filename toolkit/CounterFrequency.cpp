/*
 * Calibrates the time-stamp counter against a firmware stall, caches the result and converts tick
 * counts to milliseconds with it. The first conversion therefore pays for the measurement.
 */
#include "toolkit/CounterFrequency.h"

#include "platform/Library/CpuLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

constexpr UINTN kMeasureStallMicroseconds = 1000;
constexpr UINT64 kMeasuresPerSecond = 1000000 / kMeasureStallMicroseconds;

UINT64 mCounterFrequency;

UINT64 MeasureCounterFrequency() {
  // The first pair of reads gives the cost of one read, which is taken
  // off the interval around the stall.
  UINT64 Start = AsmReadTsc();
  UINT64 AfterRead = AsmReadTsc();
  gBS->Stall(kMeasureStallMicroseconds);
  UINT64 End = AsmReadTsc();
  UINT64 ReadCost = AfterRead - Start;
  UINT64 Interval = End - AfterRead;
  // Without this test the unsigned subtraction could wrap to a huge interval.
  if (Interval > ReadCost) {
    Interval -= ReadCost;
  }
  // For example, 3,000,000 ticks in 1,000 us give 3,000,000,000 per second.
  return Interval * kMeasuresPerSecond;
}

UINT32 HighestBit(UINT64 Value) {
  UINT32 Bit = 0;
  while (Value >>= 1) {
    Bit++;
  }
  return Bit;
}

}  // namespace

UINT64 GetCounterFrequency(VOID) {
  if (mCounterFrequency == 0) {
    UINT64 Frequency = MeasureCounterFrequency();
    if (Frequency == 0) {
      Frequency = MeasureCounterFrequency();
    }
    mCounterFrequency = Frequency == 0 ? 1 : Frequency;
  }
  return mCounterFrequency;
}

UINT64 TicksToMilliseconds(UINT64 Ticks) {
  UINT64 Frequency = GetCounterFrequency();
  UINT64 Quotient = Ticks / Frequency;
  UINT64 Remainder = Ticks % Frequency;
  // The shift keeps Remainder * 1000 within 64 bits.
  UINT32 Shift = 0;
  if (Remainder != 0 && HighestBit(Remainder) > 33) {
    Shift = HighestBit(Remainder) - 33;
  }
  // At 3,000,000,000 ticks per second, 4,500,000,000 ticks give 1 * 1000 + 500 = 1500. The shifted
  // divisor cannot be 0, because Remainder is smaller than Frequency and the shift leaves
  // Remainder nonzero.
  return Quotient * 1000 + ((Remainder >> Shift) * 1000) / (Frequency >> Shift);
}

UINT64 GetMilliseconds(VOID) { return TicksToMilliseconds(AsmReadTsc()); }
