// The simulated network: cards over veth interfaces of the network
// namespace the simulator runs in, with the UEFI network protocols a
// firmware stack puts on them (MNP, IP4, UDP4, TCP4, DHCP4 and their
// service bindings, IP4 Config), carried by real Linux networking.
//
// Every card is one handle with a PciRoot/Pci/MAC device path. MNP goes
// over an AF_PACKET socket bound to the veth, UDP4 and TCP4 children over
// one kernel socket each (with a socket mark and a routing table of their
// own, so that routes stay per child), DHCP4 is a small client of the
// simulator over the same packet socket.
//
// Time: real servers answer in real time while the machine's clock is
// virtual. While a card is attached the clock is paced: virtual time never
// runs ahead of the wall clock since the first card came up; a wait that
// would run ahead blocks in poll(2) on the network's descriptors until the
// wall clock catches up or something arrives. Pacing can be switched off
// for peers that never answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Protocol/Dhcp4.h"
#include "platform/Protocol/Ip4Config.h"
#include "platform/Protocol/ManagedNetwork.h"
#include "platform/Protocol/Tcp4.h"
#include "platform/Protocol/Udp4.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

struct pollfd;

namespace sim {

class Network;
class NetworkCard;
class PppoeBridge;

struct NetworkCardConfig {
  std::string Interface;  // the veth in the simulator's namespace
  UINT8 PciDevice = 0x1F;
  UINT8 PciFunction = 6;
};

// The MAC address of an in-process peer card.
inline constexpr UINT8 kPeerCardMac[6] = {0x02, 0x4B, 0x56, 0x00, 0x50, 0x01};

struct NetworkOptions {
  // Pace virtual time by the wall clock (see above).
  bool Paced = true;
  // Every TCP4 receive takes at most this many bytes (0: no limit).
  uint32_t TcpReceiveChunk = 0;
  // The DHCP process ends without a lease.
  bool DhcpNoLease = false;
  // Where the cards' frames go as pcap (empty: nowhere).
  std::string PcapFile;
};

// One protocol family's children on a card. A child is a handle of the
// protocol database with the family's interface on it.
class NetworkChild {
 public:
  virtual ~NetworkChild() = default;
  EFI_HANDLE Handle = nullptr;
  NetworkCard *Card = nullptr;
  virtual VOID *Interface() = 0;
  virtual const EFI_GUID &Protocol() const = 0;
  // Frees what the child holds at the kernel (sockets, routes, addresses).
  virtual void Shutdown() {}
  // Non-blocking work: completes what the kernel or the wire has done.
  virtual void Service() {}
  // Descriptors a paced wait should watch (with the events of pollfd).
  virtual void Descriptors(std::vector<struct pollfd> &Out) const {}
};

enum class NetFamily { Mnp, Ip4, Udp4, Tcp4, Dhcp4, Count };

class NetworkCard {
 public:
  NetworkCard(Network &Net, NetworkCardConfig Config);
  ~NetworkCard();
  NetworkCard(const NetworkCard &) = delete;
  NetworkCard &operator=(const NetworkCard &) = delete;

  // Opens the packet socket and installs the handle. EFI_NOT_FOUND when
  // the interface does not exist.
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  const UINT8 *Mac() const { return m_mac; }
  int IfIndex() const { return m_ifIndex; }
  const std::string &Interface() const { return m_config.Interface; }
  Network &Net() { return m_net; }
  Machine &M();
  std::vector<uint8_t> DevicePath() const;

  // The Simple Network mode of the card.
  void FillSnpMode(EFI_SIMPLE_NETWORK_MODE *Mode) const;

  // Frames: send one (written to the pcap too), and the frames received
  // since the last call go to the MNP children and the DHCP client.
  bool SendFrame(const uint8_t *Frame, size_t Length);
  void Service();
  // A frame from the in-process peer; it reaches the MNP children at the
  // card's next service, as a received frame would.
  void Inject(const uint8_t *Frame, size_t Length);
  bool IsPeerCard() const { return static_cast<bool>(m_peer); }
  void Descriptors(std::vector<struct pollfd> &Out) const;

  // The station addresses the children put on the veth.
  bool AddStationAddress(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask);

  // The card's lease, kept across DHCP4 children.
  struct Lease {
    bool Bound = false;
    EFI_IPv4_ADDRESS Client = {};
    EFI_IPv4_ADDRESS Server = {};
    EFI_IPv4_ADDRESS Router = {};
    EFI_IPv4_ADDRESS Mask = {};
    UINT32 LeaseTime = 0;
  };
  Lease &CardLease() { return m_lease; }

  // Children.
  EFI_STATUS CreateChild(NetFamily Family, EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild(NetFamily Family, EFI_HANDLE ChildHandle);
  size_t ChildCount(NetFamily Family) const;
  std::vector<NetworkChild *> Children(NetFamily Family) const;

  // Frames received by the packet socket go here (the DHCP client and
  // MNP children register themselves).
  using FrameSink = std::function<void(const uint8_t *Frame, size_t Length)>;
  void AddFrameSink(void *Key, FrameSink Sink);
  void RemoveFrameSink(void *Key);

  // An in-process peer instead of a veth (set before Install): every frame
  // the card sends goes there, and the peer answers with Inject. Such a
  // card has no packet socket and no kernel addresses; with pacing off its
  // frames move in virtual time only.
  void SetPeer(FrameSink Peer) { m_peer = std::move(Peer); }

 private:
  struct Binding;
  EFI_STATUS InstallHandle();
  void DeliverToSinks(const uint8_t *Frame, size_t Length);
  Network &m_net;
  NetworkCardConfig m_config;
  EFI_HANDLE m_handle = nullptr;
  int m_ifIndex = 0;
  int m_packet = -1;
  UINT8 m_mac[6] = {};
  std::vector<uint8_t> m_path;
  std::vector<std::unique_ptr<Binding>> m_bindings;
  BoundProtocol<EFI_IP4_CONFIG_PROTOCOL, NetworkCard> m_ip4Config;
  std::vector<std::unique_ptr<NetworkChild>> m_children[static_cast<size_t>(NetFamily::Count)];
  std::vector<std::pair<void *, FrameSink>> m_sinks;
  std::vector<std::string> m_addresses;
  Lease m_lease;
  std::deque<std::vector<uint8_t>> m_injected;
  FrameSink m_peer;
  // The platform's driver over KovaPppoeData (veth cards only).
  std::unique_ptr<PppoeBridge> m_bridge;
};

class Network {
 public:
  Network(Machine &M, NetworkOptions Options = NetworkOptions());
  ~Network();
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  Machine &M() { return m_machine; }
  NetworkOptions &Options() { return m_options; }

  // Adds a card (a handle in creation order) and starts pacing.
  NetworkCard *AddCard(NetworkCardConfig Config);
  // A card wired to an in-process peer (see NetworkCard::SetPeer).
  NetworkCard *AddPeerCard(NetworkCardConfig Config, NetworkCard::FrameSink Peer);
  const std::vector<std::unique_ptr<NetworkCard>> &Cards() const { return m_cards; }
  // Drops every card (power-off); pacing goes on.
  void RemoveCards();

  // Runs every card's and child's non-blocking work.
  void Service();

  // pcap of the cards' frames.
  void WritePcap(const uint8_t *Frame, size_t Length);

  // Per-child socket marks and routing tables.
  uint32_t NewMark() { return m_nextMark++; }

  // Records of what the DHCP4 children were asked (for tests): "Configure",
  // "Start", "GetModeData".
  std::vector<std::string> &DhcpCalls() { return m_dhcpCalls; }
  // UDP4 receive data handed out and not yet recycled.
  int &UnrecycledUdpReceives() { return m_unrecycledUdp; }
  int &UnrecycledMnpReceives() { return m_unrecycledMnp; }

  // Virtual time of a wall-clock instant, from the pacing epoch.
  Ticks VirtualNow() const;

 private:
  friend class NetworkPacer;
  Machine &m_machine;
  NetworkOptions m_options;
  std::vector<std::unique_ptr<NetworkCard>> m_cards;
  std::unique_ptr<class NetworkPacer> m_pacer;
  FILE *m_pcap = nullptr;
  uint32_t m_nextMark = 0x4B560000;
  std::vector<std::string> m_dhcpCalls;
  int m_unrecycledUdp = 0;
  int m_unrecycledMnp = 0;
};

// Helpers shared by the families.
std::string Ipv4Text(const EFI_IPv4_ADDRESS &Address);
int MaskPrefix(const EFI_IPv4_ADDRESS &Mask);
inline bool IsZeroAddress(const EFI_IPv4_ADDRESS &A) { return (A.Addr[0] | A.Addr[1] | A.Addr[2] | A.Addr[3]) == 0; }
// Runs an ip(8) command; true when it succeeded.
bool RunIp(const std::string &Arguments);
// A UDP4 or TCP4 child's Routes call on its own routing table (Mark):
// adds or deletes Subnet/Mask via Gateway (zero: on the card's link
// Interface), with Routes the record of what it added. EFI_NOT_FOUND for
// an unknown route to delete, EFI_ACCESS_DENIED for one already added.
EFI_STATUS EditChildRoute(std::vector<std::string> &Routes, uint32_t Mark, const std::string &Interface,
                          BOOLEAN Delete, const EFI_IPv4_ADDRESS &Subnet, const EFI_IPv4_ADDRESS &Mask,
                          const EFI_IPv4_ADDRESS &Gateway);
// Signals an image's event from the platform (the notify runs as the TPL
// allows).
void SignalTokenEvent(EFI_EVENT Event);
// A child's Poll: the network's work, and a poll quantum of time when
// nothing was completed.
void PollNetwork(Network &Net);

// A child's receive queue, as UDP4 and MNP keep it. Queue: a token already
// queued, or one with the same event, is refused (EFI_ACCESS_DENIED).
// Cancel: the token, or every token for NULL, ends aborted and signalled;
// EFI_NOT_FOUND when the token is not queued.
template <typename Token>
EFI_STATUS QueueReceiveToken(std::deque<Token *> &Queue, Token *T) {
  for (Token *Queued : Queue) {
    if (Queued == T || Queued->Event == T->Event) {
      return EFI_ACCESS_DENIED;
    }
  }
  T->Status = EFI_NOT_READY;
  T->Packet.RxData = nullptr;
  Queue.push_back(T);
  return EFI_SUCCESS;
}
template <typename Token>
EFI_STATUS CancelReceiveTokens(std::deque<Token *> &Queue, Token *T) {
  bool Found = false;
  for (auto It = Queue.begin(); It != Queue.end();) {
    if (T == nullptr || *It == T) {
      (*It)->Status = EFI_ABORTED;
      SignalTokenEvent((*It)->Event);
      It = Queue.erase(It);
      Found = true;
    } else {
      ++It;
    }
  }
  return Found || T == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The children of each family (defined in their own files).
std::unique_ptr<NetworkChild> MakeMnpChild(NetworkCard &Card);
std::unique_ptr<NetworkChild> MakeIp4Child(NetworkCard &Card);
std::unique_ptr<NetworkChild> MakeUdp4Child(NetworkCard &Card);
std::unique_ptr<NetworkChild> MakeTcp4Child(NetworkCard &Card);
std::unique_ptr<NetworkChild> MakeDhcp4Child(NetworkCard &Card);

}  // namespace sim
