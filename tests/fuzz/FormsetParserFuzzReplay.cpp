// Runs the formset parser fuzz target over a corpus made here: builder
// formsets of every record kind and the malformed shapes (opcodes of
// length 0 and 1 or past the end, a missing END, a short FORM_MAP), each
// byte of them changed and every truncation. Built always, so that each
// test run (and the sanitizer build) exercises the parser the fuzzer
// drives.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/FormsetParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

int main() {
  using Bytes = std::vector<uint8_t>;
  size_t Runs = 0;
  for (const Bytes &Seed : parserfuzz::SeedFormsets()) {
    LLVMFuzzerTestOneInput(Seed.data(), Seed.size());
    Runs++;
    for (size_t Offset = 0; Offset < Seed.size(); Offset++) {
      for (uint8_t Change : {uint8_t(0x00), uint8_t(0xFF), uint8_t(Seed[Offset] ^ 0x80), uint8_t(Seed[Offset] + 1)}) {
        Bytes Mutant = Seed;
        Mutant[Offset] = Change;
        LLVMFuzzerTestOneInput(Mutant.data(), Mutant.size());
        Runs++;
      }
      LLVMFuzzerTestOneInput(Seed.data(), Offset);
      Runs++;
    }
  }
  std::printf("replayed %zu formsets\n", Runs);
  return 0;
}
