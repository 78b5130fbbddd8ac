// PPPoE framing, discovery (PADI, PADO, PADR, PADS, PADT), the receive
// path that checks every frame before PPP sees it, and the half-second
// timer that resends discovery packets and watches PPP.
#include "update/net/Pppoe.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "update/DebugChannel.h"

namespace {

// Brings up and watches one PPPoE session over MNP. Discovery moves State from PADI sent to PADR
// sent to session, each step taken by a matching answer, and the timer resends or gives up
// meanwhile. A completed receive token leads through PppoeReceiveNotify to Receive_PPPOE_Frame,
// which copies the data into a frame of its own, has it checked as discovery or session traffic,
// and posts the token again. Outgoing frames are built on the pool and become the property of
// PPPOE_Send_Frame. Once in session, the main MNP child carries PPP while a second child, if
// present, listens for PADT.
const UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One record per transmit. MNP uses the token, the descriptor and the frame after Transmit
// returns, so all three stay allocated until the completion event fires.
struct PPPOE_SEND {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData;
  PPPOE_FRAME *Frame;
};

// Releases a send exactly once: from the completion event, or from PPPOE_Send_Frame when no
// completion will come. Event may be NULL if it was never created.
VOID FreeSend(PPPOE_SEND *Send) {
  // A sent frame may hold the PAP password.
  SecureZeroMem(Send->Frame, sizeof(PPPOE_FRAME));
  FreePool(Send->Frame);
  if (Send->Token.Event != NULL) {
    gBS->CloseEvent(Send->Token.Event);
  }
  SecureZeroMem(Send, sizeof(*Send));
  FreePool(Send);
}

VOID EFIAPI PppoeSendComplete(EFI_EVENT, VOID *Context) { FreeSend(static_cast<PPPOE_SEND *>(Context)); }

BOOLEAN IsBroadcast(const UINT8 *Mac) { return CompareMem(Mac, kBroadcast, 6) == 0; }

// Returns a frame the caller owns, or NULL. The zeroed allocation matters: session id 0 is what
// PADI and PADR carry, and PppoeAddTag takes the zero Length as its starting position.
PPPOE_FRAME *NewDiscoveryFrame(PPPOE_CONTEXT *Context, UINT8 Code, const UINT8 *Destination) {
  auto *Frame = static_cast<PPPOE_FRAME *>(AllocateZeroPool(sizeof(PPPOE_FRAME)));
  if (Frame == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return NULL;
  }
  CopyMem(Frame->Destination, Destination, 6);
  CopyMem(Frame->Source, Context->Peer->OwnAddress, 6);
  PppWrite16(Frame->EtherType, kEtherTypePppoeDiscovery);
  Frame->VersionType = kPppoeVersionType;
  Frame->Code = Code;
  return Frame;
}

VOID AddHostUniq(PPPOE_CONTEXT *Context, PPPOE_FRAME *Frame) {
  // A new value for every PADI and PADR, resends included, so only an answer to the latest request
  // passes HostUniqMatches.
  Context->PPPOEHostUniq++;
  UINT32 Value = Context->PPPOEHostUniq;
  for (UINTN K = 0; K < kHostUniqSize; K++) {
    // Lowest byte first: a counter of 0x0102 is kept as 02 01 00 00. The peer returns the bytes
    // unchanged, so only the comparison with LastHostUniq depends on this order.
    Context->LastHostUniq[K] = static_cast<UINT8>(Value >> (8 * K));
  }
  PppoeAddTag(Frame, kTagHostUniq, Context->LastHostUniq, kHostUniqSize);
}

BOOLEAN SameBytes(const UINT8 *Kept, UINT32 KeptLength, const UINT8 *Value, UINT16 Length) {
  // Lengths are compared first, so CompareMem stays within both buffers. Two empty values are
  // equal even when their pointers are NULL.
  return KeptLength == Length && (Length == 0 || CompareMem(Kept, Value, Length) == 0);
}

const CHAR16 *ErrorTagName(UINT16 Type) {
  switch (Type) {
    case kTagServiceNameError:
      return u"Service-Name-Error";
    case kTagAcSystemError:
      return u"AC-System-Error";
    default:
      return u"Generic-Error";
  }
}

BOOLEAN IsErrorTag(UINT16 Type) {
  return Type == kTagServiceNameError || Type == kTagAcSystemError || Type == kTagGenericError;
}

// Version/type and a length within what was received.
EFI_STATUS PppoeCheckDiscoveryHeader(const PPPOE_RECEIVED *Received) {
  const PPPOE_FRAME *Frame = Received->Frame;
  if (Frame->VersionType != kPppoeVersionType) {
    NetDebugPrint("Wrong Type: 0x%x\n", Frame->VersionType);
    return EFI_ABORTED;
  }
  // Both callers check that Size covers the header, otherwise this subtraction would wrap. A
  // shorter length is accepted because Ethernet pads small frames: of 60 bytes, 40 follow the
  // 20-byte header, so a length of 12 passes and 44 does not.
  if (PppoeFrameLength(Frame) > Received->Size - kPppoeFrameHeaderSize) {
    NetDebugPrint("Wrong Length: %d\n", PppoeFrameLength(Frame));
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

// Walks the whole tag list before anything uses it. An empty list is accepted, an end-of-list tag
// must have length zero, and whatever follows that tag is not examined.
BOOLEAN TagsWellFormed(const PPPOE_FRAME *Frame) {
  UINTN Length = PppoeFrameLength(Frame);
  UINTN At = 0;
  while (At < Length) {
    // Guarantees that type and length can be read, and that the subtraction below cannot wrap.
    // With 12 bytes and a first tag carrying 4, the second starts at 8 and has room for its header
    // only, so its length must be 0.
    if (Length - At < kTagHeaderSize) {
      return FALSE;
    }
    UINT16 Type = PppRead16(Frame->Payload + At);
    UINT16 TagLength = PppRead16(Frame->Payload + At + 2);
    if (TagLength > Length - At - kTagHeaderSize || (Type == kTagEndOfList && TagLength != 0)) {
      return FALSE;
    }
    if (Type == kTagEndOfList) {
      break;
    }
    At += kTagHeaderSize + TagLength;
  }
  return TRUE;
}

BOOLEAN HostUniqMatches(const PPPOE_CONTEXT *Context, const UINT8 *Value) {
  // Reads kHostUniqSize bytes from Value, so callers must have checked the tag's length before.
  return CompareMem(Value, Context->LastHostUniq, kHostUniqSize) == 0;
}

// Gathers the tags first and judges the offer afterwards, because tags may come in any order. Any
// return before the end leaves State at PADI sent, so a later offer can still be taken. The
// gathered pointers lead into Frame and die with it; what must outlast it is copied.
VOID PppoeReceivePado(PPPOE_CONTEXT *Context, const PPPOE_FRAME *Frame) {
  PPPOE_CONFIG *Config = Context->Config;
  BOOLEAN ServiceMatched = FALSE;
  const UINT8 *HostUniq = NULL;
  const UINT8 *AcName = NULL;
  UINT16 AcNameLength = 0;
  const UINT8 *Cookie = NULL;
  UINT16 CookieLength = 0;
  const CHAR16 *Error = NULL;
  PPPOE_TAG Tag;
  if (EFI_ERROR(PppoeFirstTag(Frame, &Tag))) {
    NetDebugPrint("HaveHostUniq = 0\n");
    return;
  }
  do {
    switch (Tag.Type) {
      case kTagServiceName:
        // An offer may list several services. One exact match is enough, and later names do not
        // undo it; an empty configured name is matched by an empty tag.
        if (!ServiceMatched && Tag.Length == Config->ServiceNameLength) {
          ServiceMatched = Tag.Length == 0 || CompareMem(Tag.Value, Config->ServiceName, Tag.Length) == 0;
        }
        break;
      case kTagAcName:
        AcName = Tag.Value;
        AcNameLength = Tag.Length;
        break;
      case kTagHostUniq:
        if (Tag.Length != kHostUniqSize) {
          NetDebugPrint("Host-Uniq tag has wrong length: %x\n", Tag.Length);
          return;
        }
        HostUniq = Tag.Value;
        break;
      case kTagAcCookie:
        Cookie = Tag.Value;
        CookieLength = Tag.Length;
        break;
      default:
        if (IsErrorTag(Tag.Type)) {
          Error = ErrorTagName(Tag.Type);
        }
        break;
    }
  } while (!EFI_ERROR(PppoeNextTag(Frame, &Tag)));
  if (HostUniq == NULL) {
    NetDebugPrint("HaveHostUniq = 0\n");
    return;
  }
  if (AcName == NULL) {
    NetDebugPrint("ACName == NULL\n");
    return;
  }
  // An error tag anywhere in the list rejects the offer, even if all other tags fit.
  if (Error != NULL) {
    NetDebugPrint("ERROR Type\n");
    return;
  }
  // All four bytes: another host's offer differs in any of them.
  if (!HostUniqMatches(Context, HostUniq)) {
    NetDebugPrint("wrong Host-Uniq: 0x%x\n", HostUniq[0]);
    return;
  }
  if (!ServiceMatched) {
    return;
  }
  // A name already held in Config must match byte for byte. Otherwise the name in this offer is
  // kept, and an empty one leaves ACName NULL.
  if (Config->ACName != NULL) {
    if (!SameBytes(Config->ACName, Config->ACNameLength, AcName, AcNameLength)) {
      NetDebugPrint("AC Name different with earlier record\n");
      return;
    }
  } else if (AcNameLength != 0) {
    Config->ACName = static_cast<UINT8 *>(AllocateCopyPool(AcNameLength, AcName));
    if (Config->ACName == NULL) {
      NetDebugPrint("EFI OUT OF RESOURCES\n");
      return;
    }
    Config->ACNameLength = AcNameLength;
  }
  if (Config->ACCookie != NULL) {
    // If a cookie is on record and the offer has none, the lengths differ and the offer is
    // dropped.
    if (!SameBytes(Config->ACCookie, Config->ACCookieLength, Cookie, CookieLength)) {
      NetDebugPrint("AC Cookie different with earlier record\n");
      return;
    }
  } else if (CookieLength != 0) {
    Config->ACCookie = static_cast<UINT8 *>(AllocateCopyPool(CookieLength, Cookie));
    if (Config->ACCookie == NULL) {
      NetDebugPrint("EFI OUT OF RESOURCES\n");
      return;
    }
    Config->ACCookieLength = CookieLength;
  }
  // The PADR is addressed to ServerAddress, so this copy must come before the send. Session frames
  // are later checked against the same address.
  CopyMem(Context->Peer->ServerAddress, Frame->Source, 6);
  Context->State = kPppoeStatePadrSent;
  // Gives the PADR its own full count of resends instead of what the PADI left over. If the send
  // below fails, the timer tries again, since State is already PADR sent.
  Config->RetryCount = 0;
  PppoeSendPadr(Context, Config);
}

// Completes discovery. An answer dropped here leaves State at PADR sent and the timer keeps
// resending; a wrong service name ends the attempt instead.
VOID PppoeReceivePads(PPPOE_CONTEXT *Context, const PPPOE_FRAME *Frame) {
  PPPOE_CONFIG *Config = Context->Config;
  const UINT8 *Service = NULL;
  UINT16 ServiceLength = 0;
  const UINT8 *HostUniq = NULL;
  const CHAR16 *Error = NULL;
  PPPOE_TAG Tag;
  for (EFI_STATUS Walk = PppoeFirstTag(Frame, &Tag); !EFI_ERROR(Walk); Walk = PppoeNextTag(Frame, &Tag)) {
    if (Tag.Type == kTagServiceName) {
      if (Service != NULL) {
        NetDebugPrint("more than one service name received\n");
      }
      // With several Service-Name tags the last one is the one compared.
      Service = Tag.Value;
      ServiceLength = Tag.Length;
    } else if (Tag.Type == kTagHostUniq) {
      if (Tag.Length != kHostUniqSize) {
        NetDebugPrint("Host-Uniq tag has wrong length: %d\n", Tag.Length);
        return;
      }
      HostUniq = Tag.Value;
    } else if (IsErrorTag(Tag.Type)) {
      Error = ErrorTagName(Tag.Type);
    }
  }
  if (HostUniq == NULL || Service == NULL) {
    return;
  }
  if (Error != NULL) {
    // The error is logged only if it answers our latest PADR and no session was opened; in both
    // cases the packet is dropped.
    if (PppRead16(Frame->SessionId) == 0 && HostUniqMatches(Context, HostUniq)) {
      NetDebugPrint("ErrorType: %s\n", Error);
    }
    return;
  }
  if (!HostUniqMatches(Context, HostUniq)) {
    NetDebugPrint("wrong Host-Uniq: 0x%x\n", HostUniq[0]);
    return;
  }
  // A NULL ServiceName accepts whatever service the concentrator confirms.
  if (Config->ServiceName != NULL && !SameBytes(Config->ServiceName, Config->ServiceNameLength, Service, ServiceLength)) {
    // The concentrator opened this session: end that one, not session 0.
    PppoeSendPadt(Context, Frame->SessionId);
    Context->FailureCode = kPppoeFailDiscovery;
    // State is still PADR sent, so PPPOETerminate sends no PADT itself; that is why one was sent
    // explicitly above. It also frees the configured names.
    PPPOETerminate(Context);
    return;
  }
  // Kept in wire order, so that it can be compared with and copied into frames without conversion.
  CopyMem(Context->Peer->SessionId, Frame->SessionId, 2);
  Context->State = kPppoeStateSession;
  Context->PppList->Phase = kPppPhaseLcp;
  Context->PppList->Flag = 1;
  // From here the main child receives session frames only. PppoeStartWatch must follow, because it
  // copies the configuration filled in here and takes over listening for PADT.
  EFI_STATUS Status = PppoeConfigureMnp(Context, kEtherTypePppoeSession);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Mnp Configuration Data Fail = %r\n", Status);
  }
  PppLcp(Context->PppList)->LCPCurrentState = kPppReqSent;
  PppoeStartWatch(Context);
}

// Checks run from the outside in: size, header, tags, then the rules of each code. State decides
// which answer is welcome, so a second PADO after the first was accepted is dropped.
VOID PppoeReceiveDiscovery(PPPOE_CONTEXT *Context, const PPPOE_RECEIVED *Received) {
  const PPPOE_FRAME *Frame = Received->Frame;
  if (Received->Size < kPppoeFrameHeaderSize) {
    NetDebugPrint("Receive Discovery Packet Size Error\n");
    return;
  }
  if (EFI_ERROR(PppoeCheckDiscoveryHeader(Received))) {
    NetDebugPrint("Packet is Invalid\n");
    return;
  }
  if (!TagsWellFormed(Frame)) {
    NetDebugPrint("Tags is Invalid\n");
    return;
  }
  switch (Frame->Code) {
    case kPppoeCodePado:
      if (PppRead16(Frame->SessionId) != 0) {
        NetDebugPrint("PADO with nonzero session id\n");
        return;
      }
      if (IsBroadcast(Frame->Destination)) {
        NetDebugPrint("PADO Destion is broadcast address\n");
        return;
      }
      if (Context->State != kPppoeStatePadiSent) {
        NetDebugPrint("State Error: %d\n", Context->State);
        return;
      }
      // The count starts again only for an offer that is taken: answers
      // that are then dropped must not keep the resends going for ever.
      PppoeReceivePado(Context, Frame);
      return;
    case kPppoeCodePads:
      if (IsBroadcast(Frame->Destination)) {
        return;
      }
      if (Context->State != kPppoeStatePadrSent) {
        NetDebugPrint("State Error: %d\n", Context->State);
        return;
      }
      PppoeReceivePads(Context, Frame);
      return;
    case kPppoeCodePadt:
      if (IsBroadcast(Frame->Destination)) {
        NetDebugPrint("PADT Destion is broadcast address\n");
        return;
      }
      if (PppRead16(Frame->SessionId) == 0) {
        NetDebugPrint("PADT with 0 session id\n");
        return;
      }
      if (Context->State != kPppoeStateSession) {
        NetDebugPrint("State Error: %d\n", Context->State);
        return;
      }
      Context->Config->RetryCount = 0;
      // A PADT for another session id does not end this session. A matching one only changes State
      // and FailureCode; nothing is freed here, and a later PPPOETerminate sends no PADT back
      // because State is no longer session.
      if (CompareMem(Frame->SessionId, Context->Peer->SessionId, 2) == 0) {
        Context->State = kPppoeStatePadtReceived;
        Context->FailureCode = kPppoeFailDiscovery;
      }
      return;
    default:
      NetDebugPrint("PPPOE Debug Message: unkown packet code 0x%x\n", Frame->Code);
      return;
  }
}

// Lets a frame through to PPP only if session id, server address and our own address all match
// what discovery settled.
VOID PppoeReceiveSession(PPPOE_CONTEXT *Context, const PPPOE_RECEIVED *Received) {
  const PPPOE_FRAME *Frame = Received->Frame;
  if (Received->Size < kPppoeFrameHeaderSize) {
    NetDebugPrint("Receive Discovery Packet Size Error\n");
    return;
  }
  if (EFI_ERROR(PppoeCheckDiscoveryHeader(Received))) {
    NetDebugPrint("Packet is Invalid\n");
    return;
  }
  if (Frame->Code != kPppoeCodeSession) {
    NetDebugPrint("Session stage packet with non-0 code\n");
    return;
  }
  if (CompareMem(Frame->SessionId, Context->Peer->SessionId, 2) != 0) {
    NetDebugPrint("Session id is no match\n");
    return;
  }
  if (CompareMem(Frame->Source, Context->Peer->ServerAddress, 6) != 0) {
    NetDebugPrint("Packet not from expected server\n");
    return;
  }
  if (CompareMem(Frame->Destination, Context->Peer->OwnAddress, 6) != 0) {
    NetDebugPrint("Packet is not directly for us\n");
    return;
  }
  // A protocol field, and for the control protocols a whole header whose
  // length stays inside the PPPoE payload.
  UINT16 Length = PppoeFrameLength(Frame);
  if (Length < 2) {
    NetDebugPrint("Session packet too short: %d\n", Length);
    return;
  }
  UINT16 Protocol = PppRead16(Frame->Payload);
  // Only these four protocols have the code, identifier and length header, so other protocols go
  // to the dispatcher with just their protocol field checked.
  if (Protocol == kPppLcp || Protocol == kPppIpcp || Protocol == kPppPap || Protocol == kPppChap) {
    UINT16 PppLength = Length >= 2 + kPppHeaderSize ? PppRead16(Frame->Payload + 4) : 0;
    // The PPP length counts its own header but not the two protocol bytes. With a PPPoE length of
    // 12 it may be 4 to 10; bytes beyond it are tolerated as padding.
    if (Length < 2 + kPppHeaderSize || PppLength < kPppHeaderSize || PppLength > Length - 2) {
      NetDebugPrint("PPP packet length error: %d in %d\n", PppLength, Length);
      return;
    }
  }
  // Counts only frames that passed every check above.
  Context->SessionFrameCount++;
  PppDispatch(Context->PppList, Received);
}

}  // namespace

UINT16 PppoeFrameLength(const PPPOE_FRAME *Frame) { return PppRead16(Frame->Length); }

// Used for the main child in both stages, with only the EtherType differing. The result stays in
// MnpConfig because PppoeStartWatch starts from a copy of it.
EFI_STATUS PppoeConfigureMnp(PPPOE_CONTEXT *Context, UINT16 EtherType) {
  EFI_MANAGED_NETWORK_CONFIG_DATA *C = &Context->MnpConfig;
  ZeroMem(C, sizeof(*C));
  C->ProtocolTypeFilter = EtherType;
  C->EnableUnicastReceive = TRUE;
  C->EnableBroadcastReceive = TRUE;
  // Frames queued under the previous filter are discarded when the child is reset.
  C->FlushQueuesOnReset = TRUE;
  // Leaves polling to MNP, so receives complete without this code calling Poll.
  C->DisableBackgroundPolling = FALSE;
  return Context->Mnp->Configure(Context->Mnp, C);
}

// Appends at the end of the payload, using the frame's Length field as the write position. A tag
// that would pass kPppoeMaxTags is refused and the frame stays as it was.
EFI_STATUS PppoeAddTag(PPPOE_FRAME *Frame, UINT16 Type, const VOID *Value, UINTN Length) {
  UINTN Used = PppoeFrameLength(Frame);
  if (Length + Used + kTagHeaderSize > kPppoeMaxTags) {
    return EFI_ABORTED;
  }
  PppWrite16(Frame->Payload + Used, Type);
  PppWrite16(Frame->Payload + Used + 2, static_cast<UINT16>(Length));
  if (Length != 0) {
    CopyMem(Frame->Payload + Used + kTagHeaderSize, Value, Length);
  }
  // Written last, in network order: 8 bytes used plus a tag with a 4-byte value gives 16.
  PppWrite16(Frame->Length, static_cast<UINT16>(Used + kTagHeaderSize + Length));
  return EFI_SUCCESS;
}

EFI_STATUS PppoeFirstTag(const PPPOE_FRAME *Frame, PPPOE_TAG *Tag) {
  // Offset is the iterator's whole state: it marks where the next tag header begins.
  Tag->Offset = 0;
  return PppoeNextTag(Frame, Tag);
}

// Frames reach the iterator only after TagsWellFormed.
EFI_STATUS PppoeNextTag(const PPPOE_FRAME *Frame, PPPOE_TAG *Tag) {
  // Running out of payload and meeting the end-of-list tag give the same EFI_ABORTED, which
  // callers treat as the end of the walk. Type and Length may have been overwritten by then. Value
  // points into the frame and is not a copy.
  UINTN Length = PppoeFrameLength(Frame);
  if (Tag->Offset + kTagHeaderSize > Length) {
    return EFI_ABORTED;
  }
  Tag->Type = PppRead16(Frame->Payload + Tag->Offset);
  Tag->Length = PppRead16(Frame->Payload + Tag->Offset + 2);
  if (Tag->Type == kTagEndOfList || Tag->Length > Length - Tag->Offset - kTagHeaderSize) {
    return EFI_ABORTED;
  }
  Tag->Value = Frame->Payload + Tag->Offset + kTagHeaderSize;
  Tag->Offset += kTagHeaderSize + Tag->Length;
  return EFI_SUCCESS;
}

// Takes ownership of Frame on every path. An error means it has already been wiped and freed, so
// callers just pass the status on.
EFI_STATUS PPPOE_Send_Frame(PPPOE_CONTEXT *Context, PPPOE_FRAME *Frame) {
  auto *Send = static_cast<PPPOE_SEND *>(AllocateZeroPool(sizeof(PPPOE_SEND)));
  if (Send == NULL) {
    SecureZeroMem(Frame, sizeof(*Frame));
    FreePool(Frame);
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Send->Frame = Frame;
  UINT32 Size = static_cast<UINT32>(PppoeFrameLength(Frame) + kPppoeFrameHeaderSize);
  UINT32 Header = Context->SnpMode.MediaHeaderSize;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = &Send->TxData;
  // With a nonzero HeaderLength MNP expects the media header to be in the buffer already, so the
  // addresses and protocol are left empty here.
  Tx->DestinationAddress = NULL;
  Tx->SourceAddress = NULL;
  Tx->ProtocolType = 0;
  Tx->HeaderLength = static_cast<UINT16>(Header);
  // DataLength leaves the media header out while the single fragment includes it: 12 payload bytes
  // make a Size of 32, which splits into a 14-byte header and 18 bytes of data.
  Tx->DataLength = Size - Header;
  Tx->FragmentCount = 1;
  Tx->FragmentTable[0].FragmentLength = Size;
  Tx->FragmentTable[0].FragmentBuffer = Frame;
  Send->Token.Status = EFI_NOT_READY;
  Send->Token.Packet.TxData = Tx;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PppoeSendComplete, Send, &Send->Token.Event);
  if (EFI_ERROR(Status)) {
    // Keeps FreeSend from closing an event that was not created.
    Send->Token.Event = NULL;
    FreeSend(Send);
    return Status;
  }
  // Once this succeeds the record belongs to PppoeSendComplete and may already be gone, so only
  // the status is used afterwards.
  Status = Context->Mnp->Transmit(Context->Mnp, &Send->Token);
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Mnp Transmit Fail\n");
    FreeSend(Send);
  }
  return Status;
}

EFI_STATUS PppoeSendPadi(PPPOE_CONTEXT *Context, PPPOE_CONFIG *Config) {
  PPPOE_FRAME *Frame = NewDiscoveryFrame(Context, kPppoeCodePadi, kBroadcast);
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Added even when the name is empty: an empty Service-Name tag asks for any service.
  PppoeAddTag(Frame, kTagServiceName, Config->ServiceName, Config->ServiceNameLength);
  AddHostUniq(Context, Frame);
  return PPPOE_Send_Frame(Context, Frame);
}

EFI_STATUS PppoeSendPadr(PPPOE_CONTEXT *Context, PPPOE_CONFIG *Config) {
  PPPOE_FRAME *Frame = NewDiscoveryFrame(Context, kPppoeCodePadr, Context->Peer->ServerAddress);
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Config->ServiceNameLength != 0) {
    PppoeAddTag(Frame, kTagServiceName, Config->ServiceName, Config->ServiceNameLength);
  }
  AddHostUniq(Context, Frame);
  // The concentrator's cookie goes back unchanged, so it can recognise the host it made the offer
  // to.
  if (Config->ACCookie != NULL) {
    PppoeAddTag(Frame, kTagAcCookie, Config->ACCookie, Config->ACCookieLength);
  }
  return PPPOE_Send_Frame(Context, Frame);
}

// The session id is a parameter because PppoeReceivePads must end a session that was never stored
// in Peer. The destination is ServerAddress, so a PADO must have been accepted before.
EFI_STATUS PppoeSendPadt(PPPOE_CONTEXT *Context, const UINT8 SessionId[2]) {
  PPPOE_FRAME *Frame = NewDiscoveryFrame(Context, kPppoeCodePadt, Context->Peer->ServerAddress);
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Frame->SessionId, SessionId, 2);
  return PPPOE_Send_Frame(Context, Frame);
}

VOID EFIAPI PppoeReceiveNotify(EFI_EVENT, VOID *Record) {
  auto *Receive = static_cast<PPPOE_RECEIVE *>(Record);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = &Receive->Token;
  if (EFI_ERROR(Token->Status) || Token->Packet.RxData == NULL) {
    NetDebugPrint("Mnp error, Status=%r.\n", Token->Status);
    return;
  }
  // Remembered so that Receive_PPPOE_Frame can tell which of the two children completed and post
  // that token again.
  Receive->Context->CompletedToken = Token;
  Receive->Handler(Receive->Context, Token->Packet.RxData);
}

// Works on a private copy, so the handlers never hold MNP's buffer. Recycling and reposting also
// happen when the copy fails or the packet is too short, otherwise one bad packet would end
// reception.
VOID Receive_PPPOE_Frame(PPPOE_CONTEXT *Context, EFI_MANAGED_NETWORK_RECEIVE_DATA *Data) {
  auto *Frame = static_cast<PPPOE_FRAME *>(AllocateZeroPool(sizeof(PPPOE_FRAME)));
  if (Frame == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
  } else if (Data->DataLength < kPppoeHeaderSize || Data->PacketData == NULL) {
    NetDebugPrint("Receive Discovery Packet Size Error\n");
  } else {
    UINTN Data6 = Data->DataLength;
    // Longer packets are cut to what the frame can hold; the length check later refuses them if
    // their length field claims more.
    if (Data6 > kPppoeHeaderSize + kPppoeMaxPayload) {
      Data6 = kPppoeHeaderSize + kPppoeMaxPayload;
    }
    if (Data->DestinationAddress != NULL) {
      CopyMem(Frame->Destination, Data->DestinationAddress, 6);
    }
    if (Data->SourceAddress != NULL) {
      CopyMem(Frame->Source, Data->SourceAddress, 6);
    }
    PppWrite16(Frame->EtherType, Data->ProtocolType);
    // MNP delivers the data without the media header, so the copy starts at the version field and
    // the Ethernet fields are filled from the descriptor above.
    CopyMem(&Frame->VersionType, Data->PacketData, Data6);
    // Size counts the Ethernet header again, since the checks measure whole frames.
    PPPOE_RECEIVED Received = {Frame, kEthernetHeaderSize + Data6};
    Context->KeptFrame = Frame;
    if (Data->ProtocolType == kEtherTypePppoeDiscovery) {
      PppoeReceiveDiscovery(Context, &Received);
    } else {
      PppoeReceiveSession(Context, &Received);
    }
    // Cleared before the frame is freed, so KeptFrame is never left pointing at released memory.
    Context->KeptFrame = NULL;
  }
  if (Frame != NULL) {
    SecureZeroMem(Frame, sizeof(*Frame));
    FreePool(Frame);
  }
  if (Data->RecycleEvent != NULL) {
    // Hands the buffer back to MNP; Data must not be read after this.
    gBS->SignalEvent(Data->RecycleEvent);
  }
  // The same token again, on its own child, unless the handler ended it.
  PPPOE_RECEIVE *Records[] = {Context->Receive, Context->WatchReceive};
  for (PPPOE_RECEIVE *R : Records) {
    // The slots are read after the handler ran. A record it removed is no longer found, and a
    // watch record it has just posted is skipped because its token is not the completed one.
    if (R == NULL || &R->Token != Context->CompletedToken) {
      continue;
    }
    R->Token.Status = EFI_NOT_READY;
    R->Token.Packet.RxData = NULL;
    EFI_STATUS Status = R->Mnp->Receive(R->Mnp, &R->Token);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("Mnp error, Status=%r.\n", Status);
    }
  }
}

// Starts one receive on the given child and stores its record in Slot, which must be empty. On
// failure Slot is NULL again and nothing stays allocated.
EFI_STATUS PppoePostReceive(PPPOE_CONTEXT *Context, EFI_MANAGED_NETWORK_PROTOCOL *Mnp, PPPOE_RECEIVE **Slot) {
  if (*Slot != NULL) {
    NetDebugPrint("EFI ALREADY STARTED\n");
    return EFI_ALREADY_STARTED;
  }
  auto *Receive = static_cast<PPPOE_RECEIVE *>(AllocateZeroPool(sizeof(PPPOE_RECEIVE)));
  if (Receive == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Receive->Handler = Receive_PPPOE_Frame;
  Receive->Context = Context;
  Receive->Mnp = Mnp;
  Receive->Token.Status = EFI_NOT_READY;
  Receive->Token.Packet.RxData = NULL;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PppoeReceiveNotify, Receive, &Receive->Token.Event);
  if (EFI_ERROR(Status)) {
    FreePool(Receive);
    return Status;
  }
  // The record is the context's before MNP can complete it.
  *Slot = Receive;
  Status = Mnp->Receive(Mnp, &Receive->Token);
  if (EFI_ERROR(Status)) {
    *Slot = NULL;
    gBS->CloseEvent(Receive->Token.Event);
    FreePool(Receive);
  }
  return Status;
}

// Does nothing for an empty slot, so it can be called repeatedly. MNP has to give up the token
// before its event is closed and its memory freed.
VOID PppoeEndReceive(PPPOE_CONTEXT *, PPPOE_RECEIVE **Slot) {
  PPPOE_RECEIVE *Receive = *Slot;
  if (Receive == NULL) {
    return;
  }
  *Slot = NULL;
  Receive->Mnp->Cancel(Receive->Mnp, &Receive->Token);
  gBS->CloseEvent(Receive->Token.Event);
  FreePool(Receive);
}

VOID PppoeStartWatch(PPPOE_CONTEXT *Context) {
  if (Context->MnpWatch == NULL || Context->WatchReceive != NULL) {
    return;
  }
  // A copy, so that changing the filter leaves the session configuration in MnpConfig intact.
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = Context->MnpConfig;
  Config.ProtocolTypeFilter = kEtherTypePppoeDiscovery;
  EFI_STATUS Status = Context->MnpWatch->Configure(Context->MnpWatch, &Config);
  if (!EFI_ERROR(Status)) {
    Status = PppoePostReceive(Context, Context->MnpWatch, &Context->WatchReceive);
  }
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Mnp Configuration Data Fail = %r\n", Status);
  }
}

// The receive is ended before the child is reset with a NULL configuration. PppoeStartWatch can
// then set it up anew.
VOID PppoeStopWatch(PPPOE_CONTEXT *Context) {
  if (Context->MnpWatch == NULL) {
    return;
  }
  PppoeEndReceive(Context, &Context->WatchReceive);
  Context->MnpWatch->Configure(Context->MnpWatch, NULL);
}

VOID EFIAPI PppoeTimerNotify(EFI_EVENT, VOID *Opaque) {
  auto *Context = static_cast<PPPOE_CONTEXT *>(Opaque);
  Context->TimerTicks++;
  PPPOE_CONFIG *Config = Context->Config;
  switch (Context->State) {
    case kPppoeStatePadiSent:
    case kPppoeStatePadrSent: {
      // Remembered now because PPPOETerminate sets State to idle before the message below is
      // chosen.
      BOOLEAN Padi = Context->State == kPppoeStatePadiSent;
      // With a limit of N, ticks 1 to N each resend and tick N+1 gives up. RetryCount starts over
      // when an offer is accepted.
      if (Config->RetryCount < kPppoeDiscoveryResends) {
        Config->RetryCount++;
        if (Padi) {
          PppoeSendPadi(Context, Config);
        } else {
          PppoeSendPadr(Context, Config);
        }
      } else {
        Context->FailureCode = kPppoeFailDiscovery;
        PPPOETerminate(Context);
        NetDebugPrint(Padi ? "PPPOE Debug Message:PADI retries exceeded\n"
                           : "PPPOE Debug Message:PADR retries exceeded\n");
      }
      return;
    }
    case kPppoeStateSession: {
      // Runs before the states are read, so a change it makes to them is noticed in the same tick.
      PppRestartTick(Context->PppList);
      UINT16 Lcp = PppLcp(Context->PppList)->LCPCurrentState;
      if (Lcp == kPppStarting || Lcp == kPppClosed || Lcp == kPppStopped) {
        Context->FailureCode = kPppoeFailLcp;
      }
      UINT8 Ipcp = PppIpcp(Context->PppList)->IPCPCurrentState;
      // Checked after LCP, so when both have failed the IPCP code is the one that remains. Only
      // FailureCode is set; State stays session.
      if (Ipcp == kPppStarting || Ipcp == kPppClosed || Ipcp == kPppStopped) {
        Context->FailureCode = kPppoeFailIpcp;
      }
      return;
    }
    default:
      NetDebugPrint("PPPOE Debug Message:strange state %d\n", Context->State);
      return;
  }
}

// Ends whatever stage was reached and returns to idle; a second call does nothing. ServiceName is
// released along with the learned name and cookie, so it must come from the pool and be set again
// before another discovery that needs it.
VOID PPPOETerminate(PPPOE_CONTEXT *Context) {
  if (Context->State == kPppoeStateIdle) {
    NetDebugPrint("PPPOE Current State is IDLE\n");
    return;
  }
  if (Context->State == kPppoeStateSession) {
    // Only an open session has a peer to notify, and this must precede the change to idle, after
    // which that fact is lost.
    PppoeSendPadt(Context, Context->Peer->SessionId);
  }
  Context->State = kPppoeStateIdle;
  PPPOE_CONFIG *Config = Context->Config;
  // Addresses of the pointers, so that each can be set to NULL after its buffer is freed.
  // PppoeReceivePado takes a non-NULL ACName or ACCookie as an earlier record.
  UINT8 **Kept[] = {&Config->ACName, &Config->ServiceName, &Config->ACCookie};
  for (UINT8 **K : Kept) {
    if (*K != NULL) {
      FreePool(*K);
      *K = NULL;
    }
  }
  Config->ACNameLength = 0;
  Config->ServiceNameLength = 0;
  Config->ACCookieLength = 0;
}
