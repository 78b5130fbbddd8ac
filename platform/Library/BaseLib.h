// UCS-2 and ASCII string routines, and number parsing.
//
// Sizes ending in "Max" count characters and include the terminator. The
// bounded copies and appends never write past DestMax characters, always
// terminate the destination when DestMax is not 0, and report
// EFI_BUFFER_TOO_SMALL (leaving an empty string) when the result does not
// fit.
#pragma once

#include "platform/Uefi.h"

//
// UCS-2 strings.
//
UINTN StrLen(const CHAR16 *String);
UINTN StrSize(const CHAR16 *String);  // bytes, terminator included
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second);
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length);
// Case-insensitive for the letters A-Z only.
INTN StriCmp(const CHAR16 *First, const CHAR16 *Second);
EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
EFI_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
// First occurrence of SearchString in String; an empty SearchString
// matches at the start. NULL when absent.
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);
// New pool copy, or NULL.
CHAR16 *StrDup(const CHAR16 *String);
CHAR16 CharToUpper(CHAR16 Char);
CHAR16 CharToLower(CHAR16 Char);
VOID StrUpr(CHAR16 *String);
VOID StrLwr(CHAR16 *String);

//
// ASCII strings.
//
UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second);
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second);
INTN AsciiStrniCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
EFI_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
EFI_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
CHAR8 *AsciiStrStr(const CHAR8 *String, const CHAR8 *SearchString);
CHAR8 AsciiCharToUpper(CHAR8 Char);

// Widens ASCII to UCS-2; narrows UCS-2 to ASCII with '?' for characters
// above 0x7F.
EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

//
// Numbers. Leading spaces and tabs are skipped; the hex forms accept an
// optional "0x"/"0X" prefix and both letter cases. The "S" forms return
// EFI_INVALID_PARAMETER when no digit is found (Value 0, EndPointer at the
// start), EFI_UNSUPPORTED on overflow (Value the maximum) and set
// EndPointer, when not NULL, to the first character not used.
//
EFI_STATUS StrDecimalToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Value);
EFI_STATUS StrHexToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Value);
EFI_STATUS AsciiStrDecimalToUint64S(const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Value);
EFI_STATUS AsciiStrHexToUint64S(const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Value);
// Convenience forms: 0 when there is no number.
UINT64 StrDecimalToUint64(const CHAR16 *String);
UINT64 StrHexToUint64(const CHAR16 *String);
UINT64 AsciiStrDecimalToUint64(const CHAR8 *String);
UINT64 AsciiStrHexToUint64(const CHAR8 *String);

BOOLEAN IsHexDigitChar(CHAR16 Char);
// 0-15, or -1 for a character that is not a hex digit.
INTN HexCharValue(CHAR16 Char);
