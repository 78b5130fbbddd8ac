// PCI Root Bridge I/O: configuration space of the functions below a root
// bridge. Only the configuration members are declared with their types.
#pragma once

#include "platform/Uefi.h"

// Reads and writes configuration space through the root bridge, for callers that know a function's
// bus, device and function numbers rather than its handle. EfiPciAddress packs those numbers into
// the Address that Pci.Read and Pci.Write take.
inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8 = 0,
  EfiPciWidthUint16 = 1,
  EfiPciWidthUint32 = 2,
  EfiPciWidthUint64 = 3,
};

// Configuration address: bus << 24 | device << 16 | function << 8 | register.
constexpr UINT64 EfiPciAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  // Bus 1, device 2, function 3, register 0x10 gives 0x01020310. The casts come before the shifts
  // because a UINT8 would be promoted to a signed int, and a bus of 0x80 or more would reach its
  // sign bit. Register has 8 bits, so only offsets 0 to 0xFF can be expressed.
  return (static_cast<UINT64>(Bus) << 24) | (static_cast<UINT64>(Device) << 16) |
         (static_cast<UINT64>(Function) << 8) | Register;
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                    UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetAttributes;
  VOID *SetAttributes;
  VOID *Configuration;
  UINT32 SegmentNumber;
};
