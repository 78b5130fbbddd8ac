/*
 * Answers USB I/O calls from a fixed configuration instead of a bus. The constructor fills the
 * interface's function table, and Install publishes that table on a handle. Each descriptor
 * service then finds its device again from the interface pointer it is called with and reads the
 * device's m_config. Since the published interface lies inside the UsbDevice object, the object
 * must outlive its installation.
 */
#include "sim/devices/UsbDevice.h"

#include <algorithm>
#include <cstring>

#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

struct UsbDeviceServices {
  // Takes no parameters because one function fills slots for many services; it reads none of the
  // arguments and only returns a status.
  static EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

  static EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
    UsbDevice *Device = BoundProtocol<EFI_USB_IO_PROTOCOL, UsbDevice>::From(This, "UsbGetDeviceDescriptor");
    if (Device == nullptr || Descriptor == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Descriptor = Device->m_config.Descriptor;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId,
                                               CHAR16 **String) {
    UsbDevice *Device = BoundProtocol<EFI_USB_IO_PROTOCOL, UsbDevice>::From(This, "UsbGetStringDescriptor");
    if (Device == nullptr || String == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *String = nullptr;
    const UsbDeviceConfig &C = Device->m_config;
    // The language only decides whether the request is answered; the text found below is the same
    // for each supported language.
    if (std::find(C.Languages.begin(), C.Languages.end(), LangId) == C.Languages.end()) {
      return EFI_NOT_FOUND;
    }
    auto It = C.Strings.find(StringId);
    // Index 0 is refused even if the map has an entry for it, because USB reserves it for the
    // table of language ids.
    if (StringId == 0 || It == C.Strings.end()) {
      return EFI_NOT_FOUND;
    }
    // Counts the terminating null: a text of 9 characters needs (9 + 1) * 2 = 20 bytes.
    size_t Size = (It->second.size() + 1) * sizeof(CHAR16);
    // The copy is pool memory that passes to the caller, so the caller may free it without
    // touching the configuration.
    auto *Copy = static_cast<CHAR16 *>(Device->m_machine.Memory().Allocate(EfiBootServicesData, Size));
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Copy, It->second.c_str(), Size);
    *String = Copy;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIdTable, UINT16 *TableSize) {
    UsbDevice *Device = BoundProtocol<EFI_USB_IO_PROTOCOL, UsbDevice>::From(This, "UsbGetSupportedLanguages");
    if (Device == nullptr || LangIdTable == nullptr || TableSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The device's own table: the caller does not free it.
    *LangIdTable = Device->m_config.Languages.data();
    *TableSize = static_cast<UINT16>(Device->m_config.Languages.size() * sizeof(UINT16));
    return EFI_SUCCESS;
  }
};

UsbDevice::UsbDevice(Machine &M, UsbDeviceConfig Config) : m_machine(M), m_config(std::move(Config)) {
  m_usbIo.Owner = this;
  EFI_USB_IO_PROTOCOL &P = m_usbIo.Interface;
  // Slots without a simulated service still get a function, so that calling one returns a status
  // instead of jumping through an unset pointer.
  for (EFI_USB_IO_UNUSED *Slot : {&P.UsbControlTransfer, &P.UsbBulkTransfer, &P.UsbAsyncInterruptTransfer,
                                  &P.UsbSyncInterruptTransfer, &P.UsbIsochronousTransfer,
                                  &P.UsbAsyncIsochronousTransfer, &P.UsbGetConfigDescriptor,
                                  &P.UsbGetInterfaceDescriptor, &P.UsbGetEndpointDescriptor, &P.UsbPortReset}) {
    *Slot = UsbDeviceServices::Unsupported;
  }
  P.UsbGetDeviceDescriptor = UsbDeviceServices::GetDeviceDescriptor;
  P.UsbGetStringDescriptor = UsbDeviceServices::GetStringDescriptor;
  P.UsbGetSupportedLanguages = UsbDeviceServices::GetSupportedLanguages;
  // A zero Length marks a descriptor whose header the configuration left out. One with a Length
  // keeps its own header values.
  if (m_config.Descriptor.Length == 0) {
    m_config.Descriptor.Length = sizeof(EFI_USB_DEVICE_DESCRIPTOR);
    m_config.Descriptor.DescriptorType = 1;
  }
}

EFI_STATUS UsbDevice::Install(EFI_HANDLE *Handle) {
  PlatformScope Scope;
  return m_machine.Protocols().InstallProtocolInterface(Handle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &m_usbIo.Interface);
}

}  // namespace sim
