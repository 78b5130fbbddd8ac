// The setup driver's boot flow on the sample board: the time-out, the post
// hot keys, "BootNext" and the walk of "BootOrder", passwords and what
// happens when nothing boots. Everything is seen from the platform's side:
// status codes, notifications the driver installs, variables and how the
// run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/HashLib.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/KeyNames.h"
#include "sim/formats/LoadOption.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "sim/Text.h"
#include "sim/services/VariableStore.h"
#include "sim/board/SampleBoard.h"

namespace sim::testing {
namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kLaunch = 0x03051001;
constexpr UINT32 kLoadFailed = 0x03051002;
constexpr UINT32 kReturnedError = 0x03051003;
constexpr UINT32 kSetupEntry = 0x03050007;
constexpr UINT32 kPasswordPrompt = 0x03051006;
constexpr UINT32 kPasswordFailed = 0x03051001;

constexpr EFI_GUID kNotifyOptionFailed = {0xC48D651C, 0x9D0E, 0x4CE7, {0xAD, 0x39, 0xED, 0xD1, 0xAB, 0x83, 0x6B, 0x30}};
constexpr EFI_GUID kNotifySetupExit = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};
constexpr EFI_GUID kBootFlowGuid = {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
constexpr EFI_GUID kPasswordRecordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr EFI_GUID kLegacyDevOrderGuid = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
constexpr EFI_GUID kSystemAccessGuid = {0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};

// The sample board's options: Boot0001 returns an error, Boot0002 boots.
constexpr UINT16 kBrokenOs = 1;
constexpr UINT16 kSampleOs = 2;
// The board seeds Boot0001 to Boot0007 ("NVMe OS" last).
constexpr UINT16 kLastBoardOption = 7;

MachineConfig TestConfig() {
  MachineConfig Config;
  Config.IdleLimit = Seconds(20);
  Config.TimeLimit = Seconds(600);
  Config.MaxBoots = 1;
  return Config;
}

class BootFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { Board.SeedVariables(); }

  HaltReason Run() {
    M.RunPowerOnHooks();
    return M.RunGuarded([&] { Board.Boot(); });
  }

  void KeyAt(double Time, const std::string &Name) {
    KeyPress Key = *KeyFromName(Name);
    Key.Time = Seconds(Time);
    Board.Keys().Push(Key);
  }
  void Store(const std::u16string &Name, const EFI_GUID &Guid, std::vector<UINT8> Data, UINT32 Attributes = kNvBsRt) {
    M.Variables().Seed(Name, Guid, Attributes, std::move(Data));
  }
  void SetBootOrder(const std::vector<UINT16> &Order) {
    Store(u"BootOrder", gEfiGlobalVariableGuid, OptionNumberList(Order));
  }
  // The board's other options are removed; "BootOrder" names these.
  void KeepOnly(const std::vector<UINT16> &Numbers) {
    for (UINT16 N = 1; N <= kLastBoardOption; N++) {
      if (std::find(Numbers.begin(), Numbers.end(), N) == Numbers.end()) {
        M.Variables().Remove(LoadOptionName("Boot", N), gEfiGlobalVariableGuid);
      }
    }
    SetBootOrder(Numbers);
  }
  void SetTimeout(UINT16 Seconds) {
    Store(u"Timeout", gEfiGlobalVariableGuid, {static_cast<UINT8>(Seconds), static_cast<UINT8>(Seconds >> 8)});
  }
  std::optional<std::vector<UINT8>> Stored(const std::u16string &Name, const EFI_GUID &Guid) {
    auto Found = M.Variables().Find(Name, Guid);
    if (!Found) {
      return std::nullopt;
    }
    return Found->Data;
  }

  // Codes of one value and kind: the launch progress code and the failed
  // password's error code share a value.
  std::vector<StatusCodes::Record> Codes(UINT32 Value, EFI_STATUS_CODE_TYPE Kind = EFI_PROGRESS_CODE) {
    std::vector<StatusCodes::Record> Out;
    for (const StatusCodes::Record &R : M.Codes().Codes()) {
      if (R.Value == Value && (R.Type & EFI_STATUS_CODE_TYPE_MASK) == Kind) {
        Out.push_back(R);
      }
    }
    return Out;
  }
  // The driver's notifications: a null interface installed under the GUID.
  size_t Notified(const EFI_GUID &Guid) {
    size_t Count = 0;
    for (const ProtocolDatabase::InstallRecord &R : M.Protocols().ImageInstalls()) {
      Count += R.Image == Board.DriverImage() && SameGuid(R.Protocol, Guid) ? 1 : 0;
    }
    return Count;
  }
  bool Booted(const std::string &What) {
    return M.LastHaltReason() == HaltReason::Booted && M.LastHaltDetail().find(What) != std::string::npos;
  }

  // The password record with both fields, as setup stores them: salt,
  // then the slow hash of the password in upper case.
  static std::vector<UINT8> Field(const std::u16string &Password, UINT8 SaltByte) {
    std::vector<UINT8> Out(40, 0);
    std::u16string Upper = Password;
    for (char16_t &C : Upper) {
      C = (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - u'a' + u'A') : C;
    }
    std::fill(Out.begin(), Out.begin() + 8, SaltByte);
    EXPECT_EQ(Pbkdf2HmacSha256(Upper.data(), Upper.size() * 2, Out.data(), 8, KOVA_PASSWORD_HASH_ITERATIONS,
                               Out.data() + 8, 32),
              EFI_SUCCESS);
    return Out;
  }
  void StorePasswords(const std::u16string &User, const std::u16string &Setup) {
    std::vector<UINT8> Record = Field(User, 0x11);
    std::vector<UINT8> Second = Field(Setup, 0x22);
    Record.insert(Record.end(), Second.begin(), Second.end());
    Record.push_back(0);  // quiet boot off
    Store(u"ZORVLOSetup", kPasswordRecordGuid, Record);
  }
  void TypeAt(double Time, const std::string &Text) {
    for (char C : Text) {
      KeyAt(Time, std::string(1, C));
      Time += 0.1;
    }
    KeyAt(Time, "Enter");
  }
  std::string ScreenText() {
    Console *Con = Board.CurrentConsole();
    return Con != nullptr ? Con->Text() : std::string();
  }

  Machine M{TestConfig()};
  SampleBoard Board{M};
};

TEST_F(BootFlowTest, AFailingOptionIsFollowedByTheNextOne) {
  SetTimeout(0);
  SetBootOrder({kBrokenOs, kSampleOs});
  EXPECT_EQ(Run(), HaltReason::Booted) << M.LastHaltDetail();
  EXPECT_EQ(Codes(kLaunch).size(), 2u);
  EXPECT_EQ(Codes(kReturnedError, EFI_ERROR_CODE).size(), 1u);
  EXPECT_EQ(Codes(kLoadFailed, EFI_ERROR_CODE).size(), 0u);
  EXPECT_EQ(Notified(kNotifyOptionFailed), 1u);
}

TEST_F(BootFlowTest, AnOptionThatDoesNotLoadReportsTheLoadFailure) {
  SetTimeout(0);
  Store(u"Boot0009", gEfiGlobalVariableGuid,
        LoadOption{LOAD_OPTION_ACTIVE, u"Missing OS",
                   DevicePathBuilder().Nodes(SampleBoard::DiskPartitionPath()).FilePath(u"\\EFI\\NONE\\GONE.EFI").Build(),
                   {}}
            .Build());
  SetBootOrder({9, kSampleOs});
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_EQ(Codes(kLoadFailed, EFI_ERROR_CODE).size(), 1u);
  EXPECT_EQ(Codes(kReturnedError, EFI_ERROR_CODE).size(), 0u);
  EXPECT_EQ(Notified(kNotifyOptionFailed), 1u);
}

TEST_F(BootFlowTest, BootNextIsDeletedAndBootedFirst) {
  SetTimeout(0);
  SetBootOrder({kBrokenOs, kSampleOs});
  Store(u"BootNext", gEfiGlobalVariableGuid, {kSampleOs, 0});
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_FALSE(Stored(u"BootNext", gEfiGlobalVariableGuid).has_value());
  // Straight to Boot0002: the broken option never ran.
  EXPECT_EQ(Codes(kLaunch).size(), 1u);
  EXPECT_EQ(Codes(kReturnedError, EFI_ERROR_CODE).size(), 0u);
}

TEST_F(BootFlowTest, AMalformedBootNextIsLeftAndNotBooted) {
  SetTimeout(0);
  SetBootOrder({kBrokenOs, kSampleOs});
  Store(u"BootNext", gEfiGlobalVariableGuid, {kSampleOs, 0, 0});
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_EQ(Stored(u"BootNext", gEfiGlobalVariableGuid), (std::vector<UINT8>{kSampleOs, 0, 0}));
  // The walk of BootOrder: the broken option first.
  EXPECT_EQ(Codes(kLaunch).size(), 2u);
  EXPECT_EQ(Codes(kReturnedError, EFI_ERROR_CODE).size(), 1u);
}

TEST_F(BootFlowTest, TheFirstBootComesWhenTheTimeoutRunsOut) {
  SetTimeout(3);
  SetBootOrder({kSampleOs});
  EXPECT_EQ(Run(), HaltReason::Booted);
  auto Launches = Codes(kLaunch);
  ASSERT_EQ(Launches.size(), 1u);
  // The wait starts once the post screen is up; the launch follows three
  // seconds later, within the polls' granularity.
  double Seconds = static_cast<double>(Launches[0].Time) / kTicksPerSecond;
  EXPECT_GE(Seconds, 3.0);
  EXPECT_LT(Seconds, 3.5);
  EXPECT_EQ(Codes(kSetupEntry).size(), 0u);
}

TEST_F(BootFlowTest, TimeoutZeroBootsAtOnce) {
  SetTimeout(0);
  SetBootOrder({kSampleOs});
  EXPECT_EQ(Run(), HaltReason::Booted);
  ASSERT_EQ(Codes(kLaunch).size(), 1u);
  EXPECT_LT(static_cast<double>(Codes(kLaunch)[0].Time) / kTicksPerSecond, 0.5);
}

TEST_F(BootFlowTest, AMissingTimeoutIsWrittenAsTenSeconds) {
  SetBootOrder({kSampleOs});
  M.Variables().Remove(u"Timeout", gEfiGlobalVariableGuid);
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_EQ(Stored(u"Timeout", gEfiGlobalVariableGuid), (std::vector<UINT8>{10, 0}));
  ASSERT_EQ(Codes(kLaunch).size(), 1u);
  EXPECT_GE(Codes(kLaunch)[0].Time, Seconds(10));
}

TEST_F(BootFlowTest, WaitingForEverEndsOnlyWithAHotKey) {
  SetTimeout(0xFFFF);
  SetBootOrder({kSampleOs});
  // A plain key does not end the wait; nothing boots.
  KeyAt(5, "Enter");
  EXPECT_NE(Run(), HaltReason::Booted);
  EXPECT_EQ(Codes(kLaunch).size(), 0u);
  EXPECT_GT(M.Now(), Seconds(20));
}

TEST_F(BootFlowTest, F2DuringTheWaitEntersSetupOnceThenTheBootGoesOn) {
  SetTimeout(3);
  SetBootOrder({kSampleOs});
  KeyAt(1.0, "F2");
  // The setup stand-in asks to leave without saving.
  KeyAt(2.0, "Enter");
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_EQ(Codes(kSetupEntry).size(), 1u);
  EXPECT_EQ(Notified(kNotifySetupExit), 1u);
  ASSERT_EQ(Codes(kLaunch).size(), 1u);
  // Setup cut the wait short.
  EXPECT_LT(Codes(kSetupEntry)[0].Time, Seconds(1.5));
}

TEST_F(BootFlowTest, OsIndicationsOpensSetupAndIsCleared) {
  SetTimeout(3);
  SetBootOrder({kSampleOs});
  Store(u"OsIndications", gEfiGlobalVariableGuid, {0x01, 0, 0, 0, 0, 0, 0, 0});
  KeyAt(0.5, "Enter");
  Run();
  EXPECT_EQ(Stored(u"OsIndications", gEfiGlobalVariableGuid), std::vector<UINT8>(8, 0));
  EXPECT_EQ(Stored(u"OsIndicationsSupported", gEfiGlobalVariableGuid),
            (std::vector<UINT8>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_GE(Codes(kSetupEntry).size(), 1u);
  EXPECT_EQ(Stored(u"BootFlow", kBootFlowGuid), (std::vector<UINT8>{4, 0, 0, 0}));
}

TEST_F(BootFlowTest, WhenEveryOptionFailsSetupIsEntered) {
  SetTimeout(0);
  KeepOnly({kBrokenOs});
  EXPECT_NE(Run(), HaltReason::Booted);
  EXPECT_EQ(Codes(kReturnedError, EFI_ERROR_CODE).size(), 1u);
  EXPECT_EQ(Notified(kNotifyOptionFailed), 1u);
  EXPECT_EQ(Codes(kSetupEntry).size(), 1u);
  // The setup stand-in waits to be left.
  EXPECT_NE(ScreenText().find("Exit Without Saving"), std::string::npos) << ScreenText();
}

TEST_F(BootFlowTest, WithoutAnActiveOptionNothingIsWalkedAndSetupIsEntered) {
  SetTimeout(0);
  KeepOnly({kSampleOs});
  std::vector<UINT8> Inactive = *Stored(u"Boot0002", gEfiGlobalVariableGuid);
  Inactive[0] &= ~LOAD_OPTION_ACTIVE;
  Store(u"Boot0002", gEfiGlobalVariableGuid, Inactive);
  EXPECT_NE(Run(), HaltReason::Booted);
  EXPECT_EQ(Codes(kLaunch).size(), 0u);
  EXPECT_EQ(Codes(kSetupEntry).size(), 1u);
}

TEST_F(BootFlowTest, TheUserPasswordAtPostGivesUserAccessAndTheBootGoesOn) {
  SetTimeout(1);
  SetBootOrder({kSampleOs});
  StorePasswords(u"User1", u"Admin1");
  // Typed in lower case: the stored form is of the upper-case text.
  TypeAt(0.5, "user1");
  EXPECT_EQ(Run(), HaltReason::Booted) << ScreenText();
  EXPECT_EQ(Codes(kPasswordPrompt).size(), 1u);
  EXPECT_EQ(Stored(u"SystemAccess", kSystemAccessGuid), std::vector<UINT8>{1});
}

TEST_F(BootFlowTest, AUserWhoseOptionsAllFailIsHandedToTheLegacyBiosNotToSetup) {
  M.MutableConfig().TimeLimit = Seconds(2);
  SetTimeout(0);
  KeepOnly({kBrokenOs});
  StorePasswords(u"User1", u"Admin1");
  TypeAt(0.5, "user1");
  // A user-level login never enters setup from the boot flow: each failed
  // walk hands the boot to the legacy BIOS (whose table names nothing to
  // boot here) and tries again, for as long as the machine runs.
  EXPECT_EQ(Run(), HaltReason::TimeLimit);
  EXPECT_EQ(Codes(kSetupEntry).size(), 0u);
  ASSERT_NE(Board.CurrentLegacyBios(), nullptr);
  const auto &Legacy = Board.CurrentLegacyBios()->Boots();
  ASSERT_GE(Legacy.size(), 2u);
  EXPECT_TRUE(Legacy[0].Path.empty());
  EXPECT_GE(Codes(kReturnedError, EFI_ERROR_CODE).size(), 2u);
  // Announced once per boot-flow call, however many walks fail.
  EXPECT_EQ(Notified(kNotifyOptionFailed), 1u);
}

TEST_F(BootFlowTest, ThreeWrongPasswordsStopTheMachine) {
  SetTimeout(0);
  SetBootOrder({kSampleOs});
  StorePasswords(u"User1", u"Admin1");
  TypeAt(0.5, "one");
  KeyAt(1.5, "Enter");
  TypeAt(2.0, "two");
  KeyAt(3.0, "Enter");
  TypeAt(3.5, "three");
  EXPECT_NE(Run(), HaltReason::Booted);
  EXPECT_EQ(Codes(kLaunch).size(), 0u);
  auto Failed = Codes(kPasswordFailed, EFI_ERROR_CODE);
  ASSERT_EQ(Failed.size(), 1u);
  EXPECT_EQ(Failed[0].Type & EFI_ERROR_MAJOR, EFI_ERROR_MAJOR);
  EXPECT_NE(ScreenText().find("Invalid Password"), std::string::npos) << ScreenText();
  EXPECT_FALSE(Stored(u"SystemAccess", kSystemAccessGuid).has_value());
}

TEST_F(BootFlowTest, F8AsksForTheBootMenuOnce) {
  SetTimeout(3);
  SetBootOrder({kSampleOs});
  KeyAt(0.5, "F8");
  KeyAt(0.7, "F8");
  KeyAt(0.9, "F8");
  EXPECT_NE(Run(), HaltReason::Booted);
  // The boot menu is a page of setup: setup is entered once, and the
  // stand-in waits there.
  EXPECT_EQ(Codes(kSetupEntry).size(), 1u);
  EXPECT_EQ(Codes(kLaunch).size(), 0u);
}

TEST_F(BootFlowTest, ASingleOptionBootTriesTheFirstEntryOnceAndReturns) {
  SetTimeout(3);
  SetBootOrder({kBrokenOs, kSampleOs});
  Store(u"BootFlow", kBootFlowGuid, {7, 0, 0, 0}, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Run(), HaltReason::BootFlowReturned);
  // One attempt, handed to the platform's service for such boots.
  EXPECT_EQ(Codes(kLaunch).size(), 1u);
  // No wait: the attempt comes at once.
  EXPECT_LT(Codes(kLaunch)[0].Time, Seconds(1));
  EXPECT_EQ(Stored(u"BootFlow", kBootFlowGuid), (std::vector<UINT8>{0, 0, 0, 0}));
}

TEST_F(BootFlowTest, ALegacyGroupWithItsFirstDeviceEnabledBootsThroughTheLegacyBios) {
  SetTimeout(0);
  SetBootOrder({5, kSampleOs});
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_TRUE(Booted("Legacy:")) << M.LastHaltDetail();
}

TEST_F(BootFlowTest, ALegacyGroupWhoseFirstDeviceIsDisabledIsPassedOver) {
  SetTimeout(0);
  SetBootOrder({5, kSampleOs});
  auto Order = M.Variables().Find(u"LegacyDevOrder", kLegacyDevOrderGuid);
  ASSERT_TRUE(Order.has_value());
  std::vector<UINT8> Group = Order->Data;
  Group[7] = 0xFF;  // the first device's index with the disabled bits
  Store(u"LegacyDevOrder", kLegacyDevOrderGuid, Group, Order->Attributes);
  EXPECT_EQ(Run(), HaltReason::Booted);
  EXPECT_TRUE(Booted("Sample")) << M.LastHaltDetail();
}

}  // namespace
}  // namespace sim::testing
