// View and callback timers in 100-ms ticks, all driven by one interval
// timer of the application.
//
//   CViewTimerManager *Timers = GetViewTimerManager();
//   UINT32 Blink = Timers->AddViewTimer(View, 10, 7);  // OnTimer(7) each second
//   UINT32 Poll = Timers->AddCallbackTimer(&Functor, 5);
//   ...
//   Timers->CancelTimer(Blink);     // owners keep kNoTimer for "none"
//
// A handle is the view timer's index, or the callback timer's index with
// bit 31 set. A timer fires when its countdown reaches 0 and reloads; one
// of 0 ticks never fires. A view that is destroyed takes its timers along.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"
#include "toolkit/Listeners.h"

// What a callback timer calls.
class CTimerFunctor {
 public:
  virtual VOID OnTimer() = 0;

 protected:
  ~CTimerFunctor() = default;
};

struct VIEW_TIMER {
  UINT8 Enabled;
  CView *View;
  INT32 Reload;     // ticks
  INT32 Countdown;  // ticks
  UINT64 Parameter;  // given back to the view
};

struct CALLBACK_TIMER {
  UINT8 Enabled;
  CTimerFunctor *Functor;
  INT32 Reload;
  INT32 Countdown;
};

class CViewTimerManager : public CIntervalTimerTarget {
 public:
  static constexpr UINTN kViewTimers = 64;
  static constexpr UINTN kCallbackTimers = 64;
  static constexpr UINT32 kTickMilliseconds = 100;
  static constexpr UINT32 kCallbackHandleBit = 0x80000000;
  // No timer: what a full table gives and what owners keep.
  static constexpr UINT32 kNoTimer = 0xFFFFFFFF;

  // Every 100 ms: view timers, then callback timers, each in index order.
  VOID Tick() override;

  // The first free timer, enabled with countdown = reload = Ticks; kNoTimer
  // when all are in use.
  UINT32 AddCallbackTimer(CTimerFunctor *Functor, INT32 Ticks);
  UINT32 AddViewTimer(CView *View, INT32 Ticks, UINT64 Parameter);
  // The one cancel for every owner: kNoTimer and any handle whose index is
  // out of range name no timer and change nothing.
  VOID CancelTimer(UINT32 Handle);

  const VIEW_TIMER *ViewTimer(UINTN Index) const { return Index < kViewTimers ? &m_viewTimers[Index] : NULL; }
  const CALLBACK_TIMER *CallbackTimer(UINTN Index) const {
    return Index < kCallbackTimers ? &m_callbackTimers[Index] : NULL;
  }
  INTN IntervalTimerSlot() const { return m_intervalSlot; }

  // A view being destroyed: its timers stop for good.
  VOID ForgetView(CView *View);

 private:
  friend CViewTimerManager *GetViewTimerManager(VOID);

  CViewTimerManager() = default;
  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }

  VIEW_TIMER m_viewTimers[kViewTimers] = {};
  CALLBACK_TIMER m_callbackTimers[kCallbackTimers] = {};
  INTN m_intervalSlot = -1;
};

// The one manager, made on first use with its 100-ms interval timer (none
// free: its timers never run), never freed.
CViewTimerManager *GetViewTimerManager(VOID);
// The manager when it was made, else null.
CViewTimerManager *FindViewTimerManager(VOID);
