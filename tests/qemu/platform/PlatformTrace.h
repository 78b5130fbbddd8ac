// What the scenario runner learns from the platform: the status codes the
// setup driver reports, the variables it writes or deletes, and its setup
// entry and exit, each as a trace line. Only calls made from the driver's
// own image are traced, as the firmware reports plenty of its own.
#pragma once

#include "platform/Uefi.h"

// Hooks the status code and variable services and registers for the
// setup notifications; the driver image's bounds come later.
EFI_STATUS StartPlatformTrace(VOID);

// The loaded setup driver, whose calls are the ones traced.
VOID SetTracedImage(VOID *ImageBase, UINT64 ImageSize);
