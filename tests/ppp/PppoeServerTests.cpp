// PPPoE discovery against pppoe-server, run natively in the access
// concentrator's namespace: run by tests/net/netns.py --pppoe inside the
// client namespace. After its PADS pppoe-server starts pppd, which cannot
// run on this kernel, and then ends the session with a real PADT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/Network.h"
#include "sim/Machine.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "platform/Protocol/KovaPppoeData.h"
#include "update/net/DnsClient.h"
#include "update/net/NetInterfaces.h"
#include "update/net/Pppoe.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An unset variable reads as an empty string, so callers test with empty() and no std::string is
// built from a null pointer.
std::string Env(const char *Name) {
  const char *Value = std::getenv(Name);
  return Value != nullptr ? Value : "";
}

// The frames of a pcap file.
std::vector<Bytes> ReadPcap(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<Bytes> Frames;
  char Header[24];
  // Skips the 24-byte pcap file header. A missing file, or one that is shorter than this, gives an
  // empty list and no error.
  if (!In.read(Header, sizeof(Header))) {
    return Frames;
  }
  // Each record starts with four 32-bit words, two for the time stamp, then the captured length
  // and the original length. Record[2] is thus the number of frame bytes that follow.
  uint32_t Record[4];
  while (In.read(reinterpret_cast<char *>(Record), sizeof(Record))) {
    Bytes Frame(Record[2]);
    // A last record whose bytes are not all in the file is dropped, and the whole frames before it
    // are still returned.
    if (!In.read(reinterpret_cast<char *>(Frame.data()), Frame.size())) {
      break;
    }
    Frames.push_back(Frame);
  }
  return Frames;
}

// Network byte order: the bytes 0x88 0x63 give 0x8863. The caller makes sure that At + 1 lies
// inside the frame.
uint16_t Be16(const Bytes &F, size_t At) { return static_cast<uint16_t>((F[At] << 8) | F[At + 1]); }

// The value of a discovery tag; Found says whether it was there.
Bytes Tag(const Bytes &F, uint16_t Type, bool *Found) {
  // The tags start at byte 20, after 14 bytes of Ethernet header and 6 of PPPoE header. The length
  // at byte 18 counts only the tags, so a length of 12 puts End at 32.
  size_t End = 20 + Be16(F, 18);
  // A tag header needs four bytes within both the stated length and the captured frame. Stopping
  // at End keeps Ethernet padding from being read as tags.
  for (size_t At = 20; At + 4 <= End && At + 4 <= F.size();) {
    uint16_t L = Be16(F, At + 2);
    if (Be16(F, At) == Type) {
      *Found = true;
      return Bytes(F.begin() + At + 4, F.begin() + At + 4 + L);
    }
    // Steps over type, length and value: a tag with a 4-byte value advances At by 8.
    At += 4 + L;
  }
  *Found = false;
  // A tag with no value also returns an empty vector, so only Found tells the two apart.
  return {};
}

class PppoeServerTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but gtest still calls TearDown, which must
  // therefore cope with Net being null and Servers being empty.
  void SetUp() override {
    if (Env("KOVA_NET_PPPOE_CARD").empty()) {
      GTEST_SKIP() << "run by tests/net/netns.py --pppoe";
    }
    if (std::system("command -v pppoe-server > /dev/null") != 0) {
      GTEST_SKIP() << "pppoe-server is not installed (tools/install-deps.sh)";
    }
    sim::NetworkOptions Options;
    // The capture is named after the running test, so each test reads back its own frames through
    // Discovery().
    Options.PcapFile = Env("KOVA_NET_DIR") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                       ".pcap";
    Pcap = Options.PcapFile;
    Net = std::make_unique<sim::Network>(M, Options);
    Card = Net->AddCard({Env("KOVA_NET_PPPOE_CARD")});
    ASSERT_NE(Card, nullptr);
    Image = M.Images().CoreImage();
    ASSERT_EQ(InstallNetworkProtocols(Image, &Handle), EFI_SUCCESS);
  }
  void TearDown() override {
    // Waiting for each child after the signal reaps it and makes sure it has gone before the next
    // test starts its own.
    for (pid_t Pid : Servers) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (Net) {
      Net->RemoveCards();
    }
  }

  // pppoe-server in the foreground in the concentrator's namespace.
  void StartServer(const std::string &Name) {
    std::string Log = Env("KOVA_NET_DIR") + "/pppoe-server-" + Name + ".log";
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      FILE *Out = std::freopen(Log.c_str(), "w", stdout);
      (void)Out;
      dup2(STDOUT_FILENO, STDERR_FILENO);
      std::string Pidfile = Env("KOVA_NET_DIR") + "/pppoe-server-" + Name + ".pid";
      std::string Bridge = Env("KOVA_NET_AC_BRIDGE");
      std::string Ac = Env("KOVA_NET_AC");
      // With -F the server does not detach, and ip replaces itself with the command, so Pid stays
      // the server's own and TearDown can signal it.
      execlp("ip", "ip", "netns", "exec", Ac.c_str(), "pppoe-server", "-F", "-I", Bridge.c_str(), "-S", "BIOS",
             "-C", Name.c_str(), "-L", "10.78.0.1", "-R", "10.78.0.100", "-N", "4", "-X", Pidfile.c_str(),
             static_cast<char *>(nullptr));
      // Reached only when the exec failed. _exit leaves without running the exit handlers and
      // stream flushes inherited from the test process.
      _exit(127);
    }
    Servers.push_back(Pid);
    // Its raw sockets are open once it has written its pid file.
    std::string Pidfile = Env("KOVA_NET_DIR") + "/pppoe-server-" + Name + ".pid";
    // Polls for up to 5 seconds, 50 turns of 100 ms. If the file never appears the test goes on
    // and fails later, at discovery.
    for (int K = 0; K < 50 && access(Pidfile.c_str(), F_OK) != 0; K++) {
      usleep(100000);
    }
    usleep(500000);
  }

  void Init() {
    // The copies below bring no terminating zero; the cleared structure supplies it.
    std::memset(&Config, 0, sizeof(Config));
    std::memcpy(Config.Login_Name, "kova", 4);
    std::memcpy(Config.Login_Password, "secret", 6);
    ASSERT_EQ(gNetPppoe.PPPOEInit(&gNetPppoe, Card->Handle(), &Context, &Config), EFI_SUCCESS);
  }
  bool Logged(const std::string &Text) {
    for (const std::string &T : M.Codes().DebugTexts()) {
      if (T == Text) {
        return true;
      }
    }
    return false;
  }
  // Lets time pass (paced by the wall clock) until the context's state is
  // State or Seconds passed.
  void RunUntilState(UINT16 State, double Seconds) {
    // Each turn advances 10 ms, so 10 seconds are at most 1000 turns. Running out of time is not
    // reported, so the caller checks the state afterwards.
    for (int K = 0; K < Seconds * 100 && Context->State != State; K++) {
      M.AdvanceBy(10 * sim::kTicksPerMillisecond);
    }
  }
  std::vector<Bytes> Discovery(uint8_t Code) {
    std::vector<Bytes> Out;
    for (const Bytes &F : ReadPcap(Pcap)) {
      // Twenty bytes cover both headers, which makes the fixed offsets used here and in Tag()
      // readable. 0x8863 is the discovery EtherType and byte 15 holds the PPPoE code.
      if (F.size() >= 20 && Be16(F, 12) == 0x8863 && F[15] == Code) {
        Out.push_back(F);
      }
    }
    return Out;
  }

  // Declared before Net, which is built on it, so that it is destroyed after Net.
  sim::Machine M;
  std::unique_ptr<sim::Network> Net;
  sim::NetworkCard *Card = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Handle = nullptr;
  PPPOE_CONFIG Config = {};
  PPPOE_CONTEXT *Context = nullptr;
  std::vector<pid_t> Servers;
  std::string Pcap;
};

TEST_F(PppoeServerTest, DiscoveryReachesASessionWhichTheConcentratorThenEnds) {
  StartServer("kova-ac");
  Init();
  EFI_STATUS Status = gNetPppoe.Discovery(&gNetPppoe, Context);
  // The PADT may follow the PADS before the wait looks.
  ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED) << Status;
  RunUntilState(kPppoeStatePadtReceived, 10);
  EXPECT_EQ(Context->State, kPppoeStatePadtReceived);
  EXPECT_EQ(Context->FailureCode, kPppoeFailDiscovery);
  // 0x8864 is the EtherType of the session stage, as against 0x8863 for discovery.
  EXPECT_EQ(Context->MnpConfig.ProtocolTypeFilter, 0x8864);

  auto Padi = Discovery(0x09), Pado = Discovery(0x07), Padr = Discovery(0x19), Pads = Discovery(0x65),
       Padt = Discovery(0xA7);
  // PADI and PADO may occur more than once, but a single PADR and a single PADS show that just one
  // session was asked for and granted.
  ASSERT_GE(Padi.size(), 1u);
  ASSERT_GE(Pado.size(), 1u);
  ASSERT_EQ(Padr.size(), 1u);
  ASSERT_EQ(Pads.size(), 1u);
  ASSERT_GE(Padt.size(), 1u);
  bool Found = false;
  const uint8_t Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(Padi[0].data(), Broadcast, 6), 0);
  EXPECT_EQ(Tag(Padi[0], 0x0101, &Found), Bytes({'B', 'I', 'O', 'S'}));
  // Tag 0x0103 is Host-Uniq, which the concentrator must echo. The PADI carries 1 in little-endian
  // order, the PADO returns it, and the PADR below carries 2.
  EXPECT_EQ(Tag(Padi[0], 0x0103, &Found), Bytes({1, 0, 0, 0}));
  EXPECT_EQ(Tag(Pado[0], 0x0102, &Found), Bytes({'k', 'o', 'v', 'a', '-', 'a', 'c'}));
  // The AC-Cookie means nothing to the client, which has to return it unchanged; the PADR's copy
  // is compared with this one below.
  Bytes Cookie = Tag(Pado[0], 0x0104, &Found);
  EXPECT_EQ(Cookie.size(), 20u);
  EXPECT_EQ(Tag(Pado[0], 0x0103, &Found), Bytes({1, 0, 0, 0}));
  // Bytes 0 to 5 are the destination and 6 to 11 the source, so the PADR must go to the sender of
  // the PADO.
  EXPECT_EQ(std::memcmp(Padr[0].data(), Pado[0].data() + 6, 6), 0);
  EXPECT_EQ(Tag(Padr[0], 0x0101, &Found), Bytes({'B', 'I', 'O', 'S'}));
  EXPECT_EQ(Tag(Padr[0], 0x0103, &Found), Bytes({2, 0, 0, 0}));
  EXPECT_EQ(Tag(Padr[0], 0x0104, &Found), Cookie);
  EXPECT_NE(Be16(Pads[0], 16), 0);
  // The PADT must name the session that the PADS opened, whose id was just checked to be nonzero.
  EXPECT_EQ(Be16(Padt[0], 16), Be16(Pads[0], 16));
  Tag(Padt[0], 0x0203, &Found);
  EXPECT_TRUE(Found) << "the PADT carries a Generic-Error";
  EXPECT_EQ(gNetPppoe.Stop(&gNetPppoe, Context), EFI_SUCCESS);

  // Nothing malformed on the wire.
  std::string Command = "tshark -r " + Pcap + " -Y _ws.malformed 2>/dev/null | wc -l";
  if (std::system("command -v tshark > /dev/null") == 0) {
    FILE *Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    // Starting at -1 keeps a failed read from passing as a count of zero.
    int Lines = -1;
    EXPECT_EQ(std::fscanf(Pipe, "%d", &Lines), 1);
    pclose(Pipe);
    EXPECT_EQ(Lines, 0);
  }
}

TEST_F(PppoeServerTest, WithTwoConcentratorsTheFirstOfferIsTaken) {
  StartServer("kova-ac-1");
  StartServer("kova-ac-2");
  Init();
  EFI_STATUS Status = gNetPppoe.Discovery(&gNetPppoe, Context);
  ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED) << Status;
  // The slower concentrator's offer may come after the session.
  for (int K = 0; K < 200 && Discovery(0x07).size() < 2; K++) {
    M.AdvanceBy(10 * sim::kTicksPerMillisecond);
  }
  auto Pado = Discovery(0x07);
  auto Padr = Discovery(0x19);
  ASSERT_EQ(Pado.size(), 2u);
  ASSERT_EQ(Padr.size(), 1u);
  EXPECT_EQ(std::memcmp(Padr[0].data(), Pado[0].data() + 6, 6), 0);
  EXPECT_TRUE(Logged("State Error: 2\n") || Logged("State Error: 3\n"));
  gNetPppoe.Stop(&gNetPppoe, Context);
}

// The simulator's bridge over KovaPppoeData carries DNS over the session
// of the crafted peer; with the record's session id bytes swapped its
// frames are no longer the session's and the lookup fails.
TEST_F(PppoeServerTest, TheBridgeBuildsItsFramesFromTheRecordAlone) {
  if (std::system("/usr/bin/python3 -c 'import scapy' 2> /dev/null") != 0 || access("/dev/net/tun", F_OK) != 0) {
    GTEST_SKIP() << "needs python3-scapy and a TUN device";
  }
  std::string Log = Env("KOVA_NET_DIR") + "/bridge-peer.log";
  pid_t Pid = fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    std::string Peer = std::string(KOVA_SOURCE_DIR) + "/tests/ppp/crafted_peer.py";
    std::string Ac = Env("KOVA_NET_AC"), Bridge = Env("KOVA_NET_AC_BRIDGE");
    execlp("ip", "ip", "netns", "exec", Ac.c_str(), "/usr/bin/python3", Peer.c_str(), Bridge.c_str(), "session",
           Log.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Listed with the servers so that TearDown stops the peer as well.
  Servers.push_back(Pid);
  // A fixed wait for the peer to come up, with no file polled as in StartServer.
  usleep(1500000);
  // Filled in here and not through Init(), because this peer is given a different password.
  std::memset(&Config, 0, sizeof(Config));
  std::memcpy(Config.Login_Name, "kova", 4);
  std::memcpy(Config.Login_Password, "kova-Pw-7731", 12);
  ASSERT_EQ(gNetPppoe.PPPOEInit(&gNetPppoe, Card->Handle(), &Context, &Config), EFI_SUCCESS);
  ASSERT_EQ(gNetPppoe.Discovery(&gNetPppoe, Context), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Station = {}, DnsServer = {};
  ASSERT_EQ(gNetPppoe.Session(&gNetPppoe, Context, &Station, &DnsServer), EFI_SUCCESS);
  EXPECT_EQ(sim::Ipv4Text(Station), "10.78.0.100");
  EXPECT_EQ(sim::Ipv4Text(DnsServer), "10.79.0.53");

  EFI_IPv4_ADDRESS Mask = {{255, 255, 255, 255}};
  // The addresses that Session returned reach the DNS client through gNetShared, and the lookup
  // leaves its answer in gNetShared.Remote.
  gNetShared.DnsServer = DnsServer;
  gNetShared.Station = Station;
  DNS_CONTEXT *Dns = nullptr;
  ASSERT_EQ(gNetDns.DNSInit(&gNetDns, &Dns, Mask), EFI_SUCCESS);
  ASSERT_EQ(gNetDns.DNSConnect(&gNetDns, Card->Handle(), nullptr, Dns), EFI_SUCCESS);
  ASSERT_EQ(gNetDns.GetIPbyName(&gNetDns, Dns, "update.test"), 0u);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "10.79.0.80");

  // LocateProtocol hands out the installed interface pointer itself, so the writes below change
  // the live record and not a copy.
  UINT8 *Record = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                             reinterpret_cast<VOID **>(&Record)),
            EFI_SUCCESS);
  // An id of 0x0001 becomes 0x0100, for example.
  std::swap(Record[kPppoeDataSessionId], Record[kPppoeDataSessionId + 1]);
  // Cleared so that the address from the first lookup cannot pass for a result of the second.
  gNetShared.Remote = {};
  EXPECT_NE(gNetDns.GetIPbyName(&gNetDns, Dns, "update.test"), 0u);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "0.0.0.0");
  // Puts the right id back before Stop ends the session.
  std::swap(Record[kPppoeDataSessionId], Record[kPppoeDataSessionId + 1]);
  EXPECT_EQ(gNetPppoe.Stop(&gNetPppoe, Context), EFI_SUCCESS);
  EXPECT_EQ(Record[kPppoeDataActive], 0);
}

}  // namespace
