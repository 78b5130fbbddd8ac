/*
 * Answers the processor operations of the base library from the simulated machine's table when the
 * library runs on a host. Each operation looks the table up afresh and checks the one function it
 * needs; without it, reads give zero, writes are dropped and a pause does nothing.
 */
#include "platform/Host/HostHalLookup.h"
#include "platform/Library/CpuLib.h"

namespace {

// The order must match the array the table's Cpuid fills: eax, ebx, ecx, edx.
enum CPUID_REGISTER { CpuidEax, CpuidEbx, CpuidEcx, CpuidEdx, CpuidRegisterCount };

VOID StoreRegister(UINT32 *Destination, UINT32 Value) {
  if (Destination != NULL) {
    *Destination = Value;
  }
}

}  // namespace

UINT64 AsmReadTsc(VOID) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  return (Hal != NULL && Hal->ReadTsc != NULL) ? Hal->ReadTsc() : 0;
}

VOID AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  AsmCpuidEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

VOID AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // Zeroed first, so the outputs are 0 when no table fills them in.
  UINT32 Registers[CpuidRegisterCount] = {0, 0, 0, 0};
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  if (Hal != NULL && Hal->Cpuid != NULL) {
    Hal->Cpuid(Index, SubIndex, Registers);
  }
  StoreRegister(Eax, Registers[CpuidEax]);
  StoreRegister(Ebx, Registers[CpuidEbx]);
  StoreRegister(Ecx, Registers[CpuidEcx]);
  StoreRegister(Edx, Registers[CpuidEdx]);
}

UINT64 AsmReadMsr64(UINT32 Index) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  return (Hal != NULL && Hal->ReadMsr != NULL) ? Hal->ReadMsr(Index) : 0;
}

UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  if (Hal != NULL && Hal->WriteMsr != NULL) {
    Hal->WriteMsr(Index, Value);
  }
  // The caller's value comes back even when no write took place.
  return Value;
}

VOID CpuPause(VOID) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  if (Hal != NULL && Hal->Pause != NULL) {
    Hal->Pause();
  }
}
