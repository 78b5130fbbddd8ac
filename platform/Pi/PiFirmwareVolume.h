// The stored layout of a firmware volume with the FFS2 file system: the
// volume header with its block map, the files in it (each 8-aligned, its
// header checksummed) and the sections inside a file (each 4-aligned).
//
// Volume: header | block map ending in {0, 0} | files ...
// File:   EFI_FFS_FILE_HEADER | sections ... (Size counts the header)
// Section: EFI_COMMON_SECTION_HEADER | data (Size counts the header)
#pragma once

#include "platform/Protocol/FirmwareVolume2.h"

inline constexpr EFI_GUID gEfiFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

inline constexpr EFI_GUID gEfiFirmwareFileSystem3Guid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT8 EFI_FVH_REVISION = 0x02;

typedef UINT32 EFI_FVB_ATTRIBUTES_2;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_STATUS = 0x00000004;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_MEMORY_MAPPED = 0x00000200;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ERASE_POLARITY = 0x00000800;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ALIGNMENT_8 = 0x00030000;

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;  // with the block map
  UINT16 Checksum;      // the header's UINT16 words sum to zero
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};

// The volume's name; it sits in a pad file, the volume's first file.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};

typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;

constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
// The last type whose contents are sections (the standalone MM core).
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_LAST_SECTIONED = 0x0F;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// The header is the 32-byte EFI_FFS_FILE_HEADER2 and Size is 0.
constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_LARGE_FILE = 0x01;

constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_CHECKSUM = 0x40;
// The file checksum of a file without FFS_ATTRIB_CHECKSUM.
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// State bits as set on a volume whose erased bits are 0; on an erase
// polarity of 1 the stored byte is their complement.
constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_VALID = 0x02;
constexpr EFI_FFS_FILE_STATE EFI_FILE_DATA_VALID = 0x04;
constexpr EFI_FFS_FILE_STATE EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr EFI_FFS_FILE_STATE EFI_FILE_DELETED = 0x10;
constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_INVALID = 0x20;

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;  // the header's bytes, State and File excluded, sum to zero
  UINT8 FileChecksum;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
};

// A file of 16 MiB or more.
struct EFI_FFS_FILE_HEADER2 {
  EFI_FFS_FILE_HEADER Common;
  UINT64 ExtendedSize;
};

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};

// A section of 16 MiB or more: Size is 0xFFFFFF.
struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
};
constexpr UINT32 EFI_SECTION_SIZE_EXTENDED = 0xFFFFFF;

// What follows the common header of a compression section.
struct EFI_COMPRESSION_SECTION_FIELDS {
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};
constexpr UINTN EFI_COMPRESSION_SECTION_FIELDS_SIZE = 5;  // stored packed
constexpr UINT8 EFI_NOT_COMPRESSED = 0x00;
constexpr UINT8 EFI_STANDARD_COMPRESSION = 0x01;

// What follows the common header of a GUID-defined section. DataOffset
// counts from the section's first byte.
struct EFI_GUID_DEFINED_SECTION_FIELDS {
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};
constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;
constexpr UINT16 EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02;

// Authentication status bits an extraction reports.
constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;

// The GUID-defined section whose data is an LZMA stream with its 13-byte
// header (properties, dictionary size, 64-bit uncompressed size).
inline constexpr EFI_GUID gLzmaCustomDecompressGuid = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};
constexpr UINTN LZMA_HEADER_SIZE = 13;
constexpr UINTN LZMA_UNCOMPRESSED_SIZE_OFFSET = 5;

constexpr UINTN FFS_FILE_ALIGNMENT = 8;
constexpr UINTN FFS_SECTION_ALIGNMENT = 4;

static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "volume header with one block map entry");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extended header");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "file header");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "large file header");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "extended section header");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION_FIELDS) == 20, "GUID-defined section fields");
