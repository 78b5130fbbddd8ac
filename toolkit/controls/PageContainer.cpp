#include "toolkit/controls/PageContainer.h"

#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"

const COMPONENT_CLASS CPageContainer::kClass = {"CPageContainer"};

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
  m_pageAnimation.SetListener(this, 1);
}

CPageContainer::~CPageContainer() { CPageContainer::Destroy(); }

BOOLEAN CPageContainer::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  SetClassRow(&kClass);
  return TRUE;
}

VOID CPageContainer::Destroy() {
  m_pageAnimation.Unregister();
  // Only the timer this container started, through the one cancel.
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

CView *CPageContainer::QueryFocus(UINT32 Type) const {
  CApplication *App = GetApplication();
  for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
    CKeyListener *Listener = App->KeyListener(Slot);
    if (Listener != NULL) {
      CView *Found = NULL;
      Listener->Query(Type, &Found);
      if (Found != NULL) {
        return Found;
      }
    }
  }
  return NULL;
}

BOOLEAN CPageContainer::HandleAction(UINT32 Action) {
  CApplication *App = GetApplication();
  CView *Found = NULL;
  switch (Action) {
    case ACTION_LEFT:
    case ACTION_UP:
      Found = QueryFocus(FOCUS_QUERY_PREVIOUS);
      if (Found == NULL) {
        Found = QueryFocus(FOCUS_QUERY_LAST);
      }
      break;
    case ACTION_RIGHT:
    case ACTION_DOWN:
    case ACTION_TAB:
      Found = QueryFocus(FOCUS_QUERY_NEXT);
      if (Found == NULL) {
        Found = QueryFocus(FOCUS_QUERY_FIRST);
      }
      break;
    case ACTION_HOME:
      App->BroadcastFocusFirst();
      return TRUE;
    case ACTION_END:
      Found = QueryFocus(FOCUS_QUERY_LAST_ENABLED);
      if (Found != NULL) {
        App->BroadcastSetFocus(Found);
        for (CView *Ancestor = Found->GetParent(); Ancestor != NULL; Ancestor = Ancestor->GetParent()) {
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
  if (!HasCallback()) {
    return FALSE;
  }
  // The callback may take the action: it sets the byte.
  UINT8 Handled = 0;
  Notify(Action, (UINTN)&Handled);
  return Handled != 0;
}
