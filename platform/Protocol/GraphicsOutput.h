// Graphics Output: display modes and block transfers to the frame buffer.
#pragma once

#include "platform/Uefi.h"

// Describes the display's modes and the calls that draw on it. A caller asks QueryMode about mode
// numbers from 0 to MaxMode - 1, selects one with SetMode and finds the current mode behind the
// protocol's Mode pointer. Blt takes 4-byte pixels whatever the layout of the frame buffer.
inline constexpr EFI_GUID gEfiGraphicsOutputProtocolGuid = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};

// Means something only when the pixel format is PixelBitMask; the other formats fix the layout
// themselves.
struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

enum EFI_GRAPHICS_PIXEL_FORMAT {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  // There is no frame buffer to write to directly in this format, so drawing has to go through
  // Blt.
  PixelBltOnly,
  PixelFormatMax
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // May exceed HorizontalResolution where rows are padded. Pixel (10, 2) with 1024 pixels a line
  // is at index 2 * 1024 + 10 = 2058.
  UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
// Row lengths in bytes depend on this size: a row of 100 pixels gives a Delta of 400.
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4, "blt pixel");

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  // *Info is a new pool buffer the caller frees.
  EFI_STATUS(EFIAPI *QueryMode)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber,
                                OUT UINTN *SizeOfInfo,
                                OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  EFI_STATUS(EFIAPI *SetMode)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber);
  // Delta is the blt buffer's row length in bytes; 0 means Width pixels.
  EFI_STATUS(EFIAPI *Blt)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                          IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL,
                          IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, IN UINTN SourceX,
                          IN UINTN SourceY, IN UINTN DestinationX, IN UINTN DestinationY,
                          IN UINTN Width, IN UINTN Height, IN UINTN Delta OPTIONAL);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
