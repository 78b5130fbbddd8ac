/*
 * Recognises JPEG streams by their first three bytes and decodes them into opaque bitmaps. The
 * stream is read whole into memory, its markers are parsed for the dimensions, the image is
 * decoded into a padded buffer, and the visible part is copied out. Each step runs only if the one
 * before succeeded, and the buffers are released at one common exit.
 */
#include "gfx/JpegDecoder.h"

#include "gfx/Bitmap.h"
#include "gfx/JpegFormat.h"
#include "gfx/Stream.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

constexpr UINT8 kJpegSignature[3] = {0xFF, 0xD8, 0xFF};

// The whole stream in a new buffer, or null.
UINT8 *ReadWholeStream(Stream *Source, UINTN *Size) {
  *Size = Source->GetLength();
  if (*Size == 0 || !Source->Rewind()) {
    return NULL;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(*Size));
  // A short read counts as failure, so the parser does not see a zero-filled tail.
  if (Buffer != NULL && Source->Read(Buffer, *Size) != *Size) {
    FreePool(Buffer);
    return NULL;
  }
  return Buffer;
}

}  // namespace

BOOLEAN JpegImageDecoder::OnDecode(Stream *Source, Bitmap **Result) {
  UINTN Size = 0;
  UINT8 *Data = ReadWholeStream(Source, &Size);
  JpegDecoder *Decoder = Data != NULL ? JpegCreateDecoder() : NULL;
  UINT32 *Padded = NULL;
  BOOLEAN Done = Decoder != NULL && JpegParseMarkers(Decoder, Data, Size, &kJpegToolkitRules) == EFI_SUCCESS;
  if (Done) {
    Padded = static_cast<UINT32 *>(
        AllocateZeroPool((UINTN)Decoder->PaddedWidth * Decoder->PaddedHeight * sizeof(UINT32)));
    Done = Padded != NULL && JpegDecodeImage(Decoder, Padded, Decoder->PaddedWidth) == EFI_SUCCESS;
  }
  if (Done) {
    Bitmap *Image = Bitmap::Create((INT32)Decoder->Width, (INT32)Decoder->Height);
    *Result = Image;
    Done = Image != NULL;
    // Opaque: alpha 255 and the colour bytes as decoded.
    for (INT32 Y = 0; Done && Y < Image->Height(); Y++) {
      // Rows are PaddedWidth apart: with width 10 padded to 16, row 2 starts at pixel 32.
      const UINT32 *From = Padded + (UINTN)Y * Decoder->PaddedWidth;
      Pixel *To = Image->Row(Y);
      for (INT32 X = 0; X < Image->Width(); X++) {
        // With alpha 255 the premultiplied and straight colours are the same, so no scaling is
        // needed.
        To[X] = From[X] | kColorBlack;
      }
    }
  }
  FreePool(Padded);
  JpegFreeDecoder(Decoder);
  FreePool(Data);
  return Done;
}

BOOLEAN RecognizeJpeg(Stream *Source) {
  UINT8 First[3];
  // Leaves the stream three bytes on; FindImageDecoder rewinds it.
  return Source != NULL && Source->Read(First, sizeof(First)) == sizeof(First) && First[0] == kJpegSignature[0] &&
         First[1] == kJpegSignature[1] && First[2] == kJpegSignature[2];
}

ImageDecoder *CreateJpegDecoder() { return new JpegImageDecoder(); }

const ImageDecoderEntry kJpegDecoderEntry = {RecognizeJpeg, CreateJpegDecoder};

}  // namespace gfx
