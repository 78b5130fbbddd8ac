#include "sim/board/SampleBoard.h"

#include <unistd.h>

#include <climits>

#include "platform/Guid/GlobalVariable.h"
#include "sim/DevicePathBuilder.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/board/BoardPostMessages.h"
#include "sim/GraphicsConsole.h"
#include "sim/ImageManager.h"
#include "sim/LoadOption.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/VariableStore.h"
#include "tools/setupdata/SampleSetupData.h"

namespace sim {

namespace {

constexpr EFI_GUID kDiskSignature = {0x3F1E8D2C, 0x7A41, 0x4B9E, {0x92, 0x0C, 0x5D, 0x18, 0xE4, 0x7B, 0x36, 0xA2}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT16 kTimeoutSeconds = 3;

// The OS loaders of the board's disks.
constexpr const char *kSampleOsLoader = "sample-os-loader";
constexpr const char *kBrokenLoader = "broken-loader";
constexpr const char *kUsbLoader = "usb-stick-loader";

}  // namespace

SampleBoard::SampleBoard(Machine &M, const SampleBoardOptions &Options) : m_machine(M), m_options(Options) {
  if (m_options.DriverModule.empty()) {
    m_options.DriverModule = DefaultDriverModule();
  }
  m_flash.Name = gSampleBoardFlashGuid;
  m_flash.Files.push_back(
      {gSampleBoardDriverFileGuid,
       {{kSectionPe32, ImageManager::ModuleImageFile(m_options.DriverModule, ImageKind::BootServiceDriver)},
        {kSectionFreeformSubtypeGuid,
         std::vector<uint8_t>(KovaSampleSetupData, KovaSampleSetupData + KovaSampleSetupDataSize)}}});

  m_disk.Label = "SATA SSD";
  m_disk.AddFile("\\EFI\\SAMPLEOS\\LOADER.EFI", {ImageManager::HostImageFile(kSampleOsLoader), false});
  m_disk.AddFile("\\EFI\\BROKEN\\LOADER.EFI", {ImageManager::HostImageFile(kBrokenLoader), false});
  m_usb.Label = "USB stick";
  m_usb.Removable = true;
  m_usb.AddFile(FileVolume::kDefaultBootFile, {ImageManager::HostImageFile(kUsbLoader), false});

  m_options.Console.Keys = &m_keys;
  RegisterLoaders();
  M.AddPowerOnHook([this](Machine &Mach) { PowerOn(Mach); });
}

std::string SampleBoard::DefaultDriverModule() {
  char Path[PATH_MAX];
  ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) {
    return "kova-driver.so";
  }
  std::string Executable(Path, static_cast<size_t>(Length));
  size_t Slash = Executable.rfind('/');
  std::string Directory = Slash == std::string::npos ? "." : Executable.substr(0, Slash);
  // The tests run from their own folder beside the simulator's.
  for (const char *Candidate : {"/kova-driver.so", "/../sim/kova-driver.so"}) {
    std::string File = Directory + Candidate;
    if (access(File.c_str(), R_OK) == 0) {
      return File;
    }
  }
  return Directory + "/kova-driver.so";
}

void SampleBoard::RegisterLoaders() {
  ImageManager &Images = m_machine.Images();
  Images.RegisterHostImage(kSampleOsLoader, [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    m_machine.Images().TakeOver(Image);
  });
  Images.RegisterHostImage(kUsbLoader, [this](EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    m_machine.Images().TakeOver(Image);
  });
  // A loader whose kernel is missing: it gives up and returns.
  Images.RegisterHostImage(kBrokenLoader, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_NOT_FOUND; });
}

std::vector<uint8_t> SampleBoard::DiskPartitionPath() {
  return DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(0).GptPartition(1, kDiskSignature, 0x800, 0x3A38000).Build();
}

std::vector<uint8_t> SampleBoard::UsbStickPath() {
  return DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build();
}

std::vector<uint8_t> SampleBoard::DriverPath() const {
  return DevicePathBuilder().FirmwareVolume(gSampleBoardFlashGuid).FirmwareFile(gSampleBoardDriverFileGuid).Build();
}

void SampleBoard::SeedVariables() {
  VariableStore &Vars = m_machine.Variables();
  if (Vars.Find(u"BootOrder", gEfiGlobalVariableGuid)) {
    return;
  }
  auto OnDisk = [](const char16_t *File) {
    return DevicePathBuilder().Nodes(DiskPartitionPath()).FilePath(File).Build();
  };
  const LoadOption Options[] = {
      {LOAD_OPTION_ACTIVE, u"Broken OS", OnDisk(u"\\EFI\\BROKEN\\LOADER.EFI"), {}},
      {LOAD_OPTION_ACTIVE, u"Sample OS", OnDisk(u"\\EFI\\SAMPLEOS\\LOADER.EFI"), {}},
      {LOAD_OPTION_ACTIVE, u"USB Stick", UsbStickPath(), {}},
  };
  for (UINT16 K = 0; K < 3; K++) {
    Vars.Seed(LoadOptionName("Boot", K + 1), gEfiGlobalVariableGuid, kNvBsRt, Options[K].Build());
  }
  Vars.Seed(u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, OptionNumberList({1, 2, 3}));
  Vars.Seed(u"Timeout", gEfiGlobalVariableGuid, kNvBsRt, {kTimeoutSeconds, 0});
  // The language the board's firmware ships with; firmware texts are
  // looked up in it.
  Vars.Seed(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, {'e', 'n', '-', 'U', 'S', 0});
}

void SampleBoard::PowerOn(Machine &M) {
  m_console = &M.OwnForBoot<Console>(m_options.Console);
  m_display = &M.OwnForBoot<Display>(m_options.Display);
  m_hiiDatabase = &M.OwnForBoot<HiiDatabase>();
  m_hiiString = &M.OwnForBoot<HiiString>(*m_hiiDatabase);
  m_hiiFont = &M.OwnForBoot<HiiFont>(*m_hiiString);
  m_flashVolume = &M.OwnForBoot<FirmwareVolume>(M, m_flash);
  FileVolume &Disk = M.OwnForBoot<FileVolume>(M, m_disk, DiskPartitionPath());
  FileVolume &Usb = M.OwnForBoot<FileVolume>(M, m_usb, UsbStickPath());
  BoardInterfaces &Board = M.OwnForBoot<BoardInterfaces>(M);
  BoardPostMessages &PostMessages = M.OwnForBoot<BoardPostMessages>(M, Board);
  struct Step {
    const char *What;
    EFI_STATUS Status;
  } Steps[] = {
      {"display", m_display->Install()},  {"console", m_console->Install()},
      {"console tables", m_console->PublishInSystemTable()},
      {"HII database", m_hiiDatabase->Install()}, {"HII string", m_hiiString->Install()},
      {"HII font", m_hiiFont->Install()},  {"flash", m_flashVolume->Install()},
      {"disk", Disk.Install()},          {"USB stick", Usb.Install()},
      {"board interfaces", Board.Install()}, {"post messages", PostMessages.Install()},
  };
  for (const Step &S : Steps) {
    if (EFI_ERROR(S.Status)) {
      M.Trace().Fault("sample board: %s did not come up: %s", S.What, StatusToString(S.Status).c_str());
    }
  }
  M.OwnForBoot<GraphicsConsole>(*m_console, *m_display);
}

void SampleBoard::Boot() {
  m_bootManager = std::make_unique<BootManager>(m_machine);
  m_bootManager->SetPostPhase(m_postPhaseOver);
  m_bootManager->Run(DriverPath());
}

}  // namespace sim
