// The runtime's own declarations, for its sources only. The outside
// libraries reach these functions through the headers in include/, whose
// declarations carry the same prefixed names.
#pragma once

#include "platform/Uefi.h"

// Stops the machine after a fatal fault of an outside library: halts the
// processor on the UEFI target, ends the process on the host.
[[noreturn]] VOID CRuntimeHalt(VOID);
