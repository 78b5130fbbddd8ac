/*
 * Runs UEFI events, timers and task priority levels, with notify functions called as plain nested
 * calls on the caller's stack. Signalling marks an event and puts its notify into the queue of its
 * level; DispatchAbove then runs the queues above the current level, highest first. What is at or
 * below that level waits until RestoreTpl lowers it. Due timers take the same path through
 * SignalEvent. A notify function may close events, so no event pointer is used after a dispatch
 * without a fresh lookup.
 */
#include "sim/services/EventSystem.h"

#include <cstring>

#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Event handles are opaque numbers that are never reused, so a stale
// handle (a double close, a close of someone else's event) is caught
// instead of hitting a newer event at the same address.
constexpr uint64_t kEventHandleBase = 0xEE00000000ull;

// Id 1 gives 0xEE00000010. The handle follows from the Id alone, so code that has kept an Id can
// look the event up again.
EFI_EVENT MakeHandle(uint64_t Id) { return reinterpret_cast<EFI_EVENT>(kEventHandleBase + Id * 16); }

// Dispatching takes only queues above the current level, so a notify at TPL_APPLICATION would not
// run while the system sits at that level. The upper bound keeps the level within the queues that
// DispatchAbove scans.
bool ValidNotifyTpl(EFI_TPL Tpl) { return Tpl > TPL_APPLICATION && Tpl <= TPL_HIGH_LEVEL; }

}  // namespace

// Searches by the handle's value and never dereferences it, so any stale or made-up handle is
// harmless here and gives null.
EventSystem::Event *EventSystem::Lookup(EFI_EVENT Handle) const {
  auto It = m_events.find(Handle);
  return It == m_events.end() ? nullptr : It->second.get();
}

bool EventSystem::IsEvent(EFI_EVENT Event) const { return Lookup(Event) != nullptr; }

EFI_STATUS EventSystem::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                    EFI_EVENT *EventOut) {
  if (EventOut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 kKnownTypes =
      EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL | EVT_SIGNAL_EXIT_BOOT_SERVICES |
      EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if ((Type & ~kKnownTypes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  bool Wait = (Type & EVT_NOTIFY_WAIT) != 0;
  bool Signal = (Type & EVT_NOTIFY_SIGNAL) != 0;
  if (Wait && Signal) {
    return EFI_INVALID_PARAMETER;
  }
  // The two special signal types are ordinary members of their groups.
  const EFI_GUID *Group = EventGroup;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Only events with a notify need a function and a level; for the others both arguments go
  // unchecked.
  if (Wait || Signal) {
    if (NotifyFunction == nullptr || !ValidNotifyTpl(NotifyTpl)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  auto E = std::make_unique<Event>();
  E->Id = m_nextId++;
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  // Left null for an event without a notify type, even if the caller passed a function, so
  // QueueNotify will skip it.
  E->NotifyFunction = (Wait || Signal) ? NotifyFunction : nullptr;
  E->NotifyContext = const_cast<VOID *>(NotifyContext);
  if (Group != nullptr) {
    E->HasGroup = true;
    E->Group = *Group;
  }
  // The notify function later runs in this image's context, and the counts by owner below go by it
  // as well.
  E->Owner = m_machine.CurrentImage();
  EFI_EVENT Handle = MakeHandle(E->Id);
  m_events.emplace(Handle, std::move(E));
  *EventOut = Handle;
  return EFI_SUCCESS;
}

// Only records when the timer is due; the signal comes from FireDueTimers. A new setting replaces
// the earlier one, and an unknown delay type leaves the timer as it was.
EFI_STATUS EventSystem::SetTimer(EFI_EVENT Handle, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Event *E = Lookup(Handle);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case TimerCancel:
      E->TimerArmed = false;
      E->Period = 0;
      return EFI_SUCCESS;
    case TimerRelative:
      E->TimerArmed = true;
      // A Period of 0 marks a one-shot timer, which FireDueTimers disarms when it fires.
      E->Period = 0;
      E->TriggerTime = m_machine.Now() + (TriggerTime == 0 ? kTimerTick : TriggerTime);
      return EFI_SUCCESS;
    case TimerPeriodic: {
      // A period of zero becomes one tick; stored as 0 it would turn the timer into a one-shot.
      Ticks Period = TriggerTime == 0 ? kTimerTick : TriggerTime;
      E->TimerArmed = true;
      E->Period = Period;
      E->TriggerTime = m_machine.Now() + Period;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Returns UINT64_MAX when no timer is armed. The time may already have passed if a timer is
// overdue.
Ticks EventSystem::NextTimerDue() const {
  Ticks Next = UINT64_MAX;
  for (const auto &Entry : m_events) {
    const Event &E = *Entry.second;
    if (E.TimerArmed && E.TriggerTime < Next) {
      Next = E.TriggerTime;
    }
  }
  return Next;
}

size_t EventSystem::ArmedTimerCount() const {
  size_t Count = 0;
  for (const auto &Entry : m_events) {
    Count += Entry.second->TimerArmed ? 1 : 0;
  }
  return Count;
}

// Closed events leave the map, so this counts what the image has created and not yet closed.
size_t EventSystem::OpenEventsOwnedBy(EFI_HANDLE Image) const {
  size_t Count = 0;
  for (const auto &Entry : m_events) {
    Count += Entry.second->Owner == Image ? 1 : 0;
  }
  return Count;
}

size_t EventSystem::ArmedTimersOwnedBy(EFI_HANDLE Image) const {
  size_t Count = 0;
  for (const auto &Entry : m_events) {
    Count += Entry.second->Owner == Image && Entry.second->TimerArmed ? 1 : 0;
  }
  return Count;
}

// A notify that is running is not counted, because it leaves its queue before the call.
size_t EventSystem::PendingNotifyCount() const {
  size_t Count = 0;
  for (const auto &Queue : m_queues) {
    Count += Queue.size();
  }
  return Count;
}

VOID EventSystem::FireDueTimers(Ticks Now) {
  // One timer at a time, earliest first (creation order breaks ties), so
  // notify functions that close or re-arm timers are always seen.
  for (;;) {
    Event *Due = nullptr;
    for (const auto &Entry : m_events) {
      Event *E = Entry.second.get();
      if (!E->TimerArmed || E->TriggerTime > Now) {
        continue;
      }
      if (Due == nullptr || E->TriggerTime < Due->TriggerTime ||
          (E->TriggerTime == Due->TriggerTime && E->Id < Due->Id)) {
        Due = E;
      }
    }
    if (Due == nullptr) {
      return;
    }
    if (Due->Period != 0) {
      // Adding to the old due time keeps the rhythm when the call is late. With a period of 100
      // and a timer due at 1000, a call at 1030 sets 1100; a call at 1350 finds 1100 already past
      // and sets 1450, dropping the missed ones.
      Due->TriggerTime += Due->Period;
      if (Due->TriggerTime <= Now) {
        // A timer that fell behind (the TPL was high for a long time)
        // fires once now and then keeps its period from here.
        Due->TriggerTime = Now + Due->Period;
      }
    } else {
      Due->TimerArmed = false;
    }
    // The timer is moved on or disarmed before this call, since the notify function may close the
    // event or set its timer anew. Updating it afterwards would touch a freed event or undo the
    // new setting.
    SignalEvent(MakeHandle(Due->Id));
  }
}

// An event is in its queue at most once, so several requests before a dispatch give one call.
// CloseEvent relies on this when it removes a single entry.
VOID EventSystem::QueueNotify(Event *E) {
  if (E->Queued || E->NotifyFunction == nullptr) {
    return;
  }
  E->Queued = true;
  m_queues[E->NotifyTpl].push_back(E);
}

// Signalling an event that is already signaled does nothing. Without a signal notify, the state
// stays until CheckEvent or WaitForEvent takes it.
VOID EventSystem::NotifySignal(Event *E) {
  if (E->Signaled) {
    return;
  }
  E->Signaled = true;
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    QueueNotify(E);
  }
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT Handle) {
  Event *E = Lookup(Handle);
  if (E == nullptr) {
    m_machine.Trace().Fault("SignalEvent of an invalid event %p", Handle);
    return EFI_INVALID_PARAMETER;
  }
  if (E->HasGroup) {
    EFI_GUID Group = E->Group;
    // NotifySignal only marks and queues, so the map does not change under this loop. The
    // functions run after the whole group is marked.
    for (const auto &Entry : m_events) {
      if (Entry.second->HasGroup && SameGuid(Entry.second->Group, Group)) {
        NotifySignal(Entry.second.get());
      }
    }
  } else {
    NotifySignal(E);
  }
  // A notify at TPL_CALLBACK signaled from TPL_NOTIFY stays queued here and runs when the level
  // drops.
  DispatchAbove(m_tpl);
  return EFI_SUCCESS;
}

// Needs no event handle, and a group without members is not an error.
VOID EventSystem::SignalGroup(const EFI_GUID &Group) {
  for (const auto &Entry : m_events) {
    if (Entry.second->HasGroup && SameGuid(Entry.second->Group, Group)) {
      NotifySignal(Entry.second.get());
    }
  }
  DispatchAbove(m_tpl);
}

EFI_STATUS EventSystem::CloseEvent(EFI_EVENT Handle) {
  auto It = m_events.find(Handle);
  if (It == m_events.end()) {
    m_machine.Trace().Fault("CloseEvent of an invalid or already closed event %p", Handle);
    return EFI_INVALID_PARAMETER;
  }
  Event *E = It->second.get();
  // The queues hold bare pointers, so the entry must go before the event is freed below.
  if (E->Queued) {
    auto &Queue = m_queues[E->NotifyTpl];
    for (auto Q = Queue.begin(); Q != Queue.end(); ++Q) {
      if (*Q == E) {
        Queue.erase(Q);
        break;
      }
    }
  }
  // Closing from inside the event's own notify function is legal: the
  // dispatcher holds no reference to the event while the function runs.
  m_events.erase(It);
  m_machine.Protocols().UnregisterEvent(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CheckEventNoPoll(Event *E) {
  // An event with a signal notify cannot be checked or waited for, because the dispatcher consumes
  // its signaled state.
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The wait notify gets a chance to signal the event before the state is read. It runs at once
  // only if its level is above the current one; otherwise it stays queued.
  if (!E->Signaled && (E->Type & EVT_NOTIFY_WAIT) != 0) {
    uint64_t Id = E->Id;
    QueueNotify(E);
    DispatchAbove(m_tpl);
    // The notify function may have closed the event.
    E = Lookup(MakeHandle(Id));
    if (E == nullptr) {
      return EFI_NOT_READY;
    }
  }
  if (E->Signaled) {
    // Taking the state clears it, so one signal satisfies one successful check.
    E->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT Handle) {
  Event *E = Lookup(Handle);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Id = E->Id;
  m_machine.Poll();
  // Looked up again in case the event was closed during the poll.
  E = Lookup(MakeHandle(Id));
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return CheckEventNoPoll(E);
}

// The lowest ready index wins. *Index is set for an error too: a closed event in place 2 returns
// EFI_INVALID_PARAMETER with 2, so the caller can tell which one it was. There is no timeout, so a
// caller that wants one adds a timer event to the list.
EFI_STATUS EventSystem::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index) {
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (m_tpl != TPL_APPLICATION) {
    m_machine.Trace().Fault("WaitForEvent at TPL %llu", static_cast<unsigned long long>(m_tpl));
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      Event *E = Lookup(Events[I]);
      EFI_STATUS Status = E == nullptr ? EFI_INVALID_PARAMETER : CheckEventNoPoll(E);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    m_machine.Idle();
  }
}

// Returns the level to pass to RestoreTpl later. A refused raise leaves the level alone, and
// raising runs no notify functions.
EFI_TPL EventSystem::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = m_tpl;
  if (NewTpl > TPL_HIGH_LEVEL) {
    m_machine.Trace().Fault("RaiseTPL to invalid level %llu", static_cast<unsigned long long>(NewTpl));
    return Old;
  }
  if (NewTpl < Old) {
    m_machine.Trace().Fault("RaiseTPL(%llu) below the current TPL %llu",
                            static_cast<unsigned long long>(NewTpl),
                            static_cast<unsigned long long>(Old));
    return Old;
  }
  m_tpl = NewTpl;
  return Old;
}

VOID EventSystem::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > m_tpl) {
    m_machine.Trace().Fault("RestoreTPL(%llu) above the current TPL %llu",
                            static_cast<unsigned long long>(OldTpl),
                            static_cast<unsigned long long>(m_tpl));
  }
  if (OldTpl > TPL_HIGH_LEVEL) {
    return;
  }
  // Pending notifies run before the caller goes on at the lower level. Going from TPL_HIGH_LEVEL
  // to TPL_APPLICATION with work queued at 8 and 16 runs 16 first, then 8.
  DispatchAbove(OldTpl);
  m_tpl = OldTpl;
}

// Starts again from the top after each queue, since the functions just run may have queued more.
// Level itself is excluded, so a notify does not interrupt code at its own level.
VOID EventSystem::DispatchAbove(EFI_TPL Level) {
  for (;;) {
    EFI_TPL Highest = 0;
    for (EFI_TPL P = TPL_HIGH_LEVEL; P > Level; P--) {
      if (!m_queues[P].empty()) {
        Highest = P;
        break;
      }
    }
    if (Highest == 0) {
      return;
    }
    DispatchQueue(Highest);
  }
}

VOID EventSystem::DispatchQueue(EFI_TPL Priority) {
  EFI_TPL Saved = m_tpl;
  auto &Queue = m_queues[Priority];
  while (!Queue.empty()) {
    // All that the call needs is copied out first, because the function may close its own event.
    Event *E = Queue.front();
    Queue.pop_front();
    E->Queued = false;
    if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) {
      // Cleared before the call, so a signal from inside the function queues the event once more.
      E->Signaled = false;
    }
    EFI_EVENT Handle = MakeHandle(E->Id);
    EFI_EVENT_NOTIFY Function = E->NotifyFunction;
    VOID *Context = E->NotifyContext;
    EFI_HANDLE Owner = E->Owner;
    m_tpl = Priority;
    m_notifyCount++;
    // Dispatches nest when a notify function signals something higher, so the outer value is kept
    // here and put back after the call.
    EFI_TPL Interrupted = m_interruptedTpl;
    m_interruptedTpl = Saved;
    m_machine.PushImageContext(Owner);
    Function(Handle, Context);
    m_machine.PopImageContext();
    m_interruptedTpl = Interrupted;
    // A notify function may leave the level changed (raise to HIGH, then
    // restore to APPLICATION); the dispatcher's own level comes back.
    m_tpl = Priority;
  }
  m_tpl = Saved;
}

// Empties the queues along with the events they point to. The Id counter is not reset, so a handle
// from before the reset does not match a later event.
VOID EventSystem::Reset() {
  for (auto &Queue : m_queues) {
    Queue.clear();
  }
  m_events.clear();
  m_tpl = TPL_APPLICATION;
}

}  // namespace sim
