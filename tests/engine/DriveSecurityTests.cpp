// Drive password security over drives of the test's own that keep an ATA
// security state: the post dialog typed at on the simulated console, the
// setup handlers over "IDESecDev" and the freeze before a boot.
#include "engine/core/security/DriveSecurity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/security/Passwords.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/DevicePath.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

using Password = std::vector<UINT8>;

// Pads with zeros to DRIVE_PASSWORD_SIZE: "ABC" becomes three letters and 30 zeros. The case is
// kept, so the tests spell in upper case what the engine should send. Text must not be longer than
// the buffer, since the copy has no check.
Password DriveForm(const std::string &Text) {
  Password Out(DRIVE_PASSWORD_SIZE, 0);
  std::copy(Text.begin(), Text.end(), Out.begin());
  return Out;
}

// A drive with ATA security as the board's drive security driver offers
// it: the interface first, so that This leads back to the drive.
struct FakeDrive {
  DRIVE_PASSWORD_INTERFACE Interface = {};
  DRIVE_SECURITY_DEVICE Device = {};
  EFI_HANDLE Handle = nullptr;
  Password User, Master;  // empty: not set
  bool Locked = false;
  bool Frozen = false;
  bool StatusFails = false;
  // Raised by a wrong password in Unlock and not reset by a right one. A test can preset it to 5
  // to start with an expired drive.
  int FailedUnlocks = 0;
  int Freezes = 0;
  // Calls are recorded before the drive decides, so refused ones count as well.
  std::vector<std::pair<UINT16, Password>> Unlocks, Sets, Disables;

  // The cast holds because Interface lies at offset 0, which the static_assert after the struct
  // enforces. A member placed before Interface would break each callback.
  static FakeDrive &Of(DRIVE_PASSWORD_INTERFACE *This) { return *reinterpret_cast<FakeDrive *>(This); }
  // The fifth wrong password is still compared and counted; from the sixth try on the drive
  // refuses without looking.
  bool Expired() const { return FailedUnlocks >= 5; }

  // The enabled bit follows from User being set, and the expired bit from the failure count. A
  // locked drive with a user password and no failures answers SUPPORTED, ENABLED and LOCKED. With
  // StatusFails set, *Status is left unwritten.
  static EFI_STATUS EFIAPI GetStatus(DRIVE_PASSWORD_INTERFACE *This, UINT16 *Status) {
    FakeDrive &D = Of(This);
    if (D.StatusFails) {
      return EFI_DEVICE_ERROR;
    }
    *Status = DRIVE_SECURITY_SUPPORTED | (D.User.empty() ? 0 : DRIVE_SECURITY_ENABLED) |
              (D.Locked ? DRIVE_SECURITY_LOCKED : 0) | (D.Frozen ? DRIVE_SECURITY_FROZEN : 0) |
              (D.Expired() ? DRIVE_SECURITY_ATTEMPTS_EXPIRED : 0);
    return EFI_SUCCESS;
  }
  // Reads DRIVE_PASSWORD_SIZE bytes whatever length the caller passes, so the buffer has to be
  // that long. A Control other than DRIVE_PASSWORD_USER sets the master password. A frozen or
  // locked drive keeps its old passwords.
  static EFI_STATUS EFIAPI Set(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Bytes, UINT16) {
    FakeDrive &D = Of(This);
    Password Given(Bytes, Bytes + DRIVE_PASSWORD_SIZE);
    D.Sets.push_back({Control, Given});
    if (D.Frozen || D.Locked) {
      return EFI_ACCESS_DENIED;
    }
    (Control == DRIVE_PASSWORD_USER ? D.User : D.Master) = Given;
    return EFI_SUCCESS;
  }
  // The expiry check comes before the comparison, so after five failures even the right password
  // is refused. Trying a password that is not set counts as a failure too.
  static EFI_STATUS EFIAPI Unlock(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Bytes) {
    FakeDrive &D = Of(This);
    Password Given(Bytes, Bytes + DRIVE_PASSWORD_SIZE);
    D.Unlocks.push_back({Control, Given});
    if (D.Frozen || D.Expired()) {
      return EFI_ACCESS_DENIED;
    }
    const Password &Right = Control == DRIVE_PASSWORD_USER ? D.User : D.Master;
    if (Right.empty() || Given != Right) {
      D.FailedUnlocks++;
      return EFI_ACCESS_DENIED;
    }
    D.Locked = false;
    return EFI_SUCCESS;
  }
  // The proof is the user password, whatever Control says, and a master password stays set. The
  // drive must be unlocked and not frozen.
  static EFI_STATUS EFIAPI Disable(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Bytes) {
    FakeDrive &D = Of(This);
    Password Given(Bytes, Bytes + DRIVE_PASSWORD_SIZE);
    D.Disables.push_back({Control, Given});
    if (D.Frozen || D.Locked || Given != D.User) {
      return EFI_ACCESS_DENIED;
    }
    D.User.clear();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Freeze(DRIVE_PASSWORD_INTERFACE *This) {
    FakeDrive &D = Of(This);
    D.Freezes++;
    D.Frozen = true;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Flags(DRIVE_PASSWORD_INTERFACE *This, UINT32 *Out) {
    FakeDrive &D = Of(This);
    *Out = (D.User.empty() ? 0 : DRIVE_PASSWORD_USER_SET) | (D.Master.empty() ? 0 : DRIVE_PASSWORD_MASTER_SET);
    return EFI_SUCCESS;
  }

  // Interface points back into this object through &Device, so a FakeDrive must not be copied or
  // moved once built. The fixture therefore holds each one by unique_ptr.
  FakeDrive(const std::string &Model, UINT32 BusType) {
    Interface = {GetStatus, Set, Unlock, Disable, Freeze, nullptr, Flags, &Device, BusType, nullptr, nullptr};
    std::string Padded = Model;
    Padded.resize(ATA_IDENTIFY_MODEL_CHARS, ' ');
    // ATA identify strings keep the first character of a pair in the high byte of the word: "Ko"
    // is stored as 0x4B6F. The model is padded with spaces, or cut, to ATA_IDENTIFY_MODEL_CHARS
    // beforehand, so the loop never reads past it.
    for (size_t Index = 0; Index < ATA_IDENTIFY_MODEL_CHARS / 2; Index++) {
      Device.Identify[ATA_IDENTIFY_MODEL_WORD + Index] =
          static_cast<UINT16>((static_cast<UINT8>(Padded[2 * Index]) << 8) | static_cast<UINT8>(Padded[2 * Index + 1]));
    }
  }
};
static_assert(offsetof(FakeDrive, Interface) == 0, "This leads back to the drive");

// Answers channel 1 for every drive, which is where the "P1:" in the expected titles comes from.
EFI_STATUS EFIAPI WhichPort(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
  *Channel = 1;
  *Device = 0;
  return EFI_SUCCESS;
}

// Reads the screen once at a virtual time, while a dialog waits.
class ScreenProbe : public sim::WakeSource {
 public:
  ScreenProbe(sim::Ticks When, std::function<void()> Read) : m_when(When), m_read(std::move(Read)) {}
  // Once the read is done the probe asks for no further wake; going on reporting a time already
  // past would keep it due.
  sim::Ticks NextWakeTime() const override { return m_done ? UINT64_MAX : m_when; }
  // m_done is set before the read, so a second call that arrives during m_read does nothing.
  void OnTime(sim::Ticks) override {
    if (!m_done) {
      m_done = true;
      m_read();
    }
  }

 private:
  sim::Ticks m_when;
  std::function<void()> m_read;
  bool m_done = false;
};

class DriveSecurityTest : public PopupTest {
 protected:
  // The setup tables point at m_language and the machine at the probes. Both are members of this
  // fixture, so they are taken out before it is destroyed.
  void TearDown() override {
    gSetupTables.Languages = nullptr;
    gSetupTables.LanguageCount = 0;
    for (auto &Probe : m_probes) {
      M.RemoveWakeSource(Probe.get());
    }
  }
  // Into is written later, while the dialog runs, so the string must outlive the Run call. If the
  // time is never reached it stays empty and a search for text in it fails.
  void ReadScreenAt(sim::Ticks When, std::string *Into) {
    m_probes.push_back(std::make_unique<ScreenProbe>(When, [this, Into] { *Into = Screen(); }));
    M.AddWakeSource(m_probes.back().get());
  }
  // Installs the texts of the dialogs as a string package whose handle goes to gDriverHiiHandle,
  // the handle the tests read the port texts from. The ids have to be the engine's own STR_
  // values.
  void SetUp() override {
    PopupTest::SetUp();
    hiibuild::StringPackageBuilder Package("en-US", 1);
    Package.Add(1, u"English").Add(56, u"Ok").Add(57, u"Cancel").Add(STR_INVALID_PASSWORD, u"Invalid Password");
    Package.Add(STR_DRIVE_PASSWORD_UNSUPPORTED, u"Setting password is not supported for this drive");
    Package.Add(STR_DRIVE_LOCKED, u"Invalid Password. HDD is Locked").Add(STR_DRIVE_LABEL_PREFIX, u"HDD");
    Package.Add(STR_ENTER_USER_PASSWORD, u"Enter User password:");
    Package.Add(STR_ENTER_MASTER_PASSWORD, u"Enter Master password:");
    Package.Add(STR_DRIVE_POWER_CYCLE, u"Power-off the system and then power it on to unlock the drive");
    Package.Add(STR_ESC_FOR_MASTER_PASSWORD, u"Press ESC To Enter Master Password");
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kDrivePackageGuid).Add(Package.Build()).Build();
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);
    // The post message box stores its texts in every language of the table.
    m_language = {const_cast<CHAR8 *>("en-US"), const_cast<CHAR16 *>(u"en-US"), nullptr, 0};
    gSetupTables.Languages = &m_language;
    gSetupTables.LanguageCount = 1;
    gPostState = POST_STATE_BOOT_FLOW;
    GetPlatformLanguage(FALSE);
  }

  // Builds one handle with three protocols: the first install creates it from a null Handle, the
  // others add to it. The pointers handed out stay valid as more drives come, because growing the
  // outer vectors moves neither the path bytes nor the objects behind the unique_ptrs. Every drive
  // gets the same path and port, so the tests tell them apart by model, bus type or list index.
  FakeDrive &AddDrive(const std::string &Model, UINT32 BusType = DRIVE_BUS_DISK_INFO_PORT) {
    m_drives.push_back(std::make_unique<FakeDrive>(Model, BusType));
    FakeDrive &D = *m_drives.back();
    m_paths.push_back(sim::DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Sata(1).Build());
    EXPECT_EQ(M.Protocols().InstallProtocolInterface(&D.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     m_paths.back().data()),
              EFI_SUCCESS);
    m_diskInfo.push_back(std::make_unique<EFI_DISK_INFO_PROTOCOL>());
    *m_diskInfo.back() = {gEfiDiskInfoAhciInterfaceGuid, nullptr, nullptr, nullptr, WhichPort};
    EXPECT_EQ(M.Protocols().InstallProtocolInterface(&D.Handle, &gEfiDiskInfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     m_diskInfo.back().get()),
              EFI_SUCCESS);
    EXPECT_EQ(M.Protocols().InstallProtocolInterface(&D.Handle, &gDrivePasswordInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                     &D.Interface),
              EFI_SUCCESS);
    return D;
  }
  // Needed for the scan as Scan starts it. Tests that call EnumerateDrivePasswordDevices directly
  // do without it.
  void InstallDriveSecurityDriver() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gDriveSecurityInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                     &m_securityInterface),
              EFI_SUCCESS);
  }
  // The post scan as the password-check hook starts it.
  void Scan() {
    InstallDriveSecurityDriver();
    EXPECT_EQ(Run([&] { EXPECT_FALSE(WatchDriveSecurity()); }), sim::HaltReason::None);
  }

  // Appends keys 0.2 seconds apart, after the last one queued or after the current time, whichever
  // is later. From time 0, Queue({"Esc", "Enter"}) sets them at 0.2 and 0.4 and leaves m_next at
  // 0.4. A name KeyFromName does not know must not be passed, as its result is used unchecked.
  // Queue everything before Scan, since the dialogs run inside that call.
  void Queue(const std::vector<std::string> &Names) {
    m_next = std::max(m_next, M.Now());
    for (const std::string &Name : Names) {
      m_next += sim::Seconds(0.2);
      sim::KeyPress Key = *sim::KeyFromName(Name);
      Key.Time = m_next;
      Con->PushKey(Key);
    }
  }
  // A password and Enter; after a refused one, Enter again for the message.
  void TypeText(const std::string &Text, bool Refused = false) {
    std::vector<std::string> Names;
    for (char C : Text) {
      Names.push_back(std::string(1, C));
    }
    Names.push_back("Enter");
    if (Refused) {
      Names.push_back("Enter");
    }
    Queue(Names);
  }
  // Counts the status codes sent for a drive that stayed locked; the tests expect at most one per
  // scan.
  size_t LockedReports() {
    size_t Count = 0;
    for (const auto &Record : M.Codes().Codes()) {
      Count += Record.Value == DRIVE_LOCKED_STATUS_CODE ? 1 : 0;
    }
    return Count;
  }
  // A missing variable gives an empty vector, so a check of the size fails before any byte is
  // looked at.
  std::vector<UINT8> IdeSecDev() {
    auto Found = M.Variables().Find(u"IDESecDev", gDriveSecurityVariableGuid);
    return Found ? Found->Data : std::vector<UINT8>{};
  }
  // Counts unlock attempts made with one kind of password, refused attempts included.
  static size_t Count(const FakeDrive &D, UINT16 Control) {
    return static_cast<size_t>(std::count_if(D.Unlocks.begin(), D.Unlocks.end(),
                                             [&](const auto &U) { return U.first == Control; }));
  }

  static constexpr EFI_GUID kDrivePackageGuid = {
      0x6B2E9D41, 0x0C7A, 0x4E53, {0x8F, 0x16, 0x3A, 0xD0, 0x92, 0x5B, 0xC4, 0x77}};
  // Time of the last queued key. Tests add to it to leave a pause, or read it to place a screen
  // probe between two keys.
  sim::Ticks m_next = 0;

 private:
  LANGUAGE_ENTRY m_language = {};
  std::vector<std::unique_ptr<ScreenProbe>> m_probes;
  std::vector<std::unique_ptr<FakeDrive>> m_drives;
  std::vector<std::vector<UINT8>> m_paths;
  std::vector<std::unique_ptr<EFI_DISK_INFO_PROTOCOL>> m_diskInfo;
  DRIVE_SECURITY_INTERFACE m_securityInterface = {1};
};

// One recorded unlock means the typed text was folded to upper case before the first try, not sent
// in lower case and then tried again.
TEST_F(DriveSecurityTest, TheRightUserPasswordInLowerCaseUnlocksWithUpperCaseBytes) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("ABC");
  Hdd.Locked = true;
  TypeText("abc");
  Scan();
  EXPECT_FALSE(Hdd.Locked);
  ASSERT_EQ(Hdd.Unlocks.size(), 1u);
  EXPECT_EQ(Hdd.Unlocks[0].first, DRIVE_PASSWORD_USER);
  EXPECT_EQ(Hdd.Unlocks[0].second, DriveForm("ABC")) << "upper case, one byte each, zeros to 33 bytes";
  EXPECT_EQ(LockedReports(), 0u);
}

// Counted from the start, "a" comes at 0.2 seconds, the screen is read at 0.5, and the pause moves
// "b", "c" and Enter to 1.4, 1.6 and 1.8. The probe thus sees the dialog open with one character
// typed.
TEST_F(DriveSecurityTest, TheDialogIsTitledWithThePortAndAsksForTheUserPassword) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("ABC");
  Hdd.Locked = true;
  std::string Shown;
  // Typed once the dialog is up: the screen is read before the password.
  Queue({"a"});
  m_next += sim::Seconds(1);
  TypeText("bc");
  ReadScreenAt(M.Now() + sim::Seconds(0.5), &Shown);
  Scan();
  EXPECT_NE(Shown.find("P1:Kova Sample HDD"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Enter User password:"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Press ESC To Enter Master Password"), std::string::npos) << Shown;
  EXPECT_EQ(Shown.find("ABC"), std::string::npos) << "masked";
  EXPECT_FALSE(Hdd.Locked);
}

// The expected tries are those that reach the drive. Together they are never more than five, the
// count at which the drive expires.
struct TriesCase {
  const char *Name;
  bool MasterSet;
  bool EscFirst;
  size_t ExpectedUserTries;
  size_t ExpectedMasterTries;
};

class DriveUnlockTriesTest : public DriveSecurityTest, public ::testing::WithParamInterface<TriesCase> {};

// Three wrong user passwords, or Esc, lead on to the master password if one is set. It gets what
// is left of five: 5 - 3 = 2 tries after the user ones, and all 5 after Esc.
TEST_P(DriveUnlockTriesTest, UseAtMostFiveTriesInAll) {
  const TriesCase &C = GetParam();
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  if (C.MasterSet) {
    Hdd.Master = DriveForm("MASTER");
  }
  Hdd.Locked = true;
  if (C.EscFirst) {
    Queue({"Esc"});
  } else {
    for (int Try = 0; Try < 3; Try++) {
      TypeText("wrong", true);
    }
  }
  // Each wrong master password but the last is followed by an Enter for its message. With three
  // user tries the limit is 5 - 3 = 2, so try 0 gets the extra Enter (1 < 2) and try 1 does not (2
  // < 2 is false). The fifth failure leads straight to the locked message, which the Enter queued
  // after the loop closes.
  for (size_t Try = 0; Try < C.ExpectedMasterTries; Try++) {
    TypeText("bad", Try + 1 < 5 - C.ExpectedUserTries);
  }
  Queue({"Enter"});  // the locked message
  Scan();
  EXPECT_EQ(Count(Hdd, DRIVE_PASSWORD_USER), C.ExpectedUserTries);
  EXPECT_EQ(Count(Hdd, DRIVE_PASSWORD_MASTER), C.ExpectedMasterTries);
  EXPECT_TRUE(Hdd.Locked);
  EXPECT_EQ(LockedReports(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveUnlockTriesTest,
                         ::testing::Values(TriesCase{"ThreeWrongWithMaster", true, false, 3, 2},
                                           TriesCase{"EscWithMaster", true, true, 0, 5},
                                           TriesCase{"ThreeWrongWithoutMaster", false, false, 3, 0}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Each refused try is five letters and two Enters, so 7 keys or 1.4 seconds, and three of them end
// at 4.2. The screen is read at 4.3 and the closing Enter comes at 4.4. ReadScreenAt has to come
// before that Queue call, which moves m_next on.
TEST_F(DriveSecurityTest, ThreeWrongWithoutAMasterPasswordSayTheDriveIsLocked) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  Hdd.Locked = true;
  for (int Try = 0; Try < 3; Try++) {
    TypeText("wrong", true);
  }
  std::string Shown;
  ReadScreenAt(m_next + sim::Seconds(0.1), &Shown);
  Queue({"Enter"});
  Scan();
  EXPECT_NE(Shown.find("Invalid Password. HDD is Locked"), std::string::npos) << Shown;
  EXPECT_EQ(LockedReports(), 1u);
}

// Esc at the user prompt switches to the master password. Opening the drive that way must show up
// as the restricted flag in the record of drive 0, next to the flags for the two passwords that
// are set.
TEST_F(DriveSecurityTest, AMasterPasswordUnlocksAndSetsTheRestrictionFlag) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  Hdd.Master = DriveForm("MASTER");
  Hdd.Locked = true;
  Queue({"Esc"});
  TypeText("master");
  Scan();
  EXPECT_FALSE(Hdd.Locked);
  std::vector<UINT8> Record(DRIVE_SECURITY_RECORD_SIZE, 0);
  ReadDriveSecurityStatus(Record.data(), 0);
  EXPECT_EQ(Record[IDESECDEV_RESTRICTED], 1);
  EXPECT_EQ(Record[IDESECDEV_USER_SET], 1);
  EXPECT_EQ(Record[IDESECDEV_MASTER_SET], 1);
}

// Five failures are preset, so the drive would refuse even the right password. The message is read
// at 0.1 seconds, before the Enter at 0.2 closes it, and no unlock may reach the drive.
TEST_F(DriveSecurityTest, AnExpiredAttemptCountAsksForAPowerCycleAndTriesNothing) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  Hdd.Locked = true;
  Hdd.FailedUnlocks = 5;
  std::string Shown;
  ReadScreenAt(M.Now() + sim::Seconds(0.1), &Shown);
  Queue({"Enter"});
  Scan();
  EXPECT_NE(Shown.find("Power-off the system and then power it on to unlock the drive"), std::string::npos) << Shown;
  EXPECT_TRUE(Hdd.Unlocks.empty());
}

// Neither drive has a password, so no dialog opens and no keys are queued. Byte 0 holds the count,
// 2, and the rest of the record must be zero.
TEST_F(DriveSecurityTest, AfterTheScanIdeSecDevHoldsOnlyTheDriveCount) {
  AddDrive("Kova Sample HDD");
  AddDrive("Kova Sample SSD");
  Scan();
  std::vector<UINT8> Record = IdeSecDev();
  ASSERT_EQ(Record.size(), DRIVE_SECURITY_RECORD_SIZE);
  EXPECT_EQ(Record[0], 2);
  EXPECT_TRUE(std::all_of(Record.begin() + 1, Record.end(), [](UINT8 B) { return B == 0; }));
}

// The failing drive is neither counted nor given an entry, so index 1 lies past the end of the
// list and yields null.
TEST_F(DriveSecurityTest, ADriveWhoseStatusFailsIsLeftOut) {
  AddDrive("Kova Sample SSD");
  AddDrive("Kova Sample HDD").StatusFails = true;
  EXPECT_EQ(EnumerateDrivePasswordDevices(), 1);
  ASSERT_NE(GetDriveEntry(0), nullptr);
  EXPECT_EQ(GetDriveEntry(1), nullptr);
}

// No master password is set, so Esc ends the prompt without a try and Enter closes what follows.
// The drive stays locked but is marked as prompted, and adding a second drive then forces the list
// to be rebuilt.
TEST_F(DriveSecurityTest, ARescanKeepsThePromptedFlagAndTheInterfacesKeepValidListPointers) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  Hdd.Locked = true;
  Queue({"Esc", "Enter"});
  Scan();
  ASSERT_EQ(Hdd.Unlocks.size(), 0u);
  FakeDrive &Second = AddDrive("Kova Sample SSD");
  EXPECT_EQ(EnumerateDrivePasswordDevices(), 2);
  EXPECT_EQ(GetDriveEntry(0)->Prompted, 1);
  // The first drive's interface was opened before the rebuild: its
  // pointers still lead to the engine's current count and list.
  ASSERT_NE(Hdd.Interface.DriveCount, nullptr);
  EXPECT_EQ(*Hdd.Interface.DriveCount, 2);
  EXPECT_EQ(*Hdd.Interface.DriveList, static_cast<VOID *>(GetDriveEntry(0)));
  EXPECT_EQ(Second.Interface.DriveList, Hdd.Interface.DriveList);
  // The first drive is still locked and no key is queued. The Prompted flag carried over the
  // rebuild is what holds back a second dialog.
  UnlockLockedDrives();
  EXPECT_EQ(Hdd.Unlocks.size(), 0u) << "asked once per boot";
}

// The bus type selects the prefix: the disk info port gives "P1:", the model-only type none, and
// the other type the label text "HDD" with the drive's index, here 2.
TEST_F(DriveSecurityTest, PortTextsByBusType) {
  AddDrive("Kova Sample HDD", DRIVE_BUS_DISK_INFO_PORT);
  AddDrive("Kova Sample SSD", DRIVE_BUS_MODEL_ONLY);
  AddDrive("Kova Sample ODD", DRIVE_BUS_OTHER);
  ASSERT_EQ(EnumerateDrivePasswordDevices(), 3);
  auto Text = [](UINTN Index) {
    // The text is copied into Out before FreePool releases the buffer that GetHiiString returned.
    CHAR16 *Got = GetHiiString(gDriverHiiHandle, GetDriveEntry(Index)->PortTextId, nullptr);
    std::u16string Out = Got != nullptr ? std::u16string(Got) : u"";
    FreePool(Got);
    return Out;
  };
  EXPECT_EQ(Text(0), u"P1:Kova Sample HDD");
  EXPECT_EQ(Text(1), u"Kova Sample SSD");
  EXPECT_EQ(Text(2), u"HDD2:Kova Sample ODD");
}

// The last argument TRUE selects the user password. Empty text removes it through Disable, which
// this drive accepts just with the current password, so the engine must have kept "SECRET" from
// the call before. A locked drive has to be refused.
TEST_F(DriveSecurityTest, SettingPasswords) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  ASSERT_EQ(EnumerateDrivePasswordDevices(), 1);
  EXPECT_TRUE(SetDrivePasswordText(0, u"secret", TRUE));
  EXPECT_EQ(Hdd.User, DriveForm("SECRET"));
  // Removed in the same boot: proven with the password just set.
  EXPECT_TRUE(SetDrivePasswordText(0, u"", TRUE));
  EXPECT_TRUE(Hdd.User.empty());
  ASSERT_EQ(Hdd.Disables.size(), 1u);
  EXPECT_EQ(Hdd.Disables[0].second, DriveForm("SECRET"));
  Hdd.Locked = true;
  EXPECT_FALSE(SetDrivePasswordText(0, u"other", TRUE)) << "a locked drive";
}

// Index 3 is past the single drive. The call opens a message box that waits for a key, so it runs
// inside Run with an Enter queued at 0.2 seconds and the screen read at 0.1.
TEST_F(DriveSecurityTest, SettingAPasswordWithoutADriveSaysItIsNotSupported) {
  AddDrive("Kova Sample HDD");
  ASSERT_EQ(EnumerateDrivePasswordDevices(), 1);
  // Starts as true so that the later check proves the call ran and returned false.
  bool Result = true;
  Queue({"Enter"});
  std::string Shown;
  ReadScreenAt(M.Now() + sim::Seconds(0.1), &Shown);
  EXPECT_EQ(Run([&] { Result = SetDrivePasswordText(3, u"secret", TRUE); }), sim::HaltReason::None);
  EXPECT_FALSE(Result);
  EXPECT_NE(Shown.find("Setting password is not supported"), std::string::npos) << Shown;  // wrapped in the box
}

// Kept points at the entry's own bytes, not at a copy, so the last check sees whether that same
// memory was cleared. The second freeze must succeed without reaching the drive, which counts one
// call.
TEST_F(DriveSecurityTest, TheFreezeRunsOnceAndLeavesNoPasswordInMemory) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("ABC");
  Hdd.Locked = true;
  TypeText("abc");
  Scan();
  ASSERT_FALSE(Hdd.Locked);
  const UINT8 *Kept = GetDriveEntry(0)->Password;
  EXPECT_EQ(Password(Kept, Kept + DRIVE_PASSWORD_SIZE), DriveForm("ABC")) << "kept for the disable function";
  EXPECT_EQ(FreezeDriveSecurity(), EFI_SUCCESS);
  EXPECT_EQ(FreezeDriveSecurity(), EFI_SUCCESS);
  EXPECT_EQ(Hdd.Freezes, 1);
  EXPECT_EQ(Password(Kept, Kept + DRIVE_PASSWORD_SIZE), Password(DRIVE_PASSWORD_SIZE, 0));
}

// The drive security form over engine variable 6 of the cache.
class DriveSecurityFormTest : public DriveSecurityTest {
 protected:
  void SetUp() override {
    DriveSecurityTest::SetUp();
    Driver.LoadSetupData(MinimalSetupData(VariableTable(
        {{ENGINE_VARIABLE_DRIVE_SECURITY, Var(u"IDESecDev", gDriveSecurityVariableGuid, DRIVE_SECURITY_RECORD_SIZE, 0,
                                              EFI_VARIABLE_BOOTSERVICE_ACCESS)}})));
  }
  // The form's record in the cache with a typed password in the question
  // storage, as the browser leaves it.
  void CacheRecord(const std::vector<UINT8> &Flags) {
    // The flags go to the front and the typed text, with its terminator, to IDESECDEV_QUESTIONS.
    // Flags must end before that offset or the text overwrites them. The cache sees the record
    // after the reload, so seeding alone is not enough.
    std::vector<UINT8> Record(DRIVE_SECURITY_RECORD_SIZE, 0);
    std::copy(Flags.begin(), Flags.end(), Record.begin());
    const char16_t kTyped[] = u"typed";
    std::memcpy(Record.data() + IDESECDEV_QUESTIONS, kTyped, sizeof(kTyped));
    M.Variables().Seed(u"IDESecDev", gDriveSecurityVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Record);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }
  // Returns an empty vector when the entry or its buffer is missing, which QuestionsWiped then
  // rejects by size.
  std::vector<UINT8> Cached() {
    VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, ENGINE_VARIABLE_DRIVE_SECURITY);
    return Entry != nullptr && Entry->Buffer != nullptr ? std::vector<UINT8>(Entry->Buffer, Entry->Buffer + Entry->Size)
                                                        : std::vector<UINT8>{};
  }
  // The size is tested first: it keeps the iterator arithmetic inside the record, and an absent
  // record cannot pass as wiped.
  static bool QuestionsWiped(const std::vector<UINT8> &Record) {
    return Record.size() == DRIVE_SECURITY_RECORD_SIZE &&
           std::all_of(Record.begin() + IDESECDEV_QUESTIONS, Record.end(), [](UINT8 B) { return B == 0; });
  }
  DriverImage Driver{M};
};

// In mode 0 the record alone answers, so "x" passes wherever the flag for that question is set:
// byte 4 for the first question, byte 12 for the one 66 bytes on. With DRIVE_PASSWORD_CHECK_UNLOCK
// the text is tried on the drive too, and "right" passes as "RIGHT".
TEST_F(DriveSecurityFormTest, CheckingAnswersAsTheRecordSays) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  ASSERT_EQ(EnumerateDrivePasswordDevices(), 1);
  struct Case {
    std::vector<UINT8> Flags;
    UINTN Offset;
    UINTN Mode;
    const char16_t *Text;
    EFI_STATUS Expected;
  };
  // Offsets 4 (enabled) and 12 (master flag) decide.
  const std::vector<UINT8> Enabled = {1, 0, 1, 0, 1, 0};
  const std::vector<UINT8> EnabledMaster = {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  for (const Case &C : {Case{{1, 0, 1, 0, 0, 0}, IDESECDEV_QUESTIONS, 0, u"x", EFI_UNSUPPORTED},
                        Case{Enabled, IDESECDEV_QUESTIONS, 0, u"x", EFI_SUCCESS},
                        Case{Enabled, IDESECDEV_QUESTIONS + 66, 0, u"x", EFI_UNSUPPORTED},
                        Case{EnabledMaster, IDESECDEV_QUESTIONS + 66, 0, u"x", EFI_SUCCESS},
                        Case{Enabled, IDESECDEV_QUESTIONS, DRIVE_PASSWORD_CHECK_UNLOCK, u"wrong", EFI_UNSUPPORTED},
                        Case{Enabled, IDESECDEV_QUESTIONS, DRIVE_PASSWORD_CHECK_UNLOCK, u"right", EFI_SUCCESS}}) {
    // Seeded anew for each case, because a check that uses the typed password wipes the question
    // storage in the cache.
    CacheRecord(C.Flags);
    EXPECT_EQ(CheckDrivePassword(C.Offset, reinterpret_cast<const CHAR16 *>(C.Text), C.Mode), C.Expected)
        << C.Offset << " mode " << C.Mode;
  }
}

// The drive has no user password, so the unlock check fails, and the typed text must be gone all
// the same. After a successful set it must be gone too. The last call names another variable index
// and has to be refused.
TEST_F(DriveSecurityFormTest, AHandlerThatUsedTheTypedPasswordsWipesThemFromTheCache) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  ASSERT_EQ(EnumerateDrivePasswordDevices(), 1);
  CacheRecord({1, 0, 1, 0, 1, 0});
  EXPECT_EQ(CheckDrivePassword(IDESECDEV_QUESTIONS, u"typed", DRIVE_PASSWORD_CHECK_UNLOCK), EFI_UNSUPPORTED);
  EXPECT_TRUE(QuestionsWiped(Cached()));
  CacheRecord({1, 0, 0, 0});
  EXPECT_EQ(SetDrivePassword(ENGINE_VARIABLE_DRIVE_SECURITY, IDESECDEV_QUESTIONS, u"typed"), EFI_SUCCESS);
  EXPECT_EQ(Hdd.User, DriveForm("TYPED"));
  EXPECT_TRUE(QuestionsWiped(Cached()));
  EXPECT_EQ(SetDrivePassword(ENGINE_VARIABLE_DRIVE_SECURITY + 1, IDESECDEV_QUESTIONS, u"typed"), EFI_UNSUPPORTED);
}

// The compared slice starts at record offset 2, so its element 14 is offset 16. That is the one
// byte that differs between the two rounds: it follows byte 21 of "SIBoardItemControl", while the
// flags read from the drive stay the same.
TEST_F(DriveSecurityFormTest, TheStatusFillsTheFlagsAndTheBoardMirrorOnlyWhenTheBoardAsks) {
  FakeDrive &Hdd = AddDrive("Kova Sample HDD");
  Hdd.User = DriveForm("RIGHT");
  Hdd.Master = DriveForm("MASTER");
  Hdd.Frozen = true;
  ASSERT_EQ(EnumerateDrivePasswordDevices(), 1);
  constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
  for (UINT8 BoardByte : {0, 1}) {
    std::vector<UINT8> Board(35, 0);
    Board[21] = BoardByte;
    M.Variables().Seed(u"SIBoardItemControl", kSetupGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Board);
    std::vector<UINT8> Record(DRIVE_SECURITY_RECORD_SIZE, 0);
    ReadDriveSecurityStatus(Record.data(), 0);
    EXPECT_EQ(std::vector<UINT8>(Record.begin() + 2, Record.begin() + 18),
              (std::vector<UINT8>{1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, BoardByte, 0}))
        << "board byte " << int(BoardByte);
  }
}

}  // namespace
}  // namespace engine::testing
