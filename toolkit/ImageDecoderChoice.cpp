/*
 * Picks a decoder by testing the first bytes of a stream in turn. Reading them moves the stream,
 * so CreateImageDecoder rewinds after its JPEG and PNG tests and returns NULL if that fails.
 */
#include "toolkit/ImageDecoderChoice.h"

#include "gfx/BmpDecoder.h"
#include "gfx/JpegDecoder.h"
#include "gfx/PngDecoder.h"
#include "platform/Library/BaseMemoryLib.h"

namespace {

BOOLEAN StartsLikeJpeg(gfx::Stream *Source) {
  UINT8 First[sizeof(kJpegSignature)] = {};
  // A stream shorter than the signature fails the length test and is not compared.
  return Source->Read(First, sizeof(First)) == sizeof(First) &&
         CompareMem(First, kJpegSignature, sizeof(First)) == 0;
}

}  // namespace

VOID RegisterImageDecoders(VOID) {
  gfx::RegisterPngDecoder();
  gfx::RegisterImageDecoder(&gfx::kBmpDecoderEntry);
}

gfx::ImageDecoder *CreateImageDecoder(gfx::Stream *Source) {
  if (Source == NULL) {
    return NULL;
  }
  gfx::ImageDecoder *Decoder = gfx::FindImageDecoder(Source);
  if (Decoder != NULL) {
    return Decoder;
  }
  BOOLEAN Jpeg = StartsLikeJpeg(Source);
  if (!Source->Rewind()) {
    return NULL;
  }
  if (Jpeg) {
    return gfx::CreateJpegDecoder();
  }
  const gfx::ImageDecoderEntry *Png = gfx::GetPngDecoderEntry();
  BOOLEAN IsPng = Png->Recognize(Source);
  if (!Source->Rewind()) {
    return NULL;
  }
  if (IsPng) {
    return Png->Create();
  }
  // Reached without a match, so a non-null decoder does not prove a known format.
  return gfx::CreateBmpDecoder();
}
