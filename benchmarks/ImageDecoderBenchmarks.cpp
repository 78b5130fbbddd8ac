// The logo's decoders and scaler: JPEG against libjpeg-turbo on the same
// bytes, BMP against a memcpy of the pixel bytes, the bilinear scaler in
// nanoseconds per target pixel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "benchmarks/LibjpegDecode.h"
#include "benchmarks/MemcpyRatio.h"
#include "engine/core/post/ImageDecoders.h"
#include "engine/core/post/PostLogo.h"
#include "sim/Machine.h"
#include "sim/board/BoardLogos.h"
#include "sim/formats/JpegWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A repeatable test picture: noisy gradients in red and green, and 40-pixel tiles in blue. The
// noise starts from a fixed seed and wraps in 32 bits, so each call with the same size returns the
// same pixels.
std::vector<uint32_t> Photo(uint32_t Width, uint32_t Height) {
  std::vector<uint32_t> P(size_t(Width) * Height);
  uint32_t Noise = 1;
  for (uint32_t Y = 0; Y < Height; Y++) {
    for (uint32_t X = 0; X < Width; X++) {
      Noise = Noise * 1103515245u + 12345u;
      // Adds 0 to 15 of noise. The mask wraps sums past 255 instead of clamping them: 250 + 10
      // becomes 4, a hard edge near the right side.
      uint32_t R = (X * 255 / Width + (Noise >> 28)) & 0xFF;
      uint32_t G = (Y * 255 / Height + (Noise >> 26 & 3)) & 0xFF;
      uint32_t B = ((X / 40 + Y / 40) % 2 ? 200 : 40);
      P[size_t(Y) * Width + X] = R << 16 | G << 8 | B;
    }
  }
  return P;
}

double Best(double A, double B) { return A < B ? A : B; }

// Both decoders get the same encoded bytes in the same run, libjpeg first with five rounds. The
// best times are compared, so one disturbed run doesn't shift the result.
void JpegAgainstLibjpeg(benchmark::State &State, uint32_t Width, uint32_t Height) {
  sim::Machine M;
  std::vector<uint8_t> File = sim::EncodeJpeg(Photo(Width, Height), Width, Height, 90, 2);
  std::vector<uint8_t> Theirs;
  double TheirBest = 1e9;
  for (int Round = 0; Round < 5; Round++) {
    auto Start = Clock::now();
    bench::LibjpegDecode(File, Theirs);
    TheirBest = Best(TheirBest, std::chrono::duration<double>(Clock::now() - Start).count());
  }
  // Both sides are rounded up to a multiple of 16: 1080 rows become 1088, while 1920 columns stay
  // as they are.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Ours(size_t((Width + 15) / 16 * 16) * ((Height + 15) / 16 * 16));
  double OurBest = 1e9;
  for (auto _ : State) {
    // Pixels and Size are passed by address, so they are set again to the whole buffer before each
    // decode.
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = Ours.data();
    UINT32 Size = UINT32(Ours.size() * 4);
    UINTN W, H, R;
    auto Start = Clock::now();
    if (ConvertJpegToBlt(File.data(), File.size(), &Pixels, &Size, &H, &W, &R) != EFI_SUCCESS) {
      State.SkipWithError("the decode failed");
      return;
    }
    OurBest = Best(OurBest, std::chrono::duration<double>(Clock::now() - Start).count());
  }
  // Below 1 means faster than libjpeg: 12 ms against 10 ms reads 1.2.
  State.counters["x libjpeg"] = OurBest / TheirBest;
  State.counters["ms"] = OurBest * 1e3;
}

void BM_JpegDecode1080p(benchmark::State &State) { JpegAgainstLibjpeg(State, 1920, 1080); }
void BM_JpegDecode2160p(benchmark::State &State) { JpegAgainstLibjpeg(State, 3840, 2160); }
BENCHMARK(BM_JpegDecode1080p)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JpegDecode2160p)->Unit(benchmark::kMillisecond)->Iterations(3);

// A bottom-up BMP of the depth, written here.
std::vector<uint8_t> Bmp(uint32_t Width, uint32_t Height, uint32_t Bits) {
  std::vector<uint8_t> File = sim::WriteBmp24(Photo(Width, Height), Width, Height);
  if (Bits == 24) {
    return File;
  }
  // 54 is the 14-byte file header plus the 40-byte info header. The zero fill also supplies the
  // fourth byte of each pixel, which the copy below leaves alone.
  std::vector<uint8_t> Out(54 + size_t(Width) * Height * 4, 0);
  std::copy(File.begin(), File.begin() + 54, Out.begin());
  // Byte 28 is the low byte of the bits-per-pixel field.
  Out[28] = 32;
  // 24-bit rows are padded to 4 bytes (3 pixels: 9 bytes become 12); 32-bit rows need no padding.
  // Rows keep their order, so the result stays bottom-up.
  uint32_t Stride = (Width * 3 + 3) / 4 * 4;
  for (uint32_t Y = 0; Y < Height; Y++) {
    for (uint32_t X = 0; X < Width; X++) {
      for (int C = 0; C < 3; C++) {
        Out[54 + (size_t(Y) * Width + X) * 4 + C] = File[54 + size_t(Y) * Stride + X * 3 + C];
      }
    }
  }
  return Out;
}

void BmpAgainstMemcpy(benchmark::State &State, uint32_t Bits) {
  sim::Machine M;
  constexpr uint32_t kWidth = 3840, kHeight = 2160;
  std::vector<uint8_t> File = Bmp(kWidth, kHeight, Bits);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Out(size_t(kWidth) * kHeight);
  // The yardstick copies the file's pixel bytes, so it grows with the depth: 24,883,200 bytes at
  // 24 bits, 33,177,600 at 32.
  bench::RunAgainstMemcpy(
      State, File.size() - 54,
      [&] {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = Out.data();
        UINTN Size = Out.size() * 4, W, H;
        ConvertBmpToBlt(File.data(), File.size(), &Pixels, &Size, &H, &W);
      },
      [] {});
}

void BM_BmpDecode24(benchmark::State &State) { BmpAgainstMemcpy(State, 24); }
void BM_BmpDecode32(benchmark::State &State) { BmpAgainstMemcpy(State, 32); }
BENCHMARK(BM_BmpDecode24)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BmpDecode32)->Unit(benchmark::kMillisecond)->Iterations(5);

void ScaleBench(benchmark::State &State, uint32_t Sw, uint32_t Sh, uint32_t Tw, uint32_t Th) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Source(size_t(Sw) * Sh), Target(size_t(Tw) * Th);
  for (size_t I = 0; I < Source.size(); I++) {
    // The index spread over three channels makes each pixel different; even 3840 x 2160 stays
    // below 2^24.
    Source[I] = {UINT8(I), UINT8(I >> 8), UINT8(I >> 16), 0};
  }
  double Seconds = 1e9;
  for (auto _ : State) {
    auto Start = Clock::now();
    ScaleImageBilinear(Source.data(), Sw, Sh, Target.data(), Tw, Th);
    benchmark::ClobberMemory();
    Seconds = Best(Seconds, std::chrono::duration<double>(Clock::now() - Start).count());
  }
  // Per target pixel, whatever the source size: 0.59 ms for 768 x 384 is about 2 ns.
  State.counters["ns/pixel"] = Seconds * 1e9 / (double(Tw) * Th);
}

void BM_ScaleLogo(benchmark::State &State) { ScaleBench(State, 1000, 500, 768, 384); }
void BM_Scale2160p(benchmark::State &State) { ScaleBench(State, 3840, 2160, 1536, 864); }
BENCHMARK(BM_ScaleLogo)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Scale2160p)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
