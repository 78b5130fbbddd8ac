// UEFI variables: GetVariable, GetNextVariableName, SetVariable and
// QueryVariableInfo with the errors UEFI specifies.
//
// Variables are kept in creation order, which is the order
// GetNextVariableName walks; an update keeps a variable's place. The
// non-volatile ones survive a restart and can be kept in a file, so a run
// survives a simulated reset and the next run of the simulator. Writes can
// be made to fail per name, and writes are counted per name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class VariableStore {
 public:
  explicit VariableStore(Machine &M) : m_machine(M) {}

  // UEFI services.
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                         VOID *Data);
  EFI_STATUS GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                         const VOID *Data);
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining,
                               UINT64 *MaximumVariableSize);

  // Platform and test access; these are not counted as firmware writes.
  struct Variable {
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 Attributes;
    std::vector<uint8_t> Data;
    bool ReadOnly = false;  // seeded authenticated variables (PK, KEK, db, dbx)
  };
  void Seed(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
            const std::vector<uint8_t> &Data, bool ReadOnly = false);
  std::optional<Variable> Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  bool Remove(const std::u16string &Name, const EFI_GUID &Guid);
  const std::vector<Variable> &All() const { return m_variables; }

  // Failure injection: the next writes of the name (any GUID) return
  // Status; Count 0 means every write from now on. ClearFailures undoes.
  void FailWrites(const std::u16string &Name, EFI_STATUS Status, unsigned Count = 1);
  void ClearFailures() { m_failures.clear(); }
  // Successful SetVariable calls by firmware, per name.
  unsigned WriteCount(const std::u16string &Name) const;
  // Names firmware wrote (set or deleted) in order of first write.
  const std::vector<std::u16string> &WrittenNames() const { return m_writtenNames; }

  // Limits of the store.
  static constexpr UINTN kMaxVariableSize = 64 * 1024;   // name and data
  static constexpr UINTN kNonVolatileCapacity = 512 * 1024;
  static constexpr UINTN kVolatileCapacity = 512 * 1024;

  // Persistence: one variable per line, "guid attributes name-hex data-hex"
  // (name as UCS-2 hex, little-endian), lines starting with '#' ignored.
  bool Load(const std::string &Path, std::string *Error = nullptr);
  bool Save(const std::string &Path, std::string *Error = nullptr) const;
  void SetBackingFile(const std::string &Path) { m_backingFile = Path; }
  const std::string &BackingFile() const { return m_backingFile; }
  // Writes the non-volatile variables to the backing file, if any.
  void Flush() const;

  // A restart: volatile variables are gone.
  void DropVolatile();

 private:
  Variable *Lookup(const CHAR16 *Name, const EFI_GUID &Guid);
  UINTN UsedBytes(bool NonVolatile) const;
  void RecordWrite(const std::u16string &Name);

  struct Failure {
    EFI_STATUS Status;
    unsigned Remaining;  // 0: always
  };

  Machine &m_machine;
  std::vector<Variable> m_variables;
  std::map<std::u16string, Failure> m_failures;
  std::map<std::u16string, unsigned> m_writeCounts;
  std::vector<std::u16string> m_writtenNames;
  std::string m_backingFile;
};

}  // namespace sim
