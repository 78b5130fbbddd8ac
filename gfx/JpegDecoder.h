// The layer's JPEG decoder: baseline JFIF files (restart intervals
// refused, the end-of-image marker required) into opaque bitmaps, through
// the shared JPEG core. Frames of a layout the core does not draw give a
// black bitmap of their size.
//
//   RegisterImageDecoder(&kJpegDecoderEntry);
#pragma once

#include "gfx/ImageDecoder.h"

namespace gfx {

// TRUE when the stream starts FF D8 FF.
BOOLEAN RecognizeJpeg(Stream *Source);
// A new decoder (one reference), or null without memory.
ImageDecoder *CreateJpegDecoder();

extern const ImageDecoderEntry kJpegDecoderEntry;

class JpegImageDecoder : public ImageDecoder {
 public:
  ImageFormat GetFormat() const override { return kImageFormatJpeg; }

 protected:
  // Reads the whole stream and decodes it.
  BOOLEAN OnDecode(Stream *Source, Bitmap **Result) override;
};

}  // namespace gfx
