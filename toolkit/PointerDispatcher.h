// The toolkit's pointer listener: hit-tests the view tree under the
// hit-test root, follows the view under the pointer (hover) and the view
// that was pressed (capture), and turns a left press and release close
// together into a click, moving the keyboard focus to the clicked view
// first. It makes the focus manager, so that keys and clicks agree on the
// focus.
//
//   CPointerDispatcher *Pointer = GetPointerDispatcher();
//   Pointer->SetHitTestRoot(Page);     // the previous root is pushed
//   ...
//   Pointer->RestoreHitTestRoot();     // and comes back
//
// Every view pointer it holds is forgotten when that view is destroyed.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/FocusManager.h"
#include "toolkit/Listeners.h"

class CPointerDispatcher : public CPointerListener {
 public:
  // A release at most this far from the press on each axis is a click.
  static constexpr INT32 kClickDistance = 20;
  static constexpr INT32 kNoPress = -1;
  static constexpr UINTN kRootStackDepth = 8;

  VOID OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) override;
  VOID OnLeftDown(INT32 X, INT32 Y, UINT32 Flags) override;
  VOID OnLeftUp(INT32 X, INT32 Y, UINT32 Flags) override;
  VOID OnRightDown(INT32 X, INT32 Y, UINT32 Flags) override;
  VOID OnRightUp(INT32 X, INT32 Y, UINT32 Flags) override;
  VOID OnOtherButton(INT32 X, INT32 Y, UINT32 Flags) override;
  VOID OnClearHover(INT32 X, INT32 Y, UINT32 Flags) override { m_hover = NULL; }

  // The current root; a set root pushes the one before it (a full stack
  // drops its oldest entry), a restore pops it (none left: no root).
  CView *HitTestRoot() const { return m_root; }
  VOID SetHitTestRoot(CView *Root);
  VOID RestoreHitTestRoot();
  UINTN RootStackCount() const { return m_rootStackCount; }

  CView *CapturedView() const { return m_captured; }
  CView *HoverView() const { return m_hover; }
  INT32 PressX() const { return m_pressX; }
  INT32 PressY() const { return m_pressY; }
  VOID SetPressPoint(INT32 X, INT32 Y) {
    m_pressX = X;
    m_pressY = Y;
  }
  CFocusManager *FocusManager() const { return m_focusManager; }
  INTN PointerSlot() const { return m_pointerSlot; }

  // A view being destroyed: the roots, hover, capture and focus entries
  // forget it.
  VOID ForgetView(CView *View);

 private:
  friend CPointerDispatcher *GetPointerDispatcher(VOID);

  CPointerDispatcher() = default;
  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }
  VOID Initialize();
  CView *Hit(INT32 X, INT32 Y) const;

  CView *m_root = NULL;
  CView *m_captured = NULL;
  CView *m_hover = NULL;
  INT32 m_pressX = kNoPress;
  INT32 m_pressY = kNoPress;
  CFocusManager *m_focusManager = NULL;
  INTN m_pointerSlot = -1;
  INTN m_keySlot = -1;
  CView *m_rootStack[kRootStackDepth] = {};
  UINTN m_rootStackCount = 0;
};

// The one dispatcher with its focus manager, made on first use (taking a
// pointer-listener and a key-listener slot) and never freed.
CPointerDispatcher *GetPointerDispatcher(VOID);
// The dispatcher when it was made, else null; for those who must not make it.
CPointerDispatcher *FindPointerDispatcher(VOID);
