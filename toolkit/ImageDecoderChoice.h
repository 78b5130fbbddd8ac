// Choosing the decoder of an image stream by its first bytes: the 2D
// layer's registered decoders (PNG, BMP) first, then JPEG (FF D8 FF), then
// PNG once more, and a BMP decoder without a signature check last.
//
//   RegisterImageDecoders();
//   gfx::ImageDecoder *Decoder = CreateImageDecoder(File);
//   gfx::Bitmap *Image = Decoder != NULL ? Decoder->Decode(File) : NULL;
//   if (Decoder != NULL) Decoder->Release();
#pragma once

#include "gfx/ImageDecoder.h"
#include "gfx/Stream.h"

// The first bytes of a JPEG file.
constexpr UINT8 kJpegSignature[] = {0xFF, 0xD8, 0xFF};

// Registers the PNG and the BMP decoder with the 2D layer, in that order.
VOID RegisterImageDecoders(VOID);
// A decoder for the stream (one reference), null only without memory or
// for a stream that cannot be rewound. The stream is rewound after each
// test of its first bytes.
gfx::ImageDecoder *CreateImageDecoder(gfx::Stream *Source);
