// Fuzz target of the picture decoders: any bytes as a BMP through the
// logo's entry, and as a JPEG with the logo's and the toolkit's rules.
// The input ends where an unmapped page begins, so a read past it faults
// at once; the pool is the C heap, capped so that huge headers take the
// out-of-memory paths instead of the machine's memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/post/ImageDecoders.h"
#include "gfx/JpegFormat.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

constexpr UINTN kPoolLimit = 64u << 20;
constexpr UINT64 kDecodeLimitPixels = 4u << 20;

EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = Size <= kPoolLimit ? std::malloc(Size == 0 ? 1 : Size) : nullptr;
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI HeapFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gHeapBootServices;

// Size bytes that end right before an inaccessible page.
const uint8_t *Guarded(const uint8_t *Input, size_t Size, void **Mapping, size_t *MappingSize) {
  size_t Page = size_t(sysconf(_SC_PAGESIZE));
  size_t Data = (Size + Page - 1) / Page * Page;
  *MappingSize = Data + Page;
  uint8_t *Base = static_cast<uint8_t *>(mmap(nullptr, *MappingSize, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (Base == MAP_FAILED) {
    std::abort();
  }
  mprotect(Base + Data, Page, PROT_NONE);
  uint8_t *At = Base + Data - Size;
  if (Size != 0) {
    std::memcpy(At, Input, Size);
  }
  *Mapping = Base;
  return At;
}

// The scan decoder's lookup and the search of the list agree on the
// table's every code, its neighbours and the first codes of each length.
void CheckHuffmanLookup(const gfx::JpegHuffmanTable &Table) {
  auto Same = [&Table](uint32_t Code, uint32_t Length) {
    uint8_t Listed = 0, Looked = 0;
    bool InList = gfx::JpegSearchHuffmanList(Table.List, Code, Length, &Listed);
    bool Found = gfx::JpegLookupHuffman(&Table, Code, Length, &Looked);
    if (InList != Found || Listed != Looked) {
      std::abort();
    }
  };
  for (const UINT16 *E = Table.List; E[0] <= 16; E += 3) {
    Same(E[1], E[0]);
    Same(E[1] + 1u, E[0]);
    Same(E[1] - 1u, E[0]);
  }
  for (uint32_t Length = 1; Length <= 16; Length++) {
    for (uint32_t Code = 0; Code < 8 && Code < (1u << Length); Code++) {
      Same(Code, Length);
      Same((1u << Length) - 1 - Code, Length);
    }
  }
}

void DecodeJpegWith(const uint8_t *Data, size_t Size, const gfx::JpegRules *Rules) {
  gfx::JpegDecoder *Decoder = gfx::JpegCreateDecoder();
  if (Decoder == nullptr) {
    return;
  }
  EFI_STATUS Parsed = gfx::JpegParseMarkers(Decoder, Data, Size, Rules);
  if (Parsed == EFI_SUCCESS) {
    for (const gfx::JpegHuffmanTable &Table : Decoder->Huffman) {
      CheckHuffmanLookup(Table);
    }
  }
  if (Parsed == EFI_SUCCESS && UINT64(Decoder->PaddedWidth) * Decoder->PaddedHeight <= kDecodeLimitPixels) {
    size_t Pixels = size_t(Decoder->PaddedWidth) * Decoder->PaddedHeight;
    uint32_t *Out = static_cast<uint32_t *>(std::calloc(Pixels, sizeof(uint32_t)));
    if (Out != nullptr) {
      gfx::JpegDecodeImage(Decoder, Out, Decoder->PaddedWidth);
    }
    std::free(Out);
  }
  gfx::JpegFreeDecoder(Decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t Size) {
  gHeapBootServices.AllocatePool = HeapAllocatePool;
  gHeapBootServices.FreePool = HeapFreePool;
  gBS = &gHeapBootServices;
  void *Mapping = nullptr;
  size_t MappingSize = 0;
  const uint8_t *Data = Guarded(Input, Size, &Mapping, &MappingSize);

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = nullptr;
  UINTN PixelsSize = 0, Width = 0, Height = 0, RowLength = 0;
  if (ConvertBmpToBlt(Data, Size, &Pixels, &PixelsSize, &Height, &Width) == EFI_SUCCESS) {
    std::free(Pixels);
  }
  DecodeJpegWith(Data, Size, &gfx::kJpegEngineRules);
  DecodeJpegWith(Data, Size, &gfx::kJpegToolkitRules);
  // The logo's whole entry, for pictures of a sane size.
  gfx::JpegDecoder *Probe = gfx::JpegCreateDecoder();
  if (Probe != nullptr && gfx::JpegParseMarkers(Probe, Data, Size, &gfx::kJpegEngineRules) == EFI_SUCCESS &&
      UINT64(Probe->PaddedWidth) * Probe->PaddedHeight <= kDecodeLimitPixels) {
    Pixels = nullptr;
    UINT32 JpegSize = 0;
    if (ConvertJpegToBlt(Data, Size, &Pixels, &JpegSize, &Height, &Width, &RowLength) == EFI_SUCCESS) {
      std::free(Pixels);
    }
  }
  gfx::JpegFreeDecoder(Probe);
  munmap(Mapping, MappingSize);
  return 0;
}
