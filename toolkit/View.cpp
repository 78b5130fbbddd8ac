/*
 * Implements the nodes of the view tree: child lists, geometry, hit-testing, listeners, focus
 * search and the forwarding of events to controllers. A geometry setter marks the old and new
 * areas dirty, requests repaints, flags listeners, calls the controller and then tells the parent,
 * whose layout or auto-sizing may call setters in turn. Absolute coordinates are stored as the
 * anchor's plus the view's own, so a move has to walk down the subtree. A parent holds one
 * reference to each child, while links, hover and focus are plain pointers that must be cleared
 * before a view dies.
 */
#include "toolkit/View.h"

#include "gfx/Bitmap.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/Component.h"
#include "toolkit/ImageCache.h"
#include "toolkit/Layout.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/Surface.h"
#include "toolkit/ViewListener.h"
#include "toolkit/ViewTimerManager.h"
#include "toolkit/WindowManager.h"

namespace {

// Link chains are short; a chain that loops is cut here.
constexpr UINTN kMaxLinkChain = 1024;

// The walk starts at View itself, so a view counts as part of its own subtree. It needs the parent
// pointers between the two to be intact.
BOOLEAN IsInSubtree(const CView *View, const CView *Subtree) {
  for (const CView *Node = View; Node != NULL; Node = Node->GetParent()) {
    if (Node == Subtree) {
      return TRUE;
    }
  }
  return FALSE;
}

// The toolkit's holders of plain pointers to views forget a view that is
// destroyed. (The ancestors' links into a removed subtree are cleared where
// the subtree leaves its parent: see ForgetLinksInto.)
VOID TellHoldersToForget(CView *View) {
  CWindowManager *Manager = GetWindowManager();
  if (Manager != NULL) {
    Manager->ForgetView(View);
  }
  // The others are asked only when they exist: a dying view makes none.
  CPointerDispatcher *Dispatcher = FindPointerDispatcher();
  if (Dispatcher != NULL) {
    Dispatcher->ForgetView(View);
  }
  CViewTimerManager *Timers = FindViewTimerManager();
  if (Timers != NULL) {
    Timers->ForgetView(View);
  }
  if (LastFocusedView == View) {
    LastFocusedView = NULL;
  }
}

}  // namespace

//
// Creation and destruction.
//

CView *CView::Create(CView *Parent) {
  // With a parent, the caller gets a pointer without a reference of its own, and the view lives as
  // long as the parent keeps it. Without one, the caller owns the reference and has to release it.
  CView *View = new CView();
  if (View != NULL) {
    View->Construct(Parent);
  }
  return View;
}

VOID CView::Construct(CView *Parent) {
  // Loads each field's default from the property table. View and path properties have no numeric
  // default and are passed over.
  for (UINT32 Id = 0; Id < kViewPropertyCount; Id++) {
    const VIEW_PROPERTY *Row = GetViewProperty(Id);
    if (Row->Type == kPropertyReal) {
      ViewPropertyFields::Store(this, Id, VIEW_PROPERTY_VALUE::OfReal((float)Row->Default));
    } else if (Row->Type != kPropertyView && Row->Type != kPropertyPath) {
      ViewPropertyFields::Store(this, Id, VIEW_PROPERTY_VALUE::OfNumber((INT64)Row->Default));
    }
  }
  if (Parent != NULL) {
    Parent->AppendChild(this);
    // The parent's reference is the only one.
    RefCounted::Release();
    // Copied after the loop above, so the parent's colour has the last word over a default.
    m_foregroundColor = Parent->m_foregroundColor;
  }
}

CView::~CView() { Destroy(); }

VOID CView::Destroy() {
  // Set first because RemoveChild does not release a child with this mark: its count has already
  // run out.
  m_destroying = TRUE;
  TellHoldersToForget(this);
  // The layout goes before the children, so that removing them does not make it arrange a dying
  // view.
  if (m_layout != NULL) {
    m_layout->Release();
    m_layout = NULL;
  }
  CView *Child = m_firstChild;
  while (Child != NULL) {
    // Read before the removal, which clears the child's sibling pointers and may delete the child.
    CView *Next = Child->m_nextSibling;
    RemoveChild(Child);
    Child = Next;
  }
  FreeSurface();
  if (m_subtreeCache != NULL) {
    m_subtreeCache->Release();
    m_subtreeCache = NULL;
  }
  if (m_parent != NULL) {
    // Only reached when the last reference went elsewhere than through
    // the parent: unlink without dropping a reference again.
    m_parent->ForgetLinksInto(this);
    m_parent->Unlink(this);
    m_parent = NULL;
  }
  if (m_controller != NULL) {
    CComponent *Controller = m_controller;
    // Detached before the call, so anything that comes back into this view finds no controller.
    m_controller = NULL;
    Controller->Release(NULL);
  }
  for (INT32 Index = 0; Index < m_listenerCapacity; Index++) {
    if (m_listeners[Index].Listener != NULL) {
      CViewListener *Listener = m_listeners[Index].Listener;
      // The slot is emptied before the release, so a call back into this view cannot find the
      // listener and release it again.
      m_listeners[Index].Listener = NULL;
      Listener->Release();
    }
  }
  FreeAndClear(&m_listeners);
  m_listenerCapacity = 0;
  m_listenerCount = 0;
}

// Checks this view and each ancestor above it. A link may point at a view deep inside the subtree,
// not just at its top, hence the membership test instead of a comparison.
VOID CView::ForgetLinksInto(CView *Subtree) {
  for (CView *Ancestor = this; Ancestor != NULL; Ancestor = Ancestor->m_parent) {
    if (Ancestor->m_link != NULL && IsInSubtree(Ancestor->m_link, Subtree)) {
      Ancestor->m_link = NULL;
    }
    if (Ancestor->m_linkEnd != NULL && IsInSubtree(Ancestor->m_linkEnd, Subtree)) {
      Ancestor->m_linkEnd = NULL;
    }
  }
}

//
// The tree.
//

VOID CView::SetParent(CView *Parent) {
  m_parent = Parent;
  if (Parent == NULL) {
    // A view leaving the tree changes nothing on the screen any more; a
    // new parent places it (and its subtree) again.
    m_anchor = NULL;
    // Without an anchor the absolute position is the view's own: a view at x 20 under an anchor at
    // 100 goes from 120 back to 20.
    m_absoluteX = m_x;
    m_absoluteY = m_y;
    return;
  }
  CView *Anchor = Parent;
  // The parent's child anchor is used for a view that has no anchor yet and is not flagged to stay
  // with the parent. Otherwise the parent itself is passed on.
  if (Parent->m_childAnchor != NULL && m_anchor == NULL && !m_anchorToParent) {
    Anchor = Parent->m_childAnchor;
  }
  SetAnchor(Anchor);
}

// Adds the child behind the last one, which is the topmost place, and takes a reference. The child
// must not be in another list, since its sibling pointers are overwritten. The layout is not told
// here; NotifyChildAdded is a separate call for that.
CView *CView::AppendChild(CView *Child) {
  if (Child == NULL) {
    return NULL;
  }
  Child->m_nextSibling = NULL;
  Child->m_previousSibling = m_lastChild;
  if (m_lastChild == NULL) {
    m_firstChild = Child;
  } else {
    m_lastChild->m_nextSibling = Child;
  }
  m_lastChild = Child;
  Child->SetParent(this);
  Child->AddRef();
  return Child;
}

VOID CView::NotifyChildAdded(CView *Child) {
  if (m_layout != NULL) {
    m_layout->ChildAdded(this);
  }
}

// Closes the gap in the sibling list and moves the first or last pointer when the child was at an
// end. The parent pointer and the reference stay untouched, which lets the move methods relink the
// child straight away.
VOID CView::Unlink(CView *Child) {
  if (Child->m_previousSibling != NULL) {
    Child->m_previousSibling->m_nextSibling = Child->m_nextSibling;
  } else if (m_firstChild == Child) {
    m_firstChild = Child->m_nextSibling;
  }
  if (Child->m_nextSibling != NULL) {
    Child->m_nextSibling->m_previousSibling = Child->m_previousSibling;
  } else if (m_lastChild == Child) {
    m_lastChild = Child->m_previousSibling;
  }
  Child->m_nextSibling = NULL;
  Child->m_previousSibling = NULL;
}

VOID CView::RemoveChild(CView *Child) {
  if (Child == NULL || Child->m_parent != this) {
    return;
  }
  // Its pixels must leave the screen with it.
  if (Child->m_visible) {
    Child->AddToDirtyList();
  }
  // A count of one means that the release below destroys the child. Links into it are cleared now,
  // while the subtree's parent pointers can still be followed.
  if (Child->RefCount() == 1) {
    ForgetLinksInto(Child);
  }
  Unlink(Child);
  Child->SetParent(NULL);
  if (m_layout != NULL) {
    m_layout->ChildRemoved(this, Child);
  }
  if (!Child->m_destroying) {
    // Comes last because it may delete the child, which the layout call above still needs. A child
    // being destroyed is not released a second time.
    Child->RefCounted::Release();
  }
}

// Reorders without changing the parent or the reference count, and without telling the layout.
// Moving A to the end of A, B, C gives B, C, A.
VOID CView::MoveChildToEnd(CView *Child) {
  if (Child == NULL || Child->m_parent != this || m_lastChild == Child) {
    return;
  }
  Unlink(Child);
  Child->m_previousSibling = m_lastChild;
  if (m_lastChild != NULL) {
    m_lastChild->m_nextSibling = Child;
  } else {
    m_firstChild = Child;
  }
  m_lastChild = Child;
}

VOID CView::MoveChildToStart(CView *Child) {
  if (Child == NULL || Child->m_parent != this || m_firstChild == Child) {
    return;
  }
  Unlink(Child);
  Child->m_nextSibling = m_firstChild;
  if (m_firstChild != NULL) {
    m_firstChild->m_previousSibling = Child;
  } else {
    m_lastChild = Child;
  }
  m_firstChild = Child;
}

VOID CView::BringToFront() {
  if (m_parent != NULL) {
    m_parent->MoveChildToEnd(this);
  }
  // Sent even when the view has no parent or was in front already.
  NotifyListeners(VIEW_EVENT_BROUGHT_TO_FRONT);
}

VOID CView::SendToBack() {
  if (m_parent != NULL) {
    m_parent->MoveChildToStart(this);
  }
}

// Searches depth first, this view before its children. If several views share an id, the first one
// in that order is returned.
CView *CView::FindById(UINT32 Id) {
  if (m_id == Id) {
    return this;
  }
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    CView *Found = Child->FindById(Id);
    if (Found != NULL) {
      return Found;
    }
  }
  return NULL;
}

// The search begins at the parent, so the view's own clipping flag does not count. Without a
// clipping ancestor the window manager's root view serves, which may be null or this view itself.
CView *CView::FindClipAncestor() const {
  for (CView *Ancestor = m_parent; Ancestor != NULL; Ancestor = Ancestor->m_parent) {
    if (Ancestor->m_clipsChildren) {
      return Ancestor;
    }
  }
  CWindowManager *Manager = GetWindowManager();
  return Manager != NULL ? Manager->RootView() : NULL;
}

CView *CView::HitTest(INT32 X, INT32 Y, UINT32 Flags) {
  if (!m_visible) {
    return NULL;
  }
  BOOLEAN Inside = ContainsPoint(X, Y);
  // Children of a view that does not clip may reach beyond it, so they are tried even when the
  // point lies outside this view.
  if (!m_clipsChildren || Inside) {
    // Goes from the last child to the first, because later siblings lie on top.
    for (CView *Child = m_lastChild; Child != NULL; Child = Child->m_previousSibling) {
      CView *Hit = Child->HitTest(X, Y, Flags);
      // When the low byte of Flags is not zero, a hit that does not accept the pointer is passed
      // over and the search goes on with the sibling below. The parent makes this test, so the
      // view on which the search began is returned without it.
      if (Hit != NULL && ((Flags & 0xFF) == 0 || Hit->m_acceptsPointer)) {
        return Hit;
      }
    }
  }
  return Inside ? this : NULL;
}

//
// Geometry.
//

gfx::Rect CView::GetBounds() const {
  return gfx::Rect::MakeXYWH((gfx::Scalar)m_absoluteX, (gfx::Scalar)m_absoluteY, (gfx::Scalar)m_width,
                             (gfx::Scalar)m_height);
}

BOOLEAN CView::ContainsPoint(INT32 X, INT32 Y) const {
  // The right and bottom edges are outside: a view at x 10 with width 5 contains 10 to 14.
  // Neighbouring views therefore never share a point, and a view of zero size contains none.
  return m_absoluteX <= X && X < m_absoluteX + m_width && m_absoluteY <= Y && Y < m_absoluteY + m_height;
}

BOOLEAN CView::IntersectsScreen() const {
  CWindowManager *Manager = GetWindowManager();
  if (Manager == NULL || Manager->RootView() == NULL) {
    return FALSE;
  }
  gfx::Rect Bounds = GetBounds();
  return Bounds.Intersect(Manager->RootView()->GetBounds());
}

// Multiplies the alphas from this view up to, but not including, AlphaRoot. With NULL the product
// takes in the whole chain of ancestors.
UINT8 CView::GetAlphaBelow(const CView *AlphaRoot) const {
  UINT32 Alpha = m_alpha;
  for (const CView *Ancestor = m_parent; Ancestor != NULL && Ancestor != AlphaRoot; Ancestor = Ancestor->m_parent) {
    // Rounds down at each level: 128 under a parent of 128 gives 16384 / 255 = 64.
    Alpha = Alpha * Ancestor->m_alpha / 255;
  }
  return (UINT8)Alpha;
}

UINT8 CView::GetEffectiveAlpha() const { return GetAlphaBelow(NULL); }

// Recomputes the absolute positions below a moved view. A child is settled before the recursion,
// because its own children may be anchored to it. Position follows the anchor, which need not be
// the parent.
VOID CView::MoveSubtree(CView *View) {
  for (CView *Child = View->m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    CView *Anchor = Child->m_anchor;
    Child->m_absoluteX = (Anchor != NULL ? Anchor->m_absoluteX : 0) + Child->m_x;
    Child->m_absoluteY = (Anchor != NULL ? Anchor->m_absoluteY : 0) + Child->m_y;
    if (Child->m_changed && !Child->CheckOffScreen()) {
      // The manager is used without a test here; SetPosition checks for one before it starts the
      // walk.
      GetWindowManager()->RequestRepaint(Child);
    }
    MoveSubtree(Child);
  }
}

// Serves both axes: Field refers to the coordinate that changes, and Vertical picks the matching
// notifications.
VOID CView::SetPosition(BOOLEAN Vertical, INT32 Value) {
  CWindowManager *Manager = GetWindowManager();
  INT32 &Field = Vertical ? m_y : m_x;
  INT32 Old = Field;
  // Called before and after the change, so that both the place the view leaves and the one it
  // takes are redrawn.
  AddToDirtyList();
  Field = Value;
  if (Vertical) {
    m_absoluteY = (m_anchor != NULL ? m_anchor->m_absoluteY : 0) + m_y;
  } else {
    m_absoluteX = (m_anchor != NULL ? m_anchor->m_absoluteX : 0) + m_x;
  }
  AddToDirtyList();
  // A view that went off the screen loses its surface now; one that comes
  // back without it is rendered again.
  BOOLEAN OffScreen = CheckOffScreen();
  // A view whose content is unchanged needs no new rendering to move; the dirty areas are enough.
  if (Manager != NULL && m_changed && m_hasContent && !OffScreen) {
    Manager->RequestRepaint(this);
  }
  if (Manager != NULL) {
    MoveSubtree(this);
  }
  if (m_parent != NULL) {
    // Cached pictures of the ancestors still show the view at its old place.
    m_parent->InvalidateAncestorCaches();
  }
  NotifyListeners(Vertical ? VIEW_EVENT_Y_CHANGED : VIEW_EVENT_X_CHANGED);
  if (m_controller != NULL) {
    if (Vertical) {
      m_controller->OnYChanged();
    } else {
      m_controller->OnXChanged();
    }
  }
  // An unchanged value ends here, so a layout that sets the same position again does not start
  // another round. For a view the layout ignores, the argument is false: the parent may still
  // auto-size, but does not rearrange its children.
  if (Value != Old && m_parent != NULL) {
    m_parent->OnChildGeometryChanged(!m_ignoredByLayout);
  }
}

VOID CView::FreeSurface() {
  if (m_surface != NULL) {
    m_surface->Free();
    m_surface = NULL;
  }
}

VOID CView::SetSize(BOOLEAN Vertical, INT32 Value) {
  INT32 &Field = Vertical ? m_height : m_width;
  INT32 Old = Field;
  AddToDirtyList();
  Field = Value;
  // Runs after the new size is stored, as the children are arranged within it.
  if (m_layout != NULL) {
    m_layout->Arrange(this);
  }
  if (m_parent != NULL) {
    m_parent->OnChildrenChanged();
  }
  // A surface of the old size is made again by the next render.
  if (Value != Old) {
    FreeSurface();
  }
  // Centre and end alignment depend on the size just stored, both for this view in its parent and
  // for the children in this view.
  Realign();
  CWindowManager *Manager = GetWindowManager();
  if (Manager != NULL) {
    Manager->RequestRepaint(this);
  }
  NotifyListeners(Vertical ? VIEW_EVENT_HEIGHT_CHANGED : VIEW_EVENT_WIDTH_CHANGED);
  if (m_controller != NULL) {
    if (Vertical) {
      m_controller->OnHeightChanged();
    } else {
      m_controller->OnWidthChanged();
    }
  }
  // OnChildrenChanged above arranges and notifies; this call also lets the parent fit its own size
  // to its children.
  if (Value != Old && m_parent != NULL) {
    m_parent->OnChildGeometryChanged(!m_ignoredByLayout);
  }
  // Done last, because the alignment and layouts above may have moved the view.
  if (m_keepInsideClipAncestor) {
    FitIntoClipAncestor();
  }
}

// Derives the position from the parent's size, then does the same for the whole subtree. In a
// parent 400 wide, a view 100 wide is centred at (400 - 100) / 2 = 150, and with end alignment and
// a margin of 10 it sits at 290. The margin plays no part in centring, and other alignment values
// leave the coordinate alone.
VOID CView::Realign() {
  if (m_parent != NULL) {
    switch (m_horizontalAlignment) {
      case VIEW_ALIGN_START:
        SetX(m_horizontalMargin);
        break;
      case VIEW_ALIGN_CENTER:
        SetX((m_parent->m_width - m_width) / 2);
        break;
      case VIEW_ALIGN_END:
        SetX(m_parent->m_width - m_horizontalMargin - m_width);
        break;
      default:
        break;
    }
    switch (m_verticalAlignment) {
      case VIEW_ALIGN_START:
        SetY(m_verticalMargin);
        break;
      case VIEW_ALIGN_CENTER:
        SetY((m_parent->m_height - m_height) / 2);
        break;
      case VIEW_ALIGN_END:
        SetY(m_parent->m_height - m_verticalMargin - m_height);
        break;
      default:
        break;
    }
  }
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    Child->Realign();
  }
}

VOID CView::AutoSizeToChildren() {
  if (!m_autoSize && !m_autoSizeWidth && !m_autoSizeHeight) {
    return;
  }
  INT32 Width = 0;
  INT32 Height = 0;
  // Takes the farthest right and bottom edges of the visible children. Children at x 10 with width
  // 50 and at x 40 with width 30 reach 60 and 70, so Width becomes 70. Starting from zero means
  // that children wholly at negative positions add nothing.
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    if (!Child->m_visible) {
      continue;
    }
    if (Child->m_width + Child->m_x > Width) {
      Width = Child->m_width + Child->m_x;
    }
    if (Child->m_height + Child->m_y > Height) {
      Height = Child->m_height + Child->m_y;
    }
  }
  if (Width != m_width && (m_autoSize || m_autoSizeWidth)) {
    SetWidth(m_autoSizePadding1 + m_autoSizePadding2 + Width);
  }
  if (Height != m_height && (m_autoSize || m_autoSizeHeight)) {
    SetHeight(Height);
  }
}

VOID CView::FitIntoClipAncestor() {
  CView *ClipView = FindClipAncestor();
  // The fallback root view can be this view, which then has nothing to fit into.
  if (ClipView == NULL || ClipView == this) {
    return;
  }
  gfx::Rect Own = GetBounds();
  gfx::Rect Clip = ClipView->GetBounds();
  if (!Own.IsEmpty() && !Clip.IsEmpty() && Clip.Left <= Own.Left && Clip.Top <= Own.Top &&
      Own.Right <= Clip.Right && Own.Bottom <= Clip.Bottom) {
    return;
  }
  gfx::Scalar Dx = 0;
  gfx::Scalar Dy = 0;
  // The left edge is tested first, so a view that sticks out on both sides is aligned at the left
  // and still reaches past the right. With a clip from 0 to 800, a view from 750 to 850 gets Dx =
  // -50.
  if (Own.Left < Clip.Left) {
    Dx = Clip.Left - Own.Left;
  } else if (Own.Right > Clip.Right) {
    Dx = Clip.Right - Own.Right;
  }
  if (Own.Top < Clip.Top) {
    Dy = Clip.Top - Own.Top;
  } else if (Own.Bottom > Clip.Bottom) {
    Dy = Clip.Bottom - Own.Bottom;
  }
  // The shift is measured in absolute coordinates but holds for the relative ones too, since the
  // two differ by the anchor's position.
  SetX(m_x + (INT32)Dx);
  SetY(m_y + (INT32)Dy);
}

VOID CView::OnChildGeometryChanged(BOOLEAN Notify) {
  AutoSizeToChildren();
  if (Notify) {
    OnChildrenChanged();
  }
}

VOID CView::OnChildrenChanged() {
  if (m_layout != NULL) {
    m_layout->Arrange(this);
  }
  NotifyListeners(VIEW_EVENT_CHILDREN_CHANGED);
}

//
// Controller and layout.
//

VOID CView::SetController(CComponent *Controller) {
  m_controller = Controller;
  // NULL just detaches. The previous controller is not called, so the caller has to make it forget
  // the view, as CRootComponent::DestroyRoot does.
  if (Controller == NULL) {
    return;
  }
  // Hands this view to the controller; Destroy makes the same call with NULL when the view dies.
  Controller->Release(this);
  // A component that draws is drawn even when no setter gave the view
  // content.
  if (Controller->DrawsContent() && !m_hasContent) {
    m_hasContent = TRUE;
    CWindowManager *Manager = GetWindowManager();
    if (Manager != NULL) {
      Manager->RequestRepaint(this);
    } else {
      SetChanged();
    }
  }
}

CLayout *CView::SetLayout(CLayout *Layout) {
  // NULL leaves the present layout in place. Setting the same layout again takes no second
  // reference, but arranges the children once more.
  if (Layout != NULL) {
    if (m_layout != NULL && m_layout != Layout) {
      m_layout->Release();
      m_layout = NULL;
    }
    if (m_layout != Layout) {
      m_layout = Layout;
      Layout->AddRef();
    }
    Layout->Arrange(this);
  }
  return Layout;
}

//
// Changes.
//

VOID CView::AddToDirtyList() {
  CWindowManager *Manager = GetWindowManager();
  if (Manager != NULL) {
    Manager->AddDirtyRect(this);
  }
}

VOID CView::Invalidate() {
  // Set before the request, so the mark stays even when there is no window manager. Listeners are
  // not notified here, unlike in SetChanged, which in turn requests no repaint.
  m_changed = TRUE;
  CWindowManager *Manager = GetWindowManager();
  if (Manager != NULL) {
    Manager->RequestRepaint(this);
  }
}

VOID CView::SetChanged() {
  NotifyListeners(VIEW_EVENT_CHANGED);
  m_changed = TRUE;
}

VOID CView::InvalidateAncestorCaches() {
  for (CView *View = this; View != NULL; View = View->m_parent) {
    if (View->m_subtreeCacheOn) {
      // Just marks the cache as outdated; its memory is kept. The walk includes the view it is
      // called on.
      View->m_subtreeCacheValid = FALSE;
    }
  }
}

//
// Listeners.
//

VOID CView::AddListener(CViewListener *Listener, UINT64 Mask) {
  if (Listener == NULL) {
    return;
  }
  INT32 Free = -1;
  for (INT32 Index = 0; Index < m_listenerCapacity; Index++) {
    // Slots emptied by RemoveListener are used again before the array grows. The same listener may
    // be added twice and then has two entries and two references.
    if (m_listeners[Index].Listener == NULL) {
      Free = Index;
      break;
    }
  }
  if (Free < 0) {
    INT32 Capacity = m_listenerCapacity + VIEW_LISTENER_GROWTH;
    LISTENER_ENTRY *Entries = static_cast<LISTENER_ENTRY *>(
        ReallocatePoolZeroed(m_listeners, (UINTN)m_listenerCapacity * sizeof(LISTENER_ENTRY),
                             (UINTN)Capacity * sizeof(LISTENER_ENTRY)));
    // Without memory the old array stays as it is, and the listener is neither added nor
    // referenced.
    if (Entries == NULL) {
      return;
    }
    // The first new slot has the old capacity as its index: growing from 4 entries makes 4 the
    // free one. The rest are zeroed and so count as empty.
    Free = m_listenerCapacity;
    m_listeners = Entries;
    m_listenerCapacity = Capacity;
  }
  m_listeners[Free] = {Listener, Mask};
  m_listenerCount++;
  Listener->AddRef();
}

VOID CView::RemoveListener(CViewListener *Listener) {
  for (INT32 Index = 0; Index < m_listenerCapacity; Index++) {
    if (Listener != NULL && m_listeners[Index].Listener == Listener) {
      m_listeners[Index].Listener = NULL;
      m_listeners[Index].Mask = 0;
      m_listenerCount--;
      // Released after the slot is cleared, as this may destroy the listener. One call removes one
      // entry, and the array does not shrink.
      Listener->Release();
      return;
    }
  }
}

// Marks the listeners whose mask shares a bit with Code. Their OnUpdate runs later, from
// CUpdateList::Process, so several changes before that lead to one update.
VOID CView::NotifyListeners(UINT32 Code) {
  INT32 Seen = 0;
  // Seen counts the occupied slots, so the scan can stop early. With A, an empty slot and B, it
  // ends after index 2 whatever the capacity.
  for (INT32 Index = 0; Index < m_listenerCapacity && Seen < m_listenerCount; Index++) {
    const LISTENER_ENTRY &Entry = m_listeners[Index];
    if (Entry.Listener == NULL) {
      continue;
    }
    Seen++;
    if ((Entry.Mask & Code) != 0) {
      Entry.Listener->SetPending();
    }
  }
}

//
// Events.
//

VOID CView::PropagateToChildren(UINT32 Code) {
  // A view's controller hears the event before those of its children, which follow in sibling
  // order.
  SendToController(Code);
  for (CView *Child = m_firstChild; Child != NULL; Child = Child->m_nextSibling) {
    Child->PropagateToChildren(Code);
  }
}

VOID CView::SendToController(UINT32 Code) {
  if (m_controller != NULL) {
    m_controller->HandleEvent(Code);
  }
}

// Sends the event to the nearest ancestor that has a controller and stops there. The view's own
// controller is not asked, so a controller can post to whoever encloses it.
VOID CView::PostEvent(UINT32 Code) {
  for (CView *Ancestor = m_parent; Ancestor != NULL; Ancestor = Ancestor->m_parent) {
    if (Ancestor->m_controller != NULL) {
      Ancestor->SendToController(Code);
      return;
    }
  }
}

BOOLEAN CView::HandleAction(UINT32 Action) {
  return m_controller != NULL ? m_controller->HandleAction(Action) : FALSE;
}

VOID CView::GainFocus() {
  if (m_controller != NULL) {
    m_controller->OnFocusGained();
  }
}

VOID CView::LoseFocus() {
  if (m_controller != NULL) {
    m_controller->OnFocusLost();
  }
}

VOID CView::OnTimer(UINT64 Parameter) {
  if (m_controller != NULL) {
    m_controller->OnTimer(Parameter);
  }
}

UINTN CView::ControllerQuery1() { return m_controller != NULL ? m_controller->ViewQuery1() : 0; }

VOID CView::ControllerNotify1() {
  if (m_controller != NULL) {
    m_controller->ViewNotify1();
  }
}

UINTN CView::ControllerQuery2() { return m_controller != NULL ? m_controller->ViewQuery2() : 0; }

VOID CView::ControllerNotify2() {
  if (m_controller != NULL) {
    m_controller->ViewNotify2();
  }
}

VOID CView::ControllerHook() {
  if (m_controller != NULL) {
    m_controller->ViewHook();
  }
}

// Without a controller the press climbs to the nearest ancestor that has one. Hit is passed on
// unchanged, so that controller still learns which view was hit. PointerUp, ReleasedOutside,
// HoverEnter and HoverLeave climb in the same way.
VOID CView::PointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnPointerDown(X, Y, Flags, Hit);
  } else if (m_parent != NULL) {
    m_parent->PointerDown(X, Y, Flags, Hit);
  }
}

VOID CView::PointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnPointerUp(X, Y, Flags, Hit);
  } else if (m_parent != NULL) {
    m_parent->PointerUp(X, Y, Flags, Hit);
  }
}

// A click does not climb: without a controller on this view it is dropped. OtherButton and Drag
// behave alike.
VOID CView::Click(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnClick(X, Y, Flags, Hit);
  }
}

VOID CView::ReleasedOutside(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnReleasedOutside(X, Y, Flags, Hit);
  } else if (m_parent != NULL) {
    m_parent->ReleasedOutside(X, Y, Flags, Hit);
  }
}

VOID CView::OtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnOtherButton(X, Y, Flags, Hit);
  }
}

VOID CView::Drag(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnDrag(X, Y, Flags, Hit);
  }
}

VOID CView::HoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnHoverEnter(X, Y, Flags, Hit);
  } else if (m_parent != NULL) {
    m_parent->HoverEnter(X, Y, Flags, Hit);
  }
}

VOID CView::HoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_controller != NULL) {
    m_controller->OnHoverLeave(X, Y, Flags, Hit);
  } else if (m_parent != NULL) {
    m_parent->HoverLeave(X, Y, Flags, Hit);
  }
}

//
// Focus search and links.
//

CView *CView::NextFocusable(CView *Start) {
  // Tries Start, then its later siblings, each with what lies below it. It does not climb to the
  // parent, so a caller that wants to continue there has to do so itself.
  for (CView *View = Start; View != NULL; View = View->m_nextSibling) {
    if (!View->m_visible) {
      // A hidden view takes its link and its children out of the search with it.
      continue;
    }
    if (View->m_controller != NULL && View->m_focusable && View->m_enabled) {
      return View;
    }
    // The link comes before the children, which are searched only if the link leads to nothing
    // focusable.
    CView *Found = View->m_link != NULL ? NextFocusable(View->m_link) : NULL;
    if (Found == NULL && View->m_firstChild != NULL) {
      Found = NextFocusable(View->m_firstChild);
    }
    if (Found != NULL) {
      return Found;
    }
  }
  return NULL;
}

CView *CView::PreviousFocusable(CView *Start) {
  for (CView *View = Start; View != NULL; View = View->m_previousSibling) {
    if (!View->m_visible) {
      continue;
    }
    // As in NextFocusable, a view that can take the focus is returned before its children are
    // looked at.
    if (View->m_controller != NULL && View->m_focusable && View->m_enabled) {
      return View;
    }
    CView *Found = View->m_link != NULL ? PreviousFocusable(View->m_link) : NULL;
    // Enters at the last child, so that the search runs backwards inside the subtree as well.
    if (Found == NULL && View->m_lastChild != NULL) {
      Found = PreviousFocusable(View->m_lastChild);
    }
    if (Found != NULL) {
      return Found;
    }
  }
  return NULL;
}

// Follows m_link from view to view and marks the last one: for a chain A, B, C called on A, that
// is C. The old end loses its mark first, and its controller is told even if the same view becomes
// the end again.
VOID CView::UpdateLinkEnd() {
  if (!m_linkMarking) {
    return;
  }
  if (m_linkEnd != NULL) {
    CView *Old = m_linkEnd;
    // Pointer and mark are cleared before the controller is called, so it sees the view as no
    // longer the end.
    m_linkEnd = NULL;
    Old->m_linkEndMark = FALSE;
    if (Old->m_controller != NULL) {
      Old->m_controller->OnLinkEndChanged();
    }
  }
  CView *Last = NULL;
  UINTN Steps = 0;
  // The step limit ends the walk in a looping chain; the view reached last then counts as the end.
  for (CView *View = m_link; View != NULL && Steps < kMaxLinkChain; View = View->m_link, Steps++) {
    Last = View;
  }
  if (Last != NULL) {
    m_linkEnd = Last;
    Last->m_linkEndMark = TRUE;
    if (Last->m_controller != NULL) {
      Last->m_controller->OnLinkEndChanged();
    }
  }
}

//
// Images and the colour matrix.
//

VOID CView::SetColorMatrix(const float Matrix[VIEW_COLOR_MATRIX_ENTRIES]) {
  if (Matrix != NULL) {
    // The size comes from the member because an array parameter is a pointer, whose sizeof would
    // not be that of the matrix.
    CopyMem(m_colorMatrix, Matrix, sizeof(m_colorMatrix));
  }
}

// Stores the plain pointer without taking a reference. NULL removes the image and sets its size to
// 0, and a repaint is requested in both cases.
VOID CView::KeepBackgroundImage(gfx::Bitmap *Image) {
  m_backgroundImage = Image;
  m_backgroundImageWidth = Image != NULL ? Image->Width() : 0;
  m_backgroundImageHeight = Image != NULL ? Image->Height() : 0;
  Invalidate();
}

VOID CView::SetBackgroundImageById(const EFI_GUID *Package, UINT32 Id) {
  CImageCache *Cache = GetImageCache();
  KeepBackgroundImage(Cache != NULL ? Cache->GetById(Package, (UINT16)Id) : NULL);
}

VOID CView::SetBackgroundImagePixels(const UINT32 *Pixels, UINTN Size, const EFI_GUID *Key) {
  CImageCache *Cache = GetImageCache();
  // The cache gets the view's size as it is now, so width and height have to be set before this
  // call.
  KeepBackgroundImage(Cache != NULL ? Cache->GetFromPixels(Pixels, Size, m_width, m_height, Key) : NULL);
}

VOID CView::SetBackgroundImageFile(const CHAR16 *Path) {
  if (Path == NULL) {
    KeepBackgroundImage(NULL);
    return;
  }
  // The file layer's names are ASCII; a character beyond it names no file.
  UINTN Length = StrLen(Path);
  // The extra zeroed character ends the narrow string.
  CHAR8 *Narrow = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
  if (Narrow == NULL) {
    KeepBackgroundImage(NULL);
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Narrow[Index] = Path[Index] < 0x80 ? (CHAR8)Path[Index] : '?';
  }
  CImageCache *Cache = GetImageCache();
  KeepBackgroundImage(Cache != NULL ? Cache->GetByPath(Narrow) : NULL);
  FreePool(Narrow);
}
