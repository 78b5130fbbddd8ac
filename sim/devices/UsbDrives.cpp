/*
 * Plugs simulated USB drives into the machine and pulls them out again. Attach builds a disk
 * configuration around the caller's volume, creates and installs a block device, and records the
 * pair in m_plugged. Detach and Find look drives up there by the volume's current label. The list
 * holds plain pointers, so the volume contents must live as long as the drive is plugged in.
 */
#include "sim/devices/UsbDrives.h"

#include <algorithm>

#include "sim/DevicePathBuilder.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// 1 GB drives.
constexpr EFI_LBA kDriveLastBlock = 0x1FFFFF;
// Used both in the descriptor and as the key of the string, which must agree for the serial number
// to be found.
constexpr UINT8 kSerialIndex = 3;

}  // namespace

std::vector<uint8_t> UsbDrives::PortPath(UINT8 Port) {
  return DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(Port, 0).Build();
}

EFI_STATUS UsbDrives::Attach(VolumeContents &Contents, EFI_HANDLE *Handle) {
  // Stops before the 8-bit port number can wrap. Detach does not give numbers back, so each
  // attempt uses up a new one and device paths do not repeat.
  if (m_nextPort == 0xFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 Port = m_nextPort++;
  DiskConfig C;
  C.Path = PortPath(Port);
  C.LastBlock = kDriveLastBlock;
  C.Removable = true;
  C.Gpt = false;
  C.WholeDiskVolume = &Contents;
  C.Usb = true;
  EFI_USB_DEVICE_DESCRIPTOR &D = C.UsbDevice.Descriptor;
  D.Length = sizeof(D);
  D.DescriptorType = 1;
  D.BcdUSB = 0x0210;
  D.MaxPacketSize0 = 64;  // class 0: the interface says mass storage
  D.IdVendor = kVendorId;
  D.IdProduct = kProductId;
  D.BcdDevice = 0x0100;
  D.StrManufacturer = 1;
  D.StrProduct = 2;
  D.StrSerialNumber = kSerialIndex;
  D.NumConfigurations = 1;
  C.UsbDevice.Strings = {
      {1, u"Kova Sim"}, {2, u"USB Drive"}, {kSerialIndex, FromUtf8("KV5302P" + std::to_string(Port))}};
  BlockDevice &Device = m_machine.OwnForBoot<BlockDevice>(m_machine, C);
  EFI_STATUS Status = Device.Install();
  m_machine.Trace().Addf("usb", "drive \"%s\" plugged in at port %u: %s", Contents.Label.c_str(), Port,
                         StatusToString(Status).c_str());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Recorded only after a successful install, so Find and Detach do not see a drive that failed to
  // appear.
  m_plugged.push_back({&Contents, &Device});
  if (Handle != nullptr) {
    *Handle = Device.Handle();
  }
  return EFI_SUCCESS;
}

EFI_STATUS UsbDrives::Detach(const std::string &Label) {
  // If two plugged drives share a label, the one attached first is taken, as in Find.
  auto It = std::find_if(m_plugged.begin(), m_plugged.end(),
                         [&](const Plugged &P) { return P.Contents->Label == Label; });
  if (It == m_plugged.end()) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = It->Device->Uninstall();
  m_machine.Trace().Addf("usb", "drive \"%s\" pulled: %s", Label.c_str(), StatusToString(Status).c_str());
  // A drive that could not be uninstalled stays listed, so Detach can be tried again.
  if (!EFI_ERROR(Status)) {
    m_plugged.erase(It);
  }
  return Status;
}

BlockDevice *UsbDrives::Find(const std::string &Label) const {
  for (const Plugged &P : m_plugged) {
    if (P.Contents->Label == Label) {
      return P.Device;
    }
  }
  return nullptr;
}

}  // namespace sim
