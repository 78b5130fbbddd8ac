// The host build of IoLib and CpuLib: every access goes to the host-HAL
// table found in the configuration table at that moment.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Host/HostHal.h"
#include "platform/Library/CpuLib.h"
#include "platform/Library/IoLib.h"
#include "tests/platform/FakeFirmware.h"

namespace {

using fake::FakeHal;
using fake::FirmwareTest;

// Drives the port, memory and processor calls and checks what reaches a fake machine. A test
// plants values in FakeHal, calls the library, then compares the results and the log of accesses.
// Calls get to the fake through the host-HAL table, so a test that removes or alters the table
// sees the fallbacks instead: all ones for port and memory reads, zero for the processor reads.
class HostHalTest : public FirmwareTest {
 protected:
  FakeHal &Hal() { return Firmware().Hal; }
};

TEST_F(HostHalTest, PortAccessesCarryPortAndWidth) {
  // The planted values are wider than the reads, so each read must keep just the low bits: 0x1AB
  // gives 0xAB in 8 bits, and 0x123456789 gives 0x6789 in 16.
  Hal().IoValues[0x60] = 0x1AB;
  Hal().IoValues[0xCFC] = 0x123456789ULL;
  EXPECT_EQ(IoRead8(0x60), 0xAB);
  EXPECT_EQ(IoRead16(0xCFC), 0x6789);
  EXPECT_EQ(IoRead32(0xCFC), 0x23456789u);
  EXPECT_EQ(IoWrite8(0x80, 0x5A), 0x5A);
  EXPECT_EQ(IoWrite16(0x402, 0xBEEF), 0xBEEF);
  EXPECT_EQ(IoWrite32(0xCF8, 0x80000000u), 0x80000000u);
  // Each entry is kind, address, width in bytes and value, with 0 as the value of a read.
  // Comparing the whole list also proves that each call makes one access, in order, not several
  // narrower ones.
  const std::vector<FakeHal::Access> Expected = {
      {FakeHal::Access::IoRead, 0x60, 1, 0},
      {FakeHal::Access::IoRead, 0xCFC, 2, 0},
      {FakeHal::Access::IoRead, 0xCFC, 4, 0},
      {FakeHal::Access::IoWrite, 0x80, 1, 0x5A},
      {FakeHal::Access::IoWrite, 0x402, 2, 0xBEEF},
      {FakeHal::Access::IoWrite, 0xCF8, 4, 0x80000000u},
  };
  EXPECT_EQ(Hal().Accesses, Expected);
}

TEST_F(HostHalTest, MemoryAccessesCarryAddressAndWidth) {
  Hal().MmioValues[0xFED00000] = 0x0123456789ABCDEFULL;
  EXPECT_EQ(MmioRead8(0xFED00000), 0xEF);
  EXPECT_EQ(MmioRead16(0xFED00000), 0xCDEF);
  EXPECT_EQ(MmioRead32(0xFED00000), 0x89ABCDEFu);
  EXPECT_EQ(MmioRead64(0xFED00000), 0x0123456789ABCDEFULL);
  EXPECT_EQ(MmioWrite8(0xFEC00000, 1), 1);
  EXPECT_EQ(MmioWrite16(0xFEC00002, 2), 2);
  EXPECT_EQ(MmioWrite32(0xFEC00004, 3), 3u);
  EXPECT_EQ(MmioWrite64(0xFEC00008, 1ULL << 40), 1ULL << 40);
  const std::vector<FakeHal::Access> Expected = {
      {FakeHal::Access::MmioRead, 0xFED00000, 1, 0},
      {FakeHal::Access::MmioRead, 0xFED00000, 2, 0},
      {FakeHal::Access::MmioRead, 0xFED00000, 4, 0},
      {FakeHal::Access::MmioRead, 0xFED00000, 8, 0},
      {FakeHal::Access::MmioWrite, 0xFEC00000, 1, 1},
      {FakeHal::Access::MmioWrite, 0xFEC00002, 2, 2},
      {FakeHal::Access::MmioWrite, 0xFEC00004, 4, 3},
      {FakeHal::Access::MmioWrite, 0xFEC00008, 8, 1ULL << 40},
  };
  EXPECT_EQ(Hal().Accesses, Expected);
}

TEST_F(HostHalTest, ProcessorServices) {
  Hal().Tsc = 5000;
  EXPECT_EQ(AsmReadTsc(), 5000u);
  EXPECT_EQ(AsmReadTsc(), 5001u);

  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  // The fake answers with its inputs: the leaf in EAX, the sub-leaf in EBX and the leaf inverted
  // in ECX.
  AsmCpuidEx(7, 1, &Eax, &Ebx, &Ecx, &Edx);
  EXPECT_EQ(Eax, 7u);
  EXPECT_EQ(Ebx, 1u);
  EXPECT_EQ(Ecx, ~7u);
  EXPECT_EQ(Edx, 0x12345678u);
  AsmCpuid(0x80000000u, &Eax, nullptr, nullptr, &Edx);
  EXPECT_EQ(Eax, 0x80000000u);
  EXPECT_EQ(Edx, 0x12345678u);
  // 99 can't be the answer, so a 0 afterwards shows that EBX was written.
  Ebx = 99;
  AsmCpuid(4, nullptr, &Ebx, nullptr, nullptr);
  EXPECT_EQ(Ebx, 0u) << "AsmCpuid asks for sub-leaf 0";

  EXPECT_EQ(AsmWriteMsr64(0x1A0, 0x850089), 0x850089u);
  EXPECT_EQ(Hal().Msrs[0x1A0], 0x850089u);
  EXPECT_EQ(AsmReadMsr64(0x1A0), 0x850089u);

  CpuPause();
  CpuPause();
  EXPECT_EQ(Hal().PauseCount, 2);
}

TEST_F(HostHalTest, WithoutAMachineReadsFloatAndWritesAreDropped) {
  Firmware().RemoveTable(gKovaHostHalTableGuid);
  EXPECT_EQ(IoRead8(0x60), 0xFF);
  EXPECT_EQ(IoRead16(0x60), 0xFFFF);
  EXPECT_EQ(IoRead32(0x60), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead32(0xFED00000), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead64(0xFED00000), MAX_UINT64);
  EXPECT_EQ(IoWrite8(0x80, 7), 7);
  EXPECT_EQ(MmioWrite64(0xFEC00000, 9), 9u);
  EXPECT_EQ(AsmReadTsc(), 0u);
  EXPECT_EQ(AsmReadMsr64(0x1A0), 0u);
  EXPECT_EQ(AsmWriteMsr64(0x1A0, 5), 5u);
  // Starting from 1, the four can OR to 0 only if each was overwritten.
  UINT32 Eax = 1, Ebx = 1, Ecx = 1, Edx = 1;
  AsmCpuid(0, &Eax, &Ebx, &Ecx, &Edx);
  EXPECT_EQ(Eax | Ebx | Ecx | Edx, 0u);
  CpuPause();
  EXPECT_TRUE(Hal().Accesses.empty());
  EXPECT_TRUE(Hal().Msrs.empty());
  EXPECT_EQ(Hal().PauseCount, 0);
}

TEST_F(HostHalTest, TableIsLookedUpOnEveryAccess) {
  EXPECT_EQ(IoRead8(0x61), 0);
  Firmware().RemoveTable(gKovaHostHalTableGuid);
  EXPECT_EQ(IoRead8(0x61), 0xFF);
  // A restarted machine publishes its table again.
  Firmware().InstallTable(gKovaHostHalTableGuid, &Firmware().HalTable());
  Hal().IoValues[0x61] = 0x20;
  EXPECT_EQ(IoRead8(0x61), 0x20);
  // The first and last reads reach the fake; the one made without a table leaves no entry.
  EXPECT_EQ(Hal().Accesses.size(), 2u);
}

TEST_F(HostHalTest, TableOfAnUnknownRevisionOrWithoutAServiceIsNotUsed) {
  Firmware().HalTable().Revision = 0;
  EXPECT_EQ(IoRead8(0x60), 0xFF);
  // With the revision good again, the null services are the only reason left for the fallbacks.
  Firmware().HalTable().Revision = KOVA_HOST_HAL_REVISION;
  Firmware().HalTable().IoRead = nullptr;
  Firmware().HalTable().ReadTsc = nullptr;
  EXPECT_EQ(IoRead8(0x60), 0xFF);
  EXPECT_EQ(AsmReadTsc(), 0u);
  EXPECT_TRUE(Hal().Accesses.empty());
}

}  // namespace
