// HII Config Routing over the simulated HII database: requests routed by
// their device path to drivers' Config Access, Progress as UEFI defines
// it, and the conversions between blocks and configuration strings.
#include "sim/services/HiiConfigRouting.h"

#include "sim/DevicePathBuilder.h"
#include "sim/Text.h"
#include "sim/board/SampleBoard.h"
#include "tests/sim/ConfigAccessTestDriver.h"
#include "tests/sim/HiiTestSupport.h"

namespace sim::testing {
namespace {

// Sends configuration strings through the Config Routing protocol to two test drivers and checks
// the answers, the drivers' storage and how far Progress got. The PATH in a request decides which
// driver is called. Further tests convert between byte blocks and configuration strings with no
// driver involved, and two tables list inputs that must be refused. The last test looks for the
// protocol after a power-on and after a restart. Progress points into the caller's string, so the
// tests keep that string unchanged while they measure it.
constexpr EFI_GUID kStoreGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

class HiiConfigRoutingTest : public HiiTest {
 protected:
  void SetUp() override {
    HiiTest::SetUp();
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    First.Install(kListA);
    Second.Install(kListB);
    // 0x20 bytes end at offset 0x1F, so a request for OFFSET=1f and WIDTH=2 runs one byte past the
    // end. The driver failure cases below rely on that.
    First.Storage.assign(0x20, 0);
    Second.Storage.assign(8, 0);
  }

  // Both drivers share the store GUID, so the path taken from the driver is what ties a header to
  // it.
  std::u16string HeaderFor(const ConfigAccessTestDriver &Driver, const std::u16string &Name = u"Setup") {
    return ConfigHeaderText(kStoreGuid, Name, Driver.Path());
  }
  // The result as a string, and the pool buffer freed.
  std::u16string Take(EFI_STRING Text) {
    // A null result becomes readable text, so a failed comparison reports it instead of crashing.
    std::u16string Out = Text != nullptr ? std::u16string(Text) : u"(null)";
    if (Text != nullptr) {
      EXPECT_EQ(Bs->FreePool(Text), EFI_SUCCESS);
    }
    return Out;
  }
  // Progress must point into this very string: a copy has another buffer, and the subtraction
  // would mean nothing.
  static size_t Offset(const std::u16string &Text, EFI_STRING Progress) {
    return static_cast<size_t>(Progress - Text.c_str());
  }

  HiiConfigRouting &Routing = M.OwnForBoot<HiiConfigRouting>(Database);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Cr = Routing.Protocol();
  ConfigAccessTestDriver First{M, Database, Routing, DevicePathBuilder().PciRoot().Pci(0x1F, 0).Build()};
  ConfigAccessTestDriver Second{M, Database, Routing, DevicePathBuilder().PciRoot().Pci(0x02, 3).Build()};
};

TEST_F(HiiConfigRoutingTest, ARequestReachesTheDriverWhoseHandleCarriesItsPath) {
  First.Storage[0x1C] = 0xAA;
  First.Storage[0x1D] = 0xBB;
  const std::u16string Request = HeaderFor(First) + u"&OFFSET=1c&WIDTH=2";
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;

  ASSERT_EQ(Cr->ExtractConfig(Cr, Request.c_str(), &Progress, &Results), EFI_SUCCESS);

  EXPECT_EQ(Take(Results), Request + u"&VALUE=bbaa") << "the value is the block's last byte first";
  // On success Progress stands on the terminating null.
  EXPECT_EQ(Offset(Request, Progress), Request.size());
  EXPECT_EQ(First.Extracts, std::vector<std::u16string>{Request});
  EXPECT_TRUE(Second.Extracts.empty());
}

TEST_F(HiiConfigRoutingTest, AMultiRequestIsSplitPerDriverAndTheAnswersJoined) {
  Second.Values[u"Mode"] = u"0003";
  First.Storage[0] = 0x11;
  const std::u16string ToSecond = HeaderFor(Second, u"Mode") + u"&Mode";
  const std::u16string ToFirst = HeaderFor(First) + u"&OFFSET=0&WIDTH=1";
  // Second is asked first although First was installed first, so the answers must follow the order
  // of the request. The '&' that joins the two parts goes to neither driver.
  const std::u16string Request = ToSecond + u"&" + ToFirst;
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;

  ASSERT_EQ(Cr->ExtractConfig(Cr, Request.c_str(), &Progress, &Results), EFI_SUCCESS);

  EXPECT_EQ(Take(Results), ToSecond + u"=0003&" + ToFirst + u"&VALUE=11");
  EXPECT_EQ(Second.Extracts, std::vector<std::u16string>{ToSecond});
  EXPECT_EQ(First.Extracts, std::vector<std::u16string>{ToFirst});
  EXPECT_EQ(Routing.Counters().Routed, 2u);
}

TEST_F(HiiConfigRoutingTest, RouteConfigWritesEachDriversStorage) {
  // VALUE is written as one number, highest byte first, so 030201 puts 1, 2 and 3 at offsets 4, 5
  // and 6.
  const std::u16string ToFirst = HeaderFor(First) + u"&OFFSET=4&WIDTH=3&VALUE=030201";
  const std::u16string ToSecond = HeaderFor(Second, u"Mode") + u"&Mode=0102";
  const std::u16string Configuration = ToFirst + u"&" + ToSecond + u"&";
  EFI_STRING Progress = nullptr;

  ASSERT_EQ(Cr->RouteConfig(Cr, Configuration.c_str(), &Progress), EFI_SUCCESS);

  EXPECT_EQ(Offset(Configuration, Progress), Configuration.size());
  EXPECT_EQ(std::vector<uint8_t>(First.Storage.begin() + 4, First.Storage.begin() + 7),
            (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Second.Values[u"Mode"], u"0102");
  EXPECT_EQ(Second.Routes, std::vector<std::u16string>{ToSecond}) << "the trailing '&' is no configuration";
}

// Progress of a failure, as an offset into the caller's string.
struct RoutingFailure {
  // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits or
  // underscores.
  const char *Name;
  // Gets a request that First can answer and one whose path no driver has, and puts the failing
  // string together from them.
  std::function<std::u16string(const std::u16string &Good, const std::u16string &Unknown)> Build;
  EFI_STATUS Status;
  // Worked out from Good because its length depends on the encoded path.
  std::function<size_t(const std::u16string &Good)> Progress;
};

class RoutingFailureTest : public HiiConfigRoutingTest, public ::testing::WithParamInterface<RoutingFailure> {};

TEST_P(RoutingFailureTest, ProgressPointsWhereUefiSays) {
  const RoutingFailure &C = GetParam();
  const std::u16string Good = HeaderFor(First) + u"&OFFSET=0&WIDTH=1";
  const std::u16string Unknown =
      ConfigHeaderText(kStoreGuid, u"Setup", DevicePathBuilder().PciRoot().Pci(0x09, 0).Build()) + u"&OFFSET=0&WIDTH=1";
  const std::u16string Request = C.Build(Good, Unknown);
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;

  EXPECT_EQ(Cr->ExtractConfig(Cr, Request.c_str(), &Progress, &Results), C.Status);
  EXPECT_EQ(Offset(Request, Progress), C.Progress(Good));
  // Results stays null even where an earlier part of the request was valid, so no partial answer
  // is handed out.
  EXPECT_EQ(Results, nullptr);
}

// Changes the first match. From must occur in Text: without a match find gives npos, and replace
// throws std::out_of_range.
std::u16string Replace(std::u16string Text, const std::u16string &From, const std::u16string &To) {
  return Text.replace(Text.find(From), From.size(), To);
}

// For a Good of n characters, an unknown path is reported at n + 1, where the second header
// starts, but odd path digits at n, on the '&' before it. A driver's own failure is reported
// inside its part: the bad block starts at n in a first part, and at (n + 1) + n = 2n + 1 in a
// second. Where the first header is malformed, Progress is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingFailureTest,
    ::testing::Values(
        RoutingFailure{"NoDriverHasThePath", [](auto &G, auto &U) { return G + u"&" + U; }, EFI_NOT_FOUND,
                       [](auto &G) { return G.size() + 1; }},  // the G of GUID
        RoutingFailure{"NoHeader", [](auto &, auto &) { return std::u16string(u"OFFSET=0&WIDTH=1"); },
                       EFI_INVALID_PARAMETER, [](auto &) { return size_t(0); }},
        RoutingFailure{"OddPathDigits", [](auto &G, auto &) { return G + u"&" + Replace(G, u"&OFFSET", u"f&OFFSET"); },
                       EFI_INVALID_PARAMETER, [](auto &G) { return G.size(); }},  // the '&' before it
        RoutingFailure{"ShortGuid", [](auto &G, auto &) { return Replace(G, u"GUID=", u"GUID=0"); },
                       EFI_INVALID_PARAMETER, [](auto &) { return size_t(0); }},
        RoutingFailure{"PathNotADevicePath",
                       [](auto &G, auto &) { return Replace(G, u"&PATH=", u"&PATH=0101"); }, EFI_INVALID_PARAMETER,
                       [](auto &) { return size_t(0); }},
        RoutingFailure{"DriverFails", [](auto &G, auto &) { return G + u"&OFFSET=1f&WIDTH=2"; }, EFI_DEVICE_ERROR,
                       [](auto &G) { return G.size(); }},  // the driver's own Progress, at the failing block
        RoutingFailure{"SecondDriverFails", [](auto &G, auto &) { return G + u"&" + G + u"&OFFSET=1f&WIDTH=2"; },
                       EFI_DEVICE_ERROR, [](auto &G) { return 2 * G.size() + 1; }}),
    [](const ::testing::TestParamInfo<RoutingFailure> &Info) { return Info.param.Name; });

TEST(HiiConfigBlocks, BlockToConfigAndConfigToBlockRoundTrip) {
  Machine M;
  HiiDatabase &Database = M.OwnForBoot<HiiDatabase>();
  HiiConfigRouting &Routing = M.OwnForBoot<HiiConfigRouting>(Database);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Cr = Routing.Protocol();
  const std::vector<uint8_t> Block = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9};
  // The path is a single zero byte, not a complete device path. That is enough here because the
  // conversions route nothing.
  const std::u16string Header = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
  const std::u16string Request = Header + u"&OFFSET=0&WIDTH=2&OFFSET=5&WIDTH=5";
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;

  ASSERT_EQ(Cr->BlockToConfig(Cr, Request.c_str(), Block.data(), Block.size(), &Config, &Progress), EFI_SUCCESS);
  // A copy for comparing. Config itself must stay allocated until the last use of Progress, which
  // ConfigToBlock points into it.
  const std::u16string Text(Config);
  EXPECT_EQ(Text, Header + u"&OFFSET=0&WIDTH=2&VALUE=2110&OFFSET=5&WIDTH=5&VALUE=a998877665");
  EXPECT_EQ(static_cast<size_t>(Progress - Request.c_str()), Request.size());

  // Filled with 0xEE so that bytes 2 to 4, which neither block covers, show they were left alone.
  std::vector<uint8_t> Back(Block.size(), 0xEE);
  UINTN Size = Back.size();
  ASSERT_EQ(Cr->ConfigToBlock(Cr, Config, Back.data(), &Size, &Progress), EFI_SUCCESS);
  // On success Size comes back as an index, 5 + 5 - 1 = 9, not as the count of 10 that went in.
  // When the buffer is too small it is a count instead, as the next test shows.
  EXPECT_EQ(Size, 9u) << "the largest index written";
  EXPECT_EQ(Back, (std::vector<uint8_t>{0x10, 0x21, 0xEE, 0xEE, 0xEE, 0x65, 0x76, 0x87, 0x98, 0xA9}));
  EXPECT_EQ(static_cast<size_t>(Progress - Config), Text.size());
  M.BootServices()->FreePool(Config);
}

TEST(HiiConfigBlocks, ConfigToBlockReportsTheSizeItNeedsWithoutWriting) {
  Machine M;
  HiiDatabase &Database = M.OwnForBoot<HiiDatabase>();
  HiiConfigRouting &Routing = M.OwnForBoot<HiiConfigRouting>(Database);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Cr = Routing.Protocol();
  const std::u16string Config = u"GUID=00&NAME=&PATH=00&OFFSET=6&WIDTH=2&VALUE=0102";
  EFI_STRING Progress = nullptr;
  // A null block with a size of zero asks how much is needed: offset 6 plus width 2 is 8.
  UINTN Size = 0;
  EXPECT_EQ(Cr->ConfigToBlock(Cr, Config.c_str(), nullptr, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  // One byte short. Byte 6 would fit, but the block must stay wholly untouched.
  std::vector<uint8_t> Short(7, 0xEE);
  Size = Short.size();
  EXPECT_EQ(Cr->ConfigToBlock(Cr, Config.c_str(), Short.data(), &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Short, std::vector<uint8_t>(7, 0xEE));
}

// A conversion that must be refused, with where Progress points.
struct BlockRefusal {
  const char *Name;
  bool ToBlock;  // ConfigToBlock, else BlockToConfig
  std::u16string Text;
  EFI_STATUS Status;
  size_t Progress;
  // The block starts as four bytes of 0xEE; this is the whole of it after the call.
  std::vector<uint8_t> BlockAfter;  // ConfigToBlock only
};

class BlockRefusalTest : public ::testing::TestWithParam<BlockRefusal> {};

TEST_P(BlockRefusalTest, IsRefusedWithinTheString) {
  const BlockRefusal &C = GetParam();
  Machine M;
  HiiDatabase &Database = M.OwnForBoot<HiiDatabase>();
  HiiConfigRouting &Routing = M.OwnForBoot<HiiConfigRouting>(Database);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Cr = Routing.Protocol();
  // Exactly as long as the text, so that a read past it shows under the
  // sanitizers.
  std::vector<CHAR16> Text(C.Text.begin(), C.Text.end());
  Text.push_back(0);
  std::vector<uint8_t> Block(4, 0xEE);
  EFI_STRING Progress = nullptr;
  if (C.ToBlock) {
    UINTN Size = Block.size();
    EXPECT_EQ(Cr->ConfigToBlock(Cr, Text.data(), Block.data(), &Size, &Progress), C.Status);
    EXPECT_EQ(Block, C.BlockAfter);
  } else {
    EFI_STRING Config = nullptr;
    EXPECT_EQ(Cr->BlockToConfig(Cr, Text.data(), Block.data(), Block.size(), &Config, &Progress), C.Status);
    // A refused conversion hands out no string, so there is nothing to free.
    EXPECT_EQ(Config, nullptr);
  }
  EXPECT_EQ(static_cast<size_t>(Progress - Text.data()), C.Progress);
}

// Its length is the base for the offsets below: 21 is the '&' that follows it, or the terminating
// null when the header stands alone.
const std::u16string kHeader = u"GUID=00&NAME=&PATH=00";  // 21 characters
const std::vector<uint8_t> kUntouched(4, 0xEE);

// Progress lands on the '&' before the element at fault, even when the fault is in its width or
// value. NotABlockName gives 21 + 9 for "&OFFSET=0" + 8 for "&WIDTH=1" = 38.
// BlocksBeforeABadElementAreWritten gives 21 + 9 + 8 + 11 = 49; its first block has by then stored
// 0102 as 02, 01 at offsets 1 and 2, so a refusal doesn't undo earlier writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRefusalTest,
    ::testing::Values(
        BlockRefusal{"WidthPastTheBlock", false, kHeader + u"&OFFSET=3&WIDTH=2", EFI_DEVICE_ERROR, 21, {}},
        BlockRefusal{"NoHeader", false, u"OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, 0, {}},
        BlockRefusal{"NoBlock", false, kHeader, EFI_INVALID_PARAMETER, 21, {}},
        BlockRefusal{"NotABlockName", false, kHeader + u"&OFFSET=0&WIDTH=1&Mode", EFI_INVALID_PARAMETER, 38, {}},
        BlockRefusal{"ZeroWidth", false, kHeader + u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, 21, {}},
        BlockRefusal{"OffsetBeyondSixtyFourBits", false, kHeader + u"&OFFSET=10000000000000000&WIDTH=1",
                     EFI_INVALID_PARAMETER, 21, {}},
        BlockRefusal{"ValueLongerThanTheWidth", true, kHeader + u"&OFFSET=0&WIDTH=1&VALUE=0102",
                     EFI_INVALID_PARAMETER, 21, kUntouched},
        BlockRefusal{"ValueWithoutDigits", true, kHeader + u"&OFFSET=0&WIDTH=1&VALUE=", EFI_INVALID_PARAMETER, 21,
                     kUntouched},
        BlockRefusal{"ValueWithAnotherCharacter", true, kHeader + u"&OFFSET=0&WIDTH=2&VALUE=01x2",
                     EFI_INVALID_PARAMETER, 21, kUntouched},
        BlockRefusal{"MissingWidth", true, kHeader + u"&OFFSET=0&VALUE=01", EFI_INVALID_PARAMETER, 21, kUntouched},
        BlockRefusal{"BlocksBeforeABadElementAreWritten", true,
                     kHeader + u"&OFFSET=1&WIDTH=2&VALUE=0102&OFFSET=3&WIDTH=1", EFI_INVALID_PARAMETER, 49,
                     {0xEE, 0x02, 0x01, 0xEE}}),
    [](const ::testing::TestParamInfo<BlockRefusal> &Info) { return Info.param.Name; });

TEST(SampleBoardHiiConfigRouting, EveryPowerOnInstallsConfigRouting) {
  Machine M;
  // The board is built before the first power-on, and the same one serves the restart.
  SampleBoard Board(M);
  for (int Boot = 0; Boot < 2; Boot++) {
    SCOPED_TRACE(Boot);
    if (Boot == 0) {
      M.RunPowerOnHooks();
    } else {
      M.Restart();
    }
    VOID *Interface = nullptr;
    ASSERT_EQ(M.BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    // The board is asked again in each round, so the interface found must be the one it holds now,
    // not one kept from before the restart.
    EXPECT_EQ(Interface, Board.CurrentHiiConfigRouting()->Protocol());
  }
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

}  // namespace
}  // namespace sim::testing
