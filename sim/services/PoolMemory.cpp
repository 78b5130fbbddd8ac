/*
 * Hands out pool and page memory from the host heap and keeps a record of each live block, keyed
 * by its address. Both allocators go through ShouldFail, which counts the attempt and may reject
 * it, and then through Track, which fills and records the block. Both free calls look the address
 * up in that map, show the contents to the observer, drop the record and only then release the
 * memory. Successful allocations and frees change the key that GetMemoryMap reports.
 */
#include "sim/services/PoolMemory.h"

#include <cstdlib>
#include <cstring>

#include "sim/TraceLog.h"

namespace sim {

namespace {

bool ValidType(EFI_MEMORY_TYPE Type) {
  // Compared as unsigned, so an OS-loader type such as 0x80000000 counts as large, not negative,
  // and passes the last test. Values from EfiMaxMemoryType up to 0x6FFFFFFF are refused.
  auto Value = static_cast<uint32_t>(Type);
  // OEM and OS-loader ranges are valid pool types; the reserved ones are not.
  return (Value < EfiMaxMemoryType && Value != EfiConventionalMemory && Value != EfiPersistentMemory &&
          Value != EfiUnacceptedMemoryType) ||
         Value >= 0x70000000u;
}

}  // namespace

PoolMemory::~PoolMemory() {
  for (auto &Entry : m_blocks) {
    std::free(Entry.first);
  }
}

// The count goes up before the tests, so numbers are 1-based: after five attempts
// FailAllocation(1) sets m_failAt to 6, and the next call raises the count to 6 and fails. The
// configured number is compared with the same count, independently of m_failAt.
bool PoolMemory::ShouldFail() {
  m_allocationCount++;
  uint64_t Configured = m_machine.Config().FailAllocationNumber;
  if (Configured != 0 && m_allocationCount == Configured) {
    return true;
  }
  if (m_failAt == 0) {
    return false;
  }
  if (m_failAll) {
    return m_allocationCount >= m_failAt;
  }
  if (m_allocationCount == m_failAt) {
    m_failAt = 0;
    return true;
  }
  return false;
}

VOID *PoolMemory::Track(VOID *Memory, UINTN Size, EFI_MEMORY_TYPE Type, bool Pages) {
  std::memset(Memory, kFillPattern, Size);
  bool ByImage = m_machine.CurrentCaller() == Caller::Image;
  // ShouldFail has already counted this allocation, so the stored sequence is the number that
  // makes the same allocation fail when set as FailAllocationNumber in an identical run.
  m_blocks[Memory] = {Size, Type, m_allocationCount, ByImage ? m_machine.CurrentImage() : nullptr, ByImage, Pages};
  m_recentlyFreed.erase(Memory);
  m_liveBytes += Size;
  if (m_liveBytes > m_peakBytes) {
    m_peakBytes = m_liveBytes;
  }
  m_mapKey++;
  return Memory;
}

VOID *PoolMemory::Allocate(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = nullptr;
  return EFI_ERROR(AllocatePool(Type, Size, &Buffer)) ? nullptr : Buffer;
}

EFI_STATUS PoolMemory::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || !ValidType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  // ShouldFail comes first so that oversized requests are counted too. The limit is 64 GiB.
  if (ShouldFail() || Size > (UINTN(1) << 36)) {
    m_machine.Trace().Addf("memory", "AllocatePool(%llu) fails", static_cast<unsigned long long>(Size));
    return EFI_OUT_OF_RESOURCES;
  }
  VOID *Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Track(Memory, Size, PoolType, false);
  return EFI_SUCCESS;
}

EFI_STATUS PoolMemory::FreePool(VOID *Buffer) {
  auto It = m_blocks.find(Buffer);
  if (Buffer == nullptr || It == m_blocks.end() || It->second.Pages) {
    m_badFrees++;
    if (Buffer != nullptr && m_recentlyFreed.count(Buffer) != 0) {
      m_machine.Trace().Fault("FreePool(%p): double free", Buffer);
    } else {
      m_machine.Trace().Fault("FreePool(%p): not a pool buffer", Buffer);
    }
    return EFI_INVALID_PARAMETER;
  }
  m_liveBytes -= It->second.Size;
  // The observer reads the contents, so it must run before the memory is released.
  if (m_freeObserver) {
    m_freeObserver(static_cast<const uint8_t *>(Buffer), It->second.Size);
  }
  m_blocks.erase(It);
  m_recentlyFreed.insert(Buffer);
  std::free(Buffer);
  m_mapKey++;
  return EFI_SUCCESS;
}

EFI_STATUS PoolMemory::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || !ValidType(MemoryType) || Type >= MaxAllocateType) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == AllocateAddress) {
    // Fixed addresses of the host are not ours to hand out.
    return EFI_NOT_FOUND;
  }
  // A request for zero pages fails before it is counted. The limit of 2^24 pages of 4 KiB equals
  // the 64 GiB limit of AllocatePool and keeps the multiplication below from overflowing.
  if (Pages == 0 || ShouldFail() || Pages > (UINTN(1) << 24)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = Pages * EFI_PAGE_SIZE;
  VOID *Block = std::aligned_alloc(EFI_PAGE_SIZE, Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The limit applies to the last byte: one page at 0x7FFF0000 ends at 0x7FFF0FFF. The heap takes
  // no upper bound, so a block that is too high is given back before Track records it.
  if (Type == AllocateMaxAddress && reinterpret_cast<uintptr_t>(Block) + Size - 1 > *Memory) {
    std::free(Block);
    return EFI_NOT_FOUND;
  }
  Track(Block, Size, MemoryType, true);
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  return EFI_SUCCESS;
}

EFI_STATUS PoolMemory::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  auto *Block = reinterpret_cast<VOID *>(Memory);
  auto It = m_blocks.find(Block);
  if (It == m_blocks.end() || !It->second.Pages) {
    m_badFrees++;
    m_machine.Trace().Fault("FreePages(0x%llx): not an allocated page range",
                            static_cast<unsigned long long>(Memory));
    return EFI_NOT_FOUND;
  }
  // A range goes back only as a whole: freeing 2 pages of a 4-page block compares 16384 with 8192
  // and leaves the block live.
  if (It->second.Size != Pages * EFI_PAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  m_liveBytes -= It->second.Size;
  if (m_freeObserver) {
    m_freeObserver(static_cast<const uint8_t *>(Block), It->second.Size);
  }
  m_blocks.erase(It);
  std::free(Block);
  m_mapKey++;
  return EFI_SUCCESS;
}

EFI_STATUS PoolMemory::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                    UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A small, fixed map: low memory, the loader's conventional memory and
  // the boot-services data the pool lives in.
  static const EFI_MEMORY_DESCRIPTOR Map[] = {
      {EfiConventionalMemory, 0x0, 0, 0x9F, 0xF},
      {EfiBootServicesData, 0x100000, 0, 0x4000, 0xF},
      {EfiConventionalMemory, 0x4100000, 0, 0x3BF00, 0xF},
  };
  // The entries adjoin: 0x4000 pages of 4 KiB from 0x100000 end at 0x4100000, where the next entry
  // starts. The size test comes before the remaining null checks so that a caller can ask for the
  // size with a null map and size 0.
  UINTN Needed = sizeof(Map);
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    if (DescriptorSize != nullptr) {
      *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(MemoryMap, Map, Needed);
  *MemoryMapSize = Needed;
  *MapKey = m_mapKey;
  *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  return EFI_SUCCESS;
}

std::vector<std::pair<VOID *, PoolMemory::Block>> PoolMemory::ImageLeaks() const {
  std::vector<std::pair<VOID *, Block>> Out;
  for (const auto &Entry : m_blocks) {
    if (Entry.second.ByImage) {
      Out.push_back(Entry);
    }
  }
  return Out;
}

std::string PoolMemory::Report() const {
  char Buffer[160];
  std::snprintf(Buffer, sizeof(Buffer), "%zu live blocks (%llu bytes, %zu from images), peak %llu bytes, %llu allocations, %llu bad frees",
                m_blocks.size(), static_cast<unsigned long long>(m_liveBytes), ImageLeaks().size(),
                static_cast<unsigned long long>(m_peakBytes), static_cast<unsigned long long>(m_allocationCount),
                static_cast<unsigned long long>(m_badFrees));
  return Buffer;
}

// Releases the blocks without calling the free observer. Allocation numbering restarts at 1, while
// the peak, the bad-free count and the map key carry on.
void PoolMemory::Reset() {
  if (!m_blocks.empty()) {
    m_machine.Trace().Addf("memory", "power-off: %s", Report().c_str());
  }
  for (auto &Entry : m_blocks) {
    std::free(Entry.first);
  }
  m_blocks.clear();
  m_recentlyFreed.clear();
  m_liveBytes = 0;
  m_allocationCount = 0;
  m_failAt = 0;
  m_failAll = false;
}

std::vector<VOID *> PoolMemory::LiveBlocksHolding(const void *Needle, size_t Size) const {
  std::vector<VOID *> Found;
  if (Size == 0) {
    return Found;
  }
  for (const auto &Entry : m_blocks) {
    UINTN BlockSize = Entry.second.Size;
    const auto *Data = static_cast<const uint8_t *>(Entry.first);
    // A 16-byte needle in a 20-byte block is tried at offsets 0 to 4. The first hit ends the
    // search, so a block is listed once.
    for (size_t At = 0; At + Size <= BlockSize; At++) {
      if (std::memcmp(Data + At, Needle, Size) == 0) {
        Found.push_back(Entry.first);
        break;
      }
    }
  }
  return Found;
}

}  // namespace sim
