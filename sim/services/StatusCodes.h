// The Status Code Runtime protocol of the platform: every progress, error
// and debug code reported, with its ASCII or UCS-2 string data.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/StatusCode.h"
#include "sim/Machine.h"

namespace sim {

class StatusCodes {
 public:
  explicit StatusCodes(Machine &M);

  struct Record {
    Ticks Time;
    unsigned Boot;
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    UINT32 Instance;
    bool ByImage;
    std::string Text;  // string data, if any
  };

  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                    const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
  // Every record of the run, debug codes included, across restarts.
  const std::vector<Record> &Records() const { return m_records; }
  // Progress and error codes only.
  std::vector<Record> Codes() const;
  // The debug texts reported, in order.
  std::vector<std::string> DebugTexts() const;

  EFI_STATUS_CODE_PROTOCOL *Protocol() { return &m_protocol; }
  // Installs the protocol on a handle of its own.
  void PowerOn();

 private:
  Machine &m_machine;
  EFI_STATUS_CODE_PROTOCOL m_protocol = {};
  std::vector<Record> m_records;
};

}  // namespace sim
