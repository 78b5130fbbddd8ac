// PCI configuration space: functions by bus, device and function, served
// through the memory-mapped window at 0xF8000000 (buses 0-63), through PCI
// Root Bridge I/O on a root-bridge handle and through PCI I/O on each
// device handle. A function may hand its registers to a device model.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/Protocol/PciIo.h"
#include "platform/Protocol/PciRootBridgeIo.h"
#include "sim/Machine.h"

namespace sim {

class PciBus {
 public:
  static constexpr uint64_t kWindowBase = 0xF8000000;
  static constexpr unsigned kBuses = 64;
  static constexpr uint16_t kSecondaryBus = 0x19;

  struct Location {
    uint8_t Bus, Device, Function;
    bool operator<(const Location &O) const {
      return std::tie(Bus, Device, Function) < std::tie(O.Bus, O.Device, O.Function);
    }
  };
  // A device model's registers: return true when it answered the access.
  using ConfigRead = std::function<bool(uint16_t Offset, uint8_t Width, uint32_t &Value)>;
  using ConfigWrite = std::function<bool(uint16_t Offset, uint8_t Width, uint32_t Value)>;

  explicit PciBus(Machine &M) : m_machine(M) {}

  // A function with its vendor and device id (the dword at 0) and class.
  void AddFunction(Location At, uint32_t Ids, uint8_t Class, uint8_t SubClass);
  // A PCI-to-PCI bridge leading to Secondary.
  void AddBridge(Location At, uint8_t Secondary, uint32_t Ids = 0x14531022);
  void SetModel(Location At, ConfigRead Read, ConfigWrite Write);
  bool Has(Location At) const { return m_functions.count(At) != 0; }

  uint32_t Read(Location At, uint16_t Offset, uint8_t Width);
  void Write(Location At, uint16_t Offset, uint8_t Width, uint32_t Value);

  // Maps the window and installs PCI Root Bridge I/O on a handle of its own
  // with the root's device path.
  EFI_STATUS Install();
  // PCI I/O for the function on the handle (which gets the device path
  // when it has none).
  EFI_STATUS InstallPciIo(EFI_HANDLE *Handle, Location At, const std::vector<UINT8> &DevicePath);
  // The handle with the function's PCI I/O, or null: where a driver opens
  // its controller.
  EFI_HANDLE PciIoHandle(Location At) const;

 private:
  struct Function {
    std::array<uint8_t, 4096> Config = {};
    ConfigRead ModelRead;
    ConfigWrite ModelWrite;
  };
  struct RootBridge {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
    PciBus *Bus;
  };
  struct PciIo {
    EFI_PCI_IO_PROTOCOL Protocol;
    PciBus *Bus;
    Location At;
    std::vector<UINT8> Path;
    EFI_HANDLE Handle = nullptr;
  };
  friend struct PciBusServices;

  Machine &m_machine;
  std::map<Location, Function> m_functions;
  RootBridge m_root = {};
  std::vector<UINT8> m_rootPath;
  std::vector<std::unique_ptr<PciIo>> m_pciIo;
};

}  // namespace sim
