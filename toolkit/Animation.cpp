/*
 * Starts, pauses, stops and releases one animation by editing its timing record, while the manager
 * does the advancing. The manager's step and finish calls return through the record's observer,
 * the animation itself, which passes them to the listener with its id. The manager holds only a
 * pointer to the record, so the destructor gives the slot back.
 */
#include "toolkit/Animation.h"

#include "toolkit/CounterFrequency.h"

double EaseLinear(const ANIMATION_STATE *State) { return State->Progress; }

// At progress 0.5 this gives 0.75, while EaseInCubic gives 0.125.
double EaseOutQuad(const ANIMATION_STATE *State) { return State->Progress * (2.0 - State->Progress); }

double EaseInCubic(const ANIMATION_STATE *State) { return State->Progress * State->Progress * State->Progress; }

CAnimation::CAnimation() {
  m_state.Observer = this;
  for (UINT32 &KeyTime : m_state.KeyTimes) {
    KeyTime = 0xFFFFFFFF;
  }
  m_state.RegistryIndex = ANIMATION_NO_SLOT;
}

CAnimation::~CAnimation() { Unregister(); }

VOID CAnimation::Start() {
  CAnimationManager *Manager = GetAnimationManager();
  m_state.StartTime = GetMilliseconds();
  m_state.PauseStart = 0;
  m_state.Active = TRUE;
  m_state.Progress = m_state.Reversed ? 1.0 : 0.0;
  // The listener hears of the start before a slot is sought, so also when the table is full.
  OnStarted(&m_state);
  if (Manager->Register(&m_state) != ANIMATION_NO_SLOT) {
    Manager->Wake();
  }
}

VOID CAnimation::Stop() {
  m_state.Active = FALSE;
  OnStopped(&m_state);
}

VOID CAnimation::Pause() {
  if (!m_state.Active) {
    return;
  }
  m_state.Active = FALSE;
  UINT64 Now = GetMilliseconds();
  m_state.PauseStart = Now != 0 ? Now : 1;
}

VOID CAnimation::Resume() {
  if (m_state.Active) {
    return;
  }
  // StartTime is left alone here: the next tick moves it forward by the length of the pause.
  m_state.Active = TRUE;
  CAnimationManager *Manager = FindAnimationManager();
  if (Manager != NULL && Manager->Slot(m_state.RegistryIndex) == &m_state) {
    Manager->Wake();
  }
}

VOID CAnimation::Unregister() {
  CAnimationManager *Manager = FindAnimationManager();
  if (Manager != NULL) {
    Manager->Unregister(&m_state);
  }
  m_state.RegistryIndex = ANIMATION_NO_SLOT;
}

VOID CAnimation::OnStarted(ANIMATION_STATE *State) {
  if (m_listener != NULL) {
    m_listener->AnimationStarted(m_id);
  }
}

VOID CAnimation::OnFinished(ANIMATION_STATE *State) {
  if (m_listener != NULL) {
    m_listener->AnimationFinished(m_id);
  }
}

VOID CAnimation::OnStep(ANIMATION_STATE *State) {
  if (m_listener != NULL) {
    m_listener->AnimationStep(m_id, m_easing(State));
  }
}
