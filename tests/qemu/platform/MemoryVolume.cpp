/*
 * Serves files and sections out of a firmware volume image held in memory. PublishMemoryVolume
 * checks the volume header, fills the single static mVolume and installs its interface and device
 * path. The read calls then walk the image through FileAt, which bounds each file, and
 * IsFileComplete, which filters by state; CopyOut hands the bytes to the caller. The interface
 * functions ignore This and use mVolume, so one volume can be served at a time and the accessors
 * at the end mean something only after publishing.
 */
#include "tests/qemu/platform/MemoryVolume.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

// Volume attributes as Firmware Volume 2 reports them.
constexpr EFI_FV_ATTRIBUTES kFv2ReadEnableCap = 0x00000002;
constexpr EFI_FV_ATTRIBUTES kFv2ReadStatus = 0x00000004;
constexpr EFI_FV_ATTRIBUTES kFv2MemoryMapped = 0x00000200;
constexpr EFI_FV_ATTRIBUTES kFv2ErasePolarity = 0x00000800;
constexpr EFI_FV_FILE_ATTRIBUTES kFileMemoryMapped = 0x00000200;

// The end node must follow the volume node directly, because device path walkers step from node to
// node by the length in each header.
struct VOLUME_DEVICE_PATH {
  MEDIA_FW_VOL_DEVICE_PATH Volume;
  EFI_DEVICE_PATH_PROTOCOL End;
};

struct MEMORY_VOLUME {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  UINT8 *Base;
  UINTN Length;  // FvLength, checked against the buffer
  // Offset from Base, not an address, like the other file positions in this code.
  UINTN FirstFile;
  BOOLEAN ErasePolarity;
  EFI_GUID Name;
  VOLUME_DEVICE_PATH Path;
};

MEMORY_VOLUME mVolume;

// Alignment must be a power of two, or the mask is wrong. AlignUp(0x1D, 8) is 0x24 with the low
// three bits cleared, 0x20.
UINTN AlignUp(UINTN Value, UINTN Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// Little-endian: the bytes 34 12 00 give 0x1234.
UINT32 Size24(const UINT8 *Size) { return Size[0] | Size[1] << 8 | Size[2] << 16; }

// A file's header in the volume at Offset, or NULL past the last file.
const EFI_FFS_FILE_HEADER *FileAt(UINTN Offset) {
  // The whole header must lie inside the volume before its size field may be read.
  if (Offset + sizeof(EFI_FFS_FILE_HEADER) > mVolume.Length) {
    return NULL;
  }
  const auto *File = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(mVolume.Base + Offset);
  UINT32 Size = Size24(File->Size);
  // Erased space (all ones) ends the list, as does a size that cannot be.
  if (Size < sizeof(EFI_FFS_FILE_HEADER) || Size == 0xFFFFFF || Offset + Size > mVolume.Length) {
    return NULL;
  }
  return File;
}

// The highest state bit set says what the file is; only complete files count.
BOOLEAN IsFileComplete(const EFI_FFS_FILE_HEADER *File) {
  // With erase polarity set, erased bits read as one and a state is recorded by clearing its bit,
  // so the byte is inverted first. A stored 0xF8 becomes 0x07, whose highest bit, 0x04, is
  // EFI_FILE_DATA_VALID: the file is complete. The cast drops the upper bits that ~ sets after
  // promotion to int.
  EFI_FFS_FILE_STATE State = mVolume.ErasePolarity ? static_cast<EFI_FFS_FILE_STATE>(~File->State) : File->State;
  for (EFI_FFS_FILE_STATE Bit = EFI_FILE_HEADER_INVALID; Bit != 0; Bit >>= 1) {
    if ((State & Bit) != 0) {
      return Bit == EFI_FILE_DATA_VALID || Bit == EFI_FILE_MARKED_FOR_UPDATE;
    }
  }
  return FALSE;
}

// Returns a pointer into the volume itself. If a name occurs twice, the first complete file wins.
const EFI_FFS_FILE_HEADER *FindFile(const EFI_GUID *Name) {
  for (UINTN Offset = mVolume.FirstFile;; ) {
    const EFI_FFS_FILE_HEADER *File = FileAt(Offset);
    if (File == NULL) {
      return NULL;
    }
    if (IsFileComplete(File) && File->Type != EFI_FV_FILETYPE_FFS_PAD && CompareGuid(&File->Name, Name)) {
      return File;
    }
    // Incomplete and pad files are stepped over by their size too. FileAt refuses sizes below a
    // header's, so the offset grows on each turn and the loop ends. Alignment counts from the
    // volume's start, not from the memory address.
    Offset = AlignUp(Offset + Size24(File->Size), FFS_FILE_ALIGNMENT);
  }
}

// Copies Data out as the FV2 calls do: into a new pool buffer when *Buffer
// is NULL, else into the caller's, cut short with a warning when it is small.
EFI_STATUS CopyOut(const UINT8 *Data, UINTN Size, VOID **Buffer, UINTN *BufferSize) {
  // A buffer allocated here belongs to the caller, who frees it.
  if (*Buffer == NULL) {
    *Buffer = AllocateCopyPool(Size, Data);
    if (*Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Copy = Size;
  // With 100 bytes of data and a 64-byte buffer, 64 are copied and *BufferSize becomes 100, so the
  // caller learns what a full read needs. The warning does not count as an error to EFI_ERROR, so
  // callers must compare the status itself to notice the cut.
  if (*BufferSize < Size) {
    Copy = *BufferSize;
    Status = EFI_WARN_BUFFER_TOO_SMALL;
  }
  CopyMem(*Buffer, Data, Copy);
  *BufferSize = Size;
  return Status;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = kFv2ReadEnableCap | kFv2ReadStatus | kFv2MemoryMapped | (mVolume.ErasePolarity ? kFv2ErasePolarity : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name, VOID **Buffer,
                           UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                           UINT32 *AuthenticationStatus) {
  // Buffer is left out of this check on purpose: NULL there is a valid request, handled below.
  if (Name == NULL || BufferSize == NULL || FoundType == NULL || FileAttributes == NULL ||
      AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_FFS_FILE_HEADER *File = FindFile(Name);
  if (File == NULL) {
    return EFI_NOT_FOUND;
  }
  *FoundType = File->Type;
  *FileAttributes = kFileMemoryMapped;
  *AuthenticationStatus = 0;
  // The contents start right after the header, and the size in the header counts the header as
  // well, hence the subtraction.
  const UINT8 *Data = reinterpret_cast<const UINT8 *>(File + 1);
  UINTN Size = Size24(File->Size) - sizeof(EFI_FFS_FILE_HEADER);
  // No buffer at all: the caller asks only for the size and type.
  if (Buffer == NULL) {
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  return CopyOut(Data, Size, Buffer, BufferSize);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  if (Name == NULL || Buffer == NULL || BufferSize == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_FFS_FILE_HEADER *File = FindFile(Name);
  if (File == NULL) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  const UINT8 *Body = reinterpret_cast<const UINT8 *>(File);
  UINTN End = Size24(File->Size);
  UINTN Found = 0;
  // Walks the top level of the file only; sections nested inside an encapsulating section are not
  // opened. Offsets count from the file's header, and so does their alignment.
  for (UINTN Offset = sizeof(EFI_FFS_FILE_HEADER); Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= End;) {
    const auto *Section = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Body + Offset);
    UINT32 Size = Size24(Section->Size);
    // The large-section form is never written here; a size that does not
    // fit the file ends the walk.
    if (Size < sizeof(EFI_COMMON_SECTION_HEADER) || Size == 0xFFFFFF || Offset + Size > End) {
      break;
    }
    if (SectionType == EFI_SECTION_ALL || Section->Type == SectionType) {
      // Instances count from zero among the matching sections: instance 1 of a type skips the
      // first match and returns the second. The section header is not part of the returned data.
      if (Found++ == SectionInstance) {
        return CopyOut(reinterpret_cast<const UINT8 *>(Section + 1), Size - sizeof(EFI_COMMON_SECTION_HEADER),
                       Buffer, BufferSize);
      }
    }
    Offset = AlignUp(Offset + Size, FFS_SECTION_ALIGNMENT);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles, UINT32 WritePolicy,
                            VOID *FileData) {
  return EFI_WRITE_PROTECTED;
}

// The key holds the offset of the next file to look at; zero starts over.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                              EFI_GUID *Name, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (Key == NULL || FileType == NULL || Name == NULL || Attributes == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN *Next = static_cast<UINTN *>(Key);
  UINTN Offset = *Next == 0 ? mVolume.FirstFile : *Next;
  for (;;) {
    const EFI_FFS_FILE_HEADER *File = FileAt(Offset);
    // At the end the key is parked at the volume's length, where no header fits, so further calls
    // keep returning EFI_NOT_FOUND instead of starting over.
    if (File == NULL) {
      *Next = mVolume.Length;
      return EFI_NOT_FOUND;
    }
    // Advanced before the filter, so both a skipped file and the stored key lead on to the next
    // file.
    Offset = AlignUp(Offset + Size24(File->Size), FFS_FILE_ALIGNMENT);
    // *FileType is filter and result in one. A caller listing with EFI_FV_FILETYPE_ALL must set it
    // again before each call, or the next search is limited to the type just found.
    if (!IsFileComplete(File) || File->Type == EFI_FV_FILETYPE_FFS_PAD ||
        (*FileType != EFI_FV_FILETYPE_ALL && File->Type != *FileType)) {
      continue;
    }
    *Next = Offset;
    *FileType = File->Type;
    CopyMem(Name, &File->Name, sizeof(EFI_GUID));
    *Attributes = kFileMemoryMapped;
    *Size = Size24(File->Size) - sizeof(EFI_FFS_FILE_HEADER);
    return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                          UINTN *BufferSize, VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                          UINTN BufferSize, const VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

BOOLEAN IsHeaderSound(const UINT8 *Base, UINTN Size) {
  // Base may be read as a header only once the buffer is known to hold one.
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return FALSE;
  }
  const auto *Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base);
  // These limits also protect the sum below: a header length that is even and within the buffer
  // keeps Base[Offset + 1] in range.
  if (Header->Signature != EFI_FVH_SIGNATURE || !CompareGuid(&Header->FileSystemGuid, &gEfiFirmwareFileSystem2Guid) ||
      Header->FvLength > Size || Header->HeaderLength > Header->FvLength ||
      Header->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || (Header->HeaderLength & 1) != 0) {
    return FALSE;
  }
  // The header's 16-bit words, checksum included, must add up to zero modulo 0x10000. If the
  // others sum to 0x1234, the checksum has to be 0xEDCC.
  UINT16 Sum = 0;
  for (UINTN Offset = 0; Offset < Header->HeaderLength; Offset += 2) {
    Sum = static_cast<UINT16>(Sum + (Base[Offset] | Base[Offset + 1] << 8));
  }
  return Sum == 0;
}

}  // namespace

EFI_STATUS PublishMemoryVolume(UINT8 *Base, UINTN Size, EFI_HANDLE *Handle) {
  if (!IsHeaderSound(Base, Size)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto *Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base);
  // Nothing in mVolume changes until the header has passed, so a rejected image leaves an earlier
  // volume in place.
  mVolume.Base = Base;
  mVolume.Length = static_cast<UINTN>(Header->FvLength);
  mVolume.FirstFile = AlignUp(Header->HeaderLength, FFS_FILE_ALIGNMENT);
  mVolume.ErasePolarity = (Header->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  // Without an extended header the volume is known by its file system.
  mVolume.Name = Header->FileSystemGuid;
  if (Header->ExtHeaderOffset != 0 && Header->ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= mVolume.Length) {
    const auto *Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *>(Base + Header->ExtHeaderOffset);
    mVolume.Name = Ext->FvName;
  }

  EFI_FIRMWARE_VOLUME2_PROTOCOL &P = mVolume.Protocol;
  P.GetVolumeAttributes = GetVolumeAttributes;
  P.SetVolumeAttributes = SetVolumeAttributes;
  P.ReadFile = ReadFile;
  P.ReadSection = ReadSection;
  P.WriteFile = WriteFile;
  P.GetNextFile = GetNextFile;
  P.GetInfo = GetInfo;
  P.SetInfo = SetInfo;
  // Tells callers how large a key GetNextFile needs; it must match the UINTN that function reads
  // and writes.
  P.KeySize = sizeof(UINTN);
  P.ParentHandle = NULL;

  VOLUME_DEVICE_PATH &Path = mVolume.Path;
  Path.Volume.Header.Type = MEDIA_DEVICE_PATH;
  Path.Volume.Header.SubType = MEDIA_PIWG_FW_VOL_DP;
  Path.Volume.Header.Length[0] = sizeof(MEDIA_FW_VOL_DEVICE_PATH);
  Path.Volume.Header.Length[1] = 0;
  // LoadImage finds this handle by matching the start of the requested path, so a path to a file
  // inside must carry the same name.
  Path.Volume.FvName = mVolume.Name;
  Path.End.Type = END_DEVICE_PATH_TYPE;
  Path.End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path.End.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Path.End.Length[1] = 0;

  *Handle = NULL;
  // The protocol database keeps these pointers rather than copies, which is why both structures
  // live in the static mVolume.
  return gBS->InstallMultipleProtocolInterfaces(Handle, &gEfiFirmwareVolume2ProtocolGuid, &mVolume.Protocol,
                                                &gEfiDevicePathProtocolGuid, &Path, NULL);
}

const EFI_GUID *MemoryVolumeName(VOID) { return &mVolume.Name; }

EFI_FIRMWARE_VOLUME2_PROTOCOL *MemoryVolumeInterface(VOID) { return &mVolume.Protocol; }
