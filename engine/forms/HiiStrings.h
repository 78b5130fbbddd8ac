// HII string helpers: the HII protocols, strings by id with the engine's
// language fallback, strings stored in every language, text widths with
// the HII font, text rendered to a bitmap, raw sections of firmware files
// and the display names of controllers.
#pragma once

#include "platform/Protocol/HiiConfigRouting.h"
#include "platform/Protocol/HiiDatabase.h"
#include "platform/Protocol/HiiFont.h"
#include "platform/Protocol/HiiString.h"
#include "platform/Protocol/UnicodeCollation.h"

// The driver's own package list (set by the driver entry when it
// registers it; NULL when that failed).
extern EFI_HII_HANDLE gDriverHiiHandle;

extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
extern EFI_HII_STRING_PROTOCOL *gHiiString;
extern EFI_HII_FONT_PROTOCOL *gHiiFont;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;

// The handle callers pass for the driver's own package list.
inline EFI_HII_HANDLE OwnPackageHandle() { return reinterpret_cast<EFI_HII_HANDLE>(~static_cast<UINTN>(0)); }

constexpr EFI_STRING_ID INVALID_STRING_ID = 0xFFFF;

// Text measure: GetStringWidth gives pixels / 8 x 19, so that dividing by
// this gives 8-pixel columns.
constexpr UINTN STRING_WIDTH_UNIT = 19;

// HII Font, Database and String on every call (each failure returned);
// Config Routing until it was found once.
EFI_STATUS LocateHiiProtocols(VOID);

// A new string, or NULL. Language: UCS-2 code, or NULL for the engine's
// language ("PlatformLang" as first read). The package's best language
// for it is taken, then every language of the package, then "en-US".
CHAR16 *GetHiiString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16 *Language);
// HII String GetString in the package's best match of the language, the
// platform language, "en-US" and its first language; every language of
// the package when the string is not in that one.
EFI_STATUS HiiGetStringInLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8 *Language, UINTN *Size,
                                  CHAR16 *Buffer);
// The same with "PlatformLang" read again.
EFI_STATUS GetHiiStringInPlatformLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN *Size, CHAR16 *Buffer);
// Into the caller's pool buffer, which is replaced by a larger one when it
// is too small (*Buffer may be NULL with *Size 0).
EFI_STATUS GetHiiStringBuffer(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN *Size, CHAR16 **Buffer);
// "PlatformLang" as last read ("en-US" when it does not exist).
const CHAR8 *GetPlatformLanguage(BOOLEAN Refresh);

// Stores the text under the id (0: a new string) in the package's best
// match of the UCS-2 language. The id, or INVALID_STRING_ID.
EFI_STRING_ID SetHiiString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16 *Language, const CHAR16 *Text);
// SetHiiString in every language of the language table, each call with
// the id of the one before.
EFI_STRING_ID SetStringAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16 *Text);
// A new string under one id in every language of the language table; when
// a language refuses the id, the text gets a new id there and every
// language is set again. INVALID_STRING_ID on failure.
EFI_STRING_ID AddStringAllLanguages(EFI_HII_HANDLE Handle, const CHAR16 *Text);

// Sum of the glyph widths in pixels / 8 x STRING_WIDTH_UNIT.
UINTN GetStringWidth(const CHAR16 *Text);
// Frees the glyph-width cache (teardown).
VOID FreeStringWidthCache(VOID);
UINTN GetStringColumns(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId);
// Columns of the widest line of a text whose lines end in CR LF.
UINTN GetMultiLineStringColumns(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId);

// The text drawn by the HII font on one line: a new bitmap of *LineWidth x
// *LineHeight pixels the caller frees. Colours are 32-bit ARGB.
EFI_STATUS GetGlyphBitmap(const CHAR16 *Text, UINT32 Foreground, UINT32 Background,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Bitmap, UINTN *LineWidth, UINTN *LineHeight);

// Unicode Collation 2, else Unicode Collation.
EFI_STATUS LocateUnicodeCollation(EFI_UNICODE_COLLATION_PROTOCOL **Collation);

// Title and help of the FORM_SET of the handle's formset entry.
EFI_STATUS GetFormsetTitleHelp(EFI_HII_HANDLE Handle, EFI_STRING_ID *Title, EFI_STRING_ID *Help);

// The name a managing driver's Component Name (2) gives the controller
// (or its child).
BOOLEAN GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16 **Name);
