// Simple Text Output: the text console.
#pragma once

#include "platform/Uefi.h"

// Declares the text console: writing strings, choosing a text mode and colors, and moving the
// cursor. Calls change the device, and the resulting state can be read through the Mode pointer
// without a call. The constants below supply color attributes for SetAttribute and the special
// characters that can go into an OutputString text.
inline constexpr EFI_GUID gEfiSimpleTextOutProtocolGuid = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The console's current state, kept up to date by the driver. Callers read it and make changes
// through the protocol functions, since writing here would not move the cursor or recolor
// anything.
struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count, not the highest mode: valid numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  // The attribute byte in use. Save it before changing colors and pass it back to SetAttribute to
  // restore them.
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                            IN BOOLEAN ExtendedVerification);
  // The string must end in a zero character. A new line needs both carriage return and line feed,
  // because line feed alone keeps the column.
  EFI_STATUS(EFIAPI *OutputString)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                   IN const CHAR16 *String);
  // Checks whether the device can render the characters, without printing them; useful before
  // drawing boxes or arrows.
  EFI_STATUS(EFIAPI *TestString)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN const CHAR16 *String);
  // Reports the size of a mode without switching to it. A number inside the range can still be
  // unsupported, so check the status before using Columns and Rows.
  EFI_STATUS(EFIAPI *QueryMode)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber,
                                OUT UINTN *Columns, OUT UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber);
  EFI_STATUS(EFIAPI *SetAttribute)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  // Zero-based: in an 80 by 25 mode the last cell is column 79, row 24.
  EFI_STATUS(EFIAPI *SetCursorPosition)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Column,
                                        IN UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN Visible);
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

// Attribute byte: low nibble foreground (bit 3 bright), high nibble background.
constexpr UINTN EFI_BLACK = 0x00;
constexpr UINTN EFI_BLUE = 0x01;
constexpr UINTN EFI_GREEN = 0x02;
constexpr UINTN EFI_CYAN = 0x03;
constexpr UINTN EFI_RED = 0x04;
constexpr UINTN EFI_MAGENTA = 0x05;
constexpr UINTN EFI_BROWN = 0x06;
constexpr UINTN EFI_LIGHTGRAY = 0x07;
// The same value as EFI_DARKGRAY: OR it into a base color to brighten it, as in EFI_BLUE |
// EFI_BRIGHT = 0x09, which is EFI_LIGHTBLUE.
constexpr UINTN EFI_BRIGHT = 0x08;
constexpr UINTN EFI_DARKGRAY = 0x08;
constexpr UINTN EFI_LIGHTBLUE = 0x09;
constexpr UINTN EFI_LIGHTGREEN = 0x0A;
constexpr UINTN EFI_LIGHTCYAN = 0x0B;
constexpr UINTN EFI_LIGHTRED = 0x0C;
constexpr UINTN EFI_LIGHTMAGENTA = 0x0D;
constexpr UINTN EFI_YELLOW = 0x0E;
constexpr UINTN EFI_WHITE = 0x0F;

// These are already shifted into the high nibble, so OR them directly with a foreground color.
// Only eight backgrounds exist, without bright variants.
constexpr UINTN EFI_BACKGROUND_BLACK = 0x00;
constexpr UINTN EFI_BACKGROUND_BLUE = 0x10;
constexpr UINTN EFI_BACKGROUND_GREEN = 0x20;
constexpr UINTN EFI_BACKGROUND_CYAN = 0x30;
constexpr UINTN EFI_BACKGROUND_RED = 0x40;
constexpr UINTN EFI_BACKGROUND_MAGENTA = 0x50;
constexpr UINTN EFI_BACKGROUND_BROWN = 0x60;
constexpr UINTN EFI_BACKGROUND_LIGHTGRAY = 0x70;

// Background is an unshifted color from 0 to 7: EFI_TEXT_ATTR(EFI_WHITE, EFI_RED) gives 0x0F |
// 0x40 = 0x4F. Passing EFI_BACKGROUND_RED instead would shift it twice, to 0x400.
constexpr UINTN EFI_TEXT_ATTR(UINTN Foreground, UINTN Background) {
  return Foreground | (Background << 4);
}

// Characters the console draws as boxes and glyph shapes.
constexpr CHAR16 BOXDRAW_HORIZONTAL = 0x2500;
constexpr CHAR16 BOXDRAW_VERTICAL = 0x2502;
// Corner names tell where the lines go, not where the corner sits: DOWN_RIGHT is the top left
// corner of a box.
constexpr CHAR16 BOXDRAW_DOWN_RIGHT = 0x250C;
constexpr CHAR16 BOXDRAW_DOWN_LEFT = 0x2510;
constexpr CHAR16 BOXDRAW_UP_RIGHT = 0x2514;
constexpr CHAR16 BOXDRAW_UP_LEFT = 0x2518;
constexpr CHAR16 BOXDRAW_VERTICAL_RIGHT = 0x251C;
constexpr CHAR16 BOXDRAW_VERTICAL_LEFT = 0x2524;
constexpr CHAR16 BOXDRAW_DOWN_HORIZONTAL = 0x252C;
constexpr CHAR16 BOXDRAW_UP_HORIZONTAL = 0x2534;
constexpr CHAR16 BOXDRAW_VERTICAL_HORIZONTAL = 0x253C;
constexpr CHAR16 BOXDRAW_DOUBLE_HORIZONTAL = 0x2550;
constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL = 0x2551;
constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_RIGHT = 0x2554;
constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_LEFT = 0x2557;
constexpr CHAR16 BOXDRAW_DOUBLE_UP_RIGHT = 0x255A;
constexpr CHAR16 BOXDRAW_DOUBLE_UP_LEFT = 0x255D;
constexpr CHAR16 BLOCKELEMENT_FULL_BLOCK = 0x2588;
constexpr CHAR16 BLOCKELEMENT_LIGHT_SHADE = 0x2591;
constexpr CHAR16 GEOMETRICSHAPE_UP_TRIANGLE = 0x25B2;
constexpr CHAR16 GEOMETRICSHAPE_RIGHT_TRIANGLE = 0x25BA;
constexpr CHAR16 GEOMETRICSHAPE_DOWN_TRIANGLE = 0x25BC;
constexpr CHAR16 GEOMETRICSHAPE_LEFT_TRIANGLE = 0x25C4;
constexpr CHAR16 ARROW_LEFT = 0x2190;
constexpr CHAR16 ARROW_UP = 0x2191;
constexpr CHAR16 ARROW_RIGHT = 0x2192;
constexpr CHAR16 ARROW_DOWN = 0x2193;

// In an output string, switch between narrow and wide glyphs.
constexpr CHAR16 WIDE_CHAR = 0xFFF1;
constexpr CHAR16 NARROW_CHAR = 0xFFF2;
