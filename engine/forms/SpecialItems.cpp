/*
 * Replaces a setup question by a private copy followed by a newly built option list, for
 * languages, boot and driver order and legacy devices. A builder calls BeginOptions, which points
 * the control at the copy, then WriteOption for each row and finally EndOptions; an OPTION_WRITER
 * carries the write position between them. CopyControlOpcodes allocates the buffer and registers
 * it as IFR, so later lookups can walk it. The rows' string ids come from module-wide caches that
 * outlive a page and are dropped by FreeSpecialItemCaches.
 */
#include "engine/forms/SpecialItems.h"

#include "engine/core/boot/BootOptions.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PoolArray.h"
#include "resources/DriverStringIds.h"

namespace {

// A ONE_OF_OPTION with a 16-bit value: header, option id, flags, type,
// value.
constexpr UINTN kOptionStringId = 2;
constexpr UINTN kOptionFlags = 4;
constexpr UINTN kOptionType = 5;
constexpr UINTN kOptionValue = 6;
// Six bytes stand before the value and two hold it: 6 + 2 = 8.
constexpr UINTN kUint16OptionLength = 8;
constexpr UINTN kEndLength = 2;
// Behind the group's offset: its u32 type and u16 length.
constexpr UINTN kLegacyGroupHeader = 6;

// Keys of the reused strings that are not a string id of the source.
constexpr UINT32 kDisabledKey = 0x10000;
// A BBS index is or-ed into the low bits: index 3 gives 0x20003, a key no 16-bit string id can
// equal.
constexpr UINT32 kLegacyNameKey = 0x20000;

UINT8 *OpcodeOf(const CONTROL_RECORD *Control) { return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Control->Opcode)); }
UINT8 *ConditionOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Control->Condition));
}
EFI_HII_HANDLE HandleOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle));
}

// The question's length when it lies whole in a registered package; 0
// otherwise.
// The template the options copy: the option behind the question when it
// is a whole ONE_OF_OPTION with a 16-bit value; otherwise none, and the
// options are plain 16-bit ones.
const UINT8 *FindTemplate(const UINT8 *Question, UINTN *Length) {
  *Length = kUint16OptionLength;
  const UINT8 *Template = Question + IfrOpcodeLength(Question);
  IFR_CURSOR Cursor;
  // The cursor is asked before any template byte is read, because what follows the question need
  // not be an opcode of a known package.
  if (!IfrCursorAt(&Cursor, Template)) {
    return NULL;
  }
  UINTN Found = IfrCursorLength(&Cursor);
  // The length test comes first, so the type byte at offset 5 is read only from an option long
  // enough to have one.
  if (Found < kUint16OptionLength || Template[0] != EFI_IFR_ONE_OF_OPTION_OP ||
      Template[kOptionType] != EFI_IFR_TYPE_NUM_SIZE_16) {
    return NULL;
  }
  *Length = Found;
  return Template;
}

// Template points into the opcodes the control had before the copy, so those must stay alive until
// the last WriteOption. A template longer than 8 bytes makes each written option just as long.
struct OPTION_WRITER {
  UINT8 *Next;
  const UINT8 *Template;
  UINTN Length;
};

// The common frame: the copy with room for Count options. FALSE (the
// control unchanged) when there is none.
BOOLEAN BeginOptions(CONTROL_RECORD *Control, UINTN Count, OPTION_WRITER *Writer) {
  const UINT8 *Old = OpcodeOf(Control);
  if (Old == NULL) {
    return FALSE;
  }
  // The lookup needs the old opcodes: the copy ends with the question and has only zeros behind
  // it. CopyControlOpcodes repeats the lookup to size the buffer, so both work with the same bytes
  // per option.
  Writer->Template = FindTemplate(Old, &Writer->Length);
  UINT8 *Question = CopyControlOpcodes(Count, Control);
  if (Question == NULL) {
    return FALSE;
  }
  Writer->Next = Question + IfrOpcodeLength(Question);
  Control->HelpStringId = IfrGetHelpToken(Question);
  return TRUE;
}

// Writes at Next and moves on by one option. A caller may write at most the Count it gave
// BeginOptions, since the buffer was sized for that many.
VOID WriteOption(OPTION_WRITER *Writer, EFI_STRING_ID StringId, UINT8 Flags, UINT16 Value) {
  UINT8 *Option = Writer->Next;
  if (Writer->Template != NULL) {
    CopyMem(Option, Writer->Template, Writer->Length);
  } else {
    Option[0] = EFI_IFR_ONE_OF_OPTION_OP;
    Option[kOptionType] = EFI_IFR_TYPE_NUM_SIZE_16;
  }
  // Every option stands alone, whatever scope the template opened.
  Option[1] = static_cast<UINT8>(Writer->Length);
  WriteUnaligned16(Option + kOptionStringId, StringId);
  Option[kOptionFlags] = Flags;
  WriteUnaligned16(Option + kOptionValue, Value);
  Writer->Next += Writer->Length;
}

// When fewer options were written than reserved, the END directly follows the last one and the
// rest of the buffer stays zero.
VOID EndOptions(OPTION_WRITER *Writer) {
  Writer->Next[0] = EFI_IFR_END_OP;
  Writer->Next[1] = static_cast<UINT8>(kEndLength);
}

// With Position 2 the entry at table index 2 gets 0x11 and the others get 0x01; a Position beyond
// the table marks none.
UINT8 FlagsAt(UINTN Index, UINT16 Position) {
  return Index == Position ? SPECIAL_OPTION_DEFAULT_FLAGS : SPECIAL_OPTION_FLAGS;
}

//
// Strings the builders keep under one id per target package and key, so
// that building a page again adds none; a text that changed is set again
// under its id.
//
struct REUSED_STRING {
  EFI_HII_HANDLE Target;
  // The package the text was read from, as an integer; 0 for texts that are not copied from a
  // source package.
  UINT64 Source;
  UINT32 Key;
  // INVALID_STRING_ID when adding the text failed; the next request for the same key then tries
  // again.
  EFI_STRING_ID Id;
};
PoolArray<REUSED_STRING> mReused;

// A string that cannot be read back counts as different, so the callers set its text again.
BOOLEAN SameText(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text) {
  CHAR16 *Stored = GetHiiString(Handle, Id, NULL);
  BOOLEAN Same = Stored != NULL && StrCmp(Stored, Text) == 0;
  FreePool(Stored);
  return Same;
}

// Looks for the entry with the same target, source and key. An unchanged text returns its id
// without touching the package; without an entry the text is added and remembered.
EFI_STRING_ID ReusedString(EFI_HII_HANDLE Target, UINT64 Source, UINT32 Key, const CHAR16 *Text) {
  if (Text == NULL) {
    return INVALID_STRING_ID;
  }
  for (REUSED_STRING &Entry : mReused) {
    if (Entry.Target != Target || Entry.Source != Source || Entry.Key != Key) {
      continue;
    }
    if (Entry.Id != INVALID_STRING_ID && SameText(Target, Entry.Id, Text)) {
      return Entry.Id;
    }
    // A changed text first goes under the old id, so opcodes that already name it stay valid. Only
    // when that fails, or there was no id, does the entry get a new one.
    EFI_STRING_ID Id = Entry.Id != INVALID_STRING_ID ? SetStringAllLanguages(Target, Entry.Id, Text)
                                                     : INVALID_STRING_ID;
    Entry.Id = Id != INVALID_STRING_ID ? Id : AddStringAllLanguages(Target, Text);
    return Entry.Id;
  }
  EFI_STRING_ID Id = AddStringAllLanguages(Target, Text);
  mReused.Append({Target, Source, Key, Id});
  return Id;
}

// "Disabled" of the driver's own strings, once per package.
EFI_STRING_ID DisabledStringId(EFI_HII_HANDLE Handle) {
  // A string id counts only within its own package list, so the driver's text has to be added to
  // the package the options belong to.
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, STR_DISABLED, NULL);
  EFI_STRING_ID Id = ReusedString(Handle, 0, kDisabledKey, Text);
  FreePool(Text);
  return Id;
}

// A string of the source package again in the engine's package.
EFI_STRING_ID EngineCopyOfString(EFI_HII_HANDLE Source, EFI_STRING_ID Id) {
  if (Id == INVALID_STRING_ID) {
    return INVALID_STRING_ID;
  }
  // The source handle and id together form the key, so equal ids from two source packages get
  // separate copies.
  CHAR16 *Text = GetHiiString(Source, Id, NULL);
  EFI_STRING_ID Copy =
      ReusedString(gDriverHiiHandle, reinterpret_cast<UINTN>(Source), Id, Text);
  FreePool(Text);
  return Copy;
}

//
// The name-id caches: one slot per option of the table, 0xFFFF for no id
// yet.
//
typedef PoolArray<EFI_STRING_ID> NAME_ID_CACHE;
NAME_ID_CACHE mBootNameIds;
NAME_ID_CACHE mDriverNameIds;

// The cache grows to the size of the whole option table but does not shrink, so slots keep their
// index when the table gets shorter.
BOOLEAN GrowNameIdCache(NAME_ID_CACHE *Cache, UINTN Count) {
  if (EFI_ERROR(Cache->Reserve(Count))) {
    return FALSE;
  }
  while (Cache->Count() < Count) {
    Cache->Append(INVALID_STRING_ID);
  }
  return TRUE;
}

EFI_STRING_ID OptionNameId(NAME_ID_CACHE *Cache, EFI_HII_HANDLE Handle, UINTN Index, UINTN OptionCount,
                           const CHAR16 *Name) {
  if (Index >= OptionCount || Name == NULL || !GrowNameIdCache(Cache, OptionCount)) {
    return INVALID_STRING_ID;
  }
  EFI_STRING_ID *Slot = &(*Cache)[Index];
  // An empty slot gets its first id here. While gValueWritten is set, the name is added as a new
  // string on each call and the slot takes the new id.
  if (gValueWritten || *Slot == INVALID_STRING_ID) {
    *Slot = AddStringAllLanguages(Handle, Name);
    return *Slot;
  }
  // A text that cannot be read back is set again, as a changed one.
  if (!SameText(Handle, *Slot, Name)) {
    EFI_STRING_ID Id = SetStringAllLanguages(Handle, *Slot, Name);
    if (Id != INVALID_STRING_ID && Id != *Slot) {
      *Slot = Id;
    }
  }
  return *Slot;
}

VOID BuildOrderOptions(CONTROL_RECORD *Control, UINT16 Position, const BOOT_OPTION *Options, UINTN Count,
                       UINT16 Disabled, EFI_STRING_ID (*NameId)(EFI_HII_HANDLE, UINTN)) {
  OPTION_WRITER Writer;
  // One more than the table has, for the closing "Disabled" row. On failure the control still has
  // its old opcodes.
  if (!BeginOptions(Control, Count + 1, &Writer)) {
    return;
  }
  EFI_HII_HANDLE Handle = HandleOf(Control);
  for (UINTN Index = 0; Index < Count; Index++) {
    // No list the user sees offers a hidden option.
    if ((Options[Index].Attributes & LOAD_OPTION_HIDDEN) != 0) {
      continue;
    }
    // The table index, not the count of visible rows, picks name and default flag. With three
    // options, the second hidden and Position 2, the rows are index 0 with 0x01, index 2 with
    // 0x11, then "Disabled".
    WriteOption(&Writer, NameId(Handle, Index), FlagsAt(Index, Position), Options[Index].Number);
  }
  WriteOption(&Writer, DisabledStringId(Handle), SPECIAL_OPTION_FLAGS, Disabled);
  EndOptions(&Writer);
}

// For an opcode outside this list BuildLanguageOptions leaves the bytes at the prompt's offset
// alone, as they may hold something else.
BOOLEAN HasPrompt(UINT8 Opcode) {
  switch (Opcode) {
    case IFR_OPCODE_ONE_OF:
    case IFR_OPCODE_CHECKBOX:
    case IFR_OPCODE_NUMERIC:
    case IFR_OPCODE_PASSWORD:
    case IFR_OPCODE_REF:
    case IFR_OPCODE_DATE:
    case IFR_OPCODE_TIME:
    case IFR_OPCODE_STRING:
    case IFR_OPCODE_ORDERED_LIST:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

UINT8 *FindSpecialControlCondition(const CONTROL_RECORD *Control, UINT32 *VariableIndex) {
  UINT32 Index = 0;
  SPECIAL_CONTROL_RECORD *Record = NULL;
  const UINT8 *Comparison = FindSpecialControlForCondition(Control, &Index, &Record);
  // The index is 0 when nothing was found, so the returned pointer, not the index, tells whether
  // there is a comparison.
  if (VariableIndex != NULL) {
    *VariableIndex = Comparison != NULL ? Index : 0;
  }
  return const_cast<UINT8 *>(Comparison);
}

BOOLEAN GetSpecialConditionBytes(const CONTROL_RECORD *Control, UINTN *ConditionBytes) {
  const UINT8 *Question = OpcodeOf(Control);
  const UINT8 *Condition = ConditionOf(Control);
  *ConditionBytes = 0;
  if (Condition == NULL) {
    return TRUE;
  }
  // The conditions must stand in front of the question, in its package.
  if (Condition > Question || IfrPackageEnd(Condition) != IfrPackageEnd(Question) ||
      static_cast<UINTN>(Question - Condition) > MAX_SPECIAL_CONDITION_BYTES) {
    // Testing Condition > Question first keeps the subtraction from wrapping. A condition 64 bytes
    // ahead of its question passes; one 257 bytes ahead ends here.
    return FALSE;
  }
  *ConditionBytes = static_cast<UINTN>(Question - Condition);
  return TRUE;
}

// Lays out conditions, question, option room and END in one buffer. The control is changed only
// after the last step that can fail, so each NULL return leaves it as it was.
UINT8 *CopyControlOpcodes(UINTN OptionCount, CONTROL_RECORD *Control) {
  if (Control == NULL) {
    return NULL;
  }
  UINT8 *Question = OpcodeOf(Control);
  UINT8 *Condition = ConditionOf(Control);
  UINTN QuestionBytes = IfrLengthInPackage(Question);
  if (QuestionBytes == 0) {
    return NULL;
  }
  UINTN ConditionBytes = 0;
  if (!GetSpecialConditionBytes(Control, &ConditionBytes)) {
    return NULL;
  }
  UINTN OptionBytes = 0;
  // Only the length matters here. It is at least 8 with or without a template, so the division
  // below never divides by zero.
  FindTemplate(Question, &OptionBytes);
  if (OptionCount > (MAX_UINTN - ConditionBytes - QuestionBytes - kEndLength) / OptionBytes) {
    return NULL;
  }
  // Four options of 8 bytes, 20 condition bytes and a 14-byte question take 32 + 20 + 14 + 2 = 68
  // bytes.
  UINTN Size = OptionCount * OptionBytes + ConditionBytes + QuestionBytes + kEndLength;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Buffer == NULL) {
    return NULL;
  }
  if (EFI_ERROR(IfrAddPackageRange(Buffer, Size))) {
    FreePool(Buffer);
    return NULL;
  }
  CopyMem(Buffer, Condition, ConditionBytes);
  CopyMem(Buffer + ConditionBytes, Question, QuestionBytes);
  // A control without conditions keeps a null Condition. Its buffer then starts at Opcode, and
  // that is the address to free.
  if (Condition != NULL) {
    Control->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Buffer));
  }
  Control->Opcode = reinterpret_cast<UINTN>(Buffer + ConditionBytes);
  return Buffer + ConditionBytes;
}

VOID FreeControlOpcodes(VOID *Buffer) {
  if (Buffer != NULL) {
    // The range is removed before the memory goes, so no IFR lookup can land in a freed buffer.
    // Buffer must be the start address that was registered.
    IfrRemovePackageRange(static_cast<const UINT8 *>(Buffer));
    FreePool(Buffer);
  }
}

VOID BuildLanguageOptions(CONTROL_RECORD *Control) {
  OPTION_WRITER Writer;
  if (Control == NULL || !BeginOptions(Control, gSetupTables.LanguageCount, &Writer)) {
    return;
  }
  for (UINTN Index = 0; Index < gSetupTables.LanguageCount; Index++) {
    LANGUAGE_ENTRY &Entry = gSetupTables.Languages[Index];
    // A name that cannot be set again keeps its id.
    EFI_STRING_ID Id = Entry.Name != NULL ? SetStringAllLanguages(gDriverHiiHandle, Entry.NameStringId, Entry.Name)
                                          : INVALID_STRING_ID;
    if (Id != INVALID_STRING_ID) {
      Entry.NameStringId = Id;
    }
    // The option's value is the language's table index, which GetVariableValue and
    // SetVariableValue convert from and to the language code. A nameless language still gets a
    // row.
    WriteOption(&Writer, Entry.Name != NULL ? Entry.NameStringId : INVALID_STRING_ID, SPECIAL_OPTION_FLAGS,
                static_cast<UINT16>(Index));
  }
  EndOptions(&Writer);
  // The source handle is taken before the control moves to the driver's package. A control has one
  // handle for all its strings, so prompt and help have to move along with the option names.
  EFI_HII_HANDLE Source = HandleOf(Control);
  UINT8 *Question = OpcodeOf(Control);
  if (HasPrompt(Question[0]) && IfrOpcodeHas(Question, IFR_STATEMENT_PROMPT + sizeof(EFI_STRING_ID))) {
    WriteUnaligned16(Question + IFR_STATEMENT_PROMPT, EngineCopyOfString(Source, IfrGetPromptToken(Question)));
  }
  Control->HelpStringId = EngineCopyOfString(Source, Control->HelpStringId);
  Control->HiiHandle = reinterpret_cast<UINTN>(gDriverHiiHandle);
}

VOID BuildBootOrderOptions(CONTROL_RECORD *Control, UINT16 Position) {
  if (Control != NULL) {
    // The "Disabled" row carries the same marker that ReloadVariableCache writes over inactive
    // order entries, so such an entry matches this row.
    BuildOrderOptions(Control, Position, gSetupTables.BootOptions, gSetupTables.BootOptionCount,
                      gSetupTables.BootOrderDisabledMarker, GetBootOptionNameId);
  }
}

VOID BuildDriverOrderOptions(CONTROL_RECORD *Control, UINT16 Position) {
  if (Control != NULL) {
    BuildOrderOptions(Control, Position, gSetupTables.DriverOptions, gSetupTables.DriverOptionCount,
                      gSetupTables.DriverOrderDisabledMarker, GetDriverOptionNameId);
  }
}

VOID BuildBbsPriorityOptions(CONTROL_RECORD *Control, UINT16 Position) {
  const BOOT_OPTION *Group = GetCurrentLegacyGroup();
  // Without a current group the list holds just the "Disabled" row.
  UINTN Count = Group != NULL ? Group->LegacyDeviceCount : 0;
  OPTION_WRITER Writer;
  if (Control == NULL || !BeginOptions(Control, Count + 1, &Writer)) {
    return;
  }
  UINT8 *Question = OpcodeOf(Control);
  if (Group != NULL && Question[0] == IFR_OPCODE_ONE_OF &&
      IfrOpcodeHas(Question, IFR_QUESTION_VARSTORE_INFO + sizeof(UINT16))) {
    // Moves the question from an offset within the device list to one within the whole legacy
    // order: offset 2 in a group at 20 becomes 2 + 20 + 6 = 28. Only the copy is changed.
    UINT16 Offset = ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO);
    WriteUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO,
                     static_cast<UINT16>(Offset + Group->LegacyOrderOffset + kLegacyGroupHeader));
  }
  EFI_HII_HANDLE Handle = HandleOf(Control);
  for (UINTN Index = 0; Index < Count; Index++) {
    const LEGACY_DEVICE_ENTRY &Device = Group->LegacyDevices[Index];
    EFI_STRING_ID Id = ReusedString(Handle, 0, kLegacyNameKey | Device.BbsIndex, Device.Name);
    WriteOption(&Writer, Id, FlagsAt(Index, Position), Device.BbsIndex);
  }
  WriteOption(&Writer, DisabledStringId(Handle), SPECIAL_OPTION_FLAGS, gSetupTables.BootOrderDisabledMarker);
  EndOptions(&Writer);
}

EFI_STRING_ID GetBootOptionNameId(EFI_HII_HANDLE Handle, UINTN Index) {
  // The index is checked before it touches the table; past the end the name is NULL and
  // OptionNameId returns INVALID_STRING_ID.
  const CHAR16 *Name = Index < gSetupTables.BootOptionCount ? GetBootOptionName(&gSetupTables.BootOptions[Index]) : NULL;
  return OptionNameId(&mBootNameIds, Handle, Index, gSetupTables.BootOptionCount, Name);
}

EFI_STRING_ID GetDriverOptionNameId(EFI_HII_HANDLE Handle, UINTN Index) {
  const CHAR16 *Name = Index < gSetupTables.DriverOptionCount ? gSetupTables.DriverOptions[Index].Description : NULL;
  return OptionNameId(&mDriverNameIds, Handle, Index, gSetupTables.DriverOptionCount, Name);
}

// Only the remembered ids go; the strings stay in their packages. A list built after this adds its
// strings anew.
VOID FreeSpecialItemCaches(VOID) {
  mBootNameIds.Free();
  mDriverNameIds.Free();
  mReused.Free();
}
