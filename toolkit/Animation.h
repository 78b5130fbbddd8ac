// An animation: a timing record that the animation manager advances once
// per loop pass, reporting the progress from 0 to 1 (eased) to a listener.
//
//   class CSlide : public CAnimationListener { ... AnimationStep(Id, P) moves a view };
//   CAnimation Slide;                 // embedded in its owner
//   Slide.SetDuration(400);
//   Slide.SetEasing(EaseInCubic);
//   Slide.SetListener(&Listener, 0);
//   Slide.Start();                    // -1 slot when all 400 are taken
//
// The listener always gets a last step with the eased value of the end
// (1.0, or 0.0 reversed) before AnimationFinished. An animation leaves the
// manager's table when it is destroyed, also inside its own callbacks.
#pragma once

#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Uefi.h"
#include "toolkit/AnimationManager.h"

typedef double (*EASING_FUNCTION)(const ANIMATION_STATE *State);

// Progress as it is, t (2 - t), and t^3.
double EaseLinear(const ANIMATION_STATE *State);
double EaseOutQuad(const ANIMATION_STATE *State);
double EaseInCubic(const ANIMATION_STATE *State);

class CAnimationListener {
 public:
  virtual VOID AnimationStarted(UINT32 Id) {}
  virtual VOID AnimationFinished(UINT32 Id) {}
  virtual VOID AnimationStep(UINT32 Id, double Eased) {}

 protected:
  ~CAnimationListener() = default;
};

class CAnimation : public CAnimationObserver {
 public:
  // Owners embed an animation or make one from the pool.
  static VOID *operator new(__SIZE_TYPE__ Size) noexcept { return AllocateZeroPool(Size); }
  static VOID operator delete(VOID *Object) { FreePool(Object); }

  CAnimation();
  virtual ~CAnimation();
  CAnimation(const CAnimation &) = delete;
  CAnimation &operator=(const CAnimation &) = delete;

  // From progress 0 (the start time now, not paused, active); keeps its
  // slot or takes the first free one, and wakes the manager when it was
  // idle. Starting a running animation restarts it.
  VOID Start();
  // Inactive; the slot is kept, so Start runs it again.
  VOID Stop();
  // Inactive from now; Resume goes on from the same progress.
  VOID Pause();
  VOID Resume();
  // Gives the manager's slot back (owners do this before freeing).
  VOID Unregister();

  VOID SetDuration(UINT32 Milliseconds) { m_state.Duration = Milliseconds; }
  VOID SetDelay(UINT32 Milliseconds) { m_state.Delay = Milliseconds; }
  VOID SetReversed(BOOLEAN On) { m_state.Reversed = On ? 1 : 0; }
  VOID SetPingPong(BOOLEAN On) { m_state.PingPong = On; }
  VOID SetRepeat(BOOLEAN On) { m_state.Repeat = On; }
  VOID SetEasing(EASING_FUNCTION Easing) { m_easing = Easing != NULL ? Easing : EaseLinear; }
  VOID SetListener(CAnimationListener *Listener, UINT32 Id) {
    m_listener = Listener;
    m_id = Id;
  }

  BOOLEAN IsActive() const { return m_state.Active; }
  BOOLEAN IsReversed() const { return m_state.Reversed != 0; }
  double Progress() const { return m_state.Progress; }
  INT32 Slot() const { return m_state.RegistryIndex; }
  const ANIMATION_STATE &State() const { return m_state; }

 protected:
  // The animation is its own observer.
  VOID OnStarted(ANIMATION_STATE *State) override;
  VOID OnFinished(ANIMATION_STATE *State) override;
  VOID OnStep(ANIMATION_STATE *State) override;

 private:
  ANIMATION_STATE m_state = {};
  EASING_FUNCTION m_easing = EaseInCubic;
  CAnimationListener *m_listener = NULL;
  UINT32 m_id = 0;
};
