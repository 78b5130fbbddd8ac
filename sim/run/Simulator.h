// A run of the sample board, as kova-sim performs it: power on, boot,
// restart after resets, until something boots, the machine shuts down or
// the run runs out of things to do; then a summary of what happened.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/Machine.h"
#include "sim/run/SimulatorSummary.h"

namespace sim {

struct SimulatorOptions {
  std::string ScriptPath;      // keys and waits; empty: none
  std::string VarsPath;        // persistent variable store; created when missing
  // A firmware variable store whose Secure Boot variables seed the run's.
  std::string FirmwareVarsPath;
  std::string ScreenshotPath;  // the screen at the end of the run
  std::string BltLogPath;      // every Blt call, one JSON line each; empty: none
  std::string DriverModule;    // the setup driver; empty: beside the executable
  // A scene of the toolkit demo, loaded in place of the setup driver (the
  // scene's name as its load options); empty: the setup driver.
  std::string ToolkitDemoScene;
  // A host folder whose files the sample board's USB stick also serves.
  std::string UsbFolder;
  // Files of package lists (as HII Database ExportPackageLists writes
  // them), registered at every power-on by drivers of their own.
  std::vector<std::string> HiiPackagePaths;
  bool Interactive = false;    // the console in this terminal, keys from it
  bool Window = false;         // the display in a host window, keys and mouse from it
  bool Trace = false;          // the machine's trace on stderr
  bool PrintRecords = false;   // list the last formset parse's records
  bool PrintHwmon = false;     // the hardware monitor's texts, fan tables, register log and fans
  // Byte 80 of "ZORVLOSetup" at power-on; -1 leaves it.
  int QuietBoot = -1;
  // A BMP or JPEG file in place of the board's quiet-boot logo; empty: none.
  std::string LogoPath;
  // The display's modes; the last is the monitor's native mode. Empty:
  // the standard modes.
  std::vector<std::pair<uint32_t, uint32_t>> DisplayModes;
  // Every ACPI table installed at the end, as SIGNATURE-N.dat; empty: none.
  std::string AcpiDumpDir;
  // Network cards over these veth interfaces (none: no network at all).
  std::vector<std::string> NetCards;
  std::string NetPcapPath;     // every frame of the cards as pcap
  bool NetUnpaced = false;     // virtual time not held back to the wall clock
  unsigned NetReceiveChunk = 0;  // TCP4 receives take at most this many bytes
  bool NetDhcpNoLease = false; // the DHCP process ends without a lease
  double TimeLimitSeconds = 3600;
  double IdleSeconds = 30;     // after the script is done
  unsigned MaxBoots = 8;
};

// Runs the sample board. Returns the summary; Error is set when the run
// could not start (unreadable script, bad variable file, bad package
// list file).
SimulatorSummary RunSimulator(const SimulatorOptions &Options);

// The package lists of a file: lists back to back, each whole and
// well-formed, nothing else. False (with the reason) otherwise.
bool LoadPackageListFile(const std::string &Path, std::vector<std::vector<uint8_t>> &Lists, std::string *Error);

}  // namespace sim
