// DHCP4 children: the simulator's own small DHCP client (DISCOVER, OFFER,
// REQUEST, ACK) over the card's packet socket. The lease belongs to the
// card, so a new child on a bound card sees it.
#include <arpa/inet.h>

#include <cstring>
#include <random>

#include "sim/devices/Network.h"
#include "sim/services/EventSystem.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr size_t kMaxFrame = 1514;
// Ethernet, IPv4 without options and UDP: 42 bytes, so a frame of kMaxFrame has room for a message
// of 1472.
constexpr size_t kHeaders = 14 + 20 + 8;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint16_t kClientPort = 68;
constexpr uint16_t kServerPort = 67;
constexpr uint32_t kDhcpMagic = 0x63825363;
constexpr size_t kBootpSize = 236;
constexpr size_t kMinBootpMessage = 300;
constexpr uint8_t kOptionMask = 1;
constexpr uint8_t kOptionRouter = 3;
constexpr uint8_t kOptionRequestedAddress = 50;
constexpr uint8_t kOptionLeaseTime = 51;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionServerId = 54;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6;
// UEFI's defaults for try counts and time-outs of 0.
constexpr UINT32 kDefaultTimeouts[] = {4, 8, 16, 32};

// The Internet checksum: big-endian 16-bit words are added, carries are folded back in, and the
// complement is returned. Sum seeds the total, which is how the UDP pseudo header gets in without
// being laid out in memory.
uint16_t Checksum(const uint8_t *Bytes, size_t Length, uint32_t Sum = 0) {
  for (size_t K = 0; K + 1 < Length; K += 2) {
    Sum += (uint32_t(Bytes[K]) << 8) | Bytes[K + 1];
  }
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (Length % 2 != 0) {
    Sum += uint32_t(Bytes[Length - 1]) << 8;
  }
  // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 0x0001.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return static_cast<uint16_t>(~Sum);
}

void Put16(uint8_t *P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V >> 8);
  P[1] = static_cast<uint8_t>(V);
}

class Dhcp4Child : public NetworkChild {
 public:
  Dhcp4Child() {
    m_dhcp.Owner = this;
    m_dhcp.Interface.GetModeData = GetModeData;
    m_dhcp.Interface.Configure = Configure;
    m_dhcp.Interface.Start = Start;
    m_dhcp.Interface.RenewRebind = RenewRebind;
    m_dhcp.Interface.Release = Release;
    m_dhcp.Interface.Stop = Stop;
    m_dhcp.Interface.Build = Build;
    m_dhcp.Interface.TransmitReceive = TransmitReceive;
    m_dhcp.Interface.Parse = Parse;
  }
  VOID *Interface() override { return &m_dhcp.Interface; }
  const EFI_GUID &Protocol() const override { return gEfiDhcp4ProtocolGuid; }
  // The frame sink holds a bare pointer to this child, so it has to be gone before the child is
  // destroyed. Card is null in a child that was never attached.
  void Shutdown() override {
    if (Card != nullptr) {
      Card->RemoveFrameSink(this);
    }
  }

  // Drives the retries. Nothing happens unless an exchange is waiting for an answer and its
  // deadline has passed. Start and OnFrame send the first message with m_try at 0, so a count of 4
  // gives three repeats here, and the fourth expiry ends the exchange.
  void Service() override {
    if ((m_state != Dhcp4Selecting && m_state != Dhcp4Requesting) || Card->M().Now() < m_deadline) {
      return;
    }
    m_try++;
    UINT32 Tries = m_state == Dhcp4Selecting ? TryCount(m_config.DiscoverTryCount) : TryCount(m_config.RequestTryCount);
    if (m_try >= Tries) {
      Finish();
      return;
    }
    SendMessage(m_state == Dhcp4Selecting ? kDiscover : kRequest);
    // Armed after the increment, so each repeat waits for its own entry of the time-out list.
    Arm();
  }

 private:
  static Dhcp4Child *Of(EFI_DHCP4_PROTOCOL *This, const char *Service) {
    return BoundProtocol<EFI_DHCP4_PROTOCOL, Dhcp4Child>::From(This, Service);
  }
  static UINT32 TryCount(UINT32 Count) { return Count == 0 ? 4 : Count; }

  // Seconds to wait after attempt Try, counted from 0. The state picks the list, so m_state must
  // be set before Arm is called. A list entry of 0 becomes 1 second; without a list the defaults
  // apply, and a fifth or later attempt keeps waiting 32 seconds.
  UINT32 TimeoutOf(UINT32 Try) const {
    const UINT32 *List = m_state == Dhcp4Selecting ? m_config.DiscoverTimeout : m_config.RequestTimeout;
    // Configure copies exactly as many time-outs as the try count and leaves the pointer null for
    // a count of 0, so the substituted count of 4 never indexes an empty list.
    if (List != nullptr && Try < TryCount(m_state == Dhcp4Selecting ? m_config.DiscoverTryCount
                                                                     : m_config.RequestTryCount)) {
      return List[Try] == 0 ? 1 : List[Try];
    }
    return kDefaultTimeouts[Try < 4 ? Try : 3];
  }

  void Arm() { m_deadline = Card->M().Now() + static_cast<Ticks>(TimeoutOf(m_try)) * kTicksPerSecond; }

  // Ends an exchange, won or lost. A state other than Dhcp4Bound falls back to Dhcp4Init, from
  // which Start may be called again.
  void Finish() {
    Card->RemoveFrameSink(this);
    if (m_state != Dhcp4Bound) {
      m_state = Dhcp4Init;
    }
    // The event is taken out of the member before it is signalled, so a notify function that calls
    // Start again does not have its new completion event wiped out here.
    EFI_EVENT Event = m_completion;
    m_completion = nullptr;
    SignalTokenEvent(Event);
  }

  // Builds a whole broadcast frame for a DISCOVER or REQUEST and hands it to the card. It reads
  // m_xid, and for a REQUEST also m_offered and m_server, so those must be set first.
  void SendMessage(uint8_t Type) {
    std::vector<uint8_t> Message(kBootpSize, 0);
    Message[0] = 1;  // BOOTREQUEST
    Message[1] = 1;  // Ethernet
    Message[2] = 6;
    // Copied in host byte order. OnFrame compares the same bytes, so the order makes no difference
    // to the match.
    std::memcpy(&Message[4], &m_xid, 4);
    Put16(&Message[10], 0x8000);  // the reply is broadcast: no address yet
    std::memcpy(&Message[28], Card->Mac(), 6);
    uint8_t Magic[4] = {0x63, 0x82, 0x53, 0x63};
    Message.insert(Message.end(), Magic, Magic + 4);
    Message.insert(Message.end(), {kOptionMessageType, 1, Type});
    // A REQUEST names the offered address and the server that offered it, so other servers can
    // tell that their offers were not taken.
    if (Type == kRequest) {
      Message.insert(Message.end(), {kOptionRequestedAddress, 4});
      Message.insert(Message.end(), m_offered.Addr, m_offered.Addr + 4);
      Message.insert(Message.end(), {kOptionServerId, 4});
      Message.insert(Message.end(), m_server.Addr, m_server.Addr + 4);
    }
    // The caller's options go on the wire byte for byte.
    for (const auto &Option : m_options) {
      Message.insert(Message.end(), Option.begin(), Option.end());
    }
    Message.push_back(kOptionEnd);
    // A DISCOVER without caller options is 236 + 4 + 3 + 1 = 244 bytes, and is padded with zeros
    // to 300 after the end option.
    if (Message.size() < kMinBootpMessage) {
      Message.resize(kMinBootpMessage, 0);
    }
    // Ethernet, IPv4 and UDP headers, then the message.
    uint8_t Frame[kMaxFrame] = {};
    const size_t Length = kHeaders + Message.size();
    if (Length > sizeof(Frame)) {
      return;
    }
    std::memset(Frame, 0xFF, 6);
    std::memcpy(Frame + 6, Card->Mac(), 6);
    Put16(Frame + 12, kEtherTypeIpv4);
    uint8_t *Ip = Frame + 14;
    Ip[0] = 0x45;
    Put16(Ip + 2, static_cast<uint16_t>(20 + 8 + Message.size()));
    Ip[8] = 64;
    Ip[9] = kProtocolUdp;
    std::memset(Ip + 16, 0xFF, 4);
    // Has to come after the other header fields are filled in, while the checksum field itself is
    // still zero.
    Put16(Ip + 10, Checksum(Ip, 20));
    uint8_t *Udp = Frame + 34;
    Put16(Udp, kClientPort);
    Put16(Udp + 2, kServerPort);
    uint16_t UdpLength = static_cast<uint16_t>(8 + Message.size());
    Put16(Udp + 4, UdpLength);
    std::memcpy(Frame + kHeaders, Message.data(), Message.size());
    // Pseudo header: 0.0.0.0 -> 255.255.255.255, UDP, length.
    uint32_t Sum = 0xFFFF + 0xFFFF + kProtocolUdp + UdpLength;
    uint16_t UdpSum = Checksum(Udp, UdpLength, Sum);
    // In UDP over IPv4 a checksum of 0 means that none was computed, so a computed 0 is sent as
    // its equivalent 0xFFFF.
    Put16(Udp + 6, UdpSum == 0 ? 0xFFFF : UdpSum);
    Card->SendFrame(Frame, Length);
  }

  // Filters the card's frames down to the server's answers to this exchange, reads their options
  // and moves the state machine on. Frames that do not match are dropped without touching the
  // state or the deadline.
  void OnFrame(const uint8_t *Frame, size_t Length) {
    // The shortest frame that can hold the fixed BOOTP part and the magic, 282 bytes. It also
    // covers the fixed-offset reads that follow.
    if (Length < 14 + 20 + 8 + kBootpSize + 4 || Frame[12] != 0x08 || Frame[13] != 0x00) {
      return;
    }
    const uint8_t *Ip = Frame + 14;
    // The low four bits count 32-bit words: 5 gives 20 bytes, and 15 gives 60 when IP options are
    // present.
    size_t IpHeader = static_cast<size_t>(Ip[0] & 0x0F) * 4;
    if ((Ip[0] >> 4) != 4 || Ip[9] != kProtocolUdp || IpHeader < 20 || 14 + IpHeader + 8 > Length) {
      return;
    }
    const uint8_t *Udp = Ip + IpHeader;
    if (((Udp[2] << 8) | Udp[3]) != kClientPort) {
      return;
    }
    const uint8_t *Bootp = Udp + 8;
    size_t BootpLength = Length - static_cast<size_t>(Bootp - Frame);
    // Checked again because IP options push the message further back than the first length test
    // assumed. Only a reply (2) with this exchange's transaction id and this card's MAC passes.
    if (BootpLength < kBootpSize + 4 || Bootp[0] != 2 || std::memcmp(&Bootp[4], &m_xid, 4) != 0 ||
        std::memcmp(&Bootp[28], Card->Mac(), 6) != 0) {
      return;
    }
    uint32_t Magic = (uint32_t(Bootp[236]) << 24) | (uint32_t(Bootp[237]) << 16) | (uint32_t(Bootp[238]) << 8) |
                     Bootp[239];
    if (Magic != kDhcpMagic) {
      return;
    }
    uint8_t Type = 0;
    EFI_IPv4_ADDRESS Mask = {}, Router = {}, Server = {};
    UINT32 LeaseTime = 0;
    // Walks the options as code, length, data. A length running past the end stops the walk, and
    // the options read so far still count.
    for (size_t K = kBootpSize + 4; K < BootpLength;) {
      uint8_t Code = Bootp[K];
      // Pad is a lone byte with no length after it.
      if (Code == 0) {
        K++;
        continue;
      }
      if (Code == kOptionEnd || K + 1 >= BootpLength) {
        break;
      }
      size_t Size = Bootp[K + 1];
      if (K + 2 + Size > BootpLength) {
        break;
      }
      const uint8_t *Data = &Bootp[K + 2];
      if (Code == kOptionMessageType && Size == 1) {
        Type = Data[0];
      } else if (Code == kOptionMask && Size == 4) {
        // The option may list several routers; the first is kept.
        std::memcpy(Mask.Addr, Data, 4);
      } else if (Code == kOptionRouter && Size >= 4) {
        std::memcpy(Router.Addr, Data, 4);
      } else if (Code == kOptionServerId && Size == 4) {
        std::memcpy(Server.Addr, Data, 4);
      } else if (Code == kOptionLeaseTime && Size == 4) {
        LeaseTime = (uint32_t(Data[0]) << 24) | (uint32_t(Data[1]) << 16) | (uint32_t(Data[2]) << 8) | Data[3];
      }
      K += 2 + Size;
    }
    // The first offer wins: the state changes at once, so later offers match no branch. The
    // address comes from the message's "your address" field at offset 16.
    if (m_state == Dhcp4Selecting && Type == kOffer) {
      std::memcpy(m_offered.Addr, &Bootp[16], 4);
      m_server = Server;
      m_state = Dhcp4Requesting;
      // The REQUEST has its own try count and time-outs, so counting starts over.
      m_try = 0;
      SendMessage(kRequest);
      Arm();
    } else if (m_state == Dhcp4Requesting && Type == kAck) {
      NetworkCard::Lease &L = Card->CardLease();
      L.Bound = true;
      std::memcpy(L.Client.Addr, &Bootp[16], 4);
      L.Mask = Mask;
      L.Router = Router;
      L.Server = Server;
      L.LeaseTime = LeaseTime;
      // Set before Finish, which would otherwise put the child back in Dhcp4Init.
      m_state = Dhcp4Bound;
      Finish();
    } else if (m_state == Dhcp4Requesting && Type == kNak) {
      Finish();
    }
  }

  // Reports the card's lease ahead of the child's own state: a child that was never configured
  // still shows Dhcp4Bound on a card with a lease. Without a lease the address fields stay zero.
  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
    Dhcp4Child *C = Of(This, "DHCP4.GetModeData");
    if (C == nullptr || Mode == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    C->Card->Net().DhcpCalls().push_back("GetModeData");
    std::memset(Mode, 0, sizeof(*Mode));
    const NetworkCard::Lease &L = C->Card->CardLease();
    Mode->State = L.Bound ? Dhcp4Bound : C->m_state;
    Mode->ConfigData = C->m_config;
    std::memcpy(Mode->ClientMacAddress.Addr, C->Card->Mac(), 6);
    if (L.Bound) {
      Mode->ClientAddress = L.Client;
      Mode->ServerAddress = L.Server;
      Mode->RouterAddress = L.Router;
      Mode->SubnetMask = L.Mask;
      Mode->LeaseTime = L.LeaseTime;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Config) {
    Dhcp4Child *C = Of(This, "DHCP4.Configure");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    C->Card->Net().DhcpCalls().push_back("Configure");
    // Refused while an exchange is running, since SendMessage and TimeoutOf read the configuration
    // between tries.
    if (C->m_state != Dhcp4Stopped && C->m_state != Dhcp4Init && C->m_state != Dhcp4Bound) {
      return EFI_ACCESS_DENIED;
    }
    if (Config == nullptr) {
      C->m_config = {};
      C->m_options.clear();
      C->m_optionList.clear();
      C->m_state = Dhcp4Stopped;
      return EFI_SUCCESS;
    }
    if (Config->OptionCount != 0 && Config->OptionList == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    C->m_options.clear();
    for (UINT32 K = 0; K < Config->OptionCount; K++) {
      const EFI_DHCP4_PACKET_OPTION *O = Config->OptionList[K];
      if (O == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // Rebuilt in wire form, code, length, data, so that SendMessage can append it as it is and
      // m_optionList can point at it as a packet option.
      std::vector<uint8_t> Bytes = {O->OpCode, O->Length};
      Bytes.insert(Bytes.end(), O->Data, O->Data + O->Length);
      C->m_options.push_back(std::move(Bytes));
    }
    C->m_discoverTimeouts.clear();
    C->m_requestTimeouts.clear();
    if (Config->DiscoverTimeout != nullptr) {
      C->m_discoverTimeouts.assign(Config->DiscoverTimeout, Config->DiscoverTimeout + Config->DiscoverTryCount);
    }
    if (Config->RequestTimeout != nullptr) {
      C->m_requestTimeouts.assign(Config->RequestTimeout, Config->RequestTimeout + Config->RequestTryCount);
    }
    C->m_config = *Config;
    // Mode data hands back the driver's own copies, not the caller's.
    C->m_optionList.clear();
    for (auto &Bytes : C->m_options) {
      C->m_optionList.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Bytes.data()));
    }
    C->m_config.OptionList = C->m_optionList.empty() ? nullptr : C->m_optionList.data();
    C->m_config.DiscoverTimeout = C->m_discoverTimeouts.empty() ? nullptr : C->m_discoverTimeouts.data();
    C->m_config.RequestTimeout = C->m_requestTimeouts.empty() ? nullptr : C->m_requestTimeouts.data();
    // A bound child stays bound, and Start then answers EFI_ALREADY_STARTED.
    if (C->m_state == Dhcp4Stopped) {
      C->m_state = Dhcp4Init;
    }
    return EFI_SUCCESS;
  }

  // Starts the exchange. With an event it returns at once and Finish signals the event later;
  // without one it polls the machine until the outcome is known.
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT Completion) {
    Dhcp4Child *C = Of(This, "DHCP4.Start");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    C->Card->Net().DhcpCalls().push_back("Start");
    if (C->m_state == Dhcp4Stopped) {
      return EFI_NOT_STARTED;
    }
    if (C->m_state != Dhcp4Init) {
      return EFI_ALREADY_STARTED;
    }
    C->m_completion = Completion;
    // The scripted failure sends no frame. With an event the caller gets success and the event is
    // signalled, and finds no new lease in the mode data.
    if (C->Card->Net().Options().DhcpNoLease) {
      C->Finish();
      return Completion == nullptr ? EFI_NO_RESPONSE : EFI_SUCCESS;
    }
    std::random_device Random;
    C->m_xid = Random();
    C->m_state = Dhcp4Selecting;
    C->m_try = 0;
    // Listening begins before the DISCOVER goes out, so that a quick offer is not missed.
    C->Card->AddFrameSink(C, [C](const uint8_t *Frame, size_t Length) { C->OnFrame(Frame, Length); });
    C->SendMessage(kDiscover);
    C->Arm();
    if (Completion == nullptr) {
      // Ends when OnFrame or Service takes the state out of both waiting states.
      while (C->m_state == Dhcp4Selecting || C->m_state == Dhcp4Requesting) {
        C->Card->M().Poll();
      }
      return C->m_state == Dhcp4Bound ? EFI_SUCCESS : EFI_NO_RESPONSE;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *, BOOLEAN, EFI_EVENT) { return EFI_UNSUPPORTED; }

  // The lease is the card's, so a child can release one that another child obtained. The server is
  // not told.
  static EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *This) {
    Dhcp4Child *C = Of(This, "DHCP4.Release");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->Card->CardLease().Bound) {
      return EFI_ACCESS_DENIED;
    }
    C->Card->CardLease() = {};
    C->m_state = Dhcp4Init;
    return EFI_SUCCESS;
  }

  // Leaves the card's lease alone, so GetModeData goes on reporting it. Configure is needed before
  // the next Start.
  static EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
    Dhcp4Child *C = Of(This, "DHCP4.Stop");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    C->Card->RemoveFrameSink(C);
    C->m_completion = nullptr;
    C->m_state = Dhcp4Stopped;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32, UINT8 *, UINT32,
                                 EFI_DHCP4_PACKET_OPTION *[], EFI_DHCP4_PACKET **) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32 *, EFI_DHCP4_PACKET_OPTION *[]) {
    return EFI_UNSUPPORTED;
  }

  BoundProtocol<EFI_DHCP4_PROTOCOL, Dhcp4Child> m_dhcp;
  EFI_DHCP4_CONFIG_DATA m_config = {};
  std::vector<std::vector<uint8_t>> m_options;
  // Points into the byte buffers of m_options, so the two have to be rebuilt together.
  std::vector<EFI_DHCP4_PACKET_OPTION *> m_optionList;
  std::vector<UINT32> m_discoverTimeouts;
  std::vector<UINT32> m_requestTimeouts;
  EFI_DHCP4_STATE m_state = Dhcp4Stopped;
  EFI_EVENT m_completion = nullptr;
  uint32_t m_xid = 0;
  UINT32 m_try = 0;
  Ticks m_deadline = 0;
  EFI_IPv4_ADDRESS m_offered = {};
  EFI_IPv4_ADDRESS m_server = {};
};

}  // namespace

// The child takes nothing from the card here; its Card member has to be set before a service is
// called.
std::unique_ptr<NetworkChild> MakeDhcp4Child(NetworkCard &) { return std::make_unique<Dhcp4Child>(); }

}  // namespace sim
