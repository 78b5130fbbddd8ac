/*
 * Keeps UEFI variables in one list, serves the four variable services from it and mirrors the
 * non-volatile ones to an optional backing file. A variable is identified by its name and GUID
 * together, and its place in the list is also its place in the enumeration. SetVariable runs its
 * checks in a fixed order, then changes the list, counts the write and flushes. Seed and Remove
 * change the list directly, past those checks. Save and Load share a text format of one variable
 * per line.
 */
#include "sim/services/VariableStore.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

constexpr UINT32 kAccessBits = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A bit outside this set makes SetVariable and QueryVariableInfo fail. Being in the set does not
// mean being supported: SetVariable turns the authenticated kinds away further on.
constexpr UINT32 kKnownBits = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                              EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                              EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
                              EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;

// Length of a caller's name, bounded so that an unterminated name cannot
// run on through memory.
bool NameLength(const CHAR16 *Name, size_t &Length) {
  // The limit is in characters, half the byte limit, and the terminator has to lie within it. On
  // failure Length is left at kLimit.
  constexpr size_t kLimit = VariableStore::kMaxVariableSize / sizeof(CHAR16);
  for (Length = 0; Length < kLimit; Length++) {
    if (Name[Length] == 0) {
      return true;
    }
  }
  return false;
}

// Stops at the first difference, so a shorter B ends the loop at its terminator and is not read
// beyond it. The last test rejects a B that merely starts with A: "Boot" does not equal
// "BootOrder".
bool NameEquals(const std::u16string &A, const CHAR16 *B) {
  size_t K = 0;
  for (; K < A.size(); K++) {
    if (B[K] != A[K]) {
      return false;
    }
  }
  return B[K] == 0;
}

// Writes the characters in memory order, so on a little-endian host 'A' becomes the bytes 41 00.
// Load copies them back in the same order.
std::string NameHex(const std::u16string &Name) {
  return HexBytes(Name.data(), Name.size() * sizeof(char16_t));
}

}  // namespace

// The pointer leads into the vector, so adding or erasing a variable makes it invalid. Find
// returns a copy instead, which outlasts such changes.
VariableStore::Variable *VariableStore::Lookup(const CHAR16 *Name, const EFI_GUID &Guid) {
  for (Variable &V : m_variables) {
    if (SameGuid(V.Guid, Guid) && NameEquals(V.Name, Name)) {
      return &V;
    }
  }
  return nullptr;
}

std::optional<VariableStore::Variable> VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const Variable &V : m_variables) {
    if (SameGuid(V.Guid, Guid) && V.Name == Name) {
      return V;
    }
  }
  return std::nullopt;
}

bool VariableStore::Remove(const std::u16string &Name, const EFI_GUID &Guid) {
  auto It = std::find_if(m_variables.begin(), m_variables.end(),
                         [&](const Variable &V) { return SameGuid(V.Guid, Guid) && V.Name == Name; });
  if (It == m_variables.end()) {
    return false;
  }
  m_variables.erase(It);
  Flush();
  return true;
}

// Replaces the attributes along with the data, which SetVariable would refuse, and can mark a
// variable read-only. The write counters and injected failures are not involved.
void VariableStore::Seed(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                         const std::vector<uint8_t> &Data, bool ReadOnly) {
  for (Variable &V : m_variables) {
    if (SameGuid(V.Guid, Guid) && V.Name == Name) {
      V.Attributes = Attributes;
      V.Data = Data;
      V.ReadOnly = ReadOnly;
      Flush();
      return;
    }
  }
  m_variables.push_back({Name, Guid, Attributes, Data, ReadOnly});
  Flush();
}

// Volatile and non-volatile variables are budgeted apart. Each costs its name with terminator plus
// its data: a 4-character name with 6 bytes of data uses 5 * 2 + 6 = 16.
UINTN VariableStore::UsedBytes(bool NonVolatile) const {
  UINTN Used = 0;
  for (const Variable &V : m_variables) {
    if (((V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Used += (V.Name.size() + 1) * sizeof(CHAR16) + V.Data.size();
    }
  }
  return Used;
}

// Platform writes are not counted. The count is kept by name alone, whatever the GUID, and a name
// joins m_writtenNames at its first write, so that list holds names in order of first use.
void VariableStore::RecordWrite(const std::u16string &Name) {
  if (m_machine.CurrentCaller() != Caller::Image) {
    return;
  }
  if (m_writeCounts[Name]++ == 0) {
    m_writtenNames.push_back(Name);
  }
}

unsigned VariableStore::WriteCount(const std::u16string &Name) const {
  auto It = m_writeCounts.find(Name);
  return It == m_writeCounts.end() ? 0 : It->second;
}

// Applies to the name under any GUID and replaces an earlier request for it. A Count of zero means
// that writes fail without end.
void VariableStore::FailWrites(const std::u16string &Name, EFI_STATUS Status, unsigned Count) {
  m_failures[Name] = {Status, Count};
}

EFI_STATUS VariableStore::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                      UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length;
  if (!NameLength(Name, Length) || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Variable *V = Lookup(Name, *Guid);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Set ahead of the size test, so a caller that only asks for the size learns the attributes too.
  if (Attributes != nullptr) {
    *Attributes = V->Attributes;
  }
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Null is refused only once the size is sufficient. For a 4-byte variable, size 0 with null data
  // is a size query and returns 4; size 4 with null data is an error.
  if (Data == nullptr && !V->Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!V->Data.empty()) {
    std::memcpy(Data, V->Data.data(), V->Data.size());
  }
  *DataSize = V->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name passed in must be terminated inside the buffer it came in.
  UINTN MaxChars = *NameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < MaxChars && Name[Length] != 0) {
    Length++;
  }
  // No terminator was found. A size of 6 gives room for 3 characters, so "AB" with its zero passes
  // and "ABC" does not. A size of zero fails here too.
  if (Length == MaxChars) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Start = 0;
  if (Length != 0) {
    size_t K = 0;
    for (; K < m_variables.size(); K++) {
      if (SameGuid(m_variables[K].Guid, *Guid) && NameEquals(m_variables[K].Name, Name)) {
        break;
      }
    }
    // The walk resumes from the name given, so that variable must still exist. Deleting it between
    // two calls ends the walk with this error, and the caller has to start again from an empty
    // name.
    if (K == m_variables.size()) {
      return EFI_INVALID_PARAMETER;
    }
    Start = K + 1;
  }
  if (Start >= m_variables.size()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Next = m_variables[Start];
  UINTN Needed = (Next.Name.size() + 1) * sizeof(CHAR16);
  // The caller's name and GUID are still untouched, so it can repeat the call with a larger buffer
  // holding the same name.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next.Name.data(), Next.Name.size() * sizeof(CHAR16));
  Name[Next.Name.size()] = 0;
  *Guid = Next.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                      UINTN DataSize, const VOID *Data) {
  if (Name == nullptr || Guid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length;
  if (!NameLength(Name, Length) || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Key(Name, Length);
  if ((Attributes & ~kKnownBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Attributes & (EFI_VARIABLE_NON_VOLATILE | kAccessBits)) != (EFI_VARIABLE_NON_VOLATILE | kAccessBits)) {
    return EFI_INVALID_PARAMETER;
  }

  auto Failure = m_failures.find(Key);
  if (Failure != m_failures.end()) {
    EFI_STATUS Status = Failure->second.Status;
    // With Count 2 the first failing call leaves 1 and the second removes the entry, so the third
    // goes through. Zero skips the countdown. Status was copied out beforehand because the erase
    // destroys the entry.
    if (Failure->second.Remaining != 0 && --Failure->second.Remaining == 0) {
      m_failures.erase(Failure);
    }
    m_machine.Trace().Addf("variable", "SetVariable(%s) fails by injection: %s", ToUtf8(Key).c_str(),
                           StatusToString(Status).c_str());
    return Status;
  }

  Variable *Existing = Lookup(Name, *Guid);
  if (Existing != nullptr && Existing->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    // No authentication descriptor can be verified here.
    return EFI_SECURITY_VIOLATION;
  }
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Missing access bits delete even when data or the append bit is given, while an append of zero
  // bytes is no deletion.
  bool Delete = (DataSize == 0 && !Append) || (Attributes & kAccessBits) == 0;
  if (Delete) {
    if (Existing == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Existing dangles after this, so the lines that follow use Key.
    m_variables.erase(m_variables.begin() + (Existing - m_variables.data()));
    m_machine.Trace().Addf("variable", "delete %s", ToUtf8(Key).c_str());
    RecordWrite(Key);
    Flush();
    return EFI_SUCCESS;
  }
  // Append is an instruction for this call and not a property of the variable, so it is removed
  // before comparing and storing. Otherwise an append could never match the stored attributes.
  UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (Existing != nullptr && Existing->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;
  }
  size_t OldSize = Existing != nullptr ? Existing->Data.size() : 0;
  size_t NewSize = Append ? OldSize + DataSize : DataSize;
  if ((Length + 1) * sizeof(CHAR16) + NewSize > kMaxVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  bool NonVolatile = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  UINTN Capacity = NonVolatile ? kNonVolatileCapacity : kVolatileCapacity;
  // The old record is taken out before the new one is added, so a replacement is charged only for
  // its growth. For a 2-character name going from 10 to 12 bytes, 16 come off and 18 go on.
  UINTN Used = UsedBytes(NonVolatile) - (Existing != nullptr ? (Length + 1) * sizeof(CHAR16) + OldSize : 0);
  if (Used + (Length + 1) * sizeof(CHAR16) + NewSize > Capacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  if (Existing == nullptr) {
    m_variables.push_back({Key, *Guid, Stored, std::vector<uint8_t>(Bytes, Bytes + DataSize), false});
  } else if (Append) {
    Existing->Data.insert(Existing->Data.end(), Bytes, Bytes + DataSize);
  } else {
    Existing->Data.assign(Bytes, Bytes + DataSize);
  }
  m_machine.Trace().Addf("variable", "set %s (%zu bytes, attributes 0x%x)", ToUtf8(Key).c_str(), NewSize, Stored);
  RecordWrite(Key);
  // The file holds no volatile variables, so writing one leaves nothing to save.
  if (NonVolatile) {
    Flush();
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining,
                                            UINT64 *MaximumVariableSize) {
  if (MaximumStorage == nullptr || Remaining == nullptr || MaximumVariableSize == nullptr ||
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0 || (Attributes & ~kKnownBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  UINTN Capacity = NonVolatile ? kNonVolatileCapacity : kVolatileCapacity;
  *MaximumStorage = Capacity;
  *Remaining = Capacity - UsedBytes(NonVolatile);
  *MaximumVariableSize = kMaxVariableSize;
  return EFI_SUCCESS;
}

// Keeps the order of those that remain, and with it the enumeration order. No flush is needed, as
// the file never held the dropped ones.
void VariableStore::DropVolatile() {
  m_variables.erase(std::remove_if(m_variables.begin(), m_variables.end(),
                                   [](const Variable &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; }),
                    m_variables.end());
}

bool VariableStore::Load(const std::string &Path, std::string *Error) {
  std::ifstream In(Path);
  if (!In) {
    if (Error != nullptr) {
      *Error = "cannot open " + Path;
    }
    return false;
  }
  // Lines are gathered here first, so a malformed one leaves the store as it was.
  std::vector<Variable> Loaded;
  std::string Line;
  int LineNumber = 0;
  while (std::getline(In, Line)) {
    LineNumber++;
    if (Line.empty() || Line[0] == '#') {
      continue;
    }
    std::istringstream Fields(Line);
    std::string GuidText, AttributesText, NameText, DataText;
    Fields >> GuidText >> AttributesText >> NameText >> DataText;
    auto Guid = ParseGuid(GuidText);
    auto NameBytes = ParseHexBytes(NameText);
    // A dash stands for empty data, since an empty field would vanish when the line is split at
    // blanks.
    auto Data = ParseHexBytes(DataText == "-" ? std::string() : DataText);
    char *End = nullptr;
    unsigned long Attributes = std::strtoul(AttributesText.c_str(), &End, 16);
    if (!Guid || !NameBytes || NameBytes->empty() || NameBytes->size() % 2 != 0 || !Data || End == nullptr ||
        *End != '\0') {
      if (Error != nullptr) {
        *Error = Path + ":" + std::to_string(LineNumber) + ": malformed variable line";
      }
      return false;
    }
    std::u16string Name(NameBytes->size() / 2, u'\0');
    std::memcpy(Name.data(), NameBytes->data(), NameBytes->size());
    Loaded.push_back({Name, *Guid, static_cast<UINT32>(Attributes), *Data, false});
  }
  // Merges into the store: matching variables are replaced in place and others stay. If the file
  // names one twice, the later line wins.
  for (const Variable &V : Loaded) {
    auto It = std::find_if(m_variables.begin(), m_variables.end(),
                           [&](const Variable &E) { return SameGuid(E.Guid, V.Guid) && E.Name == V.Name; });
    if (It != m_variables.end()) {
      *It = V;
    } else {
      m_variables.push_back(V);
    }
  }
  return true;
}

bool VariableStore::Save(const std::string &Path, std::string *Error) const {
  // Placed beside the target so that the rename stays within one file system. The inner block
  // closes the stream before the rename.
  std::string Temporary = Path + ".tmp";
  {
    std::ofstream Out(Temporary, std::ios::trunc);
    if (!Out) {
      if (Error != nullptr) {
        *Error = "cannot write " + Temporary;
      }
      return false;
    }
    Out << "# non-volatile UEFI variables: guid attributes name(UCS-2 hex) data(hex)\n";
    for (const Variable &V : m_variables) {
      if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
        continue;
      }
      char Attributes[16];
      std::snprintf(Attributes, sizeof(Attributes), "%08x", V.Attributes);
      Out << GuidToString(V.Guid) << ' ' << Attributes << ' ' << NameHex(V.Name) << ' '
          << (V.Data.empty() ? std::string("-") : HexBytes(V.Data.data(), V.Data.size())) << '\n';
    }
    if (!Out.flush()) {
      return false;
    }
  }
  // Replace the file in one step, so a crash never leaves half a store.
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    if (Error != nullptr) {
      *Error = "cannot replace " + Path;
    }
    return false;
  }
  return true;
}

void VariableStore::Flush() const {
  if (!m_backingFile.empty()) {
    std::string Error;
    // A failed save goes to the trace as a fault and not to the caller, so the change in memory
    // stands.
    if (!Save(m_backingFile, &Error)) {
      m_machine.Trace().Fault("variable store: %s", Error.c_str());
    }
  }
}

}  // namespace sim
