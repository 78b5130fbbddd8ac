// The replay each fuzz target's generated corpus gets in every build: each
// seed whole, each of its bytes set to 0x00 and 0xFF, flipped in its top
// bit and incremented, and every truncation of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzreplay {

// The number of inputs given to Target.
inline size_t ReplayMutations(const std::vector<std::vector<uint8_t>> &Seeds,
                              int (*Target)(const uint8_t *Data, size_t Size)) {
  size_t Runs = 0;
  for (const std::vector<uint8_t> &Seed : Seeds) {
    Target(Seed.data(), Seed.size());
    Runs++;
    for (size_t Offset = 0; Offset < Seed.size(); Offset++) {
      for (uint8_t Change : {uint8_t(0x00), uint8_t(0xFF), uint8_t(Seed[Offset] ^ 0x80), uint8_t(Seed[Offset] + 1)}) {
        std::vector<uint8_t> Mutant = Seed;
        Mutant[Offset] = Change;
        Target(Mutant.data(), Mutant.size());
        Runs++;
      }
      Target(Seed.data(), Offset);
      Runs++;
    }
  }
  return Runs;
}

}  // namespace fuzzreplay
