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
#include "tests/fuzz/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

int main(int Argc, char **Argv) {
  if (const char *Folder = fuzzreplay::SeedFolder(Argc, Argv)) {
    return fuzzreplay::WriteSeeds(parserfuzz::SeedFormsets(), Folder);
  }
  size_t Runs = fuzzreplay::ReplayMutations(parserfuzz::SeedFormsets(), LLVMFuzzerTestOneInput);
  std::printf("replayed %zu formsets\n", Runs);
  return 0;
}
