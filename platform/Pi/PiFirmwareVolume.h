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

constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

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

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};

constexpr UINTN FFS_FILE_ALIGNMENT = 8;
constexpr UINTN FFS_SECTION_ALIGNMENT = 4;

static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "volume header with one block map entry");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extended header");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "file header");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header");
