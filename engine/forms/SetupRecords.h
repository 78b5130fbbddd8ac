// The stored layouts of the compiled setup data and of the engine's page,
// control and variable tables. The build tools that write the compiled
// setup data use these same definitions, so a layout change shows on both
// sides at once.
//
// Every engine table is a u32 count followed by count u32 offsets; what
// each offset counts from depends on the table (SetupData.h).
#pragma once

#include "platform/Protocol/HiiPackages.h"

// The first 16 bytes of the freeform section that holds the setup data.
inline constexpr EFI_GUID gSetupDataSectionGuid = {
    0xFE612B72, 0x203C, 0x47B1, {0x85, 0x60, 0xA6, 0x6D, 0x94, 0x6E, 0xB3, 0x71}};

struct ENGINE_TABLE {
  UINT32 Count;
  UINT32 Offsets[1];  // Count entries
};
constexpr UINTN EngineTableSize(UINT32 Count) { return sizeof(UINT32) * (1 + (UINTN)Count); }

// The header of the compiled setup data. Bytes 0-19 and 36-39 are not
// read by the engine; the builder writes its signature, format version,
// data size and CRC-32 there for tools.
struct SETUP_DATA_HEADER {
  UINT32 Signature;  // SETUP_DATA_SIGNATURE
  UINT32 Version;
  UINT32 DataSize;   // bytes from the header's first byte to the end of the data
  UINT32 Crc32;      // of those bytes with this field 0
  UINT32 Reserved16;
  EFI_GUID RootFormsetGuid;    // 20
  UINT32 Reserved36;           // 36
  UINT32 TitleRecordOffset;    // 40
  UINT32 PageTableOffset;      // 44
  UINT32 ControlDataOffset;    // 48
  UINT32 VariableTableOffset;  // 52
  UINT32 FormsetLengthsOffset; // 56
  UINT32 SpecialTableOffset;   // 60: also where the length array ends
  UINT32 FormsetTableOffset;   // 64
};
static_assert(sizeof(SETUP_DATA_HEADER) == 68, "setup data header");
static_assert(OFFSET_OF(SETUP_DATA_HEADER, RootFormsetGuid) == 20, "root formset GUID at 20");
static_assert(OFFSET_OF(SETUP_DATA_HEADER, TitleRecordOffset) == 40, "offsets from 40");
static_assert(OFFSET_OF(SETUP_DATA_HEADER, FormsetTableOffset) == 64, "formset table offset at 64");

constexpr UINT32 SETUP_DATA_SIGNATURE = SIGNATURE_32('K', 'S', 'D', 'H');
constexpr UINT32 SETUP_DATA_VERSION = 1;

struct SETUP_TITLE_RECORD {
  UINT8 Reserved[8];
  EFI_STRING_ID TitleStringId;    // 8: main title
  EFI_STRING_ID VersionStringId;  // 10: version line
};
static_assert(sizeof(SETUP_TITLE_RECORD) == 12, "title record");

struct FORMSET_ID_RECORD {
  EFI_GUID FormsetGuid;
  UINT16 Class;
  UINT16 SubClass;
};
static_assert(sizeof(FORMSET_ID_RECORD) == 20, "formset id record");

// Record k belongs to formset record k + 1.
struct FORMSET_LENGTH_RECORD {
  UINT32 PackageLength;  // the 24-bit length of the forms package
  UINT32 Reserved;
};
static_assert(sizeof(FORMSET_LENGTH_RECORD) == 8, "formset length record");

//
// Variables.
//
struct VARIABLE_RECORD {
  EFI_GUID Guid;           // 0
  CHAR16 Name[40];         // 16: NUL-terminated
  UINT32 Attributes;       // 96: 0 reads as 7
  UINT32 VarStoreId;       // 100
  UINT32 Kind;             // 104
  UINT16 VarStoreInfo;     // 108
  UINT16 Reserved110;      // 110
  UINT64 HiiHandle;        // 112: owner formset, 0 until claimed
  UINT16 Size;             // 120
  UINT8 Reserved122[6];    // 122
};
static_assert(sizeof(VARIABLE_RECORD) == 128, "variable record");
static_assert(OFFSET_OF(VARIABLE_RECORD, Attributes) == 96, "attributes at 96");
static_assert(OFFSET_OF(VARIABLE_RECORD, HiiHandle) == 112, "owner at 112");
static_assert(OFFSET_OF(VARIABLE_RECORD, Size) == 120, "size at 120");

constexpr UINTN VARIABLE_NAME_CHARS = 40;
constexpr UINT32 VARIABLE_DEFAULT_ATTRIBUTES = 7;
constexpr UINT32 VARIABLE_RESET_FLAG_VARSTORE_ID = 0xF017;
constexpr UINT32 MAX_VARIABLE_RECORDS = 300;

// Kind flags.
constexpr UINT32 VARIABLE_KIND_NEVER_WRITTEN = 0x0002;
constexpr UINT32 VARIABLE_KIND_CACHE_ONLY = 0x0004;
constexpr UINT32 VARIABLE_KIND_EFI_VARSTORE = 0x1000;
constexpr UINT32 VARIABLE_KIND_NAME_VALUE = 0x2000;

// The engine's own variables at fixed indexes of the variable table.
constexpr UINT32 ENGINE_VARIABLE_SETUP = 0;
constexpr UINT32 ENGINE_VARIABLE_LANGUAGE = 1;
constexpr UINT32 ENGINE_VARIABLE_TIMEOUT = 2;
constexpr UINT32 ENGINE_VARIABLE_USER_DEFAULTS = 3;
constexpr UINT32 ENGINE_VARIABLE_PASSWORDS = 5;
constexpr UINT32 ENGINE_VARIABLE_DRIVE_SECURITY = 6;
constexpr UINT32 ENGINE_VARIABLE_BOOT_ORDER = 7;
constexpr UINT32 ENGINE_VARIABLE_LEGACY_ORDER = 8;
constexpr UINT32 ENGINE_VARIABLE_BOOT_OPTION_COUNT = 11;
constexpr UINT32 ENGINE_VARIABLE_BOOT_ENTRY_COUNT = 12;
constexpr UINT32 ENGINE_VARIABLE_LEGACY_GROUP = 15;
constexpr UINT32 ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT = 18;
constexpr UINT32 ENGINE_VARIABLE_DRIVER_OPTION_COUNT = 22;
constexpr UINT32 ENGINE_VARIABLE_DRIVER_ORDER = 23;

//
// Pages and controls.
//
struct PAGE_RECORD {
  UINT64 HiiHandle;       // 0: 0 none, PAGE_HANDLE_REMOVED removed
  UINT16 FormsetIndex;    // 8
  UINT16 FormId;          // 10
  UINT16 Reserved12;      // 12
  UINT16 TitleStringId;   // 14
  UINT16 PageId;          // 16: the page's index in the page table
  UINT16 ParentPageId;    // 18: 0 none
  UINT32 Flags;           // 20
  UINT32 Reserved24;      // 24
  UINT32 ControlCount;    // 28
  UINT32 ControlOffsets[1];  // 32: ControlCount entries
};
static_assert(OFFSET_OF(PAGE_RECORD, ControlOffsets) == 32, "control offsets at 32");
constexpr UINTN PageRecordSize(UINT32 ControlCount) { return 32 + 4 * (UINTN)ControlCount; }

constexpr UINT64 PAGE_HANDLE_REMOVED = 0xFFFF;
constexpr UINT32 PAGE_FLAG_NOT_TOP_LEVEL = 0x01;
constexpr UINT32 PAGE_FLAG_MODAL = 0x10;
constexpr UINT32 PAGE_FLAG_DYNAMIC_FORMSET = 0x20;
constexpr UINT32 PAGE_FLAG_FORM_MAP = 0x40;

// Followed by W bytes of manufacturing default, W bytes of standard
// default and N default-store entries of (u16 default id, W bytes).
// Records lie at 8-byte aligned offsets.
struct CONTROL_RECORD {
  UINT64 HiiHandle;           // 0
  UINT32 VariableIndex;       // 8
  UINT16 QuestionId;          // 12
  UINT16 DevicePathStringId;  // 14
  UINT8 DefaultStoreCount;    // 16: N
  UINT8 Reserved17;           // 17
  UINT16 FocusQuestionId;     // 18
  UINT16 ControlType;         // 20
  UINT16 PageId;              // 22
  UINT16 DestinationPageId;   // 24: 0xFFFF when not a reference
  UINT16 Reserved26;          // 26
  UINT32 Flags;               // 28
  UINT16 HelpStringId;        // 32
  UINT16 Reserved34;          // 34
  UINT16 RunningCount;        // 36
  UINT16 Reserved38;          // 38
  // Parsed: the opcode's address. Stored: its offset from the forms
  // package start (0 none).
  UINT64 Opcode;              // 40
  // Parsed: the condition's address. Stored: its signed offset from the
  // control's opcode, or from the package start without an opcode.
  INT64 Condition;            // 48
  UINT16 Width;               // 56: W
  UINT16 Width2;              // 58: W again
  UINT16 PromptStringId;      // 60
  UINT16 Reserved62;          // 62
};
static_assert(sizeof(CONTROL_RECORD) == 64, "control record fixed part");
static_assert(OFFSET_OF(CONTROL_RECORD, Opcode) == 40, "opcode at 40");
static_assert(OFFSET_OF(CONTROL_RECORD, Width) == 56, "width at 56");

constexpr UINTN ControlRecordSize(UINT16 Width, UINT8 DefaultStores) {
  return sizeof(CONTROL_RECORD) + 2 * (UINTN)Width + (UINTN)DefaultStores * (2 + (UINTN)Width);
}
inline UINT8 *ControlManufacturingDefault(CONTROL_RECORD *Control) {
  return reinterpret_cast<UINT8 *>(Control) + sizeof(CONTROL_RECORD);
}
inline UINT8 *ControlStandardDefault(CONTROL_RECORD *Control) {
  return ControlManufacturingDefault(Control) + Control->Width;
}

// Control flags.
constexpr UINT32 CONTROL_FLAG_PARSED = 0x00000001;
constexpr UINT32 CONTROL_FLAG_ACCESS_MASK = 0x00000006;
constexpr UINT32 CONTROL_FLAG_RESET_REQUIRED = 0x00000008;
constexpr UINT32 CONTROL_FLAG_READ_ONLY = 0x00000010;
constexpr UINT32 CONTROL_FLAG_CALLBACK = 0x00000020;
constexpr UINT32 CONTROL_FLAG_EXPRESSION_DEFAULT = 0x00000040;
constexpr UINT32 CONTROL_FLAG_REFRESH_MASK = 0x0000FF00;
constexpr UINT32 CONTROL_FLAG_REFRESH_EVENT = 0x00010000;
constexpr UINT32 CONTROL_FLAG_FORM_MAP_IO = 0x00020000;

// Control types.
constexpr UINT16 CONTROL_TYPE_NONE = 0;
constexpr UINT16 CONTROL_TYPE_REF = 1;
constexpr UINT16 CONTROL_TYPE_TEXT = 3;
constexpr UINT16 CONTROL_TYPE_DATE = 4;
constexpr UINT16 CONTROL_TYPE_TIME = 5;
constexpr UINT16 CONTROL_TYPE_ONE_OF = 6;
constexpr UINT16 CONTROL_TYPE_SUBTITLE = 8;
constexpr UINT16 CONTROL_TYPE_INCONSISTENT_IF = 9;
constexpr UINT16 CONTROL_TYPE_CHECKBOX = 10;
constexpr UINT16 CONTROL_TYPE_NUMERIC = 11;
constexpr UINT16 CONTROL_TYPE_PASSWORD = 13;
constexpr UINT16 CONTROL_TYPE_ORDERED_LIST = 15;
constexpr UINT16 CONTROL_TYPE_STRING = 19;
constexpr UINT16 CONTROL_TYPE_NO_SUBMIT_IF = 22;
constexpr UINT16 CONTROL_TYPE_ACTION = 27;
constexpr UINT16 CONTROL_TYPE_RESET_BUTTON = 28;
constexpr UINT16 CONTROL_TYPE_RULE = 29;
constexpr UINT16 CONTROL_TYPE_SWITCH = 31;
constexpr UINT16 CONTROL_TYPE_MASK = 0x0FFF;

//
// Special-control table: questions whose condition tests a varstore of
// this GUID are filled by the engine at run time.
//
struct SPECIAL_CONTROL_RECORD {
  EFI_GUID VarStoreGuid;     // 0: also the firmware file to boot with flag bit 1
  CHAR16 FilePaths[40];      // 16: '|'-separated, NUL-terminated
  UINT8 Flags;               // 96
  UINT8 Reserved97[3];       // 97
  UINT32 Kind;               // 100
};
static_assert(sizeof(SPECIAL_CONTROL_RECORD) == 104, "special control record");
static_assert(OFFSET_OF(SPECIAL_CONTROL_RECORD, Flags) == 96, "flags at 96");
static_assert(OFFSET_OF(SPECIAL_CONTROL_RECORD, Kind) == 100, "kind at 100");
