// The post hot keys as the post key timer polls them, and the boot hot
// keys of the Key#### variables.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/boot/BootFlow.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/popups/EngineObjects.h"
#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/post/PostMessages.h"
#include "sim/devices/KeyNames.h"
#include "sim/formats/OvmfVariableStore.h"
#include "sim/drivers/UnicodeCollation.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

// The tests push keys into the simulated console, call the post key poll by hand and read the
// request it leaves in gSetupRequested, gBootFlowCondition and gHotkeyOption. A standing request
// stops the poll from reading further keys, so tests clear these globals between independent
// presses. Boot hot keys take a longer path: Boot#### and Key#### variables are seeded as raw
// bytes, parsed into gBootHotkeys and then matched by the same poll. A separate test covers the
// table that turns pointer codes into actions.
constexpr EFI_GUID kHotkeyPackageGuid = {0x1D5E7C44, 0x90AB, 0x4C21, {0xB3, 0x6E, 0x02, 0x7F, 0xD8, 0x41, 0x9C, 0x5A}};
constexpr UINT32 kVarNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class PostHotkeysTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    hiibuild::StringPackageBuilder Package("en-US", 1);
    Package.Add(1, u"English").Add(23, u"Entering Boot Menu...");
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kHotkeyPackageGuid).Add(Package.Build()).Build();
    // Runs after the base SetUp, which installs the HII services, and makes gDriverHiiHandle name
    // this package, so driver text 23 is the boot menu message counted below.
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);
    // The post message area, as the driver start leaves it.
    InitDriverStartDefaults();
    PlaceMessageWindow(0);
    gSetupRequested = 0;
    gBootFlowCondition = 0;
  }

  // Stamps the key with the current time, so it is ready for the very next poll without the clock
  // having to move.
  void Press(sim::KeyPress Key) {
    Key.Time = M.Now();
    Con->PushKey(Key);
  }
  void Press(const std::string &Name) { Press(*sim::KeyFromName(Name)); }
  // The null event marks a direct poll; the popup test below passes a non-null one to stand for
  // the timer.
  void Poll() { PollPostHotkeys(nullptr, nullptr); }
  void Clear() {
    gSetupRequested = 0;
    gBootFlowCondition = 0;
  }

  // A Boot#### variable and a Key#### that boots it.
  std::vector<UINT8> StoreBootOption(UINT16 Number, const std::u16string &Description) {
    // The load option starts with 4 bytes of attributes and a 2-byte path list length; 4 is the
    // size of the end node appended below.
    std::vector<UINT8> Option = {0x01, 0, 0, 0, 4, 0};  // active, a 4-byte path list
    // Appends the description as little-endian UTF-16 with its terminator: "D" becomes 44 00, and
    // the string ends with 00 00.
    for (char16_t C : Description + u'\0') {
      Option.push_back(static_cast<UINT8>(C));
      Option.push_back(static_cast<UINT8>(C >> 8));
    }
    // A path list holding just the end-of-device-path node, whose own length field is 4.
    Option.insert(Option.end(), {0x7F, 0xFF, 0x04, 0x00});
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%04X", Number);
    std::string Ascii(Name);
    M.Variables().Seed(std::u16string(Ascii.begin(), Ascii.end()), gEfiGlobalVariableGuid, kVarNvBsRt, Option);
    return Option;
  }
  // Covers the whole variable, description and path included, so any edit to a boot option breaks
  // its match with the key option.
  static UINT32 Crc(const std::vector<UINT8> &Data) {
    return static_cast<UINT32>(crc32(0, Data.data(), static_cast<uInt>(Data.size())));
  }
  // EFI_KEY_OPTION: key data, option CRC, option number, then the keys.
  static std::vector<UINT8> KeyOption(UINT32 KeyData, UINT32 OptionCrc, UINT16 Number,
                                      const std::vector<std::pair<UINT16, CHAR16>> &Keys) {
    // The header takes 4 + 4 + 2 bytes and each key 4 more, so a one-key record has 14 bytes.
    std::vector<UINT8> Out(10);
    std::memcpy(Out.data(), &KeyData, 4);
    std::memcpy(Out.data() + 4, &OptionCrc, 4);
    std::memcpy(Out.data() + 8, &Number, 2);
    for (auto [Scan, Char] : Keys) {
      Out.push_back(static_cast<UINT8>(Scan));
      Out.push_back(static_cast<UINT8>(Scan >> 8));
      Out.push_back(static_cast<UINT8>(Char));
      Out.push_back(static_cast<UINT8>(Char >> 8));
    }
    return Out;
  }
  void StoreKey(const std::u16string &Name, const std::vector<UINT8> &Record) {
    M.Variables().Seed(Name, gEfiGlobalVariableGuid, kVarNvBsRt, Record);
  }
};

TEST_F(PostHotkeysTest, EachKeyGivesItsRequest) {
  auto Key = [](const char *Name) { return *sim::KeyFromName(Name); };
  sim::KeyPress F9WithoutValid = Key("F9");
  // Clears the shift state along with its valid bit, as a keyboard that reports no shift
  // information would. The table expects Delete to count even so, but not F9.
  F9WithoutValid.Shift = 0;
  sim::KeyPress DeleteWithoutValid = Key("Delete");
  DeleteWithoutValid.Shift = 0;
  struct Case {
    const char *What;
    sim::KeyPress Pressed;
    bool Setup;
    UINT32 Condition;
  } Cases[] = {
      {"Delete", Key("Delete"), true, 0},
      {"Delete without the valid bit", DeleteWithoutValid, true, 0},
      {"F2", Key("F2"), true, 0},
      {".", Key("."), true, 0},
      {"Ctrl+Delete", Key("Ctrl+Delete"), false, 0},
      {"Shift+F2", Key("Shift+F2"), false, 0},
      {"F8", Key("F8"), false, BOOT_FLOW_BOOT_MENU},
      {"F9", Key("F9"), false, BOOT_FLOW_RECOVERY_KEY},
      {"F9 without the valid bit", F9WithoutValid, false, 0},
      {"a", Key("a"), false, 0},
      {"Enter", Key("Enter"), false, 0},
  };
  for (const Case &C : Cases) {
    // Without this, the request of the case before would keep the poll from reading the new key.
    Clear();
    Press(C.Pressed);
    Poll();
    EXPECT_EQ(gSetupRequested != 0, C.Setup) << C.What;
    EXPECT_EQ(gBootFlowCondition, C.Condition) << C.What;
  }
}

TEST_F(PostHotkeysTest, KeysTypedAheadAreOneRequestAndAPendingRequestIsKept) {
  // Delete and F8 typed before one poll: the first decides, F8 is dropped.
  Press("Delete");
  Press("F8");
  Poll();
  EXPECT_NE(gSetupRequested, 0);
  EXPECT_EQ(gBootFlowCondition, 0u);
  // While a request stands, keys stay unread.
  Press("F8");
  Poll();
  EXPECT_EQ(gBootFlowCondition, 0u);
  // The key is still in the queue, so the poll left it there and did not read and drop it.
  EXPECT_TRUE(Con->Keys().HasAvailable(M.Now()));
}

TEST_F(PostHotkeysTest, BootMenuMessageIsShownOnceHoweverOftenF8IsPressed) {
  for (int K = 0; K < 3; K++) {
    // Each press has to be a fresh request; otherwise the second F8 would stay unread and the
    // message could not be repeated at all.
    Clear();
    Press("F8");
    Poll();
    EXPECT_EQ(gBootFlowCondition, BOOT_FLOW_BOOT_MENU);
  }
  // The message may still be in the driver's screen image only, while Row() reads the console.
  FlushScreenBuffer();
  int Shown = 0;
  for (UINT32 R = 0; R < Con->Rows(); R++) {
    Shown += Row(R).find("Entering Boot Menu...") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(Shown, 1) << Screen();
}

TEST_F(PostHotkeysTest, BootHotkeysComeFromKeyOptionsWithAMatchingCrc) {
  UINT32 Crc1 = Crc(StoreBootOption(1, u"Disk"));
  UINT32 Crc2 = Crc(StoreBootOption(2, u"Network"));
  constexpr UINT32 kShiftBit = 0x100;
  // The key count sits in the top two bits of the key data, so 1 << 30 says one key and 2 << 30
  // says two.
  constexpr UINT32 kOneKey = 1u << 30;
  constexpr UINT32 kTwoKeys = 2u << 30;
  // Shift+F5 boots 1, F6 boots 2.
  StoreKey(u"Key0000", KeyOption(kShiftBit | kOneKey, Crc1, 1, {{0x0F, 0}}));
  StoreKey(u"Key0001", KeyOption(kOneKey, Crc2, 2, {{0x10, 0}}));
  // Ignored: a CRC of another option; a key count the record is too short
  // for; a record too short for its header.
  StoreKey(u"Key0002", KeyOption(kOneKey, Crc1 ^ 1, 2, {{0x11, 0}}));
  // Claims two keys, which would take 10 + 8 = 18 bytes, but holds 14; trusting the count would
  // read past the end of the record.
  StoreKey(u"Key0003", KeyOption(kTwoKeys, Crc2, 2, {{0x12, 0}}));
  StoreKey(u"Key0004", std::vector<UINT8>(9, 0));
  // The list is emptied first so that entries of an earlier test do not count, filled one variable
  // at a time, then shrunk once the last is in.
  EmptyBootHotkeys();
  for (const char16_t *Name : {u"Key0000", u"Key0001", u"Key0002", u"Key0003", u"Key0004"}) {
    ParseBootHotkey(Name);
  }
  ShrinkBootHotkeys();
  ASSERT_EQ(gBootHotkeyCount, 2u);
  EXPECT_EQ(gBootHotkeys[0].ScanCode, 0x0F);
  // The option asks for shift without naming a side, so the entry carries both the right (0x01)
  // and left (0x02) bits. A press with just one of them still matches, as the first case below
  // shows.
  EXPECT_EQ(gBootHotkeys[0].ShiftState, KEY_SHIFT_STATE_VALID | 0x03);
  EXPECT_EQ(gBootHotkeys[1].OptionNumber, 2);
  EXPECT_EQ(gBootHotkeys[1].BootOptionCrc, Crc2);

  struct Case {
    const char *Key;
    UINT32 Condition;
    UINT16 Option;
  } Cases[] = {
      {"Shift+F5", BOOT_FLOW_BOOT_HOTKEY, 1},  // left shift for "either shift"
      {"F5", 0, 0xFFFF},
      {"F6", BOOT_FLOW_BOOT_HOTKEY, 2},
      {"F7", 0, 0xFFFF},
  };
  for (const Case &C : Cases) {
    Clear();
    // Option 0 is a valid boot option, so 0xFFFF marks "not set" and shows that a key without a
    // match leaves the number alone.
    gHotkeyOption = 0xFFFF;
    Press(C.Key);
    Poll();
    EXPECT_EQ(gBootFlowCondition, C.Condition) << C.Key;
    EXPECT_EQ(gHotkeyOption, C.Option) << C.Key;
  }
}

// The reference firmware's store binds F2 and Esc to its Boot0000, each a
// one-key record of 14 bytes with the key at offset 10.
TEST_F(PostHotkeysTest, KeyOptionsOfARealVariableStoreBecomeBootHotkeys) {
  const char *Path = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
  if (!std::ifstream(Path)) {
    GTEST_SKIP() << Path << " is missing (Debian package ovmf)";
  }
  std::string Error;
  auto Variables = sim::ReadFirmwareVariableStore(Path, &Error);
  ASSERT_TRUE(Variables.has_value()) << Error;
  for (const sim::StoredVariable &V : *Variables) {
    // Attribute bit 0x20 is UEFI's time-based authenticated write access; the last argument passes
    // it to the store as a flag.
    M.Variables().Seed(V.Name, V.Guid, V.Attributes, V.Data, (V.Attributes & 0x20) != 0);
  }
  sim::UnicodeCollation &Collation = M.OwnForBoot<sim::UnicodeCollation>(M);
  ASSERT_EQ(Collation.Install(), EFI_SUCCESS);
  LoadBootHotkeys();
  ASSERT_EQ(gBootHotkeyCount, 2u);
  EXPECT_EQ(gBootHotkeys[0].ScanCode, 0x0C);  // F2
  EXPECT_EQ(gBootHotkeys[1].ScanCode, 0x17);  // Esc
  for (UINTN K = 0; K < gBootHotkeyCount; K++) {
    EXPECT_EQ(gBootHotkeys[K].OptionNumber, 0);
    EXPECT_EQ(gBootHotkeys[K].UnicodeChar, 0);
    EXPECT_EQ(gBootHotkeys[K].ShiftState, KEY_SHIFT_STATE_VALID);
  }
  // "BootOptionSupport" now says key options are supported.
  auto Support = M.Variables().Find(u"BootOptionSupport", gEfiGlobalVariableGuid);
  ASSERT_TRUE(Support.has_value());
  EXPECT_EQ(Support->Data.at(0) & 0x01, 0x01);
  // F2 stays the setup key; Esc boots the option.
  Press("F2");
  Poll();
  EXPECT_NE(gSetupRequested, 0);
  // F2 left a setup request standing, which would keep Esc unread.
  Clear();
  Press("Esc");
  Poll();
  EXPECT_EQ(gBootFlowCondition, BOOT_FLOW_BOOT_HOTKEY);
  EXPECT_EQ(gHotkeyOption, 0);
}

TEST_F(PostHotkeysTest, ThePostKeyTimerLeavesTheKeysOfAWaitingPopupAlone) {
  // A made-up pointer that refers to no event: it merely has to be non-null, and must not be used
  // as a real event.
  VOID *TimerEvent = reinterpret_cast<VOID *>(0x1);  // a poll from the post key timer
  // Marks a popup as waiting for keys and returns the caller's task priority level, which
  // EndKeyWait needs to end the wait.
  EFI_TPL Caller = BeginKeyWait();
  Press("F2");
  PollPostHotkeys(TimerEvent, nullptr);
  EXPECT_EQ(gSetupRequested, 0);
  EXPECT_TRUE(Con->Keys().HasAvailable(M.Now()));
  EndKeyWait(Caller);
  // The same timer poll now takes the F2 left in the queue, so the key was postponed and not lost.
  PollPostHotkeys(TimerEvent, nullptr);
  EXPECT_NE(gSetupRequested, 0);
}

TEST_F(PostHotkeysTest, TabLeavesTheQuietBootLogo) {
  // Tab acts on this flag alone: it ends the quiet logo without asking for setup or changing the
  // boot flow.
  gQuietBoot = TRUE;
  Press("Tab");
  Poll();
  EXPECT_FALSE(gQuietBoot);
  EXPECT_EQ(gSetupRequested, 0);
  EXPECT_EQ(gBootFlowCondition, 0u);
  gQuietBoot = FALSE;
}

TEST(KeyMapTest, PointerCodesMapToActions) {
  struct Case {
    UINT32 Code, Action;
  } Cases[] = {{1, 13}, {2, 20}, {4, 9}, {6, 21}, {9, 22}, {0, 0}, {3, 0}, {10, 0}};
  // Codes that are not in the map, such as 0, 3 and 10, give action 0, and so does a null event.
  for (const Case &C : Cases) {
    POINTER_EVENT_RECORD Event = {C.Code};
    EXPECT_EQ(MapDefaultPointer(&Event), C.Action) << C.Code;
  }
  EXPECT_EQ(MapDefaultPointer(nullptr), 0u);
}

}  // namespace
}  // namespace engine::testing
