/*
 * Offers the board's vendor interfaces to firmware code as tables of plain function pointers and
 * as data records. The constructor fills the tables and records and maps the TPM's access
 * register; Install puts each interface on a handle of its own. The callbacks find their object
 * through one file-wide pointer, and many log their call with the machine so that a run can be
 * checked later. The recovery folder and the pending reset must be set before Install, which
 * leaves out their interfaces otherwise.
 */
#include "sim/board/BoardInterfaces.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "platform/Protocol/PasswordPolicy.h"
#include "sim/Text.h"
#include "sim/devices/Hardware.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
// Callbacks such as GetRecord receive no interface pointer, so they need this one to reach the
// board. It names the object constructed or installed last; those that do take a This refuse any
// table but that object's.
BoardInterfaces *gInstance = nullptr;
}

struct BoardInterfaceServices {
  // The caller gets a pointer into the stored text, not a copy, so a later SetRecord for the same
  // id can invalidate it. The size leaves out the terminating null: a text of "1.2" reports 3.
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
    // Logged before the copy is tried, so a request that finds no room shows up as well.
    gInstance->m_machine.RecordBoardCall("legacy region: copy " + std::to_string(Length) + " bytes, alignment " +
                                         std::to_string(Alignment));
    uint64_t Address = gInstance->m_legacy.Copy(Data, Length, Alignment);
    // Address 0 stands for a region without room, so it can't be a valid result.
    if (Address == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Out != nullptr) {
      Out->Address = Address;
      Out->Length = Length;
    }
    return EFI_SUCCESS;
  }
  static VOID EFIAPI BeforeImage(VOID) {
    if (gInstance != nullptr) {
      gInstance->m_machine.RecordBoardCall("boot image hook: before the image");
    }
  }
  static VOID EFIAPI AfterImage(VOID) {
    if (gInstance != nullptr) {
      gInstance->m_machine.RecordBoardCall("boot image hook: after the image");
    }
  }
  // No drive state changes here: the command is only logged with its port, and the caller's record
  // is left as it was.
  static EFI_STATUS EFIAPI SendAtaCommand(ATA_DEVICE_LIST_INTERFACE *This, ATA_DEVICE_ENTRY *Device, UINT8 *Record) {
    if (gInstance == nullptr || This != &gInstance->m_ataDevices || Device == nullptr || Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::string What = Record[ATA_RECORD_COMMAND] == ATA_COMMAND_SET_FEATURES ? "SET FEATURES" : "command";
    gInstance->m_machine.RecordBoardCall("ATA: " + What + " port " + std::to_string(Device->Port));
    return EFI_SUCCESS;
  }
  static VOID EFIAPI PrepareRecovery(VOID) {
    if (gInstance != nullptr) {
      gInstance->m_machine.RecordBoardCall("recovery folder: prepare");
    }
  }
  // A recovery is pending exactly when a folder name is set, the same test that decides in Install
  // whether the interface exists at all.
  static BOOLEAN EFIAPI IsRecoveryPending(VOID) { return gInstance != nullptr && !gInstance->m_recoveryFolder.empty(); }
  static EFI_STATUS EFIAPI GetRecoveryRecord(RECOVERY_FOLDER_RECORD *Record) {
    if (gInstance == nullptr || Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const std::u16string &Name = gInstance->m_recoveryFolder;
    // Clearing the whole record first supplies the null after the name, since the copy below takes
    // at most one character less than the limit. A longer name is cut, not refused.
    std::memset(Record, 0, sizeof(*Record));
    Record->Enabled = Name.empty() ? 0 : 1;
    std::memcpy(Record->FolderName, Name.data(),
                std::min<size_t>(Name.size(), RECOVERY_FOLDER_NAME_CHARS - 1) * sizeof(CHAR16));
    gInstance->m_machine.RecordBoardCall("recovery folder: record");
    return EFI_SUCCESS;
  }
  // Hashes the pieces in order as one continuous message, so "ab" and "c" give the digest of
  // "abc". No pieces at all is valid, even with null arrays, and gives the digest of the empty
  // message. Digest must have room for 32 bytes.
  static EFI_STATUS EFIAPI ComputeDigest(DIGEST_INTERFACE *This, const EFI_GUID *Algorithm, UINTN PieceCount,
                                         const UINT8 *const *Pieces, const UINTN *Lengths, UINT8 *Digest) {
    if (gInstance == nullptr || This != &gInstance->m_digest || Algorithm == nullptr || Digest == nullptr ||
        (PieceCount > 0 && (Pieces == nullptr || Lengths == nullptr))) {
      return EFI_INVALID_PARAMETER;
    }
    if (!SameGuid(*Algorithm, gDigestSha256Guid)) {
      return EFI_UNSUPPORTED;
    }
    EVP_MD_CTX *Context = EVP_MD_CTX_new();
    // Done carries the first failure through the remaining steps, so that the context is freed at
    // a single place; freeing a null context is harmless.
    bool Done = Context != nullptr && EVP_DigestInit_ex(Context, EVP_sha256(), nullptr) == 1;
    UINTN Bytes = 0;
    for (UINTN Piece = 0; Done && Piece < PieceCount; Piece++) {
      Done = EVP_DigestUpdate(Context, Pieces[Piece], Lengths[Piece]) == 1;
      Bytes += Lengths[Piece];
    }
    Done = Done && EVP_DigestFinal_ex(Context, Digest, nullptr) == 1;
    EVP_MD_CTX_free(Context);
    if (!Done) {
      return EFI_DEVICE_ERROR;
    }
    gInstance->m_machine.RecordBoardCall("digest: SHA-256 of " + std::to_string(PieceCount) + " piece(s), " +
                                         std::to_string(Bytes) + " bytes");
    return EFI_SUCCESS;
  }
};

BoardInterfaces::BoardInterfaces(Machine &M, bool TpmPresent) : m_machine(M), m_legacy(M), m_tpmPresent(TpmPresent) {
  m_platformData.GetRecord = BoardInterfaceServices::GetRecord;
  m_legacyRegion.Copy = BoardInterfaceServices::CopyToLegacyRegion;
  m_digest.Compute = BoardInterfaceServices::ComputeDigest;
  m_bootImageHook.BeforeImage = BoardInterfaceServices::BeforeImage;
  m_bootImageHook.AfterImage = BoardInterfaceServices::AfterImage;
  m_recovery.Prepare = BoardInterfaceServices::PrepareRecovery;
  m_recovery.IsRecoveryPending = BoardInterfaceServices::IsRecoveryPending;
  m_recovery.GetRecord = BoardInterfaceServices::GetRecoveryRecord;
  // The SATA ports' drives keep software settings across a reset until
  // setup turns that off: the SSD and the HDD on ports 0 and 1.
  m_ataEntries = {{0, ATA_CAPABILITY_SATA_FEATURES, ATA_FEATURE_SOFTWARE_SETTINGS_PRESERVATION},
                  {1, ATA_CAPABILITY_SATA_FEATURES, ATA_FEATURE_SOFTWARE_SETTINGS_PRESERVATION}};
  // The list points into the vector's own storage, so m_ataEntries must not grow once this is set.
  m_ataDevices.DeviceCount = m_ataEntries.size();
  m_ataDevices.Devices = m_ataEntries.data();
  m_ataDevices.SendCommand = BoardInterfaceServices::SendAtaCommand;
  // A TPM 2.0 as the board reports it: enabled, active, its version and
  // hash banks, the rest clear.
  m_tpmBytes.assign(TPM_INFO_RECORD_MIN_SIZE, 0);
  for (size_t Index = 0; Index < m_tpmBytes.size(); Index++) {
    m_tpmBytes[Index] = static_cast<UINT8>(Index % 3);
  }
  m_tpmBytes[19] = 1;
  m_tpmBytes[23] = 2;
  // The access register of locality 0.
  M.Hw().MapMmio(
      TPM_ACCESS_REGISTER, 0x1000,
      [this](uint64_t, uint8_t Width) -> uint64_t {
        // Nothing answers without a TPM: every byte reads 0xFF.
        uint64_t AllOnes = Width >= 8 ? ~0ull : (1ull << (8 * Width)) - 1;
        // Width is in bytes: 1 gives 0xFF and 4 gives 0xFFFFFFFF. Width 8 is handled apart because
        // shifting a 64-bit value by 64 is undefined.
        return m_tpmPresent ? kTpmAccessValue : AllOnes;
      },
      [](uint64_t, uint8_t, uint64_t) {});
  // The firmware version is there from the start; SetRecord with the same id replaces it.
  m_records.push_back({PLATFORM_DATA_VERSION_RECORD, kFirmwareVersion});
  m_passwordPolicy.assign(PASSWORD_POLICY_RECORD_MIN_SIZE, 0);
  gInstance = this;
}

// Keeps one entry per id: a known id has its text replaced in place, a new one is appended.
void BoardInterfaces::SetRecord(UINTN Id, const std::string &Text) {
  for (auto &Entry : m_records) {
    if (Entry.first == Id) {
      Entry.second = Text;
      return;
    }
  }
  m_records.push_back({Id, Text});
}

// An unknown id gives an empty string, which looks the same as a record with empty text; GetRecord
// tells the two apart with EFI_NOT_FOUND.
std::string BoardInterfaces::Record(UINTN Id) const {
  for (const auto &Entry : m_records) {
    if (Entry.first == Id) {
      return Entry.second;
    }
  }
  return std::string();
}

// Stops at the first failure and returns it; interfaces installed before that stay installed. The
// database is given the addresses of members, so this object must outlive their use.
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
  // Size and pointer are taken from the byte vector now, so resizing it after Install would leave
  // the published record stale.
  m_tpmRecord.Size = m_tpmBytes.size();
  m_tpmRecord.Bytes = m_tpmBytes.data();
  struct Entry {
    const EFI_GUID *Guid;
    VOID *Interface;
  };
  std::vector<Entry> Entries = {{&gLegacyRegionInterfaceGuid, &m_legacyRegion},
                                {&gDigestInterfaceGuid, &m_digest},
                                {&gTpmInfoRecordGuid, &m_tpmRecord},
                                {&gBootImageHookInterfaceGuid, &m_bootImageHook},
                                {&gAtaDeviceListInterfaceGuid, &m_ataDevices}};
  // Firmware code can take the mere presence of this interface as a sign, so it is published only
  // with a folder name set. The pending reset record below follows the same pattern with its
  // pointer.
  if (!m_recoveryFolder.empty()) {
    Entries.push_back({&gRecoveryFolderInterfaceGuid, &m_recovery});
  }
  if (m_pendingReset != nullptr) {
    Entries.push_back({&gPendingResetRecordGuid, m_pendingReset});
  }
  for (const Entry &E : Entries) {
    // A null handle asks the database for a new one, so no two interfaces share a handle.
    EFI_HANDLE Handle = nullptr;
    Status = m_machine.Protocols().InstallProtocolInterface(&Handle, E.Guid, EFI_NATIVE_INTERFACE, E.Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace sim
