// Processor services: time-stamp counter, CPUID, model-specific registers.
#pragma once

#include "platform/Uefi.h"

// Declares the processor access routines, which pass 64-bit counter and register values directly
// and hand CPUID results back through pointers.
UINT64 AsmReadTsc(VOID);
VOID AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
VOID AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                UINT32 *Edx);
UINT64 AsmReadMsr64(UINT32 Index);
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value);
VOID CpuPause(VOID);
