// How a run sets up the sample board, from kova-sim script "board" lines
// (each one holds for the whole run, wherever it stands):
//
//   board drive-security USER[:MASTER]  the HDD's passwords: it is locked
//                                       at every power-on
//   board pending-reset cold|warm|shutdown  the board's pending-reset
//                                       record asks for this reset
//   board recovery-folder NAME          the recovery folder, enabled and
//                                       pending; the SSD holds its loader
//   board boot-mode HEX                 the boot mode of the first power-on
//   board tpm absent                    no TPM answers
//   board acpi-1.0                      only an ACPI 1.0 RSDP is published
//   board health nvme|lan STATUS        the first status the driver reports
//                                       for its controller: healthy,
//                                       repair-required, configuration-
//                                       required, failed, reconnect-required,
//                                       reboot-required, or stuck (repair
//                                       leaves it repair-required)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// A controller's first Driver Health status and what a repair makes of it.
struct DriverHealthSetting {
  uint32_t Status = 0;
  uint32_t AfterRepair = 0;
};

struct BoardSettings {
  bool DriveSecurity = false;
  std::string DriveUserPassword;
  std::string DriveMasterPassword;  // empty: none
  // The UEFI reset type of a pending reset.
  std::optional<uint8_t> PendingReset;
  std::string RecoveryFolder;  // empty: none
  std::optional<uint32_t> BootMode;
  bool TpmAbsent = false;
  bool Acpi10Only = false;
  std::optional<DriverHealthSetting> NvmeHealth;
  std::optional<DriverHealthSetting> LanHealth;
};

// Applies what follows "board" on a line; false with the reason when the
// line is no board setting.
bool ApplyBoardLine(BoardSettings &Settings, const std::string &Text, std::string *Why);

}  // namespace sim
