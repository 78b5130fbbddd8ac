// The layer's BMP decoder: uncompressed BMP files (1-, 4- and 8-bit
// colour tables, 16 and 32 bits with or without bit-field masks, 24 bits;
// rows either way up) into premultiplied bitmaps. It reads the stream
// forward a row at a time and never asks for a byte past its length.
//
//   RegisterImageDecoder(&kBmpDecoderEntry);
#pragma once

#include "gfx/ImageDecoder.h"

namespace gfx {

// TRUE when the stream starts "BM".
BOOLEAN RecognizeBmp(Stream *Source);
// A new decoder (one reference), or null without memory.
ImageDecoder *CreateBmpDecoder();

extern const ImageDecoderEntry kBmpDecoderEntry;

}  // namespace gfx
