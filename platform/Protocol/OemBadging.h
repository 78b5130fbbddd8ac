// OEM Badging: a board's extra post-screen images (badges), each with its
// placement on the screen.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiOemBadgingProtocolGuid = {
    0x170E13C0, 0xBF1B, 0x4218, {0x87, 0x1D, 0x2A, 0xBD, 0xC6, 0xF8, 0x87, 0xBC}};

enum EFI_BADGING_FORMAT : UINT32 {
  EfiBadgingFormatBMP,
  EfiBadgingFormatJPEG,
  EfiBadgingFormatTIFF,
  EfiBadgingFormatGIF,
  EfiBadgingFormatUnknown
};

// Where an image goes: the nine anchors, then offsets from the top left.
enum EFI_BADGING_DISPLAY_ATTRIBUTE : UINT32 {
  EfiBadgingDisplayAttributeLeftTop,
  EfiBadgingDisplayAttributeCenterTop,
  EfiBadgingDisplayAttributeRightTop,
  EfiBadgingDisplayAttributeCenterRight,
  EfiBadgingDisplayAttributeRightBottom,
  EfiBadgingDisplayAttributeCenterBottom,
  EfiBadgingDisplayAttributeLeftBottom,
  EfiBadgingDisplayAttributeCenterLeft,
  EfiBadgingDisplayAttributeCenter,
  EfiBadgingDisplayAttributeCustomized
};

struct EFI_OEM_BADGING_PROTOCOL;

// Instance in and out: the image of that instance and the next instance
// to ask for; an error once there are no more. The caller frees ImageData.
typedef EFI_STATUS(EFIAPI *EFI_BADGING_GET_IMAGE)(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance,
                                                  EFI_BADGING_FORMAT *Format, UINT8 **ImageData, UINTN *ImageSize,
                                                  EFI_BADGING_DISPLAY_ATTRIBUTE *Attribute, UINTN *CoordinateX,
                                                  UINTN *CoordinateY);

struct EFI_OEM_BADGING_PROTOCOL {
  EFI_BADGING_GET_IMAGE GetImage;
};
