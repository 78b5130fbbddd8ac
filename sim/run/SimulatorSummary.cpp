#include "sim/run/SimulatorSummary.h"

#include <cstdio>

namespace sim {

namespace {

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
  std::snprintf(Buffer, sizeof(Buffer), "0x%llx", static_cast<unsigned long long>(Code));
  return Buffer;
}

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

}  // namespace

std::string SummaryStatusName(EFI_STATUS Status) {
  const char *Name = EfiStatusName(Status);
  return std::string(Name) == "Unknown" ? HexCode64(Status) : Name;
}

std::string SimulatorSummary::Json() const {
  std::vector<std::string> Codes;
  for (uint32_t C : StatusCodes) {
    Codes.push_back(HexCode(C));
  }
  char Seconds[32];
  std::snprintf(Seconds, sizeof(Seconds), "%.6f", VirtualSeconds);
  std::string Out = "{";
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
  Out += ",\"toolkit_events\":" + JsonList(ToolkitEvents);
  Out += ",\"flash\":{\"running\":" + JsonString(Flash.Running) + ",\"started\":" + JsonList(Flash.Started);
  auto Hex = [](uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "0x%08X", Value);
    return JsonString(Text);
  };
  Out += ",\"checks\":[";
  for (size_t K = 0; K < Flash.Checks.size(); K++) {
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
  if (!Error.empty()) {
    Out += ",\"error\":" + JsonString(Error);
  }
  return Out + "}";
}

}  // namespace sim
