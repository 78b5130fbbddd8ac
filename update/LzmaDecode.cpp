/*
 * Decodes a whole LZMA stream in a single lzma_code call, taking the decoder's memory from the
 * pool through two callbacks, and folds liblzma's results into EFI statuses.
 */
#include "update/LzmaDecode.h"

// liblzma's names reach the firmware's renamed copy.
#include <kova_thirdparty_prefix.h>
#include <lzma.h>

#include "platform/Library/MemoryAllocationLib.h"

namespace {

// Dictionaries of firmware builds are 16 MiB at most; the decoder's own
// state adds little.
constexpr UINT64 kDecoderMemoryLimit = UINT64{80} << 20;

VOID *PoolAlloc(VOID *, size_t Count, size_t Size) {
  // Dividing first keeps Count * Size from wrapping round to a block that is too small; the zero
  // test guards the division.
  if (Size != 0 && Count > ~size_t{0} / Size) {
    return nullptr;
  }
  return Count * Size == 0 ? nullptr : AllocateZeroPool(Count * Size);
}

VOID PoolFree(VOID *, VOID *Block) { FreePool(Block); }

}  // namespace

EFI_STATUS DecodeLzmaData(const VOID *Source, UINTN SourceSize, VOID *Destination, UINTN DestinationSize) {
  if (Source == nullptr || (Destination == nullptr && DestinationSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const lzma_allocator Allocator = {PoolAlloc, PoolFree, nullptr};
  lzma_stream Stream = LZMA_STREAM_INIT;
  Stream.allocator = &Allocator;
  lzma_ret Result = lzma_alone_decoder(&Stream, kDecoderMemoryLimit);
  if (Result == LZMA_OK) {
    Stream.next_in = static_cast<const uint8_t *>(Source);
    Stream.avail_in = SourceSize;
    Stream.next_out = static_cast<uint8_t *>(Destination);
    Stream.avail_out = DestinationSize;
    // All input and the full output room are there, so one call is enough. Input or room that runs
    // out before the end gives something other than LZMA_STREAM_END, and so EFI_VOLUME_CORRUPTED.
    Result = lzma_code(&Stream, LZMA_FINISH);
  }
  UINT64 Produced = Stream.total_out;
  lzma_end(&Stream);
  switch (Result) {
    case LZMA_STREAM_END:
      return Produced == DestinationSize ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return EFI_OUT_OF_RESOURCES;
    default:
      return EFI_VOLUME_CORRUPTED;
  }
}
