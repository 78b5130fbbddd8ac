/*
 * Animates a page's view between two positions and moves the focus among the page's children on
 * arrow and enter events. Slide stores the coordinates and starts m_slide, whose callbacks move
 * the view until the finishing one clears m_sliding. When focus arrives, HandleEvent records the
 * previously focused view as the link, and MoveAround starts its search from that link.
 */
#include "toolkit/controls/SlidePageContainer.h"

#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"

CSlidePageContainer *CSlidePageContainer::Create(CView *Parent) {
  CSlidePageContainer *Page = new CSlidePageContainer();
  if (Page == NULL) {
    return NULL;
  }
  if (!Page->Construct(Parent)) {
    delete Page;
    return NULL;
  }
  return Page;
}

CSlidePageContainer::CSlidePageContainer() {
  m_slide.SetDuration(kSlideMilliseconds);
  m_slide.SetEasing(EaseInCubic);
  m_slide.SetListener(this, 2);
}

CSlidePageContainer::~CSlidePageContainer() { m_slide.Unregister(); }

VOID CSlidePageContainer::Slide(INT32 FromX, INT32 FromY, INT32 ToX, INT32 ToY, INT32 FinalX, INT32 FinalY) {
  m_startX = FromX;
  m_startY = FromY;
  m_endX = ToX;
  m_endY = ToY;
  m_finalX = FinalX;
  m_finalY = FinalY;
  // The coordinates and the flag are set before Start, because AnimationStep and AnimationFinished
  // use them.
  m_sliding = TRUE;
  m_slide.Start();
}

VOID CSlidePageContainer::AnimationStep(UINT32 Id, double Eased) {
  // The cast drops the fraction of the offset: going from 100 to 0 at Eased 0.25 gives 100 - 25 =
  // 75.
  GetView()->SetX(m_startX + (INT32)((m_endX - m_startX) * Eased));
  GetView()->SetY(m_startY + (INT32)((m_endY - m_startY) * Eased));
}

VOID CSlidePageContainer::AnimationFinished(UINT32 Id) {
  GetView()->SetX(m_finalX);
  GetView()->SetY(m_finalY);
  m_sliding = FALSE;
}

VOID CSlidePageContainer::MoveAround(BOOLEAN Forward) {
  CView *Holder = ContentView();
  CView *First = Holder->GetFirstChild();
  CView *Last = Holder->GetLastChild();
  if (First == NULL) {
    return;
  }
  // The linked child is where the focus is; without one, start at the end
  // the search comes from.
  CView *Linked = GetView()->GetLink();
  if (Linked != NULL && Linked->GetParent() != Holder) {
    Linked = NULL;
  }
  CView *Start = Linked != NULL ? Linked : (Forward ? Last : First);
  CView *Child = Start;
  // One turn of the ring at most.
  for (;;) {
    Child = Forward ? Child->GetNextSibling() : Child->GetPreviousSibling();
    if (Child == NULL) {
      Child = Forward ? First : Last;
    }
    if (Child->IsVisible()) {
      CView *Found = Forward ? CView::NextFocusable(Child) : CView::PreviousFocusable(Child);
      // The search may run on past this child; only this child counts.
      if (Found == Child || (Found != NULL && Found->GetParent() != Holder)) {
        GetApplication()->BroadcastSetFocus(Found);
        return;
      }
    }
    // Start itself is tested before the loop gives up: with children A, B, C and the link on B, a
    // backward move tries A, C, then B.
    if (Child == Start) {
      return;
    }
  }
}

VOID CSlidePageContainer::HandleEvent(UINT32 Code) {
  CView *View = GetView();
  switch (Code) {
    case EVENT_MOVE_LEFT:
    case EVENT_MOVE_UP:
      MoveAround(FALSE);
      return;
    case EVENT_MOVE_RIGHT:
    case EVENT_MOVE_DOWN:
    case EVENT_ENTER:
      MoveAround(TRUE);
      return;
    case EVENT_FOCUS_IN:
      // The link takes the old LastFocusedView before that is overwritten; the other order would
      // link the view to itself.
      View->SetLink(LastFocusedView);
      LastFocusedView = View;
      View->PostEvent(EVENT_FOCUS_IN);
      View->UpdateLinkEnd();
      return;
    default:
      return;
  }
}
