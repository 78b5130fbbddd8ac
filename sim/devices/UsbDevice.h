// The USB I/O interface of a simulated USB device: its device descriptor,
// the language ids it supports and its string descriptors. Transfers are
// not simulated; those services answer EFI_UNSUPPORTED.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Protocol/UsbIo.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

constexpr UINT16 kUsbLanguageEnglishUs = 0x0409;

struct UsbDeviceConfig {
  EFI_USB_DEVICE_DESCRIPTOR Descriptor = {};
  std::vector<UINT16> Languages = {kUsbLanguageEnglishUs};
  // By string index; the same text in every language.
  std::map<UINT8, std::u16string> Strings;
};

class UsbDevice {
 public:
  UsbDevice(Machine &M, UsbDeviceConfig Config);
  UsbDevice(const UsbDevice &) = delete;
  UsbDevice &operator=(const UsbDevice &) = delete;

  // Installs USB I/O on the handle (a new one when *Handle is null).
  EFI_STATUS Install(EFI_HANDLE *Handle);
  EFI_USB_IO_PROTOCOL *Protocol() { return &m_usbIo.Interface; }
  const UsbDeviceConfig &Config() const { return m_config; }

 private:
  friend struct UsbDeviceServices;

  Machine &m_machine;
  UsbDeviceConfig m_config;
  BoundProtocol<EFI_USB_IO_PROTOCOL, UsbDevice> m_usbIo;
};

}  // namespace sim
