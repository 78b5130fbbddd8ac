// A reader of firmware device images for host tools: the firmware volumes
// of an image, their files and the files' sections, opening LZMA sections
// and nested volumes, so that the drivers of a real image can be taken
// apart. Every length is checked against what holds it; a damaged image
// gives an error, never a read past its end.
//
//   std::string Error;
//   auto Image = fdextract::ReadFirmwareImage("/path/IMAGE.fd", &Error);
//   for (const fdextract::FirmwareFile &File : Image->Files) ... File.Pe32Images ...
//
// Layouts, little-endian:
//   volume: 16 zero bytes, file-system GUID (@16), volume length (u64 @32),
//     "_FVH" (@40), attributes (u32 @44; 0x800: erased bits read 1), header
//     length (u16 @48), checksum (u16 @50; the header's u16 words sum to 0),
//     extended header offset (u16 @52, 0 for none), reserved, revision,
//     block map. The extended header: volume name GUID, its size (u32).
//     Files follow the (extended) header at 8-byte boundaries of the volume.
//   file: name GUID, header checksum (u8 @16), data checksum (u8 @17), type
//     (@18), attributes (@19; 0x01 large file), size (u24 @20), state (@23).
//     A large file has a u64 size @24 and a 32-byte header. The header's
//     bytes, state and data checksum left out, sum to 0.
//   section: size (u24), type; a size of 0xFFFFFF means a u32 size @4 and an
//     8-byte header. Sections start at 4-byte boundaries of the file.
//     GUID-defined (0x02): then the GUID, data offset (u16, from the section
//     start) and attributes (u16; 0x01 processing required).
//     Compression (0x01): then uncompressed length (u32), type (u8, 0 none).
//   LZMA section data: properties (u8), dictionary size (u32), uncompressed
//     size (u64), then the stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Pi/PiFirmwareVolume.h"
#include "platform/Uefi.h"

namespace fdextract {

// The stored layouts are the platform's (platform/Pi/PiFirmwareVolume.h),
// which the firmware's own walker reads too.
inline constexpr UINT32 kVolumeSignature = EFI_FVH_SIGNATURE;
inline constexpr EFI_GUID gFfs2FileSystemGuid = gEfiFirmwareFileSystem2Guid;
inline constexpr EFI_GUID gFfs3FileSystemGuid = gEfiFirmwareFileSystem3Guid;
inline constexpr EFI_GUID gLzmaSectionGuid = gLzmaCustomDecompressGuid;

inline constexpr size_t kVolumeHeaderFixedSize = 56;  // up to the block map
inline constexpr size_t kVolumeSignatureOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
inline constexpr UINT32 kVolumeAttributeErasePolarity = EFI_FVB2_ERASE_POLARITY;
inline constexpr size_t kVolumeExtHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);
inline constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
inline constexpr size_t kLargeFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
inline constexpr UINT8 kFileAttributeLargeFile = FFS_ATTRIB_LARGE_FILE;
inline constexpr UINT8 kFileStateDataValid = EFI_FILE_DATA_VALID;
inline constexpr UINT8 kFileStateMarkedForUpdate = EFI_FILE_MARKED_FOR_UPDATE;
inline constexpr UINT8 kFileTypeRaw = EFI_FV_FILETYPE_RAW;
inline constexpr UINT8 kFileTypeFreeform = EFI_FV_FILETYPE_FREEFORM;
inline constexpr UINT8 kFileTypeLastSectioned = EFI_FV_FILETYPE_LAST_SECTIONED;
inline constexpr UINT8 kFileTypePad = EFI_FV_FILETYPE_FFS_PAD;
inline constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr size_t kSectionHeader2Size = sizeof(EFI_COMMON_SECTION_HEADER2);
inline constexpr UINT32 kSectionSizeExtended = EFI_SECTION_SIZE_EXTENDED;
inline constexpr UINT8 kSectionCompression = EFI_SECTION_COMPRESSION;
inline constexpr UINT8 kSectionGuidDefined = EFI_SECTION_GUID_DEFINED;
inline constexpr UINT8 kSectionPe32 = EFI_SECTION_PE32;
inline constexpr UINT8 kSectionUserInterface = EFI_SECTION_USER_INTERFACE;
inline constexpr UINT8 kSectionFirmwareVolumeImage = EFI_SECTION_FIRMWARE_VOLUME_IMAGE;
inline constexpr UINT16 kGuidedSectionProcessingRequired = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
inline constexpr size_t kLzmaHeaderSize = LZMA_HEADER_SIZE;

struct FirmwareFile {
  EFI_GUID Name = {};
  UINT8 Type = 0;
  // Its bytes, header included.
  size_t Size = 0;
  // The text of its user-interface section, empty without one.
  std::u16string UiName;
  // The bodies of its PE32 sections, found at any depth of the file.
  std::vector<std::vector<UINT8>> Pe32Images;
};

struct FirmwareImage {
  // Every valid file of every volume, nested volumes' files before the
  // file that holds them.
  std::vector<FirmwareFile> Files;
  size_t Volumes = 0;
  size_t LzmaSections = 0;
  // Encapsulations left closed: other compressions and GUIDs that need a
  // decoder this reader does not have.
  size_t ClosedSections = 0;
};

// Bounds against hostile images: nesting of volumes and encapsulation
// sections, and the bytes all LZMA sections may decode to together.
struct WalkLimits {
  unsigned MaxDepth = 8;
  size_t MaxDecodedBytes = size_t{256} << 20;
};

// The volumes found at 16-byte boundaries of the image, each walked
// whole. nullopt with a reason in Error when the image holds no volume or
// any header, length or LZMA stream on the way is damaged.
std::optional<FirmwareImage> WalkFirmwareImage(const UINT8 *Data, size_t Size, std::string *Error,
                                               const WalkLimits &Limits = {});
std::optional<FirmwareImage> ReadFirmwareImage(const std::string &Path, std::string *Error,
                                               const WalkLimits &Limits = {});

// The data of an LZMA section (its 13-byte header, then the stream),
// decoded. Refuses streams whose recorded size is missing or above Limit,
// and streams that end early or hold other than that size.
std::optional<std::vector<UINT8>> DecodeLzma(const UINT8 *Data, size_t Size, size_t Limit, std::string *Error);

// "8C8CE578-8A3D-4F1C-9935-896185C32DD3".
std::string FormatGuid(const EFI_GUID &Guid);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

}  // namespace fdextract
