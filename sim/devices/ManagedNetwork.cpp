// MNP children: raw frames of the card's packet socket.
#include <cstring>
#include <deque>

#include "sim/devices/Network.h"
#include "sim/services/EventSystem.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Destination address (6 bytes), source address (6) and protocol type (2).
constexpr UINT32 kMediaHeader = 14;
constexpr UINT32 kMaxPacket = 1500;

// One received frame as lent to the consumer. Data points into Frame, so Frame must not be resized
// while the consumer holds it; the whole object lives until RecycleEvent is signalled.
struct MnpReceived {
  EFI_MANAGED_NETWORK_RECEIVE_DATA Data = {};
  std::vector<uint8_t> Frame;
  Network *Net = nullptr;
};

// Runs when the consumer signals RecycleEvent. It lowers the count OnFrame raised, closes the
// event and frees the frame, so the consumer may not touch the receive data afterwards.
void EFIAPI RecycleMnpReceived(EFI_EVENT Event, VOID *Context) {
  auto *R = static_cast<MnpReceived *>(Context);
  R->Net->UnrecycledMnpReceives()--;
  CurrentMachine().Events().CloseEvent(Event);
  delete R;
}

// Completion is token based. Receive queues a token that OnFrame completes when a matching frame
// arrives; Transmit sends at once but leaves its token for Service to signal. Configure connects
// the child to the card's frames, and Unconfigure disconnects it and flushes both queues.
class MnpChild : public NetworkChild {
 public:
  MnpChild() {
    m_mnp.Owner = this;
    m_mnp.Interface.GetModeData = GetModeData;
    m_mnp.Interface.Configure = Configure;
    m_mnp.Interface.McastIpToMac = McastIpToMac;
    m_mnp.Interface.Groups = Groups;
    m_mnp.Interface.Transmit = Transmit;
    m_mnp.Interface.Receive = Receive;
    m_mnp.Interface.Cancel = Cancel;
    m_mnp.Interface.Poll = Poll;
  }
  VOID *Interface() override { return &m_mnp.Interface; }
  const EFI_GUID &Protocol() const override { return gEfiManagedNetworkProtocolGuid; }
  void Shutdown() override { Unconfigure(); }

  void Service() override {
    while (!m_transmits.empty()) {
      // The token leaves the queue before its event is signalled, so it cannot be completed twice.
      // One queued meanwhile by a notify function is served by the same loop.
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN *T = m_transmits.front();
      m_transmits.pop_front();
      SignalTokenEvent(T->Event);
    }
  }

 private:
  static MnpChild *Of(EFI_MANAGED_NETWORK_PROTOCOL *This, const char *Service) {
    return BoundProtocol<EFI_MANAGED_NETWORK_PROTOCOL, MnpChild>::From(This, Service);
  }

  // The frame must hold a full media header, which OnFrame checks first. The type filter applies
  // even in promiscuous mode; a filter of 0 lets every type through.
  bool Accepts(const uint8_t *Frame) const {
    // The type is big-endian on the wire: bytes 0x08, 0x00 give 0x0800.
    uint16_t Type = static_cast<uint16_t>((Frame[12] << 8) | Frame[13]);
    if (m_config.ProtocolTypeFilter != 0 && m_config.ProtocolTypeFilter != Type) {
      return false;
    }
    if (m_config.EnablePromiscuousReceive) {
      return true;
    }
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Tested before the multicast bit, because a broadcast address has that bit set as well and
    // would otherwise follow the multicast setting.
    if (std::memcmp(Frame, kBroadcast, 6) == 0) {
      return m_config.EnableBroadcastReceive;
    }
    if (std::memcmp(Frame, Card->Mac(), 6) == 0) {
      return m_config.EnableUnicastReceive;
    }
    return (Frame[0] & 1) != 0 && m_config.EnableMulticastReceive;
  }

  void OnFrame(const uint8_t *Frame, size_t Length) {
    // Frames are not buffered: one that arrives while no receive token waits is dropped. Each
    // accepted frame uses up one token, oldest first.
    if (m_receives.empty() || Length < kMediaHeader || !Accepts(Frame)) {
      return;
    }
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *T = m_receives.front();
    m_receives.pop_front();
    auto *R = new MnpReceived;
    R->Net = &Card->Net();
    R->Frame.assign(Frame, Frame + Length);
    EFI_MANAGED_NETWORK_RECEIVE_DATA &D = R->Data;
    D.PacketLength = static_cast<UINT32>(Length);
    D.HeaderLength = kMediaHeader;
    D.AddressLength = 6;
    D.DataLength = static_cast<UINT32>(Length - kMediaHeader);
    // The AND of the six bytes is 0xFF only if each of them is 0xFF.
    D.BroadcastFlag = (Frame[0] & Frame[1] & Frame[2] & Frame[3] & Frame[4] & Frame[5]) == 0xFF;
    D.MulticastFlag = !D.BroadcastFlag && (Frame[0] & 1) != 0;
    D.ProtocolType = static_cast<UINT16>((Frame[12] << 8) | Frame[13]);
    // These pointers refer to the copy in R, not to the Frame argument, so they stay valid after
    // this call returns.
    D.MediaHeader = R->Frame.data();
    D.DestinationAddress = R->Frame.data();
    D.SourceAddress = R->Frame.data() + 6;
    D.PacketData = R->Frame.data() + kMediaHeader;
    {
      PlatformScope Scope;
      CurrentMachine().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleMnpReceived, R, nullptr,
                                            &D.RecycleEvent);
    }
    Card->Net().UnrecycledMnpReceives()++;
    // The token is filled in completely before its event is signalled, since the consumer may read
    // it as soon as it is notified.
    T->Packet.RxData = &D;
    T->Status = EFI_SUCCESS;
    SignalTokenEvent(T->Event);
  }

  // Waiting receives end with EFI_ABORTED. Transmit tokens keep the status Transmit gave them,
  // because their frames have already been handed to the card.
  void Unconfigure() {
    for (auto *T : m_receives) {
      T->Status = EFI_ABORTED;
      SignalTokenEvent(T->Event);
    }
    m_receives.clear();
    for (auto *T : m_transmits) {
      SignalTokenEvent(T->Event);
    }
    m_transmits.clear();
    // The sink exists only while configured, and Card may still be null here, so a child that was
    // never set up can be shut down too.
    if (m_configured && Card != nullptr) {
      Card->RemoveFrameSink(this);
    }
    m_configured = false;
  }

  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                       EFI_SIMPLE_NETWORK_MODE *Snp) {
    MnpChild *C = Of(This, "MNP.GetModeData");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The configuration is copied out even when the child is not configured; the return value
    // tells the two cases apart.
    if (Config != nullptr) {
      *Config = C->m_config;
    }
    C->Card->FillSnpMode(Snp);
    return C->m_configured ? EFI_SUCCESS : EFI_NOT_STARTED;
  }

  static EFI_STATUS EFIAPI Configure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
    MnpChild *C = Of(This, "MNP.Configure");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A null configuration is the request to stop: pending tokens are completed and the settings
    // go back to zero.
    if (Config == nullptr) {
      C->Unconfigure();
      C->m_config = {};
      return EFI_SUCCESS;
    }
    C->m_config = *Config;
    // Reconfiguring only replaces the settings. Adding the sink again would deliver each frame to
    // this child twice.
    if (!C->m_configured) {
      C->Card->AddFrameSink(C, [C](const uint8_t *Frame, size_t Length) { C->OnFrame(Frame, Length); });
    }
    C->m_configured = true;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                        EFI_MAC_ADDRESS *Mac) {
    MnpChild *C = Of(This, "MNP.McastIpToMac");
    if (C == nullptr || Ip == nullptr || Mac == nullptr || Ipv6) {
      // Missing pointers take precedence over the IPv6 case, which is reported as unsupported.
      return C == nullptr || Ip == nullptr || Mac == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    std::memset(Mac, 0, sizeof(*Mac));
    const uint8_t Prefix[3] = {0x01, 0x00, 0x5E};
    std::memcpy(Mac->Addr, Prefix, 3);
    // Only the low 23 bits of the IPv4 address fit in the MAC address, so the top bit of the
    // second byte is lost: 129 and 1 both give 1.
    Mac->Addr[3] = Ip->v4.Addr[1] & 0x7F;
    Mac->Addr[4] = Ip->v4.Addr[2];
    Mac->Addr[5] = Ip->v4.Addr[3];
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Groups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN, EFI_MAC_ADDRESS *) {
    MnpChild *C = Of(This, "MNP.Groups");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return C->m_configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
  }

  static EFI_STATUS EFIAPI Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
    MnpChild *C = Of(This, "MNP.Transmit");
    if (C == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      C->Card->M().Trace().Fault("MNP Transmit before Configure");
      return EFI_NOT_STARTED;
    }
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    size_t Total = 0;
    for (UINT16 K = 0; K < Tx->FragmentCount; K++) {
      // A null buffer is accepted only for an empty fragment. Total is summed here so that the
      // lengths can be checked before any bytes are copied.
      if (Tx->FragmentTable[K].FragmentBuffer == nullptr && Tx->FragmentTable[K].FragmentLength != 0) {
        return EFI_INVALID_PARAMETER;
      }
      Total += Tx->FragmentTable[K].FragmentLength;
    }
    // As UEFI's MNP checks: either the fragments carry the 14-byte media
    // header (and no destination is given), or MNP builds it.
    bool HeaderGiven = Tx->HeaderLength != 0;
    // With a header given, 100 data bytes need fragments totalling 114; without one, exactly 100.
    // The size limit covers the data alone, so the largest frame is 1514 bytes.
    if (Tx->FragmentCount == 0 || Total != static_cast<size_t>(Tx->DataLength) + Tx->HeaderLength ||
        (HeaderGiven && (Tx->HeaderLength != kMediaHeader || Tx->DestinationAddress != nullptr)) ||
        (!HeaderGiven && Tx->DestinationAddress == nullptr) || Tx->DataLength > kMaxPacket) {
      C->Card->M().Trace().Fault("MNP Transmit: bad transmit data (header %u, data %u, fragments %zu)",
                                 Tx->HeaderLength, Tx->DataLength, Total);
      return EFI_INVALID_PARAMETER;
    }
    std::vector<uint8_t> Frame;
    if (!HeaderGiven) {
      Frame.insert(Frame.end(), Tx->DestinationAddress->Addr, Tx->DestinationAddress->Addr + 6);
      // The source address is optional and defaults to the card's own.
      const UINT8 *Source = Tx->SourceAddress != nullptr ? Tx->SourceAddress->Addr : C->Card->Mac();
      Frame.insert(Frame.end(), Source, Source + 6);
      // High byte first, the order in which Accepts reads it back.
      Frame.push_back(static_cast<uint8_t>(Tx->ProtocolType >> 8));
      Frame.push_back(static_cast<uint8_t>(Tx->ProtocolType));
    }
    for (UINT16 K = 0; K < Tx->FragmentCount; K++) {
      const auto *F = static_cast<const uint8_t *>(Tx->FragmentTable[K].FragmentBuffer);
      Frame.insert(Frame.end(), F, F + Tx->FragmentTable[K].FragmentLength);
    }
    bool Sent = C->Card->SendFrame(Frame.data(), Frame.size());
    // A failed send still returns EFI_SUCCESS from Transmit; the caller learns of it from the
    // token's status once the event is signalled.
    Token->Status = Sent ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    C->m_transmits.push_back(Token);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Receive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
    MnpChild *C = Of(This, "MNP.Receive");
    if (C == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      C->Card->M().Trace().Fault("MNP Receive before Configure");
      return EFI_NOT_STARTED;
    }
    return QueueReceiveToken(C->m_receives, Token);
  }

  static EFI_STATUS EFIAPI Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
    MnpChild *C = Of(This, "MNP.Cancel");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    return CancelReceiveTokens(C->m_receives, Token);
  }

  static EFI_STATUS EFIAPI Poll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
    MnpChild *C = Of(This, "MNP.Poll");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    PollNetwork(C->Card->Net());
    return EFI_SUCCESS;
  }

  BoundProtocol<EFI_MANAGED_NETWORK_PROTOCOL, MnpChild> m_mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA m_config = {};
  bool m_configured = false;
  // Tokens belong to the caller and are held by pointer, so they must stay valid until completed
  // or cancelled.
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> m_receives;
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> m_transmits;
};

}  // namespace

// The child is built without its card; Card must be set before the protocol's services are used.
std::unique_ptr<NetworkChild> MakeMnpChild(NetworkCard &) { return std::make_unique<MnpChild>(); }

}  // namespace sim
