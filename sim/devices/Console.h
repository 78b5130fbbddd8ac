// The platform's console: one handle carrying Simple Text Output, Simple
// Text Input and Simple Text Input Ex, as a console splitter presents the
// screen and the keyboard to firmware, with an optional Console Control
// interface, the platform's key-code input interface and a device path.
//
// Use:
//   sim::Console &Con = Machine.OwnForBoot<sim::Console>(Config);
//   Con.Install();                 // through the boot services
//   Con.PublishInSystemTable();    // ConIn, ConOut and StdErr
//   Con.PushKeyNow(*sim::KeyFromName("F2"));
//   ... firmware runs ...
//   Con.Text(), Con.Cell(Col, Row), Con.Counters()
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Protocol/ConsoleControl.h"
#include "platform/Protocol/KeyCodeInput.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/SimpleTextInEx.h"
#include "platform/Protocol/SimpleTextOut.h"
#include "sim/BoundProtocol.h"
#include "sim/devices/KeyQueue.h"
#include "sim/Machine.h"

namespace sim {

// The vendor node of the console's device path.
inline constexpr EFI_GUID gKovaSimConsoleDeviceGuid = {
    0x4B4F5641, 0x434F, 0x4E53, {0x8A, 0x51, 0x3D, 0x0E, 0x62, 0xC4, 0x17, 0x90}};

struct TextMode {
  UINT32 Columns = 80;
  UINT32 Rows = 25;
  // What QueryMode and SetMode of this mode return instead of succeeding
  // (EFI_UNSUPPORTED, EFI_DEVICE_ERROR).
  EFI_STATUS QueryStatus = EFI_SUCCESS;
  EFI_STATUS SetStatus = EFI_SUCCESS;
};

enum class ConsoleControlPlacement { Absent, SameHandle, OwnHandle };

struct ConsoleConfig {
  std::vector<TextMode> Modes = {{80, 25}, {80, 50}, {100, 31}, {128, 40}};
  UINT32 InitialMode = 0;
  bool CursorVisible = true;
  // EnableCursor(FALSE) is EFI_UNSUPPORTED when the cursor cannot hide.
  bool CursorCanHide = true;
  ConsoleControlPlacement ConsoleControl = ConsoleControlPlacement::SameHandle;
  EFI_CONSOLE_CONTROL_SCREEN_MODE ScreenMode = EfiConsoleControlScreenText;
  // Console Control GetMode's GopUgaExists.
  bool GraphicsPresent = true;
  bool WithDevicePath = true;
  // The key-code input interface on the console's handle.
  bool KeyCodeInput = true;
  // The toggle state reported for keys that carry no valid one, until
  // firmware sets another with SetState.
  EFI_KEY_TOGGLE_STATE ToggleState = 0;
  // The keyboard buffer to read; null: the console keeps its own.
  KeyQueue *Keys = nullptr;
};

struct ConsoleCell {
  CHAR16 Char = u' ';
  UINT8 Attribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;
  // New with every write of the cell, also of the same character: a
  // screen that draws cells redraws it.
  uint64_t Stamp = 0;
};
// The Char of the cell that holds the right half of a wide glyph.
constexpr CHAR16 kWideGlyphTail = 0;

struct TextOutCounters {
  uint64_t Reset = 0;
  uint64_t OutputString = 0;
  uint64_t TestString = 0;
  uint64_t QueryMode = 0;
  uint64_t SetMode = 0;
  uint64_t SetAttribute = 0;
  uint64_t ClearScreen = 0;
  uint64_t SetCursorPosition = 0;
  uint64_t EnableCursor = 0;
  // Characters handed to OutputString, controls included.
  uint64_t CharactersOutput = 0;
  // Cells drawn by OutputString.
  uint64_t CellsWritten = 0;
  // Cells blanked by ClearScreen, SetMode and Reset (not by scrolling).
  uint64_t CellsCleared = 0;
  uint64_t Scrolls = 0;
};

struct TextInCounters {
  uint64_t Reset = 0;
  uint64_t ReadKeyStroke = 0;
  uint64_t ReadKeyStrokeEx = 0;
  // ReadKey of the key-code input interface.
  uint64_t ReadKeyCode = 0;
  // Partial records (a shift or toggle change alone) it returned.
  uint64_t PartialKeyCodes = 0;
  uint64_t KeysRead = 0;
  uint64_t NotReady = 0;
  uint64_t SetState = 0;
  uint64_t RegisterKeyNotify = 0;
  uint64_t UnregisterKeyNotify = 0;
  uint64_t KeyNotifyCalls = 0;
};

class Console : public WakeSource {
 public:
  explicit Console(const ConsoleConfig &Config = ConsoleConfig());
  ~Console() override;
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  // Creates the events and installs the interfaces on new handles, as the
  // platform's own driver; the console then wakes the machine for keys.
  EFI_STATUS Install();
  // Uninstalls the interfaces and closes the events (done on destruction).
  void Uninstall();
  bool Installed() const { return m_installed; }
  // Points the system table's ConIn, ConOut and StdErr at this console.
  EFI_STATUS PublishInSystemTable();
  // The console whose Simple Text Output is the system table's ConOut, or
  // null; consoles are built again at every power-on, so viewers look it
  // up rather than keep it.
  static Console *Published(Machine &M);
  // False once the console is destroyed.
  static bool IsLive(const Console *Con);

  EFI_HANDLE Handle() const { return m_handle; }
  // The handle with Console Control (null when absent).
  EFI_HANDLE ConsoleControlHandle() const;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut() { return &m_textOut.Interface; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn() { return &m_textIn.Interface; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx() { return &m_textInEx.Interface; }
  // Null when the console has no key-code input interface.
  KEY_CODE_INPUT_INTERFACE *KeyCodeInput();
  // Null when the console has no Console Control.
  EFI_CONSOLE_CONTROL_PROTOCOL *Control();
  // Null without a device path.
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath() const;

  //
  // The screen.
  //
  UINT32 Columns() const { return m_columns; }
  UINT32 Rows() const { return m_rows; }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return m_mode; }
  const ConsoleCell &Cell(UINT32 Column, UINT32 Row) const;
  // One row as UTF-8, trailing spaces trimmed.
  std::string RowText(UINT32 Row) const;
  // Every row as RowText, each ended by a line feed.
  std::string Text() const;
  // Counts every change to what the screen shows (cells, cursor, mode).
  uint64_t ChangeCount() const { return m_changes; }
  const TextOutCounters &Counters() const { return m_outCounters; }
  void ResetCounters();
  // Scripted failures of one mode (EFI_SUCCESS to clear).
  void SetQueryModeStatus(UINT32 Mode, EFI_STATUS Status);
  void SetSetModeStatus(UINT32 Mode, EFI_STATUS Status);

  //
  // The keyboard.
  //
  KeyQueue &Keys() { return *m_keys; }
  // Typed at Key.Time.
  void PushKey(const KeyPress &Key);
  // Typed now, whatever Key.Time says.
  void PushKeyNow(KeyPress Key);
  const TextInCounters &InputCounters() const { return m_inCounters; }
  EFI_KEY_TOGGLE_STATE ToggleState() const { return m_toggleState; }
  size_t KeyNotifyCount() const;

  //
  // Console Control.
  //
  EFI_CONSOLE_CONTROL_SCREEN_MODE ScreenMode() const { return m_screenMode; }
  bool StdInLocked() const { return m_locked; }
  void SetGraphicsPresent(bool Present) { m_config.GraphicsPresent = Present; }

  // WakeSource: a key becoming available runs the key notify functions.
  Ticks NextWakeTime() const override;
  void OnTime(Ticks Now) override;

 private:
  friend struct ConsoleServices;

  struct KeyNotify {
    EFI_KEY_DATA Key = {};
    EFI_KEY_NOTIFY_FUNCTION Function = nullptr;
    EFI_HANDLE Image = nullptr;  // the registering image runs the function
    bool Active = true;
  };

  // Text output.
  EFI_STATUS OutReset();
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);
  void SelectMode(UINT32 ModeNumber);
  void BlankScreen();
  void PutGlyph(CHAR16 Char, UINT32 Width);
  void NextLine();
  void ScrollUp();
  void MoveCursor(UINT32 Column, UINT32 Row);
  ConsoleCell &At(UINT32 Column, UINT32 Row) { return m_cells[Row * m_columns + Column]; }

  // Text input. Each reader sees the keys of the one keyboard buffer.
  enum class Reader { TextIn, TextInEx, KeyCode };
  EFI_STATUS InReset(const char *Which);
  EFI_STATUS ReadKey(Reader From, KeyPress *Key);
  bool Returnable(const KeyPress &Key, Reader From) const;
  bool KeyWaiting(Reader From) const;
  EFI_KEY_DATA KeyDataOf(const KeyPress &Key) const;
  KEY_RECORD KeyRecordOf(const KeyPress &Key) const;
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE *State);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA *Key, EFI_KEY_NOTIFY_FUNCTION Function,
                               VOID **Handle);
  EFI_STATUS UnregisterKeyNotify(VOID *Handle);
  void AnnounceArrivals(Ticks Now);
  void DispatchKeyNotifies();
  void LogKeyRead(const KeyPress &Key, Reader From) const;

  // Console Control.
  EFI_STATUS GetScreenMode(EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode, BOOLEAN *GopUgaExists,
                           BOOLEAN *StdInLocked);
  EFI_STATUS SetScreenMode(EFI_CONSOLE_CONTROL_SCREEN_MODE Mode);
  EFI_STATUS LockStdIn(const CHAR16 *Password);

  bool SameBoot() const;

  Machine &m_machine;
  ConsoleConfig m_config;
  bool m_installed = false;
  unsigned m_installBoot = 0;
  EFI_HANDLE m_handle = nullptr;
  EFI_HANDLE m_controlHandle = nullptr;
  std::vector<UINT8> m_devicePath;

  BoundProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Console> m_textOut;
  BoundProtocol<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, Console> m_textIn;
  BoundProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, Console> m_textInEx;
  BoundProtocol<EFI_CONSOLE_CONTROL_PROTOCOL, Console> m_control;
  BoundProtocol<KEY_CODE_INPUT_INTERFACE, Console> m_keyCode;

  // Screen.
  SIMPLE_TEXT_OUTPUT_MODE m_mode = {};
  UINT32 m_columns = 0;
  UINT32 m_rows = 0;
  std::vector<ConsoleCell> m_cells;
  uint64_t m_stamp = 0;
  bool m_wide = false;
  uint64_t m_changes = 0;
  TextOutCounters m_outCounters;

  // Keyboard.
  std::unique_ptr<KeyQueue> m_ownKeys;
  KeyQueue *m_keys = nullptr;
  EFI_KEY_TOGGLE_STATE m_toggleState = 0;
  EFI_EVENT m_keyNotifyEvent = nullptr;
  std::vector<std::unique_ptr<KeyNotify>> m_keyNotifies;
  // Keys arrived whose notify functions have still to run.
  std::deque<KeyPress> m_arrivals;
  KeyPress m_arriving;
  EFI_KEY_DATA m_notifyData = {};
  KeyPress m_read;
  TextInCounters m_inCounters;

  // Console Control.
  EFI_CONSOLE_CONTROL_SCREEN_MODE m_screenMode = EfiConsoleControlScreenText;
  bool m_locked = false;
  std::u16string m_password;
};

}  // namespace sim
