// PPPoE (discovery and session framing) and the PPP client inside it:
// LCP, PAP, CHAP-MD5 and IPCP. The records, the protocol numbers, the
// time-outs and limits of every file of the module live here.
#pragma once

#include "platform/Protocol/ManagedNetwork.h"
#include "platform/Protocol/SimpleNetwork.h"
#include "platform/Uefi.h"
#include "update/net/NetInterfaces.h"

// Ethernet and PPPoE framing.
constexpr UINT16 kEtherTypePppoeDiscovery = 0x8863;
constexpr UINT16 kEtherTypePppoeSession = 0x8864;
constexpr UINT8 kPppoeVersionType = 0x11;
constexpr UINT8 kPppoeCodePadi = 0x09;
constexpr UINT8 kPppoeCodePado = 0x07;
constexpr UINT8 kPppoeCodePadr = 0x19;
constexpr UINT8 kPppoeCodePads = 0x65;
constexpr UINT8 kPppoeCodePadt = 0xA7;
constexpr UINT8 kPppoeCodeSession = 0x00;
constexpr UINTN kEthernetHeaderSize = 14;
constexpr UINTN kPppoeHeaderSize = 6;  // version/type, code, session id, length
constexpr UINTN kPppoeFrameHeaderSize = kEthernetHeaderSize + kPppoeHeaderSize;
constexpr UINTN kPppoeMaxTags = 1484;
constexpr UINTN kPppoeMaxPayload = 1494;  // an Ethernet payload of 1500 less the PPPoE header

// Discovery tags.
constexpr UINT16 kTagEndOfList = 0x0000;
constexpr UINT16 kTagServiceName = 0x0101;
constexpr UINT16 kTagAcName = 0x0102;
constexpr UINT16 kTagHostUniq = 0x0103;
constexpr UINT16 kTagAcCookie = 0x0104;
constexpr UINT16 kTagServiceNameError = 0x0201;
constexpr UINT16 kTagAcSystemError = 0x0202;
constexpr UINT16 kTagGenericError = 0x0203;
constexpr UINTN kTagHeaderSize = 4;
constexpr UINTN kHostUniqSize = 4;

// Context states and failure codes.
constexpr UINT16 kPppoeStateIdle = 0;
constexpr UINT16 kPppoeStatePadiSent = 1;
constexpr UINT16 kPppoeStatePadrSent = 2;
constexpr UINT16 kPppoeStateSession = 3;
constexpr UINT16 kPppoeStatePadtReceived = 4;
constexpr UINT16 kPppoeFailNone = 0;
constexpr UINT16 kPppoeFailDiscovery = 1;
constexpr UINT16 kPppoeFailLcp = 2;
constexpr UINT16 kPppoeFailPap = 3;
constexpr UINT16 kPppoeFailChap = 4;
constexpr UINT16 kPppoeFailIpcp = 5;

// Discovery timing: a packet is sent at most this many times in all.
constexpr UINT32 kPppoeDiscoveryResends = 5;
constexpr UINT64 kPppoeTimerPeriod = 5000000;  // 100 ns units: 0.5 s
constexpr UINT32 kPppoeTicksPerSecond = 2;
// Every wait of Discovery and Session ends after this long.
constexpr UINT32 kPppoeWaitDeadlineSeconds = 40;
// A pass of a wait: this many reads of the delay port.
constexpr UINTN kPppoeDelayPort = 0xEB;
constexpr UINTN kPppoeDelayReads = 10;

// PPP (RFC 1661): protocols, codes, states and options.
constexpr UINT16 kPppLcp = 0xC021;
constexpr UINT16 kPppPap = 0xC023;
constexpr UINT16 kPppChap = 0xC223;
constexpr UINT16 kPppIpcp = 0x8021;
constexpr UINT16 kPppIp = 0x0021;
constexpr UINT8 kPppChapMd5 = 5;
constexpr UINTN kPppHeaderSize = 4;  // code, identifier, length
constexpr UINTN kPppFrameProtocolAt = 20;
constexpr UINTN kPppFramePacketAt = 22;
constexpr UINTN kPppFrameDataAt = 26;

constexpr UINT8 kPppConfigureRequest = 1;
constexpr UINT8 kPppConfigureAck = 2;
constexpr UINT8 kPppConfigureNak = 3;
constexpr UINT8 kPppConfigureReject = 4;
constexpr UINT8 kPppTerminateRequest = 5;
constexpr UINT8 kPppTerminateAck = 6;
constexpr UINT8 kPppCodeReject = 7;
constexpr UINT8 kPppProtocolReject = 8;
constexpr UINT8 kPppEchoRequest = 9;
constexpr UINT8 kPppEchoReply = 10;
constexpr UINT8 kPppDiscardRequest = 11;

constexpr UINT8 kPppInitial = 0;
constexpr UINT8 kPppStarting = 1;
constexpr UINT8 kPppClosed = 2;
constexpr UINT8 kPppStopped = 3;
constexpr UINT8 kPppClosing = 4;
constexpr UINT8 kPppStopping = 5;
constexpr UINT8 kPppReqSent = 6;
constexpr UINT8 kPppAckRcvd = 7;
constexpr UINT8 kPppAckSent = 8;
constexpr UINT8 kPppOpened = 9;
constexpr UINT8 kPppStateTableEnd = 255;

constexpr UINT16 kPppPhaseLcp = 1;
constexpr UINT16 kPppPhasePap = 2;
constexpr UINT16 kPppPhaseChap = 3;
constexpr UINT16 kPppPhaseIpcp = 4;
constexpr UINT16 kPppRoleClient = 1;

constexpr UINT8 kLcpOptionMru = 1;
constexpr UINT8 kLcpOptionAccm = 2;
constexpr UINT8 kLcpOptionAuthProtocol = 3;
constexpr UINT8 kLcpOptionQualityProtocol = 4;
constexpr UINT8 kLcpOptionMagicNumber = 5;
constexpr UINT8 kLcpOptionPfc = 7;
constexpr UINT8 kLcpOptionAcfc = 8;
constexpr UINT8 kLcpOptionFcsAlternatives = 9;
constexpr UINT8 kIpcpOptionIpAddress = 3;
constexpr UINT8 kIpcpOptionPrimaryDns = 129;
constexpr UINT8 kIpcpOptionSecondaryDns = 131;
constexpr UINT8 kIpcpAddressOptionSize = 6;

constexpr UINT16 kPppMru = 1492;
constexpr UINT16 kLcpRequestLength = 14;
constexpr UINT16 kIpcpRequestAddressOnly = 10;
constexpr UINT16 kChapValueSize = 16;
constexpr UINTN kPppLoginSize = 41;  // 40 characters and a NUL

// The restart timer (RFC 1661 4.6) on the 0.5 s PPPoE timer.
constexpr UINT8 kPppRestartTicks = 6;  // 3 s
constexpr UINT8 kPppMaxConfigure = 10;
constexpr UINT8 kPppMaxTerminate = 2;

// PAP and CHAP.
constexpr UINT8 kPapAuthenticateRequest = 1;
constexpr UINT8 kPapAuthenticateAck = 2;
constexpr UINT8 kPapAuthenticateNak = 3;
constexpr UINT8 kPapStateSent = 1;
constexpr UINT8 kPapStateRefused = 3;
constexpr UINT8 kChapChallenge = 1;
constexpr UINT8 kChapResponse = 2;
constexpr UINT8 kChapSuccess = 3;
constexpr UINT8 kChapFailure = 4;
constexpr UINT16 kChapStateFailure = 4;
// The chosen authentication.
constexpr UINT8 kPppAuthNone = 0;
constexpr UINT8 kPppAuthChap = 1;
constexpr UINT8 kPppAuthPap = 2;

#pragma pack(push, 1)
// A frame as on the wire, also the record of a received one.
struct PPPOE_FRAME {
  UINT8 Destination[6];
  UINT8 Source[6];
  UINT8 EtherType[2];
  UINT8 VersionType;
  UINT8 Code;
  UINT8 SessionId[2];
  UINT8 Length[2];
  UINT8 Payload[kPppoeMaxPayload];
};
#pragma pack(pop)

struct PPPOE_CONFIG {
  UINT8 *ServiceName;
  UINT32 ServiceNameLength;
  UINT8 *ACName;
  UINT32 ACNameLength;
  UINT8 *ACCookie;
  UINT32 ACCookieLength;
  UINT32 RetryCount;
  UINT16 PppProtocol;
  UINT16 RequestLength;
  UINT16 Mru;
  UINT8 AccmFlag;
  UINT8 MruFlag;
  UINT8 AccountLength;
  UINT8 PasswordLength;
  CHAR8 Login_Name[kPppLoginSize];
  CHAR8 Login_Password[kPppLoginSize];
  EFI_IPv4_ADDRESS IpAddress;
  EFI_IPv4_ADDRESS PrimaryDns;
  EFI_IPv4_ADDRESS SecondaryDns;
};

struct PPPOE_PEER {
  UINT8 ServerAddress[6];
  UINT8 OwnAddress[6];
  UINT8 SessionId[2];  // as on the wire
};

struct PPPOE_CONTEXT;

struct PPPOE_RECEIVE {
  VOID (*Handler)(PPPOE_CONTEXT *Context, EFI_MANAGED_NETWORK_RECEIVE_DATA *Data);
  PPPOE_CONTEXT *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;  // the child the token is posted on
};

// RFC 1661's restart timer and its counter, for one request kind.
struct PPP_RESTART_TIMER {
  UINT8 Armed;
  UINT8 Terminating;  // a Terminate-Request, not a Configure-Request
  UINT8 Ticks;        // half-seconds since the last request
  UINT8 Sent;         // requests sent since the first
};

struct PPP_PROTOCOL_LIST;

struct PPPOE_CONTEXT {
  EFI_SERVICE_BINDING_PROTOCOL *MnpServiceBinding;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_SERVICE_BINDING_PROTOCOL *Ip4ServiceBinding;
  VOID *Ip4;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_HANDLE Ip4Child;
  EFI_HANDLE MnpChild;
  EFI_HANDLE ImageHandle;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *CompletedToken;
  PPPOE_RECEIVE *Receive;
  EFI_EVENT Timer;
  volatile UINT16 State;
  volatile UINT16 FailureCode;
  UINT32 PPPOEHostUniq;
  PPPOE_PEER *Peer;
  PPPOE_FRAME *KeptFrame;
  volatile UINT32 SessionFrameCount;
  PPP_PROTOCOL_LIST *PppList;
  PPPOE_CONFIG *Config;
  EFI_EVENT_NOTIFY TimerNotify;
  volatile UINT32 TimerTicks;  // half-seconds since PPPOEInit: the waits' clock
  UINT8 LastHostUniq[kHostUniqSize];
  // A second MNP child that keeps watching discovery frames while the
  // first takes only session frames, so that a PADT ends the session.
  EFI_MANAGED_NETWORK_PROTOCOL *MnpWatch;
  EFI_HANDLE MnpWatchChild;
  PPPOE_RECEIVE *WatchReceive;
};

struct PPP_LINK {
  PPP_LINK *Forward;
  PPP_LINK *Back;
};

struct PPP_PROTOCOL_NODE {
  CHAR8 Tag[4];
  PPP_LINK Link;
  UINT16 Protocol;
  VOID *Service;
  struct LCP_SERVICE *Lcp;
};

struct PPP_PROTOCOL_LIST {
  volatile UINT16 Phase;
  UINT16 Flag;
  UINT16 Role;
  UINT16 CurrentProtocol;
  PPP_LINK Head;
  PPPOE_PEER *Peer;
  PPPOE_CONTEXT *Context;
};

struct LCP_OPTIONS {
  UINT32 MagicNumber;
  UINT32 Accm;
  UINT16 AuthProtocol;
  UINT8 PfcFlag;
  UINT8 AcfcFlag;
  UINT8 AccmFlag;
  UINT8 MruFlag;
  UINT8 Reserved[2];
};

constexpr UINT8 kPppFlagRejectPending = 0x01;
constexpr UINT8 kPppFlagNakPending = 0x02;

struct LCP_SERVICE {
  UINT8 Flags;
  volatile UINT16 LCPCurrentState;
  UINT16 Mru;
  UINT16 NakLength;
  UINT16 RejectLength;
  UINT16 EchoCounter;
  UINT16 DiscardCounter;
  UINT16 ProtocolToSend;
  UINT16 RequestLength;
  UINT16 PeerMru;
  UINT16 ReceiveProtocol;
  UINT16 ReceiveLength;
  UINT8 ReceiveIdentifier;
  LCP_OPTIONS Own;
  LCP_OPTIONS PeerOptions;
  UINT8 *NakList;
  UINT8 *RejectList;
  PPP_RESTART_TIMER Restart;
};

struct PAP_SERVICE {
  volatile UINT8 State;
  UINT8 AccountLength;
  UINT8 PasswordLength;
  UINT16 PacketLength;
  UINT16 Protocol;
  CHAR8 Account[kPppLoginSize];
  CHAR8 Password[kPppLoginSize];
  PPP_RESTART_TIMER Restart;
};

struct CHAP_SERVICE {
  volatile UINT16 State;
  UINT16 AccountLength;
  UINT16 PasswordLength;
  CHAR8 Account[kPppLoginSize];
  CHAR8 Password[kPppLoginSize];
};

struct IPCP_SERVICE {
  UINT8 Flags;
  UINT8 RequestPrimaryDns;
  UINT8 RequestSecondaryDns;
  volatile UINT8 IPCPCurrentState;
  EFI_IPv4_ADDRESS OwnAddress;
  EFI_IPv4_ADDRESS ConfiguredAddress;
  EFI_IPv4_ADDRESS PrimaryDns;
  EFI_IPv4_ADDRESS SecondaryDns;
  PPP_RESTART_TIMER Restart;
};

// A received frame with the bytes it really holds (Size counts from byte 0).
struct PPPOE_RECEIVED {
  PPPOE_FRAME *Frame;
  UINTN Size;
};

// Big-endian fields.
inline UINT16 PppRead16(const UINT8 *At) { return static_cast<UINT16>((At[0] << 8) | At[1]); }
inline VOID PppWrite16(UINT8 *At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value >> 8);
  At[1] = static_cast<UINT8>(Value);
}
inline UINT32 PppRead32(const UINT8 *At) {
  return (static_cast<UINT32>(At[0]) << 24) | (static_cast<UINT32>(At[1]) << 16) | (static_cast<UINT32>(At[2]) << 8) |
         At[3];
}
inline VOID PppWrite32(UINT8 *At, UINT32 Value) {
  PppWrite16(At, static_cast<UINT16>(Value >> 16));
  PppWrite16(At + 2, static_cast<UINT16>(Value));
}

// The tag iterator of a received discovery frame.
struct PPPOE_TAG {
  UINT16 Type;
  UINT16 Length;
  const UINT8 *Value;
  UINTN Offset;  // of the next tag in the payload
};

// Pppoe.cpp: framing, discovery, the receive path and the timer.
EFI_STATUS PppoeConfigureMnp(PPPOE_CONTEXT *Context, UINT16 EtherType);
EFI_STATUS PppoeAddTag(PPPOE_FRAME *Frame, UINT16 Type, const VOID *Value, UINTN Length);
EFI_STATUS PppoeFirstTag(const PPPOE_FRAME *Frame, PPPOE_TAG *Tag);
EFI_STATUS PppoeNextTag(const PPPOE_FRAME *Frame, PPPOE_TAG *Tag);
EFI_STATUS PppoeSendPadi(PPPOE_CONTEXT *Context, PPPOE_CONFIG *Config);
EFI_STATUS PppoeSendPadr(PPPOE_CONTEXT *Context, PPPOE_CONFIG *Config);
EFI_STATUS PppoeSendPadt(PPPOE_CONTEXT *Context, const UINT8 SessionId[2]);
EFI_STATUS PPPOE_Send_Frame(PPPOE_CONTEXT *Context, PPPOE_FRAME *Frame);
VOID EFIAPI PppoeReceiveNotify(EFI_EVENT Event, VOID *Context);
VOID Receive_PPPOE_Frame(PPPOE_CONTEXT *Context, EFI_MANAGED_NETWORK_RECEIVE_DATA *Data);
VOID EFIAPI PppoeTimerNotify(EFI_EVENT Event, VOID *Context);
VOID PPPOETerminate(PPPOE_CONTEXT *Context);
UINT16 PppoeFrameLength(const PPPOE_FRAME *Frame);
// Posts a receive on an MNP child (the record goes to *Slot).
EFI_STATUS PppoePostReceive(PPPOE_CONTEXT *Context, EFI_MANAGED_NETWORK_PROTOCOL *Mnp, PPPOE_RECEIVE **Slot);
// Ends a posted receive: cancelled, its event closed, the record freed.
VOID PppoeEndReceive(PPPOE_CONTEXT *Context, PPPOE_RECEIVE **Slot);
// The watch of discovery frames during a session, started at the PADS.
VOID PppoeStartWatch(PPPOE_CONTEXT *Context);
VOID PppoeStopWatch(PPPOE_CONTEXT *Context);

// Ppp.cpp: the framework, the senders and the restart timer.
extern UINT8 gPppIdentifier;
extern UINT8 gPppChosenAuthentication;
EFI_STATUS PppEnvironmentInit(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context, PPPOE_CONFIG *Config);
VOID PppEnvironmentClearSecrets(PPP_PROTOCOL_LIST *List, BOOLEAN Chap);
PPP_PROTOCOL_NODE *PppFindNode(PPP_PROTOCOL_LIST *List, UINT16 Protocol);
LCP_SERVICE *PppLcp(PPP_PROTOCOL_LIST *List);
PAP_SERVICE *PppPap(PPP_PROTOCOL_LIST *List);
CHAP_SERVICE *PppChap(PPP_PROTOCOL_LIST *List);
IPCP_SERVICE *PppIpcp(PPP_PROTOCOL_LIST *List);
PPPOE_FRAME *PppBuildSessionFrame(PPP_PROTOCOL_LIST *List, const LCP_OPTIONS *Options, UINT16 PppLength,
                                  UINT16 Protocol);
VOID PppDispatch(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received);
EFI_STATUS CheckPppOutput(PPP_PROTOCOL_LIST *List, UINT8 Code);
EFI_STATUS LcpSendByCode(PPP_PROTOCOL_LIST *List, UINT8 Code);
EFI_STATUS LCP_Send_Config_Req(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp);
EFI_STATUS LCP_Send_Terminate_Req(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp);
EFI_STATUS LCP_Send_Terminate_Ack(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS LCP_Send_Code_Reject(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS LCP_Send_Protocol_Reject(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS LCP_Send_Echo_Reply(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS PPP_Send_Configure_Ack(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS PPP_Send_Configure_Nak(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS PPP_Send_Configure_Reject(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
// Appends to the Nak or Reject list; FALSE when it would not fit.
BOOLEAN PppAppendOption(UINT8 *List, UINT16 *Length, UINT16 Limit, const UINT8 *Option, UINTN Size);
// The bytes of the received packet (from its code) that the frame really
// holds: the PPP length, clamped by F3's checks already.
UINT16 PppReceivedLength(const PPPOE_RECEIVED *Received);
// A first request (the counters start again) and any later one (the
// timer starts again).
VOID PppRestartArm(PPP_RESTART_TIMER *Timer, BOOLEAN Terminating);
VOID PppRestartSent(PPP_RESTART_TIMER *Timer);
VOID PppRestartTick(PPP_PROTOCOL_LIST *List);
UINT8 PppNextIdentifier();

// Lcp.cpp.
VOID PPP_LCP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received);
EFI_STATUS LCP_Configure_Req_Check(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS LCP_Configure_Nak_Check(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
EFI_STATUS LCP_Configure_Reject_Check(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);
// Walks the options of a received Configure packet; FALSE when one is
// malformed (length below 2 or past the packet).
BOOLEAN PppOptionsWellFormed(const UINT8 *Options, UINTN Size);

// PppAuth.cpp.
EFI_STATUS PAP_Send_Authentication(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node);
VOID PPP_PAP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received);
VOID PPP_CHAP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received);
EFI_STATUS ChapSendResponse(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received);

// Ipcp.cpp.
VOID PPP_NCP_IP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received);
EFI_STATUS NCP_IP_Send_Config_Req(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node);

// PppoeLink.cpp: the members.
EFI_STATUS EFIAPI PPPOEInit(NET_PPPOE_PROTOCOL *This, EFI_HANDLE Card, PPPOE_CONTEXT **Context, PPPOE_CONFIG *Config);
EFI_STATUS EFIAPI PppoeDiscovery(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context);
EFI_STATUS EFIAPI PppoeSession(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context, EFI_IPv4_ADDRESS *Station,
                               EFI_IPv4_ADDRESS *DnsServer);
EFI_STATUS EFIAPI PPPOE_Stop(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context);
EFI_STATUS PublishPppoeSessionData(PPPOE_CONTEXT *Context);
