/*
 * Turns a BMP stream into a premultiplied bitmap while holding one stored row at a time. OnDecode
 * reads the first bytes through a StreamCursor, has ParseBmpHeader check them, then follows the
 * checked offsets to the colour table and the rows. DecodeBmpRow writes straight colours directly
 * into the bitmap, so FinishAlpha needs a second pass over it once every row has been seen.
 */
#include "gfx/BmpDecoder.h"

#include "gfx/Bitmap.h"
#include "gfx/BmpFormat.h"
#include "gfx/Stream.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

// A forward reader over the stream: a target behind the position rewinds
// first. Every target the header parser accepted lies inside the stream.
class StreamCursor {
 public:
  explicit StreamCursor(Stream *Source) : m_source(Source) {}

  BOOLEAN Read(VOID *Buffer, UINTN Count) {
    if (Count == 0) {
      return TRUE;
    }
    // A short read leaves m_position behind the real position, so the cursor must not be used
    // after a failure.
    if (m_source->Read(Buffer, Count) != Count) {
      return FALSE;
    }
    m_position += Count;
    return TRUE;
  }
  BOOLEAN SeekTo(UINT64 Target) {
    // Happens in ordinary files: the header read takes up to 138 bytes, while the colour table
    // after a 40-byte header starts at 54.
    if (Target < m_position) {
      if (!m_source->Rewind()) {
        return FALSE;
      }
      m_position = 0;
    }
    UINT64 Count = Target - m_position;
    if (Count != 0 && m_source->Skip((UINTN)Count) != Count) {
      return FALSE;
    }
    m_position = Target;
    return TRUE;
  }

 private:
  Stream *m_source;
  UINT64 m_position = 0;
};

// The decoded rows hold straight colours; alpha is settled once every
// pixel is known, since all-zero alpha means the file has none.
VOID FinishAlpha(Bitmap *Image, BOOLEAN AnyAlpha) {
  for (INT32 Y = 0; Y < Image->Height(); Y++) {
    Pixel *Row = Image->Row(Y);
    for (INT32 X = 0; X < Image->Width(); X++) {
      Row[X] = AnyAlpha ? PremultiplyColor(Row[X]) : (Row[X] | kColorBlack);
    }
  }
}

class BmpDecoder : public ImageDecoder {
 public:
  ImageFormat GetFormat() const override { return kImageFormatBmp; }

 protected:
  BOOLEAN OnDecode(Stream *Source, Bitmap **Result) override;
};

BOOLEAN BmpDecoder::OnDecode(Stream *Source, Bitmap **Result) {
  UINT64 DataSize = Source->GetLength();
  UINT8 First[kBmpMaxHeaderBytes];
  // Read treats a short count as failure, so a 58-byte file must be asked for 58 bytes, not 138.
  UINTN FirstSize = DataSize < kBmpMaxHeaderBytes ? (UINTN)DataSize : kBmpMaxHeaderBytes;
  StreamCursor Cursor(Source);
  BmpHeader Header;
  if (!Cursor.Read(First, FirstSize) || ParseBmpHeader(First, FirstSize, DataSize, &Header) != EFI_SUCCESS) {
    return FALSE;
  }

  Color Palette[kBmpMaxPaletteEntries];
  UINT8 Entries[kBmpMaxPaletteEntries * kBmpPaletteEntryBytes];
  UINTN EntryBytes = (UINTN)Header.PaletteCount * kBmpPaletteEntryBytes;
  if (EntryBytes != 0 && (!Cursor.SeekTo(Header.PaletteOffset) || !Cursor.Read(Entries, EntryBytes))) {
    return FALSE;
  }
  ReadBmpPalette(&Header, Entries, Palette);

  Bitmap *Image = Bitmap::Create(Header.Width, Header.Height);
  *Result = Image;
  UINT8 *Row = static_cast<UINT8 *>(AllocateZeroPool((UINTN)Header.RowBytes));
  BOOLEAN Done = Image != NULL && Row != NULL && Cursor.SeekTo(Header.PixelOffset);
  BOOLEAN AnyAlpha = FALSE;
  for (INT32 I = 0; Done && I < Header.Height; I++) {
    // Row 0 was reached by the seek above. Later seeks step over padding: three 24-bit pixels use
    // 9 bytes of a 12-byte stride, so 3 are skipped.
    if (I != 0 && !Cursor.SeekTo(Header.PixelOffset + Header.RowStride * (UINT64)I)) {
      Done = FALSE;
    } else if (!Cursor.Read(Row, (UINTN)Header.RowBytes)) {
      Done = FALSE;
    } else {
      AnyAlpha |= DecodeBmpRow(&Header, Palette, Row, Image->Row(BmpOutputRow(&Header, I)));
    }
  }
  if (Row != NULL) {
    FreePool(Row);
  }
  // Without HasAlpha every colour already has alpha 255, where straight and premultiplied values
  // are equal.
  if (Done && Header.HasAlpha) {
    FinishAlpha(Image, AnyAlpha);
  }
  return Done;  // a half-made bitmap is dropped by Decode
}

}  // namespace

BOOLEAN RecognizeBmp(Stream *Source) {
  UINT8 Signature[2];
  // The two signature bytes are consumed; the stream is not rewound here.
  return Source != NULL && Source->Read(Signature, sizeof(Signature)) == sizeof(Signature) && Signature[0] == kBmpSignature[0] &&
         Signature[1] == kBmpSignature[1];
}

ImageDecoder *CreateBmpDecoder() { return new BmpDecoder(); }

const ImageDecoderEntry kBmpDecoderEntry = {RecognizeBmp, CreateBmpDecoder};

}  // namespace gfx
