/*
 * Turns the form packages of the HII database into the engine's formset, variable, page and
 * control tables. ParseAllFormsets copies out the packages, seeds gParseState with the compiled
 * records, moves the static pages onto the live packages and then parses the formsets that are
 * left. FinishTables freezes the build buffers into single allocations and publishes them through
 * gSetupTables; ReparseFormset reopens those for one more formset. The form map and varstore map
 * serve one formset at a time. Controls point into the package copies, so FreeSetupTables releases
 * packages and tables together.
 */
#include "engine/forms/ifr/FormsetParser.h"

#include "engine/core/post/PostServices.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/FrontEndInterface.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageRecords.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/FormsReport.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePathToText.h"
#include "platform/Protocol/SimpleTextOut.h"

FORMSET_ENTRY *gFormsetEntries;
// Counts the root menu's entry, which is the last one. Loops over real formsets therefore stop at
// Index + 1 < gFormsetEntryCount.
UINTN gFormsetEntryCount;
// The page under which ParseForm hangs the top form of a formset that has no compiled pages.
UINT16 gDynamicListPageId;
// While handles are passed in for a form to be sent, this picks the formset whose top forms count
// as top level; NULL accepts the listed ones.
const EFI_GUID *gSendFormFormsetGuid;

namespace {

// Offsets and minimum lengths inside IFR opcodes. Names ending in End are the length an opcode
// must have for the field before that point to be readable.
constexpr UINTN kFormSetGuid = 2;
constexpr UINTN kFormSetClassEnd = FORM_SET_CLASS_GUIDS + sizeof(EFI_GUID);
constexpr UINTN kFormIdEnd = 4;
constexpr UINTN kFormTitleEnd = 6;
// A GUID opcode has 2 header bytes and a 16-byte GUID, so its extended opcode is at 18 and a
// 16-bit value behind it ends at 21.
constexpr UINTN kGuidExtendOp = 18;
constexpr UINTN kGuidClassEnd = 21;
constexpr UINTN kVarStoreName = 22;
constexpr UINTN kVarStoreEfiName = 26;
constexpr UINTN kVarStoreNameValueEnd = 20;
// Smaller than the 20-byte package list header, so a real list does not fit and the first export
// call just reports the size.
constexpr UINTN kExportProbeSize = 10;
constexpr UINTN kInfoBoxSeconds = 20;
constexpr UINTN kNotifyCount = 3;
constexpr UINTN kStaticGuidGrowth = 16;
constexpr UINTN kFormMapSpare = 20;
// A REF of 13 bytes ends after the question header and has no form id: its target is the
// question's value, an EFI_HII_REF.
constexpr UINTN kRefStorageLength = 13;
constexpr UINTN kRefStorageWidth = sizeof(EFI_HII_REF);

const EFI_HII_DATABASE_NOTIFY_TYPE kNotifyTypes[kNotifyCount] = {
    EFI_HII_DATABASE_NOTIFY_NEW_PACK, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, EFI_HII_DATABASE_NOTIFY_ADD_PACK};

// Pages linked from the root menu wherever they are found; a handle of 0
// matches any. The last row is empty.
struct SPECIAL_PAGE {
  const EFI_GUID *Formset;
  UINT16 FormId;
  UINT64 Handle;
};
const SPECIAL_PAGE kSpecialPages[SPECIAL_PAGE_SLOTS] = {
    {&gSpecialPagesFormsetGuid, 0x2713, 0}, {&gSpecialPagesFormsetGuid, 0x2714, 0},
    {&gSpecialPagesFormsetGuid, 0x271A, 0}, {&gSpecialPagesFormsetGuid, 0x271D, 0},
    {&gSpecialPagesFormsetGuid, 0x271F, 0}, {&gSpecialPagesFormsetGuid, 0x2721, 0},
    {&gSpecialPagesFormsetGuid, 0x2722, 0}, {NULL, 0, 0}};

// One form id of the formset being parsed. PageId 0 means that a REF named the form but no FORM
// with that id has been met yet.
struct FORM_MAP_ENTRY {
  UINT16 FormId;
  UINT16 ParentPageId;
  UINT16 PageId;
};

// Ties a varstore id to a variable index. Ids are unique within one formset at most, so the handle
// is part of the key.
struct VARSTORE_MAP_NODE {
  UINT32 VarStoreId;
  UINT16 VariableIndex;
  EFI_HII_HANDLE Handle;
  VARSTORE_MAP_NODE *Next;
};

EFI_HANDLE mNotifyHandles[kNotifyCount];
// Set as soon as notifications are registered, not when the tables are complete, so that a parse
// which failed halfway is cleaned up before the next one.
BOOLEAN mTablesBuilt;
EFI_HII_HANDLE *mHandles;
UINTN mHandleCount;

// The root menu package and the REF slots of the special-page links.
UINT8 *mRootPackage;
// Needed besides the pointer to check that a stored offset falls inside the root package.
UINTN mRootPackageSize;
UINT8 *mSpecialRefs;
// Slots are handed out in order and not reused until FreeSetupTables, because controls hold
// pointers to them.
UINTN mSpecialRefCount;
// Counts the links on the root page; AppendRootLink uses it to find the place of the double gap.
UINT32 mRootLinkCount;

// The formsets of the compiled pages (kept across parses).
EFI_GUID *mStaticGuids;
// Entries in use; the array has room for mStaticGuidCapacity of them.
UINTN mStaticGuidCount;
UINTN mStaticGuidCapacity;

FORM_MAP_ENTRY *mFormMap;
UINTN mFormMapCount;
UINTN mFormMapCapacity;
VARSTORE_MAP_NODE *mVarstoreMap;

// The finished tables of the last parse.
ENGINE_TABLE *mFormsetTable;
// The three tables are built and replaced together, since pages refer to formsets, and controls to
// variables, by index.
ENGINE_TABLE *mVariableTable;
ENGINE_TABLE *mPageTable;
// What the record areas of the finished tables held, for a re-parse to
// turn them back into build buffers.
struct FINISHED_SIZES {
  UINTN Formsets;
  UINTN Variables;
  UINTN Pages;
  UINTN RootPage;
};
FINISHED_SIZES mFinishedSizes;

// IFR fields are unaligned: the GUID is copied out.
EFI_GUID FormSetGuidOf(const UINT8 *FormSet) {
  EFI_GUID Guid;
  CopyMem(&Guid, FormSet + kFormSetGuid, sizeof(Guid));
  return Guid;
}

BOOLEAN GuidEquals(const UINT8 *Bytes, const EFI_GUID *Guid) { return CompareMem(Bytes, Guid, sizeof(EFI_GUID)) == 0; }

BOOLEAN IsZeroGuid(const UINT8 *Bytes) {
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT16 Field16(const UINT8 *Opcode, UINTN Offset) {
  // An opcode too short for the field reads as 0, the same as a field that holds no string id.
  return IfrOpcodeHas(Opcode, Offset + 2) ? ReadUnaligned16(Opcode + Offset) : 0;
}

// A cursor over the IFR of an entry's package (from its first opcode).
BOOLEAN EntryCursor(const FORMSET_ENTRY *Entry, IFR_CURSOR *Cursor) {
  // A package of just its header holds no opcode, so there is nothing to point the cursor at.
  if (Entry->Package == NULL || Entry->PackageSize <= sizeof(EFI_HII_PACKAGE_HEADER)) {
    return FALSE;
  }
  Cursor->Position = Entry->Package + sizeof(EFI_HII_PACKAGE_HEADER);
  Cursor->End = Entry->Package + Entry->PackageSize;
  return IfrCursorLength(Cursor) != 0;
}

// The FORM_SET at the start of an entry's package, or NULL.
const UINT8 *EntryFormSet(const FORMSET_ENTRY *Entry) {
  IFR_CURSOR Cursor;
  if (!EntryCursor(Entry, &Cursor) || Cursor.Position[0] != EFI_IFR_FORM_SET_OP ||
      IfrCursorLength(&Cursor) < FORM_SET_CLASS_GUIDS) {
    return NULL;
  }
  return Cursor.Position;
}

BOOLEAN IsAcceptedClass(const UINT8 *FormSet) {
  // Byte 22 holds the formset's flags, whose low bits give the number of class GUIDs. With none,
  // or with an opcode that ends before the first one, the formset is refused; GUIDs after the
  // first are not compared.
  if (!IfrOpcodeHas(FormSet, kFormSetClassEnd) || FormSet[22] == 0) {
    return FALSE;
  }
  const UINT8 *Class = FormSet + FORM_SET_CLASS_GUIDS;
  return GuidEquals(Class, &gPlatformSetupClassGuid) || GuidEquals(Class, &gSecondSetupClassGuid);
}

// Copies an ASCII name of at most VARIABLE_NAME_CHARS - 1 characters,
// ending at its NUL or at the end of the opcode, always terminated.
VOID CopyAsciiName(CHAR16 *Name, const UINT8 *Source, const UINT8 *End) {
  UINTN Count = 0;
  while (Count < VARIABLE_NAME_CHARS - 1 && Source + Count < End && Source[Count] != 0) {
    Name[Count] = Source[Count];
    Count++;
  }
  Name[Count] = 0;
}

BOOLEAN NamesEqual(const CHAR16 *First, const CHAR16 *Second) {
  // Bounded by the array, so names that fill it without a terminator still compare.
  for (UINTN Index = 0; Index < VARIABLE_NAME_CHARS; Index++) {
    if (First[Index] != Second[Index]) {
      return FALSE;
    }
    if (First[Index] == 0) {
      return TRUE;
    }
  }
  return TRUE;
}

VOID FreeFormMap() {
  FreePool(mFormMap);
  mFormMap = NULL;
  mFormMapCount = 0;
  mFormMapCapacity = 0;
}

VOID FreeVarstoreMap() {
  while (mVarstoreMap != NULL) {
    VARSTORE_MAP_NODE *Next = mVarstoreMap->Next;
    FreePool(mVarstoreMap);
    mVarstoreMap = Next;
  }
}

EFI_STATUS MapVarstore(UINT32 VarStoreId, UINT32 Index, EFI_HII_HANDLE Handle) {
  auto *Node = static_cast<VARSTORE_MAP_NODE *>(AllocateZeroPool(sizeof(VARSTORE_MAP_NODE)));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->VarStoreId = VarStoreId;
  // The index is kept in 16 bits, the same width that controls use for it in the map.
  Node->VariableIndex = static_cast<UINT16>(Index);
  Node->Handle = Handle;
  // Appended, so the first node of an id is found first.
  VARSTORE_MAP_NODE **Tail = &mVarstoreMap;
  while (*Tail != NULL) {
    Tail = &(*Tail)->Next;
  }
  *Tail = Node;
  return EFI_SUCCESS;
}

FORM_MAP_ENTRY *FormMapEntry(UINT16 FormId) {
  // A form id occurs once in the map, because BuildFormMap looks it up here before it appends.
  for (UINTN Index = 0; Index < mFormMapCount; Index++) {
    if (mFormMap[Index].FormId == FormId) {
      return &mFormMap[Index];
    }
  }
  return NULL;
}

EFI_STATUS FormMapAppend(UINT16 FormId, UINT16 Parent, UINT16 PageId) {
  // Growing may move the array, so a pointer from FormMapEntry must not be used after an append.
  if (mFormMapCount == mFormMapCapacity) {
    UINTN Capacity = mFormMapCapacity + kFormMapSpare;
    auto *Grown = static_cast<FORM_MAP_ENTRY *>(
        ReallocatePoolZeroed(mFormMap, mFormMapCapacity * sizeof(FORM_MAP_ENTRY), Capacity * sizeof(FORM_MAP_ENTRY)));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mFormMap = Grown;
    mFormMapCapacity = Capacity;
  }
  mFormMap[mFormMapCount++] = {FormId, Parent, PageId};
  return EFI_SUCCESS;
}

BOOLEAN IsFormOpcode(UINT8 Op) { return Op == EFI_IFR_FORM_OP || Op == EFI_IFR_FORM_MAP_OP; }

//
// Tables.
//

// One allocation: count, offsets, then the records, every offset counted
// from the allocation's first byte. Prefix (the root page) goes first.
ENGINE_TABLE *FinishTable(const TABLE_BUILD *Table, const UINT8 *Prefix, UINTN PrefixSize) {
  // With a prefix the table has at least one slot, even if the build is empty, because the root
  // page must be reachable as index 0.
  UINT32 Count = Table->Count;
  if (Prefix != NULL && Count == 0) {
    Count = 1;
  }
  // The layout is head, prefix, records, with head and prefix rounded up. With a head of 16 and a
  // prefix span of 48, a record at build offset 100 lands at 164.
  UINTN Head = AlignRecord(EngineTableSize(Count));
  UINTN PrefixSpan = AlignRecord(PrefixSize);
  auto *Finished = static_cast<ENGINE_TABLE *>(AllocateZeroPool(Head + PrefixSpan + Table->Records.Used + 8));
  if (Finished == NULL) {
    return NULL;
  }
  UINT8 *Base = reinterpret_cast<UINT8 *>(Finished);
  Finished->Count = Count;
  UINT32 First = 0;
  if (Prefix != NULL) {
    CopyMem(Base + Head, Prefix, PrefixSize);
    Finished->Offsets[0] = static_cast<UINT32>(Head);
    First = 1;
  }
  if (Table->Records.Data != NULL) {
    CopyMem(Base + Head + PrefixSpan, Table->Records.Data, Table->Records.Used);
  }
  // Slot 0 of the build is skipped when a prefix is given: it stands for the root page, whose
  // offset was set above.
  for (UINT32 Index = First; Index < Table->Count; Index++) {
    Finished->Offsets[Index] = static_cast<UINT32>(Head + PrefixSpan + Table->Offsets[Index]);
  }
  return Finished;
}

VOID FreeFinishedTables() {
  FreePool(mFormsetTable);
  FreePool(mVariableTable);
  FreePool(mPageTable);
  mFormsetTable = NULL;
  mVariableTable = NULL;
  mPageTable = NULL;
}

PAGE_RECORD *StaticPage(UINT32 Index) {
  // Compiled page offsets count from the setup data header, unlike those of a finished table,
  // which count from the table itself.
  const ENGINE_TABLE *Table = gSetupTables.StaticPageTable;
  if (Table == NULL || gSetupTables.Header == NULL || Index >= Table->Count) {
    return NULL;
  }
  return reinterpret_cast<PAGE_RECORD *>(reinterpret_cast<UINT8 *>(gSetupTables.Header) + Table->Offsets[Index]);
}

const CONTROL_RECORD *StaticControl(UINT32 Offset) {
  return reinterpret_cast<const CONTROL_RECORD *>(gSetupTables.StaticControlData + Offset);
}

UINT32 StaticFormsetCount() {
  return gSetupTables.StaticFormsetTable != NULL ? gSetupTables.StaticFormsetTable->Count : 0;
}

const FORMSET_ID_RECORD *StaticFormset(UINT32 Index) {
  // The compiled formset ids form a plain array, so the index is applied directly; the table is
  // used for its count.
  return Index < StaticFormsetCount() ? &gSetupTables.StaticFormsetIds[Index] : NULL;
}

EFI_STATUS RememberStaticGuid(const EFI_GUID *Guid) {
  // Several static pages share a formset, and a new parse adds the same formsets again, so
  // duplicates are dropped here.
  for (UINTN Index = 0; Index < mStaticGuidCount; Index++) {
    if (CompareGuid(&mStaticGuids[Index], Guid)) {
      return EFI_SUCCESS;
    }
  }
  if (mStaticGuidCount == mStaticGuidCapacity) {
    UINTN Capacity = mStaticGuidCapacity + kStaticGuidGrowth;
    auto *Grown = static_cast<EFI_GUID *>(
        ReallocatePoolZeroed(mStaticGuids, mStaticGuidCapacity * sizeof(EFI_GUID), Capacity * sizeof(EFI_GUID)));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mStaticGuids = Grown;
    mStaticGuidCapacity = Capacity;
  }
  mStaticGuids[mStaticGuidCount++] = *Guid;
  return EFI_SUCCESS;
}

BOOLEAN IsStaticGuid(const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < mStaticGuidCount; Index++) {
    if (CompareGuid(&mStaticGuids[Index], Guid)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Writes a 15-byte REF: prompt and help, every other byte 0.
VOID WriteLinkRef(UINT8 *Slot, EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  ZeroMem(Slot, REF_LENGTH);
  Slot[0] = EFI_IFR_REF_OP;
  Slot[1] = REF_LENGTH;
  WriteUnaligned16(Slot + IFR_STATEMENT_PROMPT, Prompt);
  WriteUnaligned16(Slot + IFR_STATEMENT_HELP, Help);
}

// A synthetic link control on the root page: the offset-0 entry (two
// when the link count is 7), then the control itself.
EFI_STATUS AppendRootLink(UINT64 Handle, UINT16 Destination, const UINT8 *Ref, EFI_STRING_ID Prompt) {
  // Used for special pages and for formsets parsed at run time. A link of the latter has no REF,
  // so its opcode is 0 and its prompt empty.
  CONTROL_RECORD Link = {};
  Link.HiiHandle = Handle;
  Link.ControlType = CONTROL_TYPE_REF;
  Link.DestinationPageId = Destination;
  Link.Flags = CONTROL_FLAG_PARSED;
  Link.Opcode = reinterpret_cast<UINT64>(Ref);
  Link.PromptStringId = Prompt;
  // The root page lists an entry with offset 0 ahead of the link. The order of the appends is the
  // order on the page.
  EFI_STATUS Status = RootPageAppend(0);
  if (!EFI_ERROR(Status) && mRootLinkCount == ROOT_LINK_DOUBLE_GAP) {
    Status = RootPageAppend(0);
  }
  UINT32 Offset = 0;
  if (!EFI_ERROR(Status)) {
    Status = AppendControlRecord(&Link, sizeof(Link), &Offset);
  }
  if (!EFI_ERROR(Status)) {
    Status = RootPageAppend(Offset);
  }
  if (!EFI_ERROR(Status)) {
    // Counted after the control is listed, so a failed append does not shift the place of the
    // double gap.
    mRootLinkCount++;
  }
  return Status;
}

// Where a stored opcode or condition offset lands in a package; 0 when
// it would land outside.
UINT64 Relocate(const UINT8 *Base, UINTN Size, INT64 Offset) {
  // Offset 0 would be the package header and means that nothing was stored, so it gives 0 as well.
  if (Base == NULL || Offset <= 0 || static_cast<UINT64>(Offset) >= Size) {
    return 0;
  }
  return reinterpret_cast<UINT64>(Base + Offset);
}

// Step 10 for one copied control of a page with a handle.
EFI_STATUS RelocateControl(CONTROL_RECORD *Control, const FORMSET_ENTRY *Entry) {
  Control->HiiHandle = reinterpret_cast<UINT64>(Entry->Handle);
  INT64 StoredOpcode = static_cast<INT64>(Control->Opcode);
  Control->Opcode = Relocate(Entry->Package, Entry->PackageSize, StoredOpcode);
  if (Control->Condition != 0) {
    // A condition is stored relative to its question. With a stored opcode offset of 512 and a
    // condition of -32 it lies at 480 in the package. If the opcode could not be placed, the
    // stored value is taken as a package offset by itself.
    INT64 Offset = Control->Condition + (Control->Opcode != 0 ? StoredOpcode : 0);
    Control->Condition = static_cast<INT64>(Relocate(Entry->Package, Entry->PackageSize, Offset));
  }
  const UINT8 *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
  if ((Control->Flags & CONTROL_FLAG_REFRESH_EVENT) != 0) {
    EFI_STATUS Status = CreateRefreshIdEvent(Control);
    // Running out of memory is the one failure that stops the parse; a control whose event could
    // not be made for another reason is kept.
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }
  // The type depends on the checkbox opcode in the live package, so the compiled one is replaced.
  if (Opcode != NULL && Opcode[0] == EFI_IFR_CHECKBOX_OP) {
    Control->ControlType = GetCheckboxControlType(Opcode);
  }
  VARIABLE_RECORD *Variable = BuildVariableRecord(Control->VariableIndex);
  // The first control that uses a variable without an owner makes its formset the owner; later
  // ones leave it unchanged.
  if (Variable != NULL && Variable->HiiHandle == 0) {
    Variable->HiiHandle = Control->HiiHandle;
  }
  return EFI_SUCCESS;
}

struct ROOT_LINKS {
  UINT32 Count;       // static top-level pages, each with a slot
  UINT64 *Handles;    // per slot: the formset's handle, 0 when absent
  UINT64 LastHandle;  // of the last link found
};

// Page 0's controls: the root links point at their own slots of this
// parse's root package; the compiled data is left as it is.
VOID RelocateRootControl(CONTROL_RECORD *Control, const ROOT_LINKS *Links) {
  Control->Flags &= ~CONTROL_FLAG_PARSED;
  // The stored value is an offset into the root package. It is cleared first, so an offset that
  // matches nothing below cannot be taken for an address.
  UINT64 Stored = Control->Opcode;
  Control->Opcode = 0;
  Control->Condition = 0;
  // Slots are REF_LENGTH, 15 bytes, apart behind the header: an offset of header + 30 is slot 2,
  // header + 31 is no slot start. A slot without a formset leaves the link with neither opcode nor
  // handle.
  if (Stored >= ROOT_PACKAGE_HEADER && (Stored - ROOT_PACKAGE_HEADER) % REF_LENGTH == 0 &&
      (Stored - ROOT_PACKAGE_HEADER) / REF_LENGTH < Links->Count) {
    UINT64 Handle = Links->Handles[(Stored - ROOT_PACKAGE_HEADER) / REF_LENGTH];
    if (Handle != 0) {
      Control->Opcode = reinterpret_cast<UINT64>(mRootPackage + Stored);
      Control->HiiHandle = Handle;
    } else {
      Control->HiiHandle = 0;
    }
  } else if (Stored != 0 && Stored < mRootPackageSize) {
    Control->Opcode = reinterpret_cast<UINT64>(mRootPackage + Stored);
  }
  // A control without a type has no link of its own and borrows the handle of the last formset
  // found.
  if (Control->ControlType == CONTROL_TYPE_NONE && Links->LastHandle != 0) {
    Control->HiiHandle = Links->LastHandle;
  }
}

// Copies the static page's controls into the control blob and lists them
// on the page being built.
EFI_STATUS CopyStaticControls(const PAGE_RECORD *Static, PAGE_BUILD *Page, const FORMSET_ENTRY *Entry,
                              const ROOT_LINKS *Links) {
  if (Static->ControlCount == 0) {
    // A filler copy of record 0, listed nowhere; it carries no entries.
    const CONTROL_RECORD *First = StaticControl(0);
    // The size leaves out the default-store entries, so the count in the copy must be 0 too, or a
    // reader would run past the record.
    UINTN Size = ControlRecordSize(First->Width, 0);
    auto *Filler = static_cast<CONTROL_RECORD *>(AllocateCopyPool(Size, First));
    if (Filler == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Filler->DefaultStoreCount = 0;
    Filler->HiiHandle = 0;
    Filler->Opcode = 0;
    Filler->Condition = 0;
    UINT32 Offset = 0;
    EFI_STATUS Status = AppendControlRecord(Filler, Size, &Offset);
    FreePool(Filler);
    return Status;
  }
  for (UINT32 Position = 0; Position < Static->ControlCount; Position++) {
    // The compiled offsets address the static control data. The copies get new offsets in the
    // blob, and those are what the new page lists.
    const CONTROL_RECORD *Source = StaticControl(Static->ControlOffsets[Position]);
    UINTN Size = ControlRecordSize(Source->Width, Source->DefaultStoreCount);
    // Changed in a copy because the compiled record is needed unchanged by the next parse.
    auto *Copy = static_cast<CONTROL_RECORD *>(AllocateCopyPool(Size, Source));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (Links != NULL) {
      // The root page comes with Links and no entry, other pages come with an entry or, if their
      // formset is absent, with neither.
      RelocateRootControl(Copy, Links);
    } else if (Entry != NULL) {
      Status = RelocateControl(Copy, Entry);
    } else {
      // No formset: stored offsets must not pass for addresses.
      Copy->HiiHandle = 0;
      Copy->Opcode = 0;
      Copy->Condition = 0;
    }
    UINT32 Offset = 0;
    if (!EFI_ERROR(Status)) {
      Status = AppendControlRecord(Copy, Size, &Offset);
    }
    FreePool(Copy);
    if (!EFI_ERROR(Status)) {
      Status = PageBuildAppend(Page, Offset);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// A copied static page is 36 + 4n bytes, at least 40.
UINTN CopiedPageSize(UINT32 ControlCount) {
  // Without controls the sum is 36, which is raised to 40; one control gives 40 and three give 48.
  UINTN Size = PageRecordSize(ControlCount) + sizeof(UINT32);
  return Size < PAGE_RECORD_FIRST ? PAGE_RECORD_FIRST : Size;
}

// The page build holds only the offsets: the copy's zero u32 behind them
// is added here, so that nothing past the build is read.
EFI_STATUS AppendCopiedPage(const PAGE_RECORD *Page) {
  UINTN Size = CopiedPageSize(Page->ControlCount);
  auto *Copy = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Page, PageRecordSize(Page->ControlCount));
  EFI_STATUS Status = AppendPageRecord(reinterpret_cast<PAGE_RECORD *>(Copy), Size);
  FreePool(Copy);
  return Status;
}

EFI_STATUS LinkSpecialPage(const PAGE_RECORD *Page, UINT16 PageIndex) {
  const FORMSET_ID_RECORD *Formset = BuildFormsetRecord(Page->FormsetIndex);
  // A page whose formset is not present has nothing to link to, which is no error.
  if (Formset == NULL || Page->HiiHandle == 0) {
    return EFI_SUCCESS;
  }
  for (const SPECIAL_PAGE &Row : kSpecialPages) {
    // A row must match the form id and the formset GUID, and the handle too if the row names one.
    // The first matching row ends the search, so a page gets one link.
    if (Row.Formset == NULL || Row.FormId != Page->FormId || (Row.Handle != 0 && Row.Handle != Page->HiiHandle) ||
        !CompareGuid(Row.Formset, &Formset->FormsetGuid)) {
      continue;
    }
    if (mSpecialRefCount == SPECIAL_PAGE_SLOTS) {
      return EFI_SUCCESS;  // every slot taken
    }
    // The REF must outlive this call, since the new root control stores its address; slot 2, for
    // example, is 30 bytes into the block.
    UINT8 *Slot = mSpecialRefs + REF_LENGTH * mSpecialRefCount++;
    WriteLinkRef(Slot, Page->TitleStringId, 0);
    return AppendRootLink(Page->HiiHandle, PageIndex, Slot, Page->TitleStringId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS RegisterNotifications() {
  // The handles are kept so that FreeSetupTables can undo each registration, including those made
  // before a later one failed.
  for (UINTN Index = 0; Index < kNotifyCount; Index++) {
    EFI_STATUS Status = gHiiDatabase->RegisterPackageNotify(gHiiDatabase, EFI_HII_PACKAGE_FORMS, NULL,
                                                            HiiPackageNotifyCallback, kNotifyTypes[Index],
                                                            &mNotifyHandles[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS CollectHandles() {
  EFI_HII_HANDLE *Candidates = NULL;
  UINTN Count = 0;
  if (gSetupTables.SendFormHandles != NULL) {
    Count = gSetupTables.SendFormHandleCount;
    // The extra byte keeps a count of 0 from asking for an empty allocation.
    Candidates = static_cast<EFI_HII_HANDLE *>(AllocateZeroPool(Count * sizeof(EFI_HII_HANDLE) + 1));
    if (Candidates != NULL) {
      CopyMem(Candidates, gSetupTables.SendFormHandles, Count * sizeof(EFI_HII_HANDLE));
    }
  } else {
    UINTN Length = 0;
    EFI_STATUS Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Length, NULL);
    // No package list at all is a valid state: the tables are then built from the compiled data
    // alone.
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
    }
    Candidates = static_cast<EFI_HII_HANDLE *>(AllocateZeroPool(Length + 1));
    if (Candidates == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Length, Candidates);
    if (EFI_ERROR(Status)) {
      FreePool(Candidates);
      return Status;
    }
    Count = Length / sizeof(EFI_HII_HANDLE);
  }
  if (Candidates == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mHandleCount = 0;
  // Handles without a usable forms package are dropped in place. The write index cannot pass the
  // read index, so no handle is lost before it is looked at.
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN Size = 0;
    UINT8 *Package = GetFormsPackage(Candidates[Index], &Size);
    if (Package != NULL) {
      Candidates[mHandleCount++] = Candidates[Index];
      FreePool(Package);
    }
  }
  mHandles = Candidates;
  return EFI_SUCCESS;
}

EFI_STATUS BuildEntries() {
  // One more than the handles: the last entry is for the root menu's synthetic package, which
  // BuildRootPackage fills in.
  gFormsetEntries = static_cast<FORMSET_ENTRY *>(AllocateZeroPool((mHandleCount + 1) * sizeof(FORMSET_ENTRY)));
  if (gFormsetEntries == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  gFormsetEntryCount = mHandleCount + 1;
  for (UINTN Index = 0; Index < mHandleCount; Index++) {
    FORMSET_ENTRY *Entry = &gFormsetEntries[Index];
    UINTN Size = 0;
    Entry->Package = GetFormsPackage(mHandles[Index], &Size);
    if (Entry->Package == NULL) {
      continue;
    }
    // The range is registered for as long as the copy lives; FreeSetupTables removes it before it
    // frees the package.
    if (EFI_ERROR(IfrAddPackageRange(Entry->Package, Size))) {
      FreePool(Entry->Package);
      Entry->Package = NULL;
      return EFI_OUT_OF_RESOURCES;
    }
    Entry->Handle = mHandles[Index];
    Entry->PackageSize = Size;
    // Class and subclass are read now, because matching static pages to entries compares them
    // before a formset is parsed.
    ReadFormsetClass(Entry);
  }
  return EFI_SUCCESS;
}

// Steps 5 and 6: the root package with a REF slot for every static
// top-level page, the special-page slots, and the links that were found.
EFI_STATUS BuildRootPackage(ROOT_LINKS *Links) {
  UINT32 StaticCount = gSetupTables.StaticPageTable != NULL ? gSetupTables.StaticPageTable->Count : 0;
  mSpecialRefs = static_cast<UINT8 *>(AllocateZeroPool(REF_LENGTH * SPECIAL_PAGE_SLOTS));
  // Sized for a slot per static page, though only top-level pages take one, so the slot index
  // stays within the package.
  mRootPackageSize = ROOT_PACKAGE_HEADER + REF_LENGTH * (UINTN)StaticCount;
  mRootPackage = static_cast<UINT8 *>(AllocateZeroPool(mRootPackageSize));
  Links->Handles = static_cast<UINT64 *>(AllocateZeroPool(sizeof(UINT64) * ((UINTN)StaticCount + 1)));
  if (mSpecialRefs == NULL || mRootPackage == NULL || Links->Handles == NULL ||
      EFI_ERROR(IfrAddPackageRange(mRootPackage, mRootPackageSize)) ||
      EFI_ERROR(IfrAddPackageRange(mSpecialRefs, REF_LENGTH * SPECIAL_PAGE_SLOTS))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gSetupTables.Header != NULL) {
    CopyMem(mRootPackage + ROOT_PACKAGE_FORM_SET_GUID, &gSetupTables.Header->RootFormsetGuid, sizeof(EFI_GUID));
  }
  // Marked parsed, which keeps the root package out of the formset parse. Lookups return this
  // index to say that nothing was found.
  FORMSET_ENTRY *Root = &gFormsetEntries[gFormsetEntryCount - 1];
  Root->Package = mRootPackage;
  Root->PackageSize = mRootPackageSize;
  Root->Parsed = TRUE;

  // Page 0 is the root itself. A page with parent 0 is a top-level page and thus a link on the
  // root menu.
  for (UINT32 Index = 1; Index < StaticCount; Index++) {
    const PAGE_RECORD *Page = StaticPage(Index);
    if (Page->ParentPageId != 0) {
      continue;
    }
    // The slot is taken even if the formset is missing, because the compiled root controls address
    // slots by position. Skipping one would shift the links behind it.
    UINT32 Slot = Links->Count++;
    const FORMSET_ID_RECORD *Formset = StaticFormset(Page->FormsetIndex);
    UINTN Found = Formset != NULL ? FindFormsetEntryForForm(Formset, Page->FormId) : gFormsetEntryCount - 1;
    if (Found == gFormsetEntryCount - 1) {
      continue;
    }
    const UINT8 *FormSet = EntryFormSet(&gFormsetEntries[Found]);
    // The link text comes from the live FORM_SET, not from the compiled page, so it uses string
    // ids of the package that is present.
    WriteLinkRef(mRootPackage + ROOT_PACKAGE_HEADER + REF_LENGTH * Slot, Field16(FormSet, FORM_SET_TITLE),
                 Field16(FormSet, FORM_SET_HELP));
    Links->Handles[Slot] = reinterpret_cast<UINT64>(gFormsetEntries[Found].Handle);
    Links->LastHandle = Links->Handles[Slot];
  }
  // The compiled links count as well, so links appended later continue from them.
  mRootLinkCount = Links->Count;
  Root->Handle = mHandleCount != 0 ? gFormsetEntries[0].Handle : NULL;
  return EFI_SUCCESS;
}

// Whether the compiled tables of the entry's formset were built from
// another package length than the entry has.
BOOLEAN FormsetChanged(const FORMSET_ENTRY *Entry) {
  const UINT8 *FormSet = EntryFormSet(Entry);
  if (FormSet == NULL) {
    return FALSE;
  }
  UINT32 LengthCount = gSetupTables.FormsetLengthArraySize / sizeof(FORMSET_LENGTH_RECORD);
  // Length record K - 1 belongs to formset K, since formset 0 has none. Formset 3, for example, is
  // checked against FormsetLengths[2].
  for (UINT32 K = 1; K < StaticFormsetCount() && K - 1 < LengthCount; K++) {
    const FORMSET_ID_RECORD *Record = StaticFormset(K);
    // Class, subclass and GUID together identify a formset; formsets may share a GUID and differ
    // in the rest.
    if (Record->Class == Entry->Class && Record->SubClass == Entry->SubClass &&
        GuidEquals(FormSet + kFormSetGuid, &Record->FormsetGuid) &&
        Entry->PackageSize != gSetupTables.FormsetLengths[K - 1].PackageLength) {
      return TRUE;
    }
  }
  return FALSE;
}

// Steps 9 to 11: every static page lands at its own index.
EFI_STATUS CopyStaticPages(const ROOT_LINKS *Links) {
  UINT32 StaticCount = gSetupTables.StaticPageTable != NULL ? gSetupTables.StaticPageTable->Count : 0;
  UINTN RootIndex = gFormsetEntryCount - 1;
  for (UINT32 Index = 0; Index < StaticCount; Index++) {
    const PAGE_RECORD *Static = StaticPage(Index);
    const FORMSET_ID_RECORD *Formset = StaticFormset(Static->FormsetIndex);
    // The root index doubles as the answer for not found, so both the root page and a page without
    // a live formset end up with no entry.
    UINTN Found = Index == 0 || Formset == NULL ? RootIndex : FindFormsetEntryForForm(Formset, Static->FormId);
    FORMSET_ENTRY *Entry = Found != RootIndex ? &gFormsetEntries[Found] : NULL;
    // Compiled opcode offsets fit one package length. If the length differs they would point at
    // other opcodes, so the page's contents are given up.
    BOOLEAN Dropped = Entry != NULL && FormsetChanged(Entry);

    PAGE_BUILD Page = {};
    UINT8 Header[PAGE_RECORD_FIRST] = {};
    // Just the fixed part is copied. The control offsets behind it refer to the static data and
    // are built anew.
    CopyMem(Header, Static, PageRecordSize(0));
    PAGE_RECORD *Copy = reinterpret_cast<PAGE_RECORD *>(Header);
    Copy->ControlCount = 0;
    Copy->PageId = static_cast<UINT16>(Index);
    Copy->HiiHandle = 0;
    if (Entry != NULL && !Dropped) {
      // Set for a page that is used, and left unset for a dropped one. ParseAllFormsets then finds
      // the changed formset unparsed and builds its pages from the live package.
      Entry->Parsed = TRUE;
      Copy->HiiHandle = reinterpret_cast<UINT64>(Entry->Handle);
    }
    EFI_STATUS Status = PageBuildStart(&Page, Copy, sizeof(Header));
    if (!EFI_ERROR(Status) && !Dropped) {
      // Page 0 gets the links, other pages get the entry; a page with neither still gets its
      // controls, but with their addresses cleared.
      Status = CopyStaticControls(Static, &Page, Index != 0 ? Entry : NULL, Index == 0 ? Links : NULL);
    }
    if (!EFI_ERROR(Status)) {
      if (Index == 0) {
        FreePool(gParseState.RootPage.Data);
        gParseState.RootPage = Page.Buffer;
        // The buffer now belongs to gParseState. Clearing it here keeps PageBuildFree from
        // releasing it.
        Page.Buffer = RECORD_BUFFER();
      } else {
        // A dropped page stays as an empty placeholder: page ids are
        // table indexes.
        Status = AppendCopiedPage(Page.Page());
        if (!EFI_ERROR(Status) && !Dropped) {
          Status = LinkSpecialPage(Page.Page(), static_cast<UINT16>(Index));
        }
      }
    }
    PageBuildFree(&Page);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Without compiled pages there is no page 0 to copy, but FinishTable needs a root page as
  // prefix.
  if (gParseState.RootPage.Data == NULL) {
    PAGE_RECORD Root = {};
    PAGE_BUILD Page = {};
    EFI_STATUS Status = PageBuildStart(&Page, &Root, PAGE_RECORD_FIRST);
    gParseState.RootPage = Page.Buffer;
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (gParseState.Pages.Count == 0) {
    // The table exists with its root slot even without other pages.
    PAGE_RECORD Empty = {};
    // Appending a record makes the table allocate its buffers; the record is then discarded and
    // slot 0 is left for the root page.
    EFI_STATUS Status = AppendPageRecord(&Empty, PageRecordSize(0));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gParseState.Pages.Count = 1;
    gParseState.Pages.Records.Used = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FinishTables() {
  mFormsetTable = FinishTable(&gParseState.Formsets, NULL, 0);
  mVariableTable = FinishTable(&gParseState.Variables, NULL, 0);
  mPageTable = FinishTable(&gParseState.Pages, gParseState.RootPage.Data, gParseState.RootPage.Used);
  // Returned before anything is published, so gSetupTables still names the previous tables.
  // ReparseFormset relies on this to tell whether the switch took place.
  if (mFormsetTable == NULL || mVariableTable == NULL || mPageTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Count = mVariableTable->Count;
  // The three value caches are indexed like the variable table and must cover its count. If one
  // cannot grow, the tables are published regardless and the error is returned at the end.
  EFI_STATUS Status = GrowVariableCache(&gCurrentValues, Count);
  if (!EFI_ERROR(Status)) {
    Status = GrowVariableCache(&gStandardDefaults, Count);
  }
  if (!EFI_ERROR(Status)) {
    Status = GrowVariableCache(&gManufacturingDefaults, Count);
  }
  gSetupTables.FormsetTable = mFormsetTable;
  // The records follow each other without gaps of their own, so the first one's address serves as
  // the array of ids.
  gSetupTables.FormsetIds = mFormsetTable->Count != 0
                                ? reinterpret_cast<FORMSET_ID_RECORD *>(reinterpret_cast<UINT8 *>(mFormsetTable) +
                                                                        mFormsetTable->Offsets[0])
                                : NULL;
  gSetupTables.VariableTable = mVariableTable;
  gSetupTables.PageTable = mPageTable;
  gSetupTables.PageBase = reinterpret_cast<UINT8 *>(mPageTable);
  // Taken before the build buffers are freed. The finished tables do not record where their record
  // areas end, and ReopenTable needs that.
  mFinishedSizes = {gParseState.Formsets.Records.Used, gParseState.Variables.Records.Used,
                    gParseState.Pages.Records.Used, gParseState.RootPage.Used};
  FreeParseState();
  mTablesBuilt = TRUE;
  // Cross-formset links are resolved last, since their lookups go through the published page and
  // formset tables and the target may be parsed after the page that refers to it.
  for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (Control != NULL && Control->HiiHandle != 0) {
        ResolveCrossFormsetRef(Page, Control);
      }
    }
  }
  return Status;
}

// A finished table as a table under construction again: offsets relative
// to its record area, which follows the prefix (the root page) when there
// is one.
EFI_STATUS ReopenTable(const ENGINE_TABLE *Finished, UINTN RecordsUsed, UINTN PrefixUsed, UINTN FirstOffsets,
                       TABLE_BUILD *Table, RECORD_BUFFER *Prefix) {
  const UINT8 *Base = reinterpret_cast<const UINT8 *>(Finished);
  UINT32 Count = Finished->Count;
  // Head and prefix are computed as in FinishTable; the two must agree, or the records would be
  // cut at the wrong place.
  UINTN Head = AlignRecord(EngineTableSize(Count));
  UINTN PrefixSpan = Prefix != NULL ? AlignRecord(PrefixUsed) : 0;
  if (Prefix != NULL) {
    Prefix->Data = static_cast<UINT8 *>(AllocateCopyPool(PrefixUsed, Base + Head));
    if (Prefix->Data == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Prefix->Used = PrefixUsed;
    Prefix->Capacity = PrefixUsed;
  }
  // An empty record area stays without a buffer rather than asking for a copy of 0 bytes.
  if (RecordsUsed != 0) {
    Table->Records.Data = static_cast<UINT8 *>(AllocateCopyPool(RecordsUsed, Base + Head + PrefixSpan));
    if (Table->Records.Data == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Table->Records.Used = RecordsUsed;
    Table->Records.Capacity = RecordsUsed;
  }
  // Capacities are in bytes. The first growth size is the lower bound, so a small table can take
  // more entries without growing at once.
  UINTN OffsetBytes = sizeof(UINT32) * (UINTN)Count;
  Table->OffsetCapacity = OffsetBytes > FirstOffsets ? OffsetBytes : FirstOffsets;
  Table->Offsets = static_cast<UINT32 *>(AllocateZeroPool(Table->OffsetCapacity));
  if (Table->Offsets == NULL) {
    Table->OffsetCapacity = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 Index = Prefix != NULL ? 1 : 0; Index < Count; Index++) {
    // The reverse of FinishTable: a finished offset of 164 with a head of 16 and a prefix span of
    // 48 becomes 100 again. Slot 0 of the page table stays 0, because the root page is held in
    // Prefix.
    Table->Offsets[Index] = static_cast<UINT32>(Finished->Offsets[Index] - Head - PrefixSpan);
  }
  Table->Count = Count;
  return EFI_SUCCESS;
}

EFI_STATUS ReopenTables() {
  FreeParseState();
  // These are copies. The finished tables stay published while the build is extended, and are
  // unaffected if one of these steps fails.
  EFI_STATUS Status = ReopenTable(mFormsetTable, mFinishedSizes.Formsets, 0, TABLE_OFFSETS_GROWTH,
                                  &gParseState.Formsets, NULL);
  if (!EFI_ERROR(Status)) {
    Status = ReopenTable(mVariableTable, mFinishedSizes.Variables, 0, TABLE_OFFSETS_GROWTH, &gParseState.Variables,
                         NULL);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReopenTable(mPageTable, mFinishedSizes.Pages, mFinishedSizes.RootPage, PAGE_OFFSETS_FIRST,
                         &gParseState.Pages, &gParseState.RootPage);
  }
  // The index of the last variable is derived, as the finished table does not hold it; new records
  // continue behind it.
  gParseState.LastVariableIndex = gParseState.Variables.Count != 0 ? gParseState.Variables.Count - 1 : 0;
  return Status;
}

EFI_STATUS StoreDynamicPageCount(UINT64 Count) {
  // Written without the non-volatile attribute, so the count lasts for this boot and is visible to
  // boot services alone.
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"DynamicPageCount"), &gDynamicPageCountGuid,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Count), &Count);
  // The engine keeps its own copy of the variable, which is read again after the write.
  ReloadVariable(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT);
  return Status;
}

//
// One formset.
//

struct FORMSET_PARSE {
  FORMSET_ENTRY *Entry;
  // NULL until an accepted FORM_SET has been met; ParseFormset takes no other opcode before that.
  const UINT8 *FormSet;
  // Class and SubClass hold what the GUID opcodes read so far have given, so a form is filed under
  // the values that precede it.
  UINT16 Class;
  UINT16 SubClass;
  // The outermost condition open around forms at formset level, or NULL. It is handed to the
  // controls' parse, because it lies outside the form that this walks.
  const UINT8 *FormsetCondition;
};

// Step 4: a FORM or FORM_MAP becomes a page.
EFI_STATUS ParseForm(FORMSET_PARSE *State, IFR_CURSOR *Cursor, EFI_STATUS *Result) {
  const UINT8 *Form = Cursor->Position;
  UINTN Length = IfrCursorLength(Cursor);
  PAGE_RECORD Header = {};
  Header.HiiHandle = reinterpret_cast<UINT64>(State->Entry->Handle);
  Header.FormId = Field16(Form, 2);
  // Page ids are table indexes. The id is taken before the form is walked, so no other page may be
  // appended until this one is.
  Header.PageId = static_cast<UINT16>(BuildPageCount());
  Header.TitleStringId = Field16(Form, 4);
  if (Form[0] == EFI_IFR_FORM_MAP_OP) {
    if (Length < FORM_MAP_MIN_LENGTH) {
      return EFI_INVALID_PARAMETER;
    }
    // The first method's title stands in unless the standard method is listed, whose title then
    // replaces it and sets the flag. The loop ends before a method that is cut off by the opcode's
    // end.
    Header.TitleStringId = ReadUnaligned16(Form + FORM_MAP_METHODS);
    for (UINTN Method = FORM_MAP_METHODS; Method + FORM_MAP_METHOD_SIZE <= Length; Method += FORM_MAP_METHOD_SIZE) {
      if (GuidEquals(Form + Method + 2, &gStandardFormMethodGuid)) {
        Header.TitleStringId = ReadUnaligned16(Form + Method);
        Header.Flags |= PAGE_FLAG_FORM_MAP;
        break;
      }
    }
  } else if (Length < kFormTitleEnd) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID FormsetGuid = FormSetGuidOf(State->FormSet);
  const EFI_GUID *Guid = &FormsetGuid;
  EFI_STATUS Status = FindOrAddFormsetId(Guid, State->Class, State->SubClass, &Header.FormsetIndex);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Comes from the map that OpenFormSet built in advance, as the REF that leads to this form may
  // stand in a later form.
  Header.ParentPageId = ParentOfForm(Header.FormId);
  BOOLEAN Unlisted = CompareGuid(Guid, &gSecondSetupClassGuid) || CompareGuid(Guid, &gUnlistedFormsetGuid);
  BOOLEAN InSendForm = gSetupTables.SendFormHandles != NULL;
  // The top form of a formset without compiled pages: it takes the formset's title and is hung
  // under the list page. A changed compiled formset does not come here, so its top form keeps
  // parent 0.
  if (!IsStaticGuid(Guid) && Header.ParentPageId == 0) {
    Header.TitleStringId = Field16(State->FormSet, FORM_SET_TITLE);
    if (!InSendForm) {
      // The refusal goes to Result, not Status, so the walk continues and the pages are built, but
      // the formset is reported as aborted and not counted.
      if (Unlisted) {
        *Result = EFI_ABORTED;
      } else {
        Header.Flags |= PAGE_FLAG_DYNAMIC_FORMSET;
        Header.ParentPageId = gDynamicListPageId;
      }
      Header.Flags |= PAGE_FLAG_NOT_TOP_LEVEL;
    }
  }
  // With handles passed in, top level is decided by the requested formset instead: the flag is
  // cleared for it and set for the rest.
  if (InSendForm && Header.ParentPageId == 0) {
    BOOLEAN Asked = gSendFormFormsetGuid != NULL ? CompareGuid(Guid, gSendFormFormsetGuid) : !Unlisted;
    Header.Flags = Asked ? (Header.Flags & ~PAGE_FLAG_NOT_TOP_LEVEL) : (Header.Flags | PAGE_FLAG_NOT_TOP_LEVEL);
  }

  PAGE_BUILD Page = {};
  Status = PageBuildStart(&Page, &Header, PAGE_RECORD_FIRST);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FORM_PARSE Parse = {State->Entry->Handle, &Page, FALSE, FALSE, NULL, 0, 0, State->FormsetCondition};
  // Moves the cursor on through the form's body, which is why ParseFormset does not advance it
  // after a form.
  Status = ParseFormOpcodes(&Parse, Cursor, 0);
  // The limit is reported to the user but does not stop the parse; the page is still appended with
  // its controls.
  if (Page.Page()->ControlCount > MAX_PAGE_CONTROLS) {
    ReportUnrecoverableError(u"Reached VLO Maximum supported Controls");
  }
  // A form cut short still gets its page, so that its records belong to one.
  EFI_STATUS Appended = AppendPageRecord(Page.Page(), PageRecordSize(Page.Page()->ControlCount));
  PageBuildFree(&Page);
  return EFI_ERROR(Status) ? Status : Appended;
}

// Step 1 for an accepted FORM_SET.
EFI_STATUS OpenFormSet(FORMSET_PARSE *State) {
  const UINT8 *FormSet = State->FormSet;
  // Pushed first, so that the END which pops this very pointer can be recognised as the end of the
  // formset.
  EFI_STATUS Status = PushOpcode(FormSet);
  UINT32 SetupIndex = 0;
  if (!EFI_ERROR(Status)) {
    EFI_GUID Guid = FormSetGuidOf(FormSet);
    Status = FindFormsetSetupVariable(&Guid, &SetupIndex);
  }
  // A formset without a setup variable gets one named Setup under its own GUID, with size 0 until
  // a varstore opcode supplies the size.
  if (Status == EFI_NOT_FOUND) {
    VARIABLE_RECORD Setup = {};
    Setup.Guid = FormSetGuidOf(FormSet);
    StrnCpyS(Setup.Name, VARIABLE_NAME_CHARS, u"Setup", VARIABLE_NAME_CHARS - 1);
    Setup.Attributes = VARIABLE_DEFAULT_ATTRIBUTES;
    Status = AppendVariableRecord(&Setup);
    SetupIndex = gParseState.LastVariableIndex;
  }
  if (!EFI_ERROR(Status)) {
    // Varstore id 0 stands for the setup variable. It is mapped before the formset's own
    // varstores, and lookups take the first match.
    Status = MapVarstore(0, SetupIndex, State->Entry->Handle);
  }
  UINT16 FirstPage = static_cast<UINT16>(BuildPageCount());
  if (!EFI_ERROR(Status)) {
    // The map predicts page ids by counting forms from FirstPage, so it must be built before the
    // first page is appended.
    Status = BuildFormMap(FormSet, FirstPage);
  }
  if (!EFI_ERROR(Status)) {
    // The link names the page that the formset's first form is going to get; it does not exist
    // yet.
    Status = AppendRootLink(reinterpret_cast<UINT64>(State->Entry->Handle), FirstPage, NULL, 0);
  }
  return Status;
}

// The ancestor of a page chain that loops, found by walking at most
// Count steps.
UINT16 PageOfFirstForm(UINT16 FirstFormId) {
  FORM_MAP_ENTRY *First = FormMapEntry(FirstFormId);
  return First != NULL ? First->PageId : 0;
}

FORM_MAP_ENTRY *FormMapEntryOfPage(UINT16 PageId) {
  // Page 0 matches nothing, since it also marks map entries whose form has not been met.
  for (UINTN Index = 0; PageId != 0 && Index < mFormMapCount; Index++) {
    if (mFormMap[Index].PageId == PageId) {
      return &mFormMap[Index];
    }
  }
  return NULL;
}

EFI_STATUS DevicePathTextOfHandle(EFI_HII_HANDLE Handle, CHAR16 **Text) {
  *Text = NULL;
  // On success the caller owns the text and frees it. A driver handle without a device path, or a
  // missing converter, gives EFI_NOT_FOUND.
  EFI_HANDLE Driver = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  if (gHiiDatabase == NULL || EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &Driver)) ||
      EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&ToText)))) {
    return EFI_NOT_FOUND;
  }
  *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
  return *Text != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The first page whose handle's device path reads as the text and whose
// form id is equal.
BOOLEAN FindPageByDevicePath(const CHAR16 *Text, UINT16 FormId, UINT16 *PageId) {
  for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    // The cheap checks come first, since each remaining page costs a conversion of its device path
    // to text.
    if (Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED || Page->FormId != FormId) {
      continue;
    }
    CHAR16 *PathText = NULL;
    if (!EFI_ERROR(DevicePathTextOfHandle(reinterpret_cast<EFI_HII_HANDLE>(Page->HiiHandle), &PathText))) {
      BOOLEAN Equal = StrCmp(PathText, Text) == 0;
      FreePool(PathText);
      if (Equal) {
        *PageId = Page->PageId;
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOLEAN PageHoldsQuestion(UINT16 PageId, UINT16 QuestionId) {
  // Controls without an opcode are skipped: their question id cannot be backed by a live question.
  // A page that does not exist holds no questions.
  const PAGE_RECORD *Page = GetPageRecord(PageId);
  for (UINT32 Position = 0; Page != NULL && Position < Page->ControlCount; Position++) {
    const CONTROL_RECORD *Control = GetPageControl(Page, Position);
    if (Control != NULL && Control->Opcode != 0 && Control->QuestionId == QuestionId) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN FindOwnFormsetPage(UINT64 Handle, UINT16 FormId, UINT16 *PageId) {
  // Matches by handle rather than by GUID, so the page found is from the same package list as the
  // REF.
  for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page->HiiHandle == Handle && Page->FormId == FormId) {
      *PageId = Page->PageId;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

//
// The whole parse.
//

EFI_STATUS ParseAllFormsets(VOID) {
  // Tables of an earlier parse, finished or not, go first, including their notifications, so that
  // none is registered twice.
  if (mTablesBuilt) {
    FreeSetupTables();
  }
  EFI_STATUS Status = LocateHiiProtocols();
  // The database is the one protocol the parse cannot do without. It is looked up once more here,
  // and the error of the first attempt is preferred for the answer.
  if (gHiiDatabase == NULL &&
      EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, reinterpret_cast<VOID **>(&gHiiDatabase)))) {
    gHiiDatabase = NULL;
    return EFI_ERROR(Status) ? Status : EFI_NOT_READY;
  }
  Status = RegisterNotifications();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // From here on something must be undone, so a failure below leaves the cleanup to the next
  // FreeSetupTables.
  mTablesBuilt = TRUE;
  ResetOpcodeStack();

  ROOT_LINKS Links = {};
  Status = CollectHandles();
  if (!EFI_ERROR(Status)) {
    Status = BuildEntries();
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildRootPackage(&Links);
  }
  // The compiled variables and formsets keep their indexes.
  for (UINT32 Index = 0; !EFI_ERROR(Status) && gSetupTables.StaticVariableTable != NULL &&
                         Index < gSetupTables.StaticVariableTable->Count;
       Index++) {
    // Appended first and in their compiled order, because the compiled controls refer to variables
    // by index.
    Status = AppendVariableRecord(reinterpret_cast<VARIABLE_RECORD *>(
        reinterpret_cast<UINT8 *>(gSetupTables.StaticVariableTable) + gSetupTables.StaticVariableTable->Offsets[Index]));
  }
  for (UINT32 Index = 0; !EFI_ERROR(Status) && Index < StaticFormsetCount(); Index++) {
    // Formsets keep their indexes for the same reason: the static page records name them by index.
    Status = AppendFormsetRecord(StaticFormset(Index), NULL);
  }
  for (UINT32 Index = 0; !EFI_ERROR(Status) && gSetupTables.StaticPageTable != NULL &&
                         Index < gSetupTables.StaticPageTable->Count;
       Index++) {
    const FORMSET_ID_RECORD *Formset = StaticFormset(StaticPage(Index)->FormsetIndex);
    // Page 0 or a page with an index out of range may have no formset; it adds no GUID.
    if (Formset != NULL) {
      Status = RememberStaticGuid(&Formset->FormsetGuid);
    }
  }
  if (!EFI_ERROR(Status)) {
    // Needs the entries, the root package with its links, and the compiled variables and formsets,
    // and so follows them.
    Status = CopyStaticPages(&Links);
  }
  // Used by the root controls while they were copied; freed on failure as well.
  FreePool(Links.Handles);

  // Formsets that are new, or changed since the build, parsed after the
  // static pages so that those keep their indexes.
  UINT64 DynamicCount = 0;
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index + 1 < gFormsetEntryCount; Index++) {
    FORMSET_ENTRY *Entry = &gFormsetEntries[Index];
    // Entries taken over by static pages are marked parsed. Left are new formsets and those whose
    // compiled pages were dropped.
    if (Entry->Package != NULL && !Entry->Parsed) {
      EFI_STATUS Parsed = ParseFormset(Entry);
      // One bad formset does not spoil the rest. Its status stays in its entry, where the report
      // picks it up, and it is not counted; running out of memory ends the parse.
      if (Parsed == EFI_OUT_OF_RESOURCES) {
        Status = Parsed;
      } else if (!EFI_ERROR(Parsed)) {
        DynamicCount++;
      }
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = FinishTables();
  // The number stored is that of the formsets parsed at run time. It is stored, and the report
  // sent, even if the caches could not grow, but that earlier error is the one returned.
  EFI_STATUS Stored = StoreDynamicPageCount(DynamicCount);
  PublishFormsReport();
  return EFI_ERROR(Status) ? Status : Stored;
}

EFI_STATUS ParseFormset(FORMSET_ENTRY *Entry) {
  // Byte 3 of the package header is its type, the top byte of a little-endian 32-bit field whose
  // lower 24 bits hold the length.
  if (Entry == NULL || Entry->Package == NULL || Entry->PackageSize < sizeof(EFI_HII_PACKAGE_HEADER) ||
      Entry->Package[3] != EFI_HII_PACKAGE_FORMS) {
    return EFI_UNSUPPORTED;
  }
  IFR_CURSOR Cursor = {Entry->Package + sizeof(EFI_HII_PACKAGE_HEADER), Entry->Package + Entry->PackageSize};
  FORMSET_PARSE State = {Entry, NULL, 0, 0, NULL};
  // The stack is shared, so nothing from an earlier formset may be left on it when the END opcodes
  // are matched.
  ResetOpcodeStack();
  EFI_STATUS Result = EFI_SUCCESS;
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Closed = FALSE;
  while (!EFI_ERROR(Status) && Cursor.Position < Cursor.End) {
    const UINT8 *Opcode = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    // A length of 0 means that no whole opcode fits at the cursor. Going on would not advance, so
    // the package counts as damaged.
    if (Length == 0) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    UINT8 Op = Opcode[0];
    if (Op == EFI_IFR_FORM_SET_OP && State.FormSet == NULL) {
      State.FormSet = Opcode;
      // A refused class leaves the loop with a good Status and Result set to aborted, which sets
      // it apart from a damaged package.
      if (!IsAcceptedClass(Opcode)) {
        State.FormSet = NULL;
        Result = EFI_ABORTED;
        break;
      }
      Status = OpenFormSet(&State);
      // OpenFormSet has pushed the opcode already, so the common push at the end of the loop is
      // bypassed.
      Cursor.Position += Length;
      continue;
    }
    if (State.FormSet == NULL) {
      Status = EFI_UNSUPPORTED;  // not a formset's package
      break;
    }
    if (IsFormOpcode(Op)) {
      // The form is not pushed here either. Its body is consumed inside, and the next opcode is
      // one at formset level.
      Status = ParseForm(&State, &Cursor, &Result);
      continue;
    }
    switch (Op) {
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        // The outermost condition is kept; one nested in it does not replace it.
        if (State.FormsetCondition == NULL) {
          State.FormsetCondition = Opcode;
        }
        break;
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      case EFI_IFR_VARSTORE_EFI_OP:
        ParseVarstore(Opcode, Entry->Handle);
        break;
      case EFI_IFR_GUID_OP:
        // Just the GUID opcodes long enough for the 16-bit value are read, others are passed over
        // like unknown opcodes.
        if (Length >= kGuidClassEnd && Opcode[kGuidExtendOp] == IFR_EXTEND_OP_CLASS) {
          State.Class = ReadUnaligned16(Opcode + kGuidExtendOp + 1);
        } else if (Length >= kGuidClassEnd && Opcode[kGuidExtendOp] == IFR_EXTEND_OP_SUBCLASS) {
          State.SubClass = ReadUnaligned16(Opcode + kGuidExtendOp + 1);
        }
        break;
      case EFI_IFR_END_OP: {
        const UINT8 *Opened = NULL;
        // An END without an open scope means the nesting is broken.
        if (EFI_ERROR(PopOpcode(&Opened))) {
          Status = EFI_INVALID_PARAMETER;
          break;
        }
        // The END of the stored condition lifts it for the forms that follow. A nested condition's
        // END pops another pointer and changes nothing.
        if (Opened == State.FormsetCondition) {
          State.FormsetCondition = NULL;
        }
        if (Opened == State.FormSet) {
          // The formset ends here; what an export puts behind it is not
          // walked.
          Closed = TRUE;
          // Moving the cursor to the end stops the loop, and Closed records that this was a proper
          // end.
          FreeFormMap();
          Cursor.Position = Cursor.End;
          continue;
        }
        break;
      }
      default:
        break;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // Pushed when the opcode opens a scope, so that the matching END pops exactly this one.
    if ((Opcode[1] & EFI_IFR_SCOPE_BIT) != 0 && EFI_ERROR(PushOpcode(Opcode))) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    Cursor.Position += Length;
  }
  // Running out of opcodes without the formset's END is an error. A refused formset is left out,
  // since it may have been abandoned at its first opcode.
  if (!EFI_ERROR(Status) && Result != EFI_ABORTED && !Closed) {
    Status = State.FormSet == NULL ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;  // the formset's END is missing
  }
  // The maps hold ids that mean something in this formset alone and are dropped on success and
  // failure alike.
  ResetOpcodeStack();
  FreeVarstoreMap();
  FreeFormMap();
  // Set on failure too, so that the report counts the entry and a failed formset is not taken for
  // one that was never tried.
  Entry->Parsed = TRUE;
  Entry->ParseStatus = EFI_ERROR(Status) ? Status : Result;
  return Entry->ParseStatus;
}

EFI_STATUS ReparseFormset(FORMSET_ENTRY *Entry) {
  // Needs the finished tables, so it works after a ParseAllFormsets that got as far as
  // FinishTables.
  if (Entry == NULL || !mTablesBuilt || mFormsetTable == NULL || mVariableTable == NULL || mPageTable == NULL) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = ReopenTables();
  if (EFI_ERROR(Status)) {
    FreeParseState();
    return Status;
  }
  // A failed parse does not end the call: the pages built so far are finished like any others and
  // the failure is returned at the end.
  EFI_STATUS Parsed = ParseFormset(Entry);
  // The old tables are set aside rather than freed, because gSetupTables still points at them
  // until FinishTables publishes the new ones.
  ENGINE_TABLE *OldFormsets = mFormsetTable;
  ENGINE_TABLE *OldVariables = mVariableTable;
  ENGINE_TABLE *OldPages = mPageTable;
  FINISHED_SIZES OldSizes = mFinishedSizes;
  mFormsetTable = NULL;
  mVariableTable = NULL;
  mPageTable = NULL;
  Status = FinishTables();
  // Compares what is published with what was built. Status alone would not do, as it also reports
  // a cache that could not grow after the switch was made.
  if (gSetupTables.PageTable != mPageTable || mPageTable == NULL) {
    // Not finished: the current tables stay as they were.
    FreeFinishedTables();
    FreeParseState();
    mFormsetTable = OldFormsets;
    mVariableTable = OldVariables;
    mPageTable = OldPages;
    mFinishedSizes = OldSizes;
    return EFI_OUT_OF_RESOURCES;
  }
  // The front end rebinds against the current tables, so the old ones go
  // only after it has.
  FrontEnd()->RebindFormControls();
  FreePool(OldFormsets);
  FreePool(OldVariables);
  FreePool(OldPages);
  // The formset's own failure comes before one of the caches.
  return EFI_ERROR(Parsed) ? Parsed : Status;
}

VOID RenumberFormMapPage(UINT16 NewId, UINT16 KeptId) {
  // Page and parent ids change together, so that ParentOfForm and PageIdOfForm stay in step with
  // pages renumbered during the parse.
  for (UINTN Index = 0; Index < mFormMapCount; Index++) {
    FORM_MAP_ENTRY *Entry = &mFormMap[Index];
    Entry->PageId = RenumberedPageId(Entry->PageId, NewId, KeptId);
    Entry->ParentPageId = RenumberedPageId(Entry->ParentPageId, NewId, KeptId);
  }
}

VOID FreeSetupTables(VOID) {
  CloseRefreshEvents();
  FreeDynamicFormsetState();
  // Unregistered before the tables go, so the callback is not called on them; the cleared handles
  // make a second call harmless here.
  for (UINTN Index = 0; Index < kNotifyCount; Index++) {
    if (mNotifyHandles[Index] != NULL && gHiiDatabase != NULL) {
      gHiiDatabase->UnregisterPackageNotify(gHiiDatabase, mNotifyHandles[Index]);
    }
    mNotifyHandles[Index] = NULL;
  }
  for (UINTN Index = 0; Index < gFormsetEntryCount; Index++) {
    // The last entry's package is the root package, which is freed by itself below. Freeing it
    // here too would free it twice.
    if (gFormsetEntries[Index].Package != NULL && gFormsetEntries[Index].Package != mRootPackage) {
      IfrRemovePackageRange(gFormsetEntries[Index].Package);
      FreePool(gFormsetEntries[Index].Package);
    }
  }
  if (mRootPackage != NULL) {
    // A range is removed while its memory is still allocated, here and for the special REF slots.
    IfrRemovePackageRange(mRootPackage);
    FreePool(mRootPackage);
  }
  mRootPackage = NULL;
  mRootPackageSize = 0;
  FreePool(gFormsetEntries);
  gFormsetEntries = NULL;
  gFormsetEntryCount = 0;
  FreePool(mHandles);
  mHandles = NULL;
  mHandleCount = 0;
  if (mSpecialRefs != NULL) {
    IfrRemovePackageRange(mSpecialRefs);
    FreePool(mSpecialRefs);
  }
  mSpecialRefs = NULL;
  mSpecialRefCount = 0;
  mRootLinkCount = 0;
  // Controls hold addresses inside the packages freed above, so the control blob goes with them.
  FreeControlBlob();
  FreeParseState();
  FreeFormMap();
  FreeVarstoreMap();
  FreeFinishedTables();
  mTablesBuilt = FALSE;
  // The visited pages name pages of these tables.
  FreePool(gSetupTables.VisitedPages);
  gSetupTables.VisitedPages = NULL;
  gSetupTables.VisitedPageCount = 0;
  gSetupTables.VisitedPageCapacity = 0;

  // Back to the compiled tables, so the pointers do not name freed memory between two parses.
  gSetupTables.PageTable = gSetupTables.StaticPageTable;
  gSetupTables.VariableTable = gSetupTables.StaticVariableTable;
  gSetupTables.FormsetTable = gSetupTables.StaticFormsetTable;
  gSetupTables.FormsetIds = gSetupTables.StaticFormsetIds;
  gSetupTables.PageBase = NULL;
}

UINT8 *GetFormsPackage(EFI_HII_HANDLE Handle, UINTN *Size) {
  *Size = 0;
  if (gHiiDatabase == NULL) {
    return NULL;
  }
  // Asks for the size with a buffer that is too small, then exports again into one that fits.
  UINT8 Probe[kExportProbeSize];
  UINTN ListSize = sizeof(Probe);
  UINT8 *List = Probe;
  EFI_STATUS Status =
      gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &ListSize, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List));
  if (Status == EFI_BUFFER_TOO_SMALL) {
    List = static_cast<UINT8 *>(AllocateZeroPool(ListSize));
    if (List == NULL) {
      return NULL;
    }
    Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &ListSize,
                                              reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List));
  }
  UINT8 *Forms = NULL;
  // The probe is too short to hold a list header, so a call that succeeded with it is turned away
  // here as well.
  if (!EFI_ERROR(Status) && ListSize >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    UINTN ListLength = ReadUnaligned32(List + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
    // The smaller of the stated and the exported length is used, so a wrong length field cannot
    // lead past the buffer.
    ListLength = ListLength < ListSize ? ListLength : ListSize;
    for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength;) {
      UINT32 Header = ReadUnaligned32(List + Offset);
      // The low 24 bits are the length with header, the top 8 the type: 0x02000123 is a forms
      // package of 291 bytes.
      UINTN Length = Header & 0xFFFFFF;
      UINT8 Type = static_cast<UINT8>(Header >> 24);
      // A length below the header size would keep the loop in place. The subtraction cannot wrap,
      // since the loop condition holds Offset below ListLength.
      if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > ListLength - Offset || Type == EFI_HII_PACKAGE_END) {
        break;
      }
      if (Type == EFI_HII_PACKAGE_FORMS) {
        // Only the first forms package counts, and only when it starts
        // with a formset.
        if (Length > sizeof(EFI_HII_PACKAGE_HEADER) + 1 && List[Offset + 4] == EFI_IFR_FORM_SET_OP) {
          // The caller gets its own copy, which it must free; the exported list is released below.
          Forms = static_cast<UINT8 *>(AllocateCopyPool(Length, List + Offset));
          *Size = Forms != NULL ? Length : 0;
        }
        break;
      }
      Offset += Length;
    }
  }
  if (List != Probe) {
    FreePool(List);
  }
  return Forms;
}

VOID ReadFormsetClass(FORMSET_ENTRY *Entry) {
  // Cleared first: a formset without these opcodes has class and subclass 0.
  Entry->Class = 0;
  Entry->SubClass = 0;
  const UINT8 *FormSet = EntryFormSet(Entry);
  if (FormSet == NULL) {
    return;
  }
  IfrWalkScope(FormSet, [Entry](const UINT8 *Opcode, UINTN Length) {
    if (Opcode[0] != EFI_IFR_GUID_OP || Length < kGuidClassEnd) {
      return TRUE;
    }
    if (Opcode[kGuidExtendOp] == IFR_EXTEND_OP_CLASS) {
      Entry->Class = ReadUnaligned16(Opcode + kGuidExtendOp + 1);
    } else if (Opcode[kGuidExtendOp] == IFR_EXTEND_OP_SUBCLASS) {
      Entry->SubClass = ReadUnaligned16(Opcode + kGuidExtendOp + 1);
      // The subclass ends the walk, so a class opcode is taken into account if it comes before it.
      return FALSE;
    }
    return TRUE;
  });
}

UINTN FindFormsetEntryForForm(const FORMSET_ID_RECORD *Formset, UINT16 FormId) {
  // The root entry's index means not found, so callers compare against it instead of testing for a
  // separate value.
  UINTN Root = gFormsetEntryCount != 0 ? gFormsetEntryCount - 1 : 0;
  for (UINTN Index = 0; Index < Root; Index++) {
    const FORMSET_ENTRY *Entry = &gFormsetEntries[Index];
    const UINT8 *FormSet = EntryFormSet(Entry);
    // Several packages may carry the same formset, so a match here is not enough; the formset must
    // also contain the form. The first entry with both wins.
    if (FormSet == NULL || Entry->Class != Formset->Class || Entry->SubClass != Formset->SubClass ||
        !GuidEquals(FormSet + kFormSetGuid, &Formset->FormsetGuid)) {
      continue;
    }
    BOOLEAN Hit = FALSE;
    IfrWalkScope(FormSet, [&Hit, FormId](const UINT8 *Opcode, UINTN Length) {
      if (IsFormOpcode(Opcode[0]) && Length >= kFormIdEnd && ReadUnaligned16(Opcode + 2) == FormId) {
        Hit = TRUE;
        return FALSE;
      }
      return TRUE;
    });
    if (Hit) {
      return Index;
    }
  }
  return Root;
}

EFI_STATUS ParseVarstore(const UINT8 *Opcode, EFI_HII_HANDLE Handle) {
  // Each case checks the length up to the name before it reads a field. The name itself may be
  // missing or unterminated and ends with the opcode.
  UINTN Length = IfrOpcodeLength(Opcode);
  VARIABLE_RECORD Record = {};
  const UINT8 *End = Opcode + Length;
  switch (Opcode[0]) {
    case EFI_IFR_VARSTORE_OP:
      if (Length < kVarStoreName) {
        return EFI_INVALID_PARAMETER;
      }
      CopyMem(&Record.Guid, Opcode + 2, sizeof(EFI_GUID));
      Record.VarStoreId = ReadUnaligned16(Opcode + 18);
      Record.Size = ReadUnaligned16(Opcode + 20);
      CopyAsciiName(Record.Name, Opcode + kVarStoreName, End);
      break;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      if (Length < kVarStoreNameValueEnd) {
        return EFI_INVALID_PARAMETER;
      }
      Record.VarStoreId = ReadUnaligned16(Opcode + 2);
      CopyMem(&Record.Guid, Opcode + 4, sizeof(EFI_GUID));
      Record.Kind = VARIABLE_KIND_NAME_VALUE;
      break;
    case EFI_IFR_VARSTORE_EFI_OP:
      if (Length < kVarStoreEfiName) {
        return EFI_INVALID_PARAMETER;
      }
      Record.VarStoreId = ReadUnaligned16(Opcode + 2);
      CopyMem(&Record.Guid, Opcode + 4, sizeof(EFI_GUID));
      Record.Attributes = ReadUnaligned32(Opcode + 20);
      Record.Size = ReadUnaligned16(Opcode + 24);
      CopyAsciiName(Record.Name, Opcode + kVarStoreEfiName, End);
      Record.Kind = VARIABLE_KIND_EFI_VARSTORE;
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  UINT64 Owner = reinterpret_cast<UINT64>(Handle);
  BOOLEAN NameValue = Opcode[0] == EFI_IFR_VARSTORE_NAME_VALUE_OP;
  // Looks for a record to take over, so a variable that the compiled tables or an earlier formset
  // declared keeps its index.
  for (UINT32 Index = 0; Index < gParseState.Variables.Count; Index++) {
    VARIABLE_RECORD *Existing = BuildVariableRecord(Index);
    if (!CompareGuid(&Existing->Guid, &Record.Guid)) {
      continue;
    }
    // A name/value store has no name in its opcode, so a record with its GUID is taken whatever
    // that record is called.
    BOOLEAN Take = NameValue;
    if (!NameValue && NamesEqual(Existing->Name, Record.Name) && Index != 0 && Existing->HiiHandle == 0 &&
        (Existing->Kind & VARIABLE_KIND_EFI_VARSTORE) == 0 && IsDirectVariable(Index, Existing)) {
      // One of the engine's own variables ("BootOrder", "DriverOrder"...):
      // the formset's questions read and write it as the engine does, so
      // its changes reach the order views; no formset owns it.
      return MapVarstore(Record.VarStoreId, Index, Handle);
    }
    if (!NameValue && NamesEqual(Existing->Name, Record.Name)) {
      // By name, a record is taken if this formset owns it already, if it is variable 0, or if it
      // has no owner, is no direct variable and has the same size. A different size makes it
      // another variable.
      Take = Existing->HiiHandle == Owner || Index == 0 ||
             (!IsDirectVariable(Index, Existing) && Existing->HiiHandle == 0 && Existing->Size == Record.Size);
    }
    if (!Take) {
      continue;
    }
    Existing->HiiHandle = Owner;
    Existing->Kind = Record.Kind;
    Existing->VarStoreId = Record.VarStoreId;
    // The name of a name/value store is emptied here. VariableIndexOfVarstore sees that and fills
    // it in from the first question that uses the store.
    if (NameValue) {
      Existing->Name[0] = 0;
    } else {
      Existing->Size = Record.Size;
    }
    return MapVarstore(Record.VarStoreId, Index, Handle);
  }
  // No record could be taken over, so the store becomes a new variable at the end of the table,
  // owned by this formset.
  Record.HiiHandle = Owner;
  EFI_STATUS Status = AppendVariableRecord(&Record);
  return EFI_ERROR(Status) ? Status : MapVarstore(Record.VarStoreId, gParseState.LastVariableIndex, Handle);
}

EFI_STATUS FindOrAddFormsetId(const EFI_GUID *Guid, UINT16 Class, UINT16 SubClass, UINT16 *Index) {
  // Class and subclass are part of the match, so one GUID may have several records.
  for (UINT32 Position = 0; Position < gParseState.Formsets.Count; Position++) {
    const FORMSET_ID_RECORD *Record = BuildFormsetRecord(Position);
    if (CompareGuid(&Record->FormsetGuid, Guid) && Record->Class == Class && Record->SubClass == SubClass) {
      *Index = static_cast<UINT16>(Position);
      return EFI_SUCCESS;
    }
  }
  // Appended behind the compiled formsets, whose indexes do not change.
  FORMSET_ID_RECORD Record = {*Guid, Class, SubClass};
  UINT32 Added = 0;
  EFI_STATUS Status = AppendFormsetRecord(&Record, &Added);
  *Index = static_cast<UINT16>(Added);
  return Status;
}

EFI_STATUS BuildFormMap(const UINT8 *FormSet, UINT16 FirstPageId) {
  FreeFormMap();
  // Room for every form id and the REF targets the walk may add; the map
  // grows beyond that when REFs without a form id keep adding entries.
  UINTN Distinct = 0;
  IfrWalkScope(FormSet, [&Distinct](const UINT8 *Opcode, UINTN Length) {
    if ((IsFormOpcode(Opcode[0]) && Length >= kFormIdEnd) || (Opcode[0] == EFI_IFR_REF_OP && Length >= REF_LENGTH)) {
      Distinct++;
    }
    return TRUE;
  });
  // An upper bound for the first allocation: a form with a REF to it is counted twice but takes
  // one entry.
  mFormMapCapacity = Distinct + kFormMapSpare;
  mFormMap = static_cast<FORM_MAP_ENTRY *>(AllocateZeroPool(mFormMapCapacity * sizeof(FORM_MAP_ENTRY)));
  if (mFormMap == NULL) {
    mFormMapCapacity = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  // K is the page id of the next form, in the order ParseForm will meet them. With FirstPageId 10
  // the first form is page 10 and the second 11.
  UINT16 K = FirstPageId;
  BOOLEAN HaveFirst = FALSE;
  UINT16 FirstFormId = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  IfrWalkScope(FormSet, [&](const UINT8 *Opcode, UINTN Length) {
    if (IsFormOpcode(Opcode[0]) && Length >= kFormIdEnd) {
      UINT16 FormId = ReadUnaligned16(Opcode + 2);
      // Known already from a REF or an earlier form with the same id: its page is filled in and
      // its parent kept. Of two forms with one id, the later page wins.
      if (FORM_MAP_ENTRY *Entry = FormMapEntry(FormId)) {
        Entry->PageId = K;
      } else {
        // A form that no REF has named so far hangs under the first form, and the first form under
        // nothing. Entry 0 is the first form because REFs are ignored until one has been seen.
        Status = FormMapAppend(FormId, HaveFirst ? mFormMap[0].PageId : 0, K);
      }
      if (!HaveFirst) {
        HaveFirst = TRUE;
        FirstFormId = FormId;
      }
      K++;
    } else if (Opcode[0] == EFI_IFR_REF_OP && Length >= REF_LENGTH && K > FirstPageId) {
      UINT16 Target = ReadUnaligned16(Opcode + REF_FORM_ID);
      if (Target == 0) {
        Target = K;
      }
      // The form that contains the REF is the last one counted. A REF to form 2 inside the first
      // form, page 10, is met with K at 11, which makes page 10 the parent of form 2.
      UINT16 Holder = static_cast<UINT16>(K - 1);
      if (FORM_MAP_ENTRY *Entry = FormMapEntry(Target)) {
        // The first form keeps parent 0, and a REF from a form to itself does not make it its own
        // parent. Of several REFs to a form, the last one sets the parent.
        if (!(HaveFirst && Entry->FormId == FirstFormId) && Entry->PageId != Holder) {
          Entry->ParentPageId = Holder;
        }
      } else {
        // The target's FORM has not been met; page 0 stands until it is.
        Status = FormMapAppend(Target, Holder, 0);
      }
    }
    return !EFI_ERROR(Status);
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A parent chain that loops back: its start hangs under the first form.
  for (UINTN Index = 0; Index < mFormMapCount; Index++) {
    FORM_MAP_ENTRY *Walk = &mFormMap[Index];
    // Follows the parents upwards. If page 11 has parent 12 and page 12 has parent 11, the walk
    // from 11 comes back to 11, which is then moved under the first form; page 12 stays under 11.
    for (UINTN Steps = 0; Walk != NULL && Walk->ParentPageId != 0; Steps++) {
      // The step limit catches a loop further up that does not contain the starting page and would
      // otherwise not end.
      if (Steps > mFormMapCount || Walk->ParentPageId == mFormMap[Index].PageId) {
        mFormMap[Index].ParentPageId = PageOfFirstForm(FirstFormId);
        // The first form itself cannot be its own parent and becomes the top.
        if (mFormMap[Index].ParentPageId == mFormMap[Index].PageId) {
          mFormMap[Index].ParentPageId = 0;
        }
        break;
      }
      Walk = FormMapEntryOfPage(Walk->ParentPageId);
    }
  }
  return EFI_SUCCESS;
}

UINT16 PageIdOfForm(UINT16 FormId) {
  // An id not in the map and a form that has not been met both give 0.
  FORM_MAP_ENTRY *Entry = FormMapEntry(FormId);
  return Entry != NULL ? Entry->PageId : 0;
}

UINT16 ParentOfForm(UINT16 FormId) {
  // 0 means a top form or an id that the map does not hold; ParseForm treats the two alike.
  FORM_MAP_ENTRY *Entry = FormMapEntry(FormId);
  return Entry != NULL ? Entry->ParentPageId : 0;
}

UINT32 VariableIndexOfVarstore(UINT16 VarStoreId, EFI_HII_HANDLE Handle, const UINT8 *Question) {
  // The first node for the id and handle decides. Nodes are added in the order of the opcodes, and
  // id 0 was mapped to the setup variable before them.
  for (VARSTORE_MAP_NODE *Node = mVarstoreMap; Node != NULL; Node = Node->Next) {
    if (Node->VarStoreId != VarStoreId || Node->Handle != Handle) {
      continue;
    }
    VARIABLE_RECORD *Record = BuildVariableRecord(Node->VariableIndex);
    // Other kinds of store are one variable for their questions. A name/value store needs one per
    // question, told apart by the name that the question refers to.
    if (Record == NULL || (Record->Kind & VARIABLE_KIND_NAME_VALUE) == 0 ||
        !IfrOpcodeHas(Question, IFR_QUESTION_VARSTORE_INFO + 2)) {
      return Node->VariableIndex;
    }
    // A name/value question names its value by a string of the package.
    CHAR16 *Name = GetHiiString(Handle, ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO), NULL);
    if (Name == NULL) {
      return Node->VariableIndex;
    }
    UINT16 Width = static_cast<UINT16>(IfrGetWidth(Question));
    UINT32 Index = Node->VariableIndex;
    // The first question names the store's own record and gives it its size.
    if (Record->Name[0] == 0) {
      StrnCpyS(Record->Name, VARIABLE_NAME_CHARS, Name, VARIABLE_NAME_CHARS - 1);
      Record->Size = Width;
    } else {
      // Further questions get a copy with the same GUID and owner but their own name and width. If
      // it cannot be appended, the store's record is used instead.
      VARIABLE_RECORD Copy = *Record;
      ZeroMem(Copy.Name, sizeof(Copy.Name));
      StrnCpyS(Copy.Name, VARIABLE_NAME_CHARS, Name, VARIABLE_NAME_CHARS - 1);
      Copy.Size = Width;
      if (!EFI_ERROR(AppendVariableRecord(&Copy))) {
        Index = gParseState.LastVariableIndex;
      }
    }
    FreePool(Name);
    return Index;
  }
  // A varstore that was not declared falls back to index 0.
  return 0;
}

EFI_STATUS FindFormsetSetupVariable(const EFI_GUID *Guid, UINT32 *Index) {
  // Both spellings are taken as the setup variable; the first record in table order wins.
  for (UINT32 Position = 0; Position < gParseState.Variables.Count; Position++) {
    const VARIABLE_RECORD *Record = BuildVariableRecord(Position);
    if (CompareGuid(&Record->Guid, Guid) && (NamesEqual(Record->Name, u"Setup") || NamesEqual(Record->Name, u"setup"))) {
      *Index = Position;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ResolveCrossFormsetRef(PAGE_RECORD *Page, CONTROL_RECORD *Control) {
  IFR_CURSOR Cursor;
  const UINT8 *Ref = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
  // The opcode must lie in a known package and be a REF. Callers pass every control with a handle,
  // so other opcodes are turned away here and the answer is not an error to them.
  if (Control->HiiHandle == 0 || !IfrCursorAt(&Cursor, Ref) || IfrCursorLength(&Cursor) == 0 ||
      Ref[0] != EFI_IFR_REF_OP) {
    return EFI_UNSUPPORTED;
  }
  UINTN Length = IfrCursorLength(&Cursor);
  UINT16 Destination = 0;
  // This form of REF carries its target as a value, so the destination is read from the control's
  // standard default.
  if (Length == kRefStorageLength && Control->Width == kRefStorageWidth) {
    EFI_HII_REF Value;
    CopyMem(&Value, ControlStandardDefault(Control), sizeof(Value));
    BOOLEAN Found = FALSE;
    // The device path is tried first, and the formset GUID if that finds no page.
    if (Value.DevicePath != 0) {
      CHAR16 *Text = GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), Value.DevicePath, NULL);
      Found = Text != NULL && Text[0] != 0 && FindPageByDevicePath(Text, Value.FormId, &Destination);
      FreePool(Text);
    }
    if (!Found && !IsZeroGuid(reinterpret_cast<const UINT8 *>(&Value.FormSetGuid))) {
      Found = !EFI_ERROR(FindPageIdByFormsetAndForm(&Value.FormSetGuid, Value.FormId, &Destination));
    }
    // The page must also hold the question named. Otherwise the link leads back to its own page,
    // so it goes nowhere rather than to a wrong place.
    if (Found && PageHoldsQuestion(Destination, Value.QuestionId)) {
      Control->DestinationPageId = Destination;
      Control->FocusQuestionId = Value.QuestionId;
    } else {
      Control->DestinationPageId = Control->PageId;
    }
    return EFI_SUCCESS;
  }
  // The longer REFs add fields at the end in a fixed order: question, formset GUID, device path.
  // The length therefore tells which ones can be read.
  if (Length > REF_QUESTION_ID + 1) {
    Control->FocusQuestionId = ReadUnaligned16(Ref + REF_QUESTION_ID);
  }
  // Without a formset GUID the REF stays within its formset, and the destination set when the form
  // was parsed holds.
  if (Length <= REF_FORMSET_ID + sizeof(EFI_GUID) - 1) {
    return EFI_SUCCESS;
  }
  UINT16 FormId = ReadUnaligned16(Ref + REF_FORM_ID);
  BOOLEAN Found = FALSE;
  if (!IsZeroGuid(Ref + REF_FORMSET_ID)) {
    EFI_GUID Guid;
    CopyMem(&Guid, Ref + REF_FORMSET_ID, sizeof(Guid));
    Found = !EFI_ERROR(FindPageIdByFormsetAndForm(&Guid, FormId, &Destination));
    if (Found) {
      Control->DestinationPageId = Destination;
      // The target page now belongs under the page that leads to it; with several such links the
      // last one resolved sets the parent.
      GetPageRecord(Destination)->ParentPageId = Control->PageId;
    }
  }
  if (Length < REF_DEVICE_PATH + 2) {
    // The GUID was zero or named no page, so a form with this id under the same handle is tried.
    // If there is none, the destination is left as it was.
    if (!Found && FindOwnFormsetPage(Control->HiiHandle, FormId, &Destination)) {
      Control->DestinationPageId = Destination;
    }
    return EFI_SUCCESS;
  }
  EFI_STRING_ID PathId = ReadUnaligned16(Ref + REF_DEVICE_PATH);
  CHAR16 *Text = PathId != 0 ? GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), PathId, NULL) : NULL;
  if (Text != NULL && Text[0] != 0) {
    // A device path is the most exact target and overrides the page found by GUID. If it matches
    // nothing, the link leads back to its own page.
    Control->DestinationPageId = FindPageByDevicePath(Text, FormId, &Destination) ? Destination : Control->PageId;
  } else if (!Found) {
    Control->DestinationPageId = Control->PageId;
  }
  FreePool(Text);
  (VOID)Page;
  return EFI_SUCCESS;
}

// Placeholders and removed pages are passed over, since they keep the form id of a page that
// cannot be shown. The first live page in table order wins, and PageId is left unset on failure.
EFI_STATUS FindPageIdByFormsetAndForm(const EFI_GUID *Guid, UINT16 FormId, UINT16 *PageId) {
  const ENGINE_TABLE *Formsets = gSetupTables.FormsetTable;
  for (UINT32 Index = 0; Formsets != NULL && Index < GetPageCount(); Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED || Page->FormId != FormId ||
        Page->FormsetIndex >= Formsets->Count) {
      continue;
    }
    const FORMSET_ID_RECORD *Record = reinterpret_cast<const FORMSET_ID_RECORD *>(
        reinterpret_cast<const UINT8 *>(Formsets) + Formsets->Offsets[Page->FormsetIndex]);
    if (CompareGuid(&Record->FormsetGuid, Guid)) {
      *PageId = Page->PageId;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

VOID ReportUnrecoverableError(const CHAR16 *Text) {
  // Tells the user and returns; the caller decides whether to go on. The console is used when the
  // box is not available or could not be shown.
  if (gPostServices.ShowInfoBox != NULL &&
      !EFI_ERROR(gPostServices.ShowInfoBox(u" Unrecoverable Error", Text, kInfoBoxSeconds, NULL))) {
    return;
  }
  if (gST != NULL && gST->ConOut != NULL) {
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u" Unrecoverable Error\r\n"));
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text));
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
  }
}
