/*
 * Wraps single x64 instructions as functions, joining and splitting the 32-bit register halves
 * that they use for 64-bit values.
 */
#include "platform/Library/CpuLib.h"

namespace {

VOID StoreRegister(UINT32 *Destination, UINT32 Value) {
  // Lets callers of the cpuid functions pass null for results they do not need.
  if (Destination != NULL) {
    *Destination = Value;
  }
}

// Widen before shifting: High = 1, Low = 2 gives 0x100000002.
UINT64 Combine(UINT32 Low, UINT32 High) { return ((UINT64)High << 32) | Low; }

}  // namespace

UINT64 AsmReadTsc(VOID) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return Combine(Low, High);
}

VOID AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // Some leaves read ECX as a subleaf, so it is set to 0 and not left to chance.
  AsmCpuidEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

VOID AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(SubIndex));
  StoreRegister(Eax, A);
  StoreRegister(Ebx, B);
  StoreRegister(Ecx, C);
  StoreRegister(Edx, D);
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return Combine(Low, High);
}

UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  // EDX takes the upper half and EAX the lower.
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32))
                       : "memory");
  return Value;
}

VOID CpuPause(VOID) { __asm__ __volatile__("pause" : : : "memory"); }
