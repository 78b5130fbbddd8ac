// The update client's debug texts: formatted as ASCII and reported
// through the Status Code Runtime protocol as debug codes.
#pragma once

#include "platform/Uefi.h"

// The formatting buffer; a text that needs more than kDebugTextLimit
// characters is cut and ends with kDebugOverflowText at kDebugOverflowAt.
constexpr UINTN kDebugBufferSize = 2008;
constexpr UINTN kDebugTextLimit = 2006;
constexpr UINTN kDebugOverflowAt = 1978;
inline constexpr CHAR8 kDebugOverflowText[] = "... DEBUG BUFFER OVERFLOW!!!\n";
// The status code value of every debug text.
constexpr UINT32 kDebugStatusValue = 0x03000000;

VOID NetDebugPrint(const CHAR8 *Format, ...);
