/*
 * Reads fields straight out of a question's raw IFR opcode bytes. IfrIsQuestionOpcode decides
 * which opcodes carry a question header, and IfrGetVarOffset asks it before touching that header,
 * while IfrGetMaximum picks the data layout by opcode itself. The opcode must be complete, since
 * its length is not consulted.
 */
#include "engine/forms/QuestionHelpers.h"

#include "engine/core/DefaultImages.h"
#include "platform/Library/BaseMemoryLib.h"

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

// A result of 0 does not prove a failure: a question at the very start of its variable gives it
// too. Without a current page the name/value search is skipped and the stored field is returned.
UINT16 IfrGetVarOffset(const UINT8 *Opcode) {
  if (!IfrIsQuestionOpcode(Opcode)) {
    return 0;
  }
  UINT16 VarStoreId = ReadUnaligned16(Opcode + IFR_QUESTION_VARSTORE_ID);
  const PAGE_RECORD *Page = GetPageRecord(gCurrentPageIndex);
  for (UINT32 Index = 0; Page != NULL && Index < GetVariableCount(); Index++) {
    const VARIABLE_RECORD *Record = GetVariableRecord(Index);
    // A name/value question names its value by string id, not by offset.
    if ((Record->Kind & VARIABLE_KIND_NAME_VALUE) != 0 && Record->HiiHandle == Page->HiiHandle &&
        Record->VarStoreId == VarStoreId) {
      return 0;
    }
  }
  return ReadUnaligned16(Opcode + IFR_QUESTION_VARSTORE_INFO);
}

UINT64 IfrGetMaximum(const UINT8 *Opcode) {
  if (Opcode == NULL) {
    return 0;
  }
  const UINT8 *Data = Opcode + IFR_QUESTION_DATA;
  switch (Opcode[0]) {
    case IFR_OPCODE_NUMERIC: {
      // The flags byte comes first; values are 1, 2, 4 or 8 bytes wide.
      UINTN Size = static_cast<UINTN>(1) << (Data[0] & IFR_NUMERIC_SIZE_MASK);
      // Flags 0x01 give Size 2: MinValue then takes bytes 14 and 15 of the opcode and MaxValue
      // starts at byte 16.
      const UINT8 *Maximum = Data + 1 + Size;
      switch (Size) {
        case 1:
          return Maximum[0];
        case 2:
          return ReadUnaligned16(Maximum);
        case 4:
          return ReadUnaligned32(Maximum);
        default:
          return ReadUnaligned64(Maximum);
      }
    }
    case IFR_OPCODE_PASSWORD:
      return ReadUnaligned16(Data + 2);
    case IFR_OPCODE_STRING:
      return Data[1];
    default:
      return 0;
  }
}
