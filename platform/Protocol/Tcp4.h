// TCP4: one connection per child over the card's IP4.
#pragma once

#include "platform/Protocol/Ip4.h"

// Declares TCP connections as asynchronous operations on a child instance. The service binding
// creates the child, Configure sets its addresses and role, and then Connect or Accept opens a
// connection that Transmit and Receive use. Each of these operations takes a token, returns early
// and signals the token's event when finished. Close also works through a token, after which the
// child can be reset and destroyed.
inline constexpr EFI_GUID gEfiTcp4ServiceBindingProtocolGuid = {
    0x00720665, 0x67EB, 0x4A99, {0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9}};
inline constexpr EFI_GUID gEfiTcp4ProtocolGuid = {
    0x65530BC7, 0xA359, 0x410F, {0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62}};

struct EFI_TCP4_ACCESS_POINT {
  // When TRUE, the station address and mask come from the interface's default configuration and
  // the two fields below are ignored.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // Zero lets the driver choose a local port. Ports are plain numbers in host byte order, unlike
  // the address bytes.
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  // TRUE makes the instance open connections with Connect; FALSE makes it listen, for use with
  // Accept.
  BOOLEAN ActiveFlag;
};

struct EFI_TCP4_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;  // seconds
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
};

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  // May be null, which leaves the driver's default options in force.
  EFI_TCP4_OPTION *ControlOption;
};

// The order gives the numeric values reported by GetModeData, so entries must not be moved or
// inserted.
enum EFI_TCP4_CONNECTION_STATE {
  Tcp4StateClosed,
  Tcp4StateListen,
  Tcp4StateSynSent,
  Tcp4StateSynReceived,
  Tcp4StateEstablished,
  Tcp4StateFinWait1,
  Tcp4StateFinWait2,
  Tcp4StateClosing,
  Tcp4StateTimeWait,
  Tcp4StateCloseWait,
  Tcp4StateLastAck,
};

// Must stay allocated until Event is signaled, because the driver writes Status at that point. A
// successful return from the call means only that the operation was queued.
struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};

struct EFI_TCP4_CONNECTION_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
};

struct EFI_TCP4_LISTEN_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Filled in on completion: each accepted connection gets a child of its own, while the listening
  // instance stays available for further Accept calls.
  EFI_HANDLE NewChildHandle;
};

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};

// The caller supplies the buffers. DataLength goes in as their total size and comes back as the
// number of bytes received, which can be less.
struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Really FragmentCount entries long. One fragment fits in the structure; three need room for two
  // more entries behind it.
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Receive uses RxData and Transmit uses TxData. The structure and its buffers must outlive the
  // operation.
  union {
    EFI_TCP4_RECEIVE_DATA *RxData;
    EFI_TCP4_TRANSMIT_DATA *TxData;
  } Packet;
};

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // TRUE drops the connection with a reset; FALSE closes it in the orderly way, after queued data
  // is sent.
  BOOLEAN AbortOnClose;
};

struct EFI_TCP4_PROTOCOL {
  EFI_STATUS(EFIAPI *GetModeData)(IN EFI_TCP4_PROTOCOL *This, OUT EFI_TCP4_CONNECTION_STATE *Tcp4State OPTIONAL,
                                  OUT EFI_TCP4_CONFIG_DATA *Tcp4ConfigData OPTIONAL,
                                  OUT EFI_IP4_MODE_DATA *Ip4ModeData OPTIONAL,
                                  OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                  OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
  // A null TcpConfigData resets the instance and aborts its pending operations.
  EFI_STATUS(EFIAPI *Configure)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_CONFIG_DATA *TcpConfigData OPTIONAL);
  EFI_STATUS(EFIAPI *Routes)(IN EFI_TCP4_PROTOCOL *This, IN BOOLEAN DeleteRoute, IN EFI_IPv4_ADDRESS *SubnetAddress,
                             IN EFI_IPv4_ADDRESS *SubnetMask, IN EFI_IPv4_ADDRESS *GatewayAddress);
  EFI_STATUS(EFIAPI *Connect)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_CONNECTION_TOKEN *ConnectionToken);
  EFI_STATUS(EFIAPI *Accept)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_LISTEN_TOKEN *ListenToken);
  EFI_STATUS(EFIAPI *Transmit)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *Receive)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *Close)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_CLOSE_TOKEN *CloseToken);
  // A null Token cancels everything pending on the instance. Canceled tokens are still signaled,
  // with EFI_ABORTED.
  EFI_STATUS(EFIAPI *Cancel)(IN EFI_TCP4_PROTOCOL *This, IN EFI_TCP4_COMPLETION_TOKEN *Token OPTIONAL);
  // Lets the driver move packets now; call it in a loop that waits for a token.
  EFI_STATUS(EFIAPI *Poll)(IN EFI_TCP4_PROTOCOL *This);
};

// How a connection ended.
constexpr EFI_STATUS EFI_CONNECTION_FIN = EfiErrorCode(104);
// These carry the error bit, so EFI_ERROR is true for them and for EFI_CONNECTION_FIN, even though
// FIN is just the peer's normal end of data.
constexpr EFI_STATUS EFI_CONNECTION_RESET = EfiErrorCode(105);
constexpr EFI_STATUS EFI_CONNECTION_REFUSED = EfiErrorCode(106);
