// The update client's network road on real firmware: after the driver
// started, a small text file beside the platform names the stand-in
// entry's calls, one a line, as the simulator's script does:
//
//   net connect dhcp HOST RESOLVER
//   net index PATH
//   net download PATH [unzip] [usb]
//   net disconnect
//
// The firmware's controllers are connected first, so its network stack
// is up on every card; each call's result is one trace line.
#pragma once

#include "platform/Uefi.h"

// EFI_NOT_FOUND when the volume has no such file (nothing was run).
EFI_STATUS RunNetworkCalls(EFI_HANDLE BootVolume);
