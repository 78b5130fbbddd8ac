/*
 * Turns screen-wide pointer events into calls on single views. A hit test from the current root
 * finds the view under the pointer; a press captures it, and later moves and the release go to the
 * captured view wherever the pointer is. Views get coordinates relative to their own corner,
 * except in ReleasedOutside. The root, its stack, the hover and the capture are plain pointers, so
 * ForgetView has to clear a view from all of them and from the focus manager.
 */
#include "toolkit/PointerDispatcher.h"

#include "toolkit/Application.h"
#include "toolkit/View.h"
#include "toolkit/ViewHold.h"

namespace {

// Both objects are built in static storage by placement new, so creating them needs no pool
// memory.
alignas(CPointerDispatcher) UINT8 mDispatcherStorage[sizeof(CPointerDispatcher)];
alignas(CFocusManager) UINT8 mFocusManagerStorage[sizeof(CFocusManager)];
CPointerDispatcher *mDispatcher;

INT32 Distance(INT32 A, INT32 B) { return A > B ? A - B : B - A; }

}  // namespace

CPointerDispatcher *GetPointerDispatcher(VOID) {
  if (mDispatcher == NULL) {
    // The pointer is set before Initialize runs, so a nested call during it gets this object and
    // does not build a second one.
    mDispatcher = new (mDispatcherStorage) CPointerDispatcher();
    mDispatcher->Initialize();
  }
  return mDispatcher;
}

// Creates nothing: the result is NULL until GetPointerDispatcher has been called.
CPointerDispatcher *FindPointerDispatcher(VOID) { return mDispatcher; }

VOID CPointerDispatcher::Initialize() {
  CApplication *App = GetApplication();
  m_pointerSlot = App->TakePointerListenerSlot(this);
  m_focusManager = new (mFocusManagerStorage) CFocusManager();
  m_keySlot = App->TakeKeyListenerSlot(m_focusManager);
}

//
// Roots.
//

VOID CPointerDispatcher::SetHitTestRoot(CView *Root) {
  if (m_root != NULL) {
    // A full stack gives up its oldest root to make room, so the latest ones can still be
    // restored.
    if (m_rootStackCount == kRootStackDepth) {
      for (UINTN Index = 1; Index < kRootStackDepth; Index++) {
        m_rootStack[Index - 1] = m_rootStack[Index];
      }
      m_rootStackCount--;
    }
    m_rootStack[m_rootStackCount++] = m_root;
  }
  m_root = Root;
}

VOID CPointerDispatcher::RestoreHitTestRoot() {
  if (m_rootStackCount == 0) {
    m_root = NULL;
    return;
  }
  m_root = m_rootStack[--m_rootStackCount];
  m_rootStack[m_rootStackCount] = NULL;
}

CView *CPointerDispatcher::Hit(INT32 X, INT32 Y) const {
  return m_root != NULL ? m_root->HitTest(X, Y, VIEW_HIT_ACCEPTING) : NULL;
}

//
// Pointer operations.
//

VOID CPointerDispatcher::OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_root != NULL) {
    CView *HitView = Hit(X, Y);
    CViewHold HoldHit(HitView);
    if (m_hover != NULL && m_hover != HitView) {
      CView *Left = m_hover;
      // Cleared before the call, so code reached from HoverLeave finds no hovered view.
      m_hover = NULL;
      CViewHold HoldLeft(Left);
      Left->HoverLeave(X - Left->GetAbsoluteX(), Y - Left->GetAbsoluteY(), Flags, HitView);
    }
    if (m_captured != NULL) {
      CView *Captured = m_captured;
      CViewHold HoldCaptured(Captured);
      Captured->Drag(X - Captured->GetAbsoluteX(), Y - Captured->GetAbsoluteY(), Flags, HitView);
    } else if (HitView != NULL) {
      // Runs on each move without a capture, so HoverEnter repeats while the pointer stays over
      // the same view.
      m_hover = HitView;
      HitView->HoverEnter(X - HitView->GetAbsoluteX(), Y - HitView->GetAbsoluteY(), Flags, HitView);
    }
  }
  // Any move ends the chance of a click, even one of zero distance or without a root.
  m_pressX = kNoPress;
  m_pressY = kNoPress;
}

VOID CPointerDispatcher::OnLeftDown(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_root == NULL) {
    return;
  }
  CView *HitView = Hit(X, Y);
  if (HitView == NULL) {
    return;
  }
  CViewHold Hold(HitView);
  // Capture and press point are stored before the handler runs, so whatever it changes in them
  // stands.
  m_captured = HitView;
  m_pressX = X;
  m_pressY = Y;
  HitView->PointerDown(X - HitView->GetAbsoluteX(), Y - HitView->GetAbsoluteY(), Flags, HitView);
}

VOID CPointerDispatcher::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_root == NULL) {
    return;
  }
  CView *HitView = Hit(X, Y);
  CView *Captured = m_captured;
  INT32 PressX = m_pressX;
  INT32 PressY = m_pressY;
  // The press is used up even when nothing is captured, and before any handler can run.
  m_pressX = kNoPress;
  m_pressY = kNoPress;
  if (Captured == NULL) {
    return;
  }
  CViewHold HoldHit(HitView);
  CViewHold HoldCaptured(Captured);
  CView *Focused = m_focusManager != NULL ? m_focusManager->FocusedView() : NULL;
  m_captured = NULL;
  if (Focused != NULL && Focused != Captured) {
    CViewHold HoldFocused(Focused);
    // These coordinates are relative to the hit view, not to the focused one; with no hit they
    // stay screen coordinates.
    INT32 HitX = HitView != NULL ? HitView->GetAbsoluteX() : 0;
    INT32 HitY = HitView != NULL ? HitView->GetAbsoluteY() : 0;
    Focused->ReleasedOutside(X - HitX, Y - HitY, Flags, HitView);
  }
  Captured->PointerUp(X - Captured->GetAbsoluteX(), Y - Captured->GetAbsoluteY(), Flags, HitView);
  // Without a press point (a move came between) nothing is a click, also
  // not a release near (-1, -1).
  BOOLEAN Pressed = PressX != kNoPress || PressY != kNoPress;
  // Each axis is tested alone, so the tolerance is a square around the press point. The click goes
  // to the captured view, after its PointerUp, even if another view is now under the pointer.
  if (Pressed && Distance(X, PressX) <= kClickDistance && Distance(Y, PressY) <= kClickDistance) {
    // Without a focused view at the time of release, a click does not set the focus.
    if (Focused != NULL && Focused != Captured && m_focusManager != NULL) {
      m_focusManager->SetFocus(Captured);
    }
    Captured->Click(X - Captured->GetAbsoluteX(), Y - Captured->GetAbsoluteY(), Flags, HitView);
  }
}

VOID CPointerDispatcher::OnRightDown(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_root == NULL) {
    return;
  }
  // The views' right-button operations do nothing; the capture is what
  // the press leaves.
  CView *HitView = Hit(X, Y);
  // A press that hits nothing leaves an earlier capture in place.
  if (HitView != NULL) {
    m_captured = HitView;
  }
}

VOID CPointerDispatcher::OnRightUp(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_root == NULL) {
    return;
  }
  // This also ends a capture made by the left button; its release then finds none and sends
  // neither PointerUp nor Click.
  m_captured = NULL;
}

VOID CPointerDispatcher::OnOtherButton(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_root == NULL) {
    return;
  }
  CView *HitView = Hit(X, Y);
  if (HitView != NULL) {
    CViewHold Hold(HitView);
    HitView->OtherButton(X - HitView->GetAbsoluteX(), Y - HitView->GetAbsoluteY(), Flags, HitView);
  }
}

//
// Weak references.
//

VOID CPointerDispatcher::ForgetView(CView *View) {
  // No earlier root is taken from the stack here, so hit tests find nothing until a root is set or
  // restored.
  if (m_root == View) {
    m_root = NULL;
  }
  if (m_captured == View) {
    m_captured = NULL;
  }
  if (m_hover == View) {
    m_hover = NULL;
  }
  // The view may be stacked more than once; the others move down in order. Forgetting V in A, V,
  // B, V leaves A, B and two cleared slots.
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < m_rootStackCount; Index++) {
    if (m_rootStack[Index] != View) {
      m_rootStack[Kept++] = m_rootStack[Index];
    }
  }
  for (UINTN Index = Kept; Index < m_rootStackCount; Index++) {
    m_rootStack[Index] = NULL;
  }
  m_rootStackCount = Kept;
  if (m_focusManager != NULL) {
    m_focusManager->ForgetView(View);
  }
}
