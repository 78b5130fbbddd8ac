// Special setup items: the marking comparison of a row, the copy of its
// opcodes with room for options, and the option lists of languages, boot
// order, driver order and legacy priorities, whose string ids are reused
// when a page is built again.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/boot/BootOptions.h"
#include "engine/core/post/SignOn.h"
#include "engine/forms/SpecialItems.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/standins/SpecialRows.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "tests/engine/BootOptionsTestSupport.h"
#include "tests/engine/IfrTestSupport.h"

namespace engine::testing {
namespace {

using B = ifrbuild::IfrBuilder;

// The varstore ids tie the variable records made in SetUp to the VarStore opcodes of the test
// forms. Both sides must use the same numbers, or a question cannot be matched to its variable.
constexpr UINT16 kCountVarStore = 1;   // "BootManager": the row count
constexpr UINT16 kOrderVarStore = 2;   // "BootOrder"
constexpr UINT16 kCountQuestion = 20;  // the tested question
constexpr UINT16 kRowQuestion = 21;    // the template row
// Install adds strings with these ids in each language, and the forms refer to them.
constexpr EFI_STRING_ID kPrompt = 40, kHelp = 41, kTemplateText = 42;

// Fixture for rows built from a template. SetUp prepares the HII services, the setup data and the
// option tables. A test then calls Install with its forms, takes a row from RowControl, hands it
// to a builder and reads the result with OptionsOf. Install must come first, because RowControl
// and Find look into Forms and Handle. A builder that succeeds points the row's Opcode at a copy
// of the opcodes; OptionsOf notes that buffer in Copies so that TearDown can free it.
class SpecialItemsTest : public EngineTest {
 protected:
  void SetUp() override {
    // The protocols have to be installed before LocateHiiProtocols looks them up.
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(StringService.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    setupdata::SetupDataBuilder Builder;
    Builder.setRootFormset(kVendorGuid).setTitle(3, 4);
    VARIABLE_RECORD Count = Var(u"BootManager", gBootManagerGuid, 2);
    Count.VarStoreId = kCountVarStore;
    VARIABLE_RECORD Order = Var(u"BootOrder", gEfiGlobalVariableGuid, 8);
    Order.VarStoreId = kOrderVarStore;
    for (const VARIABLE_RECORD &Record :
         VariableTable({{ENGINE_VARIABLE_BOOT_ORDER, Order}, {ENGINE_VARIABLE_BOOT_OPTION_COUNT, Count}})) {
      Builder.addVariable(Record);
    }
    Builder.addFormset(kVendorGuid);
    // The order matters: Install treats control 0 of the page as the count question and control 1
    // as the template row.
    std::vector<uint32_t> Offsets = {
        Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_NUMERIC,
                                                                 ENGINE_VARIABLE_BOOT_OPTION_COUNT, {}, {})),
        Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_ONE_OF, ENGINE_VARIABLE_BOOT_ORDER, {}, {}))};
    Builder.addPage(setupdata::SetupDataBuilder::Page(0, 0, Offsets));
    // This record makes the row special: a condition that tests a question stored in the varstore
    // with this GUID is taken as a boot option row.
    SPECIAL_CONTROL_RECORD Special = {};
    Special.VarStoreGuid = gBootManagerGuid;
    Special.Kind = SPECIAL_KIND_BOOT_OPTIONS;
    Builder.addSpecialControl(Special);
    LoadSetupData(Builder);
    // Both language variables must be stored before BuildLanguageList runs further down, since the
    // list is made from them.
    Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
    Store(u"PlatformLangCodes", gEfiGlobalVariableGuid, Ascii("en-US;fr-FR"));
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(KovaHiiPackageList),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);
    BuildLanguageList();
    SetOptions({{1, u"One"}, {2, u"Two"}, {3, u"Three"}, {4, u"Four"}}, &Boot);
    SetOptions({{7, u"NVMe"}, {8, u"LAN"}}, &Drivers);
    PublishTables();
    // The boot and driver markers differ on purpose, so a builder that ended its list with the
    // other one's marker would be noticed.
    gSetupTables.BootOrderDisabledMarker = 0xFFFF;
    gSetupTables.DriverOrderDisabledMarker = 0xFFFE;
  }
  void TearDown() override {
    FreeSpecialItemCaches();
    // These buffers belong to the test once a builder has made them, and each is released once;
    // Remember keeps duplicates out of the list.
    for (UINT8 *Buffer : Copies) {
      FreeControlOpcodes(Buffer);
    }
    FreeLanguageList();
    // The global tables point into this fixture's vectors, which are about to be destroyed, so no
    // pointer to them may remain.
    gSetupTables.BootOptions = nullptr;
    gSetupTables.BootOptionCount = 0;
    gSetupTables.DriverOptions = nullptr;
    gSetupTables.DriverOptionCount = 0;
    gValueWritten = FALSE;
    IfrFreePackageRanges();
  }

  static Bytes Ascii(const std::string &Text) {
    // The terminating zero is stored as part of the variable's data.
    Bytes Out(Text.begin(), Text.end());
    Out.push_back(0);
    return Out;
  }

  // Records hold pointers into Names, so the two live and change together. A copied Options would
  // still point at the strings of the one it was copied from.
  struct Options {
    std::vector<BOOT_OPTION> Records;
    std::vector<std::u16string> Names;
  };
  void SetOptions(const std::vector<std::pair<UINT16, std::u16string>> &List, Options *Into) {
    Into->Names.clear();
    Into->Records.clear();
    for (const auto &[Number, Name] : List) {
      Into->Names.push_back(Name);
      BOOT_OPTION Option = {};
      Option.Number = Number;
      Option.Attributes = LOAD_OPTION_ACTIVE;
      Into->Records.push_back(Option);
    }
    // Descriptions are set in a second pass because push_back may move the strings, and a short
    // string keeps its characters inside the moved object. Pointers taken in the first loop could
    // be left dangling.
    for (size_t K = 0; K < Into->Records.size(); K++) {
      Into->Records[K].Description = reinterpret_cast<CHAR16 *>(Into->Names[K].data());
    }
  }
  // Stores plain pointers and counts, so it has to be called again after SetOptions has refilled a
  // table; changing a record in place needs no new call.
  void PublishTables() {
    gSetupTables.BootOptions = Boot.Records.data();
    gSetupTables.BootOptionCount = Boot.Records.size();
    gSetupTables.DriverOptions = Drivers.Records.data();
    gSetupTables.DriverOptionCount = Drivers.Records.size();
  }

  // The forms package with the strings in two languages; the page's
  // records point at the tested question and the template row.
  void Install(const B &Ifr) {
    // Controls hold addresses of opcodes inside Forms, so the buffer must not be resized or
    // replaced while they are in use.
    Forms = Ifr.FormsPackage();
    hiibuild::PackageListBuilder List(kFormsListGuid);
    List.Add(Forms);
    for (const char *Language : {"en-US", "fr-FR"}) {
      hiibuild::StringPackageBuilder Package(Language, 1);
      Package.Add(1, u"Name").Add(kPrompt, u"Boot Option #%d").Add(kHelp, u"Help").Add(kTemplateText, u"Template");
      List.Add(Package.Build());
    }
    Bytes Built = List.Build();
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Built.data()),
                                           nullptr, &Handle),
              EFI_SUCCESS);
    // The registered range is the fixture's own Forms buffer, because that is where the controls'
    // opcodes lie. TearDown drops it before the buffer goes away.
    ASSERT_EQ(IfrAddPackageRange(Forms.data(), Forms.size()), EFI_SUCCESS);
    PAGE_RECORD *Page = GetPageRecord(0);
    ASSERT_NE(Page, nullptr);
    Page->HiiHandle = reinterpret_cast<UINTN>(Handle);
    CONTROL_RECORD *Count = GetPageControl(Page, 0);
    Count->HiiHandle = Page->HiiHandle;
    Count->QuestionId = kCountQuestion;
    // Finds the first numeric question, which is the count question in the forms whose rows test
    // it.
    Count->Opcode = reinterpret_cast<UINTN>(Find(EFI_IFR_NUMERIC_OP));
    CONTROL_RECORD *Row = GetPageControl(Page, 1);
    *Row = RowControl();
  }

  // The row as the front end hands it over: the template's record.
  CONTROL_RECORD RowControl(int ConditionSkip = 0) const {
    CONTROL_RECORD Control = {};
    Control.HiiHandle = reinterpret_cast<UINTN>(Handle);
    Control.VariableIndex = ENGINE_VARIABLE_BOOT_ORDER;
    Control.QuestionId = kRowQuestion;
    Control.ControlType = CONTROL_TYPE_ONE_OF;
    Control.Flags = CONTROL_FLAG_PARSED;
    Control.HelpStringId = kHelp;
    Control.Opcode = reinterpret_cast<UINTN>(Find(EFI_IFR_ONE_OF_OP));
    // A skip of 0 takes the first SUPPRESS_IF and 1 the second. Find gives null when there is
    // none, and the row then has Condition 0.
    const UINT8 *Condition = Find(EFI_IFR_SUPPRESS_IF_OP, ConditionSkip);
    Control.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Condition));
    return Control;
  }

  const UINT8 *Find(UINT8 Op, int Skip = 0) const {
    // Starts behind the 4-byte package header. The low seven bits of an opcode's second byte are
    // its length, and the top bit, which opens a scope, is masked off.
    for (size_t Offset = 4; Offset + 2 <= Forms.size();) {
      size_t Length = Forms[Offset + 1] & 0x7F;
      // An opcode is at least two bytes long; with a length of 0 the loop would never advance.
      if (Length < 2) {
        break;
      }
      // Skip is lowered only on a matching opcode, since && stops earlier otherwise. With Skip 1
      // the first match lowers it to 0 and the second is returned.
      if (Forms[Offset] == Op && Skip-- == 0) {
        return Forms.data() + Offset;
      }
      Offset += Length;
    }
    return nullptr;
  }

  // The boot-order row: the count question, then the template under a
  // SUPPRESS_IF that compares it with the template key.
  static B RowForm(const std::function<void(B &)> &Template = nullptr, UINT16 VarOffset = 0) {
    B Ifr;
    Ifr.FormSet(kVendorGuid, 2, 3)
        .VarStore(gBootManagerGuid, kCountVarStore, 2, "BootManager")
        .VarStore(gEfiGlobalVariableGuid, kOrderVarStore, 8, "BootOrder")
        .Form(1, 4);
    Ifr.Numeric({30, 31, kCountQuestion, kCountVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1).End();
    // The template key stands where a finished row has its position, which is how the engine tells
    // the template from its copies.
    Ifr.SuppressIf().EqIdVal(kCountQuestion, SPECIAL_TEMPLATE_KEY);
    Ifr.OneOf({kPrompt, kHelp, kRowQuestion, kOrderVarStore, VarOffset, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0,
              0xFFFF, 1);
    if (Template) {
      Template(Ifr);
    } else {
      Ifr.Option(kTemplateText, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0);
    }
    // The four ends close the question, the SUPPRESS_IF, the form and the formset, in that order.
    Ifr.End().End().End().End();
    return Ifr;
  }

  // The vectors run in parallel, one element per option. Ended tells whether a two-byte END came
  // right after the last option.
  struct Built {
    std::vector<EFI_STRING_ID> Ids;
    std::vector<UINT8> Flags;
    std::vector<UINT16> Values;
    std::vector<UINT8> Lengths;
    bool Ended = false;
  };
  // The options behind the control's question, up to the END.
  Built OptionsOf(CONTROL_RECORD &Control) {
    const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control.Opcode));
    Remember(Control);
    Built Out;
    // Options follow the question opcode directly, so its length leads to the first one. In each
    // option the string id is at byte 2, the flags at 4 and the value at 6.
    const UINT8 *Op = Question + (Question[1] & 0x7F);
    while (Op[0] == EFI_IFR_ONE_OF_OPTION_OP) {
      Out.Ids.push_back(ReadUnaligned16(Op + 2));
      Out.Flags.push_back(Op[4]);
      Out.Values.push_back(ReadUnaligned16(Op + 6));
      Out.Lengths.push_back(Op[1]);
      Op += Op[1] & 0x7F;
    }
    Out.Ended = Op[0] == EFI_IFR_END_OP && Op[1] == 2;
    return Out;
  }
  // Buffers of the copies, freed at the end.
  void Remember(const CONTROL_RECORD &Control) {
    // In a copy the condition comes before the question, so the buffer starts at the condition
    // when there is one and at the question otherwise.
    UINT8 *Buffer = reinterpret_cast<UINT8 *>(static_cast<UINTN>(
        Control.Condition != 0 ? static_cast<UINT64>(Control.Condition) : Control.Opcode));
    // An address inside Forms means that no copy was made, and such an address must not be freed.
    if (Buffer < Forms.data() || Buffer >= Forms.data() + Forms.size()) {
      // The same row may be noted more than once; a second entry would make TearDown free its
      // buffer twice.
      for (UINT8 *Known : Copies) {
        if (Known == Buffer) {
          return;
        }
      }
      Copies.push_back(Buffer);
    }
  }

  std::u16string Text(EFI_HII_HANDLE List, EFI_STRING_ID Id, const char *Language = "en-US") const {
    auto Found = StringService.Text(List, Language, Id);
    return Found ? *Found : u"<none>";
  }
  // Compared before and after a second build to show that no new string was added.
  UINT32 StringCount(EFI_HII_HANDLE List) const { return StringService.Package(List, "en-US")->IdCount; }

  // The order of these members matters: the string service is built on the database and the font
  // service on the string service, and members are initialised as declared.
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &StringService = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(StringService);
  Bytes Forms;
  EFI_HII_HANDLE Handle = nullptr;
  Options Boot, Drivers;
  std::vector<UINT8 *> Copies;
};

TEST_F(SpecialItemsTest, ABootOrderRowListsEveryOptionThenDisabledWithItsPositionAsDefault) {
  Install(RowForm());
  CONTROL_RECORD Row = RowControl();
  const UINT64 Original = Row.Opcode;
  // Position 2 is the third entry of the table, so the third option gets the default bit 0x10 on
  // top of 0x01.
  BuildBootOrderOptions(&Row, 2);
  // Without a copy the reads below would show the template's own option, so the test stops here if
  // the opcode did not change.
  ASSERT_NE(Row.Opcode, Original);
  Built Options = OptionsOf(Row);
  EXPECT_EQ(Options.Flags, (std::vector<UINT8>{0x01, 0x01, 0x11, 0x01, 0x01}));
  EXPECT_EQ(Options.Values, (std::vector<UINT16>{1, 2, 3, 4, 0xFFFF}));
  ASSERT_EQ(Options.Ids.size(), 5u);
  EXPECT_EQ(Text(Handle, Options.Ids[0]), u"One");
  EXPECT_EQ(Text(Handle, Options.Ids[3], "fr-FR"), u"Four");
  EXPECT_EQ(Text(Handle, Options.Ids[4]), u"Disabled");
  EXPECT_TRUE(Options.Ended);
  EXPECT_EQ(Row.HelpStringId, kHelp);
  // The template's own stream is left as it was.
  const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Original));
  // Reads the first option behind the question in the original stream, which must still name the
  // template text.
  EXPECT_EQ(ReadUnaligned16(Question + (Question[1] & 0x7F) + 2), kTemplateText);
}

TEST_F(SpecialItemsTest, APositionPastTheTableMarksNoDefault) {
  Install(RowForm());
  // The table has places 0 to 3. Position 4 would be that of the closing Disabled entry, yet that
  // entry is not marked either.
  for (UINT16 Position : {4, 9}) {
    CONTROL_RECORD Row = RowControl();
    BuildBootOrderOptions(&Row, Position);
    EXPECT_EQ(OptionsOf(Row).Flags, (std::vector<UINT8>{0x01, 0x01, 0x01, 0x01, 0x01})) << Position;
  }
}

TEST_F(SpecialItemsTest, AnEmptyTableGivesOnlyDisabled) {
  Install(RowForm());
  SetOptions({}, &Boot);
  PublishTables();
  CONTROL_RECORD Row = RowControl();
  BuildBootOrderOptions(&Row, 0);
  Built Options = OptionsOf(Row);
  EXPECT_EQ(Options.Values, (std::vector<UINT16>{0xFFFF}));
  EXPECT_TRUE(Options.Ended);

  // With no languages the list holds nothing but the END: the language builder adds no Disabled
  // entry, unlike the order builders.
  FreeLanguageList();
  CONTROL_RECORD Language = RowControl();
  BuildLanguageOptions(&Language);
  Built None = OptionsOf(Language);
  EXPECT_TRUE(None.Ids.empty());
  EXPECT_TRUE(None.Ended);
}

// The boot and driver builders over their own tables and markers.
struct OrderBuilder {
  // Driver selects both the table a case works on and the marker expected at the end of its list.
  const char *Name;
  VOID (*Build)(CONTROL_RECORD *, UINT16);
  bool Driver;
};
class OrderBuilderTest : public SpecialItemsTest, public ::testing::WithParamInterface<OrderBuilder> {
 protected:
  // Returns the fixture's own table by reference, so changes a test makes are seen through the
  // published pointers.
  Options &Table() { return GetParam().Driver ? Drivers : Boot; }
};

TEST_P(OrderBuilderTest, BuildingARowAgainReusesEveryStringId) {
  Install(RowForm());
  CONTROL_RECORD First = RowControl();
  GetParam().Build(&First, 0);
  Built Before = OptionsOf(First);
  UINT32 Strings = StringCount(Handle);
  // The second row starts from the template again and not from the first copy, so equal ids can
  // only come from strings remembered between builds.
  CONTROL_RECORD Again = RowControl();
  GetParam().Build(&Again, 0);
  EXPECT_EQ(OptionsOf(Again).Ids, Before.Ids);
  EXPECT_EQ(StringCount(Handle), Strings);
  EXPECT_EQ(Before.Values.back(), GetParam().Driver ? 0xFFFE : 0xFFFF);
}

TEST_P(OrderBuilderTest, ARenamedOptionKeepsItsIdWithTheNewTextInEveryLanguage) {
  Install(RowForm());
  CONTROL_RECORD First = RowControl();
  GetParam().Build(&First, 0);
  Built Before = OptionsOf(First);
  Table().Names[1] = u"Renamed";
  // The assignment above may have moved the characters, so the record needs the new address.
  Table().Records[1].Description = reinterpret_cast<CHAR16 *>(Table().Names[1].data());
  CONTROL_RECORD Again = RowControl();
  GetParam().Build(&Again, 0);
  Built After = OptionsOf(Again);
  EXPECT_EQ(After.Ids, Before.Ids);
  EXPECT_EQ(Text(Handle, After.Ids[1], "en-US"), u"Renamed");
  EXPECT_EQ(Text(Handle, After.Ids[1], "fr-FR"), u"Renamed");
}

TEST_P(OrderBuilderTest, AHiddenOptionIsNotOffered) {
  Install(RowForm());
  Table().Records[0].Attributes |= LOAD_OPTION_HIDDEN;
  CONTROL_RECORD Row = RowControl();
  // Position 1 names the second table entry. With the hidden entry 0 left out, that entry becomes
  // the first option, so the default bit is expected on option 0.
  GetParam().Build(&Row, 1);
  Built Options = OptionsOf(Row);
  std::vector<UINT16> Expected;
  for (size_t K = 1; K < Table().Records.size(); K++) {
    Expected.push_back(Table().Records[K].Number);
  }
  Expected.push_back(GetParam().Driver ? 0xFFFE : 0xFFFF);
  EXPECT_EQ(Options.Values, Expected);
  // The default is still the option at the row's place in the table.
  EXPECT_EQ(Options.Flags[0], 0x11);
}

INSTANTIATE_TEST_SUITE_P(Builders, OrderBuilderTest,
                         ::testing::Values(OrderBuilder{"BootOrder", BuildBootOrderOptions, false},
                                           OrderBuilder{"DriverOrder", BuildDriverOrderOptions, true}),
                         [](const ::testing::TestParamInfo<OrderBuilder> &Info) { return Info.param.Name; });

TEST_F(SpecialItemsTest, ALegacyPriorityRowStoresInItsGroupsSlotAndReusesItsNames) {
  Install(RowForm(nullptr, 2));
  // A BBS node first: a legacy group option.
  std::vector<UINT8> Path = {BBS_DEVICE_PATH, BBS_BBS_DP, 12, 0, BBS_HARDDISK, 0, 0, 0, 'H', 'D', 'D', 0,
                             END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::vector<LEGACY_DEVICE_ENTRY> Devices(2);
  Devices[0] = {3, {}};
  Devices[1] = {5, {}};
  const std::u16string Names[] = {u"SATA HDD", u"USB HDD"};
  for (size_t K = 0; K < 2; K++) {
    // No terminator is copied; the entry was zero-filled when it was set, so the name ends in a
    // zero already.
    std::copy(Names[K].begin(), Names[K].end(), Devices[K].Name);
  }
  Boot.Records[0].DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  Boot.Records[0].DevicePathSize = Path.size();
  Boot.Records[0].LegacyOrderOffset = 24;
  Boot.Records[0].LegacyDeviceCount = 2;
  Boot.Records[0].LegacyDevices = Devices.data();
  // Group 0 goes with boot record 0, the one record given a device list.
  gSetupTables.CurrentLegacyGroup = 0;

  CONTROL_RECORD Row = RowControl();
  // Position 1 is the second device, so value 5 is the default among 3, 5 and the Disabled marker.
  BuildBbsPriorityOptions(&Row, 1);
  const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Row.Opcode));
  EXPECT_EQ(ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO), 32);
  Built Options = OptionsOf(Row);
  EXPECT_EQ(Options.Values, (std::vector<UINT16>{3, 5, 0xFFFF}));
  EXPECT_EQ(Options.Flags, (std::vector<UINT8>{0x01, 0x11, 0x01}));
  EXPECT_EQ(Text(Handle, Options.Ids[1]), u"USB HDD");
  UINT32 Strings = StringCount(Handle);
  CONTROL_RECORD Again = RowControl();
  BuildBbsPriorityOptions(&Again, 1);
  EXPECT_EQ(OptionsOf(Again).Ids, Options.Ids);
  EXPECT_EQ(StringCount(Handle), Strings);
}

TEST_F(SpecialItemsTest, TheEnUsFallbackGivesOneLanguage) {
  Install(RowForm());
  // Setting a variable with size 0 deletes it, so the list is built again without the two codes
  // that SetUp stored. A single language is left, with value 0.
  Rt->SetVariable(const_cast<CHAR16 *>(u"PlatformLangCodes"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), 0, 0, nullptr);
  BuildLanguageList();
  CONTROL_RECORD Row = RowControl();
  BuildLanguageOptions(&Row);
  Built Options = OptionsOf(Row);
  EXPECT_EQ(Options.Values, (std::vector<UINT16>{0}));
  EXPECT_EQ(Text(gDriverHiiHandle, Options.Ids[0]), u"English");
}

TEST_F(SpecialItemsTest, NineLanguagesAreNamedByTheirOwnStringOneAndAListingAgainAddsNoString) {
  Install(RowForm());
  Store(u"PlatformLangCodes", gEfiGlobalVariableGuid,
        Ascii("en-US;fr-FR;zh-cht;chs;ja-JP;de-DE;es-ES;ru-RU;ko-KR"));
  BuildLanguageList();
  CONTROL_RECORD Row = RowControl();
  BuildLanguageOptions(&Row);
  Built Options = OptionsOf(Row);
  // Checked first, because the names below are collected from however many ids there are.
  ASSERT_EQ(Options.Ids.size(), 9u);
  std::vector<std::u16string> Names;
  for (EFI_STRING_ID Id : Options.Ids) {
    Names.push_back(Text(gDriverHiiHandle, Id));
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"English", u"Français", u"繁體中文", u"简体中文", u"日本語",
                                                u"Deutsch", u"Español", u"Русский", u"한국어"}));
  // Language names live in the driver's own string list, so the row moves to that list. Its prompt
  // and help must then be readable there too, which the next checks confirm.
  EXPECT_EQ(Row.HiiHandle, reinterpret_cast<UINTN>(gDriverHiiHandle));
  const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Row.Opcode));
  EFI_STRING_ID Prompt = IfrGetPromptToken(Question);
  EXPECT_EQ(Text(gDriverHiiHandle, Prompt), u"Boot Option #%d");
  EXPECT_EQ(Text(gDriverHiiHandle, Row.HelpStringId), u"Help");

  // The count is taken after the first listing, when names, prompt and help are in place, so the
  // second listing has to find all of them again.
  UINT32 Strings = StringCount(gDriverHiiHandle);
  CONTROL_RECORD Again = RowControl();
  BuildLanguageOptions(&Again);
  EXPECT_EQ(OptionsOf(Again).Ids, Options.Ids);
  EXPECT_EQ(IfrGetPromptToken(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Again.Opcode))), Prompt);
  EXPECT_EQ(Again.HelpStringId, Row.HelpStringId);
  EXPECT_EQ(StringCount(gDriverHiiHandle), Strings);
}

// Templates the copy must not trust.
struct TemplateCase {
  // OptionLength is the length expected of each written option, whatever opcode the template
  // offered as its model.
  const char *Name;
  std::function<void(B &)> Template;
  UINT8 OptionLength;
};
class TemplateTest : public SpecialItemsTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(TemplateTest, OptionsAreWrittenInsideTheBuffer) {
  Install(RowForm(GetParam().Template));
  CONTROL_RECORD Row = RowControl();
  BuildBootOrderOptions(&Row, 1);
  Built Options = OptionsOf(Row);
  EXPECT_EQ(Options.Values, (std::vector<UINT16>{1, 2, 3, 4, 0xFFFF}));
  EXPECT_EQ(Options.Lengths, std::vector<UINT8>(5, GetParam().OptionLength));
  EXPECT_TRUE(Options.Ended);
}

// An option with a 16-bit value takes 6 + 2 = 8 bytes, so the first two templates, one not an
// option and one with an 8-bit value, still give 8. A longer option keeps its length.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateTest,
    ::testing::Values(TemplateCase{"NotAnOption", [](B &I) { I.Default(0, EFI_IFR_TYPE_NUM_SIZE_16, 1); }, 8},
                      TemplateCase{"EightBitValue",
                                   [](B &I) { I.Option(kTemplateText, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0); }, 8},
                      TemplateCase{"LongerThan28",
                                   [](B &I) {
                                     // The fixed part of an option is 6 bytes, so 34 bytes of
                                     // value make the expected length of 40.
                                     I.OptionBytes(kTemplateText, 0, EFI_IFR_TYPE_NUM_SIZE_16,
                                                   std::vector<UINT8>(34, 0xAB));
                                   },
                                   40}),
    [](const ::testing::TestParamInfo<TemplateCase> &Info) { return std::string(Info.param.Name); });

TEST_F(SpecialItemsTest, ARowWhoseConditionIsNotInFrontOfItsQuestionKeepsItsOpcodes) {
  B Ifr = RowForm();
  // A condition behind the question.
  Ifr.SuppressIf().EqIdVal(kCountQuestion, 1).End();
  Install(Ifr);
  // Skip 1 picks the second SUPPRESS_IF, which lies behind the question. There is then no stretch
  // of opcodes running from condition to question that could be copied.
  CONTROL_RECORD Behind = RowControl(1);
  const CONTROL_RECORD Before = Behind;
  BuildBootOrderOptions(&Behind, 0);
  EXPECT_EQ(Behind.Opcode, Before.Opcode);
  EXPECT_EQ(Behind.Condition, Before.Condition);
  // The copy function itself refuses the row with null; the builder above turned that into a row
  // left unchanged.
  EXPECT_EQ(CopyControlOpcodes(3, &Behind), nullptr);
}

TEST_F(SpecialItemsTest, AConditionOfTheWholeFormsetIsRefused) {
  B Ifr;
  Ifr.FormSet(kVendorGuid, 2, 3)
      .VarStore(gBootManagerGuid, kCountVarStore, 2, "BootManager")
      .VarStore(gEfiGlobalVariableGuid, kOrderVarStore, 8, "BootOrder")
      .Form(1, 4);
  Ifr.SuppressIf().EqIdVal(kCountQuestion, SPECIAL_TEMPLATE_KEY);
  // The texts put 40 x 8 = 320 bytes between the condition and the row's question, so the
  // condition plainly covers much more than this one row.
  for (int K = 0; K < 40; K++) {
    Ifr.Text(kHelp, kHelp, kHelp);
  }
  // Even the count question lies inside the condition here, whereas in RowForm it comes before it.
  Ifr.Numeric({30, 31, kCountQuestion, kCountVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1).End();
  Ifr.OneOf({kPrompt, kHelp, kRowQuestion, kOrderVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1)
      .Option(kTemplateText, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0)
      .End();
  Ifr.End().End().End();
  Install(Ifr);
  CONTROL_RECORD Row = RowControl();
  const CONTROL_RECORD Before = Row;
  BuildBootOrderOptions(&Row, 0);
  EXPECT_EQ(Row.Opcode, Before.Opcode);
  EXPECT_EQ(Row.Condition, Before.Condition);
}

TEST_F(SpecialItemsTest, TheCopyOfARowStillShowsItsSpecialComparison) {
  Install(RowForm());
  CONTROL_RECORD Row = RowControl();
  BuildBootOrderOptions(&Row, 0);
  Remember(Row);
  UINT32 Variable = 0;
  // The pointer leads into the row's copy and can be written through, which the next steps rely
  // on.
  UINT8 *Comparison = FindSpecialControlCondition(&Row, &Variable);
  ASSERT_NE(Comparison, nullptr);
  EXPECT_EQ(Comparison[0], EFI_IFR_EQ_ID_VAL_OP);
  EXPECT_EQ(Variable, ENGINE_VARIABLE_BOOT_OPTION_COUNT);
  // The compared value is at byte 4 of the opcode, behind its header and question id. Writing 3
  // there gives the copy the key 3 without touching the template.
  WriteUnaligned16(Comparison + 4, 3);
  SPECIAL_CONTROL_RECORD *Record = nullptr;
  EXPECT_EQ(GetSpecialControlKey(&Row, &Record), 3);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Kind, SPECIAL_KIND_BOOT_OPTIONS);
}

// The comparison behind a NOT, and the first value of a list.
struct KeyCase {
  // Key is the compared value the engine must find, wherever the condition places it.
  const char *Name;
  std::function<void(B &)> Condition;
  UINT16 Key;
};
class SpecialKeyTest : public SpecialItemsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SpecialKeyTest, FindsTheKey) {
  B Ifr;
  Ifr.FormSet(kVendorGuid, 2, 3)
      .VarStore(gBootManagerGuid, kCountVarStore, 2, "BootManager")
      .VarStore(gEfiGlobalVariableGuid, kOrderVarStore, 8, "BootOrder")
      .Form(1, 4);
  Ifr.Numeric({30, 31, kCountQuestion, kCountVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1).End();
  Ifr.SuppressIf();
  GetParam().Condition(Ifr);
  Ifr.OneOf({kPrompt, kHelp, kRowQuestion, kOrderVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1)
      .Option(kTemplateText, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0)
      .End();
  Ifr.End().End().End();
  Install(Ifr);
  CONTROL_RECORD Row = RowControl();
  SPECIAL_CONTROL_RECORD *Record = nullptr;
  EXPECT_EQ(GetSpecialControlKey(&Row, &Record), GetParam().Key);
  // The variable output is optional, so null is passed for it here.
  EXPECT_NE(FindSpecialControlCondition(&Row, nullptr), nullptr);
}

// A NOT behind the comparison does not change the key. For the list the first value counts, 9, and
// not the smallest, 2.
INSTANTIATE_TEST_SUITE_P(
    Conditions, SpecialKeyTest,
    ::testing::Values(KeyCase{"NotEqIdVal", [](B &I) { I.EqIdVal(kCountQuestion, 7).Not(); }, 7},
                      KeyCase{"EqIdValList", [](B &I) { I.EqIdValList(kCountQuestion, {9, 4, 2}); }, 9}),
    [](const ::testing::TestParamInfo<KeyCase> &Info) { return std::string(Info.param.Name); });

//
// The text menu's rows.
//
TEST_F(SpecialItemsTest, ATemplateBecomesOneRowPerBootEntryEachWithItsPositionAndSlot) {
  Install(RowForm());
  // The count is a little-endian 16-bit value, so 4, 0 means four boot entries and four rows.
  Store(u"BootManager", gBootManagerGuid, {4, 0});
  // The cache is loaded again after storing, so the expansion works with the new count.
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  CONTROL_RECORD *Template = GetPageControl(GetPageRecord(0), 1);
  SPECIAL_CONTROL_RECORD *Record = nullptr;
  ASSERT_EQ(GetSpecialControlKey(Template, &Record), SPECIAL_TEMPLATE_KEY);
  const UINT64 TemplateOpcode = Template->Opcode;
  // Set beforehand so that the check after the call shows the expansion leaves the flag cleared.
  gValueWritten = TRUE;
  SPECIAL_ROW Rows[8];
  UINTN Count = ExpandSpecialControl(Template, Record, Rows, 8);
  ASSERT_EQ(Count, 4u);
  EXPECT_FALSE(gValueWritten);
  EXPECT_EQ(Template->Opcode, TemplateOpcode);
  for (UINT16 Position = 0; Position < Count; Position++) {
    CONTROL_RECORD *Row = Rows[Position].Control;
    SPECIAL_CONTROL_RECORD *RowRecord = nullptr;
    // Each copy has its position written over the template key, so the rows read back as 0, 1, 2
    // and 3.
    EXPECT_EQ(GetSpecialControlKey(Row, &RowRecord), Position);
    const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Row->Opcode));
    // The boot order is an array of 16-bit numbers, so the row at position n stores at byte 2 x n;
    // the last row, 3, is at 6.
    EXPECT_EQ(ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO), 2 * Position);
    std::vector<UINT8> Defaults(5, 0x01);
    Defaults[Position] = 0x11;
    EXPECT_EQ(OptionsOf(*Row).Flags, Defaults);
  }
  // Room for two: two rows.
  SPECIAL_ROW Fewer[2];
  // The array's size limits the expansion: four entries exist, two rows are made and nothing is
  // written behind the second.
  EXPECT_EQ(ExpandSpecialControl(Template, Record, Fewer, 2), 2u);
  for (SPECIAL_ROW &Row : Fewer) {
    FreeSpecialRow(&Row);
  }
  for (UINTN K = 0; K < Count; K++) {
    FreeSpecialRow(&Rows[K]);
  }
  // Freed with the rows: nothing of the copies is left to the test.
  Copies.clear();
}

// The lists do not show hidden options: the row of the place that holds
// one is left out, the rows after it are numbered on without it, and no
// row offers it as a value.
TEST_F(SpecialItemsTest, TheRowOfAHiddenOptionIsLeftOutAndNoRowOffersIt) {
  Install(RowForm());
  // This hides the option at place 1. The stored count stays at 4, so only the attribute can make
  // the row disappear.
  Boot.Records[1].Attributes |= LOAD_OPTION_HIDDEN;
  Store(u"BootManager", gBootManagerGuid, {4, 0});
  Store(u"BootOrder", gEfiGlobalVariableGuid, {1, 0, 2, 0, 3, 0, 4, 0});
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  CONTROL_RECORD *Template = GetPageControl(GetPageRecord(0), 1);
  SPECIAL_CONTROL_RECORD *Record = nullptr;
  ASSERT_EQ(GetSpecialControlKey(Template, &Record), SPECIAL_TEMPLATE_KEY);
  SPECIAL_ROW Rows[8];
  UINTN Count = ExpandSpecialControl(Template, Record, Rows, 8);
  ASSERT_EQ(Count, 3u);
  // Keys and storage slots keep the place in the full order: the second row shown has key 2 and
  // stores at byte 4. Only the displayed number closes the gap.
  const UINT16 Places[] = {0, 2, 3};
  // Each row marks the option of its own place. For place 2 that is option 3, which is second in
  // the list once option 2 is gone.
  const std::vector<UINT8> Flags[] = {{0x11, 0x01, 0x01, 0x01}, {0x01, 0x11, 0x01, 0x01}, {0x01, 0x01, 0x11, 0x01}};
  for (UINTN K = 0; K < Count; K++) {
    SCOPED_TRACE(K);
    CONTROL_RECORD *Row = Rows[K].Control;
    EXPECT_EQ(Rows[K].Number, K + 1);
    SPECIAL_CONTROL_RECORD *RowRecord = nullptr;
    EXPECT_EQ(GetSpecialControlKey(Row, &RowRecord), Places[K]);
    const UINT8 *Question = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Row->Opcode));
    EXPECT_EQ(ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO), 2 * Places[K]);
    Built Options = OptionsOf(*Row);
    EXPECT_EQ(Options.Values, (std::vector<UINT16>{1, 3, 4, 0xFFFF}));
    EXPECT_EQ(Options.Flags, Flags[K]);
  }
  for (UINTN K = 0; K < Count; K++) {
    FreeSpecialRow(&Rows[K]);
  }
  // OptionsOf noted the rows' buffers, and FreeSpecialRow has released them, so the list is
  // emptied before TearDown would free them again.
  Copies.clear();
}

// A boot row that acts on its entry: a disabled or hidden entry has none.
TEST_F(SpecialItemsTest, ABootRowOfADisabledOrHiddenEntryIsLeftOut) {
  B Ifr;
  Ifr.FormSet(kVendorGuid, 2, 3).VarStore(gBootManagerGuid, kCountVarStore, 2, "BootManager").Form(1, 4);
  Ifr.Numeric({30, 31, kCountQuestion, kCountVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1).End();
  Ifr.SuppressIf().EqIdVal(kCountQuestion, SPECIAL_TEMPLATE_KEY);
  Ifr.Ref({kPrompt, kHelp, kRowQuestion, 0, 0, 0}, 1);
  Ifr.End().End().End();
  Install(Ifr);
  CONTROL_RECORD *Template = GetPageControl(GetPageRecord(0), 1);
  // Install looks for a one-of question, which this form does not have, so the template's opcode
  // is set by hand to the REF.
  Template->Opcode = reinterpret_cast<UINTN>(Find(EFI_IFR_REF_OP));
  Template->ControlType = CONTROL_TYPE_REF;
  Template->VariableIndex = 0;
  // Clearing the attributes removes LOAD_OPTION_ACTIVE, which disables entry 1; entry 2 stays
  // active but becomes hidden. Only places 0 and 3 are left.
  Boot.Records[1].Attributes = 0;
  Boot.Records[2].Attributes |= LOAD_OPTION_HIDDEN;
  Store(u"BootManager", gBootManagerGuid, {4, 0});
  Store(u"BootOrder", gEfiGlobalVariableGuid, {1, 0, 2, 0, 3, 0, 4, 0});
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  SPECIAL_CONTROL_RECORD *Record = nullptr;
  ASSERT_EQ(GetSpecialControlKey(Template, &Record), SPECIAL_TEMPLATE_KEY);
  SPECIAL_ROW Rows[8];
  UINTN Count = ExpandSpecialControl(Template, Record, Rows, 8);
  ASSERT_EQ(Count, 2u);
  // Position keeps the place in the boot order, so the second row says 3 even though it is the
  // second one shown.
  EXPECT_EQ(Rows[0].Position, 0);
  EXPECT_EQ(Rows[1].Position, 3);
  for (UINTN K = 0; K < Count; K++) {
    FreeSpecialRow(&Rows[K]);
  }
  Copies.clear();
}

struct PromptCase {
  std::u16string Format;
  UINTN Number;
  std::u16string Expected;
};
class RowPromptTest : public EngineTest, public ::testing::WithParamInterface<PromptCase> {};

// The prompt is another driver's text: a string or pointer conversion in
// it is printed as written, never given an argument.
TEST_P(RowPromptTest, HonoursOnlyOneNumericConversion) {
  // The number is the only argument on offer, so no more than one conversion may use it. The
  // returned text belongs to the caller, who frees it with FreePool.
  CHAR16 *Text = FormatRowPrompt(reinterpret_cast<const CHAR16 *>(GetParam().Format.c_str()), GetParam().Number);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Text)), GetParam().Expected);
  FreePool(Text);
}

// Width, padding, base and a length prefix are honoured: 3 with %02u gives 03, and 255 with %lX
// gives FF. After the first numeric conversion a second %d stays as text, and so do %s, %a, %p, %%
// and a lone percent sign at the end.
INSTANTIATE_TEST_SUITE_P(Prompts, RowPromptTest,
                         ::testing::Values(PromptCase{u"Boot Option #%d", 1, u"Boot Option #1"},
                                           PromptCase{u"Priority #%02u", 3, u"Priority #03"},
                                           PromptCase{u"Slot %x", 255, u"Slot ff"},
                                           PromptCase{u"Slot %lX", 255, u"Slot FF"},
                                           PromptCase{u"%s and %d", 2, u"%s and 2"},
                                           PromptCase{u"%a %p %d %d", 7, u"%a %p 7 %d"},
                                           PromptCase{u"100%% #%d", 4, u"100%% #4"},
                                           PromptCase{u"No number", 9, u"No number"},
                                           PromptCase{u"Trailing %", 9, u"Trailing %"}));

}  // namespace
}  // namespace engine::testing
