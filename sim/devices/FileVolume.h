// A file-system volume of a simulated disk or USB drive: the Simple File
// System protocol and the file protocol over a tree of files, installed
// on the handle of the partition (or the whole disk) the volume lives on.
// The file system opens that handle's Disk I/O by driver, as a FAT driver
// does, so OpenProtocolInformation of the Disk I/O names the volume.
//
// Names are case-insensitive, as on FAT; paths use "\" (a leading one
// starts at the root, "." and ".." work). Directories are those named in
// file paths, plus empty ones added explicitly; reading a directory
// yields one EFI_FILE_INFO per entry. A volume is read-only (opens for
// writing answer EFI_WRITE_PROTECTED) unless its contents are writable:
// then Open with CREATE makes a file and keeps an existing one's length,
// as UEFI does; Write, SetPosition, Flush, SetInfo (the file size) and
// Delete work on files, and the contents keep what was written.
//
// The contents belong to the board and outlive a boot; the volume is
// built again at every power-on, when the files of the contents' host
// folder (if any) are read. LoadImage finds the volume's files through
// the protocol; the volume describes them ("Label:\PATH") and marks the
// unsigned ones for Secure Boot.
//
// Every File.Open is traced under "file" as "open LABEL NAME".
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Protocol/SimpleFileSystem.h"
#include "sim/BoundProtocol.h"
#include "sim/services/ImageManager.h"
#include "sim/Machine.h"

namespace sim {

struct SimFile {
  std::vector<uint8_t> Bytes;
  bool Unsigned = false;  // Secure Boot refuses to start it
};

struct VolumeContents {
  std::string Label;
  // A folder of the host whose files (and subfolders) the volume serves
  // besides the ones added here; read at every power-on.
  std::string HostFolder;
  // What EFI_FILE_SYSTEM_INFO tells; the free space is what the files
  // leave of the volume size.
  UINT64 VolumeSize = 256ULL << 20;
  // A failing medium: a file read delivers at most this many bytes, fewer
  // than asked, and still succeeds (0: no limit).
  UINTN MaxReadSize = 0;
  // Files may be created, written, truncated and deleted.
  bool Writable = false;
  // The keys of the files written, in first-write order.
  std::vector<std::string> Written;

  void AddFile(const std::string &Path, SimFile File);
  void AddDirectory(const std::string &Path);
  const SimFile *FindFile(const std::string &Path) const;

  struct Entry {
    std::string Path;  // as added: "\EFI\BOOT\BOOTX64.EFI"
    bool Directory = false;
    SimFile File;
  };
  // Keyed by the path in upper case with backslashes: FAT names are not
  // case-sensitive.
  std::map<std::string, Entry> Entries;
  static std::string Key(const std::string &Path);
};

class FileVolume {
 public:
  // The volume on Device, a handle with the partition's (or the disk's)
  // device path and normally its Block I/O and Disk I/O.
  FileVolume(Machine &M, VolumeContents &Contents, EFI_HANDLE Device);
  ~FileVolume();
  FileVolume(const FileVolume &) = delete;
  FileVolume &operator=(const FileVolume &) = delete;

  // Reads the host folder's files and installs the Simple File System on
  // the device's handle. Files added to the contents in memory are seen
  // from the next OpenVolume on.
  EFI_STATUS Install();
  // Uninstalls the Simple File System, as when the medium goes away. Files
  // still open answer EFI_NO_MEDIA from then on.
  EFI_STATUS Uninstall();
  // Loads a file of the volume as an image, by the volume's device path
  // and the file's: the image's Loaded Image names the volume as its
  // DeviceHandle, as for a driver loaded from a disk.
  EFI_STATUS LoadImage(const std::string &Path, EFI_HANDLE *ImageHandle);
  EFI_HANDLE Handle() const { return m_handle; }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &m_fileSystem.Interface; }
  // Files the firmware has open now.
  size_t OpenFileCount() const;

  static constexpr const char *kDefaultBootFile = "\\EFI\\BOOT\\BOOTX64.EFI";
  static constexpr const char *kDriverName = "FAT file system";
  static constexpr UINT32 kClusterSize = 4096;

 private:
  friend struct FileVolumeServices;
  struct OpenFile;

  const VolumeContents::Entry *Lookup(const std::string &Key) const;
  // The entries directly inside the directory, in name order.
  std::vector<const VolumeContents::Entry *> Children(const std::string &DirectoryKey) const;
  void AddToTree(const VolumeContents::Entry &Entry);
  void Refresh();
  void ReadHostFolder(const std::string &Folder);
  OpenFile *NewOpenFile(const std::string &Key);
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root);
  EFI_STATUS Open(OpenFile &From, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode);
  EFI_STATUS Close(OpenFile &File);
  // The contents' own entry of an open file, marked as written.
  VolumeContents::Entry &Written(OpenFile &File);
  void WriteAt(OpenFile &File, const uint8_t *Bytes, UINTN Length);
  void Resize(OpenFile &File, UINT64 Size);
  EFI_STATUS Read(OpenFile &File, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS GetInfo(OpenFile &File, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS FileInfo(const std::string &Key, UINTN *BufferSize, VOID *Buffer) const;
  EFI_STATUS FileSystemInfo(UINTN *BufferSize, VOID *Buffer) const;
  UINT64 UsedSpace() const;
  void Check(EFI_HANDLE Device, const std::u16string &FileName, ImageManager::ResolvedFile &File) const;

  Machine &m_machine;
  VolumeContents &m_contents;
  // The files and directories served in this boot, directories named only
  // by the files inside them included.
  std::map<std::string, VolumeContents::Entry> m_tree;
  std::map<std::string, VolumeContents::Entry> m_hostTree;
  EFI_HANDLE m_handle;
  BoundProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, FileVolume> m_fileSystem;
  // Closed files stay until power-off, so a stale handle is told apart.
  std::list<std::unique_ptr<OpenFile>> m_openFiles;
  bool m_installed = false;
  bool m_removed = false;
};

}  // namespace sim
