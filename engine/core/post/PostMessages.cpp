// The post message window of the text post screen: messages line by line
// or at the post cursor, scrolled inside the window. Until the post screen
// places the window below its header, messages only reach the live image.
#include "engine/core/post/PostMessages.h"

#include "engine/core/util/EngineUtil.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

// 31 rows (0 to 30) of 100 columns until the driver-start defaults.
POST_MESSAGE_WINDOW gPostMessageWindow = {0, 0, 30, 100, 0, 0, FALSE, 0};

namespace {

UINTN Minimum(UINTN A, UINTN B) { return A < B ? A : B; }

// The window's bottom row, never below the screen's last row.
UINTN BottomRow(VOID) {
  UINTN Rows = ScreenImageRows();
  return Rows == 0 ? 0 : Minimum(gPostMessageWindow.Bottom, Rows - 1);
}

VOID BlankRows(UINTN FirstRow, UINTN Count) {
  UINTN Base = FirstRow * gScreenColumns;
  SetMem(gLiveScreen->Attributes + Base, Count * gScreenColumns, SCREEN_CLEARED_ATTRIBUTE);
  SetMem16(gLiveScreen->Chars + Base, Count * gScreenColumns * sizeof(CHAR16), u' ');
}

// Whole rows [Source, Source + Count) to Destination; the rows they leave
// become blank.
VOID MoveRows(UINTN Source, UINTN Destination, UINTN Count) {
  if (Source == Destination || Count == 0) {
    return;
  }
  UINTN Cells = Count * gScreenColumns;
  CopyMem(gLiveScreen->Attributes + Destination * gScreenColumns, gLiveScreen->Attributes + Source * gScreenColumns,
          Cells);
  CopyMem(gLiveScreen->Chars + Destination * gScreenColumns, gLiveScreen->Chars + Source * gScreenColumns,
          Cells * sizeof(CHAR16));
  if (Destination > Source) {
    BlankRows(Source, Minimum(Destination - Source, Count));
  } else {
    UINTN Left = Source > Destination + Count ? Source : Destination + Count;
    BlankRows(Left, Source + Count - Left);
  }
}

// Lays out one image with a shorter row length; the freed tail is blank.
VOID RepackImage(SCREEN_IMAGE *Image, UINTN OldColumns, UINTN NewColumns, UINTN Rows) {
  if (Image == NULL) {
    return;
  }
  for (UINTN Row = 1; Row < Rows; Row++) {
    CopyMem(Image->Attributes + Row * NewColumns, Image->Attributes + Row * OldColumns, NewColumns);
    CopyMem(Image->Chars + Row * NewColumns, Image->Chars + Row * OldColumns, NewColumns * sizeof(CHAR16));
  }
  UINTN Tail = Rows * NewColumns;
  SetMem16(Image->Chars + Tail, (Rows * OldColumns - Tail) * sizeof(CHAR16), u' ');
}

}  // namespace

VOID WritePostMessage(const CHAR16 *Text, BOOLEAN LineMode) {
  POST_MESSAGE_WINDOW &Window = gPostMessageWindow;
  if (Text == NULL) {
    return;
  }
  if (LineMode && Window.CursorRow > Window.Bottom) {
    ScrollMessageWindow();
    Window.CursorRow = BottomRow();
    Window.CursorColumn = Window.Left;
  }
  // A copy, so that each part can be ended where it is drawn.
  CHAR16 *Copy = DuplicateWideString(Text);
  if (Copy == NULL) {
    return;
  }
  UINTN Column = Window.CursorColumn;
  UINTN Row = Window.CursorRow;
  UINTN LastRow = Row;
  for (CHAR16 *Line = Copy;;) {
    CHAR16 *End = Line;
    while (*End != 0 && *End != u'\r' && *End != u'\n') {
      End++;
    }
    CHAR16 Break = *End;
    *End = 0;
    for (CHAR16 *Rest = Line;;) {
      if (LineMode && Row >= gScreenRows) {
        ScrollMessageWindow();
        Row = BottomRow();
      }
      UINTN Limit = LineMode ? Window.RightLimit : gScreenColumns;
      UINTN Fitting = CountFittingChars(Rest, Limit > Column ? Limit - Column : 0);
      // A line of the whole width always takes a character, so it ends.
      if (Fitting == 0 && Column == 0 && *Rest != 0) {
        Fitting = 1;
      }
      CHAR16 Saved = Rest[Fitting];
      Rest[Fitting] = 0;
      DrawScreenText(Column, Row, Rest, Window.Attribute);
      Rest[Fitting] = Saved;
      LastRow = Row;
      Column += Fitting;
      Rest += Fitting;
      if (*Rest == 0) {
        break;
      }
      Column = 0;
      Row++;
    }
    *End = Break;
    if (Break == 0) {
      break;
    }
    Line = End + (Break == u'\r' && End[1] == u'\n' ? 2 : 1);
    if (*Line == 0) {
      break;  // a final break only ends the last line
    }
    Column = 0;
    Row++;
  }
  FreePool(Copy);

  if (Window.Placed) {
    MarkRowsDirty(Window.Top, LastRow);
    FlushScreenBuffer();
  }
  if (LineMode) {
    Window.CursorColumn = Window.Left;
    Window.CursorRow = Minimum(LastRow + 1, gScreenRows);
    return;
  }
  Window.CursorColumn = gScreenColumns != 0 && Column >= gScreenColumns ? Column % gScreenColumns : Column;
  Window.CursorRow = LastRow;
  if (Window.CursorRow > Window.Bottom) {
    ScrollMessageWindow();
    Window.CursorRow = BottomRow();
  }
}

VOID ScrollMessageWindow(VOID) {
  const POST_MESSAGE_WINDOW &Window = gPostMessageWindow;
  UINTN Rows = ScreenImageRows();
  UINTN Right = Minimum(Window.RightLimit, gScreenColumns);
  if (gLiveScreen == NULL || Rows == 0 || Window.Left >= Right || Window.Top > BottomRow()) {
    return;
  }
  UINTN Bottom = BottomRow();
  UINTN Span = Right - Window.Left;
  for (UINTN Row = Window.Top; Row < Bottom; Row++) {
    UINTN To = Row * gScreenColumns + Window.Left;
    UINTN From = To + gScreenColumns;
    CopyMem(gLiveScreen->Attributes + To, gLiveScreen->Attributes + From, Span);
    CopyMem(gLiveScreen->Chars + To, gLiveScreen->Chars + From, Span * sizeof(CHAR16));
  }
  SetMem16(gLiveScreen->Chars + Bottom * gScreenColumns + Window.Left, Span * sizeof(CHAR16), u' ');
}

VOID PlaceMessageWindow(UINTN FirstRow) {
  POST_MESSAGE_WINDOW &Window = gPostMessageWindow;
  UINTN Rows = ScreenImageRows();
  if (!Window.Placed && gLiveScreen != NULL && Rows != 0) {
    FirstRow = Minimum(FirstRow, Rows - 1);
    UINTN LastRow = Minimum(Window.CursorRow, Rows - 1);
    if (LastRow >= Window.Top) {
      UINTN Count = LastRow - Window.Top + 1;
      UINTN Room = Rows - FirstRow;
      UINTN Source = Window.Top;
      // The oldest rows that do not fit stay where they are.
      if (Count > Room) {
        Source += Count - Room;
        Count = Room;
      }
      MoveRows(Source, FirstRow, Count);
      Window.CursorRow = Window.CursorRow - Source + FirstRow;
    }
    Window.Top = FirstRow;
    Window.Bottom = Minimum(Window.Bottom, Rows - 1);
    Window.RightLimit = Minimum(Window.RightLimit, gScreenColumns);
    Window.Placed = TRUE;
  }
  if (Window.CursorRow > Window.Top) {
    MarkRowsDirty(Window.Top, Window.CursorRow - 1);
    FlushScreenBuffer();
  }
}

VOID RepackMessageRows(UINTN NewColumns) {
  UINTN OldColumns = gScreenColumns;
  if (NewColumns == 0 || NewColumns >= OldColumns) {
    return;
  }
  UINTN Rows = ScreenImageRows();
  RepackImage(gLiveScreen, OldColumns, NewColumns, Rows);
  RepackImage(gShownScreen, OldColumns, NewColumns, Rows);
  gScreenColumns = NewColumns;
}
