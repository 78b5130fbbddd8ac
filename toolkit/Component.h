// A component is the controller of one view: it draws the view's content
// into the view's surface and takes the events the view passes on. The
// default pointer handlers hand the event to the parent of the view, so an
// event nobody handles bubbles up the tree.
//
// Ownership: a new component has two references; its creator drops one
// (DropReference) and the other belongs to the view that takes it as its
// controller, which gives it back through Release(NULL) when it dies.
//
//   class CBadge : public CComponent {
//    public:
//     static CBadge *Create(CView *Parent);   // makes its own view
//    protected:
//     VOID Draw(CSurface *Surface) override;
//     BOOLEAN DrawsContent() const override { return TRUE; }
//   };
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"

// A class's row for IsKindOf: components of one class share one row.
struct COMPONENT_CLASS {
  const CHAR8 *Name;
};

class CComponent {
 public:
  static VOID *operator new(__SIZE_TYPE__ Size) noexcept;
  static VOID operator delete(VOID *Object);

  // A plain component (it draws nothing); null when memory is short.
  static CComponent *Create();

  CView *GetView() const { return m_view; }
  // With a view, or while none is set: the component's view becomes View.
  // With null once a view is set: one reference goes, the component dies
  // at 0.
  VOID Release(CView *View);
  // The creator's reference.
  VOID DropReference();
  VOID AddReference() { m_refCount++; }
  INT32 RefCount() const { return m_refCount; }

  // True when the stored row is not null and equals Row.
  BOOLEAN IsKindOf(const COMPONENT_CLASS *Row) const { return m_classRow != NULL && m_classRow == Row; }
  VOID SetClassRow(const COMPONENT_CLASS *Row) { m_classRow = Row; }
  const COMPONENT_CLASS *GetClassRow() const { return m_classRow; }

  // Drawing into the view's surface, called by CView::Render.
  virtual VOID Draw(CSurface *Surface) {}
  // True for a component whose Draw draws: the view it controls then has
  // content (and so a surface).
  virtual BOOLEAN DrawsContent() const { return FALSE; }

  // Reached through the view's hook operations.
  virtual VOID ViewHook() {}
  virtual UINTN ViewQuery1() { return 0; }
  virtual VOID ViewNotify1() {}
  virtual UINTN ViewQuery2() { return 0; }
  virtual VOID ViewNotify2() {}

  // Pointer events: x and y relative to the view that was hit. The
  // defaults pass them to the parent of this component's view.
  virtual VOID OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  virtual VOID OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  virtual VOID OnReleasedOutside(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  virtual VOID OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  virtual VOID OnOtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  virtual VOID OnDrag(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {}
  virtual VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  virtual VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);

  // An engine action; false: not handled, the caller offers it on.
  virtual BOOLEAN HandleAction(UINT32 Action) { return FALSE; }
  virtual VOID OnFocusGained() {}
  virtual VOID OnFocusLost() {}
  virtual VOID OnXChanged() {}
  virtual VOID OnYChanged() {}
  virtual VOID OnWidthChanged() {}
  virtual VOID OnHeightChanged() {}
  // A view timer of the component's view.
  virtual VOID OnTimer(UINT64 Parameter) {}
  // Event codes of CView::SendToController and CView::PostEvent.
  virtual VOID HandleEvent(UINT32 Code) {}
  // CView::UpdateLinkEnd marked or unmarked the view.
  virtual VOID OnLinkEndChanged() {}

 protected:
  CComponent() = default;
  virtual ~CComponent() = default;
  // For a component that hands its view back before the view dies.
  VOID ForgetView() { m_view = NULL; }
  CComponent(const CComponent &) = delete;
  CComponent &operator=(const CComponent &) = delete;

 private:
  const COMPONENT_CLASS *m_classRow = NULL;
  CView *m_view = NULL;
  INT32 m_refCount = 2;
};
