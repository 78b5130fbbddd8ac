// The toolkit's file layer: how its resources (the 2D layer's font, image
// files) are read. A bare name is a file carried in the driver image; a
// name that begins "file://" is looked for on the Simple File System
// volumes, the driver's own volume first.
//
//   FILE_STREAM *S = FileStreamOpenRead("file://images\\kova.png");
//   if (S != NULL) {
//     UINTN N = FileStreamRead(S, Buffer, sizeof(Buffer));
//     FileStreamClose(S);
//   }
//
// Under the streams lie file objects: one open file on a volume, reached
// by a mapped name "fsN:\path" (N the volume's place in the volume list)
// or "LABEL:\path" (a volume whose label begins with LABEL, "_" standing
// for a blank). Everything is read-only.
#pragma once

#include "platform/Uefi.h"
#include "platform/Protocol/SimpleFileSystem.h"

// Open flags of FileStreamOpen.
constexpr UINT16 FILE_STREAM_READ = 0x1;
constexpr UINT16 FILE_STREAM_WRITE = 0x2;

// Kinds of FILE_STREAM.
constexpr UINT32 FILE_STREAM_KIND_MEMORY = 0;
constexpr UINT32 FILE_STREAM_KIND_FILE_OBJECT = 1;

// Whence of the seeks.
constexpr UINT32 FILE_SEEK_SET = 0;
constexpr UINT32 FILE_SEEK_CURRENT = 1;
constexpr UINT32 FILE_SEEK_END = 2;

// The words around a file object's body: "AFMK" before, "VZMD" after.
constexpr UINT32 FILE_OBJECT_LEADING_GUARD = 0x4B4D4641;
constexpr UINT32 FILE_OBJECT_TRAILING_GUARD = 0x444D5A56;

// One open file on a volume. Handles point at the body, which lies between
// the two guard words of its pool block.
struct FILE_OBJECT {
  EFI_HANDLE Volume;
  CHAR8 *Name;  // the mapped name, owned
  UINT64 Position;
  UINT64 Size;
  EFI_FILE_INFO *FileInfo;            // owned
  EFI_FILE_SYSTEM_INFO *VolumeInfo;   // of the volume's root, owned
  EFI_FILE_PROTOCOL *File;
};

struct FILE_STREAM {
  const UINT8 *Data;  // a memory stream's bytes; null for a file object
  UINT32 Position;    // of a memory stream
  UINT16 Mode;        // the open flags
  UINT32 Size;
  UINT32 Kind;
  FILE_OBJECT *File;  // of a file-object stream
};

// A file carried in the driver image.
struct EMBEDDED_FILE {
  const CHAR8 *Name;
  const UINT8 *Data;
  UINT32 Size;
};

// The embedded file's name the 2D layer's font host asks for.
inline constexpr CHAR8 kEmbeddedFontName[] = "DroidSans.ttf";

// A stream, or null: a bare name is matched exactly against the embedded
// files; "file://" (the scheme in any case) looks for the rest of the name
// on the own volume, then as an explicit "fsN:\" name, then on every other
// volume in list order. Flags without FILE_STREAM_READ open nothing.
FILE_STREAM *FileStreamOpen(const CHAR8 *Name, UINT16 Flags);
FILE_STREAM *FileStreamOpenRead(const CHAR8 *Name);
// Count bytes into Buffer, or 0 when nothing was read. A memory stream
// reads all of them or none; a file object returns what the volume gave.
UINTN FileStreamRead(FILE_STREAM *Stream, VOID *Buffer, UINTN Count);
// EFI_INVALID_PARAMETER for a position past the end or an unknown whence.
EFI_STATUS FileStreamSeek(FILE_STREAM *Stream, INT64 Offset, UINT32 Whence);
EFI_STATUS FileStreamClose(FILE_STREAM *Stream);

// A file object for a mapped name, or null. Mode is an EFI file open mode.
FILE_OBJECT *FileOpenMapped(const CHAR8 *MappedName, UINT64 Mode);
// The file's size; 0 for a handle that is not an open file object.
UINT64 FileObjectSize(FILE_OBJECT *Handle);
EFI_STATUS FileObjectSeek(FILE_OBJECT *Handle, INT64 Offset, UINT32 Whence);
// *Count becomes the count the volume read; EFI_END_OF_FILE when the read
// would pass the end.
EFI_STATUS FileObjectRead(FILE_OBJECT *Handle, VOID *Buffer, UINTN *Count);
// EFI_INVALID_PARAMETER for a handle that is not an open file object
// (a second close among them).
EFI_STATUS FileObjectClose(FILE_OBJECT *Handle);

// Drops and reads again the list of Simple File System volumes and each
// volume's EFI_FILE_SYSTEM_INFO.
VOID RebuildHandleMaps(VOID);
// The volume list's size and the handle at a place (null past the end).
UINTN FileVolumeCount(VOID);
EFI_HANDLE FileVolumeHandle(UINTN Index);
// Opens Path (ASCII, "" meaning "\") on Body->Volume: fills the body's
// file, volume and file information and size.
EFI_STATUS OpenFileOnVolume(FILE_OBJECT *Body, const CHAR8 *Path, UINT64 Mode);

// Registers the 2D layer's file port over these streams, so the layer's
// typefaces and image files open through them.
VOID RegisterFileStreamPort(VOID);
