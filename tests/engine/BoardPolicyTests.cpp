// The board's post and boot hooks against board interfaces of the test's
// own, the simulated CMOS, CPUID and HOB list.
#include "engine/core/hooks/BoardPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/boot/BootOptions.h"
#include "engine/forms/SetupData.h"
#include "platform/Guid/ConfigurationTables.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/LegacyBios.h"
#include "sim/DevicePathBuilder.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/devices/BlockDevice.h"
#include "sim/services/ImageManager.h"
#include "sim/services/VariableStore.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardPolicyInterfaces.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "sim/Machine.h"
#include "sim/devices/Hardware.h"
#include "sim/services/HobList.h"
#include "sim/services/ProtocolDatabase.h"

namespace engine::testing {
namespace {

// The event group under test. ListenToConsoleReady creates its event in this group, so
// gGroupSignals rises only when the hook signals this very GUID.
constexpr EFI_GUID kConsoleReadyGroup = {0x1BB13967, 0x8B24, 0x411B, {0x98, 0x28, 0x18, 0xD2, 0x85, 0xA9, 0xCC, 0x4D}};

// The order in which stub callbacks and the host image ran. The board interfaces take plain
// function pointers with no room for a test's context, so the logs live at namespace scope and
// BoardPolicyTest::SetUp empties this one; gCommands and gLegacyBoots are cleared by the tests
// that read them.
std::vector<std::string> gCalls;
int gGroupSignals = 0;

VOID EFIAPI CountGroupSignal(EFI_EVENT, VOID *) { gGroupSignals++; }
// The warning status differs from both EFI_SUCCESS and the EFI_NOT_FOUND expected without the
// extension, so a test can tell that the hook hands back the extension's own status.
EFI_STATUS EFIAPI RecordPoll(POST_KEY_EXTENSION_INTERFACE *, UINTN Argument) {
  gCalls.push_back("poll " + std::to_string(Argument));
  return EFI_WARN_STALE_DATA;
}
VOID EFIAPI RecordBefore(VOID) { gCalls.push_back("before"); }
VOID EFIAPI RecordAfter(VOID) { gCalls.push_back("after"); }
std::vector<std::pair<UINT16, std::vector<UINT8>>> gCommands;
// Copies the whole record at call time, so the later comparison does not depend on what the caller
// does with its buffer afterwards.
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
    // A null handle makes the service create a new one, so several interfaces of one GUID can be
    // installed side by side, as the console input test does. The interface belongs to the caller
    // and has to stay alive while hooks may look it up.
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

// One request type as the board stores it, how the guarded run must end, and the UEFI reset type
// the machine must have logged.
struct ResetCase {
  UINT8 Type;
  sim::HaltReason Halt;
  EFI_RESET_TYPE Expected;
};

class PendingResetTest : public BoardPolicyTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(PendingResetTest, APendingRequestResetsWithAResetTypeUefiKnows) {
  PENDING_RESET_RECORD Record = {1, GetParam().Type};
  Install(gPendingResetRecordGuid, &Record);
  // The reset does not return to the hook, so RunGuarded ends the call and reports why. The record
  // is therefore read afterwards from the test's own variable, and a zero there shows that the
  // hook cleared it before asking for the reset.
  EXPECT_EQ(M.RunGuarded([] { PendingResetHook(); }), GetParam().Halt);
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0], GetParam().Expected);
  EXPECT_EQ(Record.Pending, 0) << "cleared before the reset";
}

// Types 0 to 2 map straight onto cold, warm and shutdown. 3 and 0xFF cover the values above them,
// which must fall back to a cold reset instead of being passed on as they are.
INSTANTIATE_TEST_SUITE_P(Types, PendingResetTest,
                         ::testing::Values(ResetCase{0, sim::HaltReason::Reset, EfiResetCold},
                                           ResetCase{1, sim::HaltReason::Reset, EfiResetWarm},
                                           ResetCase{2, sim::HaltReason::Shutdown, EfiResetShutdown},
                                           ResetCase{3, sim::HaltReason::Reset, EfiResetCold},
                                           ResetCase{0xFF, sim::HaltReason::Reset, EfiResetCold}));

TEST_F(BoardPolicyTest, NoPendingResetDoesNothing) {
  // The type asks for a shutdown, so a hook that looked at the type without checking the pending
  // flag would halt the machine here.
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
  // Keyboard is a local of this test, so the system table must not keep pointing at it once the
  // test ends.
  gST->ConIn = nullptr;
  EXPECT_EQ(gGroupSignals, 2) << "once from each hook row";
}

TEST_F(BoardPolicyTest, WithoutConsoleInputTheGroupWaitsForTheFirstArrivalThatBringsIt) {
  ListenToConsoleReady();
  ASSERT_EQ(gST->ConIn, nullptr);
  SignalConsoleReadyGroup();
  // The second call, from the other hook row, must not add a second signal later: the count at the
  // end is 1, not 2.
  SignalConsoleReadyGroup();
  EXPECT_EQ(gGroupSignals, 0);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Early = {}, Keyboard = {}, Later = {};
  Install(gEfiSimpleTextInProtocolGuid, &Early);
  EXPECT_EQ(gGroupSignals, 0) << "the console input is not there yet";
  // Early arrived while ConIn was null and gave no signal, so the wait has to survive that
  // arrival. Keyboard arrives with ConIn set and gives the one signal; Later must add nothing,
  // since the wait is over by then.
  gST->ConIn = &Keyboard;
  Install(gEfiSimpleTextInProtocolGuid, &Keyboard);
  Install(gEfiSimpleTextInProtocolGuid, &Later);
  gST->ConIn = nullptr;
  EXPECT_EQ(gGroupSignals, 1);
}

POST_KEY_EXTENSION_INTERFACE gExtension = {nullptr, RecordPoll};

// Both polls must reach the extension with argument 0, which RecordPoll writes as "poll 0". A
// counter passed in its place would show up as "poll 1" on the second call.
TEST_F(BoardPolicyTest, ThePostKeyExtensionRunsWithZeroAtEveryPoll) {
  EXPECT_EQ(PollPostKeyExtension(nullptr, nullptr), EFI_NOT_FOUND) << "without the extension";
  Install(gPostKeyExtensionInterfaceGuid, &gExtension);
  EXPECT_EQ(PollPostKeyExtension(nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(PollPostKeyExtension(nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"poll 0", "poll 0"}));
}

BOOT_IMAGE_HOOK_INTERFACE gImageHook = {RecordBefore, RecordAfter};

TEST_F(BoardPolicyTest, TheBootImageHookRunsBeforeAndAfterAUefiImage) {
  // With no interface installed the hook has nothing to call and must simply return.
  NotifyBeforeEfiBoot();
  EXPECT_TRUE(gCalls.empty());
  Install(gBootImageHookInterfaceGuid, &gImageHook);
  NotifyBeforeEfiBoot();
  NotifyAfterEfiBoot();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"before", "after"}));
}

TEST_F(BoardPolicyTest, BeforeAResetCmosByte84LosesBitOneOnly) {
  // 0xA7 is 1010 0111 in binary; clearing bit 1 leaves 1010 0101, which is 0xA5. Index 0x84
  // without its top bit is 0x04, so the check of bank 0 would catch a write that went through the
  // lower bank's index.
  M.Hw().SetCmos(1, 0x84, 0xA7);
  ClearCmosFlagBeforeReset();
  EXPECT_EQ(M.Hw().Cmos(1, 0x84), 0xA5);
  EXPECT_EQ(M.Hw().Cmos(0, 0x04), 0) << "the lower bank is left alone";
}

TEST_F(BoardPolicyTest, SoftwareSettingsPreservationIsTurnedOffOnlyWhereItIsOn) {
  gCommands.clear();
  // The rows fit one rule: bit 6 set in the second value, and in the third bit 1 set with bit 2
  // clear. 0x0006 has both bits and is skipped. In the last row 0xFF and 0x0003 carry further bits
  // that must not matter, so ports 0 and 5 get the command.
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
  // The bytes that are not set below must be zero. In ATA terms 0xEF is SET FEATURES, 0x90
  // disables a Serial ATA feature and 6 selects software settings preservation.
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
  // The ordinary mode goes first and must leave the reset log empty; the single entry checked
  // after the loop then belongs to mode 0x12. Each round installs a rebuilt HOB list under the
  // same GUID, which takes the place of the previous one.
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
  // 0xFF800F8F differs from 0x00800F80 in bits 0 to 3 and 24 to 31, which the mask must drop.
  // 0x00810F80 differs in bit 16 and 0x00800F90 in bit 4, so those bits must be compared.
  for (const Case &C : {Case{0x00800F80, true}, Case{0x00800F82, true}, Case{0xFF800F8F, true},
                        Case{0x00810F80, false}, Case{0x00A00F10, false}, Case{0x00800F90, false}}) {
    M.Hw().SetCpuid(0x80000001, 0, {C.Eax, 0, 0, 0});
    EXPECT_EQ(IsCpuSignatureMatch(), C.Match) << std::hex << C.Eax;
  }
}

class BootOptionPolicyTest : public BoardPolicyTest {
 protected:
  // Runs before the fixture's members are destroyed, so the machine's pool is still there for
  // FreePool. The buffers are taken from m_options because the hooks work on these same elements
  // and may have replaced a pointer. The global table is then emptied, as it points into a vector
  // that is about to go.
  void TearDown() override {
    for (size_t Index = 0; Index < m_options.size(); Index++) {
      FreePool(m_options[Index].OptionalData);
    }
    gSetupTables.BootOptions = nullptr;
    gSetupTables.BootOptionCount = 0;
  }
  // Publishes the vector's own storage, so m_options must not grow or shrink afterwards. Call it
  // once per test: a second call would drop the first list without freeing its optional data.
  void UseOptions(std::vector<BOOT_OPTION> Options) {
    m_options = std::move(Options);
    gSetupTables.BootOptions = m_options.data();
    gSetupTables.BootOptionCount = m_options.size();
  }
  // Optional data has to come from the pool, because TearDown releases it with FreePool. An empty
  // list gives null, which is how an option without data is set up.
  static UINT8 *Pool(const std::vector<UINT8> &Bytes) {
    return Bytes.empty() ? nullptr : static_cast<UINT8 *>(AllocateCopyPool(Bytes.size(), Bytes.data()));
  }
  std::vector<BOOT_OPTION> m_options;
};

// The text has 13 characters, so the prefix is 26 bytes of UTF-16 with no terminator. The first
// option grows from 2 to 28 bytes with its own 0xAA, 0xBB kept at the end, and the second from
// none to 26. The second call must notice the prefix; adding it again would give 54 and 52 bytes.
TEST_F(BootOptionPolicyTest, TheRecoveryKeyPutsRecoveryBcdInFrontOfEveryOptionOnce) {
  UseOptions({BOOT_OPTION{1, 1, nullptr, nullptr, 0, Pool({0xAA, 0xBB}), 2, 0, 0, nullptr},
              BOOT_OPTION{2, 1, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr}});
  AddRecoveryBcdOption(nullptr);
  AddRecoveryBcdOption(nullptr);
  const std::u16string Text = u"/RecoveryBCD ";
  std::vector<UINT8> Prefix(reinterpret_cast<const UINT8 *>(Text.data()),
                            reinterpret_cast<const UINT8 *>(Text.data()) + 26);
  std::vector<UINT8> First(m_options[0].OptionalData, m_options[0].OptionalData + m_options[0].OptionalDataSize);
  std::vector<UINT8> Expected = Prefix;
  Expected.insert(Expected.end(), {0xAA, 0xBB});
  EXPECT_EQ(First, Expected);
  EXPECT_EQ(std::vector<UINT8>(m_options[1].OptionalData, m_options[1].OptionalData + m_options[1].OptionalDataSize),
            Prefix);
}

std::vector<std::vector<UINT8>> gLegacyBoots;
// Reports empty tables and leaves the two table pointers unwritten, so a caller has to go by the
// counts.
EFI_STATUS EFIAPI FakeGetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *HddCount, HDD_INFO **, UINT16 *BbsCount,
                                 BBS_TABLE **) {
  *HddCount = 0;
  *BbsCount = 0;
  return EFI_SUCCESS;
}
// Keeps the first four bytes of the path, which are the device path header: type, subtype and
// length. Returning an error stands for a boot that came back, so the hook is free to go on to the
// next device.
EFI_STATUS EFIAPI FakeLegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *, BBS_BBS_DEVICE_PATH *Path, UINT32, VOID *) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  gLegacyBoots.push_back(std::vector<UINT8>(Bytes, Bytes + 4));
  return EFI_DEVICE_ERROR;
}

TEST_F(BootOptionPolicyTest, ALegacyGroupWhoseBootReturnedIsTriedOncePerOtherDevice) {
  gLegacyBoots.clear();
  EFI_LEGACY_BIOS_PROTOCOL LegacyBios = {};
  LegacyBios.GetBbsInfo = FakeGetBbsInfo;
  LegacyBios.LegacyBoot = FakeLegacyBoot;
  Install(gEfiLegacyBiosProtocolGuid, &LegacyBios);
  // The boot options hold raw pointers into Group and Single, so both vectors must outlive the
  // hook calls below.
  std::vector<UINT8> Group = sim::DevicePathBuilder().Bbs(BBS_HARDDISK, "").Build();
  std::vector<UINT8> Single = sim::DevicePathBuilder().Bbs(BBS_CDROM, "").Build();
  LEGACY_DEVICE_ENTRY Devices[3] = {};
  UseOptions({BOOT_OPTION{3, 1, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Group.data()), Group.size(),
                          nullptr, 0, 0, 3, Devices},
              BOOT_OPTION{4, 1, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Single.data()), Single.size(),
                          nullptr, 0, 0, 1, Devices}});
  // Option 3 has three devices; one counts as already tried, which leaves two boots. Option 4 has
  // a single device and leaves none. BootCurrent is a 16-bit little-endian value, hence the zero
  // second byte.
  for (UINT16 Current : {3, 4}) {
    gLegacyBoots.clear();
    M.Variables().Seed(u"BootCurrent", gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       {static_cast<UINT8>(Current), 0});
    BootCurrentLegacyHook();
    EXPECT_EQ(gLegacyBoots.size(), Current == 3 ? 2u : 0u) << Current;
  }
}

// Volumes of the machine with or without the recovery loader, and the
// loader, which records that it ran.
class RecoveryLoaderTest : public BoardPolicyTest {
 protected:
  void SetUp() override {
    // The base set-up empties gCalls, which the loader registered below writes to when it is
    // started.
    BoardPolicyTest::SetUp();
    gImageHandle = M.Images().CoreImage();
    M.Images().RegisterHostImage("recovery", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
      gCalls.push_back("recovery loader");
      return EFI_SUCCESS;
    });
  }
  void AddVolume(bool Removable, const std::string &Folder) {
    // The contents are held by pointer, so the address given to the disk stays valid when the
    // vector grows with the next volume. Adding the entry first also makes the size 1 for the
    // first disk, and thus gives every fixed disk a SATA port of its own.
    m_volumes.push_back(std::make_unique<sim::VolumeContents>());
    sim::VolumeContents &Volume = *m_volumes.back();
    if (!Folder.empty()) {
      Volume.AddFile("\\EFI\\" + Folder + "\\Boot\\bootmgfw.efi", {sim::ImageManager::HostImageFile("recovery"), false});
    }
    sim::DiskConfig Disk;
    Disk.Path = Removable ? sim::DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build()
                          : sim::DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(m_volumes.size()).Build();
    Disk.LastBlock = 0xFFFF;
    Disk.Removable = Removable;
    Disk.WholeDiskVolume = &Volume;
    ASSERT_EQ(M.OwnForBoot<sim::BlockDevice>(M, Disk).Install(), EFI_SUCCESS);
  }
  // Static because GetRecord receives nothing but the output buffer and so cannot reach the
  // fixture.
  static RECOVERY_FOLDER_RECORD gRecord;
  static EFI_STATUS EFIAPI GetRecord(RECOVERY_FOLDER_RECORD *Record) {
    *Record = gRecord;
    return EFI_SUCCESS;
  }
  static BOOLEAN EFIAPI Pending(VOID) { return TRUE; }
  static VOID EFIAPI Prepare(VOID) { gCalls.push_back("prepare"); }
  // The record is zeroed first, so a shorter name ends in zeros. A name of
  // RECOVERY_FOLDER_NAME_CHARS characters fills the field and leaves no terminator, which is the
  // case the refusal test needs.
  void UseFolder(const std::u16string &Name) {
    gRecord = {};
    gRecord.Enabled = 1;
    std::copy(Name.begin(), Name.begin() + std::min<size_t>(Name.size(), RECOVERY_FOLDER_NAME_CHARS), gRecord.FolderName);
    Install(gRecoveryFolderInterfaceGuid, &m_interface);
  }
  RECOVERY_FOLDER_INTERFACE m_interface = {nullptr, Prepare, Pending, GetRecord};
  std::vector<std::unique_ptr<sim::VolumeContents>> m_volumes;
};
RECOVERY_FOLDER_RECORD RecoveryLoaderTest::gRecord = {};

TEST_F(RecoveryLoaderTest, TheLoaderOnAFixedDiskStarts) {
  // The first volume has no loader, so the search must go past it to the second.
  AddVolume(false, "");
  AddVolume(false, "RECOVERY");
  UseFolder(u"RECOVERY");
  PrepareRecoveryFolder();
  LaunchRecoveryLoader();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"prepare", "recovery loader"}));
}

TEST_F(RecoveryLoaderTest, TheSameFolderOnAUsbStickOnlyIsIgnored) {
  AddVolume(true, "RECOVERY");
  UseFolder(u"RECOVERY");
  LaunchRecoveryLoader();
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(RecoveryLoaderTest, AFolderNameThatDoesNotEndInsideItsRecordIsRefused) {
  std::u16string Long(RECOVERY_FOLDER_NAME_CHARS, u'R');
  // The volume does carry a loader under this full-length name. An empty call log therefore means
  // the name was refused, not that the file could not be found.
  AddVolume(false, std::string(Long.begin(), Long.end()));
  UseFolder(Long);
  LaunchRecoveryLoader();
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

constexpr EFI_GUID kSetupVariableGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

// The copies of the legacy tables over the board's own legacy region.
class LegacyTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Board.Install(), EFI_SUCCESS);
    // Distinct bytes make a shifted or shortened copy visible. Byte 5, where an SMBIOS entry point
    // states its length, becomes 0xA5, so the 31 bytes expected by the copy tests cannot come from
    // that field.
    for (UINTN Index = 0; Index < 31; Index++) {
      Smbios[Index] = static_cast<UINT8>(0xA0 + Index);
    }
    Smbios[0] = '_';
    ASSERT_EQ(M.InstallConfigurationTable(&gEfiSmbiosTableGuid, Smbios), EFI_SUCCESS);
  }
  // An RSDP of the revision; a later one says it is 36 bytes long.
  void PublishRsdp(UINT8 Revision) {
    // The fill gives the four bytes after the 36-byte structure a known value. The length at
    // offset 20 is written for revision 0 too, although that structure ends at 20 bytes, so a copy
    // that trusted the field without looking at the revision would take 36.
    std::fill(std::begin(Rsdp), std::end(Rsdp), 0x5A);
    std::memcpy(Rsdp, "RSD PTR ", 8);
    Rsdp[15] = Revision;
    UINT32 Length = 36;
    std::memcpy(Rsdp + 20, &Length, 4);
    ASSERT_EQ(M.InstallConfigurationTable(Revision == 0 ? &gEfiAcpi10TableGuid : &gEfiAcpi20TableGuid, Rsdp),
              EFI_SUCCESS);
  }
  void StoreSetup(size_t Size, UINT8 Csm) {
    std::vector<UINT8> Setup(Size, 0);
    // A size of 445 or less has no byte 445, so the CSM value is dropped and the variable is
    // stored without it.
    if (Size > 445) {
      Setup[445] = Csm;
    }
    M.Variables().Seed(u"Setup", kSetupVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       Setup);
  }
  std::vector<std::string> MsrLog() {
    std::vector<std::string> Out;
    for (const sim::Hardware::MsrAccess &A : M.Hw().MsrLog()) {
      char Line[64];
      std::snprintf(Line, sizeof(Line), "%s 0x%X 0x%llX", A.Write ? "W" : "R", A.Index,
                    static_cast<unsigned long long>(A.Value));
      Out.push_back(Line);
    }
    return Out;
  }
  std::vector<UINT8> RegionAt(uint64_t Address, size_t Length) { return Board.Legacy().Bytes(Address, Length); }

  sim::Machine M;
  // Built from M, so it must be declared after it; members are constructed in order of
  // declaration.
  sim::BoardInterfaces Board{M};
  UINT8 Rsdp[40] = {};
  UINT8 Smbios[31] = {};
};

struct RsdpCase {
  const char *Name;
  UINT8 Revision;
  size_t Copied;
};
class LegacyRsdpTest : public LegacyTablesTest, public ::testing::WithParamInterface<RsdpCase> {};

TEST_P(LegacyRsdpTest, TheRsdpTheMarkAndTheSmbiosEntryPointLandAtSixteenByteAlignment) {
  PublishRsdp(GetParam().Revision);
  CopyTablesToLegacyRegion();
  const std::vector<std::string> Expected = {
      "legacy region: copy " + std::to_string(GetParam().Copied) + " bytes, alignment 16",
      "legacy region: copy 5 bytes, alignment 16", "legacy region: copy 31 bytes, alignment 16"};
  EXPECT_EQ(M.BoardCalls(), Expected);
  // Filled from the bottom: the RSDP, then the mark and the entry point.
  uint64_t At = sim::LegacyRegion::kBase;
  EXPECT_EQ(RegionAt(At, GetParam().Copied), std::vector<UINT8>(Rsdp, Rsdp + GetParam().Copied));
  // Rounds up to the next multiple of 16. Counted from the base, a 36-byte RSDP puts the mark at
  // 48 and the entry point at 64; a 20-byte one puts them at 32 and 48.
  At = (At + GetParam().Copied + 15) / 16 * 16;
  EXPECT_EQ(RegionAt(At, 5), (std::vector<UINT8>{'I', 'F', 'E', '$', 0}));
  At = (At + 5 + 15) / 16 * 16;
  EXPECT_EQ(RegionAt(At, 31), std::vector<UINT8>(Smbios, Smbios + 31));
}
INSTANTIATE_TEST_SUITE_P(Revisions, LegacyRsdpTest,
                         ::testing::Values(RsdpCase{"Acpi20", 2, 36}, RsdpCase{"Acpi10OnlyTwentyBytes", 0, 20}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(LegacyTablesTest, TwoLaunchesInOneBootCopyOnce) {
  PublishRsdp(2);
  CopyTablesToLegacyRegion();
  CopyTablesToLegacyRegion();
  // One launch makes three copies: the RSDP, the mark and the SMBIOS entry point. A second round
  // would make it six.
  EXPECT_EQ(M.BoardCalls().size(), 3u);
}

TEST_F(LegacyTablesTest, WithExitflagNothingIsCopiedAndTheWipeClearsNothing) {
  PublishRsdp(2);
  M.Variables().Seed(u"Exitflag", gLegacyRegionInterfaceGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  // This is the Setup for which LegacyWipeTest expects a wipe, so the CSM byte cannot be what
  // holds the wipe back here.
  StoreSetup(462, 1);
  CopyTablesToLegacyRegion();
  WipeLegacyTableCopy();
  EXPECT_TRUE(M.BoardCalls().empty());
  EXPECT_TRUE(MsrLog().empty());
}

struct WipeCase {
  const char *Name;
  size_t SetupSize;
  UINT8 Csm;
  bool Wiped;
};
class LegacyWipeTest : public LegacyTablesTest, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(LegacyWipeTest, BeforeALegacyBootTheRsdpCopyIsZeroedInsideAnOpenedRegion) {
  PublishRsdp(2);
  M.Hw().SetMsr(0xC0010010, 0x00000F00);
  // Adding the index gives every register a different value, for example 0x0505050505050771 for
  // 0x26C, so a restore that mixed up two registers would show in the log.
  for (UINT32 Index = 0x26C; Index <= 0x26F; Index++) {
    M.Hw().SetMsr(Index, 0x0505050505050505ull + Index);
  }
  CopyTablesToLegacyRegion();
  StoreSetup(GetParam().SetupSize, GetParam().Csm);
  WipeLegacyTableCopy();
  // Without a wipe the registers must not even be read, and the copy must still start with the
  // RSDP signature.
  if (!GetParam().Wiped) {
    EXPECT_TRUE(MsrLog().empty());
    EXPECT_EQ(RegionAt(sim::LegacyRegion::kBase, 8), (std::vector<UINT8>{'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '}));
    return;
  }
  // Two rounds. The first adds bits 18 and 19 to 0xC0010010, turning 0xF00 into 0xC0F00, then
  // saves and overwrites the four registers and puts 0xF00 back. The second adds the bits again,
  // writes the four saved values and ends with 0xF00, so every register finishes as it began. The
  // zeroing itself leaves no entry here.
  const std::vector<std::string> Expected = {
      "R 0xC0010010 0xF00",          "W 0xC0010010 0xC0F00",         "R 0x26C 0x505050505050771",
      "W 0x26C 0x1818181818181818", "R 0x26D 0x505050505050772",    "W 0x26D 0x1818181818181818",
      "R 0x26E 0x505050505050773",  "W 0x26E 0x1818181818181818",   "R 0x26F 0x505050505050774",
      "W 0x26F 0x1818181818181818", "W 0xC0010010 0xF00",           "R 0xC0010010 0xF00",
      "W 0xC0010010 0xC0F00",       "W 0x26C 0x505050505050771",    "W 0x26D 0x505050505050772",
      "W 0x26E 0x505050505050773",  "W 0x26F 0x505050505050774",    "W 0xC0010010 0xF00"};
  EXPECT_EQ(MsrLog(), Expected);
  EXPECT_EQ(RegionAt(sim::LegacyRegion::kBase, 36), std::vector<UINT8>(36, 0));
  // The RSDP takes 36 bytes and the mark starts at the next 16-byte boundary, 48. Finding it
  // intact shows that the wipe stopped before the next copy.
  EXPECT_EQ(RegionAt(sim::LegacyRegion::kBase + 48, 4), (std::vector<UINT8>{'I', 'F', 'E', '$'})) << "only the RSDP";
}
// The 400-byte case also asks for CSM value 1, but StoreSetup cannot store it, so the hook has to
// check the variable's size before it reads byte 445.
INSTANTIATE_TEST_SUITE_P(Setups, LegacyWipeTest,
                         ::testing::Values(WipeCase{"CsmByteOne", 462, 1, true}, WipeCase{"CsmByteTwo", 462, 2, false},
                                           WipeCase{"SetupTooShortForTheByte", 400, 1, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace engine::testing
