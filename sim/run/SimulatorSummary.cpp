/*
 * Builds the run summary as one JSON object by plain string concatenation, with the key order
 * fixed by the code. The helpers turn a string, a list, a code or a call record into a finished
 * JSON value, and Json() joins these with commas and brackets written by hand. Each key after the
 * first therefore brings its own leading comma, and a key added without one breaks the whole
 * object. Text values go through JsonString, whose escaping also keeps the summary on one line.
 */
#include "sim/run/SimulatorSummary.h"

#include <cstdio>

namespace sim {

namespace {

// Returns the text with its quotes. The loop variable is an unsigned char so that bytes from 0x80
// up pass through unchanged and UTF-8 stays UTF-8; as a negative signed char they would fall into
// the branch for control characters below 0x20.
std::string JsonString(const std::string &S) {
  std::string Out = "\"";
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

// The comma goes before each item but the first, so an empty list gives [] and no list ends in a
// comma.
std::string JsonList(const std::vector<std::string> &Items) {
  std::string Out = "[";
  for (size_t K = 0; K < Items.size(); K++) {
    Out += (K ? "," : "") + JsonString(Items[K]);
  }
  return Out + "]";
}

// Pads to eight lower-case digits, so 0x1a becomes 0x0000001a. JSON has no hexadecimal numbers, so
// callers must put the result through JsonString.
std::string HexCode(uint32_t Code) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof(Buffer), "0x%08x", Code);
  return Buffer;
}

// Does not pad: 5 becomes 0x5. The cast is there because uint64_t may be unsigned long, which does
// not match %llx.
std::string HexCode64(uint64_t Code) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof(Buffer), "0x%llx", static_cast<unsigned long long>(Code));
  return Buffer;
}

// A value the record does not hold leaves its key out instead of writing null. The tests ask
// whether a value is present, not whether it is nonzero, so an answer of 0 is still written.
std::string PostCallJson(const PostCallRecord &R) {
  std::string Out = "{\"line\":" + std::to_string(R.Line) + ",\"call\":" + JsonString(R.Call) +
                    ",\"status\":" + JsonString(SummaryStatusName(R.Status));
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

std::string NetCallJson(const NetCallRecord &R) {
  char Seconds[64];
  // One buffer carries the first number, the next key and the second number, so it must be
  // appended directly after the "seconds" key. With 1.5 and 2 it holds
  // 1.500000,"wall_seconds":2.000000.
  std::snprintf(Seconds, sizeof(Seconds), "%.6f,\"wall_seconds\":%.6f", R.Seconds, R.WallSeconds);
  std::string Out = "{\"line\":" + std::to_string(R.Line) + ",\"call\":" + JsonString(R.Call) +
                    ",\"status\":" + JsonString(SummaryStatusName(R.Status)) + ",\"seconds\":" + Seconds;
  // The method and the PPPoE session fields come before the failure exit below, so a connect that
  // failed still reports them.
  if (R.Call == "connect") {
    Out += ",\"method\":" + JsonString(R.Method);
    if (R.Method == "pppoe") {
      Out += ",\"session_id\":" + JsonString(R.SessionId) + ",\"ac_mac\":" + JsonString(R.AcMac);
    }
  }
  // A failed call ends its object here with the step's name; the addresses, counts and sizes below
  // appear only for a call without a failed step.
  if (!R.FailedStep.empty()) {
    return Out + ",\"failed_step\":" + JsonString(R.FailedStep) + "}";
  }
  if (R.Call == "connect") {
    Out += ",\"station\":" + JsonString(R.Station) + ",\"mask\":" + JsonString(R.Mask) +
           ",\"router\":" + JsonString(R.Router) + ",\"server\":" + JsonString(R.Server);
    if (R.Method == "pppoe") {
      Out += ",\"dns\":" + JsonString(R.Dns);
    }
  } else if (R.Call == "index") {
    Out += ",\"entries\":" + std::to_string(R.Entries) + ",\"version\":" + std::to_string(R.Version) +
           ",\"folder\":" + JsonString(R.Folder) + ",\"name\":" + JsonString(R.Name);
  } else if (R.Call == "download") {
    Out += ",\"size\":" + std::to_string(R.Size) + ",\"crc32\":" + JsonString(HexCode(R.Crc32));
  }
  return Out + "}";
}

}  // namespace

// A status without a name is written as a number in the 64-bit form, because UEFI error codes on
// 64-bit platforms have the top bit set and HexCode would cut it off.
std::string SummaryStatusName(EFI_STATUS Status) {
  const char *Name = EfiStatusName(Status);
  return std::string(Name) == "Unknown" ? HexCode64(Status) : Name;
}

// Only "pppoe_session" and "error" can be absent at the top level; the other keys are written even
// when they hold null, 0, an empty string or an empty list. Records and Hwmon are not part of the
// object.
std::string SimulatorSummary::Json() const {
  std::vector<std::string> Codes;
  for (uint32_t C : StatusCodes) {
    Codes.push_back(HexCode(C));
  }
  char Seconds[32];
  std::snprintf(Seconds, sizeof(Seconds), "%.6f", VirtualSeconds);
  std::string Out = "{";
  Out += "\"booted\":" + (Booted.empty() ? std::string("null") : JsonString(Booted));
  // Repeats the last entry of "resets" for readers who want just the final one. The empty test
  // must come first, since back() on an empty vector is undefined.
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
    // The comma is made a std::string because a literal follows it, and two character pointers
    // cannot be added. Where a helper's string follows, as in JsonList, the bare literal is
    // enough.
    Out += std::string(K ? "," : "") + "{\"formset\":" + JsonString(ParseErrors[K].first) +
           ",\"status\":" + JsonString(ParseErrors[K].second) + "}";
  }
  Out += "]";
  Out += ",\"driver_calls\":" + JsonList(DriverCalls);
  Out += ",\"acpi_tables\":[";
  for (size_t K = 0; K < AcpiTables.size(); K++) {
    const AcpiTableRecord &T = AcpiTables[K];
    Out += std::string(K ? "," : "") + "{\"signature\":" + JsonString(T.Signature) +
           ",\"oem_id\":" + JsonString(T.OemId) + ",\"length\":" + std::to_string(T.Length) +
           ",\"checksum_ok\":" + (T.ChecksumOk ? "true" : "false");
    // The three keys come together or not at all. The test is for -1 and not for zero because 0 is
    // a valid status byte.
    if (T.Status >= 0) {
      Out += ",\"status\":" + std::to_string(T.Status) + ",\"x\":" + std::to_string(T.X) +
             ",\"y\":" + std::to_string(T.Y);
    }
    Out += "}";
  }
  Out += "]";
  Out += ",\"post_calls\":[";
  for (size_t K = 0; K < PostCalls.size(); K++) {
    Out += (K ? "," : "") + PostCallJson(PostCalls[K]);
  }
  Out += "]";
  Out += ",\"net_calls\":[";
  for (size_t K = 0; K < NetCalls.size(); K++) {
    Out += (K ? "," : "") + NetCallJson(NetCalls[K]);
  }
  Out += "]";
  if (PppoeSession.Present) {
    // Active goes through std::to_string, so it appears as a number and not as true or false.
    Out += ",\"pppoe_session\":{\"active\":" + std::to_string(PppoeSession.Active) +
           ",\"client_mac\":" + JsonString(PppoeSession.ClientMac) +
           ",\"server_mac\":" + JsonString(PppoeSession.ServerMac) +
           ",\"session_id\":" + JsonString(PppoeSession.SessionId) + "}";
  }
  Out += ",\"files_written\":[";
  for (size_t K = 0; K < FilesWritten.size(); K++) {
    const FileWrittenRecord &F = FilesWritten[K];
    Out += std::string(K ? "," : "") + "{\"volume\":" + JsonString(F.Volume) + ",\"path\":" + JsonString(F.Path) +
           ",\"size\":" + std::to_string(F.Size) + ",\"crc32\":" + JsonString(HexCode(F.Crc32)) + "}";
  }
  Out += "]";
  Out += ",\"blt_calls\":" + std::to_string(BltCalls);
  Out += ",\"blt_pixels\":" + std::to_string(BltPixels);
  Out += ",\"toolkit_events\":" + JsonList(ToolkitEvents);
  // Gives one decimal, so 41.27 becomes 41.3. The result goes into the object without quotes, as a
  // JSON number.
  auto Number = [](double Value) {
    char Buffer[32];
    std::snprintf(Buffer, sizeof(Buffer), "%.1f", Value);
    return std::string(Buffer);
  };
  Out += ",\"hwmon_reports\":" + std::to_string(HwmonReports);
  Out += ",\"fan_tables\":[";
  for (size_t K = 0; K < FanTables.size(); K++) {
    const FanTableSummary &T = FanTables[K];
    Out += std::string(K ? "," : "") + "{\"fan\":" + std::to_string(T.FanId) + ",\"profile\":" +
           std::to_string(T.Profile) + ",\"mode\":" + std::to_string(T.Mode) + ",\"fan_off_offered\":" +
           std::to_string(T.FanOffOffered) + ",\"fan_off\":" + std::to_string(T.FanOff) +
           ",\"minimum_temperature\":" + std::to_string(T.MinimumTemperature) + ",\"minimum_duty\":" +
           std::to_string(T.MinimumDuty) + "}";
  }
  Out += "]";
  Out += ",\"fans\":[";
  for (size_t K = 0; K < Fans.size(); K++) {
    const FanSummary &F = Fans[K];
    Out += std::string(K ? "," : "") + "{\"fan\":" + std::to_string(F.Fan) + ",\"temperature\":" +
           Number(F.Temperature) + ",\"duty\":" + std::to_string(F.Duty) + ",\"rpm\":" + std::to_string(F.Rpm) +
           ",\"drive\":" + JsonString(F.Drive) + "}";
  }
  Out += "]";
  Out += ",\"fan_register_writes\":" + std::to_string(FanRegisterWrites);
  Out += ",\"fan_log\":[";
  for (size_t K = 0; K < FanLog.size(); K++) {
    const FanLogSummary &L = FanLog[K];
    char Time[32];
    std::snprintf(Time, sizeof(Time), "%.1f", L.Time);
    Out += std::string(K ? "," : "") + "{\"time\":" + Time + ",\"fan\":" + std::to_string(L.Fan) +
           ",\"temperature\":" + Number(L.Temperature) + ",\"duty\":" + std::to_string(L.Duty) +
           ",\"rpm\":" + std::to_string(L.Rpm) + "}";
  }
  Out += "]";
  // Opens the "flash" object, which stays open across both loops below until the closing bracket
  // and brace after the second.
  Out += ",\"flash\":{\"running\":" + JsonString(Flash.Running) + ",\"started\":" + JsonList(Flash.Started);
  // Writes upper-case digits, unlike HexCode, and adds the quotes itself: 0xab becomes
  // "0x000000AB".
  auto Hex = [](uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "0x%08X", Value);
    return JsonString(Text);
  };
  Out += ",\"checks\":[";
  for (size_t K = 0; K < Flash.Checks.size(); K++) {
    // Checks use the same record type as flashes, but the remaining fields have a meaning only for
    // a flash and are left out.
    Out += std::string(K ? "," : "") + "{\"flags\":" + Hex(Flash.Checks[K].Flags) +
           ",\"result\":" + std::to_string(Flash.Checks[K].Result) + "}";
  }
  Out += "],\"flashes\":[";
  for (size_t K = 0; K < Flash.Flashes.size(); K++) {
    const FlashCall &F = Flash.Flashes[K];
    Out += std::string(K ? "," : "") + "{\"flags\":" + Hex(F.Flags) + ",\"result\":" + std::to_string(F.Result) +
           ",\"bytes\":" + std::to_string(F.Bytes) + ",\"callbacks\":" + std::to_string(F.Callbacks) +
           ",\"input_locked\":" + (F.InputLocked ? "true" : "false") + "}";
  }
  Out += "]}";
  // Written only when there is a text, so the key's presence alone tells that the simulator
  // failed.
  if (!Error.empty()) {
    Out += ",\"error\":" + JsonString(Error);
  }
  return Out + "}";
}

}  // namespace sim
