/*
 * Implements a collapsible tree row whose title and child controls share one inner view, stacked
 * by a layout that also reports their total height. Expanding or collapsing changes the visibility
 * of the children, rearranges them and passes the new extent on to the content view. Nested nodes
 * find each other through the view tree: each view's controller is tested for the node class,
 * upwards for parents and along siblings for neighbours. Keyboard movement uses that walk to pick
 * the next focus target, and gaining focus scrolls the enclosing list. The layout must be arranged
 * before its extent is read, and the base class must take in the properties before the node reads
 * them back.
 */
#include "toolkit/controls/TreeNodeContainer.h"

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/ImageCache.h"
#include "toolkit/Screen.h"
#include "toolkit/Surface.h"
#include "toolkit/UpdateList.h"
#include "toolkit/View.h"
#include "toolkit/controls/LayoutItems.h"
#include "toolkit/ViewListener.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/ValueText.h"
#include "toolkit/controls/VerticalListContainer.h"

// The address of this row identifies the class: NodeOf compares against it before casting a
// controller to a node.
const COMPONENT_CLASS CTreeNodeContainer::kClass = {"CTreeNodeContainer"};

namespace {
const CHAR16 kNoTitle[] = u"";
constexpr UINT32 kPackageProperty = PROPERTY_NORMAL_IMAGE_PACKAGE;
// The icon zone, relative to the content width.
constexpr INT32 kIconZoneLeft = 15;
constexpr INT32 kIconZoneRight = 5;
constexpr INT32 kIconZoneTop = 7;
constexpr INT32 kIconZoneBottom = 21;
constexpr INT32 kRowCentre = 11;
constexpr UINT64 kChildrenChangedMask = 18;
// A page of focus steps ends at the latest after this many.
constexpr UINTN kMaxPageSteps = 1000;

// Without a screen, or with a scale of zero or less, sizes stay unscaled.
float ScaleX() { return GetScreen() != NULL && GetScreen()->ScaleX() > 0 ? GetScreen()->ScaleX() : 1.0f; }
float ScaleY() { return GetScreen() != NULL && GetScreen()->ScaleY() > 0 ? GetScreen()->ScaleY() : 1.0f; }
}  // namespace

// Passes updates of the children view on to the node's OnHeightChanged. The node pointer is not
// counted, so the node has to call Forget before it goes away; later updates then do nothing.
class CTreeNodeListener : public CViewListener {
 public:
  static CTreeNodeListener *Create(CTreeNodeContainer *Node) {
    CTreeNodeListener *Listener = new CTreeNodeListener();
    if (Listener != NULL) {
      Listener->m_node = Node;
    }
    return Listener;
  }
  VOID Forget() { m_node = NULL; }

 protected:
  VOID OnUpdate() override {
    if (m_node != NULL) {
      m_node->OnHeightChanged();
    }
  }

 private:
  CTreeNodeContainer *m_node = NULL;
};

//
// The tree layout.
//

CTreeLayout *CTreeLayout::Create() {
  // The table has one zeroed slot beyond its capacity, because RelinkChildren reads the entry
  // after the last item as the null that ends the sibling chain.
  CTreeLayout *Layout = new CTreeLayout();
  if (Layout == NULL) {
    return NULL;
  }
  Layout->m_items = static_cast<CView **>(AllocateZeroPool((kItemGrowth + 1) * sizeof(CView *)));
  if (Layout->m_items == NULL) {
    Layout->Release();
    return NULL;
  }
  Layout->m_capacity = kItemGrowth;
  return Layout;
}

CTreeLayout::~CTreeLayout() {
  if (m_items != NULL) {
    FreePool(m_items);
  }
}

INT32 CTreeLayout::IndexOf(const CView *View) const {
  for (UINTN Index = 0; Index < m_count; Index++) {
    if (m_items[Index] == View) {
      return (INT32)Index;
    }
  }
  return -1;
}

// Stacks the visible children from the top margin down; hidden and ignored ones take neither
// height nor spacing. With a margin of 4, a spacing of 2 and two children 22 high, they land at Y
// 4 and 28, and the extent is 50 - 4 + 2 * 4 = 54. With no child to place, or no height among
// them, the extent is 0.
VOID CTreeLayout::Arrange(CView *View) {
  INT32 Y = m_topMargin;
  BOOLEAN Any = FALSE;
  INT32 Lowest = 0, Highest = 0;
  for (CView *Child = View->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
    if (!Child->IsVisible() || Child->IsIgnoredByLayout()) {
      continue;
    }
    Child->SetX(m_indent + kChildOffset);
    Child->SetY(Y);
    if (!Any || Y < Highest) {
      Highest = Y;
    }
    if (!Any || Y + Child->GetHeight() > Lowest) {
      Lowest = Y + Child->GetHeight();
    }
    Any = TRUE;
    Y += Child->GetHeight() + m_spacing;
  }
  m_extent = Any && Lowest != Highest ? Lowest - Highest + 2 * m_topMargin : 0;
}

VOID CTreeLayout::ChildAdded(CView *View) {
  AddChild(View, View->GetLastChild());
  Arrange(View);
  m_childCount++;
}

VOID CTreeLayout::ChildRemoved(CView *View, CView *Child) {
  INT32 Index = IndexOf(Child);
  if (Index >= 0) {
    // The count includes the slot after the last item, so the closing null moves down too:
    // removing index 2 of 5 copies slots 3, 4 and 5 to 2, 3 and 4. Source and destination overlap,
    // which CopyMem allows.
    CopyMem(&m_items[Index], &m_items[Index + 1], (m_count - (UINTN)Index) * sizeof(CView *));
    m_count--;
    m_childCount--;
  }
  Arrange(View);
}

VOID CTreeLayout::AddChild(CView *View, CView *Child) {
  AppendLayoutItem(&m_items, &m_count, &m_capacity, kItemGrowth, Child);
}

// Rebuilds the sibling links of the views from the order in m_items, then places them again. With
// title T and items A and B the chain becomes T, A, B.
VOID CTreeLayout::RelinkChildren(CView *View) {
  if (m_count == 0) {
    Arrange(View);
    return;
  }
  // A leading child that is no item (the node's title) stays first.
  CView *Head = View->GetFirstChild();
  if (Head != NULL && IndexOf(Head) >= 0) {
    Head = NULL;
  }
  if (Head != NULL) {
    Head->SetNextSibling(m_items[0]);
  } else {
    View->SetFirstChild(m_items[0]);
  }
  for (UINTN Index = 0; Index < m_count; Index++) {
    m_items[Index]->SetPreviousSibling(Index > 0 ? m_items[Index - 1] : Head);
    // For the last item this reads the slot past the items, which holds null and ends the chain.
    m_items[Index]->SetNextSibling(m_items[Index + 1]);
  }
  View->SetLastChild(m_items[m_count - 1]);
  Arrange(View);
}

//
// The node.
//

CTreeNodeContainer *CTreeNodeContainer::Create(CView *Parent) {
  CTreeNodeContainer *Node = new CTreeNodeContainer();
  if (Node == NULL) {
    return NULL;
  }
  if (!Node->Construct(Parent)) {
    delete Node;
    return NULL;
  }
  return Node;
}

// Each creation step runs only if the one before it succeeded, so testing m_layout alone catches a
// failure in any of them. On failure the node's view is taken out of its parent, and Create
// deletes the node.
BOOLEAN CTreeNodeContainer::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  SetClassRow(&kClass);
  m_children = CView::Create(ContentView());
  m_title = m_children != NULL ? CTextLabel::Create(m_children) : NULL;
  m_layout = m_title != NULL ? CTreeLayout::Create() : NULL;
  if (m_layout == NULL) {
    if (m_title != NULL) {
      m_title->DropReference();
    }
    m_title = NULL;
    // The size handlers test m_children for null before they touch the inner views or the layout.
    m_children = NULL;
    if (GetView()->GetParent() != NULL) {
      GetView()->GetParent()->RemoveChild(GetView());
    }
    return FALSE;
  }
  m_title->DropReference();
  m_title->SetFontSize((INT32)((float)kTitleFontSize * ScaleY()));
  m_title->GetView()->SetForegroundColor(kTitleColor);
  m_title->GetView()->SetAutoSizeWidth(TRUE);
  m_title->GetView()->SetHeight(kRowHeight);
  // The layout is attached after the title was created, so the title is not one of its items;
  // RelinkChildren and the child count rely on that.
  m_children->SetLayout(m_layout);
  // From here on m_layout and m_title are plain pointers without a reference of the node's own, so
  // they are usable only while the children view keeps them.
  m_layout->Release();
  ContentView()->SetClipsChildren(TRUE);
  return TRUE;
}

CTreeNodeContainer::~CTreeNodeContainer() {
  // The view tree, the title label with it, is gone already.
  m_dying = TRUE;
  CTreeNodeContainer::Destroy();
}

// Pointers are cleared as their objects are let go, so the further run from the destructor skips
// what an earlier call has already released.
VOID CTreeNodeContainer::Destroy() {
  if (m_heightListener != NULL) {
    // The children view may still hold the listener after this release, so its way back to the
    // node is cut first.
    m_heightListener->Forget();
    m_heightListener->Release();
    m_heightListener = NULL;
  }
  if (m_titleText != NULL) {
    // The label may outlive this call; it must not show freed text.
    if (!m_dying && m_title != NULL) {
      m_title->SetText(kNoTitle);
    }
    FreePool(m_titleText);
    m_titleText = NULL;
  }
  CControl::Destroy();
}

// Gives null for a null view, a view without controller and a controller of another class, so
// callers can pass any view and test only the result.
CTreeNodeContainer *CTreeNodeContainer::NodeOf(CView *View) {
  CComponent *Controller = View != NULL ? View->GetController() : NULL;
  return Controller != NULL && Controller->IsKindOf(&kClass) ? static_cast<CTreeNodeContainer *>(Controller) : NULL;
}

VOID CTreeNodeContainer::ApplyProperties(PROPERTY_RECORD *List) {
  // The base class goes first because FontId, FontSize, LayoutValue and ImagePackage are read back
  // below.
  CControl::ApplyProperties(List);
  BOOLEAN FontSizeGiven = FALSE;
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT8 Byte;
    INT32 Number;
    switch (Record->Id) {
      case PROPERTY_TITLE_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          m_title->SetHorizontalMode(Byte);
        }
        break;
      case PROPERTY_TITLE_VERTICAL_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          m_title->SetVerticalMode(Byte);
        }
        break;
      case PROPERTY_TITLE_AUTO_SIZE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_title->GetView()->SetAutoSize(Byte != 0);
        }
        break;
      case PROPERTY_TITLE_X:
        if (PropertyReadInt32(Record, &Number)) {
          m_title->GetView()->SetX(Number);
        }
        break;
      case PROPERTY_EXPANDABLE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_expandable = Byte != 0;
        }
        break;
      case PROPERTY_EXPANDED_ARROW:
        PropertyReadUint16(Record, &m_expandedArrow);
        break;
      case PROPERTY_COLLAPSED_ARROW:
        PropertyReadUint16(Record, &m_collapsedArrow);
        break;
      case PROPERTY_NODE_IMAGE:
        PropertyReadUint16(Record, &m_image);
        break;
      case PROPERTY_NODE_ICON:
        PropertyReadUint16(Record, &m_icon);
        break;
      case PROPERTY_NODE_HOVER_ICON:
        PropertyReadUint16(Record, &m_hoverIcon);
        break;
      case kPackageProperty:
        // Once a record long enough for a GUID has been seen the flag stays set, also through
        // later lists that have none. Draw shows no arrow without it.
        m_hasPackage = m_hasPackage || Record->Length >= sizeof(EFI_GUID);
        break;
      case PROPERTY_FONT_SIZE:
        FontSizeGiven = TRUE;
        break;
      case PROPERTY_FONT_ID:
        m_title->SetFontId(&FontId());
        break;
      default:
        break;
    }
  }
  // The size is applied after the loop and only if a record gave one; a size of 0 keeps the
  // title's present size.
  if (FontSizeGiven && FontSize() != 0) {
    m_title->SetFontSize((INT32)FontSize());
  }
  // The title row keeps its fixed height whatever the auto-size and font records above did to it.
  m_title->GetView()->SetHeight(kRowHeight);
  // The four layout values are indent, top margin, third margin and spacing, scaled in turn by X,
  // Y, X and Y. Fractions are dropped: 5 at a scale of 1.25 gives 6.
  m_layout->SetIndent((INT32)((float)LayoutValue(0) * ScaleX()));
  m_layout->SetTopMargin((INT32)((float)LayoutValue(1) * ScaleY()));
  m_layout->SetThirdMargin((INT32)((float)LayoutValue(2) * ScaleX()));
  m_layout->SetSpacing((INT32)((float)LayoutValue(3) * ScaleY()));
  m_layout->Arrange(m_children);
  if (GetView()->GetProperty(kViewAutoSizeHeight).Number != 0) {
    m_children->SetAutoSizeHeight(TRUE);
    // Properties can be applied more than once; the test keeps a second listener from being added.
    if (m_heightListener == NULL) {
      m_heightListener = CTreeNodeListener::Create(this);
      if (m_heightListener != NULL) {
        m_children->AddListener(m_heightListener, kChildrenChangedMask);
      }
    }
    OnHeightChanged();
  } else {
    ContentView()->SetHeight(GetView()->GetHeight());
    m_children->SetHeight(GetView()->GetHeight());
  }
}

VOID CTreeNodeContainer::SetValue(VOID *Data, UINTN Size) {
  CControl::SetValue(Data, Size);
  // The node owns the converted text and frees it on the next value or in Destroy. If there is
  // none, the label gets the static empty title.
  CHAR16 *Text = ValueToText(Value(), ValueType(), VALUE_FORMAT_SIGNED);
  // The label shows the new text before the old one is freed.
  m_title->SetText(Text != NULL ? Text : kNoTitle);
  if (m_titleText != NULL) {
    FreePool(m_titleText);
  }
  m_titleText = Text;
}

VOID CTreeNodeContainer::SetState(UINT32 State) {
  CControl::SetState(State);
  CView *View = GetView();
  // Only a node without a parent node shows itself; a nested one stays hidden until its parent
  // expands. The node must therefore already be linked into the view tree when its state is set.
  BOOLEAN Shown = State == CONTROL_STATE_NORMAL && FindParentNode() == NULL;
  m_excluded = State != CONTROL_STATE_NORMAL;
  View->SetVisible(Shown);
  View->SetAcceptsPointer(Shown);
  View->SetIgnoredByLayout(!Shown);
  m_expanded = FALSE;
}

// Starts after the title, which stays visible in both directions. Hiding applies to each child,
// while showing passes over those not in the normal state. Only direct children are changed, so a
// nested node keeps its own expanded flag.
VOID CTreeNodeContainer::ShowChildren(BOOLEAN Show) {
  for (CView *Child = m_title->GetView()->GetNextSibling(); Child != NULL; Child = Child->GetNextSibling()) {
    CComponent *Controller = Child->GetController();
    CTreeNodeContainer *Node = NodeOf(Child);
    if (Show && Node != NULL && Node->IsExcluded()) {
      continue;
    }
    // The node's children are controls: those not in the normal state
    // stay hidden.
    if (Show && Node == NULL && Controller != NULL &&
        static_cast<CControl *>(Controller)->State() != CONTROL_STATE_NORMAL) {
      continue;
    }
    Child->SetAcceptsPointer(Show);
    Child->SetIgnoredByLayout(!Show);
    Child->SetVisible(Show);
  }
  // The new positions must be worked out first, since OnHeightChanged takes the height from the
  // extent that Arrange stores.
  m_layout->Arrange(m_children);
  m_expanded = Show;
  OnHeightChanged();
  GetView()->Invalidate();
}

VOID CTreeNodeContainer::Expand() { ShowChildren(TRUE); }
VOID CTreeNodeContainer::Collapse() { ShowChildren(FALSE); }

CControl *CTreeNodeContainer::FindEnclosingList() const {
  for (CView *View = GetView()->GetParent(); View != NULL; View = View->GetParent()) {
    CComponent *Controller = View->GetController();
    if (Controller != NULL && Controller->IsKindOf(&CVerticalListContainer::kClass)) {
      return static_cast<CControl *>(Controller);
    }
  }
  return NULL;
}

// The search starts at the parent view, so a node never finds itself, and it passes through the
// content and children views between two nodes.
CTreeNodeContainer *CTreeNodeContainer::FindParentNode() const {
  for (CView *View = GetView()->GetParent(); View != NULL; View = View->GetParent()) {
    CTreeNodeContainer *Node = NodeOf(View);
    if (Node != NULL) {
      return Node;
    }
  }
  return NULL;
}

VOID CTreeNodeContainer::FireActivate() {
  if (HasCallback() && GetView()->IsFocusable()) {
    Notify(EVENT_ACTIVATE, 0);
  }
}

namespace {
// The filter shared by both walking directions; visibility is tested separately by the callers.
BOOLEAN IsCandidate(CView *View, CTreeNodeContainer *Node) {
  return View->GetHeight() != 0 && Node != NULL && !Node->IsExcluded();
}
}  // namespace

// Walks the tree in display order: first into an open node, then to the next sibling, then to the
// next sibling of each ancestor. With A open over B and C, followed by D, the steps from A are B,
// C, D and then null.
CView *CTreeNodeContainer::NextVisibleNode() {
  auto ScanForward = [](CView *Start) -> CView * {
    for (CView *View = Start; View != NULL; View = View->GetNextSibling()) {
      if (View->IsVisible() && IsCandidate(View, NodeOf(View))) {
        return View;
      }
    }
    return NULL;
  };
  if (!m_excluded && m_expandable && m_expanded && m_layout->ChildCount() > 0) {
    // The scan begins at the first item but follows the sibling links, so it sees the order in
    // which the views are linked.
    CView *Found = ScanForward(m_layout->Item(0));
    if (Found != NULL) {
      return Found;
    }
  }
  for (CTreeNodeContainer *Node = this; Node != NULL; Node = Node->FindParentNode()) {
    CView *Found = ScanForward(Node->GetView()->GetNextSibling());
    if (Found != NULL) {
      return Found;
    }
  }
  return NULL;
}

// The reverse of NextVisibleNode. With A open over B and C, followed by D, it goes from D to C,
// then B, then A; the title before B is no node and is passed over.
CView *CTreeNodeContainer::PreviousVisibleNode() {
  for (CView *View = GetView()->GetPreviousSibling(); View != NULL; View = View->GetPreviousSibling()) {
    CTreeNodeContainer *Node = NodeOf(View);
    if (!View->IsVisible() || !IsCandidate(View, Node)) {
      continue;
    }
    // The deepest last visible descendant of an open sibling.
    for (;;) {
      if (!(Node->m_expanded && Node->m_expandable && Node->m_layout->ChildCount() > 0)) {
        return Node->GetView();
      }
      CTreeNodeContainer *Deeper = NULL;
      for (CView *Child = Node->m_layout->LastChild(); Child != NULL; Child = Child->GetPreviousSibling()) {
        CTreeNodeContainer *ChildNode = NodeOf(Child);
        if (Child->IsVisible() && IsCandidate(Child, ChildNode)) {
          Deeper = ChildNode;
          break;
        }
      }
      // An open node whose children are all hidden or excluded is itself the last visible row.
      if (Deeper == NULL) {
        return Node->GetView();
      }
      Node = Deeper;
    }
  }
  CTreeNodeContainer *Parent = FindParentNode();
  return Parent != NULL ? Parent->GetView() : NULL;
}

VOID CTreeNodeContainer::Draw(CSurface *Surface) {
  CControl::Draw(Surface);
  if (Surface == NULL) {
    return;
  }
  gfx::Canvas *Canvas = Surface->Canvas();
  const INT32 Width = ContentView()->GetWidth();
  // Focus takes precedence over hover. The band is one row high because the node's view also spans
  // its children.
  if (IsFocused() || IsHovered()) {
    gfx::Paint Band(IsFocused() ? kFocusBand : kHoverBand);
    Canvas->DrawRect(gfx::Rect::MakeWH((gfx::Scalar)Width, (gfx::Scalar)kRowHeight), Band);
  }
  CImageCache *Cache = GetImageCache();
  if (Cache == NULL) {
    return;
  }
  // The icon appears only under the pointer and needs both images set, even though one is drawn at
  // a time. An icon 16 high is centred at Y 11 - 8 = 3.
  if (IsHovered() && m_icon != 0 && m_hoverIcon != 0) {
    gfx::Bitmap *Icon = Cache->GetById(&ImagePackage(0), m_overIcon ? m_hoverIcon : m_icon);
    if (Icon != NULL) {
      Canvas->DrawBitmap(Icon, (gfx::Scalar)(Width - kIconRight - Icon->Width()),
                         (gfx::Scalar)(kRowCentre - Icon->Height() / 2), NULL);
    }
  }
  UINT16 Arrow = m_expanded ? m_expandedArrow : m_collapsedArrow;
  if (m_expandable && m_hasPackage && Arrow != 0) {
    gfx::Bitmap *Image = Cache->GetById(&ImagePackage(0), Arrow);
    if (Image != NULL) {
      Canvas->DrawBitmap(Image, 0, (gfx::Scalar)(kRowCentre - Image->Height() / 2), NULL);
    }
  }
}

// A click in the arrow zone ends here even if the node cannot expand, so it never activates.
// Activation needs a click in the square at the top right corner.
VOID CTreeNodeContainer::OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  const INT32 Width = ContentView()->GetWidth();
  if (X <= kArrowZone) {
    if (m_expandable) {
      m_expanded ? Collapse() : Expand();
    }
    return;
  }
  if (HasCallback() && X > Width - kActivateZone && X <= Width && Y >= 1 && Y <= kActivateZone) {
    FireActivate();
  }
}

VOID CTreeNodeContainer::OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN) {
    return;
  }
  const INT32 Width = ContentView()->GetWidth();
  // With a content width of 200 the pointer is over the icon for X from 186 to 195 and Y from 7 to
  // 21.
  BOOLEAN Over = X > Width - kIconZoneLeft && X <= Width - kIconZoneRight && Y >= kIconZoneTop && Y <= kIconZoneBottom;
  // Repeated calls with nothing changed are ignored, which saves a redraw for each pointer move
  // within the same zone.
  if (Over != m_overIcon || !IsHovered()) {
    m_overIcon = Over;
    CControl::OnHoverEnter(X, Y, Flags, Hit);
    GetView()->Invalidate();
  }
}

VOID CTreeNodeContainer::OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN) {
    return;
  }
  m_overIcon = FALSE;
  CControl::OnHoverLeave(X, Y, Flags, Hit);
  GetView()->Invalidate();
}

// Shifts the list's inner view just far enough to show the title row: a row ending 12 px below the
// content moves it up by 12, and one starting 20 px above moves it down by 20. The node's children
// are not considered.
VOID CTreeNodeContainer::OnFocusGained() {
  CControl::OnFocusGained();
  CControl *List = FindEnclosingList();
  if (List != NULL) {
    CView *Holder = static_cast<CVerticalListContainer *>(List)->GetExtraView();
    CView *Content = List->ContentView();
    INT32 Top = GetView()->GetAbsoluteY();
    INT32 ContentBottom = Content->GetAbsoluteY() + Content->GetHeight();
    if (Top + kRowHeight > ContentBottom) {
      Holder->SetY(Holder->GetY() - (Top + kRowHeight - ContentBottom));
    } else if (Top < Content->GetAbsoluteY()) {
      Holder->SetY(Holder->GetY() + (Content->GetAbsoluteY() - Top));
    }
  }
  GetView()->Invalidate();
}

VOID CTreeNodeContainer::OnFocusLost() {
  CControl::OnFocusLost();
  GetView()->Invalidate();
}

// Moves the focus node by node until the list has scrolled by a page. The inner view's Y falls as
// the list scrolls down. With content 200 high, an inner view of 500 and Y at -150, 500 - 150 -
// 200 = 150 px remain below, so a page down is 150 rather than 200.
VOID CTreeNodeContainer::PageFocus(BOOLEAN Down) {
  CControl *List = FindEnclosingList();
  if (List == NULL) {
    return;
  }
  CView *Holder = static_cast<CVerticalListContainer *>(List)->GetExtraView();
  INT32 ContentHeight = List->ContentView()->GetHeight();
  INT32 Start = Holder->GetY();
  INT32 Page;
  if (Down) {
    INT32 Rest = Holder->GetHeight() + Start - ContentHeight;
    Page = Rest < ContentHeight ? Rest : ContentHeight;
  } else {
    Page = -Start < ContentHeight ? -Start : ContentHeight;
  }
  // With nothing left to scroll in that direction the focus stays where it is.
  if (Page <= 0) {
    return;
  }
  CTreeNodeContainer *Node = this;
  for (UINTN Step = 0; Step < kMaxPageSteps; Step++) {
    CView *Next = Down ? Node->NextVisibleNode() : Node->PreviousVisibleNode();
    if (Next == NULL) {
      return;
    }
    // Scrolling is a result of the target's OnFocusGained, so the distance moved is measured only
    // after the focus change and the pending updates.
    GetApplication()->BroadcastSetFocus(Next);
    GetUpdateList()->Process();
    Node = NodeOf(Next);
    INT32 Moved = Down ? Start - Holder->GetY() : Holder->GetY() - Start;
    if (Node == NULL || Moved >= Page) {
      return;
    }
  }
}

BOOLEAN CTreeNodeContainer::HandleAction(UINT32 Action) {
  switch (Action) {
    case ACTION_LEFT:
      if (!m_expandable) {
        return CControl::HandleAction(Action);
      }
      Collapse();
      return TRUE;
    case ACTION_RIGHT:
      if (!m_expandable) {
        return CControl::HandleAction(Action);
      }
      Expand();
      return TRUE;
    case ACTION_UP:
    case ACTION_DOWN: {
      CView *Target = Action == ACTION_UP ? PreviousVisibleNode() : NextVisibleNode();
      if (Target != NULL) {
        GetApplication()->BroadcastSetFocus(Target);
      }
      // The action counts as handled even at either end of the tree, where the focus stays put.
      return TRUE;
    }
    case ACTION_PAGE_UP:
    case ACTION_PAGE_DOWN:
      PageFocus(Action == ACTION_PAGE_DOWN);
      return TRUE;
    case ACTION_ENTER:
      GetView()->PostEvent(EVENT_ENTER);
      return TRUE;
    case EVENT_ACTIVATE:
      FireActivate();
      return TRUE;
    default:
      return FALSE;
  }
}

VOID CTreeNodeContainer::HandleEvent(UINT32 Code) {
  CView *View = GetView();
  switch (Code) {
    case EVENT_RELINK_CHILDREN: {
      CView *Parent = View->GetParent();
      if (Parent != NULL && Parent->GetLayout() != NULL) {
        // The order of siblings is kept by the parent's layout, so the relink is done there; the
        // event is posted on only if there was such a layout.
        Parent->GetLayout()->RelinkChildren(Parent);
        View->PostEvent(Code);
      }
      return;
    }
    case EVENT_MOVE_UP:
      HandleAction(ACTION_UP);
      return;
    case EVENT_MOVE_DOWN:
      HandleAction(ACTION_DOWN);
      return;
    case EVENT_SCROLL_INTO_VIEW:
    case EVENT_ENTER:
      View->PostEvent(Code);
      return;
    case EVENT_COLLAPSE_TREE:
    case EVENT_EXPAND_TREE: {
      CControl *List = FindEnclosingList();
      if (List != NULL) {
        CView *Holder = static_cast<CVerticalListContainer *>(List)->GetExtraView();
        CView *First = Holder->GetFirstChild();
        // Only the first visible child of the list takes the focus, so a collapse or expand sent
        // to several nodes settles it on one of them.
        while (First != NULL && !First->IsVisible()) {
          First = First->GetNextSibling();
        }
        if (First == View) {
          View->GainFocus();
        }
      }
      Code == EVENT_EXPAND_TREE ? Expand() : Collapse();
      View->Invalidate();
      return;
    }
    case EVENT_FOCUS_IN:
      // The previously focused view has to be read for the index and the link before
      // LastFocusedView is replaced. The index is -1 if that view is not an item of this node.
      m_layout->SetFocusedIndex(m_layout->IndexOf(LastFocusedView));
      View->SetLink(LastFocusedView);
      LastFocusedView = View;
      View->PostEvent(EVENT_FOCUS_IN);
      return;
    default:
      return;
  }
}

VOID CTreeNodeContainer::OnWidthChanged() {
  CControl::OnWidthChanged();
  if (m_children == NULL) {
    return;
  }
  CView *Parent = GetView()->GetParent();
  if (Parent != NULL) {
    // The content width comes from the parent view less the child offset, not from the node's own
    // width.
    ContentView()->SetWidth(Parent->GetWidth() - CTreeLayout::kChildOffset);
  }
  m_children->SetWidth(ContentView()->GetWidth());
}

VOID CTreeNodeContainer::OnHeightChanged() {
  if (m_children == NULL) {
    CControl::OnHeightChanged();
    return;
  }
  if (GetView()->GetProperty(kViewAutoSizeHeight).Number != 0) {
    INT32 Extent = m_layout->Extent() < 0 ? 0 : m_layout->Extent();
    if (Extent != m_rememberedExtent) {
      // The extent is stored before the heights are set, because resizing the children view can
      // come back here through the listener; the second call then finds no change and stops.
      m_rememberedExtent = Extent;
      ContentView()->SetHeight(Extent);
      m_children->SetHeight(Extent);
    }
    return;
  }
  // With a fixed height the base class sizes the content view first, and the children view follows
  // it.
  CControl::OnHeightChanged();
  m_children->SetHeight(ContentView()->GetHeight());
}
