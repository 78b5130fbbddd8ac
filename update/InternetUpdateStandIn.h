// The update client's stand-in entry, installed at the driver's entry
// until the Internet update controller drives the modules from its pages.
#pragma once

#include "platform/Uefi.h"

EFI_STATUS InstallInternetUpdateStandIn(EFI_HANDLE ImageHandle);
