// Runs the NVAR fuzz target over a corpus made here: builder images of
// every record form, each byte of them flipped and set to 0x00 and 0xFF,
// and every truncation. Built always, so that each test run (and the
// sanitizer build) exercises the reader the fuzzer drives.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/FuzzReplay.h"
#include "tools/setupdata/NvarImageBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

using setupdata::NvarImageBuilder;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0x4CDE, {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};

std::vector<Bytes> Seeds() {
  std::vector<Bytes> Out;
  for (int Form = 0; Form < 8; Form++) {
    NvarImageBuilder::Options Opts;
    Opts.AsciiName = (Form & 1) != 0;
    Opts.InlineGuid = (Form & 2) != 0;
    Opts.Checksum = (Form & 4) != 0;
    NvarImageBuilder Builder;
    size_t Setup = Builder.add(u"Setup", kSetupGuid, {1, 2, 3, 4}, Opts);
    Builder.add(u"A", kOtherGuid, {9}, Opts);
    Builder.update(Setup, {5, 6, 7, 8}, Opts.Checksum);
    Builder.add(u"ZORVLOSetup", kSetupGuid, Bytes(81, 0x33), Opts);
    Builder.update(Setup, {}, Opts.Checksum);
    Out.push_back(Builder.build(256));
  }
  NvarImageBuilder Damaged;
  size_t First = Damaged.add(u"Setup", kSetupGuid, {1});
  size_t Link = Damaged.update(First, {2});
  Damaged.corrupt(Link, NvarImageBuilder::Field::NextPastEnd);
  Damaged.add(u"A", kOtherGuid, {3});
  Out.push_back(Damaged.build(128));
  Out.push_back({});
  Out.push_back(Bytes(15, 0xFF));
  return Out;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (const char *Folder = fuzzreplay::SeedFolder(Argc, Argv)) {
    return fuzzreplay::WriteSeeds(Seeds(), Folder);
  }
  size_t Runs = fuzzreplay::ReplayMutations(Seeds(), LLVMFuzzerTestOneInput);
  std::printf("replayed %zu default images\n", Runs);
  return 0;
}
