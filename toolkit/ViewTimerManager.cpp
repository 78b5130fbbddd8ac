/*
 * Counts two fixed tables of timers down on one periodic tick from the application and calls the
 * view or functor whose time is up. A timer's slot index makes its handle, and cancelling just
 * frees the slot for a later add, so an owner must forget a handle it has cancelled.
 */
#include "toolkit/ViewTimerManager.h"

#include "toolkit/Application.h"
#include "toolkit/View.h"
#include "toolkit/ViewHold.h"

namespace {

alignas(CViewTimerManager) UINT8 mManagerStorage[sizeof(CViewTimerManager)];
CViewTimerManager *mManager;

}  // namespace

CViewTimerManager *GetViewTimerManager(VOID) {
  if (mManager == NULL) {
    mManager = new (mManagerStorage) CViewTimerManager();
    mManager->m_intervalSlot = GetApplication()->TakeIntervalTimerSlot(mManager, CViewTimerManager::kTickMilliseconds);
  }
  return mManager;
}

CViewTimerManager *FindViewTimerManager(VOID) { return mManager; }

UINT32 CViewTimerManager::AddCallbackTimer(CTimerFunctor *Functor, INT32 Ticks) {
  for (UINT32 Index = 0; Index < kCallbackTimers; Index++) {
    CALLBACK_TIMER &Timer = m_callbackTimers[Index];
    if (!Timer.Enabled) {
      Timer = {1, Functor, Ticks, Ticks};
      // Index 3 gives 0x80000003; the index stays below 64, so no handle can equal kNoTimer.
      return kCallbackHandleBit | Index;
    }
  }
  return kNoTimer;
}

UINT32 CViewTimerManager::AddViewTimer(CView *View, INT32 Ticks, UINT64 Parameter) {
  for (UINT32 Index = 0; Index < kViewTimers; Index++) {
    VIEW_TIMER &Timer = m_viewTimers[Index];
    if (!Timer.Enabled) {
      Timer = {1, View, Ticks, Ticks, Parameter};
      return Index;
    }
  }
  return kNoTimer;
}

VOID CViewTimerManager::CancelTimer(UINT32 Handle) {
  if (Handle == kNoTimer) {
    return;
  }
  UINT32 Index = Handle & ~kCallbackHandleBit;
  if ((Handle & kCallbackHandleBit) != 0) {
    if (Index < kCallbackTimers) {
      m_callbackTimers[Index].Enabled = 0;
    }
  } else if (Index < kViewTimers) {
    m_viewTimers[Index].Enabled = 0;
  }
}

VOID CViewTimerManager::Tick() {
  for (UINTN Index = 0; Index < kViewTimers; Index++) {
    VIEW_TIMER &Timer = m_viewTimers[Index];
    if (!Timer.Enabled) {
      continue;
    }
    // A countdown at 0 or below (a timer of 0 ticks) never fires; it stops
    // counting there rather than wrap.
    if (Timer.Countdown > 0 && Timer.Countdown-- == 1) {
      // A timer of 2 ticks drops to 1 on the first pass and fires on the second. The reload comes
      // before the call because OnTimer may cancel this timer and add a new one in the same slot,
      // whose countdown must stand.
      Timer.Countdown = Timer.Reload;
      CView *View = Timer.View;
      if (View != NULL) {
        CViewHold Hold(View);
        View->OnTimer(Timer.Parameter);
      }
    }
  }
  for (UINTN Index = 0; Index < kCallbackTimers; Index++) {
    CALLBACK_TIMER &Timer = m_callbackTimers[Index];
    if (!Timer.Enabled) {
      continue;
    }
    if (Timer.Countdown > 0 && Timer.Countdown-- == 1) {
      Timer.Countdown = Timer.Reload;
      if (Timer.Functor != NULL) {
        // No reference is held, so the timer must be cancelled before its functor goes away.
        Timer.Functor->OnTimer();
      }
    }
  }
}

// Clears the pointer in cancelled slots too, so none keeps the address of a destroyed view.
VOID CViewTimerManager::ForgetView(CView *View) {
  for (VIEW_TIMER &Timer : m_viewTimers) {
    if (Timer.View == View) {
      Timer.Enabled = 0;
      Timer.View = NULL;
    }
  }
}
