// The sample board's own interfaces that the setup driver finds by GUID:
// the platform-data records (the firmware version among them) and the
// password policy record.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/PlatformData.h"
#include "sim/Machine.h"

namespace sim {

class BoardInterfaces {
 public:
  explicit BoardInterfaces(Machine &M);
  EFI_STATUS Install();

  // Record 18: "M.mm.bbbb.yyyy".
  static constexpr const char *kFirmwareVersion = "3.04.1352.2026";
  void SetRecord(UINTN Id, const std::string &Text);
  // The record's text; empty when the board has none.
  std::string Record(UINTN Id) const;

 private:
  friend struct BoardInterfaceServices;

  Machine &m_machine;
  PLATFORM_DATA_INTERFACE m_platformData = {};
  std::vector<std::pair<UINTN, std::string>> m_records;
  std::vector<UINT8> m_passwordPolicy;
};

}  // namespace sim
