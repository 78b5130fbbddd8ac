// HII package lists and the packages inside them, as the HII database
// stores and exports them. Packed: packages are byte streams.
#pragma once

#include "platform/Uefi.h"

typedef VOID *EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_FORM_ID;
typedef CHAR16 *EFI_STRING;

// The HII Package List protocol's interface is the package list itself,
// installed on an image handle by the image loader.
inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = {
    0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};

#pragma pack(push, 1)

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header and the end package included
};
typedef EFI_HII_PACKAGE_LIST_HEADER EFI_HII_PACKAGE_LIST_PROTOCOL;

struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;  // the whole package, this header included
  UINT32 Type : 8;
};

#pragma pack(pop)

static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header");

constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

//
// String packages: a header naming the language, then string blocks.
//
#pragma pack(push, 1)

struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;           // this header with its language code
  UINT32 StringInfoOffset;  // from the package start to the first block
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1];  // terminated RFC 4646 code, e.g. "en-US"
};

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};

#pragma pack(pop)

constexpr UINTN EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);

// Block types. Every string block gives the next string id its text;
// the skip blocks leave ids out; the extended blocks carry no string.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;
