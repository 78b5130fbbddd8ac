// The hardware monitor's part of the setup entry, listed in the
// setup-services hook row and defined by the monitor itself.
#pragma once

#include "platform/Uefi.h"

// Builds the storage texts and the fan tables once the setup services are
// prepared, and publishes the monitor's report.
VOID PrepareHardwareMonitor(VOID);
