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

// The firmware files of the quiet-boot logo and the large-screen prompt
// image, and the board's switches ("SIBoardItemControl", 35 bytes; byte 7
// shows the setup prompt).
inline constexpr EFI_GUID gQuietBootLogoFileGuid = {
    0x7BB28B99, 0x61BB, 0x11D5, {0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gLargeScreenPromptFileGuid = {
    0x88EAB212, 0xC54F, 0x4DE0, {0xB8, 0x3C, 0x0D, 0xBE, 0x61, 0x4E, 0xEA, 0xCC}};
inline constexpr EFI_GUID gBoardItemControlGuid = {
    0x0024FD50, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};

// 1 (at load): images collected into the drawn-area box are scaled to
// fit 40 % of the screen.
extern UINT8 gScalingSwitch;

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
// Empties the drawn-area box, before a logo screen collects into it.
VOID ResetDrawnArea(VOID);
// The drawn-area box as left, top, width and height.
VOID ImageBoundsAccumulate(UINT64 *Left, UINT64 *Top, UINT64 *Width, UINT64 *Height);
// One rectangle in one colour, only while the quiet-boot logo is up.
VOID FillGraphicsRect(UINT64 Left, UINT64 Top, UINT64 Width, UINT64 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color);
// Advances the post progress bar by one step and redraws it.
VOID DrawProgressBar(VOID);

// Bilinear scaling in 8.8 fixed point; the Reserved bytes of the target
// are not written.
VOID ScaleImageBilinear(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Source, UINTN SourceWidth, UINTN SourceHeight,
                        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Target, UINTN TargetWidth, UINTN TargetHeight);
// The whole screen in a new buffer, or NULL (without the quiet-boot logo,
// graphics output or pool).
EFI_GRAPHICS_OUTPUT_BLT_PIXEL *SaveGraphicsScreen(UINT64 *Width, UINT64 *Height);
// Puts a saved screen back (in its mode) and frees it; without the logo
// the text post screen is drawn afresh.
VOID RestoreGraphicsScreen(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Screen, UINT64 Width, UINT64 Height);
// The drawn-area box as a new 24-bit BMP file image (in a buffer of at
// least 4 MiB), or NULL for an empty box.
VOID *CaptureScreenToBmp(VOID);

// Draws a BMP or JPEG image on the graphics screen by placement kind and
// offsets; the drawn size comes back.
EFI_STATUS DrawImage(const VOID *Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN ModeChangeAllowed,
                     UINTN *DrawnWidth, UINTN *DrawnHeight);

// Hooks of the logo module: the post logo, the large-screen logo and the
// board's own image.
VOID DrawPostLogo(VOID);
VOID DrawLargeScreenLogo(VOID);
VOID BoardImageHook(VOID);
