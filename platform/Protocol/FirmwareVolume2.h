// Firmware Volume 2: reading files and their sections from a firmware
// volume, and the section types of firmware files.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

typedef UINT8 EFI_SECTION_TYPE;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT64 EFI_FV_ATTRIBUTES;

constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_PIC = 0x11;
constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
constexpr EFI_SECTION_TYPE EFI_SECTION_COMPATIBILITY16 = 0x16;
constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
// The data starts with a 16-byte subtype GUID.
constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;

constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetVolumeAttributes)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                          OUT EFI_FV_ATTRIBUTES *FvAttributes);
  EFI_STATUS(EFIAPI *SetVolumeAttributes)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                          IN OUT EFI_FV_ATTRIBUTES *FvAttributes);
  // With *Buffer NULL the file is returned in a new pool buffer.
  EFI_STATUS(EFIAPI *ReadFile)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN const EFI_GUID *NameGuid,
                               IN OUT VOID **Buffer, IN OUT UINTN *BufferSize, OUT EFI_FV_FILETYPE *FoundType,
                               OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes, OUT UINT32 *AuthenticationStatus);
  // The data of the Instance-th section of the type, without its common
  // header; with *Buffer NULL in a new pool buffer the caller frees.
  // EFI_NOT_FOUND when the file or that instance does not exist.
  EFI_STATUS(EFIAPI *ReadSection)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN const EFI_GUID *NameGuid,
                                  IN EFI_SECTION_TYPE SectionType, IN UINTN SectionInstance, IN OUT VOID **Buffer,
                                  IN OUT UINTN *BufferSize, OUT UINT32 *AuthenticationStatus);
  EFI_STATUS(EFIAPI *WriteFile)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN UINT32 NumberOfFiles,
                                IN UINT32 WritePolicy, IN VOID *FileData);
  EFI_STATUS(EFIAPI *GetNextFile)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN OUT VOID *Key,
                                  IN OUT EFI_FV_FILETYPE *FileType, OUT EFI_GUID *NameGuid,
                                  OUT EFI_FV_FILE_ATTRIBUTES *Attributes, OUT UINTN *Size);
  EFI_STATUS(EFIAPI *GetInfo)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN const EFI_GUID *InformationType,
                              IN OUT UINTN *BufferSize, OUT VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(IN const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN const EFI_GUID *InformationType,
                              IN UINTN BufferSize, IN const VOID *Buffer);
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
};
