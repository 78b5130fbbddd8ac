/*
 * Runs one simulated UEFI platform: it builds the service families and tables, moves the virtual
 * clock and ends runs from inside nested firmware calls. The constructor powers the machine on,
 * and Restart tears the boot down and builds it again while the clock keeps its value. Polls and
 * idle waits go to the idle handler or to AdvanceTo, which fires timers and wake sources in time
 * order and checks the run limits. RunGuarded executes firmware on a thread of its own and sleeps
 * until the body returns or Halt wakes it, then restores the TPL, call depth and attribution that
 * a halt left behind.
 */
#include "sim/Machine.h"

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/services/EventSystem.h"
#include "sim/devices/Hardware.h"
#include "sim/services/HobList.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/RuntimeClock.h"
#include "sim/services/ServiceTables.h"
#include "sim/services/StatusCodes.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"

namespace sim {

namespace {

// Set before the service families are built and cleared only after the owned objects are gone, so
// their code can use CurrentMachine throughout.
Machine *gCurrent = nullptr;

const CHAR16 kFirmwareVendor[] = u"Kova Simulated Platform";

}  // namespace

const char *HaltReasonName(HaltReason Reason) {
  switch (Reason) {
    case HaltReason::None: return "running";
    case HaltReason::Booted: return "booted";
    case HaltReason::Reset: return "reset";
    case HaltReason::Shutdown: return "shutdown";
    case HaltReason::Idle: return "idle";
    case HaltReason::TimeLimit: return "time-limit";
    case HaltReason::BootFlowReturned: return "boot-flow-returned";
    case HaltReason::NoDriver: return "no-driver";
    case HaltReason::Fault: return "fault";
  }
  return "unknown";
}

Machine &CurrentMachine() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim: a UEFI service was called with no machine powered on\n");
    std::abort();
  }
  return *gCurrent;
}

bool HaveMachine() { return gCurrent != nullptr; }

// Zeroes the platform depth so that CurrentCaller answers Image even inside a PlatformScope: a
// depth of 2 becomes 0 here and 2 again in the destructor.
ImageScope::ImageScope(EFI_HANDLE Image) : m_machine(CurrentMachine()) {
  Machine::ContextMark Mark = m_machine.Mark();
  m_savedPlatformDepth = Mark.Platform;
  m_machine.RestoreMark({Mark.Images, 0});
  m_machine.PushImageContext(Image);
}

ImageScope::~ImageScope() {
  m_machine.PopImageContext();
  // The mark is taken after the pop, so only the platform depth changes here.
  Machine::ContextMark Mark = m_machine.Mark();
  m_machine.RestoreMark({Mark.Images, m_savedPlatformDepth});
}

Machine::Machine(const MachineConfig &Config) : m_config(Config) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim: only one machine can be powered on at a time\n");
    std::abort();
  }
  gCurrent = this;
  m_trace = std::make_unique<TraceLog>();
  m_memory = std::make_unique<PoolMemory>(*this);
  m_events = std::make_unique<EventSystem>(*this);
  m_protocols = std::make_unique<ProtocolDatabase>(*this);
  m_images = std::make_unique<ImageManager>(*this);
  m_variables = std::make_unique<VariableStore>(*this);
  m_rtc = std::make_unique<RuntimeClock>(*this);
  m_hardware = std::make_unique<Hardware>(*this);
  m_statusCodes = std::make_unique<StatusCodes>(*this);
  m_hobs = std::make_unique<HobList>();
  InitTables();
  PowerOn();
}

Machine::~Machine() {
  // Devices first: they may hold events and handles of this machine.
  while (!m_ownedForBoot.empty()) {
    m_ownedForBoot.pop_back();
  }
  m_events->Reset();
  m_protocols->Reset();
  m_images->Reset();
  m_memory->Reset();
  // Objects owned for the machine's whole life go last, newest first, with the service families
  // still constructed.
  while (!m_owned.empty()) {
    m_owned.pop_back();
  }
  gCurrent = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  gImageHandle = nullptr;
}

// The CRCs come last because they cover the fields filled in above.
void Machine::InitTables() {
  FillBootServices(m_bootServices);
  FillRuntimeServices(m_runtimeServices);
  m_systemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  m_systemTable.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  m_systemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  m_systemTable.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  m_systemTable.FirmwareRevision = 0x00010000;
  m_systemTable.BootServices = &m_bootServices;
  m_systemTable.RuntimeServices = &m_runtimeServices;
  UpdateTableCrcs();
}

void Machine::UpdateTableCrcs() {
  auto Crc = [](EFI_TABLE_HEADER &Header) {
    // The CRC is defined over the header with its own field zero. HeaderSize sets how many bytes
    // are covered, so it must be right beforehand.
    Header.CRC32 = 0;
    Header.CRC32 = static_cast<UINT32>(crc32(0, reinterpret_cast<const Bytef *>(&Header), Header.HeaderSize));
  };
  Crc(m_bootServices.Hdr);
  Crc(m_runtimeServices.Hdr);
  Crc(m_systemTable.Hdr);
}

// A GUID has at most one entry: a second install replaces the table pointer, and removing an
// unknown GUID gives EFI_NOT_FOUND.
EFI_STATUS Machine::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(m_configTable.begin(), m_configTable.end(),
                         [Guid](const EFI_CONFIGURATION_TABLE &E) { return SameGuid(E.VendorGuid, *Guid); });
  if (Table == nullptr) {
    if (It == m_configTable.end()) {
      return EFI_NOT_FOUND;
    }
    m_configTable.erase(It);
  } else if (It != m_configTable.end()) {
    It->VendorTable = Table;
  } else {
    m_configTable.push_back({*Guid, Table});
  }
  // Adding an entry may move the vector's storage, so the pointer and count are published again
  // after each change, and the CRCs after them.
  m_systemTable.NumberOfTableEntries = m_configTable.size();
  m_systemTable.ConfigurationTable = m_configTable.empty() ? nullptr : m_configTable.data();
  UpdateTableCrcs();
  m_trace->Addf("config", "configuration table %s %s", GuidToString(*Guid).c_str(), Table ? "installed" : "removed");
  // Signalled last, so that a notify function finds the new table already in place.
  m_events->SignalGroup(*Guid);
  return EFI_SUCCESS;
}

void Machine::PowerOn() {
  m_events->Reset();
  // The platform's own use of the base library sees this machine.
  UefiBootServicesTableLibConstructor(nullptr, &m_systemTable);
  m_images->PowerOn();
  gImageHandle = m_images->CoreImage();
  m_statusCodes->PowerOn();
  // The table installs below count as the platform's own calls, not an image's.
  PlatformScope Scope;
  InstallConfigurationTable(&gKovaHostHalTableGuid, m_hardware->HalTable());
  InstallConfigurationTable(&gEfiHobListGuid, const_cast<void *>(m_hobs->Build()));
  m_trace->Addf("machine", "power on (boot %u)", m_bootCount);
}

// A hook must not add another hook, since that could move the vector being walked.
void Machine::RunPowerOnHooks() {
  for (auto &Hook : m_powerOnHooks) {
    PlatformScope Scope;
    Hook(*this);
  }
}

// Devices go first, while the events and protocols they may refer to still exist. Pool memory is
// reset after the families that may hold pointers into it.
void Machine::PowerOff() {
  m_trace->Addf("machine", "power off (boot %u)", m_bootCount);
  while (!m_ownedForBoot.empty()) {
    m_ownedForBoot.pop_back();
  }
  m_events->Reset();
  m_protocols->Reset();
  m_images->Reset();
  m_hardware->Reset();
  m_memory->Reset();
  // The header CRCs are not recomputed here; the table installs of the next PowerOn do that.
  m_configTable.clear();
  m_systemTable.NumberOfTableEntries = 0;
  m_systemTable.ConfigurationTable = nullptr;
  m_systemTable.ConIn = nullptr;
  m_systemTable.ConOut = nullptr;
  m_systemTable.StdErr = nullptr;
  m_systemTable.ConsoleInHandle = nullptr;
  m_systemTable.ConsoleOutHandle = nullptr;
  m_systemTable.StandardErrorHandle = nullptr;
  // Volatile variables are dropped before the flush, which then deals only with what remains.
  m_variables->DropVolatile();
  m_variables->Flush();
  m_imageStack.clear();
  m_platformDepth = 0;
}

// The count rises between the two halves, so the trace names the old boot at power off and the new
// one at power on. Wake sources stay registered across a restart; one that belongs to a boot must
// be removed before it is destroyed.
void Machine::Restart() {
  PowerOff();
  m_bootCount++;
  PowerOn();
  RunPowerOnHooks();
}

EFI_HANDLE Machine::CurrentImage() const { return m_imageStack.empty() ? nullptr : m_imageStack.back(); }

void Machine::AddWakeSource(WakeSource *Source) {
  if (std::find(m_wakeSources.begin(), m_wakeSources.end(), Source) == m_wakeSources.end()) {
    m_wakeSources.push_back(Source);
  }
}

void Machine::RemoveWakeSource(WakeSource *Source) {
  m_wakeSources.erase(std::remove(m_wakeSources.begin(), m_wakeSources.end(), Source), m_wakeSources.end());
}

Ticks Machine::NextWakeTime() const {
  Ticks Next = m_events->NextTimerDue();
  for (WakeSource *S : m_wakeSources) {
    Next = std::min(Next, S->NextWakeTime());
  }
  return Next;
}

// Marks a call that lets time pass while it runs. A halt from inside
// leaves the count raised; RunGuarded puts it back.
struct Machine::TimeCall {
  // Counting at both entry and exit shows the watchdog progress at each end, and the raised depth
  // covers a long wait in between.
  explicit TimeCall(Machine &M) : m_machine(M) {
    m_machine.m_timeCallDepth++;
    m_machine.m_serviceCalls++;
  }
  ~TimeCall() {
    m_machine.m_timeCallDepth--;
    m_machine.m_serviceCalls++;
  }
  Machine &m_machine;
};

// Saturates at UINT64_MAX, where a plain sum would wrap round to an early time.
void Machine::AdvanceBy(Ticks Delta) { AdvanceTo(Delta > UINT64_MAX - m_now ? UINT64_MAX : m_now + Delta); }

void Machine::AdvanceTo(Ticks Time) {
  // No owning locals here: a notify function or a wake source may end the
  // run, which jumps out of this frame.
  TimeCall Watched(*this);
  if (Time < m_now) {
    Time = m_now;
  }
  // With the clock at 90, a limit of 100 and a target of 150, the target becomes 100. A clock
  // already past the limit stays where it is.
  if (m_config.TimeLimit != 0 && m_guardDepth > 0 && Time > m_config.TimeLimit) {
    // The run ends exactly at its limit.
    Time = std::max(m_config.TimeLimit, m_now);
  }
  // Each pass goes to the earliest due time and fires what is due, then looks again, as firing may
  // arm something new. From 0 to 100 with timers at 30 and 70, the clock stops at 30 and 70 before
  // it reaches 100.
  for (;;) {
    Ticks Next = NextWakeTime();
    if (m_pacer != nullptr) {
      Ticks Step = std::min(Next, Time);
      if (Step > m_now) {
        // The pacer may stop short of Step when something arrives. The clock then moves only that
        // far, and a new pass works out the next due time.
        Ticks Reached = m_pacer->Wait(m_now, Step);
        if (Reached > m_now) {
          m_now = std::min(Reached, Step);
        }
        m_pacer->Service();
        if (m_now < Step) {
          CheckRunLimits();
          continue;
        }
      } else {
        m_pacer->Service();
      }
      // What the pacer handled may have armed a timer.
      Next = NextWakeTime();
    }
    // Strictly later, so that something due exactly at Time still fires.
    if (Next > Time) {
      break;
    }
    if (Next > m_now) {
      m_now = Next;
    }
    m_events->FireDueTimers(m_now);
    // Walked by index because OnTime may add or remove sources, which would invalidate an
    // iterator.
    for (size_t K = 0; K < m_wakeSources.size(); K++) {
      WakeSource *S = m_wakeSources[K];
      if (S->NextWakeTime() <= m_now) {
        m_lastWakeActivity = m_now;
        S->OnTime(m_now);
        // A source still due after acting would hold the clock here for good. The slot is compared
        // first, since OnTime may have removed the source or shifted the list.
        if (K < m_wakeSources.size() && m_wakeSources[K] == S && S->NextWakeTime() <= m_now) {
          m_trace->Fault("a wake source did not move past %.6f s; dropped", ToSeconds(m_now));
          m_wakeSources.erase(m_wakeSources.begin() + K);
          // Makes up for the erased slot; at index 0 the value wraps and the loop's increment
          // brings it back to 0.
          K--;
        }
      }
    }
    CheckRunLimits();
  }
  if (Time > m_now) {
    m_now = Time;
  }
  CheckRunLimits();
}

// Limits apply only inside a guarded run, since Halt has nowhere to return to without one.
void Machine::CheckRunLimits() {
  if (m_guardDepth == 0) {
    return;
  }
  if (m_config.TimeLimit != 0 && m_now >= m_config.TimeLimit) {
    Halt(HaltReason::TimeLimit, "virtual time limit reached");
  }
  if (m_config.IdleLimit != 0) {
    // Only wake sources are asked, so a periodic firmware timer does not keep an idle run alive.
    // With the last activity at 1 s and a limit of 5 s, the run ends at the first check from 6 s
    // on.
    Ticks SourcesNext = UINT64_MAX;
    for (WakeSource *S : m_wakeSources) {
      SourcesNext = std::min(SourcesNext, S->NextWakeTime());
    }
    if (SourcesNext == UINT64_MAX && m_now >= m_lastWakeActivity + m_config.IdleLimit) {
      Halt(HaltReason::Idle, "nothing happened for the idle limit");
    }
  }
}

void Machine::Poll() {
  TimeCall Watched(*this);
  // The handler moves the clock itself, if at all, so the limits are checked here after it
  // returns.
  if (m_idleHandler && m_guardDepth > 0) {
    m_idleHandler(m_now + m_config.PollQuantum);
    CheckRunLimits();
    return;
  }
  AdvanceBy(m_config.PollQuantum);
}

void Machine::Idle() {
  TimeCall Watched(*this);
  Ticks Next = NextWakeTime();
  if (m_idleHandler) {
    m_idleHandler(Next);
    CheckRunLimits();
    return;
  }
  if (Next == UINT64_MAX && m_pacer != nullptr) {
    // The outside may still send something.
    AdvanceBy(100 * kTicksPerMillisecond);
    return;
  }
  if (Next == UINT64_MAX) {
    // Does not return, so the call below never gets UINT64_MAX as its target.
    Halt(HaltReason::Idle, "waiting with nothing left to happen");
  }
  AdvanceTo(Next);
}

// Shared by the waiting caller and the boot thread; Finished is read and written under Lock.
struct Machine::Guard {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
};

// Runs may nest: Halt ends the innermost one, and the depth, TPL and marks go back to their values
// at entry rather than to zero.
HaltReason Machine::RunGuarded(const std::function<void()> &Body) {
  auto G = std::make_shared<Guard>();
  int DepthAtEntry = m_timeCallDepth;
  ContextMark MarkAtEntry = Mark();
  EFI_TPL TplAtEntry = m_events->CurrentTpl();
  m_guards.push_back(G);
  m_guardDepth++;
  m_haltReason = HaltReason::None;
  m_haltDetail.clear();
  // The guard is captured by value, so a parked thread keeps it alive after this call has
  // returned. Body is a reference and is not touched again once the thread is parked.
  std::thread Boot([&Body, G] {
    Body();
    std::lock_guard<std::mutex> Lock(G->Lock);
    G->Finished = true;
    G->Done.notify_all();
  });
  WaitWatched(*G, DepthAtEntry);
  m_guards.pop_back();
  m_guardDepth--;
  // A halted thread never finishes, so joining it would block forever; it is detached instead.
  if (m_haltReason == HaltReason::None) {
    Boot.join();
  } else {
    Boot.detach();
    // Halted from deep inside: put the level back where the run started.
    m_events->ForceTpl(TplAtEntry);
    m_timeCallDepth = DepthAtEntry;
  }
  // The fault count trails the report count, so each stall is traced once. The trace is written
  // here, when the boot thread no longer runs.
  for (; m_watchdogFaults < m_watchdogReports; m_watchdogFaults++) {
    m_trace->Fault("firmware ran %g s of wall time without a service call that lets time pass",
                   m_config.WatchdogSeconds);
  }
  // After a halt no scope destructor has run on the boot thread, so the attribution stacks are cut
  // back by hand.
  RestoreMark(MarkAtEntry);
  return m_haltReason;
}

// The caller's wait for the boot thread doubles as the watchdog: a
// firmware loop that never polls, stalls or waits would freeze the run
// without a word. It is told on stderr at once (the loop may never end)
// and counted as a fault when the run comes back.
void Machine::WaitWatched(Guard &G, int DepthAtEntry) {
  std::unique_lock<std::mutex> Lock(G.Lock);
  if (m_config.WatchdogSeconds <= 0) {
    G.Done.wait(Lock, [&G] { return G.Finished; });
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto Limit = std::chrono::duration<double>(m_config.WatchdogSeconds);
  uint64_t Seen = m_serviceCalls;
  Clock::time_point Since = Clock::now();
  bool Reported = false;
  // Wakes at least every 200 ms to look for progress, so a stall is reported slightly after the
  // limit. The predicate also covers a body that finished before the wait began.
  while (!G.Done.wait_for(Lock, std::chrono::milliseconds(200), [&G] { return G.Finished; })) {
    uint64_t Calls = m_serviceCalls;
    // An unfinished time call counts as progress. The depth is compared with the one at entry,
    // because a nested run may start inside such a call.
    if (Calls != Seen || m_timeCallDepth > DepthAtEntry) {
      Seen = Calls;
      Since = Clock::now();
      Reported = false;
      continue;
    }
    // Reported is cleared only by new progress, so one endless loop gives one message.
    if (!Reported && Clock::now() - Since >= Limit) {
      std::fprintf(stderr, "sim: watchdog: firmware has run %g s of wall time without a service call that "
                           "lets time pass (a loop that never polls?)\n", m_config.WatchdogSeconds);
      m_watchdogReports++;
      Reported = true;
    }
  }
}

void Machine::Halt(HaltReason Reason, const char *Detail) {
  // Reason and detail are stored before Finished is set under the lock, so the waiting caller sees
  // both when it wakes.
  m_haltReason = Reason;
  m_haltDetail = Detail != nullptr ? Detail : "";
  m_trace->Addf("machine", "halt: %s%s%s", HaltReasonName(Reason), m_haltDetail.empty() ? "" : ": ",
                m_haltDetail.c_str());
  if (m_guards.empty()) {
    std::fprintf(stderr, "sim: the machine halted (%s: %s) outside a guarded run\n", HaltReasonName(Reason),
                 m_haltDetail.c_str());
    std::abort();
  }
  std::shared_ptr<Guard> G = m_guards.back();
  {
    std::lock_guard<std::mutex> Lock(G->Lock);
    G->Finished = true;
    G->Done.notify_all();
  }
  // This boot thread never runs again.
  for (;;) {
    // pause returns after a handled signal, hence the loop.
    pause();
  }
}

}  // namespace sim
