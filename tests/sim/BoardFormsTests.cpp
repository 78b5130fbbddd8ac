// The sample board's other drivers and their forms: what they register in
// the HII database, the layout of the board's varstores, Config Access
// over the drivers' storage, and package lists given to kova-sim.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/HiiDatabase.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"
#include "sim/board/BoardForms.h"
#include "sim/board/SampleBoard.h"
#include "tests/sim/KovaSimRunSupport.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/ifr/IfrBuilder.h"

namespace sim::testing {
namespace {

// What a forms package says, read opcode by opcode.
struct QuestionInfo {
  UINT8 Opcode = 0;
  // Zero when the question has no storage.
  UINT16 VarstoreId = 0;
  // The raw VarStoreInfo field. It is a byte offset only for a buffer varstore; for a name/value
  // varstore the same two bytes are a string token.
  UINT16 Offset = 0;
  // Storage in bytes, left at zero for actions and references, which store nothing.
  size_t Width = 0;
  bool HasDefault = false;
  // Meaningful only while HasDefault is set, as zero is also a possible default.
  UINT64 Default = 0;
};
// Filled from buffer VARSTORE opcodes only. The EFI and name/value kinds show up just in the set
// of opcodes.
struct VarstoreInfo {
  std::string Name;
  EFI_GUID Guid = {};
  UINT16 Size = 0;
};
// What ReadFormset gathers in one pass. When WellFormed is false the other members hold what was
// read before the pass stopped, so tests check the flag before relying on completeness.
struct FormsetInfo {
  bool WellFormed = false;  // FORM_SET first, scopes closed exactly at the end
  EFI_GUID Guid = {};
  // Class GUIDs carried by the FORM_SET opcode itself, unlike GuidClasses, which come from
  // separate GUID opcodes.
  std::vector<EFI_GUID> Classes;
  std::vector<UINT16> GuidClasses;
  std::set<UINT16> Forms;
  std::map<UINT16, EFI_STRING_ID> FormTitles;
  std::vector<UINT16> RefTargets;  // REF (FormId only, own formset)
  // Keyed by question id. A second question with the same id would replace the first without a
  // sign.
  std::map<UINT16, QuestionInfo> Questions;
  std::map<UINT16, VarstoreInfo> Varstores;
  std::set<UINT8> Opcodes;
};

// Little-endian and read byte by byte, since opcode fields are often unaligned: the bytes 34 12
// give 0x1234.
UINT16 U16(const UINT8 *P) { return static_cast<UINT16>(P[0] | P[1] << 8); }

// Reads a little-endian number of up to eight bytes: 04 03 02 01 gives 0x01020304. Size must not
// exceed 8, as a shift by 64 or more is undefined.
UINT64 Number(const UINT8 *P, size_t Size) {
  UINT64 V = 0;
  for (size_t K = 0; K < Size; K++) {
    V |= static_cast<UINT64>(P[K]) << (8 * K);
  }
  return V;
}

// The first forms package of a package list.
std::vector<UINT8> FormsPackageOf(const std::vector<UINT8> &List) {
  // The first package follows the 20-byte list header, made of a GUID and a 32-bit length.
  size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (At + 4 <= List.size()) {
    UINT32 Header = static_cast<UINT32>(Number(&List[At], 4));
    // A package header packs a 24-bit length and an 8-bit type: 0x02000010 is a forms package of
    // 16 bytes, header included.
    size_t Length = Header & 0xFFFFFF;
    // A length below the header's own four bytes could keep the loop in place, and one past the
    // end would read outside the list. Both end the search, and the empty result makes ReadFormset
    // report a malformed formset.
    if (Length < 4 || At + Length > List.size()) {
      break;
    }
    if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
      return std::vector<UINT8>(List.begin() + At, List.begin() + At + Length);
    }
    At += Length;
  }
  return {};
}

// Walks the opcodes once, keeping the scope depth and the question whose scope is open, so that
// options and defaults can be credited to that question. An early return leaves WellFormed false.
FormsetInfo ReadFormset(const std::vector<UINT8> &Package) {
  FormsetInfo F;
  // Four bytes of package header and two of opcode header are the least that can be read.
  if (Package.size() < 6) {
    return F;
  }
  const UINT8 *Ifr = Package.data() + 4;
  size_t Size = Package.size() - 4;
  size_t At = 0;
  int Depth = 0;
  UINT16 Current = 0;  // the question whose scope is open, 0 when none
  // The depth at which the open question stood. When an END brings the depth back to this value,
  // that question's scope is closed.
  int CurrentDepth = -1;
  bool ClosedAtEnd = false;
  while (At + 2 <= Size) {
    const UINT8 *P = Ifr + At;
    UINT8 Op = P[0];
    // The second opcode byte holds the length in its low seven bits and the scope flag in the top
    // one: 0x8E is 14 bytes long and opens a scope.
    size_t Length = P[1] & 0x7F;
    bool Scope = (P[1] & 0x80) != 0;
    // A length below two would stall the walk or make no sense, and a longer opcode than the data
    // left would be read past the end.
    if (Length < 2 || At + Length > Size) {
      return F;
    }
    F.Opcodes.insert(Op);
    switch (Op) {
      case EFI_IFR_FORM_SET_OP:
        std::memcpy(&F.Guid, P + 2, sizeof(EFI_GUID));
        // The low two bits of the flags byte count the class GUIDs, which follow it from byte 23
        // on. With two of them, the second starts at byte 39.
        for (size_t K = 0; K < (P[22] & 3u); K++) {
          EFI_GUID G;
          std::memcpy(&G, P + 23 + 16 * K, sizeof(G));
          F.Classes.push_back(G);
        }
        break;
      case EFI_IFR_GUID_OP:
        // Byte 18, right after the opcode header and the GUID, is the extended opcode; kind 3
        // carries its class in bytes 19 and 20, hence the minimum of 21.
        if (Length >= 21 && P[18] == 3) {
          F.GuidClasses.push_back(U16(P + 19));
        }
        break;
      case EFI_IFR_FORM_OP:
        F.Forms.insert(U16(P + 2));
        F.FormTitles[U16(P + 2)] = U16(P + 4);
        break;
      case EFI_IFR_VARSTORE_OP: {
        VarstoreInfo V;
        std::memcpy(&V.Guid, P + 2, sizeof(EFI_GUID));
        V.Size = U16(P + 20);
        // The name is ASCII and ends at its terminator, or at the opcode's end if there is none,
        // so a missing terminator cannot lead into the next opcode.
        for (size_t K = 22; K < Length && P[K] != 0; K++) {
          V.Name += static_cast<char>(P[K]);
        }
        F.Varstores[U16(P + 18)] = V;
        break;
      }
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_STRING_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
      case EFI_IFR_ORDERED_LIST_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_REF_OP: {
        // These opcodes share one question header: question id at byte 6, varstore id at 8,
        // varstore info at 10. The fields of each kind start at byte 13.
        QuestionInfo Q;
        Q.Opcode = Op;
        Q.VarstoreId = U16(P + 8);
        Q.Offset = U16(P + 10);
        if (Op == EFI_IFR_ONE_OF_OP || Op == EFI_IFR_NUMERIC_OP) {
          // The low two flag bits are the exponent of the size: 0 to 3 give 1, 2, 4 and 8 bytes.
          Q.Width = static_cast<size_t>(1) << (P[13] & 3);
        } else if (Op == EFI_IFR_CHECKBOX_OP) {
          Q.Width = 1;
          // A checkbox has a default in any case: with the flag clear, the default is unchecked
          // and not absent.
          Q.HasDefault = true;
          Q.Default = P[13] & EFI_IFR_CHECKBOX_DEFAULT;
        } else if (Op == EFI_IFR_STRING_OP) {
          // Byte 14 is the maximum length in characters, and storage is UTF-16: at most 20
          // characters take 40 bytes. Passwords work alike, but with a 16-bit maximum at byte 15.
          Q.Width = 2u * P[14];
        } else if (Op == EFI_IFR_PASSWORD_OP) {
          Q.Width = 2u * U16(P + 15);
        } else if (Op == EFI_IFR_DATE_OP) {
          // A 16-bit year, then month and day of a byte each. A time is three single bytes.
          Q.Width = 4;
        } else if (Op == EFI_IFR_TIME_OP) {
          Q.Width = 3;
        } else if (Op == EFI_IFR_ORDERED_LIST_OP) {
          Q.Width = P[13];  // one-byte entries on this board
        }
        // The plain form of REF is 15 bytes: the 13 bytes of the question header and a form id.
        // Longer forms also name a question or another formset and are left out here.
        if (Op == EFI_IFR_REF_OP && Length == 15) {
          F.RefTargets.push_back(U16(P + 13));
        }
        F.Questions[U16(P + 6)] = Q;
        // Depth is taken before this opcode's own scope raises it. A question in a form in a
        // formset stands at depth 2; its options are read at depth 3, and its END brings the depth
        // back to 2.
        if (Scope) {
          Current = U16(P + 6);
          CurrentDepth = Depth;
        }
        break;
      }
      case EFI_IFR_ONE_OF_OPTION_OP:
        // Outside a question's scope Current is zero, which is no valid question id, so a stray
        // option changes nothing. The value starts at byte 6, after the string token, the flags
        // and the type.
        if (Current != 0 && (P[4] & EFI_IFR_OPTION_DEFAULT) != 0) {
          F.Questions[Current].HasDefault = true;
          F.Questions[Current].Default = Number(P + 6, Length - 6);
        }
        break;
      case EFI_IFR_DEFAULT_OP:
        // Only the standard default class counts, and only the numeric types up to 64 bits, since
        // Number cannot hold a string or a buffer. A DEFAULT after a marked option replaces that
        // option's value.
        if (Current != 0 && U16(P + 2) == EFI_HII_DEFAULT_CLASS_STANDARD && P[4] <= EFI_IFR_TYPE_NUM_SIZE_64) {
          F.Questions[Current].HasDefault = true;
          F.Questions[Current].Default = Number(P + 5, Length - 5);
        }
        break;
      default:
        break;
    }
    if (Op == EFI_IFR_END_OP) {
      Depth--;
      if (Depth == CurrentDepth) {
        Current = 0;
        CurrentDepth = -1;
      }
      // More ENDs than open scopes: the stream is broken, and going on would credit later opcodes
      // to the wrong depth.
      if (Depth < 0) {
        return F;
      }
      // Set anew at each END, so the last one decides. It has to close the outermost scope and be
      // the final bytes of the package.
      ClosedAtEnd = Depth == 0 && At + Length == Size;
    }
    // The scope opens after its opcode has been handled, so the opcode itself counts at its
    // parent's depth.
    if (Scope) {
      Depth++;
    }
    At += Length;
  }
  F.WellFormed = Ifr[0] == EFI_IFR_FORM_SET_OP && ClosedAtEnd && At == Size;
  return F;
}

// Read from freshly built data without a machine, so the layout tests need no power-on.
FormsetInfo MainFormset() { return ReadFormset(FormsPackageOf(BuildBoardFormsets()[0].PackageList)); }

// A powered-on sample board for each test, with the HII database and the drivers' forms in place
// before the test body runs.
class BoardFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { M.RunPowerOnHooks(); }

  // Asks the board each time instead of keeping the pointer, so that it goes on working after a
  // restart within a test.
  EFI_HII_DATABASE_PROTOCOL *Db() { return Board.CurrentHiiDatabase()->Protocol(); }

  // The usual two-step call: with no buffer it must report the size needed and fail, and the
  // second call fills a buffer of that size.
  std::vector<UINT8> Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(Db()->ExportPackageLists(Db(), Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Out(Size);
    EXPECT_EQ(Db()->ExportPackageLists(Db(), Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
              EFI_SUCCESS);
    return Out;
  }

  // Declared before Board, which is built on it, so it is constructed first and destroyed last.
  Machine M;
  SampleBoard Board{M};
};

TEST_F(BoardFormsTest, EveryDriverRegistersOneWellFormedListOnAHandleWithItsDevicePath) {
  UINTN Length = 0;
  ASSERT_EQ(Db()->ListPackageLists(Db(), EFI_HII_PACKAGE_FORMS, nullptr, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  // Length comes back in bytes, so it is divided to get the number of handles.
  std::vector<EFI_HII_HANDLE> Handles(Length / sizeof(EFI_HII_HANDLE));
  ASSERT_EQ(Db()->ListPackageLists(Db(), EFI_HII_PACKAGE_FORMS, nullptr, &Length, Handles.data()), EFI_SUCCESS);
  const auto &Drivers = Board.CurrentForms()->Drivers();
  ASSERT_EQ(Handles.size(), Drivers.size());
  std::set<std::vector<uint8_t>> Paths;
  for (size_t K = 0; K < Drivers.size(); K++) {
    HiiFormsDriver &D = *Drivers[K];
    SCOPED_TRACE(D.Configuration().Label);
    // Also fixes the order: the database lists the handles as the drivers are listed.
    EXPECT_EQ(Handles[K], D.HiiHandle());
    EXPECT_EQ(Export(D.HiiHandle()), D.Configuration().PackageList) << "the export gives the list back";
    EFI_HANDLE DriverHandle = nullptr;
    EXPECT_EQ(Db()->GetPackageListHandle(Db(), D.HiiHandle(), &DriverHandle), EFI_SUCCESS);
    // The HII handle and the UEFI handle of the driver are different things; the database has to
    // lead from the first to the second.
    EXPECT_EQ(DriverHandle, D.Handle());
    auto *Path = static_cast<const UINT8 *>(M.Protocols().Find(DriverHandle, gEfiDevicePathProtocolGuid));
    ASSERT_NE(Path, nullptr);
    // The installed path is a bare pointer without a length, so as many bytes are compared as the
    // configuration has.
    EXPECT_EQ(std::vector<uint8_t>(Path, Path + D.Configuration().DevicePath.size()), D.Configuration().DevicePath);
    EXPECT_EQ(M.Protocols().Find(DriverHandle, gEfiHiiConfigAccessProtocolGuid), D.ConfigAccess());
    Paths.insert(D.Configuration().DevicePath);

    HiiDatabase::PackageList *List = Board.CurrentHiiDatabase()->Find(D.HiiHandle());
    ASSERT_NE(List, nullptr);
    // Forms and strings. The END package that closes an exported list is not counted as a package.
    ASSERT_EQ(List->Packages.size(), 2u);
    EXPECT_EQ(List->Packages[0]->Type, EFI_HII_PACKAGE_FORMS);
    EXPECT_EQ(List->Packages[1]->Type, EFI_HII_PACKAGE_STRINGS);
    const std::vector<UINT8> &Forms = List->Packages[0]->Bytes;
    // The first opcode comes right after the four-byte package header.
    EXPECT_EQ(Forms[4], EFI_IFR_FORM_SET_OP);
    // The last two bytes are a bare END: its opcode and a length of 2 with the scope flag clear.
    EXPECT_EQ(std::vector<UINT8>(Forms.end() - 2, Forms.end()), (std::vector<UINT8>{EFI_IFR_END_OP, 2}));
    EXPECT_TRUE(ReadFormset(Forms).WellFormed);
  }
  // Equal paths would merge in the set, so a smaller count means that two drivers share one.
  EXPECT_EQ(Paths.size(), Drivers.size()) << "every driver has a path of its own";
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

TEST_F(BoardFormsTest, TheFormsetsCarryTheirClassesAndTheMainOneItsPages) {
  // Ties each driver's index in Drivers() to the GUIDs its formset must carry; index 0 is the main
  // setup, which other tests rely on too.
  struct Case {
    size_t Driver;
    EFI_GUID Formset;
    EFI_GUID Class;
  } Cases[] = {
      {0, gBoardMainFormsetGuid, gBoardPlatformSetupClassGuid},
      {1, gBoardDriverHealthFormsetGuid, gBoardDriverHealthClassGuid},
      {2, gBoardFrontPageFormsetGuid, gBoardFrontPageClassGuid},
  };
  for (const Case &C : Cases) {
    FormsetInfo F = ReadFormset(FormsPackageOf(Board.CurrentForms()->Drivers()[C.Driver]->Configuration().PackageList));
    EXPECT_TRUE(SameGuid(F.Guid, C.Formset)) << C.Driver;
    ASSERT_EQ(F.Classes.size(), 1u);
    EXPECT_TRUE(SameGuid(F.Classes[0], C.Class)) << C.Driver;
  }
  FormsetInfo Main = MainFormset();
  EXPECT_EQ(Main.GuidClasses, std::vector<UINT16>{kBoardMainFormsetClass});
  for (UINT16 Form : {10001, 10003, 10004, 10009, 10010, 10013, 10015, 10017, 10018}) {
    EXPECT_EQ(Main.Forms.count(Form), 1u) << Form;
  }
  // Each plain REF must lead to a form of the same formset, or selecting it would go nowhere.
  for (UINT16 Target : Main.RefTargets) {
    EXPECT_EQ(Main.Forms.count(Target), 1u) << "a REF to a missing form " << Target;
  }
  // Every kind of question and condition the browser meets.
  for (UINT8 Op : {EFI_IFR_ONE_OF_OP, EFI_IFR_CHECKBOX_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_STRING_OP,
                   EFI_IFR_PASSWORD_OP, EFI_IFR_DATE_OP, EFI_IFR_TIME_OP, EFI_IFR_ORDERED_LIST_OP, EFI_IFR_ACTION_OP,
                   EFI_IFR_REF_OP, EFI_IFR_SUPPRESS_IF_OP, EFI_IFR_GRAY_OUT_IF_OP, EFI_IFR_DISABLE_IF_OP,
                   EFI_IFR_NO_SUBMIT_IF_OP, EFI_IFR_INCONSISTENT_IF_OP, EFI_IFR_VARSTORE_OP, EFI_IFR_VARSTORE_EFI_OP,
                   EFI_IFR_VARSTORE_NAME_VALUE_OP}) {
    EXPECT_EQ(Main.Opcodes.count(Op), 1u) << "opcode 0x" << std::hex << int(Op);
  }
}

TEST_F(BoardFormsTest, TheTopPagesOfTheMainFormsetCarryPlainTitles) {
  const HiiFormsDriver &Setup = *Board.CurrentForms()->Drivers()[0];
  FormsetInfo Main = ReadFormset(FormsPackageOf(Setup.Configuration().PackageList));
  struct Page {
    UINT16 Form;
    std::u16string Title;
  } Pages[] = {
      {kFormMain, u"Main"}, {kFormTuning, u"Tuning"}, {kFormAdvanced, u"Advanced"}, {kFormTool, u"Tool"},
      {kFormHardwareMonitor, u"H/W Monitor"}, {kFormSecurity, u"Security"}, {kFormBoot, u"Boot"}, {kFormExit, u"Exit"},
  };
  for (const Page &P : Pages) {
    ASSERT_EQ(Main.FormTitles.count(P.Form), 1u) << P.Form;
    // A form holds only a string token, so the title is looked up in the list registered under the
    // driver's HII handle. A token without text gives an empty string and fails the comparison
    // without throwing.
    EXPECT_EQ(Board.CurrentHiiString()->Text(Setup.HiiHandle(), "en-US", Main.FormTitles[P.Form]).value_or(u""),
              P.Title)
        << P.Form;
  }
}

// Holds the table of fields that code reads by offset against the IFR. If a question moves in the
// forms without the table, or the other way round, this test tells which byte no longer agrees.
TEST(BoardVarstoreLayout, EveryFieldReadByOffsetIsHeldByItsQuestionAtItsWidth) {
  FormsetInfo Main = MainFormset();
  size_t Count = 0;
  const BoardVarstoreField *Fields = BoardVarstoreFields(&Count);
  ASSERT_GT(Count, 0u);
  for (size_t R = 0; R < Count; R++) {
    const BoardVarstoreField &Field = Fields[R];
    const BoardBufferVarstore *Varstore = FindBoardBufferVarstore(Field.VarstoreId);
    ASSERT_NE(Varstore, nullptr);
    // Checked before the map is indexed below, because operator[] would otherwise add an empty
    // varstore.
    ASSERT_EQ(Main.Varstores.count(Field.VarstoreId), 1u) << Varstore->Name;
    const VarstoreInfo &Declared = Main.Varstores[Field.VarstoreId];
    EXPECT_EQ(Declared.Name, Varstore->Name);
    EXPECT_TRUE(SameGuid(Declared.Guid, *Varstore->Guid)) << Varstore->Name;
    EXPECT_EQ(Declared.Size, Varstore->Size) << Varstore->Name;
    // A field can be an array, with one question per element and consecutive question ids. Offset
    // 10, Width 2 and Count 3 mean bytes 10, 12 and 14, held by the ids QuestionId to QuestionId +
    // 2.
    for (UINT16 K = 0; K < Field.Count; K++) {
      UINT16 Offset = static_cast<UINT16>(Field.Offset + K * Field.Width);
      SCOPED_TRACE(std::string(Varstore->Name) + " byte " + std::to_string(Offset));
      auto Found = Main.Questions.find(static_cast<UINT16>(Field.QuestionId + K));
      ASSERT_NE(Found, Main.Questions.end());
      EXPECT_EQ(Found->second.VarstoreId, Field.VarstoreId);
      EXPECT_EQ(Found->second.Offset, Offset);
      EXPECT_EQ(Found->second.Width, Field.Width);
      EXPECT_LE(Offset + Field.Width, Varstore->Size);
    }
  }
}

TEST(BoardVarstoreLayout, NoTwoQuestionsShareABufferByteAndTheStorageStartsAtTheDefaults) {
  FormsetInfo Main = MainFormset();
  BoardFormset Formset = BuildBoardFormsets()[0];
  // Maps a varstore id and a byte in it to the question that claimed the byte first.
  std::map<std::pair<UINT16, UINT16>, UINT16> Owner;
  for (const auto &Entry : Main.Questions) {
    const QuestionInfo &Q = Entry.second;
    const BoardBufferVarstore *Varstore = FindBoardBufferVarstore(Q.VarstoreId);
    // Questions outside buffer varstores have no byte offset, and references and actions store
    // nothing, so neither can overlap.
    if (Varstore == nullptr || Q.Opcode == EFI_IFR_REF_OP || Q.Opcode == EFI_IFR_ACTION_OP) {
      continue;
    }
    ASSERT_GT(Q.Width, 0u) << Entry.first;
    // Checked before the loop and the read below, so that neither goes past the varstore's data.
    ASSERT_LE(Q.Offset + Q.Width, Varstore->Size) << Entry.first;
    // Each byte is claimed separately, so partial overlaps show as well: a two-byte question at 10
    // collides with a one-byte question at 11.
    for (size_t K = 0; K < Q.Width; K++) {
      auto Byte = std::make_pair(Q.VarstoreId, static_cast<UINT16>(Q.Offset + K));
      EXPECT_EQ(Owner.count(Byte), 0u) << Varstore->Name << " byte " << Byte.second << ": questions 0x" << std::hex
                                       << Owner[Byte] << " and 0x" << Entry.first;
      Owner[Byte] = Entry.first;
    }
    // Number holds eight bytes at most, so wider storage such as strings is not compared with a
    // default here.
    if (Q.HasDefault && Q.Width <= 8) {
      const std::vector<uint8_t> &Data = Formset.Defaults.at(Q.VarstoreId);
      EXPECT_EQ(Number(Data.data() + Q.Offset, Q.Width), Q.Default)
          << Varstore->Name << " byte " << Q.Offset << " (question 0x" << std::hex << Entry.first << ")";
    }
  }
}

// Config Access of the main setup driver, over its "Setup" block.
class SetupConfigAccessTest : public BoardFormsTest {
 protected:
  // The routing header in UEFI's configuration string form. GUID and PATH are the bytes in memory
  // order as hex, while NAME spells each character with four hex digits, so 0053 is the S of
  // Setup.
  static constexpr const char16_t *kHeader =
      u"GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=00530065007400750070"
      u"&PATH=01041400609a4f1ec3278b4db5106a93e20c7d417fff0400";

  // Fetched anew on each call, because a restart brings up a new driver and an old reference would
  // not follow it.
  HiiFormsDriver &Driver() { return Board.CurrentForms()->MainSetup(); }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return Driver().ConfigAccess(); }

  // Turns Progress into an index into the request, which a test can compare, with -1 for a null
  // pointer. The results string belongs to the caller and is freed here after copying; the
  // progress pointer points into the request and is not freed.
  EFI_STATUS Extract(const std::u16string &Request, std::u16string &Results, long &Progress) {
    EFI_STRING ProgressOut = nullptr;
    EFI_STRING ResultsOut = nullptr;
    EFI_STATUS Status = Access()->ExtractConfig(Access(), Request.c_str(), &ProgressOut, &ResultsOut);
    Progress = ProgressOut == nullptr ? -1 : static_cast<long>(ProgressOut - Request.c_str());
    Results = ResultsOut == nullptr ? u"" : ToU16(ResultsOut);
    if (ResultsOut != nullptr) {
      M.BootServices()->FreePool(ResultsOut);
    }
    return Status;
  }
  EFI_STATUS Route(const std::u16string &Configuration, long &Progress) {
    EFI_STRING ProgressOut = nullptr;
    EFI_STATUS Status = Access()->RouteConfig(Access(), Configuration.c_str(), &ProgressOut);
    Progress = ProgressOut == nullptr ? -1 : static_cast<long>(ProgressOut - Configuration.c_str());
    return Status;
  }
  // The driver's live storage and not a copy, so a check sees at once what RouteConfig stored.
  std::vector<uint8_t> &SetupBlock() { return Driver().FindBuffer(u"Setup", gBoardSetupVarstoreGuid)->Data; }
};

TEST_F(SetupConfigAccessTest, ExtractConfigAnswersTheBlocksAskedForInUefiForm) {
  const std::u16string H = kHeader;
  struct Case {
    std::u16string Request;
    EFI_STATUS Status;
    std::u16string Results;  // for a success
    long Progress;           // -2: the end of the request
  } Cases[] = {
      {H + u"&OFFSET=1bc&WIDTH=1", EFI_SUCCESS, H + u"&OFFSET=1bc&WIDTH=1&VALUE=00", -2},
      // Byte 451 and the boot priority list (300-303), the value as a
      // little-endian number.
      {H + u"&OFFSET=1c3&WIDTH=1&OFFSET=12C&WIDTH=4", EFI_SUCCESS,
       H + u"&OFFSET=1c3&WIDTH=1&VALUE=05&OFFSET=12C&WIDTH=4&VALUE=04030201", -2},
      {H + u"&OFFSET=1cd&WIDTH=1", EFI_SUCCESS, H + u"&OFFSET=1cd&WIDTH=1&VALUE=00", -2},
      // Past the block's 462 bytes.
      {H + u"&OFFSET=1cd&WIDTH=2", EFI_INVALID_PARAMETER, u"", static_cast<long>(H.size())},
      {H + u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, u"", static_cast<long>(H.size())},
      {H + u"&OFFSET=1bc", EFI_INVALID_PARAMETER, u"", static_cast<long>(H.size())},
      // Another driver's path, another name.
      {u"GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=00530065007400750070&PATH=7fff0400&OFFSET=0&WIDTH=1",
       EFI_NOT_FOUND, u"", 0},
      {u"GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=0058&PATH=01041400609a4f1ec3278b4db5106a93e20c7d417fff0400"
       u"&OFFSET=0&WIDTH=1",
       EFI_NOT_FOUND, u"", 0},
      {u"NAME=0058", EFI_INVALID_PARAMETER, u"", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Request));
    std::u16string Results;
    long Progress = 0;
    EXPECT_EQ(Extract(C.Request, Results, Progress), C.Status);
    // -2 serves as the mark for the whole request because -1 already stands for a null progress
    // pointer.
    EXPECT_EQ(Progress, C.Progress == -2 ? static_cast<long>(C.Request.size()) : C.Progress);
    if (C.Status == EFI_SUCCESS) {
      // Compared as UTF-8 so that a failure prints readable text.
      EXPECT_EQ(ToUtf8(Results), ToUtf8(C.Results));
    }
  }
  EXPECT_EQ(Driver().Log().size(), sizeof(Cases) / sizeof(Cases[0])) << "every call is logged";
  EXPECT_NE(Driver().LogText().find("ExtractConfig " + ToUtf8(H) + "&OFFSET=1bc&WIDTH=1 -> Success"),
            std::string::npos)
      << Driver().LogText();
}

TEST_F(SetupConfigAccessTest, RouteConfigStoresWholeConfigurationsOnlyAndWritesTheVariable) {
  const std::u16string H = kHeader;
  long Progress = 0;
  // The second block does not fit its width: nothing is stored.
  std::u16string Bad = H + u"&OFFSET=1bc&WIDTH=1&VALUE=02&OFFSET=1bd&WIDTH=1&VALUE=0102";
  EXPECT_EQ(Route(Bad, Progress), EFI_INVALID_PARAMETER);
  // The first block is sound, so progress points to the second, whose value 0102 has two bytes for
  // a width of one.
  EXPECT_EQ(Progress, static_cast<long>(Bad.find(u"&OFFSET=1bd")));
  // Byte 444, which is 0x1bc, would be 2 here if the blocks were stored one at a time.
  EXPECT_EQ(SetupBlock()[444], 0);

  std::u16string Good = H + u"&OFFSET=1bc&WIDTH=1&VALUE=02&OFFSET=12c&WIDTH=4&VALUE=01020304";
  EXPECT_EQ(Route(Good, Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, static_cast<long>(Good.size()));
  EXPECT_EQ(SetupBlock()[444], 2);
  // The value is one little-endian number, so its last two digits, 04, go to the lowest address,
  // byte 300.
  EXPECT_EQ(std::vector<uint8_t>(SetupBlock().begin() + 300, SetupBlock().begin() + 304),
            (std::vector<uint8_t>{4, 3, 2, 1}));
  std::optional<VariableStore::Variable> Stored = M.Variables().Find(u"Setup", gBoardSetupVarstoreGuid);
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->Data, SetupBlock());
  // One write for two calls: the refused configuration did not touch the variable, and the good
  // one wrote it once and not block by block.
  EXPECT_EQ(M.Variables().WriteCount(u"Setup"), 1u);

  std::u16string Results;
  EXPECT_EQ(Extract(H + u"&OFFSET=1bc&WIDTH=1", Results, Progress), EFI_SUCCESS);
  EXPECT_EQ(ToUtf8(Results), ToUtf8(H + u"&OFFSET=1bc&WIDTH=1&VALUE=02"));

  // The next power-on's driver starts from the stored variable.
  M.Restart();
  EXPECT_EQ(SetupBlock()[444], 2);
}

TEST_F(SetupConfigAccessTest, ANullRequestGivesEveryVarstoreAndNameValuesAnswerByName) {
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Access()->ExtractConfig(Access(), nullptr, &Progress, &Results), EFI_SUCCESS);
  std::string All = ToUtf8(Results);
  M.BootServices()->FreePool(Results);
  // The first configuration is the whole Setup block from offset 0, and its width 1ce is 462
  // bytes.
  EXPECT_EQ(All.rfind(ToUtf8(kHeader) + "&OFFSET=0&WIDTH=1ce&VALUE=", 0), 0u) << All.substr(0, 200);
  size_t Configurations = 0;
  // The first configuration has no ampersand before its GUID, while the later ones do. Starting at
  // At + 1 keeps the search from finding the same place again.
  for (size_t At = All.find("GUID="); At != std::string::npos; At = All.find("&GUID=", At + 1)) {
    Configurations++;
  }
  EXPECT_EQ(Configurations, Driver().Buffers().size() + 1) << "every buffer varstore and the name/value one";

  // The name/value varstore has no name of its own, so its header is built with an empty one, and
  // its elements are asked for by name instead of offset and width.
  const std::u16string NameValueHeader = Driver().ConfigHeader(gBoardBootValuesGuid, u"");
  std::u16string Answer;
  long At = 0;
  EXPECT_EQ(Extract(NameValueHeader + u"&BootBeepCount&NumLockOn", Answer, At), EFI_SUCCESS);
  EXPECT_EQ(ToUtf8(Answer), ToUtf8(NameValueHeader + u"&BootBeepCount=01&NumLockOn=01"));
  EXPECT_EQ(Route(NameValueHeader + u"&BootBeepCount=03", At), EFI_SUCCESS);
  std::u16string Request = NameValueHeader + u"&BootBeepCount&Missing";
  // One missing name fails the whole request, with progress at the ampersand before it, even
  // though the name ahead of it exists.
  EXPECT_EQ(Extract(Request, Answer, At), EFI_NOT_FOUND);
  EXPECT_EQ(At, static_cast<long>(Request.find(u"&Missing")));
  // The value routed above comes back, so it was stored and the failed request in between did not
  // disturb it.
  EXPECT_EQ(Extract(NameValueHeader + u"&BootBeepCount", Answer, At), EFI_SUCCESS);
  EXPECT_EQ(ToUtf8(Answer), ToUtf8(NameValueHeader + u"&BootBeepCount=03"));
}

TEST_F(SetupConfigAccessTest, CallbacksAreLoggedAndAnsweredUntilAHandlerDecides) {
  EFI_IFR_TYPE_VALUE Value = {};
  Value.u8 = 2;
  // A value that is not NONE, so the check after the call proves that the driver wrote to it.
  EFI_BROWSER_ACTION_REQUEST Request = 7;
  // Byte 444 of the Setup block is 0x1bc, and its question id is 0x11bc, as the log text at the
  // end of the test shows.
  const UINT16 Csm = BoardQuestionId(kVarstoreSetup, 444);
  EXPECT_EQ(Access()->Callback(Access(), 0, Csm, EFI_IFR_TYPE_NUM_SIZE_8, &Value, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  // Without a handler, opening a form is unsupported, and null pointers for value and request must
  // be tolerated.
  EXPECT_EQ(Access()->Callback(Access(), 3, Csm, EFI_IFR_TYPE_NUM_SIZE_8, nullptr, nullptr), EFI_UNSUPPORTED);
  // Once set, the handler's answer replaces the built-in one, both the status and the action
  // request.
  Driver().SetCallbackHandler([](UINTN, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *R) {
    *R = EFI_BROWSER_ACTION_REQUEST_RESET;
    return EFI_SUCCESS;
  });
  EXPECT_EQ(Access()->Callback(Access(), 1, Csm, EFI_IFR_TYPE_NUM_SIZE_8, &Value, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);

  // The unsupported call is logged as well, so the log is a full record of what a browser asked.
  ASSERT_EQ(Driver().Log().size(), 3u);
  const HiiFormsDriver::Call &First = Driver().Log()[0];
  EXPECT_EQ(First.Action, 0u);
  EXPECT_EQ(First.QuestionId, Csm);
  EXPECT_EQ(First.Value[0], 2);
  // The log has the request as it was after the handler ran, not as the caller passed it in.
  EXPECT_EQ(Driver().Log()[2].ActionRequest, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_NE(Driver().LogText().find("Callback FORM_OPEN(0x3) question 0x11bc"), std::string::npos)
      << Driver().LogText();
}

// A package list of another driver, as an export would give it.
std::vector<UINT8> ExtraPackageList() {
  const EFI_GUID Formset = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  const EFI_GUID Store = {0x11223344, 0x5566, 0x4788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
  ifrbuild::IfrBuilder Ifr;
  ifrbuild::Question Q;
  // Prompt and help share string 3. The tokens used here have to match those the string package at
  // the end adds.
  Q.Prompt = 3;
  Q.Help = 3;
  Q.QuestionId = 1;
  Q.VarStoreId = 1;
  // For a buffer varstore this is the offset, so the question holds byte 2 of the four in the
  // store.
  Q.VarStoreInfo = 2;
  // The one option is marked as default with the value 1. Storage that stays all zero therefore
  // shows that the default was not applied. The three End calls close the question, the form and
  // the formset, in that order.
  Ifr.FormSet(Formset, 2, 2, {gBoardPlatformSetupClassGuid})
      .VarStore(Store, 1, 4, "ExtraConfig")
      .Form(1, 2)
      .OneOf(Q, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0)
      .Option(4, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .End()
      .End()
      .End();
  return hiibuild::PackageListBuilder(Formset)
      .Add(Ifr.FormsPackage())
      .Add(hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Extra").Add(3, u"Q").Add(4, u"On")
               .Build())
      .Build();
}

TEST(BoardPackageLists, AGivenListIsRegisteredByADriverOfItsOwnWithZeroedStorage) {
  Machine M;
  SampleBoardOptions Options;
  // The same list twice, GUID included, so the test also covers duplicates: each must get a
  // driver, a handle and a device path of its own.
  Options.ExtraPackageLists = {ExtraPackageList(), ExtraPackageList()};
  SampleBoard Board(M, Options);
  M.RunPowerOnHooks();
  ASSERT_EQ(Board.CurrentPackageDrivers().size(), 2u);
  HiiFormsDriver &First = *Board.CurrentPackageDrivers()[0];
  HiiFormsDriver &Second = *Board.CurrentPackageDrivers()[1];
  EXPECT_NE(First.Handle(), Second.Handle());
  EXPECT_NE(First.Configuration().DevicePath, Second.Configuration().DevicePath);
  EXPECT_NE(M.Protocols().Find(First.Handle(), gEfiDevicePathProtocolGuid), nullptr);
  HiiDatabase::PackageList *List = Board.CurrentHiiDatabase()->Find(First.HiiHandle());
  ASSERT_NE(List, nullptr);
  // The database has to name the list's own driver as its owner, not the board's main one.
  EXPECT_EQ(List->DriverHandle, First.Handle());
  ASSERT_EQ(First.Buffers().size(), 1u);
  EXPECT_EQ(ToUtf8(First.Buffers()[0].Name), "ExtraConfig");
  // Byte 2 would be 1 if the driver had applied the formset's default.
  EXPECT_EQ(First.Buffers()[0].Data, (std::vector<uint8_t>{0, 0, 0, 0})) << "zero-filled to the VARSTORE size";
  EXPECT_FALSE(M.Variables().Find(u"ExtraConfig", First.Buffers()[0].Guid)) << "kept by the driver only";
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

// kova-sim with package list files.
class HiiPackageOptionTest : public KovaSimTest {
 protected:
  // Exit code and the last line of stdout; the trace goes to Dir/trace.
  std::pair<int, std::string> Sim(const std::string &Arguments) {
    // Runs the simulator as a separate process, with the trace sent to a file so that the summary
    // can be read from the output alone. Any earlier trace in Dir belongs to an earlier call, so
    // Trace is read after Sim.
    SimRun R = RunKovaSim("--driver " + std::string(KOVA_BUILD_DIR) + "/sim/kova-standin.so --trace " + Arguments,
                          Dir + "/trace");
    return {R.ExitCode, R.Summary};
  }
  std::string Trace() {
    std::ifstream In(Dir + "/trace");
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
};

TEST_F(HiiPackageOptionTest, ListsFromFilesAreRegisteredAndTheBoardBootsAsBefore) {
  std::vector<UINT8> Two = ExtraPackageList();
  std::vector<UINT8> Second = ExtraPackageList();
  // Two lists back to back in one file. Together with the single list of the other file they make
  // three drivers, numbered across the files.
  Two.insert(Two.end(), Second.begin(), Second.end());
  auto [Code, Summary] = Sim("--hii-package '" + WriteFile("one.hpk", ExtraPackageList()) + "' --hii-package '" +
                             WriteFile("two.hpk", Two) + "'");
  EXPECT_EQ(Code, 0) << Summary;
  EXPECT_NE(Summary.find("\"ended\":\"booted\""), std::string::npos) << Summary;
  std::string Log = Trace();
  // The blank after the number keeps "package list 1" from matching a list numbered 10 or more.
  for (const char *Driver : {"package list 1 ", "package list 2 ", "package list 3 "}) {
    EXPECT_NE(Log.find(std::string("forms driver ") + Driver), std::string::npos) << Driver;
  }
  EXPECT_EQ(Log.find("package list 4 "), std::string::npos);
}

TEST_F(HiiPackageOptionTest, ADamagedFileIsAnErrorWithExitCodeTwo) {
  std::vector<UINT8> Good = ExtraPackageList();
  // The list header still gives the full length, three bytes more than the file now has.
  std::vector<UINT8> Truncated(Good.begin(), Good.end() - 3);
  std::vector<UINT8> LongerThanFile = Good;
  // Byte 16 is the low byte of the list length, right after the GUID, so the list claims eight
  // bytes more than the file holds.
  LongerThanFile[16] += 8;
  // Intact apart from the closing END package, so the walk over the packages finds no proper end.
  std::vector<UINT8> NoEnd = hiibuild::PackageListBuilder(gBoardMainFormsetGuid).WithoutEnd().Build();
  std::vector<UINT8> Trailing = Good;
  // Three bytes after a complete list are too few for another list header, and they must not be
  // ignored.
  Trailing.insert(Trailing.end(), {1, 2, 3});
  std::vector<UINT8> BadPackage = Good;
  // The first three bytes of a package header are its length, which becomes 2 here. The type in
  // the fourth byte stays, so the length alone is at fault.
  BadPackage[sizeof(EFI_HII_PACKAGE_LIST_HEADER)] = 2;  // a package length below its header
  BadPackage[sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 1] = 0;
  BadPackage[sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 2] = 0;
  struct Case {
    const char *Name;
    std::vector<UINT8> Bytes;
  } Cases[] = {{"empty", {}},           {"truncated", Truncated}, {"longer", LongerThanFile},
               {"no-end", NoEnd},       {"trailing", Trailing},   {"bad-package", BadPackage}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each file is named after its case, which lets the check below tell whether the message names
    // the file at fault.
    auto [Code, Summary] = Sim("--hii-package '" + WriteFile(std::string(C.Name) + ".hpk", C.Bytes) + "'");
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Summary.find("\"error\":\"package list file "), std::string::npos) << Summary;
    EXPECT_NE(Summary.find(C.Name), std::string::npos) << "the file is named: " << Summary;
  }
  // This file is never written. It has to give the same exit code as a damaged one, but with a
  // message of its own.
  auto [Code, Summary] = Sim("--hii-package '" + Dir + "/missing.hpk'");
  EXPECT_EQ(Code, 2);
  EXPECT_NE(Summary.find("cannot be read"), std::string::npos) << Summary;
}

}  // namespace
}  // namespace sim::testing
