/*
 * Turns load options, their names and option-number lists into the forms firmware variables use:
 * little-endian bytes packed without padding, and UTF-16 names made from a prefix and four hex
 * digits.
 */
#include "sim/formats/LoadOption.h"

#include <cstdio>

#include "sim/Text.h"

namespace sim {

std::vector<uint8_t> LoadOption::Build() const {
  std::vector<uint8_t> Out;
  auto Put = [&Out](uint64_t Value, int Bytes) {
    for (int K = 0; K < Bytes; K++) {
      Out.push_back(static_cast<uint8_t>(Value >> (8 * K)));
    }
  };
  Put(Attributes, 4);
  Put(FilePath.size(), 2);
  for (char16_t C : Description) {
    Put(C, 2);
  }
  // The zero is written even for an empty description, because readers find the device paths by
  // it.
  Put(0, 2);
  Out.insert(Out.end(), FilePath.begin(), FilePath.end());
  Out.insert(Out.end(), OptionalData.begin(), OptionalData.end());
  return Out;
}

std::u16string LoadOptionName(const char *Kind, UINT16 Number) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "%s%04X", Kind, Number);
  return FromUtf8(Buffer);
}

std::vector<uint8_t> OptionNumberList(const std::vector<UINT16> &Numbers) {
  std::vector<uint8_t> Out;
  for (UINT16 N : Numbers) {
    Out.push_back(static_cast<uint8_t>(N));
    Out.push_back(static_cast<uint8_t>(N >> 8));
  }
  return Out;
}

}  // namespace sim
