/*
 * Keeps a list of image formats, picks a decoder by probing a stream with each in turn, and wraps
 * decoding so that it starts at the stream's beginning and leaves no bitmap behind on failure.
 */
#include "gfx/ImageDecoder.h"

#include "gfx/Bitmap.h"
#include "gfx/Stream.h"

namespace gfx {

namespace {

struct DecoderRegistry {
  const ImageDecoderEntry *Entries[kMaxImageDecoders];
  UINTN Count;
};

DecoderRegistry mDecoders;

}  // namespace

Bitmap *ImageDecoder::Decode(Stream *Source) {
  if (Source == NULL || !Source->Rewind()) {
    return NULL;
  }
  Bitmap *Result = NULL;
  if (!OnDecode(Source, &Result)) {
    if (Result != NULL) {
      Result->Release();
    }
    return NULL;
  }
  return Result;
}

EFI_STATUS RegisterImageDecoder(const ImageDecoderEntry *Entry) {
  if (Entry == NULL || Entry->Recognize == NULL || Entry->Create == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = 0; I < mDecoders.Count; I++) {
    // Entries are compared by address and kept as pointers, so an entry must outlive its
    // registration.
    if (mDecoders.Entries[I] == Entry) {
      return EFI_SUCCESS;
    }
  }
  if (mDecoders.Count == kMaxImageDecoders) {
    return EFI_OUT_OF_RESOURCES;
  }
  mDecoders.Entries[mDecoders.Count++] = Entry;
  return EFI_SUCCESS;
}

VOID ClearImageDecoders() { mDecoders.Count = 0; }

ImageDecoder *FindImageDecoder(Stream *Source) {
  if (Source == NULL) {
    return NULL;
  }
  for (UINTN I = 0; I < mDecoders.Count; I++) {
    const ImageDecoderEntry *Entry = mDecoders.Entries[I];
    BOOLEAN Match = Entry->Recognize(Source);
    // Rewound before the match is looked at, so both the next probe and the chosen decoder's
    // caller get the stream at its start.
    if (!Source->Rewind()) {
      return NULL;
    }
    if (Match) {
      return Entry->Create();
    }
  }
  return NULL;
}

}  // namespace gfx
