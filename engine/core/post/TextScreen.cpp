#include "engine/core/post/TextScreen.h"

#include "engine/core/post/DriverEntry.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/SimpleTextOut.h"

SCREEN_IMAGE *gLiveScreen = NULL;
SCREEN_IMAGE *gShownScreen = NULL;
UINTN gScreenColumns = 100;
UINTN gScreenRows = 31;
UINT16 gFirstDirtyRow = SCREEN_NO_DIRTY_ROW;
UINT16 gLastDirtyRow = SCREEN_NO_DIRTY_ROW;
EFI_GRAPHICS_OUTPUT_PROTOCOL *gGraphicsOutput = NULL;

namespace {

constexpr CHAR16 kEscape = 0x001B;
// Width markers inside HII strings; they take no cell.
constexpr CHAR16 kNarrowMarker = 0xFFF0;
constexpr CHAR16 kWideMarker = 0xFFF1;
// The "m" of a colour sequence lies at most this many characters after its
// ESC, so a sequence has at most kColorSequenceReach + 1 characters.
constexpr UINTN kColorSequenceReach = 10;
constexpr UINTN kColorSequenceMax = kColorSequenceReach + 1;
// ESC "[" and its written-out spelling "\x1b[".
constexpr UINTN kEscapeIntroducerLength = 2;
constexpr CHAR16 kWrittenIntroducer[] = u"\\x1b[";
constexpr UINTN kWrittenIntroducerLength = ARRAY_SIZE(kWrittenIntroducer) - 1;
// Console colour of each ANSI colour number (30 + n foreground, 40 + n
// background): black, red, green, brown, blue, magenta, cyan, light grey.
constexpr UINT8 kAnsiToConsoleColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr UINTN kAnsiForegroundBase = 30;
constexpr UINTN kAnsiBackgroundBase = 40;
constexpr UINT8 kBrightBit = 0x08;

// Runs of up to this many cells are written whole; longer runs lose
// unchanged heads and tails of more than this many cells.
constexpr UINTN kRunThreshold = 10;
constexpr UINTN kNoCell = ~static_cast<UINTN>(0);
constexpr UINTN kNoAttribute = 0x100;

constexpr UINTN kFallbackColumns = 80;
constexpr UINTN kFallbackRows = 24;

UINTN Minimum(UINTN A, UINTN B) { return A < B ? A : B; }

UINTN UsedCells(VOID) { return ScreenImageRows() * gScreenColumns; }

UINTN CharCells(CHAR16 Char) {
  CHAR16 Text[2] = {Char, 0};
  return GetStringWidth(Text) / STRING_WIDTH_UNIT;
}

// The console colour of an ANSI colour code of the given base; any other
// code is black.
UINT8 AnsiColor(UINTN Code, UINTN Base) {
  return Code >= Base && Code < Base + ARRAY_SIZE(kAnsiToConsoleColor) ? kAnsiToConsoleColor[Code - Base] : 0;
}

// Decimal numbers separated by ';' and a closing "m" within Reach
// characters of Body. Returns the characters up to and including the
// "m" (0: not a sequence) and the attribute Attribute turns into.
UINTN ParseSequenceBody(const CHAR16 *Body, UINTN Reach, UINT8 Attribute, UINT8 *NewAttribute) {
  UINTN Values[kColorSequenceMax];
  BOOLEAN Present[kColorSequenceMax];
  UINTN Fields = 0;
  Values[0] = 0;
  Present[0] = FALSE;
  UINTN Index = 0;
  for (;; Index++) {
    if (Index > Reach || Body[Index] == 0) {
      return 0;
    }
    CHAR16 Char = Body[Index];
    if (Char == u'm') {
      break;
    }
    if (Char == u';') {
      Fields++;
      Values[Fields] = 0;
      Present[Fields] = FALSE;
    } else if (Char >= u'0' && Char <= u'9') {
      Values[Fields] = Values[Fields] * 10 + (Char - u'0');
      Present[Fields] = TRUE;
    } else {
      return 0;
    }
  }
  Fields++;
  // By position: brightness before the first ';', foreground between the
  // first and the second, background just before the "m". One number is
  // thus a background alone, two a brightness and a background.
  UINTN Last = Fields - 1;
  UINT8 Result = Attribute;
  if (Present[Last]) {
    Result = static_cast<UINT8>((Result & 0x0F) | (AnsiColor(Values[Last], kAnsiBackgroundBase) << 4));
  }
  if (Fields >= 3 && Present[1]) {
    Result = static_cast<UINT8>((Result & 0xF0) | AnsiColor(Values[1], kAnsiForegroundBase));
  }
  if (Fields >= 2 && Present[0]) {
    if (Values[0] == 1) {
      Result |= kBrightBit;
    } else if (Values[0] == 0) {
      Result &= static_cast<UINT8>(~kBrightBit);
    }
  }
  *NewAttribute = Result;
  return Index + 1;
}

// A colour sequence at Text: its length (0 for none) and the attribute it
// makes of the attribute given to the drawing.
UINTN ParseColorSequence(const CHAR16 *Text, UINT8 Attribute, UINT8 *NewAttribute) {
  if (Text[0] != kEscape || Text[1] != u'[') {
    return 0;
  }
  UINTN Body = ParseSequenceBody(Text + kEscapeIntroducerLength, kColorSequenceReach - kEscapeIntroducerLength,
                                 Attribute, NewAttribute);
  return Body == 0 ? 0 : kEscapeIntroducerLength + Body;
}

UINTN ColorSequenceLength(const CHAR16 *Text) {
  UINT8 Ignored;
  return ParseColorSequence(Text, 0, &Ignored);
}

// Either form of a colour sequence, for texts that are shown elsewhere.
UINTN AnyColorSequenceLength(const CHAR16 *Text) {
  UINTN Length = ColorSequenceLength(Text);
  if (Length != 0 || StrnCmp(Text, kWrittenIntroducer, kWrittenIntroducerLength) != 0) {
    return Length;
  }
  UINT8 Ignored;
  UINTN Body = ParseSequenceBody(Text + kWrittenIntroducerLength, kColorSequenceReach - kEscapeIntroducerLength, 0,
                                 &Ignored);
  return Body == 0 ? 0 : kWrittenIntroducerLength + Body;
}

//
// The flush.
//

struct FLUSH_STATE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out;
  CHAR16 *Line;      // one row of characters and a terminator
  UINT8 *Widths;     // cells of the glyph starting at each cell of the row
  UINTN Row;
  UINTN Base;        // first cell of the row
  UINTN NextCell;    // where the console's cursor stands after the last output
  UINTN Attribute;   // the last attribute set
  BOOLEAN CursorHidden;
};

// Each glyph of the row measured once.
VOID MeasureRow(FLUSH_STATE *State) {
  for (UINTN Cell = 0; Cell < gScreenColumns;) {
    UINT8 Cells = IsWideGlyph(gLiveScreen->Chars[State->Base + Cell]) ? 2 : 1;
    State->Widths[Cell] = Cells;
    if (Cells == 2 && Cell + 1 < gScreenColumns) {
      State->Widths[Cell + 1] = 1;  // the hidden half; never a glyph's start
    }
    Cell += Cells;
  }
}

// Cells of the glyph at the cell of the row, 0 when a wide glyph would
// reach past End (it is not written in this row then).
UINTN UnitCells(const FLUSH_STATE *State, UINTN Cell, UINTN End) {
  if (State->Widths[Cell] != 2) {
    return 1;
  }
  return Cell + 2 <= End ? 2 : 0;
}

// The first cell of the glyph that covers Cell, walking from Start.
UINTN UnitStart(const FLUSH_STATE *State, UINTN Start, UINTN Cell, UINTN End) {
  UINTN Position = Start;
  for (;;) {
    UINTN Cells = UnitCells(State, Position, End);
    if (Cells == 0 || Position + Cells > Cell) {
      return Position;
    }
    Position += Cells;
  }
}

UINTN UnitEnd(const FLUSH_STATE *State, UINTN Cell, UINTN End) {
  UINTN Cells = UnitCells(State, Cell, End);
  return Cell + (Cells == 0 ? 1 : Cells);
}

VOID WriteRun(FLUSH_STATE *State, UINTN Start, UINTN End) {
  UINTN Count = 0;
  for (UINTN Cell = Start; Cell < End; Cell = UnitEnd(State, Cell, End)) {
    State->Line[Count++] = gLiveScreen->Chars[State->Base + Cell];
  }
  State->Line[Count] = 0;
  UINTN Attribute = gLiveScreen->Attributes[State->Base + Start];
  if (Attribute != State->Attribute) {
    State->Out->SetAttribute(State->Out, Attribute);
    State->Attribute = Attribute;
  }
  if (State->Base + Start != State->NextCell) {
    State->Out->SetCursorPosition(State->Out, Start, State->Row);
  }
  State->Out->OutputString(State->Out, State->Line);
  State->NextCell = State->Base + End;
}

// One run of equal attribute, [Start, End) of the row: written whole when
// short or when its attributes changed, else cut down to the span that
// changed.
VOID FlushRun(FLUSH_STATE *State, UINTN Start, UINTN End) {
  const UINT8 *LiveAttributes = gLiveScreen->Attributes + State->Base;
  const UINT8 *ShownAttributes = gShownScreen->Attributes + State->Base;
  const CHAR16 *LiveChars = gLiveScreen->Chars + State->Base;
  const CHAR16 *ShownChars = gShownScreen->Chars + State->Base;
  while (End - Start > kRunThreshold &&
         CompareMem(LiveAttributes + Start, ShownAttributes + Start, End - Start) == 0) {
    UINTN FirstChange = Start;
    while (FirstChange < End && LiveChars[FirstChange] == ShownChars[FirstChange]) {
      FirstChange++;
    }
    if (FirstChange == End) {
      return;
    }
    if (FirstChange - Start > kRunThreshold) {
      Start = UnitStart(State, Start, FirstChange, End);
      continue;
    }
    UINTN LastChange = End - 1;
    while (LiveChars[LastChange] == ShownChars[LastChange]) {
      LastChange--;
    }
    UINTN Cut = UnitEnd(State, UnitStart(State, Start, LastChange, End), End);
    // A glyph that half covers a wide one of the shown image: the rest of
    // that one is repainted too.
    if (Cut < End && IsWideGlyph(ShownChars[Cut - 1])) {
      Cut = UnitEnd(State, Cut, End);
    }
    if (End - Cut <= kRunThreshold) {
      break;
    }
    WriteRun(State, Start, Cut);
    Start = Cut;
  }
  WriteRun(State, Start, End);
}

VOID FlushRow(FLUSH_STATE *State, UINTN Row, UINTN LastRow) {
  UINTN Columns = gScreenColumns;
  UINTN Base = Row * Columns;
  if (CompareMem(gLiveScreen->Attributes + Base, gShownScreen->Attributes + Base, Columns) == 0 &&
      CompareMem(gLiveScreen->Chars + Base, gShownScreen->Chars + Base, Columns * sizeof(CHAR16)) == 0) {
    return;
  }
  if (!State->CursorHidden) {
    State->Out->EnableCursor(State->Out, FALSE);
    State->CursorHidden = TRUE;
  }
  State->Row = Row;
  State->Base = Base;
  MeasureRow(State);
  // Writing the screen's last cell would scroll the console.
  UINTN End = Row == LastRow ? Columns - 1 : Columns;
  for (UINTN Start = 0; Start < End;) {
    UINT8 Attribute = gLiveScreen->Attributes[Base + Start];
    UINTN RunEnd = Start;
    while (RunEnd < End && gLiveScreen->Attributes[Base + RunEnd] == Attribute) {
      UINTN Cells = UnitCells(State, RunEnd, End);
      if (Cells == 0) {
        End = RunEnd;
        break;
      }
      RunEnd += Cells;
    }
    if (RunEnd > Start) {
      FlushRun(State, Start, RunEnd);
    }
    Start = RunEnd;
  }
}

// Without a line buffer: every cell of the rows on its own.
VOID FlushRowsCellByCell(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, UINTN FirstRow, UINTN LastRow, UINTN ScreenLastRow) {
  UINTN End = (LastRow + 1) * gScreenColumns;
  if (LastRow == ScreenLastRow) {
    End--;  // never the screen's last cell
  }
  Out->SetCursorPosition(Out, 0, FirstRow);
  UINTN Attribute = kNoAttribute;
  CHAR16 One[2] = {0, 0};
  for (UINTN Cell = FirstRow * gScreenColumns; Cell < End;) {
    UINTN Cells = IsWideGlyph(gLiveScreen->Chars[Cell]) ? 2 : 1;
    if (Cell + Cells > End) {
      break;
    }
    if (gLiveScreen->Attributes[Cell] != Attribute) {
      Attribute = gLiveScreen->Attributes[Cell];
      Out->SetAttribute(Out, Attribute);
    }
    One[0] = gLiveScreen->Chars[Cell];
    Out->OutputString(Out, One);
    Cell += Cells;
  }
}

// The console was cleared: the shown image says so again.
VOID ForgetShownScreen(VOID) { InitScreenImage(gShownScreen); }

//
// Wrapping.
//

struct WRAP_STATE {
  UINTN Width;
  CHAR16 *Out;  // NULL: the pass only measures
  UINTN Length;
  UINTN Lines;
  CHAR16 Carried[kColorSequenceMax + 1];
  UINTN CarriedLength;
};

VOID Emit(WRAP_STATE *State, const CHAR16 *Text, UINTN Length) {
  if (State->Out != NULL) {
    CopyMem(State->Out + State->Length, Text, Length * sizeof(CHAR16));
  }
  State->Length += Length;
}

// One output line: the carried sequence first unless the line brings its
// own, then the text and a line feed; the line's last sequence is carried.
VOID EmitLine(WRAP_STATE *State, const CHAR16 *Text, UINTN Length) {
  if (State->CarriedLength != 0 && ColorSequenceLength(Text) == 0) {
    Emit(State, State->Carried, State->CarriedLength);
  }
  Emit(State, Text, Length);
  Emit(State, u"\n", 1);
  State->Lines++;
  for (UINTN Index = 0; Index < Length;) {
    UINTN Sequence = ColorSequenceLength(Text + Index);
    if (Sequence == 0 || Index + Sequence > Length) {
      Index++;
      continue;
    }
    CopyMem(State->Carried, Text + Index, Sequence * sizeof(CHAR16));
    State->CarriedLength = Sequence;
    Index += Sequence;
  }
}

// The characters to cut after so that no colour sequence is split: Count,
// or the start of a sequence that Count falls into.
UINTN KeepSequencesWhole(const CHAR16 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count;) {
    UINTN Sequence = ColorSequenceLength(Text + Index);
    if (Sequence != 0 && Index + Sequence > Count) {
      return Index;
    }
    Index += Sequence != 0 ? Sequence : 1;
  }
  return Count;
}

// One line of the text (terminated), cut into output lines.
VOID WrapLine(WRAP_STATE *State, CHAR16 *Line) {
  CHAR16 *Rest = Line;
  for (;;) {
    UINTN PrefixCells = 0;
    if (State->CarriedLength != 0 && ColorSequenceLength(Rest) == 0) {
      State->Carried[State->CarriedLength] = 0;
      PrefixCells = GetTextCells(State->Carried);
    }
    UINTN Length = StrLen(Rest);
    if (PrefixCells + GetTextCells(Rest) <= State->Width) {
      EmitLine(State, Rest, Length);
      return;
    }
    UINTN Room = State->Width > PrefixCells ? State->Width - PrefixCells : 0;
    UINTN Fitting = KeepSequencesWhole(Rest, CountFittingChars(Rest, Room));
    // The space may stand just after the fitting characters: it is dropped.
    UINTN Space = Fitting + 1;
    for (UINTN Index = Fitting + 1; Index-- > 0;) {
      if (Rest[Index] == u' ') {
        Space = Index;
        break;
      }
    }
    if (Space <= Fitting) {
      EmitLine(State, Rest, Space);
      Rest += Space + 1;
      if (*Rest == 0) {
        return;
      }
      continue;
    }
    // Nothing fits (a wide glyph, a long carried sequence): one character
    // all the same, with the sequence in front of it, so the text ends.
    if (Fitting == 0) {
      Fitting = ColorSequenceLength(Rest);
      Fitting += Rest[Fitting] != 0 ? 1 : 0;
    }
    EmitLine(State, Rest, Fitting);
    Rest += Fitting;
    if (*Rest == 0) {
      return;
    }
  }
}

// One pass over the text; every line break (LF, CR, CR LF) ends a line.
VOID WrapPass(WRAP_STATE *State, CHAR16 *Text) {
  for (CHAR16 *Line = Text; *Line != 0;) {
    CHAR16 *End = Line;
    while (*End != 0 && *End != u'\r' && *End != u'\n') {
      End++;
    }
    CHAR16 Break = *End;
    *End = 0;
    WrapLine(State, Line);
    *End = Break;
    if (Break == 0) {
      break;
    }
    Line = End + (Break == u'\r' && End[1] == u'\n' ? 2 : 1);
  }
}

}  // namespace

//
// Images and flush.
//

UINTN ScreenImageRows(VOID) {
  return gScreenColumns != 0 ? Minimum(gScreenRows, SCREEN_IMAGE_CELLS / gScreenColumns) : 0;
}

VOID InitScreenImage(SCREEN_IMAGE *Image) {
  if (Image == NULL) {
    return;
  }
  Image->Signature = SCREEN_IMAGE_LIVE;
  SetMem(Image->Attributes, sizeof(Image->Attributes), SCREEN_CLEARED_ATTRIBUTE);
  SetMem16(Image->Chars, sizeof(Image->Chars), u' ');
}

EFI_STATUS AllocateScreenImages(VOID) {
  FreeScreenImages();
  gShownScreen = static_cast<SCREEN_IMAGE *>(AllocateZeroPool(sizeof(SCREEN_IMAGE)));
  gLiveScreen = static_cast<SCREEN_IMAGE *>(AllocateZeroPool(sizeof(SCREEN_IMAGE)));
  if (gShownScreen == NULL || gLiveScreen == NULL) {
    FreeScreenImages();
    return EFI_OUT_OF_RESOURCES;
  }
  InitScreenImage(gLiveScreen);
  return EFI_SUCCESS;
}

VOID FreeScreenImages(VOID) {
  FreeAndClear(&gLiveScreen);
  FreeAndClear(&gShownScreen);
}

VOID MarkRowsDirty(UINTN FirstRow, UINTN LastRow) {
  if (FirstRow > LastRow) {
    UINTN Swap = FirstRow;
    FirstRow = LastRow;
    LastRow = Swap;
  }
  constexpr UINTN kHighestRow = SCREEN_NO_DIRTY_ROW - 1;
  UINT16 First = static_cast<UINT16>(Minimum(FirstRow, kHighestRow));
  UINT16 Last = static_cast<UINT16>(Minimum(LastRow, kHighestRow));
  if (gFirstDirtyRow == SCREEN_NO_DIRTY_ROW || First < gFirstDirtyRow) {
    gFirstDirtyRow = First;
  }
  if (gLastDirtyRow == SCREEN_NO_DIRTY_ROW || Last > gLastDirtyRow) {
    gLastDirtyRow = Last;
  }
}

VOID MarkAllRowsDirty(VOID) {
  if (gScreenRows != 0) {
    MarkRowsDirty(0, gScreenRows - 1);
  }
}

VOID ClearScreen(VOID) {
  InitScreenImage(gLiveScreen);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out != NULL) {
    Out->EnableCursor(Out, FALSE);
    Out->SetAttribute(Out, SCREEN_CLEARED_ATTRIBUTE);
    Out->ClearScreen(Out);
    ForgetShownScreen();
  }
  MarkAllRowsDirty();
}

SCREEN_IMAGE *SaveScreenImage(VOID) {
  if (gLiveScreen == NULL) {
    return NULL;
  }
  SCREEN_IMAGE *Copy = static_cast<SCREEN_IMAGE *>(AllocateCopyPool(sizeof(SCREEN_IMAGE), gLiveScreen));
  if (Copy != NULL) {
    Copy->Signature = SCREEN_IMAGE_SAVED;
  }
  return Copy;
}

VOID RestoreScreenImage(SCREEN_IMAGE *Copy) {
  if (Copy == NULL || Copy->Signature != SCREEN_IMAGE_SAVED) {
    return;
  }
  if (gLiveScreen != NULL && gShownScreen != NULL) {
    // Nothing matches the zeroed shown image: the flush rewrites every cell.
    ZeroMem(gLiveScreen, sizeof(SCREEN_IMAGE));
    ZeroMem(gShownScreen, sizeof(SCREEN_IMAGE));
    CopyMem(gLiveScreen->Attributes, Copy->Attributes, sizeof(Copy->Attributes));
    CopyMem(gLiveScreen->Chars, Copy->Chars, sizeof(Copy->Chars));
    gLiveScreen->Signature = SCREEN_IMAGE_LIVE;
    MarkAllRowsDirty();
    FlushScreenBuffer();
  }
  FreePool(Copy);
}

VOID FlushScreenBuffer(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Rows = ScreenImageRows();
  if (gFirstDirtyRow == SCREEN_NO_DIRTY_ROW || Out == NULL || gLiveScreen == NULL || gShownScreen == NULL ||
      gFirstDirtyRow >= Rows) {
    return;
  }
  UINTN FirstRow = gFirstDirtyRow;
  UINTN LastRow = gLastDirtyRow;
  if (FirstRow > LastRow) {
    UINTN Swap = FirstRow;
    FirstRow = LastRow;
    LastRow = Swap;
  }
  LastRow = Minimum(LastRow, Rows - 1);

  // The row's characters with their terminator, then the row's widths.
  UINTN LineSize = (gScreenColumns + 1) * sizeof(CHAR16);
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroPool(LineSize + gScreenColumns));
  if (Line == NULL) {
    FlushRowsCellByCell(Out, FirstRow, LastRow, Rows - 1);
  } else {
    FLUSH_STATE State = {Out, Line, reinterpret_cast<UINT8 *>(Line) + LineSize, 0, 0, kNoCell, kNoAttribute, FALSE};
    for (UINTN Row = FirstRow; Row <= LastRow; Row++) {
      FlushRow(&State, Row, Rows - 1);
    }
    FreePool(Line);
  }
  // Also after the cell-by-cell fallback: the console now shows these rows.
  UINTN Base = FirstRow * gScreenColumns;
  UINTN Cells = (LastRow - FirstRow + 1) * gScreenColumns;
  CopyMem(gShownScreen->Attributes + Base, gLiveScreen->Attributes + Base, Cells);
  CopyMem(gShownScreen->Chars + Base, gLiveScreen->Chars + Base, Cells * sizeof(CHAR16));
  gFirstDirtyRow = SCREEN_NO_DIRTY_ROW;
  gLastDirtyRow = SCREEN_NO_DIRTY_ROW;
}

EFI_STATUS SetDesiredTextMode(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out == NULL) {
    return EFI_UNSUPPORTED;
  }
  Out->Reset(Out, FALSE);
  EFI_STATUS Status = EFI_NOT_FOUND;
  INT32 Modes = Out->Mode != NULL ? Out->Mode->MaxMode : 0;
  for (INT32 Mode = 0; Mode < Modes; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows)) && Columns == gScreenColumns &&
        Rows == gScreenRows) {
      Status = Out->SetMode(Out, static_cast<UINTN>(Mode));
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    gScreenColumns = kFallbackColumns;
    gScreenRows = kFallbackRows;
    Status = Out->SetMode(Out, 0);
  }
  ForgetShownScreen();
  return Status;
}

VOID LocateGraphicsOutput(VOID) {
  // Only an instance on a handle with a device path is a real display: the
  // first such handle's, so that a later or path-less instance never
  // replaces the one the engine draws on.
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Found = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
      VOID *Path = NULL;
      VOID *Interface = NULL;
      if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, &Path)) && Path != NULL &&
          !EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiGraphicsOutputProtocolGuid, &Interface))) {
        Found = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface);
      }
    }
    FreePool(Handles);
  }
  gGraphicsOutput = Found;
}

VOID ClearGraphicsScreen(VOID) {
  if (gGraphicsOutput == NULL || gGraphicsOutput->Mode == NULL || gGraphicsOutput->Mode->Info == NULL) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  gGraphicsOutput->Blt(gGraphicsOutput, &Black, EfiBltVideoFill, 0, 0, 0, 0,
                       gGraphicsOutput->Mode->Info->HorizontalResolution,
                       gGraphicsOutput->Mode->Info->VerticalResolution, 0);
}

//
// Drawing.
//

VOID DrawScreenText(UINTN Column, UINTN Row, const CHAR16 *Text, UINT8 Attribute) {
  if (gLiveScreen == NULL || Text == NULL || Text[0] == 0 || Row >= gScreenRows) {
    return;
  }
  UINTN Cells = GetTextCells(Text);
  UINTN Limit = UsedCells();
  UINTN Position = Row * gScreenColumns + Column;
  if (Cells == 0 || Position >= Limit) {
    return;
  }
  if (Attribute != 0) {
    SetMem(gLiveScreen->Attributes + Position, Minimum(Cells, Limit - Position), Attribute);
  }
  UINT8 Current = Attribute;
  for (const CHAR16 *Walk = Text; *Walk != 0 && Position < Limit;) {
    if (*Walk == kNarrowMarker || *Walk == kWideMarker) {
      Walk++;
      continue;
    }
    UINT8 Colour = 0;
    UINTN Sequence = ParseColorSequence(Walk, Attribute, &Colour);
    if (Sequence != 0) {
      Current = Colour;
      Walk += Sequence;
      continue;
    }
    UINTN GlyphCells = IsWideGlyph(*Walk) ? 2 : 1;
    gLiveScreen->Chars[Position] = *Walk;
    if (Current != 0) {
      SetMem(gLiveScreen->Attributes + Position, Minimum(GlyphCells, Limit - Position), Current);
    }
    Position += GlyphCells;
    Walk++;
  }
}

VOID DrawAlignedText(UINTN StartColumn, UINTN EndColumn, UINTN Row, UINTN Alignment, const CHAR16 *Text,
                     UINT8 Attribute) {
  if (Text == NULL) {
    return;
  }
  UINTN Span = EndColumn > StartColumn ? EndColumn - StartColumn : 0;
  UINTN Cells = GetTextCells(Text);
  if (Alignment == TEXT_ALIGN_CENTER) {
    if (Cells < Span) {
      DrawScreenText(StartColumn + (Span - Cells) / 2, Row, Text, Attribute);
      return;
    }
    CHAR16 *Cut = DuplicateWideString(Text);
    if (Cut != NULL) {
      Cut[Minimum(Span, StrLen(Cut))] = 0;
      DrawScreenText(StartColumn, Row, Cut, Attribute);
      FreePool(Cut);
    }
    return;
  }
  if (Alignment == TEXT_ALIGN_RIGHT && Cells <= Span) {
    DrawScreenText(EndColumn - Cells, Row, Text, Attribute);
    return;
  }
  DrawScreenText(StartColumn, Row, Text, Attribute);
}

VOID DrawWrappedText(UINTN Column, UINTN Row, UINTN Width, UINTN MaxLines, const CHAR16 *Text, UINT8 Attribute) {
  UINTN Count = 0;
  CHAR16 *Wrapped = WrapText(Text, Width, &Count);
  if (Wrapped == NULL) {
    return;
  }
  CHAR16 *Line = Wrapped;
  for (UINTN Index = 0; Index < Count && Index < MaxLines && *Line != 0; Index++) {
    CHAR16 *End = Line;
    while (*End != 0 && *End != u'\n') {
      End++;
    }
    BOOLEAN More = *End != 0;
    *End = 0;
    DrawScreenText(Column, Row + Index, Line, Attribute);
    if (!More) {
      break;
    }
    Line = End + 1;
  }
  FreePool(Wrapped);
}

VOID FillScreenRect(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute) {
  UINTN Rows = ScreenImageRows();
  if (gLiveScreen == NULL || gScreenColumns == 0 || Rows == 0) {
    return;
  }
  // Never the last row or the last column of the screen.
  UINTN Right = Width < gScreenColumns ? Minimum(Column + Width, gScreenColumns - 1) : gScreenColumns - 1;
  UINTN Bottom = Height < Rows ? Minimum(Row + Height, Rows - 1) : Rows - 1;
  for (UINTN Line = Row; Line < Bottom && Column < Right; Line++) {
    UINTN Base = Line * gScreenColumns;
    // The console would keep the right half of a wide glyph cut by the
    // rectangle's edge: the glyph goes.
    if (Column != 0 && gShownScreen != NULL && IsWideGlyph(gShownScreen->Chars[Base + Column - 1])) {
      gLiveScreen->Chars[Base + Column - 1] = u' ';
    }
    SetMem(gLiveScreen->Attributes + Base + Column, Right - Column, Attribute);
    SetMem16(gLiveScreen->Chars + Base + Column, (Right - Column) * sizeof(CHAR16), u' ');
  }
}

VOID DrawBoxFrame(UINTN Column, UINTN Row, UINTN Width, UINTN Height) {
  if (Width == 0 || Height == 0) {
    return;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroPool((Width + 1) * sizeof(CHAR16)));
  if (Line == NULL) {
    return;
  }
  SetMem16(Line, Width * sizeof(CHAR16), BOXDRAW_HORIZONTAL);
  Line[0] = BOXDRAW_DOWN_RIGHT;
  Line[Width - 1] = BOXDRAW_DOWN_LEFT;
  DrawScreenText(Column, Row, Line, 0);
  static const CHAR16 kSide[] = {BOXDRAW_VERTICAL, 0};
  for (UINTN Inner = 1; Inner + 1 < Height; Inner++) {
    DrawScreenText(Column, Row + Inner, kSide, 0);
    DrawScreenText(Column + Width - 1, Row + Inner, kSide, 0);
  }
  Line[0] = BOXDRAW_UP_RIGHT;
  Line[Width - 1] = BOXDRAW_UP_LEFT;
  DrawScreenText(Column, Row + Height - 1, Line, 0);
  FreePool(Line);
}

VOID DrawWindow(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Frame,
                BOOLEAN Shadow) {
  if (Shadow) {
    FillScreenRect(Column + 2, Row + 1, Width, Height, 0);
  }
  FillScreenRect(Column, Row, Width, Height, Attribute);
  if (Frame && Width != 0) {
    DrawBoxFrame(Column, Row, Width, Height);
  }
}

//
// Measuring and conversion.
//

BOOLEAN IsWideGlyph(CHAR16 Char) { return CharCells(Char) >= 2; }

UINTN GetTextCells(const CHAR16 *Text) { return Text != NULL ? GetStringWidth(Text) / STRING_WIDTH_UNIT : 0; }

UINTN CountFittingChars(const CHAR16 *Text, UINTN Cells) {
  if (Text == NULL) {
    return 0;
  }
  UINTN Used = 0;
  UINTN Count = 0;
  for (; Text[Count] != 0; Count++) {
    UINTN Width = CharCells(Text[Count]);
    if (Used + Width > Cells) {
      break;
    }
    Used += Width;
  }
  return Count;
}

CHAR16 *WrapText(const CHAR16 *Text, UINTN Width, UINTN *LineCount) {
  if (LineCount != NULL) {
    *LineCount = 0;
  }
  CHAR16 *Work = DuplicateWideString(Text);
  if (Work == NULL) {
    return NULL;
  }
  WRAP_STATE State = {};
  State.Width = Width;
  WrapPass(&State, Work);
  UINTN Length = State.Length;
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Out != NULL) {
    State = {};
    State.Width = Width;
    State.Out = Out;
    WrapPass(&State, Work);
    if (LineCount != NULL) {
      *LineCount = State.Lines;
    }
  }
  FreePool(Work);
  return Out;
}

CHAR16 *StripColorSequences(const CHAR16 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool(StrSize(Text)));
  if (Out == NULL) {
    return NULL;
  }
  // A sequence without its "m" in reach (also one cut off by the text's
  // end) is plain text and stays.
  UINTN Count = 0;
  for (const CHAR16 *Walk = Text; *Walk != 0;) {
    UINTN Sequence = AnyColorSequenceLength(Walk);
    if (Sequence != 0) {
      Walk += Sequence;
    } else {
      Out[Count++] = *Walk++;
    }
  }
  return Out;
}
