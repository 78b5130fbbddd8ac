// The scenario trace: one line per event on the machine's debug console
// port, "kova event=NAME key=value ...", read by the test runner. The port
// is write-only and needs no set-up, so a trace line can never fail.
#pragma once

#include "platform/Uefi.h"

// QEMU's debug console (-debugcon) listens here.
constexpr UINTN DEBUG_TRACE_PORT = 0x402;

// Writes "kova " and the formatted text (ASCII formatter syntax) and a newline.
VOID DebugTrace(const CHAR8 *Format, ...);

// Ends the scenario: the machine powers off.
[[noreturn]] VOID PowerOff(VOID);
