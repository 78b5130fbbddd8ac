// The C runtime the outside libraries run on: allocation over the pool
// (which fills new memory with 0xAF, as the real pool leaves it dirty),
// the string routines and the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/platform/FakeFirmware.h"
#include "tests/thirdparty/CRuntimeSymbols.h"

namespace {

using fake::FirmwareTest;

// Checks the runtime's allocator, string functions and sort against known results. The allocation
// tests run on the fake firmware, which counts live pool blocks and can be told to fail the next
// allocation; AllZero tells cleared memory from the pool's dirty fill. The string and sort tests
// need no firmware: they compare signs, pointers into the searched text, and arrays ordered
// through callbacks.
bool AllZero(const void *Buffer, size_t Size) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
  return std::all_of(Bytes, Bytes + Size, [](uint8_t Byte) { return Byte == 0; });
}

using CRuntimeAllocation = FirmwareTest;

TEST_F(CRuntimeAllocation, MallocAndCallocGiveZeroFilledPoolMemory) {
  // Counting from here makes the checks independent of blocks that were already live.
  size_t Before = fake::FakeFirmware::Current()->LiveAllocations();
  void *Block = kova_malloc(100);
  void *Array = kova_calloc(10, 12);
  ASSERT_NE(Block, nullptr);
  ASSERT_NE(Array, nullptr);
  EXPECT_TRUE(AllZero(Block, 100));
  EXPECT_TRUE(AllZero(Array, 120));
  // Each of the two calls must hold exactly one pool block, and freeing both must bring the count
  // back.
  EXPECT_EQ(fake::FakeFirmware::Current()->LiveAllocations(), Before + 2);
  kova_free(Block);
  kova_free(Array);
  EXPECT_EQ(fake::FakeFirmware::Current()->LiveAllocations(), Before);
}

TEST_F(CRuntimeAllocation, ReallocKeepsTheContentsAndZeroFillsTheGrowth) {
  char *Block = static_cast<char *>(kova_malloc(8));
  ASSERT_NE(Block, nullptr);
  std::memcpy(Block, "abcdefgh", 8);
  // Growing from 8 to 64 bytes adds 56 that must read as zero. The block may move, so from here on
  // only the returned pointer is used.
  char *Grown = static_cast<char *>(kova_realloc(Block, 64));
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(std::memcmp(Grown, "abcdefgh", 8), 0);
  EXPECT_TRUE(AllZero(Grown + 8, 56));
  char *Shrunk = static_cast<char *>(kova_realloc(Grown, 3));
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(std::memcmp(Shrunk, "abc", 3), 0);
  kova_free(Shrunk);
}

TEST_F(CRuntimeAllocation, ReallocOfNullAllocatesAndToZeroFrees) {
  void *Block = kova_realloc(nullptr, 16);
  ASSERT_NE(Block, nullptr);
  EXPECT_TRUE(AllZero(Block, 16));
  // Null here means freed, not failed, so Block must not be freed again.
  EXPECT_EQ(kova_realloc(Block, 0), nullptr);
  kova_free(nullptr);
}

TEST_F(CRuntimeAllocation, FailuresAndOverflowsGiveNull) {
  EXPECT_EQ(kova_malloc(SIZE_MAX), nullptr);
  // Adding 9 or more bytes of bookkeeping to this size would wrap around to a tiny request that
  // succeeds.
  EXPECT_EQ(kova_malloc(SIZE_MAX - 8), nullptr);
  // The product is about one and a half times SIZE_MAX, which size_t cannot hold.
  EXPECT_EQ(kova_calloc(SIZE_MAX / 2, 3), nullptr);
  fake::FakeFirmware::Current()->FailNextAllocation();
  EXPECT_EQ(kova_malloc(10), nullptr);

  // A failed growth leaves the old block as it was.
  char *Block = static_cast<char *>(kova_malloc(4));
  ASSERT_NE(Block, nullptr);
  std::memcpy(Block, "kova", 4);
  fake::FakeFirmware::Current()->FailNextAllocation();
  // The result is not stored over Block, because after a failure the caller still owns the old
  // block and has to free it.
  EXPECT_EQ(kova_realloc(Block, 1000), nullptr);
  EXPECT_EQ(std::memcmp(Block, "kova", 4), 0);
  kova_free(Block);
}

// One pair with both expected signs: "abc" against "abd" is negative in full, but equal when
// Length stops after 2 characters.
struct COMPARE_CASE {
  const char *First;
  const char *Second;
  size_t Length;  // for strncmp
  int Sign;       // of strcmp
  int SignN;      // of strncmp
};

// C fixes only the sign of a comparison result, so any positive value becomes 1 and any negative
// one -1.
int SignOf(int Value) { return (Value > 0) - (Value < 0); }

// The 0x80 row tells the two readings apart: 128 is above 127 as an unsigned byte, but -128 is
// below it as a signed char.
TEST(CRuntimeStrings, CompareAsUnsignedBytes) {
  const COMPARE_CASE Cases[] = {
      {"", "", 0, 0, 0},
      {"abc", "abc", 3, 0, 0},
      {"abc", "abd", 2, -1, 0},
      {"abd", "abc", 3, 1, 1},
      {"ab", "abc", 3, -1, -1},
      {"abc", "ab", 2, 1, 0},
      {"\x80", "\x7f", 1, 1, 1},  // bytes compare unsigned
      {"same\0one", "same\0two", 8, 0, 0},  // nothing past the terminator counts
  };
  for (const COMPARE_CASE &Case : Cases) {
    SCOPED_TRACE(std::string(Case.First) + " / " + Case.Second);
    EXPECT_EQ(SignOf(kova_strcmp(Case.First, Case.Second)), Case.Sign);
    EXPECT_EQ(SignOf(kova_strncmp(Case.First, Case.Second, Case.Length)), Case.SignN);
  }
}

TEST(CRuntimeStrings, LengthAndSearch) {
  EXPECT_EQ(kova_strlen(""), 0u);
  EXPECT_EQ(kova_strlen("glyf"), 4u);
  const char *Text = "head hhea hmtx";
  // "head " is 5 characters long, so the match must point 5 into Text itself.
  EXPECT_EQ(kova_strstr(Text, "hhea"), Text + 5);
  EXPECT_EQ(kova_strstr(Text, "hmtx"), Text + 10);
  EXPECT_EQ(kova_strstr(Text, ""), Text);
  // The needle matches up to the end of the text and then has one character left over; the search
  // must stop at the terminator.
  EXPECT_EQ(kova_strstr(Text, "hmtxx"), nullptr);
  EXPECT_EQ(kova_strstr("", "a"), nullptr);
}

int CompareInts(const void *A, const void *B) {
  int X = *static_cast<const int *>(A);
  int Y = *static_cast<const int *>(B);
  // X - Y could overflow for distant values; two comparisons cannot.
  return (X > Y) - (X < Y);
}

// Payload spells out Key, so a record whose parts were separated by a swap no longer agrees with
// itself.
struct RECORD {
  uint32_t Key;
  char Payload[13];  // an odd size, swapped byte by byte
};

int CompareRecords(const void *A, const void *B) {
  uint32_t X = static_cast<const RECORD *>(A)->Key;
  uint32_t Y = static_cast<const RECORD *>(B)->Key;
  return (X > Y) - (X < Y);
}

TEST(CRuntimeSort, SortsLikeTheStandardSort) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937 Random(15);
  for (size_t Count : {0u, 1u, 2u, 3u, 10u, 257u, 1000u}) {
    std::vector<int> Values(Count);
    for (int &Value : Values) {
      // The remainder 0 to 49 becomes -25 to 24. With only 50 distinct values, the arrays of 257
      // and 1000 must contain repeats.
      Value = static_cast<int>(Random() % 50) - 25;  // with repeats
    }
    std::vector<int> Expected = Values;
    std::sort(Expected.begin(), Expected.end());
    kova_qsort(Values.data(), Values.size(), sizeof(int), CompareInts);
    EXPECT_EQ(Values, Expected) << Count << " values";
  }
}

TEST(CRuntimeSort, MovesWholeRecords) {
  std::vector<RECORD> Records(100);
  for (size_t Index = 0; Index < Records.size(); Index++) {
    // 37 and 100 have no common factor, so the keys 0, 37, 74, 11 and so on take each value from 0
    // to 99 once. After sorting, each key therefore equals its index.
    Records[Index].Key = static_cast<uint32_t>((Index * 37) % 100);
    std::snprintf(Records[Index].Payload, sizeof(Records[Index].Payload), "key %u", Records[Index].Key);
  }
  kova_qsort(Records.data(), Records.size(), sizeof(RECORD), CompareRecords);
  for (size_t Index = 0; Index < Records.size(); Index++) {
    EXPECT_EQ(Records[Index].Key, Index);
    EXPECT_EQ(std::string(Records[Index].Payload), "key " + std::to_string(Index));
  }
}

}  // namespace
