// A reader of the variable store of a firmware flash image (the variable
// region of a virtual machine's firmware), so that real stores can seed
// the simulated machine's variables.
//
// Layout, little-endian:
//   firmware volume header: 16 zero bytes, file-system GUID (16), length
//     (u64), signature "_FVH" (at 40), attributes (u32), header length
//     (u16, at 48), checksum (u16), ...
//   variable store header at the header length: signature GUID (16),
//     size (u32, header included), format 0x5A (u8), state 0xFE (u8),
//     6 reserved bytes
//   variables, each at a 4-byte boundary: start id 0x55AA (u16), state
//     (u8), reserved (u8), attributes (u32), [authenticated stores only:
//     monotonic count (u64), time stamp (16), public key index (u32)],
//     name size (u32), data size (u32), vendor GUID (16), UCS-2 name,
//     data. The walk ends at a start id other than 0x55AA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace sim {

struct StoredVariable {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

// The file system of a volume that holds a variable store.
inline constexpr EFI_GUID gNvDataFileSystemGuid = {
    0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};
inline constexpr EFI_GUID gAuthenticatedVariableStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
inline constexpr EFI_GUID gPlainVariableStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

// The variables of the store that are added and valid (state 0x3F), in
// store order. Deleted and half-written ones are skipped. Returns nullopt
// with a reason in Error when the headers are not those of a variable
// store or a variable runs past the store.
std::optional<std::vector<StoredVariable>> ParseFirmwareVariableStore(const uint8_t *Data, size_t Size,
                                                                      std::string *Error);
// The same for a file.
std::optional<std::vector<StoredVariable>> ReadFirmwareVariableStore(const std::string &Path, std::string *Error);

}  // namespace sim
