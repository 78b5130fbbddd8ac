// A page of parsed controls over builder-made IFR: the HII database and
// strings on the machine, a forms package list registered for the page's
// HII handle (its forms package also registered as the records' IFR), and
// a variable "Alpha" (8 bytes) whose bytes the questions hold, and three
// rules.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/drivers/UnicodeCollation.h"
#include "tests/engine/EngineTestSupport.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/ifr/IfrBuilder.h"

namespace engine::testing {

inline constexpr EFI_GUID kFormsListGuid = {
    0x4C2A9E51, 0x7B13, 0x4F60, {0x8D, 0x2E, 0x91, 0x0A, 0x5C, 0x37, 0xE4, 0x6B}};
inline constexpr EFI_GUID kAlphaGuid = {0x6E0B3D27, 0x1A4C, 0x4B85, {0x9F, 0x63, 0x2D, 0x7E, 0xC1, 0x08, 0x54, 0xA9}};

constexpr UINT32 kAlphaIndex = 47;
constexpr UINT16 kAlphaVarStore = 1;

// Question ids of the page and where their values sit in "Alpha".
constexpr UINT16 kByteQuestion = 1;   // one-of, 1 byte at 0
constexpr UINT16 kWordQuestion = 2;   // numeric, 4 bytes at 4
constexpr UINT16 kOtherQuestion = 3;  // numeric, 2 bytes at 2

class IfrPageTest : public EngineTest {
 protected:
  // Strings of the formset's package.
  std::vector<std::pair<EFI_STRING_ID, std::u16string>> Strings = {
      {1, u"English"}, {10, u"abc"}, {11, u"b"}, {12, u"x"}, {13, u"a, b, c"}, {14, u", "},
      {15, u"0x1F"},   {16, u"31"},  {17, u"True"}, {18, u"true"}, {19, u"false"}, {20, u"Hello"},
      {21, u"ABC"},    {22, u"az"},  {23, u"0123456789ABCDEF0"}, {24, u"*ell*"}, {26, u"0x123456789ABCDEF01"}};

  void SetUp() override {
    VARIABLE_RECORD Alpha = Var(u"Alpha", kAlphaGuid, 8);
    Alpha.VarStoreId = kAlphaVarStore;
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(StringService.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(Collation.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    setupdata::SetupDataBuilder Builder = MinimalSetupDataWithPage(Alpha);
    LoadSetupData(Builder);
    UseLanguages({"en-US"});
    Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
  }
  void TearDown() override {
    FreeExpressionState();
    IfrFreePackageRanges();
  }

  // Setup data with one page of four controls: the filler record, two
  // questions and a rule.
  static setupdata::SetupDataBuilder MinimalSetupDataWithPage(const VARIABLE_RECORD &Alpha) {
    setupdata::SetupDataBuilder Builder;
    Builder.setRootFormset(kVendorGuid).setTitle(3, 4);
    for (const VARIABLE_RECORD &Record : VariableTable({{kAlphaIndex, Alpha}})) {
      Builder.addVariable(Record);
    }
    Builder.addFormset(kVendorGuid);
    std::vector<uint32_t> Offsets;
    Offsets.push_back(Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {})));
    for (int K = 0; K < 6; K++) {
      Offsets.push_back(Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_NUMERIC, kAlphaIndex, {}, {})));
    }
    Builder.addPage(setupdata::SetupDataBuilder::Page(0, 0, {Offsets.begin() + 1, Offsets.end()}));
    return Builder;
  }

  // Registers the forms package with the strings and points the page's
  // records at the questions' opcodes (found by their question ids) and
  // the rules (found by their ids).
  void Install(const ifrbuild::IfrBuilder &Ifr) {
    Forms = Ifr.FormsPackage();
    hiibuild::StringPackageBuilder Package("en-US", 1);
    for (const auto &[Id, Text] : Strings) {
      Package.Add(Id, Text);
    }
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kFormsListGuid).Add(Forms).Add(Package.Build()).Build();
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr,
                                           &Handle),
              EFI_SUCCESS);
    ASSERT_EQ(IfrAddPackageRange(Forms.data(), Forms.size()), EFI_SUCCESS);
    PAGE_RECORD *Page = GetPageRecord(0);
    ASSERT_NE(Page, nullptr);
    ASSERT_NE(GetVariableRecord(kAlphaIndex), nullptr);
    Page->HiiHandle = HandleValue();
    GetVariableRecord(kAlphaIndex)->HiiHandle = HandleValue();
    UINT32 Next = 0;
    for (size_t Offset = 4; Offset + 2 <= Forms.size() && Next < Page->ControlCount;) {
      UINT8 *Op = Forms.data() + Offset;
      size_t Length = Op[1] & 0x7F;
      if (Length < 2) {
        break;
      }
      bool Question = Op[0] == EFI_IFR_ONE_OF_OP || Op[0] == EFI_IFR_NUMERIC_OP || Op[0] == EFI_IFR_STRING_OP ||
                      Op[0] == EFI_IFR_CHECKBOX_OP || Op[0] == EFI_IFR_ORDERED_LIST_OP;
      if (Question || Op[0] == EFI_IFR_RULE_OP) {
        CONTROL_RECORD *Control = GetPageControl(Page, Next++);
        ASSERT_NE(Control, nullptr) << Next;
        Control->HiiHandle = HandleValue();
        Control->Flags = CONTROL_FLAG_PARSED;
        Control->PageId = 0;
        if (Question) {
          Control->Opcode = reinterpret_cast<UINTN>(Op);
          Control->QuestionId = ReadUnaligned16(Op + 6);
          Control->ControlType = Op[0] == EFI_IFR_ONE_OF_OP ? CONTROL_TYPE_ONE_OF
                                 : Op[0] == EFI_IFR_STRING_OP ? CONTROL_TYPE_STRING
                                 : Op[0] == EFI_IFR_CHECKBOX_OP ? CONTROL_TYPE_CHECKBOX
                                 : Op[0] == EFI_IFR_ORDERED_LIST_OP ? CONTROL_TYPE_ORDERED_LIST
                                                                    : CONTROL_TYPE_NUMERIC;
        } else {
          Control->Opcode = 0;
          Control->QuestionId = Op[2];
          Control->ControlType = CONTROL_TYPE_RULE;
          Control->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Op + 3));
        }
      }
      Offset += Length;
    }
    for (; Next < Page->ControlCount; Next++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Next);
      ASSERT_NE(Control, nullptr) << Next;
      Control->QuestionId = 0xFFF0;
      Control->Opcode = 0;
    }
    Store(u"Alpha", kAlphaGuid, AlphaBytes);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }

  UINT64 HandleValue() const { return reinterpret_cast<UINT64>(Handle); }

  // The address of the first opcode with this byte after the 4-byte
  // package header, counting from Skip matches.
  const UINT8 *FindOpcode(UINT8 Op, int Skip = 0) const {
    for (size_t Offset = 4; Offset + 2 <= Forms.size();) {
      size_t Length = Forms[Offset + 1] & 0x7F;
      if (Length < 2) {
        break;
      }
      if (Forms[Offset] == Op && Skip-- == 0) {
        return Forms.data() + Offset;
      }
      Offset += Length;
    }
    return nullptr;
  }

  // A control of the page whose condition is the opcode.
  CONTROL_RECORD ControlFor(const UINT8 *Condition, UINT16 QuestionId = kByteQuestion) const {
    CONTROL_RECORD Control = {};
    Control.HiiHandle = HandleValue();
    Control.PageId = 0;
    Control.QuestionId = QuestionId;
    Control.Flags = CONTROL_FLAG_PARSED;
    Control.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Condition));
    return Control;
  }

  std::u16string Text(EFI_STRING_ID Id) {
    CHAR16 *T = GetHiiString(Handle, Id, nullptr);
    std::u16string Out = T != nullptr ? std::u16string(reinterpret_cast<const char16_t *>(T)) : u"<none>";
    FreePool(T);
    return Out;
  }

  // The questions the page always has, then a forms package ending.
  static ifrbuild::IfrBuilder QuestionsForm() {
    ifrbuild::IfrBuilder Ifr;
    Ifr.FormSet(kVendorGuid, 2, 3).VarStore(kAlphaGuid, kAlphaVarStore, 8, "Alpha").Form(1, 4);
    Ifr.OneOf({5, 6, kByteQuestion, kAlphaVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
        .Option(7, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
        .End();
    Ifr.Numeric({5, 6, kWordQuestion, kAlphaVarStore, 4, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1)
        .End();
    Ifr.Numeric({5, 6, kOtherQuestion, kAlphaVarStore, 2, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1).End();
    // Rule 7 is 5; rule 8 refers to itself; rule 9 to rule 8.
    Ifr.Rule(7).Uint8(5).End().Rule(8).RuleRef(8).End().Rule(9).RuleRef(8).End();
    return Ifr;
  }

  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &StringService = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(StringService);
  sim::UnicodeCollation &Collation = M.OwnForBoot<sim::UnicodeCollation>(M);
  EFI_HII_HANDLE Handle = nullptr;
  std::vector<UINT8> Forms;
  // Question 1 = 3, question 3 = 0x0403 (bytes 2-3), question 2 = 0x00010003.
  Bytes AlphaBytes = {3, 0, 3, 4, 3, 0, 1, 0};
};

}  // namespace engine::testing
