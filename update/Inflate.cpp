// Raw DEFLATE through zlib, with the boot-services pool as its memory.
// zlib is the firmware's own copy, its globals under the project's prefix.
#include <kova_thirdparty_prefix.h>
#include <zlib.h>

#include "platform/Library/MemoryAllocationLib.h"
#include "update/UpdateImage.h"

namespace {

constexpr int kRawWindowBits = -15;

voidpf PoolAlloc(voidpf, uInt Items, uInt Size) {
  UINT64 Bytes = static_cast<UINT64>(Items) * Size;
  return Bytes > ~static_cast<UINTN>(0) ? NULL : AllocateZeroPool(static_cast<UINTN>(Bytes));
}

void PoolFree(voidpf, voidpf Address) { FreePool(Address); }

}  // namespace

EFI_STATUS InflateRaw(UINT8 *Destination, UINTN *DestinationLength, const UINT8 *Source, UINTN SourceLength) {
  z_stream Stream = {};
  Stream.zalloc = PoolAlloc;
  Stream.zfree = PoolFree;
  if (inflateInit2(&Stream, kRawWindowBits) != Z_OK) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Want = *DestinationLength;
  UINTN In = 0;
  UINTN Out = 0;
  int Result = Z_OK;
  // zlib counts in uInt: feed and drain in pieces.
  constexpr UINTN kPiece = 1U << 30;
  while (Result == Z_OK) {
    if (Stream.avail_in == 0 && In < SourceLength) {
      UINTN Piece = SourceLength - In < kPiece ? SourceLength - In : kPiece;
      Stream.next_in = const_cast<Bytef *>(Source + In);
      Stream.avail_in = static_cast<uInt>(Piece);
      In += Piece;
    }
    if (Stream.avail_out == 0) {
      // One byte of room past the expected size shows an entry that is
      // longer than its header says.
      UINTN Left = Want + 1 - Out;
      if (Left == 0) {
        break;
      }
      UINTN Piece = Left < kPiece ? Left : kPiece;
      Stream.next_out = Destination + Out;
      Stream.avail_out = static_cast<uInt>(Piece);
      Out += Piece;
    }
    uInt AvailIn = Stream.avail_in;
    uInt AvailOut = Stream.avail_out;
    Result = inflate(&Stream, Z_NO_FLUSH);
    if (Result == Z_BUF_ERROR || (Result == Z_OK && AvailIn == Stream.avail_in && AvailOut == Stream.avail_out)) {
      break;
    }
  }
  UINTN Produced = Out - Stream.avail_out;
  inflateEnd(&Stream);
  *DestinationLength = Produced;
  if (Result != Z_STREAM_END || Produced != Want) {
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}
