// Disk Info: what the controller's driver knows of a drive.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiDiskInfoProtocolGuid = {
    0xD432A67F, 0x14DC, 0x484B, {0xB3, 0xBB, 0x3F, 0x02, 0x91, 0x84, 0x93, 0x27}};
inline constexpr EFI_GUID gEfiDiskInfoAhciInterfaceGuid = {
    0x9E498932, 0x4ABC, 0x45AF, {0xA3, 0x4D, 0x02, 0x47, 0x78, 0x7B, 0xE7, 0xC3}};
inline constexpr EFI_GUID gEfiDiskInfoIdeInterfaceGuid = {
    0x5E948FE3, 0x26D3, 0x42B5, {0xAF, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8D, 0xEC}};

constexpr UINT32 ATA_IDENTIFY_SIZE = 512;

struct EFI_DISK_INFO_PROTOCOL;

struct EFI_DISK_INFO_PROTOCOL {
  EFI_GUID Interface;
  EFI_STATUS(EFIAPI *Inquiry)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize);
  // EFI_BUFFER_TOO_SMALL with the size needed when the buffer is short.
  EFI_STATUS(EFIAPI *Identify)(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize);
  EFI_STATUS(EFIAPI *SenseData)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize,
                                UINT8 *SenseDataNumber);
  // AHCI: the port and the port-multiplier port; IDE: channel and device.
  EFI_STATUS(EFIAPI *WhichIde)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);
};
