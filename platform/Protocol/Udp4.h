// UDP4: datagrams of one child over the card's IP4.
#pragma once

#include "platform/Protocol/Ip4.h"

// Declares sending and receiving of single datagrams through a configured child instance. The
// service binding creates the child, Configure sets its addresses and filters, and Transmit and
// Receive each queue a token that is signaled on completion. Received data stays in the driver's
// memory until the receiver hands it back, whereas transmitted data belongs to the caller
// throughout.
inline constexpr EFI_GUID gEfiUdp4ServiceBindingProtocolGuid = {
    0x83F01464, 0x99BD, 0x45E5, {0xB3, 0x83, 0xAF, 0x63, 0x05, 0xD8, 0xE9, 0xE6}};
inline constexpr EFI_GUID gEfiUdp4ProtocolGuid = {
    0x3AD9DF29, 0x4501, 0x478D, {0xB1, 0xF8, 0x7F, 0x7F, 0xE7, 0x0E, 0x50, 0xF3}};

struct EFI_UDP4_CONFIG_DATA {
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // TRUE accepts datagrams for any local port, so StationPort no longer filters them.
  BOOLEAN AcceptAnyPort;
  BOOLEAN AllowDuplicatePort;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  // In microseconds, as is TransmitTimeout; zero means no timeout.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
};

// For a received datagram the source is the remote peer, so a reply must swap source and
// destination.
struct EFI_UDP4_SESSION_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  UINT16 SourcePort;
  EFI_IPv4_ADDRESS DestinationAddress;
  UINT16 DestinationPort;
};

struct EFI_UDP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};

struct EFI_UDP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  // The driver's buffer goes back to it when the receiver signals this.
  EFI_EVENT RecycleSignal;
  // Copy this and the payload out before signaling RecycleSignal, as neither may be touched
  // afterwards.
  EFI_UDP4_SESSION_DATA UdpSession;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Holds FragmentCount entries, so a payload may be split: 1000 and 472 bytes make a DataLength
  // of 1472. Walk the table instead of reading DataLength bytes from the first buffer.
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_UDP4_TRANSMIT_DATA {
  // Null sends to the configured remote address and port; otherwise it overrides them for this
  // datagram.
  EFI_UDP4_SESSION_DATA *UdpSessionData;
  EFI_IPv4_ADDRESS *GatewayAddress;
  // Must equal the sum of the fragment lengths, or the request is refused.
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_UDP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    // Set by the driver when a receive completes; the caller provides no buffer, unlike TCP.
    EFI_UDP4_RECEIVE_DATA *RxData;
    EFI_UDP4_TRANSMIT_DATA *TxData;
  } Packet;
};

struct EFI_UDP4_PROTOCOL {
  EFI_STATUS(EFIAPI *GetModeData)(IN EFI_UDP4_PROTOCOL *This, OUT EFI_UDP4_CONFIG_DATA *Udp4ConfigData OPTIONAL,
                                  OUT EFI_IP4_MODE_DATA *Ip4ModeData OPTIONAL,
                                  OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                  OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
  EFI_STATUS(EFIAPI *Configure)(IN EFI_UDP4_PROTOCOL *This, IN EFI_UDP4_CONFIG_DATA *UdpConfigData OPTIONAL);
  EFI_STATUS(EFIAPI *Groups)(IN EFI_UDP4_PROTOCOL *This, IN BOOLEAN JoinFlag,
                             IN EFI_IPv4_ADDRESS *MulticastAddress OPTIONAL);
  EFI_STATUS(EFIAPI *Routes)(IN EFI_UDP4_PROTOCOL *This, IN BOOLEAN DeleteRoute, IN EFI_IPv4_ADDRESS *SubnetAddress,
                             IN EFI_IPv4_ADDRESS *SubnetMask, IN EFI_IPv4_ADDRESS *GatewayAddress);
  EFI_STATUS(EFIAPI *Transmit)(IN EFI_UDP4_PROTOCOL *This, IN EFI_UDP4_COMPLETION_TOKEN *Token);
  EFI_STATUS(EFIAPI *Receive)(IN EFI_UDP4_PROTOCOL *This, IN EFI_UDP4_COMPLETION_TOKEN *Token);
  // With a null Token, every pending transmit and receive is canceled.
  EFI_STATUS(EFIAPI *Cancel)(IN EFI_UDP4_PROTOCOL *This, IN EFI_UDP4_COMPLETION_TOKEN *Token OPTIONAL);
  EFI_STATUS(EFIAPI *Poll)(IN EFI_UDP4_PROTOCOL *This);
};
