// The firmware's one way into liblzma: a whole LZMA stream in the 13-byte
// header format (properties, dictionary size, 64-bit uncompressed size),
// decoded into a buffer of exactly the recorded size.
#pragma once

#include "platform/Uefi.h"

// EFI_SUCCESS when the stream ends after exactly DestinationSize bytes;
// EFI_VOLUME_CORRUPTED for damaged data or a stream of another length,
// EFI_OUT_OF_RESOURCES when the decoder's memory cannot be had or its
// dictionary is above the decoder's limit.
EFI_STATUS DecodeLzmaData(const VOID *Source, UINTN SourceSize, VOID *Destination, UINTN DestinationSize);
