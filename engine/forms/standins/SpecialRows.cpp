/*
 * Expands one template control into a run of menu rows, then supplies the text of those rows and
 * acts on them. ExpandSpecialControl takes the row count from the variable that the template's
 * condition compares. For each position NewRow clones the control record with its opcodes and
 * writes the position into the comparison. Rows that are suppressed or stand for hidden entries
 * are dropped, and one-of rows get an option list. GetSpecialRowText and ActivateSpecialRow later
 * branch on the kind and position stored in the row, which owns its clone and opcode buffers until
 * FreeSpecialRow.
 */
#include "engine/forms/standins/SpecialRows.h"

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/security/DriveSecurity.h"
#include "engine/forms/DriverHealth.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/SpecialItems.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"

namespace {

constexpr UINTN kEndLength = 2;
// Byte offsets from the start of the comparison opcode. EQ_ID_VAL has its value behind the header
// and the question id; the list form has a list length in between, so its first value starts two
// bytes later.
constexpr UINTN kEqIdValValue = 4;
constexpr UINTN kEqIdValListFirst = 6;
constexpr UINT16 kNoDestination = 0xFFFF;
// Room for a formatted number; the largest 64-bit value takes 20 decimal digits.
constexpr UINTN kNumberChars = 24;
constexpr UINTN kSpecChars = 12;
inline constexpr CHAR16 kLanguageCodesName[] = u"PlatformLangCodes";

UINT8 *OpcodeOf(const CONTROL_RECORD *Control) { return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Control->Opcode)); }
UINT8 *ConditionOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Control->Condition));
}

// The row's own opcodes: its conditions, its question, the opcode behind
// it (the template option) and a closing END, walkable until freed.
VOID *CopyRowOpcodes(CONTROL_RECORD *Row) {
  UINT8 *Question = OpcodeOf(Row);
  UINT8 *Condition = ConditionOf(Row);
  // A length of 0 means there is no question that can be copied, and the row is given up.
  UINTN QuestionBytes = IfrLengthInPackage(Question);
  if (QuestionBytes == 0) {
    return NULL;
  }
  UINTN ConditionBytes = 0;
  if (!GetSpecialConditionBytes(Row, &ConditionBytes)) {
    return NULL;
  }
  UINTN NextBytes = IfrLengthInPackage(Question + QuestionBytes);
  // With 8 bytes of conditions, a 15-byte question and a 2-byte opcode behind it, the buffer takes
  // 27 bytes: the question starts at 8 and the END at 25.
  UINTN Size = ConditionBytes + QuestionBytes + NextBytes + kEndLength;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Buffer == NULL) {
    return NULL;
  }
  // Opcode walks are bounded by known packages, so the buffer has to be registered as a range
  // before the row's opcodes are read from it.
  if (EFI_ERROR(IfrAddPackageRange(Buffer, Size))) {
    FreePool(Buffer);
    return NULL;
  }
  CopyMem(Buffer, Condition, ConditionBytes);
  CopyMem(Buffer + ConditionBytes, Question, QuestionBytes + NextBytes);
  Buffer[Size - kEndLength] = EFI_IFR_END_OP;
  Buffer[Size - 1] = static_cast<UINT8>(kEndLength);
  // A control without a condition keeps 0 here. BufferOf relies on that to tell which of the two
  // pointers is the start of the buffer.
  if (Condition != NULL) {
    Row->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Buffer));
  }
  Row->Opcode = reinterpret_cast<UINTN>(Buffer + ConditionBytes);
  return Buffer;
}

// Gives the start of the control's opcode block, which is what FreeControlOpcodes is handed.
// Conditions come before the question, so the question's address is the start only when there is
// no condition.
VOID *BufferOf(const CONTROL_RECORD *Control) {
  return Control->Condition != 0 ? static_cast<VOID *>(ConditionOf(Control)) : static_cast<VOID *>(OpcodeOf(Control));
}

// Builds one row in the given slot. After FALSE the slot owns nothing and can be used for the next
// position.
BOOLEAN NewRow(const CONTROL_RECORD *Template, const SPECIAL_CONTROL_RECORD *Record, UINT16 Position,
               SPECIAL_ROW *Row) {
  ZeroMem(Row, sizeof(*Row));
  // A control record's size depends on its width and its number of default stores, so copying
  // sizeof(CONTROL_RECORD) would not do.
  UINTN RecordSize = ControlRecordSize(Template->Width, Template->DefaultStoreCount);
  Row->Control = static_cast<CONTROL_RECORD *>(AllocateCopyPool(RecordSize, Template));
  if (Row->Control == NULL) {
    return FALSE;
  }
  // Set before the steps that can fail, because FreeSpecialRow releases the cloned record only
  // when this flag is set.
  Row->IsCopy = TRUE;
  Row->Position = Position;
  Row->Kind = Record->Kind;
  Row->Flags = Record->Flags;
  Row->Buffers[0] = CopyRowOpcodes(Row->Control);
  // The comparison is looked up in the clone, after its pointers were moved to the new buffer. The
  // write below therefore leaves the template's opcodes alone.
  UINT8 *Comparison = Row->Buffers[0] != NULL ? FindSpecialControlCondition(Row->Control, NULL) : NULL;
  if (Comparison == NULL) {
    FreeSpecialRow(Row);
    return FALSE;
  }
  // Row 3 gets the value 3 in its comparison, in the list form as the first value of the list, so
  // that the condition is evaluated for this row's own position.
  WriteUnaligned16(Comparison + (Comparison[0] == EFI_IFR_EQ_ID_VAL_OP ? kEqIdValValue : kEqIdValListFirst),
                   Position);
  return TRUE;
}

// The one-of row's slot and option list.
VOID BuildRowOptions(SPECIAL_ROW *Row) {
  CONTROL_RECORD *Control = Row->Control;
  UINT8 *Question = OpcodeOf(Control);
  if (Question[0] != IFR_OPCODE_ONE_OF) {
    return;
  }
  if (IfrOpcodeHas(Question, IFR_QUESTION_VARSTORE_INFO + sizeof(UINT16))) {
    // Each row stores a 16-bit element of the same variable, so position 3 is given offset 6.
    WriteUnaligned16(Question + IFR_QUESTION_VARSTORE_INFO, static_cast<UINT16>(2 * Row->Position));
  }
  UINT64 Before = Control->Opcode;
  switch (Row->Kind) {
    case SPECIAL_KIND_BOOT_OPTIONS:
      if (Control->VariableIndex == ENGINE_VARIABLE_BOOT_ORDER) {
        BuildBootOrderOptions(Control, Row->Position);
      }
      break;
    case SPECIAL_KIND_LANGUAGE:
      if (gSetupTables.LanguageCount != 0) {
        BuildLanguageOptions(Control);
      }
      break;
    case SPECIAL_KIND_LEGACY_GROUP:
      BuildBbsPriorityOptions(Control, Row->Position);
      break;
    case SPECIAL_KIND_DRIVER_OPTIONS:
      if (Control->VariableIndex == ENGINE_VARIABLE_DRIVER_ORDER) {
        BuildDriverOrderOptions(Control, Row->Position);
      }
      break;
    default:
      break;
  }
  // A builder that made a new opcode block has moved Control->Opcode to it. The row then owns that
  // block as well, and the first buffer is kept until both are freed.
  if (Control->Opcode != Before) {
    Row->Buffers[1] = BufferOf(Control);
  }
}

// Boot entries the lists do not show: hidden options and entries the
// boot order leaves out.
BOOLEAN IsPassedOver(const SPECIAL_ROW *Row) {
  // Applies to boot rows that are links; boot rows with a one-of question are judged by
  // HoldsHiddenOption.
  if (Row->Kind != SPECIAL_KIND_BOOT_OPTIONS || OpcodeOf(Row->Control)[0] != IFR_OPCODE_REF) {
    return FALSE;
  }
  UINTN First = 0;
  const BOOT_OPTION *Option = BootOptionOfEntry(Row->Position, &First);
  return Option == NULL || (Option->Attributes & LOAD_OPTION_HIDDEN) != 0 ||
         IsBootEntryDisabled(Row->Position, TRUE, FALSE);
}

// An order row's place (its position in the cached list) holding an
// option the lists do not show.
BOOLEAN HoldsHiddenOption(const SPECIAL_ROW *Row) {
  const CONTROL_RECORD *Control = Row->Control;
  BOOLEAN Boot = Control->VariableIndex == ENGINE_VARIABLE_BOOT_ORDER;
  if (OpcodeOf(Control)[0] != IFR_OPCODE_ONE_OF || (!Boot && Control->VariableIndex != ENGINE_VARIABLE_DRIVER_ORDER)) {
    return FALSE;
  }
  UINT16 Number = 0;
  // The order is an array of 16-bit option numbers, so position 2 is read at byte 4. If the read
  // fails, or the number belongs to no known option, the row is not treated as hidden.
  if (EFI_ERROR(GetVariableValue(Control->VariableIndex, sizeof(UINT16) * Row->Position, sizeof(Number), &Number,
                                 FALSE))) {
    return FALSE;
  }
  const BOOT_OPTION *Option = Boot ? FindBootOption(Number) : FindDriverOption(Number);
  return Option != NULL && (Option->Attributes & LOAD_OPTION_HIDDEN) != 0;
}

UINT32 FindVariableNamed(const CHAR16 *Name) {
  for (UINT32 Index = 0; Index < GetVariableCount(); Index++) {
    const VARIABLE_RECORD *Record = GetVariableRecord(Index);
    if (Record != NULL && StrnCmp(Record->Name, Name, VARIABLE_NAME_CHARS) == 0) {
      return Index;
    }
  }
  // Index 0 is a valid result, so a missing name is reported as MAX_UINT32.
  return MAX_UINT32;
}

BOOLEAN IsNumericConversion(CHAR16 Char) { return Char == u'd' || Char == u'u' || Char == u'x' || Char == u'X'; }

}  // namespace

// Puts Number in place of the first numeric conversion and copies the rest as it stands: "Boot
// %02d" with 7 becomes "Boot 07". The result is a new pool string for the caller to free, or NULL
// without a format or memory.
CHAR16 *FormatRowPrompt(const CHAR16 *Format, UINTN Number) {
  if (Format == NULL) {
    return NULL;
  }
  UINTN Length = StrLen(Format);
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool((Length + kNumberChars + 1) * sizeof(CHAR16)));
  if (Out == NULL) {
    return NULL;
  }
  UINTN At = 0;
  BOOLEAN Used = FALSE;
  for (UINTN Index = 0; Index < Length;) {
    // Once the number is placed, later percent signs are plain text, so a second conversion never
    // asks for an argument that was not passed.
    if (Format[Index] != u'%' || Used) {
      Out[At++] = Format[Index++];
      continue;
    }
    // Both signs are kept, and stepping over the pair stops the second one from being taken as the
    // start of a conversion.
    if (Index + 1 < Length && Format[Index + 1] == u'%') {
      Out[At++] = Format[Index++];
      Out[At++] = Format[Index++];
      continue;
    }
    // '%', flags '0' or '-', width digits, an optional 'l', then d, u, x, X.
    UINTN End = Index + 1;
    while (End < Length && (Format[End] == u'0' || Format[End] == u'-')) {
      End++;
    }
    while (End < Length && Format[End] >= u'0' && Format[End] <= u'9') {
      End++;
    }
    if (End < Length && Format[End] == u'l') {
      End++;
    }
    // Anything that is not a short numeric conversion is copied literally, starting with its
    // percent sign. The length test also keeps the rewritten form and its terminator within Spec.
    if (End >= Length || !IsNumericConversion(Format[End]) || End + 1 - Index >= kSpecChars) {
      Out[At++] = Format[Index++];
      continue;
    }
    CHAR16 Spec[kSpecChars + 1];
    UINTN SpecLength = 0;
    // An 'l' in the format is dropped and one is put back before the conversion letter, so "%02d"
    // becomes "%02ld" and "%ld" stays as it is.
    for (UINTN Copy = Index; Copy <= End; Copy++) {
      if (Format[Copy] != u'l') {
        Spec[SpecLength++] = Format[Copy];
      }
    }
    // Always as a 64-bit number.
    Spec[SpecLength] = Spec[SpecLength - 1];
    Spec[SpecLength - 1] = u'l';
    Spec[SpecLength + 1] = 0;
    At += SPrint(Out + At, kNumberChars + 1, Spec, static_cast<UINT64>(Number));
    Used = TRUE;
    Index = End + 1;
  }
  Out[At] = 0;
  return Out;
}

// Fills Rows from the front and returns how many were made, at most Room. The caller releases each
// of them with FreeSpecialRow.
UINTN ExpandSpecialControl(CONTROL_RECORD *Template, SPECIAL_CONTROL_RECORD *Record, SPECIAL_ROW *Rows,
                           UINTN Room) {
  if (Template == NULL || Record == NULL || Rows == NULL) {
    return 0;
  }
  EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Template->HiiHandle));
  // The driver is notified before the condition and the count are read; later, its answer could no
  // longer affect them.
  if ((Record->Flags & SPECIAL_FLAG_NOTIFY_FIRST) != 0) {
    NotifyQuestionChanged(Handle, SPECIAL_NOTIFY_QUESTION_ID, 0);
  }
  UINT32 Tested = 0;
  if (FindSpecialControlCondition(Template, &Tested) == NULL) {
    return 0;
  }
  const VARIABLE_RECORD *Variable = GetVariableRecord(Tested);
  UINT16 RowCount = 0;
  // This variable holds language codes, not a count, so it gives a single row. For other variables
  // the first 16 bits are the count, and a failed read gives no rows.
  if (Variable != NULL && StrnCmp(Variable->Name, kLanguageCodesName, VARIABLE_NAME_CHARS) == 0) {
    RowCount = 1;
  } else if (EFI_ERROR(GetVariableValue(Tested, 0, sizeof(RowCount), &RowCount, FALSE))) {
    RowCount = 0;
  }
  UINTN Made = 0;
  UINT16 Hidden = 0;
  // Position counts entries and Made counts filled slots. A dropped entry leaves Made as it was,
  // so its slot is reused and the result has no gaps.
  for (UINT16 Position = 0; Position < RowCount && Made < Room; Position++) {
    SPECIAL_ROW *Row = &Rows[Made];
    if (!NewRow(Template, Record, Position, Row)) {
      continue;
    }
    if (HoldsHiddenOption(Row)) {
      Hidden++;
      FreeSpecialRow(Row);
      continue;
    }
    // The row's own condition, before a language list moves the row to
    // the engine's package.
    if (GetControlCondition(Row->Control) == CONTROL_CONDITION_SUPPRESSED || IsPassedOver(Row)) {
      FreeSpecialRow(Row);
      continue;
    }
    // Entries holding hidden options close the numbering up, while suppressed or passed-over ones
    // leave a gap. If position 1 is hidden, position 2 is number 2; if it is suppressed, position
    // 2 is number 3.
    Row->Number = static_cast<UINT16>(Position - Hidden + 1);
    BuildRowOptions(Row);
    Made++;
  }
  gValueWritten = FALSE;
  return Made;
}

// Also used on rows that are only partly built. A control that is not a copy belongs to someone
// else and is merely let go.
VOID FreeSpecialRow(SPECIAL_ROW *Row) {
  if (Row == NULL) {
    return;
  }
  for (VOID *&Buffer : Row->Buffers) {
    FreeControlOpcodes(Buffer);
    Buffer = NULL;
  }
  if (Row->IsCopy) {
    FreePool(Row->Control);
  }
  Row->Control = NULL;
  Row->IsCopy = FALSE;
}

// Only link rows have a text of their own here; NULL stands for other opcodes, other kinds and
// entries without a name.
CHAR16 *GetSpecialRowText(const SPECIAL_ROW *Row) {
  if (Row == NULL || OpcodeOf(Row->Control)[0] != IFR_OPCODE_REF) {
    return NULL;
  }
  switch (Row->Kind) {
    case SPECIAL_KIND_BOOT_OPTIONS: {
      const CHAR16 *Name = GetBootEntryName(Row->Position, TRUE);
      // The name is duplicated so that the returned string is separate from the boot entry's; five
      // characters take 12 bytes with the terminator.
      return Name != NULL ? static_cast<CHAR16 *>(AllocateCopyPool((StrLen(Name) + 1) * sizeof(CHAR16), Name))
                          : NULL;
    }
    case SPECIAL_KIND_DRIVE_SECURITY: {
      EFI_STRING_ID Port = UpdateIdeSecDev(Row->Position);
      return Port != 0 ? GetHiiString(gDriverHiiHandle, Port, NULL) : NULL;
    }
    case SPECIAL_KIND_DRIVER_HEALTH_DRIVER:
      return GetDriverHealthDriverText(Row->Position);
    case SPECIAL_KIND_DRIVER_HEALTH_ENTRY:
      return GetDriverHealthControllerText(GetDriverHealthEntry(Row->Position));
    default:
      return NULL;
  }
}

VOID ActivateSpecialRow(SPECIAL_ROW *Row, UINT16 *Destination) {
  *Destination = kNoDestination;
  CONTROL_RECORD *Control = Row->Control;
  // Only a record that asks to act by kind acts here; file boots belong
  // to the graphical front end.
  if ((Row->Flags & SPECIAL_FLAG_ACT_BY_KIND) == 0) {
    return;
  }
  EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle));
  switch (Row->Kind) {
    case SPECIAL_KIND_BOOT_OPTIONS:
      // While SendFormHandles is set, activating the row starts no boot.
      if (gSetupTables.SendFormHandles == NULL) {
        BootEntryAtPosition(Row->Position, TRUE);
      }
      return;
    case SPECIAL_KIND_NOTIFY_DRIVER:
      NotifyQuestionChanged(Handle, Control->QuestionId, Row->Position);
      return;
    case SPECIAL_KIND_LEGACY_GROUP: {
      // The group's page has one priority row per device.
      SelectLegacyGroup(Row->Position);
      const BOOT_OPTION *Group = GetCurrentLegacyGroup();
      UINT16 Devices = Group != NULL ? Group->LegacyDeviceCount : 0;
      // The group has to be selected before its device count is taken, and the count stored before
      // the destination page is opened. Without a current group the count is 0.
      SetVariableValue(ENGINE_VARIABLE_LEGACY_GROUP, 0, sizeof(Devices), &Devices);
      *Destination = Control->DestinationPageId;
      return;
    }
    case SPECIAL_KIND_DRIVE_SECURITY: {
      UINT8 Record[DRIVE_SECURITY_RECORD_SIZE];
      ZeroMem(Record, sizeof(Record));
      ReadDriveSecurityStatus(Record, Row->Position);
      RefreshDriveSecurityVariable();
      *Destination = Control->DestinationPageId;
      return;
    }
    case SPECIAL_KIND_DRIVER_HEALTH_DRIVER: {
      // The count is updated for this driver first and the cached variable reloaded after it; in
      // the other order the cache would keep the previous driver's count.
      UpdateDriverHealthControllerCount(Row->Position);
      UINT32 Count = FindVariableNamed(DRIVER_HEALTH_COUNT_NAME);
      if (Count != MAX_UINT32) {
        ReloadVariable(Count);
      }
      *Destination = Control->DestinationPageId;
      return;
    }
    case SPECIAL_KIND_DRIVER_HEALTH_ENTRY: {
      // Processing the entry may set another destination in the row's control. Only a changed
      // value is passed on; otherwise the caller keeps kNoDestination.
      UINT16 Before = Control->DestinationPageId;
      ProcessDriverHealthEntry(Control, Row->Position);
      if (Control->DestinationPageId != Before) {
        *Destination = Control->DestinationPageId;
      }
      return;
    }
    default:
      return;
  }
}
