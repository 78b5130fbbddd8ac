// The HTTP client's records: one TCP4 connection to port 80 of the
// update server, GET requests over it and the bodies of their responses.
#pragma once

#include "update/net/NetInterfaces.h"

constexpr UINTN kHttpReceiveSize = 4096;
constexpr UINTN kHttpMaxPath = 127;
constexpr UINTN kHttpOutNameUnits = 128;
// Header bytes collected up to the blank line.
constexpr UINTN kHttpMaxHeader = 8192;
// A response body larger than this is refused before anything is
// allocated.
constexpr UINT64 kHttpDownloadCap = 128ULL * 1024 * 1024;
// A receive that gets no byte for this long ends the connection.
constexpr UINT64 kHttpIdleTimeout = 300000000;  // 30 s in 100 ns units
// Result of a request not sent, a status other than 200 or a receive
// error.
constexpr EFI_STATUS kHttpFailed = static_cast<EFI_STATUS>(-1);

struct TCP4_PACK {
  EFI_EVENT_NOTIFY ConnectNotify;
  EFI_EVENT_NOTIFY TransmitNotify;
  EFI_EVENT_NOTIFY ReceiveNotify;
  EFI_EVENT_NOTIFY CloseNotify;
  EFI_TCP4_PROTOCOL *Tcp4;
  EFI_HANDLE ChildHandle;
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding;
  EFI_TCP4_CONNECTION_TOKEN ConnectToken;
  EFI_TCP4_IO_TOKEN TransmitToken;
  EFI_TCP4_IO_TOKEN ReceiveToken;
  EFI_TCP4_TRANSMIT_DATA TransmitData;
  EFI_TCP4_RECEIVE_DATA ReceiveData;
  EFI_TCP4_CLOSE_TOKEN CloseToken;
  EFI_IPv4_ADDRESS Station;
  EFI_IPv4_ADDRESS SubnetMask;
  volatile UINT8 ConnectDone;
  volatile UINT8 TransmitDone;
  volatile UINT8 ReceiveDone;
  volatile UINT8 CloseDone;
  UINT16 RemotePort;
  // The receive buffer: every receive asks for kHttpReceiveSize bytes; one
  // more for a terminating NUL.
  UINT8 *Buffer;
  BOOLEAN Connected;
};

struct HTTP_CONTEXT {
  EFI_IP4_IPCONFIG_DATA *Link;
  VOID *Image;
  UINT64 RomSize;
  VOID *Download;
  UINT64 zipRomSize;
  CHAR16 outFileName[kHttpOutNameUnits];
  TCP4_PACK *Pack;
  TCP4_PACK *SecondPack;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  UINT8 EntryCount;
  INDEX_ENTRY *IdexDataptr;
  EFI_TCP4_CONFIG_DATA *TcpConfig;
  // The card of the connection, for the one reconnect after a close.
  EFI_HANDLE Card;
};

// Builds the request text in the shared state: kHttpFailed (nothing
// built) for a host or path with a byte outside 0x21-0x7E, a path longer
// than kHttpMaxPath or a request that would not fit.
EFI_STATUS HttpBuildRequest(const CHAR8 *Host, const CHAR8 *Path);
