// Post logo and screen graphics: pictures on the graphics output while the
// machine is in post, placed at one of nine anchors.
#pragma once

#include "platform/Protocol/GraphicsOutput.h"

// Placement kinds (the anchors of OEM badging images).
constexpr UINTN PLACE_LEFT_TOP = 0;
constexpr UINTN PLACE_CENTER_TOP = 1;
constexpr UINTN PLACE_RIGHT_TOP = 2;
constexpr UINTN PLACE_CENTER_RIGHT = 3;
constexpr UINTN PLACE_RIGHT_BOTTOM = 4;
constexpr UINTN PLACE_CENTER_BOTTOM = 5;
constexpr UINTN PLACE_LEFT_BOTTOM = 6;
constexpr UINTN PLACE_CENTER_LEFT = 7;
constexpr UINTN PLACE_CENTER = 8;

// 0: images are not collected; n >= 1: the next image drawn is the n-th
// one collected into the drawn-area box.
extern UINT8 gDrawnAreaCounter;

// The screen size the logo was last drawn at (0 x 0 before any); a
// launch puts that mode back when the screen has changed since.
extern UINT64 gLastScreenWidth;
extern UINT64 gLastScreenHeight;

// The current graphics mode's resolution.
EFI_STATUS GetScreenResolution(UINT64 *Width, UINT64 *Height);
// Sets the mode whose resolution is nearest (summed distance of both
// sides; among equals the highest mode number). Mode 0 when no mode
// answers.
EFI_STATUS SetGraphicsModeNearest(UINT64 Width, UINT64 Height);
// Writes Width x Height pixels (rows of RowLength pixels) at the placement,
// clipped to the screen.
VOID PlaceImage(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels, UINTN Placement, UINTN Width, UINTN Height, UINTN X,
                UINTN Y, UINTN RowLength);
// The drawn-area box as left, top, width and height.
VOID ImageBoundsAccumulate(UINT64 *Left, UINT64 *Top, UINT64 *Width, UINT64 *Height);
// One rectangle in one colour, only while the quiet-boot logo is up.
VOID FillGraphicsRect(UINT64 Left, UINT64 Top, UINT64 Width, UINT64 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color);
// Advances the post progress bar by one step and redraws it.
VOID DrawProgressBar(VOID);

// Draws a BMP or JPEG image on the graphics screen by placement kind and
// offsets; the drawn size comes back.
EFI_STATUS DrawImage(const VOID *Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN ModeChangeAllowed,
                     UINTN *DrawnWidth, UINTN *DrawnHeight);

// Hooks of the logo module: the post logo, the large-screen logo and the
// board's own image.
VOID DrawPostLogo(VOID);
VOID DrawLargeScreenLogo(VOID);
VOID BoardImageHook(VOID);
