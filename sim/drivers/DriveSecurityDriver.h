// The board's drive security driver: a drive password interface on the
// handle of every drive with ATA security (its private record the drive's
// IDENTIFY data, labelled by its Disk Info port) and the driver's own
// interface, whose arrival starts the setup driver's drive scan. Every
// call goes into the board's call log, without the password.
#pragma once

#include <memory>
#include <vector>

#include "platform/Protocol/DrivePassword.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"
#include "sim/devices/AtaSecurity.h"

namespace sim {

class DriveSecurityDriver {
 public:
  static constexpr const char *kDriverName = "Drive security driver";

  explicit DriveSecurityDriver(Machine &M) : m_machine(M) {}
  DriveSecurityDriver(const DriveSecurityDriver &) = delete;
  DriveSecurityDriver &operator=(const DriveSecurityDriver &) = delete;

  // The drive's password interface on its handle.
  EFI_STATUS AddDrive(EFI_HANDLE Drive, uint32_t Port, AtaSecurity &Security, const std::vector<uint8_t> &Identify);
  // The driver's own interface, on its image handle.
  EFI_STATUS Install();

  // The interface on a drive's handle (null for none).
  DRIVE_PASSWORD_INTERFACE *InterfaceOf(EFI_HANDLE Drive) const;

 private:
  friend struct DriveSecurityServices;
  struct Unit {
    BoundProtocol<DRIVE_PASSWORD_INTERFACE, Unit> Interface;
    DRIVE_SECURITY_DEVICE Device = {};
    DriveSecurityDriver *Driver = nullptr;
    EFI_HANDLE Handle = nullptr;
    uint32_t Port = 0;
    AtaSecurity *Security = nullptr;
  };
  // The engine's drive list must outlive every rebuild it makes.
  void CheckEngineList(const Unit &U, const char *Service);
  void Log(const Unit &U, const std::string &What, EFI_STATUS Status);

  Machine &m_machine;
  std::vector<std::unique_ptr<Unit>> m_units;
  DRIVE_SECURITY_INTERFACE m_security = {1};
};

}  // namespace sim
