// The toolkit's key listener: the list of views that can take the keyboard
// focus, the one that has it, and the road of each engine action from the
// focused view up through its ancestors.
//
//   CFocusManager *Focus = GetPointerDispatcher()->FocusManager();
//   Focus->AddFocusable(Tile1, TRUE);     // in order of addition
//   Focus->AddFocusable(Tile2, TRUE);
//   Focus->FocusFirst();                  // Tile1 gains the focus
//   CView *Next = NULL;
//   Focus->Query(FOCUS_QUERY_NEXT, &Next);  // Tile2; untouched when none
//
// Entries hold plain pointers to views; a view that is destroyed leaves
// the list without being called (see ForgetView).
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"
#include "toolkit/Listeners.h"

// Query types: out gets the view, or stays as it was when there is none.
constexpr UINT32 FOCUS_QUERY_PREVIOUS = 1;       // nearest enabled before the focus
constexpr UINT32 FOCUS_QUERY_NEXT = 2;           // nearest enabled after the focus
constexpr UINT32 FOCUS_QUERY_FIRST = 3;          // enabled or not
constexpr UINT32 FOCUS_QUERY_LAST = 4;           // enabled or not
constexpr UINT32 FOCUS_QUERY_LAST_ENABLED = 5;
constexpr UINT32 FOCUS_QUERY_FIRST_ENABLED = 6;
constexpr UINT32 FOCUS_QUERY_FOCUSED = 7;

struct FOCUS_ENTRY {
  UINT8 Enabled;
  CView *View;
  FOCUS_ENTRY *Next;      // toward the last entry
  FOCUS_ENTRY *Previous;  // toward the first entry
};

// The view that last gained the focus (the controls record it); forgotten
// when it is destroyed.
extern CView *LastFocusedView;

class CFocusManager : public CKeyListener {
 public:
  // The longest run InsertAfter, RemoveRun and MoveRun take.
  static constexpr UINTN kMaxRun = 20;

  // The focused view, then (when it does not take the action) its
  // ancestors; without a focus the window manager's default key target.
  VOID OnKey(UINT32 Action) override;
  // The view's entry gets the flag; a view without one is appended last.
  VOID AddFocusable(CView *View, BOOLEAN Enabled) override;
  VOID FocusFirst() override;
  // Relinks the entries of a contiguous run in the order of Views; a run
  // that is not contiguous (or names a view without an entry twice or at
  // all) changes nothing.
  VOID MoveRun(CView **Views, UINTN Count) override;
  // New enabled entries for Views right after Anchor's entry.
  VOID InsertAfter(CView *Anchor, CView **Views, UINTN Count) override;
  // Removes the entries of Views wherever they lie (also Anchor's own);
  // a removed focus entry's view loses the focus and none remains.
  VOID RemoveRun(CView *Anchor, CView **Views, UINTN Count) override;
  // Frees every entry; the focused view loses the focus unless the
  // application is quitting.
  VOID Clear() override;
  VOID GetCurrentOrFirst() override;
  // Nothing for a view without an entry or with a disabled one; the same
  // view again loses and gains the focus again.
  VOID SetFocus(CView *View) override;
  VOID DropFocusIf(CView *View) override;
  VOID Query(UINT32 Type, CView **View) override;

  CView *FocusedView() const { return m_focus != NULL ? m_focus->View : NULL; }
  const FOCUS_ENTRY *FirstEntry() const { return m_first; }
  const FOCUS_ENTRY *LastEntry() const { return m_last; }
  const FOCUS_ENTRY *FocusEntry() const { return m_focus; }
  // The entry of the view, searched from the last entry back.
  FOCUS_ENTRY *FindEntry(const CView *View) const;

  // A view being destroyed: its entries go without a call into it, and
  // with the focus entry the focus.
  VOID ForgetView(CView *View);

 private:
  friend class CPointerDispatcher;

  CFocusManager() = default;
  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }

  VOID Unlink(FOCUS_ENTRY *Entry);
  VOID LinkAfter(FOCUS_ENTRY *Anchor, FOCUS_ENTRY *Entry);

  FOCUS_ENTRY *m_last = NULL;
  FOCUS_ENTRY *m_first = NULL;
  FOCUS_ENTRY *m_focus = NULL;
};
