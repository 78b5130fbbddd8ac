// Images: LoadImage, StartImage, Exit and UnloadImage over simulated files.
//
// An image file is either a real PE32+ file (checked: MZ and PE headers,
// x64 machine, EFI subsystem) or a small marker file that names a host
// image: a function of the simulation (an OS loader that fails, returns or
// takes the machine over; a simulated driver) or a module (the setup
// driver built as a shared object, mapped at load and unmapped at
// power-off, so every boot starts it with fresh globals). Files come from
// resolvers that the board's volumes and firmware volumes register.
//
// LoadImage finds a file as a platform core does: through a resolver of
// the platform's own (firmware volumes), else through the Simple File
// System that LocateDevicePath finds for the path (the file-path nodes
// that follow it name the file; a removable medium with no file named
// serves its default boot file under the boot policy), else through the
// Load File protocol of the path's device.
//
// The simulated OS loaders are host images every machine knows: a file
// that does not load, loaders that return an error or success, and one
// that takes the machine over (the run halts as booted; nothing unwinds).
//
// An image loaded from a memory buffer may be a PE32+ with a section
// named ".kovasim": it holds the name of a host image and, after a NUL, the
// parameters the host image reads (Parameters()). StartImage runs that
// host image. The platform's verdict on buffer loads (a Secure Boot
// platform's) can be set: EFI_SECURITY_VIOLATION gives a handle that
// cannot be started, EFI_ACCESS_DENIED none.
//
// An image may carry an HII package list: a module's is its exported
// data symbol KovaHiiPackageList (an 8-aligned byte array that begins
// with EFI_HII_PACKAGE_LIST_HEADER), a host image's is given when it is
// registered. LoadImage installs it as the HII Package List protocol on
// the image handle; it goes with the image.
#pragma once

#include <csetjmp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Protocol/HiiPackages.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/Machine.h"

namespace sim {

enum class ImageKind { Application = 10, BootServiceDriver = 11, RuntimeDriver = 12 };

// The file a removable medium boots when the path names none.
inline constexpr const char16_t kRemovableMediaBootFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

enum class OsLoader {
  FailsToLoad,     // a damaged image: LoadImage answers EFI_LOAD_ERROR
  ReturnsError,    // starts, gives up and returns kOsLoaderError
  ReturnsSuccess,  // starts and returns EFI_SUCCESS
  TakesOver,       // starts and takes the machine over
};
inline constexpr EFI_STATUS kOsLoaderError = EFI_NOT_FOUND;

class ImageManager {
 public:
  explicit ImageManager(Machine &M);
  ~ImageManager();

  using EntryFunction = std::function<EFI_STATUS(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)>;

  // A host image that marker files name, with its HII package list (none
  // when empty).
  void RegisterHostImage(const std::string &Name, EntryFunction Entry, std::vector<uint8_t> PackageList = {});
  // The bytes of a file that names a host image or a module.
  static std::vector<uint8_t> HostImageFile(const std::string &Name, ImageKind Kind = ImageKind::Application);
  static std::vector<uint8_t> ModuleImageFile(const std::string &Path, ImageKind Kind);

  // A file found for a device path.
  struct ResolvedFile {
    std::vector<uint8_t> Bytes;
    EFI_HANDLE Device = nullptr;                 // the handle the file lives on
    std::vector<uint8_t> FilePath;               // the path relative to Device
    std::string Description;                     // for logs and the run summary
    bool Unsigned = false;                       // Secure Boot refuses to start it
    bool Denied = false;                         // platform policy refuses to load it
  };
  // Returns EFI_NOT_FOUND when the path is not one of its files.
  using Resolver = std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy,
                                            ResolvedFile &Out)>;
  void AddResolver(Resolver R);
  // The platform's verdict on a file LoadImage read from a device's file
  // system or Load File (the verification of a Secure Boot platform): the
  // device's owner may mark it unsigned or denied and describe it.
  // FileName is the path the file was opened by (empty for Load File).
  using FileCheck = std::function<void(EFI_HANDLE Device, const std::u16string &FileName, ResolvedFile &File)>;
  void AddFileCheck(FileCheck Check);

  // A PE32+ boot-service driver whose ".kovasim" section names the host
  // image and its parameters.
  static std::vector<uint8_t> HostPe32Image(const std::string &Name, const std::string &Parameters);
  // What LoadImage answers for every image loaded from a buffer:
  // EFI_SUCCESS (the default), EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED.
  void SetBufferLoadVerdict(EFI_STATUS Verdict) { m_bufferVerdict = Verdict; }
  // The parameters of a ".kovasim" image; empty for others.
  std::string Parameters(EFI_HANDLE ImageHandle) const;

  // The bytes of a simulated OS loader.
  static std::vector<uint8_t> OsLoaderFile(OsLoader Kind);

  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                       VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);

  // An OS loader's way of taking the machine over: records what booted and
  // ends the run. Does not return.
  [[noreturn]] void TakeOver(EFI_HANDLE ImageHandle);

  // The platform's own image handle (the agent of HandleProtocol).
  EFI_HANDLE CoreImage() const { return m_coreImage; }
  // The image handle of one of the platform's simulated drivers (the
  // agent of the opens its devices make), created on first use in a boot.
  EFI_HANDLE PlatformDriver(const std::string &Name);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE ImageHandle);
  // The image's HII package list, or null.
  const EFI_HII_PACKAGE_LIST_HEADER *PackageList(EFI_HANDLE ImageHandle) const;
  std::string Description(EFI_HANDLE ImageHandle) const;
  bool IsImage(EFI_HANDLE ImageHandle) const;

  struct StartRecord {
    std::string Description;
    std::vector<uint8_t> LoadOptions;
    EFI_TPL Tpl;
    Ticks Time;
    EFI_STATUS Result = EFI_SUCCESS;
    bool Returned = false;
  };
  const std::vector<StartRecord> &Starts() const { return m_starts; }
  const std::vector<std::string> &Loads() const { return m_loads; }

  void PowerOn();
  // Forgets every image and unmaps modules (power-off).
  void Reset();

 private:
  struct Image {
    EFI_HANDLE Handle = nullptr;
    ImageKind Kind = ImageKind::Application;
    std::string Name;
    std::string Description;
    std::vector<uint8_t> Bytes;
    std::vector<uint8_t> FilePath;
    std::vector<uint8_t> FullPath;
    EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
    bool HasFullPath = false;
    bool Started = false;
    bool SecurityViolation = false;
    bool IsModule = false;
    std::string Parameters;
    void *Module = nullptr;
    // The package list: in the module, or a copy of the host image's.
    const EFI_HII_PACKAGE_LIST_HEADER *PackageList = nullptr;
    std::vector<uint8_t> HostPackageList;
    sigjmp_buf ExitJump;
    EFI_STATUS ExitStatus = EFI_SUCCESS;
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = nullptr;
    size_t StartIndex = 0;
  };

  Image *Find(EFI_HANDLE Handle) const;
  EFI_STATUS Identify(Image &I) const;
  EFI_STATUS MapModule(Image &I);
  void FindPackageList(Image &I);
  EFI_STATUS RunEntry(Image &I);
  void Remove(Image &I);
  EFI_STATUS ReadFromFileSystem(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, ResolvedFile &Out);
  EFI_STATUS ReadFromLoadFile(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, ResolvedFile &Out);
  void CheckFile(EFI_HANDLE Device, const std::u16string &FileName, ResolvedFile &File) const;
  void RegisterOsLoaders();

  Machine &m_machine;
  struct HostImage {
    EntryFunction Entry;
    std::vector<uint8_t> PackageList;
  };
  std::map<std::string, HostImage> m_hostImages;
  std::vector<Resolver> m_resolvers;
  std::vector<FileCheck> m_fileChecks;
  std::map<std::string, EFI_HANDLE> m_platformDrivers;
  std::map<EFI_HANDLE, std::unique_ptr<Image>> m_images;
  std::vector<Image *> m_running;
  std::vector<void *> m_modules;
  EFI_STATUS m_bufferVerdict = EFI_SUCCESS;
  EFI_HANDLE m_coreImage = nullptr;
  std::vector<StartRecord> m_starts;
  std::vector<std::string> m_loads;
};

}  // namespace sim
