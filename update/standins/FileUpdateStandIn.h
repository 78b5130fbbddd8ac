// The text setup's "Update firmware from a file" item, until the update
// page's storage road exists: a file from the root folder of a file-system
// volume goes through the same calls the page makes.
#pragma once

#include "platform/Uefi.h"

// Adds the item to the text setup's menu (at the driver's entry).
VOID RegisterFileUpdateStandIn(VOID);
