// The interactive terminal: the bytes a terminal sends for keys, the
// escape sequences that paint the console, and what it does when there is
// no terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/Console.h"
#include "sim/services/EventSystem.h"
#include "sim/devices/KeyNames.h"
#include "sim/host/Terminal.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Three layers are exercised from the outside in. Byte strings go through a key decoder and come
// back as key names, a painter turns console contents into escape sequences that are compared
// exactly, and a Terminal runs against a simulated machine. The machine tests install the
// Terminal's idle handler, so typed bytes reach the firmware while it waits or polls inside
// RunGuarded. In the session fixture the master end of a pseudo-terminal plays the user's keyboard
// and screen, and the slave end is what the Terminal opens its session on.
std::vector<std::string> Decode(TerminalKeyDecoder &Decoder, const std::string &Bytes) {
  Decoder.Feed(Bytes.data(), Bytes.size());
  std::vector<std::string> Names;
  KeyPress Key;
  // Next gives false when no complete key is left. Bytes of an unfinished sequence stay in the
  // decoder, so a later call with the same decoder can complete them.
  while (Decoder.Next(&Key)) {
    Names.push_back(KeyName(Key));
  }
  return Names;
}

// A fresh decoder per call keeps one string's leftovers out of the next. An unfinished sequence
// therefore simply gives no key here.
std::vector<std::string> Decode(const std::string &Bytes) {
  TerminalKeyDecoder Decoder;
  return Decode(Decoder, Bytes);
}

TEST(TerminalKeys, SequencesOfTheCommonTerminalsGiveTheirKeys) {
  struct Case {
    const char *Bytes;
    const char *Key;
  };
  // The number after the semicolon is one plus the modifier bits: Shift 1, Alt 2, Ctrl 4. So 1;5C
  // is Right with 5 - 1 = 4, Ctrl, and 3;3~ is Delete with 3 - 1 = 2, Alt. The bytes are C
  // strings, so a case cannot contain a zero byte.
  const Case Cases[] = {
      {"\x1b[A", "Up"},         {"\x1b[B", "Down"},       {"\x1b[C", "Right"},     {"\x1b[D", "Left"},
      {"\x1bOA", "Up"},         {"\x1bOD", "Left"},       {"\x1b[H", "Home"},      {"\x1b[F", "End"},
      {"\x1bOH", "Home"},       {"\x1bOF", "End"},        {"\x1b[1~", "Home"},     {"\x1b[4~", "End"},
      {"\x1b[7~", "Home"},      {"\x1b[8~", "End"},       {"\x1b[2~", "Insert"},   {"\x1b[3~", "Delete"},
      {"\x1b[5~", "PageUp"},    {"\x1b[6~", "PageDown"},  {"\x1bOP", "F1"},        {"\x1bOQ", "F2"},
      {"\x1bOR", "F3"},         {"\x1bOS", "F4"},         {"\x1b[11~", "F1"},      {"\x1b[12~", "F2"},
      {"\x1b[15~", "F5"},       {"\x1b[17~", "F6"},       {"\x1b[18~", "F7"},      {"\x1b[19~", "F8"},
      {"\x1b[20~", "F9"},       {"\x1b[21~", "F10"},      {"\x1b[23~", "F11"},     {"\x1b[24~", "F12"},
      {"\x1b[[A", "F1"},        {"\x1b[[E", "F5"},        {"\x1b[Z", "Shift+Tab"}, {"\x1b[1;2A", "Shift+Up"},
      {"\x1b[1;5C", "Ctrl+Right"}, {"\x1b[3;3~", "Alt+Delete"}, {"\x1b[1;2P", "Shift+F1"},
      {"\r", "Enter"},          {"\n", "Enter"},          {"\x1bOM", "Enter"},     {"\t", "Tab"},
      {"\x7f", "Backspace"},    {"\x08", "Backspace"},    {" ", "Space"},          {"a", "a"},
      {"Z", "Z"},               {"~", "~"},               {"\x01", "Ctrl+A"},      {"\x1b" "x", "Alt+x"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const Case &C : Cases) {
    // The one-element vector also rejects a sequence that gives its key followed by stray
    // characters.
    EXPECT_EQ(Decode(C.Bytes), std::vector<std::string>{C.Key}) << "bytes of " << C.Key;
  }
}

TEST(TerminalKeys, RecordsAreThoseOfTheScriptedKeys) {
  TerminalKeyDecoder Decoder;
  // Five bytes holding three keys back to back: Esc O Q, then A, then the carriage return.
  Decoder.Feed("\x1bOQA\r", 5);
  KeyPress Key;
  for (const char *Name : {"F2", "A", "Enter"}) {
    ASSERT_TRUE(Decoder.Next(&Key));
    // The dereference needs a name that KeyFromName knows. Comparing the fields rather than the
    // names shows that firmware sees the same record from a typed key as from a scripted one.
    KeyPress Scripted = *KeyFromName(Name);
    EXPECT_EQ(Key.Scan, Scripted.Scan) << Name;
    EXPECT_EQ(Key.Char, Scripted.Char) << Name;
    EXPECT_EQ(Key.Shift, Scripted.Shift) << Name;
  }
}

TEST(TerminalKeys, ALoneEscIsTypedOnlyOnceTheSequenceTimeHasPassed) {
  TerminalKeyDecoder Decoder;
  // Esc is also the first byte of the longer sequences, so the decoder has to hold it back and
  // report that it is waiting.
  EXPECT_TRUE(Decode(Decoder, "\x1b").empty());
  EXPECT_TRUE(Decoder.Waiting());
  Decoder.Expire();
  // Feeding no bytes just drains the decoder, which now gives up the Esc that Expire released.
  EXPECT_EQ(Decode(Decoder, ""), std::vector<std::string>{"Esc"});
  EXPECT_FALSE(Decoder.Waiting());
}

TEST(TerminalKeys, ASequenceSplitAcrossReadsIsStillOneKey) {
  TerminalKeyDecoder Decoder;
  EXPECT_TRUE(Decode(Decoder, "\x1b[").empty());
  EXPECT_TRUE(Decode(Decoder, "1").empty());
  // The pieces join to Esc [ 1 5 ~, which is F5. The q in the same read must not be swallowed with
  // it.
  EXPECT_EQ(Decode(Decoder, "5~q"), (std::vector<std::string>{"F5", "q"}));
  // A UTF-8 character is held back in the same way: E2 announces three bytes and only two have
  // come.
  EXPECT_TRUE(Decode(Decoder, "\xE2\x82").empty());
  EXPECT_EQ(Decode(Decoder, "\xAC"), std::vector<std::string>{"\xE2\x82\xAC"});
}

TEST(TerminalKeys, EscTwiceIsTwoEscKeysAndAnExpiredPartialSequenceIsEscThenCharacters) {
  // A second Esc cannot continue the first, so the first is settled as a key without Expire, and
  // the second starts the sequence for Up.
  EXPECT_EQ(Decode("\x1b\x1b[A"), (std::vector<std::string>{"Esc", "Up"}));
  TerminalKeyDecoder Decoder;
  EXPECT_TRUE(Decode(Decoder, "\x1b[1").empty());
  Decoder.Expire();
  EXPECT_EQ(Decode(Decoder, ""), (std::vector<std::string>{"Esc", "[", "1"}));
}

TEST(TerminalKeys, UnknownSequencesAreDroppedWholeAndCtrlCAsksToQuit) {
  TerminalKeyDecoder Decoder;
  // Both sequences are well formed but name no key. Each must be consumed through its final byte,
  // ~ and c, or its digits would show up as typed characters.
  EXPECT_EQ(Decode(Decoder, "\x1b[99~b\x1b[?1;2cq"), (std::vector<std::string>{"b", "q"}));
  EXPECT_FALSE(Decoder.TakeQuitRequest());
  // Byte 3 gives no key of its own, and the characters on either side still come through.
  EXPECT_EQ(Decode(Decoder, "x\x03y"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(Decoder.TakeQuitRequest());
  // Taking the request clears it, so one Ctrl+C is reported once.
  EXPECT_FALSE(Decoder.TakeQuitRequest());
}

//
// Painting.
//

TEST(TerminalPaint, AttributesBecomeTheSixteenAnsiColours) {
  struct Case {
    UINTN Attribute;
    const char *Sequence;
  };
  // The leading 0 resets earlier attributes. Foregrounds are 30-37, or 90-97 when bright, and
  // backgrounds 40-47. EFI keeps blue in bit 0 and red in bit 2, while ANSI has them the other way
  // round. Yellow is 14 = 8 + 6, and 6 (binary 110) swaps to 3, giving 93; red is 4 and swaps to
  // 1, giving 41.
  const Case Cases[] = {
      {EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), "\x1b[0;37;40m"},
      {EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), "\x1b[0;97;44m"},
      {EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED), "\x1b[0;93;41m"},
      {EFI_TEXT_ATTR(EFI_BROWN, EFI_CYAN), "\x1b[0;33;46m"},
      {EFI_TEXT_ATTR(EFI_DARKGRAY, EFI_LIGHTGRAY), "\x1b[0;90;47m"},
      {EFI_TEXT_ATTR(EFI_LIGHTMAGENTA, EFI_GREEN), "\x1b[0;95;42m"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(TerminalPainter::AttributeSequence(static_cast<UINT8>(C.Attribute)), C.Sequence) << C.Attribute;
  }
}

using TerminalPaintTest = MachineTest;

TEST_F(TerminalPaintTest, OnlyCellsThatChangedAreSentAgain) {
  Console &Con = M.OwnForBoot<Console>();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Con.TextOut();
  TerminalPainter Painter;
  std::string First;
  Painter.Paint(Con, 80, 25, First);
  EXPECT_NE(First.find("\x1b[2J"), std::string::npos) << "the first paint clears and draws everything";

  Out->SetCursorPosition(Out, 10, 3);
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  Out->OutputString(Out, u"Hi");
  std::string Second;
  Painter.Paint(Con, 80, 25, Second);
  // Console positions count from 0 and the terminal's from 1, so column 10, row 3 becomes 4;11.
  // After two characters the cursor belongs at 4;13. It is hidden during the drawing and shown
  // again at the end.
  EXPECT_EQ(Second, "\x1b[?25l\x1b[4;11H\x1b[0;97;44mHi\x1b[4;13H\x1b[?25h");

  std::string Third;
  Painter.Paint(Con, 80, 25, Third);
  // An unchanged console sends nothing at all, not even the hiding and showing of the cursor.
  EXPECT_EQ(Third, "") << "nothing changed";

  Out->EnableCursor(Out, FALSE);
  std::string Fourth;
  Painter.Paint(Con, 80, 25, Fourth);
  EXPECT_EQ(Fourth, "\x1b[?25l");
}

TEST_F(TerminalPaintTest, ASmallerTerminalShowsTheTopLeftOfTheConsole) {
  Console &Con = M.OwnForBoot<Console>();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Con.TextOut();
  Out->SetCursorPosition(Out, 79, 24);
  // The carriage return takes the cursor from column 79 back to column 0, so the word lands whole
  // on the last row, well below the ten rows painted.
  Out->OutputString(Out, u"\rbottom");
  TerminalPainter Painter;
  std::string Text;
  Painter.Paint(Con, 40, 10, Text);
  EXPECT_EQ(Text.find("bottom"), std::string::npos);
  // Neither row 25 nor column 41, the first one past the 40-column edge, may be addressed.
  EXPECT_EQ(Text.find("\x1b[25;"), std::string::npos);
  EXPECT_EQ(Text.find("\x1b[1;41H"), std::string::npos);
}

//
// Without a terminal.
//

TEST_F(TerminalPaintTest, WithoutATerminalNothingStartsAndIdlingSkipsTimeAsUsual) {
  // A pipe is a valid descriptor but not a terminal, which is what makes Start refuse it.
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  TerminalConfig Config;
  Config.InputFd = Pipe[0];
  Config.OutputFd = Pipe[1];
  Terminal Tty(M, Config);
  EXPECT_FALSE(Tty.Start());
  EXPECT_FALSE(Tty.Active());
  Tty.Refresh();

  // The handler is installed although the terminal never started; it then has to leave idling as
  // it is without a terminal.
  M.SetIdleHandler(Tty.IdleHandler());
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, Seconds(5)), EFI_SUCCESS);
  Ticks Start = M.Now();
  UINTN Index = 0;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Timer, &Index); }), HaltReason::None);
  // The clock stands exactly on the timer's expiry, with no polling steps added to it.
  EXPECT_EQ(M.Now(), Start + Seconds(5));
  Bs->CloseEvent(Timer);
  // With the timer closed nothing is left that could end the idling, so the run halts with Idle.
  EXPECT_EQ(M.RunGuarded([&] { M.Idle(); }), HaltReason::Idle);
  close(Pipe[0]);
  close(Pipe[1]);
}

//
// On a terminal (a pseudo-terminal the test holds the other end of).
//

class TerminalSessionTest : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    // The order is rows, then columns, then two pixel sizes. openpty was given no size, so it is
    // set here to match the 80 by 25 console.
    winsize Size = {25, 80, 0, 0};
    ioctl(Master, TIOCSWINSZ, &Size);
    // Keeps the read in Screen from blocking when nothing is there.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    // Both steps are needed: an installed console is not found until it is in the system table.
    ASSERT_EQ(Con.Install(), EFI_SUCCESS);
    ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
    Config.InputFd = Slave;
    Config.OutputFd = Slave;
    Config.PumpPeriod = 0;
  }
  // Runs after the test body's local Terminal is destroyed, so that object's descriptors stay open
  // for its whole life.
  void TearDown() override {
    close(Master);
    close(Slave);
  }
  // What the terminal was sent so far (the kernel passes it on a moment
  // later, so read until nothing more comes for a while).
  std::string Screen() {
    char Bytes[65536];
    pollfd Ready = {Master, POLLIN, 0};
    // A silence of 100 ms counts as the end of the output. The bytes are appended to Sent, so the
    // result covers everything since the test began and a later check can search Sent without
    // waiting again.
    while (poll(&Ready, 1, 100) > 0) {
      ssize_t Count = read(Master, Bytes, sizeof(Bytes));
      if (Count <= 0) {
        break;
      }
      Sent.append(Bytes, static_cast<size_t>(Count));
    }
    return Sent;
  }
  // What is written to the master arrives as input on the slave. A failed assertion here returns
  // from this helper, not from the calling test.
  void Type(const char *Bytes) { ASSERT_EQ(write(Master, Bytes, strlen(Bytes)), static_cast<ssize_t>(strlen(Bytes))); }
  // True when line buffering and echo are both off, so one of them being back on is enough for
  // false.
  bool Raw() {
    termios Mode = {};
    tcgetattr(Slave, &Mode);
    return (Mode.c_lflag & (ICANON | ECHO)) == 0;
  }

  int Master = -1;
  int Slave = -1;
  std::string Sent;
  // Initialised after the base fixture, which provides M. The machine owns the console, and the
  // reference is good until the machine restarts.
  Console &Con = M.OwnForBoot<Console>();
  TerminalConfig Config;
};

TEST_F(TerminalSessionTest, ShowsThePublishedConsoleAndRestoresTheTerminalWhenStopped) {
  Terminal Tty(M, Config);
  ASSERT_TRUE(Tty.Start());
  EXPECT_TRUE(Raw());
  Con.TextOut()->OutputString(Con.TextOut(), u"Setup Utility");
  // No firmware is idling in this test, so the painting is asked for directly.
  Tty.Refresh();
  // The blank between the words was blank already: only the words are sent.
  EXPECT_NE(Screen().find("Setup\x1b[1;7HUtility"), std::string::npos);
  EXPECT_NE(Sent.find("\x1b[?1049h"), std::string::npos) << "the alternate screen";

  Tty.Stop();
  EXPECT_FALSE(Raw());
  EXPECT_NE(Screen().find("\x1b[?1049l"), std::string::npos);
}

TEST_F(TerminalSessionTest, AKeyTypedWhileFirmwareWaitsEndsTheWait) {
  Terminal Tty(M, Config);
  ASSERT_TRUE(Tty.Start());
  M.SetIdleHandler(Tty.IdleHandler());
  // Typed after Start, since a terminal still in line mode would hold the bytes back until a
  // newline.
  Type("\x1bOQ");
  UINTN Index = 0;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Con.TextIn();
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &In->WaitForKey, &Index); }), HaltReason::None);
  EFI_INPUT_KEY Key = {};
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_F2);
}

// Stands in for the network: its "socket" is a pipe, and what comes
// through it signals an event when the machine services it.
class PipePeer : public Pacer {
 public:
  PipePeer(Machine &M, int Fd, EFI_EVENT Arrived) : m_machine(M), m_fd(Fd), m_arrived(Arrived) {}
  // Agrees to the target at once without sleeping, so this pacer adds no real delay.
  Ticks Wait(Ticks, Ticks Target) override { return Target; }
  // Takes one byte per call. The pipe is non-blocking, so a call with nothing to read returns at
  // once and signals nothing.
  void Service() override {
    char Byte = 0;
    if (read(m_fd, &Byte, 1) == 1) {
      m_machine.Events().SignalEvent(m_arrived);
    }
  }

 private:
  Machine &m_machine;
  int m_fd;
  EFI_EVENT m_arrived;
};

TEST_F(TerminalSessionTest, WhatArrivesForTheNetworkEndsTheWaitForAKeyAtOnce) {
  int Pipe[2];
  ASSERT_EQ(pipe2(Pipe, O_NONBLOCK), 0);
  EFI_EVENT Arrived = nullptr;
  EFI_EVENT Timer = nullptr;
  // A plain event with no timer or notify function; it becomes signalled only through the peer.
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Arrived), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, Seconds(5)), EFI_SUCCESS);
  PipePeer Peer(M, Pipe[0], Arrived);
  M.SetPacer(&Peer);
  // Adds the pipe to the descriptors polled during an outside wait. The peer's address is the key
  // by which the entry is removed later.
  M.OutsideWaiter().Add(&Peer, [&Pipe](std::vector<pollfd> &Out) { Out.push_back({Pipe[0], POLLIN, 0}); });
  Terminal Tty(M, Config);
  ASSERT_TRUE(Tty.Start());
  M.SetIdleHandler(Tty.IdleHandler());

  std::thread Sender([&Pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(write(Pipe[1], "x", 1), 1);
  });
  Ticks Start = M.Now();
  auto WallStart = std::chrono::steady_clock::now();
  EFI_EVENT Events[] = {Arrived, Timer};
  // 9 is no valid position in Events, so an index that was never written cannot pass for 0.
  UINTN Index = 9;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(2, Events, &Index); }), HaltReason::None);
  double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
  Sender.join();
  EXPECT_EQ(Index, 0u) << "the frame, not the time-out, ended the wait";
  EXPECT_LT(Wall, 2.0);
  // Start is read after the sender thread was launched, so slightly less than its 150 ms may
  // remain; 100 ms leaves room for that.
  EXPECT_GE(M.Now() - Start, 100 * kTicksPerMillisecond) << "handled at the virtual time it came";
  EXPECT_LT(M.Now() - Start, Seconds(2));

  // The machine holds pointers to the peer, so the peer is detached before the events and the pipe
  // it uses are closed.
  Tty.Stop();
  M.SetIdleHandler(nullptr);
  M.OutsideWaiter().Remove(&Peer);
  M.SetPacer(nullptr);
  Bs->CloseEvent(Timer);
  Bs->CloseEvent(Arrived);
  close(Pipe[0]);
  close(Pipe[1]);
}

TEST_F(TerminalSessionTest, IdleVirtualTimePassesAtTheWallClocksPace) {
  Terminal Tty(M, Config);
  ASSERT_TRUE(Tty.Start());
  M.SetIdleHandler(Tty.IdleHandler());
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, 200 * kTicksPerMillisecond), EFI_SUCCESS);
  Ticks Start = M.Now();
  auto WallStart = std::chrono::steady_clock::now();
  UINTN Index = 0;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Timer, &Index); }), HaltReason::None);
  double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
  // Virtual time is exact, while the wall time below gets wide limits because a real clock and a
  // loaded host are involved.
  EXPECT_EQ(M.Now(), Start + 200 * kTicksPerMillisecond);
  EXPECT_GT(Wall, 0.15);
  EXPECT_LT(Wall, 2.0);
  Bs->CloseEvent(Timer);
}

// Firmware that busy-polls the keyboard (the boot flow's time-out wait)
// keeps pace with the wall clock too, and sees the keys typed meanwhile.
TEST_F(TerminalSessionTest, BusyPollingKeepsPaceWithTheWallClockAndSeesTheKeys) {
  Terminal Tty(M, Config);
  ASSERT_TRUE(Tty.Start());
  M.SetIdleHandler(Tty.IdleHandler());
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Con.TextIn();
  EFI_INPUT_KEY Key = {};
  Ticks Start = M.Now();
  auto WallStart = std::chrono::steady_clock::now();
  ASSERT_EQ(M.RunGuarded([&] {
              // The loop neither idles nor sleeps, so virtual time has to move on through these
              // calls themselves.
              while (M.Now() < Start + 200 * kTicksPerMillisecond) {
                In->ReadKeyStroke(In, &Key);
              }
            }),
            HaltReason::None);
  double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
  EXPECT_GT(Wall, 0.15);
  EXPECT_LT(Wall, 2.0);
  Type("\x1bOQ");
  EFI_STATUS Status = EFI_NOT_READY;
  ASSERT_EQ(M.RunGuarded([&] {
              // The limit turns a lost key into a failed test instead of an endless loop.
              for (int K = 0; K < 2000 && Status == EFI_NOT_READY; K++) {
                Status = In->ReadKeyStroke(In, &Key);
              }
            }),
            HaltReason::None);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_F2);
}

TEST_F(TerminalSessionTest, CtrlCEndsTheRun) {
  Terminal Tty(M, Config);
  ASSERT_TRUE(Tty.Start());
  M.SetIdleHandler(Tty.IdleHandler());
  Type("\x03");
  UINTN Index = 0;
  // No key is ever delivered, so the wait can end only through the quit request, which shuts the
  // run down.
  EXPECT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Con.TextIn()->WaitForKey, &Index); }), HaltReason::Shutdown);
  // The test never calls Stop: ending the run has already stopped the session and restored the
  // terminal mode.
  EXPECT_FALSE(Tty.Active());
  EXPECT_FALSE(Raw());
}

TEST(ConsoleLookup, ThePublishedConsoleIsFoundUntilItIsDestroyed) {
  Machine M;
  EXPECT_EQ(Console::Published(M), nullptr);
  Console &Con = M.OwnForBoot<Console>();
  ASSERT_EQ(Con.Install(), EFI_SUCCESS);
  EXPECT_EQ(Console::Published(M), nullptr) << "not in the system table yet";
  ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
  EXPECT_EQ(Console::Published(M), &Con);
  EXPECT_TRUE(Console::IsLive(&Con));
  // Restarting destroys what was owned for the boot. From here on Con may be used only for its
  // address.
  M.Restart();
  EXPECT_FALSE(Console::IsLive(&Con));
  EXPECT_EQ(Console::Published(M), nullptr);
}

}  // namespace
}  // namespace sim::testing
