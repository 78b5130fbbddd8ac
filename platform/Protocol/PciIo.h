// PCI I/O: one PCI function on its device handle. Only the members the
// system calls are declared with their types.
#pragma once

#include "platform/Uefi.h"

// Reaches one PCI function's configuration space and reports its location. A caller takes the
// protocol from the device's handle and goes through Pci.Read or Pci.Write, where the width
// selects the unit of transfer.
inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

// Count is in units of Width, not bytes: EfiPciIoWidthUint32 with Count 4 moves 16 bytes, and
// Buffer must hold them all.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                        UINT32 Offset, UINTN Count, VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  VOID *Read;
  VOID *Write;
};

struct EFI_PCI_IO_PROTOCOL {
  // The VOID pointers here and below hold the places of undeclared functions; removing one would
  // shift every later member.
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_STATUS(EFIAPI *GetLocation)(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                  UINTN *Function);
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
