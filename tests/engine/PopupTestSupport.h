// A simulated machine for the engine's text popups: the console (80 x 25
// unless a test asks otherwise) published in the system table with its
// keyboard, the HII services with a package of the texts below as the
// driver's own, "PlatformLang" en-US, and the screen images at the
// console's size. Keys are typed at virtual times; a popup runs in a
// guarded run that ends when no key is left to come, so a popup that
// would wait for ever shows as HaltReason::Idle instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/post/TextScreen.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/devices/Console.h"
#include "sim/services/EventSystem.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/devices/KeyNames.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"

namespace engine::testing {

// Texts of the test package, by id.
constexpr EFI_STRING_ID kTitle = 100;
constexpr EFI_STRING_ID kOneLine = 101;
constexpr EFI_STRING_ID kThreeLines = 102;
constexpr EFI_STRING_ID kSixtyCells = 103;
constexpr EFI_STRING_ID kHelp = 104;
constexpr EFI_STRING_ID kPrompt = 105;
constexpr EFI_STRING_ID kCustomFirst = 106;  // three custom buttons
// "Item 1" .. "Item 40".
constexpr EFI_STRING_ID kFirstItem = 110;
constexpr UINT16 kItemTexts = 40;

inline const std::u16string kSixtyCellText =
    u"Sixty cells of text that a message box can't show in one row";

inline constexpr EFI_GUID kPopupPackageGuid = {
    0x5E1C7A2B, 0x3D44, 0x4F18, {0x9B, 0x0A, 0x61, 0x7C, 0x2E, 0x93, 0x4D, 0x58}};

class PopupTest : public ::testing::Test {
 protected:
  explicit PopupTest(sim::ConsoleConfig Config = Console80x25()) : m_config(Config) {}

  static sim::ConsoleConfig Console80x25() {
    sim::ConsoleConfig Config;
    Config.Modes = {{80, 25}};
    Config.ConsoleControl = sim::ConsoleControlPlacement::Absent;
    return Config;
  }

  void SetUp() override {
    // A popup left waiting with no key to come ends the guarded run.
    M.MutableConfig().IdleLimit = sim::Seconds(60);
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    M.Variables().Seed(u"PlatformLang", gEfiGlobalVariableGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                       {'e', 'n', '-', 'U', 'S', 0});
    Con = &M.OwnForBoot<sim::Console>(m_config);
    ASSERT_EQ(Con->Install(), EFI_SUCCESS);
    ASSERT_EQ(Con->PublishInSystemTable(), EFI_SUCCESS);

    hiibuild::StringPackageBuilder Package("en-US", 1);
    Package.Add(1, u"English").Add(56, u"Ok").Add(57, u"Cancel").Add(58, u"Yes").Add(59, u"No");
    Package.Add(kTitle, u"Question").Add(kOneLine, u"Proceed?");
    Package.Add(kThreeLines, u"First line\r\nSecond line\r\nThird line");
    Package.Add(kSixtyCells, kSixtyCellText);
    Package.Add(kHelp, u"Up/Down: move\r\nEnter: choose");
    Package.Add(kPrompt, u"Name");
    Package.Add(kCustomFirst, u"Retry").Add(kCustomFirst + 1, u"Skip").Add(kCustomFirst + 2, u"Stop");
    for (UINT16 K = 0; K < kItemTexts; K++) {
      std::string Text = "Item " + std::to_string(K + 1);
      Package.Add(static_cast<EFI_STRING_ID>(kFirstItem + K), std::u16string(Text.begin(), Text.end()));
    }
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kPopupPackageGuid).Add(Package.Build()).Build();
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);

    ASSERT_EQ(AllocateScreenImages(), EFI_SUCCESS);
    gScreenColumns = Con->Columns();
    gScreenRows = Con->Rows();
    ClearScreen();
    FlushScreenBuffer();
  }

  // Keys typed one after another, Gap seconds apart, the first Gap seconds
  // from now.
  void Type(std::initializer_list<const char *> Names, double Gap = 0.2) {
    sim::Ticks Time = M.Now();
    for (const char *Name : Names) {
      Time += sim::Seconds(Gap);
      sim::KeyPress Key = *sim::KeyFromName(Name);
      Key.Time = Time;
      Con->PushKey(Key);
    }
  }
  void TypeKey(sim::KeyPress Key, double After) {
    Key.Time = M.Now() + sim::Seconds(After);
    Con->PushKey(Key);
  }

  // Runs firmware code as an image would, until it returns or nothing is
  // left to happen.
  sim::HaltReason Run(const std::function<void()> &Body) { return M.RunGuarded(Body); }

  std::string Row(UINT32 RowIndex) const { return Con->RowText(RowIndex); }
  std::string Screen() const { return Con->Text(); }
  // The first row showing the text, or -1.
  int FindRow(const std::string &Text) const {
    for (UINT32 R = 0; R < Con->Rows(); R++) {
      if (Row(R).find(Text) != std::string::npos) {
        return static_cast<int>(R);
      }
    }
    return -1;
  }
  // Cells of the row holding the character.
  int CountChar(UINT32 RowIndex, CHAR16 Char) const {
    int Count = 0;
    for (UINT32 C = 0; C < Con->Columns(); C++) {
      Count += Con->Cell(C, RowIndex).Char == Char ? 1 : 0;
    }
    return Count;
  }
  // The column where the text starts on the first row showing it, or -1.
  int ColumnOf(const std::string &Text) const {
    int R = FindRow(Text);
    if (R < 0) {
      return -1;
    }
    std::u16string Wide(Text.begin(), Text.end());
    for (UINT32 C = 0; C + Wide.size() <= Con->Columns(); C++) {
      bool Match = true;
      for (size_t K = 0; K < Wide.size() && Match; K++) {
        Match = Con->Cell(C + static_cast<UINT32>(K), R).Char == Wide[K];
      }
      if (Match) {
        return static_cast<int>(C);
      }
    }
    return -1;
  }
  // The attribute of the cell where the text starts on its row.
  int AttributeOf(const std::string &Text) const {
    int C = ColumnOf(Text);
    return C < 0 ? -1 : Con->Cell(static_cast<UINT32>(C), static_cast<UINT32>(FindRow(Text))).Attribute;
  }

  sim::Machine M;
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  sim::Console *Con = nullptr;

 private:
  sim::ConsoleConfig m_config;
};

}  // namespace engine::testing
