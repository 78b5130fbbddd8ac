// The net lines of a script: calls of the update client's stand-in entry,
// made by the platform at TPL_APPLICATION while it holds the boot flow
// back (the network modules poll there; their notify functions run at
// TPL_CALLBACK and would never see their completions from a notify).
#pragma once

#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/run/Script.h"

namespace sim {

struct NetCallRecord {
  int Line = 0;
  std::string Call;  // NetCallName
  EFI_STATUS Status = EFI_SUCCESS;
  std::string FailedStep;  // empty on success
  double Seconds = 0;      // virtual time the call took
  double WallSeconds = 0;  // and wall-clock time
  // connect
  std::string Station, Mask, Router, Server;
  std::string Method;                     // "dhcp" or "pppoe"
  std::string Dns, SessionId, AcMac;      // pppoe
  // index
  unsigned Entries = 0;
  uint64_t Version = 0;
  std::string Folder, Name;
  // download
  uint64_t Size = 0;
  uint32_t Crc32 = 0;
};

class ScriptNetCalls {
 public:
  ScriptNetCalls(Machine &M, const Script &Plan) : m_machine(M), m_calls(Plan.NetCalls) {}
  // Runs every call in order, as the driver's image (once per run).
  void Run(EFI_HANDLE DriverImage);
  const std::vector<NetCallRecord> &Records() const { return m_records; }
  // The KovaPppoeData record as last read (after every call and at the end).
  struct PppoeSession {
    bool Present = false;
    unsigned Active = 0;
    std::string ClientMac, ServerMac, SessionId;
  };
  const PppoeSession &LastPppoeSession() const { return m_pppoe; }
  void ReadPppoeSession();

 private:
  Machine &m_machine;
  std::vector<ScriptNetCall> m_calls;
  std::vector<NetCallRecord> m_records;
  PppoeSession m_pppoe;
  bool m_ran = false;
};

}  // namespace sim
