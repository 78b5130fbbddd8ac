// Simple File System and the file protocol it opens: the volumes the boot
// code loads OS loaders from.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID gEfiFileInfoGuid = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID gEfiFileSystemInfoGuid = {
    0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;

// Followed by the file name, UCS-2 with its terminator.
struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};

// What GetInfo of a volume's root tells about the volume; followed by the
// label, UCS-2 with its terminator.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;  // of the whole record, label included
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};

constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeLabel);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(IN EFI_FILE_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **NewHandle, IN const CHAR16 *FileName,
                           IN UINT64 OpenMode, IN UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(IN EFI_FILE_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Delete)(IN EFI_FILE_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Read)(IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize, OUT VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize, IN const VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(IN EFI_FILE_PROTOCOL *This, OUT UINT64 *Position);
  EFI_STATUS(EFIAPI *SetPosition)(IN EFI_FILE_PROTOCOL *This, IN UINT64 Position);
  EFI_STATUS(EFIAPI *GetInfo)(IN EFI_FILE_PROTOCOL *This, IN const EFI_GUID *InformationType,
                              IN OUT UINTN *BufferSize, OUT VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(IN EFI_FILE_PROTOCOL *This, IN const EFI_GUID *InformationType, IN UINTN BufferSize,
                              IN const VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(IN EFI_FILE_PROTOCOL *This);
};

constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **Root);
};

constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;
