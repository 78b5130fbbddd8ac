// The boot-services and runtime-services tables handed to images: each
// member is a thunk with the UEFI calling convention that forwards to the
// service family of the current machine.
#pragma once

#include "platform/Uefi.h"

namespace sim {

void FillBootServices(EFI_BOOT_SERVICES &Table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table);

}  // namespace sim
