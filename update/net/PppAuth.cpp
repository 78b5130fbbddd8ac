// The client side of PAP (the Authenticate-Request and its answers) and
// of CHAP with MD5 (the Response to every Challenge, Success, Failure).
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/HashLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "update/DebugChannel.h"
#include "update/net/Pppoe.h"

namespace {

// Logs this client in to the PPP peer and passes the outcome to the IPCP state. Outgoing packets
// are written after the two-byte protocol field of a session frame and handed to PPPOE_Send_Frame;
// received ones are read from the same offset. PAP sends its request first and then waits for an
// answer, while CHAP sends only in reply to a Challenge. Success in either protocol moves IPCP on;
// refusal is only recorded in the service's State.
const UINT8 *PacketOf(const PPPOE_RECEIVED *Received) { return Received->Frame->Payload + 2; }

// The PAP copy of the password is needed no longer once the peer answered.
VOID PapAnswered(PAP_SERVICE *Pap) {
  // PasswordLength keeps its value, so a request built after the wipe would carry zero bytes as
  // password; the restart is disarmed first.
  Pap->Restart.Armed = 0;
  SecureZeroMem(Pap->Password, sizeof(Pap->Password));
}

}  // namespace

EFI_STATUS PAP_Send_Authentication(PPP_PROTOCOL_LIST *List, PPP_PROTOCOL_NODE *Node) {
  auto *Pap = static_cast<PAP_SERVICE *>(Node->Service);
  UINT8 AccountLength = Pap->AccountLength < kPppLoginSize ? Pap->AccountLength : kPppLoginSize - 1;
  UINT8 PasswordLength = Pap->PasswordLength < kPppLoginSize ? Pap->PasswordLength : kPppLoginSize - 1;
  // Four header bytes plus the two length bytes make the 6: a 5-byte account and an 8-byte
  // password give 19.
  UINT16 Length = static_cast<UINT16>(AccountLength + PasswordLength + 6);
  Pap->PacketLength = Length;
  PPPOE_FRAME *Frame = PppBuildSessionFrame(List, &Node->Lcp->Own, Length, kPppPap);
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Packet = Frame->Payload + 2;
  Packet[0] = kPapAuthenticateRequest;
  Packet[1] = PppNextIdentifier();
  PppWrite16(Packet + 2, Length);
  Packet[4] = AccountLength;
  CopyMem(Packet + 5, Pap->Account, AccountLength);
  Packet[5 + AccountLength] = PasswordLength;
  CopyMem(Packet + 6 + AccountLength, Pap->Password, PasswordLength);
  PppRestartSent(&Pap->Restart);
  // The frame belongs to PPPOE_Send_Frame from here, even when it fails, so it must not be freed
  // or touched again.
  return PPPOE_Send_Frame(List->Context, Frame);
}

VOID PPP_PAP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received) {
  PAP_SERVICE *Pap = PppPap(List);
  switch (PacketOf(Received)[0]) {
    case kPapAuthenticateAck:
      PapAnswered(Pap);
      PppIpcp(List)->IPCPCurrentState = kPppReqSent;
      NetDebugPrint("Authentication Success\n");
      NetDebugPrint("IPCP CurrentState set to REQ_SENT\n");
      return;
    case kPapAuthenticateNak:
      PapAnswered(Pap);
      Pap->State = kPapStateRefused;
      return;
    default:
      // An Authenticate-Request included: this side is the client.
      return;
  }
}

VOID PPP_CHAP_Interpret(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received) {
  NetDebugPrint("PPP_CHAP_Interpret\n");
  // Before LCP is open no CHAP packet has any effect, not even a Success.
  if (PppLcp(List)->LCPCurrentState != kPppOpened) {
    return;
  }
  switch (PacketOf(Received)[0]) {
    case kChapChallenge:
      ChapSendResponse(List, Received);
      return;
    case kChapSuccess:
      PppIpcp(List)->IPCPCurrentState = kPppAckRcvd;
      return;
    case kChapFailure:
      PppChap(List)->State = kChapStateFailure;
      return;
    default:
      return;
  }
}

EFI_STATUS ChapSendResponse(PPP_PROTOCOL_LIST *List, const PPPOE_RECEIVED *Received) {
  const UINT8 *Challenge = PacketOf(Received);
  UINT16 Length = PppReceivedLength(Received);
  // The value size byte exists only if the packet is longer than its header. It and the value must
  // both fit: a 16-byte value needs a Length of at least 21, and an empty value is refused.
  UINTN ValueSize = Length > kPppHeaderSize ? Challenge[4] : 0;
  if (ValueSize == 0 || ValueSize + 1 > static_cast<UINTN>(Length - kPppHeaderSize)) {
    NetDebugPrint("CHAP Challenge value size error: %d\n", ValueSize);
    return EFI_INVALID_PARAMETER;
  }
  CHAP_SERVICE *Chap = PppChap(List);
  UINTN PasswordLength = Chap->PasswordLength < kPppLoginSize ? Chap->PasswordLength : kPppLoginSize - 1;
  UINTN AccountLength = Chap->AccountLength < kPppLoginSize ? Chap->AccountLength : kPppLoginSize - 1;
  // Identifier, secret, challenge value: exactly as many bytes.
  UINTN InputSize = 1 + PasswordLength + ValueSize;
  auto *Input = static_cast<UINT8 *>(AllocateZeroPool(InputSize));
  if (Input == NULL) {
    NetDebugPrint("EFI OUT OF RESOURCES\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // The identifier is hashed and also returned in the Response, so both must come from the same
  // Challenge.
  Input[0] = Challenge[1];
  CopyMem(Input + 1, Chap->Password, PasswordLength);
  CopyMem(Input + 1 + PasswordLength, Challenge + 5, ValueSize);
  UINT8 Digest[MD5_DIGEST_SIZE];
  Md5Digest(Input, InputSize, Digest);
  // This buffer holds the password in clear, so it is wiped before the pool gets it back.
  SecureZeroMem(Input, InputSize);
  FreePool(Input);

  // 21 is the four-byte header, the value size byte and the 16-byte MD5 digest; the account name
  // fills the rest without a terminator.
  UINT16 ResponseLength = static_cast<UINT16>(21 + AccountLength);
  PPPOE_FRAME *Frame = PppBuildSessionFrame(List, &PppLcp(List)->PeerOptions, ResponseLength, List->CurrentProtocol);
  if (Frame == NULL) {
    SecureZeroMem(Digest, sizeof(Digest));
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Packet = Frame->Payload + 2;
  Packet[0] = kChapResponse;
  Packet[1] = Challenge[1];
  PppWrite16(Packet + 2, ResponseLength);
  Packet[4] = kChapValueSize;
  CopyMem(Packet + 5, Digest, kChapValueSize);
  CopyMem(Packet + 5 + kChapValueSize, Chap->Account, AccountLength);
  SecureZeroMem(Digest, sizeof(Digest));
  return PPPOE_Send_Frame(List->Context, Frame);
}
