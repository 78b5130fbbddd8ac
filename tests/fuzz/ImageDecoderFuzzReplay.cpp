// Runs the picture decoders' fuzz target over a corpus made here by
// libjpeg-turbo's compressor and the board's BMP writer (4:2:0, 4:4:4 and
// 4:2:2 JPEG files of odd sizes, 24-bit BMPs), each mutated and truncated.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/board/BoardLogos.h"
#include "sim/formats/JpegWriter.h"
#include "tests/fuzz/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<uint32_t> Picture(uint32_t Width, uint32_t Height) {
  std::vector<uint32_t> P(size_t(Width) * Height);
  for (uint32_t Y = 0; Y < Height; Y++) {
    for (uint32_t X = 0; X < Width; X++) {
      P[size_t(Y) * Width + X] = ((X * 37) & 0xFF) << 16 | ((Y * 53) & 0xFF) << 8 | (((X ^ Y) * 29) & 0xFF);
    }
  }
  return P;
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> Out;
  Out.push_back(sim::EncodeJpeg(Picture(17, 9), 17, 9, 90, 2));
  Out.push_back(sim::EncodeJpeg(Picture(12, 10), 12, 10, 75, 1));
  Out.push_back(sim::EncodeJpeg(Picture(16, 16), 16, 16, 50, 2));
  Out.push_back(sim::WriteBmp24(Picture(5, 3), 5, 3));
  Out.push_back(sim::WriteBmp24(Picture(9, 4), 9, 4));
  Out.push_back({});
  return Out;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (const char *Folder = fuzzreplay::SeedFolder(Argc, Argv)) {
    return fuzzreplay::WriteSeeds(Seeds(), Folder);
  }
  size_t Runs = fuzzreplay::ReplayMutations(Seeds(), LLVMFuzzerTestOneInput);
  std::printf("replayed %zu pictures\n", Runs);
  return 0;
}
