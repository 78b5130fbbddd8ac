/*
 * Answers a drive's security commands from two stored passwords, two flags and a counter.
 * SetPassword, Unlock and Disable first check their arguments, then record the bytes through
 * Received and only then look at the state, so LastReceived also shows a password that was
 * refused. SetPasswords doesn't lock the drive by itself; the lock follows at the next PowerOn.
 */
#include "sim/devices/AtaSecurity.h"

#include <cctype>

namespace sim {

AtaSecurity::Password AtaSecurity::DriveForm(const std::string &Text) {
  Password Out(DRIVE_PASSWORD_SIZE, 0);
  for (size_t Index = 0; Index < Text.size() && Index < DRIVE_PASSWORD_CHARS; Index++) {
    // The cast keeps toupper defined for characters above 0x7F. "abc" becomes 41 42 43 followed by
    // zeros; text past DRIVE_PASSWORD_CHARS is dropped.
    Out[Index] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(Text[Index])));
  }
  return Out;
}

void AtaSecurity::SetPasswords(const std::string &User, const std::string &Master) {
  m_user = User.empty() ? Password() : DriveForm(User);
  m_master = Master.empty() ? Password() : DriveForm(Master);
}

void AtaSecurity::PowerOn() {
  m_locked = !m_user.empty();
  m_frozen = false;
  m_failedUnlocks = 0;
}

uint16_t AtaSecurity::Status() const {
  return DRIVE_SECURITY_SUPPORTED | (m_user.empty() ? 0 : DRIVE_SECURITY_ENABLED) |
         (m_locked ? DRIVE_SECURITY_LOCKED : 0) | (m_frozen ? DRIVE_SECURITY_FROZEN : 0) |
         (m_failedUnlocks >= kUnlockAttempts ? DRIVE_SECURITY_ATTEMPTS_EXPIRED : 0);
}

uint32_t AtaSecurity::Flags() const {
  return (m_master.empty() ? 0 : DRIVE_PASSWORD_MASTER_SET) | (m_user.empty() ? 0 : DRIVE_PASSWORD_USER_SET);
}

AtaSecurity::Password AtaSecurity::Received(const uint8_t *Bytes) {
  m_lastReceived.assign(Bytes, Bytes + DRIVE_PASSWORD_SIZE);
  return m_lastReceived;
}

EFI_STATUS AtaSecurity::SetPassword(uint16_t Control, const uint8_t *Bytes) {
  if (Bytes == nullptr || Control > DRIVE_PASSWORD_MASTER) {
    return EFI_INVALID_PARAMETER;
  }
  Password Given = Received(Bytes);
  if (m_frozen || m_locked) {
    return EFI_ACCESS_DENIED;
  }
  (Control == DRIVE_PASSWORD_USER ? m_user : m_master) = Given;
  return EFI_SUCCESS;
}

EFI_STATUS AtaSecurity::Unlock(uint16_t Control, const uint8_t *Bytes) {
  if (Bytes == nullptr || Control > DRIVE_PASSWORD_MASTER) {
    return EFI_INVALID_PARAMETER;
  }
  Password Given = Received(Bytes);
  if (m_frozen || m_failedUnlocks >= kUnlockAttempts) {
    return EFI_ACCESS_DENIED;
  }
  const Password &Right = Control == DRIVE_PASSWORD_USER ? m_user : m_master;
  // A password that isn't set matches nothing, and the try still counts. After the fifth failure
  // even the right password is refused until PowerOn, as success doesn't reset the counter.
  if (Right.empty() || Given != Right) {
    m_failedUnlocks++;
    return EFI_ACCESS_DENIED;
  }
  m_locked = false;
  return EFI_SUCCESS;
}

EFI_STATUS AtaSecurity::Disable(uint16_t Control, const uint8_t *Bytes) {
  if (Bytes == nullptr || Control > DRIVE_PASSWORD_MASTER) {
    return EFI_INVALID_PARAMETER;
  }
  Password Given = Received(Bytes);
  const Password &Right = Control == DRIVE_PASSWORD_USER ? m_user : m_master;
  if (m_frozen || m_locked || m_user.empty() || Right.empty() || Given != Right) {
    return EFI_ACCESS_DENIED;
  }
  // Clearing the user password alone turns security off; the master password stays.
  m_user.clear();
  return EFI_SUCCESS;
}

EFI_STATUS AtaSecurity::Freeze() {
  m_frozen = true;
  return EFI_SUCCESS;
}

}  // namespace sim
