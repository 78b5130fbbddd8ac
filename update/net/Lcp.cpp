// LCP: the client's state machine, driven by a table of states and
// handlers, and the checks of the peer's Configure-Request, -Nak and
// -Reject, which also choose the authentication that follows.
#include "update/net/Pppoe.h"

#include "update/DebugChannel.h"

namespace {

using LCP_HANDLER = VOID (*)(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received);

// Skips the PPPoE header, the PPP protocol number and the PPP header, so the result points at the
// first option of a Configure packet.
const UINT8 *OptionsOf(const PPPOE_RECEIVED *Received) {
  return reinterpret_cast<const UINT8 *>(Received->Frame) + kPppFrameDataAt;
}
// The packet's length field counts its header too: 14 means 10 bytes of options. The subtraction
// is unsigned, so the field must hold at least kPppHeaderSize.
UINTN OptionsSize(const PPPOE_RECEIVED *Received) { return PppReceivedLength(Received) - kPppHeaderSize; }
// Payload starts with the two-byte protocol number, so the code is its third byte.
UINT8 CodeOf(const PPPOE_RECEIVED *Received) { return Received->Frame->Payload[2]; }

// The fixed length of each known option (0: any of at least 4).
UINT8 KnownOptionLength(UINT8 Type) {
  switch (Type) {
    case kLcpOptionMru:
      return 4;
    case kLcpOptionAccm:
    case kLcpOptionMagicNumber:
      return 6;
    case kLcpOptionPfc:
    case kLcpOptionAcfc:
      return 2;
    case kLcpOptionFcsAlternatives:
      return 3;
    // Authentication-Protocol and unknown types both end here; LCP_Configure_Req_Check tells them
    // apart, with its own minimum of 4 for the first and a Reject for the others.
    default:
      return 0;
  }
}

// An option that no longer fits in Lcp->Mru is left out and the flag stays as it was. What gets
// sent is decided by NakLength, not by the flag.
VOID AddToNak(LCP_SERVICE *Lcp, const UINT8 *Option, UINTN Size) {
  if (PppAppendOption(Lcp->NakList, &Lcp->NakLength, Lcp->Mru, Option, Size)) {
    Lcp->Flags |= kPppFlagNakPending;
  }
}

// Same rule as AddToNak, for options the peer must drop altogether; Option is copied as received,
// header included.
VOID AddToReject(LCP_SERVICE *Lcp, const UINT8 *Option, UINTN Size) {
  if (PppAppendOption(Lcp->RejectList, &Lcp->RejectLength, Lcp->Mru, Option, Size)) {
    Lcp->Flags |= kPppFlagRejectPending;
  }
}

// A fresh magic number for a Nak: it becomes the one we use from now on.
VOID NakMagic(LCP_SERVICE *Lcp) {
  UINT32 Fresh = NetRandom32();
  // Zero would make LCP_Send_Config_Req leave the option out, and the old value would repeat the
  // clash. The complement always differs from the old value.
  if (Fresh == 0 || Fresh == Lcp->Own.MagicNumber) {
    Fresh = ~Lcp->Own.MagicNumber;
  }
  // Stored before the Nak is built, so the Nak, later requests and echo replies all carry the same
  // number.
  Lcp->Own.MagicNumber = Fresh;
  UINT8 Option[6] = {kLcpOptionMagicNumber, 6};
  PppWrite32(Option + 2, Fresh);
  AddToNak(Lcp, Option, sizeof(Option));
}

VOID Discard(LCP_SERVICE *Lcp) { Lcp->DiscardCounter++; }

// Callers that test the status stay in their state when the request could not be sent.
EFI_STATUS Scr(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp) { return LCP_Send_Config_Req(List, Lcp); }

// We are closing the link: negotiation and echo requests are only counted, a Terminate-Request is
// answered without leaving the state, and a Terminate-Ack or Code-Reject ends the wait in Closed.
VOID LCP_Closing_State(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
    case kPppConfigureAck:
    case kPppConfigureNak:
    case kPppConfigureReject:
    case kPppEchoRequest:
    case kPppDiscardRequest:
      Discard(Lcp);
      return;
    case kPppTerminateRequest:
      LCP_Send_Terminate_Ack(List, Lcp, Received);
      return;
    case kPppTerminateAck:
    case kPppCodeReject:
      Lcp->LCPCurrentState = kPppClosed;
      return;
    default:
      LCP_Send_Code_Reject(List, Lcp, Received);
      return;
  }
}

// Like LCP_Closing_State, but the wait ends in Stopped, and a Terminate-Request that was answered
// moves on to Starting.
VOID LCP_Stopping_State(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
    case kPppConfigureAck:
    case kPppConfigureNak:
    case kPppConfigureReject:
    case kPppEchoRequest:
    case kPppDiscardRequest:
      Discard(Lcp);
      return;
    case kPppTerminateRequest:
      // The state changes only once the Ack went out. Starting has no handler, so moving there
      // after a failed send would leave the peer's repeated request unanswered.
      if (!EFI_ERROR(LCP_Send_Terminate_Ack(List, Lcp, Received))) {
        Lcp->LCPCurrentState = kPppStarting;
      }
      return;
    case kPppTerminateAck:
    case kPppCodeReject:
      Lcp->LCPCurrentState = kPppStopped;
      return;
    default:
      LCP_Send_Code_Reject(List, Lcp, Received);
      return;
  }
}

// The codes every negotiating state answers alike.
BOOLEAN CommonCodes(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  switch (CodeOf(Received)) {
    case kPppCodeReject:
      // Stopped has no handler in the table, so LCP packets that follow are ignored.
      Lcp->LCPCurrentState = kPppStopped;
      return TRUE;
    case kPppEchoRequest:
      LCP_Send_Echo_Reply(List, Lcp, Received);
      return TRUE;
    case kPppDiscardRequest:
      Discard(Lcp);
      return TRUE;
    case kPppConfigureRequest:
    case kPppConfigureAck:
    case kPppConfigureNak:
    case kPppConfigureReject:
    case kPppTerminateRequest:
    case kPppTerminateAck:
      return FALSE;
    default:
      LCP_Send_Code_Reject(List, Lcp, Received);
      return TRUE;
  }
}

// Our request is out and neither side has an Ack. Acknowledging the peer's request leads to
// Ack-Sent, receiving its Ack leads to Ack-Rcvd; Opened needs both.
VOID LCP_Req_Sent_State(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  if (CommonCodes(List, Lcp, Received)) {
    return;
  }
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
      if (LCP_Configure_Req_Check(List, Lcp, Received) == EFI_SUCCESS) {
        Lcp->LCPCurrentState = kPppAckSent;
      }
      return;
    case kPppConfigureAck:
      Lcp->LCPCurrentState = kPppAckRcvd;
      return;
    case kPppConfigureNak:
      if (LCP_Configure_Nak_Check(List, Lcp, Received) == EFI_UNSUPPORTED) {
        Scr(List, Lcp);
      }
      return;
    case kPppConfigureReject:
      LCP_Configure_Reject_Check(List, Lcp, Received);
      return;
    case kPppTerminateRequest:
      LCP_Send_Terminate_Ack(List, Lcp, Received);
      return;
    default:
      return;
  }
}

// The peer has accepted our options, so accepting its request is the last step to Opened. A
// Terminate or a new request of ours gives that Ack up and goes back to Req-Sent.
VOID LCP_Ack_Rcvd_State(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  if (CommonCodes(List, Lcp, Received)) {
    return;
  }
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
      // A request answered by Nak or Reject changes nothing here: the peer's Ack of our options
      // still stands and its next request is awaited.
      if (LCP_Configure_Req_Check(List, Lcp, Received) == EFI_SUCCESS) {
        Lcp->LCPCurrentState = kPppOpened;
        Lcp->EchoCounter = 0;
      }
      return;
    // Our request was acknowledged already, so a second Ack fits nothing outstanding; negotiation
    // of our side starts again with a new request.
    case kPppConfigureAck:
      Scr(List, Lcp);
      Lcp->LCPCurrentState = kPppReqSent;
      return;
    case kPppConfigureNak:
      if (LCP_Configure_Nak_Check(List, Lcp, Received) != EFI_UNSUPPORTED) {
        Scr(List, Lcp);
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureReject:
      LCP_Configure_Reject_Check(List, Lcp, Received);
      Scr(List, Lcp);
      Lcp->LCPCurrentState = kPppReqSent;
      return;
    case kPppTerminateRequest:
      if (!EFI_ERROR(LCP_Send_Terminate_Ack(List, Lcp, Received))) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    // Nothing is sent here; the next request comes from PppRestartTick when the timer runs out.
    case kPppTerminateAck:
      Lcp->LCPCurrentState = kPppReqSent;
      return;
    default:
      return;
  }
}

// We have accepted the peer's options and wait for its Ack of ours, which opens the link.
VOID LCP_Ack_Sent_State(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  if (CommonCodes(List, Lcp, Received)) {
    return;
  }
  switch (CodeOf(Received)) {
    case kPppConfigureRequest:
      // A newer request replaces the one we acknowledged. If it is refused, or the answer cannot
      // be sent, our earlier Ack no longer counts.
      if (LCP_Configure_Req_Check(List, Lcp, Received) != EFI_SUCCESS) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureAck:
      Lcp->LCPCurrentState = kPppOpened;
      Lcp->EchoCounter = 0;
      return;
    case kPppConfigureNak:
      if (LCP_Configure_Nak_Check(List, Lcp, Received) != EFI_UNSUPPORTED) {
        Scr(List, Lcp);
      }
      return;
    case kPppConfigureReject:
      LCP_Configure_Reject_Check(List, Lcp, Received);
      return;
    case kPppTerminateRequest:
      if (!EFI_ERROR(LCP_Send_Terminate_Ack(List, Lcp, Received))) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    default:
      return;
  }
}

// Any Configure packet on an open link starts negotiation again, so each of those cases sends our
// request and leaves Opened if that worked.
VOID LCP_Open_State(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  switch (CodeOf(Received)) {
    case kPppConfigureRequest: {
      // Our own request goes out first; if it fails, the peer's request is not examined and the
      // link stays open.
      if (EFI_ERROR(Scr(List, Lcp))) {
        return;
      }
      EFI_STATUS Status = LCP_Configure_Req_Check(List, Lcp, Received);
      // No answer reached the peer, so the state stays Opened and its repeated request is handled
      // afresh.
      if (Status == EFI_OUT_OF_RESOURCES) {
        return;
      }
      // EFI_UNSUPPORTED means a Nak or Reject was the answer, so no Ack of ours stands. Otherwise
      // the Ack is out and only the peer's is awaited.
      Lcp->LCPCurrentState = Status == EFI_UNSUPPORTED ? kPppReqSent : kPppAckSent;
      return;
    }
    case kPppConfigureAck:
    case kPppTerminateAck:
      if (!EFI_ERROR(Scr(List, Lcp))) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureNak:
      // The order matters: when the check has already answered with a Nak of its own, no request
      // follows and the link stays open.
      if (LCP_Configure_Nak_Check(List, Lcp, Received) != EFI_UNSUPPORTED && !EFI_ERROR(Scr(List, Lcp))) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    case kPppConfigureReject:
      LCP_Configure_Reject_Check(List, Lcp, Received);
      if (!EFI_ERROR(Scr(List, Lcp))) {
        Lcp->LCPCurrentState = kPppReqSent;
      }
      return;
    case kPppTerminateRequest:
      // Set before the Ack is sent and kept whatever the send returns; the peer has ended the link
      // either way.
      Lcp->LCPCurrentState = kPppStopping;
      LCP_Send_Terminate_Ack(List, Lcp, Received);
      return;
    case kPppCodeReject:
      // The peer does not know a code we sent, so we end the link ourselves; Stopping is entered
      // only if the request went out.
      if (!EFI_ERROR(LCP_Send_Terminate_Req(List, Lcp))) {
        Lcp->LCPCurrentState = kPppStopping;
      }
      return;
    case kPppEchoRequest:
      LCP_Send_Echo_Reply(List, Lcp, Received);
      return;
    case kPppEchoReply:
      Lcp->EchoCounter = 0;
      return;
    case kPppDiscardRequest:
      Discard(Lcp);
      return;
    default:
      LCP_Send_Code_Reject(List, Lcp, Received);
      return;
  }
}

struct LCP_STATE_ROW {
  UINT8 State;
  LCP_HANDLER Handler;
};

// States are found by value, so the order of rows is free, except that the end row must stay last.
// A NULL handler means packets in that state are ignored.
const LCP_STATE_ROW kLcpStateTable[] = {
    {kPppStarting, NULL},
    {kPppStopped, NULL},
    {kPppClosed, NULL},
    {kPppClosing, LCP_Closing_State},
    {kPppStopping, LCP_Stopping_State},
    {kPppReqSent, LCP_Req_Sent_State},
    {kPppAckRcvd, LCP_Ack_Rcvd_State},
    {kPppAckSent, LCP_Ack_Sent_State},
    {kPppOpened, LCP_Open_State},
    {kPppStateTableEnd, NULL},
};

}  // namespace

// Later loops step by each option's length byte without checks and depend on this result. With
// Size 10, lengths 4 and 6 end exactly at 10 and pass; a length of 8 at offset 4 has only 6 bytes
// left and fails. An empty list passes.
BOOLEAN PppOptionsWellFormed(const UINT8 *Options, UINTN Size) {
  UINTN At = 0;
  while (At < Size) {
    // The first test must come first, as it makes reading the length byte valid. A length under 2
    // would not cover the option's own header, and 0 would never advance.
    if (Size - At < 2 || Options[At + 1] < 2 || Options[At + 1] > Size - At) {
      return FALSE;
    }
    At += Options[At + 1];
  }
  return TRUE;
}

// Answers the peer's request as a whole: with an Ack if every option is acceptable, else with one
// Reject or one Nak. EFI_SUCCESS means the Ack went out, EFI_UNSUPPORTED that the request was
// refused, EFI_OUT_OF_RESOURCES that no answer could be built. The options must have passed
// PppOptionsWellFormed.
EFI_STATUS LCP_Configure_Req_Check(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  Lcp->Flags = 0;
  Lcp->NakLength = 0;
  Lcp->RejectLength = 0;
  const UINT8 *Options = OptionsOf(Received);
  UINTN Size = OptionsSize(Received);
  for (UINTN At = 0; At < Size; At += Options[At + 1]) {
    const UINT8 *Option = Options + At;
    UINT8 Type = Option[0];
    UINT8 Length = Option[1];
    UINT8 Known = KnownOptionLength(Type);
    // Checked before any value is read, so the reads of two or four bytes below stay inside the
    // option.
    if ((Known != 0 && Length != Known) || (Type == kLcpOptionAuthProtocol && Length < 4)) {
      AddToReject(Lcp, Option, Length);
      continue;
    }
    switch (Type) {
      case kLcpOptionMru:
        // Kept even if another option gets the request refused; it limits the size of our
        // Code-Reject and Protocol-Reject.
        Lcp->PeerMru = PppRead16(Option + 2);
        break;
      case kLcpOptionAccm:
      case kLcpOptionPfc:
      case kLcpOptionAcfc:
      case kLcpOptionFcsAlternatives:
        break;
      case kLcpOptionAuthProtocol: {
        UINT16 Protocol = PppRead16(Option + 2);
        // Length is compared before Option[4] is read, because a four-byte option has no such
        // byte.
        if (Protocol == kPppChap && Length == 5 && Option[4] == kPppChapMd5) {
          gPppChosenAuthentication = kPppAuthChap;
        } else if (Protocol == kPppPap && Length == 4) {
          gPppChosenAuthentication = kPppAuthPap;
        } else {
          // Any other method is answered with the one in Own.AuthProtocol, which
          // PppEnvironmentInit sets to PAP.
          UINT8 Preferred[4] = {kLcpOptionAuthProtocol, 4};
          PppWrite16(Preferred + 2, Lcp->Own.AuthProtocol);
          AddToNak(Lcp, Preferred, sizeof(Preferred));
        }
        break;
      }
      case kLcpOptionMagicNumber:
        // The peer's number equal to ours means a looped line or a chance match; a new number on
        // our side tells the two apart.
        if (PppRead32(Option + 2) == Lcp->Own.MagicNumber) {
          NakMagic(Lcp);
        }
        break;
      default:
        AddToReject(Lcp, Option, Length);
        break;
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // A Reject goes before a Nak, and only one is sent. With an unknown option and an unwanted
  // authentication method, the peer first hears of the unknown option and gets the Nak on its next
  // request.
  if (Lcp->RejectLength != 0) {
    Status = PPP_Send_Configure_Reject(List, Lcp, Received);
  } else if (Lcp->NakLength != 0) {
    Status = PPP_Send_Configure_Nak(List, Lcp, Received);
  } else {
    return PPP_Send_Configure_Ack(List, Lcp, Received);
  }
  Lcp->RejectLength = 0;
  Lcp->NakLength = 0;
  Lcp->Flags = 0;
  // Other send errors are reported as a refusal too, so callers treat the request as not
  // acknowledged.
  return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_UNSUPPORTED;
}

// Looks only for our own magic number in the peer's Nak; other suggested values are not taken
// over. EFI_UNSUPPORTED tells the caller that a Nak with a fresh number has already been sent.
EFI_STATUS LCP_Configure_Nak_Check(PPP_PROTOCOL_LIST *List, LCP_SERVICE *Lcp, const PPPOE_RECEIVED *Received) {
  const UINT8 *Options = OptionsOf(Received);
  UINTN Size = OptionsSize(Received);
  for (UINTN At = 0; At < Size; At += Options[At + 1]) {
    const UINT8 *Option = Options + At;
    if (Option[0] == kLcpOptionMagicNumber && Option[1] == 6 && PppRead32(Option + 2) == Lcp->Own.MagicNumber) {
      // Emptied first so that the packet holds just the magic number option.
      Lcp->NakLength = 0;
      NakMagic(Lcp);
      PPP_Send_Configure_Nak(List, Lcp, Received);
      Lcp->NakLength = 0;
      Lcp->Flags = 0;
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS LCP_Configure_Reject_Check(PPP_PROTOCOL_LIST *, LCP_SERVICE *, const PPPOE_RECEIVED *) {
  return EFI_SUCCESS;
}

VOID PPP_LCP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received) {
  LCP_SERVICE *Lcp = PppLcp(List);
  const UINT8 *Packet = Received->Frame->Payload + 2;
  // The reply senders in Ppp.cpp take protocol and identifier from these fields, so they must be
  // stored before a handler runs.
  Lcp->ReceiveProtocol = PppRead16(Received->Frame->Payload);
  Lcp->ReceiveIdentifier = Packet[1];
  Lcp->ReceiveLength = PppRead16(Packet + 2);
  UINT8 Code = Packet[0];
  // Only the four Configure codes carry options. The range test depends on their values being
  // consecutive, from Request to Reject.
  if (Code >= kPppConfigureRequest && Code <= kPppConfigureReject &&
      !PppOptionsWellFormed(OptionsOf(Received), OptionsSize(Received))) {
    NetDebugPrint("LCP option malformed\n");
    Discard(Lcp);
    return;
  }
  for (const LCP_STATE_ROW &Row : kLcpStateTable) {
    if (Row.State == kPppStateTableEnd) {
      return;
    }
    if (Row.State == Lcp->LCPCurrentState) {
      if (Row.Handler != NULL) {
        Row.Handler(List, Lcp, Received);
      }
      return;
    }
  }
}
