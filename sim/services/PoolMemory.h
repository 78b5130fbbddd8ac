// Pool and page memory of the boot services, tracked: every live block,
// the peak, leaks and bad frees are reportable, and an allocation can be
// made to fail. New memory is filled with a pattern, as real pool is not
// cleared, so code that relies on cleared memory without clearing it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class PoolMemory {
 public:
  explicit PoolMemory(Machine &M) : m_machine(M) {}
  ~PoolMemory();

  static constexpr uint8_t kFillPattern = 0xAF;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                          UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  UINTN MapKey() const { return m_mapKey; }

  // For platform code that hands buffers to firmware: nullptr on failure.
  VOID *Allocate(EFI_MEMORY_TYPE Type, UINTN Size);

  // Failure injection: the n-th allocation from now (1 = the next) fails;
  // 0 clears. FailAllFrom makes every allocation from the n-th on fail.
  void FailAllocation(uint64_t Nth) { m_failAt = Nth == 0 ? 0 : m_allocationCount + Nth; m_failAll = false; }
  void FailAllFrom(uint64_t Nth) { m_failAt = m_allocationCount + Nth; m_failAll = true; }

  struct Block {
    UINTN Size;
    EFI_MEMORY_TYPE Type;
    uint64_t Sequence;
    EFI_HANDLE Image;  // the running image, if any
    bool ByImage;      // allocated by firmware code, not by the platform
    bool Pages;
  };
  size_t LiveCount() const { return m_blocks.size(); }
  uint64_t LiveBytes() const { return m_liveBytes; }
  uint64_t PeakBytes() const { return m_peakBytes; }
  uint64_t AllocationCount() const { return m_allocationCount; }
  uint64_t BadFreeCount() const { return m_badFrees; }
  bool IsLive(const VOID *Buffer) const { return m_blocks.count(const_cast<VOID *>(Buffer)) != 0; }
  const std::map<VOID *, Block> &LiveBlocks() const { return m_blocks; }
  // Blocks allocated by firmware code (not by the platform) still live.
  std::vector<std::pair<VOID *, Block>> ImageLeaks() const;
  std::string Report() const;

  // Sees every pool and page block just before it goes back, with the
  // contents the firmware left in it (tests look for secrets not cleared).
  using FreeObserver = std::function<void(const uint8_t *Data, size_t Size)>;
  void ObserveFrees(FreeObserver Observer) { m_freeObserver = std::move(Observer); }
  // The live blocks that hold Needle somewhere in their contents (tests
  // look for secrets still kept).
  std::vector<VOID *> LiveBlocksHolding(const void *Needle, size_t Size) const;

  // Frees everything (power-off), reporting what images left behind.
  void Reset();

 private:
  bool ShouldFail();
  VOID *Track(VOID *Memory, UINTN Size, EFI_MEMORY_TYPE Type, bool Pages);

  Machine &m_machine;
  std::map<VOID *, Block> m_blocks;
  std::set<VOID *> m_recentlyFreed;
  uint64_t m_liveBytes = 0;
  uint64_t m_peakBytes = 0;
  uint64_t m_allocationCount = 0;
  uint64_t m_failAt = 0;
  bool m_failAll = false;
  uint64_t m_badFrees = 0;
  UINTN m_mapKey = 1;
  FreeObserver m_freeObserver;
};

}  // namespace sim
