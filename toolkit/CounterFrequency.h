// Time from the processor's time-stamp counter.
#pragma once

#include "platform/Uefi.h"

// The counter's ticks per second, measured once across a 1,000-us stall
// and remembered. Never 0: a counter that did not move is measured once
// more and then taken as 1 tick per second.
UINT64 GetCounterFrequency(VOID);

// Counter ticks as milliseconds, exact for every count (see the source).
UINT64 TicksToMilliseconds(UINT64 Ticks);

// Milliseconds of the counter now.
UINT64 GetMilliseconds(VOID);
