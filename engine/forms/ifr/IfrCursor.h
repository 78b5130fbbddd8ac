// The one bounded reader of IFR: every walk over a forms package steps
// with a cursor that knows where the package ends, so an opcode whose
// length is 0 or 1, or runs past the end, stops the walk instead of
// looping or over-reading.
//
// Control records hold bare opcode addresses; the end comes from the
// packages registered here. Whoever keeps a copy of a forms package for
// the records to point into (the formset parser) registers its range and
// removes it before freeing the copy.
#pragma once

#include "platform/Protocol/HiiPackages.h"

struct IFR_CURSOR {
  const UINT8 *Position;
  const UINT8 *End;  // the first byte behind the package
};

// Opcodes inside [Base, Base + Size) are walkable until Base + Size.
EFI_STATUS IfrAddPackageRange(const UINT8 *Base, UINTN Size);
VOID IfrRemovePackageRange(const UINT8 *Base);
VOID IfrFreePackageRanges(VOID);
// The end of the registered package holding the address, or NULL.
const UINT8 *IfrPackageEnd(const UINT8 *Address);

// A cursor at the opcode, bounded by its package. FALSE (and an empty
// cursor) when the address lies in no registered package.
BOOLEAN IfrCursorAt(IFR_CURSOR *Cursor, const UINT8 *Opcode);
// The length of the opcode at the cursor when it lies whole before the
// end and is at least a header long; 0 otherwise.
UINTN IfrCursorLength(const IFR_CURSOR *Cursor);
BOOLEAN IfrCursorScope(const IFR_CURSOR *Cursor);
// Steps over the opcode at the cursor (FALSE when it is malformed).
BOOLEAN IfrCursorNext(IFR_CURSOR *Cursor);
// Steps over the opcode and, when it opens one, its whole scope up to and
// including the matching END (FALSE when the end comes first).
BOOLEAN IfrCursorSkip(IFR_CURSOR *Cursor);

// Walks the scope the opcode opens, from the opcode itself to its matching
// END; Visit(Opcode, Length) answers FALSE to stop there. FALSE when the
// opcode opens no scope, lies in no package, or the IFR breaks off before
// the scope ends.
template <typename VISIT>
BOOLEAN IfrWalkScope(const UINT8 *Start, VISIT Visit) {
  IFR_CURSOR Cursor;
  if (!IfrCursorAt(&Cursor, Start) || !IfrCursorScope(&Cursor)) {
    return FALSE;
  }
  UINTN Depth = 0;
  do {
    const UINT8 *Opcode = Cursor.Position;
    UINTN Length = IfrCursorLength(&Cursor);
    if (Length == 0) {
      return FALSE;
    }
    if (!Visit(Opcode, Length)) {
      return TRUE;
    }
    if ((Opcode[1] & EFI_IFR_SCOPE_BIT) != 0) {
      Depth++;
    } else if (Opcode[0] == EFI_IFR_END_OP) {
      Depth--;
    }
    Cursor.Position += Length;
  } while (Depth > 0);
  return TRUE;
}

// The length of the opcode at Opcode as its package bounds it; 0 when it
// lies in no package or breaks off.
inline UINTN IfrLengthInPackage(const UINT8 *Opcode) {
  IFR_CURSOR Cursor;
  return Opcode != NULL && IfrCursorAt(&Cursor, Opcode) ? IfrCursorLength(&Cursor) : 0;
}

// Accessor checks on a bare opcode: its declared length.
inline UINTN IfrOpcodeLength(const UINT8 *Opcode) { return Opcode != NULL ? (Opcode[1] & EFI_IFR_LENGTH_MASK) : 0; }
inline BOOLEAN IfrOpcodeHas(const UINT8 *Opcode, UINTN FieldEnd) {
  return Opcode != NULL && IfrOpcodeLength(Opcode) >= FieldEnd;
}
