/*
 * Turns the text of a run script into timed steps and plays them into the simulated machine.
 * Script::Parse reads line by line, hands each kind of line to its own parser and stamps the steps
 * with the sum of the waits before them; driver rules and net calls go into lists of their own,
 * without a time. ScriptPlayer registers with the machine as a wake source, names the time of its
 * next step and, when woken, carries out the steps that are due through the key queue, the pointer
 * or callbacks. Parsing stops at the first bad line, with its number in the error.
 */
#include "sim/run/Script.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/devices/KeyNames.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Carriage returns count as blanks, so scripts with CRLF line ends parse like others. A text of
// blanks alone gives an empty string.
std::string Trim(const std::string &S) {
  size_t First = S.find_first_not_of(" \t\r\n");
  if (First == std::string::npos) {
    return std::string();
  }
  size_t Last = S.find_last_not_of(" \t\r\n");
  return S.substr(First, Last - First + 1);
}

// The first word of Text, and the rest after it (trimmed).
std::string FirstWord(const std::string &Text, std::string *Rest) {
  // Text should come in trimmed: a leading blank would give an empty first word. Without any
  // blank, End is npos, the whole text is the word and Rest becomes empty.
  size_t End = Text.find_first_of(" \t");
  *Rest = End == std::string::npos ? std::string() : Trim(Text.substr(End));
  // Rest has already been written here, so it must not be the same string as Text.
  return Text.substr(0, End);
}

// A whole number from 0 to Max, decimal or (Hex) 0x hex.
std::optional<unsigned> ParseNumber(const std::string &Text, unsigned Max, bool Hex) {
  // The prefix needs at least one character after it. A bare "0x" is read as decimal instead and
  // fails at the 'x'. Hex without the prefix is not taken: "1F" is refused even when Hex is set.
  bool IsHex = Hex && Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *Digits = Text.c_str() + (IsHex ? 2 : 0);
  // strtoul would skip leading blanks and accept a sign, so the first character has to be a digit
  // already. This keeps "-1" from wrapping to a huge number.
  if (*Digits == '\0' || !(IsHex ? std::isxdigit(static_cast<unsigned char>(*Digits))
                                  : std::isdigit(static_cast<unsigned char>(*Digits)))) {
    return std::nullopt;
  }
  char *End = nullptr;
  // The base is fixed, so a leading zero does not mean octal: "010" is 10. On overflow strtoul
  // returns ULONG_MAX, which the comparison with Max then refuses.
  unsigned long Value = std::strtoul(Digits, &End, IsHex ? 16 : 10);
  if (*End != '\0' || Value > Max) {
    return std::nullopt;
  }
  return static_cast<unsigned>(Value);
}

// Fields separated by '|'; nullopt when one is empty.
std::optional<std::vector<std::string>> SplitFields(const std::string &Text) {
  // A result holds at least one field, since an empty text already fails on its first field. "A |
  // B" gives "A" and "B", while "A |" fails on the empty field after the bar. A field cannot
  // contain '|' itself.
  std::vector<std::string> Fields;
  size_t Start = 0;
  for (;;) {
    size_t Bar = Text.find('|', Start);
    std::string Field = Trim(Text.substr(Start, Bar == std::string::npos ? std::string::npos : Bar - Start));
    if (Field.empty()) {
      return std::nullopt;
    }
    Fields.push_back(Field);
    if (Bar == std::string::npos) {
      return Fields;
    }
    Start = Bar + 1;
  }
}

// What follows "post"; nullopt with the reason when it is not a post step.
std::optional<PostCall> ParsePostCall(const std::string &Text, std::string *Why) {
  using Kind = PostCall::Kind;
  PostCall Call;
  std::string Rest;
  std::string Word = FirstWord(Text, &Rest);
  // Fills in the reason and returns nullopt, so that each refusal below is a single return
  // statement.
  auto Need = [&](const std::string &Name, const char *Usage) {
    *Why = "'post " + Name + "' needs " + Usage;
    return std::nullopt;
  };
  // A number, then two fields: "KIND TITLE | MESSAGE", "SECONDS TITLE | TEXT".
  auto NumberAndPair = [&](unsigned Max, bool Hex) {
    std::string Pair;
    // FirstWord fills Pair while the number is being parsed, so this line has to come before
    // SplitFields. "0x10 Title | Text" gives the number 16 and the pair "Title | Text".
    std::optional<unsigned> Number = ParseNumber(FirstWord(Rest, &Pair), Max, Hex);
    std::optional<std::vector<std::string>> Fields = SplitFields(Pair);
    if (!Number || !Fields || Fields->size() != 2) {
      return false;
    }
    // Call is touched only after number and fields have all passed.
    Call.Number = *Number;
    Call.Title = (*Fields)[0];
    Call.Text = (*Fields)[1];
    return true;
  };
  if (Word == "message" || Word == "message-ex") {
    if (Rest.empty()) {
      return Need(Word, "a text");
    }
    Call.What = Word == "message" ? Kind::Message : Kind::MessageEx;
    // Both message kinds carry their whole text in Title, bars included, and leave Text alone.
    Call.Title = Rest;
    return Call;
  }
  if (Word == "messagebox") {
    if (!NumberAndPair(255, true)) {
      return Need(Word, "KIND TITLE | MESSAGE, KIND from 0 to 255");
    }
    Call.What = Kind::MessageBox;
    return Call;
  }
  if (Word == "infobox") {
    if (!NumberAndPair(86400, false)) {
      return Need(Word, "SECONDS TITLE | TEXT");
    }
    Call.What = Kind::InfoBox;
    return Call;
  }
  if (Word == "progress") {
    std::string Arguments;
    std::string Action = FirstWord(Rest, &Arguments);
    if (Action == "open") {
      std::optional<std::vector<std::string>> Fields = SplitFields(Arguments);
      if (!Fields || Fields->size() != 2) {
        return Need("progress open", "TITLE | TEXT");
      }
      Call.What = Kind::ProgressOpen;
      Call.Title = (*Fields)[0];
      Call.Text = (*Fields)[1];
      return Call;
    }
    if (Action == "update") {
      // What follows the percentage goes straight into Call.Text and may be empty. It is not
      // split, so it may hold bars.
      std::optional<unsigned> Percent = ParseNumber(FirstWord(Arguments, &Call.Text), 100, false);
      if (!Percent) {
        return Need("progress update", "PERCENT [TEXT], PERCENT from 0 to 100");
      }
      Call.What = Kind::ProgressUpdate;
      Call.Number = *Percent;
      return Call;
    }
    // "close" with anything after it fails this test and gets the general usage message below.
    if (Action == "close" && Arguments.empty()) {
      Call.What = Kind::ProgressClose;
      return Call;
    }
    return Need(Word, "open, update or close");
  }
  if (Word == "select" || Word == "entry") {
    std::optional<std::vector<std::string>> Fields = SplitFields(Rest);
    // Two fields are the least: the title and one item. "select Boot | Disk | USB" gives the title
    // "Boot" and the items "Disk" and "USB".
    if (!Fields || Fields->size() < 2) {
      return Need(Word, Word == "select" ? "TITLE | ITEM | ITEM ..." : "TITLE | PROMPT | PROMPT ...");
    }
    Call.What = Word == "select" ? Kind::Select : Kind::Entry;
    Call.Title = Fields->front();
    Call.Items.assign(Fields->begin() + 1, Fields->end());
    return Call;
  }
  *Why = "unknown post step '" + Word + "'";
  return std::nullopt;
}

// What follows "driver"; nullopt with the reason when it is not a rule.
std::optional<ScriptDriverRule> ParseDriverRule(const std::string &Text, std::string *Why) {
  static const char *kUsage = "'driver' needs LABEL | QUESTION | status HEX, value N, request N, browser-read NAME, "
                              "update-package, remove-package or sendform";
  std::optional<std::vector<std::string>> Fields = SplitFields(Text);
  if (!Fields || Fields->size() != 3) {
    *Why = kUsage;
    return std::nullopt;
  }
  ScriptDriverRule Rule;
  Rule.Label = (*Fields)[0];
  // The question id is decimal or 0x hex and has to fit 16 bits.
  std::optional<unsigned> Question = ParseNumber((*Fields)[1], 0xFFFF, true);
  std::string Argument;
  Rule.What = FirstWord((*Fields)[2], &Argument);
  if (!Question) {
    *Why = kUsage;
    return std::nullopt;
  }
  Rule.QuestionId = *Question;
  if (Rule.What == "status" || Rule.What == "value" || Rule.What == "request") {
    char *End = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so a value
    // left by an earlier call would refuse a good number.
    errno = 0;
    // A status is hex with or without a prefix, so "status 10" is 16. The other two use base 0,
    // where the prefix decides: "value 10" is 10, "value 0x10" is 16 and "value 010" is 8.
    Rule.Number = std::strtoull(Argument.c_str(), &End, Rule.What == "status" ? 16 : 0);
    if (Argument.empty() || End == nullptr || *End != '\0' || errno != 0) {
      *Why = kUsage;
      return std::nullopt;
    }
    return Rule;
  }
  if (Rule.What == "browser-read" && !Argument.empty()) {
    Rule.Name = Argument;
    return Rule;
  }
  // These three stand alone; a word after them makes the rule invalid instead of being dropped.
  if ((Rule.What == "update-package" || Rule.What == "remove-package" || Rule.What == "sendform") &&
      Argument.empty()) {
    return Rule;
  }
  *Why = kUsage;
  return std::nullopt;
}

// What follows "pointer", "click", "drag" or "wheel"; nullopt with the
// reason when it is no mouse step.
std::optional<PointerStep> ParsePointerStep(const std::string &Word, const std::string &Rest, std::string *Why) {
  constexpr unsigned kMaxCoordinate = 65535;
  constexpr unsigned kMaxDragSteps = 10000;
  std::vector<std::string> Words;
  std::istringstream In(Rest);
  for (std::string W; In >> W;) {
    Words.push_back(W);
  }
  // Reads word K as a coordinate and returns false when the word is absent, is no number or is
  // above the limit. Value is left as it was in that case.
  auto Coordinate = [&](size_t K, INT32 *Value) {
    std::optional<unsigned> N = K < Words.size() ? ParseNumber(Words[K], kMaxCoordinate, false) : std::nullopt;
    if (N) {
      *Value = static_cast<INT32>(*N);
    }
    return N.has_value();
  };
  PointerStep Step;
  if (Word == "pointer") {
    static const std::pair<const char *, PointerStep::Button> kButtons[] = {
        {"left", PointerStep::Button::Left}, {"right", PointerStep::Button::Right}, {"middle", PointerStep::Button::Middle}};
    // With two words the step keeps the default kind of PointerStep; a third word must name a
    // button and turns the step into a hold.
    bool Fits = (Words.size() == 2 || Words.size() == 3) && Coordinate(0, &Step.X) && Coordinate(1, &Step.Y);
    if (Fits && Words.size() == 3) {
      Fits = false;
      for (const auto &[Name, Button] : kButtons) {
        if (Words[2] == Name) {
          Step.What = PointerStep::Kind::Hold;
          Step.Held = Button;
          Fits = true;
        }
      }
    }
    if (!Fits) {
      *Why = "'pointer' needs X Y and maybe left, right or middle";
      return std::nullopt;
    }
    return Step;
  }
  if (Word == "click") {
    Step.What = PointerStep::Kind::Click;
    if (Words.size() != 2 || !Coordinate(0, &Step.X) || !Coordinate(1, &Step.Y)) {
      *Why = "'click' needs X Y";
      return std::nullopt;
    }
    return Step;
  }
  if (Word == "drag") {
    Step.What = PointerStep::Kind::Drag;
    std::optional<unsigned> Steps =
        Words.size() == 5 ? ParseNumber(Words[4], kMaxDragSteps, false) : std::nullopt;
    // The word count is checked through Steps, which stays empty unless there are exactly five
    // words. Zero steps are refused because the pointer would then jump to the release point
    // without a move in between.
    if (!Steps || *Steps == 0 || !Coordinate(0, &Step.X) || !Coordinate(1, &Step.Y) || !Coordinate(2, &Step.ToX) ||
        !Coordinate(3, &Step.ToY)) {
      *Why = "'drag' needs X1 Y1 X2 Y2 STEPS, STEPS from 1 to " + std::to_string(kMaxDragSteps);
      return std::nullopt;
    }
    Step.Steps = *Steps;
    return Step;
  }
  // Any word that gets this far is treated as "wheel", so the caller must pass only the four mouse
  // words, as Script::Parse does.
  Step.What = PointerStep::Kind::Wheel;
  if (Words.size() != 1 || (Words[0] != "up" && Words[0] != "down")) {
    *Why = "'wheel' needs up or down";
    return std::nullopt;
  }
  Step.Up = Words[0] == "up";
  return Step;
}

}  // namespace

// Expands one script step into the reports a mouse would send, in order. Last is used only by the
// wheel, which has no position of its own.
std::vector<PointerReport> PointerReportsOf(const PointerStep &Step, const PointerReport &Last) {
  auto At = [](INT32 X, INT32 Y) {
    PointerReport R;
    R.X = X;
    R.Y = Y;
    return R;
  };
  std::vector<PointerReport> Reports;
  switch (Step.What) {
    case PointerStep::Kind::Move:
      Reports.push_back(At(Step.X, Step.Y));
      break;
    case PointerStep::Kind::Hold: {
      PointerReport R = At(Step.X, Step.Y);
      R.Left = Step.Held == PointerStep::Button::Left;
      R.Right = Step.Held == PointerStep::Button::Right;
      R.Middle = Step.Held == PointerStep::Button::Middle;
      Reports.push_back(R);
      break;
    }
    case PointerStep::Kind::Click: {
      PointerReport Press = At(Step.X, Step.Y);
      Press.Left = true;
      Reports.push_back(Press);
      // The second report is at the same point without the button, which is the release that
      // completes the click.
      Reports.push_back(At(Step.X, Step.Y));
      break;
    }
    // A drag gives Steps + 2 reports: the press at the start, the moves with the button held and
    // the release at the target.
    case PointerStep::Kind::Drag: {
      PointerReport Press = At(Step.X, Step.Y);
      Press.Left = true;
      Reports.push_back(Press);
      for (unsigned K = 1; K <= Step.Steps; K++) {
        PointerReport Move = Press;
        // Each move is computed from the start point, so rounding does not add up, and the last
        // one lands on the target. From 0 to 10 in 4 steps X is 2, 5, 7 and 10. The 64-bit cast
        // matters for drags to the left or up: in 32 bits the unsigned K would make the negative
        // distance unsigned.
        Move.X = Step.X + static_cast<INT32>((static_cast<int64_t>(Step.ToX) - Step.X) * K / Step.Steps);
        Move.Y = Step.Y + static_cast<INT32>((static_cast<int64_t>(Step.ToY) - Step.Y) * K / Step.Steps);
        Reports.push_back(Move);
      }
      Reports.push_back(At(Step.ToX, Step.ToY));
      break;
    }
    case PointerStep::Kind::Wheel: {
      // Starts from the last report so that turning the wheel neither moves the pointer nor lets
      // go of a held button. The old time stamp is cleared.
      PointerReport Notch = Last;
      Notch.Time = 0;
      Notch.Wheel = Step.Up ? 1 : -1;
      Reports.push_back(Notch);
      break;
    }
  }
  return Reports;
}

// Writes the step back in script syntax, for the trace.
std::string PointerStepText(const PointerStep &Step) {
  auto Point = [](INT32 X, INT32 Y) { return std::to_string(X) + " " + std::to_string(Y); };
  // Indexed by the value of PointerStep::Button, so the order here has to follow that enum.
  static const char *const kButtonNames[] = {"left", "right", "middle"};
  switch (Step.What) {
    case PointerStep::Kind::Move:
      return "pointer " + Point(Step.X, Step.Y);
    case PointerStep::Kind::Hold:
      return "pointer " + Point(Step.X, Step.Y) + " " + kButtonNames[static_cast<int>(Step.Held)];
    case PointerStep::Kind::Click:
      return "click " + Point(Step.X, Step.Y);
    case PointerStep::Kind::Drag:
      return "drag " + Point(Step.X, Step.Y) + " " + Point(Step.ToX, Step.ToY) + " " + std::to_string(Step.Steps);
    case PointerStep::Kind::Wheel:
      return Step.Up ? "wheel up" : "wheel down";
  }
  return "pointer";
}

const char *NetCallName(ScriptNetCall::Kind What) {
  switch (What) {
    case ScriptNetCall::Kind::Connect: return "connect";
    case ScriptNetCall::Kind::Index: return "index";
    case ScriptNetCall::Kind::Download: return "download";
    case ScriptNetCall::Kind::Disconnect: return "disconnect";
  }
  return "?";
}

static bool IsIpv4Text(const std::string &Text) {
  unsigned A, B, C, D;
  char End;
  return std::sscanf(Text.c_str(), "%u.%u.%u.%u%c", &A, &B, &C, &D, &End) == 4 && A <= 255 && B <= 255 &&
         C <= 255 && D <= 255;
}

// "connect pppoe HOST RESOLVER | ACCOUNT | PASSWORD": the account and the
// password run to their separators, so that they may hold spaces; the
// password is never repeated in a message.
static std::optional<ScriptNetCall> ParsePppoeConnect(const std::string &Text, std::string *Why) {
  static const std::string kSeparator = " | ";
  // Only the first two separators count, so the password may contain " | " while the account may
  // not. The separator includes its blanks. Since Script::Parse trims the line, an empty password
  // leaves just " |" at the end, which is not found, and the step is refused.
  size_t First = Text.find(kSeparator);
  size_t Second = First == std::string::npos ? std::string::npos : Text.find(kSeparator, First + kSeparator.size());
  if (Second == std::string::npos) {
    *Why = "'net connect pppoe HOST RESOLVER | ACCOUNT | PASSWORD' needs the account and the password";
    return std::nullopt;
  }
  std::istringstream In(Text.substr(0, First));
  std::vector<std::string> Words;
  for (std::string W; In >> W;) {
    Words.push_back(W);
  }
  // The four words are "connect", "pppoe", the host and the resolver. The first two were matched
  // by ParseNetCall; the host is taken as written.
  if (Words.size() != 4 || !IsIpv4Text(Words[3])) {
    *Why = "'net connect pppoe HOST RESOLVER | ACCOUNT | PASSWORD' needs a host and an IPv4 resolver address";
    return std::nullopt;
  }
  ScriptNetCall Call;
  Call.What = ScriptNetCall::Kind::Connect;
  Call.Pppoe = true;
  Call.Host = Words[2];
  Call.Resolver = Words[3];
  Call.Account = Text.substr(First + kSeparator.size(), Second - First - kSeparator.size());
  Call.Password = Text.substr(Second + kSeparator.size());
  return Call;
}

// What follows "net": "connect dhcp HOST RESOLVER", "connect pppoe HOST
// RESOLVER | ACCOUNT | PASSWORD", "index PATH", "download PATH [unzip]
// [usb]", "disconnect".
static std::optional<ScriptNetCall> ParseNetCall(const std::string &Text, std::string *Why) {
  // This form is taken out before the split into words, which would lose the blanks inside the
  // account and the password.
  if (Text.rfind("connect pppoe ", 0) == 0) {
    return ParsePppoeConnect(Text, Why);
  }
  std::istringstream In(Text);
  std::vector<std::string> Words;
  for (std::string W; In >> W;) {
    Words.push_back(W);
  }
  ScriptNetCall Call;
  if (Words.size() == 4 && Words[0] == "connect" && Words[1] == "dhcp") {
    Call.What = ScriptNetCall::Kind::Connect;
    Call.Host = Words[2];
    Call.Resolver = Words[3];
    unsigned A, B, C, D;
    char End;
    if (std::sscanf(Call.Resolver.c_str(), "%u.%u.%u.%u%c", &A, &B, &C, &D, &End) != 4 || A > 255 || B > 255 ||
        C > 255 || D > 255) {
      *Why = "'net connect dhcp' needs an IPv4 resolver address, not '" + Call.Resolver + "'";
      return std::nullopt;
    }
    return Call;
  }
  if (Words.size() == 2 && Words[0] == "index") {
    Call.What = ScriptNetCall::Kind::Index;
    Call.Path = Words[1];
    return Call;
  }
  if (Words.size() >= 2 && Words.size() <= 4 && Words[0] == "download") {
    Call.What = ScriptNetCall::Kind::Download;
    Call.Path = Words[1];
    // The options may come in either order, and an unknown one refuses the whole step.
    for (size_t K = 2; K < Words.size(); K++) {
      if (Words[K] == "unzip") {
        Call.Unzip = true;
      } else if (Words[K] == "usb") {
        Call.Usb = true;
      } else {
        *Why = "'net download PATH [unzip] [usb]' has no option '" + Words[K] + "'";
        return std::nullopt;
      }
    }
    return Call;
  }
  if (Words.size() == 1 && Words[0] == "disconnect") {
    Call.What = ScriptNetCall::Kind::Disconnect;
    return Call;
  }
  *Why = "unknown net step '" + Text + "' (connect dhcp HOST RESOLVER, connect pppoe HOST RESOLVER | ACCOUNT | "
         "PASSWORD, index PATH, download PATH [unzip] [usb], disconnect)";
  return std::nullopt;
}

// Trace names for the post calls. The progress calls are one hyphenated word here but two words in
// a script.
const char *PostCallName(PostCall::Kind What) {
  switch (What) {
    case PostCall::Kind::Message: return "message";
    case PostCall::Kind::MessageEx: return "message-ex";
    case PostCall::Kind::MessageBox: return "messagebox";
    case PostCall::Kind::InfoBox: return "infobox";
    case PostCall::Kind::ProgressOpen: return "progress-open";
    case PostCall::Kind::ProgressUpdate: return "progress-update";
    case PostCall::Kind::ProgressClose: return "progress-close";
    case PostCall::Kind::Select: return "select";
    case PostCall::Kind::Entry: return "entry";
  }
  return "unknown";
}

// Looks at the timed steps only; driver rules and net calls are kept outside Steps.
bool Script::HasPostSteps() const {
  for (const ScriptStep &Step : Steps) {
    if (Step.What == ScriptStep::Kind::Post) {
      return true;
    }
  }
  return false;
}

// What follows "volume"; nullopt with the reason when it is no volume step.
std::optional<VolumeStep> ParseVolumeStep(const std::string &Text, std::string *Why) {
  VolumeStep Step;
  std::string Rest;
  std::string Verb = FirstWord(Text, &Rest);
  std::string Arguments;
  Step.Label = FirstWord(Rest, &Arguments);
  if (Verb == "attach") {
    Step.Attach = true;
    // The folder is the rest of the line and may contain blanks, while the label is a single word:
    // "attach STICK /tmp/my files" gives "STICK" and "/tmp/my files". Whether the folder exists is
    // not checked here.
    Step.HostFolder = Arguments;
    if (Step.Label.empty() || Step.HostFolder.empty()) {
      *Why = "'volume attach' needs a label and a host folder";
      return std::nullopt;
    }
    return Step;
  }
  if (Verb == "detach") {
    Step.Attach = false;
    if (Step.Label.empty() || !Arguments.empty()) {
      *Why = "'volume detach' needs a label (one word)";
      return std::nullopt;
    }
    return Step;
  }
  *Why = "unknown volume step '" + Verb + "'";
  return std::nullopt;
}

// The names "sensor" steps take.
bool IsSensorName(const std::string &Name) {
  // The match is exact, including case. ParseSensorStep repeats these names in its error text, so
  // a new name belongs in both places.
  static const char *const kNames[] = {"cpu-temperature", "board-temperature", "vcore", "12v", "5v", "3v3",
                                       "memory-voltage"};
  for (const char *Known : kNames) {
    if (Name == Known) {
      return true;
    }
  }
  return false;
}

// What follows "sensor"; nullopt with the reason when it is no sensor step.
std::optional<SensorStep> ParseSensorStep(const std::string &Text, std::string *Why) {
  std::istringstream In(Text);
  std::vector<std::string> Words;
  for (std::string W; In >> W;) {
    Words.push_back(W);
  }
  auto Number = [](const std::string &W, double *Out) {
    char *End = nullptr;
    *Out = std::strtod(W.c_str(), &End);
    // strtod also accepts "inf" and "nan", hence the isfinite test. Allowed values run from 0 to
    // 1e6, both included, and the same limits hold for the seconds of a ramp.
    return !W.empty() && End != nullptr && *End == '\0' && std::isfinite(*Out) && *Out >= 0 && *Out <= 1e6;
  };
  SensorStep Step;
  if (Words.empty() || !IsSensorName(Words[0])) {
    *Why = "'sensor' needs a sensor name (cpu-temperature, board-temperature, vcore, 12v, 5v, 3v3, memory-voltage)";
    return std::nullopt;
  }
  Step.Name = Words[0];
  if (Words.size() == 2 && Number(Words[1], &Step.To)) {
    // A fixed value is stored as a ramp whose two ends are equal, with Seconds left at its
    // default.
    Step.From = Step.To;
    return Step;
  }
  // "12v 12 to 11.5 over 10" is six words and gives From 12, To 11.5 and Seconds 10. The numbers
  // are written into Step as they are checked, which does no harm because a failure returns
  // nullopt instead of Step.
  if (Words.size() == 6 && Words[2] == "to" && Words[4] == "over" && Number(Words[1], &Step.From) &&
      Number(Words[3], &Step.To) && Number(Words[5], &Step.Seconds)) {
    return Step;
  }
  *Why = "'sensor' needs NAME VALUE or NAME FROM to TO over SECONDS";
  return std::nullopt;
}

// Time is the running sum of the waits, and a step gets the sum reached at its line. With "wait
// 2", a key and "wait 3" the key is due at 2 seconds and End is 5. Error may be null.
std::optional<Script> Script::Parse(const std::string &Text, std::string *Error) {
  Script Out;
  std::istringstream In(Text);
  std::string Raw;
  int Line = 0;
  Ticks Time = 0;
  auto Fail = [&](const std::string &Why) {
    if (Error != nullptr) {
      *Error = "line " + std::to_string(Line) + ": " + Why;
    }
    return std::nullopt;
  };
  while (std::getline(In, Raw)) {
    // Blank lines and comments are counted too, so the number in an error matches the line in an
    // editor.
    Line++;
    std::string L = Trim(Raw);
    // A lone '#' is the key; a comment has more after it.
    if (L.empty() || (L[0] == '#' && L.size() > 1)) {
      continue;
    }
    // L is trimmed, so a bare "wait" has no blank left to match here and is looked up as a key
    // name at the end.
    if (L.rfind("wait ", 0) == 0) {
      std::string Number = Trim(L.substr(5));
      char *End = nullptr;
      double Seconds = std::strtod(Number.c_str(), &End);
      if (Number.empty() || End == nullptr || *End != '\0' || !std::isfinite(Seconds) || Seconds < 0 ||
          Seconds > 1e6) {
        return Fail("'wait' needs a number of seconds, not '" + Number + "'");
      }
      // The qualifier is needed because the local variable Seconds hides the function of that
      // name.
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
    if (L.rfind("driver ", 0) == 0) {
      std::string Why;
      std::optional<ScriptDriverRule> Rule = ParseDriverRule(Trim(L.substr(7)), &Why);
      if (!Rule) {
        return Fail(Why);
      }
      // The rule's parser sees only its own text, so the line number is added here. No time is
      // stored: waits before a driver line do not delay it. The same goes for net lines.
      Rule->Line = Line;
      Out.DriverRules.push_back(*Rule);
      continue;
    }
    if (L.rfind("net ", 0) == 0) {
      std::string Why;
      std::optional<ScriptNetCall> Call = ParseNetCall(Trim(L.substr(4)), &Why);
      if (!Call) {
        return Fail(Why);
      }
      Call->Line = Line;
      Out.NetCalls.push_back(*Call);
      continue;
    }
    if (L.rfind("post ", 0) == 0) {
      std::string Why;
      std::optional<PostCall> Call = ParsePostCall(Trim(L.substr(5)), &Why);
      if (!Call) {
        return Fail(Why);
      }
      ScriptStep Step;
      Step.What = ScriptStep::Kind::Post;
      Step.Time = Time;
      Step.Post = *Call;
      Step.Line = Line;
      Out.Steps.push_back(Step);
      continue;
    }
    std::string PointerRest;
    // The mouse words are compared as whole words, so a bare "click" gets its own usage message
    // and a tab may follow the word.
    std::string Word = FirstWord(L, &PointerRest);
    if (Word == "pointer" || Word == "click" || Word == "drag" || Word == "wheel") {
      std::string Why;
      std::optional<PointerStep> Pointer = ParsePointerStep(Word, PointerRest, &Why);
      if (!Pointer) {
        return Fail(Why);
      }
      ScriptStep Step;
      Step.What = ScriptStep::Kind::Pointer;
      Step.Time = Time;
      Step.Pointer = *Pointer;
      Step.Line = Line;
      Out.Steps.push_back(Step);
      continue;
    }
    if (L.rfind("sensor ", 0) == 0) {
      std::string Why;
      std::optional<SensorStep> Sensor = ParseSensorStep(Trim(L.substr(7)), &Why);
      if (!Sensor) {
        return Fail(Why);
      }
      ScriptStep Step;
      Step.What = ScriptStep::Kind::Sensor;
      Step.Time = Time;
      Step.Sensor = *Sensor;
      Step.Line = Line;
      Out.Steps.push_back(Step);
      continue;
    }
    if (L.rfind("volume ", 0) == 0) {
      std::string Why;
      std::optional<VolumeStep> Volume = ParseVolumeStep(Trim(L.substr(7)), &Why);
      if (!Volume) {
        return Fail(Why);
      }
      ScriptStep Step;
      Step.What = ScriptStep::Kind::Volume;
      Step.Time = Time;
      Step.Volume = *Volume;
      Step.Line = Line;
      Out.Steps.push_back(Step);
      continue;
    }
    // Whatever no keyword has claimed must be a key name, and the whole line is looked up. This
    // has to stay last, or keyword lines would be refused as unknown keys.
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
  // End includes the waits after the last step, which the player still sits out.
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
  if (!S && Error != nullptr) {
    *Error = Path + ": " + *Error;
  }
  return S;
}

ScriptPlayer::ScriptPlayer(Machine &M, const Script &S, KeyQueue &Keys,
                           std::function<void(const std::string &)> Screenshot,
                           std::function<void(const ScriptStep &)> PostStep)
    : m_machine(M),
      m_script(S),
      m_keys(Keys),
      m_screenshot(std::move(Screenshot)),
      m_postStep(std::move(PostStep)),
      m_start(M.Now()) {
  // The machine keeps this pointer until the destructor takes it back, so the player must stay at
  // its address and the machine must outlive it. Step times count from m_start, the moment of
  // construction, not from the machine's time zero.
  M.AddWakeSource(this);
}

ScriptPlayer::~ScriptPlayer() { m_machine.RemoveWakeSource(this); }

// The answer is an absolute machine time: that of the next step while there is one, then the end
// of the trailing waits, then UINT64_MAX for no further wake.
Ticks ScriptPlayer::NextWakeTime() const {
  if (m_next < m_script.Steps.size()) {
    return m_start + m_script.Steps[m_next].Time;
  }
  // The waits after the last step still count: the run goes on until then.
  return m_endReached ? UINT64_MAX : m_start + m_script.End;
}

// Several steps may be due at once, since steps without a wait between them share one time; they
// all run in this call, in script order.
void ScriptPlayer::OnTime(Ticks Now) {
  // A post step's callback may run firmware that waits and so comes back
  // here for the steps after it: the next step is taken before acting.
  while (m_next < m_script.Steps.size() && m_start + m_script.Steps[m_next].Time <= Now) {
    // Because m_next is read anew in each round, steps taken by a nested call are not repeated
    // when the outer call goes on.
    const ScriptStep &Step = m_script.Steps[m_next++];
    switch (Step.What) {
      case ScriptStep::Kind::Key: {
        KeyPress Key = Step.Key;
        // The key carries the time at which it is really pushed, which is later than its planned
        // time when the machine woke the player late.
        Key.Time = Now;
        m_keys.Push(Key);
        m_machine.Trace().Addf("script", "line %d: key %s", Step.Line, KeyName(Key).c_str());
        break;
      }
      case ScriptStep::Kind::Screenshot:
        m_machine.Trace().Addf("script", "line %d: screenshot %s", Step.Line, Step.Path.c_str());
        // Called without a test, unlike the other callbacks, so the constructor has to be given a
        // callable Screenshot.
        m_screenshot(Step.Path);
        break;
      case ScriptStep::Kind::Post:
        m_machine.Trace().Addf("script", "line %d: post %s", Step.Line, PostCallName(Step.Post.What));
        if (m_postStep) {
          m_postStep(Step);
        }
        break;
      case ScriptStep::Kind::Pointer:
        m_machine.Trace().Addf("script", "line %d: %s", Step.Line, PointerStepText(Step.Pointer).c_str());
        if (m_pointer == nullptr) {
          m_machine.Trace().Fault("script line %d: the machine has no mouse", Step.Line);
          // This leaves only the switch; the fault is recorded and the steps after it still run.
          break;
        }
        // Last is read once, before the first push. All reports of the step go in during this one
        // call, so the moves of a drag are not spread over virtual time.
        for (const PointerReport &Report : PointerReportsOf(Step.Pointer, m_pointer->Last())) {
          m_pointer->Push(Report);
        }
        break;
      case ScriptStep::Kind::Volume:
        m_machine.Trace().Addf("script", "line %d: volume %s %s", Step.Line, Step.Volume.Attach ? "attach" : "detach",
                               Step.Volume.Label.c_str());
        if (m_volumeStep) {
          m_volumeStep(Step);
        }
        break;
      case ScriptStep::Kind::Sensor:
        m_machine.Trace().Addf("script", "line %d: sensor %s", Step.Line, Step.Sensor.Name.c_str());
        if (m_sensorStep) {
          m_sensorStep(Step);
        }
        break;
    }
  }
  // Both conditions are needed: the steps may all be done while trailing waits are still running.
  // Once the flag is set, NextWakeTime stops naming a moment that has already passed. A script
  // without steps or waits gets here on its first call.
  if (m_next >= m_script.Steps.size() && m_start + m_script.End <= Now) {
    m_endReached = true;
  }
}

}  // namespace sim
