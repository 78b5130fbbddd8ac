// The text screen buffer: the live and shown screen images, the text mode
// and the post message area.
#pragma once

#include "platform/Protocol/GraphicsOutput.h"

// The engine's graphics output (the first one on a handle with a device
// path), or NULL.
extern EFI_GRAPHICS_OUTPUT_PROTOCOL *gGraphicsOutput;

// Allocates the live and shown screen images, cleared to the attribute.
EFI_STATUS AllocateScreenImages(UINT8 Attribute);
// The size the post text screen wants (80 x 24 when the console cannot
// tell).
VOID GetWantedTextSize(UINTN *Columns, UINTN *Rows);
VOID SetWantedTextSize(UINTN Columns, UINTN Rows);
// Lays the live image out again for a smaller column count.
VOID RepackScreenImage(UINTN Columns);
// Selects the text mode of the wanted size.
EFI_STATUS SetDesiredTextMode(VOID);
// Clears the whole graphics screen to black.
VOID ClearGraphicsScreen(VOID);
// Looks the graphics output up again.
VOID LocateGraphicsOutput(VOID);
// Post messages start on this row.
VOID SetPostMessageStartRow(UINTN Row);
