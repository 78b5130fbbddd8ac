// A machine with the HII database, strings and font, compiled setup data
// with a root page and engine variable 18, and package lists of
// builder-made formsets registered as other drivers register theirs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/PageRecords.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "tests/engine/EngineTestSupport.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/ifr/IfrBuilder.h"

namespace engine::testing {

// The low bytes of the GUIDs stay zero up to the last one. Register writes a serial into one of
// those bytes of its copy of kFormsetA to make package list GUIDs.
inline constexpr EFI_GUID kFormsetA = {0x1A2B3C4D, 0x0001, 0x4A00, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr EFI_GUID kFormsetB = {0x1A2B3C4D, 0x0002, 0x4A00, {0x80, 0, 0, 0, 0, 0, 0, 0xB2}};
inline constexpr EFI_GUID kFormsetC = {0x1A2B3C4D, 0x0003, 0x4A00, {0x80, 0, 0, 0, 0, 0, 0, 0xC3}};
inline constexpr EFI_GUID kStoreGuid = {0x5E6F7A8B, 0x0001, 0x4B00, {0x90, 0, 0, 0, 0, 0, 0, 0x01}};
// A class the parser is expected to refuse, as is the next one. A formset that carries one of them
// alone gets no pages, however well formed its body is.
inline constexpr EFI_GUID kDriverHealthClass = {0x2D3E4F50, 0x6172, 0x4384, {0x95, 0xA6, 0xB7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C}};
inline constexpr EFI_GUID kFrontPageClass = {0x3E4F5061, 0x7283, 0x4495, {0xA6, 0xB7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C, 0x1D}};

// Ids start at 2 because Register gives string 1 to the language name. Ids such as 10 or 20 in the
// test formsets have no text unless a test passes it in Texts.
constexpr EFI_STRING_ID kFormsetTitle = 2;
constexpr EFI_STRING_ID kFormsetHelp = 3;

class FormsetParserTest : public EngineTest {
 public:
  // A formset of the platform-setup class with its forms written by Body
  // between the FORM_SET and its END.
  template <typename BODY>
  static ifrbuild::IfrBuilder Formset(const EFI_GUID &Guid, BODY Body,
                                      const EFI_GUID &Class = gPlatformSetupClassGuid) {
    ifrbuild::IfrBuilder Ifr;
    Ifr.FormSet(Guid, kFormsetTitle, kFormsetHelp, {Class});
    Body(Ifr);
    // This END closes the FORM_SET, so Body has to close every scope it opens. A test that needs
    // unbalanced scopes builds its formset by hand.
    Ifr.End();
    return Ifr;
  }

 protected:
  // The three services are built in declaration order, and the later two take a reference to the
  // one before, so the order of these members must stay.
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);

  void SetUp() override {
    // Each service is installed before the engine looks for its protocols. The ASSERTs stop the
    // setup at the first failure.
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    // The value includes its NUL and names the same language as the string packages of Register.
    Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
    UseLanguages({"en-US"});
  }
  void TearDown() override {
    // The engine keeps this state in globals, so whatever is left here would reach the next test.
    FreeSetupTables();
    FreeHiiNotifications();
    FreeExpressionState();
    IfrFreePackageRanges();
  }

  static VARIABLE_RECORD DynamicPageCountRecord() {
    // The size of 8 matches the UINT64 that StoredPageCount reads back.
    return Var(u"DynamicPageCount", gDynamicPageCountGuid, 8, 0, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
  // Setup data with only the root page.
  void LoadRootOnly() { LoadSetupData(MinimalSetupData(VariableTable({{18, DynamicPageCountRecord()}}))); }


  EFI_HII_HANDLE Register(const std::vector<UINT8> &Forms, std::vector<std::vector<UINT8>> More = {},
                          std::vector<std::pair<EFI_STRING_ID, std::u16string>> Texts = {}) {
    hiibuild::StringPackageBuilder Package("en-US", 1);
    Package.Add(1, u"English").Add(kFormsetTitle, u"Formset").Add(kFormsetHelp, u"Help");
    for (const auto &[Id, Text] : Texts) {
      Package.Add(Id, Text);
    }
    EFI_GUID ListGuid = kFormsetA;
    // The serial makes each list GUID of a test distinct: the first list gets 1, the second 2. Two
    // registered formsets can therefore differ in content without sharing a list GUID.
    ListGuid.Data4[6] = static_cast<UINT8>(++m_lists);
    hiibuild::PackageListBuilder List(ListGuid);
    // Forms goes in ahead of More. Tests about the first forms package of a list depend on this
    // order.
    List.Add(Forms);
    for (const auto &P : More) {
      List.Add(P);
    }
    std::vector<UINT8> Bytes = List.Add(Package.Build()).Build();
    EFI_HII_HANDLE Handle = nullptr;
    // EXPECT is used since a gtest ASSERT can't return from a function that has a result.
    EXPECT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data()),
                                           nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }
  EFI_HII_HANDLE Register(const ifrbuild::IfrBuilder &Ifr) { return Register(Ifr.FormsPackage()); }
  UINT8 m_lists = 0;

  EFI_STATUS Parse() {
    if (gHiiDatabase == nullptr) {
      LocateHiiProtocols();
    }
    return ParseAllFormsets();
  }

  UINT64 StoredPageCount() {
    Bytes Value = Stored(u"DynamicPageCount", gDynamicPageCountGuid);
    // All ones stands for a variable that is absent or has another size, which keeps it apart from
    // a stored 0. The number counts parsed formsets: one formset with two forms is expected to
    // store 1.
    UINT64 Count = ~0ull;
    if (Value.size() == sizeof(Count)) {
      std::memcpy(&Count, Value.data(), sizeof(Count));
    }
    return Count;
  }

  // The pages of a handle, in table order.
  static std::vector<PAGE_RECORD *> PagesOf(EFI_HII_HANDLE Handle) {
    std::vector<PAGE_RECORD *> Out;
    for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
      PAGE_RECORD *Page = GetPageRecord(Index);
      // A null Handle would match pages that belong to no package list, such as emptied compiled
      // pages.
      if (Page->HiiHandle == reinterpret_cast<UINT64>(Handle)) {
        Out.push_back(Page);
      }
    }
    return Out;
  }
  static std::vector<CONTROL_RECORD *> ControlsOf(const PAGE_RECORD *Page) {
    std::vector<CONTROL_RECORD *> Out;
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      // These pointers lead into the engine's tables, so fetch them again after another Parse.
      Out.push_back(GetPageControl(Page, Position));
    }
    return Out;
  }
  static Bytes Tail(CONTROL_RECORD *Control) {
    UINT8 *Start = ControlManufacturingDefault(Control);
    // The tail is two defaults of Width bytes and then entries of a 2-byte id and a value. Width 1
    // with three entries gives 2 + 3 * 3 = 11 bytes; width 0 without entries gives none.
    return Bytes(Start, Start + ControlRecordSize(Control->Width, Control->DefaultStoreCount) - sizeof(CONTROL_RECORD));
  }

  // Every page id is its index, every control lies whole inside the
  // blob at an 8-byte boundary.
  static void ExpectConsistentTables() {
    for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
      PAGE_RECORD *Page = GetPageRecord(Index);
      // A failed ASSERT leaves only this function; the calling test goes on.
      ASSERT_NE(Page, nullptr);
      EXPECT_EQ(Page->PageId, Index);
      for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
        UINT32 Offset = Page->ControlOffsets[Position];
        EXPECT_EQ(Offset % 8, 0u);
        CONTROL_RECORD *Control = GetPageControl(Page, Position);
        ASSERT_NE(Control, nullptr);
        // A tail can end off the boundary: 64 fixed bytes and a tail of 11 end at 75, and the next
        // record can start at 80. So the unpadded end is compared with the bytes in use.
        EXPECT_LE(Offset + ControlRecordSize(Control->Width, Control->DefaultStoreCount), GetControlBlobUsed());
        EXPECT_EQ(Control->Width, Control->Width2);
      }
    }
  }
};

}  // namespace engine::testing
