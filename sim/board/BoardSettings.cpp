/*
 * Turns the text after "board" on a script line into fields of BoardSettings. The text is split
 * into words, the first word picks the setting, and that branch checks the rest before it writes
 * anything, so a refused line leaves the settings as they were. A later line for the same setting
 * replaces the earlier one.
 */
#include "sim/board/BoardSettings.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Splits at white space, so a password or folder name cannot contain a space; blank text gives no
// words.
std::vector<std::string> Words(const std::string &Text) {
  std::istringstream In(Text);
  std::vector<std::string> Out;
  for (std::string Word; In >> Word;) {
    Out.push_back(Word);
  }
  return Out;
}

// Returns false so that a check can refuse the line in one statement; the reason is dropped when
// Why is null.
bool Fail(std::string *Why, const std::string &Text) {
  if (Why != nullptr) {
    *Why = Text;
  }
  return false;
}

}  // namespace

bool ApplyBoardLine(BoardSettings &Settings, const std::string &Text, std::string *Why) {
  std::vector<std::string> W = Words(Text);
  const std::string Setting = W.empty() ? std::string() : W[0];
  if (Setting == "drive-security") {
    if (W.size() != 2) {
      return Fail(Why, "'board drive-security' needs USER[:MASTER]");
    }
    // Only the first colon divides: "a:b:c" gives user "a" and master "b:c". Without a colon the
    // whole word is the user password.
    size_t Colon = W[1].find(':');
    std::string User = W[1].substr(0, Colon);
    std::string Master = Colon == std::string::npos ? std::string() : W[1].substr(Colon + 1);
    // The drive takes at most 32 characters.
    if (User.empty() || User.size() > 32 || Master.size() > 32 || (Colon != std::string::npos && Master.empty())) {
      return Fail(Why, "'board drive-security' needs a user password (and a master one after ':') of 1-32 characters");
    }
    Settings.DriveSecurity = true;
    Settings.DriveUserPassword = User;
    Settings.DriveMasterPassword = Master;
    return true;
  }
  if (Setting == "pending-reset") {
    static const std::pair<const char *, uint8_t> kTypes[] = {{"cold", 0}, {"warm", 1}, {"shutdown", 2}};
    for (const auto &[Name, Type] : kTypes) {
      if (W.size() == 2 && W[1] == Name) {
        Settings.PendingReset = Type;
        return true;
      }
    }
    return Fail(Why, "'board pending-reset' needs cold, warm or shutdown");
  }
  if (Setting == "recovery-folder") {
    if (W.size() != 2) {
      return Fail(Why, "'board recovery-folder' needs one folder name");
    }
    Settings.RecoveryFolder = W[1];
    return true;
  }
  if (Setting == "boot-mode") {
    char *End = nullptr;
    unsigned long Mode = W.size() == 2 ? std::strtoul(W[1].c_str(), &End, 16) : 0;
    // The whole word must be a number: "12" gives 0x12, while "1G" stops at the G and is refused.
    if (W.size() != 2 || End == nullptr || *End != '\0' || Mode > 0xFFFFFFFFul) {
      return Fail(Why, "'board boot-mode' needs a hexadecimal boot mode");
    }
    Settings.BootMode = static_cast<uint32_t>(Mode);
    return true;
  }
  if (Setting == "tpm") {
    if (W.size() != 2 || W[1] != "absent") {
      return Fail(Why, "'board tpm' knows only 'absent'");
    }
    Settings.TpmAbsent = true;
    return true;
  }
  if (Setting == "health") {
    // The UEFI health statuses in order, then the repair that fails.
    static const char *const kStatuses[] = {"healthy", "repair-required", "configuration-required", "failed",
                                            "reconnect-required", "reboot-required"};
    constexpr uint32_t kRepairRequired = 1;
    if (W.size() != 3 || (W[1] != "nvme" && W[1] != "lan")) {
      return Fail(Why, "'board health' needs nvme or lan and a status");
    }
    std::optional<DriverHealthSetting> Health;
    // The position in kStatuses is the status value, so the order of the names must not change.
    // "failed" gives status 3, and 0, healthy, after a repair.
    for (uint32_t K = 0; K < sizeof(kStatuses) / sizeof(kStatuses[0]); K++) {
      if (W[2] == kStatuses[K]) {
        Health = DriverHealthSetting{K, 0};
      }
    }
    // Starts at repair-required like the plain status, but the repair leads back to 1 instead of
    // 0.
    if (W[2] == "stuck") {
      Health = DriverHealthSetting{kRepairRequired, kRepairRequired};
    }
    // Still empty when no name matched, which tells an unknown word from "healthy" with its value
    // 0.
    if (!Health) {
      return Fail(Why, "'board health' knows healthy, repair-required, configuration-required, failed, "
                       "reconnect-required, reboot-required and stuck");
    }
    (W[1] == "nvme" ? Settings.NvmeHealth : Settings.LanHealth) = Health;
    return true;
  }
  if (Setting == "acpi-1.0") {
    if (W.size() != 1) {
      return Fail(Why, "'board acpi-1.0' takes nothing after it");
    }
    Settings.Acpi10Only = true;
    return true;
  }
  return Fail(Why, "unknown board setting '" + Setting + "'");
}

}  // namespace sim
