// The simulated network against real servers: run by tests/net/netns.py
// inside the client namespace (KOVA_NET_CARD names the card's veth).
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/devices/Network.h"
#include "sim/host/Terminal.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

namespace sim {
namespace {

using sim::testing::NotifyCall;

// An unset variable and an empty one both give "", which is what the skip checks test for. A
// std::string must not be built from a null pointer.
std::string Env(const char *Name) {
  const char *Value = std::getenv(Name);
  return Value != nullptr ? Value : "";
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// A driver's image stands behind this handle.
constexpr EFI_GUID kAgentGuid = {0x5E1D7A02, 0x11C3, 0x4F6B, {0x9A, 0x20, 0x73, 0x4D, 0x0C, 0x8E, 0x21, 0xB4}};

EFI_IPv4_ADDRESS Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return {{A, B, C, D}}; }

// Context must point to a bool that outlives the event. The write is volatile because the polling
// loops read the same flag between calls.
VOID EFIAPI SetFlag(EFI_EVENT, VOID *Context) { *static_cast<volatile bool *>(Context) = true; }

// Each test gets its own machine with one simulated card bound to the host interface. Tests reach
// the card as firmware would, through boot services and service bindings, and look at Net and Card
// directly for what the protocols do not show.
class SimNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, with Net null.
    if (Env("KOVA_NET_CARD").empty()) {
      GTEST_SKIP() << "run by tests/net/netns.py";
    }
    Net = std::make_unique<Network>(M);
    Card = Net->AddCard({Env("KOVA_NET_CARD")});
    ASSERT_NE(Card, nullptr);
  }
  void TearDown() override {
    if (Net) {
      // The cards go while the machine and its boot services still exist.
      Net->RemoveCards();
    }
  }

  // Finds the service binding on the card's handle, lets it create a child and returns the child's
  // protocol. The checks are EXPECT, since ASSERT cannot be used in a function that returns a
  // value. The child is not destroyed here; a test that needs it gone does that through the
  // handle.
  template <typename T>
  T *Child(const EFI_GUID &Binding, const EFI_GUID &Protocol, EFI_HANDLE *Handle) {
    EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Card->Handle(), const_cast<EFI_GUID *>(&Binding), reinterpret_cast<VOID **>(&Sb)),
              EFI_SUCCESS);
    *Handle = nullptr;
    // The handle was set to null first, which asks CreateChild for a new handle instead of adding
    // the protocol to an existing one.
    EXPECT_EQ(Sb->CreateChild(Sb, Handle), EFI_SUCCESS);
    T *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(*Handle, const_cast<EFI_GUID *>(&Protocol), reinterpret_cast<VOID **>(&Interface)),
              EFI_SUCCESS);
    return Interface;
  }

  // The caller's flag is the event's context, so it has to live as long as the event can be
  // signalled.
  EFI_EVENT FlagEvent(volatile bool *Flag) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, const_cast<bool *>(Flag), &Event),
              EFI_SUCCESS);
    return Event;
  }

  // A lease from dnsmasq through a DHCP4 child.
  NetworkCard::Lease Lease() {
    EFI_HANDLE Handle;
    auto *Dhcp = Child<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid, &Handle);
    // A raw DHCP option: code 55 (parameter request list), length 3, then the requested codes 1, 3
    // and 6. The lease test looks for these three in the server's log.
    UINT8 Option[5] = {55, 3, 1, 3, 6};
    EFI_DHCP4_PACKET_OPTION *List[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Option)};
    EFI_DHCP4_CONFIG_DATA Config = {};
    Config.OptionCount = 1;
    Config.OptionList = List;
    EXPECT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    volatile bool Done = false;
    EXPECT_EQ(Dhcp->Start(Dhcp, FlagEvent(&Done)), EFI_SUCCESS);
    // Start with an event returns before the lease is there. The loop gives it at most 200 stalls
    // of 50 ms, 10 seconds in all, and leaves as soon as the event sets Done.
    for (int K = 0; K < 200 && !Done; K++) {
      Bs->Stall(50000);
    }
    EXPECT_TRUE(Done);
    // The result comes from the card, not from the DHCP child, so callers must still check Bound.
    return Card->CardLease();
  }

  // M stays the first member: Bs is initialised from it, and members are destroyed in reverse
  // order, so Net goes before the machine it refers to.
  Machine M;
  EFI_BOOT_SERVICES *Bs = M.BootServices();
  std::unique_ptr<Network> Net;
  NetworkCard *Card = nullptr;
};

TEST_F(SimNetworkTest, CardHandleCarriesThePathAndTheServiceBindings) {
  const EFI_GUID *Guids[] = {&gEfiManagedNetworkServiceBindingProtocolGuid, &gEfiIp4ServiceBindingProtocolGuid,
                             &gEfiUdp4ServiceBindingProtocolGuid, &gEfiTcp4ServiceBindingProtocolGuid,
                             &gEfiDhcp4ServiceBindingProtocolGuid, &gEfiIp4ConfigProtocolGuid};
  for (const EFI_GUID *G : Guids) {
    EXPECT_NE(M.Protocols().Find(Card->Handle(), *G), nullptr);
  }
  const UINT8 Lan[6] = {0x02, 0x4B, 0x56, 0x00, 0x53, 0x01};
  EXPECT_EQ(std::memcmp(Card->Mac(), Lan, 6), 0);
}

TEST_F(SimNetworkTest, DhcpLeaseFromDnsmasqWithTheOptionListOnTheWire) {
  NetworkCard::Lease L = Lease();
  ASSERT_TRUE(L.Bound);
  // The server picks the address from a range, so only the first byte and the bounds 50 to 99 of
  // the last byte are fixed.
  EXPECT_EQ(L.Client.Addr[0], 10);
  EXPECT_GE(L.Client.Addr[3], 50);
  EXPECT_LE(L.Client.Addr[3], 99);
  EXPECT_EQ(Ipv4Text(L.Mask), "255.255.255.0");
  EXPECT_EQ(Ipv4Text(L.Router), "10.77.0.1");
  // The server's own log shows what arrived on the wire, which the lease alone would not: a server
  // can send these options unasked.
  std::string Log = ReadFile(Env("KOVA_NET_DIR") + "/dnsmasq.log");
  EXPECT_NE(Log.find("requested options: 1:netmask, 3:router, 6:dns-server"), std::string::npos) << Log;
}

TEST_F(SimNetworkTest, UdpReachesAnOffLinkServerOnlyThroughItsOwnRoute) {
  NetworkCard::Lease L = Lease();
  ASSERT_TRUE(L.Bound);
  EFI_UDP4_CONFIG_DATA Config = {};
  Config.AllowDuplicatePort = TRUE;
  Config.TimeToLive = 64;
  Config.StationAddress = L.Client;
  Config.SubnetMask = L.Mask;
  Config.RemoteAddress = Ip(10, 77, 2, 53);
  Config.RemotePort = 53;
  EFI_HANDLE First, Second;
  auto *Routed = Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, &First);
  auto *Unrouted = Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, &Second);
  EFI_UDP4_COMPLETION_TOKEN Token = {};
  // The child is not configured yet and the token is empty. The expected status is the one for the
  // token, so the parameter check comes before the state check.
  EXPECT_EQ(Routed->Transmit(Routed, &Token), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Routed->Configure(Routed, &Config), EFI_SUCCESS);
  ASSERT_EQ(Unrouted->Configure(Unrouted, &Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Zero = {};
  ASSERT_EQ(Routed->Routes(Routed, FALSE, &Zero, &Zero, &L.Router), EFI_SUCCESS);

  // A query for update.test, id 0x1234.
  UINT8 Query[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 6, 'u', 'p', 'd', 'a', 't', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  EFI_UDP4_TRANSMIT_DATA Tx = {};
  // DataLength must equal the sum of the fragments. Here that is one fragment of 29 bytes: 12 of
  // header, 13 of encoded name and 4 of type and class.
  Tx.DataLength = sizeof(Query);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Query), Query};
  volatile bool Sent = false;
  Token.Event = FlagEvent(&Sent);
  Token.Packet.TxData = &Tx;
  // The refusal comes at once and leaves the token free, so the same token can go to the routed
  // child next.
  EXPECT_EQ(Unrouted->Transmit(Unrouted, &Token), EFI_NOT_FOUND);
  ASSERT_EQ(Routed->Transmit(Routed, &Token), EFI_SUCCESS);
  volatile bool Received = false;
  EFI_UDP4_COMPLETION_TOKEN Rx = {};
  Rx.Event = FlagEvent(&Received);
  ASSERT_EQ(Routed->Receive(Routed, &Rx), EFI_SUCCESS);
  // Polling moves the receive along; the bound turns a lost answer into a failed assertion instead
  // of a hang.
  for (int K = 0; K < 3000 && !Received; K++) {
    Routed->Poll(Routed);
  }
  ASSERT_TRUE(Received);
  EXPECT_TRUE(Sent);
  ASSERT_EQ(Rx.Status, EFI_SUCCESS);
  const auto *Answer = static_cast<const UINT8 *>(Rx.Packet.RxData->FragmentTable[0].FragmentBuffer);
  // 16 bytes cover the 12-byte DNS header and a 4-byte address, so the reads at both ends below
  // stay inside the answer.
  ASSERT_GE(Rx.Packet.RxData->DataLength, 16u);
  EXPECT_EQ(Answer[0], 0x12);
  EXPECT_EQ(Answer[1], 0x34);
  // The address of an A record is the last field of the record, so an answer that ends with it
  // closes with 10.77.1.10.
  const UINT8 Tail[4] = {10, 77, 1, 10};
  EXPECT_EQ(std::memcmp(Answer + Rx.Packet.RxData->DataLength - 4, Tail, 4), 0);
  // A received datagram stays lent to the receiver until its RecycleSignal is signalled; the
  // network counts those still out.
  EXPECT_EQ(Net->UnrecycledUdpReceives(), 1);
  // Still out at the end of a run, it is a fault; given back, it is none.
  size_t Faults = M.Trace().FaultCount();
  Net->ReportUnrecycled();
  EXPECT_EQ(M.Trace().FaultCount(), Faults + 1);
  EXPECT_TRUE(M.Trace().Contains("fault", "UDP4 receive data 1 of 1 was never recycled"));
  Bs->SignalEvent(Rx.Packet.RxData->RecycleSignal);
  EXPECT_EQ(Net->UnrecycledUdpReceives(), 0);
  // After the recycle a second report must add nothing, so the fault count stays one above where
  // it began.
  Net->ReportUnrecycled();
  EXPECT_EQ(M.Trace().FaultCount(), Faults + 1);
}

// kova-sim at a terminal with a card: firmware waits for a key or an
// answer, and the answer ends the wait as soon as it comes.
TEST_F(SimNetworkTest, AtATerminalAnAnswerEndsTheWaitForAKeyAtOnce) {
  NetworkCard::Lease L = Lease();
  ASSERT_TRUE(L.Bound);
  EFI_UDP4_CONFIG_DATA Config = {};
  Config.TimeToLive = 64;
  Config.StationAddress = L.Client;
  Config.SubnetMask = L.Mask;
  // This server is on the card's own link, so the child needs no route.
  Config.RemoteAddress = Ip(10, 77, 0, 1);
  Config.RemotePort = 53;
  EFI_HANDLE Handle;
  auto *Udp = Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, &Handle);
  ASSERT_EQ(Udp->Configure(Udp, &Config), EFI_SUCCESS);
  EFI_UDP4_COMPLETION_TOKEN Rx = {};
  // A plain event without a notify function, since WaitForEvent does not accept events of type
  // EVT_NOTIFY_SIGNAL. The tokens made with FlagEvent could not be waited for here.
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Rx.Event), EFI_SUCCESS);
  ASSERT_EQ(Udp->Receive(Udp, &Rx), EFI_SUCCESS);

  int Master = -1, Slave = -1;
  // The terminal gets the slave end for both directions. Nothing is written to the master, so no
  // key ever arrives.
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  TerminalConfig Tty;
  Tty.InputFd = Slave;
  Tty.OutputFd = Slave;
  Tty.PumpPeriod = 0;
  Terminal Term(M, Tty);
  ASSERT_TRUE(Term.Start());
  // The machine outlives Term, so this handler has to be taken out again before Term goes out of
  // scope.
  M.SetIdleHandler(Term.IdleHandler());

  UINT8 Query[] = {0x43, 0x21, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 6, 'u', 'p', 'd', 'a', 't', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  EFI_UDP4_TRANSMIT_DATA Tx = {};
  Tx.DataLength = sizeof(Query);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Query), Query};
  volatile bool Sent = false;
  EFI_UDP4_COMPLETION_TOKEN TxToken = {};
  TxToken.Event = FlagEvent(&Sent);
  TxToken.Packet.TxData = &Tx;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  // The timer bounds the wait: without an answer, WaitForEvent returns after five seconds with
  // index 1.
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, Seconds(5)), EFI_SUCCESS);
  EFI_EVENT Events[] = {Rx.Event, Timer};
  // 9 is no index of the two events, so a wait that failed to store one cannot pass for the
  // answer's 0.
  UINTN Index = 9;
  auto WallStart = std::chrono::steady_clock::now();
  // The query is sent inside the guarded run, directly before the wait, so the answer normally
  // comes in while the firmware is waiting. HaltReason::None means that the run ended by
  // returning.
  ASSERT_EQ(M.RunGuarded([&] {
              Udp->Transmit(Udp, &TxToken);
              Bs->WaitForEvent(2, Events, &Index);
            }),
            HaltReason::None);
  // Host time is measured here, not the machine's clock: a wait that slept past the answer would
  // show only in real time.
  double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
  Term.Stop();
  // The terminal is stopped and its handler removed before the descriptors close, so nothing reads
  // from a closed one.
  M.SetIdleHandler(nullptr);
  close(Master);
  close(Slave);
  EXPECT_EQ(Index, 0u) << "the answer, not the time-out, ended the wait";
  EXPECT_LT(Wall, 2.0);
  ASSERT_EQ(Rx.Status, EFI_SUCCESS);
  // 0x43 is the high byte of the id 0x4321 in the query, so the answer belongs to it.
  EXPECT_EQ(static_cast<const UINT8 *>(Rx.Packet.RxData->FragmentTable[0].FragmentBuffer)[0], 0x43);
  Bs->SignalEvent(Rx.Packet.RxData->RecycleSignal);
  Bs->CloseEvent(Timer);
}

TEST_F(SimNetworkTest, TcpGetFromNginxInSevenByteReceives) {
  NetworkCard::Lease L = Lease();
  ASSERT_TRUE(L.Bound);
  {
    // The inner scope closes the stream, which writes the file out before the server is asked for
    // it.
    std::ofstream Out(Env("KOVA_NET_DIR") + "/www/hello.bin", std::ios::binary);
    Out << "hello from the LAN";
  }
  // Caps each receive at 7 bytes, so the status line, the headers and the blank line all arrive in
  // pieces.
  Net->Options().TcpReceiveChunk = 7;
  EFI_HANDLE Handle;
  auto *Tcp = Child<EFI_TCP4_PROTOCOL>(gEfiTcp4ServiceBindingProtocolGuid, gEfiTcp4ProtocolGuid, &Handle);
  EFI_TCP4_OPTION Option = {};
  Option.ConnectionTimeout = 15;
  Option.EnableNagle = TRUE;
  EFI_TCP4_CONFIG_DATA Config = {};
  Config.TimeToLive = 128;
  Config.AccessPoint.StationAddress = L.Client;
  Config.AccessPoint.SubnetMask = L.Mask;
  Config.AccessPoint.RemoteAddress = Ip(10, 77, 1, 10);
  Config.AccessPoint.RemotePort = 80;
  Config.AccessPoint.ActiveFlag = TRUE;
  Config.ControlOption = &Option;
  ASSERT_EQ(Tcp->Configure(Tcp, &Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Zero = {};
  ASSERT_EQ(Tcp->Routes(Tcp, FALSE, &Zero, &Zero, &L.Router), EFI_SUCCESS);
  volatile bool Connected = false;
  EFI_TCP4_CONNECTION_TOKEN Connect = {};
  Connect.CompletionToken.Event = FlagEvent(&Connected);
  // Success means only that the connect has begun. The token's status, valid once its event has
  // fired, says how it ended.
  ASSERT_EQ(Tcp->Connect(Tcp, &Connect), EFI_SUCCESS);
  for (int K = 0; K < 3000 && !Connected; K++) {
    Tcp->Poll(Tcp);
  }
  ASSERT_TRUE(Connected);
  ASSERT_EQ(Connect.CompletionToken.Status, EFI_SUCCESS);

  // "Connection: close" makes the server end the stream after the response; the receive loop
  // relies on that to finish with EFI_CONNECTION_FIN.
  static char Request[] = "GET /hello.bin HTTP/1.1\r\nHost: update.test\r\nConnection: close\r\n\r\n";
  EFI_TCP4_TRANSMIT_DATA Tx = {};
  Tx.Push = TRUE;
  // The minus 1 keeps the string's terminating zero off the wire.
  Tx.DataLength = sizeof(Request) - 1;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Request) - 1, Request};
  volatile bool Sent = false;
  EFI_TCP4_IO_TOKEN Transmit = {};
  Transmit.CompletionToken.Event = FlagEvent(&Sent);
  Transmit.Packet.TxData = &Tx;
  ASSERT_EQ(Tcp->Transmit(Tcp, &Transmit), EFI_SUCCESS);

  std::string Response;
  EFI_STATUS End = EFI_SUCCESS;
  char Buffer[4096];
  for (int Receives = 0; Receives < 1000; Receives++) {
    // The descriptor is built anew on each pass because a receive overwrites its lengths with the
    // number of bytes delivered.
    EFI_TCP4_RECEIVE_DATA Rx = {};
    Rx.DataLength = sizeof(Buffer);
    Rx.FragmentCount = 1;
    Rx.FragmentTable[0] = {sizeof(Buffer), Buffer};
    volatile bool Got = false;
    EFI_TCP4_IO_TOKEN Receive = {};
    Receive.CompletionToken.Event = FlagEvent(&Got);
    Receive.Packet.RxData = &Rx;
    EFI_STATUS Status = Tcp->Receive(Tcp, &Receive);
    // The end of the stream can be reported by the call itself or by the token of a receive
    // already accepted; both paths leave the reason in End.
    if (EFI_ERROR(Status)) {
      End = Status;
      break;
    }
    for (int K = 0; K < 3000 && !Got; K++) {
      Tcp->Poll(Tcp);
    }
    ASSERT_TRUE(Got);
    if (EFI_ERROR(Receive.CompletionToken.Status)) {
      End = Receive.CompletionToken.Status;
      break;
    }
    EXPECT_LE(Rx.FragmentTable[0].FragmentLength, 7u);
    // FragmentLength now holds what arrived, not the 4096 bytes offered.
    Response.append(Buffer, Rx.FragmentTable[0].FragmentLength);
  }
  // End still being EFI_SUCCESS would mean the loop used up its 1000 receives without seeing the
  // close.
  EXPECT_EQ(End, EFI_CONNECTION_FIN);
  // rfind from position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(Response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Response;
  EXPECT_NE(Response.find("\r\n\r\nhello from the LAN"), std::string::npos);
  EXPECT_TRUE(Sent);
}

TEST_F(SimNetworkTest, MnpCarriesRawFramesBothWaysAndIsStrictAboutItsData) {
  EFI_HANDLE Handle;
  auto *Mnp = Child<EFI_MANAGED_NETWORK_PROTOCOL>(gEfiManagedNetworkServiceBindingProtocolGuid,
                                                  gEfiManagedNetworkProtocolGuid, &Handle);
  volatile bool Received = false;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Rx = {};
  Rx.Event = FlagEvent(&Received);
  // Before Configure the receive is refused and not queued, so the same token can be used again
  // below.
  EXPECT_EQ(Mnp->Receive(Mnp, &Rx), EFI_NOT_STARTED);
  EFI_SIMPLE_NETWORK_MODE Snp = {};
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Mnp->GetModeData(Mnp, nullptr, &Snp);
  EXPECT_EQ(Snp.MediaHeaderSize, 14u);
  EXPECT_EQ(Snp.MaxPacketSize, 1500u);
  EXPECT_EQ(std::memcmp(Snp.CurrentAddress.Addr, Card->Mac(), 6), 0);
  // 0x0806 is the EtherType of ARP, so other traffic on the link cannot complete the receive. The
  // reply comes as unicast to the card, hence the unicast flag.
  Config.ProtocolTypeFilter = 0x0806;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  ASSERT_EQ(Mnp->Receive(Mnp, &Rx), EFI_SUCCESS);

  // An ARP request for the router, the media header in the fragment.
  UINT8 Frame[42] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The frame is 14 bytes of Ethernet header and 28 of ARP. Bytes 0 to 5 are the broadcast
  // destination; the card's address follows as the source.
  std::memcpy(Frame + 6, Card->Mac(), 6);
  // Bytes 12 to 21: the EtherType, then hardware type Ethernet, protocol IPv4, address lengths 6
  // and 4, and operation 1, a request.
  const UINT8 Arp[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1};
  std::memcpy(Frame + 12, Arp, sizeof(Arp));
  // The sender's hardware address is at 22 and its IPv4 address at 28. Bytes 32 to 37, the unknown
  // target hardware address, stay zero, and the IPv4 address asked for is at 38.
  std::memcpy(Frame + 22, Card->Mac(), 6);
  const UINT8 Sender[4] = {10, 77, 0, 200}, Target[4] = {10, 77, 0, 1};
  std::memcpy(Frame + 28, Sender, 4);
  std::memcpy(Frame + 38, Target, 4);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  Tx.HeaderLength = 14;
  // DataLength leaves out the header: 14 + 28 gives the 42 bytes of the fragment.
  Tx.DataLength = sizeof(Frame) - 14;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Frame), Frame};
  volatile bool Sent = false;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {};
  Token.Event = FlagEvent(&Sent);
  Token.Packet.TxData = &Tx;
  // A destination beside a given header, or lengths that miss the
  // fragments, are refused and counted.
  size_t Faults = M.Trace().FaultCount();
  EFI_MAC_ADDRESS Broadcast = {};
  Tx.DestinationAddress = &Broadcast;
  // HeaderLength 14 says that the frame already has its header, so a destination address given as
  // well contradicts it.
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER);
  Tx.DestinationAddress = nullptr;
  // Now 14 + 42 makes 56, while the fragment holds only 42 bytes.
  Tx.DataLength = sizeof(Frame);
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Trace().FaultCount(), Faults + 2);
  Tx.DataLength = sizeof(Frame) - 14;
  ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  for (int K = 0; K < 3000 && !Received; K++) {
    Mnp->Poll(Mnp);
  }
  EXPECT_TRUE(Sent);
  ASSERT_TRUE(Received);
  ASSERT_EQ(Rx.Status, EFI_SUCCESS);
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Data = Rx.Packet.RxData;
  EXPECT_EQ(Data->ProtocolType, 0x0806);
  EXPECT_EQ(Data->HeaderLength, 14u);
  EXPECT_EQ(std::memcmp(Data->DestinationAddress, Card->Mac(), 6), 0);
  const auto *Reply = static_cast<const UINT8 *>(Data->PacketData);
  // In the ARP packet the operation is at offset 6, high byte first, so its low byte is at 7.
  EXPECT_EQ(Reply[7], 2);  // an ARP reply
  // Offset 14 is the sender's IPv4 address: the router that was asked is the one answering.
  EXPECT_EQ(std::memcmp(Reply + 14, Target, 4), 0);
  EXPECT_EQ(Net->UnrecycledMnpReceives(), 1);
  Bs->SignalEvent(Data->RecycleEvent);
  EXPECT_EQ(Net->UnrecycledMnpReceives(), 0);
  // Configure(NULL) ends what is pending.
  volatile bool Aborted = false;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Pending = {};
  Pending.Event = FlagEvent(&Aborted);
  // A new receive has to be queued first, or Configure with null would have nothing to end.
  ASSERT_EQ(Mnp->Receive(Mnp, &Pending), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Configure(Mnp, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Aborted);
  EXPECT_EQ(Pending.Status, EFI_ABORTED);
}

TEST_F(SimNetworkTest, DestroyChildOfAProtocolOpenByDriverIsRefused) {
  EFI_HANDLE Handle;
  Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, &Handle);
  // A null handle makes the install create a new one. It serves only as the agent that opens the
  // child.
  EFI_HANDLE Agent = nullptr;
  int Dummy = 0;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Agent, const_cast<EFI_GUID *>(&kAgentGuid), EFI_NATIVE_INTERFACE,
                                         &Dummy),
            EFI_SUCCESS);
  VOID *Interface = nullptr;
  // An open by a driver keeps the protocol from being uninstalled, which DestroyChild needs to do.
  // It has to refuse until the matching CloseProtocol.
  ASSERT_EQ(Bs->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiUdp4ProtocolGuid), &Interface, Agent, Handle,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
  Bs->HandleProtocol(Card->Handle(), const_cast<EFI_GUID *>(&gEfiUdp4ServiceBindingProtocolGuid),
                     reinterpret_cast<VOID **>(&Sb));
  EXPECT_EQ(Sb->DestroyChild(Sb, Handle), EFI_ACCESS_DENIED);
  ASSERT_EQ(Bs->CloseProtocol(Handle, const_cast<EFI_GUID *>(&gEfiUdp4ProtocolGuid), Agent, Handle), EFI_SUCCESS);
  EXPECT_EQ(Sb->DestroyChild(Sb, Handle), EFI_SUCCESS);
  EXPECT_EQ(Card->ChildCount(NetFamily::Udp4), 0u);
}

// Runs a shell command and collects its standard output. A command that cannot be started gives
// the same empty string as one that prints nothing.
std::string Output(const std::string &Command) {
  std::string Out;
  FILE *P = popen(Command.c_str(), "r");
  if (P == nullptr) {
    return Out;
  }
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), P)) > 0) {
    Out.append(Buffer, Got);
  }
  pclose(P);
  return Out;
}

TEST(SimNetworkPcap, EveryFrameOfTheCardIsInThePcapAndNoneIsMalformed) {
  if (Env("KOVA_NET_CARD").empty() || std::system("tshark -v > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "run by tests/net/netns.py, with tshark";
  }
  std::string Pcap = Env("KOVA_NET_DIR") + "/cards.pcap";
  {
    // The network and the machine live in this inner scope, so both are gone before tshark opens
    // the capture.
    Machine M;
    NetworkOptions Options;
    Options.PcapFile = Pcap;
    Network Net(M, Options);
    NetworkCard *Card = Net.AddCard({Env("KOVA_NET_CARD")});
    ASSERT_NE(Card, nullptr);
    EFI_BOOT_SERVICES *Bs = M.BootServices();
    EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
    Bs->HandleProtocol(Card->Handle(), const_cast<EFI_GUID *>(&gEfiDhcp4ServiceBindingProtocolGuid),
                       reinterpret_cast<VOID **>(&Sb));
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
    EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
    Bs->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiDhcp4ProtocolGuid), reinterpret_cast<VOID **>(&Dhcp));
    EFI_DHCP4_CONFIG_DATA Config = {};
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    // Without a completion event Start returns only when the DHCP exchange is over, so no polling
    // loop is needed.
    ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
    Net.RemoveCards();
  }
  // The filter prints one line for each malformed frame, so an empty output means none was found.
  EXPECT_EQ(Output("tshark -r " + Pcap + " -Y _ws.malformed 2>/dev/null"), "");
  std::string Dhcp = Output("tshark -r " + Pcap + " -Y dhcp -T fields -e dhcp.option.dhcp 2>/dev/null");
  EXPECT_NE(Dhcp.find("1"), std::string::npos) << Dhcp;  // DISCOVER
  EXPECT_NE(Dhcp.find("5"), std::string::npos) << Dhcp;  // ACK
}

}  // namespace
}  // namespace sim
