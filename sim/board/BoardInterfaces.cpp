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
  static EFI_STATUS EFIAPI CopyToLegacyRegion(LEGACY_REGION_INTERFACE *This, const VOID *Data, UINTN Alignment,
                                              UINTN Length, LEGACY_REGION_COPY_RECORD *Out) {
    if (gInstance == nullptr || This != &gInstance->m_legacyRegion || Data == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    gInstance->m_machine.RecordBoardCall("legacy region: copy " + std::to_string(Length) + " bytes, alignment " +
                                         std::to_string(Alignment));
    uint64_t Address = gInstance->m_legacy.Copy(Data, Length, Alignment);
    if (Address == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Out != nullptr) {
      Out->Address = Address;
      Out->Length = Length;
    }
    return EFI_SUCCESS;
  }
};

BoardInterfaces::BoardInterfaces(Machine &M) : m_machine(M), m_legacy(M) {
  m_platformData.GetRecord = BoardInterfaceServices::GetRecord;
  m_legacyRegion.Copy = BoardInterfaceServices::CopyToLegacyRegion;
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
  Status = m_machine.Protocols().InstallProtocolInterface(&PolicyHandle, &gPasswordPolicyRecordGuid,
                                                          EFI_NATIVE_INTERFACE, m_passwordPolicy.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE LegacyHandle = nullptr;
  return m_machine.Protocols().InstallProtocolInterface(&LegacyHandle, &gLegacyRegionInterfaceGuid,
                                                        EFI_NATIVE_INTERFACE, &m_legacyRegion);
}

}  // namespace sim
