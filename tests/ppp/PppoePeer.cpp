/*
 * Plays the access concentrator for the client under test, replying from inside the call that
 * delivers a frame. OnFrame records the frame and hands it by EtherType to OnDiscovery or
 * OnSession. A session goes from LCP acknowledged on both sides through PAP, CHAP or neither to
 * AuthDone, which starts IPCP. The settings in B choose what is sent, dropped or replaced, and
 * m_id numbers the peer's own LCP and IPCP requests in one sequence.
 */
#include "tests/ppp/PppoePeer.h"

#include "platform/Library/HashLib.h"

namespace ppptest {

namespace {

constexpr uint16_t kLcp = 0xC021;
constexpr uint16_t kPap = 0xC023;
constexpr uint16_t kChap = 0xC223;
constexpr uint16_t kIpcp = 0x8021;

// Walks type, length, value options to type 3: in 01 04 05 D4 03 04 C0 23 it steps from 0 to 4 and
// gives 0xC023. Without that option the answer is 0. A length below 2 ends the walk, which could
// not advance on 0.
uint16_t AuthOf(const Bytes &Options) {
  for (size_t At = 0; At + 2 <= Options.size() && Options[At + 1] >= 2;) {
    if (Options[At] == 3 && At + 4 <= Options.size()) {
      return static_cast<uint16_t>((Options[At + 2] << 8) | Options[At + 3]);
    }
    At += Options[At + 1];
  }
  return 0;
}

}  // namespace

void Peer::OnFrame(const uint8_t *Data, size_t Length) {
  Sent.push_back({m_machine->Now(), Bytes(Data, Data + Length)});
  const SentFrame &F = Sent.back();
  if (Length < 20) {
    return;
  }
  // The handlers get a copy because a frame the client sends while one runs is added to Sent,
  // which may move the element F refers to.
  SentFrame Copy = F;
  if (Copy.EtherType() == 0x8863) {
    OnDiscovery(Copy);
  } else if (Copy.EtherType() == 0x8864 && Length >= 26) {
    OnSession(Copy);
  }
}

void Peer::OnDiscovery(const SentFrame &F) {
  Bytes Service = TagOf(F, 0x0101);
  Bytes HostUniq = TagOf(F, 0x0103);
  if (F.Code() == 0x09 && B.AnswerPadi) {
    // The hook replaces the whole reply, and an empty frame from it means silence.
    if (B.Pado) {
      Bytes Frame = B.Pado(F);
      if (!Frame.empty()) {
        Inject(Frame);
      }
      return;
    }
    Bytes Tags;
    PutTag(Tags, 0x0101, Service);
    PutTag(Tags, 0x0102, Text(B.AcName));
    PutTag(Tags, 0x0103, HostUniq);
    PutTag(Tags, 0x0104, B.Cookie);
    Inject(EthernetFrame(ClientMac, kAcMac, 0x8863, 0x07, 0, Tags));
  } else if (F.Code() == 0x19 && B.AnswerPadr) {
    if (B.Pads) {
      Bytes Frame = B.Pads(F);
      if (!Frame.empty()) {
        Inject(Frame);
      }
      return;
    }
    Bytes Tags;
    PutTag(Tags, 0x0101, Service);
    PutTag(Tags, 0x0103, HostUniq);
    Inject(EthernetFrame(ClientMac, kAcMac, 0x8863, 0x65, B.SessionId, Tags));
  }
}

void Peer::AuthDone() {
  m_ipcpStarted = true;
  if (B.Ipcp) {
    Session(PppPacket(kIpcp, 1, ++m_id, B.IpcpOptions));
  }
}

void Peer::OnSession(const SentFrame &F) {
  uint16_t Protocol = F.Protocol();
  uint8_t Code = F.PppCode();
  if (Protocol == kLcp && B.Lcp) {
    if (Code == 1) {
      // With a drop count of 2 the first two requests go unanswered and the third is served; PAP
      // and IPCP count theirs the same way.
      if (++m_lcpRequests <= B.DropLcpRequests) {
        return;
      }
      Session(PppPacket(kLcp, 2, F.PppId(), F.PppData()));
      m_ourLcpAcked = true;
      if (!m_theirLcpAcked) {
        Session(PppPacket(kLcp, 1, ++m_id, B.LcpOptions));
      }
    } else if (Code == 2 && !m_theirLcpAcked) {
      m_theirLcpAcked = true;
    }
    // m_authStarted lets this happen once, since later LCP packets pass here too.
    if (m_ourLcpAcked && m_theirLcpAcked && !m_authStarted) {
      m_authStarted = true;
      uint16_t Auth = AuthOf(B.LcpOptions);
      if (Auth == kChap) {
        Bytes Challenge = {static_cast<uint8_t>(B.ChapValue.size())};
        Challenge.insert(Challenge.end(), B.ChapValue.begin(), B.ChapValue.end());
        Challenge.insert(Challenge.end(), {'a', 'c'});
        // The identifier comes from B and not m_id because the digest check uses it again.
        Session(PppPacket(kChap, 1, B.ChapId, Challenge));
      } else if (Auth != kPap) {
        AuthDone();
      }
    }
  } else if (Protocol == kPap && Code == 1) {
    if (++m_papRequests <= B.DropPapRequests) {
      return;
    }
    Bytes Data = F.PppData();
    // For 4, kova, 12 and the password, A is 4, the second length is at 5 and the password starts
    // at 6. The account is not compared.
    size_t A = Data[0];
    std::string Password(Data.begin() + 2 + A, Data.begin() + 2 + A + Data[1 + A]);
    bool Ok = Password == B.Secret;
    Session(PppPacket(kPap, Ok ? 2 : 3, F.PppId(), {0}));
    if (Ok) {
      AuthDone();
    }
  } else if (Protocol == kChap && Code == 2) {
    Bytes Input = {B.ChapId};
    Input.insert(Input.end(), B.Secret.begin(), B.Secret.end());
    Input.insert(Input.end(), B.ChapValue.begin(), B.ChapValue.end());
    UINT8 Digest[MD5_DIGEST_SIZE];
    Md5Digest(Input.data(), Input.size(), Digest);
    Bytes Data = F.PppData();
    bool Ok = Data.size() >= 17 && Data[0] == 16 && std::memcmp(Data.data() + 1, Digest, 16) == 0;
    Session(PppPacket(kChap, Ok ? 3 : 4, F.PppId(), Text(Ok ? "Welcome" : "Denied")));
    if (Ok && !B.ChapSilentAfterSuccess) {
      AuthDone();
    }
  } else if (Protocol == kIpcp && Code == 1) {
    if (++m_ipcpRequests <= B.DropIpcpRequests) {
      return;
    }
    if (B.IpcpReply) {
      Bytes Reply = B.IpcpReply(F);
      if (!Reply.empty()) {
        Session(Reply);
      }
      return;
    }
    Bytes Data = F.PppData();
    Bytes Nak;
    // Options are taken as 6 bytes each: type, length and address. One that differs from the
    // setting goes into the Nak with the wanted value; if none differs, the request is
    // acknowledged as it came.
    for (size_t At = 0; At + 6 <= Data.size(); At += 6) {
      const Bytes &Want = Data[At] == 3 ? B.Assigned : Data[At] == 129 ? B.Dns1 : B.Dns2;
      if (!std::equal(Want.begin(), Want.end(), Data.begin() + At + 2)) {
        Nak.insert(Nak.end(), {Data[At], 6});
        Nak.insert(Nak.end(), Want.begin(), Want.end());
      }
    }
    Session(PppPacket(kIpcp, Nak.empty() ? 2 : 3, F.PppId(), Nak.empty() ? Data : Nak));
    // Our own request again while the client has not taken it, as a
    // restart would (the first may have come before the client's IPCP).
    if (m_ipcpStarted && !m_theirIpcpAcked && B.Ipcp) {
      Session(PppPacket(kIpcp, 1, ++m_id, B.IpcpOptions));
    }
  } else if (Protocol == kIpcp && Code == 2) {
    m_theirIpcpAcked = true;
  } else if (Protocol == kIpcp && Code == 4) {
    // Our request again without what the client rejected.
    Bytes Rejected = F.PppData();
    Bytes Options;
    for (size_t At = 0; At + 2 <= B.IpcpOptions.size(); At += B.IpcpOptions[At + 1]) {
      bool Gone = false;
      for (size_t R = 0; R + 2 <= Rejected.size(); R += Rejected[R + 1]) {
        Gone = Gone || Rejected[R] == B.IpcpOptions[At];
      }
      if (!Gone) {
        Options.insert(Options.end(), B.IpcpOptions.begin() + At, B.IpcpOptions.begin() + At + B.IpcpOptions[At + 1]);
      }
    }
    // Kept in B, so that a repeated request leaves the rejected options out too.
    B.IpcpOptions = Options;
    Session(PppPacket(kIpcp, 1, ++m_id, Options));
  }
}

}  // namespace ppptest
