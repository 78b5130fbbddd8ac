// File streams: memory streams over the files carried in the driver image
// and streams over file objects found through the "file://" search; the
// 2D layer's file port over them.
#include "toolkit/FileStream.h"

#include "gfx/Stream.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/LoadedImage.h"
#include "resources/EmbeddedFont.h"

namespace {

constexpr CHAR8 kFileScheme[] = "file://";
constexpr UINTN kFileSchemeLength = sizeof(kFileScheme) - 1;
// "fs", a volume number of up to 20 digits, ":\" and the terminator.
constexpr UINTN kMappedPrefixRoom = 2 + 20 + 2 + 1;

// One row: the font the 2D layer's font host asks for. Its size is known
// only once the image is loaded, so the row is completed on first use.
EMBEDDED_FILE mEmbeddedFiles[] = {{kEmbeddedFontName, NULL, 0}};

const EMBEDDED_FILE *FindEmbeddedFile(const CHAR8 *Name) {
  if (mEmbeddedFiles[0].Data == NULL) {
    mEmbeddedFiles[0].Data = gEmbeddedFont;
    mEmbeddedFiles[0].Size = (UINT32)gEmbeddedFontSize;
  }
  for (const EMBEDDED_FILE &Row : mEmbeddedFiles) {
    if (AsciiStrCmp(Row.Name, Name) == 0) {
      return &Row;
    }
  }
  return NULL;
}

// "file" in any case, then "://" exactly.
BOOLEAN HasFileScheme(const CHAR8 *Name) {
  return AsciiStrniCmp(Name, kFileScheme, 4) == 0 && AsciiStrnCmp(Name + 4, kFileScheme + 4, 3) == 0;
}

BOOLEAN IsDecimalDigit(CHAR8 C) { return C >= '0' && C <= '9'; }

// "fsN:\" (either case, at least one digit) followed by at least one more
// character names its volume itself.
BOOLEAN IsExplicitVolumeName(const CHAR8 *Path) {
  if (AsciiStrniCmp(Path, "fs", 2) != 0 || !IsDecimalDigit(Path[2])) {
    return FALSE;
  }
  UINTN Index = 3;
  while (IsDecimalDigit(Path[Index])) {
    Index++;
  }
  return Path[Index] == ':' && Path[Index + 1] == '\\' && Path[Index + 2] != '\0';
}

// Writes "fsN:\" and the path into Mapped (room for the path and
// kMappedPrefixRoom).
VOID WriteMappedName(CHAR8 *Mapped, UINTN Volume, const CHAR8 *Path, UINTN PathLength) {
  CHAR8 Digits[20];
  UINTN DigitCount = 0;
  do {
    Digits[DigitCount++] = (CHAR8)('0' + Volume % 10);
    Volume /= 10;
  } while (Volume != 0);
  UINTN At = 0;
  Mapped[At++] = 'f';
  Mapped[At++] = 's';
  while (DigitCount != 0) {
    Mapped[At++] = Digits[--DigitCount];
  }
  Mapped[At++] = ':';
  Mapped[At++] = '\\';
  CopyMem(Mapped + At, Path, PathLength);
  Mapped[At + PathLength] = '\0';
}

// The Simple File System handle the driver was loaded from, or null.
EFI_HANDLE OwnVolume() {
  if (gImageHandle == NULL) {
    return NULL;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded))) ||
      Loaded == NULL) {
    return NULL;
  }
  return Loaded->DeviceHandle;
}

FILE_OBJECT *SearchVolumes(const CHAR8 *Path, UINT64 Mode) {
  UINTN PathLength = AsciiStrLen(Path);
  CHAR8 *Mapped = static_cast<CHAR8 *>(AllocateZeroPool(PathLength + kMappedPrefixRoom));
  if (Mapped == NULL) {
    return NULL;
  }
  FILE_OBJECT *Object = NULL;
  EFI_HANDLE Own = NULL;
  RebuildHandleMaps();
  if (gImageHandle != NULL) {
    EFI_HANDLE Device = OwnVolume();
    for (UINTN Index = 0; Device != NULL && Index < FileVolumeCount(); Index++) {
      if (FileVolumeHandle(Index) == Device) {
        Own = Device;
        WriteMappedName(Mapped, Index, Path, PathLength);
        Object = FileOpenMapped(Mapped, Mode);
        break;
      }
    }
  }
  if (Object == NULL && IsExplicitVolumeName(Path)) {
    Object = FileOpenMapped(Path, Mode);
  }
  // Every mapped open has read the volume list again, so a drive that
  // came or went during the search is seen.
  for (UINTN Index = 0; Object == NULL && Index < FileVolumeCount(); Index++) {
    if (Own != NULL && FileVolumeHandle(Index) == Own) {
      continue;
    }
    WriteMappedName(Mapped, Index, Path, PathLength);
    Object = FileOpenMapped(Mapped, Mode);
  }
  FreePool(Mapped);
  return Object;
}

FILE_STREAM *NewStream(UINT16 Flags) {
  FILE_STREAM *Stream = static_cast<FILE_STREAM *>(AllocateZeroPool(sizeof(FILE_STREAM)));
  if (Stream != NULL) {
    Stream->Mode = Flags;
  }
  return Stream;
}

}  // namespace

FILE_STREAM *FileStreamOpen(const CHAR8 *Name, UINT16 Flags) {
  // Nothing writes through the layer; a mode that does not read gets no
  // stream rather than one that fails later.
  if (Name == NULL || (Flags & FILE_STREAM_READ) == 0) {
    return NULL;
  }
  if (!HasFileScheme(Name)) {
    const EMBEDDED_FILE *Row = FindEmbeddedFile(Name);
    if (Row == NULL) {
      return NULL;
    }
    FILE_STREAM *Stream = NewStream(Flags);
    if (Stream != NULL) {
      Stream->Data = Row->Data;
      Stream->Size = Row->Size;
      Stream->Kind = FILE_STREAM_KIND_MEMORY;
    }
    return Stream;
  }
  UINT64 Mode = EFI_FILE_MODE_READ;
  if ((Flags & FILE_STREAM_WRITE) != 0) {
    Mode |= EFI_FILE_MODE_WRITE;
  }
  FILE_OBJECT *Object = SearchVolumes(Name + kFileSchemeLength, Mode);
  if (Object == NULL) {
    return NULL;
  }
  FILE_STREAM *Stream = NewStream(Flags);
  if (Stream == NULL) {
    FileObjectClose(Object);
    return NULL;
  }
  UINT64 Size = FileObjectSize(Object);
  Stream->Size = Size > MAX_UINT32 ? MAX_UINT32 : (UINT32)Size;
  Stream->Kind = FILE_STREAM_KIND_FILE_OBJECT;
  Stream->File = Object;
  return Stream;
}

FILE_STREAM *FileStreamOpenRead(const CHAR8 *Name) { return FileStreamOpen(Name, FILE_STREAM_READ); }

UINTN FileStreamRead(FILE_STREAM *Stream, VOID *Buffer, UINTN Count) {
  if (Stream == NULL || Buffer == NULL || Count == 0) {
    return 0;
  }
  if (Stream->Kind == FILE_STREAM_KIND_MEMORY) {
    // All or nothing; the test cannot wrap, whatever the count.
    if (Count > (UINTN)(Stream->Size - Stream->Position)) {
      return 0;
    }
    CopyMem(Buffer, Stream->Data + Stream->Position, Count);
    Stream->Position += (UINT32)Count;
    return Count;
  }
  UINTN Read = Count;
  if (EFI_ERROR(FileObjectRead(Stream->File, Buffer, &Read))) {
    return 0;
  }
  return Read;
}

EFI_STATUS FileStreamSeek(FILE_STREAM *Stream, INT64 Offset, UINT32 Whence) {
  if (Stream == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Stream->Kind != FILE_STREAM_KIND_MEMORY) {
    return Whence <= FILE_SEEK_END ? FileObjectSeek(Stream->File, Offset, Whence) : EFI_INVALID_PARAMETER;
  }
  INT64 Position = 0;
  switch (Whence) {
    case FILE_SEEK_SET:
      Position = Offset;
      break;
    case FILE_SEEK_CURRENT:
      // Offsets this large pass the end in any case.
      if (Offset > (INT64)MAX_UINT32 || Offset < -(INT64)MAX_UINT32) {
        return EFI_INVALID_PARAMETER;
      }
      Position = (INT64)Stream->Position + Offset;
      break;
    case FILE_SEEK_END:
      Position = Stream->Size;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Position < 0 || Position > (INT64)Stream->Size) {
    return EFI_INVALID_PARAMETER;
  }
  Stream->Position = (UINT32)Position;
  return EFI_SUCCESS;
}

EFI_STATUS FileStreamClose(FILE_STREAM *Stream) {
  if (Stream == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Stream->Kind == FILE_STREAM_KIND_FILE_OBJECT) {
    FileObjectClose(Stream->File);
  }
  FreePool(Stream);
  return EFI_SUCCESS;
}

//
// The 2D layer's file port.
//

namespace {

VOID *PortOpen(const CHAR8 *Path) { return FileStreamOpenRead(Path); }

UINTN PortRead(VOID *File, VOID *Buffer, UINTN Count) {
  return FileStreamRead(static_cast<FILE_STREAM *>(File), Buffer, Count);
}

UINTN PortSize(VOID *File) { return static_cast<FILE_STREAM *>(File)->Size; }

BOOLEAN PortSkip(VOID *File, UINTN Count) {
  if (Count > (UINTN)MAX_INTN) {
    return FALSE;
  }
  return !EFI_ERROR(FileStreamSeek(static_cast<FILE_STREAM *>(File), (INT64)Count, FILE_SEEK_CURRENT));
}

BOOLEAN PortRewind(VOID *File) {
  FILE_STREAM *Stream = static_cast<FILE_STREAM *>(File);
  if (Stream->Kind == FILE_STREAM_KIND_FILE_OBJECT) {
    return !EFI_ERROR(FileObjectSeek(Stream->File, 0, FILE_SEEK_SET));
  }
  return !EFI_ERROR(FileStreamSeek(Stream, 0, FILE_SEEK_SET));
}

VOID PortClose(VOID *File) { FileStreamClose(static_cast<FILE_STREAM *>(File)); }

const gfx::FilePort kFileStreamPort = {PortOpen, PortRead, PortSize, PortSkip, PortRewind, PortClose};

}  // namespace

VOID RegisterFileStreamPort(VOID) { gfx::RegisterFilePort(&kFileStreamPort); }
