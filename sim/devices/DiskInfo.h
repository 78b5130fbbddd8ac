// Disk Info on a simulated drive: WhichIde gives the AHCI port (0-based)
// and the port-multiplier port, Identify the drive's 512-byte IDENTIFY
// block (or EFI_BUFFER_TOO_SMALL with the size).
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/DiskInfo.h"
#include "sim/Machine.h"

namespace sim {

// The IDENTIFY block of an ATA or ATAPI drive.
class IdentifyBuilder {
 public:
  IdentifyBuilder &Model(const std::string &Text) { m_model = Text; return *this; }
  IdentifyBuilder &Lba28(uint32_t Sectors) { m_lba28 = Sectors; return *this; }
  IdentifyBuilder &Lba48(uint64_t Sectors) { m_lba48 = Sectors; m_has48 = true; return *this; }
  // Logical sectors longer than 512 bytes (words 106 and 117-118).
  IdentifyBuilder &LogicalSectorBytes(uint32_t Bytes) { m_sectorBytes = Bytes; return *this; }
  IdentifyBuilder &Packet() { m_packet = true; return *this; }
  std::vector<uint8_t> Build() const;

 private:
  std::string m_model;
  uint32_t m_lba28 = 0;
  uint64_t m_lba48 = 0;
  bool m_has48 = false;
  uint32_t m_sectorBytes = 512;
  bool m_packet = false;
};

class DiskInfo {
 public:
  DiskInfo(Machine &M, uint32_t Port, uint32_t MultiplierPort, std::vector<uint8_t> Identify);
  // On the drive's handle.
  EFI_STATUS Install(EFI_HANDLE Handle);
  const std::vector<uint8_t> &Identify() const { return m_identify; }

 private:
  struct Instance {
    EFI_DISK_INFO_PROTOCOL Protocol;
    DiskInfo *Owner;
  };
  friend struct DiskInfoServices;

  Machine &m_machine;
  uint32_t m_port;
  uint32_t m_multiplierPort;
  std::vector<uint8_t> m_identify;
  Instance m_instance = {};
};

}  // namespace sim
