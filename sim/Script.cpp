/*
 * Turns script text into a list of timed steps and plays them on a machine's clock. Parsing gives
 * each step an offset that only wait lines move forward; the player adds the clock value it saw
 * when it was built, so a script need not start at time zero. NextWakeTime tells when the next
 * step is due, and OnTime runs what is due in script order through one index that never goes back.
 */
#include "sim/Script.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "sim/KeyNames.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

std::string Trim(const std::string &S) {
  size_t First = S.find_first_not_of(" \t\r\n");
  if (First == std::string::npos) {
    // Blanks only: without this return, substr would get npos as its start and throw.
    return std::string();
  }
  size_t Last = S.find_last_not_of(" \t\r\n");
  return S.substr(First, Last - First + 1);
}

}  // namespace

std::optional<Script> Script::Parse(const std::string &Text, std::string *Error) {
  Script Out;
  std::istringstream In(Text);
  std::string Raw;
  int Line = 0;
  // Steps between two waits share one time: F2, "wait 2.5", F10 puts F2 at 0 and F10 at 2.5
  // seconds.
  Ticks Time = 0;
  auto Fail = [&](const std::string &Why) {
    if (Error != nullptr) {
      *Error = "line " + std::to_string(Line) + ": " + Why;
    }
    return std::nullopt;
  };
  while (std::getline(In, Raw)) {
    Line++;
    std::string L = Trim(Raw);
    // A lone '#' is the key; a comment has more after it.
    if (L.empty() || (L[0] == '#' && L.size() > 1)) {
      continue;
    }
    if (L.rfind("wait ", 0) == 0) {
      std::string Number = Trim(L.substr(5));
      char *End = nullptr;
      double Seconds = std::strtod(Number.c_str(), &End);
      // End must reach the terminator, so "2.5s" is refused. strtod also accepts "inf" and "nan",
      // which isfinite turns away before the conversion to ticks.
      if (Number.empty() || End == nullptr || *End != '\0' || !std::isfinite(Seconds) || Seconds < 0 ||
          Seconds > 1e6) {
        return Fail("'wait' needs a number of seconds, not '" + Number + "'");
      }
      // The local Seconds hides the function of that name, hence the sim:: prefix.
      Time += sim::Seconds(Seconds);
      continue;
    }
    if (L.rfind("screenshot ", 0) == 0) {
      std::string Path = Trim(L.substr(11));
      if (Path.empty()) {
        return Fail("'screenshot' needs a file name");
      }
      ScriptStep Step;
      Step.What = ScriptStep::Kind::Screenshot;
      Step.Time = Time;
      Step.Path = Path;
      Step.Line = Line;
      Out.Steps.push_back(Step);
      continue;
    }
    std::optional<KeyPress> Key = KeyFromName(L);
    if (!Key) {
      return Fail("unknown key '" + L + "'");
    }
    ScriptStep Step;
    Step.What = ScriptStep::Kind::Key;
    Step.Time = Time;
    Step.Key = *Key;
    Step.Line = Line;
    Out.Steps.push_back(Step);
  }
  Out.End = Time;
  return Out;
}

std::optional<Script> Script::Load(const std::string &Path, std::string *Error) {
  std::ifstream In(Path);
  if (!In) {
    if (Error != nullptr) {
      *Error = "cannot read " + Path;
    }
    return std::nullopt;
  }
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  std::optional<Script> S = Parse(Buffer.str(), Error);
  // Parse has already written its message, so the result reads path, line, reason.
  if (!S && Error != nullptr) {
    *Error = Path + ": " + *Error;
  }
  return S;
}

ScriptPlayer::ScriptPlayer(Machine &M, const Script &S, KeyQueue &Keys,
                           std::function<void(const std::string &)> Screenshot)
    : m_machine(M), m_script(S), m_keys(Keys), m_screenshot(std::move(Screenshot)), m_start(M.Now()) {
  // The machine holds this pointer until the destructor removes it, so the machine and the key
  // queue must outlive the player. The script is a copy.
  M.AddWakeSource(this);
}

ScriptPlayer::~ScriptPlayer() { m_machine.RemoveWakeSource(this); }

Ticks ScriptPlayer::NextWakeTime() const {
  if (m_next < m_script.Steps.size()) {
    return m_start + m_script.Steps[m_next].Time;
  }
  // The waits after the last step still count: the run goes on until then.
  return m_endReached ? UINT64_MAX : m_start + m_script.End;
}

void ScriptPlayer::OnTime(Ticks Now) {
  // A clock that jumps past several steps runs them all in this one call.
  while (m_next < m_script.Steps.size() && m_start + m_script.Steps[m_next].Time <= Now) {
    const ScriptStep &Step = m_script.Steps[m_next++];
    if (Step.What == ScriptStep::Kind::Key) {
      KeyPress Key = Step.Key;
      // The key carries the time it was delivered, which can be later than its scheduled time.
      Key.Time = Now;
      m_keys.Push(Key);
      m_machine.Trace().Addf("script", "line %d: key %s", Step.Line, KeyName(Key).c_str());
    } else {
      m_machine.Trace().Addf("script", "line %d: screenshot %s", Step.Line, Step.Path.c_str());
      m_screenshot(Step.Path);
    }
  }
  if (m_next >= m_script.Steps.size() && m_start + m_script.End <= Now) {
    m_endReached = true;
  }
}

}  // namespace sim
