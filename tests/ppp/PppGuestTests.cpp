// The PPPoE client against pppd and pppoe-server in the QEMU guest of
// tests/ppp/guest.py, whole sessions on the client namespace's card; pppd's
// debug log on the guest's console shows what it received and sent. Each
// test gives the guest its case's options first (no new boot).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Protocol/KovaPppoeData.h"
#include "sim/devices/Network.h"
#include "sim/Machine.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "update/net/DnsClient.h"
#include "update/net/NetInterfaces.h"
#include "update/net/Pppoe.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kAccount[] = "kova";
const char kPassword[] = "guest-secret";
constexpr double kSessionSeconds = 20;
constexpr double kLogSeconds = 5;
// pppd drops IP for about a second after IPCP opened: a lookup may take a
// retry through the resolver.
constexpr int kLookupTries = 3;
constexpr uint16_t kLcp = 0xC021;
constexpr uint16_t kPap = 0xC023;
constexpr uint16_t kChap = 0xC223;
constexpr uint8_t kLcpConfigureRequest = 1;
constexpr uint8_t kPapAuthenticateRequest = 1;
constexpr uint8_t kChapResponse = 2;
constexpr uint8_t kLcpEchoRequest = 9;
constexpr uint8_t kLcpEchoReply = 10;

std::string Env(const char *Name) {
  const char *Value = std::getenv(Name);
  return Value != nullptr ? Value : "";
}

// Lower case without leading zeros, the form pppd's log uses for identifiers and magic numbers: 10
// gives 0xa. Tests put the result into patterns and compare it with log text.
std::string Hex(UINT32 Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%x", Value);
  return Text;
}

// Python's MD5 of the bytes a hex text spells.
std::string HashlibMd5(const std::string &Hex) {
  // The text goes into the shell command unquoted, so it must be hex digits alone, two for each
  // byte. On an odd count fromhex raises and the answer is empty.
  std::string Command = "python3 -c 'import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest())' " + Hex;
  std::string Out;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Out;
  }
  char Buffer[64];
  while (std::fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    Out += Buffer;
  }
  pclose(Pipe);
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) {
    Out.pop_back();
  }
  return Out;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The control socket of guest.py and the guest's serial log.
class Guest {
 public:
  // The path has to be shorter than sun_path, so that the zeroed Address leaves a terminator after
  // the copied bytes. On failure m_socket keeps what socket() gave, and the destructor closes it
  // when it is a descriptor.
  bool Connect() {
    m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    std::string Path = Env("KOVA_PPP_GUEST");
    if (m_socket < 0 || Path.empty() || Path.size() >= sizeof(Address.sun_path)) {
      return false;
    }
    std::memcpy(Address.sun_path, Path.data(), Path.size());
    return connect(m_socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0;
  }
  ~Guest() {
    if (m_socket >= 0) {
      close(m_socket);
    }
  }

  // Starts the concentrator with a case's options (guest.py's keys);
  // answers the log line where the case begins, or -1.
  long Configure(const std::string &Options) { return Number(Request("configure " + Options)); }
  // Runs one line of shell text in the guest; answers its status, or -1.
  long Shell(const std::string &Text) { return Number(Request("shell " + Text)); }

  std::vector<std::string> Lines(long Mark) const {
    std::ifstream In(Env("KOVA_PPP_GUEST_LOG"), std::ios::binary);
    std::vector<std::string> Out;
    std::string Line;
    long K = 0;
    while (std::getline(In, Line)) {
      if (K++ < Mark) {
        continue;
      }
      Line.erase(std::remove(Line.begin(), Line.end(), '\r'), Line.end());
      Out.push_back(Line);
    }
    return Out;
  }
  // The log lines from Mark on that match the pattern.
  std::vector<std::string> Matching(const std::string &Pattern, long Mark) const {
    // The pattern is searched for anywhere in the line, not matched against the whole of it, so a
    // caller escapes the brackets pppd prints around packets.
    std::regex Expression(Pattern);
    std::vector<std::string> Out;
    for (const std::string &Line : Lines(Mark)) {
      if (std::regex_search(Line, Expression)) {
        Out.push_back(Line);
      }
    }
    return Out;
  }
  // Waits until a line from Mark on matches; answers it or "".
  std::string WaitFor(const std::string &Pattern, long Mark, double Seconds = kLogSeconds) const {
    // The deadline is looked at after a search, so the log is searched at least once even with
    // zero seconds. Each round reads the log again, which picks up lines added since.
    double End = Now() + Seconds;
    for (;;) {
      std::vector<std::string> Found = Matching(Pattern, Mark);
      if (!Found.empty()) {
        return Found.front();
      }
      if (Now() >= End) {
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::string Log(long Mark) const {
    std::string Out;
    for (const std::string &Line : Lines(Mark)) {
      Out += Line + "\n";
    }
    return Out;
  }

 private:
  // One line out, one line back. Reading byte by byte takes nothing beyond the reply's newline, so
  // the next request starts clear. A failed write, or a connection closed before a reply, gives an
  // empty string, which Number turns into -1.
  std::string Request(const std::string &Line) {
    std::string Out = Line + "\n";
    if (write(m_socket, Out.data(), Out.size()) != static_cast<ssize_t>(Out.size())) {
      return "";
    }
    std::string Reply;
    char C;
    while (read(m_socket, &C, 1) == 1 && C != '\n') {
      Reply += C;
    }
    return Reply;
  }
  // "ok 42" gives 42. The prefix has to stand at position 0; a reply without it gives -1, the
  // value Configure and Shell report as failure.
  static long Number(const std::string &Reply) {
    return Reply.rfind("ok ", 0) == 0 ? std::strtol(Reply.c_str() + 3, nullptr, 10) : -1;
  }
  int m_socket = -1;
};

// The client's frames from the card's pcap: time and bytes.
struct CapturedFrame {
  double At;
  Bytes Data;
};

// Skips the 24-byte file header, then reads records of four 32-bit words in host byte order:
// seconds, microseconds, bytes captured and bytes on the wire. Words 5, 250000, 60, 60 make a
// frame of 60 bytes at 5.25. A record cut short ends the list without being added.
std::vector<CapturedFrame> ReadPcap(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<CapturedFrame> Out;
  char Header[24];
  if (!In.read(Header, sizeof(Header))) {
    return Out;
  }
  for (;;) {
    uint32_t Record[4];
    if (!In.read(reinterpret_cast<char *>(Record), sizeof(Record))) {
      break;
    }
    CapturedFrame F;
    F.At = Record[0] + Record[1] / 1e6;
    F.Data.resize(Record[2]);
    if (!In.read(reinterpret_cast<char *>(F.Data.data()), Record[2])) {
      break;
    }
    Out.push_back(std::move(F));
  }
  return Out;
}

// Each test gets its own machine, card and pcap file. Configure sets Mark, from where the log is
// searched; Connect or its separate steps then run the client, and what pppd logged and the card
// captured is compared with the client's state.
class PppGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KOVA_PPP_GUEST").empty()) {
      // GTEST_SKIP returns from SetUp, so outside guest.py nothing below runs and the test body is
      // not entered; Net and Context stay null, which TearDown allows for.
      GTEST_SKIP() << "run by tests/ppp/guest.py";
    }
    ASSERT_TRUE(G.Connect());
    Pcap = Env("KOVA_NET_DIR") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
    sim::NetworkOptions Options;
    Options.PcapFile = Pcap;
    Net = std::make_unique<sim::Network>(M, Options);
    Card = Net->AddCard({Env("KOVA_NET_CARD")});
    ASSERT_NE(Card, nullptr);
    Image = M.Images().CoreImage();
    ASSERT_EQ(InstallNetworkProtocols(Image, &Handle), EFI_SUCCESS);
    std::sscanf(Env("KOVA_PPP_GUEST_MAC").c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &GuestMac[0], &GuestMac[1],
                &GuestMac[2], &GuestMac[3], &GuestMac[4], &GuestMac[5]);
  }
  void TearDown() override {
    if (HasFailure() && Mark >= 0) {
      std::printf("the guest's log of the case:\n%s", G.Log(Mark).c_str());
    }
    // Stop comes before RemoveCards because the context was set up on the card's handle. Stop
    // clears Context, so a session the test has stopped itself is not stopped twice.
    if (Context != nullptr) {
      Stop();
    }
    if (Net) {
      Net->RemoveCards();
    }
  }

  void Configure(const std::string &Options) {
    // A second Configure in a test moves Mark on, so later searches leave out the earlier
    // session's lines.
    Mark = G.Configure(Options);
    ASSERT_GE(Mark, 0) << Options;
  }
  void Init(const std::string &Account = kAccount, const std::string &Password = kPassword) {
    // memcpy brings no terminators; the zeroed fields supply them after the text. The zeroing also
    // removes what a longer account or password of an earlier Init left behind.
    std::memset(&Config, 0, sizeof(Config));
    std::memcpy(Config.Login_Name, Account.data(), Account.size());
    std::memcpy(Config.Login_Password, Password.data(), Password.size());
    ASSERT_EQ(gNetPppoe.PPPOEInit(&gNetPppoe, Card->Handle(), &Context, &Config), EFI_SUCCESS);
  }
  EFI_STATUS Discovery() { return gNetPppoe.Discovery(&gNetPppoe, Context); }
  EFI_STATUS Session() { return gNetPppoe.Session(&gNetPppoe, Context, &Station, &Dns); }
  EFI_STATUS Stop() {
    EFI_STATUS Status = gNetPppoe.Stop(&gNetPppoe, Context);
    // The pointer is dropped even when Stop reports an error. What a test needs from Context, such
    // as the session id, it has to read before this.
    Context = nullptr;
    return Status;
  }
  // Init, Discovery and Session; answers Session's status and times it.
  EFI_STATUS Connect(const std::string &A = kAccount, const std::string &P = kPassword) {
    Account = A;
    Password = P;
    Init(A, P);
    double Start = Now();
    EFI_STATUS Status = Discovery();
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function with a
    // result can't use. The explicit test below ends the attempt before Session; Seconds then
    // keeps its old value.
    EXPECT_EQ(Status, EFI_SUCCESS);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    Status = Session();
    Seconds = Now() - Start;
    return Status;
  }
  void Run(double S) { M.AdvanceBy(static_cast<sim::Ticks>(S * sim::kTicksPerSecond)); }
  LCP_SERVICE *Lcp() { return PppLcp(Context->PppList); }
  bool StationInPool() const {
    return Station.Addr[0] == 10 && Station.Addr[1] == 78 && Station.Addr[2] == 0 && Station.Addr[3] >= 100 &&
           Station.Addr[3] <= 103;
  }
  // The PPP packets of a protocol and code that a MAC sent, from the pcap.
  std::vector<CapturedFrame> PppFrames(const uint8_t *Source, uint16_t Protocol, uint8_t Code) {
    std::vector<CapturedFrame> Out;
    for (CapturedFrame &F : ReadPcap(Pcap)) {
      // The offsets count from the Ethernet header: source at 6, EtherType at 12 (0x8864, a
      // session frame), PPP protocol at 20, code at 22, identifier at 23. The 26 bytes are 14 + 6
      // + 2 and the packet's own 4-byte header, so callers may read up to byte 25 without a size
      // check.
      if (F.Data.size() >= 26 && std::memcmp(F.Data.data() + 6, Source, 6) == 0 && F.Data[12] == 0x88 &&
          F.Data[13] == 0x64 && F.Data[20] == (Protocol >> 8) && F.Data[21] == (Protocol & 0xFF) &&
          F.Data[22] == Code) {
        Out.push_back(F);
      }
    }
    return Out;
  }
  std::vector<CapturedFrame> LcpFrames(const uint8_t *Source, uint8_t Code) { return PppFrames(Source, kLcp, Code); }

  // Declared before Net, which is built on it: members are destroyed in reverse order, so the
  // network goes first.
  sim::Machine M;
  Guest G;
  std::unique_ptr<sim::Network> Net;
  sim::NetworkCard *Card = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Handle = nullptr;
  PPPOE_CONFIG Config = {};
  PPPOE_CONTEXT *Context = nullptr;
  EFI_IPv4_ADDRESS Station = {};
  EFI_IPv4_ADDRESS Dns = {};
  uint8_t GuestMac[6] = {};
  std::string Pcap;
  std::string Account = kAccount;
  std::string Password = kPassword;
  long Mark = -1;
  double Seconds = 0;
};

TEST_F(PppGuestTest, APapSessionGetsItsAddressAndDnsServerAndPublishesTheRecord) {
  Configure(std::string("auth=pap account=") + kAccount + " secret=" + kPassword);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  std::printf("from the first PADI to IPCP Opened: %.1f s\n", Seconds);
  EXPECT_LT(Seconds, kSessionSeconds);
  EXPECT_TRUE(StationInPool()) << sim::Ipv4Text(Station);
  EXPECT_EQ(sim::Ipv4Text(Dns), "10.79.0.53");

  // LCP: the first request is exactly MRU 1492 and the stored magic number;
  // pppd misses the one sent at once after the PADS and acknowledges the
  // one the restart timer sends 3 seconds later.
  std::string Magic = Hex(Lcp()->Own.MagicNumber);
  std::vector<CapturedFrame> Requests = LcpFrames(Card->Mac(), kLcpConfigureRequest);
  ASSERT_GE(Requests.size(), 1u);
  // Bytes 20 to 35 are the protocol and a 14-byte packet: code 1, identifier 1, length 14, then
  // option 1 with 0x05D4 (5 * 256 + 212 = 1492) and option 5 with the magic number, high byte
  // first. A further option would change the length and fail this.
  EXPECT_EQ(Bytes(Requests[0].Data.begin() + 20, Requests[0].Data.begin() + 36),
            (Bytes{0xC0, 0x21, 1, 1, 0, 14, 1, 4, 0x05, 0xD4, 5, 6,
                   static_cast<uint8_t>(Lcp()->Own.MagicNumber >> 24), static_cast<uint8_t>(Lcp()->Own.MagicNumber >> 16),
                   static_cast<uint8_t>(Lcp()->Own.MagicNumber >> 8), static_cast<uint8_t>(Lcp()->Own.MagicNumber)}))
      << "the first request carries identifier " << int(Requests[0].Data[23]);
  // The first request pppd heard is acknowledged; when it missed the
  // first, the next left 3 seconds later.
  std::string Heard = G.WaitFor("rcvd \\[LCP ConfReq id=0x[0-9a-f]+ <mru 1492> <magic " + Magic + ">\\]", Mark);
  std::smatch Id;
  ASSERT_TRUE(std::regex_search(Heard, Id, std::regex("id=(0x[0-9a-f]+)"))) << G.Log(Mark);
  EXPECT_FALSE(G.WaitFor("sent \\[LCP ConfAck id=" + Id[1].str() + " <mru 1492> <magic " + Magic + ">\\]", Mark).empty());
  // Id[1] is text from the log, so the frame's identifier is compared in Hex's form. When they
  // differ, pppd heard a later request, and it has to be the second one.
  if (Id[1].str() != Hex(Requests[0].Data[23])) {
    ASSERT_GE(Requests.size(), 2u);
    EXPECT_EQ(Id[1].str(), Hex(Requests[1].Data[23]));
    // Virtual time may lag the wall clock a little.
    EXPECT_NEAR(Requests[1].At - Requests[0].At, 3.0, 1.0);
  }
  std::printf("pppd %s the request sent at once after the PADS\n",
              Id[1].str() == Hex(Requests[0].Data[23]) ? "heard" : "missed");

  // PAP: code 1, the identifier after the last LCP request's, the account
  // and the password with their length bytes.
  std::vector<CapturedFrame> Pap = PppFrames(Card->Mac(), kPap, kPapAuthenticateRequest);
  ASSERT_GE(Pap.size(), 1u);
  // For these credentials the body is 4, kova, 12, guest-secret: 1 + 4 + 1 + 12 = 18 bytes. Length
  // adds the 4-byte header and is 22, so the body lies in frame bytes 26 to 43.
  Bytes Body = {static_cast<uint8_t>(sizeof(kAccount) - 1)};
  Body.insert(Body.end(), kAccount, kAccount + sizeof(kAccount) - 1);
  Body.push_back(static_cast<uint8_t>(sizeof(kPassword) - 1));
  Body.insert(Body.end(), kPassword, kPassword + sizeof(kPassword) - 1);
  size_t Length = 4 + Body.size();
  EXPECT_EQ(Bytes(Pap[0].Data.begin() + 24, Pap[0].Data.begin() + 26),
            (Bytes{static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length)}));
  EXPECT_EQ(Bytes(Pap[0].Data.begin() + 26, Pap[0].Data.begin() + 22 + Length), Body);
  EXPECT_EQ(Pap[0].Data[23], static_cast<uint8_t>(Requests.back().Data[23] + 1));
  // pppd's log hides the password, so its bytes are checked in the pcap above and here just the
  // account.
  EXPECT_FALSE(G.WaitFor(std::string("rcvd \\[PAP AuthReq id=0x[0-9a-f]+ user=\"") + kAccount +
                         "\" password=<hidden>\\]", Mark).empty());
  EXPECT_FALSE(G.WaitFor(std::string("PAP peer authentication succeeded for ") + kAccount, Mark).empty());

  // IPCP: 22 bytes of zero addresses, pppd's Nak taken, VJ rejected alone.
  EXPECT_FALSE(G.WaitFor("rcvd \\[IPCP ConfReq id=0x[0-9a-f]+ <addr 0.0.0.0> <ms-dns1 0.0.0.0> <ms-dns2 0.0.0.0>\\]",
                         Mark).empty());
  EXPECT_FALSE(G.WaitFor("sent \\[IPCP ConfNak id=0x[0-9a-f]+ <addr " + sim::Ipv4Text(Station) + "> <ms-dns1 10.79.0.53>",
                         Mark).empty());
  EXPECT_FALSE(G.WaitFor("rcvd \\[IPCP ConfReq id=0x[0-9a-f]+ <addr " + sim::Ipv4Text(Station) + "> <ms-dns1 10.79.0.53>",
                         Mark).empty());
  EXPECT_FALSE(G.WaitFor("rcvd \\[IPCP ConfRej id=0x1 <compress VJ 0f 01>\\]", Mark).empty());
  EXPECT_FALSE(G.WaitFor("rcvd \\[IPCP ConfAck id=0x2 <addr 10.78.0.1>\\]", Mark).empty());

  // The record: active, the card's MAC, the guest's, then the session.
  PPPOE_SESSION_DATA *Data = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                             reinterpret_cast<VOID **>(&Data)),
            EFI_SUCCESS);
  const auto *R = reinterpret_cast<const uint8_t *>(Data);
  Bytes Expected = {1};
  Expected.insert(Expected.end(), Card->Mac(), Card->Mac() + 6);
  Expected.insert(Expected.end(), GuestMac, GuestMac + 6);
  // Behind the 13 bytes of flag and addresses these 9 make 22. The EtherType 0x8864 and the PPP
  // protocol 0x0021 stand low byte first, while the session id keeps the order of the wire, high
  // byte first.
  Bytes Tail = {0x00, 0x64, 0x88, 0x11, 0x00, Context->Peer->SessionId[0], Context->Peer->SessionId[1], 0x21, 0x00};
  Expected.insert(Expected.end(), Tail.begin(), Tail.end());
  EXPECT_EQ(Bytes(R, R + kPppoeDataSize), Expected);
  // Taken now because Stop clears Context. Bytes 0x01 and 0x02 would give 258, and the server's
  // log is searched for that decimal form.
  unsigned Session = (Context->Peer->SessionId[0] << 8) | Context->Peer->SessionId[1];
  EXPECT_FALSE(G.WaitFor("Session " + std::to_string(Session) + " created for client", Mark).empty());

  // Stop: a PADT, which ends pppd's session; the record inactive.
  EXPECT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(R[0], 0);
  EXPECT_FALSE(G.WaitFor("Session " + std::to_string(Session) + " closed for client", Mark).empty());
  EXPECT_FALSE(G.WaitFor("Connection terminated", Mark).empty());
}

// Takes the challenge and the response from pppd's log, works the digest out again with Python
// rather than the project's own MD5 code, and then checks the response's layout in the pcap.
TEST_F(PppGuestTest, AChapSessionAnswersTheChallengeWithTheAccountsName) {
  Configure(std::string("auth=chap account=") + kAccount + " secret=" + kPassword);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_TRUE(StationInPool()) << sim::Ipv4Text(Station);
  EXPECT_EQ(sim::Ipv4Text(Dns), "10.79.0.53");
  std::string Challenge = G.WaitFor("sent \\[CHAP Challenge id=(0x[0-9a-f]+)", Mark);
  std::smatch Id;
  ASSERT_TRUE(std::regex_search(Challenge, Id, std::regex("id=(0x[0-9a-f]+)"))) << Challenge;
  std::string Response =
      G.WaitFor("rcvd \\[CHAP Response id=" + Id[1].str() + " <[0-9a-f]{32}>, name = \"" + kAccount + "\"\\]", Mark);
  ASSERT_FALSE(Response.empty()) << G.Log(Mark);
  // The digest of identifier, secret and challenge value, by hashlib.
  std::smatch Value, Digest;
  ASSERT_TRUE(std::regex_search(Challenge, Value, std::regex("<([0-9a-f]+)>")));
  ASSERT_TRUE(std::regex_search(Response, Digest, std::regex("<([0-9a-f]+)>")));
  // Without its 0x the identifier may be one digit, and fromhex needs two for a byte: 0x5 becomes
  // 05. The secret's characters follow as two digits each, g as 67, then the challenge value as
  // logged.
  std::string Input = Id[1].str().substr(2);
  if (Input.size() == 1) {
    Input = "0" + Input;
  }
  for (const char *C = kPassword; *C != 0; C++) {
    char Byte[3];
    std::snprintf(Byte, sizeof(Byte), "%02x", static_cast<unsigned char>(*C));
    Input += Byte;
  }
  Input += Value[1].str();
  EXPECT_EQ(Digest[1].str(), HashlibMd5(Input));
  // Length 21 + the account's, Value-Size 16, the account as the name.
  std::vector<CapturedFrame> Responses = PppFrames(Card->Mac(), kChap, kChapResponse);
  ASSERT_EQ(Responses.size(), 1u);
  // 21 is the 4-byte header, the size byte and 16 digest bytes; with the 4 of the account the
  // packet is 25 long. The name therefore starts at 26 + 1 + 16 = 43 and ends before 22 + 25 = 47.
  size_t Length = 21 + sizeof(kAccount) - 1;
  const Bytes &R = Responses[0].Data;
  EXPECT_EQ((R[24] << 8) | R[25], static_cast<int>(Length));
  EXPECT_EQ(Hex(R[23]), Id[1].str());
  EXPECT_EQ(R[26], 16);
  EXPECT_EQ(std::string(R.begin() + 43, R.begin() + 22 + Length), kAccount);
  // The space after the identifier keeps 0x1 from matching 0x12.
  EXPECT_FALSE(G.WaitFor("sent \\[CHAP Success id=" + Id[1].str() + " ", Mark).empty());
}

// Discovery succeeds here and Session brings the refusal, so Connect gives Session's status.
// Context stays set after the failure, which lets the test read FailureCode; TearDown stops it.
TEST_F(PppGuestTest, AWrongPapPasswordIsRefused) {
  Configure(std::string("auth=pap account=") + kAccount + " secret=" + kPassword);
  EXPECT_EQ(Connect(kAccount, "not-the-secret"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Context->FailureCode, kPppoeFailPap);
  EXPECT_FALSE(G.WaitFor(std::string("PAP peer authentication failed for ") + kAccount, Mark).empty());
}

TEST_F(PppGuestTest, AWrongChapSecretIsRefused) {
  Configure(std::string("auth=chap account=") + kAccount + " secret=" + kPassword);
  EXPECT_EQ(Connect(kAccount, "not-the-secret"), EFI_INVALID_PARAMETER);
  // A code of its own tells this refusal from the PAP one, as both come back with the same status.
  EXPECT_EQ(Context->FailureCode, kPppoeFailChap);
  EXPECT_FALSE(G.WaitFor(std::string("Peer ") + kAccount + " failed CHAP authentication", Mark).empty());
  EXPECT_FALSE(G.WaitFor("sent \\[CHAP Failure id=", Mark).empty());
}

TEST_F(PppGuestTest, AFortyCharacterAccountAndPasswordReachPppdWhole) {
  const std::string LongAccount = "kova-account-of-forty-characters-0123456";
  const std::string LongPassword = "kova-password-of-forty-characters-012345";
  ASSERT_EQ(LongAccount.size(), 40u);
  ASSERT_EQ(LongPassword.size(), 40u);
  Configure("auth=pap account=" + LongAccount + " secret=" + LongPassword);
  ASSERT_EQ(Connect(LongAccount, LongPassword), EFI_SUCCESS);
  EXPECT_FALSE(G.WaitFor("PAP peer authentication succeeded for " + LongAccount, Mark).empty());
}

TEST_F(PppGuestTest, APeerThatAsksForNoAuthenticationGoesFromLcpStraightToIpcp) {
  // First a PAP session, then one without authentication, in one boot.
  Configure(std::string("auth=pap account=") + kAccount + " secret=" + kPassword);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  // Moves Mark past the PAP session; without it the search for PAP or CHAP below would find the
  // first session's lines.
  Configure("auth=none");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(gPppChosenAuthentication, kPppAuthNone);
  EXPECT_TRUE(G.Matching("PAP|CHAP", Mark).empty()) << G.Log(Mark);
  EXPECT_FALSE(G.WaitFor("rcvd \\[IPCP ConfReq id=0x[0-9a-f]+ <addr 0.0.0.0> <ms-dns1 0.0.0.0> <ms-dns2 0.0.0.0>\\]",
                         Mark).empty());
  // The record stays one instance across the sessions.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(M.BootServices()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                                 &Count, &Handles),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  M.BootServices()->FreePool(Handles);
}

TEST_F(PppGuestTest, EchoRepliesCarryTheRequestsIdentifiersAndOurMagicNumber) {
  Configure("auth=none lcp_echo_interval=1");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // Ten virtual seconds at one echo a second allow about ten requests; the check below asks for 8,
  // which leaves room at the start and the end.
  Run(10);
  UINT32 Magic = Lcp()->Own.MagicNumber;
  // pppd logs the echo packets only until the network phase: the one it
  // sends as LCP opens, and our reply.
  std::string Request = G.WaitFor("sent \\[LCP EchoReq id=0x[0-9a-f]+", Mark);
  std::smatch Id;
  ASSERT_TRUE(std::regex_search(Request, Id, std::regex("id=(0x[0-9a-f]+)"))) << G.Log(Mark);
  EXPECT_FALSE(G.WaitFor("rcvd \\[LCP EchoRep id=" + Id[1].str() + " magic=" + Hex(Magic) + "\\]", Mark).empty());
  // The later ones are in the pcap: each request answered with its
  // identifier and our magic number, most significant byte first.
  std::vector<CapturedFrame> Requests = LcpFrames(GuestMac, kLcpEchoRequest);
  std::vector<CapturedFrame> Replies = LcpFrames(Card->Mac(), kLcpEchoReply);
  EXPECT_GE(Requests.size(), 8u);
  // Fatal, because the loop reads both lists with one index and pairs them by order.
  ASSERT_EQ(Replies.size(), Requests.size());
  for (size_t K = 0; K < Replies.size(); K++) {
    EXPECT_EQ(Replies[K].Data[23], Requests[K].Data[23]) << K;
    EXPECT_EQ(Bytes(Replies[K].Data.begin() + 26, Replies[K].Data.begin() + 30),
              (Bytes{static_cast<uint8_t>(Magic >> 24), static_cast<uint8_t>(Magic >> 16),
                     static_cast<uint8_t>(Magic >> 8), static_cast<uint8_t>(Magic)}))
        << K;
  }
  // The link stayed up.
  EXPECT_TRUE(G.Matching("No response to|Connection terminated", Mark).empty()) << G.Log(Mark);
  EXPECT_EQ(Context->State, kPppoeStateSession);
}

// The simulator's bridge carries DNS over the session to the server
// namespace; with the record's session id bytes swapped its frames are no
// longer the session's and the lookup fails.
TEST_F(PppGuestTest, DnsOverTheSessionResolvesUntilTheRecordIsWrong) {
  Configure(std::string("auth=pap account=") + kAccount + " secret=" + kPassword);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Mask = {{255, 255, 255, 255}};
  gNetShared.DnsServer = Dns;
  gNetShared.Station = Station;
  DNS_CONTEXT *Resolver = nullptr;
  ASSERT_EQ(gNetDns.DNSInit(&gNetDns, &Resolver, Mask), EFI_SUCCESS);
  ASSERT_EQ(gNetDns.DNSConnect(&gNetDns, Card->Handle(), nullptr, Resolver), EFI_SUCCESS);
  EFI_STATUS Found = EFI_NOT_FOUND;
  for (int K = 0; K < kLookupTries && Found != EFI_SUCCESS; K++) {
    Found = gNetDns.GetIPbyName(&gNetDns, Resolver, "update.test");
  }
  ASSERT_EQ(Found, EFI_SUCCESS);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "10.79.0.80");

  UINT8 *Record = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                             reinterpret_cast<VOID **>(&Record)),
            EFI_SUCCESS);
  // An id of 1, bytes 00 01, becomes 01 00, which is 256. The change is made in the installed
  // record itself, which the bridge goes by.
  std::swap(Record[kPppoeDataSessionId], Record[kPppoeDataSessionId + 1]);
  // Cleared so that the address of the first lookup can't pass for an answer to the second.
  gNetShared.Remote = {};
  EXPECT_NE(gNetDns.GetIPbyName(&gNetDns, Resolver, "update.test"), EFI_SUCCESS);
  EXPECT_EQ(sim::Ipv4Text(gNetShared.Remote), "0.0.0.0");
  std::swap(Record[kPppoeDataSessionId], Record[kPppoeDataSessionId + 1]);
}

TEST_F(PppGuestTest, CcpAndIpv6cpGetProtocolRejects) {
  Configure("auth=none ccp=on ipv6=on");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // The two bytes after the identifier are the protocol refused: 80 fd is CCP, and 80 57 in the
  // next check is IPv6CP.
  EXPECT_FALSE(G.WaitFor("rcvd \\[LCP ProtRej id=0x[0-9a-f]+ 80 fd", Mark).empty()) << G.Log(Mark);
  EXPECT_FALSE(G.WaitFor("rcvd \\[LCP ProtRej id=0x[0-9a-f]+ 80 57", Mark).empty()) << G.Log(Mark);
}

TEST_F(PppGuestTest, PppdStoppedInTheMiddleOfTheSessionEndsItUnsupported) {
  Configure(std::string("auth=pap account=") + kAccount + " secret=" + kPassword);
  // The steps run one by one instead of through Connect, because the stopping thread has to start
  // between Discovery and Session.
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  // The concentrator stopped while LCP negotiates: it ends its sessions
  // with a PADT.
  std::thread Stopper([] {
    // Session holds the test's own thread, so the stop comes from this one, 1.5 seconds of real
    // time after it starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A connection of its own, so its request and reply do not mix with those of G.
    Guest Other;
    if (Other.Connect()) {
      Other.Shell("kova-ac-stop");
    }
  });
  double Start = Now();
  EFI_STATUS Status = Session();
  // Joined before the checks: a thread destroyed while still joinable ends the process.
  Stopper.join();
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_LT(Now() - Start, 15.0);
  size_t Padts = 0;
  for (const CapturedFrame &F : ReadPcap(Pcap)) {
    // 20 bytes cover the Ethernet and PPPoE headers. 0x8863 marks a discovery frame and 0xA7 at
    // byte 15 a PADT; the source address leaves out a PADT from the client.
    if (F.Data.size() >= 20 && std::memcmp(F.Data.data() + 6, GuestMac, 6) == 0 && F.Data[12] == 0x88 &&
        F.Data[13] == 0x63 && F.Data[15] == 0xA7) {
      Padts++;
    }
  }
  EXPECT_GE(Padts, 1u);
}

}  // namespace
