// The PNG decoder over libpng: every colour type and bit depth (palette
// with tRNS, grey, grey with alpha, 16-bit samples reduced to 8),
// interlaced files; gAMA, sBIT and pHYs are read and the samples kept as
// stored. A damaged or truncated file is a failed decode: libpng's errors
// end in its error jump, and the file is never read past its end.
//
//   RegisterPngDecoder();
//   ImageDecoder *D = FindImageDecoder(File);
#pragma once

#include "gfx/ImageDecoder.h"

namespace gfx {

// Images larger than this on a side are refused.
constexpr UINT32 kMaxPngDimension = 16384;

EFI_STATUS RegisterPngDecoder();
// The registry entry (recognises the PNG signature).
const ImageDecoderEntry *GetPngDecoderEntry();

}  // namespace gfx
