/*
 * Carries the simulated cards' traffic over Linux packet sockets or in-process peers, and keeps
 * virtual time in step with the wall clock. Network owns the cards, the pcap file and one pacer,
 * which the machine asks before its clock moves. Each card publishes service bindings that create
 * and destroy protocol children. Service is the central pump: it takes frames from the peer queue
 * and the socket, passes them to the registered sinks, then lets the children finish their work.
 * Completions are counted in SignalTokenEvent, which is how PollNetwork knows whether time should
 * pass.
 */
#include "sim/devices/Network.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Protocol/DevicePath.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/PppoeBridge.h"
#include "sim/services/EventSystem.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

constexpr size_t kMaxFrame = 1514;
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kPcapLinkEthernet = 1;

// The steady clock is used because setting the system's time of day must not make virtual time
// jump.
double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string Ipv4Text(const EFI_IPv4_ADDRESS &A) {
  char Text[20];
  std::snprintf(Text, sizeof(Text), "%u.%u.%u.%u", A.Addr[0], A.Addr[1], A.Addr[2], A.Addr[3]);
  return Text;
}

int MaskPrefix(const EFI_IPv4_ADDRESS &Mask) {
  uint32_t M = (uint32_t(Mask.Addr[0]) << 24) | (uint32_t(Mask.Addr[1]) << 16) | (uint32_t(Mask.Addr[2]) << 8) |
               Mask.Addr[3];
  int Prefix = 0;
  while (Prefix < 32 && (M & (0x80000000u >> Prefix)) != 0) {
    Prefix++;
  }
  return Prefix;
}

bool RunIp(const std::string &Arguments) {
  std::string Command = "ip " + Arguments + " > /dev/null 2>&1";
  int Status = std::system(Command.c_str());
  // A status of -1 means no shell could be started, and one killed by a signal has no exit code,
  // so both must be ruled out before the code is compared with 0.
  return Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

EFI_STATUS EditChildRoute(std::vector<std::string> &Routes, uint32_t Mark, const std::string &Interface,
                          BOOLEAN Delete, const EFI_IPv4_ADDRESS &Subnet, const EFI_IPv4_ADDRESS &Mask,
                          const EFI_IPv4_ADDRESS &Gateway) {
  std::string Route = Ipv4Text(Subnet) + "/" + std::to_string(MaskPrefix(Mask));
  Route += IsZeroAddress(Gateway) ? " dev " + Interface : " via " + Ipv4Text(Gateway);
  std::string Table = " table " + std::to_string(Mark);
  auto It = std::find(Routes.begin(), Routes.end(), Route);
  if (Delete) {
    if (It == Routes.end()) {
      return EFI_NOT_FOUND;
    }
    // The result is ignored: the kernel may have dropped the route already, and the record has to
    // go either way.
    RunIp("route del " + Route + Table);
    Routes.erase(It);
    return EFI_SUCCESS;
  }
  if (It != Routes.end()) {
    return EFI_ACCESS_DENIED;
  }
  if (!RunIp("route add " + Route + Table)) {
    return EFI_INVALID_PARAMETER;
  }
  // Recorded only after the kernel took the route, so a refused one can be tried again without
  // meeting EFI_ACCESS_DENIED.
  Routes.push_back(Route);
  return EFI_SUCCESS;
}

namespace {
uint64_t gTokenSignals = 0;
}  // namespace

void SignalTokenEvent(EFI_EVENT Event) {
  // Counted before the null check, so a token without an event still tells PollNetwork that
  // something was completed.
  gTokenSignals++;
  if (Event != nullptr) {
    CurrentMachine().Events().SignalEvent(Event);
  }
}

void PollNetwork(Network &Net) {
  uint64_t Before = gTokenSignals;
  Net.Service();
  // A poll that completed something took no time worth a quantum; one
  // that found nothing lets time pass, so that waits make progress.
  if (gTokenSignals == Before) {
    Net.M().Poll();
  }
}

//
// Pacing: the machine asks before its clock moves.
//
class NetworkPacer : public Pacer {
 public:
  // The two starting points are taken together and form the epoch that ties wall time to virtual
  // time.
  explicit NetworkPacer(Network &Net) : m_net(Net), m_wallStart(WallSeconds()), m_virtualStart(Net.M().Now()) {}

  // Maps the wall clock linearly onto ticks: 1.5 seconds after the epoch gives m_virtualStart plus
  // one and a half times kTicksPerSecond.
  Ticks VirtualNow() const {
    return m_virtualStart + static_cast<Ticks>((WallSeconds() - m_wallStart) * kTicksPerSecond);
  }

  // Returns the time the clock may move to. That is Target once the wall clock has reached it or
  // when pacing is off, and an earlier time when a descriptor became ready first, so the caller
  // can service the network before the full wait is over.
  Ticks Wait(Ticks Now, Ticks Target) override {
    std::vector<pollfd> Fds;
    for (auto &Card : m_net.Cards()) {
      Card->Descriptors(Fds);
    }
    if (!m_net.Options().Paced) {
      return Target;
    }
    for (;;) {
      Ticks Wall = VirtualNow();
      if (Wall >= Target) {
        return Target;
      }
      double Ms = ToSeconds(Target - Wall) * 1000.0;
      // Rounding up keeps a remainder below one millisecond from becoming a zero timeout and a
      // busy loop: 0.4 ms waits 1 ms. Longer waits are cut to one second and the loop measures
      // again, so 2500 ms takes several rounds.
      int Timeout = Ms > 1000.0 ? 1000 : static_cast<int>(Ms) + 1;
      int Ready = ::poll(Fds.empty() ? nullptr : Fds.data(), Fds.size(), Timeout);
      if (Ready > 0) {
        Ticks At = VirtualNow();
        // The clock must not run backwards or past the wait. With the wall at 90, Now at 100 and
        // Target at 150 this gives 100; with the wall at 120 it gives 120.
        return std::max(Now, std::min(At, Target));
      }
      // An interrupted poll is repeated with a fresh timeout. Any other error ends the wait at
      // Target, because polling again would most likely fail the same way without end.
      if (Ready < 0 && errno != EINTR) {
        return Target;
      }
    }
  }

  void Service() override { m_net.Service(); }

 private:
  Network &m_net;
  double m_wallStart;
  Ticks m_virtualStart;
};

Network::Network(Machine &M, NetworkOptions Options) : m_machine(M), m_options(std::move(Options)) {
  if (!m_options.PcapFile.empty()) {
    m_pcap = std::fopen(m_options.PcapFile.c_str(), "wb");
    if (m_pcap != nullptr) {
      // The pcap global header in host byte order; readers detect that order from the magic. On a
      // little-endian host the second word is laid out as major version 2, then minor version 4.
      uint32_t Header[6] = {kPcapMagic, 0x00040002, 0, 0, 65535, kPcapLinkEthernet};
      std::fwrite(Header, sizeof(Header), 1, m_pcap);
      std::fflush(m_pcap);
    }
  }
}

// The pacer is detached only if it is still the machine's current one, so a pacer set by someone
// else stays. The cards are cleared by hand while the pacer and the pcap file still exist, since a
// child's shutdown may reach back into the network.
Network::~Network() {
  if (m_machine.CurrentPacer() == m_pacer.get()) {
    m_machine.SetPacer(nullptr);
  }
  m_cards.clear();
  if (m_pcap != nullptr) {
    std::fclose(m_pcap);
  }
}

// Before the first card there is no epoch, so the machine's own clock is the answer.
Ticks Network::VirtualNow() const { return m_pacer ? m_pacer->VirtualNow() : m_machine.Now(); }

NetworkCard *Network::AddCard(NetworkCardConfig Config) { return AddPeerCard(std::move(Config), nullptr); }

NetworkCard *Network::AddPeerCard(NetworkCardConfig Config, NetworkCard::FrameSink Peer) {
  auto Card = std::make_unique<NetworkCard>(*this, std::move(Config));
  // The peer has to be set before Install, which uses it to choose between the in-process path and
  // the packet socket.
  Card->SetPeer(std::move(Peer));
  if (EFI_ERROR(Card->Install())) {
    m_machine.Trace().Fault("network card %s: no such interface", Card->Interface().c_str());
    return nullptr;
  }
  m_cards.push_back(std::move(Card));
  // The epoch is fixed by the first card that installs. Later cards share it, and since
  // RemoveCards leaves the pacer alone, cards added after a power-off continue on the same time
  // line.
  if (!m_pacer) {
    m_pacer = std::make_unique<NetworkPacer>(*this);
    m_machine.SetPacer(m_pacer.get());
  }
  return m_cards.back().get();
}

void Network::RemoveCards() { m_cards.clear(); }

void Network::Service() {
  // An index with the size read again each round tolerates m_cards growing while a card is
  // serviced, where an iterator would be invalidated.
  for (size_t K = 0; K < m_cards.size(); K++) {
    m_cards[K]->Service();
  }
}

void Network::WritePcap(const uint8_t *Frame, size_t Length) {
  if (m_pcap == nullptr) {
    return;
  }
  // Records carry the wall-clock time of day, not virtual time. Captured and original length are
  // equal because frames are written whole.
  timeval Now;
  gettimeofday(&Now, nullptr);
  uint32_t Record[4] = {static_cast<uint32_t>(Now.tv_sec), static_cast<uint32_t>(Now.tv_usec),
                        static_cast<uint32_t>(Length), static_cast<uint32_t>(Length)};
  std::fwrite(Record, sizeof(Record), 1, m_pcap);
  std::fwrite(Frame, 1, Length, m_pcap);
  std::fflush(m_pcap);
}

//
// The card: its handle with the service bindings.
//
struct NetworkCard::Binding {
  // Owner leads from the bare protocol pointer that firmware passes back to this binding, and so
  // to the card and the family. One static pair of functions can therefore serve every family.
  BoundProtocol<EFI_SERVICE_BINDING_PROTOCOL, Binding> Protocol;
  NetworkCard *Card = nullptr;
  NetFamily Family = NetFamily::Mnp;

  static EFI_STATUS EFIAPI Create(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
    Binding *B = BoundProtocol<EFI_SERVICE_BINDING_PROTOCOL, Binding>::From(This, "CreateChild");
    if (B == nullptr || ChildHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return B->Card->CreateChild(B->Family, ChildHandle);
  }
  static EFI_STATUS EFIAPI Destroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
    Binding *B = BoundProtocol<EFI_SERVICE_BINDING_PROTOCOL, Binding>::From(This, "DestroyChild");
    if (B == nullptr || ChildHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return B->Card->DestroyChild(B->Family, ChildHandle);
  }
};

namespace {
// IP4 Config is there to be found; its members do nothing here.
EFI_STATUS EFIAPI Ip4ConfigStart(EFI_IP4_CONFIG_PROTOCOL *, EFI_EVENT, EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Ip4ConfigStop(EFI_IP4_CONFIG_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Ip4ConfigGetData(EFI_IP4_CONFIG_PROTOCOL *, UINTN *, EFI_IP4_IPCONFIG_DATA *) {
  return EFI_UNSUPPORTED;
}
}  // namespace

NetworkCard::NetworkCard(Network &Net, NetworkCardConfig Config) : m_net(Net), m_config(std::move(Config)) {
  m_ip4Config.Owner = this;
  m_ip4Config.Interface.Start = Ip4ConfigStart;
  m_ip4Config.Interface.Stop = Ip4ConfigStop;
  m_ip4Config.Interface.GetData = Ip4ConfigGetData;
}

// The bridge and the children refer to the card, so they are shut down while its socket is still
// open. The addresses go afterwards, when the children's own sockets and routes have been
// released.
NetworkCard::~NetworkCard() {
  m_bridge.reset();
  for (auto &Family : m_children) {
    for (auto &Child : Family) {
      Child->Shutdown();
    }
  }
  for (const std::string &Address : m_addresses) {
    RunIp("addr del " + Address + " dev " + m_config.Interface);
  }
  if (m_packet >= 0) {
    close(m_packet);
  }
}

Machine &NetworkCard::M() { return m_net.M(); }

std::vector<uint8_t> NetworkCard::DevicePath() const {
  return DevicePathBuilder()
      .PciRoot()
      .Pci(m_config.PciDevice, m_config.PciFunction)
      .Mac(std::vector<UINT8>(m_mac, m_mac + 6))
      .Build();
}

EFI_STATUS NetworkCard::Install() {
  // A peer card needs no kernel interface: m_packet stays -1 and no bridge is made, and the other
  // methods test for exactly that.
  if (IsPeerCard()) {
    std::memcpy(m_mac, kPeerCardMac, 6);
    return InstallHandle();
  }
  m_ifIndex = static_cast<int>(if_nametoindex(m_config.Interface.c_str()));
  if (m_ifIndex == 0) {
    return EFI_NOT_FOUND;
  }
  // ETH_P_ALL also shows the frames the kernel sends for the children's sockets, which the pcap
  // needs. Non-blocking mode lets Service drain the socket until it is empty without hanging.
  m_packet = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (m_packet < 0) {
    return EFI_DEVICE_ERROR;
  }
  sockaddr_ll Address = {};
  Address.sll_family = AF_PACKET;
  Address.sll_protocol = htons(ETH_P_ALL);
  Address.sll_ifindex = m_ifIndex;
  if (bind(m_packet, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0) {
    return EFI_DEVICE_ERROR;
  }
  ifreq Request = {};
  std::snprintf(Request.ifr_name, sizeof(Request.ifr_name), "%s", m_config.Interface.c_str());
  if (ioctl(m_packet, SIOCGIFHWADDR, &Request) == 0) {
    std::memcpy(m_mac, Request.ifr_hwaddr.sa_data, 6);
  }
  m_bridge = std::make_unique<PppoeBridge>(*this);
  return InstallHandle();
}

// The protocol database is given pointers into m_path, m_bindings and m_ip4Config, so these must
// not move or change while the handle is installed. Holding each binding by unique_ptr keeps its
// address fixed when the vector grows.
EFI_STATUS NetworkCard::InstallHandle() {
  m_path = DevicePath();
  // Bindings are created in NetFamily order, and the list below pairs them with GUIDs by position.
  // Reordering the enum without that list would make a service binding create children of the
  // wrong family.
  for (size_t K = 0; K < static_cast<size_t>(NetFamily::Count); K++) {
    auto B = std::make_unique<Binding>();
    B->Card = this;
    B->Family = static_cast<NetFamily>(K);
    B->Protocol.Owner = B.get();
    B->Protocol.Interface.CreateChild = Binding::Create;
    B->Protocol.Interface.DestroyChild = Binding::Destroy;
    m_bindings.push_back(std::move(B));
  }
  PlatformScope Scope;
  return M().Protocols().InstallMultiple(
      &m_handle, {{&gEfiDevicePathProtocolGuid, m_path.data()},
                  {&gEfiManagedNetworkServiceBindingProtocolGuid, &m_bindings[0]->Protocol.Interface},
                  {&gEfiIp4ServiceBindingProtocolGuid, &m_bindings[1]->Protocol.Interface},
                  {&gEfiUdp4ServiceBindingProtocolGuid, &m_bindings[2]->Protocol.Interface},
                  {&gEfiTcp4ServiceBindingProtocolGuid, &m_bindings[3]->Protocol.Interface},
                  {&gEfiDhcp4ServiceBindingProtocolGuid, &m_bindings[4]->Protocol.Interface},
                  {&gEfiIp4ConfigProtocolGuid, &m_ip4Config.Interface}});
}

// Mode may be null, which lets callers pass an optional output straight through. The sizes agree
// with the frame limit: a 14-byte header plus 1500 bytes of payload is kMaxFrame, 1514.
void NetworkCard::FillSnpMode(EFI_SIMPLE_NETWORK_MODE *Mode) const {
  if (Mode == nullptr) {
    return;
  }
  std::memset(Mode, 0, sizeof(*Mode));
  Mode->State = EfiSimpleNetworkInitialized;
  Mode->HwAddressSize = 6;
  Mode->MediaHeaderSize = 14;
  Mode->MaxPacketSize = 1500;
  Mode->ReceiveFilterMask = 0x1F;
  Mode->ReceiveFilterSetting = 0x0D;
  Mode->MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(Mode->CurrentAddress.Addr, m_mac, 6);
  std::memcpy(Mode->PermanentAddress.Addr, m_mac, 6);
  std::memset(Mode->BroadcastAddress.Addr, 0xFF, 6);
  Mode->IfType = 1;
  Mode->MacAddressChangeable = TRUE;
  Mode->MultipleTxSupported = TRUE;
  Mode->MediaPresentSupported = TRUE;
  Mode->MediaPresent = TRUE;
}

bool NetworkCard::SendFrame(const uint8_t *Frame, size_t Length) {
  // A peer card's frame with a bad length falls through to the next test, where m_packet is still
  // -1, and so is refused as well. A good one reaches the peer before this call returns.
  if (IsPeerCard() && Length >= 14 && Length <= kMaxFrame) {
    m_net.WritePcap(Frame, Length);
    m_peer(Frame, Length);
    return true;
  }
  if (m_packet < 0 || Length < 14 || Length > kMaxFrame) {
    return false;
  }
  sockaddr_ll To = {};
  To.sll_family = AF_PACKET;
  To.sll_ifindex = m_ifIndex;
  To.sll_halen = 6;
  // An Ethernet frame starts with its destination address, so the first six bytes fill the
  // link-layer address; the minimum length of 14 guarantees they are there.
  std::memcpy(To.sll_addr, Frame, 6);
  ssize_t Sent = sendto(m_packet, Frame, Length, 0, reinterpret_cast<sockaddr *>(&To), sizeof(To));
  // A packet socket never sees its own frames: the pcap takes them here
  // (the kernel's frames for the children's sockets come back as outgoing).
  if (Sent == static_cast<ssize_t>(Length)) {
    m_net.WritePcap(Frame, Length);
  }
  return Sent == static_cast<ssize_t>(Length);
}

// Copies the frame and only queues it, so a peer can answer from inside SendFrame without
// re-entering the sinks.
void NetworkCard::Inject(const uint8_t *Frame, size_t Length) { m_injected.emplace_back(Frame, Frame + Length); }

void NetworkCard::DeliverToSinks(const uint8_t *Frame, size_t Length) {
  // A sink may add or remove sinks while it runs, so the loop walks a copy. The check against
  // m_sinks skips one removed by an earlier sink, whose owner may be gone; one added meanwhile
  // gets its first frame next time.
  auto Sinks = m_sinks;
  for (auto &Sink : Sinks) {
    bool Present = std::any_of(m_sinks.begin(), m_sinks.end(), [&](const auto &S) { return S.first == Sink.first; });
    if (Present) {
      Sink.second(Frame, Length);
    }
  }
}

void NetworkCard::Service() {
  while (!m_injected.empty()) {
    // The frame is taken off the queue before delivery because a sink may send, and the peer may
    // inject its answer at once. The loop then handles that answer in this same call.
    std::vector<uint8_t> Frame = std::move(m_injected.front());
    m_injected.pop_front();
    m_net.WritePcap(Frame.data(), Frame.size());
    DeliverToSinks(Frame.data(), Frame.size());
  }
  if (m_bridge) {
    m_bridge->Service();
  }
  uint8_t Frame[65536];
  // At most 256 frames are read per call, so steady traffic cannot keep the children below from
  // being serviced; the rest wait in the socket for the next call.
  for (int K = 0; K < 256 && m_packet >= 0; K++) {
    sockaddr_ll From = {};
    socklen_t FromLength = sizeof(From);
    ssize_t Got = recvfrom(m_packet, Frame, sizeof(Frame), 0, reinterpret_cast<sockaddr *>(&From), &FromLength);
    if (Got <= 0) {
      break;
    }
    // Written before the outgoing check, so the capture holds both directions even though our own
    // frames are not delivered.
    m_net.WritePcap(Frame, static_cast<size_t>(Got));
    // Our own frames (the kernel's for the children's sockets, and MNP's).
    if (From.sll_pkttype == PACKET_OUTGOING) {
      continue;
    }
    if (m_bridge) {
      m_bridge->OnFrame(Frame, static_cast<size_t>(Got));
    }
    DeliverToSinks(Frame, static_cast<size_t>(Got));
  }
  // Children run last, so they can act on frames delivered just above. Completing a token may run
  // code that creates another child, hence the index loop.
  for (auto &Family : m_children) {
    for (size_t K = 0; K < Family.size(); K++) {
      Family[K]->Service();
    }
  }
}

// A paced wait wakes early only for descriptors listed here; a child that leaves out its socket
// would be serviced no sooner than the wait's target.
void NetworkCard::Descriptors(std::vector<pollfd> &Out) const {
  if (m_packet >= 0) {
    Out.push_back({m_packet, POLLIN, 0});
  }
  if (m_bridge) {
    m_bridge->Descriptors(Out);
  }
  for (auto &Family : m_children) {
    for (auto &Child : Family) {
      Child->Descriptors(Out);
    }
  }
}

bool NetworkCard::AddStationAddress(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask) {
  // A child of the PPPoE link: its address belongs to the bridge's TUN.
  if (m_bridge && MaskPrefix(Mask) == 32) {
    m_bridge->Look();
  }
  if (m_bridge && m_bridge->Active() && MaskPrefix(Mask) == 32) {
    return m_bridge->AddAddress(Ipv4Text(Address));
  }
  std::string Text = Ipv4Text(Address) + "/" + std::to_string(MaskPrefix(Mask));
  // Each address is recorded once, so children sharing it cause one add here and one delete in the
  // destructor.
  if (std::find(m_addresses.begin(), m_addresses.end(), Text) != m_addresses.end()) {
    return true;
  }
  // The address may be there already (another card, another run).
  RunIp("addr add " + Text + " dev " + m_config.Interface);
  m_addresses.push_back(Text);
  return true;
}

// Key identifies the owner and is never dereferenced. RemoveFrameSink drops every sink under that
// key, so an owner must call it before it is destroyed.
void NetworkCard::AddFrameSink(void *Key, FrameSink Sink) { m_sinks.emplace_back(Key, std::move(Sink)); }

void NetworkCard::RemoveFrameSink(void *Key) {
  m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(), [Key](const auto &S) { return S.first == Key; }),
                m_sinks.end());
}

EFI_STATUS NetworkCard::CreateChild(NetFamily Family, EFI_HANDLE *ChildHandle) {
  std::unique_ptr<NetworkChild> Child;
  switch (Family) {
    case NetFamily::Mnp:
      Child = MakeMnpChild(*this);
      break;
    case NetFamily::Ip4:
      Child = MakeIp4Child(*this);
      break;
    case NetFamily::Udp4:
      Child = MakeUdp4Child(*this);
      break;
    case NetFamily::Tcp4:
      Child = MakeTcp4Child(*this);
      break;
    default:
      Child = MakeDhcp4Child(*this);
      break;
  }
  // The card is set before the interface is installed, since from then on firmware can call into
  // the child, whose methods rely on it.
  Child->Card = this;
  // Works on a copy so that the caller's handle is untouched on failure. A null handle asks the
  // database for a new one; any other gets the protocol added to it.
  EFI_HANDLE Handle = *ChildHandle;
  EFI_STATUS Status;
  {
    PlatformScope Scope;
    Status = M().Protocols().InstallProtocolInterface(&Handle, &Child->Protocol(), EFI_NATIVE_INTERFACE,
                                                      Child->Interface());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Child->Handle = Handle;
  *ChildHandle = Handle;
  m_children[static_cast<size_t>(Family)].push_back(std::move(Child));
  return EFI_SUCCESS;
}

// Looks only in the given family's list, so a handle from another family or card gets
// EFI_UNSUPPORTED.
EFI_STATUS NetworkCard::DestroyChild(NetFamily Family, EFI_HANDLE ChildHandle) {
  auto &List = m_children[static_cast<size_t>(Family)];
  auto It = std::find_if(List.begin(), List.end(), [ChildHandle](const auto &C) { return C->Handle == ChildHandle; });
  if (It == List.end()) {
    return EFI_UNSUPPORTED;
  }
  NetworkChild &Child = **It;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  bool ByDriver = false;
  // The entries come in a pool buffer the caller must free. If the query fails, there is nothing
  // to free and the child counts as not open.
  if (!EFI_ERROR(M().Protocols().OpenProtocolInformation(ChildHandle, &Child.Protocol(), &Entries, &Count))) {
    for (UINTN K = 0; K < Count; K++) {
      ByDriver = ByDriver || (Entries[K].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    }
    M().Memory().FreePool(Entries);
  }
  if (ByDriver) {
    M().Trace().Fault("DestroyChild of a network child whose protocol is still open BY_DRIVER");
    return EFI_ACCESS_DENIED;
  }
  // The order matters: Child refers to the object the list owns, so kernel resources and the
  // protocol are released first and the erase, which destroys it, comes last.
  Child.Shutdown();
  {
    PlatformScope Scope;
    M().Protocols().UninstallProtocolInterface(ChildHandle, &Child.Protocol(), Child.Interface());
  }
  List.erase(It);
  return EFI_SUCCESS;
}

size_t NetworkCard::ChildCount(NetFamily Family) const { return m_children[static_cast<size_t>(Family)].size(); }

// The pointers are borrowed and stay valid only until the child is destroyed or the card goes.
std::vector<NetworkChild *> NetworkCard::Children(NetFamily Family) const {
  std::vector<NetworkChild *> Out;
  for (auto &C : m_children[static_cast<size_t>(Family)]) {
    Out.push_back(C.get());
  }
  return Out;
}

//
// IP4: children exist and tell their mode; nothing else is carried.
//
namespace {

class Ip4Child : public NetworkChild {
 public:
  // Transmit, Receive and Cancel share one signature, so a single refusing function fills all
  // three slots.
  Ip4Child() {
    m_ip4.Owner = this;
    m_ip4.Interface.GetModeData = GetModeData;
    m_ip4.Interface.Configure = Configure;
    m_ip4.Interface.Groups = Groups;
    m_ip4.Interface.Routes = Routes;
    m_ip4.Interface.Transmit = Token;
    m_ip4.Interface.Receive = Token;
    m_ip4.Interface.Cancel = Token;
    m_ip4.Interface.Poll = Poll;
  }
  VOID *Interface() override { return &m_ip4.Interface; }
  const EFI_GUID &Protocol() const override { return gEfiIp4ProtocolGuid; }

 private:
  static EFI_STATUS EFIAPI Configure(EFI_IP4_PROTOCOL *, EFI_IP4_CONFIG_DATA *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Groups(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Routes(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *,
                                  EFI_IPv4_ADDRESS *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Token(EFI_IP4_PROTOCOL *, EFI_IP4_COMPLETION_TOKEN *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Poll(EFI_IP4_PROTOCOL *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI GetModeData(const EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Mode,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA *Mnp, EFI_SIMPLE_NETWORK_MODE *Snp) {
    Ip4Child *Child = BoundProtocol<EFI_IP4_PROTOCOL, Ip4Child>::From(This, "IP4.GetModeData");
    if (Child == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Each output is optional. The zeroed mode reports an interface neither started nor
    // configured, and 1480 is the 1500-byte Ethernet payload less a 20-byte IPv4 header.
    if (Mode != nullptr) {
      std::memset(Mode, 0, sizeof(*Mode));
      Mode->MaxPacketSize = 1480;
    }
    if (Mnp != nullptr) {
      std::memset(Mnp, 0, sizeof(*Mnp));
    }
    Child->Card->FillSnpMode(Snp);
    return EFI_SUCCESS;
  }
  BoundProtocol<EFI_IP4_PROTOCOL, Ip4Child> m_ip4;
};

}  // namespace

// The card argument is not needed here because CreateChild sets Card on the new child.
std::unique_ptr<NetworkChild> MakeIp4Child(NetworkCard &) { return std::make_unique<Ip4Child>(); }

}  // namespace sim
