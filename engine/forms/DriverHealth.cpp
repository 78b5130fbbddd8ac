#include "engine/forms/DriverHealth.h"

// Driver Health is not asked yet: no device is repaired, so the first
// failure to load a boot option's image is final.
EFI_STATUS RepairBootDevice(const EFI_DEVICE_PATH_PROTOCOL *Path) { return EFI_UNSUPPORTED; }
