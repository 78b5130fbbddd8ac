/*
 * Scrolls a stack of items by moving one tall holder view inside the content view, and keeps the
 * focused item in sight. Key actions and their event twins meet in HandleAction, which moves the
 * focus by one item, by a page or to an end. The item that has the focus is found through the link
 * of the list's own view, which HandleEvent sets when focus comes in; without that link the up and
 * down keys do nothing. Positions are compared in absolute coordinates, so the holder is moved
 * before the focus is chosen or announced.
 */
#include "toolkit/controls/VerticalListContainer.h"

#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/Screen.h"
#include "toolkit/View.h"
#include "toolkit/controls/ChildAlignment.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/ScrollBar.h"
#include "toolkit/controls/StackLayout.h"

const COMPONENT_CLASS CVerticalListContainer::kClass = {"CVerticalListContainer"};

namespace {
// With no screen, or a scale that is not positive, the factor is 1, so margins and spacing keep
// their plain size instead of dropping to 0.
float ScaleX() { return GetScreen() != NULL && GetScreen()->ScaleX() > 0 ? GetScreen()->ScaleX() : 1.0f; }
float ScaleY() { return GetScreen() != NULL && GetScreen()->ScaleY() > 0 ? GetScreen()->ScaleY() : 1.0f; }

// Link chains are short; a cycle must not hang the loop.
constexpr UINTN kMaxLinkDepth = 32;

// The row just below the view: a view at 100 with height 40 gives 140, which is also the top of
// one that touches it.
INT32 Bottom(const CView *View) { return View->GetAbsoluteY() + View->GetHeight(); }
}  // namespace

CVerticalListContainer *CVerticalListContainer::Create(CView *Parent) {
  CVerticalListContainer *List = new CVerticalListContainer();
  if (List == NULL) {
    return NULL;
  }
  if (!List->Construct(Parent)) {
    delete List;
    return NULL;
  }
  return List;
}

BOOLEAN CVerticalListContainer::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  SetClassRow(&kClass);
  if (!CreateScrolledStack(ContentView(), SCROLL_BAR_VERTICAL, &m_bar, &m_holder, &m_layout)) {
    // The views go with the control's view.
    if (GetView()->GetParent() != NULL) {
      GetView()->GetParent()->RemoveChild(GetView());
    }
    return FALSE;
  }
  m_holder->SetAutoSizeHeight(TRUE);
  m_holder->SetAutoSize(FALSE);
  m_bar->Attach(m_holder);
  m_holder->SetLayout(m_layout);
  // The list gives up its own reference here but goes on using m_layout, so the pointer is good
  // only as long as the holder keeps the layout.
  m_layout->Release();
  return TRUE;
}

// Scaled and then cut to a whole number: a value of 5 at a scale of 1.5 gives 7.
INT32 CVerticalListContainer::Margin() const { return (INT32)((float)LayoutValue(5) * ScaleY()); }

VOID CVerticalListContainer::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  m_layout->SetStartOffset((INT32)((float)LayoutValue(PROPERTY_LIST_START_OFFSET - PROPERTY_FIRST_LAYOUT_VALUE) * ScaleX()));
  m_layout->SetSpacing((INT32)((float)LayoutValue(PROPERTY_LIST_SPACING - PROPERTY_FIRST_LAYOUT_VALUE) * ScaleX()));
  // Arranged last, so that the new offset and spacing both take effect on items already in the
  // holder.
  m_layout->Arrange(m_holder);
}

VOID CVerticalListContainer::OnWidthChanged() {
  CControl::OnWidthChanged();
  // The holder is created only after the base part of Construct, so a size change before that
  // point stops here.
  if (m_holder == NULL) {
    return;
  }
  INT32 Width = ContentView()->GetWidth();
  // A holder that sizes its own width is left alone; the bar's view follows the content view in
  // either case.
  if (m_holder->GetProperty(kViewAutoSizeWidth).Number == 0) {
    m_holder->SetWidth(Width);
  }
  m_bar->GetView()->SetWidth(Width);
}

VOID CVerticalListContainer::OnHeightChanged() {
  CControl::OnHeightChanged();
  if (m_holder == NULL) {
    return;
  }
  INT32 Height = ContentView()->GetHeight();
  if (m_holder->GetProperty(kViewAutoSizeHeight).Number == 0) {
    m_holder->SetHeight(Height);
  }
  m_bar->GetView()->SetHeight(Height);
}

BOOLEAN CVerticalListContainer::InHolder(CView *View) const {
  // The walk starts at the parent, so the holder does not count as inside itself, while views
  // nested deep within an item do. NULL gives FALSE.
  for (CView *Walk = View != NULL ? View->GetParent() : NULL; Walk != NULL; Walk = Walk->GetParent()) {
    if (Walk == m_holder) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID CVerticalListContainer::MoveFocus(BOOLEAN Forward) {
  CView *Item = GetView()->GetLink();
  if (Item == NULL) {
    return;
  }
  CView *Found = Forward ? CView::NextFocusable(Item->GetNextSibling()) : CView::PreviousFocusable(Item->GetPreviousSibling());
  // Running out of items does not wrap round: moving down past the last one calls JumpToEnd(TRUE),
  // which goes to the last visible item again, and moving up past the first goes to the first.
  if (Found == NULL) {
    JumpToEnd(Forward, FALSE);
    return;
  }
  CView *Content = ContentView();
  // The search may return a view outside the list; then nothing slides and only the focus moves.
  // Inside it, the holder slides only if the item crosses the edge it is moving towards.
  if (InHolder(Found)) {
    if (Forward && Bottom(Found) > Bottom(Content)) {
      LayoutChildByAlignment(this, m_holder, Found, Content, Margin(), ALIGN_AXIS_VERTICAL, ALIGN_KIND_BOTTOM);
    } else if (!Forward && Found->GetAbsoluteY() < Content->GetAbsoluteY()) {
      LayoutChildByAlignment(this, m_holder, Found, Content, Margin(), ALIGN_AXIS_VERTICAL, ALIGN_KIND_TOP);
    }
  }
  GetApplication()->BroadcastSetFocus(Found);
}

VOID CVerticalListContainer::FocusFirstInside() {
  CView *View = GetView();
  INT32 Top = View->GetAbsoluteY();
  for (CView *Child = m_holder->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
    CView *Candidate = CView::NextFocusable(Child);
    // Only the top edge of the candidate is tested, so an item cut off by the lower edge can take
    // the focus while one that starts above the view is passed over. If none qualifies, the focus
    // stays where it is.
    if (Candidate != NULL && Candidate->GetAbsoluteY() > Top && Candidate->GetAbsoluteY() < Bottom(View)) {
      GetApplication()->BroadcastSetFocus(Candidate);
      return;
    }
  }
}

VOID CVerticalListContainer::Page(BOOLEAN Down) {
  CView *View = GetView();
  if (m_holder->GetHeight() < View->GetHeight()) {
    return;
  }
  INT32 Top = View->GetAbsoluteY();
  INT32 ViewBottom = Bottom(View);
  INT32 PageHeight = View->GetHeight();
  INT32 Y = m_holder->GetY();
  INT32 Move = 0;
  if (!Down) {
    for (CView *Child = m_holder->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
      if (Child->GetAbsoluteY() >= Top) {
        break;
      }
      // An item cut by the upper edge shortens the page by its visible part. With the view from
      // 100 to 400 and an item from 80 to 120, the page is 300 - 20 = 280, which brings the item's
      // bottom to 400, so it shows in full.
      if (Bottom(Child) > Top) {
        PageHeight -= Bottom(Child) - Top;
        break;
      }
    }
    if (Y != 0) {
      // A holder scrolled down has a negative Y, and -Y is the distance back to the start: at -150
      // a page of 280 is limited to 150.
      Move = PageHeight < -Y ? PageHeight : -Y;
    }
  } else {
    for (CView *Child = m_holder->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
      // An item cut by the lower edge becomes the first of the next page: with the view from 100
      // to 400 and an item starting at 380, the page is 280 and the item lands at 100.
      if (Child->GetAbsoluteY() < ViewBottom && Bottom(Child) > ViewBottom) {
        PageHeight = Child->GetAbsoluteY() - Top;
        break;
      }
    }
    // The part of the holder still below the view: height 1000 at Y -600 in a view of 300 leaves
    // 100, so a longer page moves only that far.
    INT32 Rest = m_holder->GetHeight() + Y - View->GetHeight();
    if (Rest > 0) {
      Move = -(PageHeight < Rest ? PageHeight : Rest);
    }
  }
  if (Move == 0) {
    return;
  }
  // The holder has to move first, because FocusFirstInside compares the new absolute positions.
  m_holder->SetY(Y + Move);
  FocusFirstInside();
}

VOID CVerticalListContainer::JumpToEnd(BOOLEAN Last, BOOLEAN NotifyOnly) {
  CView *Target = NULL;
  for (CView *Child = Last ? m_holder->GetLastChild() : m_holder->GetFirstChild(); Child != NULL;
       Child = Last ? Child->GetPreviousSibling() : Child->GetNextSibling()) {
    if (Child->IsVisible()) {
      Target = Child;
      break;
    }
  }
  if (Target == NULL) {
    return;
  }
  CView *Content = ContentView();
  INT32 Margin = (INT32)((float)LayoutValue(5) * ScaleX());
  // A holder that fits the content view is not moved; only the focus changes.
  if (m_holder->GetHeight() > Content->GetHeight()) {
    LayoutChildByAlignment(this, m_holder, Target, Content, Margin, ALIGN_AXIS_VERTICAL,
                           Last ? ALIGN_KIND_BOTTOM : ALIGN_KIND_TOP);
  }
  // The target may hold nothing that takes the focus. If the search finds no view, the list has
  // still scrolled but the focus stays as it was.
  CView *Focus = Last ? CView::PreviousFocusable(Target) : CView::NextFocusable(Target);
  if (Focus == NULL) {
    return;
  }
  // The item gets its gain and loss calls back to back, with no focus broadcast to the
  // application.
  if (NotifyOnly) {
    Focus->GainFocus();
    Focus->LoseFocus();
  } else {
    GetApplication()->BroadcastSetFocus(Focus);
  }
}

// A known action counts as handled even if nothing moved, for example a page key in a short list.
// FALSE is returned only for actions not listed here.
BOOLEAN CVerticalListContainer::HandleAction(UINT32 Action) {
  switch (Action) {
    case ACTION_UP:
      MoveFocus(FALSE);
      return TRUE;
    case ACTION_DOWN:
      MoveFocus(TRUE);
      return TRUE;
    case ACTION_PAGE_UP:
      Page(FALSE);
      return TRUE;
    case ACTION_PAGE_DOWN:
      Page(TRUE);
      return TRUE;
    case ACTION_HOME:
      JumpToEnd(FALSE, FALSE);
      return TRUE;
    case ACTION_END:
      JumpToEnd(TRUE, FALSE);
      return TRUE;
    case ACTION_END_NOTIFY:
      JumpToEnd(TRUE, TRUE);
      return TRUE;
    default:
      return FALSE;
  }
}

VOID CVerticalListContainer::KeepFocusedVisible() {
  // Containers record themselves as the last focused view and link to the
  // item inside: the end of the links is the focused item.
  CView *Focused = LastFocusedView;
  for (UINTN Depth = 0; Focused != NULL && Focused->GetLink() != NULL && Depth < kMaxLinkDepth; Depth++) {
    Focused = Focused->GetLink();
  }
  // If the focus is elsewhere, the list does not scroll.
  if (Focused == NULL || !InHolder(Focused)) {
    return;
  }
  CView *Content = ContentView();
  if (Bottom(Focused) > Bottom(Content)) {
    LayoutChildByAlignmentNoWrap(this, m_holder, Focused, Content, Margin(), ALIGN_AXIS_VERTICAL, ALIGN_KIND_BOTTOM);
  } else if (Focused->GetAbsoluteY() < Content->GetAbsoluteY()) {
    LayoutChildByAlignmentNoWrap(this, m_holder, Focused, Content, Margin(), ALIGN_AXIS_VERTICAL, ALIGN_KIND_TOP);
  }
}

VOID CVerticalListContainer::HandleEvent(UINT32 Code) {
  CView *View = GetView();
  switch (Code) {
    case EVENT_RELINK_CHILDREN: {
      CView *Parent = View->GetParent();
      // The event is posted on only if the parent has a layout to relink; the redraw is requested
      // either way.
      if (Parent != NULL && Parent->GetLayout() != NULL) {
        Parent->GetLayout()->RelinkChildren(Parent);
        View->PostEvent(Code);
      }
      View->Invalidate();
      return;
    }
    case EVENT_MOVE_UP:
      HandleAction(ACTION_UP);
      return;
    case EVENT_MOVE_DOWN:
      HandleAction(ACTION_DOWN);
      return;
    case EVENT_PAGE_UP:
      HandleAction(ACTION_PAGE_UP);
      return;
    case EVENT_PAGE_DOWN:
      HandleAction(ACTION_PAGE_DOWN);
      return;
    case EVENT_HOME:
      HandleAction(ACTION_HOME);
      return;
    case EVENT_END:
      HandleAction(ACTION_END);
      return;
    case EVENT_SCROLL_INTO_VIEW:
      KeepFocusedVisible();
      return;
    case EVENT_FOCUS_IN:
      // The order matters: the link takes the view focused so far before LastFocusedView is
      // overwritten. Swapped, the list would link to itself and MoveFocus would lose its starting
      // item.
      View->SetLink(LastFocusedView);
      LastFocusedView = View;
      View->PostEvent(EVENT_FOCUS_IN);
      View->UpdateLinkEnd();
      return;
    // Focus loss ends here and, unlike the codes in the default case, is not posted on to the
    // view.
    case EVENT_FOCUS_OUT:
      return;
    default:
      View->PostEvent(Code);
      return;
  }
}
