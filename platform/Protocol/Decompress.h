// The platform's decoder of the standard firmware compression (a
// compression section of type 1).
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiDecompressProtocolGuid = {
    0xD8117CFE, 0x94A6, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_DECOMPRESS_PROTOCOL {
  // The sizes of the decoded data and of the scratch buffer Decompress needs.
  EFI_STATUS(EFIAPI *GetInfo)(IN EFI_DECOMPRESS_PROTOCOL *This, IN VOID *Source, IN UINT32 SourceSize,
                              OUT UINT32 *DestinationSize, OUT UINT32 *ScratchSize);
  EFI_STATUS(EFIAPI *Decompress)(IN EFI_DECOMPRESS_PROTOCOL *This, IN VOID *Source, IN UINT32 SourceSize,
                                 IN OUT VOID *Destination, IN UINT32 DestinationSize, IN OUT VOID *Scratch,
                                 IN UINT32 ScratchSize);
};
