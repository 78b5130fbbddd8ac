// Unicode Collation 2 (RFC 4646 languages) and Unicode Collation (ISO
// 639-2 languages): case-insensitive comparison and pattern matching.
#pragma once

#include "platform/Uefi.h"

// Declares language-aware string helpers: comparison, matching, case conversion and conversion to
// and from FAT names. Both GUIDs use this one structure, and differ in the format of the codes in
// SupportedLanguages, which a caller checks before choosing an instance.
inline constexpr EFI_GUID gEfiUnicodeCollation2ProtocolGuid = {
    0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}};
inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = {
    0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_UNICODE_COLLATION_PROTOCOL {
  // Zero means equal; otherwise only the sign counts.
  INTN(EFIAPI *StriColl)(IN EFI_UNICODE_COLLATION_PROTOCOL *This, IN const CHAR16 *Str1, IN const CHAR16 *Str2);
  // '*' any run, '?' any character, "[a-f0-9]" a class; case-insensitive.
  BOOLEAN(EFIAPI *MetaiMatch)(IN EFI_UNICODE_COLLATION_PROTOCOL *This, IN const CHAR16 *String,
                              IN const CHAR16 *Pattern);
  // Converts in place, so never pass a string literal.
  VOID(EFIAPI *StrLwr)(IN EFI_UNICODE_COLLATION_PROTOCOL *This, IN OUT CHAR16 *Str);
  VOID(EFIAPI *StrUpr)(IN EFI_UNICODE_COLLATION_PROTOCOL *This, IN OUT CHAR16 *Str);
  // FatSize counts bytes in Fat; String needs room for FatSize + 1 characters, including the
  // terminator.
  VOID(EFIAPI *FatToStr)(IN EFI_UNICODE_COLLATION_PROTOCOL *This, IN UINTN FatSize, IN const CHAR8 *Fat,
                         OUT CHAR16 *String);
  // TRUE reports that characters had to be replaced, so it is not a success flag.
  BOOLEAN(EFIAPI *StrToFat)(IN EFI_UNICODE_COLLATION_PROTOCOL *This, IN const CHAR16 *String, IN UINTN FatSize,
                            OUT CHAR8 *Fat);
  CHAR8 *SupportedLanguages;
};
