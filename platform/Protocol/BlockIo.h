// Block I/O: a disk, or one partition of it, read and written by blocks.
#pragma once

#include "platform/Uefi.h"

// Gives the shapes for reading and writing a device in whole blocks. A caller follows the
// protocol's Media pointer to learn the geometry, then hands the MediaId found there back to each
// transfer.
inline constexpr EFI_GUID gEfiBlockIoProtocolGuid = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;  // a partition, not the whole disk
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // An address, not a count: a disk of 1000 blocks has 999 here, so its capacity is (LastBlock +
  // 1) * BlockSize.
  EFI_LBA LastBlock;
};

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(IN EFI_BLOCK_IO_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadBlocks)(IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba,
                                 IN UINTN BufferSize, OUT VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)(IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba,
                                  IN UINTN BufferSize, IN VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(IN EFI_BLOCK_IO_PROTOCOL *This);
};

constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
