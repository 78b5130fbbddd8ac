// USB I/O: one USB device interface. The boot code reads its descriptors
// to find the drive a short USB boot path names.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

#pragma pack(push, 1)
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
#pragma pack(pop)
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor");

struct EFI_USB_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_UNUSED)(VOID);

struct EFI_USB_IO_PROTOCOL {
  // Transfers and the other descriptors: not used by the system.
  EFI_USB_IO_UNUSED UsbControlTransfer;
  EFI_USB_IO_UNUSED UsbBulkTransfer;
  EFI_USB_IO_UNUSED UsbAsyncInterruptTransfer;
  EFI_USB_IO_UNUSED UsbSyncInterruptTransfer;
  EFI_USB_IO_UNUSED UsbIsochronousTransfer;
  EFI_USB_IO_UNUSED UsbAsyncIsochronousTransfer;
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(IN EFI_USB_IO_PROTOCOL *This,
                                             OUT EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
  EFI_USB_IO_UNUSED UsbGetConfigDescriptor;
  EFI_USB_IO_UNUSED UsbGetInterfaceDescriptor;
  EFI_USB_IO_UNUSED UsbGetEndpointDescriptor;
  // A new pool string (the caller frees it).
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)(IN EFI_USB_IO_PROTOCOL *This, IN UINT16 LangID, IN UINT8 StringID,
                                             OUT CHAR16 **String);
  // The device's table of language ids; TableSize in bytes.
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(IN EFI_USB_IO_PROTOCOL *This, OUT UINT16 **LangIDTable,
                                               OUT UINT16 *TableSize);
  EFI_USB_IO_UNUSED UsbPortReset;
};
