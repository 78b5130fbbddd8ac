// The formset parser over the forms of the test platform's firmware
// images, extracted at test time: every formset is registered by a driver
// of its own, as the image's drivers register them, and the pages and
// controls the parser makes are checked against a walk of the IFR bytes
// written here. Skipped when the image files are missing.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/DevicePathBuilder.h"
#include "sim/drivers/HiiFormsDriver.h"
#include "tests/engine/FormsetParserTestSupport.h"
#include "tools/fdextract/FirmwareImage.h"
#include "tools/fdextract/HiiPackageScan.h"

namespace engine::testing {
namespace {

// The parser is expected to refuse formsets of this class; the test counts them apart from those
// that use their own GUID as class.
constexpr EFI_GUID kFrontPageClass = {0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};

// A forms package starts with a 4-byte header, so the first opcode, the formset's, lies at offset
// 4.
constexpr size_t kPackageHeader = 4;
// The second byte of an opcode header holds both the length, in the low seven bits, and the scope
// flag in the top bit.
constexpr UINT8 kScope = 0x80;
constexpr UINT8 kLengthMask = 0x7F;
constexpr UINT8 kOptionStandard = 0x10;
constexpr UINT8 kOptionManufacturing = 0x20;
constexpr UINT8 kCheckboxStandard = 0x01;
constexpr UINT8 kCheckboxManufacturing = 0x02;
constexpr UINT16 kDefaultStandard = 0;
constexpr UINT16 kDefaultManufacturing = 1;

// These opcodes share the question header, which puts the question id at offset 6. Both the walk
// and the comparison use this test, so they agree on what counts as a question.
bool IsQuestion(UINT8 Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// IFR numbers are little-endian and may be unaligned, so they are put together from bytes: 0x34,
// 0x12 gives 0x1234. The caller must make sure that At + 1 is inside the package.
UINT16 U16(const std::vector<UINT8> &B, size_t At) { return static_cast<UINT16>(B[At] | B[At + 1] << 8); }

// A typed IFR value as a number: 1, 2, 4 or 8 bytes; booleans one byte.
UINT64 TypedValue(const std::vector<UINT8> &B, size_t At, UINT8 Type, size_t End) {
  // Types other than the three wider numbers are read as one byte.
  size_t Size = Type == EFI_IFR_TYPE_NUM_SIZE_16 ? 2 : Type == EFI_IFR_TYPE_NUM_SIZE_32 ? 4
                : Type == EFI_IFR_TYPE_NUM_SIZE_64 ? 8 : 1;
  UINT64 Value = 0;
  // End is the end of the opcode, so a short value never takes in bytes of the opcode behind it.
  for (size_t K = 0; K < Size && At + K < End; K++) {
    Value |= static_cast<UINT64>(B[At + K]) << (8 * K);
  }
  return Value;
}

// A default given twice with different values is not checked.
void SetDefault(std::optional<UINT64> &Slot, bool &Conflict, UINT64 Value) {
  // Giving the same value again is no conflict. After two different ones the later value stays in
  // the slot, but the flag keeps it from being compared.
  if (Slot && *Slot != Value) {
    Conflict = true;
  }
  Slot = Value;
}

// What the walk learns of a question. An unset default means that the IFR gave none in a form the
// walk reads, so the comparison leaves it alone.
struct IfrQuestion {
  // The key that pairs the question with the control whose opcode pointer has the same distance
  // from the package start.
  size_t Offset = 0;  // in the forms package, its header included
  UINT8 Op = 0;
  UINT16 QuestionId = 0;
  // Set for one-of, numeric and checkbox questions; the width of other kinds is not compared.
  std::optional<UINT16> Width;
  std::optional<UINT64> Standard;
  std::optional<UINT64> Manufacturing;
  bool Conflict = false;
};

struct IfrForm {
  UINT16 FormId = 0;
  std::vector<IfrQuestion> Questions;
};

// The forms and questions of a forms package, read straight from its
// bytes: each question with its width and the defaults its scope or
// flags give.
std::vector<IfrForm> ReadForms(const std::vector<UINT8> &Package) {
  std::vector<IfrForm> Forms;
  // Depth counts open scopes. FormDepth and QuestionDepth hold the depth at which the current form
  // and question began, or -1 when none is open. With the formset at 0, its form begins at 1 and a
  // question in it at 2; its options are met at 3, and the END that brings Depth back to 2 closes
  // the question.
  int Depth = 0;
  int FormDepth = -1;
  int QuestionDepth = -1;
  IfrQuestion *Open = nullptr;
  // A length below 2 can't cover the opcode's own header and, at 0, would keep the loop on the
  // same spot forever, so the walk ends there.
  for (size_t At = kPackageHeader; At + 2 <= Package.size() && (Package[At + 1] & kLengthMask) >= 2;) {
    UINT8 Op = Package[At];
    size_t Length = Package[At + 1] & kLengthMask;
    size_t End = At + Length;
    if (Op == EFI_IFR_FORM_OP || Op == EFI_IFR_FORM_MAP_OP) {
      Forms.push_back({U16(Package, At + 2), {}});
      FormDepth = Depth;
    } else if (FormDepth >= 0 && IsQuestion(Op)) {
      IfrQuestion Q;
      Q.Offset = At;
      Q.Op = Op;
      Q.QuestionId = U16(Package, At + 6);
      if (Op == EFI_IFR_ONE_OF_OP || Op == EFI_IFR_NUMERIC_OP) {
        // The flags byte follows the 2-byte opcode header, 4 bytes of prompt and help and a 7-byte
        // question part, hence 13. Its low two bits give the width as a power of two: 0, 1, 2, 3
        // mean 1, 2, 4, 8 bytes.
        Q.Width = static_cast<UINT16>(1u << (Package[At + 13] & 3));
      } else if (Op == EFI_IFR_CHECKBOX_OP) {
        // A checkbox carries its defaults in its flags. A clear flag leaves the default unset
        // here, so a default of "off" is not compared.
        Q.Width = 1;
        if ((Package[At + 13] & kCheckboxStandard) != 0) {
          Q.Standard = 1;
        }
        if ((Package[At + 13] & kCheckboxManufacturing) != 0) {
          Q.Manufacturing = 1;
        }
      }
      Forms.back().Questions.push_back(Q);
      // Taken after the push, because growing the vector may move its questions.
      Open = &Forms.back().Questions.back();
      // A question without a scope owns no opcodes after it; -1 keeps later options and defaults
      // from being credited to it.
      QuestionDepth = (Package[At + 1] & kScope) != 0 ? Depth : -1;
    } else if (Open != nullptr && QuestionDepth >= 0 && Op == EFI_IFR_ONE_OF_OPTION_OP) {
      // In an option the flags are at 4, the value's type at 5 and the value at 6. One option can
      // be the default of both sets.
      UINT64 Value = TypedValue(Package, At + 6, Package[At + 5], End);
      if ((Package[At + 4] & kOptionStandard) != 0) {
        SetDefault(Open->Standard, Open->Conflict, Value);
      }
      if ((Package[At + 4] & kOptionManufacturing) != 0) {
        SetDefault(Open->Manufacturing, Open->Conflict, Value);
      }
    } else if (Open != nullptr && QuestionDepth >= 0 && Op == EFI_IFR_DEFAULT_OP) {
      // A default opcode has its default id at 2, the type at 4 and the value at 5, one byte
      // earlier than in an option. Ids other than standard and manufacturing are passed over.
      UINT64 Value = TypedValue(Package, At + 5, Package[At + 4], End);
      UINT16 Id = U16(Package, At + 2);
      if (Id == kDefaultStandard) {
        SetDefault(Open->Standard, Open->Conflict, Value);
      } else if (Id == kDefaultManufacturing) {
        SetDefault(Open->Manufacturing, Open->Conflict, Value);
      }
    }
    // The depth changes only after the opcode was handled, so the depths saved above are those
    // outside the scope that the opcode opens.
    if ((Package[At + 1] & kScope) != 0) {
      Depth++;
    } else if (Op == EFI_IFR_END_OP) {
      Depth--;
      if (Depth == QuestionDepth) {
        QuestionDepth = -1;
        Open = nullptr;
      }
      if (Depth == FormDepth) {
        FormDepth = -1;
      }
    }
    // Stepping by the stated length skips opcodes this walk does not know.
    At = End;
  }
  return Forms;
}

// Reads a default from a control record in the same little-endian way as the walk. A width of 0
// gives 0, and more than 8 bytes are cut to what fits the result.
UINT64 RecordValue(const UINT8 *Bytes, UINT16 Width) {
  UINT64 Value = 0;
  for (UINT16 K = 0; K < Width && K < 8; K++) {
    Value |= static_cast<UINT64>(Bytes[K]) << (8 * K);
  }
  return Value;
}

EFI_GUID FirstClass(const std::vector<UINT8> &Package) {
  EFI_GUID Class = {};
  // Copied out because the GUID may be unaligned in the package. Only the first class of the
  // formset is looked at.
  std::memcpy(&Class, Package.data() + kPackageHeader + FORM_SET_CLASS_GUIDS, sizeof(Class));
  return Class;
}

std::string Name(const fdextract::DriverPackages &Driver, size_t K) {
  // The first formset of a driver has the plain driver name; the second gets "-2", the third "-3".
  return std::string(Driver.UiName.begin(), Driver.UiName.end()) + (K == 0 ? "" : "-" + std::to_string(K + 1));
}

class OvmfFormsParseTest : public FormsetParserTest, public ::testing::WithParamInterface<const char *> {
 protected:
  struct Registered {
    std::string Name;  // the driver's, and the formset's rank in it
    std::string DriverName;
    std::vector<UINT8> Forms;
    // What the test expects, worked out from the class GUID before parsing, not what the parser
    // answered.
    bool Accepted = false;
    sim::HiiFormsDriver *Driver = nullptr;
  };

  void SetUp() override {
    FormsetParserTest::SetUp();
    if (!std::filesystem::exists(GetParam())) {
      // Skipping in SetUp also keeps the test body from running, so a machine without the image
      // reports a skip and not a failure.
      GTEST_SKIP() << GetParam() << " is not installed (Debian package ovmf)";
    }
    std::string Error;
    std::optional<fdextract::FirmwareImage> Image = fdextract::ReadFirmwareImage(GetParam(), &Error);
    ASSERT_TRUE(Image) << Error;
    LoadRootOnly();
    UINT8 Serial = 0;
    for (const fdextract::DriverPackages &Driver : fdextract::CollectDriverPackages(*Image)) {
      for (size_t K = 0; K < Driver.Forms.size(); K++) {
        EFI_GUID Path = Driver.File;
        // One driver file can hold several formsets, and each is registered with its own device
        // path. The rising serial changes the last GUID byte, so paths made from the same file
        // GUID differ.
        Path.Data4[7] ^= ++Serial;
        sim::HiiFormsDriver::Config Config;
        Config.Label = Name(Driver, K);
        Config.DevicePath = sim::DevicePathBuilder().HardwareVendor(Path).Build();
        Config.PackageList = fdextract::BuildPackageList(Driver, K);
        auto &Forms = M.OwnForBoot<sim::HiiFormsDriver>(M, Database, Config);
        ASSERT_EQ(Forms.Install(), EFI_SUCCESS) << Config.Label;
        EFI_GUID Class = FirstClass(Driver.Forms[K]);
        bool Accepted = CompareGuid(&Class, &gPlatformSetupClassGuid) == TRUE;
        // The second name has no rank suffix, so the formsets of one driver fall together in the
        // set of accepted drivers.
        Lists.push_back({Config.Label, Name(Driver, 0), Driver.Forms[K], Accepted, &Forms});
      }
    }
  }

  const FORMSET_ENTRY *EntryOf(EFI_HII_HANDLE Handle) const {
    // The last entry is left out of the search. Adding 1 to the index, rather than taking 1 from
    // the count, keeps a count of 0 from wrapping around.
    for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
      if (gFormsetEntries[Index].Handle == Handle) {
        return &gFormsetEntries[Index];
      }
    }
    return nullptr;
  }

  std::vector<Registered> Lists;
};

TEST_P(OvmfFormsParseTest, ElevenPlatformSetupFormsetsParseAndTheOthersAreRefused) {
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  std::set<std::string> Accepted;
  size_t FrontPage = 0;
  size_t OwnClass = 0;
  for (const Registered &List : Lists) {
    SCOPED_TRACE(List.Name);
    const FORMSET_ENTRY *Entry = EntryOf(List.Driver->HiiHandle());
    ASSERT_NE(Entry, nullptr);
    if (List.Accepted) {
      Accepted.insert(List.DriverName);
      EXPECT_EQ(Entry->ParseStatus, EFI_SUCCESS);
      EXPECT_FALSE(PagesOf(List.Driver->HiiHandle()).empty());
      continue;
    }
    EFI_GUID Class = FirstClass(List.Forms);
    EFI_GUID Own = {};
    // The formset's own GUID follows its 2-byte opcode header. A formset that names itself as its
    // class belongs to the second refused kind.
    std::memcpy(&Own, List.Forms.data() + kPackageHeader + 2, sizeof(Own));
    FrontPage += CompareGuid(&Class, &kFrontPageClass) ? 1 : 0;
    OwnClass += CompareGuid(&Class, &Own) ? 1 : 0;
    EXPECT_EQ(Entry->ParseStatus, EFI_ABORTED);
    EXPECT_TRUE(PagesOf(List.Driver->HiiHandle()).empty());
  }
  EXPECT_EQ(Accepted, (std::set<std::string>{"PlatformDxe", "SecureBootConfigDxe", "Tcg2ConfigDxe", "IScsiDxe",
                                             "Ip4Dxe", "Ip6Dxe", "HttpBootDxe", "TlsAuthConfigDxe", "VlanConfigDxe",
                                             "RamDiskDxe", "DriverHealthManagerDxe"}));
  // Holds when each refused formset is of exactly one of the two kinds and each accepted driver
  // brings one accepted formset, since the set counts a driver once.
  EXPECT_EQ(FrontPage + OwnClass + Accepted.size(), Lists.size());
  EXPECT_EQ(FrontPage, 3u);
  EXPECT_EQ(StoredPageCount(), 11u);
  ExpectConsistentTables();
}

// Each form is one page; each question of a form is one control of its
// page, at the question's own opcode, with its width and the defaults
// the IFR gives it.
TEST_P(OvmfFormsParseTest, RecordsAgreeWithTheIfr) {
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  size_t QuestionsChecked = 0;
  size_t DefaultsChecked = 0;
  for (const Registered &List : Lists) {
    if (!List.Accepted) {
      continue;
    }
    SCOPED_TRACE(List.Name);
    const FORMSET_ENTRY *Entry = EntryOf(List.Driver->HiiHandle());
    ASSERT_NE(Entry, nullptr);
    // Offsets into the engine's copy and into the extracted package are compared below, so the two
    // must have the same length.
    ASSERT_EQ(Entry->PackageSize, List.Forms.size());
    std::vector<IfrForm> Forms = ReadForms(List.Forms);
    std::vector<PAGE_RECORD *> Pages = PagesOf(List.Driver->HiiHandle());
    // Pages and forms are paired by position in the loop, which needs equal counts.
    ASSERT_EQ(Pages.size(), Forms.size());
    for (size_t K = 0; K < Forms.size(); K++) {
      const IfrForm &Form = Forms[K];
      SCOPED_TRACE("form " + std::to_string(Form.FormId));
      PAGE_RECORD *Page = Pages[K];
      EXPECT_EQ(Page->FormId, Form.FormId);
      std::map<size_t, CONTROL_RECORD *> ByOffset;
      for (CONTROL_RECORD *Control : ControlsOf(Page)) {
        auto *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
        // Controls without an opcode, or made for statements that are not questions, have no
        // partner in the walk's list.
        if (Opcode != nullptr && IsQuestion(Opcode[0])) {
          ASSERT_GE(Opcode, Entry->Package);
          ASSERT_LT(Opcode, Entry->Package + Entry->PackageSize);
          ByOffset[static_cast<size_t>(Opcode - Entry->Package)] = Control;
        }
      }
      // Catches controls for questions the walk did not see; the lookup of each question below
      // catches missing ones.
      EXPECT_EQ(ByOffset.size(), Form.Questions.size());
      for (const IfrQuestion &Q : Form.Questions) {
        SCOPED_TRACE("question " + std::to_string(Q.QuestionId));
        auto Found = ByOffset.find(Q.Offset);
        ASSERT_NE(Found, ByOffset.end());
        CONTROL_RECORD *Control = Found->second;
        QuestionsChecked++;
        EXPECT_EQ(Control->QuestionId, Q.QuestionId);
        EXPECT_EQ(Control->PageId, Page->PageId);
        // A question without defaults keeps no value bytes in its record.
        if (Q.Width && (Q.Standard || Q.Manufacturing || Control->Width != 0)) {
          EXPECT_EQ(Control->Width, *Q.Width);
        }
        if (Q.Conflict) {
          continue;
        }
        if (Q.Standard) {
          EXPECT_EQ(RecordValue(ControlStandardDefault(Control), Control->Width), *Q.Standard);
          DefaultsChecked++;
        }
        if (Q.Manufacturing) {
          EXPECT_EQ(RecordValue(ControlManufacturingDefault(Control), Control->Width), *Q.Manufacturing);
          DefaultsChecked++;
        }
      }
    }
  }
  // The walk found what it was meant to check.
  EXPECT_GT(QuestionsChecked, 50u);
  EXPECT_GT(DefaultsChecked, 10u);
}

INSTANTIATE_TEST_SUITE_P(Images, OvmfFormsParseTest,
                         ::testing::Values("/usr/share/OVMF/OVMF_CODE_4M.fd",
                                           "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"),
                         [](const ::testing::TestParamInfo<const char *> &Info) {
                           // Test names can't hold the slashes and dots of a path, so they come
                           // from the position in the list.
                           return std::string(Info.index == 0 ? "Code4M" : "Code4MSecureBoot");
                         });

}  // namespace
}  // namespace engine::testing
