// The popup window, the memo and the message box.
#include "engine/core/popups/MessageBox.h"

#include "engine/core/popups/KeyMap.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {

// Columns a window narrower than the screen keeps free.
constexpr UINTN kNarrowedMargin = 10;
// Rows of the title band above a banded body.
constexpr UINTN kTitleBandRows = 2;
// What a title keeps of the window when cut, and what help lines and
// footers keep (the rest holds the spaces, the "..." and the frame).
constexpr UINTN kTitleCutMargin = 7;
constexpr UINTN kLineFitMargin = 2;
constexpr UINTN kLineCutMargin = 5;
// Cells a standard button text is cut to.
constexpr UINTN kButtonTextCells = 10;
// The percentage bar: blocks in the box background, foreground cyan.
constexpr UINT8 kBarForeground = 0x03;
constexpr CHAR16 kFullBlock = 0x2588;
constexpr CHAR16 kSeparatorLeft = 0x251C;
constexpr CHAR16 kSeparatorLine = 0x2500;
constexpr CHAR16 kSeparatorRight = 0x2524;
// A grayed-out memo's foreground (dark grey).
constexpr UINT8 kGrayedForeground = 0x08;
constexpr UINT8 kMemoForeground = 0x00;

// The two button texts of kinds 2 and 3.
constexpr EFI_STRING_ID kFirstButton[] = {STR_BUTTON_OK, STR_BUTTON_YES};
// Shares its index with kFirstButton: 0 is OK and Cancel, 1 is Yes and No. The two arrays must
// stay in step.
constexpr EFI_STRING_ID kSecondButton[] = {STR_BUTTON_CANCEL, STR_BUTTON_NO};

// Declared ahead because the method tables below name these functions before their bodies appear.
EFI_STATUS MemoCreate(VOID **Holder);
EFI_STATUS MemoDestroy(ENGINE_OBJECT *This, UINT8 Free);
EFI_STATUS MemoInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);
EFI_STATUS MemoDraw(ENGINE_OBJECT *This);
EFI_STATUS MemoSetSize(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height);
EFI_STATUS MemoGetHeight(ENGINE_OBJECT *This, VOID *Frame, UINT16 *Rows);
EFI_STATUS MemoSetAlignment(ENGINE_OBJECT *This, UINT8 Alignment);

EFI_STATUS MessageBoxCreate(VOID **Holder);
EFI_STATUS MessageBoxDestroy(ENGINE_OBJECT *This, UINT8 Free);
EFI_STATUS MessageBoxInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);
EFI_STATUS MessageBoxDraw(ENGINE_OBJECT *This);
EFI_STATUS MessageBoxHandleAction(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input);
EFI_STATUS MessageBoxSetButtonKind(ENGINE_OBJECT *This, UINT8 Kind);

}  // namespace

// The initializer is positional, so its order must follow the fields of ENGINE_METHOD_TABLE. The
// same holds for the two tables after it.
const ENGINE_METHOD_TABLE gPopupWindowMethods = {
    PopupWindowCreate,      PopupWindowDestroy,     PopupWindowInitialize, PopupWindowDraw,
    ControlUnsupported,     ControlForwardCallback, ReturnZero,            ControlForwardPosition,
    ControlSetDimensions,   ControlSetAttributes,   ControlUnsupported,
};

const MEMO_METHOD_TABLE gMemoMethods = {
    {MemoCreate, MemoDestroy, MemoInitialize, MemoDraw,
     // The memo takes no input and reports nothing.
     ControlUnsupported, ControlUnsupported, ControlUnsupported, ControlForwardPosition, MemoSetSize,
     ControlSetAttributes, MemoGetHeight},
    MemoSetAlignment,
};

// The box takes keys through its own handler but borrows callback, position, size and colour
// handling from the plain control.
const MESSAGE_BOX_METHOD_TABLE gMessageBoxMethods = {
    {MessageBoxCreate, MessageBoxDestroy, MessageBoxInitialize, MessageBoxDraw, MessageBoxHandleAction,
     ControlForwardCallback, ControlSetFocusFlag, ControlForwardPosition, ControlSetDimensions,
     ControlSetAttributes, ControlUnsupported},
    MessageBoxSetButtonKind,
};

namespace {

// The record carries the handle as an integer, so it is widened to pointer size before it becomes
// a handle again.
EFI_HII_HANDLE RecordHandle(const CONTROL_RECORD *Record) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle));
}

// A single zeroed character, giving the caller a string it can free like any other. It may be NULL
// when memory is short.
CHAR16 *EmptyText(VOID) { return static_cast<CHAR16 *>(AllocateZeroPool(sizeof(CHAR16))); }

// The next line of a text whose lines end in CR, LF or CR LF: its length,
// and where the line after it starts (NULL after the last).
const CHAR16 *NextLine(const CHAR16 *Line, UINTN *Length) {
  UINTN K = 0;
  while (Line[K] != 0 && Line[K] != u'\r' && Line[K] != u'\n') {
    K++;
  }
  *Length = K;
  if (Line[K] == 0) {
    return NULL;
  }
  // CR LF must count as one break, or the LF would show up as an extra empty line. For "a\r\nb" K
  // stops at 1 and the next line starts at 3. Reading K + 1 is in range because the CR is followed
  // at least by the terminator.
  if (Line[K] == u'\r' && Line[K + 1] == u'\n') {
    return Line + K + 2;
  }
  return Line + K + 1;
}

// The extra zeroed character ends the copy. The caller frees it.
CHAR16 *CopyLine(const CHAR16 *Line, UINTN Length) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Copy != NULL) {
    CopyMem(Copy, Line, Length * sizeof(CHAR16));
  }
  return Copy;
}

// Empty lines in the middle count, but a break at the very end adds none: "a\n\nb\n" gives 3.
UINTN CountLines(const CHAR16 *Text) {
  UINTN Count = 0;
  UINTN Length;
  for (const CHAR16 *Line = Text; Line != NULL && *Line != 0; Line = NextLine(Line, &Length)) {
    Count++;
  }
  return Count;
}

// Draws the text centred between two columns as " text ", cut to keep
// KeepCells when it is wider than MaxCells; attribute 0 keeps the cells'.
VOID DrawBannerText(UINTN Start, UINTN End, UINTN Row, const CHAR16 *Text, UINTN MaxCells, UINTN KeepCells) {
  CHAR16 *Banner = FitBannerText(Text, MaxCells, KeepCells);
  if (Banner != NULL) {
    DrawAlignedText(Start, End, Row, TEXT_ALIGN_CENTER, Banner, 0);
    FreePool(Banner);
  }
}

// A row of the box's frame that separates the buttons from the message.
VOID DrawSeparatorRow(UINTN Column, UINTN Row, UINTN Width, BOOLEAN RightEnd, UINT8 Attribute) {
  // The line needs one cell for each end, so a narrower row draws nothing.
  if (Width < 2) {
    return;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroPool((Width + 1) * sizeof(CHAR16)));
  if (Line == NULL) {
    return;
  }
  for (UINTN K = 0; K < Width; K++) {
    Line[K] = kSeparatorLine;
  }
  Line[0] = kSeparatorLeft;
  if (RightEnd) {
    Line[Width - 1] = kSeparatorRight;
  }
  DrawScreenText(Column, Row, Line, Attribute);
  FreePool(Line);
}

// The leading characters of the text that fit in the cells (a new text).
CHAR16 *CutToCells(const CHAR16 *Text, UINTN Cells) {
  // Cells and characters can differ for wide glyphs, so the cut is measured in screen cells and
  // then copied by character count.
  return CopyLine(Text, CountFittingChars(Text, Cells));
}

}  // namespace

// Returns a new pool string that the caller frees, or NULL for a NULL text or failed allocation.
// For a title in a window of 20 columns, MaxCells is 20 and KeepCells 13: a text of 25 cells keeps
// at most 13, and with the dots and two spaces takes 18, leaving a cell for the frame on both
// sides.
CHAR16 *FitBannerText(const CHAR16 *Text, UINTN MaxCells, UINTN KeepCells) {
  if (Text == NULL) {
    return NULL;
  }
  UINTN Length = StrLen(Text);
  BOOLEAN Cut = GetTextCells(Text) > MaxCells;
  if (Cut) {
    Length = CountFittingChars(Text, KeepCells);
  }
  // " ", the text, "...", " " and the terminator.
  CHAR16 *Banner = static_cast<CHAR16 *>(AllocateZeroPool((Length + 6) * sizeof(CHAR16)));
  if (Banner == NULL) {
    return NULL;
  }
  UINTN K = 0;
  Banner[K++] = u' ';
  CopyMem(Banner + K, Text, Length * sizeof(CHAR16));
  K += Length;
  if (Cut) {
    Banner[K++] = u'.';
    Banner[K++] = u'.';
    Banner[K++] = u'.';
  }
  // The zero after this space comes from the zeroed allocation.
  Banner[K] = u' ';
  return Banner;
}

//
// POPUP_WINDOW_OBJECT.
//
EFI_STATUS PopupWindowCreate(VOID **Holder) {
  return CreateDerivedObject(Holder, sizeof(POPUP_WINDOW_OBJECT), ControlCreate, &gPopupWindowMethods);
}

// Frees the texts the window owns, then lets the base control clean up with Free 0 so that the
// memory stays valid until the end. A derived object passes 0 here for the same reason and
// releases the memory itself.
EFI_STATUS PopupWindowDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  auto *Window = reinterpret_cast<POPUP_WINDOW_OBJECT *>(This);
  FreeAndClear(&Window->Title);
  FreeAndClear(&Window->Help);
  FreeAndClear(&Window->Text1);
  FreeAndClear(&Window->Text2);
  ControlDestroy(This, 0);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PopupWindowInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record) {
  EFI_STATUS Status = ControlInitialize(This, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  reinterpret_cast<POPUP_WINDOW_OBJECT *>(This)->Initialized = TRUE;
  return EFI_SUCCESS;
}

// Centres the window on the screen and stores the resulting column and row in the control, where
// MessageBoxDraw picks them up. On 80 columns a window of 60 starts at column 10. A window at
// least as tall as the screen starts at row 0.
EFI_STATUS PopupWindowDraw(ENGINE_OBJECT *This) {
  auto *Window = reinterpret_cast<POPUP_WINDOW_OBJECT *>(This);
  CONTROL_OBJECT *Control = &Window->Control;
  UINTN Width = Control->Width;
  UINTN Height = Control->Height;
  if (Width > gScreenColumns) {
    // A window that is too wide is narrowed so that some screen stays visible beside it: on 80
    // columns it becomes 70 wide. On a screen of 10 columns or fewer the subtraction would leave
    // nothing, so the full width is used.
    Width = gScreenColumns > kNarrowedMargin ? gScreenColumns - kNarrowedMargin : gScreenColumns;
  }
  UINTN Column = (gScreenColumns - Width) / 2;
  UINTN Row = Height < gScreenRows ? (gScreenRows - Height) / 2 : 0;
  Control->Column = static_cast<UINT16>(Column);
  Control->Row = static_cast<UINT16>(Row);
  UINT8 Attribute = ControlAttribute(Control);
  UINTN End = Column + Width;

  if (!Window->Banded) {
    DrawWindow(Column, Row, Width, Height, Attribute, Window->Frame, TRUE);
    if (Window->Title != NULL && Window->Title[0] != 0) {
      DrawBannerText(Column, End, Row, Window->Title, Width, Width > kTitleCutMargin ? Width - kTitleCutMargin : 0);
    }
    // The shadow lies one row below the window.
    MarkRowsDirty(Row, Row + Height);
    // The base draw is called through its own table, because This->Methods->Draw would lead back
    // into this function.
    return gControlObjectMethods.Draw(This);
  }

  // The banded form adds a title band above the body and a help band below it. With Row 8, Height
  // 10, a title and three help lines, Top is 6 and Bottom 21: the title sits on row 7, the help on
  // rows 18 to 20, and the bands share rows 8 and 17 with the body's edges.
  BOOLEAN HasTitle = Window->Title != NULL && Window->Title[0] != 0;
  UINTN HelpLines = Window->Help != NULL ? CountLines(Window->Help) : 0;
  UINTN Top = HasTitle && Row >= kTitleBandRows ? Row - kTitleBandRows : Row;
  UINTN Bottom = Row + Height - 1 + (HelpLines != 0 ? HelpLines + 1 : 0);
  // The background of the whole area is filled before the frames and texts, which would otherwise
  // be overwritten.
  FillScreenRect(Column, Top, Width, Bottom - Top + 1, Attribute);
  if (HasTitle) {
    DrawBoxFrame(Column, Top, Width, Row - Top + 1);
  }
  if (HelpLines != 0) {
    DrawBoxFrame(Column, Row + Height - 1, Width, Bottom - (Row + Height - 1) + 1);
  }
  DrawBoxFrame(Column, Top, Width, Bottom - Top + 1);
  if (HasTitle && Row > 0) {
    DrawBannerText(Column, End, Row - 1, Window->Title, Width, Width > kTitleCutMargin ? Width - kTitleCutMargin : 0);
  }
  UINTN Length;
  const CHAR16 *Line = Window->Help;
  for (UINTN K = 0; K < HelpLines && Line != NULL; K++) {
    // The next line's start is fetched first, so a line whose copy cannot be allocated is skipped
    // and the rest are still drawn.
    const CHAR16 *Next = NextLine(Line, &Length);
    CHAR16 *Copy = CopyLine(Line, Length);
    if (Copy != NULL) {
      DrawBannerText(Column, End, Row + Height + K, Copy, Width > kLineFitMargin ? Width - kLineFitMargin : 0,
                     Width > kLineCutMargin ? Width - kLineCutMargin : 0);
      FreePool(Copy);
    }
    Line = Next;
  }
  MarkRowsDirty(Top, Bottom);
  return gControlObjectMethods.Draw(This);
}

//
// MEMO_CONTROL.
//
namespace {

// Left alignment is the starting value; the message box later sets its own.
EFI_STATUS MemoCreate(VOID **Holder) {
  EFI_STATUS Status = CreateDerivedObject(Holder, sizeof(MEMO_CONTROL), ControlCreate, &gMemoMethods.Base);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static_cast<MEMO_CONTROL *>(*Holder)->Alignment = MEMO_ALIGN_LEFT;
  return EFI_SUCCESS;
}

// Frees only the blank line the memo made for itself. The statement its record points to belongs
// to whoever built it, in the message box's case MessageBoxDestroy.
EFI_STATUS MemoDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  FreeAndClear(&reinterpret_cast<MEMO_CONTROL *>(This)->BlankLine);
  ControlDestroy(This, 0);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS MemoInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record) {
  EFI_STATUS Status = ControlInitialize(This, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Memo = reinterpret_cast<MEMO_CONTROL *>(This);
  UINT8 Background = 0;
  // Slots left NULL mean the colour is not wanted, so only the memo background is filled in.
  UINT8 *Colors[CONTROL_COLOR_COUNT] = {};
  Colors[CONTROL_COLOR_MEMO_BACKGROUND] = &Background;
  GetControlColors(Colors);
  Memo->Control.Background = Background;
  Memo->Control.Foreground = kMemoForeground;
  // The refresh interval sits in the flags above the low byte and is moved down to a plain count.
  Memo->RefreshCountdown = static_cast<UINT8>((Record->Flags & CONTROL_FLAG_REFRESH_MASK) >> 8);
  return EFI_SUCCESS;
}

// The memo's text: the prompt of its statement, or NULL when it is
// missing or empty.
CHAR16 *MemoText(const MEMO_CONTROL *Memo) {
  // The record keeps the statement's address as an integer. The returned text is a pool copy the
  // caller frees; a text that is empty is freed here, so callers need only the NULL test.
  const auto *Statement =
      reinterpret_cast<const IFR_SUBTITLE_STATEMENT *>(static_cast<UINTN>(Memo->Control.Record.Opcode));
  if (Statement == NULL) {
    return NULL;
  }
  CHAR16 *Text = GetHiiString(RecordHandle(&Memo->Control.Record), Statement->Prompt, NULL);
  if (Text != NULL && Text[0] == 0) {
    FreeAndClear(&Text);
  }
  return Text;
}

// WrapText needs two cells at least.
UINTN WrapWidth(UINTN Width) { return Width < 2 ? 2 : Width; }

// Draws in two passes: blank rows erase what an earlier, longer text left, then the wrapped lines
// go on top. A suppressed memo draws nothing and reports EFI_UNSUPPORTED.
EFI_STATUS MemoDraw(ENGINE_OBJECT *This) {
  auto *Memo = reinterpret_cast<MEMO_CONTROL *>(This);
  CONTROL_OBJECT *Control = &Memo->Control;
  UINT8 Condition = GetControlCondition(&Control->Record);
  if (Condition == CONTROL_CONDITION_SUPPRESSED) {
    return EFI_UNSUPPORTED;
  }
  // A grayed memo keeps its background and changes only the text colour.
  UINT8 Attribute = Condition == CONTROL_CONDITION_GRAYED_OUT
                        ? static_cast<UINT8>(Control->Background | kGrayedForeground)
                        : ControlAttribute(Control);
  CHAR16 *Text = MemoText(Memo);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN K = 0; K < Control->Height && Memo->BlankLine != NULL; K++) {
    DrawScreenText(Control->Column, Control->Row + K, Memo->BlankLine, Attribute);
  }
  UINTN LineCount = 0;
  CHAR16 *Wrapped = WrapText(Text, WrapWidth(Control->Width), &LineCount);
  FreePool(Text);
  if (Wrapped == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Line = Wrapped;
  UINTN Shown = 0;
  // Lines are cut out of the wrapped text in place by writing a terminator over the line feed.
  // Whether this was the last line must be noted before that write, since afterwards both cases
  // look the same.
  for (UINTN K = 0; K < LineCount && *Line != 0; K++) {
    CHAR16 *End = Line;
    while (*End != 0 && *End != u'\n') {
      End++;
    }
    BOOLEAN Last = *End == 0;
    *End = 0;
    if (K >= Memo->FirstLine && Shown < Control->Height) {
      DrawAlignedText(Control->Column, Control->Column + Control->Width, Control->Row + Shown, Memo->Alignment, Line,
                      Attribute);
      Shown++;
    }
    if (Last) {
      break;
    }
    Line = End + 1;
  }
  FreePool(Wrapped);
  // Holds the count of all wrapped lines, including those outside the visible rows.
  Memo->LinesShown = static_cast<UINT16>(LineCount);
  // With a height of 0 the last row would be computed as one before the first, so nothing is
  // marked.
  if (Control->Height != 0) {
    MarkRowsDirty(Control->Row, Control->Row + Control->Height - 1);
  }
  return EFI_SUCCESS;
}

// Rebuilds the row of spaces that MemoDraw erases with, since its length must equal the new width.
// If the allocation fails, the new size is already set and drawing goes on without erasing.
EFI_STATUS MemoSetSize(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height) {
  auto *Memo = reinterpret_cast<MEMO_CONTROL *>(This);
  ControlSetSize(This, Width, Height);
  FreeAndClear(&Memo->BlankLine);
  Memo->BlankLine = static_cast<CHAR16 *>(AllocateZeroPool((static_cast<UINTN>(Width) + 1) * sizeof(CHAR16)));
  if (Memo->BlankLine == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN K = 0; K < Width; K++) {
    Memo->BlankLine[K] = u' ';
  }
  return EFI_SUCCESS;
}

// Wraps the text just to count its lines, so the width must have been set first. On failure Rows
// is not written, and the caller has to give it a value beforehand.
EFI_STATUS MemoGetHeight(ENGINE_OBJECT *This, VOID *Frame, UINT16 *Rows) {
  auto *Memo = reinterpret_cast<MEMO_CONTROL *>(This);
  CHAR16 *Text = MemoText(Memo);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN LineCount = 0;
  CHAR16 *Wrapped = WrapText(Text, WrapWidth(Memo->Control.Width), &LineCount);
  FreePool(Text);
  if (Wrapped == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreePool(Wrapped);
  *Rows = static_cast<UINT16>(LineCount);
  return EFI_SUCCESS;
}

EFI_STATUS MemoSetAlignment(ENGINE_OBJECT *This, UINT8 Alignment) {
  // The accepted values run from 0 to MEMO_ALIGN_RIGHT; a larger one leaves the alignment as it
  // was.
  if (Alignment > MEMO_ALIGN_RIGHT) {
    return EFI_INVALID_PARAMETER;
  }
  reinterpret_cast<MEMO_CONTROL *>(This)->Alignment = Alignment;
  return EFI_SUCCESS;
}

//
// MESSAGE_BOX_OBJECT.
//
EFI_STATUS MessageBoxCreate(VOID **Holder) {
  BOOLEAN Allocated;
  // Memory for the whole box is obtained before PopupWindowCreate runs, because that function
  // knows only the size of the smaller window object.
  EFI_STATUS Status = ObtainObjectMemory(Holder, sizeof(MESSAGE_BOX_OBJECT), &Allocated);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PopupWindowCreate(Holder);
  auto *Box = static_cast<MESSAGE_BOX_OBJECT *>(*Holder);
  if (!EFI_ERROR(Status)) {
    Status = gMemoMethods.Base.Create(reinterpret_cast<VOID **>(&Box->Memo));
  }
  if (EFI_ERROR(Status)) {
    ReleaseObjectMemory(Holder, Allocated);
    return Status;
  }
  // The table is replaced after the window has been created, since creation was given the window's
  // own methods. From here on calls through Methods reach the message box.
  Box->Window.Control.Object.Methods = &gMessageBoxMethods.Base;
  Box->SelectedButton = 0;
  return EFI_SUCCESS;
}

EFI_STATUS MessageBoxDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  auto *Box = reinterpret_cast<MESSAGE_BOX_OBJECT *>(This);
  // The screen under the box comes back (it was saved only in post state 5).
  RestoreScreenImage(Box->SavedScreen);
  Box->SavedScreen = NULL;
  if (Box->Memo != NULL) {
    // The statement's address is stored in the memo, so it has to be fetched before the memo is
    // destroyed. MessageBoxInitialize allocated it and the memo does not free it.
    IFR_SUBTITLE_STATEMENT *Statement = MessageBoxStatementOf(Box);
    FreePool(Statement);
    gMemoMethods.Base.Destroy(&Box->Memo->Control.Object, 1);
    Box->Memo = NULL;
  }
  FreeAndClear(&Box->Footer);
  FreeAndClear(&Box->CustomButtonIds);
  // Passing 0 keeps the object's memory, which is released below only if the caller asked for it.
  PopupWindowDestroy(This, 0);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

// Sizes the box from its texts and prepares the memo that shows the message. ColorType and Footer
// are read here, so a caller that uses them must set them between Create and this call. Buttons
// are not counted yet; MessageBoxSetButtonKind adds their rows afterwards.
EFI_STATUS MessageBoxInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record) {
  EFI_STATUS Status = PopupWindowInitialize(This, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Box = reinterpret_cast<MESSAGE_BOX_OBJECT *>(This);
  CONTROL_OBJECT *Control = &Box->Window.Control;
  UINT8 Attribute = MessageBoxColorAttribute(Box->ColorType);
  // The attribute byte is split into halves: 0x1F gives foreground 0x0F and background 0x10.
  Control->Foreground = Attribute & 0x0F;
  Control->Background = Attribute & 0xF0;
  Control->Object.CallbackOwner = NULL;
  Box->Window.Frame = TRUE;

  const auto *Statement = reinterpret_cast<const MESSAGE_BOX_STATEMENT *>(static_cast<UINTN>(Record->Opcode));
  FreeAndClear(&Box->Window.Title);
  Box->Window.Title = GetHiiString(RecordHandle(Record), Statement->TitleId, NULL);
  if (Box->Window.Title == NULL) {
    Box->Window.Title = EmptyText();
  }

  UINTN Width = GetMultiLineStringColumns(Statement->MessageHandle, Statement->MessageId);
  UINTN TitleCells = Box->Window.Title != NULL ? GetTextCells(Box->Window.Title) : 0;
  // The wider of title and message sets the width, plus 4 for the frame and a margin. A message of
  // 30 columns with a title of 12 gives 34; a footer of 40 cells exceeds that and makes it 48.
  Width = (TitleCells > Width ? TitleCells : Width) + 4;
  if (Box->Footer != NULL && GetTextCells(Box->Footer) > Width) {
    Width = GetTextCells(Box->Footer) + 8;
  }
  if (Width > MESSAGE_BOX_MAX_WIDTH) {
    Width = MESSAGE_BOX_MAX_WIDTH;
  }

  // The NULL test keeps the first image if the box is initialized again; a second one would
  // already contain the box.
  if (gPostState == POST_STATE_GRAPHICAL && Box->SavedScreen == NULL) {
    Box->SavedScreen = SaveScreenImage();
  }
  if (gPostState == POST_STATE_BOOTING) {
    ClearGraphicsScreen();
    ClearScreen();
  }

  // The message is the memo's: a subtitle whose prompt is the message id.
  auto *MemoStatement = static_cast<IFR_SUBTITLE_STATEMENT *>(AllocateZeroPool(sizeof(IFR_SUBTITLE_STATEMENT)));
  // The statement comes from the pool because the memo reads it on later draws, after this
  // function has returned.
  if (MemoStatement == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BuildSubtitleStatement(MemoStatement, Statement->MessageId);
  CONTROL_RECORD MemoRecord;
  BuildControlRecord(&MemoRecord, Statement->MessageHandle, CONTROL_TYPE_SUBTITLE, MemoStatement);
  ENGINE_OBJECT *Memo = &Box->Memo->Control.Object;
  Status = Memo->Methods->Initialize(Memo, &MemoRecord);
  if (EFI_ERROR(Status)) {
    FreePool(MemoStatement);
    return Status;
  }
  UINT16 MemoWidth = static_cast<UINT16>(Width - 2);
  // The width is set first with height 0, because counting the lines below depends on it. The real
  // height follows in the second SetSize.
  Memo->Methods->SetSize(Memo, MemoWidth, 0);
  // Stays 0 when the height cannot be found, which makes the box 4 rows high.
  UINT16 Lines = 0;
  // An empty message still gives a box with its title and buttons.
  Memo->Methods->GetHeight(Memo, NULL, &Lines);
  // Three lines give a box of 7 rows and a memo of 4. The memo starts two rows below the top of
  // the box, so it ends just above the bottom frame.
  UINT16 Height = static_cast<UINT16>(Lines + 4);
  // Replaces the colours the memo chose in its own initialization, so that the message matches the
  // box.
  Memo->Methods->SetColors(Memo, Control->Foreground, Control->Background);
  Memo->Methods->SetSize(Memo, MemoWidth, static_cast<UINT16>(Height - 3));
  gMemoMethods.SetAlignment(Memo, MEMO_ALIGN_CENTER);
  return This->Methods->SetSize(This, static_cast<UINT16>(Width), Height);
}

// The largest bar length up to Cells that divides 100, 99 or 98.
UINTN PercentageBarLength(UINTN Cells) {
  // The search always ends by 1, which divides 100, so 0 comes back only for 0 cells. For 58 cells
  // it passes 57 to 51 and returns 50. Such lengths give a whole number of percent for each block
  // with little or nothing left over.
  for (UINTN Length = Cells; Length > 0; Length--) {
    if (100 % Length == 0 || 99 % Length == 0 || 98 % Length == 0) {
      return Length;
    }
  }
  return 0;
}

// Draws the number, the bar and the footer on the last three rows of the box. The caller must
// ensure a width of at least 2 and a height of at least 3, as the subtractions are unsigned.
VOID DrawPercentage(MESSAGE_BOX_OBJECT *Box, UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute) {
  UINTN Percent = Box->Percentage > 100 ? 100 : static_cast<UINTN>(Box->Percentage);
  // Room for "100%" and its terminator, the longest text possible after the limit to 100.
  CHAR16 Digits[5] = {};
  UINTN K = 0;
  if (Percent >= 100) {
    Digits[K++] = static_cast<CHAR16>(u'0' + Percent / 100);
  }
  if (Percent >= 10) {
    Digits[K++] = static_cast<CHAR16>(u'0' + Percent / 10 % 10);
  }
  Digits[K++] = static_cast<CHAR16>(u'0' + Percent % 10);
  Digits[K] = u'%';
  DrawAlignedText(Column, Column + Width, Row + Height - 3, TEXT_ALIGN_CENTER, Digits, Attribute);

  UINTN Inside = Width - 2;
  UINTN Length = PercentageBarLength(Inside);
  UINTN Blocks = 0;
  // A full 100 percent fills the whole inside, including cells the chosen length leaves over: with
  // 58 cells inside, 99 percent shows 50 blocks and 100 percent shows 58.
  if (Percent >= 100) {
    Blocks = Inside;
  } else if (Length != 0) {
    // One block for every 100 / Length percent begun.
    UINTN Step = 100 / Length;
    // Rounds up, so 1 percent already shows a block and 0 shows none. With a length of 50 the step
    // is 2, and 45 percent gives 23 blocks.
    for (UINTN Done = 0; Done < Percent && Blocks < Length; Done += Step) {
      Blocks++;
    }
  }
  if (Blocks != 0) {
    CHAR16 *Bar = static_cast<CHAR16 *>(AllocateZeroPool((Blocks + 1) * sizeof(CHAR16)));
    if (Bar != NULL) {
      for (UINTN B = 0; B < Blocks; B++) {
        Bar[B] = kFullBlock;
      }
      DrawScreenText(Column + 1, Row + Height - 2, Bar, static_cast<UINT8>((Attribute & 0xF0) | kBarForeground));
      FreePool(Bar);
    }
  }
  if (Box->Footer != NULL) {
    DrawAlignedText(Column, Column + Width, Row + Height - 1, TEXT_ALIGN_CENTER, Box->Footer, 0);
  }
}

VOID DrawButtonText(EFI_STRING_ID Id, UINTN Column, UINTN Row, UINTN Cells, UINT8 Attribute) {
  CHAR16 *Text = GetHiiString(OwnPackageHandle(), Id, NULL);
  if (Text == NULL) {
    return;
  }
  // The text is cut to the cells granted to the button, so a long translation cannot run into its
  // neighbour.
  CHAR16 *Cut = CutToCells(Text, Cells);
  FreePool(Text);
  if (Cut != NULL) {
    DrawScreenText(Column, Row, Cut, Attribute);
    FreePool(Cut);
  }
}

// Uses the last three rows: the separator at Height - 3, the buttons at Height - 2 and the frame
// below them. MessageBoxDraw calls it only when the box has at least 3 rows and 2 columns.
VOID DrawButtons(MESSAGE_BOX_OBJECT *Box, UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute) {
  UINT8 Kind = Box->ButtonKind & BUTTON_KIND_MASK;
  UINTN ButtonRow = Row + Height - 2;
  DrawSeparatorRow(Column, Row + Height - 3, Width, TRUE, Attribute);
  switch (Kind) {
    case BUTTON_KIND_OK_CANCEL:
    case BUTTON_KIND_YES_NO: {
      UINTN Pair = Kind == BUTTON_KIND_OK_CANCEL ? 0 : 1;
      // The two buttons start near one third and two thirds of the width, shifted left by 2. In a
      // box 60 wide at column 10 they start at columns 28 and 48.
      UINTN First = Column + Width / 3;
      UINTN Second = Column + 2 * Width / 3;
      DrawButtonText(kFirstButton[Pair], First >= 2 ? First - 2 : 0, ButtonRow, kButtonTextCells,
                     Box->SelectedButton == 0 ? ATTRIBUTE_HIGHLIGHT : Attribute);
      DrawButtonText(kSecondButton[Pair], Second >= 2 ? Second - 2 : 0, ButtonRow, kButtonTextCells,
                     Box->SelectedButton == 1 ? ATTRIBUTE_HIGHLIGHT : Attribute);
      break;
    }
    case BUTTON_KIND_CUSTOM: {
      // A count of 0 would divide by zero below, so a custom box without buttons shows just the
      // separator.
      if (Box->CustomButtonCount == 0 || Box->CustomButtonIds == NULL) {
        break;
      }
      // The width is shared equally: four buttons in 60 columns get 15 each, and a text is cut to
      // its slot and centred in it.
      UINTN Slot = Width / Box->CustomButtonCount;
      for (UINTN K = 0; K < Box->CustomButtonCount; K++) {
        CHAR16 *Text = GetHiiString(OwnPackageHandle(), Box->CustomButtonIds[K], NULL);
        CHAR16 *Cut = Text != NULL ? CutToCells(Text, Slot) : NULL;
        if (Cut != NULL) {
          DrawAlignedText(Column + K * Slot, Column + (K + 1) * Slot, ButtonRow, TEXT_ALIGN_CENTER, Cut,
                          Box->SelectedButton == K ? ATTRIBUTE_HIGHLIGHT : Attribute);
        }
        FreePool(Cut);
        FreePool(Text);
      }
      break;
    }
    case BUTTON_KIND_PERCENTAGE:
      DrawPercentage(Box, Column, Row, Width, Height, Attribute);
      break;
    default:
      // A lone OK button is drawn highlighted regardless of SelectedButton, as there is nothing to
      // choose between.
      DrawButtonText(STR_BUTTON_OK, Column + Width / 2, ButtonRow, kButtonTextCells, ATTRIBUTE_HIGHLIGHT);
      break;
  }
}

// The window is drawn first, since it computes the position and fills the background; buttons,
// message and footer then go on top.
EFI_STATUS MessageBoxDraw(ENGINE_OBJECT *This) {
  auto *Box = reinterpret_cast<MESSAGE_BOX_OBJECT *>(This);
  EFI_STATUS Status = PopupWindowDraw(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CONTROL_OBJECT *Control = &Box->Window.Control;
  UINTN Column = Control->Column;
  UINTN Row = Control->Row;
  UINTN Width = Control->Width > gScreenColumns ? gScreenColumns : Control->Width;
  UINTN Height = Control->Height;
  UINT8 Attribute = ControlAttribute(Control);
  UINT8 Kind = Box->ButtonKind & BUTTON_KIND_MASK;
  // The limits protect the row arithmetic in DrawButtons, where Height - 3 on a smaller box would
  // wrap around.
  if (Kind != BUTTON_KIND_NONE && Height >= 3 && Width >= 2) {
    DrawButtons(Box, Column, Row, Width, Height, Attribute);
  }
  if (Box->Memo != NULL) {
    ENGINE_OBJECT *Memo = &Box->Memo->Control.Object;
    // One column and two rows in from the corner, which clears the frame and leaves an empty row
    // above the message.
    Memo->Methods->SetPosition(Memo, static_cast<UINT16>(Column + 1), static_cast<UINT16>(Row + 2));
    // The upper bits of the kind byte carry the message's alignment and replace the centring set
    // during initialization.
    gMemoMethods.SetAlignment(Memo, static_cast<UINT8>(Box->ButtonKind >> BUTTON_ALIGNMENT_SHIFT));
    Memo->Methods->Draw(Memo);
  }
  // Without buttons the footer lies on the bottom frame row. In a percentage box DrawPercentage
  // has drawn it already.
  if (Kind == BUTTON_KIND_NONE && Box->Footer != NULL && Height != 0) {
    DrawBannerText(Column, Column + Width, Row + Height - 1, Box->Footer,
                   Width > kLineFitMargin ? Width - kLineFitMargin : 0,
                   Width > kLineCutMargin ? Width - kLineCutMargin : 0);
  }
  if (Height != 0) {
    MarkRowsDirty(Row, Row + Height - 1);
  }
  // The steps above work on the screen buffer and mark rows dirty; this is what brings them to the
  // display.
  FlushScreenBuffer();
  return EFI_SUCCESS;
}

// Reports the answer through the callback, as the answer record's answer.
VOID ReportAnswer(MESSAGE_BOX_OBJECT *Box, UINT8 Answer) {
  // The caller must have checked that a callback is set. The answer is written into the record
  // before the call, so the callback can read it there; without a record the callback still runs.
  ENGINE_OBJECT *Object = &Box->Window.Control.Object;
  if (Object->CallbackData != NULL) {
    static_cast<ANSWER_RECORD *>(Object->CallbackData)->Answer = Answer;
  }
  Object->Callback(Object->CallbackOwner, Object, Object->CallbackData);
}

// Left and Right move the selection and redraw, Select and Escape report an answer. Other keys are
// accepted without effect, while input that is not a key is refused with EFI_UNSUPPORTED.
EFI_STATUS MessageBoxHandleAction(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input) {
  if (Input->Action.Kind != ACTION_KIND_KEY) {
    return EFI_UNSUPPORTED;
  }
  auto *Box = reinterpret_cast<MESSAGE_BOX_OBJECT *>(This);
  UINT8 Kind = Box->ButtonKind & BUTTON_KIND_MASK;
  switch (MapKeyToAction(&Input->Action.Data.Key)) {
    case ACTION_LEFT:
      if (Kind == BUTTON_KIND_CUSTOM) {
        // Custom buttons stop at the first one instead of wrapping around to the last.
        if (Box->SelectedButton > 0) {
          Box->SelectedButton--;
        }
      } else if (Kind != BUTTON_KIND_OK && Kind != BUTTON_KIND_NONE) {
        Box->SelectedButton = 0;
      }
      This->Methods->Draw(This);
      break;
    case ACTION_RIGHT:
      if (Kind == BUTTON_KIND_CUSTOM) {
        // Adding 1 before comparing avoids subtracting from a count of 0. With three buttons the
        // selection stops at 2.
        if (Box->SelectedButton + 1 < Box->CustomButtonCount) {
          Box->SelectedButton++;
        }
      } else if (Kind != BUTTON_KIND_OK) {
        Box->SelectedButton = 1;
      }
      This->Methods->Draw(This);
      break;
    case ACTION_SELECT:
      if (Box->ButtonKind != 0 && This->Callback != NULL) {
        ReportAnswer(Box, Box->SelectedButton);
      }
      break;
    case ACTION_ESCAPE:
      // Escape answers 1 whatever was selected, which is Cancel or No in the two-button kinds. The
      // selection is set as well, so it agrees with the reported answer.
      Box->SelectedButton = 1;
      if (This->Callback != NULL) {
        ReportAnswer(Box, 1);
      }
      Input->Methods->ClearAction(Input);
      break;
    default:
      break;
  }
  return EFI_SUCCESS;
}

// Must follow Initialize, which sets the height this function adds to. The two extra rows hold the
// separator and the buttons: a box of 7 rows becomes 9. Another call with a button kind would add
// two more.
EFI_STATUS MessageBoxSetButtonKind(ENGINE_OBJECT *This, UINT8 Kind) {
  auto *Box = reinterpret_cast<MESSAGE_BOX_OBJECT *>(This);
  Box->ButtonKind = Kind;
  UINT8 Buttons = Kind & BUTTON_KIND_MASK;
  if (Buttons == BUTTON_KIND_OK_CANCEL || Buttons == BUTTON_KIND_YES_NO) {
    UINTN Pair = Buttons == BUTTON_KIND_OK_CANCEL ? 0 : 1;
    Box->ButtonWidths[0] = static_cast<UINT16>(GetStringColumns(OwnPackageHandle(), kFirstButton[Pair]));
    Box->ButtonWidths[1] = static_cast<UINT16>(GetStringColumns(OwnPackageHandle(), kSecondButton[Pair]));
  }
  if (Buttons != BUTTON_KIND_NONE) {
    CONTROL_OBJECT *Control = &Box->Window.Control;
    Control->Height = static_cast<UINT16>(Control->Height + 2);
  }
  return EFI_SUCCESS;
}

}  // namespace

// The box's own subtitle statement, held by address in the memo's record; it stays owned by the
// box. NULL when there is no memo.
IFR_SUBTITLE_STATEMENT *MessageBoxStatementOf(MESSAGE_BOX_OBJECT *Box) {
  if (Box->Memo == NULL) {
    return NULL;
  }
  return reinterpret_cast<IFR_SUBTITLE_STATEMENT *>(static_cast<UINTN>(Box->Memo->Control.Record.Opcode));
}

// The high digit of the result is the background and the low digit the foreground: 0x4F is white
// on red, and the default 0x1F is white on blue. Types not listed get the default.
UINT8 MessageBoxColorAttribute(UINT32 ColorType) {
  switch (ColorType) {
    case 1:
      return 0x71;
    case 3:
      return 0x2F;
    case 4:
    case 5:
      return 0x4F;
    case 6:
    case 7:
      return 0x7F;
    default:
      return 0x1F;
  }
}

// Runs the whole life of a box: create, initialize, add buttons, wait, destroy. It blocks until
// there is an answer and returns the button's index, or NO_ANSWER when there is no input object or
// statement, or the box cannot be set up.
UINT8 ShowMessageAndWait(const MESSAGE_BOX_STATEMENT *Statement, UINT8 ButtonKind) {
  if (gSharedInputObject == NULL || Statement == NULL) {
    return NO_ANSWER;
  }
  // Starts as NULL so that Create allocates the object; the matching Destroy calls therefore pass
  // 1 to free it.
  MESSAGE_BOX_OBJECT *Box = NULL;
  if (EFI_ERROR(gMessageBoxMethods.Base.Create(reinterpret_cast<VOID **>(&Box)))) {
    return NO_ANSWER;
  }
  ENGINE_OBJECT *Object = &Box->Window.Control.Object;
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_NONE, Statement);
  if (EFI_ERROR(Object->Methods->Initialize(Object, &Record))) {
    Object->Methods->Destroy(Object, 1);
    return NO_ANSWER;
  }
  gMessageBoxMethods.SetButtonKind(Object, ButtonKind);
  ANSWER_RECORD Answer = {ANSWER_RECORD_KIND, static_cast<UINT32>(sizeof(ANSWER_RECORD)), NO_ANSWER, {}};
  UINT8 Holder = NO_ANSWER;
  // Set after Initialize, which clears the callback owner. Holder and Answer are locals whose
  // addresses the box keeps, so the box must be destroyed before this function returns.
  Object->Methods->SetCallback(Object, &Holder, StoreAnswerCallback, &Answer);
  EFI_TPL CallerTpl = BeginKeyWait();
  RunObjectUntilAnswer(Object, gSharedInputObject, &Holder);
  // Pairs with BeginKeyWait and gives back the priority level the caller had, so nothing between
  // the two may return early.
  EndKeyWait(CallerTpl);
  // Also puts back the screen saved under the box. The answer survives because it lies in Holder,
  // not in the object.
  Object->Methods->Destroy(Object, 1);
  return Holder;
}
