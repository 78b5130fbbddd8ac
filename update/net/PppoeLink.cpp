// The PPPoE record's members: a context on a card, discovery until a
// session exists, PPP through LCP, authentication and IPCP until the link
// has an address, and the end. A session that is up is published in the
// KovaPppoeData record for the platform's network driver.
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/Ip4.h"
#include "platform/Protocol/KovaPppoeData.h"
#include "update/DebugChannel.h"
#include "update/net/Pppoe.h"

namespace {

// There is no terminating NUL: the length used with this name is sizeof, which gives 4.
const UINT8 kServiceName[] = {'B', 'I', 'O', 'S'};

// A pass of a wait: a few microseconds, so that time goes by.
VOID WaitPass() {
  for (UINTN K = 0; K < kPppoeDelayReads; K++) {
    IoRead8(kPppoeDelayPort);
  }
}

// Turns a failure code into the caller's status. A refused login (PAP or CHAP) gives
// EFI_INVALID_PARAMETER, so it can be told from a failed negotiation, which gives EFI_UNSUPPORTED.
// Codes without a case of their own, such as kPppoeFailDiscovery, take the default and print
// nothing.
EFI_STATUS StatusOfFailure(UINT16 FailureCode) {
  switch (FailureCode) {
    case kPppoeFailPap:
      NetDebugPrint("PAP_FAIL\n");
      return EFI_INVALID_PARAMETER;
    case kPppoeFailChap:
      NetDebugPrint("CHAP_FAIL\n");
      return EFI_INVALID_PARAMETER;
    case kPppoeFailLcp:
      NetDebugPrint("LCP_FAIL\n");
      return EFI_UNSUPPORTED;
    case kPppoeFailIpcp:
      NetDebugPrint("IPCP_FAIL\n");
      return EFI_UNSUPPORTED;
    default:
      return EFI_UNSUPPORTED;
  }
}

using PPP_GOAL = BOOLEAN (*)(PPPOE_CONTEXT *Context);

// Waits for the goal of a step of Session. Ends also when the session
// went (a PADT), at any failure code, and at the deadline.
EFI_STATUS WaitInSession(PPPOE_CONTEXT *Context, PPP_GOAL Goal) {
  // The loop only watches. TimerTicks, State and the protocol states are moved on by event
  // callbacks while it spins, so the caller must run below TPL_CALLBACK; otherwise the clock
  // stands still and the deadline never comes.
  UINT32 Start = Context->TimerTicks;
  PPP_PROTOCOL_LIST *List = Context->PppList;
  for (;;) {
    // The goal is tested first, so a step that has reached it succeeds even if a failure or the
    // end of the session is noted in the same pass.
    if (Goal(Context)) {
      return EFI_SUCCESS;
    }
    // PAP and CHAP record a refusal in their own service state. It is copied to FailureCode here,
    // so that one test below covers these refusals and the failures set elsewhere.
    if (PppPap(List)->State == kPapStateRefused) {
      Context->FailureCode = kPppoeFailPap;
    }
    if (PppChap(List)->State == kChapStateFailure) {
      Context->FailureCode = kPppoeFailChap;
    }
    if (Context->FailureCode != kPppoeFailNone) {
      return StatusOfFailure(Context->FailureCode);
    }
    if (Context->State != kPppoeStateSession) {
      NetDebugPrint("PPPOE session ended by the concentrator\n");
      return EFI_UNSUPPORTED;
    }
    // The limit is 40 * 2 = 80 ticks: a wait begun at tick 10 ends at tick 90. The unsigned
    // difference stays right when the tick counter wraps past zero.
    if (Context->TimerTicks - Start >= kPppoeWaitDeadlineSeconds * kPppoeTicksPerSecond) {
      NetDebugPrint("PPPOE session step timed out\n");
      return EFI_TIMEOUT;
    }
    WaitPass();
  }
}

BOOLEAN LcpOpened(PPPOE_CONTEXT *Context) { return PppLcp(Context->PppList)->LCPCurrentState == kPppOpened; }
BOOLEAN IpcpIs(PPPOE_CONTEXT *Context, UINT8 State) { return PppIpcp(Context->PppList)->IPCPCurrentState == State; }
// CHAP Success marks IPCP Ack-Rcvd; the peer's IPCP request may move it on
// before a pass of the wait looks.
BOOLEAN ChapSucceeded(PPPOE_CONTEXT *Context) { return !IpcpIs(Context, kPppInitial); }
// The goal of the PAP step: the peer's IPCP request has been acknowledged, while our own is still
// to be acknowledged.
BOOLEAN IpcpAckSent(PPPOE_CONTEXT *Context) { return IpcpIs(Context, kPppAckSent); }
BOOLEAN IpcpOpened(PPPOE_CONTEXT *Context) { return IpcpIs(Context, kPppOpened); }

// Builds the context: two MNP children, an IP4 child, the configuration defaults and the PPP list.
// The zeroed record goes to *Out before the first step that can fail, so after an error the caller
// holds a context whose unreached fields are still zero.
EFI_STATUS PppoeEnvironmentInit(NET_PPPOE_PROTOCOL *This, EFI_HANDLE Card, PPPOE_CONTEXT **Out,
                                PPPOE_CONFIG *Config) {
  auto *Context = static_cast<PPPOE_CONTEXT *>(AllocateZeroPool(sizeof(PPPOE_CONTEXT)));
  if (Context == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  *Out = Context;
  Context->ImageHandle = This->ImageHandle;
  Context->Config = Config;
  EFI_STATUS Status = gBS->HandleProtocol(Card, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&Context->MnpServiceBinding));
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Locate Mnp Service Binding Fail = %r\n", Status);
    return Status;
  }
  Status = Context->MnpServiceBinding->CreateChild(Context->MnpServiceBinding, &Context->MnpChild);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Create Mnp Child Fail= %r\n", Status);
    return Status;
  }
  Status = gBS->OpenProtocol(Context->MnpChild, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&Context->Mnp),
                             Context->ImageHandle, Context->MnpChild, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Open Mnp Protocol Fail= %r\n", Status);
    return Status;
  }
  // The second child exists because the first changes its filter to session frames once a session
  // is up, and a PADT arrives as a discovery frame.
  Status = Context->MnpServiceBinding->CreateChild(Context->MnpServiceBinding, &Context->MnpWatchChild);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Create Mnp Child Fail= %r\n", Status);
    return Status;
  }
  Status = gBS->OpenProtocol(Context->MnpWatchChild, &gEfiManagedNetworkProtocolGuid,
                             reinterpret_cast<VOID **>(&Context->MnpWatch), Context->ImageHandle,
                             Context->MnpWatchChild, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Open Mnp Protocol Fail= %r\n", Status);
    return Status;
  }
  Status = gBS->HandleProtocol(Card, &gEfiIp4ServiceBindingProtocolGuid,
                               reinterpret_cast<VOID **>(&Context->Ip4ServiceBinding));
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Locate Ip Service Binding Protocol Fail= %r\n", Status);
    return Status;
  }
  Status = Context->Ip4ServiceBinding->CreateChild(Context->Ip4ServiceBinding, &Context->Ip4Child);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Create Ip Child Handle Fail = %r\n", Status);
    return Status;
  }
  Status = gBS->OpenProtocol(Context->Ip4Child, &gEfiIp4ProtocolGuid, &Context->Ip4, Context->ImageHandle,
                             Context->Ip4Child, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Open Ip Protocol Fail= %r\n", Status);
    return Status;
  }
  // The child is configured before its mode is read, since MNP reports EFI_NOT_STARTED for an
  // instance without a configuration.
  Status = PppoeConfigureMnp(Context, kEtherTypePppoeDiscovery);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Include Mnp Configuration Table Fail = %r\n", Status);
    return Status;
  }
  Status = Context->Mnp->GetModeData(Context->Mnp, NULL, &Context->SnpMode);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Get Underlayer Mode(SnpMode) Fail = %r\n", Status);
    return Status;
  }
  // The configuration gets a pool copy of its own, as its field points to writable memory and the
  // constant must not be changed through it.
  Config->ServiceName = static_cast<UINT8 *>(AllocateCopyPool(sizeof(kServiceName), kServiceName));
  if (Config->ServiceName == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Config->ServiceNameLength = sizeof(kServiceName);
  // 1492 is the Ethernet payload of 1500 less 6 bytes of PPPoE header and 2 bytes of PPP protocol
  // number.
  Config->Mru = kPppMru;
  Config->AccmFlag = 0;
  Config->RequestLength = kLcpRequestLength;
  Config->MruFlag = 1;
  // The login must be in Config before PPPOEInit is called, as its lengths are measured here. The
  // count stops at 40, so a field without a NUL in its first 40 characters counts as 40, and the
  // result fits a UINT8.
  Config->AccountLength = static_cast<UINT8>(AsciiStrnLenS(Config->Login_Name, kPppLoginSize - 1));
  Config->PasswordLength = static_cast<UINT8>(AsciiStrnLenS(Config->Login_Password, kPppLoginSize - 1));

  Context->Peer = static_cast<PPPOE_PEER *>(AllocateZeroPool(sizeof(PPPOE_PEER)));
  Context->PppList = static_cast<PPP_PROTOCOL_LIST *>(AllocateZeroPool(sizeof(PPP_PROTOCOL_LIST)));
  if (Context->Peer == NULL || Context->PppList == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // The card's current MAC address becomes our side of the peer record. PublishPppoeSessionData
  // later hands it out as the client address.
  CopyMem(Context->Peer->OwnAddress, Context->SnpMode.CurrentAddress.Addr, 6);
  Context->State = kPppoeStateIdle;
  Context->PPPOEHostUniq = 0;
  Context->TimerNotify = PppoeTimerNotify;
  Context->PppList->Flag = 0;
  Context->PppList->Role = kPppRoleClient;
  Context->PppList->Context = Context;
  // The list and the context share one peer record, so an address or session id written through
  // either is seen by both.
  Context->PppList->Peer = Context->Peer;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI PPPOEInit(NET_PPPOE_PROTOCOL *This, EFI_HANDLE Card, PPPOE_CONTEXT **Context, PPPOE_CONFIG *Config) {
  if (Card == NULL) {
    return EFI_ABORTED;
  }
  if (This == NULL || Context == NULL || Config == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Context = NULL;
  EFI_STATUS Status = PppoeEnvironmentInit(This, Card, Context, Config);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("PPPOE Environment Init Fail = %r\n", Status);
    return Status;
  }
  // This must follow the step above, which allocates the PPP list and measures the login.
  Status = PppEnvironmentInit(This, *Context, Config);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("PPP Environment Init Fail = %r\n", Status);
    return Status;
  }
  PPPOE_CONTEXT *C = *Context;
  // The timer comes last, so that its callback cannot run on a half-built context. It drives the
  // half-second clock on which the waits of PppoeDiscovery and PppoeSession depend.
  Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, C->TimerNotify, C, &C->Timer);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("CreateEvent() = %r\n", Status);
    // PPPOE_Stop takes a non-NULL Timer as an event to cancel and close.
    C->Timer = NULL;
    return Status;
  }
  Status = gBS->SetTimer(C->Timer, TimerPeriodic, kPppoeTimerPeriod);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Set Timer Error, %r\n", Status);
  }
  return Status;
}

// Starts discovery with a PADI and then only waits. The callbacks carry the exchange on and report
// through State and FailureCode. A reported failure gives EFI_UNSUPPORTED, silence until the
// deadline EFI_TIMEOUT.
EFI_STATUS EFIAPI PppoeDiscovery(NET_PPPOE_PROTOCOL *, PPPOE_CONTEXT *Context) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Context->FailureCode = kPppoeFailNone;
  // A session before left MNP on session frames only.
  if (Context->MnpConfig.ProtocolTypeFilter != kEtherTypePppoeDiscovery) {
    EFI_STATUS Mode = PppoeConfigureMnp(Context, kEtherTypePppoeDiscovery);
    if (EFI_ERROR(Mode)) {
      NetDebugPrint("Change Discovery Mode = %r\n", Mode);
    }
  }
  // State and the retry count are set before the packet goes out, so that a callback running right
  // after the send finds this attempt's values and not those of an earlier one.
  Context->State = kPppoeStatePadiSent;
  Context->Config->RetryCount = 0;
  PppoeSendPadi(Context, Context->Config);
  PppoeStopWatch(Context);
  EFI_STATUS Status = PppoePostReceive(Context, Context->Mnp, &Context->Receive);
  UINT32 Start = Context->TimerTicks;
  for (;;) {
    if (Context->State == kPppoeStateSession) {
      return Status;
    }
    if (Context->FailureCode == kPppoeFailDiscovery) {
      NetDebugPrint("Discovery fail\n");
      return EFI_UNSUPPORTED;
    }
    if (Context->TimerTicks - Start >= kPppoeWaitDeadlineSeconds * kPppoeTicksPerSecond) {
      NetDebugPrint("Discovery fail\n");
      return EFI_TIMEOUT;
    }
    WaitPass();
  }
}

// Runs PPP over a session that PppoeDiscovery has set up: LCP first, then the authentication LCP
// settled on, then IPCP for the addresses. Each step sets the shared records, may send a request
// and waits for a state. Station and DnsServer are written only when all steps succeed.
EFI_STATUS EFIAPI PppoeSession(NET_PPPOE_PROTOCOL *, PPPOE_CONTEXT *Context, EFI_IPv4_ADDRESS *Station,
                               EFI_IPv4_ADDRESS *DnsServer) {
  if (Context == NULL || Station == NULL || DnsServer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Context->State != kPppoeStateSession) {
    return EFI_NOT_READY;
  }
  PPP_PROTOCOL_LIST *List = Context->PppList;
  PPPOE_CONFIG *Config = Context->Config;
  LCP_SERVICE *Lcp = PppLcp(List);
  IPCP_SERVICE *Ipcp = PppIpcp(List);
  Config->PppProtocol = kPppLcp;
  // CheckPppOutput is given only the list and a code, so the protocol to send has to be in the
  // shared records before the call.
  Lcp->ProtocolToSend = kPppLcp;
  CheckPppOutput(List, kPppConfigureRequest);
  EFI_STATUS Status = WaitInSession(Context, LcpOpened);

  // The chosen authentication is looked at only after LCP has opened, since LCP is where the two
  // sides agree on it.
  if (!EFI_ERROR(Status) && gPppChosenAuthentication == kPppAuthChap) {
    // Nothing is sent here, because in CHAP the peer speaks first with its Challenge. The answer
    // goes out from the receive path while this waits.
    Config->PppProtocol = kPppChap;
    List->Phase = kPppPhaseChap;
    Status = WaitInSession(Context, ChapSucceeded);
    if (!EFI_ERROR(Status)) {
      List->Phase = kPppPhaseIpcp;
      Status = WaitInSession(Context, IpcpOpened);
    }
    if (!EFI_ERROR(Status)) {
      // CHAP Success marked IPCP Ack-Rcvd before our own request had gone out, so Opened here
      // means only that the peer's request was acknowledged. Ack-Sent is the state that fits.
      // Without this step the last wait below would find its goal already met and return before
      // our request is answered.
      Ipcp->IPCPCurrentState = kPppAckSent;
    }
  } else if (!EFI_ERROR(Status) && gPppChosenAuthentication == kPppAuthPap) {
    Config->PppProtocol = kPppPap;
    PAP_SERVICE *Pap = PppPap(List);
    Pap->Protocol = kPppPap;
    // The 6 bytes are the PPP header of 4 and one length byte each for account and password. An
    // account of 8 and a password of 6 characters give 20; the longest login gives 86.
    Pap->PacketLength = static_cast<UINT16>(Pap->AccountLength + Pap->PasswordLength + 6);
    List->Phase = kPppPhasePap;
    // The code is 1 for a Configure-Request and for a PAP Authenticate-Request alike, so the same
    // call serves here once the phase and protocol say PAP.
    CheckPppOutput(List, kPppConfigureRequest);
    Status = WaitInSession(Context, IpcpAckSent);
  } else if (!EFI_ERROR(Status)) {
    // Without authentication there is no success message to move IPCP on, so it enters Req-Sent
    // here, just ahead of the request sent below.
    Ipcp->IPCPCurrentState = kPppReqSent;
  }

  if (!EFI_ERROR(Status)) {
    Config->PppProtocol = kPppIpcp;
    Lcp->ProtocolToSend = kPppIpcp;
    // The LCP record also carries the length of the IPCP request: 10 bytes for the header and the
    // address option, and 6 more for each DNS option asked for. That makes 10, 16 or 22.
    Lcp->RequestLength = static_cast<UINT16>(kIpcpRequestAddressOnly + (Ipcp->RequestPrimaryDns != 0 ? 6 : 0) +
                                             (Ipcp->RequestSecondaryDns != 0 ? 6 : 0));
    List->Phase = kPppPhaseIpcp;
    CheckPppOutput(List, kPppConfigureRequest);
    Status = WaitInSession(Context, IpcpOpened);
  }
  // The PAP copy is needed no longer; the CHAP copy stays while the
  // session is up, as the peer may challenge again.
  PppEnvironmentClearSecrets(List, EFI_ERROR(Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Station = Ipcp->OwnAddress;
  *DnsServer = Ipcp->PrimaryDns;
  // The addresses are already written at this point, so an error from publishing can reach the
  // caller although the link itself came up.
  return PublishPppoeSessionData(Context);
}

// Fills the one record through which the network driver learns of the session. A record left by an
// earlier session is found and filled again; a new one is installed only when none exists.
EFI_STATUS PublishPppoeSessionData(PPPOE_CONTEXT *Context) {
  PPPOE_SESSION_DATA *Data = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gKovaPppoeDataGuid, NULL, reinterpret_cast<VOID **>(&Data));
  if (Status == EFI_NOT_FOUND) {
    Data = static_cast<PPPOE_SESSION_DATA *>(AllocateZeroPool(sizeof(PPPOE_SESSION_DATA)));
    if (Data == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // InstallProtocolInterface takes the address of a handle, so a local copy is passed and the
    // context's own field cannot be changed by the call.
    EFI_HANDLE Handle = Context->ImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, &gKovaPppoeDataGuid, EFI_NATIVE_INTERFACE, Data);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("KovaPppoeData InstallProtocolInterface Status=%r\n", Status);
      // The record may be freed only on this path. Once installed, it is reachable by others
      // through the protocol database and must stay allocated.
      FreePool(Data);
      return Status;
    }
  } else if (EFI_ERROR(Status)) {
    NetDebugPrint("KovaPppoeData LocateProtocol fail Status=%r\n", Status);
    return Status;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(Data);
  CopyMem(Bytes + kPppoeDataClientAddress, Context->Peer->OwnAddress, 6);
  CopyMem(Bytes + kPppoeDataServerAddress, Context->Peer->ServerAddress, 6);
  Bytes[kPppoeDataReserved] = 0;
  // The EtherType is stored low byte first, 0x64 then 0x88, the reverse of its order on the wire.
  // The PPP protocol below follows the same rule, whereas the session id is copied just as it came
  // from the wire.
  Bytes[kPppoeDataEtherType] = static_cast<UINT8>(kEtherTypePppoeSession);
  Bytes[kPppoeDataEtherType + 1] = static_cast<UINT8>(kEtherTypePppoeSession >> 8);
  Bytes[kPppoeDataVersionType] = kPppoeVersionType;
  Bytes[kPppoeDataCode] = kPppoeCodeSession;
  CopyMem(Bytes + kPppoeDataSessionId, Context->Peer->SessionId, 2);
  Bytes[kPppoeDataPppProtocol] = static_cast<UINT8>(kPppIp);
  Bytes[kPppoeDataPppProtocol + 1] = static_cast<UINT8>(kPppIp >> 8);
  // The active mark is set last, so that a reader who waits for it finds the other fields filled
  // in.
  Bytes[kPppoeDataActive] = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PPPOE_Stop(NET_PPPOE_PROTOCOL *, PPPOE_CONTEXT *Context) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PPPOE_SESSION_DATA *Data = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gKovaPppoeDataGuid, NULL, reinterpret_cast<VOID **>(&Data))) && Data != NULL) {
    // The record is marked inactive before the session is taken down, so that the driver does not
    // go on using a session that is ending. It stays installed for the next one to fill.
    Data->Active = 0;
  }
  // Ending a session takes a PADT, which is a discovery frame, so MNP goes back to that EtherType
  // before PPPOETerminate runs.
  EFI_STATUS Status = PppoeConfigureMnp(Context, kEtherTypePppoeDiscovery);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Change Discovery Mode = %r\n", Status);
    return Status;
  }
  PPPOETerminate(Context);
  PppoeEndReceive(Context, &Context->Receive);
  PppoeStopWatch(Context);
  if (Context->Timer != NULL) {
    gBS->SetTimer(Context->Timer, TimerCancel, 0);
    gBS->CloseEvent(Context->Timer);
    // With the field cleared, a second PPPOE_Stop does not cancel and close the same event again.
    Context->Timer = NULL;
  }
  // TRUE also clears the CHAP copy of the login, which PppoeSession leaves in place while the
  // session is up.
  PppEnvironmentClearSecrets(Context->PppList, TRUE);
  return Status;
}
