// File objects on the Simple File System volumes, their mapped names and
// the volume list they are looked up in.
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PoolArray.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "toolkit/FileStream.h"

namespace {

// A file object's pool block: the leading guard is the word right before
// the body, the trailing guard the word right after it.
struct FILE_OBJECT_BLOCK {
  UINT32 Spare;
  UINT32 LeadingGuard;
  FILE_OBJECT Body;
  UINT32 TrailingGuard;
};
static_assert(OFFSET_OF(FILE_OBJECT_BLOCK, Body) == 2 * sizeof(UINT32), "the leading guard touches the body");
static_assert(OFFSET_OF(FILE_OBJECT_BLOCK, TrailingGuard) == OFFSET_OF(FILE_OBJECT_BLOCK, Body) + sizeof(FILE_OBJECT),
              "the trailing guard touches the body");

// The Simple File System volumes in LocateHandleBuffer's order; a volume
// whose information could not be read keeps a null record.
struct VOLUME_LIST {
  EFI_HANDLE *Handles;
  EFI_FILE_SYSTEM_INFO **Infos;
  UINTN Count;
};

VOLUME_LIST mVolumes;
// The bodies handed out and not closed yet: a handle is checked against
// this list before its guards are read, so a closed one is never touched.
PoolArray<FILE_OBJECT *> mOpenObjects;

FILE_OBJECT_BLOCK *BlockOf(FILE_OBJECT *Body) {
  return reinterpret_cast<FILE_OBJECT_BLOCK *>(reinterpret_cast<UINT8 *>(Body) - OFFSET_OF(FILE_OBJECT_BLOCK, Body));
}

UINTN OpenIndexOf(const FILE_OBJECT *Handle) {
  for (UINTN Index = 0; Index < mOpenObjects.Count(); Index++) {
    if (mOpenObjects[Index] == Handle) {
      return Index;
    }
  }
  return MAX_UINTN;
}

BOOLEAN IsGuarded(FILE_OBJECT *Handle) {
  if (Handle == NULL || OpenIndexOf(Handle) == MAX_UINTN) {
    return FALSE;
  }
  FILE_OBJECT_BLOCK *Block = BlockOf(Handle);
  return Block->LeadingGuard == FILE_OBJECT_LEADING_GUARD && Block->TrailingGuard == FILE_OBJECT_TRAILING_GUARD;
}

// An information record of the file in new pool memory: the size query
// first, then a buffer of that size.
EFI_STATUS ReadInfoRecord(EFI_FILE_PROTOCOL *File, const EFI_GUID *Type, VOID **Record) {
  *Record = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, Type, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  VOID *Buffer = AllocateZeroPool(Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = File->GetInfo(File, Type, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  *Record = Buffer;
  return EFI_SUCCESS;
}

VOID FreeVolumeList() {
  for (UINTN Index = 0; mVolumes.Infos != NULL && Index < mVolumes.Count; Index++) {
    FreePool(mVolumes.Infos[Index]);
  }
  FreeAndClear(&mVolumes.Infos);
  FreeAndClear(&mVolumes.Handles);
  mVolumes.Count = 0;
}

EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(EFI_HANDLE Handle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid,
                                    reinterpret_cast<VOID **>(&FileSystem)))) {
    return NULL;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return NULL;
  }
  VOID *Info = NULL;
  ReadInfoRecord(Root, &gEfiFileSystemInfoGuid, &Info);
  Root->Close(Root);
  return static_cast<EFI_FILE_SYSTEM_INFO *>(Info);
}

// The label begins with the prefix; "_" in the prefix stands for a blank.
BOOLEAN LabelBeginsWith(const EFI_FILE_SYSTEM_INFO *Info, const CHAR8 *Prefix, UINTN PrefixLength) {
  // The label is the record's tail; never read past the record.
  UINTN Room = Info->Size > SIZE_OF_EFI_FILE_SYSTEM_INFO ? (UINTN)(Info->Size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / 2 : 0;
  if (PrefixLength > Room) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < PrefixLength; Index++) {
    CHAR16 Label = Info->VolumeLabel[Index];
    CHAR16 Wanted = (CHAR16)(UINT8)Prefix[Index];
    if (Label != Wanted && !(Wanted == '_' && Label == ' ')) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsDecimalDigit(CHAR8 C) { return C >= '0' && C <= '9'; }

// The volume number of "fsN" (either case), the digits right after "fs"
// and nothing else; MAX_UINTN for any other prefix.
UINTN VolumeNumberOf(const CHAR8 *Prefix, UINTN PrefixLength) {
  if (PrefixLength < 3 || AsciiStrniCmp(Prefix, "fs", 2) != 0) {
    return MAX_UINTN;
  }
  UINTN Number = 0;
  for (UINTN Index = 2; Index < PrefixLength; Index++) {
    if (!IsDecimalDigit(Prefix[Index])) {
      return MAX_UINTN;
    }
    UINTN Digit = (UINTN)(Prefix[Index] - '0');
    if (Number > (MAX_UINTN - 1 - Digit) / 10) {
      return MAX_UINTN;
    }
    Number = Number * 10 + Digit;
  }
  return Number;
}

// The volume a mapped name's prefix names: the first label that begins
// with it, else its number; MAX_UINTN when none.
UINTN FindMappedVolume(const CHAR8 *Prefix, UINTN PrefixLength) {
  for (UINTN Index = 0; Index < mVolumes.Count; Index++) {
    if (mVolumes.Infos[Index] != NULL && LabelBeginsWith(mVolumes.Infos[Index], Prefix, PrefixLength)) {
      return Index;
    }
  }
  UINTN Number = VolumeNumberOf(Prefix, PrefixLength);
  return Number < mVolumes.Count ? Number : MAX_UINTN;
}

VOID ReleaseBody(FILE_OBJECT *Body) {
  if (Body->File != NULL) {
    Body->File->Close(Body->File);
    Body->File = NULL;
  }
  FreeAndClear(&Body->Name);
  FreeAndClear(&Body->FileInfo);
  FreeAndClear(&Body->VolumeInfo);
}

}  // namespace

VOID RebuildHandleMaps(VOID) {
  FreeVolumeList();
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles)) ||
      Handles == NULL) {
    return;
  }
  mVolumes.Infos = static_cast<EFI_FILE_SYSTEM_INFO **>(AllocateZeroPool(Count * sizeof(EFI_FILE_SYSTEM_INFO *)));
  if (mVolumes.Infos == NULL) {
    FreePool(Handles);
    return;
  }
  mVolumes.Handles = Handles;
  mVolumes.Count = Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    mVolumes.Infos[Index] = ReadVolumeInfo(Handles[Index]);
  }
}

UINTN FileVolumeCount(VOID) { return mVolumes.Count; }

EFI_HANDLE FileVolumeHandle(UINTN Index) { return Index < mVolumes.Count ? mVolumes.Handles[Index] : NULL; }

EFI_STATUS OpenFileOnVolume(FILE_OBJECT *Body, const CHAR8 *Path, UINT64 Mode) {
  // "/" stays as it is: only "\" separates names on the volume.
  UINTN Length = AsciiStrLen(Path);
  CHAR16 *Wide = static_cast<CHAR16 *>(AllocateZeroPool((Length + 2) * sizeof(CHAR16)));
  if (Wide == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Wide[Index] = (CHAR16)(UINT8)Path[Index];
  }
  if (Length == 0) {
    Wide[0] = L'\\';
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Body->Volume, &gEfiSimpleFileSystemProtocolGuid,
                                          reinterpret_cast<VOID **>(&FileSystem));
  if (!EFI_ERROR(Status)) {
    Status = FileSystem->OpenVolume(FileSystem, &Root);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReadInfoRecord(Root, &gEfiFileSystemInfoGuid, reinterpret_cast<VOID **>(&Body->VolumeInfo));
  }
  if (!EFI_ERROR(Status)) {
    Status = Root->Open(Root, &Body->File, Wide, Mode, 0);
    if (EFI_ERROR(Status)) {
      Body->File = NULL;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = ReadInfoRecord(Body->File, &gEfiFileInfoGuid, reinterpret_cast<VOID **>(&Body->FileInfo));
  }
  if (!EFI_ERROR(Status)) {
    Body->Size = Body->FileInfo->FileSize;
    Body->Position = 0;
  }
  if (Root != NULL) {
    Root->Close(Root);
  }
  if (EFI_ERROR(Status)) {
    if (Body->File != NULL) {
      Body->File->Close(Body->File);
      Body->File = NULL;
    }
    FreeAndClear(&Body->FileInfo);
    FreeAndClear(&Body->VolumeInfo);
  }
  FreePool(Wide);
  return Status;
}

FILE_OBJECT *FileOpenMapped(const CHAR8 *MappedName, UINT64 Mode) {
  RebuildHandleMaps();
  if (MappedName == NULL || MappedName[0] == '\0') {
    return NULL;
  }
  UINTN PrefixLength = 0;
  while (MappedName[PrefixLength] != '\0' && MappedName[PrefixLength] != ':') {
    PrefixLength++;
  }
  if (MappedName[PrefixLength] != ':') {
    return NULL;
  }
  UINTN Volume = FindMappedVolume(MappedName, PrefixLength);
  if (Volume == MAX_UINTN) {
    return NULL;
  }
  FILE_OBJECT Body = {};
  Body.Volume = mVolumes.Handles[Volume];
  UINTN NameSize = AsciiStrSize(MappedName);
  Body.Name = static_cast<CHAR8 *>(AllocateCopyPool(NameSize, MappedName));
  if (Body.Name == NULL) {
    return NULL;
  }
  if (EFI_ERROR(OpenFileOnVolume(&Body, MappedName + PrefixLength + 1, Mode))) {
    ReleaseBody(&Body);
    return NULL;
  }
  FILE_OBJECT_BLOCK *Block = static_cast<FILE_OBJECT_BLOCK *>(AllocateZeroPool(sizeof(FILE_OBJECT_BLOCK)));
  if (Block == NULL || EFI_ERROR(mOpenObjects.Append(&Block->Body))) {
    FreePool(Block);
    ReleaseBody(&Body);
    return NULL;
  }
  Block->LeadingGuard = FILE_OBJECT_LEADING_GUARD;
  Block->TrailingGuard = FILE_OBJECT_TRAILING_GUARD;
  CopyMem(&Block->Body, &Body, sizeof(Body));
  return &Block->Body;
}

UINT64 FileObjectSize(FILE_OBJECT *Handle) { return IsGuarded(Handle) ? Handle->Size : 0; }

EFI_STATUS FileObjectSeek(FILE_OBJECT *Handle, INT64 Offset, UINT32 Whence) {
  if (!IsGuarded(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Position = 0;
  switch (Whence) {
    case FILE_SEEK_SET:
      if (Offset < 0 || (UINT64)Offset > Handle->Size) {
        return EFI_NOT_FOUND;
      }
      Position = (UINT64)Offset;
      break;
    case FILE_SEEK_CURRENT:
      if (Offset < 0 ? (UINT64)(-(Offset + 1)) + 1 > Handle->Position
                     : (UINT64)Offset > Handle->Size - Handle->Position) {
        return EFI_NOT_FOUND;
      }
      Position = Offset < 0 ? Handle->Position - ((UINT64)(-(Offset + 1)) + 1) : Handle->Position + (UINT64)Offset;
      break;
    case FILE_SEEK_END:
      if (Offset != 0) {
        return EFI_UNSUPPORTED;
      }
      Position = Handle->Size;
      break;
    default:
      return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = Handle->File->SetPosition(Handle->File, Position);
  if (!EFI_ERROR(Status)) {
    Handle->Position = Position;
  }
  return Status;
}

EFI_STATUS FileObjectRead(FILE_OBJECT *Handle, VOID *Buffer, UINTN *Count) {
  if (!IsGuarded(Handle) || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Wanted = *Count;
  if (Wanted > Handle->Size - Handle->Position) {
    *Count = 0;
    return EFI_END_OF_FILE;
  }
  UINTN Read = Wanted;
  EFI_STATUS Status = Handle->File->Read(Handle->File, &Read, Buffer);
  if (EFI_ERROR(Status)) {
    *Count = 0;
    return Status;
  }
  // A volume that reports more than it was asked for read no more.
  if (Read > Wanted) {
    Read = Wanted;
  }
  Handle->Position += Read;
  *Count = Read;
  return Status;
}

EFI_STATUS FileObjectClose(FILE_OBJECT *Handle) {
  if (!IsGuarded(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  mOpenObjects.RemoveAt(OpenIndexOf(Handle));
  ReleaseBody(Handle);
  FILE_OBJECT_BLOCK *Block = BlockOf(Handle);
  // A stale copy of the handle must not find the guards again.
  Block->LeadingGuard = 0;
  Block->TrailingGuard = 0;
  FreePool(Block);
  return EFI_SUCCESS;
}
