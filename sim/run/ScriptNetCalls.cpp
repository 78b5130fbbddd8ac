#include "sim/run/ScriptNetCalls.h"

#include <chrono>
#include <cstdio>

#include "platform/Protocol/InternetUpdateStandIn.h"
#include "platform/Protocol/KovaPppoeData.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// A value not listed gives an empty string rather than null, since Run puts the result in a
// std::string.
const char *StepName(UINT32 Step) {
  switch (Step) {
    case InternetUpdateStepInstall: return "install";
    case InternetUpdateStepLink: return "link";
    case InternetUpdateStepDns: return "dns";
    case InternetUpdateStepHttp: return "http";
    case InternetUpdateStepIndex: return "index";
    case InternetUpdateStepDownload: return "download";
    case InternetUpdateStepDisconnect: return "disconnect";
    case InternetUpdateStepDiscovery: return "discovery";
    case InternetUpdateStepSession: return "session";
    case InternetUpdateStepAccount: return "account";
    default: return "";
  }
}

std::string Address(const EFI_IPv4_ADDRESS &A) {
  char Text[20];
  std::snprintf(Text, sizeof(Text), "%u.%u.%u.%u", A.Addr[0], A.Addr[1], A.Addr[2], A.Addr[3]);
  return Text;
}

// The separator goes before each byte but the first: 0x0a, 0x1b with ":" give "0a:1b". A size of 0
// gives an empty string.
std::string Hex(const UINT8 *Bytes, size_t Size, const char *Separator) {
  std::string Out;
  char Byte[4];
  for (size_t K = 0; K < Size; K++) {
    std::snprintf(Byte, sizeof(Byte), "%02x", Bytes[K]);
    Out += (K ? Separator : "") + std::string(Byte);
  }
  return Out;
}

// Stops at the terminator or at the field's full length, so a field filled to its end without one
// is not overrun. A unit outside ASCII becomes '?'.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (size_t K = 0; K < INTERNET_UPDATE_TEXT_UNITS && Text[K] != 0; K++) {
    Out += Text[K] < 0x80 ? static_cast<char>(Text[K]) : '?';
  }
  return Out;
}

}  // namespace

void ScriptNetCalls::Run(EFI_HANDLE DriverImage) {
  if (m_ran) {
    return;
  }
  // Set before the first call, so a second Run adds no records, even if it comes while the first
  // is still going.
  m_ran = true;
  INTERNET_UPDATE_STAND_IN_PROTOCOL *StandIn = nullptr;
  {
    PlatformScope Scope;
    m_machine.BootServices()->LocateProtocol(&gInternetUpdateStandInGuid, nullptr,
                                             reinterpret_cast<VOID **>(&StandIn));
  }
  for (const ScriptNetCall &Call : m_calls) {
    NetCallRecord R;
    R.Line = Call.Line;
    R.Call = NetCallName(Call.What);
    m_machine.Trace().Addf("script", "line %d: net %s", Call.Line, R.Call.c_str());
    // Without the protocol each call still gets its record, so the records match the script's net
    // lines one to one.
    if (StandIn == nullptr) {
      R.Status = EFI_NOT_FOUND;
      R.FailedStep = "install";
      m_records.push_back(R);
      continue;
    }
    // Cleared for each call, so that nothing from the call before shows up in this one's record.
    INTERNET_UPDATE_RESULT Result = {};
    EFI_STATUS Status;
    Ticks Start = m_machine.Now();
    auto WallStart = std::chrono::steady_clock::now();
    {
      ImageScope Scope(DriverImage);
      switch (Call.What) {
        case ScriptNetCall::Kind::Connect: {
          unsigned A = 0, B = 0, C = 0, D = 0;
          // Octets that are not read stay 0.
          std::sscanf(Call.Resolver.c_str(), "%u.%u.%u.%u", &A, &B, &C, &D);
          EFI_IPv4_ADDRESS Resolver = {{static_cast<UINT8>(A), static_cast<UINT8>(B), static_cast<UINT8>(C),
                                        static_cast<UINT8>(D)}};
          if (Call.Pppoe) {
            Status = StandIn->ConnectPppoe(StandIn, Call.Host.c_str(), Resolver, Call.Account.c_str(),
                                           Call.Password.c_str(), &Result);
          } else {
            Status = StandIn->ConnectDhcp(StandIn, Call.Host.c_str(), Resolver, &Result);
          }
          break;
        }
        case ScriptNetCall::Kind::Index:
          Status = StandIn->Index(StandIn, Call.Path.c_str(), &Result);
          break;
        case ScriptNetCall::Kind::Download:
          Status = StandIn->Download(StandIn, Call.Path.c_str(), Call.Unzip, Call.Usb, &Result);
          break;
        default:
          Status = StandIn->Disconnect(StandIn, &Result);
          break;
      }
    }
    R.Seconds = ToSeconds(m_machine.Now() - Start);
    R.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - WallStart).count();
    R.Status = Status;
    R.FailedStep = StepName(Result.FailedStep);
    // The addresses are copied whatever the status: after a failed connect, those the call left
    // alone read 0.0.0.0.
    if (Call.What == ScriptNetCall::Kind::Connect) {
      R.Station = Address(Result.Station);
      R.Mask = Address(Result.SubnetMask);
      R.Router = Address(Result.Router);
      R.Server = Address(Result.Server);
      R.Method = Call.Pppoe ? "pppoe" : "dhcp";
      if (Call.Pppoe) {
        R.Dns = Address(Result.DnsServer);
        // The two bytes are printed in stored order: 0x12, 0x34 give "1234".
        R.SessionId = Hex(Result.SessionId, 2, "");
        R.AcMac = Hex(Result.ConcentratorMac, 6, ":");
      }
    } else if (Call.What == ScriptNetCall::Kind::Index) {
      R.Entries = Result.Entries;
      R.Version = Result.Version;
      R.Folder = Narrow(Result.Folder);
      R.Name = Narrow(Result.Name);
    } else if (Call.What == ScriptNetCall::Kind::Download) {
      R.Size = Result.Size;
      R.Crc32 = Result.Crc32;
    }
    m_records.push_back(R);
    ReadPppoeSession();
  }
}

// When the data can't be located, the fields keep what the last successful read put there;
// Present, once true, stays true.
void ScriptNetCalls::ReadPppoeSession() {
  const UINT8 *Data = nullptr;
  {
    PlatformScope Scope;
    if (EFI_ERROR(m_machine.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                                           reinterpret_cast<VOID **>(const_cast<UINT8 **>(&Data)))) ||
        Data == nullptr) {
      return;
    }
  }
  m_pppoe.Present = true;
  m_pppoe.Active = Data[kPppoeDataActive];
  m_pppoe.ClientMac = Hex(Data + kPppoeDataClientAddress, 6, ":");
  m_pppoe.ServerMac = Hex(Data + kPppoeDataServerAddress, 6, ":");
  m_pppoe.SessionId = Hex(Data + kPppoeDataSessionId, 2, "");
}

}  // namespace sim
