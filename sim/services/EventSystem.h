// Events, timers and task priority levels, with the semantics of a DXE
// core:
//  - a notify-signal event's notify function is queued when it is
//    signalled and runs as soon as the current TPL is below its notify
//    TPL; queued notifies run highest TPL first, in signal order within a
//    TPL, when RestoreTPL lowers the level;
//  - a notify-wait event's notify function is queued when it is checked
//    (CheckEvent, WaitForEvent) while not yet signalled;
//  - signalling a member of an event group signals every member;
//  - timers are due at exact virtual times and are signalled when the
//    machine's clock reaches them.
// A notify function runs at its notify TPL; if it leaves the TPL changed
// (raising to TPL_HIGH_LEVEL and restoring to TPL_APPLICATION, as firmware
// does before waiting for keys inside a notify), the dispatcher puts its
// own level back when the function returns.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class EventSystem {
 public:
  explicit EventSystem(Machine &M) : m_machine(M) {}

  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                         const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  // Polled form: costs one poll quantum of virtual time.
  EFI_STATUS CheckEvent(EFI_EVENT Event);

  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  VOID RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return m_tpl; }
  // Inside a notify function: the level of the code it interrupted (that
  // signalled its event or lowered the TPL).
  EFI_TPL InterruptedTpl() const { return m_interruptedTpl; }
  // Sets the level without dispatching (the platform, after a halt jumped
  // out of a notify function).
  VOID ForceTpl(EFI_TPL Tpl) { m_tpl = Tpl; }

  // Signals every event of the group (used by the platform for the
  // configuration-table and exit-boot-services groups).
  VOID SignalGroup(const EFI_GUID &Group);

  // Timers: the earliest due time of an armed timer (UINT64_MAX: none) and
  // signalling every timer due at or before Now, each in due order.
  Ticks NextTimerDue() const;
  VOID FireDueTimers(Ticks Now);

  bool IsEvent(EFI_EVENT Event) const;
  size_t OpenEventCount() const { return m_events.size(); }
  // Events created by the image's code (its own or its notify functions')
  // that are still open, and how many of them are armed timers.
  size_t OpenEventsOwnedBy(EFI_HANDLE Image) const;
  size_t ArmedTimersOwnedBy(EFI_HANDLE Image) const;
  size_t ArmedTimerCount() const;
  size_t PendingNotifyCount() const;
  // Notify functions run so far (all events).
  uint64_t NotifyCount() const { return m_notifyCount; }

  // Drops every event (power-off). No notify function runs.
  VOID Reset();

  // The period that a zero periodic or relative trigger time stands for.
  static constexpr Ticks kTimerTick = 10 * kTicksPerMillisecond;

 private:
  struct Event {
    uint64_t Id = 0;
    UINT32 Type = 0;
    EFI_TPL NotifyTpl = 0;
    EFI_EVENT_NOTIFY NotifyFunction = nullptr;
    VOID *NotifyContext = nullptr;
    bool HasGroup = false;
    EFI_GUID Group = {};
    bool Signaled = false;
    bool Queued = false;
    bool TimerArmed = false;
    Ticks TriggerTime = 0;
    Ticks Period = 0;
    EFI_HANDLE Owner = nullptr;
  };

  Event *Lookup(EFI_EVENT Handle) const;
  VOID NotifySignal(Event *E);
  VOID QueueNotify(Event *E);
  VOID DispatchAbove(EFI_TPL Level);
  VOID DispatchQueue(EFI_TPL Priority);
  EFI_STATUS CheckEventNoPoll(Event *E);

  Machine &m_machine;
  std::unordered_map<EFI_EVENT, std::unique_ptr<Event>> m_events;
  // One FIFO of queued notifies per TPL.
  std::deque<Event *> m_queues[TPL_HIGH_LEVEL + 1];
  EFI_TPL m_tpl = TPL_APPLICATION;
  EFI_TPL m_interruptedTpl = TPL_APPLICATION;
  uint64_t m_nextId = 1;
  uint64_t m_notifyCount = 0;
};

}  // namespace sim
