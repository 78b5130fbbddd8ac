// IPCP with the DNS server options: the client's address and its name
// server from the peer. Shares the LCP service's lists, counters and
// senders.
#include "platform/Library/BaseMemoryLib.h"
#include "update/DebugChannel.h"
#include "update/net/Pppoe.h"

namespace {

using IPCP_HANDLER = VOID (*)(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received);

// The offset counts from the start of the frame, not from Payload, and leads to the first option
// behind the packet's header.
const UINT8 *OptionsOf(const PPPOE_RECEIVED *Received) {
  return reinterpret_cast<const UINT8 *>(Received->Frame) + kPppFrameDataAt;
}
// The header's bytes are taken off, so a packet without options gives 0 and the option loops do
// not run. The subtraction is unsigned and needs a received length of at least kPppHeaderSize.
UINTN OptionsSize(const PPPOE_RECEIVED *Received) { return PppReceivedLength(Received) - kPppHeaderSize; }
// Payload begins with the two-byte PPP protocol number, so the code is the third byte.
UINT8 CodeOf(const PPPOE_RECEIVED *Received) { return Received->Frame->Payload[2]; }
IPCP_SERVICE *IpcpOf(PPP_PROTOCOL_NODE *Node) { return static_cast<IPCP_SERVICE *>(Node->Service); }

BOOLEAN IsAddressOption(UINT8 Type) {
  return Type == kIpcpOptionIpAddress || Type == kIpcpOptionPrimaryDns || Type == kIpcpOptionSecondaryDns;
}
BOOLEAN IsZero(const UINT8 *A) { return (A[0] | A[1] | A[2] | A[3]) == 0; }

// Collects a refused option, copied whole, in the LCP service's reject list, with the MRU as the
// limit. The flag is set only if the append succeeded; the callers decide by RejectLength whether
// a Configure-Reject goes out.
VOID Reject(LCP_SERVICE *Lcp, IPCP_SERVICE *Ipcp, const UINT8 *Option, UINTN Size) {
  if (PppAppendOption(Lcp->RejectList, &Lcp->RejectLength, Lcp->Mru, Option, Size)) {
    Ipcp->Flags |= kPppFlagRejectPending;
  }
}

// Stops IPCP and LCP together. kPppStopped has no handler in kIpcpStateTable, so later IPCP
// packets are dropped until other code changes the state.
VOID BothStopped(PPP_PROTOCOL_NODE *Node) {
  IpcpOf(Node)->IPCPCurrentState = kPppStopped;
  Node->Lcp->LCPCurrentState = kPppStopped;
}

// Answers the peer's Configure-Request with either one Reject or one Ack. EFI_UNSUPPORTED means
// that options were refused, EFI_OUT_OF_RESOURCES that the Reject could not be built or sent for
// lack of memory; otherwise the result is that of sending the Ack. The state handlers choose the
// next state from this difference.
EFI_STATUS NCP_Configure_Req_Check(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  LCP_SERVICE *Lcp = Node->Lcp;
  Ipcp->Flags = 0;
  // The lists belong to the LCP service and may still hold entries from an earlier packet, which
  // must not end up in this answer.
  Lcp->NakLength = 0;
  Lcp->RejectLength = 0;
  const UINT8 *Options = OptionsOf(Received);
  UINTN Size = OptionsSize(Received);
  // Each option is a type, a length that counts these two bytes too, and the data: two address
  // options of 6 bytes put At at 0, 6 and then 12, the end. A length of 0 would loop forever, so
  // the options must have passed PppOptionsWellFormed in PPP_NCP_IP_Interpret first.
  for (UINTN At = 0; At < Size; At += Options[At + 1]) {
    const UINT8 *Option = Options + At;
    // A known type with another length is refused like an unknown type; past this point the four
    // address bytes are known to be there.
    if (!IsAddressOption(Option[0]) || Option[1] != kIpcpAddressOptionSize) {
      Reject(Lcp, Ipcp, Option, Option[1]);
      continue;
    }
    const UINT8 *Address = Option + 2;
    if (Option[0] == kIpcpOptionIpAddress) {
      // The peer's own address; ours comes only from a Nak.
      if (IsZero(Address)) {
        Lcp->DiscardCounter++;
      }
    } else if (IsZero(Address)) {
      Reject(Lcp, Ipcp, Option, kIpcpAddressOptionSize);
    } else {
      EFI_IPv4_ADDRESS *Server = Option[0] == kIpcpOptionPrimaryDns ? &Ipcp->PrimaryDns : &Ipcp->SecondaryDns;
      CopyMem(Server->Addr, Address, 4);
    }
  }
  // One refused option is enough to withhold the Ack for the whole request. Name servers read from
  // the same request stay stored.
  if (Lcp->RejectLength != 0) {
    EFI_STATUS Status = PPP_Send_Configure_Reject(List, Lcp, Received);
    Lcp->RejectLength = 0;
    Ipcp->Flags = 0;
    // A Reject that went out is still reported as EFI_UNSUPPORTED, so that no caller takes the
    // request for acknowledged.
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_UNSUPPORTED;
  }
  return PPP_Send_Configure_Ack(List, Lcp, Received);
}

EFI_STATUS NCP_Configure_Nak_Check(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  LCP_SERVICE *Lcp = Node->Lcp;
  Lcp->RejectLength = 0;
  Ipcp->Flags = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  const UINT8 *Options = OptionsOf(Received);
  UINTN Size = OptionsSize(Received);
  for (UINTN At = 0; At < Size; At += Options[At + 1]) {
    const UINT8 *Option = Options + At;
    if (!IsAddressOption(Option[0]) || Option[1] != kIpcpAddressOptionSize) {
      Reject(Lcp, Ipcp, Option, Option[1]);
      Result = EFI_UNSUPPORTED;
      continue;
    }
    // The check above leaves just three types, so the last branch can only be the secondary DNS
    // option.
    EFI_IPv4_ADDRESS *Target = Option[0] == kIpcpOptionIpAddress     ? &Ipcp->OwnAddress
                               : Option[0] == kIpcpOptionPrimaryDns ? &Ipcp->PrimaryDns
                                                                    : &Ipcp->SecondaryDns;
    CopyMem(Target->Addr, Option + 2, 4);
  }
  if (Lcp->RejectLength != 0) {
    if (PPP_Send_Configure_Reject(List, Lcp, Received) == EFI_OUT_OF_RESOURCES) {
      // Replaces the EFI_UNSUPPORTED set in the loop, because the callers treat a lack of memory
      // differently.
      Result = EFI_OUT_OF_RESOURCES;
    }
    Lcp->RejectLength = 0;
    Ipcp->Flags = 0;
  }
  return Result;
}

// Only a refused IP address gives EFI_UNSUPPORTED, since the link is no use without one, and later
// options do not reset that result. A refused DNS option merely clears its request field, and the
// next Configure-Request leaves it out.
EFI_STATUS NCP_IP_Configure_Reject_Check(PPP_PROTOCOL_LIST *, PPP_PROTOCOL_NODE *Node,
                                         const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  const UINT8 *Options = OptionsOf(Received);
  UINTN Size = OptionsSize(Received);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN At = 0; At < Size; At += Options[At + 1]) {
    switch (Options[At]) {
      case kIpcpOptionIpAddress:
        Result = EFI_UNSUPPORTED;
        break;
      case kIpcpOptionPrimaryDns:
        Ipcp->RequestPrimaryDns = 0;
        break;
      case kIpcpOptionSecondaryDns:
        Ipcp->RequestSecondaryDns = 0;
        break;
      default:
        break;
    }
  }
  return Result;
}

EFI_STATUS Scr(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node) { return NCP_IP_Send_Config_Req(List, Node); }

VOID NCP_IP_Stopping_State(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
    case kPppConfigureAck:
    case kPppConfigureNak:
    case kPppEchoReply:
      // Negotiation packets that arrive while the link is closing are counted and not answered.
      Node->Lcp->DiscardCounter++;
      return;
    case kPppConfigureReject:
      if (NCP_IP_Configure_Reject_Check(List, Node, Received) != EFI_UNSUPPORTED) {
        BothStopped(Node);
      }
      return;
    case kPppTerminateRequest:
      LCP_Send_Terminate_Ack(List, Node->Lcp, Received);
      // kPppStarting has no handler in the table, so further IPCP packets are ignored from here
      // on.
      IpcpOf(Node)->IPCPCurrentState = kPppStarting;
      Node->Lcp->LCPCurrentState = kPppStarting;
      return;
    case kPppTerminateAck:
      BothStopped(Node);
      return;
    default:
      LCP_Send_Code_Reject(List, Node->Lcp, Received);
      return;
  }
}

// Our request is out and neither side has acknowledged yet. An Ack sent leads to kPppAckSent, an
// Ack received to kPppAckRcvd; the other direction then completes the negotiation.
VOID NCP_IP_Req_Sent_State(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
      if (NCP_Configure_Req_Check(List, Node, Received) == EFI_SUCCESS) {
        Ipcp->IPCPCurrentState = kPppAckSent;
      }
      return;
    case kPppConfigureAck:
      Ipcp->IPCPCurrentState = kPppAckRcvd;
      return;
    case kPppConfigureNak:
      // The state stays as it is: the corrected request simply replaces the one the peer refused.
      if (NCP_Configure_Nak_Check(List, Node, Received) == EFI_SUCCESS) {
        Scr(List, Node);
      }
      return;
    case kPppConfigureReject:
      if (NCP_IP_Configure_Reject_Check(List, Node, Received) == EFI_UNSUPPORTED) {
        BothStopped(Node);
      }
      return;
    case kPppTerminateRequest:
      LCP_Send_Terminate_Ack(List, Node->Lcp, Received);
      return;
    case kPppTerminateAck:
      return;
    default:
      LCP_Send_Code_Reject(List, Node->Lcp, Received);
      return;
  }
}

// The peer has accepted our request, so acknowledging the peer's own request opens the link.
// Whatever invalidates that acceptance leads back to kPppReqSent.
VOID NCP_IP_Ack_Rcvd_State(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
      if (NCP_Configure_Req_Check(List, Node, Received) == EFI_SUCCESS) {
        Ipcp->IPCPCurrentState = kPppOpened;
      }
      return;
    case kPppConfigureAck:
      // A second Ack is unexpected here and restarts our half of the negotiation. The state falls
      // back only if the new request was really sent.
      if (!EFI_ERROR(Scr(List, Node))) {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureNak:
      // The order of the operands matters: the new request is built after the Nak's values are
      // stored, and not at all if the check failed.
      if (NCP_Configure_Nak_Check(List, Node, Received) == EFI_SUCCESS && !EFI_ERROR(Scr(List, Node))) {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureReject:
      if (NCP_IP_Configure_Reject_Check(List, Node, Received) == EFI_UNSUPPORTED) {
        BothStopped(Node);
      } else {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      return;
    case kPppTerminateRequest:
      LCP_Send_Terminate_Ack(List, Node->Lcp, Received);
      Ipcp->IPCPCurrentState = kPppReqSent;
      return;
    case kPppTerminateAck:
      Ipcp->IPCPCurrentState = kPppReqSent;
      return;
    default:
      LCP_Send_Code_Reject(List, Node->Lcp, Received);
      return;
  }
}

// We have acknowledged the peer's request and wait for the Ack to ours, which opens the link.
VOID NCP_IP_Ack_Sent_State(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
      // A repeated request that is acknowledged again keeps the state; only a refused one cancels
      // the Ack sent before.
      if (NCP_Configure_Req_Check(List, Node, Received) == EFI_UNSUPPORTED) {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureAck:
      Ipcp->IPCPCurrentState = kPppOpened;
      return;
    case kPppConfigureNak:
      if (NCP_Configure_Nak_Check(List, Node, Received) != EFI_UNSUPPORTED) {
        Scr(List, Node);
      }
      return;
    case kPppConfigureReject:
      if (NCP_IP_Configure_Reject_Check(List, Node, Received) == EFI_UNSUPPORTED) {
        BothStopped(Node);
      }
      return;
    case kPppTerminateRequest:
      LCP_Send_Terminate_Ack(List, Node->Lcp, Received);
      Ipcp->IPCPCurrentState = kPppReqSent;
      return;
    case kPppTerminateAck:
      return;
    default:
      LCP_Send_Code_Reject(List, Node->Lcp, Received);
      return;
  }
}

// Any renewed negotiation takes the link out of kPppOpened. Where a new request has to be sent,
// running out of memory leaves the state unchanged.
VOID NCP_IP_Opened_State(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node, const PPPOE_RECEIVED *Received) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  switch (CodeOf(Received)) {
    case kPppConfigureRequest: {
      // Our own request goes out before the peer's is answered, as both directions must be
      // negotiated again. The answer then decides: refused gives kPppReqSent, otherwise
      // kPppAckSent.
      if (Scr(List, Node) == EFI_OUT_OF_RESOURCES) {
        return;
      }
      EFI_STATUS Status = NCP_Configure_Req_Check(List, Node, Received);
      if (Status == EFI_OUT_OF_RESOURCES) {
        return;
      }
      Ipcp->IPCPCurrentState = Status == EFI_UNSUPPORTED ? kPppReqSent : kPppAckSent;
      return;
    }
    case kPppConfigureAck:
    case kPppTerminateAck:
      if (Scr(List, Node) != EFI_OUT_OF_RESOURCES) {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureNak:
      if (NCP_Configure_Nak_Check(List, Node, Received) == EFI_OUT_OF_RESOURCES) {
        return;
      }
      if (Scr(List, Node) != EFI_OUT_OF_RESOURCES) {
        Ipcp->IPCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureReject:
      // Losing the address ends the session, but kPppStopping is entered only once the
      // Terminate-Request is out; the peer's Terminate-Ack is then handled by
      // NCP_IP_Stopping_State.
      if (NCP_IP_Configure_Reject_Check(List, Node, Received) == EFI_UNSUPPORTED &&
          !EFI_ERROR(LCP_Send_Terminate_Req(List, Node->Lcp))) {
        Ipcp->IPCPCurrentState = kPppStopping;
      }
      return;
    case kPppTerminateRequest:
      Ipcp->IPCPCurrentState = kPppStopping;
      LCP_Send_Terminate_Ack(List, Node->Lcp, Received);
      return;
    default:
      LCP_Send_Code_Reject(List, Node->Lcp, Received);
      return;
  }
}

struct IPCP_STATE_ROW {
  UINT8 State;
  IPCP_HANDLER Handler;
};

// A NULL handler means that packets in that state are dropped silently. The kPppStateTableEnd row
// must stay last, because the search in PPP_NCP_IP_Interpret returns there and would skip rows
// behind it.
const IPCP_STATE_ROW kIpcpStateTable[] = {
    {kPppInitial, NULL},
    {kPppStarting, NULL},
    {kPppClosed, NULL},
    {kPppStopped, NULL},
    {kPppClosing, NULL},
    {kPppStopping, NCP_IP_Stopping_State},
    {kPppReqSent, NCP_IP_Req_Sent_State},
    {kPppAckRcvd, NCP_IP_Ack_Rcvd_State},
    {kPppAckSent, NCP_IP_Ack_Sent_State},
    {kPppOpened, NCP_IP_Opened_State},
    {kPppStateTableEnd, NULL},
};

}  // namespace

// Builds and sends our Configure-Request. The frame's size comes from the LCP service's
// RequestLength, raised if needed so that the address option fits, and it limits which DNS options
// go in. The protocol number is taken from ProtocolToSend, which is not set here.
EFI_STATUS NCP_IP_Send_Config_Req(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node) {
  IPCP_SERVICE *Ipcp = IpcpOf(Node);
  LCP_SERVICE *Lcp = Node->Lcp;
  UINT16 FrameLength = Lcp->RequestLength;
  if (FrameLength < kIpcpRequestAddressOnly) {
    FrameLength = kIpcpRequestAddressOnly;
  }
  PPPOE_FRAME *Frame = PppBuildSessionFrame(List, &Lcp->Own, FrameLength, Lcp->ProtocolToSend);
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Packet = Frame->Payload + 2;
  Packet[0] = kPppConfigureRequest;
  Packet[1] = PppNextIdentifier();
  // The options that fit the frame's size, in order; a dropped DNS
  // request leaves zero padding behind them.
  struct {
    BOOLEAN Wanted;
    UINT8 Type;
    const EFI_IPv4_ADDRESS *Value;
  } const Options[] = {{TRUE, kIpcpOptionIpAddress, &Ipcp->OwnAddress},
                       {Ipcp->RequestPrimaryDns != 0, kIpcpOptionPrimaryDns, &Ipcp->PrimaryDns},
                       {Ipcp->RequestSecondaryDns != 0, kIpcpOptionSecondaryDns, &Ipcp->SecondaryDns}};
  UINTN At = kPppHeaderSize;
  for (const auto &O : Options) {
    // With a FrameLength of 16 and a 4-byte header, the address ends at 10 and the primary DNS at
    // 16; the secondary would need 22 and is skipped.
    if (!O.Wanted || At + kIpcpAddressOptionSize > FrameLength) {
      continue;
    }
    Packet[At] = O.Type;
    Packet[At + 1] = kIpcpAddressOptionSize;
    CopyMem(Packet + At + 2, O.Value->Addr, 4);
    At += kIpcpAddressOptionSize;
  }
  // The length is written last because it covers just the options present. With 22 bytes of frame
  // and the primary DNS dropped, the secondary moves up to offset 10 and the length is 16; the
  // last 6 bytes count as padding.
  PppWrite16(Packet + 2, static_cast<UINT16>(At));
  PppRestartSent(&Ipcp->Restart);
  return PPPOE_Send_Frame(List->Context, Frame);
}

// Entry point for a received IPCP packet: records its header fields in the LCP service, checks the
// options and passes it to the handler of the current state. List must contain an IPCP node.
VOID PPP_NCP_IP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received) {
  PPP_PROTOCOL_NODE *Node = PppFindNode(List, kPppPhaseIpcp);
  LCP_SERVICE *Lcp = Node->Lcp;
  const UINT8 *Packet = Received->Frame->Payload + 2;
  Lcp->ReceiveProtocol = PppRead16(Received->Frame->Payload);
  Lcp->ReceiveIdentifier = Packet[1];
  Lcp->ReceiveLength = PppRead16(Packet + 2);
  UINT8 Code = Packet[0];
  // Only the four Configure codes, which are consecutive, carry options. Checking them here,
  // before any handler runs, is what lets the option loops step by the length bytes.
  if (Code >= kPppConfigureRequest && Code <= kPppConfigureReject &&
      !PppOptionsWellFormed(OptionsOf(Received), OptionsSize(Received))) {
    NetDebugPrint("IPCP option malformed\n");
    Lcp->DiscardCounter++;
    return;
  }
  // Read once before the search, so a handler that changes the state cannot cause a second handler
  // to run for the same packet.
  UINT8 State = IpcpOf(Node)->IPCPCurrentState;
  for (const IPCP_STATE_ROW &Row : kIpcpStateTable) {
    if (Row.State == kPppStateTableEnd) {
      return;
    }
    if (Row.State == State) {
      if (Row.Handler != NULL) {
        Row.Handler(List, Node, Received);
      }
      return;
    }
  }
}
