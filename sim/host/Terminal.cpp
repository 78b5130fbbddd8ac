#include "sim/host/Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include "sim/devices/KeyNames.h"
#include "sim/Text.h"

namespace sim {

namespace {

//
// The terminal's own mode, restored at exit and on fatal signals; kept in
// plain globals because a signal handler restores it.
//
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct SavedTerminal {
  int InputFd = -1;
  int OutputFd = -1;
  termios Mode = {};
  volatile sig_atomic_t Raw = 0;
  struct sigaction Previous[std::size(kFatalSignals)] = {};
  struct sigaction PreviousResize = {};
  bool AtExitRegistered = false;
};
SavedTerminal g_saved;
volatile sig_atomic_t g_resized = 0;

// Async-signal-safe.
void RestoreTerminal() {
  if (!g_saved.Raw) {
    return;
  }
  g_saved.Raw = 0;
  ssize_t Ignored = write(g_saved.OutputFd, kLeaveScreen, sizeof(kLeaveScreen) - 1);
  (void)Ignored;
  tcsetattr(g_saved.InputFd, TCSAFLUSH, &g_saved.Mode);
}

void OnFatalSignal(int Signal) {
  RestoreTerminal();
  for (size_t I = 0; I < std::size(kFatalSignals); I++) {
    if (kFatalSignals[I] == Signal) {
      sigaction(Signal, &g_saved.Previous[I], nullptr);
    }
  }
  raise(Signal);
}

void OnResize(int) { g_resized = 1; }

int64_t WallMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

//
// Key decoding.
//
constexpr char kEsc = 0x1B;
constexpr unsigned char kCtrlC = 0x03;

// xterm's modifier parameter: 1 + (shift 1 | alt 2 | control 4).
UINT32 ModifierShiftState(int Parameter) {
  if (Parameter < 2) {
    return 0;
  }
  int Bits = Parameter - 1;
  UINT32 Shift = 0;
  if (Bits & 1) {
    Shift |= EFI_LEFT_SHIFT_PRESSED;
  }
  if (Bits & 2) {
    Shift |= EFI_LEFT_ALT_PRESSED;
  }
  if (Bits & 4) {
    Shift |= EFI_LEFT_CONTROL_PRESSED;
  }
  return Shift;
}

// The scan code of a CSI or SS3 sequence ending in a letter.
UINT16 LetterScan(char Final) {
  switch (Final) {
    case 'A':
      return SCAN_UP;
    case 'B':
      return SCAN_DOWN;
    case 'C':
      return SCAN_RIGHT;
    case 'D':
      return SCAN_LEFT;
    case 'H':
      return SCAN_HOME;
    case 'F':
      return SCAN_END;
    case 'P':
      return SCAN_F1;
    case 'Q':
      return SCAN_F2;
    case 'R':
      return SCAN_F3;
    case 'S':
      return SCAN_F4;
    default:
      return SCAN_NULL;
  }
}

// The scan code of "CSI n ~" (vt220 and rxvt numbering).
UINT16 TildeScan(int Number) {
  switch (Number) {
    case 1:
    case 7:
      return SCAN_HOME;
    case 2:
      return SCAN_INSERT;
    case 3:
      return SCAN_DELETE;
    case 4:
    case 8:
      return SCAN_END;
    case 5:
      return SCAN_PAGE_UP;
    case 6:
      return SCAN_PAGE_DOWN;
    case 11:
      return SCAN_F1;
    case 12:
      return SCAN_F2;
    case 13:
      return SCAN_F3;
    case 14:
      return SCAN_F4;
    case 15:
      return SCAN_F5;
    case 17:
      return SCAN_F6;
    case 18:
      return SCAN_F7;
    case 19:
      return SCAN_F8;
    case 20:
      return SCAN_F9;
    case 21:
      return SCAN_F10;
    case 23:
      return SCAN_F11;
    case 24:
      return SCAN_F12;
    default:
      return SCAN_NULL;
  }
}

// Numeric parameters of a sequence ("1;5" gives {1, 5}); empty ones are 0.
void ParseParameters(const std::string &Text, int *First, int *Second) {
  *First = 0;
  *Second = 0;
  int *Target = First;
  for (char C : Text) {
    if (C == ';') {
      if (Target == Second) {
        break;
      }
      Target = Second;
    } else if (C >= '0' && C <= '9' && *Target < 10000) {
      *Target = *Target * 10 + (C - '0');
    }
  }
}

//
// Painting.
//
// EFI colour numbers (blue 1, green 2, cyan 3, red 4, ...) in ANSI order
// (red 1, green 2, yellow 3, blue 4, ...).
constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string CursorTo(UINT32 Column, UINT32 Row) {
  return "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
}

// Terminals have no glyph for controls, surrogate halves or specials.
CHAR16 Showable(CHAR16 Char) {
  if (Char < 0x20 || (Char >= 0x7F && Char < 0xA0) || (Char >= 0xD800 && Char < 0xE000) ||
      Char >= 0xFFF0) {
    return u'?';
  }
  return Char;
}

}  // namespace

//
// TerminalKeyDecoder.
//

void TerminalKeyDecoder::Feed(const char *Bytes, size_t Size) { m_bytes.append(Bytes, Size); }

bool TerminalKeyDecoder::Next(KeyPress *Key) {
  while (!m_bytes.empty()) {
    size_t Used = 0;
    Parse Result = m_bytes[0] == kEsc ? ParseEscape(&Used, Key) : ParseCharacter(0, &Used, Key);
    if (Result == Parse::Incomplete) {
      if (!m_expired) {
        return false;
      }
      // Held too long to be a sequence: a lone Esc, or a broken character.
      if (m_bytes[0] == kEsc) {
        *Key = KeyForScan(SCAN_ESC);
        Result = Parse::Key;
      } else {
        Result = Parse::Skip;
      }
      Used = 1;
    }
    m_bytes.erase(0, std::max<size_t>(Used, 1));
    if (Result == Parse::Quit) {
      m_quit = true;
    } else if (Result == Parse::Key) {
      return true;
    }
  }
  m_expired = false;
  return false;
}

TerminalKeyDecoder::Parse TerminalKeyDecoder::ParseEscape(size_t *Used, KeyPress *Key) const {
  size_t Size = m_bytes.size();
  if (Size == 1) {
    return Parse::Incomplete;
  }
  char Introducer = m_bytes[1];
  if (Introducer == kEsc) {
    // Esc typed twice: the first is a key of its own.
    *Key = KeyForScan(SCAN_ESC);
    *Used = 1;
    return Parse::Key;
  }

  if (Introducer == '[' && Size >= 3 && m_bytes[2] == '[') {
    // Linux console F1-F5: ESC [ [ A..E.
    if (Size < 4) {
      return Parse::Incomplete;
    }
    *Used = 4;
    char Final = m_bytes[3];
    if (Final < 'A' || Final > 'E') {
      return Parse::Skip;
    }
    *Key = KeyForScan(static_cast<UINT16>(SCAN_F1 + (Final - 'A')));
    return Parse::Key;
  }

  if (Introducer == '[' || Introducer == 'O') {
    // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte.
    // SS3: digits and a final letter.
    size_t End = 2;
    while (End < Size && m_bytes[End] >= 0x20 && m_bytes[End] <= 0x3F) {
      End++;
    }
    if (End == Size) {
      return Parse::Incomplete;
    }
    *Used = End + 1;
    char Final = m_bytes[End];
    int First = 0;
    int Second = 0;
    ParseParameters(m_bytes.substr(2, End - 2), &First, &Second);
    UINT16 Scan = SCAN_NULL;
    UINT32 Modifiers = 0;
    if (Final == '~' && Introducer == '[') {
      Scan = TildeScan(First);
      Modifiers = ModifierShiftState(Second);
    } else if (Final == 'Z' && Introducer == '[') {
      *Key = KeyForCharacter(CHAR_TAB);
      Key->Shift |= EFI_LEFT_SHIFT_PRESSED;
      return Parse::Key;
    } else if (Final == 'M' && Introducer == 'O') {
      *Key = KeyForCharacter(CHAR_CARRIAGE_RETURN);  // keypad Enter
      return Parse::Key;
    } else {
      Scan = LetterScan(Final);
      // "CSI 1;5A" carries the modifier second; "SS3 5A" first.
      Modifiers = ModifierShiftState(Introducer == '[' ? Second : First);
    }
    if (Scan == SCAN_NULL || static_cast<unsigned char>(Final) < 0x40 ||
        static_cast<unsigned char>(Final) > 0x7E) {
      return Parse::Skip;
    }
    *Key = KeyForScan(Scan);
    Key->Shift |= Modifiers;
    return Parse::Key;
  }

  // Esc before a character: that character with Alt.
  size_t CharacterUsed = 0;
  Parse Result = ParseCharacter(1, &CharacterUsed, Key);
  *Used = 1 + CharacterUsed;
  if (Result == Parse::Key) {
    Key->Shift |= EFI_LEFT_ALT_PRESSED;
  }
  return Result;
}

TerminalKeyDecoder::Parse TerminalKeyDecoder::ParseCharacter(size_t Start, size_t *Used,
                                                             KeyPress *Key) const {
  unsigned char Byte = static_cast<unsigned char>(m_bytes[Start]);
  *Used = 1;
  switch (Byte) {
    case 0x0D:
    case 0x0A:
      *Key = KeyForCharacter(CHAR_CARRIAGE_RETURN);
      return Parse::Key;
    case 0x09:
      *Key = KeyForCharacter(CHAR_TAB);
      return Parse::Key;
    case 0x7F:
    case 0x08:
      *Key = KeyForCharacter(CHAR_BACKSPACE);
      return Parse::Key;
    case kCtrlC:
      return Parse::Quit;
    default:
      break;
  }
  if (Byte >= 0x01 && Byte <= 0x1A) {
    *Key = KeyForCharacter(Byte);
    Key->Shift |= EFI_LEFT_CONTROL_PRESSED;
    return Parse::Key;
  }
  if (Byte < 0x20) {
    return Parse::Skip;
  }
  if (Byte < 0x80) {
    *Key = KeyForCharacter(Byte);
    return Parse::Key;
  }

  // UTF-8: a lead byte and its continuation bytes.
  size_t Length = Byte >= 0xF0 ? 4 : Byte >= 0xE0 ? 3 : Byte >= 0xC0 ? 2 : 0;
  if (Length == 0 || Byte >= 0xF8) {
    return Parse::Skip;
  }
  if (m_bytes.size() - Start < Length) {
    return Parse::Incomplete;
  }
  uint32_t Code = Byte & (0x7F >> Length);
  for (size_t I = 1; I < Length; I++) {
    unsigned char Next = static_cast<unsigned char>(m_bytes[Start + I]);
    if ((Next & 0xC0) != 0x80) {
      return Parse::Skip;
    }
    Code = (Code << 6) | (Next & 0x3F);
  }
  *Used = Length;
  // UCS-2 has no room for characters beyond the first plane.
  if (Code > 0xFFFF || (Code >= 0xD800 && Code < 0xE000)) {
    return Parse::Skip;
  }
  *Key = KeyForCharacter(static_cast<CHAR16>(Code));
  return Parse::Key;
}

//
// TerminalPainter.
//

std::string TerminalPainter::AttributeSequence(UINT8 Attribute) {
  int Foreground = Attribute & 0x0F;
  int Background = (Attribute >> 4) & 0x07;
  int ForegroundCode = ((Foreground & 0x08) ? 90 : 30) + kAnsiColor[Foreground & 0x07];
  int BackgroundCode = 40 + kAnsiColor[Background];
  return "\x1b[0;" + std::to_string(ForegroundCode) + ";" + std::to_string(BackgroundCode) + "m";
}

void TerminalPainter::Paint(const Console &Con, UINT32 Columns, UINT32 Rows, std::string &Out) {
  UINT32 Width = Con.Columns();
  UINT32 Height = Con.Rows();
  if (Width != m_shownColumns || Height != m_shownRows || Columns != m_clipColumns ||
      Rows != m_clipRows) {
    Out += "\x1b[0m\x1b[?25l\x1b[2J";
    // A cell no console holds, so that every cell is drawn.
    m_shown.assign(static_cast<size_t>(Width) * Height, ConsoleCell{0xFFFF, 0xFF});
    m_shownColumns = Width;
    m_shownRows = Height;
    m_clipColumns = Columns;
    m_clipRows = Rows;
    m_cursorShown = false;
    m_cursorColumn = -1;
    m_cursorRow = -1;
  }

  UINT32 VisibleColumns = std::min(Width, Columns);
  UINT32 VisibleRows = std::min(Height, Rows);
  int Attribute = -1;
  // Where the terminal's cursor is after what was written (-1: unknown).
  int AtColumn = -1;
  int AtRow = -1;
  bool Drew = false;
  std::u16string Glyph(1, u' ');
  for (UINT32 Row = 0; Row < VisibleRows; Row++) {
    for (UINT32 Column = 0; Column < VisibleColumns; Column++) {
      const ConsoleCell &Cell = Con.Cell(Column, Row);
      ConsoleCell &Shown = m_shown[static_cast<size_t>(Row) * Width + Column];
      if (Cell.Char == Shown.Char && Cell.Attribute == Shown.Attribute) {
        continue;
      }
      Shown = Cell;
      if (Cell.Char == kWideGlyphTail) {
        continue;  // the glyph of its left half covers it
      }
      if (!Drew) {
        Out += "\x1b[?25l";
        m_cursorShown = false;
        Drew = true;
      }
      if (AtColumn != static_cast<int>(Column) || AtRow != static_cast<int>(Row)) {
        Out += CursorTo(Column, Row);
      }
      if (Cell.Attribute != Attribute) {
        Out += AttributeSequence(Cell.Attribute);
        Attribute = Cell.Attribute;
      }
      Glyph[0] = Showable(Cell.Char);
      Out += ToUtf8(Glyph);
      bool Wide = Column + 1 < Width && Con.Cell(Column + 1, Row).Char == kWideGlyphTail;
      // Without auto-wrap the cursor stays on the last column; a wide
      // glyph may take one or two columns on the terminal.
      if (Wide || Column + 1 >= Columns) {
        AtColumn = -1;
      } else {
        AtColumn = static_cast<int>(Column) + 1;
        AtRow = static_cast<int>(Row);
      }
    }
  }

  const SIMPLE_TEXT_OUTPUT_MODE &Mode = Con.Mode();
  bool Visible = Mode.CursorVisible && Mode.CursorColumn >= 0 && Mode.CursorRow >= 0 &&
                 static_cast<UINT32>(Mode.CursorColumn) < VisibleColumns &&
                 static_cast<UINT32>(Mode.CursorRow) < VisibleRows;
  if (Visible) {
    if (Drew || Mode.CursorColumn != m_cursorColumn || Mode.CursorRow != m_cursorRow) {
      Out += CursorTo(static_cast<UINT32>(Mode.CursorColumn), static_cast<UINT32>(Mode.CursorRow));
    }
    if (!m_cursorShown) {
      Out += "\x1b[?25h";
    }
    m_cursorColumn = Mode.CursorColumn;
    m_cursorRow = Mode.CursorRow;
  } else if (m_cursorShown) {
    Out += "\x1b[?25l";
  }
  m_cursorShown = Visible;
}

//
// Terminal.
//

Terminal::Terminal(Machine &M, const TerminalConfig &Config) : m_machine(M), m_config(Config) {}

Terminal::~Terminal() { Stop(); }

bool Terminal::Start() {
  if (m_active) {
    return true;
  }
  if (!isatty(m_config.InputFd) || !isatty(m_config.OutputFd) || g_saved.Raw) {
    return false;
  }
  termios Mode = {};
  if (tcgetattr(m_config.InputFd, &Mode) != 0) {
    return false;
  }
  g_saved.InputFd = m_config.InputFd;
  g_saved.OutputFd = m_config.OutputFd;
  g_saved.Mode = Mode;

  termios Raw = Mode;
  Raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  Raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  Raw.c_cflag |= CS8;
  // No signals from the keyboard: Ctrl+C arrives as a byte and ends the
  // run cleanly.
  Raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr(m_config.InputFd, TCSAFLUSH, &Raw) != 0) {
    return false;
  }
  g_saved.Raw = 1;

  struct sigaction Fatal = {};
  Fatal.sa_handler = OnFatalSignal;
  sigemptyset(&Fatal.sa_mask);
  for (size_t I = 0; I < std::size(kFatalSignals); I++) {
    sigaction(kFatalSignals[I], &Fatal, &g_saved.Previous[I]);
  }
  struct sigaction Resize = {};
  Resize.sa_handler = OnResize;
  sigemptyset(&Resize.sa_mask);
  sigaction(SIGWINCH, &Resize, &g_saved.PreviousResize);
  if (!g_saved.AtExitRegistered) {
    std::atexit(RestoreTerminal);
    g_saved.AtExitRegistered = true;
  }

  m_active = true;
  m_machine.OutsideWaiter().Add(this, [this](std::vector<pollfd> &Out) { Out.push_back({m_config.InputFd, POLLIN, 0}); });
  Write(kEnterScreen);
  QuerySize();
  m_painter.Invalidate();
  m_paintedChanges = UINT64_MAX;
  if (m_config.PumpPeriod != 0) {
    m_nextPump = m_machine.Now() + m_config.PumpPeriod;
    m_machine.AddWakeSource(this);
  }
  Refresh();
  return true;
}

void Terminal::Stop() {
  if (!m_active) {
    return;
  }
  m_active = false;
  m_machine.OutsideWaiter().Remove(this);
  if (m_config.PumpPeriod != 0) {
    m_machine.RemoveWakeSource(this);
  }
  RestoreTerminal();
  for (size_t I = 0; I < std::size(kFatalSignals); I++) {
    sigaction(kFatalSignals[I], &g_saved.Previous[I], nullptr);
  }
  sigaction(SIGWINCH, &g_saved.PreviousResize, nullptr);
}

void Terminal::Attach(Console *Con) {
  m_attached = Con;
  Refresh();
}

Console *Terminal::Shown() {
  if (m_attached != nullptr && !Console::IsLive(m_attached)) {
    m_attached = nullptr;
  }
  Console *Con = m_attached != nullptr ? m_attached : Console::Published(m_machine);
  if (Con != m_shown) {
    // Another console (or the same memory holding a new one): its change
    // count says nothing about what the terminal shows.
    m_shown = Con;
    m_paintedChanges = UINT64_MAX;
  }
  return Con;
}

void Terminal::QuerySize() {
  winsize Size = {};
  if (ioctl(m_config.OutputFd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0 && Size.ws_row > 0) {
    m_columns = Size.ws_col;
    m_rows = Size.ws_row;
  }
}

void Terminal::Write(const std::string &Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t Written = write(m_config.OutputFd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      return;
    }
    Done += static_cast<size_t>(Written);
  }
}

void Terminal::Refresh() {
  Console *Con = m_active ? Shown() : nullptr;
  if (Con == nullptr) {
    return;
  }
  if (g_resized) {
    g_resized = 0;
    QuerySize();
    m_painter.Invalidate();
    m_paintedChanges = UINT64_MAX;
  }
  if (Con->ChangeCount() == m_paintedChanges) {
    return;
  }
  m_out.clear();
  m_painter.Paint(*Con, m_columns, m_rows, m_out);
  Write(m_out);
  m_paintedChanges = Con->ChangeCount();
  m_paintedAtMs = WallMilliseconds();
}

std::function<void(Ticks)> Terminal::IdleHandler() {
  return [this](Ticks Until) { OnIdle(Until); };
}

bool Terminal::ReadInput(int TimeoutMs) {
  pollfd Input = {m_config.InputFd, POLLIN, 0};
  int Ready = poll(&Input, 1, TimeoutMs);
  if (Ready <= 0) {
    return false;
  }
  char Bytes[256];
  ssize_t Count = read(m_config.InputFd, Bytes, sizeof(Bytes));
  if (Count == 0 || (Count < 0 && errno != EINTR && errno != EAGAIN)) {
    // The terminal went away: nobody is left to type.
    Quit();
    return false;
  }
  if (Count < 0) {
    return false;
  }
  m_decoder.Feed(Bytes, static_cast<size_t>(Count));
  if (m_decoder.Waiting() && m_escapeSinceMs < 0) {
    m_escapeSinceMs = WallMilliseconds();
  }
  return true;
}

bool Terminal::DeliverKeys(Ticks Time) {
  bool Any = false;
  Console *Con = Shown();
  while (m_decoder.Next(&m_key)) {
    if (Con != nullptr) {
      m_key.Time = Time;
      Con->PushKey(m_key);
    }
    Any = true;
  }
  if (m_decoder.TakeQuitRequest()) {
    Quit();
  }
  return Any;
}

void Terminal::Quit() {
  if (m_config.OnQuit) {
    m_config.OnQuit();
    return;
  }
  Stop();
  if (m_machine.InGuardedRun()) {
    m_machine.Halt(HaltReason::Shutdown, "quit from the terminal");
  }
}

// The machine leaves moving the clock to its idle handler: the wait ends
// at Until, or earlier at the virtual time matching the wall time a key
// came, so that time-outs still running see the key when they should.
// Holds only trivially destructible locals: Quit may end the run from here.
void Terminal::OnIdle(Ticks Until) {
  if (!m_active) {
    if (Until == UINT64_MAX) {
      m_machine.Halt(HaltReason::Idle, "waiting with nothing left to happen");
    }
    m_machine.AdvanceTo(Until);
    return;
  }
  Refresh();
  Ticks Start = m_machine.Now();
  Ticks End = Until;
  int64_t WallStart = WallMilliseconds();
  for (bool Last = false; !Last;) {
    int Timeout = -1;
    if (Until != UINT64_MAX) {
      int64_t Span = Until > Start ? static_cast<int64_t>((Until - Start) / kTicksPerMillisecond) : 0;
      int64_t Remaining = Span - (WallMilliseconds() - WallStart);
      Last = Remaining <= 0;
      Timeout = static_cast<int>(std::clamp<int64_t>(Remaining, 0, INT_MAX));
    }
    if (m_decoder.Waiting() && !Last && (Timeout < 0 || Timeout > m_config.EscapeTimeoutMs)) {
      Timeout = m_config.EscapeTimeoutMs;
    }
    // The network's descriptors wait beside the input: what arrives for
    // it ends the wait too, so that the machine handles it at its time.
    bool Outside = false;
    for (const void *Owner : m_machine.OutsideWaiter().Wait(Timeout)) {
      if (Owner == this) {
        ReadInput(0);
      } else {
        Outside = true;
      }
    }
    ExpireStaleEscape();
    Ticks Time = Start + static_cast<Ticks>(WallMilliseconds() - WallStart) * kTicksPerMillisecond;
    if (DeliverKeys(std::min(Time, Until)) || Outside) {
      End = std::min(Time, Until);
      break;
    }
    if (!m_active) {
      break;
    }
    Refresh();
  }
  if (End != UINT64_MAX) {
    m_machine.AdvanceTo(End);
  }
}

void Terminal::ExpireStaleEscape() {
  if (!m_decoder.Waiting()) {
    m_escapeSinceMs = -1;
    return;
  }
  int64_t Now = WallMilliseconds();
  if (m_escapeSinceMs < 0) {
    m_escapeSinceMs = Now;
  } else if (Now - m_escapeSinceMs >= m_config.EscapeTimeoutMs) {
    m_decoder.Expire();
    m_escapeSinceMs = -1;
  }
}

Ticks Terminal::NextWakeTime() const { return m_active ? m_nextPump : UINT64_MAX; }

// While firmware is busy the keyboard is looked at now and then, and the
// screen redrawn at most about sixty times a second.
void Terminal::OnTime(Ticks Now) {
  m_nextPump = Now + m_config.PumpPeriod;
  if (!m_active) {
    return;
  }
  while (ReadInput(0)) {
  }
  ExpireStaleEscape();
  DeliverKeys(Now);
  if (WallMilliseconds() - m_paintedAtMs >= 16) {
    Refresh();
  }
}

}  // namespace sim
