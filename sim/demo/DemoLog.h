// The demo's event log. In the simulator's module (DemoLog.cpp) the lines
// are stamped with the counter's milliseconds and published for kova-sim's
// summary (see ToolkitDemoEventLog.h), and lines beyond the limit are
// dropped; the UEFI application writes each line to its trace instead.
#pragma once

#include "platform/Uefi.h"

// Allocates the log and publishes it; FALSE without memory. The
// simulator's module only.
BOOLEAN StartDemoLog(VOID);
// One line, printf-like (the platform's AsciiSPrint).
VOID DemoLog(const CHAR8 *Format, ...);
