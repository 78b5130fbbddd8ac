/*
 * Simulates a simple pointer, an absolute pointer and a pointer source, each behind its own
 * protocol interface. Reports are queued with a time and touch a device's state only when a read,
 * or a check of a pointer's wait event, takes those that are due. The two pointers fold the due
 * reports into one state and raise m_changed; the source takes one report per BeginRead and
 * answers queries from it. A PointerFeed passes a report on to its listeners, among them absolute
 * pointers and sources between Install and Uninstall. Devices publish pointers to their members,
 * so they must not move while installed.
 */
#include "sim/devices/Pointer.h"

#include "sim/DevicePathBuilder.h"
#include "sim/InterfaceList.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// The USB controller the pointing devices hang off.
constexpr UINT8 kUsbControllerDevice = 0x14;
constexpr UINT8 kUsbControllerFunction = 0;

std::vector<UINT8> UsbDevicePath(UINT8 Port) {
  return DevicePathBuilder()
      .PciRoot(0)
      .Pci(kUsbControllerDevice, kUsbControllerFunction)
      .Usb(Port, 0)
      .Build();
}

UINT64 Clamp(UINT64 Value, UINT64 Min, UINT64 Max) {
  return Value < Min ? Min : (Value > Max ? Max : Value);
}

// Creates WaitForInput and installs the interface (with its device path)
// on a new handle, as the platform's own driver.
template <typename Device>
EFI_STATUS InstallPointer(Machine &M, const EFI_GUID &Guid, void *Interface,
                          std::vector<UINT8> &DevicePath, EFI_EVENT_NOTIFY WaitNotify,
                          Device *Context, EFI_EVENT *WaitForInput, EFI_HANDLE *Handle) {
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = M.BootServices();
  // The event is written straight into the interface, so it has to exist before the interface is
  // published. An event of this type runs WaitNotify when somebody checks or waits on it, with the
  // device as Context.
  EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, Context, WaitForInput);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InterfaceList Interfaces;
  Interfaces.Add(Guid, Interface);
  if (!DevicePath.empty()) {
    Interfaces.Add(gEfiDevicePathProtocolGuid, DevicePath.data());
  }
  Status = Interfaces.InstallOn(Bs, Handle);
  if (EFI_ERROR(Status)) {
    // Closing the event and clearing both fields lets a later Install start afresh.
    Bs->CloseEvent(*WaitForInput);
    *WaitForInput = nullptr;
    *Handle = nullptr;
  }
  return Status;
}

void UninstallPointer(Machine &M, const EFI_GUID &Guid, void *Interface,
                      std::vector<UINT8> &DevicePath, EFI_EVENT *WaitForInput, EFI_HANDLE *Handle) {
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = M.BootServices();
  InterfaceList Interfaces;
  Interfaces.Add(Guid, Interface);
  if (!DevicePath.empty()) {
    Interfaces.Add(gEfiDevicePathProtocolGuid, DevicePath.data());
  }
  // The interfaces come off the handle before the event is closed, since their users find the
  // event through them.
  Interfaces.UninstallFrom(Bs, *Handle);
  Bs->CloseEvent(*WaitForInput);
  *WaitForInput = nullptr;
  *Handle = nullptr;
}

// Handles and events belong to the boot that made them, so callers leave boot services alone when
// this is false. BootCount is read only after M has proved to be the current machine.
bool SameBootOf(const Machine &M, unsigned InstallBoot) {
  return HaveMachine() && &CurrentMachine() == &M && M.BootCount() == InstallBoot;
}

}  // namespace

// Listeners run in the order they were added. One removed during the walk still gets this report,
// and one added during it waits for the next.
void PointerFeed::Push(const PointerReport &Report) {
  m_last = Report;
  // A listener may stop listening meanwhile: walk a copy.
  std::vector<std::pair<uint64_t, Listener>> Listeners = m_state->Listeners;
  for (const auto &Entry : Listeners) {
    Entry.second(Report);
  }
}

// Stop finds the entry by its id, since positions in the list shift as others leave. The returned
// object refers to the shared list weakly, so it may outlive the feed.
PointerFeed::Listening PointerFeed::Listen(Listener Take) {
  Listening L;
  L.m_state = m_state;
  L.m_id = m_state->NextId++;
  m_state->Listeners.emplace_back(L.m_id, std::move(Take));
  return L;
}

// The old listening is stopped first, or its entry would stay in the list with no object left to
// remove it. Other ends up empty, so its Stop cannot take out the entry that moved here.
PointerFeed::Listening &PointerFeed::Listening::operator=(Listening &&Other) noexcept {
  if (this != &Other) {
    Stop();
    m_state = std::move(Other.m_state);
    m_id = Other.m_id;
    Other.m_state.reset();
    Other.m_id = 0;
  }
  return *this;
}

// Leaves the list alone when the feed is gone. A repeated call is harmless, as the first one drops
// the reference.
void PointerFeed::Listening::Stop() {
  if (std::shared_ptr<State> Feed = m_state.lock()) {
    uint64_t Id = m_id;
    auto &All = Feed->Listeners;
    All.erase(std::remove_if(All.begin(), All.end(), [Id](const auto &Entry) { return Entry.first == Id; }),
              All.end());
  }
  m_state.reset();
  m_id = 0;
}

// The functions of the interface tables: each finds its device from This.
struct PointerServices {
  using Simple = BoundProtocol<EFI_SIMPLE_POINTER_PROTOCOL, SimplePointer>;
  using Absolute = BoundProtocol<EFI_ABSOLUTE_POINTER_PROTOCOL, AbsolutePointer>;

  static EFI_STATUS EFIAPI SimpleReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
    SimplePointer *Self = Simple::From(This, "SimplePointer.Reset");
    return Self ? Self->Reset() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SimpleGetState(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                          EFI_SIMPLE_POINTER_STATE *State) {
    SimplePointer *Self = Simple::From(This, "SimplePointer.GetState");
    return Self ? Self->GetState(State) : EFI_INVALID_PARAMETER;
  }
  // Runs when the wait event is checked. It takes the due reports itself, so a waiting program
  // wakes without having called GetState. m_changed is not cleared here, so later checks signal
  // again until GetState or Reset clears it.
  static VOID EFIAPI SimpleWaitForInput(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<SimplePointer *>(Context);
    Self->TakeDueReports(Self->m_machine.Now());
    if (Self->m_changed) {
      PlatformScope Scope;
      Self->m_machine.BootServices()->SignalEvent(Event);
    }
  }

  static EFI_STATUS EFIAPI AbsoluteReset(EFI_ABSOLUTE_POINTER_PROTOCOL *This, BOOLEAN) {
    AbsolutePointer *Self = Absolute::From(This, "AbsolutePointer.Reset");
    return Self ? Self->Reset() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI AbsoluteGetState(EFI_ABSOLUTE_POINTER_PROTOCOL *This,
                                            EFI_ABSOLUTE_POINTER_STATE *State) {
    AbsolutePointer *Self = Absolute::From(This, "AbsolutePointer.GetState");
    return Self ? Self->GetState(State) : EFI_INVALID_PARAMETER;
  }
  static VOID EFIAPI AbsoluteWaitForInput(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<AbsolutePointer *>(Context);
    Self->TakeDueReports(Self->m_machine.Now());
    if (Self->m_changed) {
      PlatformScope Scope;
      Self->m_machine.BootServices()->SignalEvent(Event);
    }
  }
};

//
// Simple Pointer.
//

SimplePointer::SimplePointer(const SimplePointerConfig &Config)
    : m_machine(CurrentMachine()), m_config(Config) {
  m_protocol.Owner = this;
  m_protocol.Interface.Reset = PointerServices::SimpleReset;
  m_protocol.Interface.GetState = PointerServices::SimpleGetState;
  // Mode points at a member, so callers read the values filled in below through the interface.
  m_protocol.Interface.Mode = &m_mode;
  m_mode.ResolutionX = m_config.ResolutionX;
  m_mode.ResolutionY = m_config.ResolutionY;
  m_mode.ResolutionZ = m_config.ResolutionZ;
  m_mode.LeftButton = m_config.HasLeftButton ? TRUE : FALSE;
  m_mode.RightButton = m_config.HasRightButton ? TRUE : FALSE;
  if (m_config.WithDevicePath) {
    m_devicePath = UsbDevicePath(m_config.UsbPort);
  }
}

SimplePointer::~SimplePointer() { Uninstall(); }

EFI_STATUS SimplePointer::Install() {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = InstallPointer(m_machine, gEfiSimplePointerProtocolGuid, &m_protocol.Interface,
                                     m_devicePath, PointerServices::SimpleWaitForInput, this,
                                     &m_protocol.Interface.WaitForInput, &m_handle);
  if (EFI_ERROR(Status)) {
    m_machine.Trace().Addf("pointer", "simple pointer not installed: %s",
                           StatusToString(Status).c_str());
    return Status;
  }
  // Set only after success, so a failed Install can be repeated and Uninstall has nothing to undo
  // for it.
  m_installed = true;
  m_installBoot = m_machine.BootCount();
  m_machine.AddWakeSource(this);
  return EFI_SUCCESS;
}

void SimplePointer::Uninstall() {
  if (!m_installed) {
    return;
  }
  // Cleared first; the destructor calls Uninstall too, and a second call then returns at once.
  m_installed = false;
  m_machine.RemoveWakeSource(this);
  if (SameBoot()) {
    UninstallPointer(m_machine, gEfiSimplePointerProtocolGuid, &m_protocol.Interface, m_devicePath,
                     &m_protocol.Interface.WaitForInput, &m_handle);
  }
}

bool SimplePointer::SameBoot() const { return SameBootOf(m_machine, m_installBoot); }

// A time already in Report is replaced by the current one. The state stays as it is until
// TakeDueReports takes the report.
void SimplePointer::PushNow(SimplePointerReport Report) {
  Report.Time = m_machine.Now();
  m_reports.Push(Report);
}

// Movement adds up while buttons take the last value. Moves of +3 and +4 before one read give 7; a
// press and a release before one read give a button that is up, yet m_changed is set and the read
// succeeds.
void SimplePointer::TakeDueReports(Ticks Now) {
  SimplePointerReport Report;
  while (m_reports.TakeDue(Now, &Report)) {
    // Axes and buttons the device does not have report nothing.
    INT32 X = m_config.ResolutionX ? Report.MoveX : 0;
    INT32 Y = m_config.ResolutionY ? Report.MoveY : 0;
    INT32 Z = m_config.ResolutionZ ? Report.MoveZ : 0;
    BOOLEAN Left = (m_config.HasLeftButton && Report.Left) ? TRUE : FALSE;
    BOOLEAN Right = (m_config.HasRightButton && Report.Right) ? TRUE : FALSE;
    // A report that moves nothing and holds the same buttons leaves m_changed alone. The
    // comparison uses the masked values, so pressing a button the device lacks does not count as a
    // change.
    if (X == 0 && Y == 0 && Z == 0 && Left == m_state.LeftButton && Right == m_state.RightButton) {
      continue;
    }
    m_state.RelativeMovementX += X;
    m_state.RelativeMovementY += Y;
    m_state.RelativeMovementZ += Z;
    m_state.LeftButton = Left;
    m_state.RightButton = Right;
    m_changed = true;
  }
}

// Drops the movement already folded in. The buttons stay, because TakeDueReports compares the next
// report with them, and the reports still queued stay too.
EFI_STATUS SimplePointer::Reset() {
  m_counters.Reset++;
  m_state.RelativeMovementX = 0;
  m_state.RelativeMovementY = 0;
  m_state.RelativeMovementZ = 0;
  m_changed = false;
  m_machine.Trace().Add("pointer", "SimplePointer.Reset");
  return EFI_SUCCESS;
}

// A read costs one poll of virtual time, like a key read.
EFI_STATUS SimplePointer::GetState(EFI_SIMPLE_POINTER_STATE *State) {
  m_counters.GetState++;
  if (State == nullptr) {
    m_machine.Trace().Fault("SimplePointer.GetState: State is NULL");
    return EFI_INVALID_PARAMETER;
  }
  // Time moves on before the queue is looked at, so a report falling due during this poll is seen
  // by this read.
  m_machine.Poll();
  TakeDueReports(m_machine.Now());
  if (!m_changed) {
    m_counters.NotReady++;
    return EFI_NOT_READY;
  }
  *State = m_state;
  // Movement counts from the last read and starts again at zero; buttons describe what is held and
  // stay.
  m_state.RelativeMovementX = 0;
  m_state.RelativeMovementY = 0;
  m_state.RelativeMovementZ = 0;
  m_changed = false;
  return EFI_SUCCESS;
}

//
// Absolute Pointer.
//

AbsolutePointer::AbsolutePointer(const AbsolutePointerConfig &Config)
    : m_machine(CurrentMachine()), m_config(Config) {
  m_protocol.Owner = this;
  m_protocol.Interface.Reset = PointerServices::AbsoluteReset;
  m_protocol.Interface.GetState = PointerServices::AbsoluteGetState;
  m_protocol.Interface.Mode = &m_mode;
  m_mode.AbsoluteMinX = m_config.MinX;
  m_mode.AbsoluteMinY = m_config.MinY;
  m_mode.AbsoluteMinZ = m_config.MinZ;
  m_mode.AbsoluteMaxX = m_config.MaxX;
  m_mode.AbsoluteMaxY = m_config.MaxY;
  m_mode.AbsoluteMaxZ = m_config.MaxZ;
  m_mode.Attributes = m_config.Attributes;
  // Starting in the minimum corner keeps the position inside the range before a report arrives.
  m_state.CurrentX = m_config.MinX;
  m_state.CurrentY = m_config.MinY;
  m_state.CurrentZ = m_config.MinZ;
  if (m_config.WithDevicePath) {
    m_devicePath = UsbDevicePath(m_config.UsbPort);
  }
}

AbsolutePointer::~AbsolutePointer() { Uninstall(); }

EFI_STATUS AbsolutePointer::Install() {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = InstallPointer(m_machine, gEfiAbsolutePointerProtocolGuid,
                                     &m_protocol.Interface, m_devicePath,
                                     PointerServices::AbsoluteWaitForInput, this,
                                     &m_protocol.Interface.WaitForInput, &m_handle);
  if (EFI_ERROR(Status)) {
    m_machine.Trace().Addf("pointer", "absolute pointer not installed: %s",
                           StatusToString(Status).c_str());
    return Status;
  }
  m_installed = true;
  m_installBoot = m_machine.BootCount();
  m_machine.AddWakeSource(this);
  if (m_config.Feed != nullptr) {
    // The lambda holds this, so the listening must be stopped before the device goes away;
    // Uninstall does that.
    m_feedListening = m_config.Feed->Listen([this](const PointerReport &R) {
      // Left becomes the touch bit and right the alternate bit; the middle button is not passed
      // on. Negative coordinates are raised to 0 before the cast, because -5 as a UINT64 would be
      // a huge value and end up at the maximum.
      UINT32 Buttons = (R.Left ? EFI_ABSP_TouchActive : 0) | (R.Right ? EFI_ABS_AltActive : 0);
      // A wheel notch moves nothing and holds nothing new: the state stays.
      PushNow({0, static_cast<UINT64>(std::max(0, R.X)), static_cast<UINT64>(std::max(0, R.Y)), 0, Buttons});
    });
  }
  return EFI_SUCCESS;
}

void AbsolutePointer::Uninstall() {
  if (!m_installed) {
    return;
  }
  m_installed = false;
  m_feedListening.Stop();
  m_machine.RemoveWakeSource(this);
  if (SameBoot()) {
    UninstallPointer(m_machine, gEfiAbsolutePointerProtocolGuid, &m_protocol.Interface,
                     m_devicePath, &m_protocol.Interface.WaitForInput, &m_handle);
  }
}

bool AbsolutePointer::SameBoot() const { return SameBootOf(m_machine, m_installBoot); }

void AbsolutePointer::PushNow(AbsolutePointerReport Report) {
  Report.Time = m_machine.Now();
  m_reports.Push(Report);
}

// Positions replace one another, so a read sees just the latest. With a range of 0 to 1023, a
// report at X 2000 is stored as 1023, and a later one at 3000 with the same Y, Z and buttons
// changes nothing.
void AbsolutePointer::TakeDueReports(Ticks Now) {
  AbsolutePointerReport Report;
  while (m_reports.TakeDue(Now, &Report)) {
    UINT64 X = Clamp(Report.X, m_config.MinX, m_config.MaxX);
    UINT64 Y = Clamp(Report.Y, m_config.MinY, m_config.MaxY);
    // A MaxZ of 0 means no Z axis and pins Z to MinZ, whatever the report says.
    UINT64 Z = m_config.MaxZ ? Clamp(Report.Z, m_config.MinZ, m_config.MaxZ) : m_config.MinZ;
    if (X == m_state.CurrentX && Y == m_state.CurrentY && Z == m_state.CurrentZ &&
        Report.Buttons == m_state.ActiveButtons) {
      continue;
    }
    m_state.CurrentX = X;
    m_state.CurrentY = Y;
    m_state.CurrentZ = Z;
    m_state.ActiveButtons = Report.Buttons;
    m_changed = true;
  }
}

// There is no movement to drop, unlike in the simple pointer: position and buttons stay, and only
// the pending change is forgotten.
EFI_STATUS AbsolutePointer::Reset() {
  m_counters.Reset++;
  m_changed = false;
  m_machine.Trace().Add("pointer", "AbsolutePointer.Reset");
  return EFI_SUCCESS;
}

// Takes the same steps as SimplePointer::GetState, but keeps the whole state after the copy, as an
// absolute position still holds once it has been read.
EFI_STATUS AbsolutePointer::GetState(EFI_ABSOLUTE_POINTER_STATE *State) {
  m_counters.GetState++;
  if (State == nullptr) {
    m_machine.Trace().Fault("AbsolutePointer.GetState: State is NULL");
    return EFI_INVALID_PARAMETER;
  }
  m_machine.Poll();
  TakeDueReports(m_machine.Now());
  if (!m_changed) {
    m_counters.NotReady++;
    return EFI_NOT_READY;
  }
  *State = m_state;
  m_changed = false;
  return EFI_SUCCESS;
}

//
// The pointer source.
//

struct PointerSourceServices {
  using Bound = BoundProtocol<POINTER_SOURCE_INTERFACE, PointerSource>;

  static EFI_STATUS EFIAPI BeginRead(POINTER_SOURCE_INTERFACE *This, VOID *) {
    PointerSource *Self = Bound::From(This, "PointerSource.BeginRead");
    return Self ? Self->BeginRead() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetRange(POINTER_SOURCE_INTERFACE *This, INT32 Left, INT32 Top, INT32 Right,
                                    INT32 Bottom) {
    PointerSource *Self = Bound::From(This, "PointerSource.SetRange");
    return Self ? Self->SetRange(Left, Top, Right, Bottom) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetPosition(POINTER_SOURCE_INTERFACE *This, INT32 *X, INT32 *Y, UINT32 *Buttons) {
    PointerSource *Self = Bound::From(This, "PointerSource.GetPosition");
    return Self ? Self->GetPosition(X, Y, Buttons) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Configure(POINTER_SOURCE_INTERFACE *This, UINTN Value) {
    PointerSource *Self = Bound::From(This, "PointerSource.Configure");
    return Self ? Self->Configure(Value) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetStateCode(POINTER_SOURCE_INTERFACE *This, UINT32 *Code) {
    PointerSource *Self = Bound::From(This, "PointerSource.GetStateCode");
    return Self ? Self->GetStateCode(Code) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Stop(POINTER_SOURCE_INTERFACE *This) {
    PointerSource *Self = Bound::From(This, "PointerSource.Stop");
    return Self ? Self->Stop() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(POINTER_SOURCE_INTERFACE *This, UINTN Value) {
    PointerSource *Self = Bound::From(This, "PointerSource.SetMode");
    return Self ? Self->SetMode(Value) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Update(POINTER_SOURCE_INTERFACE *This, VOID *) {
    PointerSource *Self = Bound::From(This, "PointerSource.Update");
    return Self ? Self->Update() : EFI_INVALID_PARAMETER;
  }
};

// Feed may be null; Install then registers no listener.
PointerSource::PointerSource(PointerFeed *Feed, const PointerSourceConfig &Config)
    : m_machine(CurrentMachine()), m_feed(Feed), m_config(Config) {
  m_protocol.Owner = this;
  POINTER_SOURCE_INTERFACE &I = m_protocol.Interface;
  I.BeginRead = PointerSourceServices::BeginRead;
  I.SetRange = PointerSourceServices::SetRange;
  I.GetPosition = PointerSourceServices::GetPosition;
  I.Configure = PointerSourceServices::Configure;
  I.GetStateCode = PointerSourceServices::GetStateCode;
  I.Stop = PointerSourceServices::Stop;
  I.SetMode = PointerSourceServices::SetMode;
  I.Update = PointerSourceServices::Update;
  if (m_config.WithDevicePath) {
    m_devicePath = UsbDevicePath(m_config.UsbPort);
  }
}

PointerSource::~PointerSource() { Uninstall(); }

EFI_STATUS PointerSource::Install() {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  // Builds its interface list here instead of calling InstallPointer, because the source has no
  // wait event to create: a program polls it with BeginRead.
  PlatformScope Scope;
  InterfaceList Interfaces;
  Interfaces.Add(gPointerSourceInterfaceGuid, &m_protocol.Interface);
  if (!m_devicePath.empty()) {
    Interfaces.Add(gEfiDevicePathProtocolGuid, m_devicePath.data());
  }
  EFI_STATUS Status = Interfaces.InstallOn(m_machine.BootServices(), &m_handle);
  if (EFI_ERROR(Status)) {
    m_handle = nullptr;
    m_machine.Trace().Addf("pointer", "pointer source not installed: %s", StatusToString(Status).c_str());
    return Status;
  }
  m_installed = true;
  m_installBoot = m_machine.BootCount();
  if (m_feed != nullptr) {
    m_feedListening = m_feed->Listen([this](const PointerReport &R) { PushNow(R); });
  }
  return EFI_SUCCESS;
}

void PointerSource::Uninstall() {
  if (!m_installed) {
    return;
  }
  m_installed = false;
  m_feedListening.Stop();
  if (SameBoot()) {
    PlatformScope Scope;
    InterfaceList Interfaces;
    Interfaces.Add(gPointerSourceInterfaceGuid, &m_protocol.Interface);
    if (!m_devicePath.empty()) {
      Interfaces.Add(gEfiDevicePathProtocolGuid, m_devicePath.data());
    }
    Interfaces.UninstallFrom(m_machine.BootServices(), m_handle);
  }
  // Cleared even after a reboot, when nothing is uninstalled, so a later Install starts from a
  // null handle.
  m_handle = nullptr;
}

bool PointerSource::SameBoot() const { return SameBootOf(m_machine, m_installBoot); }

void PointerSource::PushNow(PointerReport Report) {
  Report.Time = m_machine.Now();
  m_reports.Push(Report);
}

// Right and bottom are exclusive: a range from 0 to 800 lets X reach 799. std::clamp needs a low
// bound that is not above the high one, which is why SetRange refuses empty ranges.
PointerReport PointerSource::Clamped(PointerReport Report) const {
  Report.X = std::clamp(Report.X, m_left, m_right - 1);
  Report.Y = std::clamp(Report.Y, m_top, m_bottom - 1);
  return Report;
}

// The wheel comes before the buttons: with left held during a notch, this gives the wheel code
// while Buttons still has the left bit.
UINT32 PointerSource::StateCode() const {
  if (m_current.Wheel != 0) {
    return m_current.Wheel > 0 ? POINTER_SOURCE_STATE_WHEEL_UP : POINTER_SOURCE_STATE_WHEEL_DOWN;
  }
  // One code for all the buttons held: the first of left, right, middle.
  if (m_current.Left) {
    return POINTER_SOURCE_STATE_LEFT;
  }
  if (m_current.Right) {
    return POINTER_SOURCE_STATE_RIGHT;
  }
  return m_current.Middle ? POINTER_SOURCE_STATE_MIDDLE : 0;
}

UINT32 PointerSource::Buttons() const {
  return (m_current.Left ? POINTER_SOURCE_BUTTON_LEFT : 0) | (m_current.Right ? POINTER_SOURCE_BUTTON_RIGHT : 0) |
         (m_current.Middle ? POINTER_SOURCE_BUTTON_MIDDLE : 0);
}

// Moves m_current on by at most one report, so a press and its release show up in separate reads.
// GetPosition and GetStateCode then answer from m_current without touching the queue. Finding no
// due report is a success too and leaves m_current as it was.
EFI_STATUS PointerSource::BeginRead() {
  m_counters.BeginRead++;
  Ticks Now = m_machine.Now();
  if (m_off) {
    PointerReport Dropped;
    while (m_reports.TakeDue(Now, &Dropped)) {
    }
    return EFI_SUCCESS;
  }
  PointerReport Next;
  if (!m_reports.TakeDue(Now, &Next)) {
    return EFI_SUCCESS;
  }
  Next = Clamped(Next);
  // Two notches of +1 at the same place take three reads: wheel up, no wheel, wheel up. The middle
  // read is not counted in ReportsTaken. Next is clamped before this test because m_current is
  // clamped too, and only then do their positions compare equal at an edge.
  if (m_current.Wheel != 0 && Next.Wheel == m_current.Wheel && Next.X == m_current.X && Next.Y == m_current.Y) {
    // A second notch the same way would read as no change: the first
    // ends in a read of its own, and the second comes with the next read.
    m_current.Wheel = 0;
    m_reports.PutBack(Next);
    return EFI_SUCCESS;
  }
  m_current = Next;
  m_counters.ReportsTaken++;
  return EFI_SUCCESS;
}

EFI_STATUS PointerSource::SetRange(INT32 Left, INT32 Top, INT32 Right, INT32 Bottom) {
  // Refused before anything is stored, so the old range stays in force. Left 10 with Right 10 is
  // empty, as Right is exclusive.
  if (Right <= Left || Bottom <= Top) {
    m_machine.Trace().Fault("PointerSource.SetRange: empty range (%d, %d)-(%d, %d)", Left, Top, Right, Bottom);
    return EFI_INVALID_PARAMETER;
  }
  m_left = Left;
  m_top = Top;
  m_right = Right;
  m_bottom = Bottom;
  m_rangeSet = true;
  // The current position moves into the new range at once; queued reports are clamped when
  // BeginRead takes them.
  m_current = Clamped(m_current);
  m_machine.Trace().Addf("pointer", "PointerSource.SetRange(%d, %d, %d, %d)", Left, Top, Right, Bottom);
  return EFI_SUCCESS;
}

// Repeated calls give the same answer until BeginRead, SetRange or Stop changes m_current. The
// parameter Buttons hides the method of that name, hence the explicit this.
EFI_STATUS PointerSource::GetPosition(INT32 *X, INT32 *Y, UINT32 *Buttons) {
  m_counters.GetPosition++;
  if (X == nullptr || Y == nullptr || Buttons == nullptr) {
    m_machine.Trace().Fault("PointerSource.GetPosition: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  *X = m_current.X;
  *Y = m_current.Y;
  *Buttons = this->Buttons();
  return EFI_SUCCESS;
}

EFI_STATUS PointerSource::GetStateCode(UINT32 *Code) {
  m_counters.GetStateCode++;
  if (Code == nullptr) {
    m_machine.Trace().Fault("PointerSource.GetStateCode: Code is NULL");
    return EFI_INVALID_PARAMETER;
  }
  *Code = StateCode();
  return EFI_SUCCESS;
}

EFI_STATUS PointerSource::Configure(UINTN Value) {
  m_configuration = Value;
  m_machine.Trace().Addf("pointer", "PointerSource.Configure(%llu)", static_cast<unsigned long long>(Value));
  return EFI_SUCCESS;
}

// Mode 0 switches the source off: reports coming meanwhile are lost, as
// a mouse moved while nobody looks.
EFI_STATUS PointerSource::SetMode(UINTN Value) {
  m_mode = Value;
  // The queue is not touched here: BeginRead does the dropping while m_off is set. A value other
  // than 0 switches the source on.
  m_off = Value == 0;
  m_machine.Trace().Addf("pointer", "PointerSource.SetMode(%llu)", static_cast<unsigned long long>(Value));
  return EFI_SUCCESS;
}

// The reports not yet taken are dropped and the buttons count as up.
EFI_STATUS PointerSource::Stop() {
  // The position, the mode and the feed listener stay, so reports pushed after this queue up again
  // for BeginRead.
  m_reports.Clear();
  m_current.Left = m_current.Right = m_current.Middle = false;
  m_current.Wheel = 0;
  m_machine.Trace().Add("pointer", "PointerSource.Stop");
  return EFI_SUCCESS;
}

// Just counts the call; taking reports is left to BeginRead.
EFI_STATUS PointerSource::Update() {
  m_counters.Update++;
  return EFI_SUCCESS;
}

}  // namespace sim
