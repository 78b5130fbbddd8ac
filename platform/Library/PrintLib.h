// The UCS-2 and ASCII formatters.
//
// Format syntax: %[flags][width][.precision][l|L]type
//   flags      '-' left-justify, '+' always sign, ' ' space for sign,
//              '0' pad numbers with zeros, ',' group decimal digits by three
//   width      minimum characters, or '*' for a UINTN argument
//   precision  minimum digits for numbers, maximum characters for strings,
//              or '*' for a UINTN argument
//   l, L       the number is 64-bit (INT64/UINT64); otherwise 32-bit
//   types      d i (signed) u (unsigned) x X (hex, lower and upper case)
//              c (CHAR16) s (UCS-2 string) a S (ASCII string)
//              g G (EFI_GUID *, lower and upper case) r (EFI_STATUS name)
//              p (pointer, as 16 upper-case hex digits) % (a percent sign)
//   A NULL string or GUID prints "(null)"; a status without a name prints
//   "Unknown status 0x<hex>"; an unknown conversion is copied as written.
//   UCS-2 text in ASCII output keeps characters up to 0x7F; others print
//   as '?'.
//
// Count is the size of Buffer in characters, terminator included. Output
// is always terminated when Count is not 0 and is cut, never overrun, when
// it does not fit. The formatters return the characters written, not
// counting the terminator; the Length forms return what the whole output
// needs, also without the terminator, so a caller can tell that it was cut.
#pragma once

#include "platform/Uefi.h"

UINTN SPrint(CHAR16 *Buffer, UINTN Count, const CHAR16 *Format, ...);
UINTN VSPrint(CHAR16 *Buffer, UINTN Count, const CHAR16 *Format, VA_LIST Marker);
UINTN VSPrintLength(const CHAR16 *Format, VA_LIST Marker);

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN Count, const CHAR8 *Format, ...);
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN Count, const CHAR8 *Format, VA_LIST Marker);
UINTN AsciiVSPrintLength(const CHAR8 *Format, VA_LIST Marker);

// A new pool string holding the whole output, or NULL when out of memory.
CHAR16 *PoolPrint(const CHAR16 *Format, ...);
CHAR16 *VPoolPrint(const CHAR16 *Format, VA_LIST Marker);
