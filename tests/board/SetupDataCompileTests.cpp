// The sample board's compiled setup data against the board's own forms
// registered at run time: compiled formsets are copied, not parsed, and
// their copies equal a fresh parse; a changed package is parsed again on
// its own; page ids stay table indexes parse after parse. And the
// compiler's answers on forms it cannot compile.
#include <map>
#include <string>
#include <vector>

#include "engine/forms/SpecialItems.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "sim/DevicePathBuilder.h"
#include "sim/Text.h"
#include "sim/board/BoardForms.h"
#include "tests/engine/FormsetParserTestSupport.h"
#include "tools/setupdata/SampleSetupData.h"
#include "tools/setupdata/SetupDataCompiler.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;

// A control as the parser made it, with its addresses as offsets into its
// package and its variable by GUID and name, so that records of two
// parses compare.
struct ControlView {
  UINT64 Handle = 0;
  Bytes Fields;  // the record with handle, variable, page ids and addresses cleared
  INT64 Opcode = 0;
  INT64 Condition = 0;
  std::u16string Variable;
  UINT16 PageId = 0;
  UINT16 Destination = 0;
};

struct PageView {
  UINT64 Handle = 0;
  UINT16 FormId = 0;
  UINT16 Title = 0;
  UINT16 Parent = 0;
  UINT32 Flags = 0;
  std::vector<ControlView> Controls;
};

const UINT8 *PackageOf(UINT64 Handle) {
  for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
    if (reinterpret_cast<UINT64>(gFormsetEntries[Index].Handle) == Handle) {
      return gFormsetEntries[Index].Package;
    }
  }
  return nullptr;
}

ControlView ViewOf(const CONTROL_RECORD *Control) {
  ControlView View;
  View.Handle = Control->HiiHandle;
  const UINT8 *Package = PackageOf(Control->HiiHandle);
  EXPECT_NE(Package, nullptr);
  auto Offset = [Package](UINT64 Address) {
    return Address == 0 ? 0 : static_cast<INT64>(Address - reinterpret_cast<UINT64>(Package));
  };
  View.Opcode = Offset(Control->Opcode);
  View.Condition = Offset(static_cast<UINT64>(Control->Condition));
  const VARIABLE_RECORD *Variable = GetVariableRecord(Control->VariableIndex);
  if (Control->VariableIndex != 0 && Variable != nullptr) {
    std::string Guid = sim::GuidToString(Variable->Guid);
    View.Variable = std::u16string(Guid.begin(), Guid.end()) + u"/" + Variable->Name;
  }
  View.PageId = Control->PageId;
  View.Destination = Control->DestinationPageId;
  CONTROL_RECORD Fixed = *Control;
  Fixed.HiiHandle = 0;
  Fixed.VariableIndex = 0;
  Fixed.PageId = 0;
  Fixed.DestinationPageId = 0;
  Fixed.Opcode = 0;
  Fixed.Condition = 0;
  const UINT8 *Tail = ControlManufacturingDefault(const_cast<CONTROL_RECORD *>(Control));
  View.Fields.assign(reinterpret_cast<const UINT8 *>(&Fixed), reinterpret_cast<const UINT8 *>(&Fixed + 1));
  View.Fields.insert(View.Fields.end(), Tail,
                     Tail + ControlRecordSize(Control->Width, Control->DefaultStoreCount) - sizeof(CONTROL_RECORD));
  return View;
}

PageView ViewOf(const PAGE_RECORD *Page) {
  PageView View{Page->HiiHandle, Page->FormId, Page->TitleStringId, Page->ParentPageId, Page->Flags, {}};
  for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
    View.Controls.push_back(ViewOf(GetPageControl(Page, Position)));
  }
  return View;
}

class CompiledSampleTest : public FormsetParserTest {
 protected:
  void SetUp() override {
    FormsetParserTest::SetUp();
    ASSERT_EQ(FindSetupDataIn({{sim::kSectionFreeformSubtypeGuid,
                                Bytes(KovaSampleSetupData, KovaSampleSetupData + KovaSampleSetupDataSize)}}),
              EFI_SUCCESS);
    ASSERT_NE(ParseSetupDataHeader(), nullptr);
    StaticPages = gSetupTables.StaticPageTable->Count;
  }

  // The board's drivers as they register at power-on; the driver-health
  // one is left out when the test registers its own.
  void InstallBoard(bool WithDriverHealth = true) {
    std::vector<sim::BoardFormset> Board = sim::BuildBoardFormsets();
    for (size_t K = 0; K < Board.size(); K++) {
      if (K == 1 && !WithDriverHealth) {
        continue;
      }
      sim::HiiFormsDriver::Config C;
      C.Label = Board[K].Label;
      C.DevicePath = Board[K].DevicePath;
      C.PackageList = Board[K].PackageList;
      Drivers.push_back(&M.OwnForBoot<sim::HiiFormsDriver>(M, Database, C));
      ASSERT_EQ(Drivers.back()->Install(), EFI_SUCCESS);
    }
  }
  UINT64 MainHandle() const { return reinterpret_cast<UINT64>(Drivers[0]->HiiHandle()); }

  // The static page of the formset with that GUID.
  static UINT32 StaticPageOf(const EFI_GUID &Guid) {
    for (UINT32 Index = 1; Index < gSetupTables.StaticPageTable->Count; Index++) {
      const PAGE_RECORD *Page = reinterpret_cast<const PAGE_RECORD *>(reinterpret_cast<UINT8 *>(gSetupTables.Header) +
                                                                      gSetupTables.StaticPageTable->Offsets[Index]);
      if (CompareGuid(&gSetupTables.StaticFormsetIds[Page->FormsetIndex].FormsetGuid, &Guid)) {
        return Index;
      }
    }
    return 0;
  }

  UINT32 StaticPages = 0;
  std::vector<sim::HiiFormsDriver *> Drivers;
};

// Page ids of a parse in which every compiled page was dropped: the
// fresh pages follow the empty places of the compiled ones.
UINT16 Shifted(UINT16 Id, UINT32 By) { return Id == 0 || Id == NO_DESTINATION_PAGE ? Id : static_cast<UINT16>(Id + By); }

TEST_F(CompiledSampleTest, CompiledFormsetsAreCopiedAndEqualAFreshParse) {
  InstallBoard();
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  // Nothing was parsed from IFR, no page was added, and every compiled
  // page found its formset.
  EXPECT_EQ(StoredPageCount(), 0u);
  ASSERT_EQ(GetPageCount(), StaticPages);
  std::vector<PageView> Copied;
  for (UINT32 Index = 1; Index < StaticPages; Index++) {
    Copied.push_back(ViewOf(GetPageRecord(Index)));
    EXPECT_NE(Copied.back().Handle, 0u) << Index;
  }
  ExpectConsistentTables();
  // Each copied opcode is the question the record names.
  for (const PageView &Page : Copied) {
    for (const ControlView &Control : Page.Controls) {
      if (Control.Opcode != 0) {
        const UINT8 *Opcode = PackageOf(Control.Handle) + Control.Opcode;
        EXPECT_EQ(ReadUnaligned16(Opcode + IFR_STATEMENT_PROMPT),
                  ReadUnaligned16(Control.Fields.data() + OFFSET_OF(CONTROL_RECORD, PromptStringId)))
            << Page.FormId;
      }
    }
  }

  // Every compiled length now mismatches: the same boot parses both
  // formsets afresh behind the empty places of their compiled pages.
  for (UINT32 K = 0; K < gSetupTables.FormsetLengthArraySize / sizeof(FORMSET_LENGTH_RECORD); K++) {
    gSetupTables.FormsetLengths[K].PackageLength = 0;
  }
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  EXPECT_EQ(StoredPageCount(), 2u);
  ASSERT_EQ(GetPageCount(), 2 * StaticPages - 1);
  const UINT32 By = StaticPages - 1;
  for (UINT32 Index = 1; Index < StaticPages; Index++) {
    EXPECT_EQ(GetPageRecord(Index)->HiiHandle, 0u) << Index;
    EXPECT_EQ(GetPageRecord(Index)->ControlCount, 0u) << Index;
    const PageView &Copy = Copied[Index - 1];
    PageView Fresh = ViewOf(GetPageRecord(Index + By));
    SCOPED_TRACE(Copy.FormId);
    EXPECT_EQ(Fresh.Handle, Copy.Handle);
    EXPECT_EQ(Fresh.FormId, Copy.FormId);
    EXPECT_EQ(Fresh.Title, Copy.Title);
    EXPECT_EQ(Fresh.Parent, Shifted(Copy.Parent, By));
    EXPECT_EQ(Fresh.Flags, Copy.Flags);
    ASSERT_EQ(Fresh.Controls.size(), Copy.Controls.size());
    for (size_t Position = 0; Position < Copy.Controls.size(); Position++) {
      const ControlView &A = Copy.Controls[Position];
      const ControlView &B = Fresh.Controls[Position];
      EXPECT_EQ(B.Fields, A.Fields) << Position;
      EXPECT_EQ(B.Opcode, A.Opcode) << Position;
      EXPECT_EQ(B.Condition, A.Condition) << Position;
      EXPECT_EQ(B.Variable, A.Variable) << Position;
      EXPECT_EQ(B.PageId, Shifted(A.PageId, By)) << Position;
      EXPECT_EQ(B.Destination, Shifted(A.Destination, By)) << Position;
    }
  }
  ExpectConsistentTables();
}

TEST_F(CompiledSampleTest, AChangedPackageIsParsedAgainAndTheOthersStayCopied) {
  InstallBoard(false);
  // The driver-health formset with one statement more than was compiled.
  EFI_HII_HANDLE Health = Register(Formset(
      sim::gBoardDriverHealthFormsetGuid,
      [](IfrBuilder &Ifr) { Ifr.Form(1, kFormsetTitle).Text(kFormsetTitle, 0, 0).Text(kFormsetHelp, 0, 0).End(); },
      sim::gBoardDriverHealthClassGuid));
  const UINT32 HealthPage = StaticPageOf(sim::gBoardDriverHealthFormsetGuid);
  ASSERT_NE(HealthPage, 0u);
  constexpr UINT32 kCompiledHealthPages = 2;
  for (int Round = 0; Round < 2; Round++) {
    SCOPED_TRACE(Round);
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    EXPECT_EQ(StoredPageCount(), 1u);
    ASSERT_EQ(GetPageCount(), StaticPages + 1);
    // The main formset's pages are its compiled ones, in their places;
    // none of the driver-health formset's compiled pages (its driver and
    // controller forms) is the main formset's.
    for (UINT32 Index = 1; Index < StaticPages; Index++) {
      const PAGE_RECORD *Page = GetPageRecord(Index);
      const bool OfHealth = Index >= HealthPage && Index < HealthPage + kCompiledHealthPages;
      EXPECT_EQ(Page->HiiHandle, OfHealth ? 0u : MainHandle()) << Index;
    }
    EXPECT_EQ(GetPageRecord(HealthPage)->ControlCount, 0u);
    std::vector<PAGE_RECORD *> Parsed = PagesOf(Health);
    ASSERT_EQ(Parsed.size(), 1u);
    EXPECT_EQ(Parsed[0]->PageId, StaticPages);
    EXPECT_EQ(ControlsOf(Parsed[0]).size(), 2u);
    ExpectConsistentTables();
  }
}

//
// The compiler itself, each case on a machine of its own.
//
setupdata::FormsetPackageList ListOf(const std::string &Label, const IfrBuilder &Ifr, UINT8 Id) {
  hiibuild::StringPackageBuilder Strings("en-US", 1);
  Strings.Add(1, u"English").Add(kFormsetTitle, u"Formset").Add(kFormsetHelp, u"Help");
  EFI_GUID ListGuid = kFormsetA;
  ListGuid.Data4[6] = Id;
  return {Label, hiibuild::PackageListBuilder(ListGuid).Add(Ifr.FormsPackage()).Add(Strings.Build()).Build(),
          sim::DevicePathBuilder().HardwareVendor(ListGuid).Build()};
}

// The language record stands for every global variable: of the board's
// conditions only the language row's tests one.
TEST_F(CompiledSampleTest, OnlyTheLanguageRowIsALanguageItem) {
  InstallBoard();
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::vector<UINT16> Languages;
  for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      SPECIAL_CONTROL_RECORD *Record = nullptr;
      if (Control->Opcode != 0 && GetSpecialControlKey(Control, &Record) != NO_SPECIAL_CONTROL_KEY &&
          Record != nullptr && Record->Kind == SPECIAL_KIND_LANGUAGE) {
        Languages.push_back(Control->QuestionId);
      }
    }
  }
  EXPECT_EQ(Languages, std::vector<UINT16>{sim::kQuestionLanguage});
}

TEST(SetupDataCompilerTest, AFormsetThatDoesNotParseFailsTheCompile) {
  IfrBuilder Broken;
  Broken.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid}).Form(1, 10).Text(20, 21, 0).End();
  setupdata::CompileResult Result =
      setupdata::CompileSetupData(setupdata::SampleSetupBase(), {ListOf("broken", Broken, 1)});
  EXPECT_FALSE(Result.Ok);
  EXPECT_NE(Result.Error.find("broken"), std::string::npos) << Result.Error;
  EXPECT_TRUE(Result.Section.empty());
}

TEST(SetupDataCompilerTest, OnlyAcceptedClassesAreCompiledAndTheRestSkipped) {
  auto OneForm = [](const EFI_GUID &Guid, const EFI_GUID &Class) {
    return FormsetParserTest::Formset(Guid, [](IfrBuilder &I) { I.Form(1, 10).Text(20, 21, 0).End(); }, Class);
  };
  setupdata::CompileResult Result = setupdata::CompileSetupData(
      setupdata::SampleSetupBase(),
      {ListOf("front", OneForm(kFormsetA, kFrontPageClass), 1), ListOf("setup", OneForm(kFormsetB, gPlatformSetupClassGuid), 2)});
  ASSERT_TRUE(Result.Ok) << Result.Error;
  EXPECT_EQ(Result.Skipped, std::vector<std::string>{"front"});
  ASSERT_EQ(Result.Formsets.size(), 1u);
  EXPECT_EQ(Result.Formsets[0].Label, "setup");
  EXPECT_EQ(Result.Formsets[0].PageCount, 1u);
  EXPECT_EQ(Result.Formsets[0].PackageLength, OneForm(kFormsetB, gPlatformSetupClassGuid).FormsPackage().size());
}

TEST(SetupDataCompilerTest, TheSameFormsetTwiceIsRefused) {
  IfrBuilder Setup = FormsetParserTest::Formset(kFormsetA, [](IfrBuilder &I) { I.Form(1, 10).End(); });
  setupdata::CompileResult Result =
      setupdata::CompileSetupData(setupdata::SampleSetupBase(), {ListOf("one", Setup, 1), ListOf("two", Setup, 2)});
  EXPECT_FALSE(Result.Ok);
  EXPECT_NE(Result.Error.find("two"), std::string::npos) << Result.Error;
}

}  // namespace
}  // namespace engine::testing
