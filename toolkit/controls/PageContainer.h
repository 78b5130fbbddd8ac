// A container of a page's controls: it moves the focus between them for
// the keys its children leave, runs an optional callback timer (event 23
// to the callback) and clips its children on request.
#pragma once

#include "toolkit/ViewTimerManager.h"
#include "toolkit/controls/Control.h"

constexpr UINT32 PROPERTY_NAVIGATION_MODE = 353;
constexpr UINT32 PROPERTY_CALLBACK_TIMER = 354;
constexpr UINT32 PROPERTY_CLIP_CHILDREN = 405;

constexpr UINT32 ACTION_TAB = 7;

// Sends each expiry of a control's timer to its callback as event 23.
class CTimerTarget : public CTimerFunctor {
 public:
  explicit CTimerTarget(CControl *Owner) : m_owner(Owner) {}
  VOID OnTimer() override { m_owner->Notify(EVENT_TIMER_TICK, 0); }
  static constexpr UINT32 EVENT_TIMER_TICK = 23;

 private:
  CControl *m_owner;
};

class CPageContainer : public CControl {
 public:
  static const COMPONENT_CLASS kClass;
  static constexpr UINT32 kAnimationMilliseconds = 400;

  static CPageContainer *Create(CView *Parent);

  UINT32 NavigationMode() const { return m_navigationMode; }
  UINT32 TimerHandle() const { return m_timer; }
  CAnimation &PageAnimation() { return m_pageAnimation; }

  VOID Destroy() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  BOOLEAN HandleAction(UINT32 Action) override;

 protected:
  CPageContainer();
  ~CPageContainer() override;
  BOOLEAN Construct(CView *Parent);
  // Starts the callback timer in 100-ms ticks; a running one is cancelled
  // first, so one container never has two.
  VOID StartTimer(INT32 Ticks);

 private:
  CView *QueryFocus(UINT32 Type) const;

  CAnimation m_pageAnimation;
  CTimerTarget m_timerTarget{this};
  UINT32 m_navigationMode = 1;
  UINT32 m_timer = CViewTimerManager::kNoTimer;
};
