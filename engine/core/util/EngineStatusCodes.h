// Status codes the engine reports to the platform, all of the class and
// subclass of a software DXE boot-services driver.
#pragma once

#include "platform/Protocol/StatusCode.h"

constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_DXE_BS_DRIVER = 0x03050000;

// Progress: a load option is launched.
constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_BOOT_LAUNCH = STATUS_CODE_DXE_BS_DRIVER | 0x1001;
// Errors: a boot option's image did not load, or it returned an error.
constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_BOOT_LOAD_ERROR = STATUS_CODE_DXE_BS_DRIVER | 0x1002;
constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_BOOT_FAILED = STATUS_CODE_DXE_BS_DRIVER | 0x1003;

// Through the platform's Status Code protocol; nothing without it.
VOID ReportEngineStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
