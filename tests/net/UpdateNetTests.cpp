// The update client's link, DNS and HTTP modules against dnsmasq and
// nginx: run by tests/net/netns.py --cards 2 inside the client namespace
// (KOVA_NET_CARD is served by dnsmasq, KOVA_NET_CARD1 by no DHCP server).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/devices/Network.h"
#include "sim/Machine.h"
#include "sim/services/EventSystem.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "update/UpdateImage.h"
#include "update/net/DnsClient.h"
#include "update/net/HttpClient.h"
#include "update/net/NetInterfaces.h"

namespace {

// Unset and empty variables look the same to callers; both mean that the test was not started by
// the network script.
std::string Env(const char *Name) {
  const char *Value = std::getenv(Name);
  return Value != nullptr ? Value : "";
}

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The stream closes on return, so the file is complete before a test asks the web server for it.
void WriteText(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string &Text, const std::string &What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) {
    N++;
  }
  return N;
}

// Takes the place of the runtime service to act as a machine whose clock cannot be read; it leaves
// the output untouched.
EFI_STATUS EFIAPI FailingGetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_DEVICE_ERROR; }

EFI_IPv4_ADDRESS Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return {{A, B, C, D}}; }

// Drives the client's global interfaces, gNetCable, gNetDns, gNetHttp and gNetDownload, on a fresh
// simulated machine per test. They share addresses through gNetShared, so a test sets the fields
// it depends on before it calls them.
class UpdateNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KOVA_NET_CARD").empty()) {
      GTEST_SKIP() << "run by tests/net/netns.py";
    }
    Net = std::make_unique<sim::Network>(M);
    Card = Net->AddCard({Env("KOVA_NET_CARD")});
    ASSERT_NE(Card, nullptr);
    // The second card is optional. Without it Silent stays null, and the tests that need it assert
    // on that first.
    if (!Env("KOVA_NET_CARD1").empty()) {
      Silent = Net->AddCard({Env("KOVA_NET_CARD1"), 0x1C, 0});
    }
    Image = M.Images().CoreImage();
    ASSERT_EQ(InstallNetworkProtocols(Image, &Handle), EFI_SUCCESS);
  }
  void TearDown() override {
    if (Net) {
      Net->RemoveCards();
    }
  }

  // The whole text has to match, including the line feed at its end.
  bool Logged(const std::string &Text) {
    for (const std::string &T : M.Codes().DebugTexts()) {
      if (T == Text) {
        return true;
      }
    }
    return false;
  }

  // The DHCP road up to a connection with update.test.
  void Link() {
    ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Lease), EFI_SUCCESS);
    // The resolver and the station address are not passed to the DNS calls as arguments; they go
    // through gNetShared, so they are set before the connection is made.
    gNetShared.DnsServer = Ip(10, 77, 2, 53);
    gNetShared.Station = Lease.StationAddress;
    ASSERT_EQ(gNetDns.DNSInit(&gNetDns, &Dns, Lease.SubnetMask), EFI_SUCCESS);
    ASSERT_EQ(gNetDns.DNSConnect(&gNetDns, Card->Handle(), &Lease, Dns), EFI_SUCCESS);
  }
  // The steps build on each other: the lease gives the addresses and the route, and the lookup
  // leaves the server's address in gNetShared.Remote, since HTTPConnect is given no address of its
  // own.
  void Connect(const char *Host = "update.test") {
    Link();
    ASSERT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, Host), 0u);
    ASSERT_EQ(gNetHttp.HTTPInit(&gNetHttp, &Http, Lease.StationAddress, Lease.SubnetMask), EFI_SUCCESS);
    ASSERT_EQ(gNetHttp.HTTPConnect(&gNetHttp, Card->Handle(), &Lease, Http), EFI_SUCCESS);
    // Both interfaces get the same context, so index requests and downloads go over one
    // connection.
    gNetHttp.Context = Http;
    gNetDownload.Context = Http;
  }

  std::string Www(const std::string &Name) { return Env("KOVA_NET_DIR") + "/www" + Name; }

  // The machine is declared first and so destroyed last, after the network attached to it.
  sim::Machine M;
  std::unique_ptr<sim::Network> Net;
  sim::NetworkCard *Card = nullptr;
  sim::NetworkCard *Silent = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_IP4_IPCONFIG_DATA Lease = {};
  DNS_CONTEXT *Dns = nullptr;
  HTTP_CONTEXT *Http = nullptr;
};

TEST_F(UpdateNetTest, CableInitGetsALeaseFromDnsmasqAndLeavesNothingBehind) {
  // Taken before the call, so an event that Start opened and did not close shows as a difference.
  size_t EventsBefore = M.Events().OpenEventCount();
  ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Lease), EFI_SUCCESS);
  EXPECT_EQ(Lease.StationAddress.Addr[0], 10);
  EXPECT_GE(Lease.StationAddress.Addr[3], 50);
  EXPECT_LE(Lease.StationAddress.Addr[3], 99);
  EXPECT_EQ(sim::Ipv4Text(Lease.SubnetMask), "255.255.255.0");
  ASSERT_EQ(Lease.RouteTableSize, 1u);
  EXPECT_EQ(sim::Ipv4Text(Lease.RouteTable[0].SubnetAddress), "0.0.0.0");
  EXPECT_EQ(sim::Ipv4Text(Lease.RouteTable[0].SubnetMask), "0.0.0.0");
  EXPECT_EQ(sim::Ipv4Text(Lease.RouteTable[0].GatewayAddress), "10.77.0.1");
  EXPECT_NE(ReadText(Env("KOVA_NET_DIR") + "/dnsmasq.log").find("requested options: 1:netmask, 3:router, 6:dns-server"),
            std::string::npos);
  // The client's DHCP child must be gone, although the lease it obtained stays with the card.
  EXPECT_EQ(Card->ChildCount(sim::NetFamily::Dhcp4), 0u);
  EXPECT_EQ(M.Events().OpenEventCount(), EventsBefore);
  EXPECT_TRUE(Logged("Cable_Init start success:\n"));

  // Bound already: the mode data answers, without Configure or Start.
  Net->DhcpCalls().clear();
  EFI_IP4_IPCONFIG_DATA Again = {};
  ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Again), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Again.StationAddress, &Lease.StationAddress, 4), 0);
  // The calls were cleared just before, so the list holds only what the second Start did.
  for (const std::string &Call : Net->DhcpCalls()) {
    EXPECT_NE(Call, "Configure");
    EXPECT_NE(Call, "Start");
  }
  EXPECT_TRUE(Logged("Cable_Init DHCP already complete!\n"));
  EXPECT_EQ(gNetCable.Start(&gNetCable, nullptr, &Again), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(UpdateNetTest, TheCableListsBothCardsInCreationOrder) {
  ASSERT_NE(Silent, nullptr);
  // The array of handles comes from pool memory and belongs to the caller. Each of the four lists
  // below is freed in turn, and the count has to return to this value.
  size_t Live = M.Memory().LiveCount();
  UINTN Count = 0;
  EFI_HANDLE *Cards = nullptr;
  ASSERT_EQ(gNetCable.DeviceHandle(&gNetCable, &Count, &Cards), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Cards[0], Card->Handle());
  EXPECT_EQ(Cards[1], Silent->Handle());
  M.BootServices()->FreePool(Cards);
  // The caller's free leaves no block of the array behind.
  EXPECT_EQ(M.Memory().LiveCount(), Live);
  ASSERT_EQ(gNetDns.DNSDeviceHandle(&gNetDns, &Count, &Cards), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  M.BootServices()->FreePool(Cards);
  ASSERT_EQ(gNetHttp.DeviceHandle(&gNetHttp, &Count, &Cards), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  M.BootServices()->FreePool(Cards);
  ASSERT_EQ(gNetPppoe.DeviceHandle(&gNetPppoe, &Count, &Cards), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  M.BootServices()->FreePool(Cards);
  EXPECT_EQ(M.Memory().LiveCount(), Live);
}

TEST_F(UpdateNetTest, WithoutAServerTheWaitEndsAfterTenSecondsAlsoWithoutAClock) {
  ASSERT_NE(Silent, nullptr);
  Net->Options().Paced = false;
  // The second pass replaces GetTime with one that fails. The wait must be as long as before, so
  // it cannot depend on the clock service.
  for (bool ClockFails : {false, true}) {
    SCOPED_TRACE(ClockFails ? "GetTime fails" : "GetTime works");
    auto GetTime = M.RuntimeServices()->GetTime;
    if (ClockFails) {
      M.RuntimeServices()->GetTime = FailingGetTime;
    }
    EFI_IP4_IPCONFIG_DATA Link = {};
    sim::Ticks Start = M.Now();
    EXPECT_EQ(gNetCable.Start(&gNetCable, Silent->Handle(), &Link), EFI_TIMEOUT);
    // Measured on the machine's virtual clock. The upper bound leaves 1.5 seconds for the steps
    // around the ten-second wait.
    double Seconds = sim::ToSeconds(M.Now() - Start);
    EXPECT_GE(Seconds, 10.0);
    EXPECT_LE(Seconds, 11.5);
    // After a failure the caller gets no route table, so it has nothing to free.
    EXPECT_EQ(Link.RouteTableSize, 0u);
    EXPECT_EQ(Link.RouteTable, nullptr);
    // The working service goes back in before the pass ends.
    M.RuntimeServices()->GetTime = GetTime;
  }
}

TEST_F(UpdateNetTest, AProcessWithoutALeaseIsNoResponse) {
  Net->Options().DhcpNoLease = true;
  EFI_IP4_IPCONFIG_DATA Link = {};
  EXPECT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Link), EFI_NO_RESPONSE);
  EXPECT_EQ(Link.RouteTable, nullptr);
}

TEST_F(UpdateNetTest, DnsThroughThePublicResolver) {
  Link();
  EXPECT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "update.test"), 0u);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "10.77.1.10");
  EXPECT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "alias.update.test"), 0u);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "10.77.1.10");
  // A recognisable address is planted first, to show that a failed lookup leaves the previous
  // result alone.
  gNetShared.Remote = Ip(1, 2, 3, 4);
  EXPECT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "nowhere.invalid"), 1u);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "1.2.3.4");
  // The name has 32 + 5 = 37 characters. DNS itself allows labels of up to 63, so the limit met
  // here is the client's own.
  std::string Long = std::string(32, 'a') + ".test";
  EXPECT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, Long.c_str()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Net->UnrecycledUdpReceives(), 0);
  // Two queries at the same clock time carry different ids.
  UINT16 First = Dns->TransactionId;
  gNetDns.GetIPbyName(&gNetDns, Dns, "update.test");
  EXPECT_NE(Dns->TransactionId, First);
}

TEST_F(UpdateNetTest, ASilentResolverTimesOutAfterTenSeconds) {
  // The address differs from the working resolver's by its last byte, and the lease's route still
  // reaches that subnet. The query can therefore be sent, and the lookup ends only by its
  // time-out.
  gNetShared.DnsServer = Ip(10, 77, 2, 54);
  ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Lease), EFI_SUCCESS);
  gNetShared.Station = Lease.StationAddress;
  ASSERT_EQ(gNetDns.DNSInit(&gNetDns, &Dns, Lease.SubnetMask), EFI_SUCCESS);
  ASSERT_EQ(gNetDns.DNSConnect(&gNetDns, Card->Handle(), &Lease, Dns), EFI_SUCCESS);
  Net->Options().Paced = false;
  sim::Ticks Start = M.Now();
  EXPECT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "update.test"), EFI_TIMEOUT);
  EXPECT_NEAR(sim::ToSeconds(M.Now() - Start), 10.0, 0.5);
}

TEST_F(UpdateNetTest, WithoutTheRouteThePublicResolverIsOutOfReach) {
  ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Lease), EFI_SUCCESS);
  gNetShared.DnsServer = Ip(10, 77, 2, 53);
  gNetShared.Station = Lease.StationAddress;
  ASSERT_EQ(gNetDns.DNSInit(&gNetDns, &Dns, Lease.SubnetMask), EFI_SUCCESS);
  // Null in place of the lease is the one difference from Link(): no route is added, so the lookup
  // fails at once with EFI_NOT_FOUND instead of waiting for a time-out.
  ASSERT_EQ(gNetDns.DNSConnect(&gNetDns, Card->Handle(), nullptr, Dns), EFI_SUCCESS);
  EXPECT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "update.test"), EFI_NOT_FOUND);
}

// The newest entry, 312, stands in the middle, so neither the first nor the last entry of the text
// would pass for it.
const char kIndex[] =
    "<version>305\r\n<release-date>01/02/2023\r\n<path>\\pub\\fw\\IMAGE0305.zip\r\n"
    "<version>312\r\n<release-date>07/03/2024\r\n<path>\\pub\\fw\\IMAGE0312.zip\r\n"
    "<version>308\r\n<release-date>01/01/2024\r\n<path>\\pub\\fw\\IMAGE0308.zip\r\n";

TEST_F(UpdateNetTest, IndexAndDownloadOverOneConnection) {
  std::system(("mkdir -p " + Www("/pub/KOVA/mb/idx/Z2") + " " + Www("/pub/fw")).c_str());
  WriteText(Www("/pub/KOVA/mb/idx/Z2/QV72LM.idx"), kIndex);
  std::string Payload(2000000, '\0');
  for (size_t K = 0; K < Payload.size(); K++) {
    // K * 31 alone repeats every 256 bytes. The shifted term changes every 2048, so a block put in
    // the wrong place shows: byte 0 is 0, while byte 2048 is 0 ^ 1 = 1.
    Payload[K] = static_cast<char>((K * 31) ^ (K >> 11));
  }
  WriteText(Www("/pub/fw/IMAGE.ROM"), Payload);
  // zip runs inside the directory so that the archive stores the bare name IMAGE.ROM, which is
  // checked below as the output name.
  ASSERT_EQ(std::system(("cd " + Www("/pub/fw") + " && zip -q IMAGE0312.zip IMAGE.ROM").c_str()), 0);
  WriteText(Www("/pub/fw/raw.bin"), Payload);
  Connect();
  ASSERT_EQ(gNetHttp.GET_Idx(&gNetHttp, Http, "update.test", "/pub/KOVA/mb/idx/Z2/QV72LM.idx"), EFI_SUCCESS);
  EXPECT_EQ(Http->EntryCount, 3);
  // Entry 0 is the newest version, not the first one in the text, and its name comes without the
  // directories.
  EXPECT_EQ(Http->IdexDataptr[0].Version, 312u);
  EXPECT_EQ(std::u16string(Http->IdexDataptr[0].Name), u"IMAGE0312.zip");
  VOID *Out = nullptr;
  UINT64 Size = 0;
  // With 1 as the fourth argument the unpacked image comes back through Out and Size. The calls
  // with 0 further down pass null for both and find the raw body in Http->Download.
  ASSERT_EQ(gNetDownload.Download_File(&gNetDownload, "update.test", "/pub/fw/IMAGE0312.zip", 1, 0, &Out, &Size),
            EFI_SUCCESS);
  ASSERT_EQ(Size, Payload.size());
  EXPECT_EQ(std::memcmp(Out, Payload.data(), Payload.size()), 0);
  EXPECT_EQ(std::u16string(gNetShared.OutputFileName), u"\\IMAGE.ROM");
  // Both start at 1, so the zeros checked next must have been written by GetProgress.
  UINT64 Total = 1, Received = 1;
  gNetDownload.GetProgress(&gNetDownload, &Total, &Received);
  EXPECT_EQ(Total, 0u);
  EXPECT_EQ(Received, 0u);
  // A 404 fails and leaves the counters at 0.
  EXPECT_EQ(gNetDownload.Download_File(&gNetDownload, "update.test", "/pub/fw/none.zip", 0, 0, nullptr, nullptr),
            kHttpFailed);
  gNetDownload.GetProgress(&gNetDownload, &Total, &Received);
  EXPECT_EQ(Total, 0u);
  // Every response the same in 7-byte receives.
  Net->Options().TcpReceiveChunk = 7;
  ASSERT_EQ(gNetHttp.GET_Idx(&gNetHttp, Http, "update.test", "/pub/KOVA/mb/idx/Z2/QV72LM.idx"), EFI_SUCCESS);
  EXPECT_EQ(Http->EntryCount, 3);
  // The cap is removed before the large file: 2,000,000 bytes in pieces of 7 would take 285,715
  // receives.
  Net->Options().TcpReceiveChunk = 0;
  ASSERT_EQ(gNetDownload.Download_File(&gNetDownload, "update.test", "/pub/fw/raw.bin", 0, 0, nullptr, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Http->zipRomSize, Payload.size());
  EXPECT_EQ(std::memcmp(Http->Download, Payload.data(), Payload.size()), 0);
  EXPECT_EQ(gNetHttp.HTTPDisconnect(&gNetHttp, Http), EFI_SUCCESS);
  EXPECT_EQ(Card->ChildCount(sim::NetFamily::Tcp4), 0u);
  // One connection carried every request.
  std::string Log = ReadText(Env("KOVA_NET_DIR") + "/access.log");
  // Five requests were made: the index, the archive, the missing file, the index again and the raw
  // file.
  EXPECT_EQ(Count(Log, "\n"), 5u) << Log;
  // The number before the request counts requests on one connection. A reconnect would start again
  // at 1, so the 5 on the last line proves that there was none.
  EXPECT_NE(Log.find(" 1 \"GET /pub/KOVA/mb/idx/Z2/QV72LM.idx HTTP/1.1\" 200"), std::string::npos) << Log;
  EXPECT_NE(Log.find(" 2 \"GET /pub/fw/IMAGE0312.zip HTTP/1.1\" 200"), std::string::npos) << Log;
  EXPECT_NE(Log.find(" 5 \"GET /pub/fw/raw.bin HTTP/1.1\" 200"), std::string::npos) << Log;
}

TEST_F(UpdateNetTest, AServerThatClosesAfterEveryResponseGetsOneReconnect) {
  std::system(("mkdir -p " + Www("/pub/fw")).c_str());
  WriteText(Www("/idx.idx"), kIndex);
  WriteText(Www("/pub/fw/raw.bin"), std::string(100000, 'r'));
  Connect("files.update.test");
  ASSERT_EQ(sim::Ipv4Text(gNetShared.Remote), "10.77.1.11");
  ASSERT_EQ(gNetHttp.GET_Idx(&gNetHttp, Http, "files.update.test", "/idx.idx"), EFI_SUCCESS);
  EXPECT_EQ(Http->EntryCount, 3);
  // The server has closed the connection after the index, and the test does not connect again, so
  // the download has to do so itself.
  ASSERT_EQ(gNetDownload.Download_File(&gNetDownload, "files.update.test", "/pub/fw/raw.bin", 0, 0, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Http->zipRomSize, 100000u);
  EXPECT_EQ(gNetHttp.HTTPDisconnect(&gNetHttp, Http), EFI_SUCCESS);
}

TEST_F(UpdateNetTest, ConnectWithoutACardIsAborted) {
  // The addresses are made up, as no lease is needed: the call has to fail before anything is
  // sent.
  ASSERT_EQ(gNetHttp.HTTPInit(&gNetHttp, &Http, Ip(10, 77, 0, 60), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  EXPECT_EQ(gNetHttp.HTTPConnect(&gNetHttp, nullptr, nullptr, Http), EFI_ABORTED);
  EXPECT_EQ(gNetDns.DNSConnect(&gNetDns, nullptr, nullptr, Dns), EFI_ABORTED);
}

TEST_F(UpdateNetTest, WithoutARouterTheLinkHasAZeroGatewayThatNoModuleAdds) {
  if (Env("KOVA_NET_NO_ROUTER").empty()) {
    GTEST_SKIP() << "run by tests/net/netns.py --no-router";
  }
  ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Lease), EFI_SUCCESS);
  // Even without a router the table has one entry. A zero gateway means no router, and the modules
  // must not turn it into a route.
  ASSERT_EQ(Lease.RouteTableSize, 1u);
  EXPECT_EQ(sim::Ipv4Text(Lease.RouteTable[0].GatewayAddress), "0.0.0.0");
  // The on-link resolver answers; the off-link server stays out of reach,
  // as no route was added for the zero gateway.
  gNetShared.DnsServer = Ip(10, 77, 0, 1);
  gNetShared.Station = Lease.StationAddress;
  ASSERT_EQ(gNetDns.DNSInit(&gNetDns, &Dns, Lease.SubnetMask), EFI_SUCCESS);
  ASSERT_EQ(gNetDns.DNSConnect(&gNetDns, Card->Handle(), &Lease, Dns), EFI_SUCCESS);
  // The lookup works because the resolver is on the link, but its answer, a server in another
  // subnet, is what HTTPConnect then cannot reach.
  ASSERT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "update.test"), 0u);
  ASSERT_EQ(gNetHttp.HTTPInit(&gNetHttp, &Http, Lease.StationAddress, Lease.SubnetMask), EFI_SUCCESS);
  EXPECT_EQ(gNetHttp.HTTPConnect(&gNetHttp, Card->Handle(), &Lease, Http), EFI_NETWORK_UNREACHABLE);
  // The failed connect must also have destroyed the TCP child it created.
  EXPECT_EQ(Card->ChildCount(sim::NetFamily::Tcp4), 0u);
}

// The crafted HTTP peer on 10.77.1.12, answering from its table.
class CraftedPeerTest : public UpdateNetTest {
 protected:
  void SetUp() override {
    UpdateNetTest::SetUp();
    // A skip or a failed assertion in the base only returns from the base's own SetUp, so it is
    // checked here before a process is started.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    std::string Lan = Env("KOVA_NET_LAN");
    std::string Script = std::string(KOVA_SOURCE_DIR) + "/tests/net/crafted_http.py";
    Peer = fork();
    if (Peer == 0) {
      // The peer has to run in the namespace on the far side of the link, because this process is
      // inside the client's.
      execlp("ip", "ip", "netns", "exec", Lan.c_str(), "python3", Script.c_str(), "10.77.1.12", "80", "120",
             static_cast<char *>(nullptr));
      // Reached only if exec failed. _exit ends the child without running the destructors and exit
      // handlers it copied from the test process.
      _exit(127);
    }
    ASSERT_GT(Peer, 0);
    // Gives the script half a second to start listening, since fork returns before it has even
    // been loaded.
    usleep(500000);
    ASSERT_EQ(gNetCable.Start(&gNetCable, Card->Handle(), &Lease), EFI_SUCCESS);
  }
  void TearDown() override {
    // The test matters: Peer is still -1 after a skip, and kill with -1 would signal every process
    // this user may signal.
    if (Peer > 0) {
      kill(Peer, SIGTERM);
      // Waits for the end of the peer, so its port is free again before the next test starts
      // another.
      waitpid(Peer, nullptr, 0);
    }
    UpdateNetTest::TearDown();
  }

  // A fresh connection to the peer, then GET Path; the result, and the
  // virtual time it took.
  EFI_STATUS Get(const char *Path, double *Seconds = nullptr) {
    // The address is set directly, so these tests need no DNS step.
    gNetShared.Remote = Ip(10, 77, 1, 12);
    EXPECT_EQ(gNetHttp.HTTPInit(&gNetHttp, &Http, Lease.StationAddress, Lease.SubnetMask), EFI_SUCCESS);
    EXPECT_EQ(gNetHttp.HTTPConnect(&gNetHttp, Card->Handle(), &Lease, Http), EFI_SUCCESS);
    gNetDownload.Context = Http;
    // The clock starts after the connect, so Seconds covers the request and its response only.
    sim::Ticks Start = M.Now();
    EFI_STATUS Status = gNetDownload.Download_File(&gNetDownload, "peer.update.test", Path, 0, 0, nullptr, nullptr);
    if (Seconds != nullptr) {
      *Seconds = sim::ToSeconds(M.Now() - Start);
    }
    // Runs after failures too, so each call begins without an open connection. Tests read
    // Http->zipRomSize and Http->Download after Get returns, so the disconnect must leave both in
    // the context.
    gNetHttp.HTTPDisconnect(&gNetHttp, Http);
    return Status;
  }

  pid_t Peer = -1;
};

TEST_F(CraftedPeerTest, ResponsesTheClientCannotTakeEndAtOnce) {
  struct Case {
    const char *Path;
    EFI_STATUS Result;
  } Cases[] = {
      {"/chunked", kHttpFailed},  {"/gzip", kHttpFailed},     {"/huge", kHttpFailed},
      {"/overcap", kHttpFailed},  {"/overflow", kHttpFailed}, {"/nostatus", kHttpFailed},
      {"/nolength", EFI_CONNECTION_FIN},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Path);
    double Seconds = 0;
    EXPECT_EQ(Get(C.Path, &Seconds), C.Result);
    // Well under the 30 seconds that a silent server takes, so the client gave up because of the
    // response and not by its time-out.
    EXPECT_LT(Seconds, 5.0);
    EXPECT_EQ(Card->ChildCount(sim::NetFamily::Tcp4), 0u);
  }
}

TEST_F(CraftedPeerTest, BodiesAfterTheirHeadWhateverTheyHold) {
  // Pieces of 7 bytes split the status line and the end of the head, so the parser has to find
  // them across receives.
  Net->Options().TcpReceiveChunk = 7;
  EXPECT_EQ(Get("/inner404"), EFI_SUCCESS);
  EXPECT_EQ(Http->zipRomSize, 27u);
  // The body itself starts like a failed response. Only the status in the real head may decide the
  // result.
  EXPECT_EQ(std::string(static_cast<const char *>(Http->Download), 12), "HTTP/1.1 404");
  EXPECT_EQ(Get("/lower"), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<const char *>(Http->Download), 5), "hello");
  EXPECT_EQ(Get("/empty"), EFI_SUCCESS);
  // A body of length 0 is a success, not a missing response.
  EXPECT_EQ(Http->zipRomSize, 0u);
}

TEST_F(CraftedPeerTest, ASilentServerTimesOutAfterThirtySeconds) {
  Net->Options().Paced = false;
  double Seconds = 0;
  EXPECT_EQ(Get("/silent", &Seconds), EFI_TIMEOUT);
  EXPECT_NEAR(Seconds, 30.0, 1.0);
}

TEST_F(CraftedPeerTest, TheRequestOnTheWireIsExactlyTheseBytes) {
  ASSERT_EQ(Get("/echo"), EFI_SUCCESS);
  const std::string Expected =
      "GET /echo HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: identity\r\nHost: peer.update.test\r\n"
      "Connection: Keep-Alive\r\n\r\n";
  // The peer sends the request back as the body. That body is no C string, so its length is taken
  // from zipRomSize.
  EXPECT_EQ(std::string(static_cast<const char *>(Http->Download), static_cast<size_t>(Http->zipRomSize)), Expected);
}

// What a progress page would see: GetProgress from a timer's notify
// function while the download runs.
struct ProgressSample {
  UINT64 Total;
  UINT64 Received;
};

// Called by the timer in the middle of a download, so GetProgress has to give usable values at
// such a moment. Context is the test's vector of samples.
VOID EFIAPI SampleProgress(EFI_EVENT, VOID *Context) {
  UINT64 Total = 0, Received = 0;
  gNetDownload.GetProgress(&gNetDownload, &Total, &Received);
  static_cast<std::vector<ProgressSample> *>(Context)->push_back({Total, Received});
}

TEST_F(CraftedPeerTest, ProgressDuringADownloadRisesToItsTotal) {
  constexpr UINT64 kSize = 2000000;
  std::vector<ProgressSample> Samples;
  EFI_BOOT_SERVICES *Bs = M.BootServices();
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SampleProgress, &Samples, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerPeriodic, EFI_TIMER_PERIOD_MILLISECONDS(5)), EFI_SUCCESS);
  ASSERT_EQ(Get("/slow"), EFI_SUCCESS);
  // Closed before the samples are read. Samples is a local, so no notify may come after the test
  // returns.
  Bs->CloseEvent(Timer);
  ASSERT_EQ(Http->zipRomSize, kSize);
  const auto *Body = static_cast<const UINT8 *>(Http->Download);
  // Checks 21 positions spread over the body. The step is odd, so the expected low byte differs
  // between them: 0 at position 0, 33 at 99991.
  for (UINT64 K = 0; K < kSize; K += 99991) {
    ASSERT_EQ(Body[K], static_cast<UINT8>((K * 7) & 0xFF)) << K;
  }
  std::vector<UINT64> During;
  for (const ProgressSample &S : Samples) {
    if (S.Total == 0 && S.Received == 0) {
      continue;  // before the head, or after the end
    }
    EXPECT_EQ(S.Total, kSize);
    EXPECT_LE(S.Received, kSize);
    // Equal neighbours are allowed, since two samples can fall between the same two receives.
    if (!During.empty()) {
      EXPECT_GE(S.Received, During.back()) << "the count never falls";
    }
    During.push_back(S.Received);
  }
  ASSERT_GE(During.size(), 3u);
  EXPECT_LT(During.front(), During.back()) << "the count rises";
  // At least two samples must lie strictly between 0 and the total; a counter that jumped straight
  // to the end would have none.
  EXPECT_GT(std::count_if(During.begin(), During.end(), [](UINT64 R) { return R > 0 && R < kSize; }), 1);
  UINT64 Total = 1, Received = 1;
  gNetDownload.GetProgress(&gNetDownload, &Total, &Received);
  EXPECT_EQ(Total, 0u);
  EXPECT_EQ(Received, 0u);
}

TEST_F(CraftedPeerTest, PathsThatWouldBreakTheRequestAreNotSent) {
  // A space or a line break would end the path early and let the rest be read as another part of
  // the request.
  for (const char *Path : {"/a\r\nX-Injected: 1", "/a b", "/a\nb"}) {
    EXPECT_EQ(Get(Path), kHttpFailed);
  }
  // The slash and 127 letters make 128 characters, which the client already refuses as too long.
  EXPECT_EQ(Get((std::string("/") + std::string(127, 'a')).c_str()), kHttpFailed);
}

}  // namespace
