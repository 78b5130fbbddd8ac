// Page and control records: turning one form's IFR into CONTROL_RECORDs
// and a PAGE_RECORD, and the growing tables a parse builds them into.
//
// The build state holds the formset, variable and page tables while a
// parse runs; the formset parser turns it into the current tables of
// gSetupTables when it is done. Record offsets in a table under
// construction count from the first byte of its record area. The control
// blob is the current one (gSetupTables.ControlBlob) from the first
// record on.
#pragma once

#include "engine/forms/SetupData.h"
#include "engine/forms/ifr/IfrCursor.h"

// A buffer that grows in fixed steps.
struct RECORD_BUFFER {
  UINT8 *Data;
  UINTN Used;
  UINTN Capacity;
};

// A table under construction: Count offsets into Records.
struct TABLE_BUILD {
  UINT32 *Offsets;
  UINTN OffsetCapacity;  // bytes
  UINT32 Count;
  RECORD_BUFFER Records;
};

struct PARSE_STATE {
  TABLE_BUILD Formsets;
  TABLE_BUILD Variables;
  // Slot 0 is left for the root page, which is built in RootPage.
  TABLE_BUILD Pages;
  RECORD_BUFFER RootPage;
  UINT32 LastVariableIndex;
};

extern PARSE_STATE gParseState;

// While on, AppendControlRecord reuses the records marked removed and
// AppendPageRecord places a page over a removed page of the same form.
extern BOOLEAN gReparseMode;

// A page id after the page numbered NewId took the place KeptId: NewId
// becomes KeptId and every id handed out after it one less.
inline UINT16 RenumberedPageId(UINT16 Id, UINT16 NewId, UINT16 KeptId) {
  if (Id == NewId) {
    return KeptId;
  }
  return Id > NewId && Id != 0xFFFF ? static_cast<UINT16>(Id - 1) : Id;
}

// Growth steps of the tables.
constexpr UINTN CONTROL_BLOB_GROWTH = 4096;
constexpr UINTN PAGE_BLOB_GROWTH = 4096;
constexpr UINTN PAGE_OFFSETS_FIRST = 512;
constexpr UINTN TABLE_OFFSETS_GROWTH = 128;
constexpr UINTN FORMSET_RECORDS_GROWTH = 256;
constexpr UINTN VARIABLE_RECORDS_GROWTH = 256;
constexpr UINTN PAGE_RECORD_GROWTH = 128;
constexpr UINTN PAGE_RECORD_FIRST = 40;
constexpr UINT32 MAX_PAGE_CONTROLS = 0xFFFD;
constexpr UINT16 NO_DESTINATION_PAGE = 0xFFFF;
// Refresh intervals of 52 seconds and more are stored as the longest.
constexpr UINT8 REFRESH_INTERVAL_LIMIT = 52;
constexpr UINT8 REFRESH_TICKS_PER_SECOND = 5;
constexpr UINT8 REFRESH_TICKS_MAX = 255;
constexpr UINT8 REFRESH_TICKS_ACTION = 1;
constexpr UINT8 REFRESH_TICKS_CLOCK = 5;
constexpr UINT16 ACTION_REFRESH_SUPPRESS_VALUE = 11;
// DEFAULT ids: the standard default, the manufacturing default as the
// setup data's own forms give it and as standard compilers emit it.
constexpr UINT16 DEFAULT_ID_STANDARD = 0x0000;
constexpr UINT16 DEFAULT_ID_MANUFACTURING = 0x0001;
constexpr UINT16 DEFAULT_ID_BOARD_MANUFACTURING = 0x0020;
constexpr UINTN MAX_DEFAULT_STORES = 255;

// Records are placed at 8-byte aligned offsets.
constexpr UINTN AlignRecord(UINTN Size) { return (Size + 7) & ~static_cast<UINTN>(7); }

// The page being built: a PAGE_RECORD that grows as control offsets are
// appended to it.
struct PAGE_BUILD {
  RECORD_BUFFER Buffer;
  PAGE_RECORD *Page() const { return reinterpret_cast<PAGE_RECORD *>(Buffer.Data); }
};

// What one form parse carries from opcode to opcode.
struct FORM_PARSE {
  EFI_HII_HANDLE Handle;
  PAGE_BUILD *Page;
  BOOLEAN Nested;        // a question's scope parsed again for its checks
  BOOLEAN Locked;        // LOCKED met: later records are read-only
  const UINT8 *ConditionStart;
  UINTN OpenConditions;
  UINT16 RunningCount;
  const UINT8 *FormsetCondition;  // NULL when none is open or switched off
};

// What a question's scope gives its record. Default buffers are Width
// bytes each; Stores holds StoreCount entries of (u16 id, Width bytes).
struct QUESTION_ATTRIBUTES {
  UINT16 Width;
  UINT8 *Manufacturing;
  UINT8 *Standard;
  UINT8 *Stores;
  UINT8 StoreCount;
  UINT32 Flags;
  UINT32 VariableIndex;
  UINT16 DevicePathStringId;
  BOOLEAN HasInconsistentIf;
  BOOLEAN HasNoSubmitIf;
  BOOLEAN HasValueAccess;  // MAP, READ or WRITE in the scope
};

//
// Forms into records.
//
// Turns the opcodes of one form (the cursor at its FORM or FORM_MAP) into
// records on the page; Depth 1 parses a question's scope body instead.
// Stops after the END that closes the form (or the question). Malformed
// IFR (a bad length, a missing or extra END) gives EFI_INVALID_PARAMETER
// with the records made so far kept.
EFI_STATUS ParseFormOpcodes(FORM_PARSE *Parse, IFR_CURSOR *Cursor, UINTN Depth);
EFI_STATUS ReadQuestionAttributes(FORM_PARSE *Parse, const UINT8 *Question, QUESTION_ATTRIBUTES *Attributes);
VOID FreeQuestionAttributes(QUESTION_ATTRIBUTES *Attributes);

//
// The tables under construction.
//
// The offset of the record in the control blob through *Offset.
EFI_STATUS AppendControlRecord(const VOID *Record, UINTN Size, UINT32 *Offset);
// Only records marked here are reused in re-parse mode.
EFI_STATUS MarkControlRecordRemoved(UINT32 Offset);
VOID ClearRemovedControlRecords(VOID);
// The size a record of the blob takes (8-byte aligned).
UINTN ControlRecordSpan(const CONTROL_RECORD *Control);
CONTROL_RECORD *ControlAtOffset(UINT32 Offset);
UINTN GetControlBlobUsed(VOID);
VOID FreeControlBlob(VOID);

EFI_STATUS AppendVariableRecord(const VARIABLE_RECORD *Record);
EFI_STATUS AppendFormsetRecord(const FORMSET_ID_RECORD *Record, UINT32 *Index);
EFI_STATUS AppendPageRecord(const PAGE_RECORD *Page, UINTN Size);
// Records of the build state (page 0: the root page), NULL out of range.
PAGE_RECORD *BuildPageRecord(UINT32 Index);
VARIABLE_RECORD *BuildVariableRecord(UINT32 Index);
FORMSET_ID_RECORD *BuildFormsetRecord(UINT32 Index);
UINT32 BuildPageCount(VOID);

// Growing record append of a page header: the first call takes the
// header, later ones append one control offset each.
EFI_STATUS PageBuildStart(PAGE_BUILD *Build, const PAGE_RECORD *Header, UINTN Size);
EFI_STATUS PageBuildAppend(PAGE_BUILD *Build, UINT32 ControlOffset);
VOID PageBuildFree(PAGE_BUILD *Build);
EFI_STATUS RootPageAppend(UINT32 ControlOffset);

// Frees every table under construction.
VOID FreeParseState(VOID);
