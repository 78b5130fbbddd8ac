#include "update/FirmwareVolumeParser.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/Decompress.h"
#include "platform/Protocol/GuidedSectionExtraction.h"
#include "update/LzmaDecode.h"

namespace {

// Volumes are looked for at this step of the buffer only.
constexpr UINTN kVolumeStep = 4096;
// A volume inside a section is only 4-aligned: its header is read by
// offsets, never through the 8-aligned structure.
constexpr UINTN kVolumeFileSystemOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid);
constexpr UINTN kVolumeLengthOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength);
constexpr UINTN kVolumeSignatureOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
constexpr UINTN kVolumeAttributesOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes);
constexpr UINTN kVolumeHeaderLengthOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength);
// Files and sections are read by offsets too: an image behind a capsule
// header may start at any byte.
constexpr UINTN kFileTypeOffset = __builtin_offsetof(EFI_FFS_FILE_HEADER, Type);
constexpr UINTN kFileAttributesOffset = __builtin_offsetof(EFI_FFS_FILE_HEADER, Attributes);
constexpr UINTN kFileSizeOffset = __builtin_offsetof(EFI_FFS_FILE_HEADER, Size);
constexpr UINTN kFileStateOffset = __builtin_offsetof(EFI_FFS_FILE_HEADER, State);
constexpr UINTN kVolumeExtHeaderOffsetOffset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset);
// Up to the revision byte, and at least one block map entry.
constexpr UINTN kVolumeHeaderMinimum = 56 + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr UINT32 kStreamEnd = 0xFFFFFFFF;
constexpr UINT64 kLzmaSizeUnknown = ~UINT64{0};
// The shortest LZMA data worth decoding: the header and one byte.
constexpr UINTN kLzmaMinimumData = LZMA_HEADER_SIZE + 1;

UINTN AlignUp(UINTN Value, UINTN Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// What a section search does with each section of the wanted type: TRUE
// takes it as the answer, FALSE goes on with the next one.
struct SectionSearch {
  EFI_SECTION_TYPE Type;
  BOOLEAN (*Accept)(SectionSearch *Search, const UINT8 *Section, UINTN Size, UINT32 Depth);
  VOID *Context;
  FIRMWARE_WALK *Walk;
  const UINT8 *Found;
  UINTN FoundSize;
};

struct FileSearch {
  const EFI_GUID *Name;
  FIRMWARE_WALK *Walk;
  const EFI_FFS_FILE_HEADER *Found;
  EFI_FV_FILETYPE FoundType;
  // The found file's sections.
  const UINT8 *Data;
  UINTN DataSize;
};

BOOLEAN SearchVolumes(const UINT8 *Buffer, UINTN Size, UINT32 Depth, FileSearch *Search);
EFI_STATUS SearchSections(const UINT8 *Stream, UINTN Size, UINT32 Depth, SectionSearch *Search);
EFI_STATUS OpenCompressed(const UINT8 *Section, UINTN Size, UINT32 Depth, SectionSearch *Search);

BOOLEAN AcceptFirst(SectionSearch *Search, const UINT8 *Section, UINTN Size, UINT32 Depth) {
  Search->Found = Section;
  Search->FoundSize = Size;
  return TRUE;
}

// A decoded buffer joins the walk's list; on failure it is freed at once.
BOOLEAN KeepBuffer(FIRMWARE_WALK *Walk, VOID *Data) {
  FIRMWARE_WALK_BUFFER *Entry = static_cast<FIRMWARE_WALK_BUFFER *>(AllocateZeroPool(sizeof(FIRMWARE_WALK_BUFFER)));
  if (Entry == nullptr) {
    FreePool(Data);
    return FALSE;
  }
  Entry->Data = Data;
  Entry->Next = Walk->Buffers;
  Walk->Buffers = Entry;
  return TRUE;
}

BOOLEAN FitsBudget(const FIRMWARE_WALK *Walk, UINT64 Size) {
  return Walk->DecodedBytes <= Walk->MaxDecodedBytes && Size <= Walk->MaxDecodedBytes - Walk->DecodedBytes;
}

// The state byte's bits are set by flipping erased bits, so the highest
// flipped bit tells how far the file's write got; only a file whose data
// was completed (and not yet deleted) counts.
BOOLEAN FileIsValid(UINT8 State, BOOLEAN ErasedIsOne) {
  UINT8 Written = ErasedIsOne ? static_cast<UINT8>(~State) : State;
  UINT8 Highest = 0;
  for (UINT8 Bit = 0x80; Bit != 0; Bit >>= 1) {
    if ((Written & Bit) != 0) {
      Highest = Bit;
      break;
    }
  }
  return Highest == EFI_FILE_DATA_VALID || Highest == EFI_FILE_MARKED_FOR_UPDATE;
}

BOOLEAN IsErased(const UINT8 *Bytes, UINTN Length, UINT8 Erased) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != Erased) {
      return FALSE;
    }
  }
  return TRUE;
}

// The volume inside a firmware-volume image section, searched for the file.
BOOLEAN AcceptVolumeImage(SectionSearch *Search, const UINT8 *Section, UINTN Size, UINT32 Depth) {
  UINTN Header = FirmwareSectionHeaderSize(Section, Size);
  if (Header == 0 || Depth >= Search->Walk->MaxDepth) {
    return FALSE;
  }
  return SearchVolumes(Section + Header, Size - Header, Depth + 1, static_cast<FileSearch *>(Search->Context));
}

// The files of one volume whose header was checked; Length fits the buffer.
BOOLEAN SearchFiles(const UINT8 *Volume, UINTN Length, UINTN Offset, BOOLEAN ErasedIsOne, UINT32 Depth,
                    FileSearch *Search) {
  const UINT8 Erased = ErasedIsOne ? 0xFF : 0x00;
  Offset = AlignUp(Offset, FFS_FILE_ALIGNMENT);
  while (Offset < Length && Length - Offset >= sizeof(EFI_FFS_FILE_HEADER)) {
    const UINT8 *File = Volume + Offset;
    UINT8 State = File[kFileStateOffset];
    if (State == 0xFF || IsErased(Volume + Offset, sizeof(EFI_FFS_FILE_HEADER), Erased)) {
      return FALSE;
    }
    UINTN HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
    UINT64 FileSize = ReadUnaligned24(File + kFileSizeOffset);
    if ((File[kFileAttributesOffset] & FFS_ATTRIB_LARGE_FILE) != 0) {
      if (Length - Offset < sizeof(EFI_FFS_FILE_HEADER2)) {
        return FALSE;
      }
      HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
      FileSize = ReadUnaligned64(Volume + Offset + sizeof(EFI_FFS_FILE_HEADER));
    }
    // A file that does not fit its volume ends the volume: what follows it
    // cannot be found.
    if (FileSize < HeaderSize || FileSize > Length - Offset) {
      return FALSE;
    }
    if (FileIsValid(State, ErasedIsOne)) {
      EFI_GUID Name;
      CopyMem(&Name, File, sizeof(Name));
      if (CompareGuid(&Name, Search->Name)) {
        Search->Found = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(File);
        Search->FoundType = File[kFileTypeOffset];
        Search->Data = Volume + Offset + HeaderSize;
        Search->DataSize = static_cast<UINTN>(FileSize) - HeaderSize;
        return TRUE;
      }
      if (File[kFileTypeOffset] == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
        // Every volume image of the file in turn: a miss in one goes on
        // with the next.
        SectionSearch Images = {EFI_SECTION_FIRMWARE_VOLUME_IMAGE, AcceptVolumeImage, Search, Search->Walk,
                                nullptr, 0};
        if (SearchSections(Volume + Offset + HeaderSize, static_cast<UINTN>(FileSize) - HeaderSize, Depth,
                           &Images) == EFI_SUCCESS) {
          return TRUE;
        }
      }
    }
    UINT64 Next = AlignUp(static_cast<UINTN>(FileSize), FFS_FILE_ALIGNMENT);
    if (Next > Length - Offset) {
      return FALSE;
    }
    Offset += static_cast<UINTN>(Next);
  }
  return FALSE;
}

// Checks the volume header at Data (Available bytes there). Gives the
// volume's length and where its files start; FALSE for a header that does
// not fit.
BOOLEAN ReadVolumeHeader(const UINT8 *Data, UINTN Available, UINTN *Length, UINTN *FilesStart) {
  if (Available < kVolumeHeaderMinimum) {
    return FALSE;
  }
  UINT64 VolumeLength = ReadUnaligned64(Data + kVolumeLengthOffset);
  UINT16 HeaderLength = ReadUnaligned16(Data + kVolumeHeaderLengthOffset);
  UINT16 ExtOffset = ReadUnaligned16(Data + kVolumeExtHeaderOffsetOffset);
  if (VolumeLength > Available || HeaderLength < kVolumeHeaderMinimum || HeaderLength > VolumeLength) {
    return FALSE;
  }
  UINTN Start = HeaderLength;
  if (ExtOffset != 0) {
    if (ExtOffset < HeaderLength || ExtOffset > VolumeLength ||
        VolumeLength - ExtOffset < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
      return FALSE;
    }
    UINT32 ExtSize = ReadUnaligned32(Data + ExtOffset + sizeof(EFI_GUID));
    if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ExtSize > VolumeLength - ExtOffset) {
      return FALSE;
    }
    Start = AlignUp(ExtOffset + static_cast<UINTN>(ExtSize), FFS_FILE_ALIGNMENT);
  }
  *Length = static_cast<UINTN>(VolumeLength);
  *FilesStart = Start;
  return TRUE;
}

BOOLEAN SearchVolumes(const UINT8 *Buffer, UINTN Size, UINT32 Depth, FileSearch *Search) {
  UINTN Offset = 0;
  while (Offset < Size && Size - Offset > kVolumeSignatureOffset + sizeof(UINT32)) {
    const UINT8 *Data = Buffer + Offset;
    UINTN Length = 0;
    UINTN FilesStart = 0;
    if (ReadUnaligned32(Data + kVolumeSignatureOffset) != EFI_FVH_SIGNATURE ||
        !ReadVolumeHeader(Data, Size - Offset, &Length, &FilesStart)) {
      Offset += kVolumeStep;
      continue;
    }
    // Other file systems (a variable store) hold no FFS files.
    EFI_GUID FileSystem;
    CopyMem(&FileSystem, Data + kVolumeFileSystemOffset, sizeof(FileSystem));
    if (CompareGuid(&FileSystem, &gEfiFirmwareFileSystem2Guid) ||
        CompareGuid(&FileSystem, &gEfiFirmwareFileSystem3Guid)) {
      BOOLEAN ErasedIsOne = (ReadUnaligned32(Data + kVolumeAttributesOffset) & EFI_FVB2_ERASE_POLARITY) != 0;
      if (SearchFiles(Data, Length, FilesStart, ErasedIsOne, Depth, Search)) {
        return TRUE;
      }
    }
    // Length is at least the header's, so the search moves on; the next
    // volume is looked for at the 4 KiB boundaries of the buffer, as the
    // first one was.
    // (The header check keeps Length within the buffer.)
    Offset = AlignUp(Offset + Length, kVolumeStep);
  }
  return FALSE;
}

// A GUID-defined section goes to the decoder installed under its
// definition GUID; its contents are searched unless the decoder's check
// failed.
EFI_STATUS OpenGuided(const UINT8 *Section, UINTN Size, UINTN Header, UINT32 Depth, SectionSearch *Search) {
  if (Size - Header < sizeof(EFI_GUID_DEFINED_SECTION_FIELDS)) {
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_GUID Definition;
  CopyMem(&Definition, Section + Header, sizeof(Definition));
  UINT16 DataOffset = ReadUnaligned16(Section + Header + sizeof(EFI_GUID));
  // The decoder trusts the header: a data offset outside the section is
  // never handed to it.
  if (DataOffset < Header + sizeof(EFI_GUID_DEFINED_SECTION_FIELDS) || DataOffset > Size) {
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *Extraction = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&Definition, nullptr, reinterpret_cast<VOID **>(&Extraction));
  if (EFI_ERROR(Status) || Extraction == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Output = nullptr;
  UINTN OutputSize = 0;
  UINT32 Authentication = 0;
  Status = Extraction->ExtractSection(Extraction, Section, &Output, &OutputSize, &Authentication);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *Contents = static_cast<const UINT8 *>(Output);
  BOOLEAN InPlace = Contents >= Section && Contents <= Section + Size && OutputSize <= Size - (Contents - Section);
  if (!InPlace && Output != nullptr) {
    BOOLEAN Affordable = FitsBudget(Search->Walk, OutputSize);
    if (!KeepBuffer(Search->Walk, Output)) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!Affordable) {
      return EFI_UNSUPPORTED;
    }
    Search->Walk->DecodedBytes += OutputSize;
  }
  if (Output == nullptr || (Authentication & EFI_AUTH_STATUS_TEST_FAILED) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return SearchSections(Contents, OutputSize, Depth + 1, Search);
}

EFI_STATUS SearchSections(const UINT8 *Stream, UINTN Size, UINT32 Depth, SectionSearch *Search) {
  UINTN Offset = 0;
  while (Offset < Size && Size - Offset >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    const UINT8 *Section = Stream + Offset;
    if (ReadUnaligned32(Section) == kStreamEnd) {
      break;
    }
    UINTN Header = FirmwareSectionHeaderSize(Section, Size - Offset);
    if (Header == 0) {
      break;
    }
    UINT32 SectionSize = Header == sizeof(EFI_COMMON_SECTION_HEADER)
                             ? ReadUnaligned24(Section)
                             : ReadUnaligned32(Section + sizeof(EFI_COMMON_SECTION_HEADER));
    // A section that does not fit its stream ends the stream.
    if (SectionSize < Header || SectionSize > Size - Offset) {
      break;
    }
    EFI_SECTION_TYPE Type = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Section)->Type;
    if (Type == Search->Type) {
      if (Search->Accept(Search, Section, SectionSize, Depth)) {
        return EFI_SUCCESS;
      }
    } else if (Depth < Search->Walk->MaxDepth) {
      // A miss inside an encapsulation goes on with the next section.
      if (Type == EFI_SECTION_GUID_DEFINED) {
        if (OpenGuided(Section, SectionSize, Header, Depth, Search) == EFI_SUCCESS) {
          return EFI_SUCCESS;
        }
      } else if (Type == EFI_SECTION_COMPRESSION) {
        if (OpenCompressed(Section, SectionSize, Depth, Search) == EFI_SUCCESS) {
          return EFI_SUCCESS;
        }
      }
    }
    UINTN Next = AlignUp(SectionSize, FFS_SECTION_ALIGNMENT);
    if (Next > Size - Offset) {
      break;
    }
    Offset += Next;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DecodeStandard(const UINT8 *Data, UINTN DataSize, UINT32 Depth, SectionSearch *Search) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Decompress));
  if (EFI_ERROR(Status) || Decompress == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  if (DataSize > MAX_UINT32) {
    return EFI_UNSUPPORTED;
  }
  VOID *Source = const_cast<UINT8 *>(Data);
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  Status = Decompress->GetInfo(Decompress, Source, static_cast<UINT32>(DataSize), &OutputSize, &ScratchSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (OutputSize == 0 || !FitsBudget(Search->Walk, OutputSize)) {
    return EFI_UNSUPPORTED;
  }
  VOID *Output = AllocateZeroPool(OutputSize);
  VOID *Scratch = AllocateZeroPool(ScratchSize == 0 ? 1 : ScratchSize);
  if (Output == nullptr || Scratch == nullptr) {
    FreePool(Output);
    FreePool(Scratch);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Decompress->Decompress(Decompress, Source, static_cast<UINT32>(DataSize), Output, OutputSize, Scratch,
                                  ScratchSize);
  FreePool(Scratch);
  if (EFI_ERROR(Status)) {
    FreePool(Output);
    return Status;
  }
  if (!KeepBuffer(Search->Walk, Output)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Search->Walk->DecodedBytes += OutputSize;
  return SearchSections(static_cast<const UINT8 *>(Output), OutputSize, Depth + 1, Search);
}

EFI_STATUS DecodeLzma(const UINT8 *Data, UINTN DataSize, UINT32 Depth, SectionSearch *Search) {
  if (DataSize < kLzmaMinimumData) {
    return EFI_INVALID_PARAMETER;
  }
  // The recorded size is the allocation: an unknown one (a stream with an
  // end marker) or one past the limits is refused before anything is
  // allocated.
  UINT64 OutputSize = ReadUnaligned64(Data + LZMA_UNCOMPRESSED_SIZE_OFFSET);
  if (OutputSize == kLzmaSizeUnknown || OutputSize == 0 || OutputSize > FIRMWARE_WALK_MAX_LZMA_SIZE ||
      !FitsBudget(Search->Walk, OutputSize)) {
    return EFI_UNSUPPORTED;
  }
  VOID *Output = AllocateZeroPool(static_cast<UINTN>(OutputSize));
  if (Output == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = DecodeLzmaData(Data, DataSize, Output, static_cast<UINTN>(OutputSize));
  if (EFI_ERROR(Status)) {
    FreePool(Output);
    return Status;
  }
  if (!KeepBuffer(Search->Walk, Output)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Search->Walk->DecodedBytes += static_cast<UINTN>(OutputSize);
  return SearchSections(static_cast<const UINT8 *>(Output), static_cast<UINTN>(OutputSize), Depth + 1, Search);
}

EFI_STATUS OpenCompressed(const UINT8 *Section, UINTN Size, UINT32 Depth, SectionSearch *Search) {
  UINTN Header = FirmwareSectionHeaderSize(Section, Size);
  // The compression fields follow the header, whichever size it has.
  if (Header == 0 || Size - Header < EFI_COMPRESSION_SECTION_FIELDS_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT8 CompressionType = Section[Header + sizeof(UINT32)];
  const UINT8 *Data = Section + Header + EFI_COMPRESSION_SECTION_FIELDS_SIZE;
  UINTN DataSize = Size - Header - EFI_COMPRESSION_SECTION_FIELDS_SIZE;
  switch (CompressionType) {
    case EFI_NOT_COMPRESSED:
      return SearchSections(Data, DataSize, Depth + 1, Search);
    case EFI_STANDARD_COMPRESSION:
      return DecodeStandard(Data, DataSize, Depth, Search);
    default:
      return DecodeLzma(Data, DataSize, Depth, Search);
  }
}

BOOLEAN WalkIsUsable(const FIRMWARE_WALK *Walk) { return Walk != nullptr; }

}  // namespace

VOID InitFirmwareWalk(FIRMWARE_WALK *Walk) {
  Walk->MaxDepth = FIRMWARE_WALK_MAX_DEPTH;
  Walk->MaxDecodedBytes = FIRMWARE_WALK_MAX_DECODED_BYTES;
  Walk->DecodedBytes = 0;
  Walk->Buffers = nullptr;
}

VOID FreeFirmwareWalk(FIRMWARE_WALK *Walk) {
  if (Walk == nullptr) {
    return;
  }
  while (Walk->Buffers != nullptr) {
    FIRMWARE_WALK_BUFFER *Entry = Walk->Buffers;
    Walk->Buffers = Entry->Next;
    FreePool(Entry->Data);
    FreePool(Entry);
  }
  Walk->DecodedBytes = 0;
}

UINTN FirmwareSectionHeaderSize(const VOID *Section, UINTN Size) {
  if (Section == nullptr || Size < sizeof(EFI_COMMON_SECTION_HEADER)) {
    return 0;
  }
  if (ReadUnaligned24(Section) != EFI_SECTION_SIZE_EXTENDED) {
    return sizeof(EFI_COMMON_SECTION_HEADER);
  }
  return Size < sizeof(EFI_COMMON_SECTION_HEADER2) ? 0 : sizeof(EFI_COMMON_SECTION_HEADER2);
}

EFI_STATUS FindFfsFileByGuid(const VOID *Buffer, UINTN Size, const EFI_GUID *FileGuid, const EFI_FFS_FILE_HEADER **File,
                             FIRMWARE_WALK *Walk) {
  if (Buffer == nullptr || FileGuid == nullptr || File == nullptr || !WalkIsUsable(Walk)) {
    return EFI_INVALID_PARAMETER;
  }
  FileSearch Search = {FileGuid, Walk, nullptr, 0, nullptr, 0};
  if (!SearchVolumes(static_cast<const UINT8 *>(Buffer), Size, 0, &Search)) {
    return EFI_NOT_FOUND;
  }
  *File = Search.Found;
  return EFI_SUCCESS;
}

EFI_STATUS FindFirmwareSection(const VOID *Buffer, UINTN Size, const EFI_GUID *FileGuid, EFI_SECTION_TYPE SectionType,
                               const VOID **Section, UINTN *SectionSize, FIRMWARE_WALK *Walk) {
  if (Buffer == nullptr || Section == nullptr || SectionSize == nullptr || !WalkIsUsable(Walk)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Stream = static_cast<const UINT8 *>(Buffer);
  UINTN StreamSize = Size;
  if (FileGuid != nullptr) {
    FileSearch Files = {FileGuid, Walk, nullptr, 0, nullptr, 0};
    if (!SearchVolumes(Stream, Size, 0, &Files)) {
      return EFI_NOT_FOUND;
    }
    if (Files.FoundType == EFI_FV_FILETYPE_RAW || Files.FoundType == EFI_FV_FILETYPE_FFS_PAD) {
      return EFI_NOT_FOUND;
    }
    Stream = Files.Data;
    StreamSize = Files.DataSize;
  }
  SectionSearch Search = {SectionType, AcceptFirst, nullptr, Walk, nullptr, 0};
  if (SearchSections(Stream, StreamSize, 0, &Search) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  *Section = Search.Found;
  *SectionSize = Search.FoundSize;
  return EFI_SUCCESS;
}

EFI_STATUS ExtractCompressedSection(const VOID *Section, UINTN Size, EFI_SECTION_TYPE SectionType,
                                    const VOID **Found, UINTN *FoundSize, FIRMWARE_WALK *Walk) {
  if (Section == nullptr || Found == nullptr || FoundSize == nullptr || !WalkIsUsable(Walk)) {
    return EFI_INVALID_PARAMETER;
  }
  SectionSearch Search = {SectionType, AcceptFirst, nullptr, Walk, nullptr, 0};
  EFI_STATUS Status = OpenCompressed(static_cast<const UINT8 *>(Section), Size, 0, &Search);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  *Found = Search.Found;
  *FoundSize = Search.FoundSize;
  return EFI_SUCCESS;
}
