/*
 * Shows the simulated display in an SDL window and feeds the host's keys and mouse to the
 * simulated devices. SDL is used on a thread of its own, RunWindow; the firmware side meets it
 * only through Shared, under its lock. Frames go one way: Present copies a changed frame buffer in
 * and the thread draws it. Input comes back: the thread queues it, TakeInput moves it out and
 * Deliver pushes it to the key queue and pointer feed. OnIdle drives this while firmware waits,
 * pacing virtual time by wall time, and OnTime while it is busy.
 */
#include "sim/host/SdlWindow.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if KOVA_SIM_HAVE_SDL
#include <SDL.h>
#endif

#include "sim/devices/KeyNames.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

int64_t WallMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How often the window is given a new frame at most, and how often the
// input is looked at while firmware is busy (virtual time).
constexpr int64_t kFrameIntervalMs = 16;
constexpr Ticks kPumpPeriod = 20 * kTicksPerMillisecond;

// The characters of the (US) keyboard's keys with Shift held.
constexpr char kUnshifted[] = "`1234567890-=[]\\;',./";
// Each character has the index of its key in kUnshifted, so the two strings must keep the same
// order: '2' and '@' are both at 2.
constexpr char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";

}  // namespace

// IsKey tells which of Key and Report holds the event.
struct SdlWindow::Input {
  bool IsKey = false;
  KeyPress Key;
  PointerReport Report;
};

// What the window thread and firmware's side hand each other.
struct SdlWindow::Shared {
  std::mutex Lock;
  std::condition_variable Arrived;  // input came, or the window started
  std::vector<Input> Inputs;
  bool Closed = false;   // the window was closed
  bool Started = false;  // the thread has opened the window, or failed to
  std::string Error;
  bool StopRequested = false;
  // The frame to show: rows of Width pixels (B, G, R, reserved).
  std::vector<uint32_t> Pixels;
  UINT32 Width = 0;
  UINT32 Height = 0;
  // Raised with each new frame; the thread starts from 0 too, so it draws nothing until the first
  // one.
  uint64_t Version = 0;
};

#if KOVA_SIM_HAVE_SDL

// Tries, in turn, a modifier on its own, the named keys, and printable ASCII; nullopt means the
// key has no firmware counterpart here and is dropped.
std::optional<KeyPress> KeyFromHostKey(int32_t Key, bool Modifier, const HostModifiers &Held) {
  KeyPress Press;
  Press.Shift = EFI_SHIFT_STATE_VALID | (Held.LeftShift ? EFI_LEFT_SHIFT_PRESSED : 0) |
                (Held.RightShift ? EFI_RIGHT_SHIFT_PRESSED : 0) | (Held.LeftCtrl ? EFI_LEFT_CONTROL_PRESSED : 0) |
                (Held.RightCtrl ? EFI_RIGHT_CONTROL_PRESSED : 0) | (Held.LeftAlt ? EFI_LEFT_ALT_PRESSED : 0) |
                (Held.RightAlt ? EFI_RIGHT_ALT_PRESSED : 0);
  Press.Toggle = EFI_TOGGLE_STATE_VALID | (Held.CapsLock ? EFI_CAPS_LOCK_ACTIVE : 0) |
                 (Held.NumLock ? EFI_NUM_LOCK_ACTIVE : 0);
  if (Modifier) {
    return Press;  // scan code and character 0: a partial key
  }
  static const struct {
    int32_t Key;
    UINT16 Scan;
    CHAR16 Char;
  } kKeys[] = {
      {SDLK_F1, SCAN_F1, 0},         {SDLK_F2, SCAN_F2, 0},          {SDLK_F3, SCAN_F3, 0},
      {SDLK_F4, SCAN_F4, 0},         {SDLK_F5, SCAN_F5, 0},          {SDLK_F6, SCAN_F6, 0},
      {SDLK_F7, SCAN_F7, 0},         {SDLK_F8, SCAN_F8, 0},          {SDLK_F9, SCAN_F9, 0},
      {SDLK_F10, SCAN_F10, 0},       {SDLK_F11, SCAN_F11, 0},        {SDLK_F12, SCAN_F12, 0},
      {SDLK_ESCAPE, SCAN_ESC, 0},    {SDLK_UP, SCAN_UP, 0},          {SDLK_DOWN, SCAN_DOWN, 0},
      {SDLK_LEFT, SCAN_LEFT, 0},     {SDLK_RIGHT, SCAN_RIGHT, 0},    {SDLK_HOME, SCAN_HOME, 0},
      {SDLK_END, SCAN_END, 0},       {SDLK_PAGEUP, SCAN_PAGE_UP, 0}, {SDLK_PAGEDOWN, SCAN_PAGE_DOWN, 0},
      {SDLK_INSERT, SCAN_INSERT, 0}, {SDLK_DELETE, SCAN_DELETE, 0},  {SDLK_PAUSE, SCAN_PAUSE, 0},
      {SDLK_RETURN, 0, CHAR_CARRIAGE_RETURN}, {SDLK_KP_ENTER, 0, CHAR_CARRIAGE_RETURN},
      {SDLK_TAB, 0, CHAR_TAB},       {SDLK_BACKSPACE, 0, CHAR_BACKSPACE},
  };
  // SDL's codes for the named keys lie outside 0x20 to 0x7E, so the range test below would reject
  // them if it came first.
  for (const auto &Named : kKeys) {
    if (Named.Key == Key) {
      Press.Scan = Named.Scan;
      Press.Char = Named.Char;
      return Press;
    }
  }
  if (Key < 0x20 || Key > 0x7E) {
    return std::nullopt;
  }
  char C = static_cast<char>(Key);
  bool Shift = Held.LeftShift || Held.RightShift;
  if (C >= 'a' && C <= 'z') {
    if (Held.LeftCtrl || Held.RightCtrl) {
      // Control letters arrive as their control codes, as the scripts' do.
      Press.Char = static_cast<CHAR16>(C & 0x1F);
      return Press;
    }
    // Shift and Caps Lock cancel out: either alone turns 'a' into 'A', both together leave 'a'.
    Press.Char = static_cast<CHAR16>(Shift != Held.CapsLock ? C - 'a' + 'A' : C);
    return Press;
  }
  // Shift+1 finds '1' at index 1 and gives '!'. A character with no shifted partner, such as
  // space, stays itself.
  const char *Plain = Shift ? std::strchr(kUnshifted, C) : nullptr;
  Press.Char = static_cast<CHAR16>(Plain != nullptr ? kShifted[Plain - kUnshifted] : C);
  return Press;
}

namespace {

HostModifiers ModifiersOf(Uint16 Mod) {
  HostModifiers Held;
  Held.LeftShift = (Mod & KMOD_LSHIFT) != 0;
  Held.RightShift = (Mod & KMOD_RSHIFT) != 0;
  Held.LeftCtrl = (Mod & KMOD_LCTRL) != 0;
  Held.RightCtrl = (Mod & KMOD_RCTRL) != 0;
  Held.LeftAlt = (Mod & KMOD_LALT) != 0;
  Held.RightAlt = (Mod & KMOD_RALT) != 0;
  Held.CapsLock = (Mod & KMOD_CAPS) != 0;
  Held.NumLock = (Mod & KMOD_NUM) != 0;
  return Held;
}

// Caps Lock and Num Lock are not counted, so pressing them alone sends nothing; their state
// travels with later keys.
bool IsModifierKey(SDL_Keycode Key) {
  return Key == SDLK_LSHIFT || Key == SDLK_RSHIFT || Key == SDLK_LCTRL || Key == SDLK_RCTRL || Key == SDLK_LALT ||
         Key == SDLK_RALT;
}

// The window thread: opens the window, shows each new frame and turns the
// host's events into input for firmware's side.
void RunWindow(std::shared_ptr<SdlWindow::Shared> S, UINT32 Width, UINT32 Height) {
  // Started is set on failure as well, since Start waits for it; a non-empty Error is what tells
  // the two outcomes apart.
  auto Fail = [&](const std::string &Why) {
    std::lock_guard<std::mutex> Hold(S->Lock);
    S->Error = Why;
    S->Started = true;
    S->Arrived.notify_all();
  };
  const char *X11 = std::getenv("DISPLAY");
  const char *Wayland = std::getenv("WAYLAND_DISPLAY");
  if ((X11 == nullptr || *X11 == '\0') && (Wayland == nullptr || *Wayland == '\0')) {
    Fail("no display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return;
  }
  // Only a desktop's window will do, not a console's frame buffer or an
  // off-screen one.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    Fail(std::string("no display for the window: ") + SDL_GetError());
    return;
  }
  // SDL's environment variable can override the hint, so the driver really in use is checked.
  const char *Driver = SDL_GetCurrentVideoDriver();
  if (Driver == nullptr || (std::strcmp(Driver, "x11") != 0 && std::strcmp(Driver, "wayland") != 0)) {
    Fail(std::string("no desktop for the window (SDL found only ") + (Driver ? Driver : "nothing") + ")");
    SDL_Quit();
    return;
  }
  SDL_Window *Window = SDL_CreateWindow("kova-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        static_cast<int>(Width), static_cast<int>(Height), SDL_WINDOW_SHOWN);
  if (Window == nullptr) {
    Fail(std::string("the window could not be opened: ") + SDL_GetError());
    SDL_Quit();
    return;
  }
  {
    std::lock_guard<std::mutex> Hold(S->Lock);
    S->Started = true;
    S->Arrived.notify_all();
  }

  uint64_t Shown = 0;
  std::vector<uint32_t> Frame;
  UINT32 FrameWidth = 0;
  UINT32 FrameHeight = 0;
  PointerReport Mouse;
  auto Draw = [&] {
    if (FrameWidth == 0 || FrameHeight == 0) {
      return;
    }
    int W = 0;
    int H = 0;
    SDL_GetWindowSize(Window, &W, &H);
    if (W != static_cast<int>(FrameWidth) || H != static_cast<int>(FrameHeight)) {
      // A new mode: the window takes its size, centred again so that it
      // stays on the desktop.
      SDL_SetWindowSize(Window, static_cast<int>(FrameWidth), static_cast<int>(FrameHeight));
      SDL_SetWindowPosition(Window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    SDL_Surface *Surface = SDL_GetWindowSurface(Window);
    if (Surface == nullptr || Surface->w != static_cast<int>(FrameWidth) || Surface->h != static_cast<int>(FrameHeight)) {
      return;  // drawn again once the resize has taken effect
    }
    // The frame's bytes B, G, R, reserved are 32-bit XRGB words on this
    // little-endian host; the reserved byte is no alpha on the screen.
    SDL_LockSurface(Surface);
    SDL_ConvertPixels(static_cast<int>(FrameWidth), static_cast<int>(FrameHeight), SDL_PIXELFORMAT_RGB888,
                      Frame.data(), static_cast<int>(FrameWidth * 4), Surface->format->format, Surface->pixels,
                      Surface->pitch);
    SDL_UnlockSurface(Surface);
    SDL_UpdateWindowSurface(Window);
  };
  auto Send = [&](const SdlWindow::Input &In) {
    std::lock_guard<std::mutex> Hold(S->Lock);
    S->Inputs.push_back(In);
    S->Arrived.notify_all();
  };
  auto SendMouse = [&] {
    SdlWindow::Input In;
    In.Report = Mouse;
    Send(In);
  };

  for (;;) {
    bool Fresh = false;
    {
      // The frame is copied under the lock but drawn after it is released, so Present does not
      // wait for drawing. If several frames came since the last look, the newest alone is shown.
      std::lock_guard<std::mutex> Hold(S->Lock);
      if (S->StopRequested) {
        break;
      }
      if (S->Version != Shown) {
        // Kept for exposes until the next frame comes.
        Shown = S->Version;
        Frame = S->Pixels;
        FrameWidth = S->Width;
        FrameHeight = S->Height;
        Fresh = true;
      }
    }
    if (Fresh) {
      Draw();
    }
    SDL_Event E;
    // A new frame or stop request does not wake SDL, so the 10 ms limit bounds how long it goes
    // unnoticed while no events come.
    if (!SDL_WaitEventTimeout(&E, 10)) {
      continue;
    }
    do {
      switch (E.type) {
        case SDL_QUIT: {
          std::lock_guard<std::mutex> Hold(S->Lock);
          // The loop goes on after this: the window stays until firmware's side sees Closed and
          // asks for the stop.
          S->Closed = true;
          S->Arrived.notify_all();
          break;
        }
        case SDL_WINDOWEVENT:
          if (E.window.event == SDL_WINDOWEVENT_EXPOSED || E.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            Draw();
          }
          break;
        case SDL_KEYDOWN: {
          // Key repeats are not filtered out, so a held key sends further presses.
          std::optional<KeyPress> Key =
              KeyFromHostKey(E.key.keysym.sym, IsModifierKey(E.key.keysym.sym), ModifiersOf(E.key.keysym.mod));
          if (Key) {
            SdlWindow::Input In;
            In.IsKey = true;
            In.Key = *Key;
            Send(In);
          }
          break;
        }
        case SDL_MOUSEMOTION:
          Mouse.X = E.motion.x;
          Mouse.Y = E.motion.y;
          SendMouse();
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
          bool Down = E.type == SDL_MOUSEBUTTONDOWN;
          Mouse.X = E.button.x;
          Mouse.Y = E.button.y;
          if (E.button.button == SDL_BUTTON_LEFT) {
            Mouse.Left = Down;
          } else if (E.button.button == SDL_BUTTON_RIGHT) {
            Mouse.Right = Down;
          } else if (E.button.button == SDL_BUTTON_MIDDLE) {
            Mouse.Middle = Down;
          } else {
            // Leaves the switch: other buttons send no report, though the position is kept.
            break;
          }
          SendMouse();
          break;
        }
        case SDL_MOUSEWHEEL: {
          // One report per notch, where the mouse is.
          int Notches = E.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -E.wheel.y : E.wheel.y;
          for (int K = 0; K < std::abs(Notches); K++) {
            SdlWindow::Input In;
            In.Report = Mouse;
            In.Report.Wheel = Notches > 0 ? 1 : -1;
            Send(In);
          }
          break;
        }
        default:
          break;
      }
    } while (SDL_PollEvent(&E));
  }
  SDL_DestroyWindow(Window);
  SDL_Quit();
}

}  // namespace

#else  // no SDL in this build

std::optional<KeyPress> KeyFromHostKey(int32_t, bool, const HostModifiers &) { return std::nullopt; }

#endif

SdlWindow::SdlWindow(Machine &M, KeyQueue &Keys, PointerFeed &Pointer, std::function<Display *()> Screen)
    : m_machine(M),
      m_keys(Keys),
      m_pointer(Pointer),
      m_screen(std::move(Screen)),
      m_shared(std::make_shared<Shared>()),
      m_taken(new std::vector<Input>()) {}

SdlWindow::~SdlWindow() {
  Stop();
  delete m_taken;
}

// Opens the window and waits until the thread reports success or failure. Error must point to a
// string, which gets the reason on failure; calling this again while active does nothing.
bool SdlWindow::Start(std::string *Error) {
  if (m_active) {
    return true;
  }
#if KOVA_SIM_HAVE_SDL
  Display *Screen = m_screen ? m_screen() : nullptr;
  UINT32 Width = Screen != nullptr ? Screen->Width() : 640;
  UINT32 Height = Screen != nullptr ? Screen->Height() : 480;
  m_thread = std::thread(RunWindow, m_shared, Width, Height);
  std::unique_lock<std::mutex> Hold(m_shared->Lock);
  // The condition is tested before sleeping too, so a thread that finished opening earlier is not
  // missed.
  m_shared->Arrived.wait(Hold, [this] { return m_shared->Started; });
  if (!m_shared->Error.empty()) {
    *Error = m_shared->Error;
    Hold.unlock();
    m_thread.join();
    return false;
  }
  Hold.unlock();
  m_active = true;
  m_nextPump = m_machine.Now() + kPumpPeriod;
  m_machine.AddWakeSource(this);
  Present();
  return true;
#else
  *Error = "this kova-sim was built without SDL2 (tools/install-deps.sh installs libsdl2-dev)";
  return false;
#endif
}

void SdlWindow::Stop() {
  if (!m_active) {
    return;
  }
  // Cleared first so that a second call, such as the destructor's after a close, returns at once.
  m_active = false;
  m_machine.RemoveWakeSource(this);
  {
    // Released before the join: the thread needs this lock to see the request, and holding it here
    // would deadlock.
    std::lock_guard<std::mutex> Hold(m_shared->Lock);
    m_shared->StopRequested = true;
  }
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void SdlWindow::Present() {
  Display *Screen = m_screen ? m_screen() : nullptr;
  if (Screen == nullptr || !Screen->Installed()) {
    return;
  }
  // Runs the platform's own drawing first, so the change count is current.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = Screen->FrameBuffer();
  // The display and its size are compared along with the count, because after a mode change or a
  // switch of display an equal count need not mean equal pixels.
  if (Screen == m_presented && Screen->ChangeCount() == m_presentedChanges && Screen->Width() == m_presentedWidth &&
      Screen->Height() == m_presentedHeight) {
    return;
  }
  m_presented = Screen;
  m_presentedChanges = Screen->ChangeCount();
  m_presentedWidth = Screen->Width();
  m_presentedHeight = Screen->Height();
  m_presentedAtMs = WallMilliseconds();
  size_t Count = static_cast<size_t>(m_presentedWidth) * m_presentedHeight;
  std::lock_guard<std::mutex> Hold(m_shared->Lock);
  m_shared->Pixels.resize(Count);
  std::memcpy(m_shared->Pixels.data(), Pixels, Count * sizeof(uint32_t));
  m_shared->Width = m_presentedWidth;
  m_shared->Height = m_presentedHeight;
  m_shared->Version++;
}

// Moves waiting input to m_taken so that it can be delivered without holding the lock. A close
// counts as input even with an empty queue, so that Deliver runs and acts on it.
bool SdlWindow::TakeInput() {
  std::lock_guard<std::mutex> Hold(m_shared->Lock);
  if (m_shared->Inputs.empty() && !m_shared->Closed) {
    return false;
  }
  m_taken->insert(m_taken->end(), m_shared->Inputs.begin(), m_shared->Inputs.end());
  m_shared->Inputs.clear();
  return true;
}

// Holds only trivially destructible locals: a close ends the run here.
void SdlWindow::Deliver() {
  for (size_t K = 0; K < m_taken->size(); K++) {
    Input &In = (*m_taken)[K];
    if (In.IsKey) {
      // Keys carry the virtual time of delivery, so OnIdle advances the clock before calling
      // Deliver.
      In.Key.Time = m_machine.Now();
      m_keys.Push(In.Key);
      m_machine.Trace().Addf("window", "key %s", KeyName(In.Key).c_str());
    } else {
      m_pointer.Push(In.Report);
    }
  }
  m_taken->clear();
  bool Closed = false;
  {
    // The lock ends with this block, because Stop below takes the same non-recursive mutex.
    std::lock_guard<std::mutex> Hold(m_shared->Lock);
    Closed = m_shared->Closed;
  }
  // Closed is not cleared, so a close seen outside a guarded run is met again at the next
  // delivery.
  if (Closed && m_machine.InGuardedRun()) {
    Stop();
    m_machine.Halt(HaltReason::Shutdown, "the window was closed");
  }
}

std::function<void(Ticks)> SdlWindow::IdleHandler() {
  return [this](Ticks Until) { OnIdle(Until); };
}

// As the terminal's: the wait ends at Until, or earlier at the virtual
// time matching the wall time input came.
void SdlWindow::OnIdle(Ticks Until) {
  // Without a window there is no wall time to follow, so virtual time jumps straight to Until.
  // UINT64_MAX means no event is due, and the run halts as idle.
  if (!m_active) {
    if (Until == UINT64_MAX) {
      m_machine.Halt(HaltReason::Idle, "waiting with nothing left to happen");
    }
    m_machine.AdvanceTo(Until);
    return;
  }
  Ticks Start = m_machine.Now();
  int64_t WallStart = WallMilliseconds();
  for (;;) {
    Present();
    int64_t Wait = kFrameIntervalMs;
    bool Last = false;
    if (Until != UINT64_MAX) {
      int64_t Span = Until > Start ? static_cast<int64_t>((Until - Start) / kTicksPerMillisecond) : 0;
      // For a 100 ms wait with 90 ms gone, Remaining is 10, so this round is the last and sleeps
      // 10 ms at most. A late host gives a negative value, which the clamp turns into no sleep.
      int64_t Remaining = Span - (WallMilliseconds() - WallStart);
      Last = Remaining <= kFrameIntervalMs;
      Wait = std::clamp<int64_t>(Remaining, 0, kFrameIntervalMs);
    }
    bool Came = false;
    {
      std::unique_lock<std::mutex> Hold(m_shared->Lock);
      Came = m_shared->Arrived.wait_for(Hold, std::chrono::milliseconds(Wait),
                                        [this] { return !m_shared->Inputs.empty() || m_shared->Closed; });
    }
    if (Came && TakeInput()) {
      // Input 30 ms into the wait moves the clock to Start + 30 ms, capped at Until so that an
      // event due then is not passed.
      Ticks Time = Start + static_cast<Ticks>(WallMilliseconds() - WallStart) * kTicksPerMillisecond;
      m_machine.AdvanceTo(std::min(Time, Until));
      Deliver();
      return;
    }
    if (Last) {
      m_machine.AdvanceTo(Until);
      return;
    }
  }
}

// UINT64_MAX asks for no wake-up.
Ticks SdlWindow::NextWakeTime() const { return m_active ? m_nextPump : UINT64_MAX; }

// While firmware is busy the input is looked at now and then, and the
// window given a frame at most about sixty times a second.
void SdlWindow::OnTime(Ticks Now) {
  // Set before anything else, since Deliver may end the run without returning here.
  m_nextPump = Now + kPumpPeriod;
  if (!m_active) {
    return;
  }
  // The pump runs in virtual time but frames are limited in wall time, so a fast simulation does
  // not flood the window.
  if (WallMilliseconds() - m_presentedAtMs >= kFrameIntervalMs) {
    Present();
  }
  if (TakeInput()) {
    Deliver();
  }
}

}  // namespace sim
