/*
 * Runs a simulated machine from a set of options to a summary that can be written as one JSON
 * object. Package lists and the script are loaded first, so a bad file ends the run before a
 * machine exists. Then the board, the script player and an optional window or terminal are joined
 * to one Machine, whose clock and trace they share. The machine boots again after each reset until
 * another halt or the boot limit ends the loop. Driver calls and installed protocols are gathered
 * after each boot, the other results once at the end.
 */
#include "sim/Simulator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "sim/Console.h"
#include "sim/Display.h"
#include "sim/HiiDatabase.h"
#include "sim/ImageManager.h"
#include "sim/ProtocolDatabase.h"
#include "sim/Script.h"
#include "sim/SetupFormsReportReader.h"
#include "sim/StatusCodes.h"
#include "sim/Terminal.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/VariableStore.h"
#include "sim/board/SampleBoard.h"
#include "sim/host/SdlWindow.h"

namespace sim {

namespace {

constexpr EFI_GUID kSetupExitNotifyGuid = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};

std::string JsonString(const std::string &S) {
  std::string Out = "\"";
  // The unsigned type matters: as a negative char, a UTF-8 byte of 0x80 or more would pass the
  // test for control characters below.
  for (unsigned char C : S) {
    switch (C) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (C < 0x20) {
          char Buffer[8];
          std::snprintf(Buffer, sizeof(Buffer), "\\u%04x", C);
          Out += Buffer;
        } else {
          Out += static_cast<char>(C);
        }
    }
  }
  return Out + "\"";
}

std::string JsonList(const std::vector<std::string> &Items) {
  std::string Out = "[";
  for (size_t K = 0; K < Items.size(); K++) {
    Out += (K ? "," : "") + JsonString(Items[K]);
  }
  return Out + "]";
}

std::string HexCode(uint32_t Code) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof(Buffer), "0x%08x", Code);
  return Buffer;
}

std::string HexCode64(uint64_t Code) {
  char Buffer[24];
  // The cast matches %llx on platforms where uint64_t is unsigned long. Unlike HexCode, this pads
  // nothing: 6 gives 0x6.
  std::snprintf(Buffer, sizeof(Buffer), "0x%llx", static_cast<unsigned long long>(Code));
  return Buffer;
}

const char *ResetName(EFI_RESET_TYPE Type) {
  switch (Type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platform-specific";
  }
  return "unknown";
}

bool FileExists(const std::string &Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0;
}

// The %r name ("Not Ready"); the number when it has none.
std::string StatusName(EFI_STATUS Status) {
  const char *Name = EfiStatusName(Status);
  return std::string(Name) == "Unknown" ? HexCode64(Status) : Name;
}

std::string PostCallJson(const PostCallRecord &R) {
  std::string Out = "{\"line\":" + std::to_string(R.Line) + ",\"call\":" + JsonString(R.Call) +
                    ",\"status\":" + JsonString(StatusName(R.Status));
  // A value the call did not produce is left out, so a reader can tell a missing answer from an
  // answer of 0.
  if (R.Answer) {
    Out += ",\"answer\":" + std::to_string(*R.Answer);
  }
  if (R.Selected) {
    Out += ",\"selected\":" + std::to_string(*R.Selected);
  }
  if (R.Texts) {
    Out += ",\"texts\":" + JsonList(*R.Texts);
  }
  return Out + "}";
}

// Keeps the order of first appearance, which a sorted set would lose. The search is linear, which
// suits short lists.
void AddUnique(std::vector<std::string> &List, const std::string &Item) {
  if (std::find(List.begin(), List.end(), Item) == List.end()) {
    List.push_back(Item);
  }
}

}  // namespace

std::string SimulatorSummary::Json() const {
  std::vector<std::string> Codes;
  for (uint32_t C : StatusCodes) {
    Codes.push_back(HexCode(C));
  }
  char Seconds[32];
  std::snprintf(Seconds, sizeof(Seconds), "%.6f", VirtualSeconds);
  std::string Out = "{";
  // An empty name is written as null rather than as an empty string. The same holds for "reset",
  // which repeats the last entry of "resets".
  Out += "\"booted\":" + (Booted.empty() ? std::string("null") : JsonString(Booted));
  Out += ",\"reset\":" + (Resets.empty() ? std::string("null") : JsonString(Resets.back()));
  Out += ",\"resets\":" + JsonList(Resets);
  Out += ",\"status_codes\":" + JsonList(Codes);
  Out += ",\"protocols_installed\":" + JsonList(ProtocolsInstalled);
  Out += ",\"variables_written\":" + JsonList(VariablesWritten);
  Out += ",\"virtual_seconds\":" + std::string(Seconds);
  Out += ",\"boots\":" + std::to_string(Boots);
  Out += ",\"ended\":" + JsonString(Ended);
  Out += ",\"detail\":" + JsonString(Detail);
  Out += ",\"screenshots\":" + JsonList(Screenshots);
  Out += ",\"faults\":" + std::to_string(Faults);
  Out += ",\"setup_runs\":" + std::to_string(SetupRuns);
  Out += ",\"formsets_parsed\":" + std::to_string(FormsetsParsed);
  Out += ",\"pages_parsed\":" + std::to_string(PagesParsed);
  Out += ",\"parse_errors\":[";
  for (size_t K = 0; K < ParseErrors.size(); K++) {
    // The std::string is needed here because two character pointers cannot be added; in the post
    // calls loop below, PostCallJson already returns a string.
    Out += std::string(K ? "," : "") + "{\"formset\":" + JsonString(ParseErrors[K].first) +
           ",\"status\":" + JsonString(ParseErrors[K].second) + "}";
  }
  Out += "]";
  Out += ",\"driver_calls\":" + JsonList(DriverCalls);
  Out += ",\"post_calls\":[";
  for (size_t K = 0; K < PostCalls.size(); K++) {
    Out += (K ? "," : "") + PostCallJson(PostCalls[K]);
  }
  Out += "]";
  Out += ",\"blt_calls\":" + std::to_string(BltCalls);
  Out += ",\"blt_pixels\":" + std::to_string(BltPixels);
  // The key is present only when there is a message, so its presence alone marks a run that
  // failed.
  if (!Error.empty()) {
    Out += ",\"error\":" + JsonString(Error);
  }
  return Out + "}";
}

// Reads a file of one or more package lists laid end to end. They are collected in Found and
// appended to Lists only when the whole file has passed, so a failure leaves Lists as it was.
// Lists of 60 and 40 bytes in a file of 100 move At from 0 to 60 to 100, which ends the loop.
bool LoadPackageListFile(const std::string &Path, std::vector<std::vector<uint8_t>> &Lists, std::string *Error) {
  auto Fail = [&](const std::string &Why) {
    if (Error != nullptr) {
      *Error = "package list file " + Path + ": " + Why;
    }
    return false;
  };
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return Fail("cannot be read");
  }
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Bytes.empty()) {
    return Fail("is empty");
  }
  std::vector<std::vector<uint8_t>> Found;
  size_t At = 0;
  while (At < Bytes.size()) {
    UINT32 Length = 0;
    // At is below the size here, so the subtraction cannot wrap. The rest must hold a full header
    // before its length field is read.
    if (Bytes.size() - At < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
      return Fail("ends inside a package list header at byte " + std::to_string(At));
    }
    // Copied rather than read through a pointer, because a list can start at an unaligned offset.
    std::memcpy(&Length, Bytes.data() + At + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), sizeof(Length));
    // The lower bound also keeps the loop moving: a length of 0 would leave At in place for ever.
    // The upper bound keeps the copy below inside the file.
    if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Length > Bytes.size() - At) {
      return Fail("the package list at byte " + std::to_string(At) + " has a bad length");
    }
    std::vector<uint8_t> List(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                              Bytes.begin() + static_cast<std::ptrdiff_t>(At + Length));
    // The parsed packages are dropped at the end of the pass. Parsing serves as a check here, and
    // the raw bytes are what the caller gets.
    std::vector<std::unique_ptr<HiiDatabase::Package>> Packages;
    if (!HiiDatabase::ParsePackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                       Packages)) {
      return Fail("the package list at byte " + std::to_string(At) + " is malformed");
    }
    Found.push_back(std::move(List));
    At += Length;
  }
  Lists.insert(Lists.end(), Found.begin(), Found.end());
  return true;
}

// Sets up the machine, boots it until it halts for good and collects the results. A failure during
// setup returns early with Ended set to "error" and the reason in Error; the other fields then say
// nothing about a run.
SimulatorSummary RunSimulator(const SimulatorOptions &Options) {
  SimulatorSummary Summary;
  std::vector<std::vector<uint8_t>> PackageLists;
  for (const std::string &Path : Options.HiiPackagePaths) {
    if (!LoadPackageListFile(Path, PackageLists, &Summary.Error)) {
      Summary.Ended = "error";
      return Summary;
    }
  }
  std::optional<Script> Plan;
  if (!Options.ScriptPath.empty()) {
    Plan = Script::Load(Options.ScriptPath, &Summary.Error);
    if (!Plan) {
      Summary.Ended = "error";
      return Summary;
    }
  }

  MachineConfig Config;
  Config.TimeLimit = Seconds(Options.TimeLimitSeconds);
  // A person at the terminal or the window decides when the run is over.
  Config.IdleLimit = Options.Interactive || Options.Window ? 0 : Seconds(Options.IdleSeconds);
  Config.MaxBoots = Options.MaxBoots;
  Machine M(Config);
  if (Options.Trace) {
    M.Trace().SetEcho(stderr);
  }
  if (!Options.VarsPath.empty()) {
    // A path that does not exist yet is no error: the load is skipped and the path still becomes
    // the backing file. A file that exists but fails to load ends the run before it can become
    // one.
    if (FileExists(Options.VarsPath) && !M.Variables().Load(Options.VarsPath, &Summary.Error)) {
      Summary.Ended = "error";
      return Summary;
    }
    M.Variables().SetBackingFile(Options.VarsPath);
  }

  SampleBoardOptions BoardOptions;
  BoardOptions.DriverModule = Options.DriverModule;
  BoardOptions.ExtraPackageLists = PackageLists;
  if (Plan) {
    for (const ScriptDriverRule &R : Plan->DriverRules) {
      HiiFormsDriver::Rule Rule;
      static const std::map<std::string, HiiFormsDriver::Rule::Kind> kKinds = {
          {"status", HiiFormsDriver::Rule::Kind::Status},
          {"value", HiiFormsDriver::Rule::Kind::Value},
          {"request", HiiFormsDriver::Rule::Kind::Request},
          {"browser-read", HiiFormsDriver::Rule::Kind::BrowserRead},
          {"update-package", HiiFormsDriver::Rule::Kind::UpdatePackage},
          {"remove-package", HiiFormsDriver::Rule::Kind::RemovePackage},
          {"sendform", HiiFormsDriver::Rule::Kind::SendForm}};
      // at() throws for a name the map lacks, so each kind a script can name needs an entry above.
      Rule.What = kKinds.at(R.What);
      Rule.QuestionId = static_cast<EFI_QUESTION_ID>(R.QuestionId);
      Rule.Number = R.Number;
      // Widens byte by byte, which keeps ASCII names intact; no UTF-8 is decoded.
      Rule.Name = std::u16string(R.Name.begin(), R.Name.end());
      BoardOptions.DriverRules.emplace_back(R.Label, Rule);
    }
  }
  SampleBoard Board(M, BoardOptions);
  Board.SeedVariables();
  // Single records are kept only when a log is to be written; the summary needs just the totals.
  Board.Blts().SetKeepRecords(!Options.BltLogPath.empty());

  // Serves both the script's screenshots and the final one. A missing display or a failed write
  // counts as a fault and the run goes on.
  auto Screenshot = [&](const std::string &Path) {
    Display *Screen = Board.CurrentDisplay();
    if (Screen != nullptr && Screen->SavePng(Path)) {
      Summary.Screenshots.push_back(Path);
    } else {
      M.Trace().Fault("screenshot %s could not be written", Path.c_str());
    }
  };
  // The platform's post phase lasts as long as the script has post steps
  // to run; without any, the boot flow starts at once.
  std::unique_ptr<ScriptPostCalls> PostCalls;
  // Stays empty when the script has no post steps. Otherwise it reaches PostCalls by reference, so
  // PostCalls is declared before the player and outlives it.
  std::function<void(const ScriptStep &)> PostStep;
  if (Plan && Plan->HasPostSteps()) {
    PostCalls = std::make_unique<ScriptPostCalls>(M, *Plan);
    PostStep = [&PostCalls](const ScriptStep &Step) { PostCalls->Due(Step); };
    Board.SetPostPhase([&PostCalls] { return PostCalls->Finished(); });
  }
  std::unique_ptr<ScriptPlayer> Player;
  if (Plan) {
    // Built once, before the first boot: the player notes the clock here, and after a reset the
    // script goes on from where it stood instead of starting again.
    Player = std::make_unique<ScriptPlayer>(M, *Plan, Board.Keys(), Screenshot, PostStep);
    Player->SetPointer(&Board.Pointer());
  }
  std::unique_ptr<SdlWindow> Window;
  if (Options.Window) {
    // The display is looked up at each call rather than held, so the window follows the board's
    // current one.
    Window = std::make_unique<SdlWindow>(M, Board.Keys(), Board.Pointer(), [&Board] { return Board.CurrentDisplay(); });
    std::string Why;
    if (!Window->Start(&Why)) {
      Summary.Error = "--window: " + Why;
      Summary.Ended = "error";
      return Summary;
    }
    M.SetIdleHandler(Window->IdleHandler());
  }
  std::unique_ptr<Terminal> Term;
  if (Options.Interactive && !Window) {
    Term = std::make_unique<Terminal>(M);
    // A terminal that cannot start is dropped and the run continues without it, while a window
    // that cannot start ends the run. The reset makes the later tests of Term skip it.
    if (Term->Start()) {
      M.SetIdleHandler(Term->IdleHandler());
    } else {
      Term.reset();
    }
  }

  SetupFormsReportReader FormsReport(Options.PrintRecords);
  // The hook has to be added before the hooks run, or the reader would miss the first power-on.
  M.AddPowerOnHook([&FormsReport](Machine &Mach) { FormsReport.Install(Mach); });
  M.RunPowerOnHooks();
  HaltReason Reason = HaltReason::None;
  // Each pass is one boot. The terminal gets the board's current console before it and is detached
  // before Restart, so it holds no console across a restart.
  for (;;) {
    if (Term) {
      Term->Attach(Board.CurrentConsole());
    }
    Reason = M.RunGuarded([&] { Board.Boot(); });
    // Read before Restart, while the board still refers to the forms of the boot that just ended.
    // The calls of all boots add up in one list.
    if (BoardForms *Forms = Board.CurrentForms()) {
      for (const auto &Driver : Forms->Drivers()) {
        for (const HiiFormsDriver::Call &C : Driver->Log()) {
          if (C.Service == "Callback" || C.Service == "RouteConfig") {
            Summary.DriverCalls.push_back(Driver->Configuration().Label + ": " + HiiFormsDriver::Describe(C));
          }
        }
      }
    }
    // Only installs by the setup driver's own image count. Protocol names are listed once, but
    // each install of the exit GUID is counted: leaving setup twice gives one name and two setup
    // runs.
    for (const ProtocolDatabase::InstallRecord &R : M.Protocols().ImageInstalls()) {
      if (R.Image == Board.DriverImage()) {
        AddUnique(Summary.ProtocolsInstalled, GuidToString(R.Protocol));
        // The driver signals each setup exit by installing this GUID.
        Summary.SetupRuns += SameGuid(R.Protocol, kSetupExitNotifyGuid) ? 1 : 0;
      }
    }
    if (Reason != HaltReason::Reset || M.BootCount() >= Options.MaxBoots) {
      break;
    }
    if (Term) {
      Term->Attach(nullptr);
    }
    M.Restart();
  }
  if (Term) {
    // The last refresh needs the console, so it comes before the detach.
    Term->Refresh();
    Term->Attach(nullptr);
    Term->Stop();
  }
  if (Window) {
    Window->Stop();
  }
  // Taken before the fault count is read below, so a failure to save it is included.
  if (!Options.ScreenshotPath.empty()) {
    Screenshot(Options.ScreenshotPath);
  }

  Summary.Booted = M.Booted().empty() ? std::string() : M.Booted().back();
  for (EFI_RESET_TYPE T : M.Resets()) {
    Summary.Resets.push_back(ResetName(T));
  }
  for (const StatusCodes::Record &R : M.Codes().Codes()) {
    Summary.StatusCodes.push_back(R.Value);
  }
  for (const std::u16string &Name : M.Variables().WrittenNames()) {
    Summary.VariablesWritten.push_back(ToUtf8(Name));
  }
  Summary.VirtualSeconds = ToSeconds(M.Now());
  Summary.Boots = M.BootCount();
  Summary.Ended = HaltReasonName(Reason);
  Summary.Detail = M.LastHaltDetail();
  Summary.Faults = M.Trace().FaultCount();
  if (PostCalls) {
    Summary.PostCalls = PostCalls->Records();
  }
  Summary.FormsetsParsed = FormsReport.FormsetsParsed();
  Summary.PagesParsed = FormsReport.PagesParsed();
  // Each pair is the form set's GUID and its status name, the order in which Json reads first and
  // second.
  for (const SetupFormsReportReader::ParseError &E : FormsReport.Errors()) {
    Summary.ParseErrors.emplace_back(GuidToString(E.FormsetGuid), StatusName(E.Status));
  }
  Summary.Records = FormsReport.Records();
  Summary.BltCalls = Board.Blts().Calls();
  Summary.BltPixels = Board.Blts().PixelsWritten();
  if (!Options.BltLogPath.empty() && !Board.Blts().Write(Options.BltLogPath)) {
    M.Trace().Fault("the Blt log %s could not be written", Options.BltLogPath.c_str());
    // The count was read before this fault was raised, so it is read again.
    Summary.Faults = M.Trace().FaultCount();
  }
  M.Variables().Flush();
  return Summary;
}

}  // namespace sim
