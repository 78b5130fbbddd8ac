// Fuzz target of the IFR expression evaluator: any bytes as the IFR of a
// forms package. At every opcode the walk reaches, the bytes are evaluated
// as a condition and as a value expression, and the question helpers walk
// them; the rules and error conditions found in them become records of a
// page whose questions hold fixed values. The input is copied to an
// allocation of its exact size, so that a read past it shows under
// AddressSanitizer; an evaluation that claims more bytes than the input
// holds aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/drivers/UnicodeCollation.h"
#include "sim/services/VariableStore.h"
#include "tests/fuzz/IfrExpressionFuzz.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/setupdata/SetupDataBuilder.h"

namespace {

using namespace ifrfuzz;

// The file name ties two things together in LoadSetup: the firmware file that holds the setup data
// and the file path of the loaded image. Both must use the same GUID.
constexpr EFI_GUID kDriverFileGuid = {0x5A0C9E37, 0x2B61, 0x4D84, {0x9E, 0x15, 0x7C, 0x3A, 0xD0, 0x48, 0x6F, 0x21}};
constexpr EFI_GUID kFlashGuid = {0x1D4E8B63, 0x70A2, 0x4C5F, {0xB3, 0x9D, 0x52, 0x0E, 0x81, 0xC7, 0x34, 0x6A}};
constexpr EFI_GUID kListGuid = {0x38F15C02, 0x9D4B, 0x4E76, {0x81, 0x2A, 0xC5, 0x6E, 0x03, 0x9B, 0x47, 0xD8}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The page's records, in this order: the questions, one error-condition
// record (whose owner is the string question before it), then the rules.
constexpr UINT32 kQuestionRecords = 4;
// Equal to kQuestionRecords because records count from 0: questions take 0 to 3, the error
// condition 4 and the rules 5 to 8.
constexpr UINT32 kErrorRecord = 4;
constexpr UINT32 kFirstRule = 5;
constexpr UINT32 kRuleRecords = 4;
// 5 + 4 = 9. Build adds this many controls and gives up if the parsed page reports another count,
// so the fixed positions used later stay within the page.
constexpr UINT32 kPageRecords = kFirstRule + kRuleRecords;

// The machine and the engine's tables, made once and kept: the target
// runs millions of times in one process.
struct World {
  // Must stay the first member: members initialise in declaration order, and the services below
  // are made from it, the strings from the database and the font from the strings.
  sim::Machine M;
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  sim::UnicodeCollation &Collation = M.OwnForBoot<sim::UnicodeCollation>(M);
  sim::FirmwareVolumeContents Flash;
  // Loaded.FilePath points into this buffer, so it must not be resized once LoadSetup has filled
  // it.
  std::vector<UINT8> FilePath;
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  EFI_HANDLE ImageHandle = nullptr;
  std::vector<UINT8> Questions;  // the forms package the question records point into
  EFI_HII_HANDLE Handle = nullptr;
  CHAR8 Code[6] = {'e', 'n', '-', 'U', 'S', 0};
  CHAR16 UnicodeCode[6] = {u'e', u'n', u'-', u'U', u'S', 0};
  // Holds pointers to the two arrays above, and gSetupTables points at this entry, so a World has
  // to stay at the address where it was built.
  LANGUAGE_ENTRY Language = {Code, UnicodeCode, nullptr, 0};
  bool Ready = false;

  World() { Ready = Build(); }

  // Runs in dependency order: protocols, setup data, strings and questions, page records, and last
  // the variable and its cache. False at the first step that fails, which leaves Ready false and
  // makes the target abort.
  bool Build() {
    if (Database.Install() != EFI_SUCCESS || Strings.Install() != EFI_SUCCESS || Font.Install() != EFI_SUCCESS ||
        Collation.Install() != EFI_SUCCESS || LocateHiiProtocols() != EFI_SUCCESS) {
      return false;
    }
    // The store id is set separately below; it is the one the package's questions name as their
    // variable store.
    VARIABLE_RECORD Alpha = setupdata::SetupDataBuilder::Variable(u"Alpha", kAlphaGuid, kNvBsRt, kAlphaSize, 0);
    Alpha.VarStoreId = kAlphaVarStore;
    setupdata::SetupDataBuilder Setup;
    Setup.setRootFormset(kFormsetGuid).setTitle(3, 4);
    // Indexes 0 to 46 get nameless, empty variables, so that Alpha lands at index 47, the
    // kAlphaIndex the controls and probes refer to.
    for (UINT32 Index = 0; Index <= kAlphaIndex; Index++) {
      Setup.addVariable(Index == kAlphaIndex ? Alpha
                                             : setupdata::SetupDataBuilder::Variable(
                                                   u"", EFI_GUID{}, 0, 0,
                                                   VARIABLE_KIND_NEVER_WRITTEN | VARIABLE_KIND_CACHE_ONLY));
    }
    Setup.addFormset(kFormsetGuid);
    std::vector<uint32_t> Controls;
    Setup.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {}));
    // Blank numeric controls; their types, ids and opcodes are filled in below, once the questions
    // package exists. The subtitle above is not collected, so the page does not list it.
    for (UINT32 K = 0; K < kPageRecords; K++) {
      Controls.push_back(Setup.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_NUMERIC, kAlphaIndex, {}, {})));
    }
    Setup.addPage(setupdata::SetupDataBuilder::Page(0, 0, Controls));
    if (!LoadSetup(Setup)) {
      return false;
    }
    gSetupTables.Languages = &Language;
    gSetupTables.LanguageCount = 1;
    M.Variables().Seed(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, {'e', 'n', '-', 'U', 'S', 0});

    // Kept in the member before any address is taken: the range registered below and the question
    // records' opcodes both point into this very buffer.
    Questions = QuestionsPackage();
    hiibuild::StringPackageBuilder Package("en-US", 1);
    for (const auto &[Id, Text] : PackageStrings()) {
      Package.Add(Id, Text);
    }
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kListGuid).Add(Questions).Add(Package.Build()).Build();
    if (gHiiDatabase->NewPackageList(gHiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                     nullptr, &Handle) != EFI_SUCCESS ||
        IfrAddPackageRange(Questions.data(), Questions.size()) != EFI_SUCCESS) {
      return false;
    }
    PAGE_RECORD *Page = GetPageRecord(0);
    VARIABLE_RECORD *Variable = GetVariableRecord(kAlphaIndex);
    if (Page == nullptr || Variable == nullptr || Page->ControlCount != kPageRecords) {
      return false;
    }
    // The handle exists only since NewPackageList. The page, the variable, the page's records and
    // the probes all carry this same one.
    Page->HiiHandle = HandleValue();
    Variable->HiiHandle = HandleValue();
    // The question records, in the order of the package; the string
    // question comes last, so that it owns the error-condition record.
    UINT32 Next = 0;
    // Starts behind the 4-byte package header and needs two readable bytes, opcode and length. It
    // relies on the builder's lengths being nonzero, since the length alone moves the walk on.
    for (size_t Offset = 4; Offset + 2 <= Questions.size() && Next < kQuestionRecords;) {
      UINT8 *Op = Questions.data() + Offset;
      if (IfrIsQuestionOpcode(Op)) {
        CONTROL_RECORD *Control = GetPageControl(Page, Next++);
        Control->HiiHandle = HandleValue();
        Control->Flags = CONTROL_FLAG_PARSED;
        Control->Opcode = reinterpret_cast<UINTN>(Op);
        // Opcodes are packed without padding, so the id may sit at an odd address.
        Control->QuestionId = ReadUnaligned16(Op + IFR_QUESTION_ID);
        Control->ControlType = Op[0] == EFI_IFR_ONE_OF_OP ? CONTROL_TYPE_ONE_OF
                               : Op[0] == EFI_IFR_STRING_OP ? CONTROL_TYPE_STRING
                                                            : CONTROL_TYPE_NUMERIC;
      }
      // The top bit of the length byte opens a scope and is not part of the length: 0x82 advances
      // by 2.
      Offset += Op[1] & EFI_IFR_LENGTH_MASK;
    }
    // With fewer questions, some records would keep their blank state and the string question
    // would not stand right before the error condition.
    if (Next != kQuestionRecords) {
      return false;
    }
    for (UINT32 Position = kErrorRecord; Position < kPageRecords; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      Control->HiiHandle = HandleValue();
      Control->Flags = CONTROL_FLAG_PARSED;
      Control->Opcode = 0;
      Control->Condition = 0;
      // Rule ids are read from a single byte, so 0xFFF0 can match none of them: a record with this
      // id stands for no rule.
      Control->QuestionId = 0xFFF0;
      Control->ControlType = Position == kErrorRecord ? CONTROL_TYPE_INCONSISTENT_IF : CONTROL_TYPE_RULE;
    }
    // Replaces the id the loop has just set. AttachRecords leaves this one alone, so it holds for
    // the whole process.
    GetPageControl(Page, kErrorRecord)->QuestionId = kThisQuestion;
    // Stored before the reload so that the cache picks it up. Little-endian, the bytes give 3 for
    // the byte question, 0x0403 for the short one, 0x10003 for the word one and "abc" for the
    // string, the values the seed expressions compare with.
    M.Variables().Seed(u"Alpha", kAlphaGuid, kNvBsRt, AlphaBytes());
    return ReloadVariableCache(nullptr) == EFI_SUCCESS;
  }

  // The driver's firmware file holds the setup data, as at driver entry.
  bool LoadSetup(const setupdata::SetupDataBuilder &Setup) {
    Flash.Name = kFlashGuid;
    Flash.Files.push_back({kDriverFileGuid, {{sim::kSectionFreeformSubtypeGuid, Setup.buildSection()}}});
    sim::FirmwareVolume &Volume = M.OwnForBoot<sim::FirmwareVolume>(M, Flash);
    if (Volume.Install() != EFI_SUCCESS) {
      return false;
    }
    FilePath = sim::DevicePathBuilder().FirmwareFile(kDriverFileGuid).Build();
    Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Loaded.DeviceHandle = Volume.Handle();
    Loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data());
    // The order matters: the null ImageHandle becomes a new handle here, FindSetupData then starts
    // from that handle, and the header is parsed last.
    return M.Protocols().InstallProtocolInterface(&ImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  &Loaded) == EFI_SUCCESS &&
           FindSetupData(ImageHandle) == EFI_SUCCESS && ParseSetupDataHeader() != nullptr;
  }

  UINT64 HandleValue() const { return reinterpret_cast<UINT64>(Handle); }
};

// The machine is built on the first call, so only the first input pays for it.
World &TheWorld() {
  // Never destroyed: the engine's globals point into its pool.
  static World *Instance = new World;
  return *Instance;
}

// A control outside the page's records, bound to Alpha. It only borrows the two pointers; a null
// one is stored as 0.
CONTROL_RECORD Probe(const World &W, const UINT8 *Condition, const UINT8 *Opcode, UINT16 QuestionId) {
  CONTROL_RECORD Control = {};
  Control.HiiHandle = W.HandleValue();
  Control.PageId = 0;
  Control.QuestionId = QuestionId;
  Control.Flags = CONTROL_FLAG_PARSED;
  Control.VariableIndex = kAlphaIndex;
  Control.ControlType = CONTROL_TYPE_ONE_OF;
  Control.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Condition));
  Control.Opcode = reinterpret_cast<UINTN>(Opcode);
  return Control;
}

// Points the rule and error-condition records at the input's first RULE
// and INCONSISTENT_IF opcodes; NULL input clears them.
void AttachRecords(const UINT8 *Input, size_t Size) {
  // Old state is cleared first, so nothing of an earlier input survives when this one has fewer
  // rules or no error condition.
  PAGE_RECORD *Page = GetPageRecord(0);
  UINT32 Rules = 0;
  for (UINT32 Position = kErrorRecord; Position < kPageRecords; Position++) {
    GetPageControl(Page, Position)->Condition = 0;
    if (Position != kErrorRecord) {
      GetPageControl(Page, Position)->QuestionId = 0xFFF0;
    }
  }
  IFR_CURSOR Cursor = {Input, Input + Size};
  // The cursor's zero length ends the walk; the step limit also ends it should the cursor ever
  // stop advancing.
  for (size_t Steps = 0; Input != nullptr && IfrCursorLength(&Cursor) != 0 && Steps <= Size; Steps++) {
    const UINT8 *Op = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    // The third byte is the rule's id, hence the length of at least 3. For the bytes RULE, 0x83, 1
    // the id is 1 and the expression starts at the fourth byte. Rules after the fourth are
    // ignored.
    if (Op[0] == EFI_IFR_RULE_OP && Length >= 3 && Rules < kRuleRecords) {
      CONTROL_RECORD *Rule = GetPageControl(Page, kFirstRule + Rules++);
      Rule->QuestionId = Op[2];
      Rule->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Op + 3));
    } else if (Op[0] == EFI_IFR_INCONSISTENT_IF_OP && GetPageControl(Page, kErrorRecord)->Condition == 0) {
      // Unlike a rule, whose condition starts behind its header, this one points at the opcode
      // itself. The zero test above keeps the first one found.
      GetPageControl(Page, kErrorRecord)->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Op));
    }
    IfrCursorNext(&Cursor);
  }
}

// Aborts rather than asserts, so the check also holds in builds with NDEBUG.
void Check(bool Holds) {
  if (!Holds) {
    std::abort();
  }
}

// Everything that reads the IFR at one opcode of the input.
void EvaluateAt(const World &W, const UINT8 *First, const UINT8 *Op, const UINT8 *End) {
  UINTN Left = static_cast<UINTN>(End - Op);
  // Once as a question that has a page record and once under the id that only the error-condition
  // record carries.
  for (UINT16 QuestionId : {kByteQuestion, kThisQuestion}) {
    CONTROL_RECORD Control = Probe(W, Op, nullptr, QuestionId);
    EXPRESSION_VALUE Result;
    // Starts at 0 so that the check below is well defined even if the evaluation returns without
    // setting it. Statuses and results are ignored: an input fails only by a crash, a sanitizer
    // report or Check.
    UINTN Consumed = 0;
    EvaluateExpression(&Control, &Result, &Consumed);
    Check(Consumed <= Left);
    EvaluateValueExpression(Op, &Control, &Result);
    GetControlCondition(&Control);
  }
  Check(GetConditionLength(Op) <= Left);

  // The roles differ from the loop above: here the condition is the start of the input and Op is
  // the question's own opcode.
  CONTROL_RECORD Question = Probe(W, First, Op, kByteQuestion);
  GetConditionVariableIndex(&Question);
  IfrGetSuppressIfValue(First, Op);
  GetCheckboxControlType(Op);
  if (IfrIsQuestionOpcode(Op)) {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STRING_ID *Ids = nullptr;
    UINT64 *Values = nullptr;
    UINTN Count = 0;
    BOOLEAN HasCallback = FALSE;
    UINT16 QuestionId = 0;
    // On success the two arrays belong to the caller and are freed here, or a long run would pile
    // them up.
    if (IfrGetOptionList(&Question, &Handle, &Ids, &Values, &Count, &HasCallback, &QuestionId) == EFI_SUCCESS) {
      FreePool(Ids);
      FreePool(Values);
    }
    UINT8 SizeCode = 0;
    UINTN Width = 0;
    IfrGetOptionWidth(&Question, &SizeCode, &Width);
  }
  // The accessors trust the declared length, which the cursor has checked.
  IfrGetHelpToken(Op);
  IfrGetPromptToken(Op);
  IfrGetTitleToken(Op);
  IfrGetMinimum(Op);
  IfrGetMaximum(Op);
  IfrGetStep(Op);
  IfrGetWidth(Op);
  IfrGetVarOffset(Op, W.HandleValue());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  World &W = TheWorld();
  // Without this, a broken setup would look like a run in which no input fails.
  if (!W.Ready) {
    std::abort();
  }
  if (Size == 0) {
    return 0;
  }
  UINT8 *Input = static_cast<UINT8 *>(std::malloc(Size));
  if (Input == nullptr) {
    return 0;
  }
  std::copy(Data, Data + Size, Input);
  // Input that is not accepted as a package range is never evaluated. The range has to be known
  // before the records are pointed into it.
  if (IfrAddPackageRange(Input, Size) == EFI_SUCCESS) {
    AttachRecords(Input, Size);
    IFR_CURSOR Cursor = {Input, Input + Size};
    for (size_t Steps = 0; IfrCursorLength(&Cursor) != 0 && Steps <= Size; Steps++) {
      EvaluateAt(W, Input, Cursor.Position, Cursor.End);
      IfrCursorNext(&Cursor);
    }
    // Undone before the free: the records and the range list outlive this call and would otherwise
    // keep addresses of released memory, which a later input may be given again.
    AttachRecords(nullptr, 0);
    IfrRemovePackageRange(Input);
  }
  std::free(Input);
  return 0;
}
