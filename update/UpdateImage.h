// The data behind the download: the update index, the ZIP entry of the
// downloaded archive and the copy of the result to USB drives.
#pragma once

#include "update/net/HttpClient.h"

constexpr UINTN kIndexMaxEntries = 20;
// Entry 0's version before anything was parsed: "03" and "15" joined.
constexpr UINT64 kIndexStartVersion = 315;
// An archive's entry larger than this is refused before inflating.
constexpr UINT64 kImageCap = 64ULL * 1024 * 1024;

struct INDEX_ENTRY {
  CHAR16 *Module_name;
  CHAR16 *Name;
  UINT64 Version;
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  CHAR16 *ROMPath;
};

// Parses at most kIndexMaxEntries entries of the Size bytes of Text (not
// terminated); entry 0 carries the highest version with its path and
// name. Stores the count in the context.
VOID AnalyzeIdx(HTTP_CONTEXT *Context, const CHAR8 *Text, UINTN Size, INDEX_ENTRY **Entries);
VOID ParseReleaseDate(const CHAR8 *Text, UINTN Size, INDEX_ENTRY *Entry);
VOID GetPath(const CHAR8 *Text, UINTN Size, INDEX_ENTRY *Entry);
INTN SplitPathAndName(const CHAR8 *Value, UINTN Length, CHAR8 Separator, CHAR16 **Path, CHAR16 **Name);

// Inflates the first entry of the downloaded archive into the context's
// image, checked by its CRC-32.
EFI_STATUS UnzipRom(HTTP_CONTEXT *Context);
// The output file name for an entry name: its last path component of
// FAT-safe characters with "\" in front when it fits the shared name,
// else the default name. Name is Length bytes, not terminated.
VOID ZipOutputName(const CHAR8 *Name, UINTN Length, CHAR16 *Out, UINTN OutUnits);
// Raw DEFLATE: Z_STREAM_END with exactly *DestinationLength bytes.
EFI_STATUS InflateRaw(UINT8 *Destination, UINTN *DestinationLength, const UINT8 *Source, UINTN SourceLength);

// Writes the image (Unzipped) or the download to every USB drive under
// the shared output file name.
EFI_STATUS CopyFileToUSB(HTTP_CONTEXT *Context, UINT8 Unzipped);
