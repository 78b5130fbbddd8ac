// Conversions between the firmware's texts and GUIDs and host strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace sim {

// UCS-2 to UTF-8 and back; characters outside the BMP are not produced.
std::string ToUtf8(const CHAR16 *Text);
std::string ToUtf8(const std::u16string &Text);
std::u16string FromUtf8(const std::string &Text);
std::u16string ToU16(const CHAR16 *Text);

// "8be4df61-93ca-11d2-aa0d-00e098032b8c" (lower case).
std::string GuidToString(const EFI_GUID &Guid);
std::optional<EFI_GUID> ParseGuid(const std::string &Text);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

std::string HexBytes(const void *Data, size_t Size);
// The value of a hex digit in either case, -1 for any other character.
int HexDigitValue(char16_t C);
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string &Text);

// "0x80000000000000E" style for statuses, and the %r name.
std::string StatusToString(EFI_STATUS Status);

}  // namespace sim
