// Image decoders and their registry. A decoder recognises its format by
// the first bytes of a stream and decodes the whole stream into a new
// premultiplied bitmap.
//
//   ImageDecoder *Decoder = FindImageDecoder(File);
//   Bitmap *Image = Decoder != NULL ? Decoder->Decode(File) : NULL;
//   if (Decoder != NULL) Decoder->Release();
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class Bitmap;
class Stream;

// Format codes of GetFormat.
enum ImageFormat : UINT32 {
  kImageFormatUnknown = 0,
  kImageFormatBmp = 1,
  kImageFormatJpeg = 4,
  kImageFormatPng = 5,
};

class ImageDecoder : public RefCounted {
 public:
  virtual ImageFormat GetFormat() const = 0;
  // The decoded image, or null; the stream is read from its start.
  Bitmap *Decode(Stream *Source);

 protected:
  // Decodes the stream into a new bitmap in *Result. On FALSE no bitmap
  // is left behind.
  virtual BOOLEAN OnDecode(Stream *Source, Bitmap **Result) = 0;
};

// A registered format: Recognize reads the first bytes of the stream (the
// registry rewinds it afterwards); Create makes a decoder or null.
struct ImageDecoderEntry {
  BOOLEAN (*Recognize)(Stream *Source);
  ImageDecoder *(*Create)();
};

static constexpr UINTN kMaxImageDecoders = 8;

// EFI_OUT_OF_RESOURCES when the registry is full; registering the same
// entry twice keeps one.
EFI_STATUS RegisterImageDecoder(const ImageDecoderEntry *Entry);
VOID ClearImageDecoders();
// The first registered decoder, in registration order, that recognises
// the stream; null when none does. The stream is rewound after each probe.
ImageDecoder *FindImageDecoder(Stream *Source);

}  // namespace gfx
