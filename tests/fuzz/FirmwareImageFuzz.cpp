// Fuzz target of the firmware image walker: any bytes as a capsule file.
// The vendor header is skipped as a validation does, then the image is
// searched for the flash driver's PE32 section and, taken as a section
// stream, for any PE32 section, through the simulated LZMA extraction
// interface and with a small decode budget. Every section found must lie
// inside the image or a buffer the walk decoded; a read outside the image
// shows under AddressSanitizer, which sees the exact-size copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Protocol/BoardFlash.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/SectionExtraction.h"
#include "update/FirmwareVolumeParser.h"
#include "update/VendorCapsuleHeader.h"

namespace {

// Enough for the writer's images; a fuzzed size field cannot make the walk
// allocate more.
constexpr UINTN kDecodeBudget = UINTN{1} << 20;

struct Platform {
  sim::Machine M;
  sim::SectionExtraction &Decoders = M.Own<sim::SectionExtraction>(M);
  Platform() { Decoders.InstallLzma(); }
};

Platform &ThePlatform() {
  static Platform *Instance = new Platform();
  return *Instance;
}

bool InsideWalk(const FIRMWARE_WALK &Walk, const UINT8 *At, UINTN Size, const UINT8 *Image, size_t ImageSize) {
  if (At >= Image && At <= Image + ImageSize && Size <= static_cast<size_t>(Image + ImageSize - At)) {
    return true;
  }
  sim::PoolMemory &Pool = ThePlatform().M.Memory();
  for (const FIRMWARE_WALK_BUFFER *Entry = Walk.Buffers; Entry != nullptr; Entry = Entry->Next) {
    const UINT8 *Start = static_cast<const UINT8 *>(Entry->Data);
    auto Block = Pool.LiveBlocks().find(Entry->Data);
    if (Block != Pool.LiveBlocks().end() && At >= Start && At <= Start + Block->second.Size &&
        Size <= static_cast<size_t>(Start + Block->second.Size - At)) {
      return true;
    }
  }
  return false;
}

void Search(const UINT8 *Image, size_t Size, const EFI_GUID *File) {
  FIRMWARE_WALK Walk;
  InitFirmwareWalk(&Walk);
  Walk.MaxDecodedBytes = kDecodeBudget;
  const VOID *Section = nullptr;
  UINTN SectionSize = 0;
  if (FindFirmwareSection(Image, Size, File, EFI_SECTION_PE32, &Section, &SectionSize, &Walk) == EFI_SUCCESS) {
    if (!InsideWalk(Walk, static_cast<const UINT8 *>(Section), SectionSize, Image, Size) ||
        FirmwareSectionHeaderSize(Section, SectionSize) == 0) {
      std::abort();
    }
  }
  if (Walk.DecodedBytes > kDecodeBudget) {
    std::abort();
  }
  FreeFirmwareWalk(&Walk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t Size) {
  ThePlatform();
  std::unique_ptr<UINT8[]> Copy(new UINT8[Size == 0 ? 1 : Size]);
  if (Size != 0) {
    std::memcpy(Copy.get(), Input, Size);
  }
  const UINT8 *Image = Copy.get();
  UINTN ImageSize = Size;
  SkipVendorCapsuleHeader(&Image, &ImageSize);
  if (Image < Copy.get() || ImageSize > Size || Image + ImageSize != Copy.get() + Size) {
    std::abort();
  }
  size_t Live = ThePlatform().M.Memory().LiveCount();
  Search(Image, ImageSize, &gFlashDriverFileGuid);
  Search(Image, ImageSize, nullptr);
  // The walk's buffers all went back to the pool.
  if (ThePlatform().M.Memory().LiveCount() != Live) {
    std::abort();
  }
  return 0;
}
