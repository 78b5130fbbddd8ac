// The driver as the platform starts it: loaded from its firmware file with
// LoadImage and StartImage, its package list on the image handle, its
// setup data a section of its file. Then the console arrives, in whatever
// order the platform brings it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/SignOn.h"
#include "engine/core/post/TextScreen.h"
#include "engine/forms/FormBrowser.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Protocol/BootLogoInterface.h"
#include "platform/Protocol/ConsoleControl.h"
#include "sim/devices/Console.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/Display.h"
#include "sim/services/EventSystem.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/services/ImageManager.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/services/VariableStore.h"
#include "sim/board/BoardInterfaces.h"
#include "tools/setupdata/SampleSetupData.h"

// Runs the driver's real entry point inside a simulated machine and checks what it leaves there:
// protocols, globals, console calls, timers, variables and strings. SetUp registers the entry and
// its package list as a host image, and StartDriver puts that image and a setup data section into
// a firmware volume, loads it by path and starts it. The tests install console parts before or
// after that start, because the order of arrival decides when the post screen is drawn. The driver
// keeps its state in process globals, which the tests read directly, so one process can hold one
// start.
extern "C" const UINT8 KovaHiiPackageList[];
extern "C" const UINTN KovaHiiPackageListSize;

namespace {

constexpr EFI_GUID kFlashGuid = {0x6D2A0F31, 0x1B2C, 0x4A5D, {0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25}};
// StartDriver uses this name twice, for the file it puts into the volume and for the path it asks
// the volume for. The two uses have to agree or LoadImage finds no file.
constexpr EFI_GUID kDriverFileGuid = {0x4F3E2D1C, 0x0B0A, 0x4908, {0x87, 0x76, 0x65, 0x54, 0x43, 0x32, 0x21, 0x10}};
// The quiet boot tests seed ZORVLOSetup under this GUID. A variable is found by name and GUID
// together, so both must match what the driver reads.
constexpr EFI_GUID kPasswordRecordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
// Works out to 1 | 2 | 4 = 7, the value the language test writes as a plain number for
// PlatformLang.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A console control of the platform's own, installed when a test wants it.
struct ConsoleControlStub {
  // Filled by position, so the three functions must stay in the order of the protocol's members.
  EFI_CONSOLE_CONTROL_PROTOCOL Protocol = {GetMode, SetMode, LockStdIn};
  // The callbacks are static and ignore their protocol pointer, so the record of requested modes
  // is one list shared by the whole process. SetUp empties it before the driver runs.
  static std::vector<EFI_CONSOLE_CONTROL_SCREEN_MODE> &Modes() {
    static std::vector<EFI_CONSOLE_CONTROL_SCREEN_MODE> Set;
    return Set;
  }
  // Reports text mode whatever SetMode was asked for, and leaves the two Boolean outputs
  // unwritten.
  static EFI_STATUS EFIAPI GetMode(EFI_CONSOLE_CONTROL_PROTOCOL *, EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode, BOOLEAN *,
                                   BOOLEAN *) {
    *Mode = EfiConsoleControlScreenText;
    return EFI_SUCCESS;
  }
  // Records the request and changes nothing else. Tests compare the whole list, so a second,
  // unwanted mode switch shows up as an additional element.
  static EFI_STATUS EFIAPI SetMode(EFI_CONSOLE_CONTROL_PROTOCOL *, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
    Modes().push_back(Mode);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL *, const CHAR16 *) { return EFI_SUCCESS; }
};

// Owns the machine, the volume contents and the handle of the started driver. A test calls
// StartDriver once and places the Install helpers around it to choose the order in which the
// console parts arrive.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver's globals belong to one loaded image, as on a real machine;
    // a second start in the same process would find the last machine's
    // pointers. ctest runs every test in a process of its own.
    static bool Started = false;
    if (Started) {
      // A skip in SetUp also keeps the test body from running. In a shared process the first test
      // does real work and the later ones are reported as skipped, not failed.
      GTEST_SKIP() << "one driver start per process; run the tests through ctest";
    }
    Started = true;
    ConsoleControlStub::Modes().clear();
    // The three are built in a chain, strings on the database and fonts on strings, and are
    // installed before the driver starts because its entry registers a package list with them.
    HiiDb = &M.OwnForBoot<sim::HiiDatabase>();
    HiiStr = &M.OwnForBoot<sim::HiiString>(*HiiDb);
    HiiFnt = &M.OwnForBoot<sim::HiiFont>(*HiiStr);
    ASSERT_EQ(HiiDb->Install(), EFI_SUCCESS);
    ASSERT_EQ(HiiStr->Install(), EFI_SUCCESS);
    ASSERT_EQ(HiiFnt->Install(), EFI_SUCCESS);
    // Starting this image calls the lambda, which enters the driver through its normal entry
    // point. The package list is copied as bytes, so KovaHiiPackageListSize has to be a byte
    // count.
    M.Images().RegisterHostImage(
        "setup-driver", [](EFI_HANDLE Image, EFI_SYSTEM_TABLE *System) { return EfiImageEntry(Image, System); },
        std::vector<uint8_t>(KovaHiiPackageList, KovaHiiPackageList + KovaHiiPackageListSize));
  }

  // The driver's file: the image, then its setup data unless left out.
  EFI_STATUS StartDriver(std::vector<sim::FirmwareSection> Extra = {}, bool WithSetupData = true) {
    Flash.Name = kFlashGuid;
    std::vector<sim::FirmwareSection> Sections = {
        {sim::kSectionPe32, sim::ImageManager::HostImageFile("setup-driver", sim::ImageKind::BootServiceDriver)}};
    // Extra sections land between the image and the sample setup data. The tests that pass one
    // also turn the sample off, so theirs is the one freeform section in the file.
    for (sim::FirmwareSection &S : Extra) {
      Sections.push_back(S);
    }
    if (WithSetupData) {
      Sections.push_back({sim::kSectionFreeformSubtypeGuid,
                          std::vector<uint8_t>(KovaSampleSetupData, KovaSampleSetupData + KovaSampleSetupDataSize)});
    }
    Flash.Files.push_back({kDriverFileGuid, Sections});
    sim::FirmwareVolume &Volume = M.OwnForBoot<sim::FirmwareVolume>(M, Flash);
    // EXPECT is used because a fatal ASSERT returns without a value and so compiles only in
    // functions returning void. The same holds for InstallConsole and InstallDisplay.
    EXPECT_EQ(Volume.Install(), EFI_SUCCESS);
    std::vector<UINT8> Path = Volume.FilePath(kDriverFileGuid);
    sim::PlatformScope Scope;
    // With no source buffer and a size of 0, LoadImage has to read the image through the device
    // path, which brings the firmware volume into the test.
    EFI_STATUS Status = M.BootServices()->LoadImage(FALSE, M.Images().CoreImage(),
                                                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                                    nullptr, 0, &Image);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // StartImage hands back the entry's own status, which is what the failure tests compare. Image
    // keeps its handle value after a failed entry, and those tests then use it just as the owner
    // key for events.
    return M.BootServices()->StartImage(Image, nullptr, nullptr);
  }

  // Leaves console control out so that a test can add it separately with InstallConsoleControl and
  // see what its arrival alone sets off.
  sim::Console &InstallConsole() {
    sim::ConsoleConfig Config;
    Config.ConsoleControl = sim::ConsoleControlPlacement::Absent;
    sim::Console &Con = M.OwnForBoot<sim::Console>(Config);
    // Installing comes before publishing in the system table. A driver that is already running
    // therefore hears of the text input while the table still lacks it, and
    // ThePostScreenStartsOnce... depends on that gap.
    EXPECT_EQ(Con.Install(), EFI_SUCCESS);
    EXPECT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
    return Con;
  }
  // Tests that install several displays pass different PCI device numbers, which keeps their
  // device paths apart.
  sim::Display &InstallDisplay(UINT8 PciDevice = 2, bool WithDevicePath = true) {
    sim::DisplayConfig Config;
    Config.PciDevice = PciDevice;
    Config.WithDevicePath = WithDevicePath;
    sim::Display &Screen = M.OwnForBoot<sim::Display>(Config);
    EXPECT_EQ(Screen.Install(), EFI_SUCCESS);
    return Screen;
  }
  // Handle starts as null, so each call creates a new handle carrying the same interface. A second
  // call thus plays a second arrival of console control.
  void InstallConsoleControl() {
    EFI_HANDLE Handle = nullptr;
    sim::PlatformScope Scope;
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiConsoleControlProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &m_control.Protocol),
              EFI_SUCCESS);
  }
  // What the console has been asked to do so far, output of any kind.
  static uint64_t OutputCalls(const sim::Console &Con) {
    const sim::TextOutCounters &C = Con.Counters();
    // Summing the counters lets a single zero prove that none of these calls was made. A kind of
    // output left out of the sum would go unnoticed.
    return C.OutputString + C.ClearScreen + C.SetMode + C.SetAttribute + C.SetCursorPosition + C.EnableCursor +
           C.Reset;
  }
  // Walks the install log and keeps the entries that match both the driver's image and the GUID.
  // The image check matters because others may install the same protocol. A handle is listed once
  // per install, so a size of 1 also proves a single install.
  std::vector<EFI_HANDLE> HandlesInstalledByDriver(const EFI_GUID &Guid) {
    std::vector<EFI_HANDLE> Out;
    for (const auto &R : M.Protocols().ImageInstalls()) {
      if (R.Image == Image && sim::SameGuid(R.Protocol, Guid)) {
        Out.push_back(R.Handle);
      }
    }
    return Out;
  }

  sim::Machine M;
  sim::FirmwareVolumeContents Flash;
  sim::HiiDatabase *HiiDb = nullptr;
  sim::HiiString *HiiStr = nullptr;
  sim::HiiFont *HiiFnt = nullptr;
  EFI_HANDLE Image = nullptr;

 private:
  ConsoleControlStub m_control;
};

TEST_F(DriverTest, TheEntryInstallsItsInterfacesOnTwoHandlesAndRegistersItsStrings) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto Post = HandlesInstalledByDriver(gPostServicesInterfaceGuid);
  auto Browser = HandlesInstalledByDriver(gEfiFormBrowser2ProtocolGuid);
  auto Logo = HandlesInstalledByDriver(gBootLogoInterfaceGuid);
  auto Keys = HandlesInstalledByDriver(gPostKeyInterfaceGuid);
  // The sizes are asserted, not just expected, because the checks below index element 0.
  ASSERT_EQ(Post.size(), 1u);
  ASSERT_EQ(Browser.size(), 1u);
  ASSERT_EQ(Logo.size(), 1u);
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Browser[0], Post[0]) << "Form Browser 2 stands on the post handle";
  EXPECT_EQ(Logo[0], Post[0]);
  EXPECT_NE(Keys[0], Post[0]) << "the post key interface has a handle of its own";
  // No console part is present in this test, so the state stays where the entry left it.
  EXPECT_EQ(gPostState, POST_STATE_STARTING);

  // The driver's package list, nine languages, is its own HII handle.
  ASSERT_NE(gDriverHiiHandle, nullptr);
  EXPECT_EQ(HiiStr->Languages(gDriverHiiHandle).size(), 9u);
  // An absent string becomes an empty one, which fails the comparison instead of reading an empty
  // optional.
  EXPECT_EQ(sim::ToUtf8(HiiStr->Text(gDriverHiiHandle, "de-DE", STR_LANGUAGE_NAME).value_or(u"")), "Deutsch");
  EXPECT_EQ(gSetupTables.TitleRecord->TitleStringId, STR_SETUP_TITLE);
  EXPECT_EQ(gSetupTables.TitleRecord->VersionStringId, STR_VERSION_LINE);
}

TEST_F(DriverTest, NothingIsWrittenToTheConsoleBeforeAllFourConsoleProtocolsArrive) {
  sim::Console &Con = InstallConsole();  // text input and output, no console control
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(OutputCalls(Con), 0u);
  // Text input and output were published before the start, so the entry counts both at once. The
  // display and console control are the two that still have to come.
  EXPECT_EQ(gConsoleArrivalBits, CONSOLE_ARRIVED_TEXT_IN | CONSOLE_ARRIVED_TEXT_OUT);
  sim::Display &Screen = InstallDisplay();
  EXPECT_EQ(OutputCalls(Con), 0u) << "console control is still missing";
  EXPECT_FALSE(gPostScreenStarted);
  EXPECT_EQ(gGraphicsOutput, Screen.Gop());

  // This is the last of the four arrivals. The checks that follow need no further call because the
  // post screen is drawn during the install itself.
  InstallConsoleControl();
  EXPECT_TRUE(gPostScreenStarted);
  EXPECT_GT(OutputCalls(Con), 0u);
  EXPECT_EQ(gPostState, POST_STATE_TEXT_SCREEN);
  EXPECT_EQ(ConsoleControlStub::Modes(), std::vector<EFI_CONSOLE_CONTROL_SCREEN_MODE>{EfiConsoleControlScreenText});
  EXPECT_FALSE(Con.Mode().CursorVisible);
  EXPECT_EQ(M.SystemTable()->ConsoleInHandle, M.SystemTable()->ConsoleOutHandle);
  EXPECT_EQ(M.Events().ArmedTimersOwnedBy(Image), 1u) << "the 0.5-second post key timer";
}

TEST_F(DriverTest, ThePostScreenStartsOnceAndKeepsTheFirstGraphicsOutputOnAHandleWithAPath) {
  InstallDisplay(3, false);  // no device path: passed over
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gGraphicsOutput, nullptr);
  // The earlier display had no device path and left gGraphicsOutput null, so this one is the first
  // that qualifies.
  sim::Display &First = InstallDisplay(2);
  EXPECT_EQ(gGraphicsOutput, First.Gop());
  sim::Console &Con = InstallConsole();
  InstallConsoleControl();
  // The console's input arrived before the system table had it, so it does
  // not count yet; the next text-input arrival (a keyboard) completes it.
  EXPECT_EQ(gConsoleArrivalBits & CONSOLE_ARRIVED_TEXT_IN, 0u);
  EXPECT_FALSE(gPostScreenStarted);
  {
    sim::PlatformScope Scope;
    // Reinstalling the same pointers changes nothing in the interface but signals the protocol's
    // notifications again. By now the system table has the input, so this arrival counts.
    ASSERT_EQ(M.BootServices()->ReinstallProtocolInterface(Con.Handle(), &gEfiSimpleTextInProtocolGuid, Con.TextIn(),
                                                           Con.TextIn()),
              EFI_SUCCESS);
  }
  ASSERT_TRUE(gPostScreenStarted);
  // Taken after the screen was drawn, so the later comparison measures additional clears and not
  // the first drawing.
  uint64_t Clears = Con.Counters().ClearScreen;

  sim::Display &Second = InstallDisplay(4);
  EXPECT_EQ(gGraphicsOutput, First.Gop()) << "the taken instance stays";
  EXPECT_NE(gGraphicsOutput, Second.Gop());
  InstallConsoleControl();
  EXPECT_EQ(Con.Counters().ClearScreen, Clears) << "the post screen does not start again";
  EXPECT_EQ(ConsoleControlStub::Modes().size(), 1u);
}

TEST_F(DriverTest, PostMessagesWrittenBeforeThePostScreenShowOnceItIsDrawn) {
  sim::Console &Con = InstallConsole();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  POST_SERVICES_INTERFACE *Post = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(&gPostServicesInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Post)),
            EFI_SUCCESS);
  // The text output is already there, but the post screen has not started. The message must
  // succeed without reaching the console, and later appears in row 0 once the screen is drawn.
  ASSERT_EQ(Post->ShowPostMessage(u"Early message"), EFI_SUCCESS);
  EXPECT_EQ(OutputCalls(Con), 0u) << "kept in the screen image until the post screen";

  InstallDisplay();
  InstallConsoleControl();
  ASSERT_TRUE(gPostScreenStarted);
  // The console's 80 x 25 mode is smaller than the 100 x 31 layout.
  EXPECT_EQ(gScreenColumns, 80u);
  EXPECT_EQ(gScreenRows, 25u);
  EXPECT_EQ(Con.RowText(0), "Early message");
  ASSERT_EQ(Post->ShowPostMessage(u"Later"), EFI_SUCCESS);
  EXPECT_EQ(Con.RowText(1), "Later") << "flushed at once";
}

TEST_F(DriverTest, QuietBootTakesTheLogoScreenInsteadOfTheTextPostScreen) {
  // The driver reads the quiet boot flag from byte 80. A record of 81 bytes is the shortest that
  // contains it, and the flag is the one byte set.
  std::vector<uint8_t> Record(81, 0);
  Record[80] = 1;
  M.Variables().Seed(u"ZORVLOSetup", kPasswordRecordGuid, kNvBsRt, Record);
  InstallDisplay();
  sim::Console &Con = InstallConsole();
  InstallConsoleControl();
  // The whole console is in place beforehand, so the start alone has to carry the driver through
  // to the logo screen.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(gQuietBoot);
  EXPECT_EQ(gPostState, POST_STATE_QUIET_LOGO);
  EXPECT_EQ(ConsoleControlStub::Modes(),
            std::vector<EFI_CONSOLE_CONTROL_SCREEN_MODE>{EfiConsoleControlScreenGraphics});
  EXPECT_EQ(Con.Counters().ClearScreen, 0u) << "no text post screen";
}

TEST_F(DriverTest, ARecordOfEightyBytesOrLessMeansQuietBootOff) {
  // The 80 bytes have indexes 0 to 79 and are all 1, so byte 80 does not exist. Quiet boot must be
  // off because of the length, even though every byte present is nonzero.
  std::vector<uint8_t> Record(80, 1);
  M.Variables().Seed(u"ZORVLOSetup", kPasswordRecordGuid, kNvBsRt, Record);
  InstallDisplay();
  InstallConsole();
  InstallConsoleControl();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_FALSE(gQuietBoot);
  EXPECT_EQ(gPostState, POST_STATE_TEXT_SCREEN);
}

TEST_F(DriverTest, WithoutSetupDataTheEntryFailsAndLeavesNothingOfTheDriverBehind) {
  InstallDisplay();
  InstallConsole();
  InstallConsoleControl();
  // The first 16 bytes take the place of the section's GUID, and 0x5A repeated does not match the
  // one the driver looks for.
  std::vector<uint8_t> Other(32, 0x5A);  // a freeform section of another kind
  EXPECT_EQ(StartDriver({{sim::kSectionFreeformSubtypeGuid, Other}}, false), EFI_NOT_FOUND);
  // Each logged install is looked up again and must be gone. The loop also passes if the entry
  // failed before installing anything.
  for (const auto &R : M.Protocols().ImageInstalls()) {
    EXPECT_EQ(M.Protocols().Find(R.Handle, R.Protocol), nullptr) << sim::GuidToString(R.Protocol) << " left installed";
  }
  EXPECT_EQ(M.Events().OpenEventsOwnedBy(Image), 0u);
  // This counts armed timers on the whole machine, not just those of the driver's image.
  EXPECT_EQ(M.Events().ArmedTimerCount(), 0u);
  EXPECT_TRUE(HiiDb->Handles().empty()) << "the package list is taken back";
  EXPECT_TRUE(M.Memory().ImageLeaks().empty()) << M.Memory().Report();
}

TEST_F(DriverTest, ACorruptSetupDataHeaderFailsTheEntryCleanly) {
  // A copy is damaged because the sample array is constant. Its leading GUID stays intact, so the
  // driver finds the section and must reject it as corrupted, not report it as not found.
  std::vector<uint8_t> Data(KovaSampleSetupData, KovaSampleSetupData + KovaSampleSetupDataSize);
  // The page table offset (header byte 44, after the 16-byte GUID) points
  // far past the section.
  uint32_t Far = 0x7FFFFFF0;
  // Overwrites bytes 60 to 63 of the section, 16 for the GUID plus 44 into the header. memcpy
  // avoids a misaligned write through a cast pointer.
  std::memcpy(Data.data() + 16 + 44, &Far, 4);
  InstallConsole();
  EXPECT_EQ(StartDriver({{sim::kSectionFreeformSubtypeGuid, Data}}, false), EFI_VOLUME_CORRUPTED);
  for (const auto &R : M.Protocols().ImageInstalls()) {
    EXPECT_EQ(M.Protocols().Find(R.Handle, R.Protocol), nullptr);
  }
  EXPECT_EQ(M.Events().OpenEventsOwnedBy(Image), 0u);
  EXPECT_TRUE(M.Memory().ImageLeaks().empty()) << M.Memory().Report();
}

TEST_F(DriverTest, TheLanguageTableFollowsPlatformLangCodes) {
  struct Case {
    const char *Codes;  // nullptr: absent
    const char *Lang;   // "PlatformLang", nullptr: absent
    // Expected and Names run in parallel, one entry per language in table order. "de-DE;;ja-JP;"
    // splits into four pieces, two of them empty, and must give two languages.
    std::vector<std::string> Expected;
    std::vector<std::string> Names;
  } Cases[] = {
      {"en-US;fr-FR", nullptr, {"en-US", "fr-FR"}, {"English", "Français"}},
      {"de-DE;;ja-JP;", nullptr, {"de-DE", "ja-JP"}, {"Deutsch", "日本語"}},
      {nullptr, "ru-RU", {"ru-RU"}, {"Русский"}},
      {nullptr, nullptr, {"en-US"}, {"English"}},
  };
  // One start serves every case, because BuildLanguageList can be called again and has to replace
  // the table of the case before.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Codes ? C.Codes : "(none)");
    // Both variables go first, so a case that leaves one absent does not see the value of the case
    // before it.
    M.Variables().Remove(u"PlatformLangCodes", gEfiGlobalVariableGuid);
    M.Variables().Remove(u"PlatformLang", gEfiGlobalVariableGuid);
    if (C.Codes) {
      // The added 1 stores the terminating zero too. Attribute value 6 is boot service plus
      // runtime access without the nonvolatile bit.
      M.Variables().Seed(u"PlatformLangCodes", gEfiGlobalVariableGuid, 6,
                         std::vector<uint8_t>(C.Codes, C.Codes + std::strlen(C.Codes) + 1));
    }
    if (C.Lang) {
      M.Variables().Seed(u"PlatformLang", gEfiGlobalVariableGuid, 7,
                         std::vector<uint8_t>(C.Lang, C.Lang + std::strlen(C.Lang) + 1));
    }
    BuildLanguageList();
    // Asserted because the loop indexes the table up to the expected count.
    ASSERT_EQ(gSetupTables.LanguageCount, C.Expected.size());
    for (size_t K = 0; K < C.Expected.size(); K++) {
      EXPECT_EQ(gSetupTables.Languages[K].Code, C.Expected[K]);
      EXPECT_EQ(sim::ToUtf8(gSetupTables.Languages[K].UnicodeCode), C.Expected[K]);
      ASSERT_NE(gSetupTables.Languages[K].Name, nullptr);
      EXPECT_EQ(sim::ToUtf8(gSetupTables.Languages[K].Name), C.Names[K]);
      // The name stands under one id in every language of the package.
      EFI_STRING_ID Id = gSetupTables.Languages[K].NameStringId;
      EXPECT_EQ(sim::ToUtf8(HiiStr->Text(gDriverHiiHandle, "ko-KR", Id).value_or(u"")), C.Names[K]);
    }
  }
}

TEST_F(DriverTest, TheVersionLineTakesTheBoardsVersionOrTheBuiltInOne) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  BuildLanguageList();
  // The line is formatted in place: the string that held the format now holds the finished text. A
  // second update needs the format put back first, as done further down.
  UpdateSignOnStrings();
  EXPECT_EQ(sim::ToUtf8(HiiStr->Text(gDriverHiiHandle, "en-US", STR_VERSION_LINE).value_or(u"")),
            "Version 2.17.1246. Copyright (C) 2020.")
      << "no platform-data interface";

  sim::BoardInterfaces &Board = M.OwnForBoot<sim::BoardInterfaces>(M);
  ASSERT_EQ(Board.Install(), EFI_SUCCESS);
  // The format is the package's own again in a fresh boot of the strings.
  EFI_STRING_ID Restored = SetHiiString(gDriverHiiHandle, STR_VERSION_LINE, u"en-US",
                                        u"Version %x.%02x.%04x. Copyright (C) %04x.");
  ASSERT_EQ(Restored, STR_VERSION_LINE);
  // The fields are printed as hexadecimal yet must read as decimal digits, so the values hold one
  // digit per nibble: 0x04 with %02x gives 04, and 0x1352 with %04x gives 1352.
  UpdateSignOnStrings();
  EXPECT_EQ(sim::ToUtf8(HiiStr->Text(gDriverHiiHandle, "en-US", STR_VERSION_LINE).value_or(u"")),
            "Version 3.04.1352. Copyright (C) 2026.");

  // Set to null first, so the last check shows that a failed call hands out no buffer.
  CHAR16 *Text = nullptr;
  Board.SetRecord(18, "3.04.13x2.2026");
  EXPECT_EQ(FormatVersionText(u"%x", &Text), EFI_INVALID_PARAMETER) << "a record that is not digits";
  EXPECT_EQ(Text, nullptr);
}

TEST_F(DriverTest, PollingThePostKeysWithNothingPressedIsNotReady) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  POST_KEY_INTERFACE *Keys = nullptr;
  ASSERT_EQ(M.BootServices()->LocateProtocol(&gPostKeyInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Keys)),
            EFI_SUCCESS);
  // The outputs start at 9 so that the zeros checked below prove they were written, although the
  // call returns EFI_NOT_READY.
  UINT8 Setup = 9;
  UINT32 Condition = 9;
  EXPECT_EQ(Keys->PollPostKeys(&Setup, &Condition), EFI_NOT_READY);
  EXPECT_EQ(Setup, 0);
  EXPECT_EQ(Condition, 0u);
  // Stopping must succeed here even though no post screen was started.
  EXPECT_EQ(Keys->StopPostKeyTimer(), EFI_SUCCESS);
}

TEST_F(DriverTest, AnotherFormBrowserIsRemovedBeforeTheEnginesIsInstalled) {
  // The functions in this protocol are null. It serves as an address that must be gone after the
  // driver has started.
  EFI_FORM_BROWSER2_PROTOCOL Other = {};
  EFI_HANDLE OtherHandle = nullptr;
  {
    sim::PlatformScope Scope;
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&OtherHandle, &gEfiFormBrowser2ProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &Other),
              EFI_SUCCESS);
  }
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto Browsers = M.Protocols().HandlesWith(gEfiFormBrowser2ProtocolGuid);
  // One handle left with the protocol, carrying the address of gFormBrowser2, shows both that the
  // other was removed and that the engine's took its place.
  ASSERT_EQ(Browsers.size(), 1u);
  EXPECT_EQ(M.Protocols().Find(Browsers[0], gEfiFormBrowser2ProtocolGuid), &gFormBrowser2);
}

}  // namespace
