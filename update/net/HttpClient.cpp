// The HTTP client and the download.
#include "update/net/HttpClient.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "update/DebugChannel.h"
#include "update/UpdateImage.h"

namespace {

// Fetches files by HTTP GET over a TCP child on the network card. HTTPInit makes the packs and
// HTTPConnect opens and connects the child. GET_Idx and Download_File both run Exchange, which
// builds the request in gNetShared.Request, sends it, lets HTTP_RecieveFile collect the response,
// and connects once more if the old connection gave no byte. A body is handed on only from a 200
// response that states its length. Driver events set flags in the pack, and the waiting loops poll
// the driver until they see them. HTTPDisconnect closes the connection and the child.
constexpr UINT16 kHttpPort = 80;
constexpr UINT8 kHttpTtl = 128;
constexpr UINT32 kTcpBufferSize = 65535;
constexpr UINT32 kSynBacklog = 5;
constexpr UINT32 kConnectionTimeout = 15;
constexpr UINT32 kDataRetries = 12;
constexpr UINT32 kFinTimeout = 2;
constexpr UINT32 kTimeWaitTimeout = 1;
constexpr UINT32 kKeepAliveProbes = 6;
constexpr UINT32 kKeepAliveTime = 7200;
constexpr UINT32 kKeepAliveInterval = 30;
constexpr UINTN kIpv4TextLimit = 127;
// Counts Poll calls, not time; it bounds how long Drop waits for a close.
constexpr UINTN kClosePolls = 100000;

// The notifies run at TPL_CALLBACK and mark the pack they get as event context; the loop that
// posted the token watches for the mark.
VOID EFIAPI TcpConnectNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->ConnectDone = 1; }
VOID EFIAPI TcpTransmitNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->TransmitDone = 1; }
VOID EFIAPI TcpReceiveNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->ReceiveDone = 1; }
VOID EFIAPI TcpCloseNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->CloseDone = 1; }
VOID EFIAPI TcpDataConnectNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->ConnectDone = 1; }
VOID EFIAPI TcpDataTransmitNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->TransmitDone = 1; }
VOID EFIAPI TcpDataReceiveNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->ReceiveDone = 1; }
VOID EFIAPI TcpDataCloseNotify(EFI_EVENT, VOID *C) { static_cast<TCP4_PACK *>(C)->CloseDone = 1; }
// The idle flag is shared and belongs to no pack, so only one receive at a time can use it.
VOID EFIAPI TcpIdleNotify(EFI_EVENT, VOID *) { gNetShared.TcpTimeout = 1; }

// The module works on the pack the last HTTPInit made.
TCP4_PACK *gCommandPack = NULL;

// The zeroed memory matters: Tcp4, ChildHandle, Buffer and the events start as NULL, which the
// closing routines take as nothing to release. Returns NULL when memory is short.
TCP4_PACK *NewPack(EFI_IPv4_ADDRESS Station, EFI_IPv4_ADDRESS Mask, BOOLEAN Data) {
  auto *P = static_cast<TCP4_PACK *>(AllocateZeroPool(sizeof(TCP4_PACK)));
  if (P == NULL) {
    return NULL;
  }
  P->ConnectNotify = Data ? TcpDataConnectNotify : TcpConnectNotify;
  P->TransmitNotify = Data ? TcpDataTransmitNotify : TcpTransmitNotify;
  P->ReceiveNotify = Data ? TcpDataReceiveNotify : TcpReceiveNotify;
  P->CloseNotify = Data ? TcpDataCloseNotify : TcpCloseNotify;
  P->RemotePort = kHttpPort;
  P->Station = Station;
  P->SubnetMask = Mask;
  return P;
}

// Clears each handle it closes, so it can run after a partial set-up or twice, and a reconnect
// starts from NULL.
VOID CloseEvents(TCP4_PACK *P) {
  EFI_EVENT *Events[] = {&P->ConnectToken.CompletionToken.Event, &P->TransmitToken.CompletionToken.Event,
                         &P->ReceiveToken.CompletionToken.Event, &P->CloseToken.CompletionToken.Event};
  for (EFI_EVENT *E : Events) {
    if (*E != NULL) {
      gBS->CloseEvent(*E);
      *E = NULL;
    }
  }
}

// Closes the BY_DRIVER open before it destroys the child. A failure is printed and the rest still
// done; the status returned is that of the last step taken. Connected ends up FALSE, which makes
// Exchange open a new connection.
EFI_STATUS CloseTcp4Child(HTTP_CONTEXT *Context, TCP4_PACK *P) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (P->Tcp4 != NULL) {
    Status = gBS->CloseProtocol(P->ChildHandle, &gEfiTcp4ProtocolGuid, Context->ImageHandle, P->ChildHandle);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("gBS->CloseProtocol(Tcp4) = %r\n", Status);
    }
    P->Tcp4 = NULL;
  }
  if (P->ChildHandle != NULL && P->ServiceBinding != NULL) {
    Status = P->ServiceBinding->DestroyChild(P->ServiceBinding, P->ChildHandle);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("TcpSb->DestroyChild() = %r\n", Status);
    }
    P->ChildHandle = NULL;
  }
  P->Connected = FALSE;
  return Status;
}

EFI_STATUS OpenTcp4Child(HTTP_CONTEXT *Context, TCP4_PACK *P) {
  EFI_STATUS Status = gBS->HandleProtocol(gNetShared.Card, &gEfiTcp4ServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&P->ServiceBinding));
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Locate Tcp4 Binding Protocol Fail\n");
    return Status;
  }
  P->ChildHandle = NULL;
  Status = P->ServiceBinding->CreateChild(P->ServiceBinding, &P->ChildHandle);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Create Tcp Instance Fail\n");
    return Status;
  }
  Status = gBS->OpenProtocol(P->ChildHandle, &gEfiTcp4ProtocolGuid, reinterpret_cast<VOID **>(&P->Tcp4),
                             Context->ImageHandle, P->ChildHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Open Tcp Protocol Fail\n");
    P->Tcp4 = NULL;
    CloseTcp4Child(Context, P);
  }
  return Status;
}

EFI_STATUS InitTcp4InstanceData(HTTP_CONTEXT *Context, TCP4_PACK *P) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P->ConnectNotify, P,
                                       &P->ConnectToken.CompletionToken.Event);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P->TransmitNotify, P,
                              &P->TransmitToken.CompletionToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P->ReceiveNotify, P,
                              &P->ReceiveToken.CompletionToken.Event);
  }
  // A reconnect keeps the buffer of the earlier connection. The extra byte holds the zero that
  // HTTP_RecieveFile writes behind a full segment.
  if (!EFI_ERROR(Status) && P->Buffer == NULL) {
    P->Buffer = static_cast<UINT8 *>(AllocateZeroPool(kHttpReceiveSize + 1));
    if (P->Buffer == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P->CloseNotify, P, &P->CloseToken.CompletionToken.Event);
  }
  // Events not made yet are still NULL, so this one path undoes a failure at any step, child
  // included, and Connect can just return.
  if (EFI_ERROR(Status)) {
    FreePool(P->Buffer);
    P->Buffer = NULL;
    CloseEvents(P);
    CloseTcp4Child(Context, P);
    return Status;
  }
  P->TransmitData.Push = TRUE;
  P->ReceiveData.DataLength = kHttpReceiveSize;
  P->ReceiveData.FragmentCount = 1;
  P->ReceiveData.FragmentTable[0].FragmentLength = kHttpReceiveSize;
  P->ReceiveData.FragmentTable[0].FragmentBuffer = P->Buffer;
  P->ReceiveToken.Packet.RxData = &P->ReceiveData;
  P->ReceiveToken.CompletionToken.Status = EFI_NOT_READY;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureTcp4Instance(HTTP_CONTEXT *Context, TCP4_PACK *P) {
  if (Context->TcpConfig == NULL) {
    Context->TcpConfig = static_cast<EFI_TCP4_CONFIG_DATA *>(AllocateZeroPool(sizeof(EFI_TCP4_CONFIG_DATA)));
    EFI_TCP4_OPTION *Option = static_cast<EFI_TCP4_OPTION *>(AllocateZeroPool(sizeof(EFI_TCP4_OPTION)));
    if (Context->TcpConfig == NULL || Option == NULL) {
      FreePool(Option);
      return EFI_OUT_OF_RESOURCES;
    }
    Context->TcpConfig->ControlOption = Option;
  }
  EFI_TCP4_CONFIG_DATA *C = Context->TcpConfig;
  EFI_TCP4_OPTION *O = C->ControlOption;
  C->TypeOfService = 0;
  C->TimeToLive = kHttpTtl;
  C->AccessPoint.UseDefaultAddress = FALSE;
  C->AccessPoint.StationAddress = P->Station;
  C->AccessPoint.SubnetMask = P->SubnetMask;
  C->AccessPoint.StationPort = 0;
  // Read at each connection, so a reconnect goes to whatever address is stored by then.
  // DnsCheckResponse is where a lookup stores it, so the lookup belongs before HTTPConnect.
  C->AccessPoint.RemoteAddress = gNetShared.Remote;
  C->AccessPoint.RemotePort = P->RemotePort;
  // Marks an active open; the driver accepts Connect only on such an instance. Station port 0
  // above lets it pick the local port.
  C->AccessPoint.ActiveFlag = TRUE;
  ZeroMem(O, sizeof(*O));
  O->ReceiveBufferSize = kTcpBufferSize;
  O->SendBufferSize = kTcpBufferSize;
  O->MaxSynBackLog = kSynBacklog;
  // The timeouts and the keep-alive time and interval are in seconds.
  O->ConnectionTimeout = kConnectionTimeout;
  O->DataRetries = kDataRetries;
  O->FinTimeout = kFinTimeout;
  O->TimeWaitTimeout = kTimeWaitTimeout;
  O->KeepAliveProbes = kKeepAliveProbes;
  O->KeepAliveTime = kKeepAliveTime;
  O->KeepAliveInterval = kKeepAliveInterval;
  O->EnableNagle = TRUE;
  EFI_STATUS Status = P->Tcp4->Configure(P->Tcp4, C);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("TCP Configure Fail\n");
  }
  return Status;
}

// Follows the same rule as DnsAddRoutes: a route with a zero gateway is skipped, and the first
// refusal ends the loop and fails the connection. Link must not be NULL; Connect checks it.
EFI_STATUS HttpAddRoutes(HTTP_CONTEXT *Context, TCP4_PACK *P) {
  EFI_IP4_IPCONFIG_DATA *Link = Context->Link;
  for (UINT32 K = 0; Link->RouteTable != NULL && K < Link->RouteTableSize; K++) {
    EFI_IP4_ROUTE_TABLE *R = &Link->RouteTable[K];
    const UINT8 *G = R->GatewayAddress.Addr;
    if ((G[0] | G[1] | G[2] | G[3]) == 0) {
      continue;
    }
    EFI_STATUS Status = P->Tcp4->Routes(P->Tcp4, FALSE, &R->SubnetAddress, &R->SubnetMask, &R->GatewayAddress);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("TCP Add Route Fail, Status = %r\n", Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The child, its events and the connection, on the shared card.
EFI_STATUS Connect(HTTP_CONTEXT *Context, TCP4_PACK *P) {
  EFI_STATUS Status = OpenTcp4Child(Context, P);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InitTcp4InstanceData(Context, P);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ConfigureTcp4Instance(Context, P);
  if (!EFI_ERROR(Status) && Context->Link != NULL) {
    Status = HttpAddRoutes(Context, P);
  }
  if (!EFI_ERROR(Status)) {
    // Flag and status are reset before the token is posted; a reset afterwards could wipe out a
    // completion that had already come.
    P->ConnectDone = 0;
    P->ConnectToken.CompletionToken.Status = EFI_NOT_READY;
    Status = P->Tcp4->Connect(P->Tcp4, &P->ConnectToken);
    if (!EFI_ERROR(Status)) {
      // Ends only with the notify; the connection timeout set in the options is what makes the
      // driver give up on a silent server.
      while (P->ConnectDone == 0) {
        P->Tcp4->Poll(P->Tcp4);
      }
      P->ConnectDone = 0;
      Status = P->ConnectToken.CompletionToken.Status;
    }
    if (EFI_ERROR(Status)) {
      NetDebugPrint("Connect to Server Fail\n");
    }
  }
  // Whichever step failed, the pack is left without events and child, so another Connect can start
  // on it.
  if (EFI_ERROR(Status)) {
    CloseEvents(P);
    CloseTcp4Child(Context, P);
    return Status;
  }
  P->Connected = TRUE;
  return EFI_SUCCESS;
}

// Closes the connection and the child (after a failure or at the end).
VOID Drop(HTTP_CONTEXT *Context, TCP4_PACK *P, BOOLEAN Abort) {
  if (P->Tcp4 != NULL && P->Connected) {
    P->CloseDone = 0;
    P->CloseToken.AbortOnClose = Abort;
    P->CloseToken.CompletionToken.Status = EFI_NOT_READY;
    if (!EFI_ERROR(P->Tcp4->Close(P->Tcp4, &P->CloseToken))) {
      // Bounded, so a peer that never answers the close cannot hold up the reconnect.
      for (UINTN K = 0; K < kClosePolls && P->CloseDone == 0; K++) {
        P->Tcp4->Poll(P->Tcp4);
      }
    }
  }
  if (P->Tcp4 != NULL) {
    // Configuring with NULL resets the instance and drops what is still pending, before the events
    // those tokens use are closed.
    P->Tcp4->Configure(P->Tcp4, NULL);
  }
  CloseEvents(P);
  CloseTcp4Child(Context, P);
}

EFI_STATUS HttpTransmit(TCP4_PACK *P) {
  UINTN Length = AsciiStrLen(gNetShared.Request);
  P->TransmitData.Push = TRUE;
  P->TransmitData.DataLength = static_cast<UINT32>(Length);
  P->TransmitData.FragmentCount = 1;
  P->TransmitData.FragmentTable[0].FragmentLength = static_cast<UINT32>(Length);
  P->TransmitData.FragmentTable[0].FragmentBuffer = gNetShared.Request;
  P->TransmitToken.Packet.TxData = &P->TransmitData;
  P->TransmitToken.CompletionToken.Status = EFI_NOT_READY;
  if (P->Tcp4 == NULL || !P->Connected) {
    return EFI_NOT_STARTED;
  }
  // The token is not waited for: the polling in HTTP_RecieveFile lets the driver finish sending.
  // Until then the text in gNetShared.Request has to stay unchanged.
  EFI_STATUS Status = P->Tcp4->Transmit(P->Tcp4, &P->TransmitToken);
  if (!EFI_ERROR(Status) && P->TransmitDone != 0) {
    P->TransmitDone = 0;
    return P->TransmitToken.CompletionToken.Status;
  }
  return Status;
}

// Printable ASCII without the space. HttpBuildRequest applies it to host and path, so neither can
// hold a space, CR or LF that would end its field or begin another header line.
BOOLEAN IsHeaderByte(CHAR8 C) { return C >= 0x21 && C <= 0x7E; }

CHAR8 Lower(CHAR8 C) { return C >= 'A' && C <= 'Z' ? static_cast<CHAR8>(C + ('a' - 'A')) : C; }

// Only Line is folded, so Name must be given in lower case. Both must end together: "content" does
// not match "content-length".
BOOLEAN NameIs(const CHAR8 *Line, UINTN NameLength, const CHAR8 *Name) {
  UINTN K = 0;
  for (; K < NameLength && Name[K] != '\0'; K++) {
    if (Lower(Line[K]) != Name[K]) {
      return FALSE;
    }
  }
  return K == NameLength && Name[K] == '\0';
}

// Whether the value (of Length bytes) holds Word, case folded.
BOOLEAN ValueHas(const CHAR8 *Value, UINTN Length, const CHAR8 *Word) {
  // Word, in lower case, is tried at each offset: in "gzip, Chunked" the word "chunked" is found
  // at 6. A value shorter than Word gives no round at all.
  UINTN W = AsciiStrLen(Word);
  for (UINTN K = 0; K + W <= Length; K++) {
    UINTN J = 0;
    while (J < W && Lower(Value[K + J]) == Word[J]) {
      J++;
    }
    if (J == W) {
      return TRUE;
    }
  }
  return FALSE;
}

// What HTTP_RecieveFile decides on. Length counts only with HaveLength set, which tells a body of
// 0 bytes from one of unknown size.
struct ResponseHead {
  UINTN Status;
  BOOLEAN HaveLength;
  UINT64 Length;
  BOOLEAN Refused;  // chunked, an encoding other than identity, a bad length
};

// The head up to its blank line (Size bytes, the blank line included).
BOOLEAN ParseHead(const CHAR8 *Head, UINTN Size, ResponseHead *Out) {
  ZeroMem(Out, sizeof(*Out));
  // "HTTP/1." digit, a space and three digits start the response.
  if (Size < 12 || CompareMem(Head, "HTTP/1.", 7) != 0 || Head[7] < '0' || Head[7] > '9' || Head[8] != ' ') {
    return FALSE;
  }
  for (UINTN K = 9; K < 12; K++) {
    if (Head[K] < '0' || Head[K] > '9') {
      return FALSE;
    }
    // Builds on the zero set by ZeroMem: for 200 the value goes 2, 20, 200.
    Out->Status = Out->Status * 10 + static_cast<UINTN>(Head[K] - '0');
  }
  // Passes over the status line first, so a colon in its reason text is not taken for a header.
  UINTN At = 0;
  while (At < Size && Head[At] != '\n') {
    At++;
  }
  At++;
  while (At < Size) {
    UINTN End = At;
    while (End < Size && Head[End] != '\n') {
      End++;
    }
    // Leaves the CR out of the value; a line that ends in LF alone is read as well. The blank line
    // has no colon and is ignored.
    UINTN LineEnd = End > At && Head[End - 1] == '\r' ? End - 1 : End;
    UINTN Colon = At;
    while (Colon < LineEnd && Head[Colon] != ':') {
      Colon++;
    }
    if (Colon < LineEnd) {
      const CHAR8 *Value = Head + Colon + 1;
      UINTN ValueLength = LineEnd - Colon - 1;
      while (ValueLength > 0 && (*Value == ' ' || *Value == '\t')) {
        Value++;
        ValueLength--;
      }
      UINTN NameLength = Colon - At;
      if (NameIs(Head + At, NameLength, "content-length")) {
        UINT64 Length = 0;
        for (UINTN K = 0; K < ValueLength && Value[K] >= '0' && Value[K] <= '9'; K++) {
          UINT64 Digit = static_cast<UINT64>(Value[K] - '0');
          // Tests before multiplying, so Length cannot wrap. At 1844674407370955161 a digit 5
          // still fits and gives the largest 64-bit value; for a digit 6 the bound is one lower
          // and the response is refused.
          if (Length > (~0ULL - Digit) / 10) {
            Out->Refused = TRUE;
            break;
          }
          Length = Length * 10 + Digit;
        }
        Out->HaveLength = TRUE;
        Out->Length = Length;
      } else if (NameIs(Head + At, NameLength, "transfer-encoding") && ValueHas(Value, ValueLength, "chunked")) {
        // The receiver stores the bytes as they come and could not take the chunk sizes out of
        // them.
        Out->Refused = TRUE;
      } else if (NameIs(Head + At, NameLength, "content-encoding") &&
                 !(ValueLength == 8 && ValueHas(Value, ValueLength, "identity"))) {
        // A length of 8 together with the word means the value is exactly "identity", in any
        // letter case.
        Out->Refused = TRUE;
      }
    }
    At = End + 1;
  }
  return TRUE;
}

// Sets *NothingReceived when the connection ended before the first byte
// of the response.
EFI_STATUS HTTP_RecieveFile(HTTP_CONTEXT *Context, UINT8 **Body, UINT64 *BodySize, BOOLEAN *NothingReceived) {
  TCP4_PACK *P = gCommandPack;
  *Body = NULL;
  *BodySize = 0;
  *NothingReceived = FALSE;
  if (P == NULL || P->Tcp4 == NULL || !P->Connected) {
    *NothingReceived = TRUE;
    return kHttpFailed;
  }
  auto *Head = static_cast<CHAR8 *>(AllocateZeroPool(kHttpMaxHeader));
  EFI_EVENT Idle = NULL;
  if (Head == NULL || EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TcpIdleNotify, NULL,
                                                 &Idle))) {
    FreePool(Head);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN HeadSize = 0;
  BOOLEAN InHead = TRUE;
  BOOLEAN Any = FALSE;
  UINT8 *Stored = NULL;
  UINT64 Length = 0;
  UINT64 Size = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  gNetShared.TcpTimeout = 0;
  // A one-shot timer, set anew whenever bytes arrive: it limits the silence between segments, not
  // the length of the whole download.
  gBS->SetTimer(Idle, TimerRelative, kHttpIdleTimeout);
  for (;;) {
    // The driver writes the received size into these fields, so they are restored each time;
    // otherwise the next receive would offer only as much room as the last segment filled.
    P->ReceiveData.DataLength = kHttpReceiveSize;
    P->ReceiveData.FragmentCount = 1;
    P->ReceiveData.FragmentTable[0].FragmentLength = kHttpReceiveSize;
    P->ReceiveData.FragmentTable[0].FragmentBuffer = P->Buffer;
    P->ReceiveToken.CompletionToken.Status = EFI_NOT_READY;
    P->ReceiveDone = 0;
    EFI_STATUS Status = P->Tcp4->Receive(P->Tcp4, &P->ReceiveToken);
    if (!EFI_ERROR(Status)) {
      while (P->ReceiveDone == 0 && gNetShared.TcpTimeout == 0) {
        P->Tcp4->Poll(P->Tcp4);
      }
      if (P->ReceiveDone == 0) {
        // Nothing for the idle time: the connection goes.
        P->Tcp4->Cancel(P->Tcp4, &P->ReceiveToken.CompletionToken);
        // Drop leaves Connected FALSE, so the next Exchange connects anew. NothingReceived stays
        // FALSE, so this request is not repeated.
        Drop(Context, P, TRUE);
        Result = EFI_TIMEOUT;
        NetDebugPrint("HTTP Receive Fail: %r\n", Result);
        break;
      }
      P->ReceiveDone = 0;
      Status = P->ReceiveToken.CompletionToken.Status;
    }
    if (Status == EFI_CONNECTION_FIN || Status == EFI_CONNECTION_RESET) {
      *NothingReceived = !Any;
      // After some bytes a close gives EFI_CONNECTION_FIN and a reset gives kHttpFailed. Before
      // the first byte the driver's status is passed on, and NothingReceived lets Exchange try
      // again.
      Result = Status == EFI_CONNECTION_FIN && (Any || !InHead) ? EFI_CONNECTION_FIN
                                                                 : (Any ? kHttpFailed : Status);
      NetDebugPrint("HTTP Receive Fail: %r\n", Status);
      break;
    }
    if (EFI_ERROR(Status)) {
      NetDebugPrint("HTTP Receive Fail: %r\n", Status);
      Result = kHttpFailed;
      break;
    }
    UINTN Got = P->ReceiveData.FragmentTable[0].FragmentLength;
    if (Got > kHttpReceiveSize) {
      Got = kHttpReceiveSize;
    }
    P->Buffer[Got] = 0;
    if (Got != 0) {
      Any = TRUE;
      gBS->SetTimer(Idle, TimerRelative, kHttpIdleTimeout);
    }
    const UINT8 *Segment = P->Buffer;
    UINTN BodyBytes = Got;
    if (InHead) {
      UINTN Before = HeadSize;
      // Bytes beyond the head's limit are not lost when the head ends in time, since the body is
      // taken from the receive buffer and not from Head.
      UINTN Take = Got < kHttpMaxHeader - HeadSize ? Got : kHttpMaxHeader - HeadSize;
      CopyMem(Head + HeadSize, Segment, Take);
      HeadSize += Take;
      // The blank line may be split over two segments, so the scan steps back three bytes. With
      // 100 bytes held that end in CR LF CR, and an LF arriving, it starts at 97 and End becomes
      // 101: one byte of the segment belongs to the head, the rest is body.
      UINTN From = Before >= 3 ? Before - 3 : 0;
      UINTN End = 0;
      for (UINTN K = From; K + 4 <= HeadSize; K++) {
        if (Head[K] == '\r' && Head[K + 1] == '\n' && Head[K + 2] == '\r' && Head[K + 3] == '\n') {
          End = K + 4;
          break;
        }
      }
      if (End == 0) {
        if (HeadSize == kHttpMaxHeader) {
          Result = kHttpFailed;
          break;
        }
        // The status line must start the response, also before its end.
        if (HeadSize >= 7 && CompareMem(Head, "HTTP/1.", 7) != 0) {
          Result = kHttpFailed;
          break;
        }
        continue;
      }
      ResponseHead R;
      // 200 is the only status accepted; a redirect or a partial response fails like an error
      // page.
      if (!ParseHead(Head, End, &R) || R.Status != 200 || R.Refused) {
        Result = kHttpFailed;
        break;
      }
      InHead = FALSE;
      // Tested before the allocation, so the length a server states cannot ask for more memory
      // than the cap.
      if (R.HaveLength && R.Length > kHttpDownloadCap) {
        Result = kHttpFailed;
        break;
      }
      if (!R.HaveLength) {
        // Nothing can complete such a body but the server's close.
        Length = ~0ULL;
      } else {
        Length = R.Length;
        // An empty body is a success with Body NULL and size 0; going on would mean waiting for
        // bytes that do not come.
        if (Length == 0) {
          Result = EFI_SUCCESS;
          break;
        }
        if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, static_cast<UINTN>(Length), reinterpret_cast<VOID **>(&Stored)))) {
          Stored = NULL;
        }
        if (Stored == NULL) {
          Result = EFI_OUT_OF_RESOURCES;
          break;
        }
      }
      Segment += End - Before;
      BodyBytes = Got - (End - Before);
      gNetShared.ProgressTotal = R.HaveLength ? Length : 0;
    }
    // Stored is NULL here when the response stated no length: its bytes are not kept, and reading
    // goes on until the connection ends or falls silent.
    if (Stored != NULL) {
      // Copies no more than is missing: with Length 1000, Size 900 and 150 bytes at hand, 100 are
      // stored and the loop ends. Bytes past the stated length are dropped.
      UINT64 Room = Length - Size;
      UINTN Copy = BodyBytes < Room ? BodyBytes : static_cast<UINTN>(Room);
      CopyMem(Stored + Size, Segment, Copy);
      Size += Copy;
      gNetShared.ProgressReceived = Size;
      if (Size == Length) {
        Result = EFI_SUCCESS;
        break;
      }
    }
  }
  gBS->SetTimer(Idle, TimerCancel, 0);
  gBS->CloseEvent(Idle);
  FreePool(Head);
  gNetShared.ProgressTotal = 0;
  gNetShared.ProgressReceived = 0;
  // After a failure the partial body is freed and the caller keeps NULL. After a success the pool
  // block is the caller's; it has no closing zero, so its size must go with it.
  if (Result != EFI_SUCCESS) {
    FreePool(Stored);
    return Result;
  }
  *Body = Stored;
  *BodySize = Size;
  return EFI_SUCCESS;
}

// The request, and the response; once more on a new connection when the
// server closed the old one before the response's first byte.
EFI_STATUS Exchange(HTTP_CONTEXT *Context, const CHAR8 *Host, const CHAR8 *Path, UINT8 **Body, UINT64 *BodySize,
                    const CHAR8 *GetFailText) {
  for (UINTN Attempt = 0;; Attempt++) {
    EFI_STATUS Status = HttpBuildRequest(Host, Path);
    if (EFI_ERROR(Status)) {
      NetDebugPrint(GetFailText);
      return kHttpFailed;
    }
    // A connection known to be down and a failed send take the same way as a server that closed
    // without a byte: drop, connect, one more round.
    BOOLEAN Closed = gCommandPack == NULL || !gCommandPack->Connected;
    if (!Closed) {
      Status = HttpTransmit(gCommandPack);
      Closed = EFI_ERROR(Status);
    }
    BOOLEAN NothingReceived = Closed;
    if (!Closed) {
      Status = HTTP_RecieveFile(Context, Body, BodySize, &NothingReceived);
      if (!EFI_ERROR(Status) || !NothingReceived) {
        return Status;
      }
    }
    if (Attempt != 0 || Context->Card == NULL || gCommandPack == NULL) {
      NetDebugPrint(GetFailText);
      return Closed ? kHttpFailed : Status;
    }
    Drop(Context, gCommandPack, FALSE);
    // OpenTcp4Child takes the card from the shared field, which DNSConnect also sets, so the card
    // given to HTTPConnect is put back first.
    gNetShared.Card = Context->Card;
    Status = Connect(Context, gCommandPack);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

}  // namespace

EFI_STATUS HttpBuildRequest(const CHAR8 *Host, const CHAR8 *Path) {
  if (Host == NULL || Path == NULL) {
    return kHttpFailed;
  }
  UINTN PathLength = 0;
  for (; Path[PathLength] != '\0'; PathLength++) {
    // The path enters the request line as given; no slash is put in front of it.
    if (PathLength >= kHttpMaxPath || !IsHeaderByte(Path[PathLength])) {
      return kHttpFailed;
    }
  }
  UINTN HostLength = 0;
  for (; Host[HostLength] != '\0'; HostLength++) {
    if (HostLength >= kNetRequestTextSize || !IsHeaderByte(Host[HostLength])) {
      return kHttpFailed;
    }
  }
  if (PathLength == 0 || HostLength == 0) {
    return kHttpFailed;
  }
  const CHAR8 *Parts[] = {"GET ", Path, " HTTP/1.1\r\n", "Accept: */*\r\n", "Accept-Encoding: identity\r\n",
                          "Host: ", Host, "\r\n", "Connection: Keep-Alive\r\n", "\r\n"};
  UINTN Total = 0;
  for (const CHAR8 *Part : Parts) {
    Total += AsciiStrLen(Part);
  }
  // The fixed parts come to 89 characters; a path of 6 and a host of 17 make 112, or 113 with the
  // closing zero. The test precedes the first write, so a refusal leaves the earlier text in place
  // and the appends below have room.
  if (Total + 1 > kNetRequestTextSize) {
    return kHttpFailed;
  }
  gNetShared.Request[0] = '\0';
  for (const CHAR8 *Part : Parts) {
    AsciiStrCatS(gNetShared.Request, kNetRequestTextSize, Part);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HTTPInit(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT **Context, EFI_IPv4_ADDRESS Station,
                           EFI_IPv4_ADDRESS SubnetMask) {
  if (This == NULL || Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *C = static_cast<HTTP_CONTEXT *>(AllocateZeroPool(sizeof(HTTP_CONTEXT)));
  TCP4_PACK *Command = NewPack(Station, SubnetMask, FALSE);
  TCP4_PACK *Second = NewPack(Station, SubnetMask, TRUE);
  if (C == NULL || Command == NULL || Second == NULL) {
    NetDebugPrint("Allocate memory fail\n");
    FreePool(C);
    FreePool(Command);
    FreePool(Second);
    return EFI_OUT_OF_RESOURCES;
  }
  C->Pack = Command;
  C->SecondPack = Second;
  C->ImageHandle = This->ImageHandle;
  C->InterfaceHandle = This->Handle;
  // From here on connecting, exchanging and disconnecting use this pack, whichever context they
  // are given.
  gCommandPack = Command;
  *Context = C;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HTTPConnect(NET_HTTP_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link,
                              HTTP_CONTEXT *Context) {
  if (Card == NULL) {
    return EFI_ABORTED;
  }
  if (Context == NULL || gCommandPack == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Context->Link = Link;
  // Kept for the reconnect in Exchange, which is not tried without a card.
  Context->Card = Card;
  gNetShared.Card = Card;
  return Connect(Context, gCommandPack);
}

EFI_STATUS EFIAPI GET_Idx(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT *Context, const CHAR8 *Host, const CHAR8 *Path) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Body = NULL;
  UINT64 Size = 0;
  EFI_STATUS Status = Exchange(Context, Host, Path, &Body, &Size, "HTTP_GET cmd fail\n");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  INDEX_ENTRY *Entries = NULL;
  AnalyzeIdx(Context, reinterpret_cast<const CHAR8 *>(Body), static_cast<UINTN>(Size), &Entries);
  Context->IdexDataptr = Entries;
  // The text is freed as soon as it was parsed, so the entries must not point into it.
  FreePool(Body);
  return Status;
}

EFI_STATUS EFIAPI Download_File(NET_DOWNLOAD_PROTOCOL *This, const CHAR8 *Host, const CHAR8 *Path, UINT8 Unzip,
                                UINT8 CopyToUsb, VOID **Image, UINT64 *ImageSize) {
  if (This == NULL || This->Context == NULL || Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  HTTP_CONTEXT *Context = This->Context;
  UINT8 *Body = NULL;
  UINT64 Size = 0;
  EFI_STATUS Status = Exchange(Context, Host, Path, &Body, &Size, "HTTP_GET File cmd Fail\n");
  if (EFI_ERROR(Status)) {
    if (Status != kHttpFailed) {
      NetDebugPrint("HTTP_RecieveFile Fail\n");
    }
    return Status;
  }
  // The context takes over the body; UnzipRom and CopyFileToUSB are given the context, not the
  // buffer.
  Context->Download = Body;
  Context->zipRomSize = Size;
  if (Unzip != 0) {
    Status = UnzipRom(Context);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("File Unzip fail, Status = %r\n", Status);
      return Status;
    }
    // Only an unpacked image is handed out; without Unzip, Image and ImageSize stay as the caller
    // set them.
    if (Image != NULL) {
      *Image = Context->Image;
    }
    if (ImageSize != NULL) {
      *ImageSize = Context->RomSize;
    }
  }
  if (CopyToUsb != 0) {
    CopyFileToUSB(Context, Unzip);
  }
  return Status;
}

EFI_STATUS EFIAPI HTTPDisconnect(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT *Context) {
  if (Context == NULL || gCommandPack == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  TCP4_PACK *P = gCommandPack;
  if (P->Tcp4 == NULL) {
    return EFI_SUCCESS;
  }
  if (P->Connected) {
    P->CloseDone = 0;
    P->CloseToken.AbortOnClose = FALSE;
    P->CloseToken.CompletionToken.Status = EFI_NOT_READY;
    EFI_STATUS Status = P->Tcp4->Close(P->Tcp4, &P->CloseToken);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Waits for the notify without Drop's poll count. If the close fails, the call returns with
    // events and child still held.
    while (P->CloseDone == 0) {
      P->Tcp4->Poll(P->Tcp4);
    }
    if (EFI_ERROR(P->CloseToken.CompletionToken.Status)) {
      return P->CloseToken.CompletionToken.Status;
    }
  }
  P->Tcp4->Configure(P->Tcp4, NULL);
  CloseEvents(P);
  return CloseTcp4Child(Context, P);
}

// Reads four decimal parts with dots between them; white space may stand before and after. Each
// path returns EFI_SUCCESS, so a text that is no address shows only in *Address keeping its old
// value, and a caller who needs to know must preset it.
EFI_STATUS EFIAPI ParseIpv4Text(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address) {
  if (Text == NULL) {
    return EFI_SUCCESS;
  }
  CHAR8 Narrow[kIpv4TextLimit + 1];
  UINTN N = 0;
  for (; N < kIpv4TextLimit && Text[N] != 0; N++) {
    Narrow[N] = static_cast<CHAR8>(Text[N] & 0xFF);
  }
  Narrow[N] = '\0';
  auto IsSpace = [](CHAR8 C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  UINTN At = 0;
  while (IsSpace(Narrow[At])) {
    At++;
  }
  UINT8 Bytes[4];
  for (UINTN Part = 0; Part < 4; Part++) {
    if (Narrow[At] < '0' || Narrow[At] > '9') {
      return EFI_SUCCESS;
    }
    UINTN Value = 0;
    while (Narrow[At] >= '0' && Narrow[At] <= '9') {
      Value = Value * 10 + static_cast<UINTN>(Narrow[At] - '0');
      // Tested after each digit, so Value gets no higher than 2559 and a long run of digits cannot
      // overflow it.
      if (Value > 255) {
        return EFI_SUCCESS;
      }
      At++;
    }
    Bytes[Part] = static_cast<UINT8>(Value);
    if (Part < 3) {
      // The look ahead stays inside the array, because it is made only when the current character
      // is a dot and not the closing zero.
      if (Narrow[At] != '.' || Narrow[At + 1] < '0' || Narrow[At + 1] > '9') {
        return EFI_SUCCESS;
      }
      At++;
    }
  }
  // A further dot, as in 1.2.3.4.5, makes the text fail here.
  if (Narrow[At] != '\0' && !IsSpace(Narrow[At])) {
    return EFI_SUCCESS;
  }
  // Written only once the four parts have passed, so the address is not left half changed.
  if (Address != NULL) {
    CopyMem(Address->Addr, Bytes, 4);
  }
  return EFI_SUCCESS;
}
