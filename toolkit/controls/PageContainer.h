// A container of a page's rows: it slides in (or fades out) over 400 ms,
// moves the focus between its rows for the keys they leave, by its
// navigation mode, runs an optional refresh timer (event 23 to the
// callback) and hands every action it does not use to its callback with
// a handled byte.
//
//   CPageContainer *Page = CPageContainer::Create(Frame->GetExtraView());
//   Page->DropReference();
//   Page->SetCallback(OnPageEvent, Context);   // called whatever the context
//   Page->StartSlideIn();                      // from one width to the right
#pragma once

#include "toolkit/ViewTimerManager.h"
#include "toolkit/controls/Control.h"

constexpr UINT32 CONTROL_TYPE_PAGE_CONTAINER = 2001;

constexpr UINT32 PROPERTY_NAVIGATION_MODE = 353;
constexpr UINT32 PROPERTY_CALLBACK_TIMER = 354;
constexpr UINT32 PROPERTY_CLIP_CHILDREN = 405;

constexpr UINT32 ACTION_TAB = 7;

// Navigation modes (above 7 acts as 2).
constexpr UINT32 NAVIGATION_WRAP = 0;
constexpr UINT32 NAVIGATION_DEFAULT = 1;
constexpr UINT32 NAVIGATION_ROW = 2;
constexpr UINT32 NAVIGATION_DOWN_UP = 3;
constexpr UINT32 NAVIGATION_UP_UP = 4;
constexpr UINT32 NAVIGATION_VERTICAL_UP = 5;
constexpr UINT32 NAVIGATION_NO_VERTICAL = 6;
constexpr UINT32 NAVIGATION_PASS = 7;

// Sends each expiry of a control's timer to its callback as event 23.
class CTimerTarget : public CTimerFunctor {
 public:
  explicit CTimerTarget(CControl *Owner) : m_owner(Owner) {}
  VOID OnTimer() override { m_owner->CallCallback(EVENT_TIMER_TICK, 0); }
  static constexpr UINT32 EVENT_TIMER_TICK = 23;

 private:
  CControl *m_owner;
};

class CPageContainer : public CControl {
 public:
  static const COMPONENT_CLASS kClass;
  static constexpr UINT32 kAnimationMilliseconds = 400;
  // The slide's listener id; the control's own animation keeps 0.
  static constexpr UINT32 kSlideAnimationId = 1;

  static CPageContainer *Create(CView *Parent);

  UINT32 NavigationMode() const { return m_navigationMode; }
  UINT32 TimerHandle() const { return m_timer; }
  CAnimation &PageAnimation() { return m_pageAnimation; }

  // Slides the page in from one width right of its first home, or, with
  // the fade flag, fades it out and hides it.
  VOID StartSlideIn();
  VOID SetFade(BOOLEAN On) { m_fade = On; }
  BOOLEAN IsFading() const { return m_fade; }
  INT32 HomeX() const { return m_homeX; }
  INT32 HomeY() const { return m_homeY; }
  // Snaps a running slide or fade to its end.
  VOID AnimationFinished(UINT32 Id) override;

  VOID Destroy() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  BOOLEAN HandleAction(UINT32 Action) override;
  VOID HandleEvent(UINT32 Code) override;
  VOID OnTimer(UINT64 Parameter) override { CallCallback(CTimerTarget::EVENT_TIMER_TICK, 0); }
  // The rows live in the inner view, where navigation looks for them.
  CView *GetExtraView() const override { return GetView(); }

 protected:
  CPageContainer();
  ~CPageContainer() override;
  BOOLEAN Construct(CView *Parent);
  // Starts the callback timer in 100-ms ticks; a running one is cancelled
  // first, so one container never has two.
  VOID StartTimer(INT32 Ticks);
  VOID AnimationStep(UINT32 Id, double Eased) override;

  // Link, LastFocusedView, post up, and optionally the link-end mark.
  VOID FocusBookkeeping(BOOLEAN RefreshLinkEnd);
  // The focus to the next focusable view along the inner view's children
  // from the link; TRUE when one took it.
  BOOLEAN SearchFocus(BOOLEAN Forward, BOOLEAN Wrap);
  // The controller of the nearest ancestor of the inner view.
  CComponent *EnclosingController() const;
  BOOLEAN IsTopLevel() const;
  // Hands the user callback an action it may take: the byte is the answer.
  BOOLEAN OfferToCallback(UINT32 Action);

 private:
  CAnimation m_pageAnimation;
  CTimerTarget m_timerTarget{this};
  UINT32 m_navigationMode = NAVIGATION_DEFAULT;
  UINT32 m_timer = CViewTimerManager::kNoTimer;
  INT32 m_slideStartX = 0;
  INT32 m_slideStartY = 0;
  INT32 m_slideEndX = 0;
  INT32 m_slideEndY = 0;
  INT32 m_homeX = 0;
  INT32 m_homeY = 0;
  INT32 m_savedHomeX = -1;
  INT32 m_savedHomeY = -1;
  BOOLEAN m_fade = FALSE;
};
