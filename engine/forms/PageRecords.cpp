/*
 * Parses the opcodes of a form into control records and collects them, with their pages, variables
 * and formsets, in growing tables. ParseFormOpcodes walks a form, ReadQuestionAttributes looks
 * ahead through a control's scope, and MakeRecord puts the result into the control blob and its
 * offset into the page being built. Records are linked by offsets and indexes, since the buffers
 * can move whenever they grow. A page is appended after its controls, which already carry the
 * number it is due to get. In reparse mode, places given up by removed controls and pages are
 * filled again first.
 */
#include "engine/forms/PageRecords.h"

#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

PARSE_STATE gParseState;
// While set, AppendControlRecord and AppendPageRecord look for a removed place to fill before they
// append.
BOOLEAN gReparseMode;

namespace {

// Bytes in use of gSetupTables.ControlBlob. The pointer lives in the setup tables but its counters
// live here, so whoever replaces the blob has to keep the three in step.
UINTN mControlBlobUsed;
UINTN mControlBlobCapacity;
// Offsets of control records a removal marked for reuse.
UINT32 *mRemovedControls;
// Only the first mRemovedControlCount entries count, and their order means nothing, as a reused
// entry is overwritten by the last one.
UINTN mRemovedControlCount;
UINTN mRemovedControlCapacity;

// Counted in entries, not bytes.
constexpr UINTN kRemovedGrowth = 32;
// A RULE opcode has its two header bytes and the rule id before its expression starts.
constexpr UINTN kRuleHeader = 3;
// The length an opcode needs before its byte at IFR_QUESTION_DATA may be read.
constexpr UINTN kOneOfFlagsEnd = 14;
// An option's value follows the two header bytes, the text id (2), the flags (1) and the type (1).
constexpr UINTN kOptionValue = 6;
// A default's value follows the two header bytes, the default id (2) and the type (1).
constexpr UINTN kDefaultValue = 5;
constexpr UINTN kRefreshEnd = 3;
constexpr UINTN kVarStoreDeviceEnd = 4;
constexpr UINTN kResetButtonDefaultIdEnd = 8;
constexpr UINT8 kDateTimeStorageMask = 0x30;
constexpr UINT8 kDateTimeStorageClock = 0x10;
// The largest value a default carries: a buffer filling a whole opcode.
constexpr UINTN kMaxDefaultBytes = EFI_IFR_LENGTH_MASK;
constexpr UINTN kReferenceBytes = sizeof(EFI_HII_REF);

// Makes room for Needed bytes in whole steps: capacity 100, needed 250 and step 100 give 300. Step
// must not be 0, or the loop would not end. The fields change only once the allocation has
// succeeded. Pointers into the old data must not be kept across a call.
BOOLEAN Grow(RECORD_BUFFER *Buffer, UINTN Needed, UINTN Step) {
  if (Needed <= Buffer->Capacity) {
    return TRUE;
  }
  UINTN Capacity = Buffer->Capacity;
  while (Capacity < Needed) {
    Capacity += Step;
  }
  UINT8 *Data = static_cast<UINT8 *>(ReallocatePoolZeroed(Buffer->Data, Buffer->Capacity, Capacity));
  if (Data == NULL) {
    return FALSE;
  }
  Buffer->Data = Data;
  Buffer->Capacity = Capacity;
  return TRUE;
}

VOID FreeBuffer(RECORD_BUFFER *Buffer) {
  FreePool(Buffer->Data);
  *Buffer = RECORD_BUFFER();
}

VOID FreeTable(TABLE_BUILD *Table) {
  FreePool(Table->Offsets);
  FreeBuffer(&Table->Records);
  *Table = TABLE_BUILD();
}

// Appends a record at an 8-byte aligned place of the table's record area
// and its offset to the offset table.
EFI_STATUS AppendTableRecord(TABLE_BUILD *Table, const VOID *Record, UINTN Size, UINTN RecordStep,
                             UINTN FirstOffsets, UINT32 *Index) {
  // The padding before the record is not counted as used until the record itself is in.
  UINTN At = AlignRecord(Table->Records.Used);
  // A record larger than the usual step raises the step to its size rounded down to 4096 plus that
  // step: 5000 bytes with a step of 1024 give 5120.
  UINTN Step = Size > RecordStep ? (Size & ~static_cast<UINTN>(4095)) + RecordStep : RecordStep;
  // One byte more than the record needs is asked for, so the capacity stays above the used size.
  if (!Grow(&Table->Records, At + Size + 1, Step)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN NeededOffsets = sizeof(UINT32) * ((UINTN)Table->Count + 1);
  // OffsetCapacity is in bytes: with 4 records in the table, a fifth needs 20. One step is taken
  // without a loop, so FirstOffsets and the growth step must each hold at least one entry.
  if (NeededOffsets > Table->OffsetCapacity) {
    UINTN Capacity = Table->OffsetCapacity == 0 ? FirstOffsets : Table->OffsetCapacity + TABLE_OFFSETS_GROWTH;
    auto *Offsets = static_cast<UINT32 *>(ReallocatePoolZeroed(Table->Offsets, Table->OffsetCapacity, Capacity));
    if (Offsets == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Table->Offsets = Offsets;
    Table->OffsetCapacity = Capacity;
  }
  // Both areas have their room by now, so a failure above leaves Used and Count as they were.
  CopyMem(Table->Records.Data + At, Record, Size);
  Table->Records.Used = At + Size;
  // An offset stays right when the record area moves, where a pointer would not.
  Table->Offsets[Table->Count] = static_cast<UINT32>(At);
  if (Index != NULL) {
    *Index = Table->Count;
  }
  Table->Count++;
  return EFI_SUCCESS;
}

// ParseFormOpcodes uses this same set to count conditions when they open and when they close, so
// both sides stay balanced.
BOOLEAN IsConditionOpcode(UINT8 Op) {
  return Op == EFI_IFR_SUPPRESS_IF_OP || Op == EFI_IFR_GRAY_OUT_IF_OP || Op == EFI_IFR_DISABLE_IF_OP ||
         Op == EFI_IFR_NO_SUBMIT_IF_OP || Op == EFI_IFR_INCONSISTENT_IF_OP;
}

// The control type an opcode makes a record of; FALSE for none.
BOOLEAN ControlTypeOf(UINT8 Op, UINT16 *Type) {
  switch (Op) {
    case EFI_IFR_SUBTITLE_OP: *Type = CONTROL_TYPE_SUBTITLE; return TRUE;
    case EFI_IFR_TEXT_OP: *Type = CONTROL_TYPE_TEXT; return TRUE;
    case EFI_IFR_ONE_OF_OP: *Type = CONTROL_TYPE_ONE_OF; return TRUE;
    // Provisional: MakeRecord replaces it with the type GetCheckboxControlType gives.
    case EFI_IFR_CHECKBOX_OP: *Type = CONTROL_TYPE_ONE_OF; return TRUE;
    case EFI_IFR_NUMERIC_OP: *Type = CONTROL_TYPE_NUMERIC; return TRUE;
    case EFI_IFR_PASSWORD_OP: *Type = CONTROL_TYPE_PASSWORD; return TRUE;
    // CONTROL_TYPE_NONE still makes a record, but ParseFormOpcodes does not skip such an opcode's
    // scope.
    case EFI_IFR_LOCKED_OP: *Type = CONTROL_TYPE_NONE; return TRUE;
    case EFI_IFR_ACTION_OP: *Type = CONTROL_TYPE_ACTION; return TRUE;
    case EFI_IFR_RESET_BUTTON_OP: *Type = CONTROL_TYPE_RESET_BUTTON; return TRUE;
    case EFI_IFR_REF_OP: *Type = CONTROL_TYPE_REF; return TRUE;
    case EFI_IFR_NO_SUBMIT_IF_OP: *Type = CONTROL_TYPE_NO_SUBMIT_IF; return TRUE;
    case EFI_IFR_INCONSISTENT_IF_OP: *Type = CONTROL_TYPE_INCONSISTENT_IF; return TRUE;
    case EFI_IFR_RULE_OP: *Type = CONTROL_TYPE_RULE; return TRUE;
    case EFI_IFR_DATE_OP: *Type = CONTROL_TYPE_DATE; return TRUE;
    case EFI_IFR_TIME_OP: *Type = CONTROL_TYPE_TIME; return TRUE;
    case EFI_IFR_STRING_OP: *Type = CONTROL_TYPE_STRING; return TRUE;
    case EFI_IFR_ORDERED_LIST_OP: *Type = CONTROL_TYPE_ORDERED_LIST; return TRUE;
    case EFI_IFR_MODAL_TAG_OP: *Type = CONTROL_TYPE_NONE; return TRUE;
    default: return FALSE;
  }
}

// Questions with a question header (RESET_BUTTON is a statement: its
// DefaultId sits where a question id would).
BOOLEAN HasQuestionHeader(const UINT8 *Opcode) {
  // The flags byte is the last of the question header, so this length check also covers the
  // question id, the variable store id and its info, which callers then read unchecked.
  return Opcode[0] != EFI_IFR_RESET_BUTTON_OP && IfrIsQuestionOpcode(Opcode) &&
         IfrOpcodeHas(Opcode, IFR_QUESTION_FLAGS + 1);
}

// Gives 0 for a field past the opcode's end, so a caller that must tell a missing field from a
// zero one has to check the length itself.
UINT16 Field16(const UINT8 *Opcode, UINTN Offset) {
  return IfrOpcodeHas(Opcode, Offset + 2) ? ReadUnaligned16(Opcode + Offset) : 0;
}

// A default value as found, before the question's width is settled.
struct FOUND_VALUE {
  UINT8 Bytes[kMaxDefaultBytes];
  UINTN Size;
  BOOLEAN Set;
};

// One DEFAULT opcode with its bytes as found; they are fitted to the question's width only after
// the whole scope has been read.
struct FOUND_STORE {
  UINT16 Id;
  // One byte is enough, since an opcode's length field has 7 bits and a value is thus at most 127
  // bytes.
  UINT8 Size;
  UINT8 Bytes[kMaxDefaultBytes];
};

// A later value replaces an earlier one. The buffer is cleared first, so no bytes of a longer
// earlier value remain behind a shorter one.
VOID TakeValue(FOUND_VALUE *Value, const UINT8 *Bytes, UINTN Size) {
  ZeroMem(Value->Bytes, sizeof(Value->Bytes));
  Value->Size = Size < sizeof(Value->Bytes) ? Size : sizeof(Value->Bytes);
  CopyMem(Value->Bytes, Bytes, Value->Size);
  Value->Set = TRUE;
}

// Copies min(source, width) bytes into a width-byte field, the rest zero.
VOID PlaceValue(UINT8 *Field, UINTN Width, const UINT8 *Bytes, UINTN Size) {
  // Values are little-endian, so widening keeps the number and narrowing keeps the low bytes:
  // 0x12345678 in a 2-byte field becomes 0x5678.
  ZeroMem(Field, Width);
  CopyMem(Field, Bytes, Size < Width ? Size : Width);
}

// The width a question's storage has by its own opcode; 0 when it has
// to come from its defaults.
UINTN KnownQuestionWidth(const UINT8 *Question) {
  switch (Question[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      // The size bits hold a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
      return IfrOpcodeHas(Question, kOneOfFlagsEnd)
                 ? static_cast<UINTN>(1) << (Question[IFR_QUESTION_DATA] & IFR_NUMERIC_SIZE_MASK)
                 : 0;
    case EFI_IFR_CHECKBOX_OP:
      return 1;
    case EFI_IFR_ORDERED_LIST_OP:
      // The byte at this place is the list's container count, taken here as one byte per
      // container.
      return IfrOpcodeHas(Question, kOneOfFlagsEnd) ? Question[IFR_QUESTION_DATA] : 0;
    default:
      return 0;
  }
}

// The value a DEFAULT opcode carries, bounded by the opcode. FALSE for a
// malformed DEFAULT or one given by an expression (*Expression set).
BOOLEAN ReadDefaultValue(const UINT8 *Opcode, UINTN Length, UINT8 *Bytes, UINTN *Size, BOOLEAN *Expression) {
  *Expression = FALSE;
  if (Length < kDefaultValue) {
    return FALSE;  // no type: malformed
  }
  // Bytes and Size are written only on success, so a caller must not read them after FALSE.
  UINT8 Type = Opcode[4];
  if ((Opcode[1] & EFI_IFR_SCOPE_BIT) != 0 && Type >= EFI_IFR_TYPE_REF) {
    *Expression = TRUE;
    return FALSE;
  }
  // Bytes left for the value: a DEFAULT of length 9 has 4, so an 8-byte number in it yields only
  // its first 4 bytes.
  UINTN Inside = Length - kDefaultValue;
  // A buffer or reference needs its size passed in; for the other types it starts at 0 and
  // IfrGetTypedValue has to supply it.
  UINTN Width = Type == EFI_IFR_TYPE_BUFFER ? Inside : Type == EFI_IFR_TYPE_REF ? kReferenceBytes : 0;
  UINT8 Value[kMaxDefaultBytes + kReferenceBytes] = {};
  IfrGetTypedValue(Type, Opcode + kDefaultValue, &Width, Value, Opcode);
  // Type OTHER without a literal value means an expression has to be evaluated; for another type
  // there is just nothing to read.
  if (Width == 0) {
    *Expression = Type == EFI_IFR_TYPE_OTHER;
    return FALSE;
  }
  // Only the value bytes inside the opcode count (type 8 takes its
  // literal from the VALUE in its scope).
  UINTN Available = Type == EFI_IFR_TYPE_OTHER ? Width : (Width < Inside ? Width : Inside);
  // Happens when the opcode ends right after its type byte.
  if (Available == 0) {
    return FALSE;
  }
  *Size = Available < kMaxDefaultBytes ? Available : kMaxDefaultBytes;
  CopyMem(Bytes, Value, *Size);
  return TRUE;
}

// The blob comes first, because the page lists a control by the offset the blob gives it.
EFI_STATUS AppendRecordToPage(FORM_PARSE *Parse, const CONTROL_RECORD *Record, UINTN Size) {
  UINT32 Offset = 0;
  EFI_STATUS Status = AppendControlRecord(Record, Size, &Offset);
  if (!EFI_ERROR(Status)) {
    Status = PageBuildAppend(Parse->Page, Offset);
  }
  return Status;
}

// Builds and appends the record of one opcode.
EFI_STATUS MakeRecord(FORM_PARSE *Parse, const UINT8 *Opcode, UINT16 Type, QUESTION_ATTRIBUTES *Attributes) {
  UINTN Width = Attributes->Width;
  // The record has a variable tail for the defaults, so its size follows from the width and the
  // store count.
  UINTN Size = ControlRecordSize(Attributes->Width, Attributes->StoreCount);
  auto *Record = static_cast<CONTROL_RECORD *>(AllocateZeroPool(Size));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 Op = Opcode[0];
  Record->HiiHandle = reinterpret_cast<UINT64>(Parse->Handle);
  Record->VariableIndex = Attributes->VariableIndex;
  Record->DevicePathStringId = Attributes->DevicePathStringId;
  Record->DefaultStoreCount = Attributes->StoreCount;
  Record->ControlType = Type;
  // The page is appended after its controls, so the present page count is the index it will get.
  // Index 0 belongs to the root page, so the first form gets 1. If AppendPageRecord puts the page
  // into an old place instead, RenumberHandlePages corrects this number.
  Record->PageId = static_cast<UINT16>(BuildPageCount());
  Record->DestinationPageId = NO_DESTINATION_PAGE;
  Record->Flags = Attributes->Flags | CONTROL_FLAG_PARSED;
  Record->RunningCount = Parse->RunningCount;
  Record->Width = Attributes->Width;
  Record->Width2 = Attributes->Width;
  // The question id field holds a rule's one-byte id for a RULE, and the default id for a
  // RESET_BUTTON.
  if (Op == EFI_IFR_RULE_OP) {
    Record->QuestionId = IfrOpcodeHas(Opcode, kRuleHeader) ? Opcode[2] : 0;
  } else if (IfrIsQuestionOpcode(Opcode) && Op != EFI_IFR_RESET_BUTTON_OP) {
    Record->QuestionId = Field16(Opcode, IFR_QUESTION_ID);
  } else if (Op == EFI_IFR_RESET_BUTTON_OP && IfrOpcodeHas(Opcode, kResetButtonDefaultIdEnd)) {
    Record->QuestionId = ReadUnaligned16(Opcode + IFR_QUESTION_ID);
  }
  BOOLEAN Statement = Op == EFI_IFR_SUBTITLE_OP || Op == EFI_IFR_TEXT_OP || IfrIsQuestionOpcode(Opcode);
  if (Statement) {
    Record->PromptStringId = Field16(Opcode, IFR_STATEMENT_PROMPT);
  }
  if (Statement && Op != EFI_IFR_SUBTITLE_OP) {
    Record->HelpStringId = Field16(Opcode, IFR_STATEMENT_HELP);
  }
  if (Op == EFI_IFR_REF_OP) {
    UINT16 FormId = Field16(Opcode, REF_FORM_ID);
    // Field16 gives 0 for a missing field too, so the length is checked again: a REF too short for
    // a form id keeps NO_DESTINATION_PAGE instead of going to the next form.
    if (IfrOpcodeHas(Opcode, REF_FORM_ID + 2)) {
      // A REF without a form id goes to the next form of the formset.
      Record->DestinationPageId = FormId != 0 ? PageIdOfForm(FormId) : static_cast<UINT16>(Record->PageId + 1);
    }
    if (IfrOpcodeLength(Opcode) > REF_QUESTION_ID + 1) {
      Record->FocusQuestionId = Field16(Opcode, REF_QUESTION_ID);
    }
  }
  BOOLEAN NoOpcode = Op == EFI_IFR_NO_SUBMIT_IF_OP || Op == EFI_IFR_INCONSISTENT_IF_OP;
  // The record keeps the opcode's address, not a copy, so the form's opcodes must outlive it.
  // Checks store 0 here and are reached through Condition.
  Record->Opcode = NoOpcode ? 0 : reinterpret_cast<UINT64>(Opcode);
  // A condition around the whole formset takes precedence over the outermost one open in the form.
  const UINT8 *Condition = Parse->FormsetCondition != NULL ? Parse->FormsetCondition : Parse->ConditionStart;
  if (Op == EFI_IFR_RULE_OP) {
    // A rule's record carries its own expression for RULE_REF.
    Condition = IfrOpcodeHas(Opcode, kRuleHeader) ? Opcode + kRuleHeader : NULL;
  }
  Record->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Condition));
  // Set only on a form map page, for a control with a scope of its own in which a MAP, READ or
  // WRITE was found.
  if (Parse->Page->Page() != NULL &&
      (Parse->Page->Page()->Flags & PAGE_FLAG_FORM_MAP) != 0 && Type != CONTROL_TYPE_NONE &&
      (Opcode[1] & EFI_IFR_SCOPE_BIT) != 0 && Attributes->HasValueAccess) {
    Record->Flags |= CONTROL_FLAG_FORM_MAP_IO;
  }
  if (Parse->Locked) {
    Record->Flags |= CONTROL_FLAG_READ_ONLY;
  }
  // The tail is the manufacturing value, the standard value, then per store a 2-byte id and a
  // value. Width 2 and 3 stores take 2 + 2 + 3 * 4 = 16 bytes. ReadQuestionAttributes lays Stores
  // out in the same way, so it is copied as one block.
  UINT8 *Tail = ControlManufacturingDefault(Record);
  if (Width != 0) {
    CopyMem(Tail, Attributes->Manufacturing, Width);
    CopyMem(Tail + Width, Attributes->Standard, Width);
    CopyMem(Tail + 2 * Width, Attributes->Stores, (UINTN)Attributes->StoreCount * (2 + Width));
  }

  EFI_STATUS Status = EFI_SUCCESS;
  // The event is made while the record is still a private copy, so a failure here adds nothing to
  // the blob or the page.
  if ((Record->Flags & CONTROL_FLAG_REFRESH_EVENT) != 0) {
    Status = CreateRefreshIdEvent(Record);
  }
  if (!EFI_ERROR(Status) && Op == EFI_IFR_CHECKBOX_OP) {
    Record->ControlType = GetCheckboxControlType(Opcode);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendRecordToPage(Parse, Record, Size);
  }
  // The blob has its own copy by now, so this one is released on success and failure alike.
  FreePool(Record);
  return Status;
}

VOID OpenCondition(FORM_PARSE *Parse, const UINT8 *Opcode) {
  // Only the outermost condition is remembered; inner ones are just counted, so that
  // ParseFormOpcodes knows when the outermost one closes.
  if (Parse->OpenConditions == 0) {
    Parse->ConditionStart = Opcode;
  }
  Parse->OpenConditions++;
}

// Passes over a scope whose opener was already pushed (the cursor on its
// first child), up to and including its END; counts the opcodes passed.
EFI_STATUS SkipScope(FORM_PARSE *Parse, IFR_CURSOR *Cursor) {
  // Starts at 1 for the scope already open. Scopes inside are only counted, not pushed, so a
  // single pop at the end matches the caller's single push.
  UINTN Depth = 1;
  while (Depth > 0) {
    // A length of 0 means no valid opcode stands here; going on would never move the cursor.
    UINTN Length = IfrCursorLength(Cursor);
    if (Length == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Cursor->Position[1] & EFI_IFR_SCOPE_BIT) != 0) {
      Depth++;
    } else if (Cursor->Position[0] == EFI_IFR_END_OP) {
      Depth--;
    }
    Parse->RunningCount++;
    Cursor->Position += Length;
  }
  const UINT8 *Closed = NULL;
  return EFI_ERROR(PopOpcode(&Closed)) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Whether the scope opened by the opcode is empty (its next opcode ENDs it).
BOOLEAN ScopeIsEmpty(const IFR_CURSOR *Cursor) {
  // Works on a copy, so the caller's cursor stays on the opener.
  IFR_CURSOR Next = *Cursor;
  return IfrCursorNext(&Next) && IfrCursorLength(&Next) != 0 && Next.Position[0] == EFI_IFR_END_OP;
}

}  // namespace

//
// Forms into records.
//

EFI_STATUS ReadQuestionAttributes(FORM_PARSE *Parse, const UINT8 *Question, QUESTION_ATTRIBUTES *Attributes) {
  *Attributes = QUESTION_ATTRIBUTES();
  // Reads ahead with a cursor of its own, so the caller can still walk the same scope. The caller
  // has to run FreeQuestionAttributes after a failure as well, as some buffers may be allocated by
  // then.
  IFR_CURSOR Cursor;
  if (!IfrCursorAt(&Cursor, Question) || IfrCursorLength(&Cursor) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a full header the flags and store info read as 0, and the question is tied to no
  // variable.
  BOOLEAN Header = HasQuestionHeader(Question);
  UINT8 QuestionFlags = Header ? Question[IFR_QUESTION_FLAGS] : 0;
  UINT16 VarStoreInfo = Header ? ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO) : 0;
  UINT32 Flags = 0;
  BOOLEAN Storage = FALSE;
  BOOLEAN RecordsInfo = FALSE;
  UINTN Width = KnownQuestionWidth(Question);

  FOUND_VALUE Standard = {};
  FOUND_VALUE Manufacturing = {};
  FOUND_STORE *Stores = NULL;
  UINTN StoreCount = 0;
  UINTN FirstDefaultWidth = 0;
  BOOLEAN Locked = FALSE;

  switch (Question[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      Storage = Header;
      RecordsInfo = Header;
      break;
    case EFI_IFR_CHECKBOX_OP:
      Storage = Header;
      RecordsInfo = Header;
      if (IfrOpcodeHas(Question, kOneOfFlagsEnd)) {
        UINT8 One = 1;
        // A checkbox carries its defaults as flag bits, each meaning the value 1. A DEFAULT opcode
        // in its scope is read later and replaces them.
        if ((Question[IFR_QUESTION_DATA] & EFI_IFR_CHECKBOX_DEFAULT) != 0) {
          TakeValue(&Standard, &One, 1);
        }
        if ((Question[IFR_QUESTION_DATA] & EFI_IFR_CHECKBOX_DEFAULT_MFG) != 0) {
          TakeValue(&Manufacturing, &One, 1);
        }
      }
      break;
    case EFI_IFR_ACTION_OP:
      // An action gets a variable index but, unlike the other questions, does not write its store
      // info into the variable's record.
      Storage = Header;
      if (Parse->ConditionStart != NULL &&
          IfrGetSuppressIfValue(Parse->ConditionStart, Question) == ACTION_REFRESH_SUPPRESS_VALUE) {
        // The refresh ticks sit in the flags from bit 8 up.
        Flags |= static_cast<UINT32>(REFRESH_TICKS_ACTION) << 8;
      }
      break;
    default:
      break;
  }
  // A date or time whose storage bits select the clock refreshes by itself, without a REFRESH
  // opcode.
  if ((Question[0] == EFI_IFR_DATE_OP || Question[0] == EFI_IFR_TIME_OP) && IfrOpcodeHas(Question, kOneOfFlagsEnd) &&
      (Question[IFR_QUESTION_DATA] & kDateTimeStorageMask) == kDateTimeStorageClock) {
    Flags |= static_cast<UINT32>(REFRESH_TICKS_CLOCK) << 8;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Scoped = IfrCursorScope(&Cursor);
  IfrCursorNext(&Cursor);
  // A question without a scope skips the loop. Otherwise it runs until the END that matches the
  // question, passing through inner scopes too.
  for (UINTN Depth = Scoped ? 1 : 0; Depth > 0;) {
    const UINT8 *Opcode = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    if (Length == 0) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    switch (Opcode[0]) {
      case EFI_IFR_ONE_OF_OPTION_OP:
        if (Length > kOptionValue) {
          UINT8 Value[kMaxDefaultBytes + kReferenceBytes] = {};
          // The size goes in as the bytes left in the opcode and is cut back to them afterwards,
          // so an option too short for its type yields only the bytes it has.
          UINTN Size = Length - kOptionValue;
          IfrGetTypedValue(Opcode[5], Opcode + kOptionValue, &Size, Value, Opcode);
          Size = Size < Length - kOptionValue ? Size : Length - kOptionValue;
          if ((Opcode[4] & EFI_IFR_OPTION_DEFAULT) != 0 && Size != 0) {
            TakeValue(&Standard, Value, Size);
          }
          if ((Opcode[4] & EFI_IFR_OPTION_DEFAULT_MFG) != 0 && Size != 0) {
            TakeValue(&Manufacturing, Value, Size);
          }
          // Serves only questions whose own opcode does not give a width.
          if ((Opcode[4] & (EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG)) != 0 && FirstDefaultWidth == 0) {
            FirstDefaultWidth = Size;
          }
        }
        break;
      case EFI_IFR_LOCKED_OP:
        Locked = TRUE;
        break;
      case EFI_IFR_NO_SUBMIT_IF_OP:
        // Not noted in a nested pass: ParseFormOpcodes starts a further pass for each such flag,
        // and a check would otherwise start passes of its own.
        Attributes->HasNoSubmitIf = !Parse->Nested;
        break;
      case EFI_IFR_INCONSISTENT_IF_OP:
        Attributes->HasInconsistentIf = !Parse->Nested;
        break;
      case EFI_IFR_REFRESH_OP:
        if (Length >= kRefreshEnd) {
          // The limit is tested before multiplying because the product is cut to one byte;
          // intervals from the limit up get the largest tick count.
          UINT8 Ticks = Opcode[2] < REFRESH_INTERVAL_LIMIT ? static_cast<UINT8>(Opcode[2] * REFRESH_TICKS_PER_SECOND)
                                                             : REFRESH_TICKS_MAX;
          // Replaces the ticks set above or by an earlier REFRESH; adding them with OR would mix
          // the two numbers.
          Flags = (Flags & ~CONTROL_FLAG_REFRESH_MASK) | (static_cast<UINT32>(Ticks) << 8);
        }
        break;
      case EFI_IFR_REFRESH_ID_OP:
        Flags |= CONTROL_FLAG_REFRESH_EVENT;
        break;
      case EFI_IFR_VARSTORE_DEVICE_OP:
        // The first non-zero path id wins.
        if (Attributes->DevicePathStringId == 0 && Length >= kVarStoreDeviceEnd) {
          Attributes->DevicePathStringId = ReadUnaligned16(Opcode + 2);
        }
        break;
      case EFI_IFR_MAP_OP:
      case EFI_IFR_READ_OP:
      case EFI_IFR_WRITE_OP:
        Attributes->HasValueAccess = TRUE;
        break;
      case EFI_IFR_DEFAULT_OP: {
        UINT8 Value[kMaxDefaultBytes] = {};
        UINTN Size = 0;
        BOOLEAN Expression = FALSE;
        // A malformed default is passed over without failing the form; one given by an expression
        // leaves only a flag, as it has no fixed value to store.
        if (!ReadDefaultValue(Opcode, Length, Value, &Size, &Expression)) {
          if (Expression) {
            Flags |= CONTROL_FLAG_EXPRESSION_DEFAULT;
          }
          break;
        }
        UINT16 Id = ReadUnaligned16(Opcode + 2);
        if (Id == DEFAULT_ID_STANDARD) {
          TakeValue(&Standard, Value, Size);
        } else if (Id == DEFAULT_ID_MANUFACTURING || Id == DEFAULT_ID_BOARD_MANUFACTURING) {
          TakeValue(&Manufacturing, Value, Size);
        }
        if (FirstDefaultWidth == 0) {
          FirstDefaultWidth = Size;
        }
        // Defaults beyond the limit get no store entry, but they have already set the standard or
        // manufacturing value above if their id says so.
        if (StoreCount < MAX_DEFAULT_STORES) {
          auto *Grown = static_cast<FOUND_STORE *>(
              ReallocatePoolZeroed(Stores, StoreCount * sizeof(FOUND_STORE), (StoreCount + 1) * sizeof(FOUND_STORE)));
          if (Grown == NULL) {
            // This break leaves only the switch; the status check after it ends the loop.
            Status = EFI_OUT_OF_RESOURCES;
            break;
          }
          Stores = Grown;
          Stores[StoreCount].Id = Id;
          Stores[StoreCount].Size = static_cast<UINT8>(Size);
          CopyMem(Stores[StoreCount].Bytes, Value, Size);
          StoreCount++;
        }
        break;
      }
      default:
        break;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The scope bit is tested first, as in SkipScope, so both agree on where a scope ends.
    if ((Opcode[1] & EFI_IFR_SCOPE_BIT) != 0) {
      Depth++;
    } else if (Opcode[0] == EFI_IFR_END_OP) {
      Depth--;
    }
    Cursor.Position += Length;
  }

  // These two types drop their refresh ticks, whatever a REFRESH in their scope asked for.
  if (Question[0] == EFI_IFR_NUMERIC_OP || Question[0] == EFI_IFR_CHECKBOX_OP) {
    Flags &= ~CONTROL_FLAG_REFRESH_MASK;
  }
  if ((QuestionFlags & EFI_IFR_FLAG_READ_ONLY) != 0 || Locked) {
    Flags |= CONTROL_FLAG_READ_ONLY;
  }
  if ((QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0) {
    Flags |= CONTROL_FLAG_CALLBACK;
  }
  if ((QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) {
    Flags |= CONTROL_FLAG_RESET_REQUIRED;
  }
  Attributes->Flags = Flags;

  // The width: the question's own where it has one, else the first
  // default's; every default is fitted to it.
  BOOLEAN AnyDefault = Standard.Set || Manufacturing.Set || StoreCount != 0;
  // Without a default the width becomes 0 even for a question of known size: a 4-byte number with
  // no default gets a record without a tail.
  if (AnyDefault) {
    if (Width == 0) {
      // For example, a string whose first default fills 10 bytes gets width 10; later defaults are
      // cut or zero-filled to that.
      Width = FirstDefaultWidth != 0 ? FirstDefaultWidth : (Standard.Set ? Standard.Size : Manufacturing.Size);
    }
  } else {
    Width = 0;
  }
  if (!EFI_ERROR(Status) && Width != 0) {
    Attributes->Width = static_cast<UINT16>(Width);
    Attributes->StoreCount = static_cast<UINT8>(StoreCount);
    Attributes->Manufacturing = static_cast<UINT8 *>(AllocateZeroPool(Width));
    Attributes->Standard = static_cast<UINT8 *>(AllocateZeroPool(Width));
    // The extra byte keeps the size above 0 when there are no stores, so NULL means only a failed
    // allocation.
    Attributes->Stores = static_cast<UINT8 *>(AllocateZeroPool(StoreCount * (2 + Width) + 1));
    if (Attributes->Manufacturing == NULL || Attributes->Standard == NULL || Attributes->Stores == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // A value not found is placed with size 0, which leaves the whole field zero.
      PlaceValue(Attributes->Manufacturing, Width, Manufacturing.Bytes, Manufacturing.Set ? Manufacturing.Size : 0);
      PlaceValue(Attributes->Standard, Width, Standard.Bytes, Standard.Set ? Standard.Size : 0);
      for (UINTN Index = 0; Index < StoreCount; Index++) {
        // With width 4 the entries start at 0, 6 and 12, so ids and values can be unaligned and
        // are written bytewise.
        UINT8 *Entry = Attributes->Stores + Index * (2 + Width);
        WriteUnaligned16(Entry, Stores[Index].Id);
        PlaceValue(Entry + 2, Width, Stores[Index].Bytes, Stores[Index].Size);
      }
    }
  }
  FreePool(Stores);

  // Done last, so a question that failed to parse changes no variable record. Storage implies a
  // full header, so the store id can be read without another check.
  if (!EFI_ERROR(Status) && Storage) {
    UINT16 VarStoreId = ReadUnaligned16(Question + IFR_QUESTION_VARSTORE_ID);
    Attributes->VariableIndex = VariableIndexOfVarstore(VarStoreId, Parse->Handle, Question);
    VARIABLE_RECORD *Variable = BuildVariableRecord(Attributes->VariableIndex);
    // Only a variable with a non-zero Kind takes the question's store info.
    if (RecordsInfo && Variable != NULL && Variable->Kind != 0) {
      Variable->VarStoreInfo = VarStoreInfo;
      if (Variable->Name[0] == 0) {
        // The variable is named by the question's string (name/value).
        if (CHAR16 *Name = GetHiiString(Parse->Handle, VarStoreInfo, NULL)) {
          // With a limit one below the buffer's size, a longer name is cut and terminated instead
          // of being refused.
          StrnCpyS(Variable->Name, VARIABLE_NAME_CHARS, Name, VARIABLE_NAME_CHARS - 1);
          FreePool(Name);
        }
      }
    }
  }
  return Status;
}

// Clearing the struct drops the freed pointers. ParseFormOpcodes also calls this for opcodes that
// own no buffers, so FreePool gets NULL pointers here.
VOID FreeQuestionAttributes(QUESTION_ATTRIBUTES *Attributes) {
  FreePool(Attributes->Manufacturing);
  FreePool(Attributes->Standard);
  FreePool(Attributes->Stores);
  *Attributes = QUESTION_ATTRIBUTES();
}

// Depth is the number of scopes the caller has already pushed. The walk ends when the last of them
// closes; with Depth 0 it handles one opcode and, if it opens a scope, all of that scope.
EFI_STATUS ParseFormOpcodes(FORM_PARSE *Parse, IFR_CURSOR *Cursor, UINTN Depth) {
  do {
    const UINT8 *Opcode = Cursor->Position;
    UINTN Length = IfrCursorLength(Cursor);
    if (Length == 0) {
      return EFI_INVALID_PARAMETER;
    }
    UINT8 Op = Opcode[0];
    BOOLEAN Scoped = (Opcode[1] & EFI_IFR_SCOPE_BIT) != 0;
    if (Op == EFI_IFR_END_OP) {
      const UINT8 *Closed = NULL;
      // An END with no open scope, or with nothing on the opcode stack, is malformed input.
      if (Depth == 0 || EFI_ERROR(PopOpcode(&Closed))) {
        return EFI_INVALID_PARAMETER;
      }
      Depth--;
      // An END does not say what it closes, so the opener from the stack tells whether a condition
      // ended. When the last one closes, later controls no longer get a condition.
      if (IsConditionOpcode(Closed[0]) && Parse->OpenConditions > 0 && --Parse->OpenConditions == 0) {
        Parse->ConditionStart = NULL;
      }
      Cursor->Position += Length;
      // In a do-while, continue goes to the test of Depth, so the END of the outermost scope ends
      // the walk here.
      continue;
    }
    if (Scoped) {
      // Every opener is pushed, also one that makes no record, because each END pops one.
      if (EFI_ERROR(PushOpcode(Opcode))) {
        return EFI_OUT_OF_RESOURCES;
      }
      Depth++;
    }
    if (IsConditionOpcode(Op)) {
      // Comes before the record is made, so a check that is the first condition open gets itself
      // as its condition.
      OpenCondition(Parse, Opcode);
    }
    if (Op == EFI_IFR_VARSTORE_OP || Op == EFI_IFR_VARSTORE_NAME_VALUE_OP || Op == EFI_IFR_VARSTORE_EFI_OP) {
      ParseVarstore(Opcode, Parse->Handle);
    }
    if (Op == EFI_IFR_MODAL_TAG_OP) {
      // Needs a page already started with PageBuildStart, as the pointer is not tested here.
      Parse->Page->Page()->Flags |= PAGE_FLAG_MODAL;
    }

    UINT16 Type = 0;
    // The cursor moves past this opcode only, not its scope, so controls inside a SUPPRESS_IF or
    // GRAY_OUT_IF are still parsed.
    if (!ControlTypeOf(Op, &Type)) {
      Cursor->Position += Length;
      continue;
    }
    QUESTION_ATTRIBUTES Attributes = {};
    EFI_STATUS Status = EFI_SUCCESS;
    if (IfrIsQuestionOpcode(Opcode)) {
      Status = ReadQuestionAttributes(Parse, Opcode, &Attributes);
    } else if (Op == EFI_IFR_SUBTITLE_OP || Op == EFI_IFR_TEXT_OP) {
      // Texts and subtitles are read like questions, but only the device path and, for a text, the
      // value access are kept. Flags and defaults found in the scope are dropped.
      QUESTION_ATTRIBUTES Scope = {};
      Status = ReadQuestionAttributes(Parse, Opcode, &Scope);
      Attributes.DevicePathStringId = Scope.DevicePathStringId;
      // A subtitle's scope holds other controls, not its own accesses.
      Attributes.HasValueAccess = Op == EFI_IFR_TEXT_OP && Scope.HasValueAccess;
      FreeQuestionAttributes(&Scope);
    }
    if (!EFI_ERROR(Status)) {
      Status = MakeRecord(Parse, Opcode, Type, &Attributes);
    }
    // Both are saved first, since freeing the attributes resets them.
    BOOLEAN Inconsistent = Attributes.HasInconsistentIf;
    BOOLEAN NoSubmit = Attributes.HasNoSubmitIf;
    FreeQuestionAttributes(&Attributes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Op == EFI_IFR_LOCKED_OP) {
      // Set after the opcode's own record is made, so only the controls that follow become
      // read-only.
      Parse->Locked = TRUE;
    }

    // Body keeps the first opcode of the scope, from which the checks are parsed once the main
    // cursor has moved past it.
    IFR_CURSOR Body = *Cursor;
    Body.Position += Length;
    // ReadQuestionAttributes has already read what a control's scope holds, so that scope is
    // skipped. Conditions and filled subtitles are entered instead, because their children are
    // controls in their own right.
    BOOLEAN Skip = Scoped && Type != CONTROL_TYPE_NONE && !IsConditionOpcode(Op) &&
                   !(Op == EFI_IFR_SUBTITLE_OP && !ScopeIsEmpty(Cursor));
    Cursor->Position += Length;
    if (!Skip) {
      continue;
    }
    if (EFI_ERROR(SkipScope(Parse, Cursor))) {
      return EFI_INVALID_PARAMETER;
    }
    // SkipScope has popped the opener pushed above, so the depth has to follow.
    Depth--;
    // The question's checks become records of their own, once for each
    // kind found.
    for (UINTN Pass = 0; Pass < (UINTN)(Inconsistent ? 1 : 0) + (NoSubmit ? 1 : 0); Pass++) {
      // The nested parse writes to the same page and inherits the lock, but starts with no open
      // condition, so the checks do not get the condition around the question.
      FORM_PARSE Checks = {Parse->Handle, Parse->Page, TRUE, Parse->Locked, NULL, 0, Parse->RunningCount, NULL};
      IFR_CURSOR Scope = Body;
      // SkipScope has taken the opener off the stack, but the nested parse meets the same END
      // again and pops once more. Depth 1 makes it stop there.
      if (EFI_ERROR(PushOpcode(Opcode))) {
        return EFI_OUT_OF_RESOURCES;
      }
      Status = ParseFormOpcodes(&Checks, &Scope, 1);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  } while (Depth > 0);
  return EFI_SUCCESS;
}

//
// The control blob.
//

UINTN ControlRecordSpan(const CONTROL_RECORD *Control) {
  // The bytes a record takes in the blob with its padding, which makes records of slightly
  // different sizes comparable.
  return AlignRecord(ControlRecordSize(Control->Width, Control->DefaultStoreCount));
}

// The pointer holds only until the next AppendControlRecord, which may move the blob; keep the
// offset instead.
CONTROL_RECORD *ControlAtOffset(UINT32 Offset) {
  if (gSetupTables.ControlBlob == NULL || Offset >= mControlBlobUsed) {
    return NULL;
  }
  return reinterpret_cast<CONTROL_RECORD *>(gSetupTables.ControlBlob + Offset);
}

UINTN GetControlBlobUsed(VOID) { return gSetupTables.ControlBlob != NULL ? mControlBlobUsed : 0; }

// Only notes the offset; the record itself stays in the blob unchanged. AppendControlRecord reuses
// it only if its handle is 0 by then.
EFI_STATUS MarkControlRecordRemoved(UINT32 Offset) {
  if (ControlAtOffset(Offset) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mRemovedControlCount == mRemovedControlCapacity) {
    UINTN Capacity = mRemovedControlCapacity + kRemovedGrowth;
    auto *Grown = static_cast<UINT32 *>(
        ReallocatePoolZeroed(mRemovedControls, mRemovedControlCapacity * sizeof(UINT32), Capacity * sizeof(UINT32)));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mRemovedControls = Grown;
    mRemovedControlCapacity = Capacity;
  }
  mRemovedControls[mRemovedControlCount++] = Offset;
  return EFI_SUCCESS;
}

VOID ClearRemovedControlRecords(VOID) {
  FreePool(mRemovedControls);
  mRemovedControls = NULL;
  mRemovedControlCount = 0;
  mRemovedControlCapacity = 0;
}

EFI_STATUS AppendControlRecord(const VOID *Record, UINTN Size, UINT32 *Offset) {
  if (gReparseMode) {
    // Only records a removal gave up are taken: handle-0 records also
    // belong to absent formsets, root links and fillers.
    for (UINTN Index = 0; Index < mRemovedControlCount; Index++) {
      CONTROL_RECORD *Removed = ControlAtOffset(mRemovedControls[Index]);
      // Spans are compared, not exact sizes: records of 100 and 104 bytes both take 104, so one
      // can replace the other without touching its neighbour.
      if (Removed != NULL && Removed->HiiHandle == 0 && ControlRecordSpan(Removed) == AlignRecord(Size)) {
        *Offset = mRemovedControls[Index];
        CopyMem(Removed, Record, Size);
        // The last entry fills the gap, so that one place is never handed out twice.
        mRemovedControls[Index] = mRemovedControls[--mRemovedControlCount];
        return EFI_SUCCESS;
      }
    }
  }
  // Records start at multiples of 8: after 100 used bytes the next one goes to 104.
  UINTN At = AlignRecord(mControlBlobUsed);
  if (At + Size > mControlBlobCapacity) {
    UINTN Capacity = mControlBlobCapacity;
    while (At + Size > Capacity) {
      Capacity += CONTROL_BLOB_GROWTH;
    }
    UINT8 *Blob = static_cast<UINT8 *>(ReallocatePoolZeroed(gSetupTables.ControlBlob, mControlBlobCapacity, Capacity));
    if (Blob == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // From here on, pointers taken earlier with ControlAtOffset may be stale, while offsets still
    // hold.
    gSetupTables.ControlBlob = Blob;
    mControlBlobCapacity = Capacity;
  }
  CopyMem(gSetupTables.ControlBlob + At, Record, Size);
  mControlBlobUsed = At + AlignRecord(Size);
  *Offset = static_cast<UINT32>(At);
  return EFI_SUCCESS;
}

VOID FreeControlBlob(VOID) {
  FreePool(gSetupTables.ControlBlob);
  gSetupTables.ControlBlob = NULL;
  mControlBlobUsed = 0;
  mControlBlobCapacity = 0;
  // The noted offsets mean nothing without the blob, and would point into unrelated records of the
  // next one.
  ClearRemovedControlRecords();
}

//
// The tables under construction.
//

EFI_STATUS AppendVariableRecord(const VARIABLE_RECORD *Record) {
  // The new record's index is left in LastVariableIndex.
  EFI_STATUS Status = AppendTableRecord(&gParseState.Variables, Record, sizeof(VARIABLE_RECORD),
                                        VARIABLE_RECORDS_GROWTH, TABLE_OFFSETS_GROWTH, &gParseState.LastVariableIndex);
  // Checked after the record is stored, and the status stays a success: reaching the limit is
  // reported, not returned.
  if (!EFI_ERROR(Status) && gParseState.Variables.Count >= MAX_VARIABLE_RECORDS && gParseState.Variables.Count > 1) {
    ReportUnrecoverableError(u"Reached VLO Maximum supported variables");
  }
  return Status;
}

EFI_STATUS AppendFormsetRecord(const FORMSET_ID_RECORD *Record, UINT32 *Index) {
  return AppendTableRecord(&gParseState.Formsets, Record, sizeof(FORMSET_ID_RECORD), FORMSET_RECORDS_GROWTH,
                           TABLE_OFFSETS_GROWTH, Index);
}

namespace {

// Calls Visit(Page, Control) for every control of the handle on the pages
// under construction, the root page included. Removed pages still list
// records the parse may have taken for other pages: they are passed over.
template <typename VISIT>
VOID ForEachHandleControl(UINT64 Handle, VISIT Visit) {
  // Index 0 is the root page, whose links can belong to any formset, so the handle of the control
  // decides and not that of the page.
  for (UINT32 Index = 0; Index < BuildPageCount(); Index++) {
    PAGE_RECORD *Page = BuildPageRecord(Index);
    if (Page == NULL || Page->HiiHandle == PAGE_HANDLE_REMOVED) {
      continue;
    }
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = ControlAtOffset(Page->ControlOffsets[Position]);
      if (Control != NULL && Control->HiiHandle == Handle) {
        Visit(Page, Control);
      }
    }
  }
}

// The page numbered NewId went to the place KeptId: no new id was used, so
// every id of the formset handed out after it shifts down by one.
VOID RenumberHandlePages(UINT64 Handle, UINT16 NewId, UINT16 KeptId) {
  // Starts at 1, so the root page's own parent id is left alone.
  for (UINT32 Index = 1; Index < BuildPageCount(); Index++) {
    PAGE_RECORD *Page = BuildPageRecord(Index);
    if (Page != NULL && Page->HiiHandle == Handle) {
      Page->ParentPageId = RenumberedPageId(Page->ParentPageId, NewId, KeptId);
    }
  }
  // Destinations need this as much as page ids: a REF without a form id was given its own page
  // number plus one, which may name a page not built yet.
  ForEachHandleControl(Handle, [NewId, KeptId](PAGE_RECORD *, CONTROL_RECORD *Control) {
    Control->PageId = RenumberedPageId(Control->PageId, NewId, KeptId);
    Control->DestinationPageId = RenumberedPageId(Control->DestinationPageId, NewId, KeptId);
  });
  RenumberFormMapPage(NewId, KeptId);
}

VOID RetargetHandleLinks(UINT64 Handle, UINT16 From, UINT16 To) {
  ForEachHandleControl(Handle, [From, To](PAGE_RECORD *, CONTROL_RECORD *Control) {
    // The type is masked before the comparison, so extra bits in it do not hide a link.
    if ((Control->ControlType & CONTROL_TYPE_MASK) == CONTROL_TYPE_REF && Control->DestinationPageId == From) {
      Control->DestinationPageId = To;
    }
  });
}

}  // namespace

EFI_STATUS AppendPageRecord(const PAGE_RECORD *Page, UINTN Size) {
  TABLE_BUILD *Pages = &gParseState.Pages;
  // The count starts at 1, so the first form's page gets index 1, the number MakeRecord gave its
  // controls. The offset in slot 0 is never used, as BuildPageRecord takes the root page from its
  // own buffer.
  if (Pages->Count == 0) {
    // Slot 0 stays for the root page.
    Pages->Offsets = static_cast<UINT32 *>(AllocateZeroPool(PAGE_OFFSETS_FIRST));
    if (Pages->Offsets == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Pages->OffsetCapacity = PAGE_OFFSETS_FIRST;
    Pages->Count = 1;
  }
  if (gReparseMode) {
    for (UINT32 Index = 1; Index < Pages->Count; Index++) {
      PAGE_RECORD *Removed = BuildPageRecord(Index);
      // Only the first removed page with the same form id is considered; it is either refilled or
      // its links are moved on.
      if (Removed->HiiHandle != PAGE_HANDLE_REMOVED || Removed->FormId != Page->FormId) {
        continue;
      }
      // A page that comes back with the same form and control count
      // takes the old place, so its page id stays.
      if (Removed->ControlCount == Page->ControlCount && Size <= PageRecordSize(Removed->ControlCount) + 4) {
        UINT16 KeptId = Removed->PageId;
        // Copies just the record's own size, even if Size is a little larger, so the page stored
        // behind it is not overwritten.
        CopyMem(Removed, Page, PageRecordSize(Page->ControlCount));
        Removed->PageId = KeptId;
        // The controls were already built with the new number, so they are corrected once the page
        // has its old id back.
        RenumberHandlePages(Page->HiiHandle, Page->PageId, KeptId);
        return EFI_SUCCESS;
      }
      // Otherwise the form gets a new page, and links of its formset to
      // the old place follow it there.
      RetargetHandleLinks(Page->HiiHandle, Removed->PageId, Page->PageId);
      break;
    }
  }
  UINT32 Index = 0;
  return AppendTableRecord(Pages, Page, Size, PAGE_BLOB_GROWTH, PAGE_OFFSETS_FIRST, &Index);
}

// Gives 1 even before the first page is appended, since the root page always counts.
UINT32 BuildPageCount(VOID) { return gParseState.Pages.Count != 0 ? gParseState.Pages.Count : 1; }

// Index 0 gives NULL as long as the root page has no buffer. For other pages the pointer holds
// only until the next append moves the record area.
PAGE_RECORD *BuildPageRecord(UINT32 Index) {
  if (Index == 0) {
    return reinterpret_cast<PAGE_RECORD *>(gParseState.RootPage.Data);
  }
  if (Index >= gParseState.Pages.Count) {
    return NULL;
  }
  return reinterpret_cast<PAGE_RECORD *>(gParseState.Pages.Records.Data + gParseState.Pages.Offsets[Index]);
}

VARIABLE_RECORD *BuildVariableRecord(UINT32 Index) {
  if (Index >= gParseState.Variables.Count) {
    return NULL;
  }
  return reinterpret_cast<VARIABLE_RECORD *>(gParseState.Variables.Records.Data +
                                             gParseState.Variables.Offsets[Index]);
}

FORMSET_ID_RECORD *BuildFormsetRecord(UINT32 Index) {
  if (Index >= gParseState.Formsets.Count) {
    return NULL;
  }
  return reinterpret_cast<FORMSET_ID_RECORD *>(gParseState.Formsets.Records.Data +
                                               gParseState.Formsets.Offsets[Index]);
}

// Drops any page still in the builder. Header must be at least Size bytes long, since that many
// are copied.
EFI_STATUS PageBuildStart(PAGE_BUILD *Build, const PAGE_RECORD *Header, UINTN Size) {
  PageBuildFree(Build);
  Build->Buffer.Data = static_cast<UINT8 *>(AllocateCopyPool(Size, Header));
  if (Build->Buffer.Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Build->Buffer.Capacity = Size;
  // Without controls, Used goes back to the end of the fixed part, so the first offset lands at
  // the start of ControlOffsets even if Size includes room behind it.
  Build->Buffer.Used = Header->ControlCount != 0 ? Size : PageRecordSize(0);
  return EFI_SUCCESS;
}

EFI_STATUS PageBuildAppend(PAGE_BUILD *Build, UINT32 ControlOffset) {
  // PageBuildStart has to come first, as the count to raise lives in the page header.
  if (Build->Buffer.Data == NULL) {
    return EFI_NOT_READY;
  }
  if (!Grow(&Build->Buffer, Build->Buffer.Used + sizeof(UINT32), PAGE_RECORD_GROWTH)) {
    return EFI_OUT_OF_RESOURCES;
  }
  WriteUnaligned32(Build->Buffer.Data + Build->Buffer.Used, ControlOffset);
  Build->Buffer.Used += sizeof(UINT32);
  // The page is looked up again after Grow, which may have moved it. The count rises only once the
  // offset is written.
  Build->Page()->ControlCount++;
  return EFI_SUCCESS;
}

VOID PageBuildFree(PAGE_BUILD *Build) { FreeBuffer(&Build->Buffer); }

EFI_STATUS RootPageAppend(UINT32 ControlOffset) {
  PAGE_BUILD Root = {gParseState.RootPage};
  EFI_STATUS Status = PageBuildAppend(&Root, ControlOffset);
  // Growing may have replaced the buffer, so the working copy goes back in any case; after a
  // failure it is unchanged.
  gParseState.RootPage = Root.Buffer;
  return Status;
}

// Leaves the control blob alone: it belongs to gSetupTables and is released by FreeControlBlob.
VOID FreeParseState(VOID) {
  FreeTable(&gParseState.Formsets);
  FreeTable(&gParseState.Variables);
  FreeTable(&gParseState.Pages);
  FreeBuffer(&gParseState.RootPage);
  gParseState.LastVariableIndex = 0;
}
