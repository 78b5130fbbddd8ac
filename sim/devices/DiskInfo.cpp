/*
 * Builds the ATA IDENTIFY block of a simulated disk and offers it to firmware through the Disk
 * Info protocol. IdentifyBuilder turns a few disk properties into the raw block; a DiskInfo keeps
 * such a block with its port numbers, and Install publishes both on a handle. The service
 * functions get back to their DiskInfo from the protocol pointer alone, by way of the Instance
 * around it.
 */
#include "sim/devices/DiskInfo.h"

#include <cstring>

#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
// IDENTIFY data is an array of 16-bit words, stored low byte first.
void PutWord(std::vector<uint8_t> &Block, size_t Word, uint16_t Value) {
  Block[Word * 2] = static_cast<uint8_t>(Value);
  Block[Word * 2 + 1] = static_cast<uint8_t>(Value >> 8);
}
}  // namespace

std::vector<uint8_t> IdentifyBuilder::Build() const {
  std::vector<uint8_t> Block(ATA_IDENTIFY_SIZE, 0);
  PutWord(Block, 0, m_packet ? 0x85C0 : 0x0040);
  // The model: 40 characters, blank-filled, two to a word high byte first.
  std::string Model = m_model;
  // Also cuts a longer name to 40 characters.
  Model.resize(40, ' ');
  for (size_t Index = 0; Index < 40; Index += 2) {
    // Words 27 to 46 start at byte 54. For "AB" the B goes to byte 54 and the A to byte 55, which
    // reads as 0x4142 in a little-endian word.
    Block[54 + Index] = static_cast<uint8_t>(Model[Index + 1]);
    Block[54 + Index + 1] = static_cast<uint8_t>(Model[Index]);
  }
  PutWord(Block, 60, static_cast<uint16_t>(m_lba28));
  PutWord(Block, 61, static_cast<uint16_t>(m_lba28 >> 16));
  // Bit 14 marks the word as valid; bit 10 announces 48-bit addressing.
  PutWord(Block, 83, static_cast<uint16_t>(0x4000 | (m_has48 ? 0x0400 : 0)));
  for (size_t Word = 0; Word < 4; Word++) {
    PutWord(Block, 100 + Word, static_cast<uint16_t>(m_lba48 >> (16 * Word)));
  }
  // Words 117 and 118 give the logical sector size in 16-bit words, low half first, and count only
  // with bit 12 of word 106 set. A 4096-byte sector is 2048 words: 0x0800 and 0.
  if (m_sectorBytes != 512) {
    PutWord(Block, 106, 0x5000);
    uint32_t Words = m_sectorBytes / 2;
    PutWord(Block, 117, static_cast<uint16_t>(Words));
    PutWord(Block, 118, static_cast<uint16_t>(Words >> 16));
  } else {
    PutWord(Block, 106, 0x4000);
  }
  return Block;
}

struct DiskInfoServices {
  // The cast holds only while Protocol is the first member of Instance.
  static DiskInfo *Owner(EFI_DISK_INFO_PROTOCOL *This) { return reinterpret_cast<DiskInfo::Instance *>(This)->Owner; }
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *) { return EFI_NOT_FOUND; }
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
    if (Size == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const std::vector<uint8_t> &Block = Owner(This)->m_identify;
    // A null Data is answered like a short buffer, so a caller can ask for the size first.
    if (*Size < Block.size() || Data == nullptr) {
      *Size = static_cast<UINT32>(Block.size());
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Data, Block.data(), Block.size());
    *Size = static_cast<UINT32>(Block.size());
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) { return EFI_NOT_FOUND; }
  static EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
    if (Channel == nullptr || Device == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Channel = Owner(This)->m_port;
    *Device = Owner(This)->m_multiplierPort;
    return EFI_SUCCESS;
  }
};

DiskInfo::DiskInfo(Machine &M, uint32_t Port, uint32_t MultiplierPort, std::vector<uint8_t> Identify)
    : m_machine(M), m_port(Port), m_multiplierPort(MultiplierPort), m_identify(std::move(Identify)) {}

// The database is given the address of m_instance.Protocol, so this object must stay where it is
// for as long as the protocol is installed.
EFI_STATUS DiskInfo::Install(EFI_HANDLE Handle) {
  m_instance.Protocol.Interface = gEfiDiskInfoAhciInterfaceGuid;
  m_instance.Protocol.Inquiry = DiskInfoServices::Inquiry;
  m_instance.Protocol.Identify = DiskInfoServices::Identify;
  m_instance.Protocol.SenseData = DiskInfoServices::SenseData;
  m_instance.Protocol.WhichIde = DiskInfoServices::WhichIde;
  m_instance.Owner = this;
  PlatformScope Scope;
  return m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiDiskInfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &m_instance.Protocol);
}

}  // namespace sim
