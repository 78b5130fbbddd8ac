/*
 * Provides a decoder that reports the JPEG format but fails each decode, leaving the stream and
 * output pointer untouched.
 */
#include "toolkit/JpegDecoderStandIn.h"

namespace {

class CJpegDecoderStandIn : public gfx::ImageDecoder {
 public:
  gfx::ImageFormat GetFormat() const override { return gfx::kImageFormatJpeg; }

 protected:
  BOOLEAN OnDecode(gfx::Stream *, gfx::Bitmap **) override { return FALSE; }
};

}  // namespace

gfx::ImageDecoder *CreateJpegDecoder(VOID) { return new CJpegDecoderStandIn(); }
