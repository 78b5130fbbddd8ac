// The update client's modules on a simulated machine without a network:
// the interfaces, the debug channel, the text parsers and the answer
// checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/StatusCodes.h"
#include "update/DebugChannel.h"
#include "update/UpdateImage.h"
#include "update/net/DnsClient.h"
#include "update/net/HttpClient.h"
#include "update/net/NetInterfaces.h"

namespace {

// Drives the update client's interface records, debug output, text parsers and DNS answer check
// against a simulated machine, comparing exact outputs with expected ones. The fixture holds that
// machine, and GoogleTest builds a fresh fixture for each test. The client's records and buffers,
// such as gNetShared, are globals outside the fixture, so a test that depends on their contents
// has to set them first. The parser tests are mostly tables: small builders assemble index text or
// DNS packets, and a loop feeds each row to the function and checks both its result and what it
// left in the output.
class UpdateClientTest : public ::testing::Test {
 protected:
  // Compares whole messages, so the caller must pass the exact text including its final newline; a
  // matching part is not enough.
  bool Logged(const std::string &Text) {
    for (const std::string &T : M.Codes().DebugTexts()) {
      if (T == Text) {
        return true;
      }
    }
    return false;
  }
  sim::Machine M;
  // Initialized from M, so it must stay declared after it: members are built in declaration order.
  EFI_BOOT_SERVICES *Bs = M.BootServices();
};

// Reads a record as an array of pointers, which pins the position of a member rather than its
// name. The index counts pointer-sized units, so it equals the member number as long as the
// members before it are one pointer wide.
template <typename Record>
void *Slot(Record &R, size_t Index) {
  return reinterpret_cast<void **>(&R)[Index];
}

TEST_F(UpdateClientTest, FiveInterfacesOnOneHandleEachOpenByDriver) {
  EFI_HANDLE Image = M.Images().CoreImage();
  // Starts null so that the install call creates the handle; the later call passes the filled
  // handle instead.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(InstallNetworkProtocols(Image, &Handle), EFI_SUCCESS);
  const EFI_GUID *Guids[] = {&gNetCableProtocolGuid, &gNetPppoeProtocolGuid, &gNetDnsProtocolGuid,
                             &gNetHttpProtocolGuid, &gNetDownloadProtocolGuid};
  for (const EFI_GUID *G : Guids) {
    EXPECT_NE(M.Protocols().Find(Handle, *G), nullptr);
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    // The entry list comes back in pool memory that the caller owns, hence the FreePool at the end
    // of the loop body. The cast is needed because the service takes a non-const GUID pointer.
    ASSERT_EQ(Bs->OpenProtocolInformation(Handle, const_cast<EFI_GUID *>(G), &Entries, &Count), EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    EXPECT_EQ(Entries[0].AgentHandle, Image);
    // One entry, held by the image itself and opened by driver, is expected on each of the five
    // interfaces. An extra open, or one under another agent, fails here.
    EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
    Bs->FreePool(Entries);
  }
  // Members by slot, in their order.
  EXPECT_EQ(Slot(gNetCable, 0), Image);
  EXPECT_EQ(Slot(gNetCable, 2), reinterpret_cast<void *>(Cable_Init));
  EXPECT_EQ(Slot(gNetDns, 1), Handle);
  EXPECT_EQ(Slot(gNetDns, 3), reinterpret_cast<void *>(DNSInit));
  EXPECT_EQ(Slot(gNetDns, 6), reinterpret_cast<void *>(DNS_GetIdxIPbyName));
  EXPECT_EQ(Slot(gNetHttp, 4), reinterpret_cast<void *>(ParseIpv4Text));
  EXPECT_EQ(Slot(gNetHttp, 7), reinterpret_cast<void *>(GET_Idx));
  // Slot 8 is expected to stay null while slot 9 is filled, so the empty member still has to keep
  // its place or HTTPDisconnect would move down a slot.
  EXPECT_EQ(Slot(gNetHttp, 8), nullptr);
  EXPECT_EQ(Slot(gNetHttp, 9), reinterpret_cast<void *>(HTTPDisconnect));
  EXPECT_EQ(Slot(gNetDownload, 1), reinterpret_cast<void *>(Download_File));
  EXPECT_EQ(Slot(gNetDownload, 2), reinterpret_cast<void *>(GetDownloadProgress));
  EXPECT_EQ(std::u16string(gNetDownload.FileName), u"\\Download.zip");
  // A second call keeps the handle.
  EFI_HANDLE Again = Handle;
  EXPECT_EQ(InstallNetworkProtocols(Image, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Handle);
}

TEST_F(UpdateClientTest, WithoutACardTheCableFindsNothingAndSaysSo) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The simulated machine starts with no network card, so the lookup for handles ends in
  // EFI_NOT_FOUND and leaves a debug line behind.
  EXPECT_EQ(gNetCable.DeviceHandle(&gNetCable, &Count, &Handles), EFI_NOT_FOUND);
  EXPECT_TRUE(Logged("Locate Handle Buffer support Ip4 Config2 = Not Found\n"));
  // Stop succeeds even though nothing was started, so cleanup code may call it after a failed
  // lookup.
  EXPECT_EQ(gNetCable.Stop(&gNetCable), EFI_SUCCESS);
}

TEST_F(UpdateClientTest, ALongDebugMessageIsCutWithTheOverflowMark) {
  std::string Long(3000, 'x');
  NetDebugPrint("%a", Long.c_str());
  std::vector<std::string> Texts = M.Codes().DebugTexts();
  ASSERT_FALSE(Texts.empty());
  const std::string &Text = Texts.back();
  // A cut message keeps its first kDebugOverflowAt characters and then gets the mark, so the total
  // length is the sum of the two.
  ASSERT_EQ(Text.size(), kDebugOverflowAt + std::strlen(kDebugOverflowText));
  EXPECT_EQ(Text.substr(kDebugOverflowAt), "... DEBUG BUFFER OVERFLOW!!!\n");
  EXPECT_EQ(Text.substr(0, kDebugOverflowAt), std::string(kDebugOverflowAt, 'x'));
  // The boundary from the other side: a text of exactly kDebugTextLimit characters goes out whole
  // and without the mark.
  NetDebugPrint("%a", std::string(kDebugTextLimit, 'y').c_str());
  EXPECT_EQ(M.Codes().DebugTexts().back(), std::string(kDebugTextLimit, 'y'));
}

TEST_F(UpdateClientTest, ParseIpv4TextFromATable) {
  struct Case {
    const char16_t *Text;
    // Tells whether the parser should store an address. The return value cannot show this, since
    // it is EFI_SUCCESS for malformed text as well.
    bool Written;
    UINT8 Bytes[4];
  } Cases[] = {
      {u"192.168.1.20", true, {192, 168, 1, 20}},
      {u" 10.0.0.1\t", true, {10, 0, 0, 1}},
      {u"256.1.1.1", false, {}},
      {u"1.2.3", false, {}},
      {u"1..2.3", false, {}},
      {u"1.2.3.4x", false, {}},
      {u"99999999999.1.1.1", false, {}},
      {u"", false, {}},
      {u"   ", false, {}},
  };
  for (const Case &C : Cases) {
    EFI_IPv4_ADDRESS Out = {{7, 7, 7, 7}};
    // Called through the record, without the interface.
    EXPECT_EQ(gNetHttp.ParseIpv4Text(C.Text, &Out), EFI_SUCCESS);
    const UINT8 Unchanged[4] = {7, 7, 7, 7};
    EXPECT_EQ(std::memcmp(Out.Addr, C.Written ? C.Bytes : Unchanged, 4), 0)
        << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
  }
}

TEST_F(UpdateClientTest, NetRandom32FollowsTheClock) {
  EFI_TIME Time = {};
  Time.Year = 2024;
  Time.Month = 3;
  Time.Day = 5;
  Time.Hour = 14;
  Time.Minute = 30;
  Time.Second = 7;
  // The clock is set through the runtime services because the value under test is computed from
  // the time read back from there.
  ASSERT_EQ(M.RuntimeServices()->SetTime(&Time), EFI_SUCCESS);
  UINT32 V = NetRandom32();
  // The clock may tick a second on the way; the day and hour bytes stay.
  EXPECT_EQ(V >> 24, 241u);
  // The expected bytes can be recomputed from the time: 241 is 255 - 14 (hour), and 7 is the
  // second. The year enters as 2024 << 7 = 0x3F400, so the day gives 5 xor 3 = 6 and the minute
  // gives 30 xor 0xF4 = 234.
  EXPECT_EQ((V >> 16) & 0xFF, 6u);
  EXPECT_EQ((V >> 8) & 0xFF, 234u);
  EXPECT_EQ(V & 0xFF, 7u);
}

// Index texts and what entry 0 and the count become.
struct IndexCase {
  const char *Name;
  std::string Text;
  UINT8 Count;
  UINT64 Version;
  const char16_t *Path;
  const char16_t *FileName;
};

// Builds one index entry of three tagged lines. The gap after the tag differs on purpose: two
// spaces, a tab, then nothing, so the parser has to cope with each.
std::string Entry(const char *Version, const char *Date, const char *Path, const char *Eol = "\r\n") {
  return std::string("<version>  ") + Version + Eol + "<release-date>\t" + Date + Eol + "<path>" + Path + Eol;
}

TEST_F(UpdateClientTest, IndexEntriesFromATable) {
  // Versions 400 to 424 in rising order. With the limit of twenty entries, the last one taken is
  // 400 + 19 = 419, which is why the table expects 419 and not 424.
  std::string TwentyFive;
  for (int K = 0; K < 25; K++) {
    TwentyFive += Entry(std::to_string(400 + K).c_str(), "01/01/2024", "\\fw\\A.zip");
  }
  // Entry 0 must end up as the highest version: 305, 312, 308 gives 312. The path is split at its
  // last separator, so "\pub\fw\IMAGE0312.zip" becomes "\pub\fw" and "IMAGE0312.zip". Damaged or
  // cut entries end the parse but keep those already complete.
  std::vector<IndexCase> Cases = {
      {"unsorted: the highest entry's file",
       Entry("305", "01/02/2023", "\\pub\\fw\\IMAGE0305.zip") + Entry("312", "07/03/2024", "\\pub\\fw\\IMAGE0312.zip") +
           Entry("308", "01/01/2024", "\\pub\\fw\\IMAGE0308.zip"),
       3, 312, u"\\pub\\fw", u"IMAGE0312.zip"},
      {"no version tag", "nothing here\r\n", 0, 315, nullptr, nullptr},
      {"twenty of twenty-five", TwentyFive, 20, 419, u"\\fw", u"A.zip"},
      {"slashes", Entry("312", "07/03/2024", "/pub/fw/IMAGE0312.zip"), 1, 312, u"/pub/fw", u"IMAGE0312.zip"},
      {"from the first separator", Entry("312", "07/03/2024", "pub/fw/IMAGE0312.zip"), 1, 312, u"/fw",
       u"IMAGE0312.zip"},
      {"LF lines keep their last character", Entry("312", "07/03/2024", "\\fw\\IMAGE0312.zip", "\n"), 1, 312, u"\\fw",
       u"IMAGE0312.zip"},
      {"a slash entry before a backslash one keeps its own path",
       Entry("312", "07/03/2024", "/a/b/ONE.zip") + Entry("300", "07/03/2024", "\\c\\TWO.zip"), 2, 312, u"/a/b",
       u"ONE.zip"},
      {"a 21-digit version ends the parse",
       Entry("312", "07/03/2024", "\\fw\\A.zip") + Entry("123456789012345678901", "07/03/2024", "\\fw\\B.zip"), 1,
       312, u"\\fw", u"A.zip"},
      {"cut in the middle of a tag", Entry("312", "07/03/2024", "\\fw\\A.zip") + "<version> 400\r\n<release-da", 1,
       312, u"\\fw", u"A.zip"},
  };
  for (const IndexCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Exactly sized and not terminated, as a response body is.
    std::vector<CHAR8> Body(C.Text.begin(), C.Text.end());
    HTTP_CONTEXT Context = {};
    INDEX_ENTRY *Entries = nullptr;
    AnalyzeIdx(&Context, Body.data(), Body.size(), &Entries);
    // The entry array exists even when nothing was parsed. In the row without a version tag the
    // count is 0, yet entry 0 can be read and has a null ROMPath, so a caller must check the count
    // or the path before using it.
    ASSERT_NE(Entries, nullptr);
    EXPECT_EQ(Context.EntryCount, C.Count);
    EXPECT_EQ(Entries[0].Version, C.Version);
    if (C.Path == nullptr) {
      EXPECT_EQ(Entries[0].ROMPath, nullptr);
    } else {
      ASSERT_NE(Entries[0].ROMPath, nullptr);
      EXPECT_EQ(std::u16string(Entries[0].ROMPath), C.Path);
      EXPECT_EQ(std::u16string(Entries[0].Name), C.FileName);
    }
  }
}

TEST_F(UpdateClientTest, ReleaseDates) {
  INDEX_ENTRY E = {};
  std::string Date = "<release-date> 07/03/2024\r\n";
  // The date reads day first, and the year keeps its last two digits: 07/03/2024 gives day 7,
  // month 3, year 24.
  ParseReleaseDate(Date.data(), Date.size(), &E);
  EXPECT_EQ(E.Day, 7);
  EXPECT_EQ(E.Month, 3);
  EXPECT_EQ(E.Year, 24);
  // Without its two "/" the date stays 0, and the entry still counts.
  std::string Bad = Entry("312", "07-03-2024", "\\fw\\A.zip");
  HTTP_CONTEXT Context = {};
  INDEX_ENTRY *Entries = nullptr;
  AnalyzeIdx(&Context, Bad.data(), Bad.size(), &Entries);
  EXPECT_EQ(Context.EntryCount, 1);
  EXPECT_EQ(Entries[0].Day, 0);
  EXPECT_EQ(Entries[0].Month, 0);
  EXPECT_EQ(Entries[0].Year, 0);
}

TEST_F(UpdateClientTest, OutputNamesFromEntryNames) {
  // Whatever precedes the last slash or backslash is dropped, and the rest gets one leading
  // backslash, so folders in an entry name do not reach the output. A rest that is empty, is "..",
  // contains a colon or is too long (the 40-character row) falls back to "\Download.zip".
  struct Case {
    const char *Name;
    const char16_t *Out;
  } Cases[] = {
      {"..\\EFI\\BOOT\\BOOTX64.EFI", u"\\BOOTX64.EFI"},
      {"a/b/IMAGE.ROM", u"\\IMAGE.ROM"},
      {"C:IMAGE", u"\\Download.zip"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", u"\\Download.zip"},
      {"IMAGE.ROM", u"\\IMAGE.ROM"},
      {"", u"\\Download.zip"},
      {"dir/..", u"\\Download.zip"},
  };
  for (const Case &C : Cases) {
    CHAR16 Out[kNetOutputNameUnits];
    // The name is passed with its length, while the capacity of Out is counted in CHAR16 units,
    // not bytes.
    ZipOutputName(C.Name, std::strlen(C.Name), Out, kNetOutputNameUnits);
    EXPECT_EQ(std::u16string(Out), C.Out) << C.Name;
  }
}

TEST_F(UpdateClientTest, RequestsCarryIdentityAndRefuseHeaderBreakingPaths) {
  ASSERT_EQ(HttpBuildRequest("update.test", "/pub/fw/IMAGE0312.zip"), EFI_SUCCESS);
  // The request is built in the shared global buffer, so a later call replaces the text; it has to
  // be checked before the next build.
  EXPECT_STREQ(gNetShared.Request,
               "GET /pub/fw/IMAGE0312.zip HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: identity\r\nHost: "
               "update.test\r\nConnection: Keep-Alive\r\n\r\n");
  std::string Long = "/" + std::string(127, 'a');
  // A CR or LF would end the request line and let the rest of the path pass as a header, and a
  // space would end the target early. The fourth path is 1 + 127 = 128 characters, one more than
  // is accepted.
  for (const std::string &Path : {std::string("/a\rb"), std::string("/a\nb"), std::string("/a b"), Long}) {
    EXPECT_EQ(HttpBuildRequest("update.test", Path.c_str()), kHttpFailed) << Path.size();
  }
  EXPECT_EQ(HttpBuildRequest(std::string(1000, 'h').c_str(), "/x"), kHttpFailed);
  // The longest accepted path: 1 + 126 = 127 characters.
  EXPECT_EQ(HttpBuildRequest("update.test", std::string(1, '/').append(126, 'a').c_str()), EFI_SUCCESS);
}

// DNS answers to the query for update.test (id 0xBEEF), each exactly
// sized so that a read past the received bytes shows under the sanitizers.
std::vector<UINT8> Query() {
  // A 12-byte header with one question, the name in 13 bytes, then type and class in 4, which
  // makes 29 bytes.
  return {0xBE, 0xEF, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 6, 'u', 'p', 'd', 'a', 't', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
}
// The two labels with their length bytes take 7 + 5 = 12 bytes; the closing zero is not counted.
constexpr UINTN kQueryNameLength = 12;

// Turns the query into an answer by replacing the two flag bytes and the low byte of ANCOUNT, then
// appending the records. Count is not derived from Records, so a row can announce more than it
// carries.
std::vector<UINT8> Answer(UINT8 Flags2, UINT8 Flags3, UINT8 Count, const std::vector<UINT8> &Records) {
  std::vector<UINT8> A = Query();
  A[2] = Flags2;
  A[3] = Flags3;
  A[7] = Count;
  A.insert(A.end(), Records.begin(), Records.end());
  return A;
}

// Writes one resource record in network byte order: name, type, class IN, a TTL of 60, length and
// data. RdLength is independent of the size of Data, which lets a row claim bytes that are not
// there.
std::vector<UINT8> Record(const std::vector<UINT8> &Name, UINT16 Type, UINT16 RdLength, const std::vector<UINT8> &Data) {
  std::vector<UINT8> R = Name;
  R.insert(R.end(), {static_cast<UINT8>(Type >> 8), static_cast<UINT8>(Type), 0, 1, 0, 0, 0, 60,
                     static_cast<UINT8>(RdLength >> 8), static_cast<UINT8>(RdLength)});
  R.insert(R.end(), Data.begin(), Data.end());
  return R;
}

// A compression pointer to offset 12, where the name of the question starts right after the
// header.
const std::vector<UINT8> kPointer = {0xC0, 0x0C};
const std::vector<UINT8> kLabels = {6, 'u', 'p', 'd', 'a', 't', 'e', 4, 't', 'e', 's', 't', 0};

TEST_F(UpdateClientTest, DnsAnswersFromATable) {
  // A long record ahead of the address makes the check step over it by its RDLENGTH to reach the A
  // record behind it.
  std::vector<UINT8> Cname200 = Record(kPointer, 5, 200, std::vector<UINT8>(200, 3));
  std::vector<UINT8> A = Record(kPointer, 1, 4, {10, 77, 1, 10});
  const std::vector<UINT8> Full = Query();
  std::vector<UINT8> CnameThenA = Cname200;
  CnameThenA.insert(CnameThenA.end(), A.begin(), A.end());
  struct Case {
    const char *Name;
    std::vector<UINT8> Bytes;
    // Plain 0 for an accepted answer and 1 for a refused one. EFI_ERROR looks at the top bit, so
    // it does not report 1 as a failure; compare with 0 instead.
    EFI_STATUS Result;
  } Cases[] = {
      {"dnsmasq's answer", Answer(0x85, 0x80, 1, A), 0},
      {"a CNAME of 200 bytes, then the A record", Answer(0x81, 0x80, 2, CnameThenA), 0},
      {"ANCOUNT 255 with one record", Answer(0x81, 0x80, 255, A), 0},
      {"an RDLENGTH past the end", Answer(0x81, 0x80, 1, Record(kPointer, 1, 4, {10, 77})), 1},
      {"a CNAME whose RDLENGTH passes the end", Answer(0x81, 0x80, 2, Record(kPointer, 5, 400, {1, 2, 3})), 1},
      {"names written as labels", Answer(0x81, 0x80, 1, Record(kLabels, 1, 4, {10, 77, 1, 10})), 0},
      {"an A record of 8 bytes", Answer(0x81, 0x80, 1, Record(kPointer, 1, 8, {10, 77, 1, 10, 1, 2, 3, 4})), 1},
      {"RA clear", Answer(0x81, 0x00, 1, A), 1},
      {"QR clear with RD set passes", Answer(0x01, 0x80, 1, A), 0},
      {"REFUSED", Answer(0x81, 0x85, 0, {}), 1},
      {"cut inside the question", std::vector<UINT8>(Full.begin(), Full.begin() + 20), 1},
      {"only a header", std::vector<UINT8>(Full.begin(), Full.begin() + 12), 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    gNetShared.Remote = {{0, 0, 0, 0}};
    std::vector<UINT8> Q = Query();
    // A heap copy of exactly the received length.
    std::unique_ptr<UINT8[]> Exact(new UINT8[C.Bytes.size()]);
    std::memcpy(Exact.get(), C.Bytes.data(), C.Bytes.size());
    EXPECT_EQ(DnsCheckResponse(Q.data(), kQueryNameLength, Exact.get(), C.Bytes.size()), C.Result);
    const UINT8 Expected[4] = {10, 77, 1, 10};
    const UINT8 Zero[4] = {};
    EXPECT_EQ(std::memcmp(gNetShared.Remote.Addr, C.Result == 0 ? Expected : Zero, 4), 0);
  }
  std::vector<UINT8> Q = Query();
  std::vector<UINT8> WrongId = Answer(0x81, 0x80, 1, A);
  // Flips one bit of the id, 0xBEEF to 0xBEEE. The rest is an answer that passes in the table, so
  // the refusal can come from nothing but the id.
  WrongId[1] ^= 1;
  EXPECT_EQ(DnsCheckResponse(Q.data(), kQueryNameLength, WrongId.data(), WrongId.size()), 1u);
}

}  // namespace
