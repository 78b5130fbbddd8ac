/*
 * Lays out a firmware volume front to back in one byte vector: room for the volume header, a pad
 * file carrying the extended header, then the caller's files. Each file's sections are built
 * first, because the file header in front of them records their total size. The volume header is
 * filled in last, once the padded length is known, and its checksum after that. Alignment is
 * counted from the start of the vector, so it holds relative to the volume.
 */
#include "tools/fvimage/FvImageBuilder.h"

#include <cstddef>
#include <cstring>

namespace fvimage {

namespace {

constexpr uint8_t kErased = 0xFF;
// Header construction, header valid, data valid: the state of a complete file.
constexpr EFI_FFS_FILE_STATE kCompleteState =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
constexpr size_t kMaxSize24 = 0xFFFFFF;

// Low byte first: 0x012345 is stored as 45 23 01. Higher bits are dropped, so BuildVolume compares
// a file's size with kMaxSize24 before building it.
void PutSize24(uint8_t *Size, size_t Value) {
  Size[0] = static_cast<uint8_t>(Value);
  Size[1] = static_cast<uint8_t>(Value >> 8);
  Size[2] = static_cast<uint8_t>(Value >> 16);
}

void PadTo(std::vector<uint8_t> &Bytes, size_t Alignment, uint8_t Value) {
  while (Bytes.size() % Alignment != 0) {
    Bytes.push_back(Value);
  }
}

uint8_t Sum8(const uint8_t *Bytes, size_t Length) {
  uint8_t Sum = 0;
  for (size_t K = 0; K < Length; K++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[K]);
  }
  return Sum;
}

// One FFS file: header and body; the caller places it 8-aligned.
std::vector<uint8_t> BuildFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, const std::vector<uint8_t> &Body) {
  EFI_FFS_FILE_HEADER Header = {};
  Header.Name = Name;
  Header.Type = Type;
  Header.Attributes = 0;
  PutSize24(Header.Size, sizeof(Header) + Body.size());
  Header.HeaderChecksum = 0;
  Header.FileChecksum = 0;
  Header.State = 0;
  // FFS defines this sum with both checksums and the state at zero, so those two fields may only
  // be set afterwards. A sum of 0x3A gives 0xC6; a sum of 0 wraps to 0.
  Header.HeaderChecksum = static_cast<uint8_t>(0x100 - Sum8(reinterpret_cast<const uint8_t *>(&Header), sizeof(Header)));
  Header.FileChecksum = FFS_FIXED_CHECKSUM;
  // The volume's erased bits are ones: a set state bit is stored as zero.
  Header.State = static_cast<EFI_FFS_FILE_STATE>(~kCompleteState);
  std::vector<uint8_t> Out(sizeof(Header));
  std::memcpy(Out.data(), &Header, sizeof(Header));
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

std::vector<uint8_t> BuildSections(const std::vector<Section> &Sections) {
  std::vector<uint8_t> Body;
  for (const Section &S : Sections) {
    // Padding goes in front of a section and belongs to no section's size: with 5 data bytes a
    // section is 9 long and the next starts at 12.
    PadTo(Body, FFS_SECTION_ALIGNMENT, 0);
    EFI_COMMON_SECTION_HEADER Header = {};
    PutSize24(Header.Size, sizeof(Header) + S.Data.size());
    Header.Type = S.Type;
    const auto *HeaderBytes = reinterpret_cast<const uint8_t *>(&Header);
    Body.insert(Body.end(), HeaderBytes, HeaderBytes + sizeof(Header));
    Body.insert(Body.end(), S.Data.begin(), S.Data.end());
  }
  return Body;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

Section UserInterfaceSection(const std::u16string &Name) {
  Section S;
  S.Type = EFI_SECTION_USER_INTERFACE;
  for (char16_t C : Name) {
    S.Data.push_back(static_cast<uint8_t>(C));
    S.Data.push_back(static_cast<uint8_t>(C >> 8));
  }
  S.Data.push_back(0);
  S.Data.push_back(0);
  return S;
}

std::vector<uint8_t> BuildVolume(const EFI_GUID &VolumeName, const std::vector<File> &Files, uint32_t BlockSize) {
  // Header with a two-entry block map (the blocks, then the terminator).
  const size_t HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  std::vector<uint8_t> Volume(HeaderLength, 0);

  EFI_FIRMWARE_VOLUME_EXT_HEADER Ext = {VolumeName, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
  std::vector<uint8_t> ExtBytes(sizeof(Ext));
  std::memcpy(ExtBytes.data(), &Ext, sizeof(Ext));
  // The extended header is the pad file's body, one file header past its start: 72 + 24 = 96. As
  // 72 is a multiple of 8, the pad file itself needs no alignment.
  const size_t ExtOffset = Volume.size() + sizeof(EFI_FFS_FILE_HEADER);
  const EFI_GUID PadName = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  std::vector<uint8_t> Pad = BuildFile(PadName, EFI_FV_FILETYPE_FFS_PAD, ExtBytes);
  Volume.insert(Volume.end(), Pad.begin(), Pad.end());

  for (const File &F : Files) {
    PadTo(Volume, FFS_FILE_ALIGNMENT, kErased);
    std::vector<uint8_t> Body = BuildSections(F.Sections);
    // Section sizes in an oversized body may already have wrapped, so the body is dropped. One
    // that passes also bounds each section inside it.
    if (Body.size() + sizeof(EFI_FFS_FILE_HEADER) > kMaxSize24) {
      return {};
    }
    std::vector<uint8_t> Bytes = BuildFile(F.Name, F.Type, Body);
    Volume.insert(Volume.end(), Bytes.begin(), Bytes.end());
  }
  // BlockSize must not be zero: it divides here and in the block count, which is exact because of
  // this padding.
  PadTo(Volume, BlockSize, kErased);

  EFI_FIRMWARE_VOLUME_HEADER Header = {};
  Header.FileSystemGuid = gEfiFirmwareFileSystem2Guid;
  Header.FvLength = Volume.size();
  Header.Signature = EFI_FVH_SIGNATURE;
  // The erase polarity bit declares ones as erased; the 0xFF padding and the inverted file state
  // must agree with it.
  Header.Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8;
  Header.HeaderLength = static_cast<UINT16>(HeaderLength);
  Header.ExtHeaderOffset = static_cast<UINT16>(ExtOffset);
  Header.Revision = EFI_FVH_REVISION;
  Header.BlockMap[0] = {static_cast<UINT32>(Volume.size() / BlockSize), BlockSize};
  std::memcpy(Volume.data(), &Header, sizeof(Header));
  // The terminating block map entry stays zero.
  uint16_t Sum = 0;
  // The checksum field is still zero here. Its final value makes the header's 16-bit words, block
  // map included, add up to zero.
  for (size_t K = 0; K < HeaderLength; K += 2) {
    Sum = static_cast<uint16_t>(Sum + (Volume[K] | (Volume[K + 1] << 8)));
  }
  const uint16_t Checksum = static_cast<uint16_t>(0x10000 - Sum);
  std::memcpy(Volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), &Checksum, sizeof(Checksum));
  return Volume;
}

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return false;
  }
  uint8_t Bytes[16];
  size_t Out = 0;
  for (size_t K = 0; K < Text.size();) {
    if (Text[K] == '-') {
      K++;
      continue;
    }
    int High = HexDigit(Text[K]);
    int Low = HexDigit(Text[K + 1]);
    if (High < 0 || Low < 0) {
      return false;
    }
    Bytes[Out++] = static_cast<uint8_t>(High << 4 | Low);
    K += 2;
  }
  // Guid is written only from here on, so a false return leaves it unchanged. The first three
  // fields are read high digits first (8A3D becomes 0x8A3D); the last eight bytes keep the text's
  // order.
  Guid->Data1 = static_cast<UINT32>(Bytes[0]) << 24 | Bytes[1] << 16 | Bytes[2] << 8 | Bytes[3];
  Guid->Data2 = static_cast<UINT16>(Bytes[4] << 8 | Bytes[5]);
  Guid->Data3 = static_cast<UINT16>(Bytes[6] << 8 | Bytes[7]);
  std::memcpy(Guid->Data4, Bytes + 8, 8);
  return true;
}

}  // namespace fvimage
