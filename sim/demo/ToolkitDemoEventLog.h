// The toolkit demo's event log, which the demo publishes on a handle of
// its own and the simulator reads at the end of a run (its summary's
// toolkit_events). Firmware code: no library headers.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gToolkitDemoEventLogGuid = {
    0x6E1C2B7A, 0x93D4, 0x4F58, {0xA1, 0x0B, 0x3C, 0x7E, 0x52, 0x9D, 0x84, 0x16}};

constexpr UINT32 TOOLKIT_DEMO_EVENT_LOG_LINES = 4000;
constexpr UINTN TOOLKIT_DEMO_EVENT_TEXT_SIZE = 64;

struct TOOLKIT_DEMO_EVENT {
  UINT64 Milliseconds;                        // the counter's time of the event
  CHAR8 Text[TOOLKIT_DEMO_EVENT_TEXT_SIZE];   // "action 2", NUL-terminated
};

struct TOOLKIT_DEMO_EVENT_LOG {
  UINT32 Count;                 // events logged, at most TOOLKIT_DEMO_EVENT_LOG_LINES
  TOOLKIT_DEMO_EVENT *Events;   // oldest first
};
