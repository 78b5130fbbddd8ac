// The demo's event log (see ToolkitDemoEventLog.h): lines stamped with the
// counter's milliseconds; lines beyond the limit are dropped.
#pragma once

#include "platform/Uefi.h"

// Allocates the log and publishes it; FALSE without memory.
BOOLEAN StartDemoLog(VOID);
// One line, printf-like (the platform's AsciiSPrint).
VOID DemoLog(const CHAR8 *Format, ...);
