// The image cache: every image the toolkit shows, decoded once and handed
// out as the same 2D-layer bitmap for every later request with the same
// key. Images come from a file path ("file://..."), a firmware-volume file
// by GUID (id 0), an image of the vendor image package (package GUID and
// id) or raw pixels under a caller's 16-byte key. A request that cannot be
// served gets the placeholder, the image of "file://invalid.png" (null
// when that failed too: callers then show no image).
//
//   gfx::Bitmap *Arrow = GetImageCache()->GetById(&gSetupImagePackageGuid, 2560);
//
// Bitmaps belong to the cache and live until the driver ends: callers keep
// the pointer and never release it. Failures are not cached, so a file on
// a drive attached later is found by the next request.
#pragma once

#include "gfx/Forward.h"
#include "platform/Uefi.h"

inline constexpr CHAR8 kPlaceholderImagePath[] = "file://invalid.png";

// Ids of the vendor image package served by its frame function: two
// animations of 30 frames.
constexpr UINT16 kFirstFrameRangeStart = 2385;
constexpr UINT16 kSecondFrameRangeStart = 2415;
constexpr UINT16 kFramesPerRange = 30;

class CImageCache {
 public:
  // The bitmap decoded from the path (compared exactly, whole), cached.
  gfx::Bitmap *GetByPath(const CHAR8 *Path);
  // Id 0: the RAW section of the firmware-volume file named Package,
  // cached by that GUID. Other ids: the vendor image package's image,
  // cached by the id alone (another package's same id is the same entry).
  gfx::Bitmap *GetById(const EFI_GUID *Package, UINT16 Id);
  // A Width x Height bitmap of the pixels (rows of Width * 4 bytes, top row
  // first; what Length does not cover stays transparent) under Key. New
  // pixels of the same size under a used key are written into its bitmap;
  // of another size the key gets a new bitmap and the old one stays valid
  // for whoever holds it.
  gfx::Bitmap *GetFromPixels(const VOID *Pixels, UINTN Length, INT32 Width, INT32 Height, const EFI_GUID *Key);
  gfx::Bitmap *Placeholder() const { return m_placeholder; }

  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }

 private:
  friend CImageCache *GetImageCache(VOID);
  CImageCache() = default;

  gfx::Bitmap *m_placeholder = NULL;
};

// The cache; the first call registers the 2D layer's file port and image
// decoders and loads the placeholder.
CImageCache *GetImageCache(VOID);

// The decoders of the three sources: a new bitmap (one reference), or null.
gfx::Bitmap *DecodeImageFile(const CHAR8 *Path);
gfx::Bitmap *DecodeFirmwareVolumeImage(const EFI_GUID *FileGuid);
gfx::Bitmap *DecodeImageProtocolImage(const EFI_GUID *Package, UINT16 Id);
