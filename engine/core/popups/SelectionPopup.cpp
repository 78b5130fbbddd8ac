// The list box and the selection popup built on it, and the popup edit.
#include "engine/core/popups/SelectionPopup.h"

#include "engine/core/popups/KeyMap.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/SimpleTextIn.h"

namespace {

// Layout of the list: what the screen keeps free around it.
constexpr UINTN kListColumnMargin = 6;
constexpr UINTN kListTitleMargin = 9;
constexpr UINTN kListTitleGrowth = 7;
constexpr UINTN kListHelpGrowth = 4;
constexpr UINTN kListPadding = 4;
// Keep this two below kListScrollMargin. The difference is the two frame rows, so the height limit
// in FinishListLayout and the scroll test in ListBoxDraw agree: with 25 rows the box is at most 15
// high, holds 13 items, and the scroll marks appear from the 14th.
constexpr UINTN kListRowMargin = 10;
// Shown items beyond the row count minus this scroll.
constexpr UINTN kListScrollMargin = 12;
// Item texts start two columns inside the left frame.
constexpr UINTN kItemIndent = 2;

constexpr CHAR16 kScrollUp = 0x25B2;
constexpr CHAR16 kScrollDown = 0x25BC;
constexpr CHAR16 kScrollTrack = 0x2591;
constexpr CHAR16 kScrollThumb = 0x2588;
constexpr CHAR16 kSeparatorLeft = 0x251C;
constexpr CHAR16 kSeparatorLine = 0x2500;
constexpr CHAR16 kSeparatorRight = 0x2524;
constexpr UINT8 kGreyForeground = 0x07;

// The popup edit: columns the screen keeps free, and the rows dirtied
// at least (the text entry popup lies within them).
constexpr UINTN kEditColumnMargin = 10;
constexpr UINTN kEditLastDirtyRow = 24;

EFI_STATUS ListBoxCreate(VOID **Holder);
EFI_STATUS ListBoxDestroy(ENGINE_OBJECT *This, UINT8 Free);
EFI_STATUS ListBoxInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);
EFI_STATUS ListBoxDraw(ENGINE_OBJECT *This);
EFI_STATUS ListBoxHandleAction(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input);
EFI_STATUS LoadListItems(ENGINE_OBJECT *This, const LIST_BOX_ITEM_LIST *List);

EFI_STATUS PopupEditCreate(VOID **Holder);
EFI_STATUS PopupEditDestroy(ENGINE_OBJECT *This, UINT8 Free);
EFI_STATUS PopupEditInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);
EFI_STATUS PopupEditHandleAction(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input);
EFI_STATUS PopupEditSetSize(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height);

}  // namespace

// The entries are positional. The methods cast between ENGINE_OBJECT and LIST_BOX_OBJECT, which
// holds only while the engine object stays the very first thing in the list box.
const LIST_BOX_METHOD_TABLE gListBoxMethods = {
    {ListBoxCreate, ListBoxDestroy, ListBoxInitialize, ListBoxDraw, ListBoxHandleAction, ControlForwardCallback,
     ControlSetFocusFlag, ControlForwardPosition, ControlSetDimensions, ControlSetAttributes, ControlUnsupported},
    LoadListItems,
};

// SetSize is replaced here, unlike in the list box table, because the edit's blank line has to be
// rebuilt whenever the width changes.
const POPUP_EDIT_METHOD_TABLE gPopupEditMethods = {
    {PopupEditCreate, PopupEditDestroy, PopupEditInitialize, DrawTextEntryField, PopupEditHandleAction,
     ControlForwardCallback, ControlSetFocusFlag, ControlForwardPosition, PopupEditSetSize, ControlSetAttributes,
     ControlUnsupported},
    SetEditMasked,
    SetEditText,
};

namespace {

EFI_HII_HANDLE RecordHandle(const CONTROL_RECORD *Record) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle));
}

// A count of 0 still gives an allocated, empty string, so NULL means only that memory ran out. The
// caller frees the result.
CHAR16 *NewSpaces(UINTN Count) {
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool((Count + 1) * sizeof(CHAR16)));
  for (UINTN K = 0; Text != NULL && K < Count; K++) {
    Text[K] = u' ';
  }
  return Text;
}

// The source needs no terminator at Length, since the zeroed extra character ends the copy. The
// caller frees it.
CHAR16 *CopyChars(const CHAR16 *Text, UINTN Length) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Copy != NULL) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
  }
  return Copy;
}

// Draws each line of a text whose lines end in LF on its own row.
UINTN DrawLines(UINTN Column, UINTN Row, CHAR16 *Lines, UINT8 Attribute) {
  UINTN Count = 0;
  // The text is cut up in place, so the caller must pass a writable buffer and not expect its line
  // feeds afterwards. "a\n\nb" takes three rows, the middle one empty, while a trailing line feed
  // adds none.
  for (CHAR16 *Line = Lines; Line != NULL && *Line != 0; Count++) {
    CHAR16 *End = Line;
    while (*End != 0 && *End != u'\n') {
      End++;
    }
    // Taken before the line feed is overwritten, since afterwards the end of a line and the end of
    // the text look the same.
    CHAR16 *Next = *End != 0 ? End + 1 : NULL;
    *End = 0;
    DrawScreenText(Column, Row + Count, Line, Attribute);
    Line = Next;
  }
  return Count;
}

//
// Items.
//
BOOLEAN HasHotKey(const SELECTION_ITEM *Item) {
  return Item->HotKeyScanCode != 0 || Item->HotKeyChar != 0 || Item->HotKeyShiftState != 0;
}

BOOLEAN HotKeyMatches(const SELECTION_ITEM *Item, const KEY_RECORD *Key) {
  // The HasHotKey test keeps an item whose hot key fields are all zero from matching a key record
  // that carries neither a scan code nor a character.
  return HasHotKey(Item) && Item->HotKeyScanCode == Key->ScanCode && Item->HotKeyChar == Key->UnicodeChar &&
         MatchKeyShiftState(Key->ShiftState, Item->HotKeyShiftState);
}

BOOLEAN IsHidden(const SELECTION_ITEM *Item) {
  return Item->State == SELECTION_ITEM_HIDDEN_ACTION || Item->State == SELECTION_ITEM_HIDDEN_CANCEL;
}

// What the popup compares to see whether the caller changed an item.
BOOLEAN SameItem(const SELECTION_ITEM *A, const SELECTION_ITEM *B) {
  // The Callback pointer is not compared here; CallerItemsChanged checks it separately.
  return A->StringId == B->StringId && A->State == B->State && A->CallbackData == B->CallbackData &&
         A->HotKeyScanCode == B->HotKeyScanCode && A->HotKeyChar == B->HotKeyChar &&
         A->HotKeyShiftState == B->HotKeyShiftState;
}

// Hidden items sit at the end of Items, so the first ShownCount entries are exactly the shown
// ones: with 5 items and 2 hidden, indexes 0 to 2 are shown and 3 and 4 are hidden. Much of the
// list code relies on this order, which BuildListOrder sets up.
UINT16 ShownCount(const LIST_BOX_OBJECT *List) {
  return List->ItemCount > List->HiddenCount ? static_cast<UINT16>(List->ItemCount - List->HiddenCount) : 0;
}

BOOLEAN IsSelectable(const LIST_BOX_OBJECT *List, UINTN Index) {
  // The range test comes first because it guards the access to Items, also for an empty list where
  // Items is NULL.
  return Index < ShownCount(List) && List->Items[Index].StringId != SELECTION_SEPARATOR_ID &&
         List->Items[Index].State == SELECTION_ITEM_NORMAL;
}

// The first (or last) selectable shown item; FALSE when there is none.
BOOLEAN FindNormalItem(const LIST_BOX_OBJECT *List, BOOLEAN FromEnd, UINT16 *Index) {
  // The index is written only on success. From the end, 4 shown items are tried as 3, 2, 1, 0.
  UINT16 Shown = ShownCount(List);
  for (UINT16 K = 0; K < Shown; K++) {
    UINT16 Candidate = FromEnd ? static_cast<UINT16>(Shown - 1 - K) : K;
    if (IsSelectable(List, Candidate)) {
      *Index = Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

// One step up or down, skipping what cannot be selected; wraps at the
// ends. At most one pass, so a list with nothing to select keeps its
// selection.
VOID MoveSelection(LIST_BOX_OBJECT *List, BOOLEAN Down) {
  UINT16 Shown = ShownCount(List);
  UINT16 Index = List->Selected;
  for (UINT16 Step = 0; Step < Shown; Step++) {
    // The end is tested before the step, so the unsigned index can't drop below 0. With 4 shown
    // items and a separator at 1, down from 0 lands on 2, and down from 3 wraps to the first
    // selectable item.
    if (Down ? Index + 1 >= Shown : Index == 0) {
      UINT16 Wrapped;
      if (FindNormalItem(List, !Down, &Wrapped)) {
        List->Selected = Wrapped;
      }
      return;
    }
    Index = static_cast<UINT16>(Down ? Index + 1 : Index - 1);
    if (IsSelectable(List, Index)) {
      List->Selected = Index;
      return;
    }
  }
}

//
// LIST_BOX_OBJECT.
//
EFI_STATUS ListBoxCreate(VOID **Holder) {
  return CreateDerivedObject(Holder, sizeof(LIST_BOX_OBJECT), PopupWindowCreate, &gListBoxMethods.Base);
}

EFI_STATUS ListBoxDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  auto *List = reinterpret_cast<LIST_BOX_OBJECT *>(This);
  // The saved screen and the items go first, while the object is still whole. The base then gets
  // Free as 0, because the memory block is one allocation that this method releases itself.
  RestoreScreenImage(List->SavedScreen);
  List->SavedScreen = NULL;
  FreeAndClear(&List->Items);
  PopupWindowDestroy(This, 0);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ListBoxInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record) {
  EFI_STATUS Status = PopupWindowInitialize(This, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *List = reinterpret_cast<LIST_BOX_OBJECT *>(This);
  List->Handle = RecordHandle(Record);
  GetPopupColors(&List->Window.Control.Foreground, &List->Window.Control.Background);
  return EFI_SUCCESS;
}

// The title of the id, cut to the column count minus 9 characters; its
// cells.
UINTN SetListTitle(LIST_BOX_OBJECT *List, EFI_STRING_ID TitleId) {
  // The old title goes even when the new id is 0 or has no string, so the list then has none. The
  // list owns the new string. With 80 columns, 71 characters are kept.
  FreeAndClear(&List->Window.Title);
  if (TitleId == 0) {
    return 0;
  }
  CHAR16 *Title = GetHiiString(List->Handle, TitleId, NULL);
  if (Title == NULL) {
    return 0;
  }
  UINTN Limit = gScreenColumns > kListTitleMargin ? gScreenColumns - kListTitleMargin : 0;
  if (StrLen(Title) > Limit) {
    Title[Limit] = 0;
  }
  List->Window.Title = Title;
  return GetTextCells(Title);
}

UINTN WidestLine(const CHAR16 *Text) {
  // CR, LF and the pair CR LF each end one line; the pair is skipped as a whole so that it doesn't
  // count as an extra empty line. Each line is copied because GetTextCells needs a terminated
  // string. A NULL text gives 0.
  UINTN Widest = 0;
  while (Text != NULL && *Text != 0) {
    UINTN Length = 0;
    while (Text[Length] != 0 && Text[Length] != u'\r' && Text[Length] != u'\n') {
      Length++;
    }
    CHAR16 *Line = CopyChars(Text, Length);
    if (Line != NULL) {
      UINTN Cells = GetTextCells(Line);
      Widest = Cells > Widest ? Cells : Widest;
      FreePool(Line);
    }
    Text += Length;
    if (Text[0] == u'\r' && Text[1] == u'\n') {
      Text += 2;
    } else if (*Text != 0) {
      Text++;
    }
  }
  return Widest;
}

// Width, height and scrolling of the loaded items.
VOID FinishListLayout(LIST_BOX_OBJECT *List, UINTN Width, EFI_STRING_ID HelpId) {
  UINT16 Shown = ShownCount(List);
  // One row for each shown item plus the top and bottom of the frame.
  UINTN Height = static_cast<UINTN>(Shown) + 2;
  FreeAndClear(&List->Window.Help);
  if (HelpId != 0) {
    List->Window.Help = GetHiiString(List->Handle, HelpId, NULL);
    UINTN HelpCells = WidestLine(List->Window.Help) + kListHelpGrowth;
    Width = HelpCells > Width ? HelpCells : Width;
  }
  Width += kListPadding;
  // Each load resets the selection to 0, so a caller that wants another one must set it after
  // loading, as ReloadSelectionList and ShowSelectionPopupBuiltin do.
  List->Selected = 0;
  List->FirstShown = 0;
  UINTN MaxHeight = gScreenRows > kListRowMargin ? gScreenRows - kListRowMargin : 3;
  // A list that is too tall is cut and gets one more column for the scroll marks. With 25 rows, 20
  // items want a height of 22 and get 15.
  if (Height > MaxHeight) {
    Height = MaxHeight;
    Width += 1;
  }
  // The rows inside the frame. For a height of 15 that is 13, so LastShown starts at 12; for an
  // empty list it stays 0 and ListBoxDraw's own count test keeps anything from being drawn.
  UINTN Window = Height > 2 ? Height - 2 : 0;
  UINTN Last = Window < Shown ? Window : Shown;
  List->LastShown = static_cast<UINT16>(Last > 0 ? Last - 1 : 0);
  GetPopupColors(&List->Window.Control.Foreground, &List->Window.Control.Background);
  List->Window.Frame = TRUE;
  List->Window.Banded = TRUE;
  // The image is taken once and before the list is drawn. Taking it again on a later load would
  // store the popup itself as its background, so ReloadSelectionList first restores the old image
  // and clears the pointer.
  if (List->SavedScreen == NULL) {
    List->SavedScreen = SaveScreenImage();
  }
  ControlSetSize(&List->Window.Control.Object, static_cast<UINT16>(Width), static_cast<UINT16>(Height));
}

EFI_STATUS LoadListItems(ENGINE_OBJECT *This, const LIST_BOX_ITEM_LIST *Source) {
  auto *List = reinterpret_cast<LIST_BOX_OBJECT *>(This);
  if (Source == NULL || Source->Record == NULL || (Source->ItemCount != 0 && Source->Items == NULL) ||
      Source->HiddenCount > Source->ItemCount) {
    return EFI_INVALID_PARAMETER;
  }
  // The first load initialises the object from the record. Later loads only replace the record and
  // the string handle, which keeps the rest of the window's state.
  if (!List->Window.Initialized) {
    EFI_STATUS Status = This->Methods->Initialize(This, Source->Record);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    CopyMem(&List->Window.Control.Record, Source->Record, sizeof(CONTROL_RECORD));
    List->Handle = RecordHandle(Source->Record);
  }
  SELECTION_ITEM *Copies = NULL;
  if (Source->ItemCount != 0) {
    // The new copy is made before the old items are freed, so running out of memory leaves the
    // list with its old items and counts. The source array stays the caller's and may be freed
    // after the call.
    Copies = static_cast<SELECTION_ITEM *>(AllocateCopyPool(Source->ItemCount * sizeof(SELECTION_ITEM), Source->Items));
    if (Copies == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FreeAndClear(&List->Items);
  List->Items = Copies;
  List->ItemCount = Source->ItemCount;
  List->HiddenCount = Source->HiddenCount;

  UINTN Width = 0;
  // Only shown items count towards the width; a separator has no string of its own and is drawn as
  // wide as the box.
  for (UINT16 K = 0; K < ShownCount(List); K++) {
    if (List->Items[K].StringId == SELECTION_SEPARATOR_ID) {
      continue;
    }
    CHAR16 *Text = GetHiiString(List->Handle, List->Items[K].StringId, NULL);
    UINTN Cells = Text != NULL ? GetTextCells(Text) : 0;
    Width = Cells > Width ? Cells : Width;
    FreePool(Text);
  }
  UINTN MaxWidth = gScreenColumns > kListColumnMargin ? gScreenColumns - kListColumnMargin : 0;
  Width = Width > MaxWidth ? MaxWidth : Width;
  // The title is measured after the item width has been limited and may widen the box again. With
  // items of 20 cells and a title of 30, the width becomes 37, and FinishListLayout adds its
  // padding of 4 to make 41.
  UINTN TitleCells = SetListTitle(List, Source->TitleId);
  if (TitleCells != 0 && TitleCells + kListTitleGrowth > Width) {
    Width = TitleCells + kListTitleGrowth;
  }
  FinishListLayout(List, Width, Source->HelpId);
  return EFI_SUCCESS;
}

// The window of shown items follows the selection.
VOID FollowSelection(LIST_BOX_OBJECT *List, UINTN Window) {
  // Say 13 rows show items 0 to 12 of 20. Selecting 13 scrolls by one, to 1 to 13, and wrapping up
  // from item 0 to 19 shows 7 to 19. In a list of 40, a hot key jump to 20 puts that item at the
  // top, showing 20 to 32.
  UINT16 Shown = ShownCount(List);
  if (Window == 0 || Shown == 0) {
    return;
  }
  UINTN Selected = List->Selected;
  UINTN First = List->FirstShown;
  UINTN Last = List->LastShown;
  if (Selected < First) {
    First = Selected;
  } else if (Selected > Last) {
    // The next item, or the end of the list: the window ends there.
    if (Selected == Last + 1 || Selected + Window > Shown) {
      First = Selected + 1 >= Window ? Selected + 1 - Window : 0;
    } else {
      First = Selected;
    }
  }
  // The window never runs past the end of the list, so no rows are left empty while there are
  // items above to fill them.
  if (First + Window > Shown) {
    First = Shown > Window ? Shown - Window : 0;
  }
  List->FirstShown = static_cast<UINT16>(First);
  List->LastShown = static_cast<UINT16>((First + Window < Shown ? First + Window : Shown) - 1);
}

VOID DrawScrollMarks(const LIST_BOX_OBJECT *List, UINTN Column, UINTN Row, UINTN Width, UINTN Height,
                     UINT8 Attribute) {
  // Below a height of 4 the unsigned Height - 4 of the track loop would wrap to a huge count, and
  // below a width of 3 the mark column would do the same.
  if (Width < 3 || Height < 4) {
    return;
  }
  UINTN MarkColumn = Column + Width - 3;
  CHAR16 Mark[2] = {kScrollUp, 0};
  DrawScreenText(MarkColumn, Row + 1, Mark, Attribute);
  Mark[0] = kScrollDown;
  DrawScreenText(MarkColumn, Row + Height - 2, Mark, Attribute);
  UINTN Shown = ShownCount(List);
  // The thumb is the shown range scaled to the inner height. For height 15 and items 0 to 12 of
  // 20, the last thumb row is 13 * 12 / 20 = 7, so track rows 0 to 7 are thumb and 8 to 10 are
  // track. Shown can't be 0 here, since ListBoxDraw calls this only when there are more items than
  // rows.
  UINTN ThumbFirst = (Height - 2) * List->FirstShown / Shown;
  UINTN ThumbLast = (Height - 2) * List->LastShown / Shown;
  // The track lies between the two marks; the thumb's rows count from
  // the track's first row.
  for (UINTN K = 0; K < Height - 4; K++) {
    Mark[0] = K >= ThumbFirst && K <= ThumbLast ? kScrollThumb : kScrollTrack;
    DrawScreenText(MarkColumn, Row + 2 + K, Mark, Attribute);
  }
}

VOID DrawSeparatorItem(UINTN Column, UINTN Row, UINTN Width, BOOLEAN ScrollMarks, UINT8 Attribute) {
  // With scroll marks the line stops before the track.
  UINTN Length = ScrollMarks ? (Width > 3 ? Width - 3 : 0) : Width;
  CHAR16 *Line = NewSpaces(Length);
  // An empty line must leave here, because the end pieces below are written to the first and the
  // last character.
  if (Line == NULL || Length == 0) {
    FreePool(Line);
    return;
  }
  for (UINTN K = 0; K < Length; K++) {
    Line[K] = kSeparatorLine;
  }
  Line[0] = kSeparatorLeft;
  // The right end piece joins the frame, so it is drawn only when the line reaches it. In a box 20
  // wide with scroll marks the line covers 17 columns and the marks stand in the next.
  if (!ScrollMarks) {
    Line[Length - 1] = kSeparatorRight;
  }
  DrawScreenText(Column, Row, Line, Attribute);
  FreePool(Line);
}

EFI_STATUS ListBoxDraw(ENGINE_OBJECT *This) {
  auto *List = reinterpret_cast<LIST_BOX_OBJECT *>(This);
  // The window comes first, as the marks and items are drawn on top of it.
  EFI_STATUS Status = PopupWindowDraw(This);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CONTROL_OBJECT *Control = &List->Window.Control;
  UINTN Column = Control->Column;
  UINTN Row = Control->Row;
  UINTN Width = Control->Width > gScreenColumns ? gScreenColumns : Control->Width;
  UINTN Height = Control->Height;
  UINT8 Attribute = ControlAttribute(Control);
  UINT8 Grey = static_cast<UINT8>(Control->Background | kGreyForeground);
  UINT16 Shown = ShownCount(List);
  UINTN Window = Height > 2 ? Height - 2 : 0;
  // Without scroll marks the range set by FinishListLayout already covers the whole list, so
  // FollowSelection is needed only when they are present.
  List->ScrollMarks = gScreenRows > kListScrollMargin && Shown > gScreenRows - kListScrollMargin;
  if (List->ScrollMarks) {
    FollowSelection(List, Window);
    DrawScrollMarks(List, Column, Row, Width, Height, Attribute);
  }
  UINTN Cells = Width > (List->ScrollMarks ? 5u : 4u) ? Width - (List->ScrollMarks ? 5 : 4) : 0;
  for (UINTN Index = List->FirstShown; Index <= List->LastShown && Index < Shown; Index++) {
    UINTN ItemRow = Row + 1 + (Index - List->FirstShown);
    const SELECTION_ITEM *Item = &List->Items[Index];
    if (Item->StringId == SELECTION_SEPARATOR_ID) {
      DrawSeparatorItem(Column, ItemRow, Width, List->ScrollMarks, Attribute);
      continue;
    }
    CHAR16 *Text = GetHiiString(List->Handle, Item->StringId, NULL);
    if (Text == NULL) {
      continue;
    }
    // The string is this call's own copy, so cutting it to the cells inside the frame doesn't
    // touch the caller's text.
    Text[CountFittingChars(Text, Cells)] = 0;
    BOOLEAN Disabled = Item->State == SELECTION_ITEM_DISABLED;
    UINT8 ItemAttribute = Disabled ? Grey : Attribute;
    // A disabled item stays grey even while it is the selected one.
    if (Index == List->Selected) {
      ItemAttribute = Disabled ? Grey : ATTRIBUTE_HIGHLIGHT;
    }
    DrawScreenText(Column + kItemIndent, ItemRow, Text, ItemAttribute);
    FreePool(Text);
  }
  // With a height of 0 the last row would come out one above the first, or wrap when the row is 0.
  if (Height != 0) {
    MarkRowsDirty(Row, Row + Height - 1);
  }
  return EFI_SUCCESS;
}

VOID ReportChoice(LIST_BOX_OBJECT *List, UINT16 *Index) {
  ENGINE_OBJECT *Object = &List->Window.Control.Object;
  // A NULL index tells the owner that escape was pressed. OnSelectionChosen ignores that case, and
  // the popup loop decides itself whether escape closes the popup.
  if (Object->Callback != NULL) {
    Object->Callback(Object->CallbackOwner, Object, Index);
  }
}

EFI_STATUS ListBoxHandleAction(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input) {
  if (Input->Action.Kind != ACTION_KIND_KEY) {
    return EFI_UNSUPPORTED;
  }
  auto *List = reinterpret_cast<LIST_BOX_OBJECT *>(This);
  const KEY_RECORD *Key = &Input->Action.Data.Key;
  // Navigation is looked at before hot keys, so a key that maps to one of these four actions never
  // reaches the hot key search.
  switch (MapKeyToAction(Key)) {
    case ACTION_UP:
      MoveSelection(List, FALSE);
      return EFI_SUCCESS;
    case ACTION_DOWN:
      MoveSelection(List, TRUE);
      return EFI_SUCCESS;
    case ACTION_SELECT:
      ReportChoice(List, &List->Selected);
      return EFI_SUCCESS;
    case ACTION_ESCAPE:
      ReportChoice(List, NULL);
      return EFI_SUCCESS;
    default:
      break;
  }
  // A hot key: searched from the selection to the end, then from the start.
  for (UINTN Step = 0; Step < List->ItemCount; Step++) {
    // With item 3 of 5 selected, the order is 3, 4, 0, 1, 2, so among items with the same hot key
    // the selected one wins. The loop runs over ItemCount, not the shown count, because hidden
    // actions are reachable by hot key. Hidden cancel items are left to the popup loop.
    UINT16 Index = static_cast<UINT16>((List->Selected + Step) % List->ItemCount);
    const SELECTION_ITEM *Item = &List->Items[Index];
    if (Item->State == SELECTION_ITEM_DISABLED || Item->State == SELECTION_ITEM_HIDDEN_CANCEL ||
        !HotKeyMatches(Item, Key)) {
      continue;
    }
    // A hidden action is reported through the local index, so the highlight stays on the shown
    // item it was on.
    if (Item->State == SELECTION_ITEM_HIDDEN_ACTION) {
      ReportChoice(List, &Index);
    } else {
      List->Selected = Index;
      ReportChoice(List, &List->Selected);
    }
    break;
  }
  return EFI_SUCCESS;
}

//
// The selection popup.
//
// The caller's items in list order: the shown ones, then the hidden. An
// item whose string id is 1 becomes a hidden action in the caller's array.
SELECTION_ITEM *BuildListOrder(SELECTION_POPUP *Popup, UINT16 *HiddenCount) {
  *HiddenCount = 0;
  // NULL stands for both an empty array and a failed allocation; callers tell them apart by
  // CallerCount.
  if (Popup->CallerCount == 0) {
    return NULL;
  }
  auto *Ordered = static_cast<SELECTION_ITEM *>(AllocateZeroPool(Popup->CallerCount * sizeof(SELECTION_ITEM)));
  if (Ordered == NULL) {
    return NULL;
  }
  UINT16 Next = 0;
  // One pass for the shown items and one for the hidden, each in the caller's order: A, hidden H,
  // B becomes A, B, H with a hidden count of 1. The state is changed ahead of the IsHidden test,
  // so an item marked by its string id lands in the right pass.
  for (UINT16 Pass = 0; Pass < 2; Pass++) {
    for (UINT16 K = 0; K < Popup->CallerCount; K++) {
      SELECTION_ITEM *Item = &Popup->CallerItems[K];
      if (Item->StringId == SELECTION_HIDDEN_ID) {
        Item->State = SELECTION_ITEM_HIDDEN_ACTION;
      }
      if (IsHidden(Item) == (Pass == 1)) {
        Ordered[Next++] = *Item;
      }
    }
    if (Pass == 0) {
      *HiddenCount = static_cast<UINT16>(Popup->CallerCount - Next);
    }
  }
  return Ordered;
}

EFI_STATUS LoadPopupList(SELECTION_POPUP *Popup) {
  UINT16 Hidden = 0;
  SELECTION_ITEM *Ordered = BuildListOrder(Popup, &Hidden);
  if (Ordered == NULL && Popup->CallerCount != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  LIST_BOX_ITEM_LIST Source = {Popup->TitleId, Popup->CallerCount, Ordered, Popup->HelpId, &Popup->Record, Hidden};
  // The list copies the ordered items, so the temporary array can go straight afterwards, whatever
  // the status.
  EFI_STATUS Status = gListBoxMethods.LoadListItems(&Popup->List->Window.Control.Object, &Source);
  FreePool(Ordered);
  return Status;
}

// The position in the caller's array of the list item: the first caller
// item equal to it, else the first with its string id.
BOOLEAN FindCallerPosition(const SELECTION_POPUP *Popup, const SELECTION_ITEM *Item, UINT16 *Position) {
  // The list holds copies, and a callback may have changed the caller's item since they were made.
  // An exact match is tried first, then the string id alone. With neither, the position is left as
  // it was, which callers use as their default.
  for (UINT16 K = 0; K < Popup->CallerCount; K++) {
    if (SameItem(&Popup->CallerItems[K], Item)) {
      *Position = K;
      return TRUE;
    }
  }
  for (UINT16 K = 0; K < Popup->CallerCount; K++) {
    if (Popup->CallerItems[K].StringId == Item->StringId) {
      *Position = K;
      return TRUE;
    }
  }
  return FALSE;
}

VOID SetCallerIndex(const SELECTION_POPUP *Popup, UINT16 *Selected) {
  const LIST_BOX_OBJECT *List = Popup->List;
  // List positions and caller positions differ as soon as a hidden item stands between shown ones,
  // so the list index must not be handed out directly.
  if (List->Selected < List->ItemCount) {
    FindCallerPosition(Popup, &List->Items[List->Selected], Selected);
  }
}

// The list position to start on: the caller's item when it can be
// selected, else the first normal item.
BOOLEAN InitialSelection(const SELECTION_POPUP *Popup, UINT16 CallerIndex, UINT16 *Position) {
  const LIST_BOX_OBJECT *List = Popup->List;
  // Needs a loaded list, since loading also marks the caller's items with the hidden id. For A,
  // hidden H, B, caller index 2 has one shown item before it and becomes list position 1. An index
  // out of range or on a hidden item falls through to the first normal item.
  if (CallerIndex < Popup->CallerCount && !IsHidden(&Popup->CallerItems[CallerIndex])) {
    // Shown items keep the caller's order.
    UINT16 Shown = 0;
    for (UINT16 K = 0; K < CallerIndex; K++) {
      if (!IsHidden(&Popup->CallerItems[K])) {
        Shown++;
      }
    }
    if (IsSelectable(List, Shown)) {
      *Position = Shown;
      return TRUE;
    }
  }
  return FindNormalItem(List, FALSE, Position);
}

BOOLEAN HasHiddenCancel(const LIST_BOX_OBJECT *List) {
  for (UINT16 K = 0; K < List->ItemCount; K++) {
    if (List->Items[K].State == SELECTION_ITEM_HIDDEN_CANCEL) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN IsCancelKey(const LIST_BOX_OBJECT *List, const KEY_RECORD *Key) {
  for (UINT16 K = 0; K < List->ItemCount; K++) {
    if (List->Items[K].State == SELECTION_ITEM_HIDDEN_CANCEL && HotKeyMatches(&List->Items[K], Key)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN CallerItemsChanged(SELECTION_POPUP *Popup) {
  const LIST_BOX_OBJECT *List = Popup->List;
  if (List->ItemCount != Popup->CallerCount) {
    return TRUE;
  }
  UINT16 Hidden = 0;
  SELECTION_ITEM *Ordered = BuildListOrder(Popup, &Hidden);
  // A failed allocation counts as a change. That also stops the loop below before it would read
  // from the NULL array.
  BOOLEAN Changed = Hidden != List->HiddenCount || (Ordered == NULL && Popup->CallerCount != 0);
  for (UINT16 K = 0; !Changed && K < Popup->CallerCount; K++) {
    Changed = !SameItem(&Ordered[K], &List->Items[K]) || Ordered[K].Callback != List->Items[K].Callback;
  }
  FreePool(Ordered);
  return Changed;
}

}  // namespace

EFI_STATUS ReloadSelectionList(SELECTION_POPUP *Popup) {
  LIST_BOX_OBJECT *List = Popup->List;
  // Remembered because loading resets it to 0. It is put back by position, not by item, and only
  // while it still points at a shown one.
  UINT16 Selected = List->Selected;
  // The screen under the list comes back before the new list is drawn.
  RestoreScreenImage(List->SavedScreen);
  List->SavedScreen = NULL;
  EFI_STATUS Status = LoadPopupList(Popup);
  if (Selected < ShownCount(List)) {
    List->Selected = Selected;
  }
  return Status;
}

VOID RefreshSelectionList(SELECTION_POPUP *Popup) {
  if (CallerItemsChanged(Popup)) {
    ReloadSelectionList(Popup);
  }
  LIST_BOX_OBJECT *List = Popup->List;
  if (List->Selected >= List->ItemCount) {
    return;
  }
  const SELECTION_ITEM *Item = &List->Items[List->Selected];
  // The selection can rest on a hidden item when a reload has left no shown ones, as index 0 is
  // then hidden. If that item has no callback, it counts as the choice and the popup ends.
  if (IsHidden(Item)) {
    if (Item->Callback == NULL) {
      List->Done = TRUE;
      FindCallerPosition(Popup, Item, &Popup->ChosenIndex);
    }
  } else if (!IsSelectable(List, List->Selected)) {
    // The item under the highlight may have become disabled or a separator, so the selection moves
    // on to the next one that can be chosen.
    MoveSelection(List, TRUE);
  }
}

VOID OnSelectionChosen(VOID *Owner, ENGINE_OBJECT *Object, VOID *Data) {
  auto *Popup = static_cast<SELECTION_POPUP *>(Owner);
  auto *List = reinterpret_cast<LIST_BOX_OBJECT *>(Object);
  if (Popup == NULL || Data == NULL) {
    return;
  }
  // The index is read out at once: Data may point at the list's own Selected field, which a reload
  // changes.
  UINT16 Index = *static_cast<UINT16 *>(Data);
  if (Index >= List->ItemCount) {
    return;
  }
  // A copy: the callback may make the list reload its items.
  SELECTION_ITEM Item = List->Items[Index];
  UINT16 Position = Index;
  FindCallerPosition(Popup, &Item, &Position);
  // An item without a callback ends the popup with its position in the caller's array. One with a
  // callback runs it and the popup stays open, after which the list is brought in line with
  // whatever the callback changed in the caller's items.
  if (Item.Callback == NULL) {
    List->Done = TRUE;
    Popup->ChosenIndex = Position;
    return;
  }
  Item.Callback(Item.CallbackData, List, &Position, NULL);
  RefreshSelectionList(Popup);
}

EFI_STATUS ShowSelectionPopupBuiltin(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                                     SELECTION_ITEM *Items, UINT16 ItemCount, UINT16 *Selected) {
  if (Items == NULL || Selected == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SELECTION_POPUP Popup;
  ZeroMem(&Popup, sizeof(Popup));
  Popup.CallerItems = Items;
  Popup.CallerCount = ItemCount;
  Popup.TitleId = TitleId;
  Popup.HelpId = HelpId;
  // The control record is built on this statement, and both live in the local Popup, so the list
  // must be destroyed before this function returns.
  BuildSubtitleStatement(&Popup.Statement, TitleId);
  BuildControlRecord(&Popup.Record, Handle, CONTROL_TYPE_NONE, &Popup.Statement);

  INPUT_ACTION_OBJECT *Input = NULL;
  EFI_STATUS Status = gInputActionMethods.Create(reinterpret_cast<VOID **>(&Input));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gListBoxMethods.Base.Create(reinterpret_cast<VOID **>(&Popup.List));
  if (!EFI_ERROR(Status)) {
    Status = LoadPopupList(&Popup);
  }
  UINT16 Start = 0;
  // A list with nothing to select, an empty one included, ends in EFI_UNSUPPORTED before anything
  // is drawn. The test needs the items, so it has to follow the load.
  if (!EFI_ERROR(Status) && !InitialSelection(&Popup, *Selected, &Start)) {
    Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status)) {
    LIST_BOX_OBJECT *List = Popup.List;
    ENGINE_OBJECT *Object = &List->Window.Control.Object;
    List->Selected = Start;
    Object->Methods->SetCallback(Object, &Popup, OnSelectionChosen, NULL);
    Object->Methods->Draw(Object);
    FlushScreenBuffer();

    // Paired with EndKeyWait after the loop. The ways out of the loop are breaks, not returns, so
    // that the caller's TPL is handed back.
    EFI_TPL CallerTpl = BeginKeyWait();
    while (!List->Done) {
      if (Input->Action.Kind != ACTION_KIND_NONE) {
        Input->Methods->ClearAction(Input);
      }
      Object->Methods->Draw(Object);
      FlushScreenBuffer();
      if (EFI_ERROR(Input->Methods->GetAction(Input))) {
        continue;
      }
      // Written before the action, so an item callback that looks at the caller's variable finds
      // the highlighted item, and again after it, because the action may have moved the highlight.
      SetCallerIndex(&Popup, Selected);
      Object->Methods->HandleAction(Object, Input);
      SetCallerIndex(&Popup, Selected);
      // Timer ticks never match a hot key.
      if (Input->Action.Kind != ACTION_KIND_KEY) {
        continue;
      }
      const KEY_RECORD *Key = &Input->Action.Data.Key;
      if (IsCancelKey(List, Key)) {
        Status = EFI_ABORTED;
        break;
      }
      UINT32 Action = MapKeyToAction(Key);
      // Select without Done means that an item callback has run. It may have changed strings or
      // items, so the title is fetched again and the list is refreshed before the next draw.
      if (Action == ACTION_SELECT && !List->Done) {
        if (TitleId != 0) {
          SetListTitle(List, TitleId);
        }
        RefreshSelectionList(&Popup);
      }
      // Once the list has a hidden cancel item, escape alone no longer closes the popup; only a
      // key matching such an item does, through the check above.
      if (Action == ACTION_ESCAPE && !HasHiddenCancel(List)) {
        Status = EFI_ABORTED;
        break;
      }
    }
    // After a choice the caller gets the chosen position. After an abort the variable keeps the
    // position of the last highlighted item, so the caller must look at the status.
    if (List->Done) {
      *Selected = Popup.ChosenIndex;
    }
    EndKeyWait(CallerTpl);
  }

  if (Popup.List != NULL) {
    // Destroying the list puts the saved screen back, so it has to come before the rows are marked
    // and flushed.
    Popup.List->Window.Control.Object.Methods->Destroy(&Popup.List->Window.Control.Object, 1);
  }
  Input->Methods->Destroy(Input, 1);
  MarkAllRowsDirty();
  FlushScreenBuffer();
  return Status;
}

//
// POPUP_EDIT_OBJECT.
//
namespace {

// Characters the text buffer holds, the terminator included.
UINTN EditCapacity(const POPUP_EDIT_OBJECT *Edit) {
  // The size of the buffer depends on when it was made: before initialise it is an exact copy of
  // the text given, afterwards it has room for the maximum length. A wrong answer here would clear
  // too little or write past the end.
  if (Edit->Window.Initialized) {
    return static_cast<UINTN>(Edit->MaxLength) + 1;
  }
  return Edit->Text != NULL ? StrLen(Edit->Text) + 1 : 0;
}

// A buffer that held a masked text is cleared before it goes back.
VOID FreeEditText(POPUP_EDIT_OBJECT *Edit) {
  if (Edit->Text == NULL) {
    return;
  }
  if (Edit->Masked != 0) {
    FreePoolSecure(reinterpret_cast<VOID **>(&Edit->Text), EditCapacity(Edit) * sizeof(CHAR16));
  } else {
    FreeAndClear(&Edit->Text);
  }
}

EFI_STATUS PopupEditCreate(VOID **Holder) {
  return CreateDerivedObject(Holder, sizeof(POPUP_EDIT_OBJECT), PopupWindowCreate, &gPopupEditMethods.Base);
}

EFI_STATUS PopupEditDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  RestoreScreenImage(Edit->SavedScreen);
  Edit->SavedScreen = NULL;
  FreeEditText(Edit);
  FreeAndClear(&Edit->BlankLine);
  PopupWindowDestroy(This, 0);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PopupEditInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record) {
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  // A text set before initialise is kept (within the maximum length).
  UINTN OldCapacity = EditCapacity(Edit);
  // The old capacity had to be read before this call, because EditCapacity answers with the
  // maximum length as soon as the window counts as initialised.
  EFI_STATUS Status = PopupWindowInitialize(This, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CONTROL_OBJECT *Control = &Edit->Window.Control;
  GetPopupColors(&Control->Foreground, &Control->Background);
  Edit->Window.Frame = TRUE;
  const UINT8 *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Record->Opcode));
  FreeAndClear(&Edit->Window.Title);
  // IFR opcodes are packed, so the prompt id may lie at an odd address and is read unaligned.
  Edit->Window.Title = GetHiiString(RecordHandle(Record), ReadUnaligned16(Opcode + IFR_STATEMENT_PROMPT), NULL);
  // A missing prompt is an empty one.
  if (Edit->Window.Title == NULL) {
    Edit->Window.Title = static_cast<CHAR16 *>(AllocateZeroPool(sizeof(CHAR16)));
  }
  UINT64 Maximum = IfrGetMaximum(Opcode);
  // Capped at 0xFFFE so that the length plus its terminator still fits in 16 bits.
  Edit->MaxLength = static_cast<UINT16>(Maximum < MAX_UINT16 ? Maximum : MAX_UINT16 - 1);

  UINTN TitleCells = Edit->Window.Title != NULL ? GetTextCells(Edit->Window.Title) : 0;
  // With a title of 10 cells and a maximum of 20 characters the width is 24. On 80 columns it is
  // limited to 70, and a longer text makes the box taller instead: 100 characters give 100 / 70 +
  // 3 = 4 rows.
  UINTN Width = (TitleCells > Edit->MaxLength ? TitleCells : Edit->MaxLength) + 4;
  UINTN Limit = gScreenColumns > kEditColumnMargin ? gScreenColumns - kEditColumnMargin : 1;
  Width = Width > Limit ? Limit : Width;

  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool((static_cast<UINTN>(Edit->MaxLength) + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Edit->Text != NULL) {
    CopyMem(Text, Edit->Text, StrnLenS(Edit->Text, Edit->MaxLength) * sizeof(CHAR16));
    // A masked text is wiped over its old size, since the old buffer may be longer or shorter than
    // the new one.
    if (Edit->Masked != 0) {
      SecureZeroMem(Edit->Text, OldCapacity * sizeof(CHAR16));
    }
    FreePool(Edit->Text);
  }
  Edit->Text = Text;
  if (Edit->SavedScreen == NULL) {
    Edit->SavedScreen = SaveScreenImage();
  }
  UINTN Height = Edit->MaxLength / Width + 3;
  return This->Methods->SetSize(This, static_cast<UINT16>(Width), static_cast<UINT16>(Height));
}

EFI_STATUS PopupEditSetSize(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height) {
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  ControlSetSize(This, Width, Height);
  FreeAndClear(&Edit->BlankLine);
  Edit->BlankLine = NewSpaces(Width > 2 ? Width - 2 : 0);
  // NewSpaces returns an empty string for a width of 2 or less, so NULL here can only mean that
  // memory ran out. The caller of Initialize gets this status as well.
  return Edit->BlankLine != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

VOID ReportText(POPUP_EDIT_OBJECT *Edit, BOOLEAN Confirmed) {
  ENGINE_OBJECT *Object = &Edit->Window.Control.Object;
  if (Object->Callback == NULL) {
    return;
  }
  VOID *Data = NULL;
  // The record receives a pointer to the edit's own buffer, not a copy, so the owner must use or
  // copy the text before the edit is changed or destroyed. Escape, or a missing record, reports
  // NULL.
  if (Confirmed && Object->CallbackData != NULL) {
    static_cast<TEXT_ANSWER_RECORD *>(Object->CallbackData)->Text = Edit->Text;
    Data = Object->CallbackData;
  }
  Object->Callback(Object->CallbackOwner, Object, Data);
}

BOOLEAN IsIgnoredKeyCode(UINT32 KeyCode) {
  return KeyCode == KEY_CODE_CAPS_LOCK || KeyCode == KEY_CODE_NUM_LOCK || KeyCode == KEY_CODE_SCROLL_LOCK;
}

EFI_STATUS PopupEditHandleAction(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input) {
  if (Input->Action.Kind != ACTION_KIND_KEY) {
    return EFI_UNSUPPORTED;
  }
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  const KEY_RECORD *Key = &Input->Action.Data.Key;
  UINTN Length = Edit->Text != NULL ? StrLen(Edit->Text) : 0;
  switch (MapKeyToAction(Key)) {
    // There is no cursor to move: typing and backspace work at the end of the text, so these keys
    // only redraw.
    case ACTION_LEFT:
    case ACTION_RIGHT:
    case ACTION_UP:
    case ACTION_DOWN:
    case ACTION_NEXT:
    case ACTION_PREVIOUS:
      return This->Methods->Draw(This);
    case ACTION_BACKSPACE:
      if (Length != 0) {
        Edit->Text[Length - 1] = 0;
      }
      return This->Methods->Draw(This);
    case ACTION_SELECT:
      // The owner's callback must leave the edit alive, because it is drawn again right after.
      ReportText(Edit, TRUE);
      return This->Methods->Draw(This);
    case ACTION_ESCAPE:
      ReportText(Edit, FALSE);
      return This->Methods->Draw(This);
    default:
      break;
  }
  CHAR16 Char = Key->UnicodeChar;
  // The lock keys arrive with neither character nor scan code and are passed over quietly, where
  // other such keys are reported as invalid below.
  if (Char == CHAR_CARRIAGE_RETURN ||
      (Char == 0 && Key->ScanCode == 0 && IsIgnoredKeyCode(Key->KeyCode))) {
    return EFI_SUCCESS;
  }
  BOOLEAN Printable = Char >= 0x20 && Char <= 0x7E;
  // A masked text takes only printable ASCII, an open one any character but 0. The length test
  // keeps the terminator inside the buffer: with a maximum of 8, the last accepted character goes
  // to index 7 and the terminator to index 8.
  if (Char == 0 || (Edit->Masked != 0 && !Printable) || Edit->Text == NULL || Length >= Edit->MaxLength) {
    DispatchInvalidKey();
    return EFI_SUCCESS;
  }
  Edit->Text[Length] = Char;
  Edit->Text[Length + 1] = 0;
  return This->Methods->Draw(This);
}

}  // namespace

EFI_STATUS DrawTextEntryField(ENGINE_OBJECT *This) {
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  CONTROL_OBJECT *Control = &Edit->Window.Control;
  UINTN Column = Control->Column;
  UINTN Row = Control->Row;
  BOOLEAN Focused = Control->Active != 0;
  UINT8 Frame = Focused ? static_cast<UINT8>(Control->Background | ATTRIBUTE_HIGHLIGHT) : ControlAttribute(Control);
  UINT8 TextAttribute = Focused ? ATTRIBUTE_HIGHLIGHT : ControlAttribute(Control);

  // The title ends to the left of the field; the column test keeps the unsigned subtraction from
  // wrapping.
  if (Edit->Window.Title != NULL && Column >= 2) {
    DrawAlignedText(0, Column - 2, Row, TEXT_ALIGN_RIGHT, Edit->Window.Title, Frame);
  }
  DrawScreenText(Column, Row, u"[", Frame);
  // For column 10 and a maximum of 8, the brackets stand at 10 and 19 and the text has 11 to 18.
  DrawScreenText(Column + Edit->MaxLength + 1, Row, u"]", Frame);
  if (Focused && Edit->MaxLength != 0) {
    // Filled before the text is drawn, as the fill would otherwise cover it.
    FillScreenRect(Column + 1, Row, Edit->MaxLength, 1, Control->Foreground);
  }
  UINTN Lines = 0;
  if (Edit->Text != NULL && Edit->Text[0] != 0) {
    CHAR16 *Shown = StrDup(Edit->Text);
    if (Shown != NULL) {
      // The echo characters replace the text in the copy only, so Edit->Text keeps what was typed
      // for ReportText.
      for (UINTN K = 0; Edit->EchoChar != 0 && Shown[K] != 0; K++) {
        Shown[K] = Edit->EchoChar;
      }
      UINTN WrapWidth = Control->Width > 3 ? Control->Width - 1 : 2;
      CHAR16 *Wrapped = WrapText(Shown, WrapWidth, &Lines);
      if (Wrapped != NULL) {
        DrawLines(Column + 1, Row, Wrapped, TextAttribute);
        FreePool(Wrapped);
      }
      // The copy may hold a masked text only as echo characters, but
      // an unmasked one is the text itself.
      ZeroFreeString(&Shown);
    }
  }
  Edit->LinesShown = static_cast<UINT16>(Lines);
  UINTN LastRow = Row + (Lines > 0 ? Lines - 1 : 0);
  MarkRowsDirty(0, LastRow > kEditLastDirtyRow ? LastRow : kEditLastDirtyRow);
  return EFI_SUCCESS;
}

EFI_STATUS SetEditMasked(ENGINE_OBJECT *This, UINT8 Masked) {
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  // The flag does more than choose the echo: while it is set, FreeEditText and PopupEditInitialize
  // clear the old buffer before releasing it.
  Edit->Masked = Masked;
  Edit->EchoChar = Masked != 0 ? EDIT_ECHO_CHAR : 0;
  return EFI_SUCCESS;
}

EFI_STATUS SetEditText(ENGINE_OBJECT *This, const CHAR16 *Text) {
  auto *Edit = reinterpret_cast<POPUP_EDIT_OBJECT *>(This);
  if (Text == NULL) {
    Text = u"";
  }
  if (!Edit->Window.Initialized) {
    // The maximum length comes with initialise, which keeps what fits.
    CHAR16 *Copy = StrDup(Text);
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The old text goes only after the copy has succeeded, so a failure leaves it in place.
    FreeEditText(Edit);
    Edit->Text = Copy;
    return EFI_SUCCESS;
  }
  UINTN Capacity = EditCapacity(Edit);
  if (Edit->Text == NULL) {
    Edit->Text = static_cast<CHAR16 *>(AllocateZeroPool(Capacity * sizeof(CHAR16)));
    if (Edit->Text == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // The caller's text may be longer than the field, or unterminated
  // within it: at most the maximum length is read.
  SecureZeroMem(Edit->Text, Capacity * sizeof(CHAR16));
  // The zeroed buffer supplies the terminator, as at most MaxLength of its MaxLength + 1
  // characters are filled. Because it is cleared first, the source must be a separate buffer and
  // not the edit's own text.
  CopyMem(Edit->Text, Text, StrnLenS(Text, Edit->MaxLength) * sizeof(CHAR16));
  return EFI_SUCCESS;
}
