// Configuration strings of the variables of other drivers: the exact
// requests a buffer varstore and a name/value varstore send through HII
// Config Routing and Config Access, how their answers are decoded, and
// which answers are refused.
#include "engine/forms/ConfigStrings.h"

#include <functional>

#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/FormBrowser2.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/HiiConfigRouting.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/sim/ConfigAccessTestDriver.h"

namespace engine::testing {
namespace {

constexpr EFI_GUID kListGuid = {0x5A0C2E71, 0x93D4, 0x4B18, {0xA6, 0x2F, 0x71, 0x0B, 0xC3, 0x58, 0x9E, 0x24}};
// In memory the first three fields are little-endian, so the GUID is spelled 43d687ec a4eb b54b in
// a header, followed by the last eight bytes in order.
constexpr EFI_GUID kStoreGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// Its memory-order hex holds "abc": bc 0a bc 0a ...
constexpr EFI_GUID kHexLookingGuid = {0x0ABC0ABC, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Runs the real string code against simulated HII services and a test driver that records its
// requests and answers from Storage, Values or a scripted Answer. OwnerList is the driver's
// package list; a record carrying that handle is what leads the code to this driver and its device
// path.
class ConfigStringsTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    OwnerList = Driver.Install(kListGuid);
    ASSERT_NE(OwnerList, nullptr);
    gHiiConfigRouting = nullptr;  // found once, then kept: this machine's
    // This must follow the installs and the reset of the kept pointer, or the engine would go on
    // using the routing of an earlier test's machine.
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    Driver.Storage.assign(0x20, 0);
  }

  // The handle is the only thing that ties a record to the driver; without it no header can be
  // built.
  VARIABLE_RECORD Owned(VARIABLE_RECORD Record) {
    Record.HiiHandle = reinterpret_cast<UINTN>(OwnerList);
    return Record;
  }
  VARIABLE_RECORD BufferStore(uint16_t Size, std::u16string_view Name = u"Setup", const EFI_GUID &Guid = kStoreGuid) {
    return Owned(Var(Name, Guid, Size));
  }
  // The record's name doubles as the name of the element in the configuration string, and Width is
  // the size of its value in bytes.
  VARIABLE_RECORD NameValueStore(std::u16string_view Name, uint16_t Width, const EFI_GUID &Guid = kStoreGuid) {
    return Owned(Var(Name, Guid, Width, VARIABLE_KIND_NAME_VALUE));
  }
  std::u16string Header(const std::u16string &Name, const EFI_GUID &Guid = kStoreGuid) {
    return sim::testing::ConfigHeaderText(Guid, Name, Driver.Path());
  }
  // ExtractVarstoreConfig's bytes; empty when it fails or gives nothing.
  Bytes Extract(const VARIABLE_RECORD &Record, UINTN Offset, UINTN Width, EFI_STATUS Expected = EFI_SUCCESS) {
    // Starts as null so that a buffer handed out by a failing call is noticed.
    UINT8 *Buffer = nullptr;
    EXPECT_EQ(ExtractVarstoreConfig(&Record, &Buffer, Offset, Width), Expected);
    if (Buffer == nullptr) {
      return {};
    }
    EXPECT_EQ(Expected, EFI_SUCCESS) << "a failure leaves no buffer";
    // Width bytes are read: a shorter buffer shows under the sanitizers.
    Bytes Out(Buffer, Buffer + Width);
    FreePool(Buffer);
    return Out;
  }

  // Members are initialised in the order of declaration, and the later services take references to
  // the earlier ones, so this order must be kept.
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  sim::HiiConfigRouting &Routing = M.OwnForBoot<sim::HiiConfigRouting>(Database);
  sim::testing::ConfigAccessTestDriver Driver{M, Database, Routing,
                                              sim::DevicePathBuilder().PciRoot().Pci(0x1F, 0).Build()};
  EFI_HII_HANDLE OwnerList = nullptr;
};

// The three parts use different spellings: the GUID as its bytes in memory, the name as four
// digits per character (S is 0053), and the path as its raw bytes. The size is in bytes and
// includes the terminator.
TEST_F(ConfigStringsTest, TheHeaderSpellsGuidNameAndTheOwnersDevicePathInLowerCaseHex) {
  VARIABLE_RECORD Record = BufferStore(4, u"Setup");
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(BuildConfigHeader(&Record, &Text, &Size), EFI_SUCCESS);
  const std::u16string Expected = u"GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=00530065007400750070&PATH=" +
                                  sim::testing::HexText(Driver.Path().data(), Driver.Path().size());
  EXPECT_EQ(std::u16string(Text), Expected);
  EXPECT_EQ(Size, (Expected.size() + 1) * sizeof(CHAR16));
  FreePool(Text);
}

// The record has no HII handle, so the failure must come before a service is called, and the
// output pointer stays null.
TEST_F(ConfigStringsTest, ARecordWithoutAnOwnerHasNoHeaderAndAsksNobody) {
  VARIABLE_RECORD Record = Var(u"Setup", kStoreGuid, 4);
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(BuildConfigHeader(&Record, &Text, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Text, nullptr);
  EXPECT_EQ(Extract(Record, 0, 4, EFI_NOT_FOUND), Bytes{});
  EXPECT_EQ(Routing.Counters().ExtractConfig, 0u);
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

// The offset and width are lower-case hex without leading zeros, so 0x1C becomes 1c. The value
// comes back as a number, and decoding restores the memory order 34 12.
TEST_F(ConfigStringsTest, ABufferVarstoreIsReadThroughConfigRoutingWithTheExactRequest) {
  Driver.Storage[0x1C] = 0x34;
  Driver.Storage[0x1D] = 0x12;
  EXPECT_EQ(Extract(BufferStore(0x20), 0x1C, 2), (Bytes{0x34, 0x12}));
  ASSERT_EQ(Driver.Extracts.size(), 1u);
  EXPECT_EQ(Driver.Extracts[0], Header(u"Setup") + u"&OFFSET=1c&WIDTH=2");
  EXPECT_EQ(Routing.Counters().ExtractConfig, 1u);
}

// VALUE is one hex number whose lowest byte is the first byte of the buffer, so 01 02 03 04 is
// sent as 04030201. The driver's storage then shows the original order again.
TEST_F(ConfigStringsTest, ABufferVarstoreIsWrittenWholeLastByteFirst) {
  const Bytes Value = {0x01, 0x02, 0x03, 0x04};
  const VARIABLE_RECORD Record = BufferStore(4);
  ASSERT_EQ(RouteVarstoreConfig(&Record, Value.data(), Value.size()), EFI_SUCCESS);
  ASSERT_EQ(Driver.Routes.size(), 1u);
  EXPECT_EQ(Driver.Routes[0], Header(u"Setup") + u"&OFFSET=0&WIDTH=4&VALUE=04030201");
  EXPECT_EQ(Bytes(Driver.Storage.begin(), Driver.Storage.begin() + 4), Value);
}

// Reading and writing take different ways: the read calls the driver's own Config Access, while
// the write goes through the routing's RouteConfig. The text 0102 is a number and gives the bytes
// 02 01; the value 7 in two bytes is written with its leading zeros as 0007.
TEST_F(ConfigStringsTest, ANameValueVarstoreIsReadAndWrittenThroughItsDriversConfigAccess) {
  Driver.Values[u"Mode"] = u"0102";
  EXPECT_EQ(Extract(NameValueStore(u"Mode", 2), 0, 2), (Bytes{0x02, 0x01}));
  ASSERT_EQ(Driver.Extracts.size(), 1u);
  EXPECT_EQ(Driver.Extracts[0], Header(u"Mode") + u"&Mode");
  EXPECT_EQ(Routing.Counters().ExtractConfig, 0u) << "asked directly, not through the routing";

  const Bytes Value = {0x07, 0x00};
  const VARIABLE_RECORD Record = NameValueStore(u"Mode", 2);
  ASSERT_EQ(RouteVarstoreConfig(&Record, Value.data(), Value.size()), EFI_SUCCESS);
  ASSERT_EQ(Driver.Routes.size(), 1u);
  EXPECT_EQ(Driver.Routes[0], Header(u"Mode") + u"&Mode=0007");
  EXPECT_EQ(Routing.Counters().RouteConfig, 1u);
  EXPECT_EQ(Driver.Values[u"Mode"], u"0007");
}

// Above eight bytes the digits are characters in reading order, four digits each, not one reversed
// number. 004b gives 4B 00, the letter K, and the four characters fill eight of the twelve bytes,
// with zeros behind them. The write stops at the terminator, so a ten-byte buffer holding "Ok"
// sends only two characters.
TEST_F(ConfigStringsTest, ANameValueLongerThanEightBytesIsAString) {
  Driver.Values[u"Label"] = u"004b006f00760061";
  EXPECT_EQ(Extract(NameValueStore(u"Label", 12), 0, 12), (Bytes{'K', 0, 'o', 0, 'v', 0, 'a', 0, 0, 0, 0, 0}));
  const Bytes Text = {'O', 0, 'k', 0, 0, 0, 0, 0, 0, 0};
  const VARIABLE_RECORD Record = NameValueStore(u"Label", 10);
  ASSERT_EQ(RouteVarstoreConfig(&Record, Text.data(), Text.size()), EFI_SUCCESS);
  EXPECT_EQ(Driver.Values[u"Label"], u"004F006B");
}

// The value of a name/value record is the whole element "&<name>=" of the
// answer's first configuration, nothing that merely contains the name.
struct NameValueAnswer {
  const char *Name;
  std::u16string Record;
  const EFI_GUID *Guid;
  // Each "<H>" in it is replaced with the full header, which is how a case starts a second
  // configuration.
  std::u16string Body;  // behind the header
  EFI_STATUS Status;
  Bytes Value;
};

class NameValueAnswerTest : public ConfigStringsTest, public ::testing::WithParamInterface<NameValueAnswer> {};

TEST_P(NameValueAnswerTest, IsTakenFromTheWholeElement) {
  const NameValueAnswer &C = GetParam();
  const std::u16string Head = Header(C.Record, *C.Guid);
  Driver.Answer = [&](const std::u16string &) {
    std::u16string Body = C.Body;
    // The header itself contains no "<H>", so every replacement leaves one less and the loop ends.
    for (size_t At = Body.find(u"<H>"); At != std::u16string::npos; At = Body.find(u"<H>")) {
      Body.replace(At, 3, Head);
    }
    return Head + Body;
  };
  EXPECT_EQ(Extract(NameValueStore(C.Record, 2, *C.Guid), 0, 2, C.Status), C.Value);
}

// Searching for the bare name would go wrong in the first three cases: Mode is the start of ModeX,
// abc occurs in the GUID digits bc0abc0a, and 1f is the PCI device number in the path. A second
// header opens an alternative configuration, so a value found only behind it is refused. 000001 is
// three bytes for a width of two.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameValueAnswerTest,
    ::testing::Values(
        NameValueAnswer{"ALongerNameComesFirst", u"Mode", &kStoreGuid, u"&ModeX=00ff&Mode=0001", EFI_SUCCESS,
                        {0x01, 0x00}},
        NameValueAnswer{"TheNameIsHexInsideTheGuid", u"abc", &kHexLookingGuid, u"&abc=0005", EFI_SUCCESS,
                        {0x05, 0x00}},
        NameValueAnswer{"TheNameIsHexInsideThePath", u"1f", &kStoreGuid, u"&1f=0009", EFI_SUCCESS, {0x09, 0x00}},
        NameValueAnswer{"OnlyALongerNameIsThere", u"Mode", &kStoreGuid, u"&ModeX=00ff", EFI_NOT_FOUND, {}},
        NameValueAnswer{"AnAlternativeConfigurationIsNoValue", u"Mode", &kStoreGuid,
                        u"&Other=0001&<H>&ALTCFG=0000&Mode=0009", EFI_NOT_FOUND, {}},
        NameValueAnswer{"TheCurrentValueBeforeTheDefaults", u"Mode", &kStoreGuid,
                        u"&Mode=0001&<H>&ALTCFG=0000&Mode=0009", EFI_SUCCESS, {0x01, 0x00}},
        NameValueAnswer{"OddDigits", u"Mode", &kStoreGuid, u"&Mode=001", EFI_NOT_FOUND, {}},
        NameValueAnswer{"LongerThanTheWidth", u"Mode", &kStoreGuid, u"&Mode=000001", EFI_NOT_FOUND, {}},
        NameValueAnswer{"NotHex", u"Mode", &kStoreGuid, u"&Mode=00x1", EFI_NOT_FOUND, {}}),
    [](const ::testing::TestParamInfo<NameValueAnswer> &Info) { return Info.param.Name; });

// Answers of the routing for a 4-byte buffer varstore, read at Offset for
// Width bytes; the answer's header is the request's own.
struct BlockAnswer {
  const char *Name;
  std::u16string Answer;  // "<H>" is the header
  // What the caller asks for; the OFFSET and WIDTH inside Answer may differ from it.
  UINTN Offset;
  UINTN Width;
  EFI_STATUS Status;
  Bytes Value;
};

class BlockAnswerTest : public ConfigStringsTest, public ::testing::WithParamInterface<BlockAnswer> {};

// The driver's scripted answer goes back through the routing, so the decoder sees text that the
// request did not shape. A refused answer must give EFI_NOT_FOUND and no buffer.
TEST_P(BlockAnswerTest, IsDecodedOnlyWhenItFitsTheRequestAndTheVariable) {
  const BlockAnswer &C = GetParam();
  const std::u16string Head = Header(u"Setup");
  Driver.Answer = [&](const std::u16string &) {
    std::u16string Text = C.Answer;
    size_t At = Text.find(u"<H>");
    return At == std::u16string::npos ? Text : Text.replace(At, 3, Head);
  };
  EXPECT_EQ(Extract(BufferStore(4), C.Offset, C.Width, C.Status), C.Value);
}

// The answer is checked against both the request and the record. OFFSET=2 with WIDTH=4 ends at
// byte 6 of a 4-byte variable and is refused, although the two value bytes would fit. Four value
// bytes are refused when two were asked for. The width of 17 hex digits is 2^64, which would wrap
// to 0 in 64 bits. A value that is too short is accepted and padded with zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockAnswerTest,
    ::testing::Values(
        BlockAnswer{"Whole", u"<H>&OFFSET=0&WIDTH=4&VALUE=04030201", 0, 4, EFI_SUCCESS, {1, 2, 3, 4}},
        BlockAnswer{"AShortValueIsZeroExtendedToTheWidth", u"<H>&OFFSET=0&WIDTH=4&VALUE=0201", 0, 4, EFI_SUCCESS,
                    {1, 2, 0, 0}},
        BlockAnswer{"MissingPath", u"GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=00&OFFSET=0&WIDTH=4&VALUE=04030201",
                    0, 4, EFI_NOT_FOUND, {}},
        BlockAnswer{"NotBeginningWithGuid", u"NAME=00&PATH=00&OFFSET=0&WIDTH=4&VALUE=04030201", 0, 4, EFI_NOT_FOUND,
                    {}},
        BlockAnswer{"MissingValue", u"<H>&OFFSET=0&WIDTH=4", 0, 4, EFI_NOT_FOUND, {}},
        BlockAnswer{"ValueWithoutDigits", u"<H>&OFFSET=0&WIDTH=4&VALUE=", 0, 4, EFI_NOT_FOUND, {}},
        BlockAnswer{"OddValueDigits", u"<H>&OFFSET=0&WIDTH=4&VALUE=0403020", 0, 4, EFI_NOT_FOUND, {}},
        BlockAnswer{"NotHexInTheValue", u"<H>&OFFSET=0&WIDTH=4&VALUE=0403zz01", 0, 4, EFI_NOT_FOUND, {}},
        BlockAnswer{"ValueLongerThanItsWidth", u"<H>&OFFSET=0&WIDTH=2&VALUE=04030201", 0, 2, EFI_NOT_FOUND, {}},
        BlockAnswer{"ValueLongerThanAskedFor", u"<H>&OFFSET=0&WIDTH=4&VALUE=04030201", 0, 2, EFI_NOT_FOUND, {}},
        BlockAnswer{"WidthPastTheVariable", u"<H>&OFFSET=2&WIDTH=4&VALUE=0201", 2, 2, EFI_NOT_FOUND, {}},
        BlockAnswer{"WidthBeyondAnyNumber", u"<H>&OFFSET=0&WIDTH=10000000000000000&VALUE=01", 0, 4, EFI_NOT_FOUND,
                    {}},
        BlockAnswer{"OffsetNotANumber", u"<H>&OFFSET=zz&WIDTH=4&VALUE=04030201", 0, 4, EFI_NOT_FOUND, {}}),
    [](const ::testing::TestParamInfo<BlockAnswer> &Info) { return Info.param.Name; });

// The write reports success without sending anything, so a caller cannot tell it from a real write
// by the status.
TEST_F(ConfigStringsTest, TheUndiVariableIsNeverWritten) {
  const Bytes Value = {1, 2, 3, 4};
  VARIABLE_RECORD Record = BufferStore(4, kUndiNvDataName, gUndiNvDataGuid);
  EXPECT_EQ(RouteVarstoreConfig(&Record, Value.data(), Value.size()), EFI_SUCCESS);
  EXPECT_EQ(Routing.Counters().RouteConfig, 0u);
  EXPECT_TRUE(Driver.Routes.empty());
  EXPECT_EQ(Driver.Storage, Bytes(0x20, 0));
  // With another GUID the same name is routed as usual, so both parts must match for the
  // exception.
  Record.Guid = kStoreGuid;
  EXPECT_EQ(RouteVarstoreConfig(&Record, Value.data(), Value.size()), EFI_SUCCESS);
  EXPECT_EQ(Driver.Routes.size(), 1u) << "the name alone is not the exception";
}

TEST_F(ConfigStringsTest, TheDriverRunsWithTheCallbackFlagAndTheRecordsContext) {
  std::vector<std::pair<bool, EFI_HII_HANDLE>> Seen;
  // Runs while the driver is being called, which is the only time the flag and the pushed context
  // can be seen.
  Driver.During = [&] {
    const CALLBACK_CONTEXT *Context = GetCallbackContext();
    Seen.push_back({gCallbackInProgress != FALSE, Context != nullptr ? Context->HiiHandle : nullptr});
  };
  Driver.Values[u"Mode"] = u"0001";
  Extract(NameValueStore(u"Mode", 2), 0, 2);
  Extract(BufferStore(4), 0, 4);
  const Bytes Value = {1, 2, 3, 4};
  const VARIABLE_RECORD Record = BufferStore(4);
  ASSERT_EQ(RouteVarstoreConfig(&Record, Value.data(), Value.size()), EFI_SUCCESS);

  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0], std::make_pair(true, OwnerList));
  EXPECT_EQ(Seen[1], std::make_pair(true, OwnerList));
  // For the write only the flag is checked, not the context's handle.
  EXPECT_TRUE(Seen[2].first) << "RouteConfig runs with the flag too";
  EXPECT_FALSE(gCallbackInProgress);
  EXPECT_EQ(GetCallbackContext(), nullptr);

  // A call made during another callback must put back the earlier state instead of clearing it.
  // The flag is global, so the test resets it by hand afterwards.
  gCallbackInProgress = TRUE;
  Extract(BufferStore(4), 0, 4);
  EXPECT_TRUE(gCallbackInProgress) << "a flag set before stays set";
  gCallbackInProgress = FALSE;
}

// The addresses of Dummy serve as distinct handles that fill the stack. Extraction needs one more
// entry and has to stop there, because a driver called without its own context would see the
// handle of another caller.
TEST_F(ConfigStringsTest, AFullContextStackStopsTheCallBeforeTheDriver) {
  int Dummy[CALLBACK_CONTEXT_DEPTH];
  for (UINTN K = 0; K < CALLBACK_CONTEXT_DEPTH; K++) {
    ASSERT_EQ(SetCallbackContext(&Dummy[K], 0), EFI_SUCCESS);
  }
  EXPECT_EQ(Extract(BufferStore(4), 0, 4, EFI_OUT_OF_RESOURCES), Bytes{});
  EXPECT_TRUE(Driver.Extracts.empty());
  const CALLBACK_CONTEXT *Top = GetCallbackContext();
  ASSERT_NE(Top, nullptr);
  EXPECT_EQ(Top->HiiHandle, &Dummy[CALLBACK_CONTEXT_DEPTH - 1]) << "the stack is left as it was";
  for (UINTN K = 0; K < CALLBACK_CONTEXT_DEPTH; K++) {
    // Setting a null handle takes one entry off. The stack is global, so it is emptied completely
    // for the next test.
    SetCallbackContext(NULL, 0);
  }
}

// The request passed in is only the header; the offset 0 and the width 4 are added from the
// record's size. A name/value record has no block form and is unsupported, and the output pointer,
// which still holds the freed string, must be set to null.
TEST_F(ConfigStringsTest, BuildConfigResponseAsksBlockToConfigForTheWholeRecord) {
  VARIABLE_RECORD Record = BufferStore(4);
  const Bytes Block = {0x01, 0x02, 0x03, 0x04};
  const std::u16string Request = Header(u"Setup");
  CHAR16 *Config = nullptr;
  ASSERT_EQ(BuildConfigResponse(&Record, Block.data(), Request.c_str(), &Config), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Config), Request + u"&OFFSET=0&WIDTH=4&VALUE=04030201");
  FreePool(Config);

  VARIABLE_RECORD Named = NameValueStore(u"Mode", 2);
  EXPECT_EQ(BuildConfigResponse(&Named, Block.data(), Request.c_str(), &Config), EFI_UNSUPPORTED);
  EXPECT_EQ(Config, nullptr);
}

struct DecodeCase {
  const char *Name;
  std::u16string Config;
  EFI_STATUS Status;
  Bytes Value;
};

class DecodeConfigValueTest : public EngineTest, public ::testing::WithParamInterface<DecodeCase> {};

// Buffer and Size go in with old contents. On success they must describe the decoded width, and
// after a refusal the size must be 0 while Buffer can still be freed.
TEST_P(DecodeConfigValueTest, GivesWidthBytesOrNothing) {
  const DecodeCase &C = GetParam();
  std::vector<CHAR16> Text(C.Config.begin(), C.Config.end());
  Text.push_back(0);
  // Three bytes are too few for the four-byte cases, so the decoder cannot simply write into the
  // buffer it is given.
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(3));
  // A stale value that no case expects, so a size left untouched is caught.
  UINTN Size = 99;
  EXPECT_EQ(DecodeConfigValue(&Buffer, &Size, Text.data()), C.Status);
  EXPECT_EQ(Size, C.Value.size());
  if (C.Status == EFI_SUCCESS) {
    EXPECT_EQ(Bytes(Buffer, Buffer + Size), C.Value);
  }
  FreePool(Buffer);
}

// A missing WIDTH is reported as not found, while a WIDTH that is there but unusable is an invalid
// parameter. A width of 10000 hex is 65536, one above the largest 16-bit size. In ShortValue the
// digits end at the next "&", and 0201 becomes 01 02 00 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeConfigValueTest,
    ::testing::Values(DecodeCase{"Whole", u"OFFSET=0&WIDTH=4&VALUE=04030201", EFI_SUCCESS, {1, 2, 3, 4}},
                      DecodeCase{"ShortValue", u"OFFSET=0&WIDTH=4&VALUE=0201&GUID=", EFI_SUCCESS, {1, 2, 0, 0}},
                      DecodeCase{"NoWidth", u"OFFSET=0&VALUE=01", EFI_NOT_FOUND, {}},
                      DecodeCase{"WidthNotFollowedByValue", u"OFFSET=0&WIDTH=4&OFFSET=1&VALUE=01",
                                 EFI_INVALID_PARAMETER, {}},
                      DecodeCase{"ZeroWidth", u"&WIDTH=0&VALUE=01", EFI_INVALID_PARAMETER, {}},
                      DecodeCase{"WidthAboveAnyVariable", u"&WIDTH=10000&VALUE=01", EFI_INVALID_PARAMETER, {}},
                      DecodeCase{"OddDigits", u"&WIDTH=4&VALUE=123", EFI_INVALID_PARAMETER, {}},
                      DecodeCase{"ValueLongerThanTheWidth", u"&WIDTH=1&VALUE=0102", EFI_INVALID_PARAMETER, {}},
                      DecodeCase{"NotHex", u"&WIDTH=2&VALUE=01g2", EFI_INVALID_PARAMETER, {}},
                      DecodeCase{"NoDigits", u"&WIDTH=2&VALUE=", EFI_INVALID_PARAMETER, {}}),
    [](const ::testing::TestParamInfo<DecodeCase> &Info) { return Info.param.Name; });

// The text is edited in place: a VALUE element goes together with its leading "&", and what
// follows moves up. This turns a response into a request that keeps the offsets and widths.
TEST(StripConfigValues, RemovesEveryValueElementAndReadsNothingPastTheSize) {
  std::u16string Text = u"GUID=00&NAME=&PATH=00&OFFSET=0&WIDTH=2&VALUE=1234&OFFSET=4&WIDTH=1&VALUE=ff";
  std::vector<CHAR16> Buffer(Text.begin(), Text.end());
  Buffer.push_back(0);
  StripConfigValues(Buffer.data(), Buffer.size() * sizeof(CHAR16));
  EXPECT_EQ(std::u16string(Buffer.data()), u"GUID=00&NAME=&PATH=00&OFFSET=0&WIDTH=2&OFFSET=4&WIDTH=1");

  // No terminator inside the size: exactly those characters are looked at.
  std::u16string Unended = u"OFFSET=0&VALUE=12";
  // The 17 characters have no terminator, so a read beyond them would leave the vector. The "&" at
  // index 8 becomes the new terminator.
  std::vector<CHAR16> Exact(Unended.begin(), Unended.end());
  StripConfigValues(Exact.data(), Exact.size() * sizeof(CHAR16));
  EXPECT_EQ(std::u16string(Exact.data(), 8), u"OFFSET=0");
  EXPECT_EQ(Exact[8], 0);
}

// A browser that keeps one 4-byte buffer varstore and records what it
// was asked to store.
struct RecordingBrowser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol = {nullptr, Callback};
  static inline std::u16string Retrieved;
  static inline std::vector<std::u16string> Stored;
  static EFI_STATUS EFIAPI Callback(const EFI_FORM_BROWSER2_PROTOCOL *, UINTN *Size, EFI_STRING Data, BOOLEAN Retrieve,
                                    const EFI_GUID *, const CHAR16 *) {
    if (!Retrieve) {
      Stored.push_back(Data);
      return EFI_SUCCESS;
    }
    // Follows the usual two-call pattern: a buffer that is too small gets the needed size in
    // bytes, terminator included, and the caller asks again.
    UINTN Needed = (Retrieved.size() + 1) * sizeof(CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(Retrieved.begin(), Retrieved.end(), Data);
    Data[Retrieved.size()] = 0;
    *Size = Needed;
    return EFI_SUCCESS;
  }
};

// The data is laid over the blocks the browser reports, so its WIDTH=4 block of zeros comes back
// as 04030201. The first call shows that a missing browser is an error and not a silent success.
TEST_F(ConfigStringsTest, SetBrowserDataStoresTheBrowsersBlocksFilledFromTheData) {
  const Bytes Data = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(SetBrowserData(Data.size(), Data.data(), &kStoreGuid, u"Setup"), EFI_NOT_FOUND) << "no browser yet";

  RecordingBrowser Browser;
  RecordingBrowser::Retrieved = u"OFFSET=0&WIDTH=4&VALUE=00000000";
  // The log is shared by all objects of the type, so it is emptied before the call whose text is
  // compared.
  RecordingBrowser::Stored.clear();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Browser.Protocol),
            EFI_SUCCESS);
  EXPECT_EQ(SetBrowserData(Data.size(), Data.data(), &kStoreGuid, u"Setup"), EFI_SUCCESS);
  EXPECT_EQ(RecordingBrowser::Stored, std::vector<std::u16string>{u"OFFSET=0&WIDTH=4&VALUE=04030201"});
}

TEST_F(ConfigStringsTest, TheVariableCacheReadsAndWritesAnotherDriversVarstore) {
  constexpr UINT32 kStore = 30;  // not an index the engine reads directly
  LoadVariables({{kStore, Var(u"Setup", kStoreGuid, 4)}});
  // The handle is set on the cached record after loading; it makes the read and the write by index
  // go to the driver.
  GetVariableRecord(kStore)->HiiHandle = reinterpret_cast<UINTN>(OwnerList);
  Driver.Storage = {0x0A, 0x0B, 0x0C, 0x0D};

  UINTN Size = 0;
  auto *Read = static_cast<UINT8 *>(ReadVariableByIndex(kStore, &Size));
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Bytes(Read, Read + Size), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  // The read hands out a pool buffer that the caller owns.
  FreePool(Read);

  const Bytes Value = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(WriteVariableByIndex(kStore, Value.data(), Value.size()), EFI_SUCCESS);
  EXPECT_EQ(Driver.Storage, Value);
  // The text shows that the write went out as one whole block through the routing, with the last
  // byte first.
  EXPECT_EQ(Driver.Routes.back(), Header(u"Setup") + u"&OFFSET=0&WIDTH=4&VALUE=44332211");
}

}  // namespace
}  // namespace engine::testing
