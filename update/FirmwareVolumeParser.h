// Finding a file or a section inside a firmware image held in memory: the
// volumes at 4 KiB steps of the buffer, their FFS files, and the sections
// of a file, opening nested volumes, compression sections and GUID-defined
// sections (through the platform's decoders) on the way.
//
//   FIRMWARE_WALK Walk;
//   InitFirmwareWalk(&Walk);
//   const VOID *Section;
//   UINTN SectionSize;
//   if (FindFirmwareSection(Image, Size, &DriverGuid, EFI_SECTION_PE32, &Section, &SectionSize, &Walk) ==
//       EFI_SUCCESS) { ... use the section ... }
//   FreeFirmwareWalk(&Walk);  // the section may lie in a decoded buffer
//
// The buffer is read in place and never past its end: every size is
// checked against what holds it, and a volume, file or section that does
// not fit ends the walk of what holds it. Decoded data is bounded by the
// walk's limits.
#pragma once

#include "platform/Pi/PiFirmwareVolume.h"
#include "platform/Uefi.h"

// A pool buffer that a decoder filled during a walk.
struct FIRMWARE_WALK_BUFFER {
  FIRMWARE_WALK_BUFFER *Next;
  VOID *Data;
};

// Nesting of volumes and encapsulations; firmware builds use 3 or 4.
constexpr UINT32 FIRMWARE_WALK_MAX_DEPTH = 8;
// What one LZMA section may decode to (a firmware image's main volume is
// far below this).
constexpr UINT64 FIRMWARE_WALK_MAX_LZMA_SIZE = UINT64{64} << 20;
// What all the decoders of one walk may produce together.
constexpr UINTN FIRMWARE_WALK_MAX_DECODED_BYTES = UINTN{256} << 20;

struct FIRMWARE_WALK {
  UINT32 MaxDepth;
  UINTN MaxDecodedBytes;
  UINTN DecodedBytes;
  // Every buffer decoded so far, newest first; the results of the walk
  // may point into them.
  FIRMWARE_WALK_BUFFER *Buffers;
};

// The limits above and no buffers.
VOID InitFirmwareWalk(FIRMWARE_WALK *Walk);
// Frees every decoded buffer of the walk; results found through it are no
// longer valid. The walk can be used again.
VOID FreeFirmwareWalk(FIRMWARE_WALK *Walk);

// The first valid file of that name in the buffer's volumes, nested
// volumes included. EFI_NOT_FOUND when there is none.
EFI_STATUS FindFfsFileByGuid(const VOID *Buffer, UINTN Size, const EFI_GUID *FileGuid, const EFI_FFS_FILE_HEADER **File,
                             FIRMWARE_WALK *Walk);

// With a file GUID, the first section of the type among the sections of
// that file; with NULL, among the sections of the buffer taken as a
// section stream. Section gets the section header's address and
// SectionSize its size, header included. EFI_NOT_FOUND when there is
// none.
EFI_STATUS FindFirmwareSection(const VOID *Buffer, UINTN Size, const EFI_GUID *FileGuid, EFI_SECTION_TYPE SectionType,
                               const VOID **Section, UINTN *SectionSize, FIRMWARE_WALK *Walk);

// Opens the compression section of Size bytes and searches its contents
// for a section of the type. EFI_NOT_FOUND when the contents hold none;
// the decoder's failure (EFI_INVALID_PARAMETER for LZMA data too short to
// hold its header, EFI_UNSUPPORTED for a size that is unknown or above the
// limits) when they could not be had.
EFI_STATUS ExtractCompressedSection(const VOID *Section, UINTN Size, EFI_SECTION_TYPE SectionType,
                                    const VOID **Found, UINTN *FoundSize, FIRMWARE_WALK *Walk);

// The size of a section's header (4, or 8 for an extended size); 0 when
// fewer than that many bytes are there. Callers that take a section's data
// skip this much.
UINTN FirmwareSectionHeaderSize(const VOID *Section, UINTN Size);
