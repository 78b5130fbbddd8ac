/*
 * Registers the package lists on a simulated machine, has the engine parse them, and turns the
 * tables the engine built in memory into the stored setup data. Compile keeps the lists that
 * ReadFormset accepts, and ParseBase makes provisional data with one placeholder page per formset.
 * HostDriverImage then presents that data as the driver's own section for the engine to find.
 * After ParseAllFormsets, TableWriter reads the engine's global tables, replaces addresses with
 * offsets and renumbers the pages. Those globals are the shared state, so writing and page
 * counting must finish before Compile frees them.
 */
#include "tools/setupdata/SetupDataCompiler.h"

#include <cstdio>
#include <cstring>

#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/PageRecords.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/drivers/HiiFormsDriver.h"
#include "sim/services/HiiString.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/VariableStore.h"
#include "tools/setupdata/SetupDataBuilder.h"

namespace setupdata {

namespace {

// The file and volume the data is read from on the host machine.
constexpr EFI_GUID kCompileFileGuid = {0x3C81E5A2, 0x6D07, 0x4B94, {0x8F, 0x2A, 0x51, 0xC6, 0x0E, 0x93, 0xB7, 0x48}};
constexpr EFI_GUID kCompileVolumeGuid = {0x9A47D0B3, 0x12E8, 0x4C65, {0xA3, 0x9D, 0x7F, 0x20, 0x5B, 0xE1, 0x84, 0x06}};
// Byte offsets inside the formset opcode. The GUID follows the 2-byte opcode header; 2 + 16 for
// the GUID + 2 + 2 for the title and help string ids gives 22, the flags byte, whose low bits
// count the class GUIDs.
constexpr size_t kFormSetGuidOffset = 2;
constexpr size_t kFormSetClassCount = 22;

// Driver is borrowed: the machine owns it through OwnForBoot, so a Formset can be copied freely
// but must not outlive the machine.
struct Formset {
  sim::HiiFormsDriver *Driver = nullptr;
  CompiledFormset Info;
};

// Looks at the first class GUID alone, so a formset that lists an accepted class second is turned
// down. The length test comes first and covers the whole GUID, so the count byte and the compare
// stay inside the package.
bool IsAcceptedClass(const uint8_t *FormSet, size_t Length) {
  if (Length < FORM_SET_CLASS_GUIDS + sizeof(EFI_GUID) || FormSet[kFormSetClassCount] == 0) {
    return false;
  }
  const uint8_t *Class = FormSet + FORM_SET_CLASS_GUIDS;
  return std::memcmp(Class, &gPlatformSetupClassGuid, sizeof(EFI_GUID)) == 0 ||
         std::memcmp(Class, &gSecondSetupClassGuid, sizeof(EFI_GUID)) == 0;
}

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) { return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0; }

// The engine's view of one registered list: its first forms package, the
// class and subclass the parser reads. False when it holds no formset of
// an accepted class.
bool ReadFormset(Formset &F) {
  UINTN Size = 0;
  UINT8 *Package = GetFormsPackage(F.Driver->HiiHandle(), &Size);
  if (Package == nullptr) {
    return false;
  }
  const UINT8 *FormSet = Package + sizeof(EFI_HII_PACKAGE_HEADER);
  // The opcode's own length, read from the low bits of its second byte, must also fit in what
  // follows the package header.
  bool Accepted = IsAcceptedClass(FormSet, Size - sizeof(EFI_HII_PACKAGE_HEADER)) &&
                  (FormSet[1] & EFI_IFR_LENGTH_MASK) <= Size - sizeof(EFI_HII_PACKAGE_HEADER);
  if (Accepted) {
    FORMSET_ENTRY Entry = {};
    Entry.Package = Package;
    Entry.Handle = F.Driver->HiiHandle();
    Entry.PackageSize = Size;
    // The range is registered just for the class read and removed before the package is freed, so
    // no range over released memory stays behind.
    IfrAddPackageRange(Package, Size);
    ReadFormsetClass(&Entry);
    IfrRemovePackageRange(Package);
    std::memcpy(&F.Info.Guid, FormSet + kFormSetGuidOffset, sizeof(EFI_GUID));
    F.Info.Class = Entry.Class;
    F.Info.SubClass = Entry.SubClass;
    // Later written as the formset's length record; the placeholder data uses 0 instead.
    F.Info.PackageLength = static_cast<uint32_t>(Size);
  }
  FreePool(Package);
  return Accepted;
}

// The data the parser runs against: the base, and per formset its record,
// a length that never matches and an empty page.
SetupDataBuilder ParseBase(const SetupDataBase &Base, const std::vector<Formset> &Formsets) {
  // Formset record 0 and page 0 belong to the root, so Formsets[K] gets formset record K + 1 and
  // page K + 1. With three formsets the placeholders are pages 1 to 3. TableWriter counts on
  // exactly this numbering when it drops them.
  SetupDataBuilder Builder;
  Builder.setRootFormset(Base.RootFormset).setTitle(Base.Title, Base.Version);
  for (const VARIABLE_RECORD &Record : Base.Variables) {
    Builder.addVariable(Record);
  }
  Builder.addFormset(Base.RootFormset);
  Builder.addControl(SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {}));
  PageInput Root = SetupDataBuilder::Page(0, 0, {});
  Root.Record.TitleStringId = Base.RootPageTitle;
  Builder.addPage(Root);
  for (size_t K = 0; K < Formsets.size(); K++) {
    const CompiledFormset &Info = Formsets[K].Info;
    uint16_t Index = static_cast<uint16_t>(Builder.addFormset(Info.Guid, Info.Class, Info.SubClass));
    // No package has length 0, since it holds at least its header, so this record cannot match the
    // real one.
    Builder.addLengthRecord(0);
    Builder.addPage(SetupDataBuilder::Page(static_cast<uint16_t>(K + 1), Index, {}));
  }
  return Builder;
}

// Loads the data as the driver entry does: from a freeform section of the
// driver's own firmware file.
class HostDriverImage {
 public:
  explicit HostDriverImage(sim::Machine &M) : m_machine(M) {}

  // Installs a volume whose single file holds the section, then a loaded image protocol that
  // points at that file, and lets FindSetupData follow it. The order matters: the volume's handle
  // exists only after Install.
  EFI_STATUS Load(std::vector<uint8_t> Section) {
    m_volume.Name = kCompileVolumeGuid;
    m_volume.Files.push_back({kCompileFileGuid, {{sim::kSectionFreeformSubtypeGuid, std::move(Section)}}});
    sim::FirmwareVolume &Volume = m_machine.OwnForBoot<sim::FirmwareVolume>(m_machine, m_volume);
    EFI_STATUS Status = Volume.Install();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    m_filePath = sim::DevicePathBuilder().FirmwareFile(kCompileFileGuid).Build();
    m_loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    m_loaded.DeviceHandle = Volume.Handle();
    // The protocol database gets the address of m_loaded, which in turn points into m_filePath.
    // Both are members so that they stay valid after Load returns; the path must not be rebuilt
    // while it is in use.
    m_loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(m_filePath.data());
    EFI_HANDLE Handle = nullptr;
    Status = m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &m_loaded);
    if (!EFI_ERROR(Status)) {
      Status = FindSetupData(Handle);
    }
    // A null header carries no status, so it is reported as out of resources.
    if (!EFI_ERROR(Status) && ParseSetupDataHeader() == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    return Status;
  }

 private:
  sim::Machine &m_machine;
  sim::FirmwareVolumeContents m_volume;
  std::vector<uint8_t> m_filePath;
  EFI_LOADED_IMAGE_PROTOCOL m_loaded = {};
};

// The stored form of the parsed tables.
class TableWriter {
 public:
  // Keeps references to both arguments, which must outlive the writer. The placeholder count
  // equals the formset count because ParseBase added one page for each.
  TableWriter(const SetupDataBase &Base, const std::vector<Formset> &Formsets)
      : m_base(Base), m_formsets(Formsets), m_placeholders(static_cast<uint32_t>(Formsets.size())) {}

  // Variables and formset records are copied in table order, so the indexes that controls and
  // pages hold stay valid. The parsed root page is not copied; RootPage builds a new one. On
  // false, Error is set and Out is partly filled, so it must not be built.
  bool Write(SetupDataBuilder &Out, std::string &Error) {
    Out.setRootFormset(m_base.RootFormset).setTitle(m_base.Title, m_base.Version);
    for (uint32_t Index = 0; Index < GetVariableCount(); Index++) {
      VARIABLE_RECORD Record = *GetVariableRecord(Index);
      Record.HiiHandle = 0;  // claimed again by the formset whose controls use it
      Out.addVariable(Record);
    }
    if (!WriteFormsets(Out, Error)) {
      return false;
    }
    // Record 0: what the root page's gaps and every page without controls
    // are given.
    Out.addControl(SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {}));
    uint32_t Count = GetPageCount();
    for (uint32_t Index = 1; Index <= m_placeholders && Index < Count; Index++) {
      // A placeholder with an owner or controls would be real content that the renumbering drops,
      // so the compile stops here.
      if (GetPageRecord(Index)->HiiHandle != 0 || GetPageRecord(Index)->ControlCount != 0) {
        Error = "the parser kept a page of the formset list";
        return false;
      }
    }
    // Pages are held back because the root page needs their new ids and parents, yet must itself
    // be added first to become page 0. With two placeholders, parsed page 3 is then stored as page
    // 1.
    std::vector<PageInput> Pages;
    for (uint32_t Index = m_placeholders + 1; Index < Count; Index++) {
      PageInput Page;
      if (!WritePage(Out, GetPageRecord(Index), Page, Error)) {
        return false;
      }
      Pages.push_back(Page);
    }
    Out.addPage(RootPage(Out, Pages));
    for (const PageInput &Page : Pages) {
      Out.addPage(Page);
    }
    for (const SPECIAL_CONTROL_RECORD &Special : m_base.SpecialControls) {
      Out.addSpecialControl(Special);
    }
    return true;
  }

 private:
  bool WriteFormsets(SetupDataBuilder &Out, std::string &Error) {
    const ENGINE_TABLE *Table = gSetupTables.FormsetTable;
    if (Table == nullptr || Table->Count == 0) {
      Error = "the parser built no formset table";
      return false;
    }
    for (uint32_t Index = 0; Index < Table->Count; Index++) {
      const auto *Record = reinterpret_cast<const FORMSET_ID_RECORD *>(reinterpret_cast<const uint8_t *>(Table) +
                                                                       Table->Offsets[Index]);
      Out.addFormset(Record->FormsetGuid, Record->Class, Record->SubClass);
      // The root has no length record, so length record N - 1 belongs to formset record N.
      if (Index == 0) {
        continue;
      }
      // Every record of a compiled formset carries its package's length,
      // so that FormsetChanged finds it whichever record it compares.
      uint32_t Length = 0;
      for (const Formset &F : m_formsets) {
        // A matching GUID is enough to supply the length, and a later match replaces an earlier
        // one until class and subclass agree too. A record whose GUID belongs to none of the
        // compiled formsets keeps 0.
        if (SameGuid(F.Info.Guid, Record->FormsetGuid)) {
          Length = F.Info.PackageLength;
          if (F.Info.Class == Record->Class && F.Info.SubClass == Record->SubClass) {
            break;
          }
        }
      }
      Out.addLengthRecord(Length);
    }
    return true;
  }

  // Id 0 (the root, or no parent) and the no-destination mark pass unchanged; other ids move down
  // by the placeholder count. With 3 placeholders and 10 parsed pages, ids 4 to 9 become 1 to 6,
  // while 1 to 3 and anything from 10 up are errors.
  bool MapPage(uint16_t Id, uint16_t &Mapped, std::string &Error) const {
    if (Id == 0 || Id == NO_DESTINATION_PAGE) {
      Mapped = Id;
      return true;
    }
    if (Id <= m_placeholders || Id >= GetPageCount()) {
      Error = "a record names page " + std::to_string(Id) + ", which is not compiled";
      return false;
    }
    Mapped = static_cast<uint16_t>(Id - m_placeholders);
    return true;
  }

  const FORMSET_ENTRY *EntryOf(uint64_t Handle) const {
    // The last counted entry is left out. Adding 1 to Index, rather than subtracting 1 from the
    // unsigned count, keeps a count of 0 from wrapping.
    for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
      if (reinterpret_cast<uint64_t>(gFormsetEntries[Index].Handle) == Handle) {
        return &gFormsetEntries[Index];
      }
    }
    return nullptr;
  }

  // An address of the package as its offset from the package's first
  // byte; false when it lies outside.
  static bool PackageOffset(const FORMSET_ENTRY *Entry, uint64_t Address, int64_t &Offset) {
    uint64_t Base = reinterpret_cast<uint64_t>(Entry->Package);
    // The first byte itself is refused, so a valid offset is at least 1 and 0 stays free to mean
    // no opcode. For a package at 0x1000 of size 0x200, address 0x1004 gives 4, while 0x1000 and
    // 0x1200 fail.
    if (Address <= Base || Address >= Base + Entry->PackageSize) {
      return false;
    }
    Offset = static_cast<int64_t>(Address - Base);
    return true;
  }

  // Copies the fixed record, then overwrites what is tied to this run: the owner handle, the two
  // addresses and the two page ids. The owner's entry is looked up first because the addresses
  // mean something only against its package.
  bool WriteControl(SetupDataBuilder &Out, const CONTROL_RECORD *Control, uint32_t &Offset, std::string &Error) {
    const FORMSET_ENTRY *Entry = EntryOf(Control->HiiHandle);
    if (Entry == nullptr || Entry->Package == nullptr) {
      Error = "a control of no compiled formset";
      return false;
    }
    ControlInput Input;
    Input.Record = *Control;
    Input.Record.HiiHandle = 0;
    int64_t Opcode = 0;
    if (Control->Opcode != 0 && !PackageOffset(Entry, Control->Opcode, Opcode)) {
      Error = "a control's opcode lies outside its package";
      return false;
    }
    Input.Record.Opcode = static_cast<uint64_t>(Opcode);
    // The stored value is signed: a condition at package offset 0x40 for an opcode at 0x60 becomes
    // -0x20.
    if (Control->Condition != 0) {
      int64_t Condition = 0;
      if (!PackageOffset(Entry, static_cast<uint64_t>(Control->Condition), Condition)) {
        Error = "a control's condition lies outside its package";
        return false;
      }
      // Relative to the opcode; 0 would read as no condition.
      Input.Record.Condition = Opcode != 0 ? Condition - Opcode : Condition;
      if (Input.Record.Condition == 0) {
        Error = "a control whose condition is its own opcode";
        return false;
      }
    }
    if (!MapPage(Control->PageId, Input.Record.PageId, Error) ||
        !MapPage(Control->DestinationPageId, Input.Record.DestinationPageId, Error)) {
      return false;
    }
    // The values follow the fixed record without gaps: manufacturing default, standard default,
    // then per store a 2-byte id and a value. With Width 1 the defaults are bytes 0 and 1, and the
    // stores begin at 2 and 5.
    const uint8_t *Tail = reinterpret_cast<const uint8_t *>(Control) + sizeof(CONTROL_RECORD);
    const size_t Width = Control->Width;
    Input.ManufacturingDefault.assign(Tail, Tail + Width);
    Input.StandardDefault.assign(Tail + Width, Tail + 2 * Width);
    const uint8_t *Store = Tail + 2 * Width;
    for (uint8_t K = 0; K < Control->DefaultStoreCount; K++, Store += 2 + Width) {
      ControlInput::DefaultStore Entry;
      // Copied bytewise because an odd Width puts every second store at an odd offset.
      std::memcpy(&Entry.Id, Store, sizeof(Entry.Id));
      Entry.Value.assign(Store + 2, Store + 2 + Width);
      Input.DefaultStores.push_back(Entry);
    }
    Offset = Out.addControl(Input);
    return true;
  }

  // Starts from an empty record and takes over chosen fields, so the handle stays 0 and the
  // control count is left to the builder. The controls are written here, ahead of their page,
  // since the page lists the offsets addControl returns.
  bool WritePage(SetupDataBuilder &Out, const PAGE_RECORD *Page, PageInput &Input, std::string &Error) {
    Input.Record = {};
    Input.Record.FormsetIndex = Page->FormsetIndex;
    Input.Record.FormId = Page->FormId;
    Input.Record.TitleStringId = Page->TitleStringId;
    Input.Record.Flags = Page->Flags;
    if (!MapPage(Page->PageId, Input.Record.PageId, Error) ||
        !MapPage(Page->ParentPageId, Input.Record.ParentPageId, Error)) {
      return false;
    }
    for (uint32_t Position = 0; Position < Page->ControlCount; Position++) {
      const CONTROL_RECORD *Control = GetPageControl(Page, Position);
      uint32_t Offset = 0;
      if (Control == nullptr || !WriteControl(Out, Control, Offset, Error)) {
        // WriteControl explains its own failures; an empty Error means the control pointer was
        // null.
        if (Error.empty()) {
          Error = "a page lists a control outside the blob";
        }
        return false;
      }
      Input.Controls.push_back(Offset);
    }
    return true;
  }

  // One link per top-level page, in page order, each behind its gap
  // entries (two before the eighth), aimed at the REF slot of its rank.
  PageInput RootPage(SetupDataBuilder &Out, const std::vector<PageInput> &Pages) {
    // Expects ids that MapPage has already renumbered, so that a parent of 0 marks a top-level
    // page and a link's destination is the stored id.
    PageInput Root = SetupDataBuilder::Page(0, 0, {});
    Root.Record.TitleStringId = m_base.RootPageTitle;
    uint32_t Rank = 0;
    for (const PageInput &Page : Pages) {
      if (Page.Record.ParentPageId != 0) {
        continue;
      }
      ControlInput Link = SetupDataBuilder::Control(CONTROL_TYPE_REF, 0, {}, {});
      Link.Record.Flags = CONTROL_FLAG_PARSED;
      Link.Record.DestinationPageId = Page.Record.PageId;
      // Rank counts top-level pages only: the third one has rank 2 and points two REF lengths past
      // the package header.
      Link.Record.Opcode = ROOT_PACKAGE_HEADER + REF_LENGTH * static_cast<uint64_t>(Rank);
      // Offset 0 is the subtitle record that Write adds before other controls; if something else
      // were written first, the gaps would show that instead.
      Root.Controls.push_back(0);
      if (Rank == ROOT_LINK_DOUBLE_GAP) {
        Root.Controls.push_back(0);
      }
      Root.Controls.push_back(Out.addControl(Link));
      Rank++;
    }
    return Root;
  }

  const SetupDataBase &m_base;
  const std::vector<Formset> &m_formsets;
  uint32_t m_placeholders;
};

std::string StatusText(EFI_STATUS Status) {
  char Text[32];
  // "0x", 16 digits and the terminator need 19 bytes at most.
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

// Runs in a fixed order: HII services, the lists, the provisional data, the parse, the writing,
// the release of engine state. A list without an accepted formset is skipped, while a refused
// list, a duplicate or a failed parse ends the compile with Error set.
CompileResult Compile(sim::Machine &M, const SetupDataBase &Base, const std::vector<FormsetPackageList> &Lists) {
  CompileResult Result;
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  // The operands run left to right, so the engine looks up the HII protocols only once all three
  // services are installed.
  if (EFI_ERROR(Database.Install()) || EFI_ERROR(Strings.Install()) || EFI_ERROR(Font.Install()) ||
      EFI_ERROR(LocateHiiProtocols())) {
    Result.Error = "the HII services did not start";
    return Result;
  }
  // Name/value questions name their values by strings of this language.
  M.Variables().Seed(u"PlatformLang", gEfiGlobalVariableGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                     {'e', 'n', '-', 'U', 'S', 0});

  std::vector<Formset> Formsets;
  for (const FormsetPackageList &List : Lists) {
    sim::HiiFormsDriver::Config C;
    C.Label = List.Label;
    C.DevicePath = List.DevicePath;
    C.PackageList = List.PackageList;
    Formset F;
    F.Driver = &M.OwnForBoot<sim::HiiFormsDriver>(M, Database, C);
    F.Info.Label = List.Label;
    EFI_STATUS Status = F.Driver->Install();
    if (EFI_ERROR(Status)) {
      Result.Error = List.Label + ": its package list is refused (" + StatusText(Status) + ")";
      return Result;
    }
    if (!ReadFormset(F)) {
      Result.Skipped.push_back(List.Label);
      continue;
    }
    for (const Formset &Other : Formsets) {
      // All three values must agree to count as a duplicate: the same GUID with another subclass
      // is kept as a formset of its own.
      if (SameGuid(Other.Info.Guid, F.Info.Guid) && Other.Info.Class == F.Info.Class &&
          Other.Info.SubClass == F.Info.SubClass) {
        Result.Error = List.Label + ": the same formset as " + Other.Info.Label;
        return Result;
      }
    }
    // The position here decides the formset's placeholder page and record index, so the order must
    // not change after ParseBase.
    Formsets.push_back(F);
  }

  HostDriverImage Image(M);
  EFI_STATUS Status = Image.Load(ParseBase(Base, Formsets).buildSection());
  if (EFI_ERROR(Status)) {
    Result.Error = "the setup data to parse against does not load (" + StatusText(Status) + ")";
    return Result;
  }
  Status = ParseAllFormsets();
  if (!EFI_ERROR(Status)) {
    for (Formset &F : Formsets) {
      // Starts as not found, so a formset the parser never listed fails like one whose forms did
      // not parse.
      EFI_STATUS Parsed = EFI_NOT_FOUND;
      for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
        if (gFormsetEntries[Index].Handle == F.Driver->HiiHandle()) {
          Parsed = gFormsetEntries[Index].ParseStatus;
        }
      }
      if (EFI_ERROR(Parsed)) {
        Result.Error = F.Info.Label + ": its forms do not parse (" + StatusText(Parsed) + ")";
        break;
      }
    }
    SetupDataBuilder Out;
    if (Result.Error.empty() && TableWriter(Base, Formsets).Write(Out, Result.Error)) {
      Result.Section = Out.buildSection();
      for (Formset &F : Formsets) {
        for (uint32_t Index = 1; Index < GetPageCount(); Index++) {
          // Adds 1 for a page owned by this driver, 0 otherwise. The handles are still present in
          // the parsed tables, while the written pages have lost them.
          F.Info.PageCount += GetPageRecord(Index)->HiiHandle == reinterpret_cast<UINT64>(F.Driver->HiiHandle());
        }
        Result.Formsets.push_back(F.Info);
      }
      Result.Ok = true;
    }
  } else {
    Result.Error = "the parse failed (" + StatusText(Status) + ")";
  }
  // Reached after a failed parse as well as a good one. Result holds copies, not pointers into the
  // tables, so it stays valid.
  FreeSetupTables();
  FreeHiiNotifications();
  FreeExpressionState();
  IfrFreePackageRanges();
  return Result;
}

}  // namespace

// The machine lives for this call; the result is returned by value and keeps nothing of it.
CompileResult CompileSetupData(const SetupDataBase &Base, const std::vector<FormsetPackageList> &Lists) {
  sim::Machine M;
  return Compile(M, Base, Lists);
}

}  // namespace setupdata
