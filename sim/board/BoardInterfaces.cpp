#include "sim/board/BoardInterfaces.h"

#include "platform/Protocol/PasswordPolicy.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
BoardInterfaces *gInstance = nullptr;
}

struct BoardInterfaceServices {
  static EFI_STATUS EFIAPI GetRecord(UINTN RecordId, VOID **Record, UINTN *Size) {
    if (gInstance == nullptr || Record == nullptr || Size == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (auto &Entry : gInstance->m_records) {
      if (Entry.first == RecordId) {
        *Record = Entry.second.data();
        *Size = Entry.second.size();
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
};

BoardInterfaces::BoardInterfaces(Machine &M) : m_machine(M) {
  m_platformData.GetRecord = BoardInterfaceServices::GetRecord;
  m_records.push_back({PLATFORM_DATA_VERSION_RECORD, kFirmwareVersion});
  m_passwordPolicy.assign(PASSWORD_POLICY_RECORD_MIN_SIZE, 0);
  gInstance = this;
}

void BoardInterfaces::SetRecord(UINTN Id, const std::string &Text) {
  for (auto &Entry : m_records) {
    if (Entry.first == Id) {
      Entry.second = Text;
      return;
    }
  }
  m_records.push_back({Id, Text});
}

std::string BoardInterfaces::Record(UINTN Id) const {
  for (const auto &Entry : m_records) {
    if (Entry.first == Id) {
      return Entry.second;
    }
  }
  return std::string();
}

EFI_STATUS BoardInterfaces::Install() {
  PlatformScope Scope;
  gInstance = this;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&Handle, &gPlatformDataInterfaceGuid,
                                                                     EFI_NATIVE_INTERFACE, &m_platformData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE PolicyHandle = nullptr;
  return m_machine.Protocols().InstallProtocolInterface(&PolicyHandle, &gPasswordPolicyRecordGuid,
                                                        EFI_NATIVE_INTERFACE, m_passwordPolicy.data());
}

}  // namespace sim
