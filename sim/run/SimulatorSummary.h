// What a run of the simulator tells at its end: the one-line JSON summary
// that kova-sim prints last, and that checks and firmware developers read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Uefi.h"
#include "sim/run/ScriptNetCalls.h"
#include "sim/run/ScriptPostCalls.h"

namespace sim {

// A file the firmware wrote on a volume, as it is at the end of the run.
struct FileWrittenRecord {
  std::string Volume;  // the volume's label
  std::string Path;
  uint64_t Size = 0;
  uint32_t Crc32 = 0;
};

struct SimulatorSummary {
  std::string Booted;                 // empty: nothing booted
  std::vector<std::string> Resets;    // reset types in order
  std::vector<uint32_t> StatusCodes;  // progress and error codes in order
  std::vector<std::string> ProtocolsInstalled;  // GUIDs, lower case, first install order
  std::vector<std::string> VariablesWritten;    // names, first write order
  std::vector<std::string> Screenshots;         // files written
  std::vector<PostCallRecord> PostCalls;        // the script's post steps, in order
  std::vector<NetCallRecord> NetCalls;          // the script's net lines, in order
  ScriptNetCalls::PppoeSession PppoeSession;    // KovaPppoeData as last read
  std::vector<FileWrittenRecord> FilesWritten;  // first-write order
  // The board drivers' callbacks and configuration writes, one line each
  // ("main setup: Callback CHANGING(0x0) question 0x...").
  std::vector<std::string> DriverCalls;
  double VirtualSeconds = 0;
  unsigned Boots = 0;
  std::string Ended;                  // how the run ended (HaltReasonName)
  std::string Detail;
  size_t Faults = 0;
  unsigned SetupRuns = 0;             // times setup was entered and left
  // What the setup driver's last formset parse reported: formsets and
  // pages taken, and the formsets whose parse failed (GUID, status name).
  unsigned FormsetsParsed = 0;
  unsigned PagesParsed = 0;
  std::vector<std::pair<std::string, std::string>> ParseErrors;
  std::string Records;                // with PrintRecords: one line per page and control
  uint64_t BltCalls = 0;              // Graphics Output Blt calls, every boot
  uint64_t BltPixels = 0;             // pixels they wrote to the screen
  // The toolkit demo's event log, "<ms> <event>" each, at most 1,000.
  std::vector<std::string> ToolkitEvents;
  // The ACPI tables installed at the end of the run.
  struct AcpiTableRecord {
    std::string Signature;
    std::string OemId;
    uint32_t Length = 0;
    bool ChecksumOk = false;
    // A boot graphics table's status byte and offsets; -1 for other tables.
    int Status = -1;
    int64_t X = -1;
    int64_t Y = -1;
  };
  std::vector<AcpiTableRecord> AcpiTables;
  // The board's flash: the interface installed at the last power-on
  // ("QV72LM 3.04 (07/21/2020)"), the flash drivers started from images in
  // order, and every Check and Flash made through them.
  struct FlashCall {
    uint32_t Flags = 0;
    uint32_t Result = 0;
    bool InputLocked = false;  // Flash only
    size_t Bytes = 0;          // Flash only
    uint32_t Callbacks = 0;    // Flash only
  };
  struct FlashRecords {
    std::string Running;
    std::vector<std::string> Started;
    std::vector<FlashCall> Checks;
    std::vector<FlashCall> Flashes;
  } Flash;
  std::string Error;                  // a failure of the simulator itself
  // The hardware monitor: reports seen, the live fan tables at the last
  // report, each fan at the end, the fan register writes and each change
  // of a fan's duty (at most 256).
  unsigned HwmonReports = 0;
  struct FanTableSummary {
    unsigned FanId, Profile, Mode, FanOffOffered, FanOff, MinimumTemperature, MinimumDuty;
  };
  std::vector<FanTableSummary> FanTables;
  struct FanSummary {
    unsigned Fan;
    double Temperature;
    unsigned Duty, Rpm;
    std::string Drive;
  };
  std::vector<FanSummary> Fans;
  uint64_t FanRegisterWrites = 0;
  struct FanLogSummary {
    double Time;
    unsigned Fan;
    double Temperature;
    unsigned Duty, Rpm;
  };
  std::vector<FanLogSummary> FanLog;
  std::string Hwmon;                  // with PrintHwmon: the texts, tables, log and fans

  // One JSON object on one line.
  std::string Json() const;
};

// The %r name of a status ("Not Ready"), as the summary names statuses;
// the number when it has none.
std::string SummaryStatusName(EFI_STATUS Status);

}  // namespace sim
