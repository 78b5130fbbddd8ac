// Driver Health: the drivers' health pages in setup and the repair of a
// boot device before its launch.
#pragma once

#include "platform/Protocol/DevicePath.h"

// Success when the device of the path is, or is made, healthy;
// EFI_UNSUPPORTED otherwise.
EFI_STATUS RepairBootDevice(const EFI_DEVICE_PATH_PROTOCOL *Path);
