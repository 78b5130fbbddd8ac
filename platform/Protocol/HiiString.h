// HII String: the strings of a package list, one string package per
// language.
#pragma once

#include "platform/Protocol/HiiFont.h"

// Gives access to the texts that forms name by string id. A caller passes the handle of a package
// list with an id and a language, so one id can have a different text in each language. NewString
// hands out the id that the later reads and changes use.
inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

struct EFI_HII_STRING_PROTOCOL {
  // The order of these members is the binary interface, so none may be moved or removed.
  EFI_STATUS(EFIAPI *NewString)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                OUT EFI_STRING_ID *StringId, IN const CHAR8 *Language,
                                IN const CHAR16 *LanguageName OPTIONAL, IN const CHAR16 *String,
                                IN const EFI_FONT_INFO *StringFontInfo OPTIONAL);
  // StringSize in bytes, terminator included; EFI_BUFFER_TOO_SMALL reports it.
  EFI_STATUS(EFIAPI *GetString)(IN const EFI_HII_STRING_PROTOCOL *This, IN const CHAR8 *Language,
                                IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId, OUT EFI_STRING String,
                                IN OUT UINTN *StringSize, OUT EFI_FONT_INFO **StringFontInfo OPTIONAL);
  // Replaces the text of an id that already exists, in the one language given; it does not hand
  // out a new id.
  EFI_STATUS(EFIAPI *SetString)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                IN EFI_STRING_ID StringId, IN const CHAR8 *Language, IN const CHAR16 *String,
                                IN const EFI_FONT_INFO *StringFontInfo OPTIONAL);
  // ';'-separated ASCII codes; LanguagesSize in bytes.
  EFI_STATUS(EFIAPI *GetLanguages)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                   IN OUT CHAR8 *Languages, IN OUT UINTN *LanguagesSize);
  // The size goes in as the buffer's capacity and comes back as the size needed.
  EFI_STATUS(EFIAPI *GetSecondaryLanguages)(IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                            IN const CHAR8 *PrimaryLanguage, IN OUT CHAR8 *SecondaryLanguages,
                                            IN OUT UINTN *SecondaryLanguagesSize);
};
