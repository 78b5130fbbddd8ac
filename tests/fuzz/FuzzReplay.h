// The replay each fuzz target's generated corpus gets in every build: each
// seed whole, each of its bytes set to 0x00 and 0xFF, flipped in its top
// bit and incremented, and every truncation of it.
//
// `NAME_replay --write-seeds DIR` writes the seeds instead, one file each,
// as the fuzzer's starting corpus (tools/fuzz.sh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzreplay {

constexpr int kExitUsage = 2;

// The folder of --write-seeds, or nullptr for a replay; any other command
// line ends the program.
inline const char *SeedFolder(int Argc, char **Argv) {
  if (Argc == 1) {
    return nullptr;
  }
  if (Argc == 3 && std::strcmp(Argv[1], "--write-seeds") == 0) {
    return Argv[2];
  }
  std::fprintf(stderr, "usage: %s [--write-seeds DIR]\n", Argv[0]);
  std::exit(kExitUsage);
}

// 0 when every seed was written to Folder (seed-0, seed-1, ...).
inline int WriteSeeds(const std::vector<std::vector<uint8_t>> &Seeds, const char *Folder) {
  std::error_code Failure;
  std::filesystem::create_directories(Folder, Failure);
  for (size_t Index = 0; Index < Seeds.size() && !Failure; Index++) {
    std::ofstream Out(std::filesystem::path(Folder) / ("seed-" + std::to_string(Index)),
                      std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Seeds[Index].data()), static_cast<std::streamsize>(Seeds[Index].size()));
    if (!Out.flush()) {
      Failure = std::make_error_code(std::errc::io_error);
    }
  }
  if (Failure) {
    std::fprintf(stderr, "%s: %s\n", Folder, Failure.message().c_str());
    return 1;
  }
  return 0;
}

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
