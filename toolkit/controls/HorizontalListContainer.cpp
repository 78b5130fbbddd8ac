/*
 * Runs a horizontal list whose items sit on a strip inside the content view, placed by a stack
 * layout and paired with a scroll bar. Keys and move events end in HandleAction, which picks the
 * next focusable item, slides the strip if that item is cut off, and broadcasts the focus. When an
 * item gains focus, HandleEvent records it as the view's link, and the next Move starts from
 * there. The strip, bar and layout are set up in Construct, so handlers that may run earlier test
 * for a null strip.
 */
#include "toolkit/controls/HorizontalListContainer.h"

#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/View.h"
#include "toolkit/controls/ChildAlignment.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/ScrollBar.h"
#include "toolkit/controls/StackLayout.h"

const COMPONENT_CLASS CHorizontalListContainer::kClass = {"CHorizontalListContainer"};

namespace {
INT32 Right(const CView *View) { return View->GetAbsoluteX() + View->GetWidth(); }
}  // namespace

CHorizontalListContainer *CHorizontalListContainer::Create(CView *Parent) {
  CHorizontalListContainer *List = new CHorizontalListContainer();
  if (List == NULL) {
    return NULL;
  }
  if (!List->Construct(Parent)) {
    delete List;
    return NULL;
  }
  return List;
}

BOOLEAN CHorizontalListContainer::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  SetClassRow(&kClass);
  if (!CreateScrolledStack(ContentView(), SCROLL_BAR_HORIZONTAL, &m_bar, &m_strip, &m_layout)) {
    // The views go with the control's view.
    if (GetView()->GetParent() != NULL) {
      GetView()->GetParent()->RemoveChild(GetView());
    }
    return FALSE;
  }
  m_bar->Attach(m_strip);
  // Set before the size handlers run below: with auto width on, OnWidthChanged leaves the strip
  // alone, so it can grow wider than the container.
  m_strip->SetAutoSize(TRUE);
  m_strip->SetAutoSizeWidth(TRUE);
  m_strip->SetLayout(m_layout);
  // Gives up the creation reference now that the strip has the layout; m_layout is used from here
  // on without a reference of its own.
  m_layout->Release();
  // Called directly because any size change during the base Construct found no strip and returned
  // early.
  OnWidthChanged();
  OnHeightChanged();
  return TRUE;
}

INT32 CHorizontalListContainer::Margin() const {
  // The parameter table starts at PROPERTY_FIRST_LAYOUT_PARAMETER, hence the subtraction. The
  // scaled result is truncated: 15 at scale 1.5 gives 22.
  return (INT32)((float)LayoutParameter(PROPERTY_STRIP_SPACING - PROPERTY_FIRST_LAYOUT_PARAMETER) * HorizontalScale());
}

VOID CHorizontalListContainer::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT8 Byte;
    if (Record->Id == PROPERTY_ACTIVATE_ON_FOCUS && PropertyReadUint8(Record, &Byte)) {
      m_activateOnFocus = Byte != 0;
    } else if (Record->Id == PROPERTY_NO_WRAP && PropertyReadUint8(Record, &Byte)) {
      m_noWrap = Byte != 0;
    }
  }
  if (m_layout == NULL) {
    return;
  }
  m_layout->SetStartOffset(
      (INT32)((float)LayoutParameter(PROPERTY_STRIP_START_OFFSET - PROPERTY_FIRST_LAYOUT_PARAMETER) * HorizontalScale()));
  // Offset and spacing must be in place before Arrange positions the items with them.
  m_layout->SetSpacing(Margin());
  m_layout->Arrange(m_strip);
}

VOID CHorizontalListContainer::OnWidthChanged() {
  CControl::OnWidthChanged();
  if (m_strip == NULL) {
    return;
  }
  INT32 Width = ContentView()->GetWidth();
  if (!IsViewFlagOn(m_strip, kViewAutoSizeWidth)) {
    m_strip->SetWidth(Width);
  }
  m_bar->GetView()->SetWidth(Width);
}

VOID CHorizontalListContainer::OnHeightChanged() {
  CControl::OnHeightChanged();
  if (m_strip == NULL) {
    return;
  }
  INT32 Height = ContentView()->GetHeight();
  if (!IsViewFlagOn(m_strip, kViewAutoSizeHeight)) {
    m_strip->SetHeight(Height);
  }
  m_bar->GetView()->SetHeight(Height);
}

BOOLEAN CHorizontalListContainer::InStrip(CView *View) const {
  // Starts at the parent, so the strip itself does not count, while views nested deeper in an item
  // do.
  for (CView *Walk = View != NULL ? View->GetParent() : NULL; Walk != NULL; Walk = Walk->GetParent()) {
    if (Walk == m_strip) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID CHorizontalListContainer::ScrollIntoView(CView *Item, INT32 Kind) {
  CView *Window = ContentView();
  // Tests just the edge named by Kind. With a window from 100 to 500, an item from 450 to 540
  // slides for the right edge, since 540 > 500, and stays put for the left one.
  if (Kind == ALIGN_KIND_TOP ? Item->GetAbsoluteX() < Window->GetAbsoluteX() : Right(Item) > Right(Window)) {
    LayoutChildByAlignment(this, m_strip, Item, Window, Margin(), ALIGN_AXIS_HORIZONTAL, Kind);
  }
}

BOOLEAN CHorizontalListContainer::Move(BOOLEAN Forward) {
  CView *Link = GetView()->GetLink();
  // Without a (live) link the walk starts from the end it comes from.
  if (Link != NULL && Link->GetParent() != m_strip) {
    Link = NULL;
  }
  // Begins beside the linked item, so that the search does not find the current item again.
  CView *Start = Link != NULL ? (Forward ? Link->GetNextSibling() : Link->GetPreviousSibling())
                              : (Forward ? m_strip->GetFirstChild() : m_strip->GetLastChild());
  CView *Found = Forward ? CView::NextFocusable(Start) : CView::PreviousFocusable(Start);
  BOOLEAN Wrapped = FALSE;
  if (Found == NULL) {
    if (m_noWrap) {
      // Only Left hands the key on.
      if (!Forward) {
        GetView()->PostEvent(EVENT_MOVE_LEFT);
      }
      return FALSE;
    }
    // Searches again from the opposite end; if the list has a single focusable item, this comes
    // back to it.
    Found = Forward ? CView::NextFocusable(m_strip->GetFirstChild()) : CView::PreviousFocusable(m_strip->GetLastChild());
    if (Found == NULL) {
      return FALSE;
    }
    Wrapped = TRUE;
  }
  if (InStrip(Found)) {
    // The item appears at the side the focus moves towards, and wrapping swaps the sides: forward
    // checks the right edge, forward with a wrap the left, backward the left, backward with a wrap
    // the right.
    ScrollIntoView(Found, Forward == Wrapped ? ALIGN_KIND_TOP : ALIGN_KIND_BOTTOM);
  }
  // Focus moves first, so the item is activated as the focused one.
  GetApplication()->BroadcastSetFocus(Found);
  if (m_activateOnFocus && Found->GetController() != NULL) {
    Found->GetController()->HandleAction(ACTION_ACTIVATE_KEY);
  }
  return TRUE;
}

BOOLEAN CHorizontalListContainer::HandleAction(UINT32 Action) {
  if (m_strip == NULL) {
    return FALSE;
  }
  CView *Found = NULL;
  switch (Action) {
    case ACTION_LEFT:
    case ACTION_UP:
      return Move(FALSE);
    case ACTION_RIGHT:
    case ACTION_DOWN:
      return Move(TRUE);
    case ACTION_HOME:
      QueryFocus(FOCUS_QUERY_FIRST_ENABLED, &Found);
      if (Found == NULL) {
        return FALSE;
      }
      GetApplication()->BroadcastSetFocus(Found);
      // Scrolls to the first child rather than to the focused item, so that leading items which
      // cannot take the focus come into view too.
      if (m_strip->GetFirstChild() != NULL) {
        ScrollIntoView(m_strip->GetFirstChild(), ALIGN_KIND_TOP);
      }
      return TRUE;
    case ACTION_END:
      QueryFocus(FOCUS_QUERY_LAST_ENABLED, &Found);
      if (Found == NULL) {
        return FALSE;
      }
      GetApplication()->BroadcastSetFocus(Found);
      if (InStrip(Found)) {
        ScrollIntoView(Found, ALIGN_KIND_BOTTOM);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

VOID CHorizontalListContainer::HandleEvent(UINT32 Code) {
  CView *View = GetView();
  switch (Code) {
    case EVENT_MOVE_LEFT:
      HandleAction(ACTION_LEFT);
      return;
    case EVENT_MOVE_RIGHT:
      HandleAction(ACTION_RIGHT);
      return;
    case EVENT_FOCUS_IN:
      // The link must take the old LastFocusedView, the view focused below this one, before the
      // next line overwrites it; swapped, the view would link to itself. Posting the event
      // afterwards lets a container further up link to this view in the same way.
      View->SetLink(LastFocusedView);
      LastFocusedView = View;
      View->PostEvent(EVENT_FOCUS_IN);
      View->UpdateLinkEnd();
      return;
    default:
      View->PostEvent(Code);
      return;
  }
}
