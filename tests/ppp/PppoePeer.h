// An access concentrator and PPP peer inside the test process, on an
// in-process peer card in virtual time: it records every frame the client
// sends with the time it left, and answers as a table of behaviours says.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/Network.h"
#include "sim/Machine.h"

namespace ppptest {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kAcMac[6] = {0x02, 0x4B, 0x56, 0x00, 0xAC, 0x01};
inline const uint8_t kOtherMac[6] = {0x02, 0x4B, 0x56, 0x00, 0xAC, 0x02};

struct SentFrame {
  sim::Ticks At;
  Bytes Data;
  uint16_t EtherType() const { return static_cast<uint16_t>((Data[12] << 8) | Data[13]); }
  uint8_t Code() const { return Data[15]; }
  uint16_t Length() const { return static_cast<uint16_t>((Data[18] << 8) | Data[19]); }
  uint16_t Protocol() const { return static_cast<uint16_t>((Data[20] << 8) | Data[21]); }
  uint8_t PppCode() const { return Data[22]; }
  uint8_t PppId() const { return Data[23]; }
  uint16_t PppLength() const { return static_cast<uint16_t>((Data[24] << 8) | Data[25]); }
  // The PPP packet's data (after code, identifier and length).
  Bytes PppData() const { return Bytes(Data.begin() + 26, Data.begin() + 22 + PppLength()); }
};

// Tag list helpers.
inline void PutTag(Bytes &Tags, uint16_t Type, const Bytes &Value) {
  Tags.push_back(static_cast<uint8_t>(Type >> 8));
  Tags.push_back(static_cast<uint8_t>(Type));
  Tags.push_back(static_cast<uint8_t>(Value.size() >> 8));
  Tags.push_back(static_cast<uint8_t>(Value.size()));
  Tags.insert(Tags.end(), Value.begin(), Value.end());
}
inline Bytes Text(const std::string &S) { return Bytes(S.begin(), S.end()); }

// The value of a tag of a sent discovery frame; Found says whether it was there.
inline Bytes TagOf(const SentFrame &F, uint16_t Type, bool *Found = nullptr) {
  size_t End = 20 + F.Length();
  for (size_t At = 20; At + 4 <= End;) {
    uint16_t T = static_cast<uint16_t>((F.Data[At] << 8) | F.Data[At + 1]);
    uint16_t L = static_cast<uint16_t>((F.Data[At + 2] << 8) | F.Data[At + 3]);
    if (T == Type) {
      if (Found != nullptr) {
        *Found = true;
      }
      return Bytes(F.Data.begin() + At + 4, F.Data.begin() + At + 4 + L);
    }
    At += 4 + L;
  }
  if (Found != nullptr) {
    *Found = false;
  }
  return {};
}

inline Bytes EthernetFrame(const uint8_t *Destination, const uint8_t *Source, uint16_t EtherType, uint8_t Code,
                           uint16_t Session, const Bytes &Payload, int LengthField = -1) {
  Bytes F(Destination, Destination + 6);
  F.insert(F.end(), Source, Source + 6);
  F.push_back(static_cast<uint8_t>(EtherType >> 8));
  F.push_back(static_cast<uint8_t>(EtherType));
  F.push_back(0x11);
  F.push_back(Code);
  F.push_back(static_cast<uint8_t>(Session >> 8));
  F.push_back(static_cast<uint8_t>(Session));
  uint16_t Length = LengthField >= 0 ? static_cast<uint16_t>(LengthField) : static_cast<uint16_t>(Payload.size());
  F.push_back(static_cast<uint8_t>(Length >> 8));
  F.push_back(static_cast<uint8_t>(Length));
  F.insert(F.end(), Payload.begin(), Payload.end());
  return F;
}

// A PPP packet: protocol, code, identifier, length, data.
inline Bytes PppPacket(uint16_t Protocol, uint8_t Code, uint8_t Id, const Bytes &Data) {
  uint16_t Length = static_cast<uint16_t>(4 + Data.size());
  Bytes P(6 + Data.size());
  P[0] = static_cast<uint8_t>(Protocol >> 8);
  P[1] = static_cast<uint8_t>(Protocol);
  P[2] = Code;
  P[3] = Id;
  P[4] = static_cast<uint8_t>(Length >> 8);
  P[5] = static_cast<uint8_t>(Length);
  std::copy(Data.begin(), Data.end(), P.begin() + 6);
  return P;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

class Peer {
 public:
  // What the concentrator and the PPP peer do; the defaults make a whole
  // session with PAP.
  struct Behaviour {
    bool AnswerPadi = true;
    bool AnswerPadr = true;
    uint16_t SessionId = 0x1234;
    std::string AcName = "kova-ac";
    Bytes Cookie = Bytes(20, 0xC0);
    // Replaces the PADO or PADS the peer would send (given the request).
    std::function<Bytes(const SentFrame &Padi)> Pado;
    std::function<Bytes(const SentFrame &Padr)> Pads;
    // PPP.
    bool Lcp = true;
    Bytes LcpOptions = {1, 4, 0x05, 0xD4, 3, 4, 0xC0, 0x23, 5, 6, 0x11, 0x22, 0x33, 0x44};
    int DropLcpRequests = 0;  // the first n Configure-Requests of the client are lost
    std::string Secret = "secret";
    int DropPapRequests = 0;
    bool ChapSilentAfterSuccess = false;
    Bytes ChapValue = Bytes(16, 0x5A);
    uint8_t ChapId = 7;
    bool Ipcp = true;
    Bytes IpcpOptions = {3, 6, 10, 78, 0, 1};
    Bytes Assigned = {10, 78, 0, 100};
    Bytes Dns1 = {10, 79, 0, 53};
    Bytes Dns2 = {10, 79, 0, 54};
    int DropIpcpRequests = 0;
    // A reply to the client's IPCP request instead of the Nak/Ack rule.
    std::function<Bytes(const SentFrame &Request)> IpcpReply;
  };

  explicit Peer(sim::Machine &M) : m_machine(&M) {}

  Behaviour B;
  std::vector<SentFrame> Sent;
  sim::NetworkCard *Card = nullptr;
  uint8_t ClientMac[6] = {};

  void Inject(const Bytes &Frame) { Card->Inject(Frame.data(), Frame.size()); }
  // A session frame from the concentrator to the client.
  void Session(const Bytes &Payload, uint16_t Session = 0) {
    Inject(EthernetFrame(ClientMac, kAcMac, 0x8864, 0, Session != 0 ? Session : B.SessionId, Payload));
  }

  std::vector<SentFrame> Frames(uint16_t EtherType, uint8_t Code) const {
    std::vector<SentFrame> Out;
    for (const SentFrame &F : Sent) {
      if (F.EtherType() == EtherType && F.Code() == Code) {
        Out.push_back(F);
      }
    }
    return Out;
  }
  std::vector<SentFrame> Ppp(uint16_t Protocol, uint8_t Code) const {
    std::vector<SentFrame> Out;
    for (const SentFrame &F : Sent) {
      if (F.EtherType() == 0x8864 && F.Protocol() == Protocol && F.PppCode() == Code) {
        Out.push_back(F);
      }
    }
    return Out;
  }

  void OnFrame(const uint8_t *Data, size_t Length);

 private:
  void OnDiscovery(const SentFrame &F);
  void OnSession(const SentFrame &F);
  void AuthDone();
  sim::Machine *m_machine;
  int m_lcpRequests = 0;
  int m_papRequests = 0;
  int m_ipcpRequests = 0;
  bool m_ourLcpAcked = false;
  bool m_theirLcpAcked = false;
  bool m_authStarted = false;
  bool m_ipcpStarted = false;
  bool m_theirIpcpAcked = false;
  uint8_t m_id = 100;
};

}  // namespace ppptest
