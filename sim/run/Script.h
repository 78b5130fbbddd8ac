// The simulator's key scripts: one step per line, run on the virtual
// timeline from power-on.
//
//   F2                  a key by name (see KeyNames.h) or one character
//   Shift               a modifier alone (Shift, Ctrl or Alt): a partial key
//   wait 2.5            let 2.5 virtual seconds pass before the next step
//   screenshot a.png    save the screen as it is at this moment
//   # comment           blank lines and comments are skipped
//
// and the mouse, in screen pixels:
//
//   pointer X Y                 moved there, no button held
//   pointer X Y left            moved there holding left (right, middle)
//   click X Y                   a left press and a release there
//   drag X1 Y1 X2 Y2 STEPS      a left press at X1 Y1, STEPS moves holding
//                               it, the last at X2 Y2, and the release
//   wheel up                    a notch of the wheel (up or down) where the
//                               mouse is, with the buttons it holds
//
// Steps with no wait between them happen at the same moment: keys typed
// together wait in the keyboard buffer, and every mouse report waits for
// a read of its own.
// and calls of the setup driver's post services, made by the platform:
//
//   post message TEXT                     a post message line (slot 1)
//   post message-ex TEXT                  text at the post cursor (slot 2, mode 1)
//   post messagebox KIND TITLE | MESSAGE  a message box (slot 4); KIND is its
//                                         type byte, decimal or 0x hex
//   post infobox SECONDS TITLE | TEXT     an information box (slot 11)
//   post progress open TITLE | TEXT       the progress box (slot 15) ...
//   post progress update PERCENT [TEXT]   ... moved on, with a new text
//   post progress close                   ... and closed
//   post select TITLE | ITEM | ITEM ...   a selection popup (slot 13)
//   post entry TITLE | PROMPT | ...       a text entry popup (slot 17), one
//                                         field of up to 16 characters per prompt
//
// The fields of a post step are separated by '|' and may not be empty.
//
// and, for the whole run wherever they stand, how a board driver answers
// the CHANGING callback of one of its questions:
//
//   driver LABEL | QUESTION | status VALUE     return this EFI_STATUS (hex)
//   driver LABEL | QUESTION | value N          put N in the value
//   driver LABEL | QUESTION | request N        set this action request
//   driver LABEL | QUESTION | browser-read NAME  read the varstore through
//                                              BrowserCallback
//   driver LABEL | QUESTION | update-package   update its package list
//   driver LABEL | QUESTION | remove-package   remove its package list
//   driver LABEL | QUESTION | sendform         call SendForm with its forms
//
// LABEL names the board driver ("main setup"), QUESTION its question id.
//
// and USB drives plugged in and pulled by the platform:
//
//   volume attach LABEL FOLDER   a USB drive whose volume has the label (one
//                                word) appears, serving the host folder (the
//                                rest of the line)
//   volume detach LABEL          the drive is pulled
//
// and the board's sensors, on the virtual timeline:
//
//   sensor NAME VALUE                  the reading from now on
//   sensor NAME FROM to TO over SECONDS  a linear ramp starting now
//
// NAME is cpu-temperature or board-temperature (degrees C), or vcore, 12v,
// 5v, 3v3 or memory-voltage (mV).
//
// Keys are typed at the time their line is reached, whether or not the
// firmware is reading the keyboard then: like a real keyboard, it buffers
// them until they are read. A popup reads the keys typed after its step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/KeyQueue.h"
#include "sim/Machine.h"
#include "sim/devices/Pointer.h"

namespace sim {

// A post step's call and its arguments.
struct PostCall {
  enum class Kind { Message, MessageEx, MessageBox, InfoBox, ProgressOpen, ProgressUpdate, ProgressClose, Select, Entry };
  Kind What = Kind::Message;
  std::string Title;  // the text of a message
  std::string Text;   // a box's message or text; empty: none
  std::vector<std::string> Items;  // selection items or entry prompts
  unsigned Number = 0;  // box type, seconds or percentage
};
// "messagebox", "progress-update", ...: the call's name in the run summary.
const char *PostCallName(PostCall::Kind What);

// A mouse step.
struct PointerStep {
  enum class Kind { Move, Hold, Click, Drag, Wheel };
  enum class Button { Left, Right, Middle };
  Kind What = Kind::Move;
  INT32 X = 0;
  INT32 Y = 0;
  INT32 ToX = 0;  // a drag's end
  INT32 ToY = 0;
  unsigned Steps = 0;
  Button Held = Button::Left;
  bool Up = true;  // the wheel's direction
};
// The reports a mouse step makes, in order; Last is where the mouse was.
std::vector<PointerReport> PointerReportsOf(const PointerStep &Step, const PointerReport &Last);
// "pointer 10 20 left", "click 10 20", "wheel up": the step as written.
std::string PointerStepText(const PointerStep &Step);

// A "volume" step.
struct VolumeStep {
  bool Attach = true;
  std::string Label;
  std::string HostFolder;
};

// A "sensor" step: a value, or a ramp From to To over Seconds.
struct SensorStep {
  std::string Name;
  double From = 0;
  double To = 0;
  double Seconds = 0;
};

struct ScriptStep {
  enum class Kind { Key, Screenshot, Post, Pointer, Volume, Sensor } What = Kind::Key;
  Ticks Time = 0;  // from the start of the run
  KeyPress Key;
  std::string Path;
  PostCall Post;
  PointerStep Pointer;
  VolumeStep Volume;
  SensorStep Sensor;
  int Line = 0;
};

// A "driver" line.
struct ScriptDriverRule {
  std::string Label;
  unsigned QuestionId = 0;
  std::string What;  // "status", "value", ...
  uint64_t Number = 0;
  std::string Name;
  int Line = 0;
};

// A "net" line: a call of the update client's stand-in entry, run in
// script order at TPL_APPLICATION before the boot flow starts.
struct ScriptNetCall {
  enum class Kind { Connect, Index, Download, Disconnect } What = Kind::Connect;
  std::string Host;      // connect
  std::string Resolver;  // connect: dotted IPv4
  bool Pppoe = false;    // connect: the PPPoE road instead of DHCP
  std::string Account;   // connect pppoe
  std::string Password;  // connect pppoe: never traced or summarised
  std::string Path;      // index, download
  bool Unzip = false;    // download
  bool Usb = false;      // download
  int Line = 0;
};
const char *NetCallName(ScriptNetCall::Kind What);

struct Script {
  std::vector<ScriptStep> Steps;
  std::vector<ScriptDriverRule> DriverRules;
  std::vector<ScriptNetCall> NetCalls;
  // The time after the last line, waits included.
  Ticks End = 0;

  // Parses a script; nullopt with a message naming the line on error.
  static std::optional<Script> Parse(const std::string &Text, std::string *Error);
  static std::optional<Script> Load(const std::string &Path, std::string *Error);

  bool HasPostSteps() const;
};

// Plays a script on a machine: keys go to the keyboard buffer at their
// time, screenshots and post steps to callbacks. The callbacks run in the
// middle of firmware calls: they may signal events but call no firmware.
class ScriptPlayer : public WakeSource {
 public:
  ScriptPlayer(Machine &M, const Script &S, KeyQueue &Keys, std::function<void(const std::string &)> Screenshot,
               std::function<void(const ScriptStep &)> PostStep = nullptr);
  ~ScriptPlayer() override;

  // Where the mouse steps go; without one they are lost.
  void SetPointer(PointerFeed *Feed) { m_pointer = Feed; }

  Ticks NextWakeTime() const override;
  void OnTime(Ticks Now) override;
  bool Done() const { return m_next >= m_script.Steps.size() && m_endReached; }
  // Where volume steps go when their time comes.
  void SetVolumeStep(std::function<void(const ScriptStep &)> Step) { m_volumeStep = std::move(Step); }
  // Where sensor steps go when their time comes.
  void SetSensorStep(std::function<void(const ScriptStep &)> Step) { m_sensorStep = std::move(Step); }

 private:
  Machine &m_machine;
  Script m_script;
  KeyQueue &m_keys;
  PointerFeed *m_pointer = nullptr;
  std::function<void(const std::string &)> m_screenshot;
  std::function<void(const ScriptStep &)> m_postStep;
  std::function<void(const ScriptStep &)> m_volumeStep;
  std::function<void(const ScriptStep &)> m_sensorStep;
  Ticks m_start;
  size_t m_next = 0;
  bool m_endReached = false;
};

}  // namespace sim
