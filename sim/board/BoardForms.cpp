/*
 * Builds the board's formsets as HII package lists and hands them to forms drivers. A FormWriter
 * collects strings, IFR opcodes and the bytes of the buffer varstores side by side, so that a
 * question's standard default can land in both the IFR and the starting contents. The Write
 * functions append forms to one shared writer in call order; a Build function declares its
 * varstores before the forms, then Finish packs the result. BoardForms makes one driver per
 * formset and copies the starting contents into its storages, and Install brings the drivers up.
 */
#include "sim/board/BoardForms.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/Guid/GlobalVariable.h"
#include "sim/DevicePathBuilder.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/ifr/IfrBuilder.h"

namespace sim {

namespace {

using ifrbuild::IfrBuilder;
using ifrbuild::Question;

// The IFR size codes 0, 1 and 2 for 1, 2 and 4 bytes; FormWriter gets the width as 1 << Size.
constexpr UINT8 kSize1 = ifrbuild::EFI_IFR_NUMERIC_SIZE_1;
constexpr UINT8 kSize2 = ifrbuild::EFI_IFR_NUMERIC_SIZE_2;
constexpr UINT8 kSize4 = ifrbuild::EFI_IFR_NUMERIC_SIZE_4;
constexpr UINT8 kReadOnly = EFI_IFR_FLAG_READ_ONLY;
constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;
constexpr UINT8 kResetRequired = EFI_IFR_FLAG_RESET_REQUIRED;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The engine's count of boot options: its first 16 bits.
constexpr EFI_GUID kBootManagerGuid = {0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};
// The engine's count of driver options.
constexpr EFI_GUID kDriverManagerGuid = {0xC0B4FB05, 0x15E5, 0x4588, {0x9F, 0xE9, 0xB3, 0xD3, 0x9C, 0x06, 0x77, 0x15}};
// The engine's count of boot entries.
constexpr EFI_GUID kBootNowCountGuid = {0x052E6EB0, 0xF240, 0x42C5, {0x83, 0x09, 0x45, 0x87, 0x45, 0x45, 0xC6, 0xB4}};
// "LegacyDev", "LegacyGroup" and "LegacyDevOrder".
constexpr EFI_GUID kLegacyDevOrderGuid = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
// What setup compares a row template's condition with.
constexpr UINT16 kSpecialTemplateKey = 0xFFFF;

// One option of a one-of. The flags tell which default class it serves; 0 serves none.
struct Choice {
  const char16_t *Text;
  UINT64 Value;
  UINT8 Flags = 0;  // EFI_IFR_OPTION_DEFAULT, EFI_IFR_OPTION_DEFAULT_MFG
};

// Writes one formset: the IFR, its en-US strings, and the starting
// contents of its buffer varstores as the questions' standard defaults
// give them.
class FormWriter {
 public:
  // "English" must be the first string, as it has to get id 1, the id m_strings is constructed
  // with.
  FormWriter() { Str(u"English"); }

  // Gives a text its id, adding it on first use; equal texts share one id. Ids start at 1, which
  // leaves 0 free to mean no string.
  EFI_STRING_ID Str(const std::u16string &Text) {
    auto Found = m_ids.find(Text);
    if (Found != m_ids.end()) {
      return Found->second;
    }
    EFI_STRING_ID Id = m_next++;
    m_strings.Add(Id, Text);
    m_ids[Text] = Id;
    return Id;
  }

  // Call this before writing questions of the varstore: Store drops values for an id that is not
  // in m_defaults, and later questions overwrite the bytes given here.
  void AddBuffer(UINT16 Id, std::vector<uint8_t> Contents) { m_defaults[Id] = std::move(Contents); }

  // Fills the header that the question opcodes share and registers both texts. Info is a byte
  // offset in a buffer or EFI varstore but a string id, the value's name, in the name/value
  // varstore.
  Question Q(UINT16 Qid, UINT16 Varstore, UINT16 Info, const std::u16string &Prompt, const std::u16string &Help,
             UINT8 Flags = 0) {
    Question R;
    R.Prompt = Str(Prompt);
    R.Help = Str(Help);
    R.QuestionId = Qid;
    R.VarStoreId = Varstore;
    R.VarStoreInfo = Info;
    R.Flags = Flags;
    return R;
  }

  // A buffer-varstore one-of at its field's question id; the option
  // flagged EFI_IFR_OPTION_DEFAULT is the starting value.
  void OneOf(UINT16 Varstore, UINT16 Offset, const std::u16string &Prompt, const std::u16string &Help,
             std::initializer_list<Choice> Choices, UINT8 Flags = 0, UINT8 Size = kSize1,
             const std::function<void()> &Inside = nullptr) {
    // The id comes from varstore and offset, so a condition elsewhere can compute it again with
    // BoardQuestionId.
    OneOfQuestion(Q(BoardQuestionId(Varstore, Offset), Varstore, Offset, Prompt, Help, Flags), Choices, Size,
                  Inside);
  }
  void OneOfQuestion(const Question &Question, std::initializer_list<Choice> Choices, UINT8 Size = kSize1,
                     const std::function<void()> &Inside = nullptr) {
    // The range is taken from the choices: values 0, 5 and 6 give 0 to 6. An empty list would
    // leave Min above Max.
    UINT64 Min = ~0ull;
    UINT64 Max = 0;
    for (const Choice &C : Choices) {
      Min = C.Value < Min ? C.Value : Min;
      Max = C.Value > Max ? C.Value : Max;
    }
    Ifr.OneOf(Question, Size, Min, Max, 0);
    for (const Choice &C : Choices) {
      Ifr.Option(Str(C.Text), C.Flags, Size, C.Value);
      // The standard default alone reaches the starting contents; a choice flagged just for
      // manufacturing does not. Without a flagged choice the buffer keeps its bytes.
      if ((C.Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
        Store(Question.VarStoreId, Question.VarStoreInfo, C.Value, static_cast<size_t>(1) << Size);
      }
    }
    // Inside adds opcodes that belong in the question's scope, so it must run before End closes
    // it.
    if (Inside) {
      Inside();
    }
    Ifr.End();
  }

  void Numeric(UINT16 Varstore, UINT16 Offset, const std::u16string &Prompt, const std::u16string &Help, UINT64 Min,
               UINT64 Max, UINT64 Default, UINT8 Flags = 0, UINT8 Size = kSize1,
               const std::function<void()> &Inside = nullptr) {
    NumericQuestion(Q(BoardQuestionId(Varstore, Offset), Varstore, Offset, Prompt, Help, Flags), Min, Max, Default,
                    Size, Inside);
  }
  void NumericQuestion(const Question &Question, UINT64 Min, UINT64 Max, UINT64 Default, UINT8 Size = kSize1,
                       const std::function<void()> &Inside = nullptr) {
    Ifr.Numeric(Question, Size, Min, Max, 1);
    // A numeric has no options to flag, so its default is an opcode of its own; the same value
    // goes to the buffer with a width of 1 << Size bytes.
    Ifr.Default(EFI_HII_DEFAULT_CLASS_STANDARD, Size, Default);
    Store(Question.VarStoreId, Question.VarStoreInfo, Default, static_cast<size_t>(1) << Size);
    if (Inside) {
      Inside();
    }
    Ifr.End();
  }

  void Checkbox(const Question &Question, bool Default) {
    Ifr.Checkbox(Question, Default ? EFI_IFR_CHECKBOX_DEFAULT : 0).End();
    Store(Question.VarStoreId, Question.VarStoreInfo, Default ? 1 : 0, 1);
  }

  void Ref(EFI_FORM_ID Form, const std::u16string &Prompt, const std::u16string &Help) {
    // Links hold no value, hence varstore 0. Their ids are handed out in call order, so a Ref
    // added between others shifts the ids of those after it.
    Ifr.Ref(Q(m_nextRef++, 0, 0, Prompt, Help), Form);
  }

  // The starting bytes of a buffer varstore field.
  void Store(UINT16 Varstore, UINT16 Offset, UINT64 Value, size_t Width) {
    auto Found = m_defaults.find(Varstore);
    if (Found == m_defaults.end()) {
      return;  // not a buffer varstore of the driver
    }
    // Low byte first: 3200 (0x0C80) in 2 bytes becomes 0x80 0x0C. Bytes past the buffer's end are
    // dropped, and from the ninth on they are 0, because a shift of 64 bits or more is undefined.
    for (size_t K = 0; K < Width && Offset + K < Found->second.size(); K++) {
      Found->second[Offset + K] = K < 8 ? static_cast<uint8_t>(Value >> (8 * K)) : 0;
    }
  }
  void StoreBytes(UINT16 Varstore, UINT16 Offset, const std::vector<uint8_t> &Bytes) {
    for (size_t K = 0; K < Bytes.size(); K++) {
      Store(Varstore, static_cast<UINT16>(Offset + K), Bytes[K], 1);
    }
  }

  BoardFormset Finish(const std::string &Label, const EFI_GUID &ListGuid, const EFI_GUID &PathGuid) {
    BoardFormset F;
    F.Label = Label;
    // Packs the forms first, then the strings. The texts must have been registered by now, and the
    // formset's scope closed.
    F.PackageList = hiibuild::PackageListBuilder(ListGuid).Add(Ifr.FormsPackage()).Add(m_strings.Build()).Build();
    F.DevicePath = DevicePathBuilder().HardwareVendor(PathGuid).Build();
    F.Defaults = m_defaults;
    return F;
  }

  // Public, as the Write functions also add opcodes directly. An opcode that opens a scope needs
  // its own End.
  IfrBuilder Ifr;

 private:
  hiibuild::StringPackageBuilder m_strings{"en-US", 1};
  std::map<std::u16string, EFI_STRING_ID> m_ids;
  EFI_STRING_ID m_next = 1;
  UINT16 m_nextRef = kQuestionFirstRef;
  // Keyed by varstore id; the presence of a key is what marks a varstore as a buffer.
  std::map<UINT16, std::vector<uint8_t>> m_defaults;
};

// The head of a row template: a hidden question over the count setup
// keeps in the tested variable, then the condition comparing it with the
// template key. The caller writes the template and closes the condition.
void BeginSpecialTemplate(FormWriter &W, UINT16 CountQuestion, UINT16 Varstore, const char16_t *Prompt,
                          const char16_t *Help) {
  // A condition of constant true hides the counting question while leaving it there to be tested.
  // The two Ends close the numeric and this condition; the second condition stays open on return.
  W.Ifr.SuppressIf().True();
  W.Ifr.Numeric(W.Q(CountQuestion, Varstore, 0, Prompt, Help), kSize2, 0, 0xFFFF, 1).End();
  W.Ifr.End();
  W.Ifr.SuppressIf().EqIdVal(CountQuestion, kSpecialTemplateKey);
}

// An order row template: a one-of over a place of the order list whose
// options setup fills, "Disabled" standing in for them; it closes the
// template's condition.
void WriteOrderRowTemplate(FormWriter &W, UINT16 Question, UINT16 Varstore, const char16_t *Prompt,
                           const char16_t *Help) {
  W.Ifr.OneOf(W.Q(Question, Varstore, 0, Prompt, Help), kSize2, 0, 0xFFFF, 0);
  W.Ifr.Option(W.Str(u"Disabled"), 0, EFI_IFR_TYPE_NUM_SIZE_16, 0xFFFF);
  // The first End closes the one-of, the second the condition BeginSpecialTemplate left open, so
  // the caller adds none.
  W.Ifr.End();
  W.Ifr.End();
}

// The arrays behind these lists live as long as the program, so both can be passed to OneOf again
// and again. They differ in which value is flagged as default: 0 here, 1 below.
const std::initializer_list<Choice> kDisabledEnabled = {{u"Disabled", 0, EFI_IFR_OPTION_DEFAULT}, {u"Enabled", 1}};
const std::initializer_list<Choice> kEnabledByDefault = {{u"Disabled", 0}, {u"Enabled", 1, EFI_IFR_OPTION_DEFAULT}};

// The eight links are the first Ref calls on the writer and so take the first eight link ids from
// kQuestionFirstRef on.
void WriteRootForm(FormWriter &W) {
  W.Ifr.Form(kFormRoot, W.Str(u"Setup"));
  W.Ref(kFormMain, u"Main", u"Board and firmware information");
  W.Ref(kFormTuning, u"Tuning", u"System tuning and memory settings");
  W.Ref(kFormAdvanced, u"Advanced", u"Processor, storage, security device and boot support");
  W.Ref(kFormTool, u"Tool", u"Board tools");
  W.Ref(kFormHardwareMonitor, u"H/W Monitor", u"Fans and sensors");
  W.Ref(kFormSecurity, u"Security", u"Passwords and Secure Boot");
  W.Ref(kFormBoot, u"Boot", u"Boot order and power-on");
  W.Ref(kFormExit, u"Exit", u"Save or discard changes");
  W.Ifr.End();
}

void WriteMainForm(FormWriter &W) {
  W.Ifr.Form(kFormMain, W.Str(u"Main"));
  W.Ifr.Subtitle(W.Str(u"Board Information"), 0).Text(W.Str(u"Firmware Version"), 0, W.Str(u"3.04"));
  // The values run against the usual sense: 0 is enabled. The two defaults serve different
  // classes, and the buffer starts with the standard one, 0.
  W.OneOf(kVarstoreSetup, 460, u"Page Animation", u"Let setup pages slide in",
          {{u"Enabled", 0, EFI_IFR_OPTION_DEFAULT}, {u"Disabled", 1, EFI_IFR_OPTION_DEFAULT_MFG}});
  W.Checkbox(W.Q(BoardQuestionId(kVarstoreSetup, 458), kVarstoreSetup, 458, u"Start in LUMO Mode",
                 u"Open setup on the one-page summary"),
             false);
  W.OneOf(kVarstoreSetup, 13, u"Flash Notice", u"Show a notice before a firmware file is flashed",
          {{u"Hide", 0}, {u"Show", 1, EFI_IFR_OPTION_DEFAULT}});
  // No default is written here, so the field starts as the zeros its buffer was filled with.
  W.Ifr.String(W.Q(BoardQuestionId(kVarstoreSetup, kSetupAssetTagOffset), kVarstoreSetup, kSetupAssetTagOffset,
                   u"Asset Tag", u"Up to 16 characters"),
               0, 16)
      .End();
  // The language: setup makes one row of this template, its options the
  // platform's languages by their names. Setup knows its special items by
  // the GUID of the tested variable alone, and "PlatformLangCodes" is a
  // global variable: every other condition of the board's forms must stay
  // off global variables, or setup takes it for a language item.
  BeginSpecialTemplate(W, kQuestionLanguageCodes, kVarstoreLanguageCodes, u"Languages", u"The platform's languages");
  W.Ifr.OneOf(W.Q(kQuestionLanguage, kVarstoreLanguage, 0, u"System Language", u"The language of setup's texts"),
              kSize2, 0, 0xFFFF, 0);
  W.Ifr.Option(W.Str(u"English"), 0, EFI_IFR_TYPE_NUM_SIZE_16, 0);
  // The row template sits in the condition left open above; the three Ends close the one-of, that
  // condition and the form.
  W.Ifr.End();
  W.Ifr.End();
  W.Ifr.End();
}

void WriteTuningForm(FormWriter &W) {
  W.Ifr.Form(kFormTuning, W.Str(u"Tuning"));
  W.OneOf(kVarstoreSetup, 459, u"System Tuning", u"A preset of the memory settings",
          {{u"Performance", 0}, {u"Standard", 1, EFI_IFR_OPTION_DEFAULT}, {u"Efficiency", 2}, {u"Custom", 3}},
          kCallback | kResetRequired);
  // Must match the varstore and offset of the question above, as OneOf derives its id from the
  // same two.
  const UINT16 Tuning = BoardQuestionId(kVarstoreSetup, 459);
  // The mirrored bytes follow the tuning mode; they are the user's only
  // in the custom mode.
  W.Ifr.GrayOutIf().EqIdVal(Tuning, 3).Not();
  W.OneOf(kVarstoreMemoryTuning, 20, u"Performance Boost", u"Set by the Performance tuning", kDisabledEnabled);
  W.OneOf(kVarstoreMemoryTuning, 15, u"Power Saving", u"Set by the Efficiency tuning", kDisabledEnabled);
  W.Ifr.End();
  // The same test, but these questions vanish instead of turning grey. Their defaults are stored
  // in the buffer all the same.
  W.Ifr.SuppressIf().EqIdVal(Tuning, 3).Not();
  // Takes bytes 0 and 1 of the varstore, which is why the timings start at offset 2.
  W.NumericQuestion(W.Q(BoardQuestionId(kVarstoreMemoryTuning, 0), kVarstoreMemoryTuning, 0, u"DRAM Frequency",
                        u"MHz", kResetRequired),
                    1600, 6400, 3200, kSize2);
  struct Timing {
    UINT16 Qid;
    UINT16 Offset;
    const char16_t *Prompt;
  };
  for (const Timing &T : {Timing{2071, 2, u"CAS# Latency"}, Timing{2073, 3, u"RAS# to CAS# Delay"},
                          Timing{2075, 4, u"Row Precharge Time"}, Timing{2077, 5, u"RAS# Active Time"}}) {
    W.NumericQuestion(W.Q(T.Qid, kVarstoreMemoryTuning, T.Offset, T.Prompt, u"Clocks; 0 is automatic"), 0, 127, 0);
  }
  // Four bytes at offset 8: 1200 is stored as 0xB0 0x04 0x00 0x00.
  W.NumericQuestion(W.Q(1894, kVarstoreMemoryTuning, 8, u"DRAM Voltage", u"Millivolts"), 1100, 1500, 1200, kSize4);
  W.Ifr.End();
  W.Ifr.End();
}

void WriteAdvancedForms(FormWriter &W) {
  W.Ifr.Form(kFormAdvanced, W.Str(u"Advanced"));
  W.OneOf(kVarstoreSetup, 1, u"Onboard Device Preset", u"Taken from the board's preset when defaults load",
          kDisabledEnabled);
  W.Ref(kFormProcessor, u"CPU Configuration", u"Processor settings");
  W.Ref(kFormStorage, u"Storage Configuration", u"SATA settings");
  W.Ref(kFormTrustedComputing, u"Trusted Computing", u"Security device settings");
  W.Ref(kFormCsm, u"CSM", u"Compatibility support");
  W.Ref(kFormBootFailureGuard, u"Boot Failure Guard", u"What happens after a failed start");
  // The driver order: one "Driver Option #n" row per driver option.
  BeginSpecialTemplate(W, kQuestionDriverOptionCount, kVarstoreDriverManager, u"Driver Options", u"How many there are");
  // Also closes the condition opened above, so the link after it does not depend on the count.
  WriteOrderRowTemplate(W, kQuestionDriverOption, kVarstoreDriverOrder, u"Driver Option #%d",
                        u"The driver loaded at this place");
  // The Driver Health page, a formset of the driver-health driver.
  W.Ifr.Ref3(W.Q(kQuestionDriverHealthLink, 0, 0, u"Driver Health", u"The drivers that report their health"),
             kFormDriverHealth, 0, gBoardDriverHealthFormsetGuid);
  W.Ifr.End();

  // The subpages follow once the Advanced form is closed, since forms stand side by side in a
  // formset and can't nest.
  W.Ifr.Form(kFormProcessor, W.Str(u"CPU Configuration"));
  W.OneOf(kVarstoreProcessor, 0, u"CPU Virtualization", u"Hardware virtualization support", kEnabledByDefault,
          kResetRequired);
  W.OneOf(kVarstoreProcessor, 1, u"Processor Boost", u"Higher clocks under load",
          {{u"Auto", 0, EFI_IFR_OPTION_DEFAULT}, {u"Disabled", 1}});
  W.OneOf(kVarstoreProcessor, 2, u"Idle Power States", u"Deeper idle states",
          {{u"Auto", 0, EFI_IFR_OPTION_DEFAULT}, {u"Disabled", 1}, {u"Enabled", 2}});
  W.Ifr.End();

  W.Ifr.Form(kFormStorage, W.Str(u"Storage Configuration"));
  W.OneOf(kVarstoreSetup, 252, u"SATA Port Information", u"The port lines of the information panel",
          {{u"Show", 0, EFI_IFR_OPTION_DEFAULT}, {u"Hide", 1}});
  W.Ifr.End();

  W.Ifr.Form(kFormTrustedComputing, W.Str(u"Trusted Computing"));
  W.OneOf(kVarstoreSetup, 42, u"Security Device Support", u"Use the TPM", kEnabledByDefault, kResetRequired);
  const UINT16 DeviceSupport = BoardQuestionId(kVarstoreSetup, 42);
  // Constant true keeps the state grey; it is information, not a choice. It stands outside the
  // condition below, so it stays visible with device support off.
  W.Ifr.GrayOutIf().True();
  W.OneOf(kVarstoreSetup, 18, u"TPM Missing", u"The TPM did not answer",
          {{u"No", 0, EFI_IFR_OPTION_DEFAULT}, {u"Yes", 1}}, kReadOnly);
  W.Ifr.End();
  // With device support stored as 0, the whole block down to its End, states and banks alike, is
  // disabled. The default 1 leaves it active.
  W.Ifr.DisableIf().EqIdVal(DeviceSupport, 0);
  // Byte offsets in the setup varstore. 13 and 18 are left out because Flash Notice and TPM
  // Missing have those fields.
  const std::pair<UINT16, const char16_t *> States[] = {
      {9, u"TPM Device Found"},  {10, u"TPM Enabled"},         {11, u"TPM Activated"},
      {12, u"TPM Owned"},        {14, u"TPM 2.0 Device"},      {15, u"Platform Hierarchy"},
      {16, u"Storage Hierarchy"}, {17, u"Endorsement Hierarchy"}, {19, u"PCR Banks Supported"},
      {20, u"PCR Banks Active"}, {25, u"TPM Interface"}};
  for (const auto &S : States) {
    W.Numeric(kVarstoreSetup, S.first, S.second, u"Reported by the TPM", 0, 255, 0, kReadOnly);
  }
  const char16_t *Banks[] = {u"SHA-1 PCR Bank", u"SHA-256 PCR Bank", u"SHA-384 PCR Bank", u"SM3 PCR Bank",
                             u"SHA-512 PCR Bank"};
  // The banks take bytes 28 to 32. SHA-256 (K = 1) is the one enabled by default, so byte 29
  // starts as 2 and the others as 0.
  for (UINT16 K = 0; K < 5; K++) {
    UINT64 Bit = 1u << K;
    // The bank's bit itself is stored, not 1.
    W.OneOfQuestion(W.Q(BoardQuestionId(kVarstoreSetup, static_cast<UINT16>(28 + K)), kVarstoreSetup,
                        static_cast<UINT16>(28 + K), Banks[K], u"PCR bank in use"),
                    {{u"Disabled", 0, K == 1 ? UINT8(0) : EFI_IFR_OPTION_DEFAULT},
                     {u"Enabled", Bit, K == 1 ? EFI_IFR_OPTION_DEFAULT : UINT8(0)}});
  }
  W.Ifr.End();
  W.Ifr.End();

  W.Ifr.Form(kFormCsm, W.Str(u"CSM"));
  W.OneOf(kVarstoreSetup, 444, u"CSM", u"Compatibility support for legacy boot",
          {{u"Auto", 0, EFI_IFR_OPTION_DEFAULT}, {u"Enabled", 1}, {u"Disabled", 2}}, kCallback | kResetRequired);
  const UINT16 Csm = BoardQuestionId(kVarstoreSetup, 444);
  // The state below is hidden for good, yet it is in the IFR with a default, so its byte still
  // starts as 1.
  W.Ifr.SuppressIf().True();
  W.OneOf(kVarstoreSetup, 445, u"CSM State", u"In effect",
          {{u"Enabled", 1, EFI_IFR_OPTION_DEFAULT}, {u"Disabled", 2}}, kReadOnly);
  W.Ifr.End();
  // The items below go away when CSM is 2, disabled; auto and enabled both keep them.
  W.Ifr.SuppressIf().EqIdVal(Csm, 2);
  W.OneOf(kVarstoreSetup, 450, u"Boot Option Filter", u"Which boot options are offered",
          {{u"UEFI and Legacy", 0, EFI_IFR_OPTION_DEFAULT}, {u"Legacy Only", 1}, {u"UEFI Only", 2}});
  const std::pair<UINT16, const char16_t *> Policies[] = {{451, u"Launch PXE OpROM Policy"},
                                                          {452, u"Launch Storage OpROM Policy"},
                                                          {454, u"Other PCI Device ROM Priority"}};
  // These three share the values 0, 5 and 6. The video policy is written apart because its values
  // are 1 and 2, with no choice to launch nothing.
  for (const auto &P : Policies) {
    W.OneOf(kVarstoreSetup, P.first, P.second, u"Option ROMs launched",
            {{u"Do Not Launch", 0}, {u"Legacy Only", 5, EFI_IFR_OPTION_DEFAULT}, {u"UEFI Only", 6}});
  }
  W.OneOf(kVarstoreSetup, 453, u"Launch Video OpROM Policy", u"Option ROMs launched",
          {{u"UEFI Only", 1}, {u"Legacy Only", 2, EFI_IFR_OPTION_DEFAULT}});
  W.Ifr.End();
  W.Ifr.End();

  W.Ifr.Form(kFormBootFailureGuard, W.Str(u"Boot Failure Guard"));
  W.OneOf(kVarstoreSetup, 4, u"Boot Failure Guard", u"Watch for starts that fail", kDisabledEnabled);
  W.Ifr.SuppressIf().EqIdVal(BoardQuestionId(kVarstoreSetup, 4), 0);
  W.OneOf(kVarstoreSetup, 5, u"Guard Refresh", u"When the start status is refreshed",
          {{u"Always", 0, EFI_IFR_OPTION_DEFAULT}, {u"On Failure", 1}, {u"Never", 2}});
  W.Ifr.End();
  W.OneOf(kVarstoreSetup, 368, u"Failure Prompt", u"Ask what to do after a failed start", kDisabledEnabled);
  // Grey instead of hidden: the code stays readable while the prompt is off.
  W.Ifr.GrayOutIf().EqIdVal(BoardQuestionId(kVarstoreSetup, 368), 0);
  W.Numeric(kVarstoreSetup, 367, u"Failure Prompt Code", u"The start status that asks", 0, 255, 0);
  W.Ifr.End();
  W.Ifr.End();
}

void WriteToolForm(FormWriter &W) {
  W.Ifr.Form(kFormTool, W.Str(u"Tool"));
  // An action stores nothing, so varstore and offset are 0; the callback flag is what makes
  // choosing it reach the driver.
  W.Ifr.Action(W.Q(kQuestionReloadPreset, 0, 0, u"Reload Board Preset", u"Apply the board's preset now", kCallback),
               0);
  // The preset itself is the board's, never shown.
  W.Ifr.SuppressIf().True();
  // The default 0xFF agrees with the fill BuildMainFormset gives this varstore.
  W.Numeric(kVarstoreCnfg, 213, u"Board Preset Bits", u"CSM, Secure Boot and device presets", 0, 255, 0xFF);
  W.Ifr.End();
  W.Ifr.End();
}

void WriteFanForms(FormWriter &W) {
  W.Ifr.Form(kFormHardwareMonitor, W.Str(u"H/W Monitor"));
  W.Ref(kFormFanConfiguration, u"Fan Configuration", u"Fan control and curves");
  W.Ifr.GrayOutIf().True();
  // Offsets 0 and 2 are the CPU and the chassis fan. The refresh opcode is passed as Inside
  // because it must lie within the one-of's scope.
  for (UINT16 Offset : {UINT16(0), UINT16(2)}) {
    W.OneOf(kVarstoreHwmFeatures, Offset, Offset == 0 ? u"CPU Fan Type" : u"Chassis Fan Type", u"As detected",
            {{u"PWM", 0, EFI_IFR_OPTION_DEFAULT}, {u"DC", 1}}, kReadOnly, kSize1, [&] { W.Ifr.Refresh(2); });
  }
  W.Ifr.End();
  W.Ifr.End();

  W.Ifr.Form(kFormFanConfiguration, W.Str(u"Fan Configuration"));
  // The chassis fan repeats the CPU fan's layout 18 bytes further on: its profile, field 1, is at
  // offset 19. T turns a field into an offset and Qid into the question id for conditions.
  for (UINT16 Base : {UINT16(0), UINT16(18)}) {
    const bool Cpu = Base == 0;
    const std::u16string Fan = Cpu ? u"CPU Fan " : u"Chassis Fan ";
    auto T = [&](UINT16 Offset) { return static_cast<UINT16>(Base + Offset); };
    auto Qid = [&](UINT16 Offset) { return BoardQuestionId(kVarstoreTurvo, T(Offset)); };
    W.OneOf(kVarstoreTurvo, T(0), Fan + u"Control", u"How the fan is driven",
            {{u"Full Speed", 0}, {u"Auto", 1, EFI_IFR_OPTION_DEFAULT}, {u"DC", 2}, {u"PWM", 3}}, kCallback);
    // At full speed, control 0, the profile is hidden.
    W.Ifr.SuppressIf().EqIdVal(Qid(0), 0);
    W.OneOf(kVarstoreTurvo, T(1), Fan + u"Profile", u"The fan curve in use",
            {{u"Standard", 0, EFI_IFR_OPTION_DEFAULT}, {u"Silent", 1}, {u"Turbo", 2}, {u"Manual", 3}}, kCallback);
    W.Ifr.End();
    // Two default classes: 5 is the standard one and goes to the buffer, a warning at (5 + 1) x
    // 100 = 600 RPM; 2 is written as the manufacturing default in the IFR alone.
    W.Numeric(kVarstoreTurvo, T(4), Fan + u"Low Limit", u"(n + 1) x 100 RPM warns", 0, 20, 5, 0, kSize1,
              [&] { W.Ifr.Default(EFI_HII_DEFAULT_CLASS_MANUFACTURING, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 2); });
    // The curve points from here to the matching End show in the manual profile, 3, and are hidden
    // in the other three.
    W.Ifr.SuppressIf().EqIdVal(Qid(1), 3).Not();
    // Point 4 is shared by both fan types; points 3 and 2 come as PWM, DC.
    W.Numeric(kVarstoreTurvo, T(5), Fan + u"Point 4 Temperature", u"Degrees C", 0, 100, 70, 0, kSize1, [&] {
      // The condition states the error, in postfix: field 7 >= field 5 refuses the value. The
      // defaults 60 and 70 pass. Field 7 is written further down; it can be named here because its
      // id is computed, not looked up.
      W.Ifr.InconsistentIf(W.Str(u"Point 3 must stay below point 4"))
          .QuestionRef1(Qid(7))
          .QuestionRef1(Qid(5))
          .GreaterEqual()
          .End();
    });
    W.Numeric(kVarstoreTurvo, T(6), Fan + u"Point 4 Duty", u"Percent", 0, 100, 100, 0, kSize1, [&] {
      // Checked on submit rather than on entry: field 6 < field 9 refuses it. The defaults 100 and
      // 70 pass.
      W.Ifr.NoSubmitIf(W.Str(u"Point 4 must not run slower than point 3"))
          .QuestionRef1(Qid(6))
          .QuestionRef1(Qid(9))
          .LessThan()
          .End();
    });
    const std::pair<UINT16, const char16_t *> Points[] = {
        {7, u"Point 3 Temperature (PWM)"}, {8, u"Point 3 Temperature (DC)"}, {9, u"Point 3 Duty (PWM)"},
        {10, u"Point 3 Duty (DC)"},         {11, u"Point 2 Temperature (PWM)"}, {12, u"Point 2 Temperature (DC)"},
        {13, u"Point 2 Duty (PWM)"},        {14, u"Point 2 Duty (DC)"}};
    for (const auto &P : Points) {
      const bool Temperature = P.first == 7 || P.first == 8 || P.first == 11 || P.first == 12;
      // Fields 7 to 10 are point 3 with 60 degrees or 70 percent; 11 to 14 are point 2 with 50 for
      // both.
      UINT64 Default = P.first <= 10 ? (Temperature ? 60 : 70) : 50;
      W.Numeric(kVarstoreTurvo, T(P.first), Fan + P.second, Temperature ? u"Degrees C" : u"Percent", 0, 100,
                Default);
    }
    W.Ifr.End();
  }
  // Offset 18 is the chassis fan's control. Stopping the fan can be chosen with control 2, DC; the
  // default, auto, leaves it grey.
  W.Ifr.GrayOutIf().EqIdVal(BoardQuestionId(kVarstoreTurvo, 18), 2).Not();
  W.OneOf(kVarstoreTurvo, 33, u"Chassis Fan Off", u"Stop a DC fan when cool", kDisabledEnabled);
  W.Ifr.End();
  W.Ref(kFormFanCurves, u"Fan Curve Configuration", u"The board's curves");
  W.Ifr.End();

  W.Ifr.Form(kFormFanCurves, W.Str(u"Fan Curve Configuration"));
  // A row of consecutive bytes whose defaults climb evenly: byte K holds First + K * Step.
  struct Run {
    UINT16 Offset;
    UINT16 Count;
    const char16_t *Prompt;
    UINT8 First;
    UINT8 Step;
  };
  // The runs lie end to end and cover bytes 0 to 55; a changed count moves the offsets of the runs
  // after it.
  const Run Runs[] = {
      {0, 5, u"CPU PWM Temperature ", 25, 15},       {5, 4, u"CPU PWM Duty ", 30, 20},
      {9, 5, u"CPU DC Temperature ", 25, 15},        {14, 4, u"CPU DC Duty ", 30, 20},
      {18, 5, u"Chassis PWM Temperature ", 25, 15},  {23, 4, u"Chassis PWM Duty ", 30, 20},
      {27, 5, u"Chassis DC Temperature ", 25, 15},   {32, 4, u"Chassis DC Duty ", 30, 20},
      {36, 5, u"PWM Turbo Offset ", 0, 5},           {41, 5, u"DC Turbo Offset ", 0, 5},
      {46, 5, u"PWM Silent Offset ", 0, 5},          {51, 5, u"DC Silent Offset ", 0, 5},
  };
  for (const Run &R : Runs) {
    for (UINT16 K = 0; K < R.Count; K++) {
      // The number is a single character counted up from '1', which holds for runs of up to 9.
      std::u16string Prompt = R.Prompt + std::u16string(1, static_cast<char16_t>(u'1' + K));
      // "CPU PWM Temperature 3" is K = 2: offset 2, default 25 + 2 * 15 = 55.
      W.Numeric(kVarstoreTurvoConfig, static_cast<UINT16>(R.Offset + K), Prompt, u"The board's curve", 0, 255,
                R.First + K * R.Step, kReadOnly);
    }
  }
  W.Ifr.End();
}

// The drive security items over the engine's "IDESecDev" (its drive count
// at offset 0, then the status of the drive chosen last and the storage of
// the password questions).
constexpr EFI_GUID kDriveSecurityGuid = {0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};
// 18 bytes of count and status, then two passwords of 32 characters at 2 bytes each: 18 + 64 + 64
// = 146. It must grow with the fields.
constexpr UINT16 kDriveSecuritySize = 146;
constexpr UINT16 kQuestionDriveCount = 0x3580;
constexpr UINT16 kQuestionDriveRow = 0x3581;
// Offsets 2 to 16 use the ids 0x3582 to 0x3589, right up to the user password's.
constexpr UINT16 kQuestionDriveStatus = 0x3582;  // one per status field
constexpr UINT16 kQuestionDriveUserPassword = 0x358A;
constexpr UINT16 kQuestionDriveMasterPassword = 0x358B;
constexpr UINT16 kDrivePasswordChars = 32;
constexpr UINT16 kDriveUserPasswordOffset = 18;
constexpr UINT16 kDriveMasterPasswordOffset = kDriveUserPasswordOffset + 2 * kDrivePasswordChars;

// One row per drive with ATA security, named by setup after the drive's
// port, each opening the drive's security page.
void WriteDriveRows(FormWriter &W) {
  BeginSpecialTemplate(W, kQuestionDriveCount, kVarstoreDriveSecurity, u"Drives", u"How many there are");
  W.Ifr.Ref(W.Q(kQuestionDriveRow, 0, 0, u"Drive", u"The drive's security state and passwords"), kFormDriveSecurity);
  // One End is enough here: the row is a link, not a one-of, so just the template's condition is
  // open.
  W.Ifr.End();
}

// The page of the drive chosen last: its status as setup read it, and
// its passwords (an empty entry removes one). No condition here tests
// "IDESecDev": setup would take it for a drive row.
void WriteDriveSecurityForm(FormWriter &W) {
  W.Ifr.Form(kFormDriveSecurity, W.Str(u"Drive Security"));
  const std::initializer_list<Choice> NoYes = {{u"No", 0}, {u"Yes", 1}};
  const std::initializer_list<Choice> Installed = {{u"Not Installed", 0}, {u"Installed", 1}};
  struct Field {
    UINT16 Offset;
    const char16_t *Prompt;
    bool IsPassword;
  };
  const Field Fields[] = {{2, u"Security Supported", false},      {4, u"Security Enabled", false},
                          {6, u"Security Locked", false},         {8, u"Security Frozen", false},
                          {10, u"User Password Status", true},    {12, u"Master Password Status", true},
                          {14, u"Security Restricted", false},    {16, u"Board Master Password", true}};
  W.Ifr.GrayOutIf().True();
  for (const Field &F : Fields) {
    // The id counts the 2-byte fields from the first: offset 10 gives 0x3582 + 10 / 2 - 1 =
    // 0x3586. No choice carries a default, since the values are read from the drive.
    W.OneOfQuestion(W.Q(static_cast<UINT16>(kQuestionDriveStatus + F.Offset / 2 - 1), kVarstoreDriveSecurity,
                        F.Offset, F.Prompt, u"As the drive reports it", kReadOnly),
                    F.IsPassword ? Installed : NoYes, kSize2);
  }
  W.Ifr.End();
  W.Ifr.Password(W.Q(kQuestionDriveUserPassword, kVarstoreDriveSecurity, kDriveUserPasswordOffset,
                     u"Set User Password", u"Locks the drive at power-on; empty removes it", kResetRequired),
                 0, kDrivePasswordChars)
      .End();
  W.Ifr.Password(W.Q(kQuestionDriveMasterPassword, kVarstoreDriveSecurity, kDriveMasterPasswordOffset,
                     u"Set Master Password", u"Unlocks the drive when the user password is lost", kResetRequired),
                 0, kDrivePasswordChars)
      .End();
  W.Ifr.End();
}

void WriteSecurityForms(FormWriter &W) {
  W.Ifr.Form(kFormSecurity, W.Str(u"Security"));
  W.Ifr.Password(W.Q(kQuestionStoragePassword, kVarstoreSetup, kSetupStoragePasswordOffset, u"Storage Password",
                     u"Up to 20 characters", kCallback),
                 0, 20)
      .End();
  W.Ref(kFormSecureBoot, u"Secure Boot", u"Secure Boot settings and keys");
  // The row template belongs in this form, while the page its link opens is a form of its own and
  // has to wait for the End below.
  WriteDriveRows(W);
  W.Ifr.End();
  WriteDriveSecurityForm(W);

  W.Ifr.Form(kFormSecureBoot, W.Str(u"Secure Boot"));
  W.OneOf(kVarstoreSecureBootSetup, 0, u"Secure Boot", u"Check the signatures of boot images", kDisabledEnabled,
          kCallback | kResetRequired);
  W.Ifr.GrayOutIf().EqIdVal(BoardQuestionId(kVarstoreSecureBootSetup, 0), 0);
  W.OneOf(kVarstoreSecureBootSetup, 2, u"Secure Boot Mode", u"Standard or custom keys",
          {{u"Standard", 0, EFI_IFR_OPTION_DEFAULT}, {u"Custom", 1}});
  W.Ifr.End();
  // The state of the Secure Boot variables, read through the variable
  // service.
  W.Ifr.GrayOutIf().True();
  const std::pair<UINT16, const char16_t *> States[] = {{kVarstoreSetupMode, u"Setup Mode"},
                                                        {kVarstoreSecureBoot, u"Secure Boot State"},
                                                        {kVarstoreVendorKeys, u"Vendor Keys"},
                                                        {kVarstoreAuditMode, u"Audit Mode"},
                                                        {kVarstoreDeployedMode, u"Deployed Mode"}};
  for (const auto &S : States) {
    // The question ids run in step with the varstore ids, starting at kQuestionSetupMode. The
    // defaults stay in the IFR: these are not buffers, so Store passes them over.
    W.OneOfQuestion(W.Q(static_cast<UINT16>(kQuestionSetupMode + S.first - kVarstoreSetupMode), S.first, 0, S.second,
                        u"As the firmware reports it", kReadOnly),
                    {{u"Off", 0, EFI_IFR_OPTION_DEFAULT}, {u"On", 1}});
  }
  W.Ifr.End();
  W.Ref(kFormKeyManagement, u"Key Management", u"The Secure Boot keys");
  W.Ifr.End();

  W.Ifr.Form(kFormKeyManagement, W.Str(u"Key Management"));
  // The order is the layout of the varstore: dbx is byte 0 and PK byte 5.
  const char16_t *Keys[] = {u"dbx", u"dbt", u"dbr", u"db", u"KEK", u"PK"};
  W.Ifr.GrayOutIf().True();
  for (UINT16 K = 0; K < 6; K++) {
    W.OneOf(kVarstoreSecureVarPresent, K, Keys[K], u"Key state",
            {{u"Not Present", 0, EFI_IFR_OPTION_DEFAULT},
             {u"Present", 1},
             {u"Default", 2},
             {u"Default and More", 3},
             {u"Test Key", 4}},
            kReadOnly);
  }
  W.Ifr.End();
  W.Ifr.End();
}

// BeepName and NumLockName are string ids of the value names, needed because name/value questions
// are addressed by name instead of offset.
void WriteBootForm(FormWriter &W, UINT16 BeepName, UINT16 NumLockName) {
  W.Ifr.Form(kFormBoot, W.Str(u"Boot"));
  W.Ifr.OrderedList(W.Q(kQuestionBootPriority, kVarstoreSetup, kSetupBootPriorityOffset, u"Boot Device Priority",
                        u"The order of the device kinds"),
                    4);
  const char16_t *Kinds[] = {u"SATA SSD", u"USB Stick", u"Onboard LAN", u"Hard Drive"};
  for (UINT8 K = 0; K < 4; K++) {
    // The kinds count from 1, as 0 marks an unused place in an ordered list.
    W.Ifr.Option(W.Str(Kinds[K]), 0, EFI_IFR_TYPE_NUM_SIZE_8, K + 1);
  }
  W.Ifr.DefaultBytes(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_BUFFER, {1, 2, 3, 4}).End();
  // DefaultBytes writes to the IFR alone; the buffer needs the same bytes put in by hand. The same
  // holds for the date and time below.
  W.StoreBytes(kVarstoreSetup, kSetupBootPriorityOffset, {1, 2, 3, 4});

  W.OneOf(kVarstoreSetup, kSetupAlarmOffset, u"Power On By RTC Alarm", u"Wake the machine at a set time",
          kDisabledEnabled);
  // The alarm is off by default, which hides the date and time.
  W.Ifr.SuppressIf().EqIdVal(BoardQuestionId(kVarstoreSetup, kSetupAlarmOffset), 0);
  // The year is 2 bytes, low byte first: 0x07EA is 2026.
  const std::vector<uint8_t> Date = {0xEA, 0x07, 1, 1};  // 2026-01-01
  W.Ifr.Date(W.Q(BoardQuestionId(kVarstoreSetup, kSetupAlarmDateOffset), kVarstoreSetup, kSetupAlarmDateOffset,
                 u"Alarm Date", u"Year, month, day"),
             QF_DATE_STORAGE_NORMAL)
      .DefaultBytes(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_DATE, Date)
      .End();
  W.StoreBytes(kVarstoreSetup, kSetupAlarmDateOffset, Date);
  W.Ifr.Time(W.Q(BoardQuestionId(kVarstoreSetup, kSetupAlarmTimeOffset), kVarstoreSetup, kSetupAlarmTimeOffset,
                 u"Alarm Time", u"Hour, minute, second"),
             QF_DATE_STORAGE_NORMAL)
      .DefaultBytes(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_TIME, {6, 30, 0})
      .End();
  W.StoreBytes(kVarstoreSetup, kSetupAlarmTimeOffset, {6, 30, 0});
  W.Ifr.End();

  // The boot order: setup makes one "Boot Option #n" row of this
  // template per boot option, its condition testing the count over
  // "BootManager". Conditions stay off global variables but for the
  // language item: setup knows its special items by the tested GUID alone.
  BeginSpecialTemplate(W, kQuestionBootOptionCount, kVarstoreBootManager, u"Boot Options", u"How many there are");
  WriteOrderRowTemplate(W, kQuestionBootOption, kVarstoreBootOrder, u"Boot Option #%d",
                        u"The option booted at this place");

  // The legacy groups: one row per group (their count over "LegacyDev"),
  // each opening the priorities of its devices.
  BeginSpecialTemplate(W, kQuestionLegacyGroupCount, kVarstoreLegacyDev, u"Legacy Groups", u"How many there are");
  W.Ifr.Ref(W.Q(kQuestionLegacyGroup, 0, 0, u"Hard Drive BBS Priorities", u"The order of the group's devices"),
            kFormLegacyPriorities);
  // Closes the template's condition; the order rows above had theirs closed by
  // WriteOrderRowTemplate.
  W.Ifr.End();

  W.Ifr.Subtitle(W.Str(u"Boot Behaviour"), 0).GuidLabel(0x1000);
  // The default 1 can't reach the starting contents through Store, which knows buffers alone;
  // BuildMainFormset sets the value in NameValues and must agree with it.
  W.NumericQuestion(W.Q(kQuestionBootBeepCount, kVarstoreBootValues, BeepName, u"Boot Beeps", u"Beeps at power-on"),
                    0, 3, 1);
  W.Checkbox(W.Q(kQuestionNumLock, kVarstoreBootValues, NumLockName, u"NumLock at Boot", u"Keypad state"), true);
  W.Ifr.End();
}

// The chosen group's page: one "Priority #n" row per device (the count
// setup keeps in "LegacyGroup"), each a place of the group in
// "LegacyDevOrder".
void WriteLegacyPrioritiesForm(FormWriter &W) {
  W.Ifr.Form(kFormLegacyPriorities, W.Str(u"Hard Drive BBS Priorities"));
  BeginSpecialTemplate(W, kQuestionLegacyDeviceCount, kVarstoreLegacyGroup, u"Devices", u"How many there are");
  WriteOrderRowTemplate(W, kQuestionLegacyPriority, kVarstoreLegacyDevOrder, u"Priority #%d",
                        u"The device booted at this place");
  W.Ifr.End();
}

void WriteExitForm(FormWriter &W) {
  W.Ifr.Form(kFormExit, W.Str(u"Exit"));
  W.Ifr.Action(W.Q(kQuestionSaveAndReset, 0, 0, u"Save Changes and Reset", u"Store every change", kCallback), 0);
  W.Ifr.Action(W.Q(kQuestionDiscardAndExit, 0, 0, u"Discard Changes and Exit", u"Keep the stored settings",
                   kCallback),
               0);
  // Names a default class, not values: the defaults written with the questions are what it loads.
  W.Ifr.ResetButton(W.Str(u"Load Optimized Defaults"), W.Str(u"Every setting to its standard default"),
                    EFI_HII_DEFAULT_CLASS_STANDARD);
  // Boot Override: one row per boot entry, each booting it now.
  W.Ifr.Subtitle(W.Str(u"Boot Override"), 0);
  BeginSpecialTemplate(W, kQuestionBootNowCount, kVarstoreBootNowCount, u"Boot Entries", u"How many there are");
  // The link leads back to this very form.
  W.Ifr.Ref(W.Q(kQuestionBootOverride, 0, 0, u"Boot Override", u"Boot this entry now"), kFormExit);
  W.Ifr.End();
  W.Ifr.End();
}

// Order matters here: varstores before the questions that name them, buffers before the defaults
// that go into them, and one End for the formset after the last form.
BoardFormset BuildMainFormset() {
  FormWriter W;
  W.Ifr.FormSet(gBoardMainFormsetGuid, W.Str(u"Setup"), W.Str(u"The board's settings"),
                {gBoardPlatformSetupClassGuid})
      .GuidClass(kBoardMainFormsetClass)
      .GuidSubclass(0)
      .DefaultStore(EFI_HII_DEFAULT_CLASS_STANDARD, W.Str(u"Standard"))
      .DefaultStore(EFI_HII_DEFAULT_CLASS_MANUFACTURING, W.Str(u"Manufacturing"));
  size_t Count = 0;
  const BoardBufferVarstore *Buffers = BoardBufferVarstores(&Count);
  for (size_t K = 0; K < Count; K++) {
    const BoardBufferVarstore &V = Buffers[K];
    // The same entry supplies the IFR declaration and the starting buffer, so id and size agree.
    W.Ifr.VarStore(*V.Guid, V.Id, V.Size, V.Name);
    // A missing preset reads as all bits set.
    W.AddBuffer(V.Id, std::vector<uint8_t>(V.Size, V.Id == kVarstoreCnfg ? 0xFF : 0));
  }
  const std::pair<UINT16, const char *> EfiVarstores[] = {{kVarstoreSetupMode, "SetupMode"},
                                                          {kVarstoreSecureBoot, "SecureBoot"},
                                                          {kVarstoreVendorKeys, "VendorKeys"},
                                                          {kVarstoreAuditMode, "AuditMode"},
                                                          {kVarstoreDeployedMode, "DeployedMode"}};
  for (const auto &E : EfiVarstores) {
    W.Ifr.VarStoreEfi(gEfiGlobalVariableGuid, E.first, kBsRt, 1, E.second);
  }
  W.Ifr.VarStoreNameValue(kVarstoreBootValues, gBoardBootValuesGuid);
  // EFI varstores: the variables are the engine's, not the driver's.
  W.Ifr.VarStoreEfi(kBootManagerGuid, kVarstoreBootManager, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "BootManager");
  W.Ifr.VarStoreEfi(gEfiGlobalVariableGuid, kVarstoreBootOrder, EFI_VARIABLE_NON_VOLATILE | kBsRt, 2, "BootOrder");
  W.Ifr.VarStoreEfi(kDriverManagerGuid, kVarstoreDriverManager, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "DriverManager");
  W.Ifr.VarStoreEfi(gEfiGlobalVariableGuid, kVarstoreDriverOrder, EFI_VARIABLE_NON_VOLATILE | kBsRt, 2,
                    "DriverOrder");
  W.Ifr.VarStoreEfi(kBootNowCountGuid, kVarstoreBootNowCount, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "BootNowCount");
  W.Ifr.VarStoreEfi(kDriveSecurityGuid, kVarstoreDriveSecurity, EFI_VARIABLE_BOOTSERVICE_ACCESS, kDriveSecuritySize,
                    "IDESecDev");
  W.Ifr.VarStoreEfi(kLegacyDevOrderGuid, kVarstoreLegacyDev, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "LegacyDev");
  W.Ifr.VarStoreEfi(kLegacyDevOrderGuid, kVarstoreLegacyGroup, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "LegacyGroup");
  W.Ifr.VarStoreEfi(kLegacyDevOrderGuid, kVarstoreLegacyDevOrder, EFI_VARIABLE_NON_VOLATILE | kBsRt, 2,
                    "LegacyDevOrder");
  W.Ifr.VarStoreEfi(gEfiGlobalVariableGuid, kVarstoreLanguage, EFI_VARIABLE_NON_VOLATILE | kBsRt, 6, "PlatformLang");
  W.Ifr.VarStoreEfi(gEfiGlobalVariableGuid, kVarstoreLanguageCodes, kBsRt, 2, "PlatformLangCodes");
  const std::u16string BeepName = u"BootBeepCount";
  const std::u16string NumLockName = u"NumLockOn";
  // The names go through Str so that the questions can refer to them by id; the texts themselves
  // are the keys in NameValues below.
  const UINT16 Beep = W.Str(BeepName);
  const UINT16 NumLock = W.Str(NumLockName);

  // The call order fixes the order of the forms and the link and string ids handed out along the
  // way.
  WriteRootForm(W);
  WriteMainForm(W);
  WriteTuningForm(W);
  WriteAdvancedForms(W);
  WriteToolForm(W);
  WriteFanForms(W);
  WriteSecurityForms(W);
  WriteBootForm(W, Beep, NumLock);
  WriteExitForm(W);
  WriteLegacyPrioritiesForm(W);
  W.Ifr.End();

  BoardFormset F = W.Finish("main setup", gBoardMainFormsetGuid, gBoardSetupDriverPathGuid);
  // One byte for each: 1 beep, NumLock on, the same as the defaults in WriteBootForm.
  F.NameValues[kVarstoreBootValues] = {{BeepName, {1}}, {NumLockName, {1}}};
  return F;
}

// The Driver Health page: one row per driver that reports its health (the
// template's condition tests the count the driver keeps), each linking
// the page of its controllers, one row per entry of "DrvHealthCtrlCnt".
BoardFormset BuildDriverHealthFormset() {
  FormWriter W;
  W.Ifr.FormSet(gBoardDriverHealthFormsetGuid, W.Str(u"Driver Health"), W.Str(u"The health of the drivers"),
                {gBoardDriverHealthClassGuid});
  W.Ifr.VarStore(gBoardDriverHealthCountGuid, kVarstoreDriverHealthCount, 2, "DriverHealthCount");
  // Two zero bytes: the count of drivers starts at 0.
  W.AddBuffer(kVarstoreDriverHealthCount, {0, 0});
  // An EFI varstore, so its contents are not part of the starting buffers.
  W.Ifr.VarStoreEfi(gBoardDriverHealthControllerCountGuid, kVarstoreControllerCount, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                    8, "DrvHealthCtrlCnt");
  W.Ifr.Form(kFormDriverHealth, W.Str(u"Driver Health"));
  BeginSpecialTemplate(W, kQuestionDriverHealthCount, kVarstoreDriverHealthCount, u"Drivers", u"How many report");
  W.Ifr.Ref(W.Q(kQuestionDriverHealthDriver, 0, 0, u"Driver", u"The driver's controllers"), kFormDriverHealthControllers);
  W.Ifr.End();
  W.Ifr.End();
  W.Ifr.Form(kFormDriverHealthControllers, W.Str(u"Controllers"));
  BeginSpecialTemplate(W, kQuestionControllerCount, kVarstoreControllerCount, u"Controllers", u"How many there are");
  W.Ifr.Ref(W.Q(kQuestionDriverHealthController, 0, 0, u"Controller", u"Act on what its status asks"),
            kFormDriverHealthControllers);
  // The three Ends close the condition, the form and the formset.
  W.Ifr.End();
  W.Ifr.End();
  W.Ifr.End();
  return W.Finish("driver health", gBoardDriverHealthFormsetGuid, gBoardDriverHealthPathGuid);
}

BoardFormset BuildFrontPageFormset() {
  FormWriter W;
  W.Ifr.FormSet(gBoardFrontPageFormsetGuid, W.Str(u"Front Page"), W.Str(u"The board's front page"),
                {gBoardFrontPageClassGuid});
  W.Ifr.Form(1, W.Str(u"Front Page"));
  // Crosses into another formset, so the link names its GUID as well as the form.
  W.Ifr.Ref3(W.Q(1, 0, 0, u"Setup", u"Change the board's settings"), kFormMain, 0, gBoardMainFormsetGuid);
  W.Ifr.Ref(W.Q(2, 0, 0, u"Boot Manager", u"Boot a device once"), 2);
  W.Ifr.End();
  W.Ifr.Form(2, W.Str(u"Boot Manager"));
  W.Ifr.Text(W.Str(u"Sample OS"), 0, 0);
  W.Ifr.End().End();
  return W.Finish("front page", gBoardFrontPageFormsetGuid, gBoardFrontPagePathGuid);
}

}  // namespace

std::vector<BoardFormset> BuildBoardFormsets() {
  return {BuildMainFormset(), BuildDriverHealthFormset(), BuildFrontPageFormset()};
}

BoardForms::BoardForms(Machine &M, HiiDatabase &Database) {
  for (BoardFormset &F : BuildBoardFormsets()) {
    HiiFormsDriver::Config C;
    C.Label = F.Label;
    C.DevicePath = F.DevicePath;
    C.PackageList = F.PackageList;
    C.PersistBuffers = true;
    auto Driver = std::make_unique<HiiFormsDriver>(M, Database, C);
    for (const auto &Entry : F.Defaults) {
      // An id without a storage in the driver is skipped. Done here, the contents are in place
      // before Install.
      if (HiiFormsDriver::BufferStorage *B = Driver->FindBuffer(Entry.first)) {
        B->Data = Entry.second;
      }
    }
    for (const auto &Entry : F.NameValues) {
      if (HiiFormsDriver::NameValueStorage *N = Driver->FindNameValue(Entry.first)) {
        N->Values = Entry.second;
      }
    }
    m_drivers.push_back(std::move(Driver));
  }
}

EFI_STATUS BoardForms::Install() {
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto &Driver : m_drivers) {
    // A failure does not stop the loop: if the second driver fails, the third is still tried, and
    // the second's status is returned.
    EFI_STATUS Status = Driver->Install();
    // Keeps the first error; later ones don't replace it.
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

}  // namespace sim
