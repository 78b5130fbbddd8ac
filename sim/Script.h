// The simulator's key scripts: one step per line, run on the virtual
// timeline from power-on.
//
//   F2                  a key by name (see KeyNames.h) or one character
//   wait 2.5            let 2.5 virtual seconds pass before the next step
//   screenshot a.png    save the screen as it is at this moment
//   # comment           blank lines and comments are skipped
//
// Keys are typed at the time their line is reached, whether or not the
// firmware is reading the keyboard then: like a real keyboard, it buffers
// them until they are read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/KeyQueue.h"
#include "sim/Machine.h"

namespace sim {

struct ScriptStep {
  enum class Kind { Key, Screenshot } What = Kind::Key;
  Ticks Time = 0;  // from the start of the run
  KeyPress Key;
  std::string Path;
  int Line = 0;
};

struct Script {
  std::vector<ScriptStep> Steps;
  // The time after the last line, waits included.
  Ticks End = 0;

  // Parses a script; nullopt with a message naming the line on error.
  static std::optional<Script> Parse(const std::string &Text, std::string *Error);
  static std::optional<Script> Load(const std::string &Path, std::string *Error);
};

// Plays a script on a machine: keys go to the keyboard buffer at their
// time, screenshots to a callback.
class ScriptPlayer : public WakeSource {
 public:
  ScriptPlayer(Machine &M, const Script &S, KeyQueue &Keys, std::function<void(const std::string &)> Screenshot);
  ~ScriptPlayer() override;

  Ticks NextWakeTime() const override;
  void OnTime(Ticks Now) override;
  bool Done() const { return m_next >= m_script.Steps.size() && m_endReached; }

 private:
  Machine &m_machine;
  Script m_script;
  KeyQueue &m_keys;
  std::function<void(const std::string &)> m_screenshot;
  Ticks m_start;
  size_t m_next = 0;
  bool m_endReached = false;
};

}  // namespace sim
