/*
 * Manages a component's lifetime by reference count and passes pointer events it does not handle
 * to the parent of its view. Each forwarder hands on the coordinates, flags and hit view
 * unchanged, so a handler further up still gets positions relative to the view that was hit. An
 * event stops where there is no view or no parent.
 */
#include "toolkit/Component.h"

#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/View.h"

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so callers test the pointer.
VOID *CComponent::operator new(__SIZE_TYPE__ Size) noexcept { return AllocateZeroPool(Size); }

VOID CComponent::operator delete(VOID *Object) { FreePool(Object); }

CComponent *CComponent::Create() { return new CComponent(); }

VOID CComponent::Release(CView *View) {
  // Passing null while no view is set also ends here and drops no reference.
  if (m_view == NULL || View != NULL) {
    m_view = View;
    return;
  }
  DropReference();
}

VOID CComponent::DropReference() {
  if (m_refCount <= 0) {
    return;
  }
  // The object may be gone after this, so no member can be touched past this point, nor by Release
  // after its call.
  if (--m_refCount == 0) {
    delete this;
  }
}

VOID CComponent::OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->PointerDown(X, Y, Flags, Hit);
  }
}

VOID CComponent::OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->PointerUp(X, Y, Flags, Hit);
  }
}

VOID CComponent::OnReleasedOutside(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->ReleasedOutside(X, Y, Flags, Hit);
  }
}

VOID CComponent::OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->Click(X, Y, Flags, Hit);
  }
}

VOID CComponent::OnOtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->OtherButton(X, Y, Flags, Hit);
  }
}

VOID CComponent::OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->HoverEnter(X, Y, Flags, Hit);
  }
}

VOID CComponent::OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_view != NULL && m_view->GetParent() != NULL) {
    m_view->GetParent()->HoverLeave(X, Y, Flags, Hit);
  }
}
