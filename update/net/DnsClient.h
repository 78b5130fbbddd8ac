// The DNS client's records and its answer check.
#pragma once

#include "update/net/NetInterfaces.h"

constexpr UINTN kDnsMaxLabel = 31;
constexpr UINTN kDnsMaxQuery = 128;
constexpr UINTN kDnsFragmentSize = 512;

struct UDP4_PACK {
  EFI_EVENT_NOTIFY TransmitNotify;
  EFI_EVENT_NOTIFY ReceiveNotify;
  EFI_UDP4_PROTOCOL *Udp4;
  EFI_HANDLE ChildHandle;
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding;
  EFI_UDP4_COMPLETION_TOKEN TransmitToken;
  EFI_UDP4_COMPLETION_TOKEN ReceiveToken;
  EFI_UDP4_TRANSMIT_DATA TransmitData;
  EFI_UDP4_RECEIVE_DATA ReceiveData;
  UINT8 Fragment[kDnsFragmentSize];
  EFI_UDP4_SESSION_DATA *Session;
  EFI_IPv4_ADDRESS Station;
  EFI_IPv4_ADDRESS DnsServer;
  EFI_IPv4_ADDRESS SubnetMask;
  volatile UINT8 TransmitDone;
  volatile UINT8 ReceiveDone;
  UINT16 RemotePort;
};

struct DNS_CONTEXT {
  EFI_IP4_IPCONFIG_DATA *Link;
  UDP4_PACK *Pack;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE Handle;
  EFI_UDP4_CONFIG_DATA *Config;
  UINT16 TransactionId;
};

// The answer against the query whose QNAME is NameLength bytes without
// its closing zero; every read stays within the Length bytes received.
// 0 when an A/IN record gave the shared remote address, else 1.
EFI_STATUS DnsCheckResponse(const UINT8 *Query, UINTN NameLength, const UINT8 *Answer, UINTN Length);
UINTN DnsSkipName(const UINT8 *Answer, UINTN Length, UINTN At);
