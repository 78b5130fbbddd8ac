/*
 * Publishes a password interface for each added drive and passes its calls on to that drive's
 * AtaSecurity object. AddDrive builds a unit that ties together the interface, the drive's handle,
 * its port and its security state. Each service finds its unit through the interface's owner and
 * checks the engine's drive list before it acts. Calls that change the security state also leave a
 * line in the board's call log.
 */
#include "sim/drivers/DriveSecurityDriver.h"

#include <algorithm>
#include <cstring>

#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {
// Any control value other than DRIVE_PASSWORD_USER reads as "master". This affects the log text
// alone; AtaSecurity gets the value as it came.
const char *ControlName(UINT16 Control) { return Control == DRIVE_PASSWORD_USER ? "user" : "master"; }
}  // namespace

struct DriveSecurityServices {
  using Unit = DriveSecurityDriver::Unit;
  // Common entry of the services: it resolves the unit and checks the engine's list, so a stale
  // list shows up at the next call of whatever kind. A null result means no unit was found, and
  // the services answer it with EFI_INVALID_PARAMETER.
  static Unit *Of(DRIVE_PASSWORD_INTERFACE *This, const char *Service) {
    Unit *U = BoundProtocol<DRIVE_PASSWORD_INTERFACE, Unit>::From(This, Service);
    if (U != nullptr) {
      U->Driver->CheckEngineList(*U, Service);
    }
    return U;
  }
  // Reading the status or the flags leaves no line in the board's call log, unlike the four
  // services that act on the drive.
  static EFI_STATUS EFIAPI GetStatus(DRIVE_PASSWORD_INTERFACE *This, UINT16 *Status) {
    Unit *U = Of(This, "drive password GetStatus");
    if (U == nullptr || Status == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Status = U->Security->Status();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPassword(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Password,
                                       UINT16) {
    Unit *U = Of(This, "drive password SetPassword");
    if (U == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The result is logged whether the call worked or failed, and goes back to the caller
    // unchanged. Unlock, Disable and Freeze follow the same pattern.
    EFI_STATUS Status = U->Security->SetPassword(Control, Password);
    U->Driver->Log(*U, std::string("set ") + ControlName(Control), Status);
    return Status;
  }
  static EFI_STATUS EFIAPI Unlock(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Password) {
    Unit *U = Of(This, "drive password Unlock");
    if (U == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = U->Security->Unlock(Control, Password);
    U->Driver->Log(*U, std::string("unlock ") + ControlName(Control), Status);
    return Status;
  }
  static EFI_STATUS EFIAPI Disable(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Password) {
    Unit *U = Of(This, "drive password DisablePassword");
    if (U == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = U->Security->Disable(Control, Password);
    U->Driver->Log(*U, std::string("disable ") + ControlName(Control), Status);
    return Status;
  }
  static EFI_STATUS EFIAPI Freeze(DRIVE_PASSWORD_INTERFACE *This) {
    Unit *U = Of(This, "drive password Freeze");
    if (U == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = U->Security->Freeze();
    U->Driver->Log(*U, "freeze", Status);
    return Status;
  }
  static EFI_STATUS EFIAPI GetFlags(DRIVE_PASSWORD_INTERFACE *This, UINT32 *Flags) {
    Unit *U = Of(This, "drive password GetPasswordFlags");
    if (U == nullptr || Flags == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Flags = U->Security->Flags();
    return EFI_SUCCESS;
  }
};

void DriveSecurityDriver::CheckEngineList(const Unit &U, const char *Service) {
  const DRIVE_PASSWORD_INTERFACE &I = U.Interface.Interface;
  // Both pointers must be set before there is a list to look at.
  if (I.DriveList == nullptr || I.DriveCount == nullptr) {
    return;
  }
  // The holder lives in the engine; the list it points to must still be
  // a live pool block.
  const VOID *List = *I.DriveList;
  // A null list or a count of zero passes, as there is nothing to read through it. A dead block is
  // traced as a fault, but the service that asked still carries on.
  if (List != nullptr && *I.DriveCount != 0 && !m_machine.Memory().IsLive(List)) {
    m_machine.Trace().Fault("%s: the engine's drive list at %p is no live pool block", Service, List);
  }
}

// Unlocking with the user password on port 2 gives "drive password port 2: unlock user -> " and
// the status name.
void DriveSecurityDriver::Log(const Unit &U, const std::string &What, EFI_STATUS Status) {
  m_machine.RecordBoardCall("drive password port " + std::to_string(U.Port) + ": " + What + " -> " +
                            EfiStatusName(Status));
}

// The security object is kept by pointer, so it must outlive this driver's use of the drive. The
// IDENTIFY bytes are copied.
EFI_STATUS DriveSecurityDriver::AddDrive(EFI_HANDLE Drive, uint32_t Port, AtaSecurity &Security,
                                         const std::vector<uint8_t> &Identify) {
  // The unit lives on the heap because the installed interface, its owner and its Device pointer
  // all refer into it. When m_units grows, the unique_ptr moves but the unit stays at its address.
  auto U = std::make_unique<Unit>();
  U->Driver = this;
  U->Handle = Drive;
  U->Port = Port;
  U->Security = &Security;
  // The copy is bounded by the smaller of the two sizes: longer data is cut, and shorter data
  // leaves the rest of the zero-initialised record at zero.
  std::memcpy(U->Device.Identify, Identify.data(), std::min(Identify.size(), sizeof(U->Device.Identify)));
  U->Interface.Owner = U.get();
  DRIVE_PASSWORD_INTERFACE &I = U->Interface.Interface;
  I.GetStatus = DriveSecurityServices::GetStatus;
  I.SetPassword = DriveSecurityServices::SetPassword;
  I.Unlock = DriveSecurityServices::Unlock;
  I.DisablePassword = DriveSecurityServices::Disable;
  I.Freeze = DriveSecurityServices::Freeze;
  I.GetPasswordFlags = DriveSecurityServices::GetFlags;
  I.Device = &U->Device;
  I.BusType = DRIVE_BUS_DISK_INFO_PORT;
  PlatformScope Scope;
  EFI_HANDLE Handle = Drive;
  EFI_STATUS Status =
      m_machine.Protocols().InstallProtocolInterface(&Handle, &gDrivePasswordInterfaceGuid, EFI_NATIVE_INTERFACE, &I);
  // Only an installed unit is kept, so InterfaceOf never returns an interface whose installation
  // failed; the unit of a failed one is freed on return.
  if (!EFI_ERROR(Status)) {
    m_units.push_back(std::move(U));
  }
  return Status;
}

EFI_STATUS DriveSecurityDriver::Install() {
  PlatformScope Scope;
  EFI_HANDLE Handle = m_machine.Images().PlatformDriver(kDriverName);
  // The database is given the address of a member, so this object has to stay alive while the
  // interface is installed.
  return m_machine.Protocols().InstallProtocolInterface(&Handle, &gDriveSecurityInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                        &m_security);
}

DRIVE_PASSWORD_INTERFACE *DriveSecurityDriver::InterfaceOf(EFI_HANDLE Drive) const {
  for (const auto &U : m_units) {
    if (U->Handle == Drive) {
      return &U->Interface.Interface;
    }
  }
  return nullptr;
}

}  // namespace sim
