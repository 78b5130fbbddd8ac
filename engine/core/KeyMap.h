// The key and pointer maps, the post hot keys and the boot hot keys.
#pragma once

#include "engine/core/HookTable.h"

// Reads the Key#### boot hot keys.
VOID LoadBootHotkeys(VOID);
