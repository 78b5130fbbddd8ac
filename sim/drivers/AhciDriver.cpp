/*
 * Binds the board's SATA controller and supplies names for it and its drives. Start has to run
 * first: it records the controller and the driver handle, publishes the name interface and opens
 * PCI I/O by driver. AddDrive then hangs each drive below that controller. The static name
 * services get back to the driver object through the interface's owner and search the list that
 * AddDrive fills, handing out pointers into stored names rather than copies.
 */
#include "sim/drivers/AhciDriver.h"

#include <cstring>

#include "platform/Protocol/PciIo.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
// The names are the driver's own: callers never free them.
const char16_t kDriverName16[] = u"SATA AHCI driver";
const char16_t kControllerName16[] = u"SATA AHCI Controller";

// The tags matched here have to agree with the "en-US;en" list that Start publishes. The
// comparison is exact, so "en-GB" is refused, and so is null.
bool EnglishLanguage(const CHAR8 *Language) {
  return Language != nullptr && (std::strcmp(Language, "en-US") == 0 || std::strcmp(Language, "en") == 0);
}
}  // namespace

struct AhciDriverServices {
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language,
                                         CHAR16 **DriverName) {
    if (DriverName == nullptr || Language == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!EnglishLanguage(Language)) {
      return EFI_UNSUPPORTED;
    }
    *DriverName = const_cast<CHAR16 *>(kDriverName16);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
    if (Name == nullptr || Language == nullptr || Controller == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    AhciDriver *Driver = BoundProtocol<EFI_COMPONENT_NAME2_PROTOCOL, AhciDriver>::From(This, "GetControllerName");
    // A controller other than the one given to Start is answered with EFI_UNSUPPORTED, so a caller
    // trying driver after driver can move on to the next.
    if (Driver == nullptr || Controller != Driver->m_controller) {
      return EFI_UNSUPPORTED;
    }
    if (!EnglishLanguage(Language)) {
      return EFI_UNSUPPORTED;
    }
    // No child means the controller itself is being named. Otherwise the child must be a handle
    // passed to AddDrive, or the search ends in EFI_UNSUPPORTED.
    if (Child == nullptr) {
      *Name = const_cast<CHAR16 *>(kControllerName16);
      return EFI_SUCCESS;
    }
    for (AhciDriver::Drive &D : Driver->m_drives) {
      if (D.Handle == Child) {
        *Name = const_cast<CHAR16 *>(D.Model.c_str());
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  }
};

EFI_STATUS AhciDriver::Start(EFI_HANDLE Controller) {
  PlatformScope Scope;
  m_controller = Controller;
  m_driver = m_machine.Images().PlatformDriver(kDriverName);
  m_componentName.Owner = this;
  m_componentName.Interface.GetDriverName = AhciDriverServices::GetDriverName;
  m_componentName.Interface.GetControllerName = AhciDriverServices::GetControllerName;
  m_componentName.Interface.SupportedLanguages = const_cast<CHAR8 *>("en-US;en");
  // The install call takes the handle by address, so it gets a copy and m_driver stays as it was
  // looked up.
  EFI_HANDLE Driver = m_driver;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&Driver, &gEfiComponentName2ProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE,
                                                                     &m_componentName.Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *PciIo = nullptr;
  return m_machine.Protocols().OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, m_driver, Controller,
                                            EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS AhciDriver::AddDrive(EFI_HANDLE Drive, const std::string &Model) {
  if (m_controller == nullptr || Drive == nullptr) {
    return EFI_NOT_STARTED;
  }
  PlatformScope Scope;
  // Each byte of the model becomes one 16-bit character, which suits plain ASCII text.
  m_drives.push_back({Drive, std::u16string(Model.begin(), Model.end())});
  VOID *PciIo = nullptr;
  // The driver stays the agent while the drive takes the controller's place in the call. This open
  // record is what links the drive to its parent controller.
  return m_machine.Protocols().OpenProtocol(m_controller, &gEfiPciIoProtocolGuid, &PciIo, m_driver, Drive,
                                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

}  // namespace sim
