// The ATA security feature set of a simulated drive: supported always,
// enabled while a user password is set, locked at power-on while enabled,
// frozen from a freeze until power-off, and an attempt counter that
// expires after five failed unlocks. Set, unlock and disable fail while
// frozen; unlock fails while expired; set and disable fail while locked.
// The state lasts across restarts, as the drive keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Protocol/DrivePassword.h"

namespace sim {

class AtaSecurity {
 public:
  static constexpr unsigned kUnlockAttempts = 5;
  using Password = std::vector<uint8_t>;  // DRIVE_PASSWORD_SIZE bytes; empty: not set

  // A password as the firmware sends it: upper case, one byte a
  // character, zero-filled.
  static Password DriveForm(const std::string &Text);

  // The passwords a user set earlier (empty master: none).
  void SetPasswords(const std::string &User, const std::string &Master);
  // Power-on: locked while enabled, no longer frozen, the counter reset.
  void PowerOn();

  uint16_t Status() const;
  uint32_t Flags() const;
  EFI_STATUS SetPassword(uint16_t Control, const uint8_t *Bytes);
  EFI_STATUS Unlock(uint16_t Control, const uint8_t *Bytes);
  EFI_STATUS Disable(uint16_t Control, const uint8_t *Bytes);
  EFI_STATUS Freeze();

  bool Locked() const { return m_locked; }
  bool Frozen() const { return m_frozen; }
  unsigned FailedUnlocks() const { return m_failedUnlocks; }
  // The bytes of the last password the drive received, for tests.
  const Password &LastReceived() const { return m_lastReceived; }

 private:
  Password Received(const uint8_t *Bytes);

  Password m_user;
  Password m_master;
  bool m_locked = false;
  bool m_frozen = false;
  unsigned m_failedUnlocks = 0;
  Password m_lastReceived;
};

}  // namespace sim
