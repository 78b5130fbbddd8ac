// HII Font: glyphs and strings rendered to images.
#pragma once

#include "platform/Protocol/GraphicsOutput.h"
#include "platform/Protocol/HiiPackages.h"

// Turns text into pixels, either in a bitmap or straight on the screen. The caller describes font
// and colours in a display info, whose mask replaces chosen fields with the system's defaults, and
// the output flags decide how text that does not fit is treated. StringToImage and StringIdToImage
// differ only in where the text comes from; GetGlyph renders one character, and GetFontInfo looks
// up fonts.
inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = {
    0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};

typedef UINT32 EFI_HII_FONT_STYLE;
typedef UINT32 EFI_FONT_INFO_MASK;
typedef UINT32 EFI_HII_OUT_FLAGS;
typedef VOID *EFI_FONT_HANDLE;

// Font info mask: which fields of the display info are not taken from it.
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;

constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
// Refines CLIP: a last row that would be cut off at the bottom is left out whole.
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
// Characters without a glyph are skipped instead of drawn as a replacement.
constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_IF_NO_GLYPH = 0x00000020;
constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_LINE_BREAK = 0x00000040;
// Selects the union member of EFI_IMAGE_OUTPUT: with this flag the text goes to Image.Screen,
// without it to Image.Bitmap.
constexpr EFI_HII_OUT_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

#pragma pack(push, 1)
// A record of variable length: FontName runs on past its one declared element, which already
// covers the terminator. A name of 5 characters needs 8 + 5 * 2 = 18 bytes, so sizeof alone is too
// small for an allocation or a copy.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};
#pragma pack(pop)

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  // Has to stay the last member, because the font name extends beyond the end of the structure.
  EFI_FONT_INFO FontInfo;
};

// Nothing in the record tells which union member is valid; the caller has to know from the flags
// it passed. Width and Height are in pixels.
struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen;
  } Image;
};

struct EFI_HII_ROW_INFO {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  // Measured in pixels up from the bottom of the row.
  UINTN BaselineOffset;
};

struct EFI_HII_FONT_PROTOCOL {
  // With *Blt NULL a new image (and its bitmap) is allocated for the caller
  // to free; otherwise the text is drawn into *Blt at (BltX, BltY).
  EFI_STATUS(EFIAPI *StringToImage)(IN const EFI_HII_FONT_PROTOCOL *This, IN EFI_HII_OUT_FLAGS Flags,
                                    IN const CHAR16 *String, IN const EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL,
                                    IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY,
                                    OUT EFI_HII_ROW_INFO **RowInfoArray OPTIONAL,
                                    OUT UINTN *RowInfoArraySize OPTIONAL, OUT UINTN *ColumnInfoArray OPTIONAL);
  EFI_STATUS(EFIAPI *StringIdToImage)(IN const EFI_HII_FONT_PROTOCOL *This, IN EFI_HII_OUT_FLAGS Flags,
                                      IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
                                      IN const CHAR8 *Language, IN const EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL,
                                      IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY,
                                      OUT EFI_HII_ROW_INFO **RowInfoArray OPTIONAL,
                                      OUT UINTN *RowInfoArraySize OPTIONAL, OUT UINTN *ColumnInfoArray OPTIONAL);
  // *Blt is a new image the caller frees (bitmap, then image).
  // EFI_WARN_UNKNOWN_GLYPH: the font has no glyph; the image shows a
  // replacement.
  EFI_STATUS(EFIAPI *GetGlyph)(IN const EFI_HII_FONT_PROTOCOL *This, IN CHAR16 Char,
                               IN const EFI_FONT_DISPLAY_INFO *StringInfo, OUT EFI_IMAGE_OUTPUT **Blt,
                               OUT UINTN *Baseline OPTIONAL);
  // Walks the matching fonts: start with *FontHandle NULL and pass the returned handle back for
  // the next one. *StringInfoOut is allocated for the caller to free.
  EFI_STATUS(EFIAPI *GetFontInfo)(IN const EFI_HII_FONT_PROTOCOL *This, IN OUT EFI_FONT_HANDLE *FontHandle,
                                  IN const EFI_FONT_DISPLAY_INFO *StringInfoIn OPTIONAL,
                                  OUT EFI_FONT_DISPLAY_INFO **StringInfoOut, IN const CHAR16 *String OPTIONAL);
};
