// The board's post and boot hooks against board interfaces of the test's
// own, the simulated CMOS, CPUID and HOB list.
#include "engine/core/hooks/BoardPolicy.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardPolicyInterfaces.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "sim/Machine.h"
#include "sim/devices/Hardware.h"
#include "sim/services/HobList.h"
#include "sim/services/ProtocolDatabase.h"

namespace engine::testing {
namespace {

constexpr EFI_GUID kConsoleReadyGroup = {0x1BB13967, 0x8B24, 0x411B, {0x98, 0x28, 0x18, 0xD2, 0x85, 0xA9, 0xCC, 0x4D}};

std::vector<std::string> gCalls;
int gGroupSignals = 0;

VOID EFIAPI CountGroupSignal(EFI_EVENT, VOID *) { gGroupSignals++; }
EFI_STATUS EFIAPI RecordPoll(POST_KEY_EXTENSION_INTERFACE *, UINTN Argument) {
  gCalls.push_back("poll " + std::to_string(Argument));
  return EFI_WARN_STALE_DATA;
}
VOID EFIAPI RecordBefore(VOID) { gCalls.push_back("before"); }
VOID EFIAPI RecordAfter(VOID) { gCalls.push_back("after"); }
std::vector<std::pair<UINT16, std::vector<UINT8>>> gCommands;
EFI_STATUS EFIAPI RecordCommand(ATA_DEVICE_LIST_INTERFACE *, ATA_DEVICE_ENTRY *Device, UINT8 *Record) {
  gCommands.push_back({Device->Port, std::vector<UINT8>(Record, Record + ATA_COMMAND_RECORD_SIZE)});
  return EFI_SUCCESS;
}

class BoardPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gGroupSignals = 0;
  }
  template <typename T>
  void Install(const EFI_GUID &Guid, T *Interface) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
  }
  // A listener of the console-ready group, as a board driver waits for it.
  void ListenToConsoleReady() {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountGroupSignal, nullptr, &kConsoleReadyGroup, &Event),
              EFI_SUCCESS);
  }
  sim::Machine M;
};

struct ResetCase {
  UINT8 Type;
  sim::HaltReason Halt;
  EFI_RESET_TYPE Expected;
};

class PendingResetTest : public BoardPolicyTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(PendingResetTest, APendingRequestResetsWithAResetTypeUefiKnows) {
  PENDING_RESET_RECORD Record = {1, GetParam().Type};
  Install(gPendingResetRecordGuid, &Record);
  EXPECT_EQ(M.RunGuarded([] { PendingResetHook(); }), GetParam().Halt);
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0], GetParam().Expected);
  EXPECT_EQ(Record.Pending, 0) << "cleared before the reset";
}

INSTANTIATE_TEST_SUITE_P(Types, PendingResetTest,
                         ::testing::Values(ResetCase{0, sim::HaltReason::Reset, EfiResetCold},
                                           ResetCase{1, sim::HaltReason::Reset, EfiResetWarm},
                                           ResetCase{2, sim::HaltReason::Shutdown, EfiResetShutdown},
                                           ResetCase{3, sim::HaltReason::Reset, EfiResetCold},
                                           ResetCase{0xFF, sim::HaltReason::Reset, EfiResetCold}));

TEST_F(BoardPolicyTest, NoPendingResetDoesNothing) {
  PENDING_RESET_RECORD Record = {0, 2};
  Install(gPendingResetRecordGuid, &Record);
  EXPECT_EQ(M.RunGuarded([] { PendingResetHook(); }), sim::HaltReason::None);
  EXPECT_TRUE(M.Resets().empty());
}

TEST_F(BoardPolicyTest, TheConsoleReadyGroupIsSignalledWhenConsoleInputExists) {
  ListenToConsoleReady();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Keyboard = {};
  gST->ConIn = &Keyboard;
  SignalConsoleReadyGroup();
  SignalConsoleReadyGroup();
  gST->ConIn = nullptr;
  EXPECT_EQ(gGroupSignals, 2) << "once from each hook row";
}

TEST_F(BoardPolicyTest, WithoutConsoleInputTheGroupWaitsForTheFirstArrivalThatBringsIt) {
  ListenToConsoleReady();
  ASSERT_EQ(gST->ConIn, nullptr);
  SignalConsoleReadyGroup();
  SignalConsoleReadyGroup();
  EXPECT_EQ(gGroupSignals, 0);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Early = {}, Keyboard = {}, Later = {};
  Install(gEfiSimpleTextInProtocolGuid, &Early);
  EXPECT_EQ(gGroupSignals, 0) << "the console input is not there yet";
  gST->ConIn = &Keyboard;
  Install(gEfiSimpleTextInProtocolGuid, &Keyboard);
  Install(gEfiSimpleTextInProtocolGuid, &Later);
  gST->ConIn = nullptr;
  EXPECT_EQ(gGroupSignals, 1);
}

POST_KEY_EXTENSION_INTERFACE gExtension = {nullptr, RecordPoll};

TEST_F(BoardPolicyTest, ThePostKeyExtensionRunsWithZeroAtEveryPoll) {
  EXPECT_EQ(PollPostKeyExtension(nullptr, nullptr), EFI_NOT_FOUND) << "without the extension";
  Install(gPostKeyExtensionInterfaceGuid, &gExtension);
  EXPECT_EQ(PollPostKeyExtension(nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(PollPostKeyExtension(nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"poll 0", "poll 0"}));
}

BOOT_IMAGE_HOOK_INTERFACE gImageHook = {RecordBefore, RecordAfter};

TEST_F(BoardPolicyTest, TheBootImageHookRunsBeforeAndAfterAUefiImage) {
  NotifyBeforeEfiBoot();
  EXPECT_TRUE(gCalls.empty());
  Install(gBootImageHookInterfaceGuid, &gImageHook);
  NotifyBeforeEfiBoot();
  NotifyAfterEfiBoot();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"before", "after"}));
}

TEST_F(BoardPolicyTest, BeforeAResetCmosByte84LosesBitOneOnly) {
  M.Hw().SetCmos(1, 0x84, 0xA7);
  ClearCmosFlagBeforeReset();
  EXPECT_EQ(M.Hw().Cmos(1, 0x84), 0xA5);
  EXPECT_EQ(M.Hw().Cmos(0, 0x04), 0) << "the lower bank is left alone";
}

TEST_F(BoardPolicyTest, SoftwareSettingsPreservationIsTurnedOffOnlyWhereItIsOn) {
  gCommands.clear();
  ATA_DEVICE_ENTRY Devices[] = {
      {0, 0x40, 0x0002},                   // on: gets the command
      {1, 0x40, 0x0006},                   // already off
      {2, 0x00, 0x0002},                   // no SATA feature support
      {3, 0x40, 0x0000},                   // without the feature
      {ATA_DEVICE_NO_PORT, 0x40, 0x0002},  // on no port
      {5, 0xFF, 0x0003},
  };
  ATA_DEVICE_LIST_INTERFACE List = {sizeof(Devices) / sizeof(Devices[0]), Devices, RecordCommand};
  Install(gAtaDeviceListInterfaceGuid, &List);
  DisableSataSoftwareSettingsPreservation();
  std::vector<UINT8> Expected(ATA_COMMAND_RECORD_SIZE, 0);
  Expected[12] = 0x90;
  Expected[14] = 6;
  Expected[23] = 0xEF;
  ASSERT_EQ(gCommands.size(), 2u);
  EXPECT_EQ(gCommands[0].first, 0);
  EXPECT_EQ(gCommands[1].first, 5);
  EXPECT_EQ(gCommands[0].second, Expected);
}

TEST_F(BoardPolicyTest, AFlashUpdateBootResetsWhenABootEntryIsChosen) {
  for (EFI_BOOT_MODE Mode : {BOOT_WITH_FULL_CONFIGURATION, static_cast<EFI_BOOT_MODE>(0x12)}) {
    M.Hobs().SetBootMode(Mode);
    ASSERT_EQ(M.InstallConfigurationTable(&gEfiHobListGuid, const_cast<void *>(M.Hobs().Build())), EFI_SUCCESS);
    EXPECT_EQ(M.RunGuarded([] { ResetOnFlashUpdateBoot(); }),
              Mode == 0x12 ? sim::HaltReason::Reset : sim::HaltReason::None)
        << Mode;
  }
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0], EfiResetCold);
}

TEST_F(BoardPolicyTest, TheCpuSignatureMatchesItsFamilyUnderTheMask) {
  struct Case {
    UINT32 Eax;
    bool Match;
  };
  for (const Case &C : {Case{0x00800F80, true}, Case{0x00800F82, true}, Case{0xFF800F8F, true},
                        Case{0x00810F80, false}, Case{0x00A00F10, false}, Case{0x00800F90, false}}) {
    M.Hw().SetCpuid(0x80000001, 0, {C.Eax, 0, 0, 0});
    EXPECT_EQ(IsCpuSignatureMatch(), C.Match) << std::hex << C.Eax;
  }
}

}  // namespace
}  // namespace engine::testing
