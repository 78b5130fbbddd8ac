// kova-sim's window: the board's display shown in a window of the host's
// desktop at the current mode's size, following mode changes, and the
// host's keyboard and mouse typed into the board.
//
// Use:
//   sim::SdlWindow Window(Machine, Board.Keys(), Board.Pointer(),
//                         [&] { return Board.CurrentDisplay(); });
//   if (!Window.Start(&Error)) { ... no display ... }
//   Machine.SetIdleHandler(Window.IdleHandler());
//
// The window lives on a host thread of its own, which alone calls SDL;
// firmware's side hands it frames and takes its input. As in the
// interactive terminal, virtual time keeps pace with wall time while
// firmware waits. Closing the window ends the run (shutdown).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/devices/Display.h"
#include "sim/devices/KeyQueue.h"
#include "sim/Machine.h"
#include "sim/devices/Pointer.h"

namespace sim {

// The host modifier keys held (and locks on) with a key.
struct HostModifiers {
  bool LeftShift = false;
  bool RightShift = false;
  bool LeftCtrl = false;
  bool RightCtrl = false;
  bool LeftAlt = false;
  bool RightAlt = false;
  bool CapsLock = false;
  bool NumLock = false;
};

// What the platform's keyboard reports for a host key: Key is the host's
// key code (SDL's: the character for character keys), Modifier tells that
// the key is itself a modifier (its state is already in Held). Shift
// carries the valid bit, Toggle its valid bit and the locks; a modifier
// alone is a partial key. Nothing for keys the keyboard does not report.
std::optional<KeyPress> KeyFromHostKey(int32_t Key, bool Modifier, const HostModifiers &Held);

class SdlWindow : public WakeSource {
 public:
  SdlWindow(Machine &M, KeyQueue &Keys, PointerFeed &Pointer, std::function<Display *()> Screen);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow &) = delete;
  SdlWindow &operator=(const SdlWindow &) = delete;

  // Opens the window; false with the reason when there is no display to
  // open it on (or this build has no SDL).
  bool Start(std::string *Error);
  void Stop();
  bool Active() const { return m_active; }

  // For Machine::SetIdleHandler.
  std::function<void(Ticks)> IdleHandler();
  void OnIdle(Ticks Until);

  Ticks NextWakeTime() const override;
  void OnTime(Ticks Now) override;

  // What the window thread hands firmware's side.
  struct Input;
  struct Shared;

 private:
  // Hands the window the display's pixels when they changed.
  void Present();
  // Takes what the host sent; false when nothing came.
  bool TakeInput();
  // Types the input taken at the current virtual time.
  void Deliver();

  Machine &m_machine;
  KeyQueue &m_keys;
  PointerFeed &m_pointer;
  std::function<Display *()> m_screen;
  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
  bool m_active = false;
  Ticks m_nextPump = 0;
  const Display *m_presented = nullptr;
  uint64_t m_presentedChanges = UINT64_MAX;
  UINT32 m_presentedWidth = 0;
  UINT32 m_presentedHeight = 0;
  int64_t m_presentedAtMs = 0;
  // Held as members: delivering may end the run, and nothing on the
  // stack of a halted boot thread is ever destroyed.
  std::vector<Input> *m_taken = nullptr;
};

}  // namespace sim
