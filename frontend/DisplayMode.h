// The display mode the graphical front end draws in: with the quiet-boot
// byte at 2, the monitor's preferred resolution from its EDID.
#pragma once

#include "platform/Uefi.h"

// The graphics output on the first handle that also has a device path:
// with EDID Active there and byte 80 of "ZORVLOSetup" at 2, sets the mode
// of exactly the EDID's preferred resolution, else one of its aspect
// ratio, else 1024 x 768 (only that without a preferred resolution), and
// clears the screen to black; with EDID Active and another byte it only
// clears the screen. An EDID block shorter than 128 bytes has no
// preferred resolution.
VOID SelectDisplayMode(VOID);
