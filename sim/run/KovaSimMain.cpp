// kova-sim: runs the setup driver on the simulated sample board.
//
// Interactive in a terminal; scripted otherwise. The last line on stdout
// is always one JSON object summarising the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/run/Simulator.h"

namespace {

// main prints this text to stdout for --help and to stderr after an unknown argument or one that
// lacks its value. The list is kept by hand beside the comparisons in main, so an option added
// there needs its lines here too. The defaults it names are plain text as well and have to be
// changed together with the real ones.
const char kUsage[] =
    "usage: kova-sim [options]\n"
    "  --script FILE       keys and waits, one per line (key name, 'wait SECONDS',\n"
    "                      'screenshot FILE.png', 'post ...' calls of the post\n"
    "                      services, mouse steps 'pointer X Y [left|right|middle]',\n"
    "                      'click X Y', 'drag X1 Y1 X2 Y2 STEPS', 'wheel up|down');\n"
    "                      scripted runs never read the terminal\n"
    "  --vars FILE         persistent variable store (created when missing)\n"
    "  --screenshot FILE   save the screen at the end of the run as PNG\n"
    "  --blt-log FILE      every Graphics Output Blt call of the run, one JSON\n"
    "                      line each\n"
    "  --driver FILE       the setup driver module (default: beside kova-sim)\n"
    "  --toolkit-demo SCENE  load the toolkit demo (kova-toolkit-demo.so beside\n"
    "                      kova-sim) with that scene in place of the driver\n"
    "  --hii-package FILE  package lists (as HII ExportPackageLists writes them)\n"
    "                      registered at power-on by a driver of their own;\n"
    "                      may be given more than once\n"
    "  --usb-folder DIR    the sample board's USB stick also serves the files of DIR\n"
    "  --interactive       the console in this terminal, keys from the keyboard\n"
    "                      (the default when stdin and stdout are terminals and\n"
    "                      no script is given)\n"
    "  --no-interactive    never use the terminal\n"
    "  --window            the display in a window of the desktop, keys and mouse\n"
    "                      from it, time following the wall clock; closing the\n"
    "                      window ends the run\n"
    "  --trace             the machine's trace on stderr\n"
    "  --print-records     list the page and control records of the setup\n"
    "                      driver's last formset parse on stdout, before the\n"
    "                      summary\n"
    "  --print-hwmon       the hardware monitor's last report (texts, current\n"
    "                      values, fan tables), the fan register log and each\n"
    "                      fan at the end, on stdout before the summary\n"
    "  --quiet-boot N      byte 80 of \"ZORVLOSetup\" at power-on: 0 the text post\n"
    "                      screen, 1 the quiet-boot logo, 2 the logo at the\n"
    "                      display's native mode\n"
    "  --logo FILE         a BMP or JPEG file in the flash in place of the board's\n"
    "                      quiet-boot logo\n"
    "  --display WxH[,WxH...]  the display's modes; the last is the monitor's\n"
    "                      native mode in its EDID\n"
    "  --firmware-vars FILE  seeds the Secure Boot variables (PK, KEK, db, dbx, dbt,\n"
    "                      dbr and each ...Default) of a firmware variable store\n"
    "                      (a virtual machine's VARS image), with their attributes\n"
    "  --acpi-dump DIR     every ACPI table installed at the end of the run, as\n"
    "                      DIR/SIGNATURE-N.dat\n"
    "  --net-card IFNAME   a network card over this veth (repeatable; the first is\n"
    "                      the onboard LAN controller)\n"
    "  --net-pcap FILE     every frame the cards send and receive, as pcap\n"
    "  --net-unpaced       virtual time is not held back to the wall clock\n"
    "  --net-receive-chunk N  every TCP4 receive takes at most N bytes\n"
    "  --net-dhcp-no-lease the DHCP process ends without a lease\n"
    "  --max-seconds N     end the run after N virtual seconds (default 3600)\n"
    "  --idle-seconds N    end a scripted run N virtual seconds after its last\n"
    "                      step when nothing else happens (default 30)\n"
    "  --help              this text\n";

// "1920x1080,3840x2160": false when malformed.
bool ModesArgument(const std::string &Text, std::vector<std::pair<uint32_t, uint32_t>> *Modes) {
  // Each round takes one piece up to the next comma and appends it, so Modes keeps the written
  // order and the native mode stays last. In "1920x1080,3840x2160" the comma is at offset 9 and
  // the second round starts at 10.
  size_t At = 0;
  // The bound is inclusive so that a trailing comma still gets its round: the piece is then empty,
  // sscanf converts nothing and the whole argument is refused. An empty argument ends the same
  // way.
  while (At <= Text.size()) {
    size_t End = Text.find(',', At);
    std::string One = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    unsigned Width = 0, Height = 0;
    char Extra = 0;
    // The %c catches leftovers: "800x600" converts two items, "800x600p" converts three and is
    // refused. The upper limit also stops "-1", which %u turns into 4294967295.
    if (std::sscanf(One.c_str(), "%ux%u%c", &Width, &Height, &Extra) != 2 || Width == 0 || Height == 0 ||
        Width > 16384 || Height > 16384) {
      // Modes read before the bad piece stay in the vector, so the caller must not use it after
      // false; main ends the program then.
      return false;
    }
    Modes->emplace_back(Width, Height);
    if (End == std::string::npos) {
      return true;
    }
    At = End + 1;
  }
  return false;
}

// Accepts the text only when strtod has used up all of it, so "30s" and an empty text are refused.
// Value is written in either case and counts only when the result is true.
bool NumberArgument(const char *Text, double *Value) {
  char *End = nullptr;
  *Value = std::strtod(Text, &End);
  // The last comparison refuses zero and negative numbers, and NaN too, since it compares false
  // with everything.
  return End != Text && *End == '\0' && *Value > 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  sim::SimulatorOptions Options;
  // -1 stands for neither console option seen. The default is worked out after the loop, once it
  // is known whether a script or a window was asked for. If both options are given, the later one
  // wins.
  int Interactive = -1;
  for (int K = 1; K < Argc; K++) {
    std::string Arg = Argv[K];
    // Returns the argument after the option and moves K onto it, so that the loop's own K++ then
    // steps past it. A second call for the same option would swallow the next argument as well.
    // When nothing follows, the process exits here with 2.
    auto Value = [&](const char *Name) -> const char * {
      if (K + 1 >= Argc) {
        std::fprintf(stderr, "kova-sim: %s needs a value\n%s", Name, kUsage);
        std::exit(2);
      }
      return Argv[++K];
    };
    double Number = 0;
    if (Arg == "--script") {
      Options.ScriptPath = Value("--script");
    } else if (Arg == "--vars") {
      Options.VarsPath = Value("--vars");
    } else if (Arg == "--screenshot") {
      Options.ScreenshotPath = Value("--screenshot");
    } else if (Arg == "--blt-log") {
      Options.BltLogPath = Value("--blt-log");
    } else if (Arg == "--driver") {
      Options.DriverModule = Value("--driver");
    } else if (Arg == "--toolkit-demo") {
      Options.ToolkitDemoScene = Value("--toolkit-demo");
    } else if (Arg == "--usb-folder") {
      Options.UsbFolder = Value("--usb-folder");
    } else if (Arg == "--hii-package") {
      // Repeated options add up here, in the order given; --net-card works the same way, while a
      // second --script replaces the first.
      Options.HiiPackagePaths.push_back(Value("--hii-package"));
    } else if (Arg == "--interactive") {
      Interactive = 1;
    } else if (Arg == "--no-interactive") {
      Interactive = 0;
    } else if (Arg == "--window") {
      Options.Window = true;
    } else if (Arg == "--trace") {
      Options.Trace = true;
    } else if (Arg == "--print-hwmon") {
      Options.PrintHwmon = true;
    } else if (Arg == "--print-records") {
      Options.PrintRecords = true;
    } else if (Arg == "--quiet-boot") {
      const char *Text = Value("--quiet-boot");
      // The length is checked as well as the digit, so "02" or "1x" is refused rather than read by
      // its first character.
      if (std::strlen(Text) != 1 || Text[0] < '0' || Text[0] > '2') {
        std::fprintf(stderr, "kova-sim: --quiet-boot takes 0, 1 or 2\n");
        return 2;
      }
      Options.QuietBoot = Text[0] - '0';
    } else if (Arg == "--logo") {
      Options.LogoPath = Value("--logo");
    } else if (Arg == "--display") {
      if (!ModesArgument(Value("--display"), &Options.DisplayModes)) {
        std::fprintf(stderr, "kova-sim: --display takes WxH[,WxH...]\n");
        return 2;
      }
    } else if (Arg == "--firmware-vars") {
      Options.FirmwareVarsPath = Value("--firmware-vars");
    } else if (Arg == "--acpi-dump") {
      Options.AcpiDumpDir = Value("--acpi-dump");
    } else if (Arg == "--net-card") {
      Options.NetCards.push_back(Value("--net-card"));
    } else if (Arg == "--net-pcap") {
      Options.NetPcapPath = Value("--net-pcap");
    } else if (Arg == "--net-unpaced") {
      Options.NetUnpaced = true;
    } else if (Arg == "--net-receive-chunk" && NumberArgument(Value("--net-receive-chunk"), &Number)) {
      Options.NetReceiveChunk = static_cast<unsigned>(Number);
    } else if (Arg == "--net-dhcp-no-lease") {
      Options.NetDhcpNoLease = true;
    } else if (Arg == "--max-seconds" && NumberArgument(Value("--max-seconds"), &Number)) {
      Options.TimeLimitSeconds = Number;
    } else if (Arg == "--idle-seconds" && NumberArgument(Value("--idle-seconds"), &Number)) {
      Options.IdleSeconds = Number;
    } else if (Arg == "--help" || Arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kova-sim: unknown or invalid argument '%s'\n%s", Arg.c_str(), kUsage);
      return 2;
    }
  }
  if (Interactive < 0) {
    // The console becomes the default only with no script, no window and a terminal on both stdin
    // and stdout; a pipe on either side turns it off.
    Interactive = Options.ScriptPath.empty() && !Options.Window && isatty(0) && isatty(1) ? 1 : 0;
  }
  Options.Interactive = Interactive == 1;

  sim::SimulatorSummary Summary = sim::RunSimulator(Options);
  // An error goes to stderr and does not cut the output short: records, hardware monitor text and
  // JSON still follow on stdout, in that order, so that the JSON stays the last line.
  if (!Summary.Error.empty()) {
    std::fprintf(stderr, "kova-sim: %s\n", Summary.Error.c_str());
  }
  std::fputs(Summary.Records.c_str(), stdout);
  std::fputs(Summary.Hwmon.c_str(), stdout);
  std::printf("%s\n", Summary.Json().c_str());
  std::fflush(stdout);
  // A failed run shares exit code 2 with rejected arguments; the JSON line on stdout tells them
  // apart, since rejected arguments return before it is printed.
  return Summary.Error.empty() ? 0 : 2;
}
