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

#include "platform/Uefi.h"

namespace fdextract {

inline constexpr UINT32 kVolumeSignature = 0x4856465F;  // "_FVH"
inline constexpr EFI_GUID gFfs2FileSystemGuid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr EFI_GUID gFfs3FileSystemGuid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
inline constexpr EFI_GUID gLzmaSectionGuid = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

inline constexpr size_t kVolumeHeaderFixedSize = 56;  // up to the block map
inline constexpr size_t kVolumeSignatureOffset = 40;
inline constexpr UINT32 kVolumeAttributeErasePolarity = 0x800;
inline constexpr size_t kVolumeExtHeaderSize = 20;
inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kLargeFileHeaderSize = 32;
inline constexpr UINT8 kFileAttributeLargeFile = 0x01;
inline constexpr UINT8 kFileStateDataValid = 0x04;
inline constexpr UINT8 kFileStateMarkedForUpdate = 0x08;
inline constexpr UINT8 kFileTypeRaw = 0x01;
inline constexpr UINT8 kFileTypeFreeform = 0x02;
inline constexpr UINT8 kFileTypeLastSectioned = 0x0F;  // standalone MM core
inline constexpr UINT8 kFileTypePad = 0xF0;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr size_t kSectionHeader2Size = 8;
inline constexpr UINT32 kSectionSizeExtended = 0xFFFFFF;
inline constexpr UINT8 kSectionCompression = 0x01;
inline constexpr UINT8 kSectionGuidDefined = 0x02;
inline constexpr UINT8 kSectionPe32 = 0x10;
inline constexpr UINT8 kSectionUserInterface = 0x15;
inline constexpr UINT8 kSectionFirmwareVolumeImage = 0x17;
inline constexpr UINT16 kGuidedSectionProcessingRequired = 0x01;
inline constexpr size_t kLzmaHeaderSize = 13;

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
