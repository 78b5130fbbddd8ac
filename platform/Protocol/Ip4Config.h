// IP4 Config: a card's address configuration, and the link record that
// the network modules pass around.
#pragma once

#include "platform/Protocol/Ip4.h"

inline constexpr EFI_GUID gEfiIp4ConfigProtocolGuid = {
    0x3B95AA31, 0x3793, 0x434B, {0x86, 0x67, 0xC8, 0x07, 0x08, 0x92, 0xE0, 0x5E}};

struct EFI_IP4_IPCONFIG_DATA {
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
};

struct EFI_IP4_CONFIG_PROTOCOL {
  EFI_STATUS(EFIAPI *Start)(IN EFI_IP4_CONFIG_PROTOCOL *This, IN EFI_EVENT DoneEvent, IN EFI_EVENT ReconfigEvent);
  EFI_STATUS(EFIAPI *Stop)(IN EFI_IP4_CONFIG_PROTOCOL *This);
  EFI_STATUS(EFIAPI *GetData)(IN EFI_IP4_CONFIG_PROTOCOL *This, IN OUT UINTN *IpConfigDataSize,
                              OUT EFI_IP4_IPCONFIG_DATA *IpConfigData OPTIONAL);
};
