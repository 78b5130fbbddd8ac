// Writes the simulated board's flash driver for a firmware image: a PE32+
// whose ".kovasim" section names the flash-driver host image and the
// interface it installs when started.
//
// usage: kova-sim-flash-driver --out FILE [--model TEXT] [--major TEXT] [--minor TEXT] [--date TEXT]
//                              [--check N] [--flash N] [--failure TEXT] [--work N] [--calls N]
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/board/BoardFlash.h"

int main(int argc, char **argv) {
  std::string OutPath;
  sim::FlashDriverSpec Spec;
  for (int K = 1; K + 1 < argc; K += 2) {
    std::string Arg = argv[K];
    std::string Value = argv[K + 1];
    if (Arg == "--out") {
      OutPath = Value;
    } else if (Arg == "--model") {
      Spec.Model = Value;
    } else if (Arg == "--major") {
      Spec.Major = Value;
    } else if (Arg == "--minor") {
      Spec.Minor = Value;
    } else if (Arg == "--date") {
      Spec.Date = Value;
    } else if (Arg == "--check") {
      Spec.CheckResult = static_cast<uint32_t>(std::stoul(Value));
    } else if (Arg == "--flash") {
      Spec.FlashResult = static_cast<uint32_t>(std::stoul(Value));
    } else if (Arg == "--failure") {
      Spec.FailureText = Value;
    } else if (Arg == "--work") {
      Spec.RemainingWork = static_cast<uint32_t>(std::stoul(Value));
    } else if (Arg == "--calls") {
      Spec.ProgressCalls = static_cast<uint32_t>(std::stoul(Value));
    } else {
      OutPath.clear();
      break;
    }
  }
  if (OutPath.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s --out FILE [--model TEXT] [--major TEXT] [--minor TEXT] [--date TEXT] "
                         "[--check N] [--flash N] [--failure TEXT] [--work N] [--calls N]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> Image = sim::BoardFlash::DriverImage(Spec);
  std::ofstream Out(OutPath, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  Out.close();
  if (!Out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], OutPath.c_str());
    return 1;
  }
  return 0;
}
