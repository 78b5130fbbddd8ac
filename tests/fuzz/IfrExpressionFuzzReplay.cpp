// Runs the IFR expression fuzz target over a corpus made here: builder
// IFR of conditions, rules, value expressions and question scopes, each
// byte of it changed and every truncation. Built always, so that each
// test run (and the sanitizer build) exercises the evaluator the fuzzer
// drives.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/FuzzReplay.h"
#include "tests/fuzz/IfrExpressionFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

int main(int Argc, char **Argv) {
  using Bytes = std::vector<uint8_t>;
  std::vector<Bytes> Seeds = ifrfuzz::SeedExpressions();
  Seeds.push_back({EFI_IFR_SUPPRESS_IF_OP, 0x82});
  Seeds.push_back({EFI_IFR_SUPPRESS_IF_OP, 0x80, EFI_IFR_TRUE_OP, 2, EFI_IFR_END_OP, 2});
  Seeds.push_back({EFI_IFR_RULE_OP, 0x83, 1, EFI_IFR_RULE_REF_OP, 3, 1, EFI_IFR_END_OP, 2});
  if (const char *Folder = fuzzreplay::SeedFolder(Argc, Argv)) {
    return fuzzreplay::WriteSeeds(Seeds, Folder);
  }
  size_t Runs = fuzzreplay::ReplayMutations(Seeds, LLVMFuzzerTestOneInput);
  std::printf("replayed %zu expressions\n", Runs);
  return 0;
}
