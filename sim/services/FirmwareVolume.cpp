/*
 * Presents firmware files held in memory as a UEFI volume that firmware can read through Firmware
 * Volume 2 and load images from. The static functions in the protocol table turn This back into
 * the volume, then answer directly or forward to its member of the same name. ReadFile lays
 * sections out with headers and padding, ReadSection picks one section's bare bytes, and both
 * leave the buffer rules to Deliver. Images take another path: Install registers a resolver that
 * maps a device path to a file's PE32 section. The contents are held by reference and must outlive
 * the volume.
 */
#include "sim/services/FirmwareVolume.h"

#include <algorithm>
#include <cstring>

#include "sim/DevicePathBuilder.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// A section's common header: 24-bit size (the header included), type. A
// section of 16 MiB or more has 0xFFFFFF there and its size in a 32-bit
// field after the type.
constexpr size_t kSectionHeaderSize = 4;
// The common header plus the 32-bit size; that size counts these 8 bytes too.
constexpr size_t kExtendedSectionHeaderSize = 8;
constexpr size_t kSectionAlignment = 4;
// Doubles as the limit and the marker: a section whose total size would be exactly this value must
// already use the extended header, or a reader would take its size for the marker.
constexpr uint32_t kExtendedSize = 0xFFFFFF;

// Volume attributes: readable, never writable.
constexpr EFI_FV_ATTRIBUTES kFv2ReadEnableCap = 0x00000002;
constexpr EFI_FV_ATTRIBUTES kFv2ReadStatus = 0x00000004;
// GetNextFile's key: the index of the next file to look at.
constexpr UINT32 kKeySize = sizeof(uint64_t);

}  // namespace

// Puts the GUID in front of the payload because section bytes are stored as ReadSection returns
// them: 5 bytes of Data give a section of 21 bytes. Empty Data leaves the GUID alone.
FirmwareSection FreeformSection(const EFI_GUID &Subtype, const std::vector<uint8_t> &Data) {
  FirmwareSection S;
  S.Type = kSectionFreeformSubtypeGuid;
  // Sized once and filled in: a range inserted after the GUID makes gcc 12
  // at -O3 warn falsely (-Warray-bounds) inside std::vector::insert.
  S.Bytes.resize(sizeof(EFI_GUID) + Data.size());
  std::memcpy(S.Bytes.data(), &Subtype, sizeof(EFI_GUID));
  std::copy(Data.begin(), Data.end(), S.Bytes.begin() + sizeof(EFI_GUID));
  return S;
}

// An explicit Type wins whatever the sections hold. ReadFile and GetNextFile both report this
// result and never the raw field, so a file left at 0 is also found by a search for its derived
// type.
EFI_FV_FILETYPE FirmwareFile::FileType() const {
  if (Type != 0) {
    return Type;
  }
  bool Image = std::any_of(Sections.begin(), Sections.end(),
                           [](const FirmwareSection &S) { return S.Type == kSectionPe32; });
  return Image ? EFI_FV_FILETYPE_DRIVER : EFI_FV_FILETYPE_FREEFORM;
}

// Builds the layout anew on each call, so a change to Sections shows at once and no pointer into
// an earlier result is involved.
std::vector<uint8_t> FirmwareFile::Data() const {
  std::vector<uint8_t> Out;
  for (const FirmwareSection &S : Sections) {
    // Pads before a section and not after it, so the file ends with its last data byte. A first
    // section with 5 bytes of data ends at 4 + 5 = 9, and the next one starts at 12.
    Out.resize((Out.size() + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment, 0);
    size_t Size = kSectionHeaderSize + S.Bytes.size();
    // Data of 0xFFFFFA bytes makes a total of 0xFFFFFE and still fits the short header; one byte
    // more reaches the marker value and takes the extended one.
    if (Size < kExtendedSize) {
      // The size goes in low byte first: a total of 0x1234 becomes 34 12 00, followed by the type.
      uint8_t Header[kSectionHeaderSize] = {static_cast<uint8_t>(Size), static_cast<uint8_t>(Size >> 8),
                                            static_cast<uint8_t>(Size >> 16), S.Type};
      Out.insert(Out.end(), Header, Header + sizeof(Header));
    } else {
      uint32_t Extended = static_cast<uint32_t>(kExtendedSectionHeaderSize + S.Bytes.size());
      uint8_t Header[kExtendedSectionHeaderSize] = {0xFF, 0xFF, 0xFF, S.Type};
      std::memcpy(Header + kSectionHeaderSize, &Extended, sizeof(Extended));
      Out.insert(Out.end(), Header, Header + sizeof(Header));
    }
    Out.insert(Out.end(), S.Bytes.begin(), S.Bytes.end());
  }
  return Out;
}

// The functions of the interface table: each finds its volume from This.
struct FirmwareVolumeServices {
  using Bound = BoundProtocol<EFI_FIRMWARE_VOLUME2_PROTOCOL, FirmwareVolume>;

  // From yields null when This cannot be mapped to a volume; such a call is refused and not
  // counted.
  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *FvAttributes) {
    FirmwareVolume *Self = Bound::From(This, "FV2.GetVolumeAttributes");
    if (Self == nullptr || FvAttributes == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.GetVolumeAttributes++;
    *FvAttributes = kFv2ReadEnableCap | kFv2ReadStatus;
    return EFI_SUCCESS;
  }
  // The flash is read-only to firmware: attributes cannot change.
  static EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *FvAttributes) {
    // The refusal still reports the attributes in force through FvAttributes, so the caller's
    // requested value is overwritten.
    FirmwareVolume *Self = Bound::From(This, "FV2.SetVolumeAttributes");
    if (Self == nullptr || FvAttributes == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.Refused++;
    *FvAttributes = kFv2ReadEnableCap | kFv2ReadStatus;
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                    VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
    // Only This is checked here. The member counts the call and checks the other arguments, so a
    // call with a bad This does not appear in the counters.
    FirmwareVolume *Self = Bound::From(This, "FV2.ReadFile");
    return Self ? Self->ReadFile(NameGuid, Buffer, BufferSize, FoundType, FileAttributes, AuthenticationStatus)
                : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus) {
    FirmwareVolume *Self = Bound::From(This, "FV2.ReadSection");
    return Self ? Self->ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize, AuthenticationStatus)
                : EFI_INVALID_PARAMETER;
  }
  // Refuses before looking at any file data; the unnamed parameters are not examined, so even a
  // malformed write gets the write-protected answer.
  static EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32, UINT32, VOID *) {
    FirmwareVolume *Self = Bound::From(This, "FV2.WriteFile");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.Refused++;
    return EFI_WRITE_PROTECTED;
  }
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                       EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
    FirmwareVolume *Self = Bound::From(This, "FV2.GetNextFile");
    return Self ? Self->GetNextFile(Key, FileType, NameGuid, Attributes, Size) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *, UINTN *, VOID *) {
    FirmwareVolume *Self = Bound::From(This, "FV2.GetInfo");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.Refused++;
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *, UINTN,
                                   const VOID *) {
    FirmwareVolume *Self = Bound::From(This, "FV2.SetInfo");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.Refused++;
    return EFI_UNSUPPORTED;
  }
};

// A linear search in which the first match wins, so a second file with the same name is reachable
// only through GetNextFile. The pointer is into Files and becomes invalid if that vector is
// reallocated.
const FirmwareFile *FirmwareVolumeContents::Find(const EFI_GUID &File) const {
  for (const FirmwareFile &F : Files) {
    if (SameGuid(F.Name, File)) {
      return &F;
    }
  }
  return nullptr;
}

// Only fills in the table; nothing is visible to firmware until Install. The device path is built
// from the name at this moment, so renaming the contents later does not change it.
FirmwareVolume::FirmwareVolume(Machine &M, FirmwareVolumeContents &Contents)
    : m_machine(M), m_contents(Contents), m_devicePath(DevicePathBuilder().FirmwareVolume(Contents.Name).Build()) {
  m_fv2.Owner = this;
  EFI_FIRMWARE_VOLUME2_PROTOCOL &P = m_fv2.Interface;
  P.GetVolumeAttributes = FirmwareVolumeServices::GetVolumeAttributes;
  P.SetVolumeAttributes = FirmwareVolumeServices::SetVolumeAttributes;
  P.ReadFile = FirmwareVolumeServices::ReadFile;
  P.ReadSection = FirmwareVolumeServices::ReadSection;
  P.WriteFile = FirmwareVolumeServices::WriteFile;
  P.GetNextFile = FirmwareVolumeServices::GetNextFile;
  P.GetInfo = FirmwareVolumeServices::GetInfo;
  P.SetInfo = FirmwareVolumeServices::SetInfo;
  // Callers of GetNextFile allocate this many bytes for the key, so it must match what that
  // function copies in and out.
  P.KeySize = kKeySize;
  P.ParentHandle = nullptr;
}

// Appends the file node to the installed path, which is the form Resolve takes apart again.
std::vector<uint8_t> FirmwareVolume::FilePath(const EFI_GUID &File) const {
  return DevicePathBuilder().Nodes(m_devicePath).FirmwareFile(File).Build();
}

// The first call starts with a null m_handle and receives the new handle; the later ones add to
// it. The database is given pointers to m_devicePath's bytes, to this object and to the table
// inside it, so none of them may move while installed.
EFI_STATUS FirmwareVolume::Install() {
  PlatformScope Scope;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiDevicePathProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, m_devicePath.data());
  if (!EFI_ERROR(Status)) {
    Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gKovaSimFirmwareVolumeGuid,
                                                            EFI_NATIVE_INTERFACE, this);
  }
  if (!EFI_ERROR(Status)) {
    Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiFirmwareVolume2ProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &m_fv2.Interface);
  }
  if (!EFI_ERROR(Status)) {
    // The resolver captures this, so the volume must stay alive for as long as images can be
    // loaded through it. It is added last, once Resolve can find the marker on the handle.
    m_machine.Images().AddResolver(
        [this](const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN, ImageManager::ResolvedFile &Out) {
          return Resolve(Path, Out);
        });
  }
  return Status;
}

EFI_STATUS FirmwareVolume::Resolve(const EFI_DEVICE_PATH_PROTOCOL *Path, ImageManager::ResolvedFile &Out) {
  // LocateDevicePath moves this pointer past the part of the path that belongs to the handle it
  // finds, leaving Remaining at the file node. The caller's own pointer stays put.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Found = nullptr;
  // Several volumes can carry the marker, and the search returns the one that matches the path
  // best. A path that leads to another volume is not found here.
  if (EFI_ERROR(m_machine.Protocols().LocateDevicePath(&gKovaSimFirmwareVolumeGuid, &Remaining, &Found)) ||
      Found != m_handle) {
    return EFI_NOT_FOUND;
  }
  const auto *Node = reinterpret_cast<const uint8_t *>(Remaining);
  // A node's length is a 16-bit little-endian number that includes the 4-byte node header. A file
  // node has 4 + 16 = 20 bytes, stored as 14 00.
  size_t Length = Node[2] | (Node[3] << 8);
  if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_PIWG_FW_FILE_DP || Length != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID Name;
  // Copied out because the GUID follows a 4-byte header and device path nodes need not be aligned.
  std::memcpy(&Name, Node + 4, sizeof(Name));
  const FirmwareFile *File = m_contents.Find(Name);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const FirmwareSection &S : File->Sections) {
    // The first PE32 section is the image; any later one is ignored.
    if (S.Type == kSectionPe32) {
      Out.Bytes = S.Bytes;
      Out.Device = m_handle;
      Out.FilePath = DevicePathBuilder().FirmwareFile(Name).Build();
      Out.Description = "FvFile(" + GuidToString(Name) + ")";
      return EFI_SUCCESS;
    }
  }
  // A file without an image section is not an image.
  return EFI_LOAD_ERROR;
}

// Removes the old entry before adding a new one, so a file has at most one and the latest status
// counts. ReadFile and image loading do not consult this list.
void FirmwareVolume::FailReadSection(const EFI_GUID &File, EFI_STATUS Status) {
  auto &F = m_readSectionFailures;
  F.erase(std::remove_if(F.begin(), F.end(), [&](const auto &E) { return SameGuid(E.first, File); }), F.end());
  if (Status != EFI_SUCCESS) {
    F.push_back({File, Status});
  }
}

// With *Buffer NULL the data goes into a new pool buffer the caller frees;
// a caller's buffer that is too small gets what fits. *BufferSize is the
// whole size either way.
EFI_STATUS FirmwareVolume::Deliver(const std::vector<uint8_t> &Data, VOID **Buffer, UINTN *BufferSize) {
  // Callers must have checked that Buffer and BufferSize are not null. If the allocation fails,
  // both values stay as they were.
  if (*Buffer == nullptr) {
    VOID *New = nullptr;
    // Allocated in the caller's name.
    if (EFI_ERROR(m_machine.BootServices()->AllocatePool(EfiBootServicesData, Data.size(), &New))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(New, Data.data(), Data.size());
    *Buffer = New;
    *BufferSize = Data.size();
    return EFI_SUCCESS;
  }
  // Compared before *BufferSize is overwritten with the full size. With 10 bytes of data and room
  // for 4, the caller gets 4 bytes, a size of 10 and a warning, which EFI_ERROR does not treat as
  // a failure.
  bool Short = *BufferSize < Data.size();
  std::memcpy(*Buffer, Data.data(), Short ? *BufferSize : Data.size());
  *BufferSize = Data.size();
  return Short ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// The type, attributes and authentication status are set before the data is delivered, so they are
// valid even when the buffer is short or the allocation fails. An unknown file leaves all outputs
// alone.
EFI_STATUS FirmwareVolume::ReadFile(const EFI_GUID *Name, VOID **Buffer, UINTN *BufferSize,
                                    EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *Attributes,
                                    UINT32 *AuthenticationStatus) {
  m_counters.ReadFile++;
  if (Name == nullptr || BufferSize == nullptr || FoundType == nullptr || Attributes == nullptr ||
      AuthenticationStatus == nullptr) {
    m_machine.Trace().Fault("FV2.ReadFile: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  const FirmwareFile *File = m_contents.Find(*Name);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  *FoundType = File->FileType();
  *Attributes = 0;
  *AuthenticationStatus = 0;
  std::vector<uint8_t> Data = File->Data();
  // Without a buffer pointer only the type, attributes and size come back.
  if (Buffer == nullptr) {
    *BufferSize = Data.size();
    return EFI_SUCCESS;
  }
  return Deliver(Data, Buffer, BufferSize);
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  m_counters.ReadSection++;
  if (Name == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    m_machine.Trace().Fault("FV2.ReadSection: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  m_machine.Trace().Addf("fv", "ReadSection(%s, type 0x%02X, instance %llu)", GuidToString(*Name).c_str(), Type,
                         static_cast<unsigned long long>(Instance));
  // Checked before the file is looked up, so a failure can be set for a name the volume does not
  // hold. It applies to every section type and instance of that name.
  for (const auto &Failure : m_readSectionFailures) {
    if (SameGuid(Failure.first, *Name)) {
      return Failure.second;
    }
  }
  const FirmwareFile *File = m_contents.Find(*Name);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Counts only sections that pass the type filter. For PE32, raw, raw, a request for raw with
  // instance 1 picks the third section, while EFI_SECTION_ALL with instance 1 picks the second.
  UINTN Seen = 0;
  for (const FirmwareSection &S : File->Sections) {
    if (Type != EFI_SECTION_ALL && S.Type != Type) {
      continue;
    }
    if (Seen++ == Instance) {
      *AuthenticationStatus = 0;
      return Deliver(S.Bytes, Buffer, BufferSize);
    }
  }
  return EFI_NOT_FOUND;
}

// FileType is both filter and result: after a hit it holds the type found, so a caller searching
// for all types must set it back before the next call.
EFI_STATUS FirmwareVolume::GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *Name,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  m_counters.GetNextFile++;
  if (Key == nullptr || FileType == nullptr || Name == nullptr || Attributes == nullptr || Size == nullptr) {
    m_machine.Trace().Fault("FV2.GetNextFile: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  // A key of zeros starts the search.
  uint64_t Next = 0;
  // Copied bytewise because the caller's key buffer has no promised alignment. A key at or past
  // the number of files skips the loop and ends the search.
  std::memcpy(&Next, Key, sizeof(Next));
  for (uint64_t Index = Next; Index < m_contents.Files.size(); Index++) {
    const FirmwareFile &File = m_contents.Files[Index];
    if (*FileType != EFI_FV_FILETYPE_ALL && File.FileType() != *FileType) {
      continue;
    }
    *FileType = File.FileType();
    *Name = File.Name;
    *Attributes = 0;
    *Size = File.Data().size();
    // Skipped files are passed for good: if file 0 does not match and file 1 does, the key becomes
    // 2. When nothing matches, the key keeps its value.
    uint64_t After = Index + 1;
    std::memcpy(Key, &After, sizeof(After));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
