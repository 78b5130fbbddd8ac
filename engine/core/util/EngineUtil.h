// Small routines the engine uses everywhere and whose exact behaviour the
// rest relies on: the variable reader, the notification signal, file
// paths on a handle, wide strings and their copies, the hex texts of
// configuration strings, timers and the calendar. (Pool release with cleared holders lives in the base
// library: FreeAndClear, ZeroFreeString, ReallocatePoolZeroed.)
#pragma once

#include "platform/Protocol/DevicePath.h"

// GetVariable with a size query first, into a new zeroed buffer one byte
// longer than the data, so UCS-2 and ASCII values are always terminated.
// NULL (with *Size 0) when the variable is absent or empty or a read fails.
VOID *ReadVariableCopy(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size);

// Installs a null interface under the GUID on a new handle and uninstalls
// it at once, so listeners registered for its arrival run.
EFI_STATUS SignalProtocolEvent(const EFI_GUID *Guid);

// A media file-path node for the path, after the handle's device path when
// a handle is given. NULL on failure.
EFI_DEVICE_PATH_PROTOCOL *BuildFilePathOnHandle(EFI_HANDLE Handle, const CHAR16 *FilePath);
// The first path without its end node, then the whole second; one present:
// a copy of it; none: a lone end node.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second);

VOID AppendWideString(CHAR16 *Destination, const CHAR16 *Source);
// Compares while a's character is not 0 and n is not 0: 0 when n runs
// out, else a's character minus b's at the first difference (a's
// terminator counts as a character).
INTN CompareWideStringN(const CHAR16 *A, const CHAR16 *B, UINTN N);
// The first occurrence of the pattern; an empty pattern matches at the
// start. NULL when absent.
CHAR16 *FindWideSubstring(const CHAR16 *Text, const CHAR16 *Pattern);

// Hex text of configuration strings (UCS-2).
EFI_STATUS HexTextToBytes(UINT8 *Bytes, UINTN *Size, const CHAR16 *Text, UINTN *DigitCount);
EFI_STATUS HexTextToWideChars(UINT8 *Bytes, UINTN *Size, const CHAR16 *Text, UINTN *DigitCount);
VOID BytesToHexTextReversed(CHAR16 *Text, UINTN *Size, const UINT8 *Bytes, UINTN Count, UINTN EndIndex);
EFI_STATUS ValueToConfigHex(CHAR16 **Text, UINTN *Size, const UINT8 *Value, UINTN Length);
EFI_STATUS WideStringToConfigHex(CHAR16 *Text, UINTN *Size, const CHAR16 *String);
EFI_STATUS BufferToConfigHex(CHAR16 *Text, const UINT8 *Buffer, UINTN Length);

// The boot time-out's timer notify: sets the byte the context points at.
VOID EFIAPI SetBootTimeoutFlag(EFI_EVENT Event, VOID *Context);

// 0 Sunday .. 6 Saturday, from Year, Month and Day of an EFI_TIME.
UINTN GetDayOfWeek(const EFI_TIME *Date);

// Copies of strings in new pool buffers; NULL for NULL or when out of
// memory. The conversions keep the low byte of each wide character.
CHAR16 *DuplicateWideString(const CHAR16 *Text);
CHAR8 *DuplicateAsciiString(const CHAR8 *Text);
CHAR16 *AsciiToWideDup(const CHAR8 *Text);
CHAR8 *WideToAsciiDup(const CHAR16 *Text);

// Timers: a timer event armed at once (closed again when arming fails);
// closing clears the holder.
EFI_STATUS CreateTimerEvent(EFI_EVENT *Event, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_TIMER_DELAY Kind,
                            UINT64 Time, EFI_TPL Tpl);
VOID CloseTimerEvent(EFI_EVENT *Event);
