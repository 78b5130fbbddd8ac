// The platform's pointing devices: a mouse (Simple Pointer) and a touch
// screen or tablet (Absolute Pointer), each on its own handle and fed by
// reports at virtual times, and the platform's pointer source, which the
// graphical setup reads, over a queue of screen-pixel reports.
//
// Use:
//   sim::SimplePointer &Mouse = Machine.OwnForBoot<sim::SimplePointer>();
//   Mouse.Install();
//   Mouse.PushNow({0, 10, -4, 0, true, false});  // moved, left button down
//
//   sim::PointerFeed Feed;                      // outlives boots
//   sim::PointerSource &Source = Machine.OwnForBoot<sim::PointerSource>(&Feed);
//   Source.Install();
//   Feed.Push(sim::PointerReport{0, 100, 200});  // reaches every listener
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/PointerSource.h"
#include "platform/Protocol/SimplePointer.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

// Reports in time order; a report takes effect once the clock reaches it.
template <typename Report>
class TimedReports {
 public:
  // Reports of the same time stay in the order pushed.
  void Push(const Report &R) {
    auto Later = std::upper_bound(m_reports.begin(), m_reports.end(), R.Time,
                                  [](Ticks Time, const Report &E) { return Time < E.Time; });
    m_reports.insert(Later, R);
  }
  Ticks NextTime() const { return m_reports.empty() ? UINT64_MAX : m_reports.front().Time; }
  bool TakeDue(Ticks Now, Report *R) {
    if (m_reports.empty() || m_reports.front().Time > Now) {
      return false;
    }
    *R = m_reports.front();
    m_reports.pop_front();
    return true;
  }
  // Returns a report just taken to the front.
  void PutBack(const Report &R) { m_reports.push_front(R); }
  size_t Size() const { return m_reports.size(); }
  void Clear() { m_reports.clear(); }

 private:
  std::deque<Report> m_reports;
};

// One report of the platform's mouse in screen pixels: where it is, the
// buttons held, and a wheel turn (one report per notch).
struct PointerReport {
  Ticks Time = 0;
  INT32 X = 0;
  INT32 Y = 0;
  bool Left = false;
  bool Right = false;
  bool Middle = false;
  int Wheel = 0;  // 1 a notch up, -1 down
};

// The mouse as its reports come (the script's pointer steps, a window):
// each report goes, typed now, to every device listening at the time.
// One feed serves every boot; devices listen while installed.
class PointerFeed {
  struct State;

 public:
  using Listener = std::function<void(const PointerReport &)>;

  // A device's listening: it ends when stopped or destroyed, also after
  // the feed is gone (the machine's devices outlive the board's feed).
  class Listening {
   public:
    Listening() = default;
    Listening(Listening &&Other) noexcept { *this = std::move(Other); }
    Listening &operator=(Listening &&Other) noexcept;
    ~Listening() { Stop(); }
    void Stop();

   private:
    friend class PointerFeed;
    std::weak_ptr<State> m_state;
    uint64_t m_id = 0;
  };

  void Push(const PointerReport &Report);
  Listening Listen(Listener Take);
  // The last report pushed: where the mouse is and what it holds.
  const PointerReport &Last() const { return m_last; }

 private:
  struct State {
    std::vector<std::pair<uint64_t, Listener>> Listeners;
    uint64_t NextId = 1;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  PointerReport m_last;
};

struct PointerCounters {
  uint64_t Reset = 0;
  uint64_t GetState = 0;
  uint64_t NotReady = 0;
};

//
// Simple Pointer.
//

struct SimplePointerReport {
  Ticks Time = 0;
  INT32 MoveX = 0;
  INT32 MoveY = 0;
  INT32 MoveZ = 0;
  bool Left = false;
  bool Right = false;
};

struct SimplePointerConfig {
  // Counts per millimetre on each axis; 0: the axis does not exist.
  UINT64 ResolutionX = 1;
  UINT64 ResolutionY = 1;
  UINT64 ResolutionZ = 1;
  bool HasLeftButton = true;
  bool HasRightButton = true;
  // PciRoot(0)/Pci(0x14,0)/USB(UsbPort,0)
  bool WithDevicePath = true;
  UINT8 UsbPort = 1;
};

class SimplePointer : public WakeSource {
 public:
  explicit SimplePointer(const SimplePointerConfig &Config = SimplePointerConfig());
  ~SimplePointer() override;
  SimplePointer(const SimplePointer &) = delete;
  SimplePointer &operator=(const SimplePointer &) = delete;

  EFI_STATUS Install();
  void Uninstall();
  EFI_HANDLE Handle() const { return m_handle; }
  EFI_SIMPLE_POINTER_PROTOCOL *Protocol() { return &m_protocol.Interface; }

  // Takes effect at Report.Time.
  void Push(const SimplePointerReport &Report) { m_reports.Push(Report); }
  // Takes effect now, whatever Report.Time says.
  void PushNow(SimplePointerReport Report);
  size_t PendingReports() const { return m_reports.Size(); }
  const PointerCounters &Counters() const { return m_counters; }

  Ticks NextWakeTime() const override { return m_reports.NextTime(); }
  void OnTime(Ticks Now) override { TakeDueReports(Now); }

 private:
  friend struct PointerServices;

  EFI_STATUS Reset();
  EFI_STATUS GetState(EFI_SIMPLE_POINTER_STATE *State);
  void TakeDueReports(Ticks Now);
  bool SameBoot() const;

  Machine &m_machine;
  SimplePointerConfig m_config;
  bool m_installed = false;
  unsigned m_installBoot = 0;
  EFI_HANDLE m_handle = nullptr;
  std::vector<UINT8> m_devicePath;
  BoundProtocol<EFI_SIMPLE_POINTER_PROTOCOL, SimplePointer> m_protocol;
  EFI_SIMPLE_POINTER_MODE m_mode = {};
  TimedReports<SimplePointerReport> m_reports;
  // Movement summed and buttons as last reported since the last GetState.
  EFI_SIMPLE_POINTER_STATE m_state = {};
  bool m_changed = false;
  PointerCounters m_counters;
};

//
// Absolute Pointer.
//

struct AbsolutePointerReport {
  Ticks Time = 0;
  UINT64 X = 0;
  UINT64 Y = 0;
  UINT64 Z = 0;
  UINT32 Buttons = 0;  // EFI_ABSP_TouchActive, EFI_ABS_AltActive
};

struct AbsolutePointerConfig {
  UINT64 MinX = 0;
  UINT64 MinY = 0;
  UINT64 MinZ = 0;
  UINT64 MaxX = 0x7FFF;
  UINT64 MaxY = 0x7FFF;
  UINT64 MaxZ = 0;  // 0: no Z axis
  // EFI_ABSP_SupportsAltActive (1), EFI_ABSP_SupportsPressureAsZ (2).
  UINT32 Attributes = 0;
  // PciRoot(0)/Pci(0x14,0)/USB(UsbPort,0)
  bool WithDevicePath = true;
  UINT8 UsbPort = 2;
  // Takes the feed's reports while installed (left: touch, right: alt).
  PointerFeed *Feed = nullptr;
};

class AbsolutePointer : public WakeSource {
 public:
  explicit AbsolutePointer(const AbsolutePointerConfig &Config = AbsolutePointerConfig());
  ~AbsolutePointer() override;
  AbsolutePointer(const AbsolutePointer &) = delete;
  AbsolutePointer &operator=(const AbsolutePointer &) = delete;

  EFI_STATUS Install();
  void Uninstall();
  EFI_HANDLE Handle() const { return m_handle; }
  EFI_ABSOLUTE_POINTER_PROTOCOL *Protocol() { return &m_protocol.Interface; }

  // Positions outside the device's range are clamped into it.
  void Push(const AbsolutePointerReport &Report) { m_reports.Push(Report); }
  void PushNow(AbsolutePointerReport Report);
  size_t PendingReports() const { return m_reports.Size(); }
  const PointerCounters &Counters() const { return m_counters; }

  Ticks NextWakeTime() const override { return m_reports.NextTime(); }
  void OnTime(Ticks Now) override { TakeDueReports(Now); }

 private:
  friend struct PointerServices;

  EFI_STATUS Reset();
  EFI_STATUS GetState(EFI_ABSOLUTE_POINTER_STATE *State);
  void TakeDueReports(Ticks Now);
  bool SameBoot() const;

  Machine &m_machine;
  AbsolutePointerConfig m_config;
  bool m_installed = false;
  unsigned m_installBoot = 0;
  EFI_HANDLE m_handle = nullptr;
  std::vector<UINT8> m_devicePath;
  BoundProtocol<EFI_ABSOLUTE_POINTER_PROTOCOL, AbsolutePointer> m_protocol;
  EFI_ABSOLUTE_POINTER_MODE m_mode = {};
  TimedReports<AbsolutePointerReport> m_reports;
  EFI_ABSOLUTE_POINTER_STATE m_state = {};
  bool m_changed = false;
  PointerCounters m_counters;
  PointerFeed::Listening m_feedListening;
};

//
// The pointer source.
//

struct PointerSourceCounters {
  uint64_t BeginRead = 0;
  uint64_t GetPosition = 0;
  uint64_t GetStateCode = 0;
  uint64_t Update = 0;
  uint64_t ReportsTaken = 0;
};

struct PointerSourceConfig {
  // PciRoot(0)/Pci(0x14,0)/USB(UsbPort,0); the sample board's USB stick
  // sits on port 3.
  bool WithDevicePath = true;
  UINT8 UsbPort = 4;
};

// Each read (BeginRead) takes the next report due, so a press and the
// release after it are two reads however close they came. Without a report
// the state stays as it is: the reader sees no change.
class PointerSource {
 public:
  explicit PointerSource(PointerFeed *Feed = nullptr, const PointerSourceConfig &Config = PointerSourceConfig());
  ~PointerSource();
  PointerSource(const PointerSource &) = delete;
  PointerSource &operator=(const PointerSource &) = delete;

  EFI_STATUS Install();
  void Uninstall();
  EFI_HANDLE Handle() const { return m_handle; }
  POINTER_SOURCE_INTERFACE *Interface() { return &m_protocol.Interface; }

  // Takes effect at Report.Time.
  void Push(const PointerReport &Report) { m_reports.Push(Report); }
  void PushNow(PointerReport Report);
  size_t PendingReports() const { return m_reports.Size(); }
  const PointerSourceCounters &Counters() const { return m_counters; }

  // The report taken last, as the position and state code show it.
  const PointerReport &Current() const { return m_current; }
  UINT32 StateCode() const;
  UINT32 Buttons() const;
  // The values firmware set (0 before it set any).
  UINTN Configuration() const { return m_configuration; }
  UINTN Mode() const { return m_mode; }
  bool RangeSet() const { return m_rangeSet; }

 private:
  friend struct PointerSourceServices;

  EFI_STATUS BeginRead();
  EFI_STATUS SetRange(INT32 Left, INT32 Top, INT32 Right, INT32 Bottom);
  EFI_STATUS GetPosition(INT32 *X, INT32 *Y, UINT32 *Buttons);
  EFI_STATUS GetStateCode(UINT32 *Code);
  EFI_STATUS Configure(UINTN Value);
  EFI_STATUS SetMode(UINTN Value);
  EFI_STATUS Stop();
  EFI_STATUS Update();
  PointerReport Clamped(PointerReport Report) const;
  bool SameBoot() const;

  Machine &m_machine;
  PointerFeed *m_feed;
  PointerSourceConfig m_config;
  bool m_installed = false;
  unsigned m_installBoot = 0;
  EFI_HANDLE m_handle = nullptr;
  std::vector<UINT8> m_devicePath;
  BoundProtocol<POINTER_SOURCE_INTERFACE, PointerSource> m_protocol;
  TimedReports<PointerReport> m_reports;
  PointerReport m_current;
  INT32 m_left = 0;
  INT32 m_top = 0;
  INT32 m_right = INT32_MAX;
  INT32 m_bottom = INT32_MAX;
  bool m_rangeSet = false;
  UINTN m_configuration = 0;
  UINTN m_mode = 0;
  bool m_off = false;
  PointerFeed::Listening m_feedListening;
  PointerSourceCounters m_counters;
};

}  // namespace sim
