// The text menu's special setup items: a template becomes one row per
// element of its list, each a copy of the control with its position in
// the special comparison, and activating a row does what its kind asks.
#pragma once

#include "engine/forms/SetupRecords.h"

struct SPECIAL_ROW {
  CONTROL_RECORD *Control;   // the copy (or the page's own control)
  UINT16 Position;
  UINT32 Kind;
  UINT8 Flags;
  BOOLEAN IsCopy;
  VOID *Buffers[2];          // opcode copies of the row, freed with it
  UINT16 Number;             // the row's number in its prompt, from 1
};

// Rows of the template (its key is the template key); at most Room.
// Suppressed rows and passed-over boot entries are left out; an order
// row whose place holds a hidden option is left out too, and the rows
// after it are numbered on without it.
UINTN ExpandSpecialControl(CONTROL_RECORD *Template, SPECIAL_CONTROL_RECORD *Record, SPECIAL_ROW *Rows,
                           UINTN Room);
VOID FreeSpecialRow(SPECIAL_ROW *Row);

// The row's text for a REF row of a kind with its own names, or NULL.
CHAR16 *GetSpecialRowText(const SPECIAL_ROW *Row);
// The template's prompt with the row number (from 1) in its one numeric
// conversion; any other '%' sequence stays as written. A new string.
CHAR16 *FormatRowPrompt(const CHAR16 *Format, UINTN Number);

// Does what the row's kind asks; the page to follow next through
// *Destination (0xFFFF: none), and whether the page is listed again.
VOID ActivateSpecialRow(SPECIAL_ROW *Row, UINT16 *Destination);
