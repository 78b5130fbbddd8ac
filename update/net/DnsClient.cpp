// The DNS client: one A/IN query over UDP4 to port 53; the answer's
// address becomes the shared remote address.
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/CpuLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/Rng.h"
#include "update/DebugChannel.h"
#include "update/net/DnsClient.h"
#include "update/net/NetInterfaces.h"

// The index server's host name: a build setting.
#ifndef KOVA_INDEX_SERVER_HOST
#define KOVA_INDEX_SERVER_HOST "index.update.test"
#endif

namespace {

// Resolves a host name to an IPv4 address with one DNS question over UDP. DNSInit allocates the
// context and copies the addresses it needs from gNetShared, and DNSConnect opens and configures a
// UDP child on the card. Both lookup calls then go through Resolve, which builds the query, sends
// it, waits for one datagram and has DnsCheckResponse judge it. The address is not returned but
// stored in gNetShared.Remote, where the HTTP client's TCP configuration takes it. The order
// matters: Resolve refuses a pack whose UDP child is not open.
constexpr UINT16 kDnsPort = 53;
constexpr UINT8 kDnsTtl = 64;
constexpr UINT64 kDnsWait = 100000000;  // 10 s in 100 ns units
constexpr UINT16 kTypeA = 1;
constexpr UINT16 kClassIn = 1;
constexpr UINTN kHeaderSize = 12;

// The notifies run at TPL_CALLBACK and only set a flag that WaitUdp polls. The pack comes as event
// context, but the timeout flag is shared, so only one wait at a time can use it.
VOID EFIAPI UdpTransmitNotify(EFI_EVENT, VOID *Context) { static_cast<UDP4_PACK *>(Context)->TransmitDone = 1; }
VOID EFIAPI UdpReceiveNotify(EFI_EVENT, VOID *Context) { static_cast<UDP4_PACK *>(Context)->ReceiveDone = 1; }
VOID EFIAPI UdpTimeoutNotify(EFI_EVENT, VOID *) { gNetShared.UdpTimeout = 1; }

UINT16 Read16(const UINT8 *P) { return static_cast<UINT16>((P[0] << 8) | P[1]); }

// Random bits for the transaction id: the RNG protocol when there is one,
// else the time-stamp counter, mixed.
UINT16 TransactionId() {
  EFI_RNG_PROTOCOL *Rng = NULL;
  UINT16 Id = 0;
  // A missing protocol and a failed GetRNG both fall through to the counter; what GetRNG may have
  // left in Id is then not used.
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiRngProtocolGuid, NULL, reinterpret_cast<VOID **>(&Rng))) && Rng != NULL &&
      !EFI_ERROR(Rng->GetRNG(Rng, NULL, sizeof(Id), reinterpret_cast<UINT8 *>(&Id)))) {
    return Id;
  }
  UINT64 X = AsmReadTsc() ^ (static_cast<UINT64>(NetRandom32()) << 21);
  // SplitMix64's finalizer.
  X += 0x9E3779B97F4A7C15ULL;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
  X ^= X >> 31;
  // Folds the four 16-bit parts of X together, so each part of the mixed value has a say in the
  // id.
  return static_cast<UINT16>(X ^ (X >> 16) ^ (X >> 32) ^ (X >> 48));
}

// Undoes OpenUdp4Child in reverse: first the BY_DRIVER open, with the same agent and controller
// handles, then the child. Each field is cleared once released, so a second call does nothing.
VOID CloseUdp4Child(DNS_CONTEXT *Context, UDP4_PACK *Pack) {
  if (Pack->Udp4 != NULL) {
    gBS->CloseProtocol(Pack->ChildHandle, &gEfiUdp4ProtocolGuid, Context->ImageHandle, Pack->ChildHandle);
    Pack->Udp4 = NULL;
  }
  if (Pack->ChildHandle != NULL && Pack->ServiceBinding != NULL) {
    Pack->ServiceBinding->DestroyChild(Pack->ServiceBinding, Pack->ChildHandle);
    Pack->ChildHandle = NULL;
  }
}

EFI_STATUS OpenUdp4Child(DNS_CONTEXT *Context, UDP4_PACK *Pack) {
  EFI_STATUS Status = gBS->HandleProtocol(gNetShared.Card, &gEfiUdp4ServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&Pack->ServiceBinding));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // NULL asks CreateChild for a new handle; a leftover value would be taken as an existing handle
  // to install on.
  Pack->ChildHandle = NULL;
  Status = Pack->ServiceBinding->CreateChild(Pack->ServiceBinding, &Pack->ChildHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->OpenProtocol(Pack->ChildHandle, &gEfiUdp4ProtocolGuid, reinterpret_cast<VOID **>(&Pack->Udp4),
                             Context->ImageHandle, Pack->ChildHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Pack->Udp4 = NULL;
    CloseUdp4Child(Context, Pack);
  }
  return Status;
}

// Makes the two events and points the receive token at the pack's own buffer. If either event
// fails, the other is closed and the child destroyed, so DNSConnect can simply return.
EFI_STATUS InitUdp4InstanceData(DNS_CONTEXT *Context, UDP4_PACK *Pack) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Pack->TransmitNotify, Pack,
                                       &Pack->TransmitToken.Event);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Pack->ReceiveNotify, Pack, &Pack->ReceiveToken.Event);
    if (EFI_ERROR(Status)) {
      gBS->CloseEvent(Pack->TransmitToken.Event);
    }
  }
  if (EFI_ERROR(Status)) {
    NetDebugPrint("InitializeInstanceData() error, close events\n");
    CloseUdp4Child(Context, Pack);
    return Status;
  }
  Pack->ReceiveData.FragmentCount = 1;
  Pack->ReceiveData.DataLength = sizeof(Pack->Fragment);
  Pack->ReceiveData.FragmentTable[0].FragmentLength = sizeof(Pack->Fragment);
  Pack->ReceiveData.FragmentTable[0].FragmentBuffer = Pack->Fragment;
  Pack->ReceiveToken.Packet.RxData = &Pack->ReceiveData;
  Pack->ReceiveToken.Status = EFI_NOT_READY;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureUdp4Instance(DNS_CONTEXT *Context, UDP4_PACK *Pack) {
  EFI_UDP4_CONFIG_DATA *C = Context->Config;
  // The zeroed record leaves StationPort 0, so the driver picks a local port, and
  // UseDefaultAddress FALSE, so the station address and mask set below are the ones used.
  ZeroMem(C, sizeof(*C));
  C->AcceptBroadcast = TRUE;
  C->AllowDuplicatePort = TRUE;
  C->TimeToLive = kDnsTtl;
  C->StationAddress = Pack->Station;
  C->SubnetMask = Pack->SubnetMask;
  // A remote address ties the instance to this server: it is the default destination, and
  // datagrams from other hosts are not delivered.
  C->RemoteAddress = Pack->DnsServer;
  C->RemotePort = Pack->RemotePort;
  EFI_STATUS Status = Pack->Udp4->Configure(Pack->Udp4, C);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("UDP Configure Fail\n");
    return Status;
  }
  Pack->Session->SourceAddress = Pack->Station;
  Pack->Session->DestinationAddress = Pack->DnsServer;
  Pack->Session->DestinationPort = Pack->RemotePort;
  return EFI_SUCCESS;
}

// Link must not be NULL, which DNSConnect checks. FillLink copies the lease's router as it stands,
// so a zero gateway is passed over here instead of being given to the driver. The first refused
// route ends the loop; those entered before it stay.
EFI_STATUS DnsAddRoutes(DNS_CONTEXT *Context, UDP4_PACK *Pack) {
  EFI_IP4_IPCONFIG_DATA *Link = Context->Link;
  for (UINT32 K = 0; Link->RouteTable != NULL && K < Link->RouteTableSize; K++) {
    EFI_IP4_ROUTE_TABLE *R = &Link->RouteTable[K];
    const UINT8 *G = R->GatewayAddress.Addr;
    if ((G[0] | G[1] | G[2] | G[3]) == 0) {
      continue;
    }
    EFI_STATUS Status = Pack->Udp4->Routes(Pack->Udp4, FALSE, &R->SubnetAddress, &R->SubnetMask, &R->GatewayAddress);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("Udp Add Route Fail, Status = %r\n", Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Waits until Done is set or the token leaves EFI_NOT_READY, at most 10 s.
EFI_STATUS WaitUdp(UDP4_PACK *Pack, volatile UINT8 *Done, const volatile EFI_STATUS *TokenStatus) {
  EFI_EVENT Timer = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UdpTimeoutNotify, NULL, &Timer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Cleared before the timer is armed, so that a timeout left from an earlier wait cannot end this
  // one.
  gNetShared.UdpTimeout = 0;
  gBS->SetTimer(Timer, TimerPeriodic, kDnsWait);
  Status = EFI_SUCCESS;
  // Either sign ends the loop, the notify's flag or a token status other than EFI_NOT_READY.
  // Callers therefore have to reset both before they post the token.
  while (*Done == 0 && *TokenStatus == EFI_NOT_READY) {
    if (gNetShared.UdpTimeout != 0) {
      gNetShared.UdpTimeout = 0;
      Status = EFI_TIMEOUT;
      break;
    }
    Pack->Udp4->Poll(Pack->Udp4);
  }
  gBS->SetTimer(Timer, TimerCancel, 0);
  gBS->CloseEvent(Timer);
  return Status;
}

EFI_STATUS DNSTransmit(UDP4_PACK *Pack, UINT8 *Query, UINT32 Length) {
  Pack->TransmitData.UdpSessionData = Pack->Session;
  // NULL leaves the gateway to the instance's route table, which DnsAddRoutes filled.
  Pack->TransmitData.GatewayAddress = NULL;
  Pack->TransmitData.DataLength = Length;
  Pack->TransmitData.FragmentCount = 1;
  Pack->TransmitData.FragmentTable[0].FragmentLength = Length;
  Pack->TransmitData.FragmentTable[0].FragmentBuffer = Query;
  Pack->TransmitToken.Packet.TxData = &Pack->TransmitData;
  Pack->TransmitToken.Status = EFI_NOT_READY;
  Pack->TransmitDone = 0;
  EFI_STATUS Status = Pack->Udp4->Transmit(Pack->Udp4, &Pack->TransmitToken);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WaitUdp(Pack, &Pack->TransmitDone, &Pack->TransmitToken.Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Pack->TransmitDone = 0;
  // The finished wait only says that the token completed; whether the datagram was sent is in the
  // token's status.
  return Pack->TransmitToken.Status;
}

EFI_STATUS UDPReceive(UDP4_PACK *Pack) {
  Pack->ReceiveToken.Status = EFI_NOT_READY;
  // On arrival the driver puts a pointer to its own record here, so the field is set back before
  // each receive.
  Pack->ReceiveToken.Packet.RxData = &Pack->ReceiveData;
  Pack->ReceiveDone = 0;
  EFI_STATUS Status = Pack->Udp4->Receive(Pack->Udp4, &Pack->ReceiveToken);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("DNSReceive failed: %r\n", Status);
    return Status;
  }
  Status = WaitUdp(Pack, &Pack->ReceiveDone, &Pack->ReceiveToken.Status);
  if (EFI_ERROR(Status)) {
    // The posted receive must not complete into a reused token later.
    Pack->Udp4->Cancel(Pack->Udp4, &Pack->ReceiveToken);
  }
  return Status;
}

// Builds the query for the dotted Host: EFI_INVALID_PARAMETER when a
// label is empty or longer than the label limit or the query would pass
// its limit.
EFI_STATUS BuildQuery(const CHAR8 *Host, UINT16 Id, UINT8 *Query, UINTN *QueryLength, UINTN *NameLength) {
  UINTN At = kHeaderSize;
  Query[0] = static_cast<UINT8>(Id >> 8);
  Query[1] = static_cast<UINT8>(Id);
  // Of the flags only RD is set, which asks the server to resolve recursively. Below follow a
  // question count of 1 and zero for the other counts.
  Query[2] = 0x01;
  Query[3] = 0x00;
  Query[4] = 0;
  Query[5] = 1;
  for (UINTN K = 6; K < kHeaderSize; K++) {
    Query[K] = 0;
  }
  const CHAR8 *P = Host;
  for (;;) {
    // For index.update.test At goes 12, 18, 25, 30: the name takes 18 bytes, and the closing zero,
    // QTYPE and QCLASS bring the query to 35. An empty host, or a name ending in a dot, comes to a
    // label of length 0 and is refused.
    UINTN Label = 0;
    while (P[Label] != '\0' && P[Label] != '.') {
      Label++;
      // A label of at most 31 also keeps the two top bits of its length byte clear; set, they
      // would mark a compression pointer.
      if (Label > kDnsMaxLabel) {
        return EFI_INVALID_PARAMETER;
      }
    }
    // Length byte, label, and still room for the zero and QTYPE/QCLASS.
    if (Label == 0 || At + 1 + Label + 1 + 4 > kDnsMaxQuery) {
      return EFI_INVALID_PARAMETER;
    }
    Query[At++] = static_cast<UINT8>(Label);
    CopyMem(Query + At, P, Label);
    At += Label;
    P += Label;
    if (*P == '\0') {
      break;
    }
    P++;
  }
  *NameLength = At - kHeaderSize;
  Query[At++] = 0;
  Query[At++] = 0;
  Query[At++] = kTypeA;
  Query[At++] = 0;
  Query[At++] = kClassIn;
  *QueryLength = At;
  return EFI_SUCCESS;
}

EFI_STATUS Resolve(DNS_CONTEXT *Context, const CHAR8 *Host) {
  if (Context == NULL || Host == NULL || Context->Pack == NULL || Context->Pack->Udp4 == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UDP4_PACK *Pack = Context->Pack;
  UINT8 Query[kDnsMaxQuery];
  UINTN QueryLength = 0;
  UINTN NameLength = 0;
  Context->TransactionId = TransactionId();
  EFI_STATUS Status = BuildQuery(Host, Context->TransactionId, Query, &QueryLength, &NameLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DNSTransmit(Pack, Query, static_cast<UINT32>(QueryLength));
  if (EFI_ERROR(Status)) {
    NetDebugPrint("DNSTransmit Fail\n");
    return Status;
  }
  Status = UDPReceive(Pack);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("DNS Receive Fail: %r\n", Status);
    return Status;
  }
  if (Pack->ReceiveDone == 0) {
    return Status;
  }
  Pack->ReceiveDone = 0;
  Status = Pack->ReceiveToken.Status;
  EFI_UDP4_RECEIVE_DATA *Rx = Pack->ReceiveToken.Packet.RxData;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Stays 1 unless an address is found. That value lacks the error bit, so EFI_ERROR is false for
  // it; a comparison with EFI_SUCCESS is what tells a failed lookup.
  EFI_STATUS Result = 1;
  if (Rx != NULL && Rx->FragmentCount >= 1 && Rx->FragmentTable[0].FragmentBuffer != NULL) {
    const UINT8 *Answer = static_cast<const UINT8 *>(Rx->FragmentTable[0].FragmentBuffer);
    UINTN Length = Rx->FragmentTable[0].FragmentLength;
    if (Rx->DataLength < Length) {
      Length = Rx->DataLength;
    }
    // Compares the high byte of the id only; DnsCheckResponse compares the low byte, after its own
    // check that a whole header has come.
    if (Length < 1 || Answer[0] != Query[0]) {
      NetDebugPrint("Transaction ID wrong!\n");
    } else {
      Result = DnsCheckResponse(Query, NameLength, Answer, Length);
    }
  }
  // The driver's buffer goes back once the answer was read.
  if (Rx != NULL && Rx != &Pack->ReceiveData && Rx->RecycleSignal != NULL) {
    gBS->SignalEvent(Rx->RecycleSignal);
  }
  // Once recycled, the driver's record may be reused or freed, so the token must not go on
  // pointing to it.
  Pack->ReceiveToken.Packet.RxData = &Pack->ReceiveData;
  return Result;
}

}  // namespace

// Packs 255 minus the hour, the day, the minute and the second into one byte each, then mixes in
// year and nanoseconds; hour 10 gives a top byte of 245. Two calls within one clock tick give the
// same value, which is why TransactionId adds the time-stamp counter.
UINT32 NetRandom32() {
  EFI_TIME Time;
  // If the clock gives nothing, the fields stay zero and the result is 0xFF000000.
  ZeroMem(&Time, sizeof(Time));
  gRT->GetTime(&Time, NULL);
  UINT32 Clock = (static_cast<UINT32>(255 - Time.Hour) << 24) | (static_cast<UINT32>(Time.Day) << 16) |
                 (static_cast<UINT32>(Time.Minute) << 8) | Time.Second;
  return Clock ^ (static_cast<UINT32>(Time.Year) << 7) ^ Time.Nanosecond;
}

// A name in the answer at At: labels ending in a zero byte, or ending in
// a compression pointer. Returns the offset after the name as written
// there, or 0 when it runs past the end.
UINTN DnsSkipName(const UINT8 *Answer, UINTN Length, UINTN At) {
  // Pointers are not followed, so each round moves At forward. 0 can stand for failure because a
  // name that was read ends at offset 1 or later.
  for (UINTN Hops = 0; Hops < 128; Hops++) {
    if (At >= Length) {
      return 0;
    }
    UINT8 L = Answer[At];
    // A pointer takes two bytes and closes the name: C0 0C at offset 35 gives 37.
    if ((L & 0xC0) == 0xC0) {
      return At + 2 <= Length ? At + 2 : 0;
    }
    // Top bits 01 or 10 mean neither a label nor a pointer, so the name fails.
    if ((L & 0xC0) != 0) {
      return 0;
    }
    if (L == 0) {
      return At + 1;
    }
    At += 1 + static_cast<UINTN>(L);
  }
  return 0;
}

EFI_STATUS DnsCheckResponse(const UINT8 *Query, UINTN NameLength, const UINT8 *Answer, UINTN Length) {
  if (Length < kHeaderSize || Answer[1] != Query[1]) {
    NetDebugPrint("Transaction ID wrong!\n");
    return 1;
  }
  // The flag test as the module has always made it: QR or RD, and RA.
  if ((Answer[2] & 0x81) == 0 || (Answer[3] & 0x80) == 0) {
    NetDebugPrint("Query error: not standard query!\n");
    return 1;
  }
  if (Answer[4] != Query[4] || Answer[5] != Query[5]) {
    NetDebugPrint("question count wrong!\n");
    return 1;
  }
  UINTN Count = Answer[7];
  // The question must come back byte for byte, closing zero included, so letter case counts too.
  // The length test comes first and also covers the four QTYPE and QCLASS bytes behind the name.
  if (kHeaderSize + NameLength + 1 + 4 > Length ||
      CompareMem(Answer + kHeaderSize, Query + kHeaderSize, NameLength + 1) != 0) {
    NetDebugPrint("question query wrong!\n");
    return 1;
  }
  UINTN At = kHeaderSize + NameLength + 1;
  if (Answer[At + 1] != kTypeA && Answer[At + 3] != kClassIn) {
    NetDebugPrint("Not Type A,Class IN!\n");
    return 1;
  }
  At += 4;
  for (UINTN K = 0; K < Count; K++) {
    At = DnsSkipName(Answer, Length, At);
    // Ten fixed bytes follow the name: type 2, class 2, time to live 4, data length 2. After a
    // 35-byte question and a pointer as name, the type is at 37, the data length at 45 and the
    // address at 47 to 50, so 51 bytes are needed.
    if (At == 0 || At + 10 > Length) {
      break;
    }
    UINT16 Type = Read16(Answer + At);
    UINT16 Class = Read16(Answer + At + 2);
    UINT16 RdLength = Read16(Answer + At + 8);
    At += 10;
    if (At + RdLength > Length) {
      break;
    }
    // The first A record wins. Other records, such as a CNAME in front of it, are stepped over by
    // their data length.
    if (Type == kTypeA && Class == kClassIn && RdLength == 4) {
      CopyMem(gNetShared.Remote.Addr, Answer + At, 4);
      NetDebugPrint("RemoteIP = %d.%d.%d.%d\n", Answer[At], Answer[At + 1], Answer[At + 2], Answer[At + 3]);
      return 0;
    }
    At += RdLength;
  }
  NetDebugPrint("no IP answer!\n");
  return 1;
}

EFI_STATUS EFIAPI DNSInit(NET_DNS_PROTOCOL *This, DNS_CONTEXT **Context, EFI_IPv4_ADDRESS SubnetMask) {
  if (This == NULL || Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *C = static_cast<DNS_CONTEXT *>(AllocateZeroPool(sizeof(DNS_CONTEXT)));
  auto *Pack = static_cast<UDP4_PACK *>(AllocateZeroPool(sizeof(UDP4_PACK)));
  auto *Session = static_cast<EFI_UDP4_SESSION_DATA *>(AllocateZeroPool(sizeof(EFI_UDP4_SESSION_DATA)));
  auto *Config = static_cast<EFI_UDP4_CONFIG_DATA *>(AllocateZeroPool(sizeof(EFI_UDP4_CONFIG_DATA)));
  if (C == NULL || Pack == NULL || Session == NULL || Config == NULL) {
    NetDebugPrint("Allocate memory fail\n");
    FreePool(C);
    FreePool(Pack);
    FreePool(Session);
    FreePool(Config);
    return EFI_OUT_OF_RESOURCES;
  }
  Pack->TransmitNotify = UdpTransmitNotify;
  Pack->ReceiveNotify = UdpReceiveNotify;
  Pack->Session = Session;
  // Copied now, so gNetShared must hold both addresses before DNSInit; a later change there does
  // not reach this pack.
  Pack->Station = gNetShared.Station;
  Pack->DnsServer = gNetShared.DnsServer;
  Pack->SubnetMask = SubnetMask;
  Pack->RemotePort = kDnsPort;
  C->Pack = Pack;
  C->Config = Config;
  C->ImageHandle = This->ImageHandle;
  C->Handle = This->Handle;
  *Context = C;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DNSConnect(NET_DNS_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link,
                             DNS_CONTEXT *Context) {
  if (Card == NULL) {
    return EFI_ABORTED;
  }
  if (Context == NULL || Context->Pack == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UDP4_PACK *Pack = Context->Pack;
  Context->Link = Link;
  gNetShared.Card = Card;
  EFI_STATUS Status = OpenUdp4Child(Context, Pack);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InitUdp4InstanceData(Context, Pack);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ConfigureUdp4Instance(Context, Pack);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Routes are entered after Configure, since the driver refuses them on an instance that has no
  // configuration.
  if (Link != NULL) {
    Status = DnsAddRoutes(Context, Pack);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Reads back the local port the driver picked, because the session data names the source port of
  // the datagrams sent.
  Status = Pack->Udp4->GetModeData(Pack->Udp4, Context->Config, NULL, NULL, NULL);
  if (!EFI_ERROR(Status)) {
    Pack->Session->SourcePort = Context->Config->StationPort;
  }
  return Status;
}

EFI_STATUS EFIAPI DNS_GetIPbyName(NET_DNS_PROTOCOL *This, DNS_CONTEXT *Context, const CHAR8 *HostName) {
  return Resolve(Context, HostName);
}

EFI_STATUS EFIAPI DNS_GetIdxIPbyName(NET_DNS_PROTOCOL *This, DNS_CONTEXT *Context) {
  return Resolve(Context, KOVA_INDEX_SERVER_HOST);
}
