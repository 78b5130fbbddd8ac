/*
 * Answers questions about a form control from the raw bytes of its IFR opcode and of the
 * conditions around it, and keeps its cached value in step with storage. A control record supplies
 * two addresses, the question opcode and its first condition, and the code reads both in place,
 * checking an opcode's length before it takes a field. Option lists and option widths come from
 * one shared walk that leaves out suppressed options. The condition functions build on one
 * another: a comparison is found, its question is resolved to a variable, and that variable's GUID
 * selects a special control record. RefreshControlValue joins width, offset and options to compare
 * stored bytes with gCurrentValues.
 */
#include "engine/forms/ifr/QuestionHelpers.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/forms/ConfigStrings.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/HiiConfigAccess.h"

namespace {

// Field ends inside the opcodes.
constexpr UINTN kQuestionHeaderEnd = 13;
constexpr UINTN kStatementHelpEnd = 6;
constexpr UINTN kStatementPromptEnd = 4;
constexpr UINTN kFormTitleEnd = 6;
// An end is the offset just past a field, so it is also the shortest opcode length that holds it:
// after the 2-byte header and a 16-byte GUID, the 16-bit title starts at 18 and ends at 20.
constexpr UINTN kFormSetTitleOffset = 18;
constexpr UINTN kFormSetTitleEnd = 20;
constexpr UINTN kPasswordMinEnd = 15;
constexpr UINTN kPasswordMaxEnd = 17;
constexpr UINTN kStringMinEnd = 14;
constexpr UINTN kStringMaxEnd = 15;
constexpr UINTN kVarStoreInfoEnd = 12;
// An ACTION with a configuration string is the 13-byte question header plus a 16-bit string id, 15
// bytes in total.
constexpr UINTN kActionLength = 15;
constexpr UINTN kActionConfigOffset = 13;
constexpr UINTN kOptionTypeOffset = 5;
constexpr UINTN kOptionValueOffset = 6;
constexpr UINTN kEqIdValEnd = 6;
// The list's values follow a 16-bit question id at 2 and a 16-bit count at 4, so the first value
// takes bytes 6 and 7.
constexpr UINTN kEqIdValListFirstEnd = 8;
constexpr UINTN kGuidOpEnd = 18;
// Bits 4 and 5 of the flags byte of DATE and TIME, which select where the value is stored.
constexpr UINT8 kDateStorageMask = 0x30;

// The password question list: questions whose text is stored encoded.
struct PASSWORD_QUESTION {
  EFI_GUID FormsetGuid;
  UINT32 QuestionId;
  // An entry with 0 here marks its question as not encoded, even when its variable would otherwise
  // make it so (see IsPasswordEncoded).
  UINT8 Encode;
};
const PASSWORD_QUESTION kPasswordQuestions[] = {{{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 0, 0}};

// Records hold addresses as integers. A missing control and a zero address both give NULL, so
// callers need a single check.
const UINT8 *OpcodeOf(const CONTROL_RECORD *Control) {
  return Control != NULL ? reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode)) : NULL;
}

const UINT8 *ConditionOf(const CONTROL_RECORD *Control) {
  return Control != NULL ? reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition)) : NULL;
}

// IFR fields are packed, hence the unaligned reads. Results are zero-extended: an 8-bit 0xFF comes
// back as 255. A size other than 1, 2 or 4 reads eight bytes, so the caller must have checked that
// many.
UINT64 ReadSized(const UINT8 *Field, UINTN Size) {
  switch (Size) {
    case 1:
      return Field[0];
    case 2:
      return ReadUnaligned16(Field);
    case 4:
      return ReadUnaligned32(Field);
    default:
      return ReadUnaligned64(Field);
  }
}

// NUMERIC: field k (0 minimum, 1 maximum, 2 step) of the size its flags
// give; 0 when the opcode is too short for it.
UINT64 NumericField(const UINT8 *Opcode, UINTN Field) {
  if (!IfrOpcodeHas(Opcode, IFR_QUESTION_DATA + 1)) {
    return 0;
  }
  // The flags hold the size as a power of two. Code 2 gives 4-byte fields, so the maximum lies 4
  // bytes and the step 8 bytes after the minimum.
  UINTN Size = static_cast<UINTN>(1) << (Opcode[IFR_QUESTION_DATA] & IFR_NUMERIC_SIZE_MASK);
  UINTN Offset = IFR_QUESTION_DATA + 1 + Field * Size;
  return IfrOpcodeHas(Opcode, Offset + Size) ? ReadSized(Opcode + Offset, Size) : 0;
}

// Guards reads of the common question fields such as flags and question id. The length matters
// because some opcodes accepted as questions can be shorter than the 13-byte header.
BOOLEAN IsQuestionWithHeader(const UINT8 *Opcode) {
  return IfrIsQuestionOpcode(Opcode) && IfrOpcodeHas(Opcode, kQuestionHeaderEnd);
}

// The option's value by its type: 1 16-bit, 2 32-bit, 3 64-bit, else 8-bit.
UINTN OptionValueSize(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      return 1;
  }
}

// Walks a question's scope for its visible options. Visit returns FALSE
// to stop.
template <typename VISIT>
VOID WalkVisibleOptions(const CONTROL_RECORD *Control, VISIT Visit) {
  // The walk starts on the question opcode itself. Its scope bit raises Depth to 1, and its
  // matching END brings Depth back to 0 and stops the loop. A question that opens no scope has no
  // options to visit.
  IFR_CURSOR Cursor;
  const UINT8 *Question = OpcodeOf(Control);
  if (!IfrCursorAt(&Cursor, Question) || !IfrCursorScope(&Cursor)) {
    return;
  }
  UINTN Depth = 0;
  // The outermost SUPPRESS_IF around the current position, or NULL. Scopes opened inside it,
  // further SUPPRESS_IFs included, only raise SuppressDepth, so it is dropped at its own END and
  // not at an inner one.
  const UINT8 *SuppressIf = NULL;
  UINTN SuppressDepth = 0;
  do {
    const UINT8 *Opcode = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    // A zero length would leave the cursor in place forever, so malformed IFR ends the walk;
    // options already visited stand.
    if (Length == 0) {
      return;
    }
    BOOLEAN Opens = (Opcode[1] & EFI_IFR_SCOPE_BIT) != 0;
    // The length is tested twice because the type byte must be readable before it can tell the
    // value's size. A 64-bit option needs 6 + 8 = 14 bytes; a shorter one is passed over.
    if (Opcode[0] == EFI_IFR_ONE_OF_OPTION_OP && Length >= kOptionValueOffset + 1) {
      UINTN Size = OptionValueSize(Opcode[kOptionTypeOffset]);
      if (Length >= kOptionValueOffset + Size &&
          (SuppressIf == NULL || IsOptionSuppressed(Control, SuppressIf, Opcode) != CONTROL_CONDITION_SUPPRESSED) &&
          !Visit(Opcode, Size)) {
        return;
      }
    }
    // Depth changes after the option test, so a SUPPRESS_IF applies from the opcode after it.
    if (Opens) {
      Depth++;
      if (SuppressIf != NULL) {
        SuppressDepth++;
      } else if (Opcode[0] == EFI_IFR_SUPPRESS_IF_OP) {
        SuppressIf = Opcode;
        SuppressDepth = 1;
      }
    } else if (Opcode[0] == EFI_IFR_END_OP) {
      Depth--;
      if (SuppressIf != NULL && --SuppressDepth == 0) {
        SuppressIf = NULL;
      }
    }
    Cursor.Position += Length;
  } while (Depth > 0);
}

BOOLEAN GrowLists(EFI_STRING_ID **Ids, UINT64 **Values, UINTN *Capacity) {
  UINTN Grown = *Capacity + OPTION_LIST_GROWTH;
  auto *NewIds = static_cast<EFI_STRING_ID *>(
      ReallocatePoolZeroed(*Ids, *Capacity * sizeof(EFI_STRING_ID), Grown * sizeof(EFI_STRING_ID)));
  if (NewIds == NULL) {
    return FALSE;
  }
  *Ids = NewIds;
  auto *NewValues =
      static_cast<UINT64 *>(ReallocatePoolZeroed(*Values, *Capacity * sizeof(UINT64), Grown * sizeof(UINT64)));
  // The id array may already have been replaced, but Capacity still has the old count, which both
  // arrays can hold. The entries collected so far therefore stay usable.
  if (NewValues == NULL) {
    return FALSE;
  }
  *Values = NewValues;
  *Capacity = Grown;
  return TRUE;
}

// The variable index of the first control with the question id: on the
// control's page, then on the other pages of its HII handle.
UINT32 VariableIndexOfQuestion(const CONTROL_RECORD *Control, UINT16 QuestionId) {
  // Round 0 looks at the control's own page alone and round 1 at the other pages of the handle, so
  // a question present on several pages resolves to the local control first. The result is 0 when
  // no control matches.
  const PAGE_RECORD *Own = GetPageRecord(Control->PageId);
  for (UINT32 Round = 0; Round < 2; Round++) {
    for (UINT32 PageIndex = 0; PageIndex < GetPageCount(); PageIndex++) {
      const PAGE_RECORD *Page = GetPageRecord(PageIndex);
      BOOLEAN IsOwn = Page == Own;
      if (Page == NULL || (Round == 0) != IsOwn || (Round == 1 && Page->HiiHandle != Control->HiiHandle)) {
        continue;
      }
      for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
        const CONTROL_RECORD *Other = GetPageControl(Page, Position);
        if (Other != NULL && Other->Opcode != 0 && Other->QuestionId == QuestionId) {
          return Other->VariableIndex;
        }
      }
    }
  }
  return 0;
}

// The first EQ_ID_VAL or EQ_ID_VAL_LIST of the SUPPRESS_IF or GRAY_OUT_IF
// at Condition, before the condition's scope closes.
const UINT8 *FirstComparison(const UINT8 *Condition) {
  if (Condition == NULL || IfrOpcodeLength(Condition) < 2 ||
      (Condition[0] != EFI_IFR_SUPPRESS_IF_OP && Condition[0] != EFI_IFR_GRAY_OUT_IF_OP)) {
    return NULL;
  }
  const UINT8 *Found = NULL;
  // The visitor returns FALSE to end the walk, which keeps the first match. The comparison may sit
  // behind other operators, unlike in GetConditionVariableIndex, which accepts it just at the
  // start of the expression.
  IfrWalkScope(Condition, [&](const UINT8 *Opcode, UINTN Length) {
    if ((Opcode[0] == EFI_IFR_EQ_ID_VAL_OP && Length >= kEqIdValEnd) ||
        (Opcode[0] == EFI_IFR_EQ_ID_VAL_LIST_OP && Length >= kEqIdValListFirstEnd)) {
      Found = Opcode;
    }
    return Found == NULL;
  });
  return Found;
}

// The result points into the formset table, whose offsets count bytes from the table's start. It
// is NULL when the page's formset index is out of range.
const FORMSET_ID_RECORD *FormsetOfPage(const PAGE_RECORD *Page) {
  const ENGINE_TABLE *Formsets = gSetupTables.FormsetTable;
  if (Page == NULL || Formsets == NULL || Page->FormsetIndex >= Formsets->Count) {
    return NULL;
  }
  return reinterpret_cast<const FORMSET_ID_RECORD *>(reinterpret_cast<const UINT8 *>(Formsets) +
                                                      Formsets->Offsets[Page->FormsetIndex]);
}

}  // namespace

// NULL gives FALSE, and several readers here rely on that instead of testing the pointer
// themselves.
BOOLEAN IfrIsQuestionOpcode(const UINT8 *Opcode) {
  if (Opcode == NULL) {
    return FALSE;
  }
  switch (Opcode[0]) {
    case IFR_OPCODE_ONE_OF:
    case IFR_OPCODE_CHECKBOX:
    case IFR_OPCODE_NUMERIC:
    case IFR_OPCODE_PASSWORD:
    case IFR_OPCODE_ACTION:
    case IFR_OPCODE_RESET_BUTTON:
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

// TEXT is accepted besides the questions because it starts with the same prompt and help fields.
// IfrGetPromptToken does not accept it and returns 0 for a TEXT.
EFI_STRING_ID IfrGetHelpToken(const UINT8 *Opcode) {
  if ((Opcode == NULL || (Opcode[0] != EFI_IFR_TEXT_OP && !IfrIsQuestionOpcode(Opcode))) ||
      !IfrOpcodeHas(Opcode, kStatementHelpEnd)) {
    return 0;
  }
  return ReadUnaligned16(Opcode + IFR_STATEMENT_HELP);
}

EFI_STRING_ID IfrGetPromptToken(const UINT8 *Opcode) {
  if (!IfrIsQuestionOpcode(Opcode) || !IfrOpcodeHas(Opcode, kStatementPromptEnd)) {
    return 0;
  }
  return ReadUnaligned16(Opcode + IFR_STATEMENT_PROMPT);
}

// The title's place depends on the opcode: a FORM has it after its 16-bit form id, a SUBTITLE in
// the prompt field, and a FORM_SET after its GUID.
EFI_STRING_ID IfrGetTitleToken(const UINT8 *Opcode) {
  if (Opcode == NULL) {
    return 0;
  }
  switch (Opcode[0]) {
    case EFI_IFR_FORM_OP:
      return IfrOpcodeHas(Opcode, kFormTitleEnd) ? ReadUnaligned16(Opcode + 4) : 0;
    case EFI_IFR_SUBTITLE_OP:
      return IfrOpcodeHas(Opcode, kStatementPromptEnd) ? ReadUnaligned16(Opcode + IFR_STATEMENT_PROMPT) : 0;
    case EFI_IFR_FORM_SET_OP:
      return IfrOpcodeHas(Opcode, kFormSetTitleEnd) ? ReadUnaligned16(Opcode + kFormSetTitleOffset) : 0;
    default:
      return 0;
  }
}

// PASSWORD stores its limits as two 16-bit fields and STRING as two single bytes, both counting
// characters. Other opcodes without limits give 0, which looks the same as a real minimum of 0.
UINT64 IfrGetMinimum(const UINT8 *Opcode) {
  if (Opcode == NULL) {
    return 0;
  }
  switch (Opcode[0]) {
    case IFR_OPCODE_NUMERIC:
      return NumericField(Opcode, 0);
    case IFR_OPCODE_PASSWORD:
      return IfrOpcodeHas(Opcode, kPasswordMinEnd) ? ReadUnaligned16(Opcode + IFR_QUESTION_DATA) : 0;
    case IFR_OPCODE_STRING:
      return IfrOpcodeHas(Opcode, kStringMinEnd) ? Opcode[IFR_QUESTION_DATA] : 0;
    default:
      return 0;
  }
}

UINT64 IfrGetMaximum(const UINT8 *Opcode) {
  if (Opcode == NULL) {
    return 0;
  }
  switch (Opcode[0]) {
    case IFR_OPCODE_NUMERIC:
      return NumericField(Opcode, 1);
    case IFR_OPCODE_PASSWORD:
      return IfrOpcodeHas(Opcode, kPasswordMaxEnd) ? ReadUnaligned16(Opcode + IFR_QUESTION_DATA + 2) : 0;
    case IFR_OPCODE_STRING:
      return IfrOpcodeHas(Opcode, kStringMaxEnd) ? Opcode[IFR_QUESTION_DATA + 1] : 0;
    default:
      return 0;
  }
}

UINT64 IfrGetStep(const UINT8 *Opcode) {
  return Opcode != NULL && Opcode[0] == IFR_OPCODE_NUMERIC ? NumericField(Opcode, 2) : 0;
}

// Storage size in bytes. Text takes two bytes per character of its maximum length, so a STRING
// with maximum 20 is 40 bytes wide. An ORDERED_LIST gives 0 because its size depends on its
// options; GetControlStorageWidth works that out.
UINTN IfrGetWidth(const UINT8 *Opcode) {
  if (Opcode == NULL) {
    return 0;
  }
  switch (Opcode[0]) {
    case IFR_OPCODE_ONE_OF:
    case IFR_OPCODE_NUMERIC:
      return IfrOpcodeHas(Opcode, IFR_QUESTION_DATA + 1)
                 ? static_cast<UINTN>(1) << (Opcode[IFR_QUESTION_DATA] & IFR_NUMERIC_SIZE_MASK)
                 : 0;
    case IFR_OPCODE_CHECKBOX:
      return 1;
    case IFR_OPCODE_PASSWORD:
    case IFR_OPCODE_STRING:
      return 2 * static_cast<UINTN>(IfrGetMaximum(Opcode));
    case IFR_OPCODE_DATE:
      return sizeof(EFI_HII_DATE);
    case IFR_OPCODE_TIME:
      return sizeof(EFI_HII_TIME);
    default:
      return 0;
  }
}

// RESET_BUTTON passes the question test but has no variable store fields, so it is excluded by
// name. A result of 0 can mean a real offset of 0 as well as no offset.
UINT16 IfrGetVarOffset(const UINT8 *Opcode, UINT64 HiiHandle) {
  if (!IfrIsQuestionOpcode(Opcode) || !IfrOpcodeHas(Opcode, kVarStoreInfoEnd) ||
      Opcode[0] == IFR_OPCODE_RESET_BUTTON) {
    return 0;
  }
  UINT16 VarStoreId = ReadUnaligned16(Opcode + IFR_QUESTION_VARSTORE_ID);
  // Store ids are matched together with the HII handle, because different packages may use the
  // same id for different stores.
  for (UINT32 Index = 0; Index < GetVariableCount(); Index++) {
    const VARIABLE_RECORD *Record = GetVariableRecord(Index);
    // A name/value question names its value by string id, not by offset.
    if (Record != NULL && (Record->Kind & VARIABLE_KIND_NAME_VALUE) != 0 && Record->HiiHandle == HiiHandle &&
        Record->VarStoreId == VarStoreId) {
      return 0;
    }
  }
  return ReadUnaligned16(Opcode + IFR_QUESTION_VARSTORE_INFO);
}

// The caller owns both arrays and frees them. On entry they must be NULL or pool memory, since old
// contents are freed first. HasCallback and QuestionId are written just for a question with the
// callback flag, and not for a CHECKBOX, so the caller must give them starting values.
EFI_STATUS IfrGetOptionList(const CONTROL_RECORD *Control, EFI_HII_HANDLE *Handle, EFI_STRING_ID **Ids,
                            UINT64 **Values, UINTN *Count, BOOLEAN *HasCallback, UINT16 *QuestionId) {
  FreeAndClear(Ids);
  FreeAndClear(Values);
  *Count = 0;
  const UINT8 *Opcode = OpcodeOf(Control);
  if (!IsQuestionWithHeader(Opcode)) {
    return EFI_INVALID_PARAMETER;
  }
  // A CHECKBOX has no option opcodes, so a list of two is made up: 0 for disabled and 1 for
  // enabled. The strings belong to the driver's own package, which is why Handle differs from the
  // control's.
  if (Opcode[0] == IFR_OPCODE_CHECKBOX) {
    *Ids = static_cast<EFI_STRING_ID *>(AllocateZeroPool(2 * sizeof(EFI_STRING_ID)));
    *Values = static_cast<UINT64 *>(AllocateZeroPool(2 * sizeof(UINT64)));
    if (*Ids == NULL || *Values == NULL) {
      FreeAndClear(Ids);
      FreeAndClear(Values);
      return EFI_OUT_OF_RESOURCES;
    }
    (*Ids)[0] = CHECKBOX_DISABLED_STRING;
    (*Values)[0] = 0;
    (*Ids)[1] = CHECKBOX_ENABLED_STRING;
    (*Values)[1] = 1;
    *Count = 2;
    *Handle = gDriverHiiHandle;
    return EFI_SUCCESS;
  }
  *Handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle));
  if ((Opcode[IFR_QUESTION_FLAGS] & EFI_IFR_FLAG_CALLBACK) != 0) {
    *HasCallback = TRUE;
    *QuestionId = ReadUnaligned16(Opcode + IFR_QUESTION_ID);
  }
  *Ids = static_cast<EFI_STRING_ID *>(AllocateZeroPool(OPTION_LIST_GROWTH * sizeof(EFI_STRING_ID)));
  if (*Ids == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Values = static_cast<UINT64 *>(AllocateZeroPool(OPTION_LIST_GROWTH * sizeof(UINT64)));
  if (*Values == NULL) {
    FreeAndClear(Ids);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Capacity = OPTION_LIST_GROWTH;
  IfrCollectOptions(Control, Ids, Values, Count, &Capacity);
  return EFI_SUCCESS;
}

// Appends after the first *Count entries, so Count and Capacity must describe the arrays on entry.
// The pointers may change when the lists grow.
VOID IfrCollectOptions(const CONTROL_RECORD *Control, EFI_STRING_ID **Ids, UINT64 **Values, UINTN *Count,
                       UINTN *Capacity) {
  WalkVisibleOptions(Control, [&](const UINT8 *Option, UINTN Size) -> BOOLEAN {
    // If growth fails, the walk stops and the list keeps the options gathered until then.
    if (*Count == *Capacity && !GrowLists(Ids, Values, Capacity)) {
      return FALSE;
    }
    (*Ids)[*Count] = ReadUnaligned16(Option + 2);
    (*Values)[*Count] = ReadSized(Option + kOptionValueOffset, Size);
    (*Count)++;
    return TRUE;
  });
}

// The first visible option stands for the whole question. SizeCode is 1, 2 or 3 for 16, 32 or 64
// bits and 0 for one-byte values; type 2, for example, gives code 2 and width 4. With no visible
// option neither output is touched, so callers preset them.
BOOLEAN IfrGetOptionWidth(const CONTROL_RECORD *Control, UINT8 *SizeCode, UINTN *Width) {
  BOOLEAN Found = FALSE;
  WalkVisibleOptions(Control, [&](const UINT8 *Option, UINTN Size) -> BOOLEAN {
    UINT8 Type = Option[kOptionTypeOffset];
    *SizeCode = Type >= EFI_IFR_TYPE_NUM_SIZE_16 && Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? Type : 0;
    *Width = Size;
    Found = TRUE;
    return FALSE;
  });
  return Found;
}

// Finds the value that the SUPPRESS_IF met last before Target compares with. The search starts at
// SuppressIf, which may enclose further ones.
UINT16 IfrGetSuppressIfValue(const UINT8 *SuppressIf, const UINT8 *Target) {
  IFR_CURSOR Cursor;
  if (SuppressIf == NULL || SuppressIf[0] != EFI_IFR_SUPPRESS_IF_OP || !IfrCursorAt(&Cursor, SuppressIf)) {
    return NO_SUPPRESS_IF_VALUE;
  }
  const UINT8 *Remembered = NULL;
  UINTN Depth = 0;
  // Depth returning to 0 means the starting scope closed before Target was reached, so Target is
  // not inside it. When Target is SuppressIf itself, nothing has been remembered and there is no
  // value.
  while (Cursor.Position != Target) {
    const UINT8 *Opcode = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    if (Length == 0) {
      return NO_SUPPRESS_IF_VALUE;
    }
    if (Opcode[0] == EFI_IFR_SUPPRESS_IF_OP) {
      Remembered = Opcode;
    }
    if ((Opcode[1] & EFI_IFR_SCOPE_BIT) != 0) {
      Depth++;
    } else if (Opcode[0] == EFI_IFR_END_OP && Depth > 0 && --Depth == 0) {
      return NO_SUPPRESS_IF_VALUE;
    }
    Cursor.Position += Length;
  }
  if (Remembered == NULL) {
    return NO_SUPPRESS_IF_VALUE;
  }
  UINT16 Value = NO_SUPPRESS_IF_VALUE;
  // The first EQ_ID_VAL settles the result, even when it is too short to hold a value; later ones
  // are not consulted.
  IfrWalkScope(Remembered, [&Value](const UINT8 *Opcode, UINTN Length) {
    if (Opcode[0] != EFI_IFR_EQ_ID_VAL_OP) {
      return TRUE;
    }
    if (Length >= kEqIdValEnd) {
      Value = ReadUnaligned16(Opcode + 4);
    }
    return FALSE;
  });
  return Value;
}

// Width is an input for BUFFER and REF, which have no fixed size, and an output for all types.
// Destination must have room for the size the type implies, up to 8 bytes for OTHER.
VOID IfrGetTypedValue(UINT8 Type, const UINT8 *Source, UINTN *Width, UINT8 *Destination, const UINT8 *Opcode) {
  UINTN Copy = 0;
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      Copy = 1;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
      Copy = 2;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE:
      Copy = 4;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      Copy = 8;
      break;
    case EFI_IFR_TYPE_TIME:
      Copy = 3;
      break;
    case EFI_IFR_TYPE_BUFFER:
    case EFI_IFR_TYPE_REF:
      Copy = *Width;
      break;
    case EFI_IFR_TYPE_OTHER: {
      // A DEFAULT holding a VALUE whose expression is one literal.
      *Width = 0;
      IFR_CURSOR Cursor;
      // Steps down through the nesting: DEFAULT opens a scope, the next opcode must be a VALUE
      // that opens another, and the cursor then rests on the first opcode of the expression. Width
      // is already 0, so any mismatch reports no value.
      if (!IfrCursorAt(&Cursor, Opcode) || Opcode[0] != EFI_IFR_DEFAULT_OP || !IfrCursorScope(&Cursor) ||
          !IfrCursorNext(&Cursor) || IfrCursorLength(&Cursor) == 0 || Cursor.Position[0] != EFI_IFR_VALUE_OP ||
          !IfrCursorScope(&Cursor) || !IfrCursorNext(&Cursor)) {
        return;
      }
      UINTN Length = IfrCursorLength(&Cursor);
      UINTN Size = 0;
      // The opcode byte is read just when the length is valid; otherwise 0 leads to the default
      // case. A UINT16 literal needs 2 + 2 = 4 bytes, and its value is copied from offset 2. Other
      // opcodes leave Destination unchanged.
      switch (Length != 0 ? Cursor.Position[0] : 0) {
        case EFI_IFR_UINT8_OP:
          Size = 1;
          break;
        case EFI_IFR_UINT16_OP:
          Size = 2;
          break;
        case EFI_IFR_UINT32_OP:
          Size = 4;
          break;
        case EFI_IFR_UINT64_OP:
          Size = 8;
          break;
        default:
          return;
      }
      if (Length < 2 + Size) {
        return;
      }
      CopyMem(Destination, Cursor.Position + 2, Size);
      *Width = Size;
      return;
    }
    default:
      *Width = 0;
      if (Destination != NULL) {
        Destination[0] = 0;
      }
      return;
  }
  // Only bytes inside the opcode are copied; the rest reads as zero.
  UINTN Available = Copy;
  // The limit applies when Source points into Opcode: a TIME with 2 bytes left copies 2 and its
  // third reads as 0. For a Source elsewhere, or without an opcode, the full size is copied, so
  // that memory must hold it.
  if (Opcode != NULL && Source >= Opcode && Source <= Opcode + IfrOpcodeLength(Opcode)) {
    UINTN Inside = static_cast<UINTN>(Opcode + IfrOpcodeLength(Opcode) - Source);
    Available = Inside < Copy ? Inside : Copy;
  }
  ZeroMem(Destination, Copy);
  CopyMem(Destination, Source, Available);
  *Width = Copy;
}

// Recognises a SUPPRESS_IF or GRAY_OUT_IF followed directly by a comparison, or by one NOT and
// then the comparison. Anything else gives 0.
UINT32 GetConditionVariableIndex(const CONTROL_RECORD *Control) {
  const UINT8 *Condition = ConditionOf(Control);
  IFR_CURSOR Cursor;
  if (Condition == NULL || !IfrCursorAt(&Cursor, Condition) ||
      (Condition[0] != EFI_IFR_SUPPRESS_IF_OP && Condition[0] != EFI_IFR_GRAY_OUT_IF_OP) || !IfrCursorNext(&Cursor)) {
    return 0;
  }
  if (IfrCursorLength(&Cursor) != 0 && Cursor.Position[0] == EFI_IFR_NOT_OP && !IfrCursorNext(&Cursor)) {
    return 0;
  }
  // Six bytes cover the question id at offset 2 for both comparison opcodes.
  UINTN Length = IfrCursorLength(&Cursor);
  if (Length < kEqIdValEnd ||
      (Cursor.Position[0] != EFI_IFR_EQ_ID_VAL_OP && Cursor.Position[0] != EFI_IFR_EQ_ID_VAL_LIST_OP)) {
    return 0;
  }
  return VariableIndexOfQuestion(Control, ReadUnaligned16(Cursor.Position + 2));
}

// Looks through the conditions in front of a control for one whose variable has the GUID of a
// special control record. The returned pointer lies in the IFR and Record in the engine's table,
// so neither is freed. VariableIndex may have been written even when the result is NULL.
const UINT8 *FindSpecialControlForCondition(const CONTROL_RECORD *Control, UINT32 *VariableIndex,
                                            SPECIAL_CONTROL_RECORD **Record) {
  if (Control == NULL) {
    return NULL;
  }
  // The search moves the condition pointer forward, and GetConditionVariableIndex reads it from a
  // record, so a copy is advanced and the caller's control stays as it was.
  CONTROL_RECORD Copy = *Control;
  const UINT8 *Question = OpcodeOf(Control);
  const ENGINE_TABLE *Specials = gSetupTables.SpecialControlTable;
  // Each round moves forward through the control's condition list.
  for (;;) {
    const UINT8 *Condition = ConditionOf(&Copy);
    const UINT8 *Comparison = FirstComparison(Condition);
    if (Comparison == NULL) {
      return NULL;
    }
    *VariableIndex = GetConditionVariableIndex(&Copy);
    const VARIABLE_RECORD *Variable = GetVariableRecord(*VariableIndex);
    for (UINT32 Index = 0; Variable != NULL && Specials != NULL && Index < Specials->Count; Index++) {
      auto *Special = reinterpret_cast<SPECIAL_CONTROL_RECORD *>(reinterpret_cast<UINT8 *>(
                                                                     const_cast<ENGINE_TABLE *>(Specials)) +
                                                                 Specials->Offsets[Index]);
      if (CompareGuid(&Special->VarStoreGuid, &Variable->Guid)) {
        *Record = Special;
        return Comparison;
      }
    }
    // A 2-byte SUPPRESS_IF with a 6-byte EQ_ID_VAL has length 8, so the next round starts 8 bytes
    // on, where a nested condition would begin. Reaching the question ends the search, as does an
    // opcode that is neither SUPPRESS_IF nor GRAY_OUT_IF.
    UINTN Length = GetConditionLength(Condition);
    if (Length == 0 || Question == NULL || Condition + Length >= Question) {
      return NULL;
    }
    Copy.Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Condition + Length));
  }
}

// The key is the number that the matching condition compares with.
UINT16 GetSpecialControlKey(const CONTROL_RECORD *Control, SPECIAL_CONTROL_RECORD **Record) {
  UINT32 VariableIndex = 0;
  const UINT8 *Comparison = FindSpecialControlForCondition(Control, &VariableIndex, Record);
  if (Comparison == NULL) {
    return NO_SPECIAL_CONTROL_KEY;
  }
  if (Comparison[0] == EFI_IFR_EQ_ID_VAL_OP) {
    return ReadUnaligned16(Comparison + 4);
  }
  // For a list, offset 4 holds the count and offset 6 the first value, which becomes the key; an
  // empty list has none. FirstComparison has already made sure that 8 bytes are present.
  return ReadUnaligned16(Comparison + 4) != 0 ? ReadUnaligned16(Comparison + 6) : NO_SPECIAL_CONTROL_KEY;
}

// An ACTION without a configuration string, or with an empty one, has nothing to route and counts
// as success, as do other opcodes. Just a missing opcode is unsupported.
EFI_STATUS RouteActionConfigString(const CONTROL_RECORD *Control) {
  const UINT8 *Opcode = OpcodeOf(Control);
  if (Opcode == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (Opcode[0] != IFR_OPCODE_ACTION || IfrOpcodeLength(Opcode) != kActionLength) {
    return EFI_SUCCESS;
  }
  EFI_STRING_ID ConfigId = ReadUnaligned16(Opcode + kActionConfigOffset);
  if (ConfigId == 0 || ConfigId == INVALID_STRING_ID) {
    return EFI_SUCCESS;
  }
  CHAR16 *Text = GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle)), ConfigId, NULL);
  if (Text == NULL || Text[0] == 0) {
    FreePool(Text);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = LocateHiiProtocols();
  if (!EFI_ERROR(Status) && gHiiConfigRouting == NULL) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    // The old flag is put back rather than cleared, so a call made during another callback does
    // not end that callback's state early.
    BOOLEAN WasInProgress = gCallbackInProgress;
    gCallbackInProgress = TRUE;
    // RouteConfig sets Progress to a place inside Text, so it is not freed on its own and must not
    // be used after Text is released.
    EFI_STRING Progress = NULL;
    Status = gHiiConfigRouting->RouteConfig(gHiiConfigRouting, Text, &Progress);
    gCallbackInProgress = WasInProgress;
  }
  FreePool(Text);
  return Status;
}

// The value is passed as a 64-bit number whatever the question's own width. The returned status
// comes from FinishCallbackUpdates once the callback has been made, not from the driver's
// callback.
EFI_STATUS NotifyQuestionChanged(EFI_HII_HANDLE Handle, UINT16 QuestionId, UINT64 Value) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = NULL;
  EFI_STATUS Status = FindConfigAccess(Handle, &Access);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Access->Callback == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_IFR_TYPE_VALUE TypedValue;
  // The union is larger than the number, so it is cleared first to give the driver defined bytes
  // throughout.
  ZeroMem(&TypedValue, sizeof(TypedValue));
  TypedValue.u64 = Value;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  BOOLEAN WasInProgress = gCallbackInProgress;
  gCallbackInProgress = TRUE;
  Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, QuestionId, EFI_IFR_TYPE_NUM_SIZE_64, &TypedValue, &Request);
  gCallbackInProgress = WasInProgress;
  // Runs after the in-progress flag is back to its former state.
  return FinishCallbackUpdates();
}

// An ORDERED_LIST takes its element width times its maximum number of entries: 16-bit options with
// room for 8 need 16 bytes. Without a visible option the element width is unknown and the result
// is 0.
UINTN GetControlStorageWidth(const CONTROL_RECORD *Control) {
  const UINT8 *Opcode = OpcodeOf(Control);
  if (Opcode == NULL) {
    return 0;
  }
  if (Opcode[0] != IFR_OPCODE_ORDERED_LIST) {
    return IfrGetWidth(Opcode);
  }
  UINT8 SizeCode = 0;
  UINTN Element = 0;
  if (!IfrOpcodeHas(Opcode, IFR_QUESTION_DATA + 1) || !IfrGetOptionWidth(Control, &SizeCode, &Element)) {
    return 0;
  }
  return Element * Opcode[IFR_QUESTION_DATA];
}

// Chooses by the control's type, where IfrGetWidth goes by the opcode. For an ORDERED_LIST the
// result is the number of entries, not bytes, so RefreshControlValue computes its own width for
// lists.
UINTN GetControlValueWidth(const CONTROL_RECORD *Control) {
  if (Control == NULL) {
    return 0;
  }
  const UINT8 *Opcode = OpcodeOf(Control);
  switch (Control->ControlType & CONTROL_TYPE_MASK) {
    case CONTROL_TYPE_TEXT:
      return 2;
    case CONTROL_TYPE_DATE:
      return sizeof(EFI_HII_DATE);
    case CONTROL_TYPE_TIME:
      return sizeof(EFI_HII_TIME);
    case CONTROL_TYPE_ONE_OF:
    case CONTROL_TYPE_CHECKBOX:
    case CONTROL_TYPE_NUMERIC:
    case CONTROL_TYPE_PASSWORD:
    case CONTROL_TYPE_STRING:
      return IfrGetWidth(Opcode);
    case CONTROL_TYPE_ORDERED_LIST:
      return Opcode != NULL && Opcode[0] == IFR_OPCODE_ORDERED_LIST && IfrOpcodeHas(Opcode, IFR_QUESTION_DATA + 1)
                 ? Opcode[IFR_QUESTION_DATA]
                 : 0;
    default:
      return 0;
  }
}

// The question list is consulted first and its first match decides. Questions not listed count as
// encoded when they live in the engine's password or drive security variable.
BOOLEAN IsPasswordEncoded(const CONTROL_RECORD *Control) {
  if (Control == NULL) {
    return FALSE;
  }
  const FORMSET_ID_RECORD *Formset = FormsetOfPage(GetPageRecord(Control->PageId));
  for (const PASSWORD_QUESTION &Entry : kPasswordQuestions) {
    if (Formset != NULL && CompareGuid(&Formset->FormsetGuid, &Entry.FormsetGuid) &&
        Entry.QuestionId == Control->QuestionId) {
      return Entry.Encode != 0;
    }
  }
  return Control->VariableIndex == ENGINE_VARIABLE_PASSWORDS || Control->VariableIndex == ENGINE_VARIABLE_DRIVE_SECURITY;
}

// Compares the stored bytes with the current cache and takes over a difference. Success also
// covers the cases where nothing can be read, in which the cached value is left alone.
EFI_STATUS RefreshControlValue(CONTROL_RECORD *Control) {
  const UINT8 *Opcode = OpcodeOf(Control);
  if (Opcode == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINT16 Type = Control->ControlType & CONTROL_TYPE_MASK;
  UINTN Offset = IfrGetVarOffset(Opcode, Control->HiiHandle);
  UINTN ReadWidth = GetControlValueWidth(Control);
  UINTN CompareWidth = IfrGetWidth(Opcode);
  // A list's width comes from its visible options, so four 16-bit options make 8 bytes. If the
  // options cannot be read, Count stays 0 and the zero width ends the refresh below without
  // touching the cache.
  if (Type == CONTROL_TYPE_ORDERED_LIST) {
    UINT8 SizeCode = 0;
    UINTN ElementWidth = 0;
    EFI_HII_HANDLE Handle = NULL;
    EFI_STRING_ID *Ids = NULL;
    UINT64 *Values = NULL;
    UINTN Count = 0;
    BOOLEAN HasCallback = FALSE;
    UINT16 QuestionId = 0;
    IfrGetOptionWidth(Control, &SizeCode, &ElementWidth);
    IfrGetOptionList(Control, &Handle, &Ids, &Values, &Count, &HasCallback, &QuestionId);
    FreePool(Ids);
    FreePool(Values);
    ReadWidth = ElementWidth * Count;
    CompareWidth = ReadWidth;
  }
  // Stored will hold ReadWidth bytes while the comparison covers CompareWidth, so a smaller read
  // would let the comparison run past the buffer. The two can differ because one follows the
  // control type and the other the opcode.
  if (ReadWidth < CompareWidth) {
    return EFI_UNSUPPORTED;
  }
  // A DATE or TIME with another storage kind does not keep its value in a variable, so there is
  // nothing to compare.
  if ((Type == CONTROL_TYPE_DATE || Type == CONTROL_TYPE_TIME) && IfrOpcodeHas(Opcode, IFR_QUESTION_DATA + 1) &&
      (Opcode[IFR_QUESTION_DATA] & kDateStorageMask) != QF_DATE_STORAGE_NORMAL) {
    return EFI_SUCCESS;
  }
  switch (Type) {
    case CONTROL_TYPE_DATE:
    case CONTROL_TYPE_TIME:
    case CONTROL_TYPE_ONE_OF:
    case CONTROL_TYPE_CHECKBOX:
    case CONTROL_TYPE_NUMERIC:
    case CONTROL_TYPE_PASSWORD:
    case CONTROL_TYPE_ORDERED_LIST:
    case CONTROL_TYPE_STRING:
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  if (ReadWidth == 0) {
    return EFI_SUCCESS;
  }
  VARIABLE_RECORD *Record = GetVariableRecord(Control->VariableIndex);
  if (Record == NULL) {
    return EFI_SUCCESS;
  }
  UINT8 *Stored = NULL;
  // Direct variables are read whole and the field is cut out at Offset. For other stores just the
  // needed range is requested, after checking that it fits the record's size. Either way Stored is
  // a separate buffer freed at the end.
  if (IsDirectVariable(Control->VariableIndex, Record)) {
    if (Record->Attributes == 0) {
      Record->Attributes = VARIABLE_DEFAULT_ATTRIBUTES;
    }
    UINTN Size = 0;
    UINT8 *Whole = static_cast<UINT8 *>(ReadVariableCopy(Record->Name, &Record->Guid, NULL, &Size));
    // An absent or short variable says nothing about the cached value.
    if (Whole != NULL && Size >= Offset + ReadWidth) {
      Stored = static_cast<UINT8 *>(AllocateCopyPool(ReadWidth, Whole + Offset));
    }
    FreePool(Whole);
  } else if (Record->Size >= Offset + ReadWidth) {
    if (EFI_ERROR(ExtractVarstoreConfig(Record, &Stored, Offset, ReadWidth))) {
      FreeAndClear(&Stored);
    }
  }
  if (Stored == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // The extra byte keeps the allocation above zero when CompareWidth is 0.
  UINT8 *Cached = static_cast<UINT8 *>(AllocateZeroPool(CompareWidth + 1));
  if (Cached == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    // The first argument gives the direction: FALSE copies from the cache into the buffer, TRUE
    // from the buffer into the cache. A difference updates the cache; an equal value of a callback
    // question leads to a RETRIEVE call to the driver instead.
    CopyCacheBytes(FALSE, &gCurrentValues, Control->VariableIndex, Offset, CompareWidth, Cached);
    if (CompareMem(Cached, Stored, CompareWidth) != 0) {
      Status = CopyCacheBytes(TRUE, &gCurrentValues, Control->VariableIndex, Offset, CompareWidth, Stored);
    } else if ((Control->Flags & CONTROL_FLAG_CALLBACK) != 0) {
      CallControlCallback(Control, Control->QuestionId, ENGINE_ACTION_RETRIEVE);
    }
  }
  FreePool(Cached);
  FreePool(Stored);
  return Status;
}

// A checkbox becomes a switch when its scope contains a GUID opcode with gSwitchCheckboxGuid; the
// walk stops at the first one. Any other opcode, or NULL, gives the plain checkbox type.
UINT16 GetCheckboxControlType(const UINT8 *Opcode) {
  if (Opcode == NULL || Opcode[0] != IFR_OPCODE_CHECKBOX) {
    return CONTROL_TYPE_CHECKBOX;
  }
  BOOLEAN Switch = FALSE;
  IfrWalkScope(Opcode, [&](const UINT8 *Op, UINTN Length) {
    if (Op[0] == EFI_IFR_GUID_OP && Length >= kGuidOpEnd) {
      EFI_GUID Guid;
      // The GUID follows the 2-byte header and may be unaligned, so it is copied out before it is
      // compared.
      CopyMem(&Guid, Op + 2, sizeof(Guid));
      Switch = CompareGuid(&Guid, &gSwitchCheckboxGuid);
    }
    return !Switch;
  });
  return Switch ? CONTROL_TYPE_SWITCH : CONTROL_TYPE_CHECKBOX;
}
