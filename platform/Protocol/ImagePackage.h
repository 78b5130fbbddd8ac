// The platform's vendor image-package interface (an outside interface): it
// serves encoded images (PNG files and the like) of image packages named
// by GUID. Its functions take the package GUID first and no interface
// pointer. Only the image and the frame function are relied on; the other
// entries are kept as reserved slots so that those two sit at their places
// in the table.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gImagePackageInterfaceGuid = {
    0xDE97C321, 0x8C29, 0x4AA7, {0x85, 0x43, 0x18, 0xF4, 0xC3, 0x94, 0x9A, 0x18}};

// The image package of the graphical setup (cursors, icons, animations).
inline constexpr EFI_GUID gSetupImagePackageGuid = {
    0xCC5840D2, 0xD8EA, 0x459E, {0xBA, 0xF4, 0x34, 0x9A, 0xC7, 0x10, 0xEB, 0xBE}};

// The frame kind the toolkit's animations are asked for.
constexpr UINT32 IMAGE_PACKAGE_TOOLKIT_FRAME_KIND = 28;

// Entries whose arguments are not relied on; entries 16 and 18 are called
// with the package GUID alone.
typedef EFI_STATUS(EFIAPI *IMAGE_PACKAGE_RESERVED)(IN const EFI_GUID *PackageGuid);

// The encoded data of the image; it belongs to the interface and is never
// freed by the caller. A zero status is success.
typedef EFI_STATUS(EFIAPI *IMAGE_PACKAGE_GET_IMAGE)(IN const EFI_GUID *PackageGuid, IN UINT16 ImageId,
                                                    OUT VOID **Data, OUT UINTN *Size);

// The encoded data of one frame of an animation; owned as above.
typedef EFI_STATUS(EFIAPI *IMAGE_PACKAGE_GET_FRAME)(IN const EFI_GUID *PackageGuid, IN UINT16 ImageId,
                                                    IN UINT32 FrameKind, IN UINT32 FrameIndex, OUT VOID **Data,
                                                    OUT UINTN *Size);

struct IMAGE_PACKAGE_INTERFACE {
  IMAGE_PACKAGE_RESERVED Reserved0;
  IMAGE_PACKAGE_RESERVED Reserved1;
  IMAGE_PACKAGE_RESERVED Reserved2;
  IMAGE_PACKAGE_RESERVED Reserved3;
  IMAGE_PACKAGE_RESERVED Reserved4;
  IMAGE_PACKAGE_RESERVED Reserved5;
  IMAGE_PACKAGE_RESERVED Reserved6;
  IMAGE_PACKAGE_RESERVED Reserved7;
  IMAGE_PACKAGE_RESERVED Reserved8;
  IMAGE_PACKAGE_RESERVED Reserved9;
  IMAGE_PACKAGE_RESERVED Reserved10;
  IMAGE_PACKAGE_RESERVED Reserved11;
  IMAGE_PACKAGE_RESERVED Reserved12;
  IMAGE_PACKAGE_RESERVED Reserved13;
  IMAGE_PACKAGE_RESERVED Reserved14;
  IMAGE_PACKAGE_RESERVED Reserved15;
  IMAGE_PACKAGE_RESERVED Reserved16;
  IMAGE_PACKAGE_GET_IMAGE GetImage;  // entry 17
  IMAGE_PACKAGE_RESERVED Reserved18;
  IMAGE_PACKAGE_GET_FRAME GetFrame;  // entry 19
};

static_assert(OFFSET_OF(IMAGE_PACKAGE_INTERFACE, GetImage) == 17 * sizeof(VOID *), "the image function is entry 17");
static_assert(OFFSET_OF(IMAGE_PACKAGE_INTERFACE, GetFrame) == 19 * sizeof(VOID *), "the frame function is entry 19");
