// Conversions between the firmware's strings and std strings, so that
// tests compare and print UCS-2 text like any other.
#pragma once

#include <string>

#include "platform/Uefi.h"

namespace fake {

// UCS-2 to UTF-8.
inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  if (Text == nullptr) {
    return "<NULL>";
  }
  for (; *Text != 0; Text++) {
    char16_t C = *Text;
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

inline std::string Narrow(const std::u16string &Text) { return Narrow(Text.c_str()); }

// ASCII (or Latin-1 bytes) to UCS-2.
inline std::u16string Widen(const std::string &Text) {
  std::u16string Out;
  for (char C : Text) {
    Out += static_cast<char16_t>(static_cast<unsigned char>(C));
  }
  return Out;
}

}  // namespace fake
