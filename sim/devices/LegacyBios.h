// The Legacy BIOS protocol of a board with compatibility support: a live
// BBS table (the firmware writes BootPriority into it), the IDE channels'
// HDD information, and LegacyBoot, which boots the device with the best
// priority: the machine is taken over (the run ends booted with the
// device's description) or the call fails with the configured status.
// Every LegacyBoot keeps a snapshot of the table's priorities at the call.
//
// Description strings live at real-mode addresses (segment:offset), as
// the compatibility code leaves them in low memory: the platform maps a
// page of the process at that low address when it can. Where it cannot,
// the entries carry no description (offset and segment 0), as a device
// without one would.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/LegacyBios.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

struct LegacyBootDevice {
  UINT16 DeviceType = BBS_HARDDISK;
  std::string Description;  // empty: none
  EFI_HANDLE Handle = nullptr;
  UINT32 Bus = 0;
  UINT32 Device = 0;
  UINT32 Function = 0;
  UINT8 Class = 0;
  UINT8 SubClass = 0;
  UINT8 AssignedDriveNumber = 0;
  UINT16 BootPriority = BBS_UNPRIORITIZED_ENTRY;  // BBS_IGNORE_ENTRY: an empty slot
};

struct LegacyBiosConfig {
  // The BBS table, in index order.
  std::vector<LegacyBootDevice> Devices;
  std::vector<HDD_INFO> Hdd;
  // EFI_SUCCESS: LegacyBoot takes the machine over; else it returns this.
  EFI_STATUS BootStatus = EFI_SUCCESS;
};

class LegacyBios {
 public:
  LegacyBios(Machine &M, LegacyBiosConfig Config);
  LegacyBios(const LegacyBios &) = delete;
  LegacyBios &operator=(const LegacyBios &) = delete;

  EFI_STATUS Install();
  EFI_LEGACY_BIOS_PROTOCOL *Protocol() { return &m_legacyBios.Interface; }
  EFI_HANDLE Handle() const { return m_handle; }

  // The live table.
  std::vector<BBS_TABLE> &Table() { return m_table; }
  // Whether descriptions could be placed in low memory.
  static bool HaveLowMemory();
  // The text at a real-mode address of the low-memory page, or empty.
  static std::string LowMemoryText(UINT16 Segment, UINT16 Offset);

  struct BootRecord {
    std::vector<UINT16> Priorities;  // BootPriority of every entry at the call
    std::vector<uint8_t> Path;       // the BBS path given, or empty
    Ticks Time = 0;
    EFI_STATUS Result = EFI_SUCCESS;  // what the call returned (when it did)
  };
  const std::vector<BootRecord> &Boots() const { return m_boots; }

 private:
  friend struct LegacyBiosServices;
  EFI_STATUS LegacyBoot(BBS_BBS_DEVICE_PATH *BootOption);

  Machine &m_machine;
  LegacyBiosConfig m_config;
  BoundProtocol<EFI_LEGACY_BIOS_PROTOCOL, LegacyBios> m_legacyBios;
  std::vector<BBS_TABLE> m_table;
  std::vector<HDD_INFO> m_hdd;
  std::vector<BootRecord> m_boots;
  EFI_HANDLE m_handle = nullptr;
};

}  // namespace sim
