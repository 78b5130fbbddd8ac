/*
 * Answers the firmware's port, MMIO, MSR, CPUID and time-stamp accesses from tables that devices
 * and tests can fill. The Hal functions carry no context, so they reach this object through
 * CurrentMachine. Ports and MMIO addresses are looked up in range lists where the first match
 * wins, and reads that match nothing give all ones. Port reads, counter reads and pauses advance
 * virtual time, which lets polling loops progress. Reset drops the mappings and logs, while CMOS,
 * MSR and CPUID values stay.
 */
#include "sim/devices/Hardware.h"

#include "sim/services/RuntimeClock.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

UINT64 EFIAPI HalIoRead(UINTN Port, UINT8 Width) { return CurrentMachine().Hw().IoRead(Port, Width); }
VOID EFIAPI HalIoWrite(UINTN Port, UINT8 Width, UINT64 Value) { CurrentMachine().Hw().IoWrite(Port, Width, Value); }
UINT64 EFIAPI HalMmioRead(UINTN Address, UINT8 Width) { return CurrentMachine().Hw().ReadMmio(Address, Width); }
VOID EFIAPI HalMmioWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  CurrentMachine().Hw().WriteMmio(Address, Width, Value);
}
UINT64 EFIAPI HalReadTsc(VOID) { return CurrentMachine().Hw().ReadTsc(); }
// Registers must have room for four values, in the order EAX, EBX, ECX, EDX.
VOID EFIAPI HalCpuid(UINT32 Index, UINT32 SubIndex, UINT32 *Registers) {
  auto R = CurrentMachine().Hw().Cpuid(Index, SubIndex);
  for (int K = 0; K < 4; K++) {
    Registers[K] = R[K];
  }
}
UINT64 EFIAPI HalReadMsr(UINT32 Index) { return CurrentMachine().Hw().ReadMsr(Index); }
VOID EFIAPI HalWriteMsr(UINT32 Index, UINT64 Value) { CurrentMachine().Hw().WriteMsr(Index, Value); }
VOID EFIAPI HalPause(VOID) { CurrentMachine().AdvanceBy(1); }

// Width is in bytes: 2 gives 0xFFFF. Eight is handled apart because shifting a 64-bit value by 64
// is undefined.
uint64_t AllOnes(uint8_t Width) { return Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1); }

}  // namespace

Hardware::Hardware(Machine &M) : m_machine(M) {
  m_hal.Revision = KOVA_HOST_HAL_REVISION;
  m_hal.IoRead = HalIoRead;
  m_hal.IoWrite = HalIoWrite;
  m_hal.MmioRead = HalMmioRead;
  m_hal.MmioWrite = HalMmioWrite;
  m_hal.ReadTsc = HalReadTsc;
  m_hal.Cpuid = HalCpuid;
  m_hal.ReadMsr = HalReadMsr;
  m_hal.WriteMsr = HalWriteMsr;
  m_hal.Pause = HalPause;
  m_recorded = {0x64, 0x80, 0xCF9};
  // A desktop processor: vendor leaf and family 0x17.
  SetCpuid(0, 0, {0x10, 0x68747541, 0x444D4163, 0x69746E65});
  SetCpuid(1, 0, {0x00800F82, 0x00100800, 0x7ED8320B, 0x178BFBFF});
  // Its extended signature, with package type 2 (desktop) in EBX bits 28-31.
  SetCpuid(0x80000000, 0, {0x8000001F, 0x68747541, 0x444D4163, 0x69746E65});
  SetCpuid(0x80000001, 0, {0x00800F82, 0x20000000, 0x35C233FF, 0x2FD3FBFF});
  MapBuiltInPorts();
}

void Hardware::MapBuiltInPorts() {
  // The status is read at each access, so a value set later takes effect at once. Writes are
  // accepted and dropped.
  MapPorts(0x64, 0x64, [this](uint16_t, uint8_t) { return static_cast<uint32_t>(m_kbcStatus); },
           [](uint16_t, uint8_t, uint32_t) {});
  MapPorts(0x80, 0x80, [](uint16_t, uint8_t) { return 0xFFu; }, [](uint16_t, uint8_t, uint32_t) {});
  // The index port selects a byte for the data port. Bit 7 of the index is ignored: writing 0x8A
  // to 0x70 selects byte 0x0A.
  MapPorts(0x70, 0x71,
           [this](uint16_t Port, uint8_t) { return Port == 0x70 ? 0xFFu : static_cast<uint32_t>(m_cmos0[m_cmosIndex0 & 0x7F]); },
           [this](uint16_t Port, uint8_t, uint32_t Value) {
             if (Port == 0x70) {
               m_cmosIndex0 = static_cast<uint8_t>(Value);
             } else {
               m_cmos0[m_cmosIndex0 & 0x7F] = static_cast<uint8_t>(Value);
             }
           });
  // This bank has 256 bytes, so the whole 8-bit index is used and cannot run past the array.
  MapPorts(0x72, 0x73,
           [this](uint16_t Port, uint8_t) { return Port == 0x72 ? 0xFFu : static_cast<uint32_t>(m_cmos1[m_cmosIndex1]); },
           [this](uint16_t Port, uint8_t, uint32_t Value) {
             if (Port == 0x72) {
               m_cmosIndex1 = static_cast<uint8_t>(Value);
             } else {
               m_cmos1[m_cmosIndex1] = static_cast<uint8_t>(Value);
             }
           });
  // 0x06 resets warm and 0x0E cold; 0x02 leaves bit 2 clear and does nothing.
  MapPorts(0xCF9, 0xCF9, [](uint16_t, uint8_t) { return 0u; },
           [this](uint16_t, uint8_t, uint32_t Value) {
             if ((Value & 0x04) == 0) {
               return;
             }
             EFI_RESET_TYPE Type = (Value & 0x08) != 0 ? EfiResetCold : EfiResetWarm;
             m_machine.Trace().Addf("reset", "reset port 0xCF9 <- 0x%02x", Value);
             m_machine.RecordReset(Type);
             m_machine.Halt(HaltReason::Reset, Type == EfiResetCold ? "cold" : "warm");
           });
}

// Inserting moves the stored ranges, so a port handler must not map ports while it runs.
void Hardware::MapPorts(uint16_t First, uint16_t Last, PortRead Read, PortWrite Write) {
  // Newer mappings take precedence over older ones.
  m_ports.insert(m_ports.begin(), {First, Last, std::move(Read), std::move(Write)});
}

void Hardware::Record(uint16_t Port, uint8_t Width, bool Write, uint32_t Value) {
  if (m_recorded.count(Port) != 0) {
    m_portLog.push_back({m_machine.Now(), Port, Width, Write, Value});
  }
}

// The port is cut to 16 bits. The handler's value is passed on as it is, not masked to Width.
uint64_t Hardware::IoRead(UINTN Port, UINT8 Width) {
  auto P = static_cast<uint16_t>(Port);
  uint32_t Value = static_cast<uint32_t>(AllOnes(Width));
  for (const PortRange &R : m_ports) {
    if (P >= R.First && P <= R.Last) {
      Value = R.Read(P, Width);
      break;
    }
  }
  // Logged before time advances, so the entry carries the time at which the read began.
  Record(P, Width, false, Value);
  // An I/O read takes about a microsecond on real hardware.
  m_machine.AdvanceBy(kTicksPerMicrosecond);
  return Value;
}

// Logged before the handler runs, so a write to 0xCF9 is in the log before it halts the machine.
// Writes that match no range are dropped, and the method itself adds no time.
void Hardware::IoWrite(UINTN Port, UINT8 Width, uint64_t Value) {
  auto P = static_cast<uint16_t>(Port);
  Record(P, Width, true, static_cast<uint32_t>(Value));
  for (const PortRange &R : m_ports) {
    if (P >= R.First && P <= R.Last) {
      R.Write(P, Width, static_cast<uint32_t>(Value));
      return;
    }
  }
}

std::vector<uint8_t> Hardware::PostCodes() const {
  std::vector<uint8_t> Out;
  for (const PortAccess &A : m_portLog) {
    // The log also holds reads of this port and accesses of others; only the low byte of a write
    // is the code.
    if (A.Port == 0x80 && A.Write) {
      Out.push_back(static_cast<uint8_t>(A.Value));
    }
  }
  return Out;
}

// Bank 0 wraps at 128 bytes; any other bank number means the 256-byte one.
void Hardware::SetCmos(uint16_t Bank, uint8_t Index, uint8_t Value) {
  if (Bank == 0) {
    m_cmos0[Index & 0x7F] = Value;
  } else {
    m_cmos1[Index] = Value;
  }
}

void Hardware::MapMmio(uint64_t Base, uint64_t Size, MmioRead Read, MmioWrite Write) {
  m_mmio.insert(m_mmio.begin(), {Base, Size, std::move(Read), std::move(Write)});
}

uint64_t Hardware::ReadMmio(uint64_t Address, uint8_t Width) {
  for (const MmioRange &R : m_mmio) {
    // Subtracting avoids the overflow that Base + Size could have near the top of the address
    // space. Only the first byte's address is checked, and the handler gets the full address, not
    // an offset.
    if (Address >= R.Base && Address - R.Base < R.Size) {
      return R.Read(Address, Width);
    }
  }
  return AllOnes(Width);
}

void Hardware::WriteMmio(uint64_t Address, uint8_t Width, uint64_t Value) {
  for (const MmioRange &R : m_mmio) {
    if (Address >= R.Base && Address - R.Base < R.Size) {
      R.Write(Address, Width, Value);
      return;
    }
  }
}

// An MSR never set reads as 0 and gets no entry, but the read is still logged.
uint64_t Hardware::ReadMsr(uint32_t Index) {
  uint64_t Value = 0;
  auto It = m_msrs.find(Index);
  if (It != m_msrs.end()) {
    Value = It->second;
  }
  m_msrLog.push_back({Index, false, Value});
  return Value;
}

// Any index is accepted. SetMsr changes the same table without leaving a log entry.
void Hardware::WriteMsr(uint32_t Index, uint64_t Value) {
  m_msrs[Index] = Value;
  m_msrLog.push_back({Index, true, Value});
}

void Hardware::SetCpuid(uint32_t Leaf, uint32_t SubLeaf, std::array<uint32_t, 4> Registers) {
  m_cpuid[{Leaf, SubLeaf}] = Registers;
}

// An unknown subleaf falls back to subleaf 0, so leaf 1 with subleaf 5 answers like leaf 1,
// subleaf 0. An unknown leaf gives four zeros.
std::array<uint32_t, 4> Hardware::Cpuid(uint32_t Leaf, uint32_t SubLeaf) const {
  auto It = m_cpuid.find({Leaf, SubLeaf});
  if (It == m_cpuid.end()) {
    It = m_cpuid.find({Leaf, 0});
  }
  return It == m_cpuid.end() ? std::array<uint32_t, 4>{0, 0, 0, 0} : It->second;
}

uint64_t Hardware::ReadTsc() {
  m_machine.AdvanceBy(1);
  // Scaled in two steps so that long runs cannot overflow.
  Ticks Now = m_machine.Now();
  uint64_t Hz = m_machine.Config().TscHz;
  // At 3 GHz, 2.5 seconds give 6,000,000,000 for the whole seconds plus 1,500,000,000 for the
  // rest. The product of kTicksPerSecond and Hz must still fit in 64 bits.
  return (Now / kTicksPerSecond) * Hz + (Now % kTicksPerSecond) * Hz / kTicksPerSecond;
}

// The built-in ports go in after the clearing, so devices mapped later in the boot come before
// them and can take over their ports. The set of recorded ports is kept.
void Hardware::Reset() {
  m_ports.clear();
  m_mmio.clear();
  m_portLog.clear();
  m_msrLog.clear();
  MapBuiltInPorts();
}

}  // namespace sim
