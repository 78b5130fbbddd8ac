// The PPPoE client against a concentrator and PPP peer inside the test,
// on an in-process card in virtual time: exact timing of the resends and
// the frames that real peers never send.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Library/HashLib.h"
#include "platform/Protocol/InternetUpdateStandIn.h"
#include "platform/Protocol/KovaPppoeData.h"
#include "sim/devices/Network.h"
#include "sim/Machine.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "tests/ppp/PppoePeer.h"
#include "update/InternetUpdateStandIn.h"
#include "update/net/NetInterfaces.h"
#include "update/net/Pppoe.h"

namespace {

using ppptest::Bytes;
using ppptest::Concat;
using ppptest::EthernetFrame;
using ppptest::kAcMac;
using ppptest::kOtherMac;
using ppptest::PppPacket;
using ppptest::PutTag;
using ppptest::SentFrame;
using ppptest::TagOf;
using ppptest::Text;

// PPP protocol numbers as they stand in the first two bytes of a session frame's payload, where
// SentFrame::Protocol reads them (bytes 20 and 21 of the frame).
constexpr uint16_t kLcp = 0xC021;
constexpr uint16_t kPap = 0xC023;
constexpr uint16_t kChap = 0xC223;
constexpr uint16_t kIpcp = 0x8021;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

double Seconds(sim::Ticks T) { return sim::ToSeconds(T); }

class PppoePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::NetworkOptions Options;
    Options.Paced = false;
    Net = std::make_unique<sim::Network>(M, Options);
    // The callback captures the fixture, not the peer, so it still reaches P after a test has
    // assigned a new Peer to it. Card and ClientMac are lost in such an assignment and must be set
    // again, as they are here.
    Card = Net->AddPeerCard({"peer0"}, [this](const uint8_t *Data, size_t Length) { P.OnFrame(Data, Length); });
    ASSERT_NE(Card, nullptr);
    P.Card = Card;
    std::memcpy(P.ClientMac, Card->Mac(), 6);
    Image = M.Images().CoreImage();
    ASSERT_EQ(InstallNetworkProtocols(Image, &Handle), EFI_SUCCESS);
  }
  void TearDown() override {
    if (HasFailure()) {
      // What the client sent, for the failure's reader.
      for (const SentFrame &F : P.Sent) {
        std::printf("%9.3f s  %04x code %02x", Seconds(F.At), F.EtherType(), F.Code());
        // The PPP accessors read bytes 20 to 25, which a short discovery frame need not have, so
        // they are used for session frames alone.
        if (F.EtherType() == 0x8864) {
          std::printf("  %04x code %u id %u length %u", F.Protocol(), F.PppCode(), F.PppId(), F.PppLength());
        }
        std::printf("\n");
      }
    }
    Net->RemoveCards();
  }

  // Clearing Config first zero-fills whatever the names leave free and removes a longer name from
  // an earlier call. The copies take the full string length, so a caller must pass names that fit
  // the fields; the longest used here is 40 characters.
  void Init(const std::string &Account = "kova", const std::string &Password = "secret") {
    std::memset(&Config, 0, sizeof(Config));
    std::memcpy(Config.Login_Name, Account.data(), Account.size());
    std::memcpy(Config.Login_Password, Password.data(), Password.size());
    ASSERT_EQ(gNetPppoe.PPPOEInit(&gNetPppoe, Card->Handle(), &Context, &Config), EFI_SUCCESS);
  }
  EFI_STATUS Discovery() { return gNetPppoe.Discovery(&gNetPppoe, Context); }
  EFI_STATUS Session() { return gNetPppoe.Session(&gNetPppoe, Context, &Station, &Dns); }
  EFI_STATUS Stop() { return gNetPppoe.Stop(&gNetPppoe, Context); }

  // Compares whole texts, so the expected string must include the closing newline.
  bool Logged(const std::string &Text) {
    for (const std::string &T : M.Codes().DebugTexts()) {
      if (T == Text) {
        return true;
      }
    }
    return false;
  }
  bool LoggedAnywhere(const std::string &Part) {
    for (const std::string &T : M.Codes().DebugTexts()) {
      if (T.find(Part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Lets virtual time pass with the network served.
  void Run(double Seconds) { M.AdvanceBy(static_cast<sim::Ticks>(Seconds * sim::kTicksPerSecond)); }
  // Both look the service up through Context at each call, so they follow the context of the
  // latest Init and must not be used before it.
  LCP_SERVICE *Lcp() { return PppLcp(Context->PppList); }
  IPCP_SERVICE *Ipcp() { return PppIpcp(Context->PppList); }

  // M comes first because P and Net are built on it. Members are destroyed in reverse order, so
  // the machine outlives both of them.
  sim::Machine M;
  ppptest::Peer P{M};
  std::unique_ptr<sim::Network> Net;
  sim::NetworkCard *Card = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Handle = nullptr;
  PPPOE_CONFIG Config = {};
  PPPOE_CONTEXT *Context = nullptr;
  EFI_IPv4_ADDRESS Station = {};
  EFI_IPv4_ADDRESS Dns = {};
};

//
// Discovery.
//

TEST_F(PppoePeerTest, WithoutAConcentratorSixPadisLeaveHalfASecondApart) {
  P.B.AnswerPadi = false;
  Init();
  EXPECT_EQ(Discovery(), EFI_UNSUPPORTED);
  auto Padis = P.Frames(0x8863, 0x09);
  ASSERT_EQ(Padis.size(), 6u);
  // Checks the four gaps from the second PADI on, which are exact. The gap between the first two
  // may be shorter than half a second, so it only gets an upper bound below.
  for (size_t K = 1; K + 1 < Padis.size(); K++) {
    EXPECT_NEAR(Seconds(Padis[K + 1].At - Padis[K].At), 0.5, 1e-6) << K;
  }
  EXPECT_LE(Seconds(Padis[1].At - Padis[0].At), 0.5);
  // The wait let the clock run to the sixth tick.
  EXPECT_NEAR(Seconds(M.Now() - Padis[5].At), 0.5, 0.01);
  for (size_t K = 0; K < Padis.size(); K++) {
    EXPECT_EQ(std::memcmp(Padis[K].Data.data(), kBroadcastMac, 6), 0);
    EXPECT_EQ(TagOf(Padis[K], 0x0101), Text("BIOS"));
    // Host-Uniq is a four-byte counter with the low byte first: the first PADI carries {1, 0, 0,
    // 0} and the sixth {6, 0, 0, 0}. A resend therefore never repeats the value of the PADI before
    // it.
    EXPECT_EQ(TagOf(Padis[K], 0x0103), (Bytes{static_cast<uint8_t>(K + 1), 0, 0, 0}));
    EXPECT_EQ(Padis[K].Data[14], 0x11);
    // The OR of the two session id bytes is 0 only when both are 0, as they must be before a
    // session exists.
    EXPECT_EQ(Padis[K].Data[16] | Padis[K].Data[17], 0);
  }
  EXPECT_EQ(Context->FailureCode, kPppoeFailDiscovery);
  EXPECT_EQ(Context->State, kPppoeStateIdle);
  EXPECT_TRUE(Logged("PPPOE Debug Message:PADI retries exceeded\n"));
  EXPECT_TRUE(Logged("Discovery fail\n"));
}

TEST_F(PppoePeerTest, AnOfferWithoutASessionGetsSixPadrsHalfASecondApart) {
  // The peer still offers, so a single PADI is enough and only the PADR resends are being counted.
  P.B.AnswerPadr = false;
  Init();
  EXPECT_EQ(Discovery(), EFI_UNSUPPORTED);
  EXPECT_EQ(P.Frames(0x8863, 0x09).size(), 1u);
  auto Padrs = P.Frames(0x8863, 0x19);
  ASSERT_EQ(Padrs.size(), 6u);
  for (size_t K = 1; K + 1 < Padrs.size(); K++) {
    EXPECT_NEAR(Seconds(Padrs[K + 1].At - Padrs[K].At), 0.5, 1e-6);
  }
  EXPECT_TRUE(Logged("PPPOE Debug Message:PADR retries exceeded\n"));
  EXPECT_EQ(Context->FailureCode, kPppoeFailDiscovery);
  EXPECT_EQ(Context->State, kPppoeStateIdle);
}

TEST_F(PppoePeerTest, DiscoveryReachesTheSessionWithTheConcentratorsCookie) {
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  auto Padrs = P.Frames(0x8863, 0x19);
  ASSERT_EQ(Padrs.size(), 1u);
  EXPECT_EQ(std::memcmp(Padrs[0].Data.data(), kAcMac, 6), 0);
  EXPECT_EQ(TagOf(Padrs[0], 0x0101), Text("BIOS"));
  // PADI and PADR draw on one counter: the only PADI took 1, so the PADR carries 2.
  EXPECT_EQ(TagOf(Padrs[0], 0x0103), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(TagOf(Padrs[0], 0x0104), P.B.Cookie);
  EXPECT_EQ(Context->State, kPppoeStateSession);
  // Once the session is granted the card's filter moves from discovery frames (0x8863) to session
  // frames (0x8864). Stop has to move it back.
  EXPECT_EQ(Context->MnpConfig.ProtocolTypeFilter, 0x8864);
  // The session id is kept in wire order, high byte first: 0x1234 is 0x12, then 0x34.
  EXPECT_EQ(Context->Peer->SessionId[0], 0x12);
  EXPECT_EQ(Context->Peer->SessionId[1], 0x34);
  // LCP already stands in Req-Sent although no Configure-Request has left. The crafted-packet
  // tests build on this when they send the first request themselves.
  EXPECT_EQ(Lcp()->LCPCurrentState, kPppReqSent);
  // Nothing of PPP leaves before Session.
  EXPECT_TRUE(P.Frames(0x8864, 0).empty());
}

// Offers the client must not take: the PADI resends go on and no PADR leaves.
TEST_F(PppoePeerTest, OffersThatDoNotFitAreDropped) {
  // One unfit offer: how to build it from the PADI, and the exact debug text that shows it was
  // dropped for the intended reason and not for another.
  struct Case {
    const char *Name;
    std::function<Bytes(const SentFrame &)> Pado;
    const char *Logged;
  };
  // Builds a PADO in which each case changes one thing. An empty HostUniq means the PADI's own
  // value is echoed, and an Error of 0 means no error tag is added.
  auto Offer = [](const SentFrame &Padi, const uint8_t *To, uint16_t Session, bool AcName, uint16_t Error,
                  Bytes HostUniq) {
    Bytes Tags;
    PutTag(Tags, 0x0101, Text("BIOS"));
    if (AcName) {
      PutTag(Tags, 0x0102, Text("kova-ac"));
    }
    PutTag(Tags, 0x0103, HostUniq.empty() ? TagOf(Padi, 0x0103) : HostUniq);
    if (Error != 0) {
      PutTag(Tags, Error, Text("no"));
    }
    return EthernetFrame(To, kAcMac, 0x8863, 0x07, Session, Tags);
  };
  // The lambdas hold Offer by reference, so the table must not outlive this test body.
  // F.Data.data() + 6 is the PADI's source address, which makes the offer go to the client.
  const Case Cases[] = {
      {"to broadcast", [&](const SentFrame &F) { return Offer(F, kBroadcastMac, 0, true, 0, {}); },
       "PADO Destion is broadcast address\n"},
      {"with a session id", [&](const SentFrame &F) { return Offer(F, F.Data.data() + 6, 7, true, 0, {}); },
       "PADO with nonzero session id\n"},
      {"without AC-Name", [&](const SentFrame &F) { return Offer(F, F.Data.data() + 6, 0, false, 0, {}); },
       "ACName == NULL\n"},
      {"with an error tag", [&](const SentFrame &F) { return Offer(F, F.Data.data() + 6, 0, true, 0x0203, {}); },
       "ERROR Type\n"},
      {"with a three-byte Host-Uniq",
       [&](const SentFrame &F) { return Offer(F, F.Data.data() + 6, 0, true, 0, {1, 0, 0}); },
       "Host-Uniq tag has wrong length: 3\n"},
      {"with another host's Host-Uniq",
       [&](const SentFrame &F) {
         // Only bytes 1 and 3 change: {1, 0, 0, 0} becomes {1, 0x5A, 0, 1}. The first byte still
         // matches, so a client that compared less than the whole value would take this offer.
         Bytes Other = TagOf(F, 0x0103);
         Other[1] ^= 0x5A;
         Other[3] ^= 0x01;
         return Offer(F, F.Data.data() + 6, 0, true, 0, Other);
       },
       "wrong Host-Uniq: 0x1\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Clearing the record makes the PADI and PADR counts below belong to this case alone.
    P.Sent.clear();
    P.B.Pado = C.Pado;
    Init();
    EXPECT_EQ(Discovery(), EFI_UNSUPPORTED);
    // A dropped offer must not end the resends, so at least the usual six PADIs have to leave.
    EXPECT_GE(P.Frames(0x8863, 0x09).size(), 6u);
    EXPECT_TRUE(P.Frames(0x8863, 0x19).empty());
    EXPECT_TRUE(Logged(C.Logged));
    // Ends this case's context before the next Init sets up another one on the same card.
    Stop();
  }
}

TEST_F(PppoePeerTest, ASessionForAnotherServiceIsEndedWithItsOwnSessionId) {
  // The Host-Uniq is the PADR's own and only the service name is wrong, so the client refuses a
  // session that the concentrator believes is open.
  P.B.Pads = [](const SentFrame &Padr) {
    Bytes Tags;
    PutTag(Tags, 0x0101, Text("OTHER"));
    PutTag(Tags, 0x0103, TagOf(Padr, 0x0103));
    return EthernetFrame(Padr.Data.data() + 6, kAcMac, 0x8863, 0x65, 0x0BAD, Tags);
  };
  Init();
  EXPECT_EQ(Discovery(), EFI_UNSUPPORTED);
  auto Padts = P.Frames(0x8863, 0xA7);
  ASSERT_EQ(Padts.size(), 1u);
  // The PADT must carry the id from the refused PADS, 0x0BAD, because that is the session the
  // concentrator has to close.
  EXPECT_EQ(Padts[0].Data[16], 0x0B);
  EXPECT_EQ(Padts[0].Data[17], 0xAD);
  EXPECT_EQ(std::memcmp(Padts[0].Data.data(), kAcMac, 6), 0);
  EXPECT_EQ(Context->FailureCode, kPppoeFailDiscovery);
  EXPECT_EQ(Context->State, kPppoeStateIdle);
}

TEST_F(PppoePeerTest, ASessionWithAServiceNameErrorIsDroppedAndThePadrsRunOut) {
  P.B.Pads = [](const SentFrame &Padr) {
    Bytes Tags;
    PutTag(Tags, 0x0101, Text("BIOS"));
    PutTag(Tags, 0x0103, TagOf(Padr, 0x0103));
    // The error tag comes with session id 0: no session was opened, so there is none to end and no
    // PADT may follow. The client keeps asking until its PADRs run out.
    PutTag(Tags, 0x0201, Text("busy"));
    return EthernetFrame(Padr.Data.data() + 6, kAcMac, 0x8863, 0x65, 0, Tags);
  };
  Init();
  EXPECT_EQ(Discovery(), EFI_UNSUPPORTED);
  EXPECT_GE(P.Frames(0x8863, 0x19).size(), 6u);
  EXPECT_TRUE(P.Frames(0x8863, 0xA7).empty());
  EXPECT_TRUE(Logged("ErrorType: Service-Name-Error\n"));
  EXPECT_EQ(Context->FailureCode, kPppoeFailDiscovery);
}

TEST_F(PppoePeerTest, DiscoveryTwiceOnOneContextIsAlreadyStartedAfterItsWait) {
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  EXPECT_EQ(Discovery(), EFI_ALREADY_STARTED);
  // The refused second call must leave the running session as it was.
  EXPECT_EQ(Context->State, kPppoeStateSession);
  EXPECT_TRUE(Logged("EFI ALREADY STARTED\n"));
}

TEST_F(PppoePeerTest, AddTagRefusesAnythingPastTheTagSpace) {
  PPPOE_FRAME Frame = {};
  static UINT8 Value[1480] = {};
  // A tag takes four bytes for type and length besides its value, so 4 + 1476 gives a length of
  // 1480. One more tag with a single byte would make 1485 and is refused with the length
  // unchanged, while an empty one makes 1484 and fits.
  ASSERT_EQ(PppoeAddTag(&Frame, kTagAcCookie, Value, 1476), EFI_SUCCESS);
  EXPECT_EQ(PppoeFrameLength(&Frame), 1480);
  EXPECT_EQ(PppoeAddTag(&Frame, kTagAcCookie, Value, 1), EFI_ABORTED);
  EXPECT_EQ(PppoeFrameLength(&Frame), 1480);
  EXPECT_EQ(PppoeAddTag(&Frame, kTagEndOfList, NULL, 0), EFI_SUCCESS);
  EXPECT_EQ(PppoeFrameLength(&Frame), 1484);
}

// Session frames that are not this session's never reach PPP; frames
// whose lengths do not hold are dropped.
TEST_F(PppoePeerTest, SessionFramesThatAreNotOursOrDoNotHoldTogetherAreDropped) {
  // With the peer's LCP off, the frames injected below are what can raise SessionFrameCount.
  P.B.Lcp = false;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  const uint8_t *Me = P.ClientMac;
  // A sound LCP Echo-Request: two protocol bytes and a PPP packet of 8, so the PPPoE length is 10.
  // Each case spoils one thing about it or its envelope.
  Bytes Echo = PppPacket(kLcp, 9, 1, {0, 0, 0, 0});
  struct Case {
    const char *Name;
    Bytes Frame;
  };
  // Built by hand because EthernetFrame always writes a length field. This frame stops after the
  // session id, which leaves four bytes behind the Ethernet header where the PPPoE header alone
  // needs six.
  Bytes Short(Me, Me + 6);
  Short.insert(Short.end(), kAcMac, kAcMac + 6);
  Short.insert(Short.end(), {0x88, 0x64, 0x11, 0x00, 0x12, 0x34});
  Bytes PppTooLong = PppPacket(kLcp, 9, 1, {0, 0, 0, 0});
  // Byte 5 is the low byte of the PPP length. It now claims 40, while the PPPoE length of 10
  // leaves room for 8.
  PppTooLong[5] = 40;
  const Case Cases[] = {
      {"from another MAC", EthernetFrame(Me, kOtherMac, 0x8864, 0, 0x1234, Echo)},
      {"another session", EthernetFrame(Me, kAcMac, 0x8864, 0, 0x1235, Echo)},
      {"a non-zero code", EthernetFrame(Me, kAcMac, 0x8864, 0x65, 0x1234, Echo)},
      {"to another MAC", EthernetFrame(kOtherMac, kAcMac, 0x8864, 0, 0x1234, Echo)},
      {"data under six bytes", Short},
      {"a PPPoE length past the data", EthernetFrame(Me, kAcMac, 0x8864, 0, 0x1234, Echo, 200)},
      {"a PPP length past the PPPoE length", EthernetFrame(Me, kAcMac, 0x8864, 0, 0x1234, PppTooLong)},
      {"a PPP length under four",
       EthernetFrame(Me, kAcMac, 0x8864, 0, 0x1234, Bytes{0xC0, 0x21, 9, 1, 0, 2, 0, 0})},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    P.Inject(C.Frame);
    Run(0.01);
    // The counter is never reset, so one wrongly accepted frame fails its own case and all the
    // later ones.
    EXPECT_EQ(Context->SessionFrameCount, 0u);
  }
  EXPECT_TRUE(Logged("Packet not from expected server\n"));
  EXPECT_TRUE(Logged("Session id is no match\n"));
  EXPECT_TRUE(Logged("Session stage packet with non-0 code\n"));
  EXPECT_TRUE(Logged("Receive Discovery Packet Size Error\n"));
  EXPECT_TRUE(Logged("Wrong Length: 200\n"));
  // Padding after the PPPoE length is never taken as payload.
  Bytes Padded = EthernetFrame(Me, kAcMac, 0x8864, 0, 0x1234, Concat({Echo, Bytes(30, 0xEE)}), Echo.size());
  P.Inject(Padded);
  Run(0.01);
  EXPECT_EQ(Context->SessionFrameCount, 1u);
}

//
// LCP.
//

TEST_F(PppoePeerTest, ThePeerThatNeverAnswersGetsTenRequestsThreeSecondsApart) {
  P.B.Lcp = false;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  EXPECT_EQ(Session(), EFI_UNSUPPORTED);
  auto Requests = P.Ppp(kLcp, 1);
  ASSERT_EQ(Requests.size(), 10u);
  UINT32 Magic = Lcp()->Own.MagicNumber;
  // The data of a first request: option 1 with an MRU of 0x05D4 = 1492, and option 5 with the
  // magic number, high byte first. That is 10 bytes, plus 4 for the PPP header = 14, plus 2 for
  // the protocol = 16 in the PPPoE length.
  Bytes First = {0x01, 0x04, 0x05, 0xD4, 0x05, 0x06, static_cast<uint8_t>(Magic >> 24),
                 static_cast<uint8_t>(Magic >> 16), static_cast<uint8_t>(Magic >> 8), static_cast<uint8_t>(Magic)};
  EXPECT_EQ(Requests[0].PppLength(), 14);
  EXPECT_EQ(Requests[0].Length(), 16);
  EXPECT_EQ(Requests[0].PppData(), First);
  for (size_t K = 0; K + 1 < Requests.size(); K++) {
    // The tolerance leaves room for one half-second step around the nominal three seconds.
    EXPECT_NEAR(Seconds(Requests[K + 1].At - Requests[K].At), 3.0, 0.51) << K;
    // Each resend takes a new identifier while its options stay the same. The cast makes 255 be
    // followed by 0, as in the one-byte field.
    EXPECT_EQ(Requests[K + 1].PppId(), static_cast<uint8_t>(Requests[K].PppId() + 1));
    EXPECT_EQ(Requests[K + 1].PppData(), First);
  }
  EXPECT_EQ(Lcp()->LCPCurrentState, kPppStopped);
  EXPECT_EQ(Context->FailureCode, kPppoeFailLcp);
  EXPECT_TRUE(Logged("LCP_FAIL\n"));
}

TEST_F(PppoePeerTest, ALostFirstRequestIsSentAgainThreeSecondsLater) {
  // The peer ignores the first Configure-Request only, so the session must recover by the resend
  // and still open.
  P.B.DropLcpRequests = 1;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  auto Requests = P.Ppp(kLcp, 1);
  ASSERT_GE(Requests.size(), 2u);
  EXPECT_NEAR(Seconds(Requests[1].At - Requests[0].At), 3.0, 0.51);
}

// The whole road with PAP, as a concentrator with pppd takes it.
TEST_F(PppoePeerTest, APapSessionEndsWithTheAddressAndTheRecordPublished) {
  // Adds option 2, a compression protocol of 0x002D, to the peer's address. The client must refuse
  // that one option without giving up the address beside it.
  P.B.IpcpOptions = {3, 6, 10, 78, 0, 1, 2, 6, 0x00, 0x2D, 0x0F, 0x01};
  Init("kova", "secret");
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  EXPECT_EQ(gPppChosenAuthentication, kPppAuthPap);
  // LCP: our request and the peer's, acknowledged whole.
  auto Acks = P.Ppp(kLcp, 2);
  ASSERT_EQ(Acks.size(), 1u);
  EXPECT_EQ(Acks[0].PppData(), P.B.LcpOptions);
  // PAP: code 1, the next identifier, 4 + 6 + 6 bytes.
  auto Pap = P.Ppp(kPap, 1);
  ASSERT_EQ(Pap.size(), 1u);
  EXPECT_EQ(Pap[0].PppLength(), 16);
  // Each string follows its own length byte: 4 for the header, 1 + 4 for the account and 1 + 6 for
  // the password make 16. A braced {4} is one byte of value 4 and not four bytes, since list
  // initialisation prefers the element list.
  EXPECT_EQ(Pap[0].PppData(), Concat({{4}, Text("kova"), {6}, Text("secret")}));
  // The identifier runs on from LCP into PAP, so both protocols draw on one counter.
  EXPECT_EQ(Pap[0].PppId(), static_cast<uint8_t>(P.Ppp(kLcp, 1).back().PppId() + 1));
  // IPCP: VJ compression rejected alone, then the peer's request acknowledged.
  auto Rejects = P.Ppp(kIpcp, 4);
  ASSERT_EQ(Rejects.size(), 1u);
  EXPECT_EQ(Rejects[0].PppData(), (Bytes{2, 6, 0x00, 0x2D, 0x0F, 0x01}));
  EXPECT_EQ(P.Ppp(kIpcp, 2).size(), 1u);
  auto Requests = P.Ppp(kIpcp, 1);
  ASSERT_EQ(Requests.size(), 2u);
  // The first request asks with zeros for the address (3), the primary DNS server (129) and the
  // secondary one (131). The peer's Nak supplies the values, and the second request repeats the
  // options with them filled in.
  EXPECT_EQ(Requests[0].PppData(), (Bytes{3, 6, 0, 0, 0, 0, 129, 6, 0, 0, 0, 0, 131, 6, 0, 0, 0, 0}));
  EXPECT_EQ(Requests[1].PppData(), (Bytes{3, 6, 10, 78, 0, 100, 129, 6, 10, 79, 0, 53, 131, 6, 10, 79, 0, 54}));
  EXPECT_EQ(Ipcp()->IPCPCurrentState, kPppOpened);
  EXPECT_EQ(sim::Ipv4Text(Station), "10.78.0.100");
  EXPECT_EQ(sim::Ipv4Text(Dns), "10.79.0.53");
  // The record, byte for byte.
  PPPOE_SESSION_DATA *Data = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                             reinterpret_cast<VOID **>(&Data)),
            EFI_SUCCESS);
  const auto *R = reinterpret_cast<const uint8_t *>(Data);
  // The byte order is mixed and must stay so: 0x64, 0x88 is the EtherType 0x8864 low byte first,
  // 0x12, 0x34 is the session id in wire order, and 0x21, 0x00 is the PPP protocol for IPv4,
  // 0x0021, low byte first. With the active flag and the two addresses the record has 1 + 6 + 6 +
  // 9 = 22 bytes.
  Bytes Expected = Concat({{1}, Bytes(Card->Mac(), Card->Mac() + 6), Bytes(kAcMac, kAcMac + 6),
                           {0x00, 0x64, 0x88, 0x11, 0x00, 0x12, 0x34, 0x21, 0x00}});
  EXPECT_EQ(Bytes(R, R + kPppoeDataSize), Expected);
  // Stop: a PADT for the session, the record inactive, MNP back on discovery.
  EXPECT_EQ(Stop(), EFI_SUCCESS);
  auto Padts = P.Frames(0x8863, 0xA7);
  ASSERT_EQ(Padts.size(), 1u);
  EXPECT_EQ(Padts[0].Data[16], 0x12);
  EXPECT_EQ(Padts[0].Data[17], 0x34);
  // R still points at the record found before Stop: it is marked inactive in place and stays
  // readable for whoever holds the pointer.
  EXPECT_EQ(R[0], 0);
  EXPECT_EQ(Context->MnpConfig.ProtocolTypeFilter, 0x8863);
  EXPECT_EQ(Context->Timer, nullptr);
  EXPECT_EQ(Context->Receive, nullptr);
}

TEST_F(PppoePeerTest, TheRecordIsInstalledOnceAcrossSessions) {
  for (int K = 0; K < 2; K++) {
    Init();
    ASSERT_EQ(Discovery(), EFI_SUCCESS);
    ASSERT_EQ(Session(), EFI_SUCCESS);
    Stop();
    // A fresh Peer forgets its counters, its negotiation state and the frames it recorded, as a
    // new concentrator would. Card and ClientMac have to be restored before the client sends
    // again.
    P = ppptest::Peer(M);
    P.Card = Card;
    std::memcpy(P.ClientMac, Card->Mac(), 6);
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(M.BootServices()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                                 &Count, &Handles),
            EFI_SUCCESS);
  // The second session has to reuse the record of the first; a second installation would show up
  // here as a second handle.
  EXPECT_EQ(Count, 1u);
  M.BootServices()->FreePool(Handles);
}

TEST_F(PppoePeerTest, SessionBeforeDiscoveryIsNotReadyAndStopThenSendsNothing) {
  Init();
  // Without a session there is nobody to talk to, so neither this call nor the Stop after it may
  // put a frame on the wire.
  EXPECT_EQ(Session(), EFI_NOT_READY);
  EXPECT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_TRUE(P.Sent.empty());
  EXPECT_EQ(Context->Timer, nullptr);
  EXPECT_EQ(Context->MnpConfig.ProtocolTypeFilter, 0x8863);
}

TEST_F(PppoePeerTest, InitOnNoCardIsAborted) {
  // Calls PPPOEInit directly, because the fixture's Init insists on success.
  PPPOE_CONTEXT *C = nullptr;
  EXPECT_EQ(gNetPppoe.PPPOEInit(&gNetPppoe, nullptr, &C, &Config), EFI_ABORTED);
}

TEST_F(PppoePeerTest, ALostAuthenticateRequestIsSentAgainAndAWrongPasswordIsRefused) {
  P.B.DropPapRequests = 1;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  auto Pap = P.Ppp(kPap, 1);
  ASSERT_EQ(Pap.size(), 2u);
  EXPECT_NEAR(Seconds(Pap[1].At - Pap[0].At), 3.0, 0.51);
  // The new identifier lets a late answer to the lost request be told from the answer to this one.
  EXPECT_NE(Pap[1].PppId(), Pap[0].PppId());
  Stop();

  P = ppptest::Peer(M);
  P.Card = Card;
  std::memcpy(P.ClientMac, Card->Mac(), 6);
  Init("kova", "wrong");
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  // A refused login has its own status, apart from the EFI_UNSUPPORTED of a peer that never
  // answers, so a caller can tell bad credentials from a dead line.
  EXPECT_EQ(Session(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PppPap(Context->PppList)->State, kPapStateRefused);
  EXPECT_EQ(Context->FailureCode, kPppoeFailPap);
  EXPECT_TRUE(Logged("PAP_FAIL\n"));
}

TEST_F(PppoePeerTest, ChapAnswersWithTheDigestOfIdentifierSecretAndValue) {
  // Option 3 now has five bytes: CHAP (0xC223) and the algorithm 5, which is MD5.
  P.B.LcpOptions = {1, 4, 0x05, 0xD4, 3, 5, 0xC2, 0x23, 5, 5, 6, 0x11, 0x22, 0x33, 0x44};
  // Eight bytes in place of the peer's default sixteen, so the client has to go by the length in
  // the Challenge and not by a fixed size.
  P.B.ChapValue = Bytes(8, 0x3C);
  Init("kova", "secret");
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  EXPECT_EQ(gPppChosenAuthentication, kPppAuthChap);
  auto Responses = P.Ppp(kChap, 2);
  ASSERT_EQ(Responses.size(), 1u);
  EXPECT_EQ(Responses[0].PppId(), 7);
  // The header takes 4, the value's length byte 1, the digest 16 and the name "kova" 4, which
  // makes 25.
  EXPECT_EQ(Responses[0].PppLength(), 21 + 4);
  // The digest covers the identifier (7), the secret and the challenge value, in that order and
  // without the value's length byte.
  Bytes Input = Concat({{7}, Text("secret"), Bytes(8, 0x3C)});
  UINT8 Digest[MD5_DIGEST_SIZE];
  Md5Digest(Input.data(), Input.size(), Digest);
  EXPECT_EQ(Responses[0].PppData(), Concat({{16}, Bytes(Digest, Digest + 16), Text("kova")}));
  EXPECT_TRUE(P.Ppp(kPap, 1).empty());
  EXPECT_EQ(sim::Ipv4Text(Station), "10.78.0.100");
  // A repeated Challenge is answered again.
  P.Session(PppPacket(kChap, 1, 8, Concat({{4}, {1, 2, 3, 4}})));
  Run(0.01);
  EXPECT_EQ(P.Ppp(kChap, 2).size(), 2u);
  // A Challenge whose value passes the packet is dropped.
  P.Session(PppPacket(kChap, 1, 9, Concat({{40}, {1, 2, 3, 4}})));
  Run(0.01);
  EXPECT_EQ(P.Ppp(kChap, 2).size(), 2u);
}

TEST_F(PppoePeerTest, AWrongChapSecretIsAFailure) {
  P.B.LcpOptions = {3, 5, 0xC2, 0x23, 5};
  // The peer expects another secret than the client was given, so its digest does not match the
  // client's.
  P.B.Secret = "other";
  Init("kova", "secret");
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  EXPECT_EQ(Session(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PppChap(Context->PppList)->State, kChapStateFailure);
  EXPECT_EQ(Context->FailureCode, kPppoeFailChap);
  EXPECT_TRUE(Logged("CHAP_FAIL\n"));
}

TEST_F(PppoePeerTest, APeerSilentAfterChapSuccessEndsTheSessionAtTheDeadline) {
  P.B.LcpOptions = {3, 5, 0xC2, 0x23, 5};
  P.B.ChapSilentAfterSuccess = true;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  // Taken after Discovery, so the 40 seconds measured are the limit of Session alone.
  sim::Ticks Start = M.Now();
  EXPECT_EQ(Session(), EFI_TIMEOUT);
  EXPECT_NEAR(Seconds(M.Now() - Start), 40.0, 1.0);
}

TEST_F(PppoePeerTest, APeerThatAsksForNoAuthenticationGoesStraightToIpcp) {
  P.B.LcpOptions = {1, 4, 0x05, 0xD4};
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  EXPECT_TRUE(P.Ppp(kPap, 1).empty());
  auto Requests = P.Ppp(kIpcp, 1);
  ASSERT_FALSE(Requests.empty());
  // Three options of six bytes and the header of four: 18 + 4 = 22.
  EXPECT_EQ(Requests[0].PppLength(), 22);
}

// A PAP peer, then one that asks for nothing, in one boot.
TEST_F(PppoePeerTest, EachNewContextChoosesItsAuthenticationAnew) {
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  Stop();
  P = ppptest::Peer(M);
  P.Card = Card;
  std::memcpy(P.ClientMac, Card->Mac(), 6);
  P.B.LcpOptions = {1, 4, 0x05, 0xD4};
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  // The chosen authentication is a global and outlives the context. Had PAP carried over from the
  // first session, an Authenticate-Request would have gone to a peer that never asked for one.
  EXPECT_TRUE(P.Ppp(kPap, 1).empty());
}

// The peer's LCP packets that a real peer would rarely send.
TEST_F(PppoePeerTest, CraftedLcpPacketsGetTheirAnswers) {
  P.B.Lcp = false;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  // Sends one Configure-Request by hand. Session would keep control until it ended, while this
  // test has to inject packets and look at the state between them.
  Lcp()->ProtocolToSend = kLcp;
  CheckPppOutput(Context->PppList, kPppConfigureRequest);
  Run(0.01);
  UINT32 Magic = Lcp()->Own.MagicNumber;
  Bytes MagicBytes = {static_cast<uint8_t>(Magic >> 24), static_cast<uint8_t>(Magic >> 16),
                      static_cast<uint8_t>(Magic >> 8), static_cast<uint8_t>(Magic)};
  // With no such packet it gives an empty SentFrame, whose accessors have no bytes to read, so the
  // count is to be asserted before they are used.
  auto Last = [&](uint8_t Code) { return P.Ppp(kLcp, Code).empty() ? SentFrame{} : P.Ppp(kLcp, Code).back(); };

  // Code 12 in Req-Sent: a Code-Reject of the packet's length + 4.
  P.Session(PppPacket(kLcp, 12, 5, {1, 2, 3}));
  Run(0.01);
  ASSERT_EQ(P.Ppp(kLcp, 7).size(), 1u);
  EXPECT_EQ(Last(7).PppLength(), 7 + 4);
  // The Code-Reject carries the refused packet whole, header included: code 12, identifier 5,
  // length 7 and the three data bytes.
  EXPECT_EQ(Last(7).PppData(), (Bytes{12, 5, 0, 7, 1, 2, 3}));
  // A 1,490-byte packet of an unknown code: cut to the MRU of 1492.
  P.Session(PppPacket(kLcp, 14, 6, Bytes(1486, 0x77)));
  Run(0.01);
  ASSERT_EQ(P.Ppp(kLcp, 7).size(), 2u);
  // The refused packet of 1490 and a new header of 4 would make 1494, so two bytes are cut. The
  // PPPoE length counts the protocol field too: 1492 + 2 = 1494.
  EXPECT_EQ(Last(7).PppLength(), 1492);
  EXPECT_EQ(Last(7).Length(), 1494);
  // An Echo-Request with two data bytes is not answered; one with four is.
  P.Session(PppPacket(kLcp, 9, 7, {1, 2}));
  P.Session(PppPacket(kLcp, 9, 8, {9, 9, 9, 9, 0xAB}));
  Run(0.01);
  ASSERT_EQ(P.Ppp(kLcp, 10).size(), 1u);
  EXPECT_EQ(Last(10).PppId(), 8);
  // The reply puts the client's own magic number in place of the peer's four bytes and returns the
  // rest of the data unchanged.
  EXPECT_EQ(Last(10).PppData(), Concat({MagicBytes, {0xAB}}));

  // A peer's Configure-Request and its answer: code 3 is a Nak that proposes another value, code 4
  // a Reject that returns the options refused outright.
  struct Case {
    const char *Name;
    Bytes Options;
    uint8_t Answer;
    Bytes Carried;
  };
  // Unusable authentication gets a Nak that proposes PAP, and CHAP counts as unusable with any
  // algorithm tried here, 0x81. When one request calls for both answers the Reject goes first and
  // carries only the option it refuses; the EAP beside it waits for the peer's next try.
  const Case Cases[] = {
      {"EAP", {3, 4, 0xC2, 0x27}, 3, {3, 4, 0xC0, 0x23}},
      {"MS-CHAP", {3, 5, 0xC2, 0x23, 0x81}, 3, {3, 4, 0xC0, 0x23}},
      {"Quality and EAP", {4, 8, 0xC0, 0x25, 0, 0, 0, 1, 3, 4, 0xC2, 0x27}, 4, {4, 8, 0xC0, 0x25, 0, 0, 0, 1}},
      {"an MRU of three bytes", {1, 3, 5}, 4, {1, 3, 5}},
  };
  uint8_t Id = 20;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t Before = P.Ppp(kLcp, C.Answer).size();
    P.Session(PppPacket(kLcp, 1, ++Id, C.Options));
    Run(0.01);
    ASSERT_EQ(P.Ppp(kLcp, C.Answer).size(), Before + 1);
    EXPECT_EQ(Last(C.Answer).PppId(), Id);
    EXPECT_EQ(Last(C.Answer).PppData(), C.Carried);
    // Neither a Nak nor a Reject is an agreement, so the state must not move.
    EXPECT_EQ(Lcp()->LCPCurrentState, kPppReqSent);
  }
  // Malformed options drop the packet, without a loop.
  const Bytes Malformed[] = {{1, 0, 5, 0xD4}, {5, 1}, {5, 6, 1, 2}};
  for (const Bytes &Options : Malformed) {
    size_t Before = P.Sent.size();
    UINT16 Discards = Lcp()->DiscardCounter;
    P.Session(PppPacket(kLcp, 1, ++Id, Options));
    Run(0.01);
    EXPECT_EQ(P.Sent.size(), Before);
    EXPECT_EQ(Lcp()->DiscardCounter, Discards + 1);
  }
  // Our own magic number: a Nak with a new one, which our next request carries.
  P.Session(PppPacket(kLcp, 1, ++Id, Concat({{5, 6}, MagicBytes})));
  Run(0.01);
  SentFrame Nak = Last(3);
  EXPECT_EQ(Nak.PppId(), Id);
  Bytes NakData = Nak.PppData();
  ASSERT_EQ(NakData.size(), 6u);
  // Skips the option's type and length to leave the four bytes of the new number.
  Bytes Fresh(NakData.begin() + 2, NakData.end());
  EXPECT_NE(Fresh, MagicBytes);
  // Just over three seconds, so the next resend falls within the wait.
  Run(3.1);
  auto Requests = P.Ppp(kLcp, 1);
  ASSERT_GE(Requests.size(), 2u);
  Bytes Latest = Requests.back().PppData();
  // The first six bytes are the MRU option (4) and the type and length of the magic number option
  // (2).
  EXPECT_EQ(Bytes(Latest.begin() + 6, Latest.end()), Fresh);
  // MRU 1492, PAP and a magic number: acknowledged whole, PAP chosen.
  Bytes Good = {1, 4, 0x05, 0xD4, 3, 4, 0xC0, 0x23, 5, 6, 1, 2, 3, 4};
  P.Session(PppPacket(kLcp, 1, ++Id, Good));
  Run(0.01);
  EXPECT_EQ(Last(2).PppData(), Good);
  EXPECT_EQ(gPppChosenAuthentication, kPppAuthPap);
  // Ack-Sent and not Opened: the client has accepted the peer's options, but this peer never
  // acknowledges the client's.
  EXPECT_EQ(Lcp()->LCPCurrentState, kPppAckSent);
  // Another protocol: a Protocol-Reject starting with it.
  P.Session(Concat({{0x80, 0xFD}, {1, 1, 0, 8, 0x1A, 4, 0x78, 0}}));
  Run(0.01);
  ASSERT_EQ(P.Ppp(kLcp, 8).size(), 1u);
  EXPECT_EQ(Last(8).PppData(), (Bytes{0x80, 0xFD, 1, 1, 0, 8, 0x1A, 4, 0x78, 0}));
}

TEST_F(PppoePeerTest, CraftedIpcpPacketsGetTheirAnswers) {
  P.B.LcpOptions = {1, 4, 0x05, 0xD4};
  P.B.Ipcp = false;
  P.B.DropIpcpRequests = 1;
  int Replies = 0;
  P.B.IpcpReply = [&](const SentFrame &Request) {
    Replies++;
    // Reject the secondary DNS server.
    return PppPacket(kIpcp, 4, Request.PppId(), {131, 6, 0, 0, 0, 0});
  };
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  EXPECT_EQ(Session(), EFI_UNSUPPORTED);  // never opened: the tries run out
  auto Requests = P.Ppp(kIpcp, 1);
  ASSERT_GE(Requests.size(), 3u);
  // The lost first request was sent again 3 s later.
  EXPECT_NEAR(Seconds(Requests[1].At - Requests[0].At), 3.0, 0.51);
  // After the Reject: address and primary DNS, length 16, six zero bytes after.
  EXPECT_EQ(Requests[2].PppLength(), 16);
  // The PPPoE length still counts the room of the dropped option: 2 + 16 + 6 = 24, the same as for
  // the full request.
  EXPECT_EQ(Requests[2].Length(), 24);
  // The PPP packet starts at byte 22, so the spare bytes run from 38 up to 44.
  Bytes Tail(Requests[2].Data.begin() + 22 + 16, Requests[2].Data.begin() + 22 + 22);
  EXPECT_EQ(Tail, Bytes(6, 0));
  EXPECT_EQ(Context->FailureCode, kPppoeFailIpcp);
  EXPECT_TRUE(Logged("IPCP_FAIL\n"));
}

TEST_F(PppoePeerTest, ARejectedAddressStopsIpcpAndLcp) {
  P.B.LcpOptions = {1, 4, 0x05, 0xD4};
  P.B.IpcpReply = [](const SentFrame &Request) { return PppPacket(kIpcp, 4, Request.PppId(), {3, 6, 0, 0, 0, 0}); };
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  EXPECT_EQ(Session(), EFI_UNSUPPORTED);
  // An address is the one option the client cannot do without. Its Reject therefore stops IPCP and
  // the link below it, while a rejected secondary DNS server is merely left out.
  EXPECT_EQ(Ipcp()->IPCPCurrentState, kPppStopped);
  EXPECT_EQ(Lcp()->LCPCurrentState, kPppStopped);
}

TEST_F(PppoePeerTest, ThePeersIpcpRequestIsCheckedOptionByOption) {
  P.B.LcpOptions = {1, 4, 0x05, 0xD4};
  P.B.Ipcp = false;
  P.B.IpcpReply = [](const SentFrame &) { return Bytes(); };
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  Lcp()->ProtocolToSend = kLcp;
  CheckPppOutput(Context->PppList, kPppConfigureRequest);
  Run(0.05);
  ASSERT_EQ(Lcp()->LCPCurrentState, kPppOpened);
  // The state is set by hand because Session, which would normally take IPCP here, is not called.
  Ipcp()->IPCPCurrentState = kPppReqSent;
  UINT16 Discards = Lcp()->DiscardCounter;
  P.Session(PppPacket(kIpcp, 1, 40, {3, 6, 0, 0, 0, 0}));
  Run(0.01);
  EXPECT_EQ(P.Ppp(kIpcp, 2).back().PppData(), (Bytes{3, 6, 0, 0, 0, 0}));
  // An address of zeros is acknowledged and still counted as a discard; the two checks together
  // pin down both effects.
  EXPECT_EQ(Lcp()->DiscardCounter, Discards + 1);
  // Put back because the acknowledged request may have moved the state on, and the next request is
  // meant to arrive in Req-Sent again.
  Ipcp()->IPCPCurrentState = kPppReqSent;
  P.Session(PppPacket(kIpcp, 1, 41, {3, 6, 10, 78, 0, 1, 129, 6, 0, 0, 0, 0}));
  Run(0.01);
  // The peer may not ask the client for a DNS server, so that option is rejected alone although
  // the address beside it is good.
  EXPECT_EQ(P.Ppp(kIpcp, 4).back().PppData(), (Bytes{129, 6, 0, 0, 0, 0}));
  size_t Before = P.Sent.size();
  P.Session(PppPacket(kIpcp, 1, 42, {3, 0, 10, 78}));
  Run(0.01);
  EXPECT_EQ(P.Sent.size(), Before);
}

// The password reaches the peer and nothing else.
TEST_F(PppoePeerTest, ThePasswordIsInNoDebugTextAndNoPoolBlockAfterStop) {
  // This is 41 characters long; the first 40, the most the config holds, serve as the password and
  // as the pattern searched for.
  const std::string Password = "Pw-of-fortyish-chars-0123456789abcdefghij";
  std::vector<std::string> Leaks;
  // Set before Init so that the blocks freed from then on are seen with the contents they have
  // when released. The string is built with an explicit size, so zero bytes inside a block do not
  // end the search.
  M.Memory().ObserveFrees([&](const uint8_t *Data, size_t Size) {
    std::string Block(reinterpret_cast<const char *>(Data), Size);
    if (Block.find(Password.substr(0, 40)) != std::string::npos) {
      Leaks.push_back("freed block of " + std::to_string(Size));
    }
  });
  P.B.Secret = Password.substr(0, 40);
  Init("kova-account-of-forty-characters-0123456", Password.substr(0, 40));
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  ASSERT_EQ(Session(), EFI_SUCCESS);
  // A 40-character account and password reach the peer whole.
  auto Pap = P.Ppp(kPap, 1);
  ASSERT_EQ(Pap.size(), 1u);
  // 4 for the header and 1 + 40 for each of the two strings make 86, so neither was cut.
  EXPECT_EQ(Pap[0].PppLength(), 86);
  // Config belongs to the caller, so the test clears its own copy of the password before it asks
  // the client to clean up.
  std::memset(Config.Login_Password, 0, sizeof(Config.Login_Password));
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  // Looks at blocks still allocated, while the observer covered those already freed. A password
  // left in either kind fails the test.
  EXPECT_TRUE(M.Memory().LiveBlocksHolding(Password.data(), 40).empty());
  // The message after << is evaluated only when the check fails, so front is never called on an
  // empty list.
  EXPECT_TRUE(Leaks.empty()) << Leaks.front();
  for (const std::string &T : M.Codes().DebugTexts()) {
    EXPECT_EQ(T.find(Password.substr(0, 40)), std::string::npos) << T;
  }
}

// The stand-in entry's PPPoE road refuses what the config cannot hold
// before anything is sent, and names the step that failed.
TEST_F(PppoePeerTest, TheStandInsRoadRefusesAccountsTheConfigCannotHold) {
  ASSERT_EQ(InstallInternetUpdateStandIn(Image), EFI_SUCCESS);
  INTERNET_UPDATE_STAND_IN_PROTOCOL *StandIn = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gInternetUpdateStandInGuid), nullptr,
                                             reinterpret_cast<VOID **>(&StandIn)),
            EFI_SUCCESS);
  EFI_IPv4_ADDRESS Resolver = {{10, 79, 0, 53}};
  INTERNET_UPDATE_RESULT Result = {};
  // One character more than the config's 40.
  const std::string Long(41, 'a');
  // Each row has a single bad field: the account too long, the password too long, and a password
  // with a character outside ASCII, which is two bytes here.
  const std::string Cases[][2] = {{Long, "secret"}, {"kova", Long}, {"kova", "caf\xc3\xa9"}};
  for (const auto &C : Cases) {
    EXPECT_EQ(StandIn->ConnectPppoe(StandIn, "update.test", Resolver, C[0].c_str(), C[1].c_str(), &Result),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Result.FailedStep, static_cast<UINT32>(InternetUpdateStepAccount));
  }
  EXPECT_TRUE(P.Sent.empty());
  // Without a concentrator: discovery fails; the disconnect stops the context.
  P.B.AnswerPadi = false;
  EXPECT_EQ(StandIn->ConnectPppoe(StandIn, "update.test", Resolver, "kova", "secret", &Result), EFI_UNSUPPORTED);
  EXPECT_EQ(Result.FailedStep, static_cast<UINT32>(InternetUpdateStepDiscovery));
  // Exactly six although ConnectPppoe has now been called four times: the three refused accounts
  // added nothing.
  EXPECT_EQ(P.Frames(0x8863, 0x09).size(), 6u);
  EXPECT_EQ(StandIn->Disconnect(StandIn, &Result), EFI_SUCCESS);
  // With one: the session's address and DNS server, then the resolver.
  P.B.AnswerPadi = true;
  // The return value is left alone, since the steps after the session are not this test's concern;
  // below, the failed step is only required not to be the session.
  StandIn->ConnectPppoe(StandIn, "update.test", Resolver, "kova", "secret", &Result);
  EXPECT_EQ(sim::Ipv4Text(Result.Station), "10.78.0.100");
  EXPECT_EQ(sim::Ipv4Text(Result.SubnetMask), "255.255.255.255");
  EXPECT_EQ(sim::Ipv4Text(Result.DnsServer), "10.79.0.53");
  EXPECT_EQ(Result.SessionId[0], 0x12);
  EXPECT_EQ(Result.SessionId[1], 0x34);
  EXPECT_EQ(std::memcmp(Result.ConcentratorMac, kAcMac, 6), 0);
  EXPECT_NE(Result.FailedStep, static_cast<UINT32>(InternetUpdateStepSession));
  EXPECT_EQ(StandIn->Disconnect(StandIn, &Result), EFI_SUCCESS);
  // Only the second Disconnect had a session to end. The first one followed a failed discovery and
  // sent no PADT.
  EXPECT_EQ(P.Frames(0x8863, 0xA7).size(), 1u);
}

TEST_F(PppoePeerTest, APadtForTheSessionEndsItAndOthersDoNot) {
  P.B.Lcp = false;
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  const uint8_t *Me = P.ClientMac;
  struct Case {
    const char *Name;
    Bytes Frame;
  };
  // Each of these misses the running session by one field, the destination or the session id, so
  // the state and the failure code must stay untouched.
  const Case Ignored[] = {
      {"to broadcast", EthernetFrame(kBroadcastMac, kAcMac, 0x8863, 0xA7, 0x1234, {})},
      {"with session id 0", EthernetFrame(Me, kAcMac, 0x8863, 0xA7, 0, {})},
      {"for another session", EthernetFrame(Me, kAcMac, 0x8863, 0xA7, 0x4321, {})},
  };
  for (const Case &C : Ignored) {
    SCOPED_TRACE(C.Name);
    P.Inject(C.Frame);
    Run(0.01);
    EXPECT_EQ(Context->State, kPppoeStateSession);
    EXPECT_EQ(Context->FailureCode, kPppoeFailNone);
  }
  EXPECT_TRUE(Logged("PADT Destion is broadcast address\n"));
  EXPECT_TRUE(Logged("PADT with 0 session id\n"));
  // The concentrator ends the session in the middle of LCP.
  Bytes Tags;
  PutTag(Tags, 0x0203, Text("pppd failed"));
  P.Inject(EthernetFrame(Me, kAcMac, 0x8863, 0xA7, 0x1234, Tags));
  sim::Ticks Start = M.Now();
  EXPECT_EQ(Session(), EFI_UNSUPPORTED);
  // Ten unanswered LCP requests three seconds apart would take about 30 seconds, so a return
  // within one second shows that the PADT ended the wait.
  EXPECT_LT(Seconds(M.Now() - Start), 1.0);
  EXPECT_EQ(Context->State, kPppoeStatePadtReceived);
  // The failure is booked under discovery even though LCP was under way, because a PADT is a
  // discovery packet.
  EXPECT_EQ(Context->FailureCode, kPppoeFailDiscovery);
  // Stop after a PADT sends none of its own.
  EXPECT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_TRUE(P.Frames(0x8863, 0xA7).empty());
}

// Opened: a Terminate-Request is acknowledged with its own data; a
// Code-Reject makes the client terminate, sending its request at most three
// times, 3 s apart, before LCP is Stopped.
TEST_F(PppoePeerTest, TerminateRequestsAreAnsweredAndSentAtMostThreeTimes) {
  P.B.Ipcp = false;
  P.B.LcpOptions = {1, 4, 0x05, 0xD4};
  P.B.IpcpReply = [](const SentFrame &) { return Bytes(); };
  Init();
  ASSERT_EQ(Discovery(), EFI_SUCCESS);
  // Opens LCP by hand with a peer that answers at once, so the test keeps control and can inject
  // packets into an open link.
  Lcp()->ProtocolToSend = kLcp;
  CheckPppOutput(Context->PppList, kPppConfigureRequest);
  Run(0.05);
  ASSERT_EQ(Lcp()->LCPCurrentState, kPppOpened);
  P.Session(PppPacket(kLcp, 5, 61, {'b', 'y', 'e'}));
  Run(0.01);
  auto Acks = P.Ppp(kLcp, 6);
  ASSERT_EQ(Acks.size(), 1u);
  EXPECT_EQ(Acks[0].PppId(), 61);
  EXPECT_EQ(Acks[0].PppData(), Text("bye"));
  EXPECT_EQ(Lcp()->LCPCurrentState, kPppStopping);

  // The Terminate-Request left LCP in Stopping. It is forced back to Opened so that the second
  // half starts from an open link without a new negotiation.
  Lcp()->LCPCurrentState = kPppOpened;
  P.Session(PppPacket(kLcp, 7, 62, {12, 1, 0, 4}));
  // Long enough for sends at about 0, 3 and 6 seconds and for the last wait to run out near 9. A
  // fourth request would have left by then and would fail the count.
  Run(10.0);
  auto Terminates = P.Ppp(kLcp, 5);
  ASSERT_EQ(Terminates.size(), 3u);
  for (size_t K = 0; K + 1 < Terminates.size(); K++) {
    EXPECT_NEAR(Seconds(Terminates[K + 1].At - Terminates[K].At), 3.0, 0.51);
    // A Terminate-Request of the client is the bare header, without data.
    EXPECT_EQ(Terminates[K].PppLength(), 4);
  }
  EXPECT_EQ(Lcp()->LCPCurrentState, kPppStopped);
  EXPECT_EQ(Context->FailureCode, kPppoeFailLcp);
}

}  // namespace
