// Memory routines, the pool helpers over the fake pool (which fills new
// memory with 0xAF, as the real pool leaves it dirty), and the pool
// containers built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PoolArray.h"
#include "platform/Library/RefCounted.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "tests/platform/FakeFirmware.h"

namespace {

using fake::FirmwareTest;

// Checks the byte-level memory routines on plain stack and vector buffers, then the pool helpers
// and pool containers on a fixture whose fake firmware tracks allocations and frees. Tests in the
// second group make a call and then ask Firmware() what the pool saw: live blocks, block sizes,
// the number of frees, or the bytes of the last freed block. An allocation failure is armed with
// FailNextAllocation just before the call it should hit, so no other allocation may come between
// them. AllBytesAre checks uniform fills, while Pattern supplies data in which a misplaced byte
// shows.
bool AllBytesAre(const void *Buffer, size_t Size, uint8_t Value) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
  for (size_t Index = 0; Index < Size; Index++) {
    if (Bytes[Index] != Value) {
      return false;
    }
  }
  return true;
}

// Counts up from 1, so a Size of 3 gives 1, 2, 3. The counter is a uint8_t and wraps from 255 to
// 0, so bytes 256 apart would be equal; the sizes used here stay at or below 96, where every byte
// is distinct.
std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  std::iota(Bytes.begin(), Bytes.end(), static_cast<uint8_t>(1));
  return Bytes;
}

//
// Memory routines.
//
TEST(BaseMemory, CopyMemMatchesMemmoveForEveryOverlapAndAlignment) {
  constexpr size_t kArena = 96;
  // Offsets 0 to 11 give both pointers every offset modulo 8 and make the regions overlap in both
  // directions. The furthest byte touched is below 11 + 63 = 74, inside the 96-byte arena.
  for (size_t Source = 0; Source < 12; Source++) {
    for (size_t Dest = 0; Dest < 12; Dest++) {
      // The lengths cluster around multiples of 8 and 16, where a copy that works in words has to
      // switch to single bytes.
      for (size_t Length : {0, 1, 7, 8, 9, 15, 16, 17, 31, 40, 63}) {
        std::vector<uint8_t> Actual = Pattern(kArena);
        std::vector<uint8_t> Expected = Actual;
        std::memmove(Expected.data() + Dest, Expected.data() + Source, Length);
        VOID *Returned = CopyMem(Actual.data() + Dest, Actual.data() + Source, Length);
        ASSERT_EQ(Returned, Actual.data() + Dest);
        // Comparing the whole arena, not just the copied range, also catches bytes written before
        // Dest or after Dest + Length.
        ASSERT_EQ(Actual, Expected)
            << "source " << Source << " dest " << Dest << " length " << Length;
      }
    }
  }
}

TEST(BaseMemory, FillsAndCompares) {
  uint8_t Buffer[9];
  SetMem(Buffer, sizeof(Buffer), 0x3C);
  EXPECT_TRUE(AllBytesAre(Buffer, sizeof(Buffer), 0x3C));

  // SetMem16 counts bytes and leaves an odd last byte alone; any alignment.
  SetMem(Buffer, sizeof(Buffer), 0xEE);
  SetMem16(Buffer + 1, 7, 0x1234);
  // The 7 bytes from offset 1 hold three whole values, low byte first, at offsets 1 to 6. Offset 7
  // is the odd byte, and offsets 0 and 8 lie outside the range, so all three keep 0xEE.
  const uint8_t Expected16[] = {0xEE, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(Buffer, Expected16, sizeof(Buffer)), 0);

  ZeroMem(Buffer, 4);
  EXPECT_TRUE(AllBytesAre(Buffer, 4, 0));
  // Offset 4 still holds 0x12 from the SetMem16 fill, so a clear that ran one byte too far would
  // show here.
  EXPECT_EQ(Buffer[4], 0x12);

  SetMem(Buffer, sizeof(Buffer), 0x77);
  // Clears offsets 2 to 6; the bytes at 1 and 7 are the neighbours that must keep 0x77.
  SecureZeroMem(Buffer + 2, 5);
  EXPECT_EQ(Buffer[1], 0x77);
  EXPECT_TRUE(AllBytesAre(Buffer + 2, 5, 0));
  EXPECT_EQ(Buffer[7], 0x77);

  const uint8_t A[] = {1, 2, 3, 0x80};
  const uint8_t B[] = {1, 2, 4, 0x00};
  EXPECT_EQ(CompareMem(A, B, 2), 0);
  // The third bytes, 3 against 4, decide the sign. The fourth pair would give the opposite sign,
  // so it is kept out of this length and compared alone below.
  EXPECT_LT(CompareMem(A, B, 3), 0);
  EXPECT_GT(CompareMem(B, A, 3), 0);
  // Bytes compare unsigned.
  EXPECT_GT(CompareMem(A + 3, B + 3, 1), 0);
  EXPECT_EQ(CompareMem(A, B, 0), 0);

  EXPECT_EQ(ScanMem8(A, sizeof(A), 3), A + 2);
  // The value 3 sits at index 2, just past the two bytes searched.
  EXPECT_EQ(ScanMem8(A, 2, 3), nullptr);
  EXPECT_EQ(ScanMem8(A, 0, 1), nullptr);
}

TEST(BaseMemory, UnalignedFieldsAreLittleEndian) {
  uint8_t Buffer[12];
  SetMem(Buffer, sizeof(Buffer), 0xCC);
  WriteUnaligned16(Buffer + 1, 0xA1B2);
  WriteUnaligned24(Buffer + 3, 0xFFC3D4E5);  // the top byte is not stored
  WriteUnaligned32(Buffer + 6, 0x01020304);
  // The fields lie back to back: 16 bits at offsets 1 and 2, 24 bits at 3 to 5, 32 bits at 6 to 9.
  // Offsets 0, 10 and 11 keep 0xCC, which shows that the 24-bit write stores three bytes and no
  // more.
  const uint8_t Expected[] = {0xCC, 0xB2, 0xA1, 0xE5, 0xD4, 0xC3,
                              0x04, 0x03, 0x02, 0x01, 0xCC, 0xCC};
  EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof(Buffer)), 0);
  EXPECT_EQ(ReadUnaligned16(Buffer + 1), 0xA1B2);
  EXPECT_EQ(ReadUnaligned24(Buffer + 3), 0xC3D4E5u);
  EXPECT_EQ(ReadUnaligned32(Buffer + 6), 0x01020304u);

  uint8_t Wide[11] = {};
  // Eight bytes from offset 3 end at index 10, the last element of Wide.
  WriteUnaligned64(Wide + 3, 0x1122334455667788ULL);
  EXPECT_EQ(Wide[3], 0x88);
  EXPECT_EQ(Wide[10], 0x11);
  EXPECT_EQ(ReadUnaligned64(Wide + 3), 0x1122334455667788ULL);
}

TEST(BaseMemory, GuidHelpers) {
  EFI_GUID Copy = {};
  EXPECT_TRUE(IsZeroGuid(&Copy));
  EXPECT_EQ(CopyGuid(&Copy, &gEfiGlobalVariableGuid), &Copy);
  EXPECT_TRUE(CompareGuid(&Copy, &gEfiGlobalVariableGuid));
  EXPECT_FALSE(IsZeroGuid(&Copy));
  // Flips one bit in the last byte of the GUID, so a comparison that stopped early would still
  // report a match.
  Copy.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&Copy, &gEfiGlobalVariableGuid));
}

//
// Pool helpers.
//
class PoolHelperTest : public FirmwareTest {};

TEST_F(PoolHelperTest, AllocateZeroPoolClearsWhatThePoolLeftDirty) {
  // The raw allocation comes first to prove that new memory is dirty. If the pool handed out
  // zeros, the check on AllocateZeroPool would pass even without any clearing.
  VOID *Raw = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 64, &Raw), EFI_SUCCESS);
  EXPECT_TRUE(AllBytesAre(Raw, 64, fake::kPoolFill))
      << "the fake pool should hand out dirty memory";
  gBS->FreePool(Raw);

  VOID *Buffer = AllocateZeroPool(64);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Firmware().AllocationSize(Buffer), 64u);
  EXPECT_TRUE(AllBytesAre(Buffer, 64, 0));
  FreePool(Buffer);
}

TEST_F(PoolHelperTest, AllocationFailuresReturnNull) {
  Firmware().FailNextAllocation();
  EXPECT_EQ(AllocateZeroPool(16), nullptr);
  const uint8_t Source[4] = {1, 2, 3, 4};
  Firmware().FailNextAllocation();
  EXPECT_EQ(AllocateCopyPool(sizeof(Source), Source), nullptr);
  EXPECT_EQ(AllocateCopyPool(sizeof(Source), nullptr), nullptr);
  // None of the three refused calls may leave a block behind, including the one with a null
  // source.
  EXPECT_EQ(Firmware().LiveAllocations(), 0u);
}

TEST_F(PoolHelperTest, ZeroSizedAllocationIsValidWhenThePoolGivesOne) {
  // A null result has to keep meaning failure, so an empty request that the pool grants yields a
  // real block, which the caller must free like any other.
  VOID *Buffer = AllocateZeroPool(0);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_TRUE(Firmware().IsLive(Buffer));
  FreePool(Buffer);
}

TEST_F(PoolHelperTest, AllocateCopyPoolCopies) {
  std::vector<uint8_t> Source = Pattern(33);
  VOID *Copy = AllocateCopyPool(Source.size(), Source.data());
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(std::memcmp(Copy, Source.data(), Source.size()), 0);
  EXPECT_EQ(Firmware().AllocationSize(Copy), Source.size());
  FreePool(Copy);
}

TEST_F(PoolHelperTest, FreePoolIgnoresNull) {
  FreePool(nullptr);
  EXPECT_EQ(Firmware().FreeCount(), 0u);
}

TEST_F(PoolHelperTest, FreeAndClearFreesOnceAndClearsTheHolder) {
  UINT32 *Numbers = static_cast<UINT32 *>(AllocateZeroPool(4 * sizeof(UINT32)));
  ASSERT_NE(Numbers, nullptr);
  EXPECT_EQ(FreeAndClear(&Numbers), EFI_SUCCESS);
  EXPECT_EQ(Numbers, nullptr);
  // The first call set Numbers to null, so this one finds nothing to free and still succeeds. The
  // free count of 1 below confirms it.
  EXPECT_EQ(FreeAndClear(&Numbers), EFI_SUCCESS);
  EXPECT_EQ(Firmware().FreeCount(), 1u);
  EXPECT_EQ(FreeAndClearPool(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Firmware().FreeCount(), 1u);
}

TEST_F(PoolHelperTest, ReallocateKeepsTheCommonPartAndZeroesTheRest) {
  std::vector<uint8_t> Source = Pattern(24);
  VOID *Old = AllocateCopyPool(Source.size(), Source.data());
  ASSERT_NE(Old, nullptr);

  // Growing from 24 to 40 bytes copies the first 24 and must clear the other 16, which the pool
  // delivers as 0xAF. After success the old block is gone, so only the returned pointer may be
  // used or freed.
  uint8_t *Grown = static_cast<uint8_t *>(ReallocatePoolZeroed(Old, 24, 40));
  ASSERT_NE(Grown, nullptr);
  EXPECT_FALSE(Firmware().IsLive(Old));
  EXPECT_EQ(Firmware().AllocationSize(Grown), 40u);
  EXPECT_EQ(std::memcmp(Grown, Source.data(), 24), 0);
  EXPECT_TRUE(AllBytesAre(Grown + 24, 16, 0));

  // Shrinking keeps the smaller of the two sizes, here 10 of 40 bytes.
  uint8_t *Shrunk = static_cast<uint8_t *>(ReallocatePoolZeroed(Grown, 40, 10));
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(std::memcmp(Shrunk, Source.data(), 10), 0);
  FreePool(Shrunk);

  // With no old buffer the call acts as a plain zeroed allocation.
  uint8_t *Fresh = static_cast<uint8_t *>(ReallocatePoolZeroed(nullptr, 0, 8));
  ASSERT_NE(Fresh, nullptr);
  EXPECT_TRUE(AllBytesAre(Fresh, 8, 0));
  FreePool(Fresh);
}

TEST_F(PoolHelperTest, FailedReallocateKeepsTheOldBuffer) {
  std::vector<uint8_t> Source = Pattern(16);
  VOID *Old = AllocateCopyPool(Source.size(), Source.data());
  ASSERT_NE(Old, nullptr);
  Firmware().FailNextAllocation();
  // On failure the caller still owns Old. Assigning the result straight to the only pointer to the
  // old block would therefore leak it.
  EXPECT_EQ(ReallocatePoolZeroed(Old, 16, 64), nullptr);
  ASSERT_TRUE(Firmware().IsLive(Old));
  EXPECT_EQ(std::memcmp(Old, Source.data(), Source.size()), 0);
  FreePool(Old);
}

TEST_F(PoolHelperTest, FreePoolSecureClearsBeforeFreeing) {
  // Eleven characters and the terminator make 12 bytes.
  VOID *Secret = AllocateCopyPool(12, "open sesame");
  ASSERT_NE(Secret, nullptr);
  FreePoolSecure(&Secret, 12);
  EXPECT_EQ(Secret, nullptr);
  // The fake keeps the bytes of a block as they were when it was freed, so zeros here prove that
  // the clearing came before the free.
  ASSERT_EQ(Firmware().LastFreedContents().size(), 12u);
  EXPECT_TRUE(AllBytesAre(Firmware().LastFreedContents().data(), 12, 0));
  FreePoolSecure(&Secret, 12);
  FreePoolSecure(nullptr, 12);
  EXPECT_EQ(Firmware().FreeCount(), 1u);
}

TEST_F(PoolHelperTest, ZeroFreeStringClearsEveryCharacter) {
  CHAR16 *Password = StrDup(u"Open Sesame");
  ASSERT_NE(Password, nullptr);
  ZeroFreeString(&Password);
  EXPECT_EQ(Password, nullptr);
  // ZeroFreeString is given no size and must measure the string itself. The block is 12 CHAR16
  // units, 24 bytes with the terminator, and all of it has to be zero.
  ASSERT_EQ(Firmware().LastFreedContents().size(), sizeof(u"Open Sesame"));
  EXPECT_TRUE(AllBytesAre(Firmware().LastFreedContents().data(), sizeof(u"Open Sesame"), 0));
  ZeroFreeString(&Password);
  ZeroFreeString(nullptr);
  EXPECT_EQ(Firmware().FreeCount(), 1u);
}

//
// Containers over the pool.
//
struct Entry {
  UINT32 Id;
  UINT16 Flags;
};

class PoolContainerTest : public FirmwareTest {};

TEST_F(PoolContainerTest, PoolArrayGrowsInsertsAndRemoves) {
  PoolArray<Entry> Entries;
  for (UINT32 Id = 0; Id < 20; Id++) {
    ASSERT_EQ(Entries.Append({Id, 0}), EFI_SUCCESS);
  }
  ASSERT_EQ(Entries.Count(), 20u);
  EXPECT_GE(Entries.Capacity(), 20u);
  ASSERT_EQ(Entries.InsertAt(0, {100, 1}), EFI_SUCCESS);
  // The array holds 21 elements by now, so index 99 is beyond its end and the insert is refused.
  EXPECT_EQ(Entries.InsertAt(99, {1, 1}), EFI_INVALID_PARAMETER);
  // After the insert the order is 100, 0, 1, 2, 3, 4, so index 5 holds Id 4. That is the gap in
  // Expected.
  Entries.RemoveAt(5);
  std::vector<UINT32> Ids;
  for (const Entry &Item : Entries) {
    Ids.push_back(Item.Id);
  }
  std::vector<UINT32> Expected = {100, 0, 1, 2, 3};
  for (UINT32 Id = 5; Id < 20; Id++) {
    Expected.push_back(Id);
  }
  EXPECT_EQ(Ids, Expected);
  Entries.Free();
  EXPECT_EQ(Entries.Count(), 0u);
}

TEST_F(PoolContainerTest, PoolArrayKeepsItsElementsWhenGrowingFails) {
  PoolArray<Entry> Entries;
  // Eight elements must exactly fill the array's capacity, so that the ninth Append has to
  // allocate and meets the armed failure. If the growth step of PoolArray changes, this count must
  // change with it.
  for (UINT32 Id = 0; Id < 8; Id++) {
    ASSERT_EQ(Entries.Append({Id, 7}), EFI_SUCCESS);
  }
  Firmware().FailNextAllocation();
  EXPECT_EQ(Entries.Append({8, 7}), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Entries.Count(), 8u);
  EXPECT_EQ(Entries[7].Id, 7u);
  Entries.Free();
}

class Counter : public RefCounted {
 public:
  UINT32 m_value;  // never set: the pool object starts zeroed
};

TEST_F(PoolContainerTest, RefCountedObjectsStartZeroedAndFreeOnLastRelease) {
  // Without parentheses, new does not initialise m_value by itself, so the zero read below has to
  // come from the allocation.
  Counter *Object = new Counter;
  ASSERT_NE(Object, nullptr);
  EXPECT_EQ(Object->m_value, 0u);
  EXPECT_EQ(Firmware().LiveAllocations(), 1u);
  // A new object already holds one reference, so AddRef returns 2 and two releases are needed. The
  // second one frees the object, after which Object must not be used.
  EXPECT_EQ(Object->AddRef(), 2u);
  EXPECT_EQ(Object->Release(), 1u);
  EXPECT_EQ(Firmware().LiveAllocations(), 1u);
  EXPECT_EQ(Object->Release(), 0u);
  EXPECT_EQ(Firmware().LiveAllocations(), 0u);
}

}  // namespace
