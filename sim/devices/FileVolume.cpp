/*
 * Presents a simulated volume through the UEFI simple file system and file protocols. Install
 * snapshots an optional host folder and publishes the protocol; Refresh then lays the entries of
 * m_contents over that snapshot to form m_tree, which lookups and listings use. OpenVolume hands
 * out a root handle, Open derives further handles from it, and the static functions of
 * FileVolumeServices check their arguments before passing calls to FileVolume. Writes go to both
 * m_contents and m_tree, and the host folder is only read. Paths are matched by an upper-case key
 * with backslashes.
 */
#include "sim/devices/FileVolume.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/DiskIo.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// FAT keeps times; every file of a simulated volume has this one.
constexpr EFI_TIME kFileTime = {2024, 1, 15, 9, 30, 0, 0, 0, 0, 0, 0};

// The components of a "\"-separated path ("/" taken as well), empty ones
// dropped.
std::vector<std::string> Components(const std::string &Path) {
  std::vector<std::string> Out;
  std::string Part;
  for (char C : Path) {
    if (C == '\\' || C == '/') {
      if (!Part.empty()) {
        Out.push_back(Part);
      }
      Part.clear();
    } else {
      Part += C;
    }
  }
  // The last component has no separator after it, so the loop leaves it in Part.
  if (!Part.empty()) {
    Out.push_back(Part);
  }
  return Out;
}

std::string Upper(const std::string &Text) {
  std::string Out = Text;
  for (char &C : Out) {
    // The cast matters for UTF-8 bytes above 0x7F: as a negative char they would be undefined
    // input to toupper.
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return Out;
}

// Builds the map key: {"Efi", "boot"} becomes "\EFI\BOOT", and no parts at all give "\", the root.
std::string JoinKey(const std::vector<std::string> &Parts) {
  std::string Out;
  for (const std::string &Part : Parts) {
    Out += "\\" + Upper(Part);
  }
  return Out.empty() ? "\\" : Out;
}

std::string LastComponent(const std::string &Path) {
  std::vector<std::string> Parts = Components(Path);
  return Parts.empty() ? std::string() : Parts.back();
}

}  // namespace

// Spellings that differ in case or separators meet in one entry: "efi/boot" and "\EFI\Boot\" both
// give "\EFI\BOOT".
std::string VolumeContents::Key(const std::string &Path) { return JoinKey(Components(Path)); }

// Replaces whatever had the same key, a directory included. Path keeps the spelling given, since
// listings take the name from it. A mounted volume shows the file after its next Refresh.
void VolumeContents::AddFile(const std::string &Path, SimFile File) {
  Entry &E = Entries[Key(Path)];
  E.Path = Path;
  E.Directory = false;
  E.File = std::move(File);
}

void VolumeContents::AddDirectory(const std::string &Path) {
  Entry &E = Entries[Key(Path)];
  E.Path = Path;
  E.Directory = true;
  // The entry may have held a file before; its bytes must not stay behind in a directory.
  E.File = {};
}

// Gives null for a directory as well as for an unknown path. The result points into Entries, so it
// must not be used after that entry is erased.
const SimFile *VolumeContents::FindFile(const std::string &Path) const {
  auto It = Entries.find(Key(Path));
  return It == Entries.end() || It->second.Directory ? nullptr : &It->second.File;
}

// One open file or directory: the file protocol handed to the firmware.
struct FileVolume::OpenFile {
  BoundProtocol<EFI_FILE_PROTOCOL, OpenFile> Protocol;
  FileVolume *Volume = nullptr;
  // A key rather than a pointer to the entry, because Refresh rebuilds m_tree while files are
  // open.
  std::string Key;
  bool Directory = false;
  bool Closed = false;
  // Set by Open from the mode asked for; it belongs to this handle, not to the file.
  bool Writable = false;
  UINT64 Position = 0;  // byte offset, or the next entry of a directory
};

struct FileVolumeServices {
  using OpenFile = FileVolume::OpenFile;

  // Resolves a protocol pointer to its open file. A closed handle is reported as a fault and
  // becomes null, which the callers below answer with EFI_INVALID_PARAMETER.
  static OpenFile *From(EFI_FILE_PROTOCOL *This, const char *Service) {
    OpenFile *File = BoundProtocol<EFI_FILE_PROTOCOL, OpenFile>::From(This, Service);
    if (File != nullptr && File->Closed) {
      CurrentMachine().Trace().Fault("%s: the file was closed already", Service);
      return nullptr;
    }
    return File;
  }

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
    FileVolume *Volume = BoundProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, FileVolume>::From(This, "OpenVolume");
    if (Volume == nullptr || Root == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return Volume->OpenVolume(Root);
  }
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                UINT64 OpenMode, UINT64) {
    OpenFile *File = From(This, "File.Open");
    if (File == nullptr || NewHandle == nullptr || FileName == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Volume->m_removed) {
      *NewHandle = nullptr;
      return EFI_NO_MEDIA;
    }
    return File->Volume->Open(*File, NewHandle, FileName, OpenMode);
  }
  // Works after the volume was removed too, so callers can still give back their handles.
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    OpenFile *File = From(This, "File.Close");
    return File == nullptr ? EFI_INVALID_PARAMETER : File->Volume->Close(*File);
  }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    OpenFile *File = From(This, "File.Delete");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Delete closes the handle even when the file stays.
    File->Volume->Close(*File);
    // Close only marks the handle, so File and its key are still usable here. The result is a UEFI
    // warning, which EFI_ERROR does not treat as a failure.
    if (!File->Writable || File->Directory || File->Volume->m_removed) {
      return EFI_WARN_DELETE_FAILURE;
    }
    File->Volume->m_contents.Entries.erase(File->Key);
    File->Volume->m_tree.erase(File->Key);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    OpenFile *File = From(This, "File.Read");
    // A null buffer is accepted with a size of 0, which is how a caller can ask for the size of
    // the next directory entry.
    if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Volume->m_removed) {
      return EFI_NO_MEDIA;
    }
    return File->Volume->Read(*File, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
    OpenFile *File = From(This, "File.Write");
    if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Directory || !File->Writable) {
      *BufferSize = 0;
      return File->Directory ? EFI_UNSUPPORTED : EFI_ACCESS_DENIED;
    }
    if (File->Volume->m_removed) {
      return EFI_NO_MEDIA;
    }
    // WriteAt takes the whole buffer, so *BufferSize already holds the count written.
    File->Volume->WriteAt(*File, static_cast<const uint8_t *>(Buffer), *BufferSize);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    OpenFile *File = From(This, "File.GetPosition");
    if (File == nullptr || Position == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Directory) {
      return EFI_UNSUPPORTED;
    }
    *Position = File->Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    OpenFile *File = From(This, "File.SetPosition");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Directory) {
      // Only a restart of the listing.
      if (Position != 0) {
        return EFI_UNSUPPORTED;
      }
      File->Position = 0;
      return EFI_SUCCESS;
    }
    const VolumeContents::Entry *E = File->Volume->Lookup(File->Key);
    UINT64 Size = E == nullptr ? 0 : E->File.Bytes.size();
    // All ones means the end of the file. A position past the end is accepted: a later write fills
    // the gap with zeros, while a read there fails.
    File->Position = Position == ~0ULL ? Size : Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
    OpenFile *File = From(This, "File.GetInfo");
    if (File == nullptr || Type == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Volume->m_removed) {
      return EFI_NO_MEDIA;
    }
    return File->Volume->GetInfo(*File, Type, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN Size, const VOID *Buffer) {
    OpenFile *File = From(This, "File.SetInfo");
    if (File == nullptr || Type == nullptr || Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!File->Writable) {
      return EFI_WRITE_PROTECTED;
    }
    // The buffer must cover at least the fixed structure before FileSize is read from it.
    if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0 || Size < sizeof(EFI_FILE_INFO) || File->Directory) {
      return EFI_UNSUPPORTED;
    }
    // Only the size is taken: a smaller one truncates, a larger one fills
    // with zeros.
    File->Volume->Resize(*File, static_cast<const EFI_FILE_INFO *>(Buffer)->FileSize);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    OpenFile *File = From(This, "File.Flush");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Nothing is left to flush, since writes take effect at once; the result depends only on the
    // kind of handle.
    return File->Directory || File->Writable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
};

FileVolume::FileVolume(Machine &M, VolumeContents &Contents, EFI_HANDLE Device)
    : m_machine(M), m_contents(Contents), m_handle(Device) {
  // Owner leads from the interface pointer a caller passes in back to this volume.
  m_fileSystem.Owner = this;
  m_fileSystem.Interface.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  m_fileSystem.Interface.OpenVolume = FileVolumeServices::OpenVolume;
}

// The machine drops every handle at power-off, right after its devices.
FileVolume::~FileVolume() = default;

// Closed files stay in m_openFiles, so its size would count them as well.
size_t FileVolume::OpenFileCount() const {
  return static_cast<size_t>(std::count_if(m_openFiles.begin(), m_openFiles.end(),
                                           [](const std::unique_ptr<OpenFile> &F) { return !F->Closed; }));
}

// Puts an entry into m_tree together with its parents: "\EFI\Boot\a.efi" also yields "\EFI" and
// "\EFI\Boot". A root path has no components and adds nothing; Refresh supplies the root.
void FileVolume::AddToTree(const VolumeContents::Entry &Entry) {
  std::vector<std::string> Parts = Components(Entry.Path);
  // Directories named by the path exist even when not added themselves.
  std::string Path;
  for (size_t K = 0; K + 1 < Parts.size(); K++) {
    Path += "\\" + Parts[K];
    VolumeContents::Entry &Parent = m_tree[VolumeContents::Key(Path)];
    // An empty Path shows that the lookup has just created this entry. A parent already there
    // keeps its spelling and data.
    if (Parent.Path.empty()) {
      Parent.Path = Path;
      Parent.Directory = true;
    }
  }
  if (!Parts.empty()) {
    VolumeContents::Entry &Own = m_tree[JoinKey(Parts)];
    // Replaces an earlier entry with the same key, which lets files added in memory win over those
    // of the host folder.
    Own = Entry;
  }
}

// Copies the folder tree into m_tree, file contents included, so later changes on the host do not
// show until the folder is read again.
void FileVolume::ReadHostFolder(const std::string &Folder) {
  namespace fs = std::filesystem;
  std::error_code Error;
  fs::recursive_directory_iterator It(Folder, Error);
  if (Error) {
    m_machine.Trace().Fault("volume %s: cannot read host folder %s", m_contents.Label.c_str(), Folder.c_str());
    return;
  }
  // increment with an error code is used because ++ would throw on an unreadable directory.
  for (; It != fs::recursive_directory_iterator(); It.increment(Error)) {
    if (Error) {
      break;
    }
    // A host file EFI/Boot/a.efi below Folder becomes "\EFI\Boot\a.efi".
    std::string Relative = "\\" + fs::relative(It->path(), Folder, Error).string();
    std::replace(Relative.begin(), Relative.end(), '/', '\\');
    VolumeContents::Entry E;
    E.Path = Relative;
    if (It->is_directory(Error)) {
      E.Directory = true;
    } else if (It->is_regular_file(Error)) {
      std::ifstream In(It->path(), std::ios::binary);
      E.File.Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    } else {
      // Sockets, devices and the like have no counterpart on the volume.
      continue;
    }
    AddToTree(E);
  }
}

EFI_STATUS FileVolume::Install() {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  m_tree.clear();
  if (!m_contents.HostFolder.empty()) {
    ReadHostFolder(m_contents.HostFolder);
  }
  // Kept apart so that Refresh can start again from the folder's files without reading the host a
  // second time.
  m_hostTree = m_tree;
  Refresh();
  PlatformScope Scope;
  ProtocolDatabase &Protocols = m_machine.Protocols();
  if (!Protocols.IsHandle(m_handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // The file system reads the medium through its Disk I/O, held by driver.
  if (Protocols.Find(m_handle, gEfiDiskIoProtocolGuid) != nullptr) {
    VOID *DiskIo = nullptr;
    EFI_STATUS Status = Protocols.OpenProtocol(m_handle, &gEfiDiskIoProtocolGuid, &DiskIo,
                                               m_machine.Images().PlatformDriver(kDriverName), m_handle,
                                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    // Returning here leaves the file system unpublished and m_installed false.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = Protocols.InstallProtocolInterface(&m_handle, &gEfiSimpleFileSystemProtocolGuid,
                                                         EFI_NATIVE_INTERFACE, &m_fileSystem.Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  m_installed = true;
  // The callback captures this and Uninstall does not take it back, so Check tests m_installed
  // itself.
  m_machine.Images().AddFileCheck(
      [this](EFI_HANDLE Device, const std::u16string &FileName, ImageManager::ResolvedFile &File) {
        Check(Device, FileName, File);
      });
  return EFI_SUCCESS;
}

EFI_STATUS FileVolume::Uninstall() {
  if (!m_installed) {
    return EFI_NOT_STARTED;
  }
  PlatformScope Scope;
  ProtocolDatabase &Protocols = m_machine.Protocols();
  // This step comes first because it can fail; the Disk I/O then stays open and the volume stays
  // installed.
  EFI_STATUS Status =
      Protocols.UninstallProtocolInterface(m_handle, &gEfiSimpleFileSystemProtocolGuid, &m_fileSystem.Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Protocols.Find(m_handle, gEfiDiskIoProtocolGuid) != nullptr) {
    Protocols.CloseProtocol(m_handle, &gEfiDiskIoProtocolGuid, m_machine.Images().PlatformDriver(kDriverName),
                            m_handle);
  }
  m_installed = false;
  // Handles still open now get EFI_NO_MEDIA from Open, Read, Write and GetInfo.
  m_removed = true;
  return EFI_SUCCESS;
}

// Loads an image by device path: the path of this volume's handle is extended by a node for the
// file. No source buffer is passed, so the image service has to find the file through that path.
EFI_STATUS FileVolume::LoadImage(const std::string &Path, EFI_HANDLE *ImageHandle) {
  PlatformScope Scope;
  ProtocolDatabase &Protocols = m_machine.Protocols();
  const auto *Node = static_cast<const UINT8 *>(Protocols.Find(m_handle, gEfiDevicePathProtocolGuid));
  if (Node == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The volume's path up to its end node.
  std::vector<UINT8> VolumePath;
  for (;;) {
    // The node length is little-endian in bytes 2 and 3 and includes the 4-byte header: 0x1C, 0x00
    // means 28 bytes.
    size_t Length = Node[2] | (Node[3] << 8);
    VolumePath.insert(VolumePath.end(), Node, Node + Length);
    // A length below the header's 4 bytes also ends the walk; a length of 0 would keep it on the
    // same node for good.
    if (Node[0] == END_DEVICE_PATH_TYPE || Length < 4) {
      break;
    }
    Node += Length;
  }
  std::vector<UINT8> Full = DevicePathBuilder().Nodes(VolumePath).FilePath(FromUtf8(Path)).Build();
  return m_machine.Images().LoadImage(FALSE, m_machine.Images().CoreImage(),
                                      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), nullptr, 0,
                                      ImageHandle);
}

// Rebuilds m_tree from the host snapshot and the entries in memory. Pointers obtained from Lookup
// or Children must not be kept across this call.
void FileVolume::Refresh() {
  m_tree = m_hostTree;
  // The root has to exist even on an empty volume, because Open looks up the parent of each
  // component.
  m_tree["\\"] = {"\\", true, {}};
  // Files added in memory win over the folder's of the same name.
  for (const auto &Entry : m_contents.Entries) {
    AddToTree(Entry.second);
  }
}

const VolumeContents::Entry *FileVolume::Lookup(const std::string &Key) const {
  auto It = m_tree.find(Key);
  return It == m_tree.end() ? nullptr : &It->second;
}

// Lists the direct children in key order. The map is sorted, so the keys below a directory lie
// together: for "\EFI" the prefix is "\EFI\", which takes "\EFI\BOOT", skips "\EFI\BOOT\A.EFI" for
// its further backslash and leaves out "\EFIX".
std::vector<const VolumeContents::Entry *> FileVolume::Children(const std::string &DirectoryKey) const {
  std::string Prefix = DirectoryKey == "\\" ? "\\" : DirectoryKey + "\\";
  std::vector<const VolumeContents::Entry *> Out;
  for (auto It = m_tree.lower_bound(Prefix); It != m_tree.end() && It->first.compare(0, Prefix.size(), Prefix) == 0;
       ++It) {
    // The size test drops the root itself, whose key equals its own prefix.
    if (It->first.size() > Prefix.size() && It->first.find('\\', Prefix.size()) == std::string::npos) {
      Out.push_back(&It->second);
    }
  }
  return Out;
}

// Creates a handle that is not writable; Open grants writing afterwards. The entry must already be
// in m_tree, because the directory flag is taken from there.
FileVolume::OpenFile *FileVolume::NewOpenFile(const std::string &Key) {
  const VolumeContents::Entry *E = Lookup(Key);
  auto File = std::make_unique<OpenFile>();
  File->Protocol.Owner = File.get();
  File->Volume = this;
  File->Key = Key;
  File->Directory = E != nullptr && E->Directory;
  EFI_FILE_PROTOCOL &P = File->Protocol.Interface;
  P.Revision = EFI_FILE_PROTOCOL_REVISION;
  P.Open = FileVolumeServices::Open;
  P.Close = FileVolumeServices::Close;
  P.Delete = FileVolumeServices::Delete;
  P.Read = FileVolumeServices::Read;
  P.Write = FileVolumeServices::Write;
  P.GetPosition = FileVolumeServices::GetPosition;
  P.SetPosition = FileVolumeServices::SetPosition;
  P.GetInfo = FileVolumeServices::GetInfo;
  P.SetInfo = FileVolumeServices::SetInfo;
  P.Flush = FileVolumeServices::Flush;
  // The vector holds pointers, so the interface address given to the caller stays valid when the
  // vector grows.
  m_openFiles.push_back(std::move(File));
  return m_openFiles.back().get();
}

EFI_STATUS FileVolume::OpenVolume(EFI_FILE_PROTOCOL **Root) {
  // What was added in memory since shows from the next opening on.
  Refresh();
  *Root = &NewOpenFile("\\")->Protocol.Interface;
  return EFI_SUCCESS;
}

// Resolves the name one component at a time, then opens or creates the file. From "\EFI\BOOT", the
// name "..\Tools\x.efi" leads to the key "\EFI\TOOLS\X.EFI", while a leading backslash starts at
// the root.
EFI_STATUS FileVolume::Open(OpenFile &From, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                            UINT64 OpenMode) {
  *NewHandle = nullptr;
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Name = ToUtf8(FileName);
  // The order in which firmware searches the volumes shows in the trace.
  m_machine.Trace().Addf("file", "open %s %s", m_contents.Label.c_str(), Name.c_str());
  std::vector<std::string> Parts;
  if (Name.empty() || Name[0] != '\\') {
    // A relative name needs a directory to start from; a file handle can open only names that
    // begin at the root.
    if (!From.Directory) {
      return EFI_NOT_FOUND;
    }
    Parts = Components(From.Key);
  }
  for (const std::string &Part : Components(Name)) {
    if (Part == ".") {
      continue;
    }
    if (Part == "..") {
      // There is nothing above the root, so going up from it fails instead of staying there.
      if (Parts.empty()) {
        return EFI_NOT_FOUND;
      }
      Parts.pop_back();
      continue;
    }
    // Tests what has been resolved so far, so a path through a file or a missing directory fails.
    // The last component itself is looked up after the loop.
    const VolumeContents::Entry *Parent = Lookup(JoinKey(Parts));
    if (Parent == nullptr || !Parent->Directory) {
      return EFI_NOT_FOUND;
    }
    Parts.push_back(Part);
  }
  std::string Key = JoinKey(Parts);
  bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  // Comes before the lookup: on a read-only volume, opening a missing file for writing gives
  // EFI_WRITE_PROTECTED, not EFI_NOT_FOUND.
  if (Write && !m_contents.Writable) {
    return EFI_WRITE_PROTECTED;
  }
  if (Lookup(Key) == nullptr) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0 || Parts.empty()) {
      return EFI_NOT_FOUND;
    }
    // A new empty file, under the name as given.
    VolumeContents::Entry E;
    for (const std::string &Part : Parts) {
      E.Path += "\\" + Part;
    }
    // The copy in m_contents makes the file survive the next Refresh; the one in m_tree lets
    // NewOpenFile and other handles find it now.
    m_contents.Entries[Key] = E;
    AddToTree(E);
  }
  OpenFile *File = NewOpenFile(Key);
  File->Writable = Write;
  *NewHandle = &File->Protocol.Interface;
  return EFI_SUCCESS;
}

// Returns the entry in m_contents that a change must be made to. A host file is first copied there
// whole, so that a partial write keeps its other bytes.
VolumeContents::Entry &FileVolume::Written(OpenFile &File) {
  VolumeContents::Entry &Own = m_contents.Entries[File.Key];
  if (Own.Path.empty()) {
    // A file of the host folder becomes the contents' own.
    Own = m_tree[File.Key];
  }
  // Each key is recorded once, in the order of the first write.
  if (std::find(m_contents.Written.begin(), m_contents.Written.end(), File.Key) == m_contents.Written.end()) {
    m_contents.Written.push_back(File.Key);
  }
  return Own;
}

void FileVolume::WriteAt(OpenFile &File, const uint8_t *Bytes, UINTN Length) {
  VolumeContents::Entry &Own = Written(File);
  std::vector<uint8_t> &Data = Own.File.Bytes;
  // Writing at position 10 of a 4-byte file first sets bytes 4 to 9 to zero.
  if (File.Position > Data.size()) {
    Data.resize(static_cast<size_t>(File.Position), 0);
  }
  size_t At = static_cast<size_t>(File.Position);
  // Grows the file only as far as needed: 20 bytes at position 90 of a 100-byte file make it 110
  // long, while a write inside the file keeps its length.
  if (At + Length > Data.size()) {
    Data.resize(At + Length);
  }
  // With a length of 0 the caller's buffer may be null, which memcpy does not allow.
  if (Length != 0) {
    std::memcpy(Data.data() + At, Bytes, Length);
  }
  File.Position += Length;
  // Reads use m_tree, so without this copy the new bytes would show only after a Refresh.
  m_tree[File.Key] = Own;
}

// Leaves the positions of open handles alone; one that ends up past a shortened end gets an error
// from its next read.
void FileVolume::Resize(OpenFile &File, UINT64 Size) {
  VolumeContents::Entry &Own = Written(File);
  Own.File.Bytes.resize(static_cast<size_t>(Size), 0);
  m_tree[File.Key] = Own;
}

EFI_STATUS FileVolume::Close(OpenFile &File) {
  // The object stays in m_openFiles, which lets a later use of the handle be recognised and
  // reported instead of touching freed memory.
  File.Closed = true;
  return EFI_SUCCESS;
}

// Reads bytes from a file, or one entry per call from a directory, where Position is an index into
// Children.
EFI_STATUS FileVolume::Read(OpenFile &File, UINTN *BufferSize, VOID *Buffer) {
  if (File.Directory) {
    std::vector<const VolumeContents::Entry *> Entries = Children(File.Key);
    // A size of 0 with success tells the caller that the listing has ended.
    if (File.Position >= Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = FileInfo(VolumeContents::Key(Entries[File.Position]->Path), BufferSize, Buffer);
    // When the buffer is too small the position stays, so the caller can repeat the call with the
    // size returned and get the same entry.
    if (!EFI_ERROR(Status)) {
      File.Position++;
    }
    return Status;
  }
  const VolumeContents::Entry *E = Lookup(File.Key);
  // The file may have been deleted through another handle since this one was opened.
  if (E == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  const std::vector<uint8_t> &Bytes = E->File.Bytes;
  // Exactly at the end is no error: the read succeeds with 0 bytes.
  if (File.Position > Bytes.size()) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Count = std::min<UINTN>(*BufferSize, Bytes.size() - File.Position);
  // A limit other than 0 forces short reads, so callers must loop: with 4096, a 10000-byte file
  // arrives as 4096, 4096 and 1808 bytes.
  if (m_contents.MaxReadSize != 0) {
    Count = std::min<UINTN>(Count, m_contents.MaxReadSize);
  }
  if (Count != 0) {
    std::memcpy(Buffer, Bytes.data() + File.Position, Count);
  }
  File.Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS FileVolume::GetInfo(OpenFile &File, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  // Volume information is the same through whichever handle it is asked for.
  if (SameGuid(*Type, gEfiFileSystemInfoGuid)) {
    return FileSystemInfo(BufferSize, Buffer);
  }
  if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  return FileInfo(File.Key, BufferSize, Buffer);
}

UINT64 FileVolume::UsedSpace() const {
  UINT64 Used = 0;
  for (const auto &Entry : m_tree) {
    // Rounds up to whole clusters: with clusters of 4096 bytes, 5000 bytes take 8192. Directories
    // and empty files hold no bytes and add nothing.
    Used += (Entry.second.File.Bytes.size() + kClusterSize - 1) / kClusterSize * kClusterSize;
  }
  return Used;
}

EFI_STATUS FileVolume::FileSystemInfo(UINTN *BufferSize, VOID *Buffer) const {
  std::u16string Label = FromUtf8(m_contents.Label);
  // The label follows the fixed part with its terminator: three characters add (3 + 1) * 2 = 8
  // bytes.
  UINTN Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(CHAR16);
  // Callers can pass a size of 0 first to learn how much to allocate.
  if (*BufferSize < Size || Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_SYSTEM_INFO Info = {};
  Info.Size = Size;
  Info.ReadOnly = TRUE;
  Info.VolumeSize = m_contents.VolumeSize;
  UINT64 Used = UsedSpace();
  // The contents may exceed the stated volume size; the unsigned subtraction would then wrap to a
  // huge value.
  Info.FreeSpace = Used < Info.VolumeSize ? Info.VolumeSize - Used : 0;
  Info.BlockSize = kClusterSize;
  auto *Out = static_cast<uint8_t *>(Buffer);
  std::memcpy(Out, &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  std::memcpy(Out + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str(), (Label.size() + 1) * sizeof(CHAR16));
  *BufferSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS FileVolume::FileInfo(const std::string &Key, UINTN *BufferSize, VOID *Buffer) const {
  const VolumeContents::Entry *E = Lookup(Key);
  if (E == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The root reports an empty name. Other names come from Path, since the key has lost its
  // original case.
  std::u16string Name = Key == "\\" ? std::u16string() : FromUtf8(LastComponent(E->Path));
  UINTN Size = OFFSET_OF(EFI_FILE_INFO, FileName) + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Size || Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info = {};
  Info.Size = Size;
  Info.FileSize = E->Directory ? 0 : E->File.Bytes.size();
  Info.PhysicalSize = (Info.FileSize + kClusterSize - 1) / kClusterSize * kClusterSize;
  Info.CreateTime = kFileTime;
  Info.LastAccessTime = kFileTime;
  Info.ModificationTime = kFileTime;
  Info.Attribute = E->Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  auto *Out = static_cast<uint8_t *>(Buffer);
  // Copies only up to FileName, where the name itself is placed next, so the size of the whole
  // structure is not needed.
  std::memcpy(Out, &Info, OFFSET_OF(EFI_FILE_INFO, FileName));
  std::memcpy(Out + OFFSET_OF(EFI_FILE_INFO, FileName), Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Size;
  return EFI_SUCCESS;
}

// Fills in what the image loader is told about a file on this volume. Requests for other devices,
// or after Uninstall, leave File untouched.
void FileVolume::Check(EFI_HANDLE Device, const std::u16string &FileName, ImageManager::ResolvedFile &File) const {
  if (Device != m_handle || !m_installed) {
    return;
  }
  std::string Name = ToUtf8(FileName);
  const VolumeContents::Entry *E = Lookup(VolumeContents::Key(Name));
  // An unknown file keeps the Unsigned value it came with but still gets a description.
  if (E != nullptr && !E->Directory) {
    File.Unsigned = E->File.Unsigned;
  }
  File.Description = m_contents.Label + ":" + Name;
}

}  // namespace sim
