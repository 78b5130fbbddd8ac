#include "engine/core/BootOptions.h"

// Filled by the load-option enumeration; no options are known before it.
UINT16 gBootOptionCount = 0;
UINT16 gDriverOptionCount = 0;
