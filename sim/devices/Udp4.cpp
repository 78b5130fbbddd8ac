// UDP4 children over one kernel datagram socket each.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "sim/devices/Network.h"
#include "sim/services/EventSystem.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Larger than the biggest UDP payload IPv4 can carry (65507 bytes), so the receive in Service
// never cuts a datagram short.
constexpr size_t kMaxDatagram = 65536;

// The address bytes are copied unchanged because both sides hold them in network order. Only the
// port is converted from host order.
sockaddr_in SocketAddress(const EFI_IPv4_ADDRESS &A, UINT16 Port) {
  sockaddr_in S = {};
  S.sin_family = AF_INET;
  std::memcpy(&S.sin_addr, A.Addr, 4);
  S.sin_port = htons(Port);
  return S;
}

class Udp4Child;

// What a receive hands out: the receive data, its buffer and the recycle
// event that gives them back.
struct UdpReceived {
  // RecycleSignal in here is the event whose notification frees the whole record. FragmentTable[0]
  // points into Bytes, so Bytes must not change once Data has been handed out.
  EFI_UDP4_RECEIVE_DATA Data = {};
  std::vector<uint8_t> Bytes;
  Network *Net = nullptr;
};

// Notify function of the RecycleSignal event that Deliver creates, run when the receiver signals
// that it has finished with the data. It takes back the count added by Deliver, closes the event
// and frees the record, so the receive data and fragment pointer are dead afterwards.
void EFIAPI RecycleReceived(EFI_EVENT Event, VOID *Context) {
  auto *R = static_cast<UdpReceived *>(Context);
  R->Net->UnrecycledUdpReceives()--;
  CurrentMachine().Events().CloseEvent(Event);
  delete R;
}

// One UDP4 instance. Configure opens the socket and its routing rule, Transmit and Receive queue
// the caller's tokens, and Service completes them later by signalling their events. Tokens are
// kept as bare pointers, so a caller must leave a queued token in place until its event is
// signalled or it is cancelled.
class Udp4Child : public NetworkChild {
 public:
  Udp4Child() {
    m_udp.Owner = this;
    m_udp.Interface.GetModeData = GetModeData;
    m_udp.Interface.Configure = Configure;
    m_udp.Interface.Groups = Groups;
    m_udp.Interface.Routes = Routes;
    m_udp.Interface.Transmit = Transmit;
    m_udp.Interface.Receive = Receive;
    m_udp.Interface.Cancel = Cancel;
    m_udp.Interface.Poll = Poll;
  }
  VOID *Interface() override { return &m_udp.Interface; }
  const EFI_GUID &Protocol() const override { return gEfiUdp4ProtocolGuid; }

  void Shutdown() override { Unconfigure(); }

  void Descriptors(std::vector<pollfd> &Out) const override {
    // The socket is offered for polling only while a receive token waits. Service leaves data
    // unread without a token, so polling then would wake at once, again and again, for a datagram
    // nobody takes.
    if (m_socket >= 0 && !m_receives.empty()) {
      Out.push_back({m_socket, POLLIN, 0});
    }
  }

  void Service() override {
    // Transmit has already sent these datagrams, so only the signal is left. Each token leaves the
    // queue before its event is signalled, which keeps the queue consistent if the signal leads to
    // another call on this child.
    while (!m_transmits.empty()) {
      EFI_UDP4_COMPLETION_TOKEN *T = m_transmits.front();
      m_transmits.pop_front();
      SignalTokenEvent(T->Event);
    }
    // Both conditions are tested again on each pass, since a signalled event may lead to a reset
    // that closes the socket. Each pass that goes on uses up one token, and datagrams beyond the
    // waiting tokens stay in the kernel's socket buffer.
    while (m_socket >= 0 && !m_receives.empty()) {
      uint8_t Buffer[kMaxDatagram];
      sockaddr_in From = {};
      iovec Io = {Buffer, sizeof(Buffer)};
      msghdr Message = {};
      Message.msg_name = &From;
      Message.msg_namelen = sizeof(From);
      Message.msg_iov = &Io;
      Message.msg_iovlen = 1;
      ssize_t Got = recvmsg(m_socket, &Message, MSG_DONTWAIT);
      // A failed read, whether from an empty socket or a pending error, leads to the error queue.
      // If an entry is found there it has completed a token and the loop goes on; if not, the loop
      // ends. A result of 0 is no failure but an empty datagram, and is delivered.
      if (Got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!ReceiveIcmpError()) {
            break;
          }
          continue;
        }
        if (!ReceiveIcmpError()) {
          break;
        }
        continue;
      }
      Deliver(Buffer, static_cast<size_t>(Got), From);
    }
  }

 private:
  static Udp4Child *Of(EFI_UDP4_PROTOCOL *This, const char *Service) {
    return BoundProtocol<EFI_UDP4_PROTOCOL, Udp4Child>::From(This, Service);
  }

  // An ICMP error for what this child sent ends the oldest receive.
  bool ReceiveIcmpError() {
    // The caller must make sure that a receive token is waiting, because the front of the queue is
    // taken without a check. Service's loop condition does this.
    uint8_t Control[512];
    uint8_t Data[64];
    iovec Io = {Data, sizeof(Data)};
    msghdr Message = {};
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof(Control);
    // Takes one entry from the error queue, which the kernel fills because Configure turned on
    // IP_RECVERR. The returned payload lands in Data and is not looked at; the cause is in the
    // control messages.
    if (recvmsg(m_socket, &Message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      return false;
    }
    // The general status stands unless the ICMP message is the host unreachable one. Type 3 code 1
    // becomes EFI_HOST_UNREACHABLE, while type 3 code 3, port unreachable, stays EFI_ICMP_ERROR.
    EFI_STATUS Status = EFI_ICMP_ERROR;
    for (cmsghdr *C = CMSG_FIRSTHDR(&Message); C != nullptr; C = CMSG_NXTHDR(&Message, C)) {
      if (C->cmsg_level == SOL_IP && C->cmsg_type == IP_RECVERR) {
        auto *E = reinterpret_cast<sock_extended_err *>(CMSG_DATA(C));
        if (E->ee_origin == SO_EE_ORIGIN_ICMP && E->ee_type == ICMP_DEST_UNREACH && E->ee_code == ICMP_HOST_UNREACH) {
          Status = EFI_HOST_UNREACHABLE;
        }
      }
    }
    EFI_UDP4_COMPLETION_TOKEN *T = m_receives.front();
    m_receives.pop_front();
    T->Status = Status;
    SignalTokenEvent(T->Event);
    return true;
  }

  // Completes the oldest receive token with one datagram. Like ReceiveIcmpError, it relies on
  // Service having checked that a token waits.
  void Deliver(const uint8_t *Bytes, size_t Length, const sockaddr_in &From) {
    EFI_UDP4_COMPLETION_TOKEN *T = m_receives.front();
    m_receives.pop_front();
    // Owned by nobody here once the token is signalled: the receiver gives it back through
    // RecycleSignal, and RecycleReceived deletes it.
    auto *R = new UdpReceived;
    R->Net = &Card->Net();
    // Sized exactly, so that a read past the datagram shows under the
    // sanitizers.
    R->Bytes.assign(Bytes, Bytes + Length);
    R->Data.DataLength = static_cast<UINT32>(Length);
    // The datagram is handed over as a single fragment: 300 bytes give DataLength 300,
    // FragmentCount 1 and FragmentLength 300.
    R->Data.FragmentCount = 1;
    R->Data.FragmentTable[0].FragmentLength = static_cast<UINT32>(Length);
    R->Data.FragmentTable[0].FragmentBuffer = R->Bytes.empty() ? nullptr : R->Bytes.data();
    std::memcpy(R->Data.UdpSession.SourceAddress.Addr, &From.sin_addr, 4);
    R->Data.UdpSession.SourcePort = ntohs(From.sin_port);
    // The destination comes from the configuration and the bound port, not from the packet, so a
    // broadcast datagram also shows the station address.
    R->Data.UdpSession.DestinationAddress = m_config.StationAddress;
    R->Data.UdpSession.DestinationPort = m_port;
    {
      PlatformScope Scope;
      CurrentMachine().Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleReceived, R, nullptr,
                                            &R->Data.RecycleSignal);
    }
    // Counted before the token is signalled, since the receiver may recycle the data as soon as it
    // sees it and the count would then drop first.
    Card->Net().UnrecycledUdpReceives()++;
    T->Packet.RxData = &R->Data;
    T->Status = EFI_SUCCESS;
    SignalTokenEvent(T->Event);
  }

  // Returns the child to its unconfigured state, for Shutdown and for Configure with null. A
  // second call finds empty queues, no socket and a zero mark, and so does nothing.
  void Unconfigure() {
    for (EFI_UDP4_COMPLETION_TOKEN *T : m_receives) {
      T->Status = EFI_ABORTED;
      SignalTokenEvent(T->Event);
    }
    m_receives.clear();
    m_transmits.clear();
    if (m_socket >= 0) {
      close(m_socket);
      m_socket = -1;
    }
    // A nonzero mark means that Configure added a rule for it. The mark is also the table number,
    // so the stored route texts are enough to delete the routes one by one before the rule goes.
    if (m_mark != 0) {
      for (const std::string &Route : m_routes) {
        RunIp("route del " + Route + " table " + std::to_string(m_mark));
      }
      RunIp("rule del fwmark " + std::to_string(m_mark) + " table " + std::to_string(m_mark));
      m_mark = 0;
    }
    m_routes.clear();
    m_configured = false;
  }

  static EFI_STATUS EFIAPI GetModeData(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Config, EFI_IP4_MODE_DATA *Ip4,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA *Mnp, EFI_SIMPLE_NETWORK_MODE *Snp) {
    Udp4Child *C = Of(This, "UDP4.GetModeData");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    if (Config != nullptr) {
      *Config = C->m_config;
      // The configuration may ask for port 0, so the port really bound is reported instead.
      Config->StationPort = C->m_port;
    }
    if (Ip4 != nullptr) {
      std::memset(Ip4, 0, sizeof(*Ip4));
      Ip4->IsStarted = TRUE;
      Ip4->IsConfigured = TRUE;
      Ip4->MaxPacketSize = 1480;
      Ip4->ConfigData.StationAddress = C->m_config.StationAddress;
      Ip4->ConfigData.SubnetMask = C->m_config.SubnetMask;
    }
    if (Mnp != nullptr) {
      std::memset(Mnp, 0, sizeof(*Mnp));
    }
    C->Card->FillSnpMode(Snp);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Config) {
    Udp4Child *C = Of(This, "UDP4.Configure");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Config == nullptr) {
      C->Unconfigure();
      return EFI_SUCCESS;
    }
    // A configured child must first be reset with a null Config; settings are not changed in
    // place.
    if (C->m_configured) {
      return EFI_ALREADY_STARTED;
    }
    if (Config->UseDefaultAddress) {
      // Only the station address the caller gives is carried here.
      return EFI_UNSUPPORTED;
    }
    int S = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (S < 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    int On = 1;
    // The mark ties the socket to a routing table of its own. With mark 7, packets sent here match
    // "fwmark 7" and are looked up in table 7, where this child's routes are kept.
    C->m_mark = C->Card->Net().NewMark();
    setsockopt(S, SOL_SOCKET, SO_MARK, &C->m_mark, sizeof(C->m_mark));
    // No SO_BINDTODEVICE: with an output device Linux takes an address
    // without a route as on-link, and routes must stay the child's own.
    setsockopt(S, SOL_IP, IP_RECVERR, &On, sizeof(On));
    if (Config->AllowDuplicatePort) {
      setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    }
    if (Config->AcceptBroadcast) {
      setsockopt(S, SOL_SOCKET, SO_BROADCAST, &On, sizeof(On));
    }
    // A TimeToLive of 0 selects 64, as IP_TTL does not accept 0.
    int Ttl = Config->TimeToLive == 0 ? 64 : Config->TimeToLive;
    setsockopt(S, SOL_IP, IP_TTL, &Ttl, sizeof(Ttl));
    int Tos = Config->TypeOfService;
    setsockopt(S, SOL_IP, IP_TOS, &Tos, sizeof(Tos));
    // The address has to be on the interface before the bind below, which otherwise fails with
    // EADDRNOTAVAIL.
    C->Card->AddStationAddress(Config->StationAddress, Config->SubnetMask);
    RunIp("rule add fwmark " + std::to_string(C->m_mark) + " table " + std::to_string(C->m_mark));
    sockaddr_in Local = SocketAddress(Config->StationAddress, Config->StationPort);
    // A fresh address may need a moment before it can be bound.
    int Bound = -1;
    // Only EADDRNOTAVAIL is worth waiting for: up to 50 tries with 10 ms after each, about half a
    // second in all. Other errors, such as a port in use, end the loop at once.
    for (int Try = 0; Try < 50 && Bound != 0; Try++) {
      Bound = bind(S, reinterpret_cast<sockaddr *>(&Local), sizeof(Local));
      if (Bound != 0 && errno == EADDRNOTAVAIL) {
        usleep(10000);
      } else if (Bound != 0) {
        break;
      }
    }
    if (Bound != 0) {
      close(S);
      // The rule is removed and the mark cleared here, so that a later Unconfigure does not try to
      // delete the rule again.
      RunIp("rule del fwmark " + std::to_string(C->m_mark) + " table " + std::to_string(C->m_mark));
      C->m_mark = 0;
      return EFI_DEVICE_ERROR;
    }
    socklen_t Length = sizeof(Local);
    // With StationPort 0 the kernel chooses the port at bind time, and this is how the child
    // learns which one.
    getsockname(S, reinterpret_cast<sockaddr *>(&Local), &Length);
    C->m_port = ntohs(Local.sin_port);
    // The socket and the configured flag are set only after the bind has succeeded, so a failed
    // Configure can be tried again.
    C->m_socket = S;
    C->m_config = *Config;
    C->m_configured = true;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Groups(EFI_UDP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *) {
    Udp4Child *C = Of(This, "UDP4.Groups");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return C->m_configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
  }

  static EFI_STATUS EFIAPI Routes(EFI_UDP4_PROTOCOL *This, BOOLEAN Delete, EFI_IPv4_ADDRESS *Subnet,
                                  EFI_IPv4_ADDRESS *Mask, EFI_IPv4_ADDRESS *Gateway) {
    Udp4Child *C = Of(This, "UDP4.Routes");
    if (C == nullptr || Subnet == nullptr || Mask == nullptr || Gateway == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // m_routes and m_mark are also what Unconfigure uses to delete the routes.
    return EditChildRoute(C->m_routes, C->m_mark, C->Card->Interface(), Delete, *Subnet, *Mask, *Gateway);
  }

  static EFI_STATUS EFIAPI Transmit(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
    Udp4Child *C = Of(This, "UDP4.Transmit");
    if (C == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    EFI_UDP4_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    if (Tx->FragmentCount == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The fragments are joined into one buffer because a single sendto must carry the whole
    // datagram. A null fragment is accepted only with length 0, where it adds nothing.
    std::vector<uint8_t> Bytes;
    for (UINT32 K = 0; K < Tx->FragmentCount; K++) {
      const auto *F = static_cast<const uint8_t *>(Tx->FragmentTable[K].FragmentBuffer);
      if (F == nullptr && Tx->FragmentTable[K].FragmentLength != 0) {
        return EFI_INVALID_PARAMETER;
      }
      Bytes.insert(Bytes.end(), F, F + Tx->FragmentTable[K].FragmentLength);
    }
    // Fragments of 4 and 512 bytes, for example, need a DataLength of 516.
    if (Bytes.size() != Tx->DataLength) {
      C->Card->M().Trace().Fault("UDP4 Transmit: DataLength %u is not the fragments' total %zu", Tx->DataLength,
                                 Bytes.size());
      return EFI_INVALID_PARAMETER;
    }
    EFI_IPv4_ADDRESS To = C->m_config.RemoteAddress;
    UINT16 Port = C->m_config.RemotePort;
    // Session data replaces both the configured address and port, even where its own fields are
    // zero, in which case the check below refuses the transmit. Its source fields are not used.
    if (Tx->UdpSessionData != nullptr) {
      To = Tx->UdpSessionData->DestinationAddress;
      Port = Tx->UdpSessionData->DestinationPort;
    }
    if (IsZeroAddress(To) || Port == 0) {
      return EFI_INVALID_PARAMETER;
    }
    sockaddr_in Remote = SocketAddress(To, Port);
    ssize_t Sent = sendto(C->m_socket, Bytes.data(), Bytes.size(), 0, reinterpret_cast<sockaddr *>(&Remote),
                          sizeof(Remote));
    // When the send fails the token is not queued, so its event stays unsignalled and the caller
    // learns of the failure from the return value alone.
    if (Sent < 0) {
      // No route of this child reaches the address.
      if (errno == ENETUNREACH || errno == EHOSTUNREACH || errno == EINVAL) {
        return EFI_NOT_FOUND;
      }
      return EFI_DEVICE_ERROR;
    }
    // The datagram has left by now, but the event is signalled by the next Service pass, not from
    // within this call.
    Token->Status = EFI_SUCCESS;
    C->m_transmits.push_back(Token);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Receive(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
    Udp4Child *C = Of(This, "UDP4.Receive");
    if (C == nullptr || Token == nullptr || Token->Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // Nothing is read from the socket here; Service matches waiting tokens with datagrams, oldest
    // first.
    return QueueReceiveToken(C->m_receives, Token);
  }

  static EFI_STATUS EFIAPI Cancel(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token) {
    Udp4Child *C = Of(This, "UDP4.Cancel");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // Only receives can be cancelled, as a queued transmit has already been sent.
    return CancelReceiveTokens(C->m_receives, Token);
  }

  static EFI_STATUS EFIAPI Poll(EFI_UDP4_PROTOCOL *This) {
    Udp4Child *C = Of(This, "UDP4.Poll");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // Polls the card's whole network, not just this child.
    PollNetwork(C->Card->Net());
    return EFI_SUCCESS;
  }

  BoundProtocol<EFI_UDP4_PROTOCOL, Udp4Child> m_udp;
  EFI_UDP4_CONFIG_DATA m_config = {};
  bool m_configured = false;
  int m_socket = -1;
  // The port actually bound, in host byte order.
  UINT16 m_port = 0;
  // Packet mark and routing table number in one; 0 means that no rule exists.
  uint32_t m_mark = 0;
  std::vector<std::string> m_routes;
  std::deque<EFI_UDP4_COMPLETION_TOKEN *> m_receives;
  std::deque<EFI_UDP4_COMPLETION_TOKEN *> m_transmits;
};

}  // namespace

// The card is not needed for construction. Card must be set before Configure is called, which uses
// it without a check.
std::unique_ptr<NetworkChild> MakeUdp4Child(NetworkCard &) { return std::make_unique<Udp4Child>(); }

}  // namespace sim
