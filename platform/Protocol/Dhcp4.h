// DHCP4: a card's address lease from a DHCP server.
#pragma once

#include "platform/Protocol/ServiceBinding.h"

// Declares the interface through which a card obtains an IPv4 lease. A child is created through
// the service binding and then reached by the second GUID. Configure gives it the tries, timeouts
// and optional callback, Start runs the exchange, and GetModeData reports the state and the leased
// addresses. Configure has to come before Start, and the child is destroyed through the same
// binding that created it.
inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = {
    0x9D9A39D8, 0xBD42, 0x4A73, {0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80}};
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = {
    0x8A219718, 0x4EF5, 0x4761, {0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56}};

enum EFI_DHCP4_STATE {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  // The lease is still held in Renewing and Rebinding, so a test for this state alone misses a
  // card that is extending its lease.
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8,
};

enum EFI_DHCP4_EVENT {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0a,
  Dhcp4AddressLost = 0x0b,
  Dhcp4Fail = 0x0c,
};

#pragma pack(push, 1)
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  // Runs for Length bytes: an option with a Length of 4 takes 2 + 4 = 6 bytes, whatever sizeof
  // says.
  UINT8 Data[1];
};

struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};

struct EFI_DHCP4_PACKET {
  // Size covers the whole buffer, these two fields included; Length counts only the bytes in use
  // from the header to the end of the options.
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    // Follows the 236-byte fixed header, so the options begin 240 bytes into Dhcp4.
    UINT32 Magik;
    UINT8 Option[1];
  } Dhcp4;
};
#pragma pack(pop)

struct EFI_DHCP4_PROTOCOL;

// The returned status steers the exchange: success lets it go on, EFI_ABORTED ends it, and
// EFI_NOT_READY while selecting waits for further offers.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CALLBACK)(IN EFI_DHCP4_PROTOCOL *This, IN VOID *Context,
                                               IN EFI_DHCP4_STATE CurrentState, IN EFI_DHCP4_EVENT Dhcp4Event,
                                               IN EFI_DHCP4_PACKET *Packet OPTIONAL,
                                               OUT EFI_DHCP4_PACKET **NewPacket OPTIONAL);

struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  // An array of DiscoverTryCount waits in seconds, one for each try: 4, 8 and 16 with a count of 3
  // add up to 28 seconds.
  UINT32 *DiscoverTimeout;
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION **OptionList;
};

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET *ReplyPacket;
};

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET *ResponseList;
};

struct EFI_DHCP4_PROTOCOL {
  EFI_STATUS(EFIAPI *GetModeData)(IN EFI_DHCP4_PROTOCOL *This, OUT EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
  EFI_STATUS(EFIAPI *Configure)(IN EFI_DHCP4_PROTOCOL *This, IN EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData OPTIONAL);
  // CompletionEvent NULL: waits until the process ends.
  EFI_STATUS(EFIAPI *Start)(IN EFI_DHCP4_PROTOCOL *This, IN EFI_EVENT CompletionEvent OPTIONAL);
  EFI_STATUS(EFIAPI *RenewRebind)(IN EFI_DHCP4_PROTOCOL *This, IN BOOLEAN RebindRequest,
                                  IN EFI_EVENT CompletionEvent OPTIONAL);
  EFI_STATUS(EFIAPI *Release)(IN EFI_DHCP4_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Stop)(IN EFI_DHCP4_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Build)(IN EFI_DHCP4_PROTOCOL *This, IN EFI_DHCP4_PACKET *SeedPacket, IN UINT32 DeleteCount,
                            IN UINT8 *DeleteList OPTIONAL, IN UINT32 AppendCount,
                            IN EFI_DHCP4_PACKET_OPTION *AppendList[] OPTIONAL, OUT EFI_DHCP4_PACKET **NewPacket);
  EFI_STATUS(EFIAPI *TransmitReceive)(IN EFI_DHCP4_PROTOCOL *This, IN EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
  // Takes two calls: with a count of 0 it returns EFI_BUFFER_TOO_SMALL and sets the count needed,
  // then it fills an array of that size. The entries point into Packet, so keep the packet while
  // they are in use.
  EFI_STATUS(EFIAPI *Parse)(IN EFI_DHCP4_PROTOCOL *This, IN EFI_DHCP4_PACKET *Packet, IN OUT UINT32 *OptionCount,
                            OUT EFI_DHCP4_PACKET_OPTION *PacketOptionList[] OPTIONAL);
};
