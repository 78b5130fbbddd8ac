/*
 * Keeps a copy of each ACPI table the firmware installs and publishes the copies through an RSDP
 * and an XSDT built in memory. Protocol calls arrive at static functions, which find the owning
 * object and pass on to InstallTable or UninstallTable. Both change m_tables and then rebuild the
 * root, so that its addresses and checksums match the list again. Install() hands out the address
 * of m_rsdp, so the object must live as long as anyone reads the configuration table.
 */
#include "sim/services/AcpiTables.h"

#include <cstring>
#include <fstream>
#include <map>

#include "platform/Guid/ConfigurationTables.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {

constexpr size_t kRsdpSize = 36;
// The first 20 bytes are the ACPI 1.0 part of the structure and have a checksum of their own,
// apart from the one over all 36.
constexpr size_t kRsdpChecksumLength = 20;
constexpr UINT8 kRsdpRevision = 2;
constexpr size_t kXsdtEntrySize = 8;
// Exactly as long as the six-byte OEM ID field; the copies below leave out the terminator.
const char kPlatformOemId[] = "KOVASM";

// Stores the lowest byte first whatever the host's byte order, and needs no alignment: 0x12345678
// becomes 78 56 34 12. The buffer must already reach past the last byte written.
void Put32(std::vector<UINT8> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) {
    B[At + I] = UINT8(V >> (8 * I));
  }
}
void Put64(std::vector<UINT8> &B, size_t At, uint64_t V) {
  for (int I = 0; I < 8; I++) {
    B[At + I] = UINT8(V >> (8 * I));
  }
}
// The sum wraps at 256. An ACPI structure is valid when all its bytes, the checksum included, add
// up to 0.
UINT8 Sum(const UINT8 *Bytes, size_t Length) {
  UINT8 S = 0;
  for (size_t I = 0; I < Length; I++) {
    S = UINT8(S + Bytes[I]);
  }
  return S;
}

}  // namespace

// The protocol's function pointers cannot carry an object, so these functions recover it from
// This. A pointer that leads to no owner gives EFI_INVALID_PARAMETER.
struct AcpiTableServices {
  static EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL *This, const VOID *Buffer, UINTN Size, UINTN *Key) {
    AcpiTables *Self = BoundProtocol<EFI_ACPI_TABLE_PROTOCOL, AcpiTables>::From(This, "InstallAcpiTable");
    return Self != nullptr ? Self->InstallTable(Buffer, Size, Key) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL *This, UINTN Key) {
    AcpiTables *Self = BoundProtocol<EFI_ACPI_TABLE_PROTOCOL, AcpiTables>::From(This, "UninstallAcpiTable");
    return Self != nullptr ? Self->UninstallTable(Key) : EFI_INVALID_PARAMETER;
  }
};

std::string AcpiTable::Signature() const {
  return Bytes.size() >= 4 ? std::string(reinterpret_cast<const char *>(Bytes.data()), 4) : std::string();
}

std::string AcpiTable::OemId() const {
  if (Bytes.size() < ACPI_OFFSET_OEM_ID + 6) {
    return std::string();
  }
  std::string Id(reinterpret_cast<const char *>(&Bytes[ACPI_OFFSET_OEM_ID]), 6);
  // A six-character ID has no zero; find then returns npos and substr keeps all six.
  return Id.substr(0, Id.find('\0'));
}

bool AcpiTable::ChecksumOk() const { return Sum(Bytes.data(), Bytes.size()) == 0; }

AcpiTables::AcpiTables(Machine &M) : m_machine(M) {
  m_protocol.Owner = this;
  m_protocol.Interface.InstallAcpiTable = AcpiTableServices::Install;
  m_protocol.Interface.UninstallAcpiTable = AcpiTableServices::Uninstall;
  // The buffer gets its final size here and is only refilled later, so its published address stays
  // valid.
  m_rsdp.assign(kRsdpSize, 0);
}

EFI_STATUS AcpiTables::Install() {
  PlatformScope Scope;
  // Builds the root before publishing it, so a reader finds a valid XSDT even when no table is
  // installed yet.
  RebuildRoot();
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiAcpiTableProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, &m_protocol.Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return m_machine.InstallConfigurationTable(m_acpi10Only ? &gEfiAcpi10TableGuid : &gEfiAcpi20TableGuid,
                                            m_rsdp.data());
}

EFI_STATUS AcpiTables::InstallTable(const VOID *Buffer, UINTN Size, UINTN *Key) {
  // An injected failure comes before the argument checks and leaves the list, the key counter and
  // *Key untouched.
  if (EFI_STATUS Injected = InstallFailure.Take(); EFI_ERROR(Injected)) {
    return Injected;
  }
  if (Buffer == nullptr || Key == nullptr || Size < ACPI_TABLE_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  uint32_t Length = 0;
  // Copied out because the caller's buffer may be unaligned. The length in the header must equal
  // Size: a header saying 40 with a Size of 36 is refused.
  std::memcpy(&Length, Bytes + ACPI_OFFSET_LENGTH, 4);
  if (Length != Size) {
    return EFI_INVALID_PARAMETER;
  }
  auto Table = std::make_unique<AcpiTable>();
  Table->Key = m_nextKey++;
  Table->Bytes.assign(Bytes, Bytes + Size);
  *Key = Table->Key;
  m_tables.push_back(std::move(Table));
  RebuildRoot();
  return EFI_SUCCESS;
}

EFI_STATUS AcpiTables::UninstallTable(UINTN Key) {
  if (EFI_STATUS Injected = UninstallFailure.Take(); EFI_ERROR(Injected)) {
    return Injected;
  }
  for (auto It = m_tables.begin(); It != m_tables.end(); ++It) {
    if ((*It)->Key == Key) {
      m_tables.erase(It);
      // Must follow the erase, as the old XSDT still holds the address of the freed bytes.
      RebuildRoot();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Returns the oldest table when several share a signature. The pointer is good until that table is
// uninstalled.
const AcpiTable *AcpiTables::Find(const std::string &Signature) const {
  for (const auto &Table : m_tables) {
    if (Table->Signature() == Signature) {
      return Table.get();
    }
  }
  return nullptr;
}

bool AcpiTables::Dump(const std::string &Directory) const {
  std::map<std::string, int> Counts;
  bool Ok = true;
  for (const auto &Table : m_tables) {
    // A new map entry starts at 0, so two SSDT tables become SSDT-1.dat and SSDT-2.dat. A file
    // that fails does not stop the rest.
    std::string Name = Directory + "/" + Table->Signature() + "-" + std::to_string(++Counts[Table->Signature()]) + ".dat";
    std::ofstream Out(Name, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Table->Bytes.data()), std::streamsize(Table->Bytes.size()));
    Ok = Ok && bool(Out);
  }
  return Ok;
}

// The XSDT lists the tables' copies; the RSDP (which never moves) points
// at the XSDT.
void AcpiTables::RebuildRoot() {
  // Eight bytes for each table follow the header. The assignment may move the buffer, which is why
  // the RSDP is rewritten on each rebuild too.
  m_xsdt.assign(ACPI_TABLE_HEADER_SIZE + kXsdtEntrySize * m_tables.size(), 0);
  std::memcpy(&m_xsdt[ACPI_OFFSET_SIGNATURE], "XSDT", 4);
  Put32(m_xsdt, ACPI_OFFSET_LENGTH, uint32_t(m_xsdt.size()));
  m_xsdt[ACPI_OFFSET_REVISION] = 1;
  std::memcpy(&m_xsdt[ACPI_OFFSET_OEM_ID], kPlatformOemId, 6);
  std::memcpy(&m_xsdt[ACPI_OFFSET_OEM_TABLE_ID], "KOVA-SIM", 8);
  for (size_t I = 0; I < m_tables.size(); I++) {
    Put64(m_xsdt, ACPI_TABLE_HEADER_SIZE + I * kXsdtEntrySize, uint64_t(uintptr_t(m_tables[I]->Bytes.data())));
  }
  // Comes last, while the checksum byte is still zero. If the bytes add up to 0xF4, 0x0C is stored
  // and the total wraps to 0.
  m_xsdt[ACPI_OFFSET_CHECKSUM] = UINT8(0 - Sum(m_xsdt.data(), m_xsdt.size()));

  std::fill(m_rsdp.begin(), m_rsdp.end(), 0);
  std::memcpy(&m_rsdp[0], "RSD PTR ", 8);
  std::memcpy(&m_rsdp[9], kPlatformOemId, 6);
  if (m_acpi10Only) {
    // Revision 0 ends after the RSDT address; the rest stays zero.
    m_rsdp[8] = UINT8(0 - Sum(m_rsdp.data(), kRsdpChecksumLength));
    return;
  }
  m_rsdp[15] = kRsdpRevision;
  Put32(m_rsdp, 20, uint32_t(kRsdpSize));
  Put64(m_rsdp, 24, uint64_t(uintptr_t(m_xsdt.data())));
  m_rsdp[8] = UINT8(0 - Sum(m_rsdp.data(), kRsdpChecksumLength));
  // Covers all 36 bytes, the first checksum among them, so it has to be computed after that one.
  m_rsdp[32] = UINT8(0 - Sum(m_rsdp.data(), kRsdpSize));
}

}  // namespace sim
