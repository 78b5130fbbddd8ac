// EFI_LOAD_OPTION records (Boot####, Driver####) as the platform and tests
// build them: attributes, path-list length, description, device paths,
// optional data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace sim {

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

struct LoadOption {
  UINT32 Attributes = LOAD_OPTION_ACTIVE;
  std::u16string Description;
  std::vector<uint8_t> FilePath;  // one or more device paths, each ended by an end node
  std::vector<uint8_t> OptionalData;

  std::vector<uint8_t> Build() const;
};

// "Boot0001" and the like.
std::u16string LoadOptionName(const char *Kind, UINT16 Number);
// A BootOrder-style list of option numbers.
std::vector<uint8_t> OptionNumberList(const std::vector<UINT16> &Numbers);

}  // namespace sim
