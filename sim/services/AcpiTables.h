// The platform's ACPI tables: the ACPI Table protocol, and an ACPI 2.0
// RSDP in the configuration table whose XSDT lists every installed table,
// so that an operating-system loader finds them as on real firmware.
// Each table is kept as the caller gave it (real firmware may fix up its
// checksum; tests check the caller's own).
//
//   sim::AcpiTables &Acpi = Machine.OwnForBoot<sim::AcpiTables>(Machine);
//   Acpi.Install();
//   ... Acpi.Tables(), Acpi.InstallFailure.Set(EFI_OUT_OF_RESOURCES), Acpi.Dump(Dir)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Protocol/AcpiTable.h"
#include "sim/BoundProtocol.h"
#include "sim/InjectedFailure.h"
#include "sim/Machine.h"

namespace sim {

struct AcpiTable {
  UINTN Key = 0;
  std::vector<UINT8> Bytes;

  std::string Signature() const;
  std::string OemId() const;  // up to its first zero
  bool ChecksumOk() const;
};

class AcpiTables {
 public:
  explicit AcpiTables(Machine &M);
  AcpiTables(const AcpiTables &) = delete;
  AcpiTables &operator=(const AcpiTables &) = delete;

  // The protocol on a handle of its own and the RSDP in the configuration
  // table.
  EFI_STATUS Install();
  // Before Install: publish only an ACPI 1.0 RSDP (20 bytes, revision 0),
  // as an older board does. Its RSDT address stays 0: the simulation's
  // tables do not live below 4 GB.
  void PublishAcpi10Only() { m_acpi10Only = true; }
  EFI_ACPI_TABLE_PROTOCOL *Protocol() { return &m_protocol.Interface; }

  // The installed tables, oldest first.
  const std::vector<std::unique_ptr<AcpiTable>> &Tables() const { return m_tables; }
  const AcpiTable *Find(const std::string &Signature) const;
  // Writes every installed table as SIGNATURE-N.dat (N counting tables of
  // one signature from 1); false when a file cannot be written.
  bool Dump(const std::string &Directory) const;

  // The RSDP and XSDT as an operating system reads them.
  const std::vector<UINT8> &Rsdp() const { return m_rsdp; }
  const std::vector<UINT8> &Xsdt() const { return m_xsdt; }

  InjectedFailure InstallFailure;
  InjectedFailure UninstallFailure;

 private:
  friend struct AcpiTableServices;

  EFI_STATUS InstallTable(const VOID *Buffer, UINTN Size, UINTN *Key);
  EFI_STATUS UninstallTable(UINTN Key);
  void RebuildRoot();

  Machine &m_machine;
  BoundProtocol<EFI_ACPI_TABLE_PROTOCOL, AcpiTables> m_protocol;
  EFI_HANDLE m_handle = nullptr;
  std::vector<std::unique_ptr<AcpiTable>> m_tables;
  UINTN m_nextKey = 1;
  std::vector<UINT8> m_rsdp;
  std::vector<UINT8> m_xsdt;
  bool m_acpi10Only = false;
};

}  // namespace sim
