// The compiled setup data: finding its section in the driver's own
// firmware file, refusing damaged data, and the tables it points the
// engine at.
#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>

#include "engine/forms/ifr/FormsetParser.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "sim/board/BoardForms.h"
#include "tests/engine/EngineTestSupport.h"
#include "tools/setupdata/SampleSetupData.h"

namespace engine::testing {
namespace {

// Builds setup data in memory, packs it into firmware file sections and checks what the engine's
// lookup and parse calls make of it. FindSetupDataIn runs the search and leaves the accepted data
// in gSetupTables.Header. ParseSetupDataHeader or LoadSetupData must come next, before the getters
// for pages, controls and variables are used. All of them share gSetupTables, so the tests look
// there for the outcome as well as at the returned status. One data set is built by hand, one is
// the same set with a single change per case, and one is the sample board's compiled array.
constexpr EFI_GUID kOtherSubtype = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x72, 0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9}};
// Both added formsets and the special control record use this one GUID, so tests tell the formsets
// apart by index and class rather than by GUID.
constexpr EFI_GUID kFormsetA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

using SetupDataTest = EngineTest;

// Two formsets besides the root, a page with two controls, one special
// control record.
setupdata::SetupDataBuilder TwoPageData() {
  // The single variable sits at index 47, which makes the variable count 48 and index 48 the first
  // one out of range.
  setupdata::SetupDataBuilder Builder = MinimalSetupData(VariableTable({{47, Var(u"Alpha", kVendorGuid, 4)}}));
  Builder.addFormset(kFormsetA, 1, 2);
  Builder.addFormset(kFormsetA, 3, 4);
  // The root formset gets no length record. Three formsets therefore go with two of these, and the
  // record of formset n is found at index n - 1.
  Builder.addLengthRecord(0x1234);  // formset 1
  Builder.addLengthRecord(0x5678);  // formset 2
  // Both controls belong to variable 47, the last valid index. The byte lists of the second
  // control are two bytes long, which is the width read back later; the damage cases upset exactly
  // these two relations.
  uint32_t First = Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_ONE_OF, 47, {1}, {2}));
  uint32_t Second = Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_NUMERIC, 47, {3, 0}, {4, 0}));
  // The page holds the values addControl returned, offsets into the control data, so the controls
  // have to be added before their page.
  setupdata::PageInput Page = setupdata::SetupDataBuilder::Page(1, 1, {First, Second});
  Page.Record.FormId = 0x1001;
  Builder.addPage(Page);
  // This gives the special table an entry 0, which the case of a special record past the end needs
  // as its target.
  SPECIAL_CONTROL_RECORD Special = {};
  Special.VarStoreGuid = kFormsetA;
  Special.Kind = 5;
  Builder.addSpecialControl(Special);
  return Builder;
}

TEST_F(SetupDataTest, TheFreeformSectionThatCarriesTheSetupDataGuidIsTakenWhenAnotherComesFirst) {
  // Counted before the search, so that the difference shows what the search left allocated: two
  // section buffers read and one freed gives plus 1.
  size_t LiveBefore = M.Memory().LiveCount();
  Bytes Section = TwoPageData().buildSection();
  // FreeformSection takes the GUID and the body separately, while buildSection has already put the
  // GUID in front of the data. The second entry is therefore given as plain section bytes.
  ASSERT_EQ(FindSetupDataIn({sim::FreeformSection(kOtherSubtype, {1, 2, 3, 4}),
                             {sim::kSectionFreeformSubtypeGuid, Section}}),
            EFI_SUCCESS);

  ASSERT_NE(gSetupTables.Header, nullptr);
  // The header lies behind the section's GUID, so the comparison skips sizeof(EFI_GUID) bytes of
  // the section and is shorter by the same amount.
  EXPECT_EQ(std::memcmp(gSetupTables.Header, Section.data() + sizeof(EFI_GUID), Section.size() - sizeof(EFI_GUID)), 0);
  EXPECT_EQ(M.Memory().LiveCount(), LiveBefore + 1) << "the first section's buffer is freed, the second kept";
}

TEST_F(SetupDataTest, WithoutTheSectionTheStatusOfTheFailedReadIsReturned) {
  EXPECT_EQ(FindSetupDataIn({sim::FreeformSection(kOtherSubtype, {1, 2, 3, 4})}), EFI_NOT_FOUND);
  EXPECT_EQ(gSetupTables.Header, nullptr);
}

TEST_F(SetupDataTest, TheImageMustBeLoadedFromAFirmwareFile) {
  // The section is the same good one that is accepted elsewhere, so the device path alone decides
  // the result: a plain file path node does not name a file in a firmware volume.
  EXPECT_EQ(FindSetupDataIn({{sim::kSectionFreeformSubtypeGuid, TwoPageData().buildSection()}},
                            sim::DevicePathBuilder().FilePath(u"\\DRIVER.EFI").Build()),
            EFI_NOT_FOUND);
  EXPECT_EQ(gSetupTables.Header, nullptr);
}

// Offsets of the built data, counted from the header.
uint32_t HeaderField(const Bytes &Data, size_t Field) {
  // Despite the name, Field may be any offset into Data, and the table helpers below use it that
  // way. The copy works at any alignment but checks no bounds, so offsets have to be read while
  // they are still intact.
  uint32_t Value;
  std::memcpy(&Value, Data.data() + Field, 4);
  return Value;
}
// Overwrites bytes in place and does not grow the vector, so Offset + 4 must lie within Data.
void SetU32(Bytes &Data, size_t Offset, uint32_t Value) { std::memcpy(Data.data() + Offset, &Value, 4); }
void SetU64(Bytes &Data, size_t Offset, uint64_t Value) { std::memcpy(Data.data() + Offset, &Value, 8); }
// A table is a 32-bit count followed by 32-bit offsets: entry 1 of a table at 100 is read at 100 +
// 4 + 4 = 108. The value comes back as stored, and what it counts from depends on the table.
size_t TableEntryAt(const Bytes &Data, size_t Table, size_t Index) { return HeaderField(Data, Table + 4 + 4 * Index); }
size_t PageAt(const Bytes &Data, size_t Index) {
  return TableEntryAt(Data, HeaderField(Data, OFFSET_OF(SETUP_DATA_HEADER, PageTableOffset)), Index);
}
// The second control of page 1, in the control data.
size_t SecondControlAt(const Bytes &Data) {
  // Control offsets count from the control data, so two fields are added up: the start of that
  // data and ControlOffsets[1] of page 1, which lies 4 bytes behind entry 0.
  return HeaderField(Data, OFFSET_OF(SETUP_DATA_HEADER, ControlDataOffset)) +
         HeaderField(Data, PageAt(Data, 1) + OFFSET_OF(PAGE_RECORD, ControlOffsets) + 4);
}
size_t VariableAt(const Bytes &Data, size_t Index) {
  // Unlike page offsets, variable offsets count from their own table, so the table's position is
  // added to the entry.
  size_t Table = HeaderField(Data, OFFSET_OF(SETUP_DATA_HEADER, VariableTableOffset));
  return Table + TableEntryAt(Data, Table, Index);
}

// One case: What becomes both the test's name and its printed form, and Apply changes data that
// begins at the header, with no section GUID in front.
struct Damage {
  const char *What;
  std::function<void(Bytes &)> Apply;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by its text;
// otherwise it would fall back to dumping the struct's bytes.
void PrintTo(const Damage &D, std::ostream *Out) { *Out << D.What; }

class DamagedSetupDataTest : public SetupDataTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedSetupDataTest, IsRefusedAsCorruptedAndNothingIsKept) {
  Bytes Data = TwoPageData().build();
  GetParam().Apply(Data);
  // The GUID is put in front only after the damage is done. Offsets in the cases can so count from
  // the header, and the section is still recognised, which leaves the data itself as the reason
  // for the refusal.
  Bytes Section(sizeof(EFI_GUID));
  std::memcpy(Section.data(), &gSetupDataSectionGuid, sizeof(EFI_GUID));
  Section.insert(Section.end(), Data.begin(), Data.end());

  size_t LiveBefore = M.Memory().LiveCount();
  EXPECT_EQ(FindSetupDataIn({{sim::kSectionFreeformSubtypeGuid, Section}}), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(gSetupTables.Header, nullptr);
  // Parsing without a header must give null. It runs before the live count is compared, so an
  // allocation left behind by the parse would show up there too.
  EXPECT_EQ(ParseSetupDataHeader(), nullptr);
  EXPECT_EQ(M.Memory().LiveCount(), LiveBefore) << "the refused section is freed";
}

// Each case makes one change to otherwise good data. Some cut the data or point an offset or count
// beyond it, others keep everything in range but make two records disagree.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSetupDataTest,
    ::testing::Values(
        Damage{"truncated", [](Bytes &D) { D.resize(D.size() / 2); }},
        Damage{"header only", [](Bytes &D) { D.resize(40); }},
        Damage{"title past the end",
               [](Bytes &D) { SetU32(D, OFFSET_OF(SETUP_DATA_HEADER, TitleRecordOffset), static_cast<uint32_t>(D.size() - 4)); }},
        Damage{"page table past the end",
               [](Bytes &D) { SetU32(D, OFFSET_OF(SETUP_DATA_HEADER, PageTableOffset), static_cast<uint32_t>(D.size())); }},
        Damage{"page count too large",
               [](Bytes &D) { SetU32(D, HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, PageTableOffset)), 0x10000000); }},
        Damage{"page offset past the end",
               [](Bytes &D) {
                 // Behind the page table's count, + 8 is the offset of page 1. It is set to the
                 // data's size, the first position outside.
                 SetU32(D, HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, PageTableOffset)) + 8, static_cast<uint32_t>(D.size()));
               }},
        Damage{"page control count too large", [](Bytes &D) { SetU32(D, PageAt(D, 1) + OFFSET_OF(PAGE_RECORD, ControlCount), 5000); }},
        Damage{"page control offset past the control data",
               [](Bytes &D) { SetU32(D, PageAt(D, 1) + OFFSET_OF(PAGE_RECORD, ControlOffsets) + 4, 0x00FFFFF8); }},
        Damage{"page of a missing formset", [](Bytes &D) { D[PageAt(D, 1) + OFFSET_OF(PAGE_RECORD, FormsetIndex)] = 9; }},
        Damage{"stored page with a handle", [](Bytes &D) { SetU64(D, PageAt(D, 1), 0x1000); }},
        Damage{"control of a missing variable",
               [](Bytes &D) {
                 // The data has variables 0 to 47, so index 300 names none.
                 SetU32(D, SecondControlAt(D) + OFFSET_OF(CONTROL_RECORD, VariableIndex), 300);
               }},
        Damage{"control widths disagree",
               [](Bytes &D) { D[SecondControlAt(D) + OFFSET_OF(CONTROL_RECORD, Width2)] = 9; }},
        Damage{"variable table past the end",
               [](Bytes &D) { SetU32(D, OFFSET_OF(SETUP_DATA_HEADER, VariableTableOffset), static_cast<uint32_t>(D.size() - 2)); }},
        Damage{"variable record past the end",
               [](Bytes &D) {
                 // Table + 4 holds the offset of variable 0, counted from the table. The new value
                 // puts the record's start 64 bytes before the end of the data, so the start is
                 // inside but the record does not fit.
                 size_t Table = HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, VariableTableOffset));
                 SetU32(D, Table + 4, static_cast<uint32_t>(D.size() - Table - 64));
               }},
        Damage{"variable name without terminator",
               [](Bytes &D) {
                 // Names are 16-bit characters, and a non-zero low byte in every one of them
                 // leaves no terminator, whatever the high bytes hold.
                 for (size_t Char = 0; Char < VARIABLE_NAME_CHARS; Char++) {
                   D[VariableAt(D, 47) + OFFSET_OF(VARIABLE_RECORD, Name) + 2 * Char] = 'x';
                 }
               }},
        Damage{"length array ends before it starts",
               [](Bytes &D) {
                 // The length array runs up to the special table. A start 8 bytes behind that
                 // table gives a size of -8, which unsigned arithmetic would turn into a huge one.
                 SetU32(D, OFFSET_OF(SETUP_DATA_HEADER, FormsetLengthsOffset),
                        HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, SpecialTableOffset)) + 8);
               }},
        Damage{"length array shorter than the formsets",
               [](Bytes &D) {
                 // Here the array has a positive size, but 8 bytes are too few for the records of
                 // formsets 1 and 2.
                 SetU32(D, OFFSET_OF(SETUP_DATA_HEADER, FormsetLengthsOffset),
                        HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, SpecialTableOffset)) - 8);
               }},
        Damage{"special record past the end",
               [](Bytes &D) {
                 // Only 8 bytes are left from the record's start to the end of the data, fewer
                 // than its GUID alone takes.
                 size_t Table = HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, SpecialTableOffset));
                 SetU32(D, Table + 4, static_cast<uint32_t>(D.size() - Table - 8));
               }},
        Damage{"no formset record", [](Bytes &D) { SetU32(D, HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, FormsetTableOffset)), 0); }},
        Damage{"formset records not back to back",
               [](Bytes &D) {
                 // Table + 8 is the offset of formset record 1. Moving it by 4 still leaves it
                 // inside the data, but StaticFormsetIds is indexed as a plain array and so
                 // depends on the records having no gaps.
                 size_t Table = HeaderField(D, OFFSET_OF(SETUP_DATA_HEADER, FormsetTableOffset));
                 SetU32(D, Table + 8, HeaderField(D, Table + 8) + 4);
               }}),
    [](const ::testing::TestParamInfo<Damage> &Info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "title
      // past the end" becomes "title_past_the_end". The names must also stay distinct after this
      // replacement.
      std::string Name = Info.param.What;
      for (char &C : Name) {
        // The cast matters because isalnum is undefined for negative char values.
        C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
      }
      return Name;
    });

TEST_F(SetupDataTest, TheHeaderPointsTheStaticAndCurrentTablesIntoTheData) {
  LoadSetupData(TwoPageData());
  const UINT8 *Base = reinterpret_cast<const UINT8 *>(gSetupTables.Header);

  // The current tables start out as the static ones, so each pair must hold the same address right
  // after loading.
  EXPECT_EQ(gSetupTables.PageTable, gSetupTables.StaticPageTable);
  EXPECT_EQ(gSetupTables.VariableTable, gSetupTables.StaticVariableTable);
  EXPECT_EQ(gSetupTables.FormsetTable, gSetupTables.StaticFormsetTable);
  EXPECT_EQ(gSetupTables.FormsetIds, gSetupTables.StaticFormsetIds);
  EXPECT_EQ(gSetupTables.PageBase, Base);
  EXPECT_EQ(gSetupTables.TitleRecord->TitleStringId, 3);
  EXPECT_EQ(gSetupTables.TitleRecord->VersionStringId, 4);

  // Page offsets count from the header, not from the page table.
  ASSERT_EQ(GetPageCount(), 2u);
  const PAGE_RECORD *Page = GetPageRecord(1);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Page), Base + gSetupTables.StaticPageTable->Offsets[1]);
  EXPECT_EQ(Page->FormId, 0x1001);
  // Control offsets of static pages count from the static control data.
  const CONTROL_RECORD *Second = GetPageControl(Page, 1);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Second), gSetupTables.StaticControlData + Page->ControlOffsets[1]);
  EXPECT_EQ(Second->ControlType, CONTROL_TYPE_NUMERIC);
  EXPECT_EQ(Second->Width, 2);

  // Formset record n is offset n and 20 x n bytes behind record 0; length
  // record 0 belongs to formset record 1.
  EXPECT_EQ(gSetupTables.StaticFormsetIds[2].Class, 3);
  // Three formset records go with two length records, as the root has none.
  EXPECT_EQ(gSetupTables.FormsetLengthArraySize, 2 * sizeof(FORMSET_LENGTH_RECORD));
  EXPECT_EQ(gSetupTables.FormsetLengths[0].PackageLength, 0x1234u);
  EXPECT_EQ(gSetupTables.SpecialControlTable->Count, 1u);
  EXPECT_EQ(GetVariableCount(), 48u);
  EXPECT_EQ(std::u16string(GetVariableRecord(47)->Name), u"Alpha");
  // The index equal to the count must give null instead of a record behind the table.
  EXPECT_EQ(GetVariableRecord(48), nullptr);
}

TEST_F(SetupDataTest, TheProgressBarStateComesBackZeroFilled) {
  ASSERT_EQ(FindSetupDataIn({{sim::kSectionFreeformSubtypeGuid, TwoPageData().buildSection()}}), EFI_SUCCESS);
  PROGRESS_BAR_STATE *State = ParseSetupDataHeader();
  ASSERT_NE(State, nullptr);
  EXPECT_TRUE(M.Memory().IsLive(State));
  // The whole struct is compared as bytes, so padding has to be zero too.
  Bytes Zero(sizeof(PROGRESS_BAR_STATE), 0);
  EXPECT_EQ(std::memcmp(State, Zero.data(), Zero.size()), 0);
}

TEST_F(SetupDataTest, TheSampleBoardsDataHoldsTheEngineVariablesAtTheirIndexes) {
  ASSERT_EQ(FindSetupDataIn({{sim::kSectionFreeformSubtypeGuid,
                              Bytes(KovaSampleSetupData, KovaSampleSetupData + KovaSampleSetupDataSize)}}),
            EFI_SUCCESS);
  ASSERT_NE(ParseSetupDataHeader(), nullptr);
  // Strictly greater, because the board's own variables must follow the engine's.
  ASSERT_GT(GetVariableCount(), setupdata::kSampleVariableCount);

  struct Expected {
    UINT32 Index;
    std::u16string Name;
    UINT32 Attributes;
    UINT16 Size;
    UINT32 Kind;
  };
  // The engine reaches its variables by fixed index, as with ENGINE_VARIABLE_BOOT_ORDER, so a
  // shifted entry in the sample data would make it work on another variable.
  const Expected Fixed[] = {
      {0, u"Setup", kNvBsRt, 462, 0},
      {1, u"PlatformLang", kNvBsRt, 6, 0},
      {2, u"Timeout", kNvBsRt, 2, 0},
      {5, u"ZORVLOSetup", kNvBsRt, 81, 0},
      {6, u"IDESecDev", EFI_VARIABLE_BOOTSERVICE_ACCESS, 146, 0},
      {7, u"BootOrder", kNvBsRt, 0, 0},
      {8, u"LegacyDevOrder", kNvBsRt, 0, 0},
      // Read from the count the boot code writes; setup never writes it.
      {11, u"BootManager", EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, VARIABLE_KIND_NEVER_WRITTEN},
      {18, u"DynamicPageCount", EFI_VARIABLE_BOOTSERVICE_ACCESS, 8, VARIABLE_KIND_EFI_VARSTORE},
      {23, u"DriverOrder", kNvBsRt, 0, 0},
  };
  for (const Expected &E : Fixed) {
    const VARIABLE_RECORD *Record = GetVariableRecord(E.Index);
    EXPECT_EQ(Record->Name, E.Name) << E.Index;
    EXPECT_EQ(Record->Attributes, E.Attributes) << E.Index;
    EXPECT_EQ(Record->Size, E.Size) << E.Index;
    EXPECT_EQ(Record->Kind, E.Kind) << E.Index;
  }
  EXPECT_EQ(GetVariableRecord(54)->Kind, VARIABLE_KIND_NEVER_WRITTEN | VARIABLE_KIND_CACHE_ONLY);
  // The board's own varstores follow, unclaimed until a formset's
  // controls use them; "Setup" is the engine's variable 0.
  std::vector<std::u16string> Added;
  // The handle is checked for each variable, but only names from kSampleVariableCount on are
  // collected, so a board name that matched an engine variable alone would not be found below.
  for (UINT32 Index = 0; Index < GetVariableCount(); Index++) {
    EXPECT_EQ(GetVariableRecord(Index)->HiiHandle, 0u) << Index;
    if (Index >= setupdata::kSampleVariableCount) {
      Added.push_back(GetVariableRecord(Index)->Name);
    }
  }
  EXPECT_EQ(GetVariableRecord(0)->VarStoreId, sim::kVarstoreSetup);
  for (const char16_t *Name : {u"CNFG", u"AmdSetup", u"SecureBootSetup", u"SetupMode"}) {
    EXPECT_NE(std::find(Added.begin(), Added.end(), Name), Added.end());
  }

  // The root formset, then the board's two compiled formsets, each with
  // its forms package's length; the front page is of no accepted class.
  std::vector<sim::BoardFormset> Board = sim::BuildBoardFormsets();
  ASSERT_EQ(gSetupTables.StaticFormsetTable->Count, 3u);
  EXPECT_EQ(std::memcmp(&gSetupTables.Header->RootFormsetGuid, &gSetupTables.StaticFormsetIds[0].FormsetGuid,
                        sizeof(EFI_GUID)),
            0);
  ASSERT_EQ(gSetupTables.FormsetLengthArraySize, 2 * sizeof(FORMSET_LENGTH_RECORD));
  const EFI_GUID *Guids[] = {&sim::gBoardMainFormsetGuid, &sim::gBoardDriverHealthFormsetGuid};
  for (UINT32 K = 0; K < 2; K++) {
    EXPECT_TRUE(CompareGuid(&gSetupTables.StaticFormsetIds[K + 1].FormsetGuid, Guids[K])) << K;
    UINT32 Length = 0;
    // An HII package header starts with a 24-bit length followed by an 8-bit type. Three bytes are
    // copied into a zeroed 32-bit value to keep the type out of the length.
    std::memcpy(&Length, Board[K].PackageList.data() + sizeof(EFI_HII_PACKAGE_LIST_HEADER), 3);
    EXPECT_EQ(gSetupTables.FormsetLengths[K].PackageLength, Length) << K;
  }
  EXPECT_EQ(gSetupTables.StaticFormsetIds[1].Class, sim::kBoardMainFormsetClass);

  // The root page, the main formset's forms and the driver-health forms
  // (drivers, controllers); a boot to the firmware user interface finds
  // form 10004 of class 1.
  ASSERT_EQ(GetPageCount(), 23u);
  UINT32 Top = 0;
  UINT32 FirmwareUiPages = 0;
  UINT32 DriverHealthParents = 0;
  // Page 0 is the root itself, so counting starts at 1; a parent id of 0 then marks a page
  // directly below the root.
  for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    EXPECT_EQ(Page->PageId, Index);
    EXPECT_EQ(Page->HiiHandle, 0u);
    Top += Page->ParentPageId == 0 ? 1 : 0;
    // Form ids are unique only within a formset, so the formset index is tested along with the
    // form id.
    if (Page->FormsetIndex == 2 && Page->FormId == sim::kFormDriverHealth) {
      DriverHealthParents += GetPageRecord(Page->ParentPageId)->FormId == sim::kFormAdvanced ? 1 : 0;
    }
    // No formset is tested here, so the final count of 1 also shows that no other formset has a
    // page with this form id.
    if (Page->FormId == sim::kFormMain) {
      FirmwareUiPages++;
      EXPECT_EQ(gSetupTables.StaticFormsetIds[Page->FormsetIndex].Class, sim::kBoardMainFormsetClass);
      EXPECT_GT(Page->ControlCount, 0u);
    }
  }
  EXPECT_EQ(FirmwareUiPages, 1u);
  // The Driver Health page is reached from the Advanced page's link.
  EXPECT_EQ(DriverHealthParents, 1u);
  // One root link per top-level page, at the REF slot of its rank.
  ASSERT_EQ(Top, 1u);
  const PAGE_RECORD *Root = GetPageRecord(0);
  std::vector<UINT64> Slots;
  for (UINT32 Position = 0; Position < Root->ControlCount; Position++) {
    const CONTROL_RECORD *Link = GetPageControl(Root, Position);
    // The root page may hold controls other than links, and only links have a destination page and
    // a slot to compare.
    if (Link->ControlType == CONTROL_TYPE_REF) {
      EXPECT_EQ(GetPageRecord(Link->DestinationPageId)->ParentPageId, 0u);
      Slots.push_back(Link->Opcode);
    }
  }
  EXPECT_EQ(Slots, (std::vector<UINT64>{ROOT_PACKAGE_HEADER}));
  // The board's special items, one record per tested GUID: the
  // boot-order and driver-order rows by the option counts, the Boot
  // Override rows by the boot entry count, the Driver Health page's
  // driver and controller rows by their counts, the Security page's drive
  // rows by the drive count, the legacy group and priority rows by the
  // legacy counts, the language row by "PlatformLangCodes", a global
  // variable.
  struct Special {
    EFI_GUID Guid;
    UINT32 Kind;
  };
  const Special Specials[] = {{GetVariableRecord(11)->Guid, 1},
                              {GetVariableRecord(12)->Guid, 1},
                              {GetVariableRecord(22)->Guid, 18},
                              {sim::gBoardDriverHealthCountGuid, 16},
                              {sim::gBoardDriverHealthControllerCountGuid, 17},
                              {GetVariableRecord(6)->Guid, 8},
                              {GetVariableRecord(15)->Guid, 7},
                              {gEfiGlobalVariableGuid, 5}};
  ASSERT_EQ(gSetupTables.SpecialControlTable->Count, 8u);
  for (UINT32 K = 0; K < 8; K++) {
    // Special record offsets count from the start of their table, so the table's address is the
    // base here and not the header's.
    const auto *Record = reinterpret_cast<const SPECIAL_CONTROL_RECORD *>(
        reinterpret_cast<const UINT8 *>(gSetupTables.SpecialControlTable) +
        gSetupTables.SpecialControlTable->Offsets[K]);
    EXPECT_TRUE(CompareGuid(&Record->VarStoreGuid, &Specials[K].Guid)) << K;
    EXPECT_EQ(Record->Kind, Specials[K].Kind) << K;
    // Every record of the board acts by its kind.
    EXPECT_EQ(Record->Flags & 0x01, 0x01) << K;
  }
}

}  // namespace
}  // namespace engine::testing
