/*
 * Keeps a doubly linked list of views in focus order, with one entry at most holding the focus,
 * and sends key actions to the view of that entry. Views enter at the end or after an anchor, and
 * the run methods insert, remove or reorder a short group of them. Focus changes call LoseFocus
 * and GainFocus on the views, whose handlers may call back in and change the list. So the focus
 * pointer is cleared before LoseFocus runs, and entries are looked up again or left alone
 * afterwards.
 */
#include "toolkit/FocusManager.h"

#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/Application.h"
#include "toolkit/View.h"
#include "toolkit/ViewHold.h"
#include "toolkit/WindowManager.h"

CView *LastFocusedView;

namespace {

// Compares pointers only. A Count of 0 gives FALSE, which lets MoveRun test each view against just
// those before it.
BOOLEAN IsListed(CView *View, CView **Views, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Views[Index] == View) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

FOCUS_ENTRY *CFocusManager::FindEntry(const CView *View) const {
  for (FOCUS_ENTRY *Entry = m_last; Entry != NULL; Entry = Entry->Previous) {
    if (Entry->View == View) {
      return Entry;
    }
  }
  return NULL;
}

// The entry must be in the list. It is neither freed nor dropped from m_focus, so a caller about
// to free it must clear m_focus first.
VOID CFocusManager::Unlink(FOCUS_ENTRY *Entry) {
  if (Entry->Previous != NULL) {
    Entry->Previous->Next = Entry->Next;
  } else {
    m_first = Entry->Next;
  }
  if (Entry->Next != NULL) {
    Entry->Next->Previous = Entry->Previous;
  } else {
    m_last = Entry->Previous;
  }
  Entry->Next = NULL;
  Entry->Previous = NULL;
}

// Anchor null: the entry becomes the first.
VOID CFocusManager::LinkAfter(FOCUS_ENTRY *Anchor, FOCUS_ENTRY *Entry) {
  // Read before any link changes. In an empty list both neighbours are null, so the entry becomes
  // first and last at once.
  FOCUS_ENTRY *Following = Anchor != NULL ? Anchor->Next : m_first;
  Entry->Previous = Anchor;
  Entry->Next = Following;
  if (Anchor != NULL) {
    Anchor->Next = Entry;
  } else {
    m_first = Entry;
  }
  if (Following != NULL) {
    Following->Previous = Entry;
  } else {
    m_last = Entry;
  }
}

// Adding a listed view again only updates its enabled flag: its place stays, and so does the
// focus, even when the flag turns off.
VOID CFocusManager::AddFocusable(CView *View, BOOLEAN Enabled) {
  if (View == NULL) {
    return;
  }
  FOCUS_ENTRY *Entry = FindEntry(View);
  if (Entry != NULL) {
    Entry->Enabled = Enabled ? 1 : 0;
    return;
  }
  Entry = static_cast<FOCUS_ENTRY *>(AllocateZeroPool(sizeof(FOCUS_ENTRY)));
  if (Entry == NULL) {
    return;
  }
  Entry->Enabled = Enabled ? 1 : 0;
  Entry->View = View;
  LinkAfter(m_last, Entry);
}

VOID CFocusManager::FocusFirst() {
  for (FOCUS_ENTRY *Entry = m_first; Entry != NULL; Entry = Entry->Next) {
    if (Entry->Enabled) {
      SetFocus(Entry->View);
      // Stop here: the focus handlers may have freed Entry, so its Next must not be read.
      return;
    }
  }
}

// A disabled focused entry gives way to the first enabled one, but keeps the focus when there is
// none.
VOID CFocusManager::GetCurrentOrFirst() {
  if (m_focus != NULL && m_focus->Enabled) {
    return;
  }
  FocusFirst();
}

VOID CFocusManager::Clear() {
  FOCUS_ENTRY *Focus = m_focus;
  m_focus = NULL;
  if (Focus != NULL && !GetApplication()->IsQuitting()) {
    Focus->View->LoseFocus();
  }
  // LoseFocus may have changed the list; free what is there now.
  while (m_first != NULL) {
    FOCUS_ENTRY *Entry = m_first;
    Unlink(Entry);
    FreePool(Entry);
  }
  // The LoseFocus handler may have focused an entry that the loop has just freed.
  m_focus = NULL;
}

VOID CFocusManager::InsertAfter(CView *Anchor, CView **Views, UINTN Count) {
  if (Count == 0 || Count > kMaxRun || Views == NULL) {
    return;
  }
  FOCUS_ENTRY *AnchorEntry = FindEntry(Anchor);
  if (AnchorEntry == NULL) {
    return;
  }
  // All or nothing: a run half inserted would break the caller's order.
  FOCUS_ENTRY *Made[kMaxRun] = {};
  for (UINTN Index = 0; Index < Count; Index++) {
    Made[Index] = static_cast<FOCUS_ENTRY *>(AllocateZeroPool(sizeof(FOCUS_ENTRY)));
    if (Made[Index] == NULL || Views[Index] == NULL) {
      // Undo runs up to and including Index, because a null view is noticed only after its own
      // entry was allocated.
      for (UINTN Undo = 0; Undo <= Index; Undo++) {
        if (Made[Undo] != NULL) {
          FreePool(Made[Undo]);
        }
      }
      return;
    }
    Made[Index]->Enabled = 1;
    Made[Index]->View = Views[Index];
  }
  FOCUS_ENTRY *After = AnchorEntry;
  for (UINTN Index = 0; Index < Count; Index++) {
    LinkAfter(After, Made[Index]);
    After = Made[Index];
  }
}

// The anchor and the last view must be listed or nothing is removed; other views that are not
// listed are passed over.
VOID CFocusManager::RemoveRun(CView *Anchor, CView **Views, UINTN Count) {
  if (Count == 0 || Count > kMaxRun || Views == NULL || FindEntry(Anchor) == NULL ||
      FindEntry(Views[Count - 1]) == NULL) {
    return;
  }
  // Each entry is unlinked on its own, so a run away from the anchor or one
  // that holds it leaves the list whole.
  CView *LostFocus = NULL;
  FOCUS_ENTRY *Entry = m_first;
  while (Entry != NULL) {
    FOCUS_ENTRY *Next = Entry->Next;
    if (IsListed(Entry->View, Views, Count)) {
      if (Entry == m_focus) {
        LostFocus = Entry->View;
        m_focus = NULL;
      }
      Unlink(Entry);
      FreePool(Entry);
    }
    Entry = Next;
  }
  // Called after the walk, since a handler that changes the list could free the saved Next.
  if (LostFocus != NULL) {
    LostFocus->LoseFocus();
  }
}

// Reorders a contiguous run in place to match Views. With the list A, B, C, D and Views C, B,
// RunStart backs up from C to B, Before is A, and the result is A, C, B, D. Entries are reused, so
// enabled flags and the focus survive.
VOID CFocusManager::MoveRun(CView **Views, UINTN Count) {
  if (Count == 0 || Count > kMaxRun || Views == NULL) {
    return;
  }
  FOCUS_ENTRY *Entries[kMaxRun] = {};
  for (UINTN Index = 0; Index < Count; Index++) {
    Entries[Index] = FindEntry(Views[Index]);
    // A repeated view would have its one entry linked twice, corrupting the list.
    if (Entries[Index] == NULL || IsListed(Views[Index], Views, Index)) {
      return;
    }
  }
  // The run's first entry in list order, then Count entries from it must
  // all be the listed ones.
  FOCUS_ENTRY *RunStart = Entries[0];
  while (RunStart->Previous != NULL && IsListed(RunStart->Previous->View, Views, Count)) {
    RunStart = RunStart->Previous;
  }
  FOCUS_ENTRY *RunEnd = RunStart;
  for (UINTN Step = 1; Step < Count; Step++) {
    RunEnd = RunEnd->Next;
    if (RunEnd == NULL || !IsListed(RunEnd->View, Views, Count)) {
      return;
    }
  }
  // Taken before unlinking. It lies outside the run, so it stays a valid anchor; null puts the run
  // at the head.
  FOCUS_ENTRY *Before = RunStart->Previous;
  for (UINTN Index = 0; Index < Count; Index++) {
    Unlink(Entries[Index]);
  }
  FOCUS_ENTRY *After = Before;
  for (UINTN Index = 0; Index < Count; Index++) {
    LinkAfter(After, Entries[Index]);
    After = Entries[Index];
  }
}

VOID CFocusManager::SetFocus(CView *View) {
  FOCUS_ENTRY *Entry = FindEntry(View);
  if (Entry == NULL || !Entry->Enabled) {
    return;
  }
  FOCUS_ENTRY *Old = m_focus;
  if (Old != NULL) {
    m_focus = NULL;
    Old->View->LoseFocus();
    // The old view's handler may have changed the list.
    Entry = FindEntry(View);
    if (Entry == NULL || !Entry->Enabled) {
      return;
    }
  }
  // Set before GainFocus, so the handler already finds its view focused.
  m_focus = Entry;
  View->GainFocus();
}

VOID CFocusManager::DropFocusIf(CView *View) {
  if (m_focus != NULL && m_focus->View == View && FindEntry(View) == m_focus) {
    m_focus = NULL;
    View->LoseFocus();
  }
}

// *View is left untouched when nothing is found, so the caller must initialise it. Previous and
// next skip disabled entries and do not wrap: with A focused, B disabled and C enabled, next gives
// C. Plain first and last ignore the flag.
VOID CFocusManager::Query(UINT32 Type, CView **View) {
  if (View == NULL) {
    return;
  }
  FOCUS_ENTRY *Found = NULL;
  switch (Type) {
    case FOCUS_QUERY_PREVIOUS:
      for (FOCUS_ENTRY *Entry = m_focus != NULL ? m_focus->Previous : NULL; Entry != NULL && Found == NULL;
           Entry = Entry->Previous) {
        Found = Entry->Enabled ? Entry : NULL;
      }
      break;
    case FOCUS_QUERY_NEXT:
      for (FOCUS_ENTRY *Entry = m_focus != NULL ? m_focus->Next : NULL; Entry != NULL && Found == NULL;
           Entry = Entry->Next) {
        Found = Entry->Enabled ? Entry : NULL;
      }
      break;
    case FOCUS_QUERY_FIRST:
      Found = m_first;
      break;
    case FOCUS_QUERY_LAST:
      Found = m_last;
      break;
    case FOCUS_QUERY_LAST_ENABLED:
      for (FOCUS_ENTRY *Entry = m_last; Entry != NULL && Found == NULL; Entry = Entry->Previous) {
        Found = Entry->Enabled ? Entry : NULL;
      }
      break;
    case FOCUS_QUERY_FIRST_ENABLED:
      for (FOCUS_ENTRY *Entry = m_first; Entry != NULL && Found == NULL; Entry = Entry->Next) {
        Found = Entry->Enabled ? Entry : NULL;
      }
      break;
    case FOCUS_QUERY_FOCUSED:
      Found = m_focus;
      break;
    default:
      break;
  }
  if (Found != NULL) {
    *View = Found->View;
  }
}

VOID CFocusManager::OnKey(UINT32 Action) {
  if (m_focus == NULL) {
    CWindowManager *Manager = GetWindowManager();
    CView *Target = Manager != NULL ? Manager->DefaultKeyTarget() : NULL;
    if (Target != NULL) {
      CViewHold Hold(Target);
      Target->HandleAction(Action);
    }
    return;
  }
  // The views are read out up front, because a handler may move the focus or free its entry.
  CView *Focused = m_focus->View;
  CView *Target = Focused;
  if (Focused->ForwardsKeys() && m_focus->Next != NULL) {
    Target = m_focus->Next->View;
  }
  CViewHold HoldFocused(Focused);
  {
    CViewHold HoldTarget(Target);
    if (Target->HandleAction(Action)) {
      return;
    }
  }
  // Each ancestor is held while it is asked, and its parent read after,
  // so a handler that rebuilds the tree ends the walk where it cut it.
  CView *Ancestor = Focused->GetParent();
  while (Ancestor != NULL) {
    CViewHold Hold(Ancestor);
    if (Ancestor->HandleAction(Action)) {
      return;
    }
    Ancestor = Ancestor->GetParent();
  }
}

// Works by pointer comparison alone and calls nothing on the view, so unlike RemoveRun it drops
// the focus without LoseFocus.
VOID CFocusManager::ForgetView(CView *View) {
  if (View == NULL) {
    return;
  }
  if (m_focus != NULL && m_focus->View == View) {
    m_focus = NULL;
  }
  FOCUS_ENTRY *Entry = m_first;
  while (Entry != NULL) {
    FOCUS_ENTRY *Next = Entry->Next;
    if (Entry->View == View) {
      Unlink(Entry);
      FreePool(Entry);
    }
    Entry = Next;
  }
}
