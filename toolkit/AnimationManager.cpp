/*
 * Keeps a fixed table of pointers to timing records and advances them from the millisecond clock
 * when the application fires the animation event. Start and Resume reach it through Wake, which
 * requests the first tick; each tick then requests another while a record it visited is still
 * active, so an idle table costs nothing. The table borrows its records, so an owner must
 * unregister one before its memory goes away.
 */
#include "toolkit/AnimationManager.h"

#include "toolkit/Application.h"
#include "toolkit/CounterFrequency.h"

namespace {

constexpr UINT32 kAnimationParameter = 0;

// Raw storage, so the manager is constructed by the first Get call and not during static
// initialization.
alignas(CAnimationManager) UINT8 mManagerStorage[sizeof(CAnimationManager)];
CAnimationManager *mManager;

}  // namespace

CAnimationManager *GetAnimationManager(VOID) {
  if (mManager == NULL) {
    mManager = new (mManagerStorage) CAnimationManager();
    GetApplication()->RegisterEventHandler(mManager, EVENT_KIND_ANIMATION, kAnimationParameter);
  }
  return mManager;
}

CAnimationManager *FindAnimationManager(VOID) { return mManager; }

INT32 CAnimationManager::Register(ANIMATION_STATE *State) {
  INT32 Free = ANIMATION_NO_SLOT;
  // The scan goes on after a free slot is found, because the record may sit further along;
  // stopping early would enter it twice.
  for (UINTN Index = 0; Index < kSlots; Index++) {
    if (m_slots[Index] == State) {
      State->RegistryIndex = (INT32)Index;
      return State->RegistryIndex;
    }
    if (m_slots[Index] == NULL && Free == ANIMATION_NO_SLOT) {
      Free = (INT32)Index;
    }
  }
  if (Free != ANIMATION_NO_SLOT) {
    m_slots[Free] = State;
  }
  State->RegistryIndex = Free;
  return Free;
}

VOID CAnimationManager::Unregister(ANIMATION_STATE *State) {
  INT32 Index = State->RegistryIndex;
  if (Index >= 0 && (UINTN)Index < kSlots && m_slots[Index] == State) {
    m_slots[Index] = NULL;
  }
  State->RegistryIndex = ANIMATION_NO_SLOT;
}

VOID CAnimationManager::Wake() {
  // Also inside a tick: the application's flag, cleared before this tick
  // was fired, brings the next one.
  m_active = TRUE;
  GetApplication()->RequestAnimation();
}

VOID CAnimationManager::Tick() {
  UINT64 Now = GetMilliseconds();
  BOOLEAN Any = FALSE;
  for (UINTN Index = 0; Index < kSlots; Index++) {
    ANIMATION_STATE *State = m_slots[Index];
    if (State == NULL) {
      continue;
    }
    State->LastTick = Now;
    if (!State->Active) {
      // Stop leaves PauseStart at 0, so the first tick after it notes the time here and a later
      // Resume can continue from there.
      if (State->PauseStart == 0) {
        // 0 means "not paused": a pause at time 0 is taken as 1 ms.
        State->PauseStart = Now != 0 ? Now : 1;
      }
      continue;
    }
    if (State->PauseStart != 0) {
      // Started at 1000 and paused at 1300, a record resumed by the tick at 2000 gets StartTime
      // 1700, so 300 ms have elapsed, as before the pause.
      State->StartTime += Now - State->PauseStart;
      State->PauseStart = 0;
    }
    UINT32 Elapsed = (UINT32)(Now - State->StartTime);
    CAnimationObserver *Observer = State->Observer;
    // Every callback may stop, restart or free the animation: the slot
    // must still hold the record before it is touched again.
    if ((UINT64)Elapsed < (UINT64)State->Delay + State->Duration) {
      if (Elapsed < State->Delay) {
        // Waiting: the progress stays at its start and nobody is told.
        State->Progress = State->Reversed ? 1.0 : 0.0;
      } else {
        // With Delay 100 and Duration 400, 300 ms elapsed give (300 - 100) / 400 = 0.5. A Duration
        // of 0 does not get here, since the outer test then holds only during the delay.
        double Progress = (double)(Elapsed - State->Delay) / (double)State->Duration;
        State->Progress = State->Reversed ? 1.0 - Progress : Progress;
        if (Observer != NULL) {
          Observer->OnStep(State);
          if (m_slots[Index] != State) {
            continue;
          }
        }
      }
    } else {
      State->Progress = State->Reversed ? 0.0 : 1.0;
      // Start sets a new StartTime, so comparing with this copy reveals a restart made inside a
      // callback.
      UINT64 RunStart = State->StartTime;
      if (Observer != NULL) {
        Observer->OnStep(State);
        if (m_slots[Index] != State) {
          continue;
        }
        Observer->OnFinished(State);
        if (m_slots[Index] != State) {
          continue;
        }
      }
      if (State->StartTime != RunStart || !State->Active) {
        // Started again or stopped from a callback: that stands.
      } else if (State->PingPong) {
        State->Reversed = State->Reversed ? 0 : 1;
        State->StartTime = Now;
        if (Observer != NULL) {
          Observer->OnRestarted(State);
          if (m_slots[Index] != State) {
            continue;
          }
        }
      } else if (State->Repeat) {
        State->StartTime = Now;
      } else {
        State->Active = FALSE;
      }
    }
    if (State->Active) {
      Any = TRUE;
    }
  }
  if (Any) {
    GetApplication()->RequestAnimation();
    m_active = TRUE;
  } else {
    m_active = FALSE;
  }
}
