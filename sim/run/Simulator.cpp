/*
 * Turns a set of options into one complete run of the sample board and a summary of it.
 * RunSimulator first loads the input files, then builds the machine and the board, connects the
 * script, window or terminal to them, and boots in a loop until a boot ends in something other
 * than a reset or the boot limit is reached. What belongs to a single boot is gathered inside the
 * loop before the restart; the rest is read once at the end. The callbacks given to the board,
 * machine and player refer to local variables of RunSimulator, so none of them may be called after
 * it returns.
 */
#include "sim/run/Simulator.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "sim/devices/Console.h"
#include "sim/demo/ToolkitDemoEventLog.h"
#include "sim/devices/Display.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/run/Script.h"
#include "sim/run/ScriptNetCalls.h"
#include "sim/run/ScriptPostCalls.h"
#include "sim/run/HardwareMonitorReportReader.h"
#include "sim/run/SetupFormsReportReader.h"
#include "sim/board/BoardHardwareMonitor.h"
#include "sim/services/StatusCodes.h"
#include "sim/host/HostView.h"
#include "sim/host/Terminal.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"
#include "sim/board/SampleBoard.h"
#include "sim/host/SdlWindow.h"

namespace sim {

namespace {

constexpr EFI_GUID kSetupExitNotifyGuid = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};

// There is no default case, so that a compiler can warn about an enumerator left out; a value
// outside the enumeration falls through to "unknown".
const char *ResetName(EFI_RESET_TYPE Type) {
  switch (Type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platform-specific";
  }
  return "unknown";
}

constexpr const char *kToolkitDemoModule = "kova-toolkit-demo.so";
// Limits the lines of the whole run, not of one boot, since each boot appends to the same list.
constexpr size_t kMaxToolkitEvents = 4000;
// The boot graphics table's fields the summary shows.
constexpr size_t kBgrtSize = 56;
// The status byte follows the 36-byte ACPI header and a two-byte version, hence 38. The last field
// read, Y, ends at 52 + 4 = 56, the size above.
constexpr size_t kBgrtOffsetStatus = 38;
constexpr size_t kBgrtOffsetX = 48;
constexpr size_t kBgrtOffsetY = 52;

// The toolkit demo's event log of the boot that just ended, when the demo
// published one.
void ReadToolkitEvents(Machine &M, std::vector<std::string> &Lines) {
  TOOLKIT_DEMO_EVENT_LOG *Log = nullptr;
  {
    PlatformScope Scope;
    if (EFI_ERROR(M.BootServices()->LocateProtocol(&gToolkitDemoEventLogGuid, nullptr,
                                                   reinterpret_cast<VOID **>(&Log))) ||
        Log == nullptr || Log->Events == nullptr) {
      return;
    }
  }
  // Three limits hold at once: the count the log states, the capacity of its array, and the room
  // left in the run's list.
  for (UINT32 K = 0; K < Log->Count && K < TOOLKIT_DEMO_EVENT_LOG_LINES && Lines.size() < kMaxToolkitEvents; K++) {
    const TOOLKIT_DEMO_EVENT &E = Log->Events[K];
    // A text may fill its array with no terminator, so the length is bounded by the array's size.
    Lines.push_back(std::to_string(E.Milliseconds) + " " +
                    std::string(E.Text, strnlen(E.Text, sizeof(E.Text))));
  }
}

// True for whatever stat can reach, a directory included; a path that cannot be examined counts as
// missing.
bool FileExists(const std::string &Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0;
}

void AddUnique(std::vector<std::string> &List, const std::string &Item) {
  if (std::find(List.begin(), List.end(), Item) == List.end()) {
    List.push_back(Item);
  }
}

// A drive the script plugs in or pulls; a refusal is a fault of the run.
void RunVolumeStep(Machine &M, SampleBoard &Board, const ScriptStep &Step) {
  const VolumeStep &V = Step.Volume;
  EFI_STATUS Status = V.Attach ? Board.AttachVolume(V.Label, V.HostFolder) : Board.DetachVolume(V.Label);
  if (EFI_ERROR(Status)) {
    M.Trace().Fault("line %d: volume %s %s: %s", Step.Line, V.Attach ? "attach" : "detach", V.Label.c_str(),
                    StatusToString(Status).c_str());
  }
}

}  // namespace

// All or nothing: the lists gather in Found and are appended to Lists only once the whole file has
// passed, so a failure leaves the caller's vector as it was. Error may be null.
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
    // At is below the size here, so the subtraction cannot wrap, whereas adding a length from the
    // file to At could.
    if (Bytes.size() - At < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
      return Fail("ends inside a package list header at byte " + std::to_string(At));
    }
    // Copied out rather than read through a cast pointer, because a list may start at an offset
    // that is not aligned for the header.
    std::memcpy(&Length, Bytes.data() + At + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), sizeof(Length));
    // The lower bound also guarantees progress: a length of 0 would keep the loop at the same
    // byte. In a 100-byte file whose first list is 60 bytes long, At becomes 60 and a second
    // length may be at most 40.
    if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Length > Bytes.size() - At) {
      return Fail("the package list at byte " + std::to_string(At) + " has a bad length");
    }
    std::vector<uint8_t> List(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                              Bytes.begin() + static_cast<std::ptrdiff_t>(At + Length));
    // The parsed packages are dropped at the end of each pass. Parsing serves here only as a
    // check, and the raw bytes are what the caller gets.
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

namespace {

// Prints the five points of a curve as temperature/duty pairs. The name is padded to ten columns
// so that the curves of a table line up.
std::string CurveLine(const char *Name, const TURVO_FAN_CURVE &C) {
  char Line[160];
  std::snprintf(Line, sizeof(Line), "    %-10s %u/%u %u/%u %u/%u %u/%u %u/%u\n", Name, C.Temperature[0], C.Duty[0],
                C.Temperature[1], C.Duty[1], C.Temperature[2], C.Duty[2], C.Temperature[3], C.Duty[3],
                C.Temperature[4], C.Duty[4]);
  return Line;
}

// The hardware monitor's part of the summary and, when asked, its listing.
void ReadHardwareMonitor(SampleBoard &Board, const HardwareMonitorReportReader &Report, bool Print,
                         SimulatorSummary &Summary) {
  Summary.HwmonReports = Report.Reports();
  std::string Out;
  if (Report.Reports() > 0) {
    for (size_t K = 0; K < Report.InfoTexts().size(); K++) {
      Out += "info " + std::to_string(K) + ": " + Report.InfoTexts()[K] + "\n";
    }
    for (size_t K = 0; K < Report.DimmTexts().size(); K++) {
      Out += "dimm " + std::to_string(K) + ": " + Report.DimmTexts()[K] + "\n";
    }
    for (size_t K = 0; K < Report.StorageTexts().size(); K++) {
      Out += "storage " + std::to_string(K) + ": " + Report.StorageTexts()[K] + "\n";
    }
    for (const HardwareMonitorReportReader::CurrentValue &V : Report.CurrentValues()) {
      Out += "current " + std::to_string(V.QuestionId) + ":";
      for (const std::string &Text : V.Texts) {
        Out += " [" + Text + "]";
      }
      Out += "\n";
    }
  }
  if (Report.HasTables()) {
    for (size_t K = 0; K < 2; K++) {
      const TURVO_FAN_TABLE &T = Report.Table(K);
      Summary.FanTables.push_back({T.FanId, T.Profile, T.ControlMode, T.FanOffOffered, T.FanOff,
                                   T.MinimumTemperature, T.MinimumDuty});
      char Line[160];
      std::snprintf(Line, sizeof(Line),
                    "fan table %zu: fan %u profile %u mode %u fan-off offered %u fan off %u minimum %u/%u\n", K,
                    T.FanId, T.Profile, T.ControlMode, T.FanOffOffered, T.FanOff, T.MinimumTemperature,
                    T.MinimumDuty);
      Out += Line;
      Out += CurveLine("standard", T.Standard) + CurveLine("turbo", T.Turbo) + CurveLine("silent", T.Silent) +
             CurveLine("full", T.FullSpeed) + CurveLine("manual", T.Manual);
    }
  }
  if (BoardHardwareMonitor *Monitor = Board.HardwareMonitor()) {
    FanController &Fans = Monitor->Fans();
    // Must come before the log, the write count and the fan states are read, so that all of them
    // reflect the same update.
    Fans.Update();
    for (const FanController::Access &A : Fans.Log()) {
      Out += "fan register " + Fans.FormatAccess(A) + "\n";
    }
    Summary.FanRegisterWrites = Fans.WriteCount();
    // Fans are numbered from 1, and the same number goes into the summary and the text.
    for (unsigned Fan = 1; Fan <= FanController::kFans; Fan++) {
      const FanController::Fan &F = Fans.FanState(Fan);
      // Fan 1 is reported as PWM whatever the controller says; the chassis drive setting applies
      // to the other fans only.
      std::string Drive = Fan == 1 ? "PWM" : Fans.ChassisDcDrive() ? "DC" : "PWM";
      // Adding 0.5 before the cast rounds to the nearest whole speed, so 1234.6 becomes 1235 where
      // the cast alone would give 1234.
      Summary.Fans.push_back({Fan, F.Temperature, F.Duty, static_cast<unsigned>(F.Rpm + 0.5), Drive});
      char Line[128];
      std::snprintf(Line, sizeof(Line), "fan %u: %.1f C duty %u speed %u RPM (%s)\n", Fan, F.Temperature, F.Duty,
                    static_cast<unsigned>(F.Rpm + 0.5), Drive.c_str());
      Out += Line;
    }
    for (const FanController::FanLogEntry &E : Fans.FanLog()) {
      Summary.FanLog.push_back({ToSeconds(E.Time), E.Fan, E.Temperature, E.Duty, E.Rpm});
    }
  }
  if (Print) {
    Summary.Hwmon = Out;
  }
}

}  // namespace

SimulatorSummary RunSimulator(const SimulatorOptions &Options) {
  SimulatorSummary Summary;
  std::vector<std::vector<uint8_t>> PackageLists;
  // Package lists and script are loaded before the machine exists, so a bad file ends the run with
  // nothing but the error in the summary. The lists of all the files join in one vector, in the
  // order of the paths.
  for (const std::string &Path : Options.HiiPackagePaths) {
    if (!LoadPackageListFile(Path, PackageLists, &Summary.Error)) {
      Summary.Ended = "error";
      return Summary;
    }
  }
  // Stays empty when no script is given, and the script's parts below are then left out.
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
    // A missing file is no error: loading is skipped and the path still becomes the backing file.
    // A file that exists but fails to load ends the run before it is made the backing file.
    if (FileExists(Options.VarsPath) && !M.Variables().Load(Options.VarsPath, &Summary.Error)) {
      Summary.Ended = "error";
      return Summary;
    }
    M.Variables().SetBackingFile(Options.VarsPath);
  }

  SampleBoardOptions BoardOptions;
  BoardOptions.DriverModule = Options.DriverModule;
  if (!Options.ToolkitDemoScene.empty()) {
    // A driver module named in the options wins over the demo's own; the scene name is passed as
    // load options in either case.
    if (BoardOptions.DriverModule.empty()) {
      BoardOptions.DriverModule = SampleBoard::ModuleBesideExecutable(kToolkitDemoModule);
    }
  }
  BoardOptions.ExtraPackageLists = PackageLists;
  BoardOptions.QuietBoot = Options.QuietBoot;
  if (!Options.LogoPath.empty()) {
    // Whatever the file holds goes in: the firmware's decoders judge it.
    std::ifstream Logo(Options.LogoPath, std::ios::binary);
    BoardOptions.QuietBootLogo.assign(std::istreambuf_iterator<char>(Logo), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and leave the stream's state alone, so
    // good() still tells whether the file could be opened. An empty file that opens is accepted.
    if (!Logo.good() && BoardOptions.QuietBootLogo.empty()) {
      Summary.Error = "--logo: " + Options.LogoPath + " cannot be read";
      Summary.Ended = "error";
      return Summary;
    }
  }
  if (!Options.DisplayModes.empty()) {
    // Cleared first so that the given modes replace the defaults instead of adding to them. With
    // 800x600 and then 1920x1080, the native size becomes 1920x1080.
    BoardOptions.Display.Modes.clear();
    for (auto [Width, Height] : Options.DisplayModes) {
      BoardOptions.Display.Modes.push_back({Width, Height});
    }
    BoardOptions.Display.NativeWidth = Options.DisplayModes.back().first;
    BoardOptions.Display.NativeHeight = Options.DisplayModes.back().second;
  }
  BoardOptions.NetCards = Options.NetCards;
  BoardOptions.Network.PcapFile = Options.NetPcapPath;
  BoardOptions.Network.Paced = !Options.NetUnpaced;
  BoardOptions.Network.TcpReceiveChunk = Options.NetReceiveChunk;
  BoardOptions.Network.DhcpNoLease = Options.NetDhcpNoLease;
  BoardOptions.UsbFolder = Options.UsbFolder;
  if (Plan) {
    for (const ScriptDriverRule &R : Plan->DriverRules) {
      HiiFormsDriver::Rule Rule;
      // The lookup with at() throws on a word that is not in this table, so a new kind of rule in
      // the script needs an entry here too.
      static const std::map<std::string, HiiFormsDriver::Rule::Kind> kKinds = {
          {"status", HiiFormsDriver::Rule::Kind::Status},
          {"value", HiiFormsDriver::Rule::Kind::Value},
          {"request", HiiFormsDriver::Rule::Kind::Request},
          {"browser-read", HiiFormsDriver::Rule::Kind::BrowserRead},
          {"update-package", HiiFormsDriver::Rule::Kind::UpdatePackage},
          {"remove-package", HiiFormsDriver::Rule::Kind::RemovePackage},
          {"sendform", HiiFormsDriver::Rule::Kind::SendForm}};
      Rule.What = kKinds.at(R.What);
      Rule.QuestionId = static_cast<EFI_QUESTION_ID>(R.QuestionId);
      Rule.Number = R.Number;
      Rule.Name = std::u16string(R.Name.begin(), R.Name.end());
      BoardOptions.DriverRules.emplace_back(R.Label, Rule);
    }
  }
  SampleBoard Board(M, BoardOptions);
  Board.SeedVariables();
  if (!Options.ToolkitDemoScene.empty()) {
    // The scene's name in UCS-2 with its terminator.
    std::vector<uint8_t> SceneName;
    // The appended character gives the terminator its two bytes as well: "ab" becomes 61 00 62 00
    // 00 00.
    for (char C : Options.ToolkitDemoScene + '\0') {
      SceneName.push_back(static_cast<uint8_t>(C));
      SceneName.push_back(0);
    }
    Board.SetDriverLoadOptions(std::move(SceneName));
  }
  // Records of single calls are kept only when there is a log to write them to; the totals in the
  // summary are read either way.
  Board.Blts().SetKeepRecords(!Options.BltLogPath.empty());

  // Shared by the script's screenshot steps and the one at the end of the run. Having no current
  // display is a fault just like a failed write, and only paths really written reach the summary.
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
  // Remains an empty function when the script has no post steps, and is handed to the player in
  // that state.
  std::function<void(const ScriptStep &)> PostStep;
  if (Plan && Plan->HasPostSteps()) {
    PostCalls = std::make_unique<ScriptPostCalls>(M, *Plan);
    PostStep = [&PostCalls](const ScriptStep &Step) { PostCalls->Due(Step); };
    Board.SetPostPhase([&PostCalls] { return PostCalls->Finished(); });
  }
  std::unique_ptr<ScriptNetCalls> NetCalls;
  if (Plan && !Plan->NetCalls.empty()) {
    NetCalls = std::make_unique<ScriptNetCalls>(M, *Plan);
    Board.SetApplicationWork([&NetCalls](EFI_HANDLE DriverImage) { NetCalls->Run(DriverImage); });
  }
  std::unique_ptr<ScriptPlayer> Player;
  if (Plan) {
    Player = std::make_unique<ScriptPlayer>(M, *Plan, Board.Keys(), Screenshot, PostStep);
    Player->SetPointer(&Board.Pointer());
    Player->SetVolumeStep([&M, &Board](const ScriptStep &Step) { RunVolumeStep(M, Board, Step); });
    Player->SetSensorStep([&M, &Board](const ScriptStep &Step) {
      const SensorStep &S = Step.Sensor;
      // The null test has to come first. A board without a hardware monitor and a sensor it does
      // not accept end in the same fault, and the run goes on.
      if (Board.HardwareMonitor() == nullptr ||
          !Board.HardwareMonitor()->SetSensor(S.Name, S.From, S.To, S.Seconds)) {
        M.Trace().Fault("script line %d: the board has no sensor %s", Step.Line, S.Name.c_str());
      }
    });
  }
  std::unique_ptr<SdlWindow> Window;
  if (Options.Window) {
    // The window gets a function instead of a display pointer, so it can ask for the board's
    // current display each time it needs one.
    Window = std::make_unique<SdlWindow>(M, Board.Keys(), Board.Pointer(), [&Board] { return Board.CurrentDisplay(); });
    std::string Why;
    if (!Window->Start(&Why)) {
      Summary.Error = "--window: " + Why;
      Summary.Ended = "error";
      return Summary;
    }
    M.SetIdleHandler(Window->IdleHandler());
  }
  std::unique_ptr<HostView> View;
  // A window takes precedence over the terminal. Unlike a window, a terminal that fails to start
  // does not end the run: the view is dropped, and the tests of View below skip it.
  if (Options.Interactive && !Window) {
    View = std::make_unique<Terminal>(M);
    if (View->Start()) {
      M.SetIdleHandler(View->IdleHandler());
    } else {
      View.reset();
    }
  }

  SetupFormsReportReader FormsReport(Options.PrintRecords);
  M.AddPowerOnHook([&FormsReport](Machine &Mach) { FormsReport.Install(Mach); });
  // The ids are passed as a function because no parse has happened yet; a call during the run gets
  // those of the latest parse.
  HardwareMonitorReportReader HwmonReport([&FormsReport] { return FormsReport.QuestionIds(); });
  M.AddPowerOnHook([&HwmonReport](Machine &Mach) { HwmonReport.Install(Mach); });
  // Both hooks must be added before this call, or the readers would miss the first boot.
  M.RunPowerOnHooks();
  HaltReason Reason = HaltReason::None;
  for (;;) {
    if (View) {
      // Done anew for each boot, to match the detaching before the restart: the view is never left
      // with the previous boot's console while the machine restarts.
      View->Attach(Board.CurrentConsole());
    }
    Reason = M.RunGuarded([&] { Board.Boot(); });
    // This and the two blocks below have to run before Restart, while the state of the boot that
    // ended is still there. They append to the summary, which thus covers all boots.
    ReadToolkitEvents(M, Summary.ToolkitEvents);
    if (BoardForms *Forms = Board.CurrentForms()) {
      for (const auto &Driver : Forms->Drivers()) {
        for (const HiiFormsDriver::Call &C : Driver->Log()) {
          // Other services in the driver's log are left out of the summary.
          if (C.Service == "Callback" || C.Service == "RouteConfig") {
            Summary.DriverCalls.push_back(Driver->Configuration().Label + ": " + HiiFormsDriver::Describe(C));
          }
        }
      }
    }
    for (const ProtocolDatabase::InstallRecord &R : M.Protocols().ImageInstalls()) {
      if (R.Image == Board.DriverImage()) {
        // The list names each protocol once for the whole run, while the count below rises with
        // every matching install record.
        AddUnique(Summary.ProtocolsInstalled, GuidToString(R.Protocol));
        // The driver signals each setup exit by installing this GUID.
        Summary.SetupRuns += SameGuid(R.Protocol, kSetupExitNotifyGuid) ? 1 : 0;
      }
    }
    // Only a reset leads to another boot. At the boot limit the loop ends with the reason still
    // Reset, and that is what the summary reports.
    if (Reason != HaltReason::Reset || M.BootCount() >= Options.MaxBoots) {
      break;
    }
    if (View) {
      View->Attach(nullptr);
    }
    M.Restart();
  }
  if (View) {
    // Refreshed while the console is still attached, so that the last output can be shown before
    // the view lets go of it.
    View->Refresh();
    View->Attach(nullptr);
    View->Stop();
  }
  if (Window) {
    Window->Stop();
  }
  // Taken before the faults are counted below, so a failed write is included. Its path comes after
  // those of the script's screenshots.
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
  // A snapshot of the count. Later steps that can raise a fault have to read it again, as the ACPI
  // dump and the Blt log do.
  Summary.Faults = M.Trace().FaultCount();
  if (NetCalls) {
    Summary.NetCalls = NetCalls->Records();
    Summary.PppoeSession = NetCalls->LastPppoeSession();
  }
  // A written key that no longer has an entry is skipped. Size and CRC come from the bytes the
  // entry holds at the end, not from each write.
  for (const std::string &Key : Board.UsbStick().Written) {
    auto It = Board.UsbStick().Entries.find(Key);
    if (It != Board.UsbStick().Entries.end()) {
      const std::vector<uint8_t> &Bytes = It->second.File.Bytes;
      Summary.FilesWritten.push_back({Board.UsbStick().Label, It->second.Path, Bytes.size(),
                                      static_cast<uint32_t>(crc32(0, Bytes.data(), static_cast<uInt>(Bytes.size())))});
    }
  }
  if (PostCalls) {
    Summary.PostCalls = PostCalls->Records();
  }
  Summary.FormsetsParsed = FormsReport.FormsetsParsed();
  Summary.PagesParsed = FormsReport.PagesParsed();
  for (const SetupFormsReportReader::ParseError &E : FormsReport.Errors()) {
    Summary.ParseErrors.emplace_back(GuidToString(E.FormsetGuid), SummaryStatusName(E.Status));
  }
  Summary.Records = FormsReport.Records();
  ReadHardwareMonitor(Board, HwmonReport, Options.PrintHwmon, Summary);
  if (AcpiTables *Acpi = Board.CurrentAcpiTables()) {
    for (const auto &Table : Acpi->Tables()) {
      SimulatorSummary::AcpiTableRecord Record;
      Record.Signature = Table->Signature();
      Record.OemId = Table->OemId();
      Record.Length = uint32_t(Table->Bytes.size());
      Record.ChecksumOk = Table->ChecksumOk();
      // The size test covers the fixed offsets read below; a shorter table is still listed,
      // without status and position.
      if (Record.Signature == "BGRT" && Table->Bytes.size() >= kBgrtSize) {
        uint32_t X = 0, Y = 0;
        std::memcpy(&X, &Table->Bytes[kBgrtOffsetX], 4);
        std::memcpy(&Y, &Table->Bytes[kBgrtOffsetY], 4);
        Record.Status = Table->Bytes[kBgrtOffsetStatus];
        Record.X = X;
        Record.Y = Y;
      }
      Summary.AcpiTables.push_back(Record);
    }
    // The dump is tried only when a directory is given and the board has current ACPI tables.
    if (!Options.AcpiDumpDir.empty() && !Acpi->Dump(Options.AcpiDumpDir)) {
      M.Trace().Fault("the ACPI tables could not be written to %s", Options.AcpiDumpDir.c_str());
      Summary.Faults = M.Trace().FaultCount();
    }
  }
  Summary.BltCalls = Board.Blts().Calls();
  Summary.Flash.Running = Board.FlashInterface().Running().Describe();
  Summary.Flash.Started = Board.FlashInterface().Started();
  for (const BoardFlash::CheckRecord &C : Board.FlashInterface().Checks()) {
    // A check has no values for the last three places, where a flash puts its input lock, byte
    // count and callback count, so they are constants.
    Summary.Flash.Checks.push_back({C.Flags, C.Result, false, 0, 0});
  }
  for (const BoardFlash::FlashRecord &F : Board.FlashInterface().Flashes()) {
    Summary.Flash.Flashes.push_back({F.Flags, F.Result, F.InputLocked, F.Bytes, F.Callbacks});
  }
  Summary.BltPixels = Board.Blts().PixelsWritten();
  if (!Options.BltLogPath.empty() && !Board.Blts().Write(Options.BltLogPath)) {
    M.Trace().Fault("the Blt log %s could not be written", Options.BltLogPath.c_str());
    Summary.Faults = M.Trace().FaultCount();
  }
  // Comes last on the path of a completed run; the error returns above leave without it.
  M.Variables().Flush();
  return Summary;
}

}  // namespace sim
