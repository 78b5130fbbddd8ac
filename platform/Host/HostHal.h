// The simulated machine's buses as the host build of the base library
// reaches them: a configuration-table entry that the host platform
// publishes. Firmware code never uses this directly; it calls IoLib and
// CpuLib, which on the x86_64 target are processor instructions.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gKovaHostHalTableGuid = {
    0x4B4F5641, 0x4841, 0x4C30, {0x9D, 0x31, 0x6E, 0x2C, 0x5A, 0x17, 0xB8, 0x03}};

constexpr UINT32 KOVA_HOST_HAL_REVISION = 1;

struct KOVA_HOST_HAL {
  UINT32 Revision;
  // Width is 1, 2, 4 or 8 bytes.
  UINT64(EFIAPI *IoRead)(UINTN Port, UINT8 Width);
  VOID(EFIAPI *IoWrite)(UINTN Port, UINT8 Width, UINT64 Value);
  UINT64(EFIAPI *MmioRead)(UINTN Address, UINT8 Width);
  VOID(EFIAPI *MmioWrite)(UINTN Address, UINT8 Width, UINT64 Value);
  UINT64(EFIAPI *ReadTsc)(VOID);
  VOID(EFIAPI *Cpuid)(UINT32 Index, UINT32 SubIndex, UINT32 *Registers);  // eax ebx ecx edx
  UINT64(EFIAPI *ReadMsr)(UINT32 Index);
  VOID(EFIAPI *WriteMsr)(UINT32 Index, UINT64 Value);
  VOID(EFIAPI *Pause)(VOID);
};
