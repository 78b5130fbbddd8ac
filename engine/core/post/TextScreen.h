// The text screen buffer. Everything the engine shows in text mode is
// drawn into the live screen image; the console sees it only through one
// differential flush against the shown image, which mirrors what the
// console displays. Also colour sequences inside texts, boxes and windows,
// wrapping by display width and the text-mode choice (the post message
// window is PostMessages.h).
#pragma once

#include "platform/Protocol/GraphicsOutput.h"

// Cells of one image: columns x rows never exceed it.
constexpr UINTN SCREEN_IMAGE_CELLS = 3100;

constexpr UINT32 SCREEN_IMAGE_LIVE = SIGNATURE_32('S', 'A', 'C', 'T');
constexpr UINT32 SCREEN_IMAGE_SAVED = SIGNATURE_32('S', 'S', 'A', 'V');

// Cells row after row, with the current column count as the row length.
struct SCREEN_IMAGE {
  UINT32 Signature;
  UINT8 Attributes[SCREEN_IMAGE_CELLS];
  CHAR16 Chars[SCREEN_IMAGE_CELLS];
};
static_assert(sizeof(SCREEN_IMAGE) == 9304, "screen image layout");

// The console attribute of a cleared screen (light grey on black).
constexpr UINT8 SCREEN_CLEARED_ATTRIBUTE = 0x07;
// No row is dirty: both bounds hold it.
constexpr UINT16 SCREEN_NO_DIRTY_ROW = 0xFFFF;

// Alignments of DrawAlignedText.
constexpr UINTN TEXT_ALIGN_CENTER = 0;
constexpr UINTN TEXT_ALIGN_LEFT = 1;
constexpr UINTN TEXT_ALIGN_RIGHT = 2;

// Driver-wide: the images and their geometry (no locking; drawing happens
// on the caller's stack).
extern SCREEN_IMAGE *gLiveScreen;
extern SCREEN_IMAGE *gShownScreen;
extern UINTN gScreenColumns;
extern UINTN gScreenRows;
extern UINT16 gFirstDirtyRow;
extern UINT16 gLastDirtyRow;
// The rows of the geometry that an image holds (all of them unless columns
// x rows exceed its cells).
UINTN ScreenImageRows(VOID);

// The engine's graphics output (the one LocateProtocol gives, used only
// when some handle carries it with a device path), or NULL.
extern EFI_GRAPHICS_OUTPUT_PROTOCOL *gGraphicsOutput;

// Images and flush.
EFI_STATUS AllocateScreenImages(VOID);
VOID FreeScreenImages(VOID);
VOID InitScreenImage(SCREEN_IMAGE *Image);
VOID ClearScreen(VOID);
VOID MarkRowsDirty(UINTN FirstRow, UINTN LastRow);
VOID MarkAllRowsDirty(VOID);
SCREEN_IMAGE *SaveScreenImage(VOID);
// Frees the copy; does nothing for anything but a saved copy.
VOID RestoreScreenImage(SCREEN_IMAGE *Copy);
VOID FlushScreenBuffer(VOID);
EFI_STATUS SetDesiredTextMode(VOID);
VOID LocateGraphicsOutput(VOID);
VOID ClearGraphicsScreen(VOID);

// Drawing into the live image; columns and rows count from 0.
VOID DrawScreenText(UINTN Column, UINTN Row, const CHAR16 *Text, UINT8 Attribute);
VOID DrawAlignedText(UINTN StartColumn, UINTN EndColumn, UINTN Row, UINTN Alignment, const CHAR16 *Text,
                     UINT8 Attribute);
VOID DrawWrappedText(UINTN Column, UINTN Row, UINTN Width, UINTN MaxLines, const CHAR16 *Text, UINT8 Attribute);
VOID FillScreenRect(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute);
VOID DrawBoxFrame(UINTN Column, UINTN Row, UINTN Width, UINTN Height);
VOID DrawWindow(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Frame, BOOLEAN Shadow);

// Measuring and conversion. Display widths are in cells.
BOOLEAN IsWideGlyph(CHAR16 Char);
UINTN GetTextCells(const CHAR16 *Text);
UINTN CountFittingChars(const CHAR16 *Text, UINTN Cells);
// A new text of the wrapped lines, each followed by a line feed; NULL when
// out of memory.
CHAR16 *WrapText(const CHAR16 *Text, UINTN Width, UINTN *LineCount);
CHAR16 *StripColorSequences(const CHAR16 *Text);
