// The firmware image walker: finding DxeCore in the test platform's image
// (through the simulated LZMA extraction interface) beside decoding that
// image's main volume alone, with the ratio of the two; and a walk over a
// large image of uncompressed volumes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/services/SectionExtraction.h"
#include "tests/tools/FirmwareImageBuilder.h"
#include "tools/fdextract/FirmwareImage.h"
#include "update/FirmwareVolumeParser.h"

namespace {

using Bytes = std::vector<UINT8>;

// The benchmarks that need this image skip themselves when it can't be read.
constexpr const char kOvmfImage[] = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr EFI_GUID kDxeCore = {0xD6A2CB7F, 0x6A18, 0x4E2F, {0xB4, 0x3B, 0x99, 0x20, 0xA7, 0x33, 0x70, 0x0A}};
// The file of the compressed main volume.
constexpr EFI_GUID kMainVolumeFile = {0x9E21FD93, 0x9C72, 0x4C15, {0x8C, 0x4B, 0xE7, 0x7F, 0x1D, 0xB2, 0xD7, 0x92}};
// An exact multiple of kVolumeBytes, so the loop that appends whole volumes stops at this size
// after 32 of them.
constexpr size_t kLargeImageBytes = size_t{32} << 20;
constexpr size_t kVolumeBytes = size_t{1} << 20;

std::optional<Bytes> ReadOvmf() {
  std::ifstream In(kOvmfImage, std::ios::binary);
  if (!In) {
    return std::nullopt;
  }
  // The stream buffer iterators copy raw bytes; istream_iterator would drop those that look like
  // white space.
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The LZMA data of the main volume's GUID-defined section.
std::optional<Bytes> MainVolumeLzmaData(const Bytes &Image) {
  FIRMWARE_WALK Walk;
  InitFirmwareWalk(&Walk);
  const VOID *Section = nullptr;
  UINTN Size = 0;
  // No extraction interface is installed: the section is found, not opened.
  if (FindFirmwareSection(Image.data(), Image.size(), &kMainVolumeFile, EFI_SECTION_GUID_DEFINED, &Section, &Size,
                          &Walk) != EFI_SUCCESS) {
    return std::nullopt;
  }
  // This local hides the alias Bytes, which is why the return below spells out std::vector<UINT8>.
  const UINT8 *Bytes = static_cast<const UINT8 *>(Section);
  UINTN Header = FirmwareSectionHeaderSize(Section, Size);
  // The section's own GUID takes the 16 bytes after the common header, then comes DataOffset, low
  // byte first: 0x18 0x00 gives 24. It counts from the start of the section, not from the end of
  // the header.
  UINT16 DataOffset = static_cast<UINT16>(Bytes[Header + 16] | Bytes[Header + 17] << 8);
  return std::vector<UINT8>(Bytes + DataOffset, Bytes + Size);
}

// One timed decode, the divisor of the "ratio" counter. The clock is read while Plain is still
// alive, so freeing the output is not counted.
double DecodeSeconds(const Bytes &Lzma) {
  auto Start = std::chrono::steady_clock::now();
  std::string Error;
  auto Plain = fdextract::DecodeLzma(Lzma.data(), Lzma.size(), size_t{64} << 20, &Error);
  benchmark::DoNotOptimize(Plain);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void BM_DecodeOvmfMainVolume(benchmark::State &State) {
  std::optional<Bytes> Image = ReadOvmf();
  // An image that can't be opened and one without the section both leave Lzma empty, so one check
  // covers both.
  std::optional<Bytes> Lzma = Image ? MainVolumeLzmaData(*Image) : std::nullopt;
  if (!Lzma) {
    State.SkipWithError("OVMF_CODE_4M.fd is not installed");
    return;
  }
  for (auto _ : State) {
    std::string Error;
    auto Plain = fdextract::DecodeLzma(Lzma->data(), Lzma->size(), size_t{64} << 20, &Error);
    benchmark::DoNotOptimize(Plain);
  }
}
BENCHMARK(BM_DecodeOvmfMainVolume)->Unit(benchmark::kMillisecond);

// The whole search; "ratio" is its time over the decode's alone.
void BM_FindDxeCoreInOvmf(benchmark::State &State) {
  std::optional<Bytes> Image = ReadOvmf();
  std::optional<Bytes> Lzma = Image ? MainVolumeLzmaData(*Image) : std::nullopt;
  if (!Lzma) {
    State.SkipWithError("OVMF_CODE_4M.fd is not installed");
    return;
  }
  // Created only after MainVolumeLzmaData has run, since that search must meet the section with no
  // extraction interface installed. The search timed below needs the interface to get inside the
  // compressed volume.
  sim::Machine M;
  M.OwnForBoot<sim::SectionExtraction>(M).InstallLzma();
  double Decode = DecodeSeconds(*Lzma);
  double Total = 0;
  for (auto _ : State) {
    // Timed by hand beside the framework's own clock, because the ratio needs the seconds inside
    // this function. The span takes in setting up and freeing the walk.
    auto Start = std::chrono::steady_clock::now();
    FIRMWARE_WALK Walk;
    InitFirmwareWalk(&Walk);
    const VOID *Section = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = FindFirmwareSection(Image->data(), Image->size(), &kDxeCore, EFI_SECTION_PE32, &Section,
                                            &Size, &Walk);
    benchmark::DoNotOptimize(Status);
    FreeFirmwareWalk(&Walk);
    Total += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
  State.counters["decode_ms"] = Decode * 1000;
  // Mean search time over the single decode: 3 s in 20 iterations is 150 ms each, and with a
  // decode of 100 ms the ratio is 1.5.
  State.counters["ratio"] = Total / static_cast<double>(State.iterations()) / Decode;
}
BENCHMARK(BM_FindDxeCoreInOvmf)->Unit(benchmark::kMillisecond);

// 32 volumes of 1 MiB, each full of small drivers; the search for a file
// none of them holds walks every file and section.
void BM_WalkUncompressedVolumes(benchmark::State &State) {
  Bytes Image;
  Image.reserve(kLargeImageBytes);
  EFI_GUID Name = {0x0FD50000, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x00}};
  while (Image.size() < kLargeImageBytes) {
    std::vector<Bytes> Files;
    size_t Used = 0;
    // Files are added while Used is below 1,040,384, which keeps back 8 KiB for the last file and
    // the volume's header. The 8 added for each file allows for alignment padding.
    while (Used + 4096 < kVolumeBytes - 4096) {
      // Gives each file a GUID of its own, the first being 0x0FD50001.
      Name.Data1++;
      Files.push_back(fdtest::File(Name, fdtest::kFileTypeDriver,
                                   {fdtest::Section(EFI_SECTION_PE32, Bytes(4000, 0x90)), fdtest::UiSection(u"Drv")}));
      Used += Files.back().size() + 8;
    }
    fdtest::VolumeOptions Options;
    Options.FreeSpace = 0;
    Bytes Volume = fdtest::Volume(Files, Options);
    // Pads with 0xFF, the value of erased flash. A volume already longer than 1 MiB would be cut
    // here, so the bound of the file loop matters.
    Volume.resize(kVolumeBytes, 0xFF);
    // Offset 32 is the volume length, behind the 16-byte zero vector and the file system GUID. It
    // must cover the padding, so that the next volume is found right behind this one, and it must
    // be set before the checksum, which includes it.
    fdtest::PutU32(Volume, 32, static_cast<UINT32>(kVolumeBytes));
    fdtest::FixVolumeChecksum(Volume, 0);
    Image.insert(Image.end(), Volume.begin(), Volume.end());
  }
  sim::Machine M;
  // Differs from the files' names in Data2 as well (0 against 0x1111), so it matches none however
  // far Data1 has counted.
  constexpr EFI_GUID kMissing = {0x0FD5FFFF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  for (auto _ : State) {
    FIRMWARE_WALK Walk;
    InitFirmwareWalk(&Walk);
    const VOID *Section = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status =
        FindFirmwareSection(Image.data(), Image.size(), &kMissing, EFI_SECTION_PE32, &Section, &Size, &Walk);
    benchmark::DoNotOptimize(Status);
    FreeFirmwareWalk(&Walk);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Image.size()));
}
BENCHMARK(BM_WalkUncompressedVolumes)->Unit(benchmark::kMillisecond);

}  // namespace
