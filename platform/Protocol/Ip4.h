// IP4 and the link record of IP4 Config: addresses and routes of a card.
#pragma once

#include "platform/Protocol/ManagedNetwork.h"

// Declares the IPv4 layer of a network card as callers see it. The service binding creates a child
// that carries the IP4 protocol, and the child has to be configured before it can send or receive.
// Transfers are asynchronous: the call returns at once, and the token's event and status report
// the end.
inline constexpr EFI_GUID gEfiIp4ServiceBindingProtocolGuid = {
    0xC51711E7, 0xB4BF, 0x404A, {0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4}};
inline constexpr EFI_GUID gEfiIp4ProtocolGuid = {
    0x41D94CD2, 0x35B6, 0x455A, {0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD}};

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12, "a route is 12 bytes");

struct EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When true, the station address and mask below are ignored and the card's default address is
  // used.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};

struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  // This table, RouteTable and IcmpTypeList are allocated by GetModeData, and the caller frees
  // them.
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
};

// Only its event and status are shared by every IP4 token.
struct EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  VOID *Packet;
};

struct EFI_IP4_PROTOCOL {
  EFI_STATUS(EFIAPI *GetModeData)(IN const EFI_IP4_PROTOCOL *This, OUT EFI_IP4_MODE_DATA *Ip4ModeData OPTIONAL,
                                  OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                  OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
  // A null configuration resets the instance.
  EFI_STATUS(EFIAPI *Configure)(IN EFI_IP4_PROTOCOL *This, IN EFI_IP4_CONFIG_DATA *IpConfigData OPTIONAL);
  EFI_STATUS(EFIAPI *Groups)(IN EFI_IP4_PROTOCOL *This, IN BOOLEAN JoinFlag,
                             IN EFI_IPv4_ADDRESS *GroupAddress OPTIONAL);
  EFI_STATUS(EFIAPI *Routes)(IN EFI_IP4_PROTOCOL *This, IN BOOLEAN DeleteRoute, IN EFI_IPv4_ADDRESS *SubnetAddress,
                             IN EFI_IPv4_ADDRESS *SubnetMask, IN EFI_IPv4_ADDRESS *GatewayAddress);
  EFI_STATUS(EFIAPI *Transmit)(IN EFI_IP4_PROTOCOL *This, IN EFI_IP4_COMPLETION_TOKEN *Token);
  EFI_STATUS(EFIAPI *Receive)(IN EFI_IP4_PROTOCOL *This, IN EFI_IP4_COMPLETION_TOKEN *Token);
  // A null token cancels all pending ones.
  EFI_STATUS(EFIAPI *Cancel)(IN EFI_IP4_PROTOCOL *This, IN EFI_IP4_COMPLETION_TOKEN *Token OPTIONAL);
  EFI_STATUS(EFIAPI *Poll)(IN EFI_IP4_PROTOCOL *This);
};

// Network-protocol statuses of the IP layer.
constexpr EFI_STATUS EFI_NETWORK_UNREACHABLE = EfiErrorCode(100);
// Which status comes back tells how far a packet got: to no network, no host, no protocol or no
// port.
constexpr EFI_STATUS EFI_HOST_UNREACHABLE = EfiErrorCode(101);
constexpr EFI_STATUS EFI_PROTOCOL_UNREACHABLE = EfiErrorCode(102);
constexpr EFI_STATUS EFI_PORT_UNREACHABLE = EfiErrorCode(103);
