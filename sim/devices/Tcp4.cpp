// TCP4 children over one kernel stream socket each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "sim/devices/Network.h"
#include "sim/services/EventSystem.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// In seconds; used when the caller gives no options or a timeout of 0.
constexpr UINT32 kDefaultConnectionTimeout = 75;

// Turns a socket error into the status a token completes with. Errors without a case of their own
// become EFI_DEVICE_ERROR.
EFI_STATUS StatusOfErrno(int Error) {
  switch (Error) {
    case ECONNRESET:
    case EPIPE:
      return EFI_CONNECTION_RESET;
    case ECONNREFUSED:
      return EFI_CONNECTION_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return EFI_NETWORK_UNREACHABLE;
    case ETIMEDOUT:
      return EFI_TIMEOUT;
    default:
      return EFI_DEVICE_ERROR;
  }
}

// The protocol's calls check their arguments and park the caller's tokens in m_connect,
// m_transmits, m_receives and m_closeToken. Service, called again and again, moves the bytes and
// completes the tokens. The tokens stay the caller's memory and are held by pointer, so each must
// remain valid until its event is signalled. The socket exists only between a successful Configure
// and Unconfigure.
class Tcp4Child : public NetworkChild {
 public:
  // Owner is what lets Of find the child again from the bare interface pointer that the static
  // functions receive.
  Tcp4Child() {
    m_tcp.Owner = this;
    m_tcp.Interface.GetModeData = GetModeData;
    m_tcp.Interface.Configure = Configure;
    m_tcp.Interface.Routes = Routes;
    m_tcp.Interface.Connect = Connect;
    m_tcp.Interface.Accept = Accept;
    m_tcp.Interface.Transmit = Transmit;
    m_tcp.Interface.Receive = Receive;
    m_tcp.Interface.Close = Close;
    m_tcp.Interface.Cancel = Cancel;
    m_tcp.Interface.Poll = Poll;
  }
  VOID *Interface() override { return &m_tcp.Interface; }
  const EFI_GUID &Protocol() const override { return gEfiTcp4ProtocolGuid; }
  void Shutdown() override { Unconfigure(); }

  // Asks only for what a parked token waits for. With no token the socket is left out altogether,
  // because poll reports errors and hang-ups even for an empty event mask and would keep waking
  // the caller.
  void Descriptors(std::vector<pollfd> &Out) const override {
    if (m_socket < 0) {
      return;
    }
    short Events = 0;
    if (m_connect != nullptr) {
      Events |= POLLOUT;
    }
    if (!m_receives.empty()) {
      Events |= POLLIN;
    }
    if (!m_transmits.empty()) {
      Events |= POLLOUT;
    }
    if (Events != 0) {
      Out.push_back({m_socket, Events, 0});
    }
  }

  // Connect comes first, so a connection finished in this pass can be used at once. Transmits come
  // before the close check, so a close can complete in the same pass that empties the queue.
  void Service() override {
    if (m_socket < 0) {
      return;
    }
    ServiceConnect();
    ServiceTransmits();
    ServiceReceives();
    if (m_closeToken != nullptr && m_transmits.empty()) {
      // The field is cleared before the signal, so code that runs from the event finds no close
      // outstanding.
      EFI_TCP4_CLOSE_TOKEN *T = m_closeToken;
      m_closeToken = nullptr;
      T->CompletionToken.Status = EFI_SUCCESS;
      SignalTokenEvent(T->CompletionToken.Event);
    }
  }

 private:
  static Tcp4Child *Of(EFI_TCP4_PROTOCOL *This, const char *Service) {
    return BoundProtocol<EFI_TCP4_PROTOCOL, Tcp4Child>::From(This, Service);
  }

  // The status has to be in place before the signal, since whoever waits on the event reads it
  // next. After the signal the caller may reuse or free the token.
  void Complete(EFI_TCP4_COMPLETION_TOKEN *T, EFI_STATUS Status) {
    T->Status = Status;
    SignalTokenEvent(T->Event);
  }

  void ServiceConnect() {
    if (m_connect == nullptr) {
      return;
    }
    // A connecting socket turns writable once the attempt has ended, well or badly, and SO_ERROR
    // then tells which: 0 means connected. The zero timeout makes this a mere look.
    pollfd P = {m_socket, POLLOUT, 0};
    if (::poll(&P, 1, 0) > 0) {
      int Error = 0;
      socklen_t Length = sizeof(Error);
      getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &Error, &Length);
      EFI_TCP4_CONNECTION_TOKEN *T = m_connect;
      m_connect = nullptr;
      m_connected = Error == 0;
      Complete(&T->CompletionToken, Error == 0 ? EFI_SUCCESS : StatusOfErrno(Error));
      return;
    }
    // Measured on the machine's virtual clock. The socket was asked first, so a connection that is
    // ready at the deadline still counts as a success.
    if (Card->M().Now() >= m_connectDeadline) {
      EFI_TCP4_CONNECTION_TOKEN *T = m_connect;
      m_connect = nullptr;
      Complete(&T->CompletionToken, EFI_TIMEOUT);
    }
  }

  // Sends the queue in order, so the bytes of two tokens never mix. If the kernel takes 6000 of
  // 10000 bytes and then has no room, Offset stays at 6000 and the next pass goes on with the
  // other 4000.
  void ServiceTransmits() {
    while (!m_transmits.empty()) {
      Pending &P = m_transmits.front();
      while (P.Offset < P.Bytes.size()) {
        // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; without it SIGPIPE could
        // end the whole simulator.
        ssize_t Sent = send(m_socket, P.Bytes.data() + P.Offset, P.Bytes.size() - P.Offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (Sent < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
          }
          // Token and errno are saved first: pop_front destroys the entry that P refers to, and
          // the calls that follow may change errno.
          EFI_TCP4_IO_TOKEN *T = P.Token;
          int Error = errno;
          m_transmits.pop_front();
          Complete(&T->CompletionToken, StatusOfErrno(Error));
          return;
        }
        P.Offset += static_cast<size_t>(Sent);
      }
      EFI_TCP4_IO_TOKEN *T = P.Token;
      m_transmits.pop_front();
      Complete(&T->CompletionToken, EFI_SUCCESS);
    }
  }

  void ServiceReceives() {
    while (!m_receives.empty()) {
      EFI_TCP4_IO_TOKEN *T = m_receives.front();
      // Once the connection has ended, every receive still queued completes with the same status,
      // without touching the socket again.
      if (m_peerClosed != EFI_SUCCESS) {
        m_receives.pop_front();
        Complete(&T->CompletionToken, m_peerClosed);
        continue;
      }
      EFI_TCP4_RECEIVE_DATA *Rx = T->Packet.RxData;
      // The read is limited by the fragments' total, by DataLength and by the chunk option when
      // that isn't 0. Fragments of 1000 and 500 with a DataLength of 1500 ask for 1500 bytes, or
      // for 100 with a chunk of 100.
      size_t Want = 0;
      for (UINT32 K = 0; K < Rx->FragmentCount; K++) {
        Want += Rx->FragmentTable[K].FragmentLength;
      }
      Want = std::min<size_t>(Want, Rx->DataLength);
      if (Card->Net().Options().TcpReceiveChunk != 0) {
        Want = std::min<size_t>(Want, Card->Net().Options().TcpReceiveChunk);
      }
      std::vector<uint8_t> Buffer(Want == 0 ? 1 : Want);
      ssize_t Got = recv(m_socket, Buffer.data(), Want, MSG_DONTWAIT);
      // Nothing has arrived yet: the token stays at the front for the next pass.
      if (Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      }
      if (Got <= 0) {
        // A result of 0 is the peer's orderly end, a negative one an error. Either is kept in
        // m_peerClosed, and continue lets the top of the loop complete this token with it.
        m_peerClosed = Got == 0 ? EFI_CONNECTION_FIN : StatusOfErrno(errno);
        continue;
      }
      // Spreads the bytes over the fragments in order and writes back how much each got. 1200
      // bytes over fragments of 1000 and 500 leave lengths of 1000 and 200, and DataLength 1200. A
      // caller that queues the token again must set the lengths anew, or it offers only these
      // smaller sizes.
      size_t Left = static_cast<size_t>(Got);
      size_t From = 0;
      for (UINT32 K = 0; K < Rx->FragmentCount; K++) {
        size_t Take = std::min<size_t>(Left, Rx->FragmentTable[K].FragmentLength);
        if (Take != 0) {
          std::memcpy(Rx->FragmentTable[K].FragmentBuffer, Buffer.data() + From, Take);
        }
        Rx->FragmentTable[K].FragmentLength = static_cast<UINT32>(Take);
        From += Take;
        Left -= Take;
      }
      Rx->DataLength = static_cast<UINT32>(Got);
      Rx->UrgentFlag = FALSE;
      m_receives.pop_front();
      Complete(&T->CompletionToken, EFI_SUCCESS);
    }
  }

  // Takes the child back to unconfigured: outstanding tokens complete with EFI_ABORTED, then the
  // socket, routes and rule go. Both Shutdown and a Configure without data end here, and it does
  // no harm on a child that was never configured.
  void Unconfigure() {
    if (m_connect != nullptr) {
      Complete(&m_connect->CompletionToken, EFI_ABORTED);
      m_connect = nullptr;
    }
    for (auto &P : m_transmits) {
      Complete(&P.Token->CompletionToken, EFI_ABORTED);
    }
    m_transmits.clear();
    for (auto *T : m_receives) {
      Complete(&T->CompletionToken, EFI_ABORTED);
    }
    m_receives.clear();
    if (m_closeToken != nullptr) {
      Complete(&m_closeToken->CompletionToken, EFI_ABORTED);
      m_closeToken = nullptr;
    }
    if (m_socket >= 0) {
      close(m_socket);
      m_socket = -1;
    }
    // Routes and rule belong to the kernel and outlive the socket. The mark is also the table
    // number, so it is reset only after the last command that names it.
    if (m_mark != 0) {
      for (const std::string &Route : m_routes) {
        RunIp("route del " + Route + " table " + std::to_string(m_mark));
      }
      RunIp("rule del fwmark " + std::to_string(m_mark) + " table " + std::to_string(m_mark));
      m_mark = 0;
    }
    m_routes.clear();
    m_configured = false;
    m_connected = false;
    m_peerClosed = EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetModeData(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *State,
                                       EFI_TCP4_CONFIG_DATA *Config, EFI_IP4_MODE_DATA *Ip4,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA *Mnp, EFI_SIMPLE_NETWORK_MODE *Snp) {
    Tcp4Child *C = Of(This, "TCP4.GetModeData");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // The state is derived, not stored. CloseWait shows only after a receive has run into the
    // peer's end, since nothing else sets m_peerClosed; until then the state is Established.
    if (State != nullptr) {
      *State = C->m_connected ? (C->m_peerClosed != EFI_SUCCESS ? Tcp4StateCloseWait : Tcp4StateEstablished)
                              : (C->m_connect != nullptr ? Tcp4StateSynSent : Tcp4StateClosed);
    }
    if (Config != nullptr) {
      // The structure copy would overwrite the caller's option pointer with the null kept in
      // m_config, so it is saved and put back, and the options are copied to where it points.
      EFI_TCP4_OPTION *Option = Config->ControlOption;
      *Config = C->m_config;
      Config->ControlOption = Option;
      if (Option != nullptr) {
        *Option = C->m_option;
      }
      // The real port, also when the caller configured 0 and the kernel chose one.
      Config->AccessPoint.StationPort = C->m_port;
    }
    if (Ip4 != nullptr) {
      std::memset(Ip4, 0, sizeof(*Ip4));
      Ip4->IsStarted = TRUE;
      Ip4->IsConfigured = TRUE;
    }
    if (Mnp != nullptr) {
      std::memset(Mnp, 0, sizeof(*Mnp));
    }
    C->Card->FillSnpMode(Snp);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configure(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *Config) {
    Tcp4Child *C = Of(This, "TCP4.Configure");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // No data means reset. It is also the only way to configure again, as a configured child
    // refuses new data.
    if (Config == nullptr) {
      C->Unconfigure();
      return EFI_SUCCESS;
    }
    if (C->m_configured) {
      return EFI_ACCESS_DENIED;
    }
    const EFI_TCP4_ACCESS_POINT &A = Config->AccessPoint;
    if (A.UseDefaultAddress) {
      return EFI_UNSUPPORTED;
    }
    if (!A.ActiveFlag) {
      // Listening is not carried here.
      return EFI_UNSUPPORTED;
    }
    // Non-blocking, so that no connect, send or receive can stop the simulator's single flow of
    // work.
    int S = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (S < 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    int On = 1;
    // A mark of its own gives the child a routing table of its own: the rule added below sends
    // packets with this mark to the table of the same number, so children can hold different
    // routes for the same target.
    C->m_mark = C->Card->Net().NewMark();
    setsockopt(S, SOL_SOCKET, SO_MARK, &C->m_mark, sizeof(C->m_mark));
    // No SO_BINDTODEVICE: with an output device Linux takes an address
    // without a route as on-link, and routes must stay the child's own.
    setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    if (Config->TimeToLive != 0) {
      int Ttl = Config->TimeToLive;
      setsockopt(S, SOL_IP, IP_TTL, &Ttl, sizeof(Ttl));
    }
    int Tos = Config->TypeOfService;
    setsockopt(S, SOL_IP, IP_TOS, &Tos, sizeof(Tos));
    C->m_option = {};
    C->m_option.ConnectionTimeout = kDefaultConnectionTimeout;
    if (Config->ControlOption != nullptr) {
      const EFI_TCP4_OPTION &O = *Config->ControlOption;
      C->m_option = O;
      // The options Linux has; the others are taken and have no effect.
      int NoDelay = O.EnableNagle ? 0 : 1;
      setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &NoDelay, sizeof(NoDelay));
      // Keep-alive is switched on only when both count and idle time are given. An interval of 0
      // becomes 1 because Linux refuses 0.
      if (O.KeepAliveProbes != 0 && O.KeepAliveTime != 0) {
        int Probes = static_cast<int>(O.KeepAliveProbes);
        int Idle = static_cast<int>(O.KeepAliveTime);
        int Interval = static_cast<int>(O.KeepAliveInterval == 0 ? 1 : O.KeepAliveInterval);
        setsockopt(S, SOL_SOCKET, SO_KEEPALIVE, &On, sizeof(On));
        setsockopt(S, IPPROTO_TCP, TCP_KEEPCNT, &Probes, sizeof(Probes));
        setsockopt(S, IPPROTO_TCP, TCP_KEEPIDLE, &Idle, sizeof(Idle));
        setsockopt(S, IPPROTO_TCP, TCP_KEEPINTVL, &Interval, sizeof(Interval));
      }
      // The socket option is in milliseconds: 12 retries make 60000, so unacknowledged data breaks
      // the connection after a minute.
      if (O.DataRetries != 0) {
        // Roughly the time the retries take.
        unsigned UserTimeout = O.DataRetries * 5000;
        setsockopt(S, IPPROTO_TCP, TCP_USER_TIMEOUT, &UserTimeout, sizeof(UserTimeout));
      }
      // Set before connecting, because TCP settles the window scale in the handshake and a larger
      // buffer given later can't raise it.
      if (O.ReceiveBufferSize != 0) {
        int Size = static_cast<int>(O.ReceiveBufferSize);
        setsockopt(S, SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size));
      }
      if (O.SendBufferSize != 0) {
        int Size = static_cast<int>(O.SendBufferSize);
        setsockopt(S, SOL_SOCKET, SO_SNDBUF, &Size, sizeof(Size));
      }
    }
    // The address has to be on the interface before bind, which refuses an address the host
    // doesn't have.
    C->Card->AddStationAddress(A.StationAddress, A.SubnetMask);
    RunIp("rule add fwmark " + std::to_string(C->m_mark) + " table " + std::to_string(C->m_mark));
    sockaddr_in Local = {};
    Local.sin_family = AF_INET;
    std::memcpy(&Local.sin_addr, A.StationAddress.Addr, 4);
    Local.sin_port = htons(A.StationPort);
    int Bound = -1;
    // Waits for the address to become usable: up to 50 tries with 10 ms between them, about half a
    // second of real time, not of the virtual clock. Any other error ends the loop at once.
    for (int Try = 0; Try < 50 && Bound != 0; Try++) {
      Bound = bind(S, reinterpret_cast<sockaddr *>(&Local), sizeof(Local));
      if (Bound != 0 && errno == EADDRNOTAVAIL) {
        usleep(10000);
      } else if (Bound != 0) {
        break;
      }
    }
    // m_socket and m_configured are not set yet, so the child remains unconfigured and the local
    // descriptor must be closed here.
    if (Bound != 0) {
      close(S);
      RunIp("rule del fwmark " + std::to_string(C->m_mark) + " table " + std::to_string(C->m_mark));
      C->m_mark = 0;
      return EFI_DEVICE_ERROR;
    }
    socklen_t Length = sizeof(Local);
    // Asks the kernel for the bound port, which differs from the request when StationPort was 0.
    getsockname(S, reinterpret_cast<sockaddr *>(&Local), &Length);
    C->m_port = ntohs(Local.sin_port);
    C->m_socket = S;
    C->m_config = *Config;
    // The option block is the caller's and may be gone after this call. Its values are already in
    // m_option, so the pointer isn't kept.
    C->m_config.ControlOption = nullptr;
    C->m_configured = true;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Routes(EFI_TCP4_PROTOCOL *This, BOOLEAN Delete, EFI_IPv4_ADDRESS *Subnet,
                                  EFI_IPv4_ADDRESS *Mask, EFI_IPv4_ADDRESS *Gateway) {
    Tcp4Child *C = Of(This, "TCP4.Routes");
    if (C == nullptr || Subnet == nullptr || Mask == nullptr || Gateway == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // The child's routes live in the table numbered by its mark; Unconfigure later deletes those
    // listed in m_routes.
    return EditChildRoute(C->m_routes, C->m_mark, C->Card->Interface(), Delete, *Subnet, *Mask, *Gateway);
  }

  static EFI_STATUS EFIAPI Connect(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *Token) {
    Tcp4Child *C = Of(This, "TCP4.Connect");
    if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // One connection per configuration, and one attempt at a time.
    if (C->m_connected || C->m_connect != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    sockaddr_in Remote = {};
    Remote.sin_family = AF_INET;
    std::memcpy(&Remote.sin_addr, C->m_config.AccessPoint.RemoteAddress.Addr, 4);
    Remote.sin_port = htons(C->m_config.AccessPoint.RemotePort);
    if (IsZeroAddress(C->m_config.AccessPoint.RemoteAddress) || C->m_config.AccessPoint.RemotePort == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // EFI_NOT_READY marks the token as pending until Complete writes the final status.
    Token->CompletionToken.Status = EFI_NOT_READY;
    int Result = connect(C->m_socket, reinterpret_cast<sockaddr *>(&Remote), sizeof(Remote));
    // EINPROGRESS is the usual answer of a non-blocking connect. Other errors are reported through
    // the token while the call itself succeeds, so the caller handles all connection failures in
    // one place.
    if (Result != 0 && errno != EINPROGRESS) {
      // No route of this child: the connection fails as an unanswered one.
      C->Complete(&Token->CompletionToken, StatusOfErrno(errno));
      return EFI_SUCCESS;
    }
    // Also reached when connect succeeded at once; ServiceConnect then finds the socket writable
    // and completes the token.
    C->m_connect = Token;
    UINT32 Timeout = C->m_option.ConnectionTimeout == 0 ? kDefaultConnectionTimeout : C->m_option.ConnectionTimeout;
    C->m_connectDeadline = C->Card->M().Now() + static_cast<Ticks>(Timeout) * kTicksPerSecond;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Accept(EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *) {
    Tcp4Child *C = Of(This, "TCP4.Accept");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Configure takes only active children, so there is never a listening socket to accept from.
    return C->m_configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
  }

  static EFI_STATUS EFIAPI Transmit(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token) {
    Tcp4Child *C = Of(This, "TCP4.Transmit");
    if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr ||
        Token->Packet.TxData == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    if (!C->m_connected) {
      return EFI_NOT_STARTED;
    }
    EFI_TCP4_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    // The fragments are joined into a copy, so the caller's buffers aren't read after this call,
    // even if sending takes several passes.
    Pending P;
    P.Token = Token;
    for (UINT32 K = 0; K < Tx->FragmentCount; K++) {
      const auto *F = static_cast<const uint8_t *>(Tx->FragmentTable[K].FragmentBuffer);
      if (F == nullptr && Tx->FragmentTable[K].FragmentLength != 0) {
        return EFI_INVALID_PARAMETER;
      }
      P.Bytes.insert(P.Bytes.end(), F, F + Tx->FragmentTable[K].FragmentLength);
    }
    // Fragments of 100 and 50 bytes need a DataLength of exactly 150. A mismatch is traced and
    // nothing is queued.
    if (P.Bytes.size() != Tx->DataLength || Tx->FragmentCount == 0) {
      C->Card->M().Trace().Fault("TCP4 Transmit: DataLength %u is not the fragments' total %zu", Tx->DataLength,
                                 P.Bytes.size());
      return EFI_INVALID_PARAMETER;
    }
    if (C->m_sentFin) {
      return EFI_ACCESS_DENIED;
    }
    Token->CompletionToken.Status = EFI_NOT_READY;
    C->m_transmits.push_back(std::move(P));
    // Tries to send right away, so the token may be complete and its event signalled before
    // Transmit returns. That is why the pending status is written before the token is queued.
    C->ServiceTransmits();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Receive(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token) {
    Tcp4Child *C = Of(This, "TCP4.Receive");
    if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr ||
        Token->Packet.RxData == nullptr || Token->Packet.RxData->FragmentCount == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    if (!C->m_connected) {
      return EFI_NOT_STARTED;
    }
    // A token may wait only once, and two receives may not share an event, as its signal couldn't
    // tell which of them finished.
    for (auto *T : C->m_receives) {
      if (T == Token || T->CompletionToken.Event == Token->CompletionToken.Event) {
        return EFI_ACCESS_DENIED;
      }
    }
    // The end is already known, so it is returned directly and the token's event isn't signalled.
    if (C->m_peerClosed != EFI_SUCCESS) {
      return C->m_peerClosed;
    }
    Token->CompletionToken.Status = EFI_NOT_READY;
    // Unlike Transmit, this doesn't try the socket at once: data already waiting is delivered by
    // the next Service.
    C->m_receives.push_back(Token);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Close(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *Token) {
    Tcp4Child *C = Of(This, "TCP4.Close");
    if (C == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    if (C->m_closeToken != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    Token->CompletionToken.Status = EFI_NOT_READY;
    if (Token->AbortOnClose) {
      // Lingering for zero seconds makes the later close of the descriptor reset the connection
      // and drop unsent data, where it would otherwise end in order.
      linger Linger = {1, 0};
      setsockopt(C->m_socket, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger));
    }
    // Queued data is offered to the kernel before the sending side is shut, since a send after
    // SHUT_WR fails with EPIPE.
    C->ServiceTransmits();
    if (C->m_connected) {
      shutdown(C->m_socket, SHUT_WR);
    }
    C->m_sentFin = true;
    // Service completes the token once no transmit is queued; it doesn't wait for the peer. The
    // descriptor stays open until Unconfigure, so receives can still take what the peer sends.
    C->m_closeToken = Token;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Cancel(EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *Token) {
    Tcp4Child *C = Of(This, "TCP4.Cancel");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    bool Found = false;
    for (auto It = C->m_receives.begin(); It != C->m_receives.end();) {
      // Without a token, all queued receives are cancelled. Otherwise the match is by address: the
      // caller passes the completion token inside its I/O token, not a copy.
      if (Token == nullptr || &(*It)->CompletionToken == Token) {
        C->Complete(&(*It)->CompletionToken, EFI_ABORTED);
        It = C->m_receives.erase(It);
        Found = true;
      } else {
        ++It;
      }
    }
    // Cancelling everything succeeds even with an empty queue; a named token that isn't queued
    // gives EFI_NOT_FOUND.
    return Found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI Poll(EFI_TCP4_PROTOCOL *This) {
    Tcp4Child *C = Of(This, "TCP4.Poll");
    if (C == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!C->m_configured) {
      return EFI_NOT_STARTED;
    }
    // Works on the whole network rather than this child alone.
    PollNetwork(C->Card->Net());
    return EFI_SUCCESS;
  }

  // One transmit under way: Bytes is the joined copy and Offset how much of it the kernel has
  // taken, never more than its size.
  struct Pending {
    EFI_TCP4_IO_TOKEN *Token = nullptr;
    std::vector<uint8_t> Bytes;
    size_t Offset = 0;
  };

  BoundProtocol<EFI_TCP4_PROTOCOL, Tcp4Child> m_tcp;
  EFI_TCP4_CONFIG_DATA m_config = {};
  EFI_TCP4_OPTION m_option = {};
  bool m_configured = false;
  bool m_connected = false;
  bool m_sentFin = false;
  // EFI_SUCCESS while no end has been seen; afterwards the status that receives get, kept until
  // Unconfigure.
  EFI_STATUS m_peerClosed = EFI_SUCCESS;
  int m_socket = -1;
  UINT16 m_port = 0;
  // Socket mark and routing table number in one; 0 means there is no rule or table to remove.
  uint32_t m_mark = 0;
  std::vector<std::string> m_routes;
  EFI_TCP4_CONNECTION_TOKEN *m_connect = nullptr;
  // Virtual time, meaningful only while m_connect is set.
  Ticks m_connectDeadline = 0;
  std::deque<Pending> m_transmits;
  std::deque<EFI_TCP4_IO_TOKEN *> m_receives;
  EFI_TCP4_CLOSE_TOKEN *m_closeToken = nullptr;
};

}  // namespace

// The card passed in isn't used here. The child's Card must be set before its first Configure,
// which relies on it.
std::unique_ptr<NetworkChild> MakeTcp4Child(NetworkCard &) { return std::make_unique<Tcp4Child>(); }

}  // namespace sim
