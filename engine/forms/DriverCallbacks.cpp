#include "engine/forms/DriverCallbacks.h"

// Without parsed formsets no control has a driver callback.
EFI_STATUS CallAllControlCallbacks(UINTN EngineAction) { return EFI_SUCCESS; }
