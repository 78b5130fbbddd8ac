// The stand-in for the graphical setup's run: a text menu of selection
// popups over the formsets' pages.
#pragma once

#include "platform/Uefi.h"

EFI_STATUS RunGraphicalSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
