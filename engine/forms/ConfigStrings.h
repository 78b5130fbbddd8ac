// HII configuration strings: the variables that are not read and written
// with GetVariable and SetVariable (buffer varstores through HII Config
// Routing, name/value varstores through the owning driver's Config
// Access).
//
// Every string is UCS-2. The header of a record is
//   GUID=<16 GUID bytes in memory order, lower-case hex>
//   &NAME=<four lower-case hex digits per name character>
//   &PATH=<the owning driver handle's device path bytes, lower-case hex>
// A buffer block is &OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>, the value read
// as one little-endian number (its last byte first); a name/value element
// is &<name>=<hex>.
#pragma once

#include "engine/forms/SetupRecords.h"

// Variables of this name and GUID are never written: a write succeeds
// without doing anything.
inline constexpr CHAR16 kUndiNvDataName[] = u"UndiNVData";
inline constexpr EFI_GUID gUndiNvDataGuid = {
    0xA31ABB16, 0xC627, 0x475B, {0x98, 0x8E, 0x7E, 0xE0, 0x77, 0x67, 0x40, 0xF3}};

// No variable is larger than a record's 16-bit size: wider values in a
// configuration string are refused.
constexpr UINTN CONFIG_MAX_VALUE_WIDTH = 0xFFFF;

// The record's configuration header in a new string (Size: its bytes with
// the terminator). A header the caller held in *Header is freed first.
// EFI_NOT_FOUND when the record has no owner or the owner's driver handle
// has no valid device path.
EFI_STATUS BuildConfigHeader(const VARIABLE_RECORD *Record, CHAR16 **Header, UINTN *Size);

// Width bytes at Offset of the variable, in a new buffer of Width bytes.
// A response that is malformed, or whose value does not fit the width or
// the variable, gives EFI_NOT_FOUND and no buffer.
EFI_STATUS ExtractVarstoreConfig(const VARIABLE_RECORD *Record, UINT8 **Buffer, UINTN Offset, UINTN Width);
// Writes the whole variable through HII Config Routing RouteConfig.
EFI_STATUS RouteVarstoreConfig(const VARIABLE_RECORD *Record, const UINT8 *Data, UINTN Size);

// HII Config Routing BlockToConfig of the record's whole value (Block
// holds Record->Size bytes): ConfigRequest followed by one block of the
// record's size. EFI_UNSUPPORTED for a name/value varstore.
EFI_STATUS BuildConfigResponse(const VARIABLE_RECORD *Record, const UINT8 *Block, const CHAR16 *ConfigRequest,
                               CHAR16 **Config);
// The value of the first block of a configuration string: *Buffer (freed
// and replaced) gets WIDTH bytes, the VALUE zero-extended. EFI_NOT_FOUND
// without "&WIDTH="; EFI_INVALID_PARAMETER for a WIDTH of 0 or above
// CONFIG_MAX_VALUE_WIDTH or not directly followed by "&VALUE=", and for a
// VALUE without digits, with an odd count of them, with more than the
// width holds or with another character before the next '&'. On every
// failure *Size is 0 and *Buffer is left as it was.
EFI_STATUS DecodeConfigValue(UINT8 **Buffer, UINTN *Size, const CHAR16 *Config);
// Removes every "&VALUE=" element (up to the next '&' or the end) in
// place. Size: the string's buffer in bytes; nothing past it is read.
VOID StripConfigValues(CHAR16 *Config, UINTN Size);

// Pushes a changed buffer of another driver's varstore into the form
// browser: the browser's own retrieve of the variable gives the blocks,
// BlockToConfig fills them from Data, and BrowserCallback stores them.
// EFI_NOT_FOUND without Form Browser 2 or HII Config Routing.
EFI_STATUS SetBrowserData(UINTN Size, const UINT8 *Data, const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
