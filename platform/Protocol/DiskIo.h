// Disk I/O: byte-granular access to a block device.
#pragma once

#include "platform/Uefi.h"

// Lets a caller read or write a range of a disk that starts and ends anywhere: Offset and
// BufferSize count bytes, so neither has to be a multiple of the block size.
inline constexpr EFI_GUID gEfiDiskIoProtocolGuid = {
    0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *ReadDisk)(IN EFI_DISK_IO_PROTOCOL *This, IN UINT32 MediaId, IN UINT64 Offset,
                               IN UINTN BufferSize, OUT VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteDisk)(IN EFI_DISK_IO_PROTOCOL *This, IN UINT32 MediaId, IN UINT64 Offset,
                                IN UINTN BufferSize, IN const VOID *Buffer);
};
