// The simulated machine: one UEFI platform in this process.
//
// A Machine owns the service families a DXE-phase image sees (events and
// timers, the protocol database, pool memory, images, variables, the
// runtime services) and the devices a board attaches to it. Time is
// virtual: it advances only when firmware code stalls, waits or polls, so
// every run is deterministic and a ten-second time-out costs no wall time.
//
// Exactly one machine is powered on at a time; the UEFI service tables
// handed to images reach it through CurrentMachine().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/Waiter.h"

namespace sim {

class EventSystem;
class ProtocolDatabase;
class PoolMemory;
class ImageManager;
class VariableStore;
class RuntimeClock;
class Hardware;
class StatusCodes;
class TraceLog;
class HobList;

// Virtual time in the firmware's timer unit: 100 ns.
using Ticks = uint64_t;
constexpr Ticks kTicksPerMicrosecond = 10;
constexpr Ticks kTicksPerMillisecond = 10'000;
constexpr Ticks kTicksPerSecond = 10'000'000;

inline Ticks Seconds(double S) { return static_cast<Ticks>(S * kTicksPerSecond + 0.5); }
inline double ToSeconds(Ticks T) { return static_cast<double>(T) / kTicksPerSecond; }

// Something outside the firmware that acts at a virtual time: a key script,
// a device raising an event. The machine asks for the next time before it
// skips idle time, and calls OnTime once the clock has reached it.
class WakeSource {
 public:
  virtual ~WakeSource() = default;
  // The next time this source acts, or UINT64_MAX for none.
  virtual Ticks NextWakeTime() const = 0;
  virtual void OnTime(Ticks Now) = 0;
};

// Holds virtual time back to an outside clock (the network's real
// servers). Before the clock moves from Now towards Target, Wait may block
// and answers how far the clock may go (Target, or earlier when something
// arrived); Service then handles what arrived at that time.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual Ticks Wait(Ticks Now, Ticks Target) = 0;
  virtual void Service() = 0;
};

// How a run of the machine ended.
enum class HaltReason {
  None,          // still running
  Booted,        // an OS loader took the machine over
  Reset,         // ResetSystem or the reset port: the machine restarts
  Shutdown,      // ResetSystem(EfiResetShutdown)
  Idle,          // nothing left to happen (script done, idle limit reached)
  TimeLimit,     // the virtual-time limit of the run was reached
  BootFlowReturned,  // the platform's call of the boot flow came back
  NoDriver,      // the setup driver could not be loaded or started
  Fault,         // a firmware fault the machine cannot continue from
};
const char *HaltReasonName(HaltReason Reason);

struct MachineConfig {
  // Virtual time that every poll of a console or counter costs, so that
  // busy loops make progress.
  Ticks PollQuantum = kTicksPerMillisecond;
  // Time-stamp counter rate.
  uint64_t TscHz = 2'000'000'000;
  // End the run after this much virtual time (0: no limit).
  Ticks TimeLimit = 0;
  // End the run when this much virtual time passes after the last wake
  // source has nothing left to do (0: no limit).
  Ticks IdleLimit = 0;
  // ResetSystem returns to its caller instead of restarting the machine.
  bool ResetReturns = false;
  // Restarts after which a reset ends the run instead.
  unsigned MaxBoots = 8;
  // Fail the n-th pool allocation from power-on (0: never).
  uint64_t FailAllocationNumber = 0;
  // Wall seconds after which firmware that made no service call letting
  // time pass (a poll, a stall, a wait) is reported as a fault (0: never).
  double WatchdogSeconds = 5;
};

// Who made a call into the platform: the machine's own code (the board,
// its devices and simulated drivers) or an image it started.
enum class Caller { Platform, Image };

class Machine {
 public:
  explicit Machine(const MachineConfig &Config = MachineConfig());
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  const MachineConfig &Config() const { return m_config; }
  MachineConfig &MutableConfig() { return m_config; }

  // The tables an image receives. Valid while the machine exists.
  EFI_SYSTEM_TABLE *SystemTable() { return &m_systemTable; }
  EFI_BOOT_SERVICES *BootServices() { return &m_bootServices; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &m_runtimeServices; }

  // Service families.
  EventSystem &Events() { return *m_events; }
  ProtocolDatabase &Protocols() { return *m_protocols; }
  PoolMemory &Memory() { return *m_memory; }
  ImageManager &Images() { return *m_images; }
  VariableStore &Variables() { return *m_variables; }
  RuntimeClock &Rtc() { return *m_rtc; }
  Hardware &Hw() { return *m_hardware; }
  StatusCodes &Codes() { return *m_statusCodes; }
  TraceLog &Trace() { return *m_trace; }
  // The hand-off blocks published at every power-on (boot mode, capsules).
  HobList &Hobs() { return *m_hobs; }

  // The configuration table of the system table: adds, replaces or (with
  // a NULL table) removes an entry and signals the event group of the GUID.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  // Recomputes the CRCs of the three table headers after a change.
  void UpdateTableCrcs();

  //
  // Virtual time.
  //
  Ticks Now() const { return m_now; }
  // Moves the clock forward, firing every timer and wake source that falls
  // due on the way, each at its own time. Notify functions run as the
  // current TPL allows.
  void AdvanceBy(Ticks Delta);
  void AdvanceTo(Ticks Time);
  // The cost of one poll (see MachineConfig::PollQuantum).
  // With an idle handler (the interactive terminal) a poll is a short
  // idle wait, so busy loops keep pace with wall time and see the keys.
  void Poll();
  // The earliest time at which a timer or wake source acts; UINT64_MAX when
  // nothing is scheduled.
  Ticks NextWakeTime() const;
  void AddWakeSource(WakeSource *Source);
  void RemoveWakeSource(WakeSource *Source);
  // Called when firmware waits with nothing due before Until; an
  // interactive front end may block here for real input. Returns when the
  // caller should look again (the clock may have moved).
  void SetIdleHandler(std::function<void(Ticks Until)> Handler) { m_idleHandler = std::move(Handler); }
  // At most one pacer; nullptr removes it.
  void SetPacer(Pacer *P) { m_pacer = P; }
  Pacer *CurrentPacer() const { return m_pacer; }
  // Where idle handlers and pacers block: the terminal and the network
  // give it their descriptors.
  Waiter &OutsideWaiter() { return m_waiter; }
  // Skips idle time to the next wake time, ending the run when nothing can
  // ever happen again.
  void Idle();
  // A service call that let the firmware's loop go on (for the watchdog);
  // the calls that move the clock count themselves.
  void NoteServiceCall() { m_serviceCalls++; }

  //
  // Running.
  //
  // Runs Body with a halt point: when firmware code takes the machine over,
  // resets it or the run ends, control comes back here. Returns the reason
  // (HaltReason::None when Body returned normally).
  //
  // Body runs on a boot thread of its own while the caller waits; only one
  // of the two ever runs. A halt leaves the boot thread parked for good:
  // nothing is unwound through firmware frames, and what the abandoned
  // frames hold stays reachable.
  HaltReason RunGuarded(const std::function<void()> &Body);
  // Ends the current guarded run. Does not return.
  [[noreturn]] void Halt(HaltReason Reason, const char *Detail = "");
  HaltReason LastHaltReason() const { return m_haltReason; }
  const std::string &LastHaltDetail() const { return m_haltDetail; }
  bool InGuardedRun() const { return m_guardDepth > 0; }

  // Tears down everything of the current boot (devices, images, handles,
  // events, pool, volatile variables) and powers on again. Non-volatile
  // variables, the CMOS and the run's records are kept; virtual time goes
  // on, so a script's times stay meaningful across restarts.
  void Restart();
  // Runs at every power-on, after the platform's own services are up:
  // where a board builds its devices.
  void AddPowerOnHook(std::function<void(Machine &)> Hook) { m_powerOnHooks.push_back(std::move(Hook)); }
  // Runs the power-on hooks (the constructor does not, so that a board can
  // register first).
  void RunPowerOnHooks();
  unsigned BootCount() const { return m_bootCount; }

  //
  // Attribution: calls are made by an image unless the platform says
  // otherwise. The current image is the innermost one started or running
  // a notify function it registered.
  //
  Caller CurrentCaller() const { return m_platformDepth > 0 ? Caller::Platform : Caller::Image; }
  EFI_HANDLE CurrentImage() const;
  void PushImageContext(EFI_HANDLE Image) { m_imageStack.push_back(Image); }
  void PopImageContext() { m_imageStack.pop_back(); }
  void EnterPlatform() { m_platformDepth++; }
  void LeavePlatform() { m_platformDepth--; }
  // Where the attribution stacks stand, so that a jump out of nested calls
  // (an image's Exit, a halt) can put them back.
  struct ContextMark {
    size_t Images;
    int Platform;
  };
  ContextMark Mark() const { return {m_imageStack.size(), m_platformDepth}; }
  void RestoreMark(const ContextMark &Mark) {
    m_imageStack.resize(Mark.Images);
    m_platformDepth = Mark.Platform;
  }

  //
  // Run summary data.
  //
  struct BootRecord {
    std::string What;  // description of what was launched
    EFI_HANDLE Image = nullptr;
  };
  const std::vector<std::string> &Booted() const { return m_booted; }
  void RecordBooted(const std::string &What, std::vector<uint8_t> LoadOptions = {}) {
    m_booted.push_back(What);
    m_bootedLoadOptions = std::move(LoadOptions);
  }
  // The load options the last image that took the machine over was
  // started with.
  const std::vector<uint8_t> &BootedLoadOptions() const { return m_bootedLoadOptions; }
  // Every call of the board's own interfaces and devices, in order, over
  // all boots ("legacy region: copy 36 bytes, alignment 16").
  const std::vector<std::string> &BoardCalls() const { return m_boardCalls; }
  void RecordBoardCall(const std::string &Call) { m_boardCalls.push_back(Call); }
  const std::vector<EFI_RESET_TYPE> &Resets() const { return m_resets; }
  void RecordReset(EFI_RESET_TYPE Type) { m_resets.push_back(Type); }

  // Things a board hangs off the machine for the length of its life
  // (variable stores, scripts) or of the current boot (devices, which are
  // built again at every power-on; destroyed by Restart, newest first).
  template <typename T, typename... Args>
  T &Own(Args &&...A) {
    auto Object = std::make_shared<T>(std::forward<Args>(A)...);
    m_owned.push_back(Object);
    return *Object;
  }
  template <typename T, typename... Args>
  T &OwnForBoot(Args &&...A) {
    auto Object = std::make_shared<T>(std::forward<Args>(A)...);
    m_ownedForBoot.push_back(Object);
    return *Object;
  }

 private:
  void InitTables();
  void PowerOn();
  void PowerOff();
  void CheckRunLimits();

  MachineConfig m_config;
  EFI_SYSTEM_TABLE m_systemTable = {};
  EFI_BOOT_SERVICES m_bootServices = {};
  EFI_RUNTIME_SERVICES m_runtimeServices = {};

  std::unique_ptr<TraceLog> m_trace;
  std::unique_ptr<PoolMemory> m_memory;
  std::unique_ptr<EventSystem> m_events;
  std::unique_ptr<ProtocolDatabase> m_protocols;
  std::unique_ptr<ImageManager> m_images;
  std::unique_ptr<VariableStore> m_variables;
  std::unique_ptr<RuntimeClock> m_rtc;
  std::unique_ptr<Hardware> m_hardware;
  std::unique_ptr<StatusCodes> m_statusCodes;
  std::unique_ptr<HobList> m_hobs;
  std::vector<EFI_CONFIGURATION_TABLE> m_configTable;
  std::vector<std::function<void(Machine &)>> m_powerOnHooks;

  Ticks m_now = 0;
  Ticks m_lastWakeActivity = 0;
  std::vector<WakeSource *> m_wakeSources;
  std::function<void(Ticks)> m_idleHandler;
  Pacer *m_pacer = nullptr;
  Waiter m_waiter;
  // The watchdog's view of the boot thread: calls that let time pass, and
  // how many of them are still running (a wait for a key may be long).
  struct TimeCall;
  std::atomic<uint64_t> m_serviceCalls{0};
  std::atomic<int> m_timeCallDepth{0};
  std::atomic<unsigned> m_watchdogReports{0};
  unsigned m_watchdogFaults = 0;

  struct Guard;
  void WaitWatched(Guard &G, int DepthAtEntry);
  std::vector<std::shared_ptr<Guard>> m_guards;
  int m_guardDepth = 0;
  HaltReason m_haltReason = HaltReason::None;
  std::string m_haltDetail;
  unsigned m_bootCount = 1;

  std::vector<EFI_HANDLE> m_imageStack;
  int m_platformDepth = 0;

  std::vector<std::string> m_booted;
  std::vector<uint8_t> m_bootedLoadOptions;
  std::vector<std::string> m_boardCalls;
  std::vector<EFI_RESET_TYPE> m_resets;
  std::vector<std::shared_ptr<void>> m_owned;
  std::vector<std::shared_ptr<void>> m_ownedForBoot;
};

// The powered-on machine. Calling a UEFI service with none is a fault.
Machine &CurrentMachine();
bool HaveMachine();

// Marks the calls made inside its scope as the platform's own.
class PlatformScope {
 public:
  PlatformScope() : m_machine(CurrentMachine()) { m_machine.EnterPlatform(); }
  ~PlatformScope() { m_machine.LeavePlatform(); }
  PlatformScope(const PlatformScope &) = delete;
  PlatformScope &operator=(const PlatformScope &) = delete;

 private:
  Machine &m_machine;
};

// Marks the calls made inside its scope as made by an image (for example
// when the platform calls a function of an interface the image installed).
class ImageScope {
 public:
  explicit ImageScope(EFI_HANDLE Image);
  ~ImageScope();
  ImageScope(const ImageScope &) = delete;
  ImageScope &operator=(const ImageScope &) = delete;

 private:
  Machine &m_machine;
  int m_savedPlatformDepth;
};

}  // namespace sim
