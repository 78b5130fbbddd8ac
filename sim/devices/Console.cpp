/*
 * Simulates a UEFI text console: a screen of character cells, a keyboard fed from a key queue, and
 * a Console Control interface. Firmware calls enter through static functions that recover the
 * console object from the interface pointer, count or check the call, and hand it on. Output text
 * ends up in a row-major cell array and in the mode block that firmware can read directly. Keys
 * are announced to registered notify functions first and then popped by one of three readers that
 * share the queue. The interface tables are filled at construction, but installing must come
 * before publishing in the system table.
 */
#include "sim/devices/Console.h"

#include <algorithm>

#include "platform/Protocol/DevicePath.h"
#include "sim/DevicePathBuilder.h"
#include "sim/InterfaceList.h"
#include "sim/devices/KeyNames.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// EFI_LIGHTGRAY is 0x07 and the black background is 0x00, so the screen starts, and is reset to,
// 0x07.
constexpr UINT8 kResetAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;
// Bits 0-3 foreground, 4-6 background; bit 7 has no meaning.
constexpr UINTN kMaxAttribute = 0x7F;

// A registered key matches a typed one when scan code and character are
// equal and, for each of the shift and toggle states the registration
// marks valid, that state too.
bool KeyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Typed) {
  if (Registered.Key.ScanCode != Typed.Key.ScanCode ||
      Registered.Key.UnicodeChar != Typed.Key.UnicodeChar) {
    return false;
  }
  // The whole shift word is compared, not just the bits the registration sets. A key registered
  // with 0x80000008 (left control) does not match one typed with 0x8000000A (left control and left
  // shift). Without the valid bit any shift state matches.
  if ((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) &&
      Registered.KeyState.KeyShiftState != Typed.KeyState.KeyShiftState) {
    return false;
  }
  if ((Registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) &&
      Registered.KeyState.KeyToggleState != Typed.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

// Stricter than KeyMatches: the states count even when their valid bits are clear.
// RegisterKeyNotify uses it to recognise a repeated registration, so two registrations that differ
// only in shift state stay separate, and one typed key may reach both.
bool SameKeyData(const EFI_KEY_DATA &A, const EFI_KEY_DATA &B) {
  return A.Key.ScanCode == B.Key.ScanCode && A.Key.UnicodeChar == B.Key.UnicodeChar &&
         A.KeyState.KeyShiftState == B.KeyState.KeyShiftState &&
         A.KeyState.KeyToggleState == B.KeyState.KeyToggleState;
}

// Every console that exists, for viewers that must not keep a destroyed one.
std::vector<const Console *> &LiveConsoles() {
  // A function-local static is built on the first call, so a console constructed during static
  // initialisation still finds the list ready.
  static std::vector<const Console *> Live;
  return Live;
}

const char *ScreenModeName(EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
  return Mode == EfiConsoleControlScreenText ? "text" : "graphics";
}

}  // namespace

// The functions of the interface tables: each finds its console from This.
struct ConsoleServices {
  using Out = BoundProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Console>;
  using In = BoundProtocol<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, Console>;
  using InEx = BoundProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, Console>;
  using Control = BoundProtocol<EFI_CONSOLE_CONTROL_PROTOCOL, Console>;
  using KeyCode = BoundProtocol<KEY_CODE_INPUT_INTERFACE, Console>;

  // The extended-verification flag has no effect, here and in the input resets. A This pointer for
  // which From finds no console gives EFI_INVALID_PARAMETER, and the call is then not counted on
  // any console.
  static EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
    Console *Self = Out::From(This, "ConOut.Reset");
    return Self ? Self->OutReset() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                        const CHAR16 *String) {
    Console *Self = Out::From(This, "ConOut.OutputString");
    return Self ? Self->OutputString(String) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    Console *Self = Out::From(This, "ConOut.TestString");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The call is counted before its argument is checked, so rejected calls show up in the counter
    // too. The other counted services keep the same order.
    Self->m_outCounters.TestString++;
    if (String == nullptr) {
      Self->m_machine.Trace().Fault("ConOut.TestString: String is NULL");
      return EFI_INVALID_PARAMETER;
    }
    // Every character has a glyph or takes a cell anyway.
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                     UINTN *Columns, UINTN *Rows) {
    Console *Self = Out::From(This, "ConOut.QueryMode");
    return Self ? Self->QueryMode(ModeNumber, Columns, Rows) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
    Console *Self = Out::From(This, "ConOut.SetMode");
    return Self ? Self->SetMode(ModeNumber) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
    Console *Self = Out::From(This, "ConOut.SetAttribute");
    return Self ? Self->SetAttribute(Attribute) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
    Console *Self = Out::From(This, "ConOut.ClearScreen");
    return Self ? Self->ClearScreen() : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                             UINTN Row) {
    Console *Self = Out::From(This, "ConOut.SetCursorPosition");
    return Self ? Self->SetCursorPosition(Column, Row) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
    Console *Self = Out::From(This, "ConOut.EnableCursor");
    return Self ? Self->EnableCursor(Visible) : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
    Console *Self = In::From(This, "ConIn.Reset");
    return Self ? Self->InReset("ConIn") : EFI_INVALID_PARAMETER;
  }
  // A read costs one poll of virtual time, so that a firmware loop waiting
  // for a key lets the clock reach it.
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
    Console *Self = In::From(This, "ConIn.ReadKeyStroke");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_inCounters.ReadKeyStroke++;
    if (Key == nullptr) {
      Self->m_machine.Trace().Fault("ConIn.ReadKeyStroke: Key is NULL");
      return EFI_INVALID_PARAMETER;
    }
    // Polling comes before the read, so a key that becomes due during this poll is returned by
    // this same call and not by the next one.
    Self->m_machine.Poll();
    EFI_STATUS Status = Self->ReadKey(Console::Reader::TextIn, &Self->m_read);
    // The caller's structure is written only on success; after EFI_NOT_READY it still holds what
    // it held before.
    if (!EFI_ERROR(Status)) {
      Key->ScanCode = Self->m_read.Scan;
      Key->UnicodeChar = Self->m_read.Char;
    }
    return Status;
  }
  // Runs as the notify function of an EVT_NOTIFY_WAIT event, that is, when firmware checks or
  // waits on the event. It signals only if this reader could get a key now, and it leaves the key
  // in the queue for the read that follows. Context is the console that Install passed to
  // CreateEvent.
  static VOID EFIAPI WaitForKey(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<Console *>(Context);
    if (Self->KeyWaiting(Console::Reader::TextIn)) {
      PlatformScope Scope;
      Self->m_machine.BootServices()->SignalEvent(Event);
    }
  }

  static EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
    Console *Self = InEx::From(This, "ConInEx.Reset");
    return Self ? Self->InReset("ConInEx") : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                           EFI_KEY_DATA *KeyData) {
    Console *Self = InEx::From(This, "ConInEx.ReadKeyStrokeEx");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_inCounters.ReadKeyStrokeEx++;
    if (KeyData == nullptr) {
      Self->m_machine.Trace().Fault("ConInEx.ReadKeyStrokeEx: KeyData is NULL");
      return EFI_INVALID_PARAMETER;
    }
    Self->m_machine.Poll();
    EFI_STATUS Status = Self->ReadKey(Console::Reader::TextInEx, &Self->m_read);
    if (!EFI_ERROR(Status)) {
      *KeyData = Self->KeyDataOf(Self->m_read);
    }
    return Status;
  }
  static VOID EFIAPI WaitForKeyEx(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<Console *>(Context);
    // Each reader has its own test because partial keys count differently: a lone shift press can
    // satisfy this wait while the plain ConIn wait goes on.
    if (Self->KeyWaiting(Console::Reader::TextInEx)) {
      PlatformScope Scope;
      Self->m_machine.BootServices()->SignalEvent(Event);
    }
  }
  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                    EFI_KEY_TOGGLE_STATE *KeyToggleState) {
    Console *Self = InEx::From(This, "ConInEx.SetState");
    return Self ? Self->SetState(KeyToggleState) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                             EFI_KEY_DATA *KeyData,
                                             EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
    Console *Self = InEx::From(This, "ConInEx.RegisterKeyNotify");
    return Self ? Self->RegisterKeyNotify(KeyData, Function, Handle) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                               VOID *Handle) {
    Console *Self = InEx::From(This, "ConInEx.UnregisterKeyNotify");
    return Self ? Self->UnregisterKeyNotify(Handle) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI KeyCodeReset(KEY_CODE_INPUT_INTERFACE *This, BOOLEAN) {
    Console *Self = KeyCode::From(This, "KeyCodeInput.Reset");
    return Self ? Self->InReset("KeyCodeInput") : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadKeyCode(KEY_CODE_INPUT_INTERFACE *This, KEY_RECORD *Key) {
    Console *Self = KeyCode::From(This, "KeyCodeInput.ReadKey");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_inCounters.ReadKeyCode++;
    if (Key == nullptr) {
      Self->m_machine.Trace().Fault("KeyCodeInput.ReadKey: Key is NULL");
      return EFI_INVALID_PARAMETER;
    }
    Self->m_machine.Poll();
    EFI_STATUS Status = Self->ReadKey(Console::Reader::KeyCode, &Self->m_read);
    if (!EFI_ERROR(Status)) {
      *Key = Self->KeyRecordOf(Self->m_read);
      // The record has already been handed out here; the counter only tells how many of the
      // successful reads were partial.
      if (Self->m_read.IsPartial()) {
        Self->m_inCounters.PartialKeyCodes++;
      }
    }
    return Status;
  }
  static VOID EFIAPI WaitForKeyCode(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<Console *>(Context);
    if (Self->KeyWaiting(Console::Reader::KeyCode)) {
      PlatformScope Scope;
      Self->m_machine.BootServices()->SignalEvent(Event);
    }
  }
  // Key notify functions run from an event at TPL_NOTIFY, as a keyboard
  // driver runs them, so that they wait while firmware holds a higher TPL.
  static VOID EFIAPI DispatchKeyNotifies(EFI_EVENT, VOID *Context) {
    static_cast<Console *>(Context)->DispatchKeyNotifies();
  }

  static EFI_STATUS EFIAPI GetMode(EFI_CONSOLE_CONTROL_PROTOCOL *This,
                                   EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode, BOOLEAN *GopUgaExists,
                                   BOOLEAN *StdInLocked) {
    Console *Self = Control::From(This, "ConsoleControl.GetMode");
    return Self ? Self->GetScreenMode(Mode, GopUgaExists, StdInLocked) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetScreenMode(EFI_CONSOLE_CONTROL_PROTOCOL *This,
                                         EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
    Console *Self = Control::From(This, "ConsoleControl.SetMode");
    return Self ? Self->SetScreenMode(Mode) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI LockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL *This, const CHAR16 *Password) {
    Console *Self = Control::From(This, "ConsoleControl.LockStdIn");
    return Self ? Self->LockStdIn(Password) : EFI_INVALID_PARAMETER;
  }
};

Console::Console(const ConsoleConfig &Config) : m_machine(CurrentMachine()), m_config(Config) {
  // SelectMode indexes the mode list without a check, so there must be at least one entry,
  // whatever the configuration says.
  if (m_config.Modes.empty()) {
    m_config.Modes.push_back(TextMode());
  }
  // An initial mode outside the list falls back to mode 0: with two modes, InitialMode 2 becomes
  // 0, while 1 is kept.
  if (m_config.InitialMode >= m_config.Modes.size()) {
    m_config.InitialMode = 0;
  }

  m_textOut.Owner = this;
  m_textOut.Interface.Reset = ConsoleServices::OutReset;
  m_textOut.Interface.OutputString = ConsoleServices::OutputString;
  m_textOut.Interface.TestString = ConsoleServices::TestString;
  m_textOut.Interface.QueryMode = ConsoleServices::QueryMode;
  m_textOut.Interface.SetMode = ConsoleServices::SetMode;
  m_textOut.Interface.SetAttribute = ConsoleServices::SetAttribute;
  m_textOut.Interface.ClearScreen = ConsoleServices::ClearScreen;
  m_textOut.Interface.SetCursorPosition = ConsoleServices::SetCursorPosition;
  m_textOut.Interface.EnableCursor = ConsoleServices::EnableCursor;
  // Firmware reads the cursor, attribute and mode number straight through this pointer, so changes
  // to m_mode are visible to it at once, without a call.
  m_textOut.Interface.Mode = &m_mode;

  m_textIn.Owner = this;
  m_textIn.Interface.Reset = ConsoleServices::InReset;
  m_textIn.Interface.ReadKeyStroke = ConsoleServices::ReadKeyStroke;

  m_textInEx.Owner = this;
  m_textInEx.Interface.Reset = ConsoleServices::InExReset;
  m_textInEx.Interface.ReadKeyStrokeEx = ConsoleServices::ReadKeyStrokeEx;
  m_textInEx.Interface.SetState = ConsoleServices::SetState;
  m_textInEx.Interface.RegisterKeyNotify = ConsoleServices::RegisterKeyNotify;
  m_textInEx.Interface.UnregisterKeyNotify = ConsoleServices::UnregisterKeyNotify;

  m_keyCode.Owner = this;
  m_keyCode.Interface.Reset = ConsoleServices::KeyCodeReset;
  m_keyCode.Interface.ReadKey = ConsoleServices::ReadKeyCode;

  m_control.Owner = this;
  m_control.Interface.GetMode = ConsoleServices::GetMode;
  m_control.Interface.SetMode = ConsoleServices::SetScreenMode;
  m_control.Interface.LockStdIn = ConsoleServices::LockStdIn;

  // MaxMode is a count, not the highest number: with three modes it is 3 and the valid numbers are
  // 0 to 2.
  m_mode.MaxMode = static_cast<INT32>(m_config.Modes.size());
  m_mode.Attribute = kResetAttribute;
  m_mode.CursorVisible = m_config.CursorVisible ? TRUE : FALSE;
  // The attribute must be set before this call, because blanking the screen copies it into each
  // cell. The blanking also adds to CellsCleared, for example 2000 for an 80 by 25 mode, which is
  // why the counters are cleared afterwards.
  SelectMode(m_config.InitialMode);
  // Counting starts with firmware's calls, not with power-on.
  m_outCounters = TextOutCounters();

  // A queue given in the configuration is not owned: the console keeps only the pointer, so the
  // queue has to outlive it. Otherwise the console makes its own and frees it with itself.
  if (m_config.Keys != nullptr) {
    m_keys = m_config.Keys;
  } else {
    m_ownKeys = std::make_unique<KeyQueue>();
    m_keys = m_ownKeys.get();
  }
  m_toggleState = m_config.ToggleState;
  m_screenMode = m_config.ScreenMode;

  // Install publishes a pointer to these bytes, so the buffer must not be changed or resized while
  // the console is installed. Left empty, it keeps the device path out of the installed
  // interfaces.
  if (m_config.WithDevicePath) {
    m_devicePath = DevicePathBuilder().HardwareVendor(gKovaSimConsoleDeviceGuid).Build();
  }
  LiveConsoles().push_back(this);
}

Console::~Console() {
  // The published interface tables are members of this object, so they have to be taken out of the
  // firmware's handle database before the memory goes away.
  Uninstall();
  auto &Live = LiveConsoles();
  Live.erase(std::remove(Live.begin(), Live.end(), this), Live.end());
}

// Finds the console whose output table is the system table's current ConOut on this machine. The
// ConOut pointer is only compared, never followed, so a ConOut that belongs to something else
// simply gives null.
Console *Console::Published(Machine &M) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = M.SystemTable()->ConOut;
  for (const Console *Con : LiveConsoles()) {
    if (&Con->m_machine == &M && &Con->m_textOut.Interface == ConOut) {
      return const_cast<Console *>(Con);
    }
  }
  return nullptr;
}

// Looks the address up without dereferencing it, so it can be asked about a pointer whose console
// has already been destroyed.
bool Console::IsLive(const Console *Con) {
  const auto &Live = LiveConsoles();
  return Con != nullptr && std::find(Live.begin(), Live.end(), Con) != Live.end();
}

// Creates the events first and then installs the interfaces, so that whoever finds a protocol also
// finds its wait event ready. Each step runs only if the ones before it succeeded, and a failure
// at any point ends in the common cleanup below. A second call while installed changes nothing and
// returns EFI_ALREADY_STARTED.
EFI_STATUS Console::Install() {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, ConsoleServices::WaitForKey,
                                      this, &m_textIn.Interface.WaitForKey);
  if (!EFI_ERROR(Status)) {
    Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, ConsoleServices::WaitForKeyEx, this,
                             &m_textInEx.Interface.WaitForKeyEx);
  }
  if (!EFI_ERROR(Status)) {
    // This one is EVT_NOTIFY_SIGNAL, unlike the wait events: its function is queued when
    // AnnounceArrivals signals it, not when someone waits on it.
    Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConsoleServices::DispatchKeyNotifies,
                             this, &m_keyNotifyEvent);
  }
  if (!EFI_ERROR(Status) && m_config.KeyCodeInput) {
    Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, ConsoleServices::WaitForKeyCode, this,
                             &m_keyCode.Interface.WaitForKey);
  }

  // Uninstall builds the same list again from the same conditions. An interface added here must be
  // added there too, or it stays in the handle database pointing into a destroyed console.
  InterfaceList Interfaces;
  Interfaces.Add(gEfiSimpleTextOutProtocolGuid, &m_textOut.Interface);
  Interfaces.Add(gEfiSimpleTextInProtocolGuid, &m_textIn.Interface);
  Interfaces.Add(gEfiSimpleTextInputExProtocolGuid, &m_textInEx.Interface);
  if (m_config.ConsoleControl == ConsoleControlPlacement::SameHandle) {
    Interfaces.Add(gEfiConsoleControlProtocolGuid, &m_control.Interface);
  }
  if (!m_devicePath.empty()) {
    Interfaces.Add(gEfiDevicePathProtocolGuid, m_devicePath.data());
  }
  if (m_config.KeyCodeInput) {
    Interfaces.Add(gKeyCodeInputInterfaceGuid, &m_keyCode.Interface);
  }
  if (!EFI_ERROR(Status)) {
    Status = Interfaces.InstallOn(Bs, &m_handle);
  }
  if (!EFI_ERROR(Status) && m_config.ConsoleControl == ConsoleControlPlacement::OwnHandle) {
    InterfaceList ControlOnly;
    ControlOnly.Add(gEfiConsoleControlProtocolGuid, &m_control.Interface);
    Status = ControlOnly.InstallOn(Bs, &m_controlHandle);
    // The main handle was installed a moment ago, so a failure on the second handle must take
    // those interfaces back; otherwise a failed Install would leave half a console behind.
    if (EFI_ERROR(Status)) {
      Interfaces.UninstallFrom(Bs, m_handle);
    }
  }

  if (EFI_ERROR(Status)) {
    // Only events that were created are non-null here, wherever the sequence stopped. Clearing
    // each pointer keeps a closed event from being signalled or closed again.
    for (EFI_EVENT *Event : {&m_textIn.Interface.WaitForKey, &m_textInEx.Interface.WaitForKeyEx,
                             &m_keyNotifyEvent, &m_keyCode.Interface.WaitForKey}) {
      if (*Event != nullptr) {
        Bs->CloseEvent(*Event);
        *Event = nullptr;
      }
    }
    m_handle = nullptr;
    m_controlHandle = nullptr;
    m_machine.Trace().Addf("console", "console not installed: %s", StatusToString(Status).c_str());
    return Status;
  }

  m_installed = true;
  // Uninstall compares this boot count with the machine's to tell whether the handles and events
  // made here still exist.
  m_installBoot = m_machine.BootCount();
  m_machine.AddWakeSource(this);
  m_machine.Trace().Addf("console", "console installed on handle %p", m_handle);
  return EFI_SUCCESS;
}

// Does nothing unless installed, so the destructor can call it in any state. The flag is cleared
// first, which makes a repeated call harmless whichever way this one returns.
void Console::Uninstall() {
  if (!m_installed) {
    return;
  }
  m_installed = false;
  m_machine.RemoveWakeSource(this);
  // After a restart the machine has taken this boot's handles and events
  // down already.
  if (!SameBoot()) {
    return;
  }
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  InterfaceList Interfaces;
  Interfaces.Add(gEfiSimpleTextOutProtocolGuid, &m_textOut.Interface);
  Interfaces.Add(gEfiSimpleTextInProtocolGuid, &m_textIn.Interface);
  Interfaces.Add(gEfiSimpleTextInputExProtocolGuid, &m_textInEx.Interface);
  if (m_config.ConsoleControl == ConsoleControlPlacement::SameHandle) {
    Interfaces.Add(gEfiConsoleControlProtocolGuid, &m_control.Interface);
  }
  if (!m_devicePath.empty()) {
    Interfaces.Add(gEfiDevicePathProtocolGuid, m_devicePath.data());
  }
  if (m_config.KeyCodeInput) {
    Interfaces.Add(gKeyCodeInputInterfaceGuid, &m_keyCode.Interface);
  }
  Interfaces.UninstallFrom(Bs, m_handle);
  // Non-null only when Console Control was placed on its own handle; with the other placements the
  // list above has already covered it or there was nothing to remove.
  if (m_controlHandle != nullptr) {
    InterfaceList ControlOnly;
    ControlOnly.Add(gEfiConsoleControlProtocolGuid, &m_control.Interface);
    ControlOnly.UninstallFrom(Bs, m_controlHandle);
  }
  // Events are closed after the interfaces are gone, the reverse of Install, so that no published
  // interface ever carries a closed event.
  Bs->CloseEvent(m_textIn.Interface.WaitForKey);
  Bs->CloseEvent(m_textInEx.Interface.WaitForKeyEx);
  Bs->CloseEvent(m_keyNotifyEvent);
  // Unlike the three events above, this one is created only when the configuration asks for the
  // key-code interface.
  if (m_keyCode.Interface.WaitForKey != nullptr) {
    Bs->CloseEvent(m_keyCode.Interface.WaitForKey);
    m_keyCode.Interface.WaitForKey = nullptr;
  }
  m_textIn.Interface.WaitForKey = nullptr;
  m_textInEx.Interface.WaitForKeyEx = nullptr;
  m_keyNotifyEvent = nullptr;
  m_handle = nullptr;
  m_controlHandle = nullptr;
}

bool Console::SameBoot() const {
  // The order matters: the current machine is asked for only once one is known to exist. The boot
  // counts then separate two boots of the same machine: installed at count 1 and now at 2, the
  // result is false.
  return HaveMachine() && &CurrentMachine() == &m_machine &&
         m_machine.BootCount() == m_installBoot;
}

EFI_STATUS Console::PublishInSystemTable() {
  if (!m_installed) {
    return EFI_NOT_STARTED;
  }
  PlatformScope Scope;
  EFI_SYSTEM_TABLE *St = m_machine.SystemTable();
  St->ConsoleInHandle = m_handle;
  St->ConIn = TextIn();
  St->ConsoleOutHandle = m_handle;
  St->ConOut = TextOut();
  // Standard error is the same console as standard output, so text written to either lands on one
  // screen and in the same counters.
  St->StandardErrorHandle = m_handle;
  St->StdErr = TextOut();
  // The checksum covers the header that contains it, so the field must be zero during the
  // calculation, and the calculation must come after the pointers above are stored. If the service
  // is absent or fails, the field stays 0.
  St->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  if (Bs->CalculateCrc32 != nullptr && !EFI_ERROR(Bs->CalculateCrc32(St, St->Hdr.HeaderSize, &Crc))) {
    St->Hdr.CRC32 = Crc;
  }
  return EFI_SUCCESS;
}

EFI_HANDLE Console::ConsoleControlHandle() const {
  switch (m_config.ConsoleControl) {
    case ConsoleControlPlacement::SameHandle:
      return m_handle;
    case ConsoleControlPlacement::OwnHandle:
      return m_controlHandle;
    case ConsoleControlPlacement::Absent:
      break;
  }
  return nullptr;
}

KEY_CODE_INPUT_INTERFACE *Console::KeyCodeInput() {
  // The table is filled in by the constructor in any case; null tells the caller that the
  // configuration does not publish it. Control follows the same rule.
  return m_config.KeyCodeInput ? &m_keyCode.Interface : nullptr;
}

EFI_CONSOLE_CONTROL_PROTOCOL *Console::Control() {
  return m_config.ConsoleControl == ConsoleControlPlacement::Absent ? nullptr : &m_control.Interface;
}

const EFI_DEVICE_PATH_PROTOCOL *Console::DevicePath() const {
  return m_devicePath.empty() ? nullptr
                              : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(m_devicePath.data());
}

//
// Screen.
//

const ConsoleCell &Console::Cell(UINT32 Column, UINT32 Row) const {
  // Positions off the screen share one default cell, so callers always get a valid reference. On
  // the screen the index is row-major: column 5 of row 2 at 80 columns is cell 165. References to
  // real cells should not be kept across a mode change, which refills the array.
  static const ConsoleCell Outside;
  if (Column >= m_columns || Row >= m_rows) {
    return Outside;
  }
  return m_cells[Row * m_columns + Column];
}

std::string Console::RowText(UINT32 Row) const {
  std::u16string Line;
  for (UINT32 Column = 0; Column < m_columns && Row < m_rows; Column++) {
    CHAR16 Char = m_cells[Row * m_columns + Column].Char;
    // A wide glyph fills two cells, and the second holds only a marker. Skipping it makes the
    // glyph appear once in the text, so the string can be shorter than the number of columns.
    if (Char != kWideGlyphTail) {
      Line.push_back(Char);
    }
  }
  // Trailing spaces are cut whether they were written or are just blank cells, so the two cannot
  // be told apart in the result. A row off the screen gives an empty string.
  while (!Line.empty() && Line.back() == u' ') {
    Line.pop_back();
  }
  return ToUtf8(Line);
}

std::string Console::Text() const {
  std::string Result;
  for (UINT32 Row = 0; Row < m_rows; Row++) {
    Result += RowText(Row);
    // Blank rows keep their line break, so a 25-row screen always gives 25 lines and a line's
    // number is its row.
    Result += '\n';
  }
  return Result;
}

// The stamps and the change count are left alone, so code that compares them to notice screen
// updates is not disturbed.
void Console::ResetCounters() {
  m_outCounters = TextOutCounters();
  m_inCounters = TextInCounters();
}

void Console::SetQueryModeStatus(UINT32 Mode, EFI_STATUS Status) {
  if (Mode < m_config.Modes.size()) {
    // Only an error status has an effect, since QueryMode tests it with EFI_ERROR; setting
    // EFI_SUCCESS makes the mode answer normally again. A mode number outside the list is ignored.
    m_config.Modes[Mode].QueryStatus = Status;
  }
}

void Console::SetSetModeStatus(UINT32 Mode, EFI_STATUS Status) {
  if (Mode < m_config.Modes.size()) {
    m_config.Modes[Mode].SetStatus = Status;
  }
}

void Console::SelectMode(UINT32 ModeNumber) {
  // At least one column and one row, so that the cursor always has a cell to stand on. The caller
  // must have checked ModeNumber against the list.
  m_columns = std::max<UINT32>(1, m_config.Modes[ModeNumber].Columns);
  m_rows = std::max<UINT32>(1, m_config.Modes[ModeNumber].Rows);
  // The array gets its new size before BlankScreen fills it; the fill then gives the cells the
  // current attribute and a fresh stamp, which a default cell lacks.
  m_cells.assign(static_cast<size_t>(m_columns) * m_rows, ConsoleCell());
  m_mode.Mode = static_cast<INT32>(ModeNumber);
  BlankScreen();
  MoveCursor(0, 0);
}

void Console::BlankScreen() {
  ConsoleCell Blank;
  Blank.Attribute = static_cast<UINT8>(m_mode.Attribute);
  // One stamp serves the whole screen because it is cleared in one go. Stamps only grow, so a cell
  // with a higher one was written later. The cursor is not touched; callers that want it at the
  // top left move it themselves.
  Blank.Stamp = ++m_stamp;
  std::fill(m_cells.begin(), m_cells.end(), Blank);
  m_outCounters.CellsCleared += m_cells.size();
  m_changes++;
}

void Console::MoveCursor(UINT32 Column, UINT32 Row) {
  // Only a real move counts as a change. The position is not checked here: callers must pass one
  // that lies on the screen.
  if (m_mode.CursorColumn != static_cast<INT32>(Column) || m_mode.CursorRow != static_cast<INT32>(Row)) {
    m_mode.CursorColumn = static_cast<INT32>(Column);
    m_mode.CursorRow = static_cast<INT32>(Row);
    m_changes++;
  }
}

void Console::ScrollUp() {
  // The target lies before the source, so a forward move is correct although the ranges overlap.
  // On a one-row screen nothing is moved and the only row is blanked below.
  std::move(m_cells.begin() + m_columns, m_cells.end(), m_cells.begin());
  ConsoleCell Blank;
  Blank.Attribute = static_cast<UINT8>(m_mode.Attribute);
  // The row that comes free takes the attribute in force now, not that of the text that was there.
  // It is counted under Scrolls and not under CellsCleared.
  std::fill(m_cells.end() - m_columns, m_cells.end(), Blank);
  // Every cell moved: each is written anew.
  uint64_t Stamp = ++m_stamp;
  for (ConsoleCell &Cell : m_cells) {
    Cell.Stamp = Stamp;
  }
  m_outCounters.Scrolls++;
  m_changes++;
}

// Line feed: the next row in the same column; at the last row the screen
// moves up instead.
void Console::NextLine() {
  UINT32 Row = static_cast<UINT32>(m_mode.CursorRow);
  if (Row + 1 >= m_rows) {
    ScrollUp();
  } else {
    MoveCursor(static_cast<UINT32>(m_mode.CursorColumn), Row + 1);
  }
}

// Writing the last column moves the cursor to the next row at once, so
// writing the bottom-right cell scrolls the screen.
void Console::PutGlyph(CHAR16 Char, UINT32 Width) {
  // On a one-column screen a wide glyph can never fit, and its second half would fall outside the
  // row, so it is written as a single cell.
  if (Width > m_columns) {
    Width = 1;
  }
  // A wide glyph is never split across rows. At 80 columns with the cursor in column 79, 79 + 2 is
  // 81, so it starts on the next row and the last cell keeps its old content.
  if (static_cast<UINT32>(m_mode.CursorColumn) + Width > m_columns) {
    MoveCursor(0, static_cast<UINT32>(m_mode.CursorRow));
    NextLine();
  }
  // Read only now, because the wrap above may have moved the cursor or scrolled the screen.
  UINT32 Column = static_cast<UINT32>(m_mode.CursorColumn);
  UINT32 Row = static_cast<UINT32>(m_mode.CursorRow);
  UINT8 Attribute = static_cast<UINT8>(m_mode.Attribute);
  uint64_t Stamp = ++m_stamp;
  At(Column, Row) = ConsoleCell{Char, Attribute, Stamp};
  if (Width == 2) {
    At(Column + 1, Row) = ConsoleCell{kWideGlyphTail, Attribute, Stamp};
  }
  m_outCounters.CellsWritten += Width;
  m_changes++;
  // A wide glyph in column 78 of 80 gives 78 + 2 = 80 and so fills the row. The column goes to 0
  // first because NextLine keeps whatever column it finds.
  if (Column + Width >= m_columns) {
    MoveCursor(0, Row);
    NextLine();
  } else {
    MoveCursor(Column + Width, Row);
  }
}

EFI_STATUS Console::OutReset() {
  m_outCounters.Reset++;
  // Set before blanking so that the cleared cells take the default colours. The text mode and the
  // cursor's visibility stay as they are.
  m_mode.Attribute = kResetAttribute;
  m_wide = false;
  BlankScreen();
  MoveCursor(0, 0);
  m_machine.Trace().Add("console", "ConOut.Reset");
  return EFI_SUCCESS;
}

EFI_STATUS Console::OutputString(const CHAR16 *String) {
  m_outCounters.OutputString++;
  if (String == nullptr) {
    m_machine.Trace().Fault("ConOut.OutputString: String is NULL");
    return EFI_INVALID_PARAMETER;
  }
  for (const CHAR16 *Char = String; *Char != CHAR_NULL; Char++) {
    // Control characters and the width switches are counted as well, so this can exceed the number
    // of glyphs put on the screen.
    m_outCounters.CharactersOutput++;
    switch (*Char) {
      case CHAR_CARRIAGE_RETURN:
        MoveCursor(0, static_cast<UINT32>(m_mode.CursorRow));
        break;
      case CHAR_LINEFEED:
        NextLine();
        break;
      case CHAR_BACKSPACE:
        // Backspace only moves the cursor and erases nothing. In column 0 it has no effect; it
        // does not go back to the row above.
        if (m_mode.CursorColumn > 0) {
          MoveCursor(static_cast<UINT32>(m_mode.CursorColumn - 1),
                     static_cast<UINT32>(m_mode.CursorRow));
        }
        break;
      case WIDE_CHAR:
        // The width setting outlives the call: later strings stay wide until NARROW_CHAR or a
        // Reset, and neither ClearScreen nor SetMode ends it.
        m_wide = true;
        break;
      case NARROW_CHAR:
        m_wide = false;
        break;
      default:
        // Other control characters have neither a glyph nor a cell.
        if (*Char >= 0x20) {
          PutGlyph(*Char, m_wide ? 2 : 1);
        }
        break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Console::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  m_outCounters.QueryMode++;
  if (Columns == nullptr || Rows == nullptr) {
    m_machine.Trace().Fault("ConOut.QueryMode: Columns or Rows is NULL");
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= m_config.Modes.size()) {
    m_machine.Trace().Fault("ConOut.QueryMode: mode %llu of %zu", ModeNumber, m_config.Modes.size());
    return EFI_UNSUPPORTED;
  }
  const TextMode &Mode = m_config.Modes[ModeNumber];
  // A status set by SetQueryModeStatus makes a listed mode fail. Columns and Rows are written only
  // on success.
  if (EFI_ERROR(Mode.QueryStatus)) {
    return Mode.QueryStatus;
  }
  *Columns = Mode.Columns;
  *Rows = Mode.Rows;
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetMode(UINTN ModeNumber) {
  m_outCounters.SetMode++;
  if (ModeNumber >= m_config.Modes.size()) {
    m_machine.Trace().Fault("ConOut.SetMode: mode %llu of %zu", ModeNumber, m_config.Modes.size());
    return EFI_UNSUPPORTED;
  }
  const TextMode &Mode = m_config.Modes[ModeNumber];
  // A mode set to fail returns before the screen is touched, so the old mode, text and cursor
  // remain.
  if (EFI_ERROR(Mode.SetStatus)) {
    m_machine.Trace().Addf("console", "ConOut.SetMode(%llu) fails: %s", ModeNumber,
                           StatusToString(Mode.SetStatus).c_str());
    return Mode.SetStatus;
  }
  // Selecting the mode already in use still clears the screen and homes the cursor. The cast loses
  // nothing, as the number is below the size of the list.
  SelectMode(static_cast<UINT32>(ModeNumber));
  m_machine.Trace().Addf("console", "ConOut.SetMode(%llu): %ux%u", ModeNumber, m_columns, m_rows);
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetAttribute(UINTN Attribute) {
  m_outCounters.SetAttribute++;
  // 0x1F, white on blue, is accepted and 0x80 is refused. The new attribute applies to cells
  // written or cleared from now on; those on the screen keep theirs.
  if (Attribute > kMaxAttribute) {
    m_machine.Trace().Fault("ConOut.SetAttribute: 0x%llX is not an attribute", Attribute);
    return EFI_UNSUPPORTED;
  }
  m_mode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS Console::ClearScreen() {
  m_outCounters.ClearScreen++;
  BlankScreen();
  MoveCursor(0, 0);
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetCursorPosition(UINTN Column, UINTN Row) {
  m_outCounters.SetCursorPosition++;
  // Compared in full width before the casts below, so a huge value is refused and not cut down to
  // a small one that would pass.
  if (Column >= m_columns || Row >= m_rows) {
    m_machine.Trace().Fault("ConOut.SetCursorPosition: (%llu, %llu) is outside %ux%u", Column, Row,
                            m_columns, m_rows);
    return EFI_UNSUPPORTED;
  }
  MoveCursor(static_cast<UINT32>(Column), static_cast<UINT32>(Row));
  return EFI_SUCCESS;
}

EFI_STATUS Console::EnableCursor(BOOLEAN Visible) {
  m_outCounters.EnableCursor++;
  // Only hiding can be refused, on consoles configured with a cursor that cannot hide; showing
  // always succeeds.
  if (!Visible && !m_config.CursorCanHide) {
    return EFI_UNSUPPORTED;
  }
  // Any non-zero value becomes TRUE, so passing 2 while the cursor is visible is not taken for a
  // change.
  BOOLEAN New = Visible ? TRUE : FALSE;
  if (m_mode.CursorVisible != New) {
    m_mode.CursorVisible = New;
    m_changes++;
  }
  return EFI_SUCCESS;
}

//
// Keyboard.
//

void Console::PushKey(const KeyPress &Key) { m_keys->Push(Key); }

void Console::PushKeyNow(KeyPress Key) {
  // Makes the key due at once by overwriting the time it came with. Notify functions do not run
  // from here; they hear of it at the next AnnounceArrivals, from a read or from OnTime.
  Key.Time = m_machine.Now();
  m_keys->Push(Key);
}

size_t Console::KeyNotifyCount() const {
  // Unregistered entries stay in the list, so its size would be too high.
  return static_cast<size_t>(std::count_if(m_keyNotifies.begin(), m_keyNotifies.end(),
                                           [](const auto &Notify) { return Notify->Active; }));
}

EFI_STATUS Console::InReset(const char *Which) {
  m_inCounters.Reset++;
  // All three input interfaces share this queue, so a reset through one also drops keys that the
  // others had not read yet. Which only names the interface in the trace.
  size_t Dropped = m_keys->FlushAvailable(m_machine.Now());
  m_machine.Trace().Addf("console", "%s.Reset: %zu keys dropped", Which, Dropped);
  return EFI_SUCCESS;
}

// Partial keys (a shift or toggle change alone) reach Input Ex readers
// only while key states are exposed; the key-code reader gets them all.
bool Console::Returnable(const KeyPress &Key, Reader From) const {
  if (!Key.IsPartial() || From == Console::Reader::KeyCode) {
    return true;
  }
  // The exposed bit may come from the key itself or from the state last given to SetState. After
  // SetState(0xC0) a lone shift press is returned to Input Ex readers; after SetState(0x80) it is
  // so only if the key carries the bit itself. ConIn never gets partial keys.
  return From == Reader::TextInEx && ((Key.Toggle | m_toggleState) & EFI_KEY_STATE_EXPOSED) != 0;
}

bool Console::KeyWaiting(Reader From) const {
  if (m_locked) {
    return false;
  }
  // Uses the same test as ReadKey, so a signalled wait is followed by a read that succeeds. A
  // partial key at the front does not hide an ordinary one behind it.
  return m_keys->FindAvailable(m_machine.Now(),
                               [this, From](const KeyPress &Key) { return Returnable(Key, From); }) !=
         nullptr;
}

EFI_KEY_DATA Console::KeyDataOf(const KeyPress &Key) const {
  EFI_KEY_DATA Data = {};
  Data.Key.ScanCode = Key.Scan;
  Data.Key.UnicodeChar = Key.Char;
  Data.KeyState.KeyShiftState = Key.Shift;
  // The key's own toggle state wins if it is marked valid; otherwise the console's is reported.
  // With a key toggle of 0 and a console state of 0x84 the caller sees 0x84, valid with caps lock
  // on.
  Data.KeyState.KeyToggleState = (Key.Toggle & EFI_TOGGLE_STATE_VALID) ? Key.Toggle : m_toggleState;
  return Data;
}

// The key-code reader's record: the key data, with the toggle bit that
// marks a partial record. The simulated keyboard reports no key codes.
KEY_RECORD Console::KeyRecordOf(const KeyPress &Key) const {
  EFI_KEY_DATA Data = KeyDataOf(Key);
  KEY_RECORD Record = {};
  Record.ScanCode = Data.Key.ScanCode;
  Record.UnicodeChar = Data.Key.UnicodeChar;
  Record.ShiftState = Data.KeyState.KeyShiftState;
  Record.ToggleState = Data.KeyState.KeyToggleState;
  if (Key.IsPartial()) {
    Record.ToggleState |= KEY_TOGGLE_STATE_EXPOSED;
  }
  return Record;
}

EFI_STATUS Console::ReadKey(Reader From, KeyPress *Key) {
  // Notify functions are told of a key before a reader can take it out of the queue. This happens
  // even if the read then returns nothing.
  AnnounceArrivals(m_machine.Now());
  if (!m_locked) {
    while (m_keys->PopAvailable(m_machine.Now(), Key)) {
      // A key this reader may not see has already been popped and is lost to the other readers
      // too: a ConIn read throws away a lone shift press that the key-code reader would have
      // returned.
      if (Returnable(*Key, From)) {
        m_inCounters.KeysRead++;
        LogKeyRead(*Key, From);
        return EFI_SUCCESS;
      }
    }
  }
  // A locked console answers just as an empty queue does. Its keys are not popped, so they can
  // still be read after unlocking.
  m_inCounters.NotReady++;
  return EFI_NOT_READY;
}

void Console::LogKeyRead(const KeyPress &Key, Reader From) const {
  // Indexed by the numeric value of Reader, so the names must stay in the order of its
  // enumerators.
  static const char *const kNames[] = {"ConIn", "ConInEx", "KeyCodeInput"};
  m_machine.Trace().Addf("console", "%s read %s", kNames[static_cast<int>(From)], KeyName(Key).c_str());
}

EFI_STATUS Console::SetState(const EFI_KEY_TOGGLE_STATE *State) {
  m_inCounters.SetState++;
  if (State == nullptr) {
    m_machine.Trace().Fault("ConInEx.SetState: KeyToggleState is NULL");
    return EFI_INVALID_PARAMETER;
  }
  // A state without the valid bit is refused and the old one kept: 0x04 fails, 0x84 turns caps
  // lock on.
  if (!(*State & EFI_TOGGLE_STATE_VALID)) {
    return EFI_UNSUPPORTED;
  }
  // The whole byte is kept. KeyDataOf reports it for keys without a state of their own, and
  // Returnable takes the exposed bit from it.
  m_toggleState = *State;
  m_machine.Trace().Addf("console", "ConInEx.SetState(0x%02X)", *State);
  return EFI_SUCCESS;
}

EFI_STATUS Console::RegisterKeyNotify(const EFI_KEY_DATA *Key, EFI_KEY_NOTIFY_FUNCTION Function,
                                      VOID **Handle) {
  m_inCounters.RegisterKeyNotify++;
  if (Key == nullptr || Function == nullptr || Handle == nullptr) {
    m_machine.Trace().Fault("ConInEx.RegisterKeyNotify: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &Notify : m_keyNotifies) {
    // Registering the same key and function again returns the existing handle and adds no entry,
    // so the function is called once per key and a single unregister ends it. Inactive entries are
    // passed over and get no second life.
    if (Notify->Active && Notify->Function == Function && SameKeyData(Notify->Key, *Key)) {
      *Handle = Notify.get();
      return EFI_SUCCESS;
    }
  }
  // Each entry is allocated on its own because its address is the handle: it must not move when
  // the list grows.
  auto Notify = std::make_unique<KeyNotify>();
  Notify->Key = *Key;
  Notify->Function = Function;
  // Remembered so that DispatchKeyNotifies can later run the function under the image that
  // registered it.
  Notify->Image = m_machine.CurrentImage();
  *Handle = Notify.get();
  m_keyNotifies.push_back(std::move(Notify));
  m_machine.Trace().Addf("console", "ConInEx.RegisterKeyNotify(scan 0x%02X char 0x%04X)",
                         Key->Key.ScanCode, Key->Key.UnicodeChar);
  return EFI_SUCCESS;
}

EFI_STATUS Console::UnregisterKeyNotify(VOID *Handle) {
  m_inCounters.UnregisterKeyNotify++;
  for (const auto &Notify : m_keyNotifies) {
    // Entries stay (inactive) so that a dispatch in progress keeps its place.
    if (Notify->Active && Notify.get() == Handle) {
      // The handle was only compared with known entries, never followed, so a foreign pointer ends
      // in EFI_INVALID_PARAMETER, and so does unregistering the same handle twice.
      Notify->Active = false;
      Notify->Function = nullptr;
      m_machine.Trace().Add("console", "ConInEx.UnregisterKeyNotify");
      return EFI_SUCCESS;
    }
  }
  m_machine.Trace().Fault("ConInEx.UnregisterKeyNotify: %p is not a notify handle", Handle);
  return EFI_INVALID_PARAMETER;
}

Ticks Console::NextWakeTime() const { return m_keys->NextArrivalTime(); }

void Console::OnTime(Ticks Now) { AnnounceArrivals(Now); }

// Every key due by Now is announced before this returns, even one that a
// notify function run from here makes due, so the console's next wake
// time always moves past Now.
void Console::AnnounceArrivals(Ticks Now) {
  // The inner loop takes all arrivals due now; the outer one looks again, because a notify
  // function run below may have queued another key that is already due.
  while (m_keys->NextArrivalTime() <= Now) {
    bool Queued = false;
    while (m_keys->TakeArrival(Now, &m_arriving)) {
      // A locked console hands keys to no one.
      if (!m_locked && KeyNotifyCount() > 0) {
        m_arrivals.push_back(m_arriving);
        Queued = true;
      }
    }
    // With nobody to tell, the arrivals are simply dropped from announcement, and the loop
    // condition decides whether more are due.
    if (!Queued) {
      continue;
    }
    // Before Install there is no event, so the functions are called directly. With the event they
    // run at once or later, depending on the current TPL, and m_arrivals holds the keys until
    // then.
    if (m_keyNotifyEvent != nullptr) {
      PlatformScope Scope;
      m_machine.BootServices()->SignalEvent(m_keyNotifyEvent);
    } else {
      DispatchKeyNotifies();
    }
  }
}

void Console::DispatchKeyNotifies() {
  while (!m_arrivals.empty()) {
    // The toggle state is filled in here, at dispatch and not at arrival, so a SetState made in
    // between shows up in what the function receives.
    EFI_KEY_DATA Typed = KeyDataOf(m_arrivals.front());
    // Removed before any function runs, so a dispatch started from inside one goes on with the
    // next key and does not deliver this one again.
    m_arrivals.pop_front();
    // An index, with the size read each time round, because a notify function may register another
    // and make the vector reallocate. An entry added that way is also tried against the key in
    // hand.
    for (size_t Index = 0; Index < m_keyNotifies.size(); Index++) {
      KeyNotify *Notify = m_keyNotifies[Index].get();
      if (!Notify->Active || !KeyMatches(Notify->Key, Typed)) {
        continue;
      }
      // Each function gets its own copy to change.
      m_notifyData = Typed;
      m_inCounters.KeyNotifyCalls++;
      ImageScope Scope(Notify->Image);
      Notify->Function(&m_notifyData);
    }
  }
}

//
// Console Control.
//

EFI_STATUS Console::GetScreenMode(EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode, BOOLEAN *GopUgaExists,
                                  BOOLEAN *StdInLocked) {
  // Only Mode is required; the two flags are filled in if the caller passes somewhere to put them.
  if (Mode == nullptr) {
    m_machine.Trace().Fault("ConsoleControl.GetMode: Mode is NULL");
    return EFI_INVALID_PARAMETER;
  }
  *Mode = m_screenMode;
  if (GopUgaExists != nullptr) {
    *GopUgaExists = m_config.GraphicsPresent ? TRUE : FALSE;
  }
  if (StdInLocked != nullptr) {
    *StdInLocked = m_locked ? TRUE : FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetScreenMode(EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
  if (Mode != EfiConsoleControlScreenText && Mode != EfiConsoleControlScreenGraphics) {
    m_machine.Trace().Fault("ConsoleControl.SetMode: %d is not a screen mode", static_cast<int>(Mode));
    return EFI_INVALID_PARAMETER;
  }
  // The mode is only recorded. Screen cells and cursor are left alone, and text output goes on
  // working in graphics mode.
  m_screenMode = Mode;
  m_machine.Trace().Addf("console", "ConsoleControl.SetMode(%s)", ScreenModeName(Mode));
  return EFI_SUCCESS;
}

EFI_STATUS Console::LockStdIn(const CHAR16 *Password) {
  // A null password counts as an empty one: a console locked with null is unlocked by null and
  // refuses any longer password.
  std::u16string Given = Password != nullptr ? ToU16(Password) : std::u16string();
  // The same call locks and unlocks. The first one stores the password and makes all three readers
  // come up empty; a later one with an equal password opens the console again. A wrong one changes
  // nothing, and there is no limit on attempts.
  if (!m_locked) {
    m_locked = true;
    m_password = Given;
    m_machine.Trace().Add("console", "ConsoleControl.LockStdIn: locked");
    return EFI_SUCCESS;
  }
  if (Given != m_password) {
    m_machine.Trace().Add("console", "ConsoleControl.LockStdIn: wrong password, still locked");
    return EFI_ACCESS_DENIED;
  }
  m_locked = false;
  // The old password is forgotten, so the next call locks with whatever it is given.
  m_password.clear();
  m_machine.Trace().Add("console", "ConsoleControl.LockStdIn: unlocked");
  return EFI_SUCCESS;
}

}  // namespace sim
