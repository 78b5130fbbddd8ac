// The table of running animations, advanced once per loop pass (event
// kind 3) while any is active. Progress comes from the elapsed time, so a
// slow pass skips values instead of slowing the animation down.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Listeners.h"

struct ANIMATION_STATE;

// What the manager tells about a record; CAnimation is its own observer.
class CAnimationObserver {
 public:
  virtual VOID OnStarted(ANIMATION_STATE *State) {}
  virtual VOID OnStopped(ANIMATION_STATE *State) {}
  virtual VOID OnFinished(ANIMATION_STATE *State) {}
  // A ping-pong turn.
  virtual VOID OnRestarted(ANIMATION_STATE *State) {}
  // The progress is the record's.
  virtual VOID OnStep(ANIMATION_STATE *State) {}

 protected:
  ~CAnimationObserver() = default;
};

constexpr UINTN ANIMATION_KEY_TIMES = 5;
constexpr INT32 ANIMATION_NO_SLOT = -1;

struct ANIMATION_STATE {
  UINT64 StartTime;   // milliseconds of the time-stamp counter
  UINT64 LastTick;
  UINT64 PauseStart;  // 0: not paused
  UINT32 Duration;    // milliseconds
  BOOLEAN Repeat;
  UINT32 Delay;       // milliseconds before the progress moves
  UINT32 Reversed;    // 0 or 1: the progress runs from 1 to 0
  BOOLEAN PingPong;
  BOOLEAN Active;
  double Progress;
  CAnimationObserver *Observer;
  UINT32 KeyTimes[ANIMATION_KEY_TIMES];  // unused: -1 each
  INT32 RegistryIndex;                    // ANIMATION_NO_SLOT when not registered
};

class CAnimationManager : public CEventHandler {
 public:
  static constexpr UINTN kSlots = 400;

  // Event kind 3: one tick.
  VOID HandleEvent(UINT32 Kind, UINT32 Parameter) override { Tick(); }
  VOID Tick();

  // The record's slot when it has one, else the first free one;
  // ANIMATION_NO_SLOT when all are taken by others.
  INT32 Register(ANIMATION_STATE *State);
  // Frees the record's slot (nothing for an index outside the table or a
  // slot that holds another record).
  VOID Unregister(ANIMATION_STATE *State);
  ANIMATION_STATE *Slot(INT32 Index) const {
    return Index >= 0 && (UINTN)Index < kSlots ? m_slots[Index] : NULL;
  }
  // Some animation was active at the last tick (or one was started since).
  BOOLEAN IsActive() const { return m_active; }
  // A start or resume while idle: the application fires kind 3 next pass.
  VOID Wake();

 private:
  friend CAnimationManager *GetAnimationManager(VOID);

  CAnimationManager() = default;
  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }

  BOOLEAN m_active = FALSE;
  ANIMATION_STATE *m_slots[kSlots] = {};
};

// The one manager, made on first use (registered as the handler of event
// kind 3, parameter 0) and never freed.
CAnimationManager *GetAnimationManager(VOID);
CAnimationManager *FindAnimationManager(VOID);
