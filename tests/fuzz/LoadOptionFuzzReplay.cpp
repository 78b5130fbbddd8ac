// Runs the load option fuzz target over a corpus made here: load options
// of every shape the platform stores and "LegacyDevOrder" images, each
// byte of them changed and every truncation. Built always, so that each
// test run (and the sanitizer build) exercises the readers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/DevicePathBuilder.h"
#include "tests/fuzz/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

using Bytes = std::vector<uint8_t>;

// EFI_LOAD_OPTION: attributes, path-list length, description, paths, data.
Bytes LoadOption(const std::u16string &Description, const Bytes &Paths, const Bytes &Optional = {}) {
  Bytes Out = {1, 0, 0, 0, static_cast<uint8_t>(Paths.size()), static_cast<uint8_t>(Paths.size() >> 8)};
  for (char16_t C : Description) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.insert(Out.end(), {0, 0});
  Out.insert(Out.end(), Paths.begin(), Paths.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> Out;
  Bytes Disk = sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  Out.push_back(LoadOption(u"UEFI Disk", Disk));
  Bytes Two = Disk;
  Bytes Usb = sim::DevicePathBuilder().Usb(1, 0).Build();
  Two.insert(Two.end(), Usb.begin(), Usb.end());
  Out.push_back(LoadOption(u"Two paths", Two, {1, 2, 3, 4, 5}));
  Out.push_back(LoadOption(u"HDD", {0x05, 0x01, 12, 0, 2, 0, 0, 0, 'H', 'D', 'D', 0, 0x7F, 0xFF, 4, 0}));
  Out.push_back(LoadOption(u"", {}));
  Out.push_back({2, 0, 0, 0, 8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 3, 0, 0, 0, 6, 0, 5, 0, 0xFF, 0xFF});
  Out.push_back({});
  return Out;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (const char *Folder = fuzzreplay::SeedFolder(Argc, Argv)) {
    return fuzzreplay::WriteSeeds(Seeds(), Folder);
  }
  size_t Runs = fuzzreplay::ReplayMutations(Seeds(), LLVMFuzzerTestOneInput);
  std::printf("%zu inputs\n", Runs);
  return 0;
}
