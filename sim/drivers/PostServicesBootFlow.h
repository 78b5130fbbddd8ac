// What the platform knows of the setup driver's post services interface:
// its GUID and its eighteen slots, of which the platform calls the boot
// flow (slot 0), the post messages and the popups. The boot flow loops
// until a boot option takes the machine over; if it returns, the platform
// has nothing left to do. (Firmware code: no library headers.)
#pragma once

#include "platform/Protocol/PostServicesInterface.h"

namespace sim {

// The table and its records as platform/Protocol declares them.
using ::gPostServicesInterfaceGuid;
using ::POST_HOT_KEY;
using ::SELECTION_ITEM;
using ::SELECTION_ITEM_NORMAL;
using ::TEXT_ENTRY_ITEM;
using POST_SERVICES_TABLE = ::POST_SERVICES_INTERFACE;

// A message box's answer when no box was shown.
constexpr UINT8 POST_NO_ANSWER = 255;

}  // namespace sim
