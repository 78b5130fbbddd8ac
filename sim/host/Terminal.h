// The simulator's interactive mode, as a host view: the console's screen
// drawn on the host terminal, and the host keyboard typed into the console.
//
// Use:
//   sim::Terminal Tty(Machine);
//   if (Tty.Start()) {                       // false: not a terminal, no-op
//     Machine.SetIdleHandler(Tty.IdleHandler());
//   }
//
// It shows the console published in the system table (Console::Published),
// whichever boot built it, unless another is attached.
//
// While firmware waits, the idle handler blocks on the keyboard for as long
// as the virtual clock has nothing to do, so virtual time keeps pace with
// wall time; a key ends the wait early. Ctrl+C ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/Console.h"
#include "sim/devices/KeyQueue.h"
#include "sim/host/HostView.h"
#include "sim/Machine.h"

namespace sim {

// Turns the bytes a terminal sends for keys (xterm, vt220, rxvt and Linux
// console forms) into key records.
class TerminalKeyDecoder {
 public:
  void Feed(const char *Bytes, size_t Size);
  // The next complete key; false when nothing or only the start of a
  // sequence is held.
  bool Next(KeyPress *Key);
  // True while the start of a sequence is held: a lone Esc cannot be told
  // from the start of a sequence until a short time has passed.
  bool Waiting() const { return !m_bytes.empty(); }
  // That time has passed: what is held is taken as typed (Esc and the
  // characters after it).
  void Expire() { m_expired = true; }
  // Ctrl+C was typed since the last call.
  bool TakeQuitRequest() {
    bool Quit = m_quit;
    m_quit = false;
    return Quit;
  }

 private:
  enum class Parse { Key, Skip, Quit, Incomplete };
  Parse ParseEscape(size_t *Used, KeyPress *Key) const;
  Parse ParseCharacter(size_t Start, size_t *Used, KeyPress *Key) const;

  std::string m_bytes;
  bool m_expired = false;
  bool m_quit = false;
};

// Paints a console's cells on an ANSI terminal, sending only the cells
// that changed since the last paint.
class TerminalPainter {
 public:
  // Appends to Out what turns the terminal's screen into the console's,
  // clipped to Columns x Rows of the terminal.
  void Paint(const Console &Con, UINT32 Columns, UINT32 Rows, std::string &Out);
  // Forget what the terminal shows (after a resize): the next paint
  // redraws everything.
  void Invalidate() { m_shownColumns = 0; }

  // The SGR sequence of a console attribute ("\x1b[0;97;44m").
  static std::string AttributeSequence(UINT8 Attribute);

 private:
  std::vector<ConsoleCell> m_shown;
  UINT32 m_shownColumns = 0;
  UINT32 m_shownRows = 0;
  UINT32 m_clipColumns = 0;
  UINT32 m_clipRows = 0;
  int m_cursorColumn = -1;
  int m_cursorRow = -1;
  bool m_cursorShown = false;
};

struct TerminalConfig {
  int InputFd = 0;
  int OutputFd = 1;
  // How long to wait for the rest of an escape sequence.
  int EscapeTimeoutMs = 40;
  // How often (virtual time) to look at the keyboard and screen while
  // firmware is busy rather than idle; 0: only while it is idle.
  Ticks PumpPeriod = 20 * kTicksPerMillisecond;
  // Ctrl+C. Default: end the run (HaltReason::Shutdown).
  std::function<void()> OnQuit;
};

class Terminal : public WakeSource, public HostView {
 public:
  explicit Terminal(Machine &M, const TerminalConfig &Config = TerminalConfig());
  ~Terminal() override;
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  // Raw mode, alternate screen; false (and nothing changes) when input or
  // output is not a terminal.
  bool Start() override;
  // Restores the terminal (also done at exit and on fatal signals).
  void Stop() override;
  bool Active() const { return m_active; }

  // The console to draw and type into instead of the published one (null:
  // the published one again). A destroyed console is let go of.
  void Attach(Console *Con) override;
  void Refresh() override;
  // For Machine::SetIdleHandler.
  std::function<void(Ticks)> IdleHandler() override;
  void OnIdle(Ticks Until);

  Ticks NextWakeTime() const override;
  void OnTime(Ticks Now) override;

 private:
  // Reads what the keyboard sent within TimeoutMs (-1: until something
  // comes); true when it sent anything.
  bool ReadInput(int TimeoutMs);
  // Hands decoded keys to the console at Time; true when there were any.
  bool DeliverKeys(Ticks Time);
  // Takes a held Esc as typed once nothing has followed it for a while.
  void ExpireStaleEscape();
  void Quit();
  void Write(const std::string &Bytes);
  void QuerySize();
  // The console shown now, or null.
  Console *Shown();

  Machine &m_machine;
  TerminalConfig m_config;
  Console *m_attached = nullptr;
  Console *m_shown = nullptr;
  bool m_active = false;
  TerminalKeyDecoder m_decoder;
  TerminalPainter m_painter;
  std::string m_out;
  UINT32 m_columns = 80;
  UINT32 m_rows = 25;
  Ticks m_nextPump = 0;
  uint64_t m_paintedChanges = UINT64_MAX;
  int64_t m_paintedAtMs = 0;
  int64_t m_escapeSinceMs = -1;
  KeyPress m_key;
};

}  // namespace sim
