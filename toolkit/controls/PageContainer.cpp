/*
 * Animates a page of rows in or out, steers the focus between the rows and drives a periodic
 * callback. Keys arrive on two paths: HandleAction asks the focus query for a target and offers
 * what is left to the callback, while HandleEvent takes event codes and, by navigation mode,
 * searches the children, posts the code further up or drops it. Both paths move the focus through
 * BroadcastSetFocus. FocusBookkeeping stores the link from which SearchFocus starts the next time.
 * While a slide or fade runs, the shared ControlRefreshEnabled is off, and AnimationFinished or
 * Destroy has to turn it on again.
 */
#include "toolkit/controls/PageContainer.h"

#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/RootComponent.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"

const COMPONENT_CLASS CPageContainer::kClass = {"CPageContainer"};

namespace {
constexpr double kOpaque = 255.0;
}  // namespace

CPageContainer *CPageContainer::Create(CView *Parent) {
  CPageContainer *Page = new CPageContainer();
  if (Page == NULL) {
    return NULL;
  }
  if (!Page->Construct(Parent)) {
    delete Page;
    return NULL;
  }
  return Page;
}

CPageContainer::CPageContainer() {
  m_pageAnimation.SetDuration(kAnimationMilliseconds);
  m_pageAnimation.SetEasing(EaseInCubic);
  // The id tells this animation from the control's own in AnimationStep and AnimationFinished,
  // which pass any other id to CControl.
  m_pageAnimation.SetListener(this, kSlideAnimationId);
}

CPageContainer::~CPageContainer() { CPageContainer::Destroy(); }

BOOLEAN CPageContainer::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  SetClassRow(&kClass);
  return TRUE;
}

// Can run twice, once by an explicit call and once from the destructor; m_timer goes back to
// kNoTimer so that the second run cancels nothing.
VOID CPageContainer::Destroy() {
  // A page that dies mid-slide must not leave the refresh off for good.
  if (m_pageAnimation.IsActive()) {
    ControlRefreshEnabled = TRUE;
  }
  m_pageAnimation.Stop();
  m_pageAnimation.Unregister();
  // Only the timer this container started, through the one cancel, which
  // takes kNoTimer (a full table) and out-of-range handles as no timer.
  if (m_timer != CViewTimerManager::kNoTimer) {
    CViewTimerManager *Timers = FindViewTimerManager();
    if (Timers != NULL) {
      Timers->CancelTimer(m_timer);
    }
    m_timer = CViewTimerManager::kNoTimer;
  }
  CControl::Destroy();
}

VOID CPageContainer::StartTimer(INT32 Ticks) {
  CViewTimerManager *Timers = GetViewTimerManager();
  if (m_timer != CViewTimerManager::kNoTimer) {
    Timers->CancelTimer(m_timer);
  }
  m_timer = Timers->AddCallbackTimer(&m_timerTarget, Ticks);
}

// The base class takes the list first, then the container picks its own three ids. A record
// without data changes nothing. The timer value is a single byte, so at 100 ms a tick the longest
// period is 255 ticks, or 25.5 seconds; if the id occurs twice, the later record's timer replaces
// the earlier one.
VOID CPageContainer::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT8 Byte;
    switch (Record->Id) {
      case PROPERTY_NAVIGATION_MODE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_navigationMode = Byte;
        }
        break;
      case PROPERTY_CALLBACK_TIMER:
        if (PropertyReadUint8(Record, &Byte)) {
          StartTimer(Byte);
        }
        break;
      case PROPERTY_CLIP_CHILDREN:
        if (PropertyReadUint8(Record, &Byte)) {
          ContentView()->SetClipsChildren(Byte != 0);
          GetView()->SetClipsChildren(Byte != 0);
        }
        break;
      default:
        break;
    }
  }
}

//
// Slide and fade.
//

VOID CPageContainer::StartSlideIn() {
  CView *View = GetView();
  m_pageAnimation.Stop();
  m_homeX = View->GetX();
  m_homeY = View->GetY();
  // -1 means that no home is saved yet. Only the first call takes the home from the view; later
  // calls reuse it, because the view may stand mid-slide by then and its current position would
  // become a wrong resting place.
  if (m_savedHomeX == -1) {
    m_savedHomeX = m_homeX;
  } else {
    m_homeX = m_savedHomeX;
  }
  if (m_savedHomeY == -1) {
    m_savedHomeY = m_homeY;
  } else {
    m_homeY = m_savedHomeY;
  }
  m_slideEndX = m_homeX;
  m_slideEndY = m_homeY;
  // For a home x of 0 and a width of 800 the slide runs from 800 to 0; y starts and ends at home,
  // so the movement is purely horizontal.
  m_slideStartX = m_homeX + View->GetWidth();
  m_slideStartY = m_homeY;
  if (m_fade) {
    View->SetVisible(TRUE);
  }
  m_pageAnimation.Start();
  if (m_pageAnimation.Slot() < 0) {
    // No slot: nothing would ever step it, so the page goes to its end now.
    m_pageAnimation.Stop();
    // Called directly so that the end state is the same as after a full run: at home for a slide,
    // hidden for a fade. The early return also keeps the refresh from being switched off with
    // nothing left to switch it on.
    AnimationFinished(kSlideAnimationId);
    return;
  }
  ControlRefreshEnabled = FALSE;
}

// Eased is the progress from 0 to 1. At 0.25 a fade has alpha 0.75 * 255 = 191 after truncation,
// and a slide from 800 to 0 stands at -800 * 0.25 + 800 = 600.
VOID CPageContainer::AnimationStep(UINT32 Id, double Eased) {
  if (Id != kSlideAnimationId) {
    CControl::AnimationStep(Id, Eased);
    return;
  }
  CView *View = GetView();
  if (m_fade) {
    View->SetAlpha((UINT8)(INT32)((1.0 - Eased) * kOpaque));
    return;
  }
  View->SetX((INT32)((double)(m_slideEndX - m_slideStartX) * Eased + m_slideStartX));
  View->SetY((INT32)((double)(m_slideEndY - m_slideStartY) * Eased + m_slideStartY));
}

VOID CPageContainer::AnimationFinished(UINT32 Id) {
  if (Id != kSlideAnimationId) {
    CControl::AnimationFinished(Id);
    return;
  }
  CView *View = GetView();
  if (m_fade) {
    // Alpha returns to opaque although the view is being hidden, so that showing it again doesn't
    // bring up a transparent page. Clearing the flag makes the next StartSlideIn a slide unless
    // SetFade is called again.
    View->SetAlpha((UINT8)kOpaque);
    View->SetVisible(FALSE);
    m_fade = FALSE;
  } else if (m_savedHomeX != -1) {
    // A page that never slid has no home yet: snapping it leaves it where
    // it stands instead of throwing it to (0, 0).
    View->SetX(m_homeX);
    View->SetY(m_homeY);
  }
  ControlRefreshEnabled = TRUE;
}

//
// Actions.
//

BOOLEAN CPageContainer::OfferToCallback(UINT32 Action) {
  if (GetCallback() == NULL) {
    return FALSE;
  }
  // The byte is the contract: a callback that acted on the key sets it.
  UINT8 Handled = 0;
  // The callback gets the address of a local, so it has to write its answer before it returns and
  // must not keep the pointer.
  CallCallback(Action, (UINTN)&Handled);
  return Handled != 0;
}

// Left and Up step back and go round to the last view; Right, Down and Tab step on and go round to
// the first. Home always counts as handled. An action for which no target is found, End included,
// goes to the callback, whose answer becomes the result.
BOOLEAN CPageContainer::HandleAction(UINT32 Action) {
  CApplication *App = GetApplication();
  CView *Found = NULL;
  switch (Action) {
    case ACTION_LEFT:
    case ACTION_UP:
      QueryFocus(FOCUS_QUERY_PREVIOUS, &Found);
      if (Found == NULL) {
        QueryFocus(FOCUS_QUERY_LAST, &Found);
      }
      break;
    case ACTION_RIGHT:
    case ACTION_DOWN:
    case ACTION_TAB:
      QueryFocus(FOCUS_QUERY_NEXT, &Found);
      if (Found == NULL) {
        QueryFocus(FOCUS_QUERY_FIRST, &Found);
      }
      break;
    case ACTION_HOME:
      App->BroadcastFocusFirst();
      return TRUE;
    case ACTION_END:
      QueryFocus(FOCUS_QUERY_LAST_ENABLED, &Found);
      if (Found != NULL) {
        App->BroadcastSetFocus(Found);
        // Up to, not including, this page: handing End back to it would
        // start the same walk again without end.
        for (CView *Ancestor = Found->GetParent(); Ancestor != NULL && Ancestor != GetView();
             Ancestor = Ancestor->GetParent()) {
          if (Ancestor->GetController() != NULL && Ancestor->GetController()->HandleAction(ACTION_END)) {
            break;
          }
        }
        return TRUE;
      }
      break;
    default:
      break;
  }
  if (Found != NULL) {
    App->BroadcastSetFocus(Found);
    return TRUE;
  }
  return OfferToCallback(Action);
}

//
// Events.
//

CComponent *CPageContainer::EnclosingController() const {
  // Starts at the parent, since the inner view's own controller would otherwise be the first one
  // found.
  for (CView *Ancestor = GetView()->GetParent(); Ancestor != NULL; Ancestor = Ancestor->GetParent()) {
    if (Ancestor->GetController() != NULL) {
      return Ancestor->GetController();
    }
  }
  return NULL;
}

BOOLEAN CPageContainer::IsTopLevel() const {
  CComponent *Enclosing = EnclosingController();
  CRootComponent *Root = GetRootComponent();
  return Enclosing != NULL && Root != NULL && Enclosing->GetView() == Root->GetView();
}

VOID CPageContainer::FocusBookkeeping(BOOLEAN RefreshLinkEnd) {
  CView *View = GetView();
  // The order matters: the link must take the old LastFocusedView before this view replaces it,
  // and the replacement must come before the post. An enclosing page that does the same
  // bookkeeping then links to this view, its own descendant on the path, and not to the row inside
  // it.
  View->SetLink(LastFocusedView);
  LastFocusedView = View;
  View->PostEvent(EVENT_FOCUS_IN);
  if (RefreshLinkEnd) {
    View->UpdateLinkEnd();
  }
}

// Begins beside the linked child, not on it. With rows A, B, C and the link on C, a forward search
// is at the end at once: without Wrap it gives FALSE, with Wrap it goes on at A. The second pass
// covers all children, the linked one included, and reaching the end again gives FALSE. Invisible
// children are skipped.
BOOLEAN CPageContainer::SearchFocus(BOOLEAN Forward, BOOLEAN Wrap) {
  CView *View = GetView();
  CView *First = View->GetFirstChild();
  CView *Last = View->GetLastChild();
  if (First == NULL) {
    return FALSE;
  }
  // A link to a view that is no longer a child is no link; without one the
  // walk starts at the end it comes from.
  CView *Link = View->GetLink();
  if (Link != NULL && Link->GetParent() != View) {
    Link = NULL;
  }
  CView *Child = Link != NULL ? (Forward ? Link->GetNextSibling() : Link->GetPreviousSibling()) : (Forward ? First : Last);
  BOOLEAN Wrapped = FALSE;
  UINTN Passed = 0;
  UINTN Children = 0;
  for (CView *C = First; C != NULL; C = C->GetNextSibling()) {
    Children++;
  }
  for (;;) {
    if (Child == NULL) {
      if (!Wrap || Wrapped) {
        return FALSE;
      }
      Wrapped = TRUE;
      Child = Forward ? First : Last;
    }
    if (Wrapped && Passed++ >= Children) {
      return FALSE;
    }
    if (Child->IsVisible()) {
      CView *Found = Forward ? CView::NextFocusable(Child) : CView::PreviousFocusable(Child);
      if (Found != NULL) {
        GetApplication()->BroadcastSetFocus(Found);
        return TRUE;
      }
    }
    Child = Forward ? Child->GetNextSibling() : Child->GetPreviousSibling();
  }
}

VOID CPageContainer::HandleEvent(UINT32 Code) {
  CView *View = GetView();
  CRootComponent *Root = GetRootComponent();
  // A view without a parent has nowhere to post to, and the root's own view ends the chain.
  if (View->GetParent() == NULL || (Root != NULL && Root->GetView() == View)) {
    return;
  }
  const UINT32 Mode = m_navigationMode > NAVIGATION_PASS ? NAVIGATION_ROW : m_navigationMode;
  if (Mode == NAVIGATION_PASS) {
    View->PostEvent(Code);
    return;
  }
  if (Code == EVENT_MOVE_UP || Code == EVENT_MOVE_DOWN) {
    const BOOLEAN Up = Code == EVENT_MOVE_UP;
    if (Mode == NAVIGATION_DOWN_UP || Mode == NAVIGATION_UP_UP) {
      // NAVIGATION_DOWN_UP posts only Down and NAVIGATION_UP_UP posts only Up; the opposite key is
      // dropped. Up and Down therefore reach the searches below only in the modes NAVIGATION_WRAP
      // and NAVIGATION_DEFAULT.
      if (Up == (Mode == NAVIGATION_UP_UP)) {
        View->PostEvent(Code);
      }
      return;
    }
    if (Mode == NAVIGATION_VERTICAL_UP) {
      View->PostEvent(Code);
      return;
    }
    if (Mode == NAVIGATION_NO_VERTICAL || Mode == NAVIGATION_ROW) {
      return;
    }
  }
  if (Mode == NAVIGATION_ROW) {
    switch (Code) {
      case EVENT_MOVE_LEFT:
      case EVENT_MOVE_RIGHT:
        // A row never wraps for Left and Right: at its end the key goes up, so that an enclosing
        // container can move on.
        if (!SearchFocus(Code == EVENT_MOVE_RIGHT, FALSE)) {
          View->PostEvent(Code);
        }
        return;
      case EVENT_ENTER:
        SearchFocus(TRUE, TRUE);
        return;
      case EVENT_FOCUS_IN:
        FocusBookkeeping(FALSE);
        return;
      case EVENT_POPUP_CLOSED:
        View->Invalidate();
        View->PostEvent(Code);
        return;
      default:
        return;
    }
  }
  switch (Code) {
    case EVENT_MOVE_LEFT:
    case EVENT_MOVE_UP:
    case EVENT_MOVE_RIGHT:
    case EVENT_MOVE_DOWN: {
      const BOOLEAN Forward = Code == EVENT_MOVE_RIGHT || Code == EVENT_MOVE_DOWN;
      // Only the default mode hands a key on when the search fails, and only below the top level,
      // where it does not wrap. NAVIGATION_NO_VERTICAL below the top level neither wraps nor
      // posts, so Left on its first row leaves the focus where it is.
      const BOOLEAN Wrap = IsTopLevel() || Mode == NAVIGATION_WRAP || Mode == NAVIGATION_DOWN_UP ||
                           Mode == NAVIGATION_UP_UP || Mode == NAVIGATION_VERTICAL_UP;
      if (!SearchFocus(Forward, Wrap) && !Wrap && Mode == NAVIGATION_DEFAULT) {
        View->PostEvent(Code);
      }
      return;
    }
    case EVENT_ENTER:
      View->PostEvent(Code);
      return;
    case EVENT_FOCUS_IN:
      FocusBookkeeping(TRUE);
      return;
    case EVENT_POPUP_CLOSED:
      View->Invalidate();
      View->PostEvent(Code);
      return;
    default:
      return;
  }
}
