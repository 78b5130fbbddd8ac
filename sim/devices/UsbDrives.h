// USB mass-storage drives plugged in and pulled while firmware runs. Each
// drive is a removable disk without partitions, its file system on the
// whole medium, on a handle of its own with the USB host controller's path
// and a USB node of its own port, and the USB I/O of a mass-storage device
// (as the board's USB stick). Pulling a drive uninstalls every interface
// of its handle, so firmware finds the handle gone.
//
// The drives of one power-on; the contents belong to the caller and must
// outlive the boot.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/BlockDevice.h"
#include "sim/Machine.h"

namespace sim {

class UsbDrives {
 public:
  explicit UsbDrives(Machine &M) : m_machine(M) {}
  UsbDrives(const UsbDrives &) = delete;
  UsbDrives &operator=(const UsbDrives &) = delete;

  // Plugs in a drive serving the contents, at the next unused port. The
  // drive's handle goes to *Handle when given.
  EFI_STATUS Attach(VolumeContents &Contents, EFI_HANDLE *Handle = nullptr);
  // Pulls the plugged drive whose volume has the label; EFI_NOT_FOUND when
  // none has.
  EFI_STATUS Detach(const std::string &Label);
  // The plugged drive with the label, or null.
  BlockDevice *Find(const std::string &Label) const;
  size_t Count() const { return m_plugged.size(); }

  // The drive's device path on the port.
  static std::vector<uint8_t> PortPath(UINT8 Port);
  // Ports below belong to the board's own USB devices.
  static constexpr UINT8 kFirstPort = 4;
  static constexpr UINT16 kVendorId = 0x4B56;
  static constexpr UINT16 kProductId = 0x5302;

 private:
  struct Plugged {
    VolumeContents *Contents;
    BlockDevice *Device;
  };

  Machine &m_machine;
  std::vector<Plugged> m_plugged;
  UINT8 m_nextPort = kFirstPort;
};

}  // namespace sim
