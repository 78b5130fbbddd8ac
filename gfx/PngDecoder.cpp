/*
 * Decodes a PNG stream into a premultiplied bitmap through libpng. OnDecode creates the libpng
 * structures and sets the error jump, then ReadImage checks the size, sets up the conversion and
 * reads the rows straight into the bitmap. All resources are kept in one DecodeState, so a failure
 * at any depth returns to OnDecode and is cleaned up there. Premultiplying comes last, once the
 * pixels are complete.
 */
#include "gfx/PngDecoder.h"

#include <png.h>

#include "gfx/Bitmap.h"
#include "gfx/Stream.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

constexpr UINTN kSignatureBytes = 8;
constexpr UINT8 kSignature[kSignatureBytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

png_voidp PoolAllocate(png_structp, png_alloc_size_t Size) { return AllocateZeroPool(Size); }
VOID PoolFree(png_structp, png_voidp Block) {
  if (Block != NULL) {
    FreePool(Block);
  }
}

// The stream ends the file: a short read is a damaged file, so libpng
// never sees bytes beyond the end.
VOID ReadFromStream(png_structp Png, png_bytep Out, png_size_t Count) {
  Stream *Source = static_cast<Stream *>(png_get_io_ptr(Png));
  if (Source->Read(Out, Count) != Count) {
    png_error(Png, "truncated file");
  }
}

// Errors end in the jump; warnings are dropped.
VOID OnError(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }
VOID OnWarning(png_structp, png_const_charp) {}

// What the error jump must find: kept in memory, not in registers.
struct DecodeState {
  png_structp Png;
  png_infop Info;
  png_bytep *Rows;
  Bitmap *Image;
};

// Leaves Image alone: on success it goes to the caller, and on failure the error branch releases
// it.
VOID FreeDecodeState(DecodeState *S) {
  if (S->Rows != NULL) {
    FreePool(S->Rows);
    S->Rows = NULL;
  }
  png_destroy_read_struct(&S->Png, S->Info != NULL ? &S->Info : NULL, NULL);
}

// Straight B, G, R, A bytes to premultiplied pixels; TRUE when all opaque.
BOOLEAN Premultiply(Bitmap *Image) {
  BOOLEAN Opaque = TRUE;
  for (INT32 Y = 0; Y < Image->Height(); Y++) {
    Pixel *Row = Image->Row(Y);
    for (INT32 X = 0; X < Image->Width(); X++) {
      Pixel P = Row[X];
      UINT32 A = P >> 24;
      // Full alpha leaves the colours as they are, so the pixel needs no rewrite.
      if (A == 255) {
        continue;
      }
      Opaque = FALSE;
      // The colour is scaled by its alpha: blue 200 at alpha 128 becomes about 100.
      UINT32 B = DivideBy255((P & 0xFF) * A);
      UINT32 G = DivideBy255(((P >> 8) & 0xFF) * A);
      UINT32 R = DivideBy255(((P >> 16) & 0xFF) * A);
      Row[X] = (A << 24) | (R << 16) | (G << 8) | B;
    }
  }
  return Opaque;
}

class PngDecoder : public ImageDecoder {
 public:
  static ImageDecoder *Create() { return new PngDecoder(); }
  static BOOLEAN Recognize(Stream *Source);
  ImageFormat GetFormat() const override { return kImageFormatPng; }

 protected:
  BOOLEAN OnDecode(Stream *Source, Bitmap **Result) override;

 private:
  PngDecoder() = default;
  // Runs under the error jump set by OnDecode.
  static VOID ReadImage(DecodeState *S);
};

BOOLEAN PngDecoder::Recognize(Stream *Source) {
  UINT8 Head[kSignatureBytes];
  // Uses up the signature bytes and does not rewind the stream.
  if (Source->Read(Head, kSignatureBytes) != kSignatureBytes) {
    return FALSE;
  }
  for (UINTN I = 0; I < kSignatureBytes; I++) {
    if (Head[I] != kSignature[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

// An error jumps out of here without running destructors, so whatever is acquired must be stored
// in S at once.
VOID PngDecoder::ReadImage(DecodeState *S) {
  png_read_info(S->Png, S->Info);
  UINT32 Width = png_get_image_width(S->Png, S->Info);
  UINT32 Height = png_get_image_height(S->Png, S->Info);
  // Checked before allocating; the limit also keeps the casts to INT32 and the row table size in
  // range.
  if (Width == 0 || Height == 0 || Width > kMaxPngDimension || Height > kMaxPngDimension) {
    png_error(S->Png, "image too large");
  }
  // Every format becomes 8-bit B, G, R, A.
  png_set_expand(S->Png);
  png_set_strip_16(S->Png);
  png_set_gray_to_rgb(S->Png);
  png_set_bgr(S->Png);
  // Adds an opaque fourth byte only where the image has no alpha of its own.
  png_set_filler(S->Png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(S->Png);
  png_read_update_info(S->Png, S->Info);
  // Rows are written directly into the bitmap, so a row must be exactly four bytes per pixel: 100
  // pixels need 400.
  if (png_get_rowbytes(S->Png, S->Info) != (png_size_t)Width * 4) {
    png_error(S->Png, "unexpected row layout");
  }
  S->Image = Bitmap::Create((INT32)Width, (INT32)Height);
  S->Rows = static_cast<png_bytep *>(AllocateZeroPool((UINTN)Height * sizeof(png_bytep)));
  // One of the two may have succeeded; the error branch in OnDecode frees whichever exists.
  if (S->Image == NULL || S->Rows == NULL) {
    png_error(S->Png, "out of memory");
  }
  for (UINT32 Y = 0; Y < Height; Y++) {
    S->Rows[Y] = reinterpret_cast<png_bytep>(S->Image->Row((INT32)Y));
  }
  png_read_image(S->Png, S->Rows);
  // Reads on to the end chunk, so a file cut off after its pixels still fails.
  png_read_end(S->Png, NULL);
}

BOOLEAN PngDecoder::OnDecode(Stream *Source, Bitmap **Result) {
  // Starts zeroed so that cleanup can tell what has been created.
  DecodeState State = {};
  DecodeState *S = &State;
  S->Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, NULL, OnError, OnWarning, NULL, PoolAllocate, PoolFree);
  if (S->Png == NULL) {
    return FALSE;
  }
  S->Info = png_create_info_struct(S->Png);
  if (S->Info == NULL) {
    FreeDecodeState(S);
    return FALSE;
  }
  // Must come before the first call that can raise a libpng error; the jump returns here with a
  // nonzero value.
  if (setjmp(png_jmpbuf(S->Png)) != 0) {
    if (S->Image != NULL) {
      S->Image->Release();
      S->Image = NULL;
    }
    FreeDecodeState(S);
    return FALSE;
  }
  png_set_read_fn(S->Png, Source, ReadFromStream);
  ReadImage(S);
  FreeDecodeState(S);
  // Interlaced rows fill in over several passes, so premultiplying has to wait for the whole
  // image.
  S->Image->SetOpaque(Premultiply(S->Image));
  *Result = S->Image;
  return TRUE;
}

const ImageDecoderEntry kPngEntry = {PngDecoder::Recognize, PngDecoder::Create};

}  // namespace

const ImageDecoderEntry *GetPngDecoderEntry() { return &kPngEntry; }

EFI_STATUS RegisterPngDecoder() { return RegisterImageDecoder(&kPngEntry); }

}  // namespace gfx
