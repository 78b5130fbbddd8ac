// The PPP framework: the protocol list and its services, session frames,
// the dispatch by protocol, the output step of each phase, the senders LCP
// and IPCP share, and the restart timer that resends their requests.
#include "update/net/Pppoe.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "update/DebugChannel.h"

// One counter for all protocols on the link, advanced by PppNextIdentifier.
UINT8 gPppIdentifier = 0;
// The method the peer asked for in its last acceptable Authentication-Protocol option.
// LCP_Configure_Req_Check sets it, and PppEnvironmentInit resets it for each context.
UINT8 gPppChosenAuthentication = kPppAuthNone;

namespace {

// Protocol holds a phase number, not the protocol number used on the wire. Tag is four plain
// characters without a terminator.
struct NODE_SPEC {
  UINT16 Protocol;
  CHAR8 Tag[4];
  UINTN ServiceSize;
};

// The row order becomes the list order. ServiceSize must match the type that the accessor for that
// phase casts to.
const NODE_SPEC kNodes[] = {
    {kPppPhaseLcp, {'P', 'L', 'C', 'P'}, sizeof(LCP_SERVICE)},
    {kPppPhasePap, {'P', 'P', 'A', 'P'}, sizeof(PAP_SERVICE)},
    {kPppPhaseChap, {'C', 'H', 'A', 'P'}, sizeof(CHAP_SERVICE)},
    {kPppPhaseIpcp, {'I', 'P', 'C', 'P'}, sizeof(IPCP_SERVICE)},
};

// PeerMru stays zero until the peer names one in a Configure-Request.
UINT16 PeerMruOr1492(const LCP_SERVICE *Lcp) { return Lcp->PeerMru != 0 ? Lcp->PeerMru : kPppMru; }

// A reply or request: PPP header and Size bytes of data.
EFI_STATUS SendPacket(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, UINT16 Protocol, UINT8 Code, UINT8 Identifier,
                      const UINT8 *Data, UINTN Size, UINT16 FrameLength) {
  // The packet's own length covers header and data only, while FrameLength may ask for a longer
  // frame. A Terminate-Request has no data, so its length is 4 although the frame spans
  // RequestLength bytes; the rest is zero padding.
  UINT16 Length = static_cast<UINT16>(kPppHeaderSize + Size);
  PPPOE_FRAME *Frame = PppBuildSessionFrame(List, &Lcp->Own, FrameLength > Length ? FrameLength : Length, Protocol);
  // Also the result when the packet is too long for a frame, not just when memory runs out.
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Packet = reinterpret_cast<UINT8 *>(Frame) + kPppFramePacketAt;
  Packet[0] = Code;
  Packet[1] = Identifier;
  PppWrite16(Packet + 2, Length);
  if (Size != 0) {
    CopyMem(Packet + kPppHeaderSize, Data, Size);
  }
  // The frame is handed over here and neither freed nor used afterwards by this function.
  return PPPOE_Send_Frame(List->Context, Frame);
}

// Points past the protocol number at the code byte; the identifier follows at 1 and the length at
// 2.
const UINT8 *PacketOf(const PPPOE_RECEIVED *Received) {
  return reinterpret_cast<const UINT8 *>(Received->Frame) + kPppFramePacketAt;
}

// After a Terminate-Ack or Code-Reject, output starts again at the phase of the protocol
// concerned. For any other protocol the phase stays.
VOID PhaseAfterReply(PPP_PROTOCOL_LIST *List, UINT16 Protocol) {
  if (Protocol == kPppLcp) {
    List->Phase = kPppPhaseLcp;
  } else if (Protocol == kPppIpcp) {
    List->Phase = kPppPhaseIpcp;
  }
}

// Everything except IPCP falls back to the LCP timer.
PPP_RESTART_TIMER *TimerOfProtocol(PPP_PROTOCOL_LIST *List, UINT16 Protocol) {
  return Protocol == kPppIpcp ? &PppIpcp(List)->Restart : &PppLcp(List)->Restart;
}

// One protocol's timer: TRUE when its time ran out and a resend is due.
BOOLEAN Expired(PPP_RESTART_TIMER *Timer) {
  if (!Timer->Armed) {
    return FALSE;
  }
  if (++Timer->Ticks < kPppRestartTicks) {
    return FALSE;
  }
  Timer->Ticks = 0;
  return TRUE;
}

// Sent already includes the first packet. With kPppMaxTerminate at 2, the limit is 3: two resends
// raise Sent from 1 to 3, and the next call disarms the timer and returns FALSE.
BOOLEAN TriesLeft(PPP_RESTART_TIMER *Timer) {
  UINT8 Limit = Timer->Terminating ? 1 + kPppMaxTerminate : kPppMaxConfigure;
  if (Timer->Sent >= Limit) {
    Timer->Armed = 0;
    return FALSE;
  }
  Timer->Sent++;
  return TRUE;
}

}  // namespace

// Incremented before use, so the first packet gets 1; after 255 the eight bits wrap to 0.
UINT8 PppNextIdentifier() { return ++gPppIdentifier; }

// Protocol is a phase number here. The list is circular and its head belongs to no node, so
// reaching the head again means nothing was found.
PPP_PROTOCOL_NODE *PppFindNode(PPP_PROTOCOL_LIST *List, UINT16 Protocol) {
  for (PPP_LINK *L = List->Head.Forward; L != &List->Head; L = L->Forward) {
    // The link sits inside the node, so its offset is subtracted to get back to the start of the
    // node.
    auto *Node = reinterpret_cast<PPP_PROTOCOL_NODE *>(reinterpret_cast<UINT8 *>(L) - __builtin_offsetof(PPP_PROTOCOL_NODE, Link));
    if (Node->Protocol == Protocol) {
      return Node;
    }
  }
  return NULL;
}

// This and the next three accessors use the node without a NULL check, so PppEnvironmentInit must
// have built the list first.
LCP_SERVICE *PppLcp(PPP_PROTOCOL_LIST *List) {
  return static_cast<LCP_SERVICE *>(PppFindNode(List, kPppPhaseLcp)->Service);
}
PAP_SERVICE *PppPap(PPP_PROTOCOL_LIST *List) {
  return static_cast<PAP_SERVICE *>(PppFindNode(List, kPppPhasePap)->Service);
}
CHAP_SERVICE *PppChap(PPP_PROTOCOL_LIST *List) {
  return static_cast<CHAP_SERVICE *>(PppFindNode(List, kPppPhaseChap)->Service);
}
IPCP_SERVICE *PppIpcp(PPP_PROTOCOL_LIST *List) {
  return static_cast<IPCP_SERVICE *>(PppFindNode(List, kPppPhaseIpcp)->Service);
}

// Builds the list, then copies everything needed from Config into the services; negotiation later
// reads the services only.
EFI_STATUS PppEnvironmentInit(NET_PPPOE_PROTOCOL *, PPPOE_CONTEXT *Context, PPPOE_CONFIG *Config) {
  PPP_PROTOCOL_LIST *List = Context->PppList;
  // An empty list points at itself, which lets the first insertion below work without a special
  // case.
  List->Head.Forward = &List->Head;
  List->Head.Back = &List->Head;
  // Each new context chooses its authentication anew.
  gPppChosenAuthentication = kPppAuthNone;
  LCP_SERVICE *Lcp = NULL;
  // Put at the front in reverse, so that the list reads LCP, PAP, CHAP, IPCP.
  for (UINTN K = sizeof(kNodes) / sizeof(kNodes[0]); K-- > 0;) {
    auto *Node = static_cast<PPP_PROTOCOL_NODE *>(AllocateZeroPool(sizeof(PPP_PROTOCOL_NODE)));
    VOID *Service = AllocateZeroPool(kNodes[K].ServiceSize);
    if (Node == NULL || Service == NULL) {
      NetDebugPrint("EFI OUT OF RESOURCES\n");
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Node->Tag, kNodes[K].Tag, 4);
    Node->Protocol = kNodes[K].Protocol;
    Node->Service = Service;
    Node->Link.Forward = List->Head.Forward;
    Node->Link.Back = &List->Head;
    // The old first node must be linked back before Head.Forward changes; in the other order this
    // line would make the new node point to itself.
    List->Head.Forward->Back = &Node->Link;
    List->Head.Forward = &Node->Link;
    if (Node->Protocol == kPppPhaseLcp) {
      Lcp = static_cast<LCP_SERVICE *>(Service);
    }
  }
  // Depends on the phases from PAP to IPCP having consecutive numbers. The LCP node's own Lcp
  // field stays NULL.
  for (UINT16 P = kPppPhasePap; P <= kPppPhaseIpcp; P++) {
    PppFindNode(List, P)->Lcp = Lcp;
  }
  Lcp->Own.AccmFlag = Config->AccmFlag;
  Lcp->Own.MruFlag = Config->MruFlag;
  // LCP_Send_Config_Req sends only if header and options add up to this value, so it must change
  // together with the set of options.
  Lcp->RequestLength = kLcpRequestLength;
  Lcp->Mru = Config->MruFlag != 0 ? Config->Mru : kPppMru;
  Lcp->ProtocolToSend = Config->PppProtocol;
  // Both lists hold Mru bytes. PppAppendOption gets the same Mru as its limit, which keeps its
  // writes inside them.
  Lcp->NakList = static_cast<UINT8 *>(AllocateZeroPool(Lcp->Mru));
  Lcp->RejectList = static_cast<UINT8 *>(AllocateZeroPool(Lcp->Mru));
  if (Lcp->NakList == NULL || Lcp->RejectList == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Lcp->Own.MagicNumber = NetRandom32();
  Lcp->Own.AuthProtocol = kPppPap;

  PAP_SERVICE *Pap = PppPap(List);
  // The login goes to PAP and CHAP alike, because the peer names its method only later, during
  // LCP. The whole fixed-size buffers are copied, and the lengths say how much of them counts.
  Pap->AccountLength = Config->AccountLength;
  Pap->PasswordLength = Config->PasswordLength;
  CopyMem(Pap->Account, Config->Login_Name, kPppLoginSize);
  CopyMem(Pap->Password, Config->Login_Password, kPppLoginSize);
  CHAP_SERVICE *Chap = PppChap(List);
  Chap->AccountLength = Config->AccountLength;
  Chap->PasswordLength = Config->PasswordLength;
  CopyMem(Chap->Account, Config->Login_Name, kPppLoginSize);
  CopyMem(Chap->Password, Config->Login_Password, kPppLoginSize);
  IPCP_SERVICE *Ipcp = PppIpcp(List);
  Ipcp->RequestPrimaryDns = 1;
  Ipcp->RequestSecondaryDns = 1;
  Ipcp->ConfiguredAddress = Config->IpAddress;
  Ipcp->PrimaryDns = Config->PrimaryDns;
  Ipcp->SecondaryDns = Config->SecondaryDns;
  return EFI_SUCCESS;
}

// Clears the PAP password every time and the CHAP one only on request, so a caller can keep it for
// a later challenge.
VOID PppEnvironmentClearSecrets(PPP_PROTOCOL_LIST *List, BOOLEAN Chap) {
  // A NULL Forward means the list was never set up, and the accessors below would find no nodes.
  if (List == NULL || List->Head.Forward == NULL) {
    return;
  }
  PAP_SERVICE *Pap = PppPap(List);
  // SecureZeroMem is used because a plain clear of memory that is not read again may be optimised
  // away.
  SecureZeroMem(Pap->Password, sizeof(Pap->Password));
  if (Chap) {
    CHAP_SERVICE *C = PppChap(List);
    SecureZeroMem(C->Password, sizeof(C->Password));
  }
}

PPPOE_FRAME *PppBuildSessionFrame(PPP_PROTOCOL_LIST *List, const LCP_OPTIONS *, UINT16 PppLength, UINT16 Protocol) {
  // The two extra bytes are the protocol number, which shares the PPPoE payload with the packet.
  // The sum is widened first so that it cannot wrap in 16 bits.
  if (static_cast<UINTN>(PppLength) + 2 > kPppoeMaxPayload) {
    return NULL;
  }
  // Allocated at full size and zeroed, so bytes the sender does not fill go out as zero. The
  // caller owns the frame.
  auto *Frame = static_cast<PPPOE_FRAME *>(AllocateZeroPool(sizeof(PPPOE_FRAME)));
  if (Frame == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return NULL;
  }
  CopyMem(Frame->Destination, List->Peer->ServerAddress, 6);
  CopyMem(Frame->Source, List->Peer->OwnAddress, 6);
  PppWrite16(Frame->EtherType, kEtherTypePppoeSession);
  Frame->VersionType = kPppoeVersionType;
  Frame->Code = kPppoeCodeSession;
  CopyMem(Frame->SessionId, List->Peer->SessionId, 2);
  PppWrite16(Frame->Length, static_cast<UINT16>(PppLength + 2));
  PppWrite16(Frame->Payload, Protocol);
  return Frame;
}

// The value counts the four header bytes, so a packet without data gives 4.
UINT16 PppReceivedLength(const PPPOE_RECEIVED *Received) { return PppRead16(PacketOf(Received) + 2); }

// Entry point for received session frames: it notes the protocol and passes the frame on to that
// protocol's interpreter.
VOID PppDispatch(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received) {
  const UINT8 *Payload = Received->Frame->Payload;
  UINT16 Protocol = PppRead16(Payload);
  List->CurrentProtocol = Protocol;
  // The first test catches the one-byte form of the protocol number, which PPP allows for
  // compressed headers. IP data is not part of negotiation and ends here without an answer.
  if (Payload[0] == kPppIp || Protocol == kPppIp) {
    return;
  }
  switch (Protocol) {
    case kPppIpcp:
      PPP_NCP_IP_Interpret(List, Received);
      return;
    case kPppLcp:
      PPP_LCP_Interpret(List, Received);
      return;
    case kPppPap:
      PPP_PAP_Interpret(List, Received);
      return;
    case kPppChap:
      PPP_CHAP_Interpret(List, Received);
      return;
    default:
      LCP_Send_Protocol_Reject(List, PppLcp(List), Received);
      return;
  }
}

// Starts the output of the current phase. Every phase after LCP needs LCP to be open and returns
// EFI_INVALID_PARAMETER otherwise.
EFI_STATUS CheckPppOutput(PPP_PROTOCOL_LIST *List, UINT8 Code) {
  LCP_SERVICE *Lcp = PppLcp(List);
  BOOLEAN Opened = Lcp->LCPCurrentState == kPppOpened;
  switch (List->Phase) {
    case kPppPhaseLcp: {
      EFI_STATUS Status = EFI_SUCCESS;
      // Armed before sending, because arming clears the count that the sender then sets to 1.
      PppRestartArm(&Lcp->Restart, FALSE);
      // In the states between these two a request goes out only if List->Flag is 1.
      if (Lcp->LCPCurrentState == kPppClosed || Opened) {
        Status = LcpSendByCode(List, Code);
      }
      if (List->Flag == 1) {
        Status = LcpSendByCode(List, Code);
      }
      return Status;
    }
    case kPppPhasePap: {
      if (!Opened) {
        return EFI_INVALID_PARAMETER;
      }
      PAP_SERVICE *Pap = PppPap(List);
      PppRestartArm(&Pap->Restart, FALSE);
      EFI_STATUS Status = PAP_Send_Authentication(List, PppFindNode(List, kPppPhasePap));
      // Set even if the send failed, since PppRestartTick repeats the request only in this state.
      Pap->State = kPapStateSent;
      return Status;
    }
    case kPppPhaseChap:
      // In CHAP the peer speaks first with its challenge, so there is nothing to send.
      return Opened ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case kPppPhaseIpcp:
      if (!Opened) {
        return EFI_INVALID_PARAMETER;
      }
      PppRestartArm(&PppIpcp(List)->Restart, FALSE);
      return NCP_IP_Send_Config_Req(List, PppFindNode(List, kPppPhaseIpcp));
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Only a Configure-Request is sent; any other code does nothing and reports success.
EFI_STATUS LcpSendByCode(PPP_PROTOCOL_LIST *List, UINT8 Code) {
  return Code == kPppConfigureRequest ? LCP_Send_Config_Req(List, PppLcp(List)) : EFI_SUCCESS;
}

EFI_STATUS LCP_Send_Config_Req(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp) {
  // Exactly room for both options: 4 bytes for the MRU and 6 for the magic number.
  UINT8 Options[10];
  UINTN Size = 0;
  if (Lcp->Own.MruFlag != 0) {
    Options[Size++] = kLcpOptionMru;
    Options[Size++] = 4;
    PppWrite16(Options + Size, Lcp->Mru);
    Size += 2;
  }
  if (Lcp->Own.MagicNumber != 0) {
    // The stored magic number, in the order the checks compare it.
    Options[Size++] = kLcpOptionMagicNumber;
    Options[Size++] = 6;
    PppWrite32(Options + Size, Lcp->Own.MagicNumber);
    Size += 4;
  }
  // With both options the sum is 4 + 4 + 6 = 14. Without the MRU it is 10, so a RequestLength of
  // 14 would then refuse the request before anything is sent.
  if (kPppHeaderSize + Size != Lcp->RequestLength) {
    return EFI_INVALID_PARAMETER;
  }
  // Every request takes a new identifier, resends included.
  EFI_STATUS Status = SendPacket(List, Lcp, Lcp->ProtocolToSend, kPppConfigureRequest, PppNextIdentifier(), Options,
                                 Size, 0);
  // Done whatever the send returned, so a failed request is repeated by the timer like a lost one.
  PppRestartSent(&Lcp->Restart);
  return Status;
}

// Lcp->ProtocolToSend selects both the timer and the protocol on the wire, so a caller ending IPCP
// has to set it first.
EFI_STATUS LCP_Send_Terminate_Req(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp) {
  PPP_RESTART_TIMER *Timer = TimerOfProtocol(List, Lcp->ProtocolToSend);
  // A resend from PppRestartTick finds the timer already terminating and must not arm it again:
  // that would clear Sent, and the tries would never run out.
  if (!(Timer->Armed && Timer->Terminating)) {
    PppRestartArm(Timer, TRUE);
  }
  EFI_STATUS Status = SendPacket(List, Lcp, Lcp->ProtocolToSend, kPppTerminateRequest, PppNextIdentifier(), NULL, 0,
                                 Lcp->RequestLength);
  PppRestartSent(Timer);
  return Status;
}

// Returns the request's data under its own identifier. Protocol and identifier come from the
// fields the interpreter stored for this packet.
EFI_STATUS LCP_Send_Terminate_Ack(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  UINT16 Length = PppReceivedLength(Received);
  EFI_STATUS Status = SendPacket(List, Lcp, Lcp->ReceiveProtocol, kPppTerminateAck, Lcp->ReceiveIdentifier,
                                 PacketOf(Received) + kPppHeaderSize, Length - kPppHeaderSize, 0);
  PhaseAfterReply(List, Lcp->ReceiveProtocol);
  return Status;
}

EFI_STATUS LCP_Send_Code_Reject(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  // The rejected packet whole, unless that passes the peer's MRU.
  UINTN Size = PppReceivedLength(Received);
  // With a peer MRU of 1000, at most 996 bytes of the rejected packet fit behind our header.
  UINTN Limit = PeerMruOr1492(Lcp) - kPppHeaderSize;
  if (Size > Limit) {
    Size = Limit;
  }
  EFI_STATUS Status = SendPacket(List, Lcp, Lcp->ReceiveProtocol, kPppCodeReject, Lcp->ReceiveIdentifier,
                                 PacketOf(Received), Size, 0);
  PhaseAfterReply(List, Lcp->ReceiveProtocol);
  return Status;
}

// The protocol is unknown, so the packet need not have a PPP header at all; its size is therefore
// taken from the frame and its length field only used to shorten it.
EFI_STATUS LCP_Send_Protocol_Reject(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  const UINT8 *Packet = PacketOf(Received);
  // What the frame holds after the two-byte protocol number.
  UINTN Held = PppoeFrameLength(Received->Frame) - 2;
  UINT8 Identifier = Held >= 2 ? Packet[1] : 0;
  // With 20 bytes held, a length field of 12 gives 12, which drops padding; a field of 50 is cut
  // back to 20.
  UINTN Size = Held >= kPppHeaderSize ? PppRead16(Packet + 2) : Held;
  if (Size > Held) {
    Size = Held;
  }
  // Two bytes fewer than for a Code-Reject, as the rejected protocol number goes in front of the
  // data.
  UINTN Limit = PeerMruOr1492(Lcp) - kPppHeaderSize - 2;
  if (Size > Limit) {
    Size = Limit;
  }
  UINT8 *Data = static_cast<UINT8 *>(AllocateZeroPool(Size + 2));
  if (Data == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Data, Received->Frame->Payload, 2);
  CopyMem(Data + 2, Packet, Size);
  Lcp->ReceiveIdentifier = Identifier;
  // Header 4, protocol number 2, and the copied bytes.
  Lcp->ReceiveLength = static_cast<UINT16>(Size + 6);
  // Sent as LCP whatever protocol arrived, since Protocol-Reject is an LCP code.
  EFI_STATUS Status = SendPacket(List, Lcp, kPppLcp, kPppProtocolReject, Identifier, Data, Size + 2, 0);
  FreePool(Data);
  return Status;
}

EFI_STATUS LCP_Send_Echo_Reply(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  UINT16 Length = PppReceivedLength(Received);
  // An Echo-Request carries the sender's magic number: without it there
  // is nothing to put ours in place of.
  if (Length < kPppHeaderSize + 4) {
    return EFI_SUCCESS;
  }
  UINTN Size = Length - kPppHeaderSize;
  // Works on a copy, so the received frame stays unchanged.
  UINT8 *Data = static_cast<UINT8 *>(AllocateCopyPool(Size, PacketOf(Received) + kPppHeaderSize));
  if (Data == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the first four bytes become our number and the rest is echoed. A request of length 12
  // gives 8 bytes of data: 4 replaced, 4 returned as they came.
  PppWrite32(Data, Lcp->Own.MagicNumber);
  EFI_STATUS Status =
      SendPacket(List, Lcp, Lcp->ReceiveProtocol, kPppEchoReply, Lcp->ReceiveIdentifier, Data, Size, 0);
  FreePool(Data);
  return Status;
}

// An Ack must repeat the accepted options unchanged and in order, so they are taken straight from
// the request.
EFI_STATUS PPP_Send_Configure_Ack(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  UINT16 Length = PppReceivedLength(Received);
  return SendPacket(List, Lcp, Lcp->ReceiveProtocol, kPppConfigureAck, Lcp->ReceiveIdentifier,
                    PacketOf(Received) + kPppHeaderSize, Length - kPppHeaderSize, 0);
}

// Sends whatever NakList holds; filling it before and clearing NakLength afterwards is the
// caller's part.
EFI_STATUS PPP_Send_Configure_Nak(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *) {
  return SendPacket(List, Lcp, Lcp->ReceiveProtocol, kPppConfigureNak, Lcp->ReceiveIdentifier, Lcp->NakList,
                    Lcp->NakLength, 0);
}

EFI_STATUS PPP_Send_Configure_Reject(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *) {
  return SendPacket(List, Lcp, Lcp->ReceiveProtocol, kPppConfigureReject, Lcp->ReceiveIdentifier, Lcp->RejectList,
                    Lcp->RejectLength, 0);
}

// Leaves room for the header, so the list always fits one packet. With Limit 20 and 10 bytes
// stored, a 6-byte option just fits (10 + 6 + 4), and the next is refused with the list unchanged.
BOOLEAN PppAppendOption(UINT8 *List, UINT16 *Length, UINT16 Limit, const UINT8 *Option, UINTN Size) {
  if (*Length + Size + kPppHeaderSize > Limit) {
    return FALSE;
  }
  CopyMem(List + *Length, Option, Size);
  *Length = static_cast<UINT16>(*Length + Size);
  return TRUE;
}

// Starts a new series of tries. It does not send anything itself.
VOID PppRestartArm(PPP_RESTART_TIMER *Timer, BOOLEAN Terminating) {
  Timer->Armed = 1;
  Timer->Terminating = Terminating ? 1 : 0;
  Timer->Ticks = 0;
  Timer->Sent = 0;
}

// Counts only the first send. TriesLeft has already counted a resend before it goes out, so
// raising Sent here again would use up the tries twice as fast.
VOID PppRestartSent(PPP_RESTART_TIMER *Timer) {
  Timer->Ticks = 0;
  if (Timer->Sent == 0) {
    Timer->Sent = 1;
  }
}

// One round for LCP, IPCP and PAP, each with its own timer. A timer that runs out either repeats
// the last kind of request or, with no tries left, ends the negotiation.
VOID PppRestartTick(PPP_PROTOCOL_LIST *List) {
  LCP_SERVICE *Lcp = PppLcp(List);
  UINT16 LcpState = Lcp->LCPCurrentState;
  BOOLEAN LcpNegotiating = LcpState == kPppReqSent || LcpState == kPppAckRcvd || LcpState == kPppAckSent;
  BOOLEAN LcpTerminating = LcpState == kPppClosing || LcpState == kPppStopping;
  // The timer's kind must fit the state. Otherwise Expired is not called, so the ticks stand
  // still, for example once the link is open.
  if ((Lcp->Restart.Terminating ? LcpTerminating : LcpNegotiating) && Expired(&Lcp->Restart)) {
    if (!TriesLeft(&Lcp->Restart)) {
      // Only a close from our side ends in Closed; all other states give up in Stopped.
      Lcp->LCPCurrentState = LcpState == kPppClosing ? kPppClosed : kPppStopped;
    } else if (Lcp->Restart.Terminating) {
      // Borrowed for one call, as LCP_Send_Terminate_Req picks its timer and protocol from this
      // field; later requests need the old value back.
      UINT16 Protocol = Lcp->ProtocolToSend;
      Lcp->ProtocolToSend = kPppLcp;
      LCP_Send_Terminate_Req(List, Lcp);
      Lcp->ProtocolToSend = Protocol;
    } else {
      // The Ack belonged to the earlier request. The new one has another identifier and needs an
      // Ack of its own.
      if (LcpState == kPppAckRcvd) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      LCP_Send_Config_Req(List, Lcp);
    }
  }

  IPCP_SERVICE *Ipcp = PppIpcp(List);
  UINT8 IpcpState = Ipcp->IPCPCurrentState;
  // IPCP runs through the same state values as LCP, so the same rules apply with its own timer and
  // state.
  BOOLEAN IpcpNegotiating = IpcpState == kPppReqSent || IpcpState == kPppAckRcvd || IpcpState == kPppAckSent;
  BOOLEAN IpcpTerminating = IpcpState == kPppClosing || IpcpState == kPppStopping;
  if ((Ipcp->Restart.Terminating ? IpcpTerminating : IpcpNegotiating) && Expired(&Ipcp->Restart)) {
    if (!TriesLeft(&Ipcp->Restart)) {
      Ipcp->IPCPCurrentState = IpcpState == kPppClosing ? kPppClosed : kPppStopped;
    } else if (Ipcp->Restart.Terminating) {
      UINT16 Protocol = Lcp->ProtocolToSend;
      // Makes the shared sender use IPCP's timer and protocol number; without it LCP itself would
      // be terminated.
      Lcp->ProtocolToSend = kPppIpcp;
      LCP_Send_Terminate_Req(List, Lcp);
      Lcp->ProtocolToSend = Protocol;
    } else {
      if (IpcpState == kPppAckRcvd) {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      NCP_IP_Send_Config_Req(List, PppFindNode(List, kPppPhaseIpcp));
    }
  }

  PAP_SERVICE *Pap = PppPap(List);
  // PAP has no closing states: while an answer is awaited the request is repeated, and any other
  // state leaves the timer alone.
  if (Pap->State == kPapStateSent && Expired(&Pap->Restart)) {
    if (!TriesLeft(&Pap->Restart)) {
      // A peer that never answers is treated like one that refused the login.
      Pap->State = kPapStateRefused;
    } else {
      PAP_Send_Authentication(List, PppFindNode(List, kPppPhasePap));
    }
  }
}
