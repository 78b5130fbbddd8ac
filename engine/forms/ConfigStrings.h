// HII configuration strings: the variables that are not read and written
// with GetVariable and SetVariable (buffer varstores through HII Config
// Routing, name/value varstores through the owning driver's Config
// Access).
#pragma once

#include "engine/forms/SetupRecords.h"

// Width bytes at Offset of the variable, in a new buffer.
EFI_STATUS ExtractVarstoreConfig(const VARIABLE_RECORD *Record, UINT8 **Buffer, UINTN Offset, UINTN Width);
// Writes the whole variable.
EFI_STATUS RouteVarstoreConfig(const VARIABLE_RECORD *Record, const UINT8 *Data, UINTN Size);
