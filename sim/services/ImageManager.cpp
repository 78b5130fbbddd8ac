/*
 * Loads, starts and unloads the images of the simulated machine. The code of an image is a
 * function registered under a name or a shared object, and the file loaded only says which.
 * LoadImage takes the file from a buffer or searches for it by device path, Identify finds out
 * what it stands for, and the result gets a handle with its protocols. StartImage runs the entry
 * on the current stack, and Exit jumps back into StartImage. m_images owns the images by handle,
 * and m_running lists the started ones with the innermost last. PowerOn creates the core image
 * that serves as first parent, and Reset drops everything but the registered host images.
 */
#include "sim/services/ImageManager.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/Library/DevicePathLib.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/LoadFile.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/EventSystem.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Marker file: "KOVASIM\0", u32 kind, then the NUL-terminated name. A name
// "module:<path>" is a shared object exporting the image entry point.
constexpr char kMarker[8] = {'K', 'O', 'V', 'A', 'S', 'I', 'M', '\0'};
constexpr const char *kModulePrefix = "module:";
constexpr const char *kModuleEntrySymbol = "EfiImageEntry";
constexpr const char *kModulePackageListSymbol = "KovaHiiPackageList";

constexpr const char *kOsLoaderReturnsError = "os-loader-returns-error";
constexpr const char *kOsLoaderReturnsSuccess = "os-loader-returns-success";
constexpr const char *kOsLoaderTakesOver = "os-loader-takes-over";
// The PE section that names a host image: all eight bytes of the name.
constexpr char kHostSectionName[8] = {'.', 'k', 'o', 'v', 'a', 's', 'i', 'm'};

// The kind is written low byte first at offset 8 and the name starts at offset 12, which is where
// Identify looks for them. A name of one letter gives a file of 14 bytes.
std::vector<uint8_t> MarkerFile(const std::string &Name, ImageKind Kind) {
  std::vector<uint8_t> Bytes(kMarker, kMarker + sizeof(kMarker));
  uint32_t KindValue = static_cast<uint32_t>(Kind);
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Bytes.push_back(static_cast<uint8_t>(KindValue >> Shift));
  }
  Bytes.insert(Bytes.end(), Name.begin(), Name.end());
  Bytes.push_back(0);
  return Bytes;
}

// Copies the bytes because the offset need not be aligned. There is no range check here: the
// caller must know that Offset + 4 lies within B.
uint32_t Read32(const std::vector<uint8_t> &B, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, B.data() + Offset, 4);
  return Value;
}
uint16_t Read16(const std::vector<uint8_t> &B, size_t Offset) {
  uint16_t Value;
  std::memcpy(&Value, B.data() + Offset, 2);
  return Value;
}

// Copies a device path up to and including its final end node; an end-of-instance node is copied
// like any other. The result is empty for a null path, for a malformed node and for a path of more
// than 4096 nodes.
std::vector<uint8_t> CopyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<uint8_t> Out;
  if (Path == nullptr) {
    return Out;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  for (int Nodes = 0; Nodes < 4096; Nodes++) {
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // Each node begins with four bytes: type, subtype and a 16-bit length that includes them. A
    // smaller length is malformed, and with 0 the walk would stay on the same node.
    if (Length < 4) {
      return {};
    }
    Out.insert(Out.end(), Bytes + Offset, Bytes + Offset + Length);
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Out;
    }
    Offset += Length;
  }
  return {};
}

// Gives a text for traces and descriptions. The text matters beyond display, since Identify may
// search an image's description for the name of a host image.
std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return "(no path)";
  }
  PlatformScope Scope;
  CHAR16 *Text = ConvertDevicePathToText(Path);
  if (Text == nullptr) {
    return "(unprintable path)";
  }
  // Copied before the converter's buffer goes back to the pool.
  std::string Out = ToUtf8(Text);
  CurrentMachine().Memory().FreePool(Text);
  return Out;
}

// The texts of the file-path nodes from Path to its end, as the platform
// core opens them one after the other; false when another kind of node
// comes first.
bool FilePathNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<std::u16string> &Parts) {
  const auto *Node = reinterpret_cast<const uint8_t *>(Path);
  for (int Count = 0; Count < 256; Count++) {
    size_t Length = Node[2] | (Node[3] << 8);
    if (Length < 4) {
      return false;
    }
    // The end of an instance counts as the end too, so only the first instance is read. A path
    // that is at its end right away succeeds with no parts, which ReadFromFileSystem takes as
    // naming the device itself.
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      return true;
    }
    if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_FILEPATH_DP) {
      return false;
    }
    std::u16string Part;
    // The text follows the four-byte header. Both bytes of a character must lie in the node, so an
    // odd last byte is ignored: a length of 10 allows three characters, with or without a NUL.
    for (size_t K = 4; K + 1 < Length; K += 2) {
      char16_t C = static_cast<char16_t>(Node[K] | (Node[K + 1] << 8));
      if (C == 0) {
        break;
      }
      Part += C;
    }
    Parts.push_back(std::move(Part));
    Node += Length;
  }
  return false;
}

}  // namespace

// The OS loaders are registered once here, because Reset does not clear the host images.
ImageManager::ImageManager(Machine &M) : m_machine(M) { RegisterOsLoaders(); }

// Closes the modules mapped since the last Reset, which has already closed and forgotten the
// earlier ones.
ImageManager::~ImageManager() {
  for (void *Module : m_modules) {
    dlclose(Module);
  }
}

// Registering a name again replaces its entry. The function is looked up when an image starts, so
// an image already loaded runs the new one, while its package list was copied at load and stays
// the old one.
void ImageManager::RegisterHostImage(const std::string &Name, EntryFunction Entry, std::vector<uint8_t> PackageList) {
  m_hostImages[Name] = {std::move(Entry), std::move(PackageList)};
}

std::vector<uint8_t> ImageManager::HostImageFile(const std::string &Name, ImageKind Kind) {
  return MarkerFile(Name, Kind);
}

// The prefix marks the name as a path: Identify recognizes it and MapModule takes it off again.
std::vector<uint8_t> ImageManager::ModuleImageFile(const std::string &Path, ImageKind Kind) {
  return MarkerFile(kModulePrefix + Path, Kind);
}

// Resolvers are asked in the order they were added, and Reset forgets them, so they have to be
// added again for the next run.
void ImageManager::AddResolver(Resolver R) { m_resolvers.push_back(std::move(R)); }

void ImageManager::AddFileCheck(FileCheck Check) { m_fileChecks.push_back(std::move(Check)); }

// The last loader has no return statement, so it relies on TakeOver not coming back. It also holds
// a pointer to this object, which must not move.
void ImageManager::RegisterOsLoaders() {
  RegisterHostImage(kOsLoaderReturnsError, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return kOsLoaderError; });
  RegisterHostImage(kOsLoaderReturnsSuccess, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  RegisterHostImage(kOsLoaderTakesOver, [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    TakeOver(Image);
  });
}

std::vector<uint8_t> ImageManager::OsLoaderFile(OsLoader Kind) {
  switch (Kind) {
    case OsLoader::FailsToLoad: {
      // An MZ header whose PE header lies past the end of the file.
      std::vector<uint8_t> Bytes(0x40, 0);
      Bytes[0] = 'M';
      Bytes[1] = 'Z';
      // Identify reads 0xF0 = 240 as the place of the PE header and would need 240 + 94 bytes. The
      // file has 64, so the load ends with EFI_LOAD_ERROR.
      Bytes[0x3C] = 0xF0;
      return Bytes;
    }
    case OsLoader::ReturnsError: return HostImageFile(kOsLoaderReturnsError);
    case OsLoader::ReturnsSuccess: return HostImageFile(kOsLoaderReturnsSuccess);
    case OsLoader::TakesOver: return HostImageFile(kOsLoaderTakesOver);
  }
  return {};
}

// Gives the handle of a named driver that has no code, only a loaded-image protocol, and creates
// it on first use. The parent is the core image, so PowerOn has to come first. Null means that the
// protocol could not be installed.
EFI_HANDLE ImageManager::PlatformDriver(const std::string &Name) {
  auto It = m_platformDrivers.find(Name);
  // A remembered handle may belong to an image that has been removed since; in that case a new one
  // is made and takes its place.
  if (It != m_platformDrivers.end() && Find(It->second) != nullptr) {
    return It->second;
  }
  auto Driver = std::make_unique<Image>();
  Driver->Name = Name;
  Driver->Description = Name;
  Driver->Kind = ImageKind::BootServiceDriver;
  // There is no entry to run, and being marked as started makes StartImage refuse the handle.
  Driver->Started = true;
  Driver->Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Driver->Loaded.ParentHandle = m_coreImage;
  Driver->Loaded.SystemTable = m_machine.SystemTable();
  Driver->Loaded.ImageCodeType = EfiBootServicesCode;
  Driver->Loaded.ImageDataType = EfiBootServicesData;
  EFI_HANDLE Handle = nullptr;
  PlatformScope Scope;
  if (EFI_ERROR(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &Driver->Loaded))) {
    return nullptr;
  }
  Driver->Handle = Handle;
  // Moving the pointer into the map leaves the image at its address, so the installed interface
  // still points at its Loaded member.
  m_images.emplace(Handle, std::move(Driver));
  m_platformDrivers[Name] = Handle;
  return Handle;
}

// Every check sees the same File in turn, with the marks left by earlier ones. LoadImage reads
// Denied and Unsigned afterwards. Images loaded from a caller's buffer do not pass through here.
void ImageManager::CheckFile(EFI_HANDLE Device, const std::u16string &FileName, ResolvedFile &File) const {
  for (const FileCheck &Check : m_fileChecks) {
    Check(Device, FileName, File);
  }
}

// Reads the file a device path names through the simple file system protocol. EFI_NOT_FOUND has a
// special role: it lets LoadImage go on to the load-file protocol, while another error ends the
// search.
EFI_STATUS ImageManager::ReadFromFileSystem(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, ResolvedFile &Out) {
  PlatformScope Scope;
  ProtocolDatabase &Protocols = m_machine.Protocols();
  // LocateDevicePath moves this pointer past the part that names the device, leaving the file
  // part. Path itself is still needed whole for the description.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(Protocols.LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device))) {
    return EFI_NOT_FOUND;
  }
  std::vector<std::u16string> Parts;
  if (!FilePathNodes(Remaining, Parts)) {
    return EFI_NOT_FOUND;
  }
  std::vector<uint8_t> FilePath = CopyPath(Remaining);
  // The path names only a device. Just a boot from removable media may then fall back to the
  // default boot file, and the reported file path is changed to match it.
  if (Parts.empty()) {
    auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Protocols.Find(Device, gEfiBlockIoProtocolGuid));
    if (!BootPolicy || BlockIo == nullptr || BlockIo->Media == nullptr || !BlockIo->Media->RemovableMedia) {
      return EFI_NOT_FOUND;
    }
    Parts.push_back(kRemovableMediaBootFile);
    FilePath = DevicePathBuilder().FilePath(kRemovableMediaBootFile).Build();
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Protocols.Find(Device, gEfiSimpleFileSystemProtocolGuid));
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Fs->OpenVolume(Fs, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Name;
  // Each part is opened relative to the one before, starting from the root of the volume.
  for (const std::u16string &Part : Parts) {
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = File->Open(File, &Next, Part.c_str(), EFI_FILE_MODE_READ, 0);
    // The parent is closed before the status is looked at, so that a failed open leaves no
    // directory open.
    File->Close(File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    File = Next;
    // Name is only for the file checks. A backslash is put in where neither side brings one, so
    // \EFI and BOOT become \EFI\BOOT and no separator is doubled.
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part[0] != u'\\') {
      Name += u'\\';
    }
    Name += Part;
  }
  // The first call has no buffer and is expected to fail with the size needed; the second fetches
  // the information.
  UINTN InfoSize = 0;
  std::vector<uint8_t> Info;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.resize(InfoSize);
    Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.data());
  }
  EFI_FILE_INFO Header = {};
  // Only the fields in front of the file name are used, so only those must be present and are
  // copied.
  if (!EFI_ERROR(Status) && Info.size() >= OFFSET_OF(EFI_FILE_INFO, FileName)) {
    std::memcpy(&Header, Info.data(), OFFSET_OF(EFI_FILE_INFO, FileName));
    if ((Header.Attribute & EFI_FILE_DIRECTORY) != 0) {
      // A directory cannot be loaded, and this status lets LoadImage try the load-file protocol
      // next.
      Status = EFI_NOT_FOUND;
    }
  } else if (!EFI_ERROR(Status)) {
    // The calls succeeded but gave too little to know the size of the file.
    Status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(Status)) {
    Out.Bytes.resize(Header.FileSize);
    UINTN Size = Out.Bytes.size();
    Status = File->Read(File, &Size, Out.Bytes.data());
    // The read may return fewer bytes than the information promised, so the buffer is cut to what
    // came.
    Out.Bytes.resize(Size);
  }
  // One close serves success and failure alike, which is why the errors above only set Status
  // instead of returning.
  File->Close(File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out.Device = Device;
  Out.FilePath = std::move(FilePath);
  Out.Description = PathText(Path);
  CheckFile(Device, Name, Out);
  return EFI_SUCCESS;
}

// Fetches the image from a device that hands out files itself, such as a network device. Like
// ReadFromFileSystem, it answers EFI_NOT_FOUND when no device on the path offers the protocol.
EFI_STATUS ImageManager::ReadFromLoadFile(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, ResolvedFile &Out) {
  PlatformScope Scope;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(m_machine.Protocols().LocateDevicePath(&gEfiLoadFileProtocolGuid, &Remaining, &Device))) {
    return EFI_NOT_FOUND;
  }
  auto *LoadFile = static_cast<EFI_LOAD_FILE_PROTOCOL *>(m_machine.Protocols().Find(Device, gEfiLoadFileProtocolGuid));
  UINTN Size = 0;
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Size, nullptr);
  // The call without a buffer tells the size through EFI_BUFFER_TOO_SMALL, and the second call
  // fills the buffer.
  if (Status == EFI_BUFFER_TOO_SMALL && Size != 0) {
    Out.Bytes.resize(Size);
    Status = LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &Size, Out.Bytes.data());
    Out.Bytes.resize(Size);
  } else if (!EFI_ERROR(Status)) {
    // Nothing was handed out.
    Status = EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out.Device = Device;
  Out.FilePath = CopyPath(Remaining);
  Out.Description = PathText(Path);
  // There is no file name in this case, so a check can go only by the device and the File itself.
  CheckFile(Device, u"", Out);
  return EFI_SUCCESS;
}

// Decides for the whole class whether a handle is an image. The pointer is good until Remove or
// Reset destroys the image.
ImageManager::Image *ImageManager::Find(EFI_HANDLE Handle) const {
  auto It = m_images.find(Handle);
  return It == m_images.end() ? nullptr : It->second.get();
}

bool ImageManager::IsImage(EFI_HANDLE Handle) const { return Find(Handle) != nullptr; }

// Returns the live structure and not a copy: load options set through it are what StartImage
// records and the entry sees.
EFI_LOADED_IMAGE_PROTOCOL *ImageManager::LoadedImage(EFI_HANDLE Handle) {
  Image *I = Find(Handle);
  return I == nullptr ? nullptr : &I->Loaded;
}

const EFI_HII_PACKAGE_LIST_HEADER *ImageManager::PackageList(EFI_HANDLE Handle) const {
  Image *I = Find(Handle);
  return I == nullptr ? nullptr : I->PackageList;
}

std::string ImageManager::Parameters(EFI_HANDLE Handle) const {
  Image *I = Find(Handle);
  return I == nullptr ? std::string() : I->Parameters;
}

// Builds the smallest PE32+ file that leads Identify to a host image with parameters. The PE
// header is at 0x40, the optional header at 0x58, the single section entry at 0x148 and the
// section's content at 0x200. Fields that are not set here stay zero.
std::vector<uint8_t> ImageManager::HostPe32Image(const std::string &Name, const std::string &Parameters) {
  constexpr size_t kPeOffset = 0x40;
  constexpr size_t kOptionalSize = 0xF0;
  constexpr size_t kSectionTable = kPeOffset + 24 + kOptionalSize;
  constexpr size_t kContentOffset = 0x200;
  // Added as single characters, because a string literal holding only a NUL would add nothing.
  std::string Content = Name + '\0' + Parameters + '\0';
  std::vector<uint8_t> B(kContentOffset + Content.size(), 0);
  auto Put16 = [&B](size_t At, uint16_t V) { std::memcpy(B.data() + At, &V, 2); };
  auto Put32 = [&B](size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); };
  B[0] = 'M';
  B[1] = 'Z';
  Put32(0x3C, kPeOffset);
  std::memcpy(B.data() + kPeOffset, "PE\0\0", 4);
  Put16(kPeOffset + 4, 0x8664);
  Put16(kPeOffset + 6, 1);
  Put16(kPeOffset + 20, kOptionalSize);
  Put16(kPeOffset + 24, 0x20B);
  // The subsystem field is 68 bytes into the optional header, the same place Identify reads it
  // from.
  Put16(kPeOffset + 24 + 68, static_cast<uint16_t>(ImageKind::BootServiceDriver));
  std::memcpy(B.data() + kSectionTable, kHostSectionName, sizeof(kHostSectionName));
  Put32(kSectionTable + 8, static_cast<uint32_t>(Content.size()));
  Put32(kSectionTable + 16, static_cast<uint32_t>(Content.size()));
  Put32(kSectionTable + 20, kContentOffset);
  std::memcpy(B.data() + kContentOffset, Content.data(), Content.size());
  return B;
}

std::string ImageManager::Description(EFI_HANDLE Handle) const {
  Image *I = Find(Handle);
  return I == nullptr ? std::string() : I->Description;
}

// Works out from I.Bytes what to run and fills in the kind, the name and the parameters. Malformed
// files give EFI_LOAD_ERROR, and well-formed ones with nothing to run for them give
// EFI_UNSUPPORTED. I.Description must be set before the call, because the last resort searches it.
EFI_STATUS ImageManager::Identify(Image &I) const {
  const std::vector<uint8_t> &B = I.Bytes;
  // Eight bytes of marker, four of kind and at least the NUL of the name make 13.
  if (B.size() >= sizeof(kMarker) + 5 && std::memcmp(B.data(), kMarker, sizeof(kMarker)) == 0) {
    I.Kind = static_cast<ImageKind>(Read32(B, 8));
    const char *Name = reinterpret_cast<const char *>(B.data() + 12);
    size_t Length = strnlen(Name, B.size() - 12);
    // strnlen returns the whole remaining room when there is no NUL in it, so the name is
    // unterminated.
    if (Length == B.size() - 12) {
      return EFI_LOAD_ERROR;
    }
    I.Name.assign(Name, Length);
    if (I.Name.rfind(kModulePrefix, 0) == 0) {
      // Accepted without looking at the path; whether the module exists shows in MapModule.
      I.IsModule = true;
      return EFI_SUCCESS;
    }
    return m_hostImages.count(I.Name) != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  // A real PE32+ file: only its headers are checked. Code of another
  // machine cannot run here, but a host image bound to its name can stand
  // in for it.
  if (B.size() < 0x40 || B[0] != 'M' || B[1] != 'Z') {
    return EFI_LOAD_ERROR;
  }
  uint32_t PeOffset = Read32(B, 0x3C);
  // The PE signature and file header take 24 bytes, and the optional header is read up to its byte
  // 70, the end of the subsystem field. The sum is made in 64 bits so that a huge offset cannot
  // wrap around to a small one.
  if (static_cast<uint64_t>(PeOffset) + 24 + 70 > B.size() || std::memcmp(B.data() + PeOffset, "PE\0\0", 4) != 0) {
    return EFI_LOAD_ERROR;
  }
  uint16_t Machine = Read16(B, PeOffset + 4);
  uint16_t Magic = Read16(B, PeOffset + 24);
  uint16_t Subsystem = Read16(B, PeOffset + 24 + 68);
  // Subsystems 10 to 12 are the EFI application, the boot service driver and the runtime driver.
  // The ImageKind values are the same numbers, which the cast below depends on.
  if (Magic != 0x20B || Subsystem < 10 || Subsystem > 12) {
    return EFI_LOAD_ERROR;
  }
  if (Machine != 0x8664) {
    return EFI_UNSUPPORTED;
  }
  I.Kind = static_cast<ImageKind>(Subsystem);
  // A section naming a host image of the simulation and its parameters.
  uint16_t SectionCount = Read16(B, PeOffset + 6);
  uint16_t OptionalSize = Read16(B, PeOffset + 20);
  // The section table follows the optional header, whose size comes from the file. Entries are 40
  // bytes long, and the loop ends before one that would reach past the end of the file.
  size_t Table = static_cast<size_t>(PeOffset) + 24 + OptionalSize;
  for (uint16_t Index = 0; Index < SectionCount && Table + (Index + 1) * 40 <= B.size(); Index++) {
    size_t Entry = Table + Index * 40;
    if (std::memcmp(B.data() + Entry, kHostSectionName, sizeof(kHostSectionName)) != 0) {
      continue;
    }
    uint32_t RawSize = Read32(B, Entry + 16);
    uint32_t RawOffset = Read32(B, Entry + 20);
    // The offset is tested first so that the subtraction cannot wrap, and subtracting avoids a sum
    // of two large values from the file.
    if (RawOffset > B.size() || RawSize > B.size() - RawOffset) {
      return EFI_LOAD_ERROR;
    }
    std::string Content(reinterpret_cast<const char *>(B.data() + RawOffset), RawSize);
    // The content is the name, a NUL, the parameters and a NUL; whatever follows is dropped.
    // Without any NUL the whole content is the name and the parameters are empty.
    size_t End = Content.find('\0');
    I.Name = Content.substr(0, End);
    I.Parameters = End == std::string::npos ? std::string() : Content.substr(End + 1);
    I.Parameters = I.Parameters.substr(0, I.Parameters.find('\0'));
    return m_hostImages.count(I.Name) != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  for (const auto &Entry : m_hostImages) {
    // A file without the section is matched by a host name found anywhere in its description, and
    // the first match in the map's order is taken. An empty name would be found in every text, so
    // it is left out.
    if (!Entry.first.empty() && I.Description.find(Entry.first) != std::string::npos) {
      I.Name = Entry.first;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Finds the file, identifies it and installs its protocols on a new handle; only then does the
// image enter m_images. An image that fails verification is loaded all the same: the caller gets
// EFI_SECURITY_VIOLATION together with a handle, and StartImage refuses that handle.
EFI_STATUS ImageManager::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                   EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                   EFI_HANDLE *ImageHandle) {
  if (ImageHandle == nullptr || Find(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  std::string PathString = PathText(DevicePath);
  m_machine.Trace().Addf("image", "LoadImage(%s%s) at TPL %llu", PathString.c_str(),
                         BootPolicy ? ", boot policy" : "",
                         static_cast<unsigned long long>(m_machine.Events().CurrentTpl()));
  // Recorded before the search, so that loads which fail later are listed as well.
  m_loads.push_back(PathString);

  auto I = std::make_unique<Image>();
  ResolvedFile File;
  if (SourceBuffer != nullptr) {
    if (SourceSize == 0) {
      return EFI_LOAD_ERROR;
    }
    File.Bytes.assign(static_cast<uint8_t *>(SourceBuffer), static_cast<uint8_t *>(SourceBuffer) + SourceSize);
    File.Description = PathString;
    File.FilePath = CopyPath(DevicePath);
    // No file checks run for a buffer. The verdict set for buffers takes their place:
    // EFI_ACCESS_DENIED ends the load below, and EFI_SECURITY_VIOLATION lets it finish with a
    // marked image.
    File.Unsigned = m_bufferVerdict == EFI_SECURITY_VIOLATION;
    File.Denied = m_bufferVerdict == EFI_ACCESS_DENIED;
  } else {
    if (DevicePath == nullptr) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = EFI_NOT_FOUND;
    for (const Resolver &R : m_resolvers) {
      Status = R(DevicePath, BootPolicy, File);
      // The first resolver with another answer decides, even when that answer is an error. The
      // file system and then the load-file protocol are tried only when all resolvers pass.
      if (Status != EFI_NOT_FOUND) {
        break;
      }
    }
    if (Status == EFI_NOT_FOUND) {
      Status = ReadFromFileSystem(DevicePath, BootPolicy, File);
    }
    if (Status == EFI_NOT_FOUND) {
      Status = ReadFromLoadFile(DevicePath, BootPolicy, File);
    }
    if (EFI_ERROR(Status)) {
      m_machine.Trace().Addf("image", "LoadImage: %s", StatusToString(Status).c_str());
      return Status;
    }
  }
  if (File.Denied) {
    m_machine.Trace().Addf("image", "LoadImage: the platform denies %s", PathString.c_str());
    return EFI_ACCESS_DENIED;
  }
  I->Bytes = std::move(File.Bytes);
  // Must be in place before Identify, which may search it for a host name.
  I->Description = File.Description.empty() ? PathString : File.Description;
  EFI_STATUS Status = Identify(*I);
  if (EFI_ERROR(Status)) {
    m_machine.Trace().Addf("image", "LoadImage: %s is not an image we can run: %s", I->Description.c_str(),
                           StatusToString(Status).c_str());
    return Status;
  }
  I->FilePath = std::move(File.FilePath);
  if (DevicePath != nullptr) {
    I->FullPath = CopyPath(DevicePath);
    // CopyPath gives nothing for a malformed path. The image then has no device path protocol, and
    // Remove knows from this flag not to uninstall one.
    I->HasFullPath = !I->FullPath.empty();
  }
  I->SecurityViolation = File.Unsigned;
  if (I->IsModule) {
    Status = MapModule(*I);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  FindPackageList(*I);

  EFI_LOADED_IMAGE_PROTOCOL &L = I->Loaded;
  L.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  L.ParentHandle = ParentImageHandle;
  L.SystemTable = m_machine.SystemTable();
  L.DeviceHandle = File.Device;
  // These pointers lead into the image's own vectors, so FilePath and Bytes must not be resized
  // while the handle exists.
  L.FilePath = I->FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(I->FilePath.data());
  L.ImageBase = I->Bytes.data();
  L.ImageSize = I->Bytes.size();
  // Everything but an application counts as a driver here, runtime drivers included.
  bool Driver = I->Kind != ImageKind::Application;
  L.ImageCodeType = Driver ? EfiBootServicesCode : EfiLoaderCode;
  L.ImageDataType = Driver ? EfiBootServicesData : EfiLoaderData;

  // A null handle makes the first install create one; the installs after it add to the same
  // handle.
  EFI_HANDLE Handle = nullptr;
  {
    PlatformScope Scope;
    Status = m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &I->Loaded);
    if (!EFI_ERROR(Status) && I->HasFullPath) {
      m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, I->FullPath.data());
    }
    if (!EFI_ERROR(Status) && I->PackageList != nullptr) {
      m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiHiiPackageListProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     const_cast<EFI_HII_PACKAGE_LIST_HEADER *>(I->PackageList));
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  I->Handle = Handle;
  m_images.emplace(Handle, std::move(I));
  *ImageHandle = Handle;
  if (File.Unsigned) {
    m_machine.Trace().Addf("image", "LoadImage: %s fails verification", Description(Handle).c_str());
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

// Mapped at load, so that what the module carries (its package list) is
// there before it starts.
EFI_STATUS ImageManager::MapModule(Image &I) {
  std::string Path = I.Name.substr(std::strlen(kModulePrefix));
  // RTLD_NOW makes an unresolved symbol fail the load instead of a later call. RTLD_LOCAL keeps
  // the modules' symbols apart, as they all export the same entry name.
  I.Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (I.Module == nullptr) {
    m_machine.Trace().Fault("cannot map module %s: %s", Path.c_str(), dlerror());
    return EFI_LOAD_ERROR;
  }
  // One entry for each successful dlopen. Loading the same path twice raises the count of one
  // mapping, and the two entries give it its two closes.
  m_modules.push_back(I.Module);
  return EFI_SUCCESS;
}

void ImageManager::FindPackageList(Image &I) {
  if (I.IsModule) {
    // The symbol must be the package list itself and not a pointer to it. A module without the
    // symbol simply has no list.
    I.PackageList = static_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(dlsym(I.Module, kModulePackageListSymbol));
  } else {
    auto It = m_hostImages.find(I.Name);
    if (It != m_hostImages.end() && !It->second.PackageList.empty()) {
      // The image gets its own copy, so the installed pointer stays valid when the host image is
      // registered again.
      I.HostPackageList = It->second.PackageList;
      I.PackageList = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(I.HostPackageList.data());
    }
  }
  if (I.PackageList != nullptr && I.PackageList->PackageLength < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    m_machine.Trace().Fault("image %s carries a package list of %u bytes", I.Description.c_str(),
                            I.PackageList->PackageLength);
  }
}

// The entry is looked up at start and not at load, so a module without one loads normally and
// fails only in StartImage, which then removes it.
EFI_STATUS ImageManager::RunEntry(Image &I) {
  if (I.IsModule) {
    auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(I.Module, kModuleEntrySymbol));
    if (Entry == nullptr) {
      m_machine.Trace().Fault("module %s has no %s", I.Name.c_str(), kModuleEntrySymbol);
      return EFI_LOAD_ERROR;
    }
    return Entry(I.Handle, m_machine.SystemTable());
  }
  auto It = m_hostImages.find(I.Name);
  if (It == m_hostImages.end()) {
    return EFI_LOAD_ERROR;
  }
  return It->second.Entry(I.Handle, m_machine.SystemTable());
}

// Runs an image's entry and comes back when the entry returns or calls Exit. A second start is
// refused. An application, or any image that ends with an error, is removed afterwards and its
// handle is no longer valid; a driver that succeeds stays loaded.
EFI_STATUS ImageManager::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Image *I = Find(ImageHandle);
  if (I == nullptr || I->Started || ImageHandle == m_coreImage) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested before Started is set, so the image can still be discarded with UnloadImage or Exit
  // like one that never ran.
  if (I->SecurityViolation) {
    return EFI_SECURITY_VIOLATION;
  }
  // Starting an image takes time, so firmware that retries boots for ever
  // still lets the machine's clock run.
  m_machine.Poll();
  EFI_TPL Tpl = m_machine.Events().CurrentTpl();
  if (Tpl != TPL_APPLICATION) {
    m_machine.Trace().Fault("StartImage(%s) at TPL %llu", I->Description.c_str(),
                            static_cast<unsigned long long>(Tpl));
  }
  // Set before the entry runs: Exit tells by it whether to jump back or just remove the image, and
  // an entry that tries to start its own image is refused.
  I->Started = true;
  StartRecord Record;
  Record.Description = I->Description;
  if (I->Loaded.LoadOptions != nullptr && I->Loaded.LoadOptionsSize != 0) {
    auto *Options = static_cast<uint8_t *>(I->Loaded.LoadOptions);
    // Copied now, since the options belong to the caller, who may change or free them after the
    // start.
    Record.LoadOptions.assign(Options, Options + I->Loaded.LoadOptionsSize);
  }
  Record.Tpl = Tpl;
  Record.Time = m_machine.Now();
  // An index and not a reference, because starts nested inside this one append to m_starts and may
  // move its records.
  I->StartIndex = m_starts.size();
  m_starts.push_back(std::move(Record));
  m_machine.Trace().Addf("image", "StartImage(%s)", I->Description.c_str());

  // The entry's calls are the image's, even when the platform started it.
  Machine::ContextMark Mark = m_machine.Mark();
  // A nested start goes on top, and Exit is accepted only from the image on top.
  m_running.push_back(I);
  m_machine.RestoreMark({Mark.Images, 0});
  m_machine.PushImageContext(ImageHandle);
  EFI_STATUS Status;
  if (sigsetjmp(I->ExitJump, 0) == 0) {
    Status = RunEntry(*I);
    // An entry that simply returns has no exit data to hand over.
    I->ExitDataSize = 0;
    I->ExitData = nullptr;
  } else {
    Status = I->ExitStatus;
  }
  // After a jump the destructors of the abandoned frames have not run, so the context they entered
  // is put back from the mark.
  m_machine.RestoreMark(Mark);
  m_running.pop_back();

  m_starts[I->StartIndex].Result = Status;
  m_starts[I->StartIndex].Returned = true;
  m_machine.Trace().Addf("image", "%s returned %s", I->Description.c_str(), StatusToString(Status).c_str());
  if (ExitDataSize != nullptr) {
    *ExitDataSize = I->ExitDataSize;
  }
  // The exit data passes to a caller who asks for it and is freed here otherwise.
  if (ExitData != nullptr) {
    *ExitData = I->ExitData;
  } else if (I->ExitData != nullptr) {
    m_machine.Memory().FreePool(I->ExitData);
  }
  if (I->Kind == ImageKind::Application || EFI_ERROR(Status)) {
    Remove(*I);
  }
  return Status;
}

// An image that has not started is just removed. For the innermost running image the result is
// stored and control jumps to its StartImage, so the call does not return. An outer image is
// refused, since its jump would cut off the one running inside it.
EFI_STATUS ImageManager::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                              CHAR16 *ExitData) {
  Image *I = Find(ImageHandle);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Started) {
    Remove(*I);
    return EFI_SUCCESS;
  }
  if (m_running.empty() || m_running.back() != I) {
    m_machine.Trace().Fault("Exit(%s) by an image that is not the one running", I->Description.c_str());
    return EFI_INVALID_PARAMETER;
  }
  I->ExitStatus = ExitStatus;
  I->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  I->ExitData = ExitData;
  // Lands at the sigsetjmp in StartImage. Everything stored above lives in the image and not on
  // the stack, so it survives the jump.
  siglongjmp(I->ExitJump, 1);
}

// An image that has not started goes at once. A started one must have set an Unload function,
// which runs while the handle is still valid and can keep the image loaded by returning an error.
EFI_STATUS ImageManager::UnloadImage(EFI_HANDLE ImageHandle) {
  Image *I = Find(ImageHandle);
  if (I == nullptr || ImageHandle == m_coreImage) {
    return EFI_INVALID_PARAMETER;
  }
  m_machine.Trace().Addf("image", "UnloadImage(%s)", I->Description.c_str());
  if (I->Started) {
    if (I->Loaded.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = I->Loaded.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Remove(*I);
  return EFI_SUCCESS;
}

// Withdraws what LoadImage installed, with the same pointers, and then destroys the image. The
// order matters because the interfaces point into the image. The reference is dead when this
// returns.
void ImageManager::Remove(Image &I) {
  // Copied because the erase below destroys the image that holds it.
  EFI_HANDLE Handle = I.Handle;
  {
    PlatformScope Scope;
    if (I.HasFullPath) {
      m_machine.Protocols().UninstallProtocolInterface(Handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                                       I.FullPath.data());
    }
    if (I.PackageList != nullptr) {
      m_machine.Protocols().UninstallProtocolInterface(Handle, &gEfiHiiPackageListProtocolGuid,
                                                       const_cast<EFI_HII_PACKAGE_LIST_HEADER *>(I.PackageList));
    }
    m_machine.Protocols().UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &I.Loaded);
  }
  // A module stays mapped until power-off: events and interfaces it left
  // behind may still point into it.
  m_images.erase(Handle);
}

// Ends the run as a booted system would: the image's description and load options are recorded
// first, then the machine halts.
void ImageManager::TakeOver(EFI_HANDLE ImageHandle) {
  std::vector<uint8_t> LoadOptions;
  if (EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(ImageHandle);
      Loaded != nullptr && Loaded->LoadOptions != nullptr && Loaded->LoadOptionsSize > 0) {
    const auto *Bytes = static_cast<const uint8_t *>(Loaded->LoadOptions);
    // Copied so that the record does not depend on the image's memory.
    LoadOptions.assign(Bytes, Bytes + Loaded->LoadOptionsSize);
  }
  m_machine.RecordBooted(Description(ImageHandle), std::move(LoadOptions));
  const char *What = m_machine.Booted().back().c_str();
  m_machine.Trace().Addf("image", "%s takes the machine over", What);
  m_machine.Halt(HaltReason::Booted, What);
}

// Creates the image that stands for the firmware itself. It has no parent and is the one LoadImage
// can be given as the first parent. StartImage and UnloadImage both refuse its handle.
void ImageManager::PowerOn() {
  auto Core = std::make_unique<Image>();
  Core->Name = "platform";
  Core->Description = "platform core";
  Core->Kind = ImageKind::BootServiceDriver;
  Core->Started = true;
  Core->Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Core->Loaded.SystemTable = m_machine.SystemTable();
  Core->Loaded.ImageCodeType = EfiBootServicesCode;
  Core->Loaded.ImageDataType = EfiBootServicesData;
  EFI_HANDLE Handle = nullptr;
  PlatformScope Scope;
  m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &Core->Loaded);
  Core->Handle = Handle;
  m_coreImage = Handle;
  m_images.emplace(Handle, std::move(Core));
}

// Forgets the images, the records and the added resolvers and checks, without uninstalling
// protocols one by one. The host images stay registered. PowerOn has to run again before the next
// load.
void ImageManager::Reset() {
  m_images.clear();
  m_running.clear();
  m_resolvers.clear();
  m_fileChecks.clear();
  m_platformDrivers.clear();
  m_starts.clear();
  m_loads.clear();
  m_coreImage = nullptr;
  // Done after the images are gone, since an image's package list can point into its module.
  for (void *Module : m_modules) {
    dlclose(Module);
  }
  m_modules.clear();
}

}  // namespace sim
