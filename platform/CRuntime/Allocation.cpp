// malloc and friends over the boot-services pool. Each block carries its
// size in a header ahead of it, which realloc needs; new memory, grown
// memory included, is zero-filled.
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {

// Sixteen bytes keep the block aligned as the pool aligns it.
struct BLOCK_HEADER {
  UINTN Size;
  UINTN Reserved;
};

BLOCK_HEADER *HeaderOf(VOID *Block) { return static_cast<BLOCK_HEADER *>(Block) - 1; }

}  // namespace

extern "C" {

VOID *kova_malloc(UINTN Size) {
  if (Size > ~static_cast<UINTN>(0) - sizeof(BLOCK_HEADER)) {
    return NULL;
  }
  BLOCK_HEADER *Header = static_cast<BLOCK_HEADER *>(AllocateZeroPool(sizeof(BLOCK_HEADER) + Size));
  if (Header == NULL) {
    return NULL;
  }
  Header->Size = Size;
  return Header + 1;
}

VOID *kova_calloc(UINTN Count, UINTN Size) {
  if (Size != 0 && Count > ~static_cast<UINTN>(0) / Size) {
    return NULL;
  }
  return kova_malloc(Count * Size);
}

VOID kova_free(VOID *Block) {
  if (Block != NULL) {
    FreePool(HeaderOf(Block));
  }
}

VOID *kova_realloc(VOID *Block, UINTN Size) {
  if (Block == NULL) {
    return kova_malloc(Size);
  }
  if (Size == 0) {
    kova_free(Block);
    return NULL;
  }
  VOID *Grown = kova_malloc(Size);
  if (Grown == NULL) {
    return NULL;
  }
  UINTN OldSize = HeaderOf(Block)->Size;
  CopyMem(Grown, Block, OldSize < Size ? OldSize : Size);
  kova_free(Block);
  return Grown;
}

}  // extern "C"
