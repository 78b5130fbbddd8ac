// The sample board's own interfaces that the setup driver finds by GUID:
// the platform-data records (the firmware version among them), the
// password policy record and the legacy region interface over the
// board's legacy BIOS region. Every call of the board policy interfaces
// goes into the machine's board call log.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/BoardPolicyInterfaces.h"
#include "platform/Protocol/Digest.h"
#include "platform/Protocol/PlatformData.h"
#include "platform/Protocol/TpmInfo.h"
#include "sim/devices/LegacyRegion.h"
#include "sim/Machine.h"

namespace sim {

class BoardInterfaces {
 public:
  // TpmPresent false: the TPM's access register reads 0xFF.
  explicit BoardInterfaces(Machine &M, bool TpmPresent = true);
  EFI_STATUS Install();

  // Record 18: "M.mm.bbbb.yyyy".
  static constexpr const char *kFirmwareVersion = "3.04.1352.2026";
  void SetRecord(UINTN Id, const std::string &Text);
  // The record's text; empty when the board has none.
  std::string Record(UINTN Id) const;
  LegacyRegion &Legacy() { return m_legacy; }
  // The TPM state bytes the board reports (TPM_INFO_RECORD).
  std::vector<UINT8> &TpmBytes() { return m_tpmBytes; }
  static constexpr uint8_t kTpmAccessValue = 0xA1;
  // The board's pending-reset record (it outlives the boot: the firmware
  // clears it); installed only when given.
  void SetPendingReset(PENDING_RESET_RECORD *Record) { m_pendingReset = Record; }
  // The recovery folder, enabled and pending; empty: no interface.
  void SetRecoveryFolder(const std::u16string &Name) { m_recoveryFolder = Name; }

 private:
  friend struct BoardInterfaceServices;

  Machine &m_machine;
  PLATFORM_DATA_INTERFACE m_platformData = {};
  std::vector<std::pair<UINTN, std::string>> m_records;
  std::vector<UINT8> m_passwordPolicy;
  LegacyRegion m_legacy;
  LEGACY_REGION_INTERFACE m_legacyRegion = {};
  DIGEST_INTERFACE m_digest = {};
  BOOT_IMAGE_HOOK_INTERFACE m_bootImageHook = {};
  ATA_DEVICE_LIST_INTERFACE m_ataDevices = {};
  std::vector<ATA_DEVICE_ENTRY> m_ataEntries;
  RECOVERY_FOLDER_INTERFACE m_recovery = {};
  std::u16string m_recoveryFolder;
  PENDING_RESET_RECORD *m_pendingReset = nullptr;
  std::vector<UINT8> m_tpmBytes;
  TPM_INFO_RECORD m_tpmRecord = {};
  bool m_tpmPresent;
};

}  // namespace sim
