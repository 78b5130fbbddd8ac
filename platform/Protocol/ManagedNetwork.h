// Managed Network (MNP): raw frames of one card shared by several users.
#pragma once

#include "platform/Protocol/ServiceBinding.h"
#include "platform/Protocol/SimpleNetwork.h"

// Sends and receives raw frames through a child instance that the service binding creates. The
// child has to be configured before it moves frames. Transmit and Receive only queue a token and
// return; the outcome arrives later, in the token's Status, when its Event is signalled. The user
// then takes received frames from Packet.RxData and hands each one back through its RecycleEvent.
// Poll drives the card in between.
inline constexpr EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = {
    0xF36FF770, 0xA7E1, 0x42CF, {0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C}};
inline constexpr EFI_GUID gEfiManagedNetworkProtocolGuid = {
    0x7AB33A91, 0xACE5, 0x4326, {0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16}};

union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};

struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  // Like the transmit timeout below, in microseconds; 0 means queued frames do not time out.
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  UINT16 ProtocolTypeFilter;  // EtherType; 0 accepts every type
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  // Signalled by the receiver once it is done with the frame; the pointers below lead into the
  // driver's buffer and must not be used afterwards.
  EFI_EVENT RecycleEvent;
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
};

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  // NULL when HeaderLength is not 0: the fragments carry the media header.
  EFI_MAC_ADDRESS *DestinationAddress;
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  // Excludes the media header: the fragment lengths add up to HeaderLength + DataLength, so a
  // 14-byte header with 100 bytes of data needs 114 bytes of fragments.
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Really FragmentCount entries long: allocate the structure plus FragmentCount - 1 further
  // entries, so 2 more for 3 fragments.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};

// The token and the data it points to belong to the driver from a successful queueing call until
// Event is signalled, so neither may live in a stack frame that returns earlier.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
};

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_STATUS(EFIAPI *GetModeData)(IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                  OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                  OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
  // NULL: stop, cancelling every pending token.
  EFI_STATUS(EFIAPI *Configure)(IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                IN EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL);
  EFI_STATUS(EFIAPI *McastIpToMac)(IN EFI_MANAGED_NETWORK_PROTOCOL *This, IN BOOLEAN Ipv6Flag,
                                   IN EFI_IP_ADDRESS *IpAddress, OUT EFI_MAC_ADDRESS *MacAddress);
  EFI_STATUS(EFIAPI *Groups)(IN EFI_MANAGED_NETWORK_PROTOCOL *This, IN BOOLEAN JoinFlag,
                             IN EFI_MAC_ADDRESS *MacAddress OPTIONAL);
  EFI_STATUS(EFIAPI *Transmit)(IN EFI_MANAGED_NETWORK_PROTOCOL *This, IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  EFI_STATUS(EFIAPI *Receive)(IN EFI_MANAGED_NETWORK_PROTOCOL *This, IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  // NULL: every pending token.
  EFI_STATUS(EFIAPI *Cancel)(IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                             IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token OPTIONAL);
  EFI_STATUS(EFIAPI *Poll)(IN EFI_MANAGED_NETWORK_PROTOCOL *This);
};
