// Launching load options on the simulated machine: the ready-to-boot
// signal, status codes, the TPL of a started image, the short-form paths,
// the removable-media fallback, the USB drive a short path names, legacy
// boots, the violation message; then the readable path texts, deleting
// options and the main save of the setup variables.
#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/post/PostMessages.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootLaunch.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/util/EngineStatusCodes.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/post/TextScreen.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageSubmit.h"
#include "platform/Guid/EventGroup.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/BootFlowService.h"
#include "platform/Protocol/DiskIo.h"
#include "platform/Protocol/LegacyBios.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "platform/Protocol/UsbIo.h"
#include "sim/services/EventSystem.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/services/ImageManager.h"
#include "sim/services/StatusCodes.h"
#include "sim/board/SampleBoard.h"
#include "tests/engine/BootOptionsTestSupport.h"
#include "tests/engine/EngineTestSupport.h"

// The tests drive the launch and save code through a simulated machine and judge it by what that
// machine recorded: image starts, status codes, signals, message boxes and stored variables. Fakes
// installed as protocol interfaces take the place of disks, USB drives and a legacy BIOS, and a
// path-keyed file table answers the image loader. Fixtures build on one another, each adding the
// devices or tables its tests need before the call under test. Much of the engine's state lives in
// globals such as gPostState, gSetupTables and gPostServices, so the fixtures set these before
// each test. The save tests store variables first, then load the cache, edit only the cache and
// finally compare the stored values.
extern "C" const UINT8 KovaHiiPackageList[];

namespace engine::testing {
namespace {

using setupdata::ControlInput;
using setupdata::PageInput;
using sim::DevicePathBuilder;

// The two signatures differ so that a partition on another disk can match in everything except its
// signature.
constexpr EFI_GUID kDiskGuid = {0x6A1F3E20, 0x4B7C, 0x4D15, {0x9E, 0x02, 0x3C, 0x55, 0x71, 0x8A, 0xB4, 0x10}};
constexpr EFI_GUID kOtherDiskGuid = {0x0B2C4D6E, 0x8F10, 0x4A3B, {0x95, 0xC7, 0xD9, 0xEB, 0xFD, 0x01, 0x23, 0x45}};
const std::u16string kLoaderFile = u"\\EFI\\kova\\loader.efi";

// A path with its end node, as bytes.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The walk adds each node's length, stored low byte first in bytes 2 and 3 of its header, until
  // it meets the end-entire node. An end-of-instance node has another subtype and does not stop
  // it, so a path with several instances is copied whole. The path has to be well formed: a length
  // of zero would keep the offset where it is.
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  while (true) {
    size_t Length = Node[Offset + 2] | (Node[Offset + 3] << 8);
    if (Node[Offset] == END_DEVICE_PATH_TYPE && Node[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Bytes(Node, Node + Offset + Length);
    }
    Offset += Length;
  }
}

// The result points into the vector's own storage. The vector must therefore outlive each use of
// the pointer and must not be resized meanwhile. It also has to be non-const, which is why some
// loops below copy their case before they call this.
EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &Path) { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()); }

Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Payload) {
  // Sized once: a range inserted after a fixed-size start trips a false
  // -Warray-bounds of gcc 12 at -O3.
  Bytes Out(Payload.size() + 4);
  Out[0] = Type;
  Out[1] = SubType;
  // The length counts the four header bytes, so a payload of 4 bytes gives 8. Only the low length
  // byte is written and the high one keeps the zero of the vector's construction, which limits a
  // payload to 251 bytes.
  Out[2] = static_cast<UINT8>(Payload.size() + 4);
  std::copy(Payload.begin(), Payload.end(), Out.begin() + 4);
  return Out;
}

// The nodes come in by value, so the caller's bytes stay without an end node and can still be
// joined to others. Without this last node a walk such as the one in PathBytes would run past the
// buffer.
Bytes WithEnd(Bytes Nodes) {
  Nodes.insert(Nodes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Nodes;
}

// The context is the address of a SignalCounter's Count, so a counter has to stay at its address
// for as long as its event can be signalled.
VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context) { (*static_cast<uint32_t *>(Context))++; }

// Counts the arrivals of a notification GUID (or the signals of an event
// group).
class SignalCounter {
 public:
  // A protocol notification reports installs made after the registration, so the call has to come
  // before the action whose arrivals are counted. The assertions return from this method only, not
  // from the test that called it.
  void WatchProtocol(const EFI_GUID &Guid) {
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Count, &m_event), EFI_SUCCESS);
    ASSERT_EQ(gBS->RegisterProtocolNotify(&Guid, m_event, &m_registration), EFI_SUCCESS);
  }
  // Signalling one event of a group signals all events of that group. Joining it with an event of
  // its own lets the counter see a signal raised by code that knows nothing of the counter.
  void WatchGroup(const EFI_GUID &Group) {
    ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Count, &Group, &m_event), EFI_SUCCESS);
  }
  uint32_t Count = 0;

 private:
  EFI_EVENT m_event = nullptr;
  VOID *m_registration = nullptr;
};

// The last extended message box shown through the post services table.
struct MessageBoxRecord {
  std::u16string Title;
  std::u16string Message;
  UINT32 ColorType = 0;
  UINT8 ButtonKind = 0;
  std::vector<UINT16> Buttons;
  // The state is copied while the box is being shown. The launch puts the old state back before it
  // returns, so a test could not see the change afterwards.
  UINT64 PostState = 0;
};
// The callback has no context parameter, so its records go to a global list, which the fixtures
// empty before each test.
std::vector<MessageBoxRecord> gBoxes;

// The texts and button numbers are copied, so a record does not depend on how long the caller
// keeps its buffers. Null texts become empty strings. The box is answered at once with 0, so the
// calling code goes on without any key input.
EFI_STATUS EFIAPI RecordMessageBoxEx(const CHAR16 *Title, const CHAR16 *Message, const CHAR16 *Footer, UINT32 ColorType,
                                     UINT8 ButtonKind, const UINT16 *CustomButtonIds, UINT16 CustomButtonCount,
                                     const POST_HOT_KEY *HotKeys, UINT16 HotKeyCount, UINT8 *Answer,
                                     POST_HOT_KEY *KeyOut) {
  MessageBoxRecord Box;
  Box.Title = Title != nullptr ? std::u16string(Title) : u"";
  Box.Message = Message != nullptr ? std::u16string(Message) : u"";
  Box.ColorType = ColorType;
  Box.ButtonKind = ButtonKind;
  Box.Buttons.assign(CustomButtonIds, CustomButtonIds + CustomButtonCount);
  Box.PostState = gPostState;
  gBoxes.push_back(Box);
  *Answer = 0;
  return EFI_SUCCESS;
}

// The plain message box of an installed post services interface.
struct PlainBoxRecord {
  std::u16string Title;
  std::u16string Message;
  UINT8 BoxType;
};
std::vector<PlainBoxRecord> gPlainBoxes;

// Both texts have to be non-null here, because the record builds its strings straight from the
// pointers. As with the extended box, the answer is 0 and nothing waits for a key.
EFI_STATUS EFIAPI RecordMessageBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
  gPlainBoxes.push_back({Title, Message, BoxType});
  *Answer = 0;
  return EFI_SUCCESS;
}

//
// Devices the tests install themselves.
//

EFI_STATUS EFIAPI NoVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) { return EFI_NOT_FOUND; }

// A Block I/O that counts the reads of block 0.
struct CountingBlockIo {
  // The protocol has to stay the first member: the callback gets only a pointer to it and casts
  // that back to the whole device. The other fakes with a Protocol member rely on the same layout.
  EFI_BLOCK_IO_PROTOCOL Protocol = {};
  EFI_BLOCK_IO_MEDIA Media = {};
  int FirstBlockReads = 0;
};

// The count goes up once for each call that starts at block 0, whatever the number of blocks asked
// for. The buffer is filled with zeros, so a caller gets a successful read that holds no partition
// table and no boot code.
EFI_STATUS EFIAPI ReadCountingBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                     VOID *Buffer) {
  auto *Device = reinterpret_cast<CountingBlockIo *>(This);
  Device->FirstBlockReads += Lba == 0 ? 1 : 0;
  ZeroMem(Buffer, BufferSize);
  return EFI_SUCCESS;
}

// The descriptor holds only the index of the serial number string. The text itself is kept in
// Serial and is handed out by UsbString when that index is asked for.
struct FakeUsbDevice {
  EFI_USB_IO_PROTOCOL Protocol = {};
  EFI_USB_DEVICE_DESCRIPTOR Descriptor = {};
  std::u16string Serial;
};

EFI_STATUS EFIAPI UsbDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
  *Out = reinterpret_cast<FakeUsbDevice *>(This)->Descriptor;
  return EFI_SUCCESS;
}

// The one language is US English. UsbString accepts no other, so a caller has to take the language
// from this table or know it already.
UINT16 kUsbLanguages[] = {0x0409};

// The size is given in bytes, not in entries: one 16-bit language gives 2. The table is static
// storage and stays owned by the fake.
EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize) {
  *Table = kUsbLanguages;
  *TableSize = sizeof(kUsbLanguages);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbString(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId, CHAR16 **String) {
  auto *Device = reinterpret_cast<FakeUsbDevice *>(This);
  // String index 0 means that a device has no such string, so it is refused even when the
  // descriptor's serial number index is 0 too. The manufacturer and product strings are not
  // answered either, since only the serial number index matches.
  if (LangId != kUsbLanguages[0] || StringId == 0 || StringId != Device->Descriptor.StrSerialNumber) {
    return EFI_NOT_FOUND;
  }
  *String =
      static_cast<CHAR16 *>(AllocateCopyPool((Device->Serial.size() + 1) * sizeof(CHAR16), Device->Serial.c_str()));
  return EFI_SUCCESS;
}

// The Legacy BIOS protocol: a BBS table of two hard disks, and a legacy
// boot that records what it was given and fails.
struct FakeLegacyBios {
  // The first member again, so that the callbacks can get from the protocol pointer to the table
  // and the records.
  EFI_LEGACY_BIOS_PROTOCOL Protocol = {};
  BBS_TABLE Table[2] = {};
  HDD_INFO Hdd = {};
  int Boots = 0;
  Bytes BootPath;
  std::vector<UINT16> PrioritiesAtBoot;
  bool BootCurrentAtBoot = false;
  // A legacy boot that works does not come back, so an error is what lets the launch code return
  // to the test.
  EFI_STATUS Answer = EFI_DEVICE_ERROR;
};

// Everything is read at the moment of the call, because the launch may change the priorities or
// delete BootCurrent afterwards. Each call overwrites the previous snapshot, and only Boots adds
// up. After two boots the path and the priorities are therefore those of the second one.
EFI_STATUS EFIAPI FakeLegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                 UINT32 LoadOptionsSize, VOID *LoadOptions) {
  auto *Bios = reinterpret_cast<FakeLegacyBios *>(This);
  Bios->Boots++;
  Bios->BootPath = PathBytes(&BootOption->Header);
  Bios->PrioritiesAtBoot = {Bios->Table[0].BootPriority, Bios->Table[1].BootPriority};
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  // Size is 2, so the flag is set only when the variable exists and its value fits into one 16-bit
  // number. The value itself is not compared.
  Bios->BootCurrentAtBoot =
      gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &Size, &Current) == EFI_SUCCESS;
  return Bios->Answer;
}

// The caller gets a pointer to the fake's own table, not a copy. Priorities it writes there are
// the ones FakeLegacyBoot reads later, which is how the tests see them.
EFI_STATUS EFIAPI FakeBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                              BBS_TABLE **BbsTable) {
  auto *Bios = reinterpret_cast<FakeLegacyBios *>(This);
  *HddCount = 1;
  *HddInfo = &Bios->Hdd;
  *BbsCount = 2;
  *BbsTable = Bios->Table;
  return EFI_SUCCESS;
}

//
// The fixture: a machine whose image loader finds the files a test names
// by their full device paths.
//

class LaunchTest : public EngineTest {
 protected:
  // Unsigned and Denied say how the image loader's signature check treats the file. Both default
  // to false, so a file added without them is an accepted one.
  struct File {
    Bytes Image;
    bool Unsigned = false;
    bool Denied = false;
  };

  // The globals keep their values from one test to the next, so the state, the boot-flow condition
  // and the box records are set here. The resolver compares the whole path byte by byte: a file is
  // found only when the launch code asks for exactly the full path it was added under. A
  // short-form path has to be expanded first. The ready-to-boot counter joins its group here,
  // before any launch can signal it.
  void SetUp() override {
    gPostState = POST_STATE_BOOT_FLOW;
    gBootFlowCondition = 0;
    gBoxes.clear();
    gPlainBoxes.clear();
    M.Images().AddResolver(
        [this](const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, sim::ImageManager::ResolvedFile &Out) {
          auto Found = m_files.find(PathBytes(Path));
          if (Found == m_files.end()) {
            return EFI_NOT_FOUND;
          }
          Out.Bytes = Found->second.Image;
          Out.Unsigned = Found->second.Unsigned;
          Out.Denied = Found->second.Denied;
          return EFI_SUCCESS;
        });
    ReadyToBoot.WatchGroup(gEfiEventReadyToBootGuid);
    ASSERT_EQ(AllocateScreenImages(), EFI_SUCCESS);
  }
  // The services table is a global. Without this, the recorder a derived fixture puts there would
  // still be called by later tests.
  void TearDown() override { gPostServices.ShowMessageBoxEx = nullptr; }

  // The path is the key, so adding a second file under the same path replaces the first. The kind
  // decides what happens when the image is loaded and started; the two flags decide whether its
  // signature check passes.
  void AddFile(const Bytes &Path, sim::OsLoader Kind, bool Unsigned = false, bool Denied = false) {
    m_files[Path] = {sim::ImageManager::OsLoaderFile(Kind), Unsigned, Denied};
  }
  // The file's image only names a registered function, which runs in place of the image's entry
  // point. A test can thus look at variables and protocols while the image is running. What the
  // function captures by reference has to live until the launch is over.
  void AddHostImage(const Bytes &Path, const std::string &Name, sim::ImageManager::EntryFunction Entry) {
    M.Images().RegisterHostImage(Name, std::move(Entry));
    m_files[Path] = {sim::ImageManager::HostImageFile(Name)};
  }

  // A handle with the path and the given interfaces.
  EFI_HANDLE Install(Bytes &Path, std::vector<std::pair<const EFI_GUID *, VOID *>> Interfaces) {
    // The first install gets a null handle and creates one; the later installs add their
    // interfaces to that same handle. The protocol database keeps the pointers and not copies, so
    // the path and the interfaces have to outlive their use by the test.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()),
              EFI_SUCCESS);
    for (auto &[Guid, Interface] : Interfaces) {
      EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    }
    return Handle;
  }

  // A partition: Block I/O with a logical-partition medium.
  EFI_HANDLE InstallPartition(Bytes &Path, CountingBlockIo &Device, bool LogicalPartition = true) {
    // The medium's fields can still be changed after the install, because the protocol points to
    // Device.Media. RemovableTest uses this to mark its medium as removable. With LogicalPartition
    // false the handle looks like a whole disk.
    Device.Media.MediaPresent = TRUE;
    Device.Media.LogicalPartition = LogicalPartition;
    Device.Media.BlockSize = 512;
    Device.Media.LastBlock = 0xFFFF;
    Device.Protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    Device.Protocol.Media = &Device.Media;
    Device.Protocol.ReadBlocks = ReadCountingBlocks;
    return Install(Path, {{&gEfiBlockIoProtocolGuid, &Device.Protocol}});
  }

  // The type has to match exactly, severity included: a record that has only EFI_ERROR_CODE set is
  // not found when EFI_ERROR_MAJOR is asked for with it. The values keep the order in which they
  // were reported.
  std::vector<EFI_STATUS_CODE_VALUE> CodesOfType(EFI_STATUS_CODE_TYPE Type) {
    std::vector<EFI_STATUS_CODE_VALUE> Values;
    for (const sim::StatusCodes::Record &Record : M.Codes().Codes()) {
      if (Record.Type == Type) {
        Values.push_back(Record.Value);
      }
    }
    return Values;
  }
  // The protocol sits on the handle of each loaded image, so the same count before and after a
  // launch shows that an image was unloaded. The buffer is allocated only when the call succeeds
  // and is freed only then.
  UINTN LoadedImageCount() {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles) == EFI_SUCCESS) {
      FreePool(Handles);
    }
    return Count;
  }

  const std::vector<sim::ImageManager::StartRecord> &Starts() { return M.Images().Starts(); }

  SignalCounter ReadyToBoot;
  // Its open function fails with EFI_NOT_FOUND. The interface marks a handle as having a file
  // system, while the files themselves come from the resolver.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EmptyVolume = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, NoVolume};
  EFI_DISK_IO_PROTOCOL DiskIo = {};

 private:
  // The key is the full path including its end node, as PathBytes returns it.
  std::map<Bytes, File> m_files;
};

const Bytes kSataDisk = DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build();
Bytes LoaderPathOn(const Bytes &Device) { return DevicePathBuilder().Nodes(Device).FilePath(kLoaderFile).Build(); }

// The second pass calls from TPL_CALLBACK to show that the level is lowered for the image and
// raised again for the caller. Both passes run on one machine, so starts and signals are compared
// with their counts before the launch. The status codes are read once at the end and show one
// progress code for each launch.
TEST_F(LaunchTest, AUefiLaunchSignalsReadyToBootAndStartsTheImageAtApplicationLevelWithItsOptions) {
  for (EFI_TPL CallerTpl : {TPL_APPLICATION, TPL_CALLBACK}) {
    SCOPED_TRACE(CallerTpl);
    Bytes Path = LoaderPathOn(kSataDisk);
    AddFile(Path, sim::OsLoader::ReturnsSuccess);
    Bytes Options = {'-', 'q', 0};
    size_t StartsBefore = Starts().size();
    uint32_t ReadyBefore = ReadyToBoot.Count;

    EFI_TPL Old = gBS->RaiseTPL(CallerTpl);
    EFI_STATUS Status = LaunchBootOption(AsPath(Path), Options.data(), Options.size(), LAUNCH_REPORT);
    EXPECT_EQ(M.Events().CurrentTpl(), CallerTpl) << "the caller's level comes back";
    // The level goes back before the signals are counted, since a notification at TPL_CALLBACK can
    // run only when the current level is below it.
    gBS->RestoreTPL(Old);

    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(ReadyToBoot.Count, ReadyBefore + 1);
    ASSERT_EQ(Starts().size(), StartsBefore + 1);
    EXPECT_EQ(Starts().back().Tpl, TPL_APPLICATION);
    EXPECT_EQ(Starts().back().LoadOptions, Options);
    EXPECT_NE(gLastBootImage, nullptr);
    EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
  }
  EXPECT_EQ(CodesOfType(EFI_PROGRESS_CODE), (std::vector<EFI_STATUS_CODE_VALUE>{0x03051001, 0x03051001}));
  EXPECT_TRUE(CodesOfType(EFI_ERROR_CODE | EFI_ERROR_MAJOR).empty());
}

struct FailureCase {
  const char *What;
  std::optional<sim::OsLoader> Loader;  // none: no file at the path
  BOOLEAN Report;
  EFI_STATUS Status;
  // The error codes expected in order; an empty list means that nothing is reported, as for a
  // quiet launch.
  std::vector<EFI_STATUS_CODE_VALUE> Errors;
  bool Started;
};
void PrintTo(const FailureCase &C, std::ostream *Out) { *Out << C.What; }

class LaunchFailureTest : public LaunchTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchFailureTest, IsReturnedAndReportedOnlyWhenAsked) {
  const FailureCase &C = GetParam();
  Bytes Path = LoaderPathOn(kSataDisk);
  if (C.Loader) {
    AddFile(Path, *C.Loader);
  }
  // The cursor and the text start from values the launch has to change. If the screen were not
  // cleared and the cursor not moved after an image, the checks at the end would still find 7, 3
  // and the drawn letters.
  gPostMessageWindow.CursorColumn = 7;
  gPostMessageWindow.CursorRow = 3;
  DrawScreenText(0, 0, u"left by the image", 0x1F);

  EXPECT_EQ(LaunchBootOption(AsPath(Path), nullptr, 0, C.Report), C.Status);
  EXPECT_EQ(CodesOfType(EFI_ERROR_CODE | EFI_ERROR_MAJOR), C.Errors);
  // The progress code comes in each case, also for a quiet launch and when there is no file. The
  // report argument silences the error code only.
  EXPECT_EQ(CodesOfType(EFI_PROGRESS_CODE), (std::vector<EFI_STATUS_CODE_VALUE>{0x03051001}));
  EXPECT_EQ(Starts().size(), C.Started ? 1u : 0u);
  EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
  if (C.Started) {
    // Post messages go on from the bottom row of a cleared screen.
    EXPECT_EQ(gPostMessageWindow.CursorColumn, 0u);
    EXPECT_EQ(gPostMessageWindow.CursorRow, gScreenRows - 1);
    EXPECT_EQ(gLiveScreen->Chars[0], 0);
    EXPECT_EQ(gLiveScreen->Attributes[0], 0);
  }
}

// The cases keep two failures apart. An image that started and returned an error gives 0x03051003
// and its own status. An image that could not be loaded gives 0x03051002 and EFI_NOT_FOUND,
// whether the file is damaged or absent. A quiet launch returns the same status but reports
// neither code.
INSTANTIATE_TEST_SUITE_P(
    Launch, LaunchFailureTest,
    ::testing::Values(
        FailureCase{
            "an error return", sim::OsLoader::ReturnsError, LAUNCH_REPORT, sim::kOsLoaderError, {0x03051003}, true},
        FailureCase{
            "an error return of a fallback", sim::OsLoader::ReturnsError, LAUNCH_QUIET, sim::kOsLoaderError, {}, true},
        FailureCase{"a damaged image", sim::OsLoader::FailsToLoad, LAUNCH_REPORT, EFI_NOT_FOUND, {0x03051002}, false},
        FailureCase{"no file", std::nullopt, LAUNCH_REPORT, EFI_NOT_FOUND, {0x03051002}, false},
        FailureCase{"no file for a fallback", std::nullopt, LAUNCH_QUIET, EFI_NOT_FOUND, {}, false}));

EFI_STATUS EFIAPI RefuseEvents(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(LaunchTest, AFailedReadyToBootEventLeavesThePostStateAsItWas) {
  Bytes Path = LoaderPathOn(kSataDisk);
  AddFile(Path, sim::OsLoader::ReturnsSuccess);
  // The service is replaced after the fixture's setup, because the fixture's own ready-to-boot
  // counter needs a working CreateEventEx. The launch then fails before any image is started and
  // still has to put the post state back.
  M.BootServices()->CreateEventEx = RefuseEvents;

  EFI_STATUS Status = LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT);

  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
  EXPECT_TRUE(Starts().empty());
}

// The outside boot service of the boot-flow condition that boots one
// option once.
int gServiceBoots = 0;
// EFI_ABORTED is a status that the loader file of the test below does not return, so getting it
// from the launch shows that the answer came from this service.
EFI_STATUS EFIAPI ServiceBoot(VOID) {
  gServiceBoots++;
  return EFI_ABORTED;
}

// The file at the path would start and succeed, so an empty start list shows that the launch under
// this condition does not touch it, with or without the service. Ready-to-boot is signalled in
// both calls, before the service is looked for or has answered, which gives the count of 2.
TEST_F(LaunchTest, UnderTheOneOptionConditionTheOutsideBootServiceBoots) {
  gBootFlowCondition = BOOT_FLOW_SINGLE_OPTION;
  Bytes Path = LoaderPathOn(kSataDisk);
  AddFile(Path, sim::OsLoader::ReturnsSuccess);
  EXPECT_EQ(LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT), EFI_UNSUPPORTED) << "without the service";

  BOOT_FLOW_ONCE_SERVICE Service = {ServiceBoot};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gBootFlowOnceServiceGuid, EFI_NATIVE_INTERFACE, &Service),
            EFI_SUCCESS);
  EXPECT_EQ(LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT), EFI_ABORTED);
  EXPECT_EQ(gServiceBoots, 1);
  EXPECT_TRUE(Starts().empty());
  EXPECT_EQ(ReadyToBoot.Count, 2u);
  EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
}

// The platform's hot-key image.
int gHotkeyRuns = 0;
// HotkeyImage hands out this pointer and size, so a test changes the picture without installing
// the interface again. The bytes belong to the test.
const UINT8 *gHotkeyImage = nullptr;
UINTN gHotkeyImageSize = 0;
EFI_STATUS EFIAPI HotkeyRun(VOID) {
  gHotkeyRuns++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HotkeyImage(VOID **Image, UINTN *Size) {
  *Image = const_cast<UINT8 *>(gHotkeyImage);
  *Size = gHotkeyImageSize;
  return EFI_SUCCESS;
}

// The picture is handled before the action. Four zero bytes are not taken for a bitmap, so the
// call succeeds and the action runs once. Bytes that begin with the letters BM are taken for one,
// the call fails, and the run count stays at 1.
TEST_F(LaunchTest, TheHotkeyImageRunsThePlatformsActionUnlessItsPictureFails) {
  EXPECT_EQ(DrawPlatformHotkeyImage(nullptr), EFI_NOT_FOUND) << "without the interface";
  PLATFORM_HOTKEY_IMAGE_INTERFACE Hotkey = {HotkeyRun, HotkeyImage};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPlatformHotkeyImageGuid, EFI_NATIVE_INTERFACE, &Hotkey),
            EFI_SUCCESS);
  const UINT8 NoPicture[] = {0, 0, 0, 0};
  gHotkeyImage = NoPicture;
  gHotkeyImageSize = sizeof(NoPicture);
  EXPECT_EQ(DrawPlatformHotkeyImage(nullptr), EFI_SUCCESS);
  EXPECT_EQ(gHotkeyRuns, 1);
  // BMP decoding is not there yet: the picture's failure is the answer.
  const UINT8 Bitmap[] = {'B', 'M', 0, 0};
  gHotkeyImage = Bitmap;
  gHotkeyImageSize = sizeof(Bitmap);
  EXPECT_EQ(DrawPlatformHotkeyImage(nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(gHotkeyRuns, 1);
}

//
// The violation message.
//

class ViolationTest : public LaunchTest {
 protected:
  // The order matters. The HII protocols have to be installed before LocateHiiProtocols looks for
  // them, and PlatformLang has to be stored before GetPlatformLanguage reads it. The package list
  // supplies the strings the message is looked up in, so it goes in through the located database
  // before any launch.
  void SetUp() override {
    LaunchTest::SetUp();
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
    GetPlatformLanguage(TRUE);
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(KovaHiiPackageList),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);
    gPostServices.ShowMessageBoxEx = RecordMessageBoxEx;
  }
  // Members are built in the order of their declaration, and each of the two below takes a
  // reference to an earlier one. Moving the database down would pass on a reference that is not
  // yet set.
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
};

struct ViolationCase {
  const char *What;
  bool Unsigned;
  bool Denied;
  bool Shown;
};
void PrintTo(const ViolationCase &C, std::ostream *Out) { *Out << C.What; }

class ViolationCaseTest : public ViolationTest, public ::testing::WithParamInterface<ViolationCase> {};

TEST_P(ViolationCaseTest, ShowsTheSecureBootMessageForRefusedImagesOnly) {
  const ViolationCase &C = GetParam();
  Bytes Path = LoaderPathOn(kSataDisk);
  // A refused image is a loader that would otherwise succeed, so only the signature check can stop
  // it. The damaged image has neither flag set and shows that an ordinary load failure brings up
  // no message.
  if (C.Unsigned || C.Denied) {
    AddFile(Path, sim::OsLoader::ReturnsSuccess, C.Unsigned, C.Denied);
  } else {
    AddFile(Path, sim::OsLoader::FailsToLoad);
  }

  // The disk has no file system to fall back to.
  EXPECT_EQ(LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT), EFI_NOT_FOUND);

  EXPECT_TRUE(Starts().empty());
  ASSERT_EQ(gBoxes.size(), C.Shown ? 1u : 0u);
  if (C.Shown) {
    EXPECT_EQ(gBoxes[0].Title, u"Secure Boot Violation");
    EXPECT_EQ(gBoxes[0].Message, u"The image failed the secure boot check and was not started.");
    EXPECT_EQ(gBoxes[0].ColorType, 5u);
    EXPECT_EQ(gBoxes[0].ButtonKind, 4);
    EXPECT_EQ(gBoxes[0].Buttons, (std::vector<UINT16>{56}));
    // The box needs the graphical state, so the launch switches to it and then back to the
    // boot-flow state, which the check below confirms. A record of the state inside the box
    // callback is the only way to see the switch.
    EXPECT_EQ(gBoxes[0].PostState, POST_STATE_GRAPHICAL);
  }
  EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
  // A refused image and a damaged one give the same status and the same error code. The message
  // box is what tells them apart.
  EXPECT_EQ(CodesOfType(EFI_ERROR_CODE | EFI_ERROR_MAJOR), (std::vector<EFI_STATUS_CODE_VALUE>{0x03051002}));
}

INSTANTIATE_TEST_SUITE_P(Launch, ViolationCaseTest,
                         ::testing::Values(ViolationCase{"unsigned", true, false, true},
                                           ViolationCase{"denied", false, true, true},
                                           ViolationCase{"damaged", false, false, false}));

// For an unsigned image LoadImage can report a security violation and still hand back a valid
// image handle. That image is in memory though it may not be started, so the launch code has to
// unload it; a forgotten unload would raise the count by one.
TEST_F(ViolationTest, ARefusedImageIsUnloadedAgain) {
  Bytes Path = LoaderPathOn(kSataDisk);
  AddFile(Path, sim::OsLoader::ReturnsSuccess, true);
  UINTN Before = LoadedImageCount();
  EXPECT_EQ(LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT), EFI_NOT_FOUND);
  EXPECT_EQ(LoadedImageCount(), Before);
}

//
// Short-form and removable paths.
//

TEST_F(LaunchTest, AShortHardDrivePathIsExpandedToThePartitionWithItsSignature) {
  // Three of the four candidates each miss in a single respect: the first has another signature,
  // the second has partition number 2, and the third is not a logical partition. The last one
  // alone fits. A match that ignored one of these could settle on the wrong disk.
  Bytes OtherDisk = DevicePathBuilder().Nodes(kSataDisk).GptPartition(1, kOtherDiskGuid, 0x800, 0x1000).Build();
  Bytes OtherNumber =
      DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(1).GptPartition(2, kDiskGuid, 0x800, 0x1000).Build();
  Bytes WholeDisk =
      DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(2).GptPartition(1, kDiskGuid, 0x800, 0x1000).Build();
  Bytes Partition =
      DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(3).GptPartition(1, kDiskGuid, 0x800, 0x1000).Build();
  CountingBlockIo Devices[4];
  InstallPartition(OtherDisk, Devices[0]);
  InstallPartition(OtherNumber, Devices[1]);
  InstallPartition(WholeDisk, Devices[2], false);
  InstallPartition(Partition, Devices[3]);
  // The start and size are zero here, while the installed partition has 0x800 and 0x1000. The path
  // is still expanded, so the match rests on the partition number and the signature and not on the
  // position.
  Bytes Short = DevicePathBuilder().GptPartition(1, kDiskGuid, 0, 0).FilePath(kLoaderFile).Build();
  Bytes Full = LoaderPathOn(Partition);
  AddFile(Full, sim::OsLoader::ReturnsSuccess);

  EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandHardDrivePath(AsPath(Short));
  ASSERT_NE(Expanded, nullptr);
  EXPECT_EQ(PathBytes(Expanded), Full);
  // The expanded path is allocated from the pool and belongs to the caller.
  FreePool(Expanded);

  EXPECT_EQ(LaunchBootOption(AsPath(Short), nullptr, 0, LAUNCH_REPORT), EFI_SUCCESS);
  EXPECT_EQ(Starts().size(), 1u);

  Bytes Unknown = DevicePathBuilder().GptPartition(1, kDiskGuid, 0, 0).Build();
  // The index skips the node header (4), the partition number (4) and the start and size (8 each),
  // which is offset 24, where the signature begins. Adding 5 gives byte 29, the sixth of its 16
  // bytes. One changed byte is enough for no match, and the answer is then null.
  Unknown[4 + 4 + 16 + 5] ^= 0xFF;  // one signature byte
  EXPECT_EQ(ExpandHardDrivePath(AsPath(Unknown)), nullptr);
}

struct RemovableCase {
  const char *What;
  bool BootFile;
  EFI_STATUS Status;
};
void PrintTo(const RemovableCase &C, std::ostream *Out) { *Out << C.What; }

class RemovableTest : public LaunchTest, public ::testing::WithParamInterface<RemovableCase> {};

// The option's path ends at the volume and names no file, so the launch has to append the
// removable-media file name itself. Without that file the launch fails and starts nothing, but the
// first block is read once in both cases.
TEST_P(RemovableTest, AnOptionOfAWholeVolumeBootsItsRemovableMediaFile) {
  const RemovableCase &C = GetParam();
  Bytes Volume = DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(2, 0).Build();
  CountingBlockIo Medium;
  EFI_HANDLE Handle = InstallPartition(Volume, Medium, false);
  Medium.Media.RemovableMedia = TRUE;
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, &EmptyVolume),
      EFI_SUCCESS);
  if (C.BootFile) {
    AddFile(DevicePathBuilder().Nodes(Volume).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build(),
            sim::OsLoader::ReturnsSuccess);
  }

  EXPECT_EQ(LaunchBootOption(AsPath(Volume), nullptr, 0, LAUNCH_REPORT), C.Status);
  EXPECT_EQ(Starts().size(), C.BootFile ? 1u : 0u);
  EXPECT_EQ(Medium.FirstBlockReads, 1) << "the medium is detected before the file is loaded";
}

INSTANTIATE_TEST_SUITE_P(Launch, RemovableTest,
                         ::testing::Values(RemovableCase{"with the boot file", true, EFI_SUCCESS},
                                           RemovableCase{"without it", false, EFI_NOT_FOUND}));

// Two USB drives of one kind that differ in their serial numbers; the
// partition of each opened the drive's Disk I/O, as a partition driver
// does.
class UsbDriveTest : public LaunchTest {
 protected:
  // The drives share vendor, product, device class and even the partition signature, so that the
  // serial number is the only thing a lookup can choose by. Both partitions carry a boot file, so
  // picking the wrong drive would still boot.
  void SetUp() override {
    LaunchTest::SetUp();
    EFI_HANDLE Agent = M.Images().PlatformDriver("partition driver");
    for (int K = 0; K < 2; K++) {
      FakeUsbDevice &Drive = Drives[K];
      Drive.Protocol.UsbGetDeviceDescriptor = UsbDescriptor;
      Drive.Protocol.UsbGetSupportedLanguages = UsbLanguages;
      Drive.Protocol.UsbGetStringDescriptor = UsbString;
      // The fields follow the standard USB device descriptor. The device class is 0, the vendor
      // 0x1234 and the product 0x5678; the 3 near the end is the string index of the serial
      // number, which UsbString compares with.
      Drive.Descriptor = {18, 1, 0x0200, 0, 0, 0, 64, 0x1234, 0x5678, 0x0100, 1, 2, 3, 1};
      Drive.Serial = K == 0 ? u"AAA111" : u"BBB222";
      DrivePaths[K] = DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(static_cast<UINT8>(K + 1), 0).Build();
      PartitionPaths[K] = DevicePathBuilder().Nodes(DrivePaths[K]).GptPartition(1, kDiskGuid, 0x800, 0x1000).Build();
      DriveHandles[K] =
          Install(DrivePaths[K], {{&gEfiUsbIoProtocolGuid, &Drive.Protocol}, {&gEfiDiskIoProtocolGuid, &DiskIo}});
      Partitions[K] = Install(PartitionPaths[K], {{&gEfiSimpleFileSystemProtocolGuid, &EmptyVolume}});
      VOID *Interface = nullptr;
      ASSERT_EQ(gBS->OpenProtocol(DriveHandles[K], &gEfiDiskIoProtocolGuid, &Interface, Agent, DriveHandles[K],
                                  EFI_OPEN_PROTOCOL_BY_DRIVER),
                EFI_SUCCESS);
      // This second open records the partition handle as a child of the drive's handle. It is the
      // link that leads from a drive to the volume on it, and the open by driver just above makes
      // the agent the drive's managing driver first.
      ASSERT_EQ(gBS->OpenProtocol(DriveHandles[K], &gEfiDiskIoProtocolGuid, &Interface, Agent, Partitions[K],
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
                EFI_SUCCESS);
      AddFile(DevicePathBuilder().Nodes(PartitionPaths[K]).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build(),
              sim::OsLoader::ReturnsSuccess);
    }
  }

  // The payload is the interface number, the vendor and the product, then the serial number as
  // 16-bit characters without a terminating zero. Its length therefore follows from the node's
  // length: BBB222 gives 6 + 12 = 18 bytes and a node of 22.
  static Bytes Wwid(UINT16 Vendor, UINT16 Product, const std::u16string &Serial) {
    Bytes Payload = {0,
                     0,
                     static_cast<UINT8>(Vendor),
                     static_cast<UINT8>(Vendor >> 8),
                     static_cast<UINT8>(Product),
                     static_cast<UINT8>(Product >> 8)};
    for (char16_t C : Serial) {
      Payload.push_back(static_cast<UINT8>(C));
      Payload.push_back(static_cast<UINT8>(C >> 8));
    }
    return WithEnd(Node(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, Payload));
  }
  // The subclass and protocol are set to 0xFF, which in a USB class node means any value. The same
  // holds for a class of 0xFF and for a vendor or product of 0xFFFF.
  static Bytes UsbClass(UINT16 Vendor, UINT16 Product, UINT8 Class) {
    return WithEnd(Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP,
                        {static_cast<UINT8>(Vendor), static_cast<UINT8>(Vendor >> 8), static_cast<UINT8>(Product),
                         static_cast<UINT8>(Product >> 8), Class, 0xFF, 0xFF}));
  }

  FakeUsbDevice Drives[2];
  Bytes DrivePaths[2];
  Bytes PartitionPaths[2];
  EFI_HANDLE DriveHandles[2] = {};
  EFI_HANDLE Partitions[2] = {};
};

TEST_F(UsbDriveTest, AWwidPathFindsTheVolumeOfTheDriveWithItsSerialNumber) {
  struct Case {
    const char *What;
    Bytes Path;
    int Drive;  // -1: none
  };
  // BBB22 is the beginning of the second drive's serial number and must not match, so the whole
  // text is compared. The path that fits any product of the vendor fits both drives and takes the
  // first. Class 0x08 fails because both descriptors say 0. A full path to a drive is not a short
  // USB path and finds nothing.
  const std::vector<Case> Cases = {
      {"second serial", Wwid(0x1234, 0x5678, u"BBB222"), 1},
      {"first serial", Wwid(0x1234, 0x5678, u"AAA111"), 0},
      {"a serial of neither", Wwid(0x1234, 0x5678, u"BBB22"), -1},
      {"another product", Wwid(0x1234, 0x5679, u"AAA111"), -1},
      {"any device of the vendor", UsbClass(0x1234, 0xFFFF, 0xFF), 0},
      {"another class", UsbClass(0xFFFF, 0xFFFF, 0x08), -1},
      {"not a USB node", DevicePathBuilder().Nodes(DrivePaths[1]).Build(), -1},
  };
  UINTN Images = LoadedImageCount();
  // The case is copied because AsPath needs bytes it may change.
  for (Case C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(FindUsbBootFileSystem(AsPath(C.Path)), C.Drive < 0 ? nullptr : Partitions[C.Drive]);
    EXPECT_EQ(LoadedImageCount(), Images) << "the probe's image is unloaded";
  }
}

TEST_F(UsbDriveTest, AUsbBootOptionBootsTheFileOfTheDriveItNames) {
  Bytes Path = Wwid(0x1234, 0x5678, u"BBB222");
  EXPECT_EQ(LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT), EFI_SUCCESS);
  ASSERT_EQ(Starts().size(), 1u);
}

//
// Boot options by number and by position.
//

class BootOptionLaunchTest : public LaunchTest {
 protected:
  // The launch code reads options through gSetupTables, which is pointed at this fixture's arrays.
  // The paths are built before the options, since each option keeps a pointer into a path's bytes.
  // Option 1 is a UEFI loader with optional data, and option 3 is a legacy group of two devices.
  // Number 2 is left out, so a test can ask for an option without a record.
  void SetUp() override {
    LaunchTest::SetUp();
    Bios.Protocol.LegacyBoot = FakeLegacyBoot;
    Bios.Protocol.GetBbsInfo = FakeBbsInfo;
    for (BBS_TABLE &Entry : Bios.Table) {
      Entry.DeviceType = BBS_HARDDISK;
    }
    // The starting priorities are values the group's order does not produce, so a test can tell
    // that the launch has written new ones.
    Bios.Table[0].BootPriority = 5;
    Bios.Table[1].BootPriority = 7;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE, &Bios.Protocol),
              EFI_SUCCESS);
    // The group lists device 1 before device 0.
    Store(u"LegacyDevOrder", gLegacyDevOrderGuid, {2, 0, 0, 0, 6, 0, 1, 0, 0, 0});

    UefiPath = LoaderPathOn(kSataDisk);
    LegacyPath = WithEnd(Node(BBS_DEVICE_PATH, BBS_BBS_DP, {2, 0, 0, 0, 'H', 'D', 0}));
    Devices[0] = {0, u"Disk A"};
    Devices[1] = {1, u"Disk B"};
    Options[0] = {1,
                  LOAD_OPTION_ACTIVE,
                  const_cast<CHAR16 *>(u"Loader"),
                  AsPath(UefiPath),
                  UefiPath.size(),
                  OptionalData,
                  sizeof(OptionalData),
                  0,
                  0,
                  nullptr};
    Options[1] = {3,
                  LOAD_OPTION_ACTIVE,
                  const_cast<CHAR16 *>(u"Hard Disks"),
                  AsPath(LegacyPath),
                  LegacyPath.size(),
                  nullptr,
                  0,
                  0,
                  2,
                  Devices};
    gSetupTables.BootOptions = Options;
    gSetupTables.BootOptionCount = 2;
  }

  FakeLegacyBios Bios;
  Bytes UefiPath;
  Bytes LegacyPath;
  LEGACY_DEVICE_ENTRY Devices[2] = {};
  BOOT_OPTION Options[2] = {};
  UINT8 OptionalData[2] = {0xAB, 0xCD};
};

// The variable exists only during the launch, so a probe running as the image has to read it. The
// value is the option number, low byte first. The attributes are compared exactly, which shows
// that the variable is not kept in non-volatile storage.
TEST_F(BootOptionLaunchTest, BootCurrentNamesTheOptionWhileItsImageRuns) {
  std::optional<Bytes> SeenBootCurrent;
  AddHostImage(UefiPath, "boot current probe", [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Bytes Value(2);
    UINTN Size = Value.size();
    UINT32 Attributes = 0;
    if (gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, &Attributes, &Size, Value.data()) == EFI_SUCCESS) {
      SeenBootCurrent = Value;
      EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    }
    return EFI_SUCCESS;
  });

  EXPECT_EQ(BootWithBootCurrent(1, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(SeenBootCurrent, (Bytes{1, 0}));
  EXPECT_FALSE(IsStored(u"BootCurrent", gEfiGlobalVariableGuid)) << "deleted after the launch";
  ASSERT_EQ(Starts().size(), 1u);
  // The call passed no load options of its own, so the image got the two bytes of optional data
  // from the option's record.
  EXPECT_EQ(Starts()[0].LoadOptions, (Bytes{0xAB, 0xCD}));

  EXPECT_EQ(BootWithBootCurrent(2, nullptr, 0), EFI_NOT_FOUND);
  EXPECT_FALSE(IsStored(u"BootCurrent", gEfiGlobalVariableGuid));
  EXPECT_EQ(ReadyToBoot.Count, 1u) << "nothing is launched without a record";
}

TEST_F(BootOptionLaunchTest, ALegacyOptionGoesToLegacyBootWithTheBbsPrioritiesOfItsGroup) {
  EXPECT_EQ(BootWithBootCurrent(3, nullptr, 0), EFI_DEVICE_ERROR);
  // The first boot, then the board's retry for the group's other device.
  EXPECT_EQ(Bios.Boots, 2);
  EXPECT_EQ(Bios.BootPath, LegacyPath);
  // The values stand in table order. The group lists device 1 first, so entry 1 has priority 0 and
  // entry 0 has priority 1, in place of the 7 and 5 from the setup. The snapshot is from the
  // second of the two boots.
  EXPECT_EQ(Bios.PrioritiesAtBoot, (std::vector<UINT16>{1, 0}));
  EXPECT_TRUE(Bios.BootCurrentAtBoot);
  EXPECT_FALSE(IsStored(u"BootCurrent", gEfiGlobalVariableGuid));
  // The retry is part of the same launch: two legacy boots give one progress code.
  EXPECT_EQ(CodesOfType(EFI_PROGRESS_CODE), (std::vector<EFI_STATUS_CODE_VALUE>{0x03051001}));
  EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
}

// The interface marks the time in which an option runs, so it has to be found from inside the
// image and be gone after the return. The first argument is an index into the option table and not
// an option number: 0 is option 1 here.
TEST_F(BootOptionLaunchTest, ABootEntryRunsWithTheRunningInterfaceAndBootCurrent) {
  bool RunningSeen = false;
  AddHostImage(UefiPath, "running probe", [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    VOID *Interface = nullptr;
    RunningSeen = gBS->LocateProtocol(&gBootOptionRunningGuid, nullptr, &Interface) == EFI_SUCCESS;
    return EFI_SUCCESS;
  });
  EXPECT_EQ(BootEntryAtPosition(0, LAUNCH_REPORT), EFI_SUCCESS);
  EXPECT_TRUE(RunningSeen);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gBootOptionRunningGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_FALSE(IsStored(u"BootCurrent", gEfiGlobalVariableGuid));
  // The table has two entries, so index 9 is outside it and is refused before anything is
  // launched.
  EXPECT_EQ(BootEntryAtPosition(9, LAUNCH_REPORT), EFI_OUT_OF_RESOURCES);
}

//
// The sample board's own drives.
//

// The path's last node before its end node, followed by an end node.
Bytes LastNode(const Bytes &Path) {
  // Last trails one node behind Offset, so when the end node is reached the two enclose the last
  // real node. With a 6-byte PCI node and a 6-byte USB node, Last is 6 and Offset 12, and bytes 6
  // to 11 are kept. Taken from a full partition path, this gives the short form.
  size_t Offset = 0;
  size_t Last = 0;
  while (Path[Offset] != END_DEVICE_PATH_TYPE) {
    Last = Offset;
    Offset += Path[Offset + 2] | (Path[Offset + 3] << 8);
  }
  return WithEnd(Bytes(Path.begin() + Last, Path.begin() + Offset));
}

class SampleBoardLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The power-on hooks run first and the two globals are set after them, so that what the hooks
    // do cannot change the state the launch starts from.
    M.RunPowerOnHooks();
    gPostState = POST_STATE_BOOT_FLOW;
    gBootFlowCondition = 0;
  }
  // Launches as the boot flow does; the halt that ends a boot, if any.
  sim::HaltReason Launch(Bytes Path, EFI_STATUS *Status) {
    // A loader that takes the machine over does not return, and the guard turns that halt into a
    // return value. In that case Status is not written and keeps what the test put there.
    return M.RunGuarded([&] { *Status = LaunchBootOption(AsPath(Path), nullptr, 0, LAUNCH_REPORT); });
  }

  // The machine has to be declared before the board, which is built on it.
  sim::Machine M;
  sim::SampleBoard Board{M};
};

TEST_F(SampleBoardLaunchTest, ShortFormPathsBootTheDrivesTheyName) {
  struct Case {
    const char *What;
    Bytes Path;
    std::string Booted;  // the start that took the machine over
  };
  const std::vector<Case> Cases = {
      {"the USB stick by its serial number", sim::SampleBoard::UsbStickShortPath(), "USB stick"},
      {"the system partition by its signature",
       DevicePathBuilder()
           .Nodes(LastNode(sim::SampleBoard::DiskPartitionPath()))
           .FilePath(u"\\EFI\\SAMPLEOS\\LOADER.EFI")
           .Build(),
       "LOADER.EFI"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EFI_STATUS Status = EFI_NOT_STARTED;
    ASSERT_EQ(Launch(C.Path, &Status), sim::HaltReason::Booted);
    ASSERT_FALSE(M.Images().Starts().empty());
    // The description of the last start tells which drive was booted; the halt reason alone would
    // be the same for both cases. Both launches run on one machine, which is why two ready-to-boot
    // signals are expected at the end.
    EXPECT_NE(M.Images().Starts().back().Description.find(C.Booted), std::string::npos)
        << M.Images().Starts().back().Description;
    EXPECT_EQ(M.Images().Starts().back().Tpl, TPL_APPLICATION);
  }
  ASSERT_NE(Board.CurrentReadyToBoot(), nullptr);
  EXPECT_EQ(Board.CurrentReadyToBoot()->Signals().size(), 2u);
}

// EFI_NOT_FOUND is the loader's own answer here and not a missing file: the one error code is
// 0x03051003, the code of an image that started and returned an error. An absent file would have
// given 0x03051002.
TEST_F(SampleBoardLaunchTest, ALoaderThatGivesUpIsReportedAndTheBootFlowGoesOn) {
  EFI_STATUS Status = EFI_NOT_STARTED;
  Bytes Path =
      DevicePathBuilder().Nodes(sim::SampleBoard::DiskPartitionPath()).FilePath(u"\\EFI\\BROKEN\\LOADER.EFI").Build();
  EXPECT_EQ(Launch(Path, &Status), sim::HaltReason::None);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  std::vector<EFI_STATUS_CODE_VALUE> Errors;
  for (const sim::StatusCodes::Record &Record : M.Codes().Codes()) {
    if (Record.Type == (EFI_ERROR_CODE | EFI_ERROR_MAJOR)) {
      Errors.push_back(Record.Value);
    }
  }
  EXPECT_EQ(Errors, (std::vector<EFI_STATUS_CODE_VALUE>{0x03051003}));
  EXPECT_EQ(gPostState, POST_STATE_BOOT_FLOW);
}

TEST_F(SampleBoardLaunchTest, ALegacyGroupPathGoesToTheLegacyBoot) {
  EFI_STATUS Status = EFI_NOT_STARTED;
  Bytes Path = sim::SampleBoard::LegacyHardDiskPath();
  // The result is not looked at, because the test is about the way the path takes: one legacy boot
  // with exactly this path, and no image started.
  Launch(Path, &Status);
  ASSERT_NE(Board.CurrentLegacyBios(), nullptr);
  ASSERT_EQ(Board.CurrentLegacyBios()->Boots().size(), 1u);
  EXPECT_EQ(Board.CurrentLegacyBios()->Boots()[0].Path, Path);
  EXPECT_TRUE(M.Images().Starts().empty());
}

//
// Texts of device paths.
//

TEST(FormatDevicePathTextTest, GivesEachNodeItsText) {
  struct Case {
    const char *What;
    Bytes Path;
    std::u16string Text;
  };
  EFI_GUID Vendor = {0x3B5F4B4E, 0x8C62, 0x4A2D, {0x9E, 0x0F, 0x1A, 0x6B, 0x7C, 0x3D, 0x2E, 0x91}};
  const std::u16string VendorText = u"3b5f4b4e-8c62-4a2d-9e0f-1a6b7c3d2e91";
  Bytes VendorBytes(reinterpret_cast<UINT8 *>(&Vendor), reinterpret_cast<UINT8 *>(&Vendor) + sizeof(Vendor));
  // The PCI root gives no text, and a node without a form of its own is printed with its type and
  // subtype in hexadecimal, so the SATA node shows as 12. The letter case of hexadecimal digits
  // depends on the node: 1F for PCI but 1a for SCSI. Most texts end with a backslash, but
  // hard-drive nodes and the general form do not.
  const std::vector<Case> Cases = {
      {"PCI and SATA", DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).Build(),
       u"PCI(1F|2)\\DevicePath(Type 3, SubType 12)"},
      {"PC card", WithEnd(Node(HARDWARE_DEVICE_PATH, HW_PCCARD_DP, {4})), u"Pccard(Socket 4)\\"},
      {"vendors", WithEnd([&] {
         Bytes Out = Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, VendorBytes);
         Bytes Msg = Node(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, VendorBytes);
         Bytes Media = Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, VendorBytes);
         Out.insert(Out.end(), Msg.begin(), Msg.end());
         Out.insert(Out.end(), Media.begin(), Media.end());
         return Out;
       }()),
       u"VenHw(" + VendorText + u")\\VenMsg(" + VendorText + u")\\VenMedia(" + VendorText + u")\\"},
      {"ATAPI", WithEnd(Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {1, 1, 0, 0})), u"ATA(Sec,Sl)\\"},
      {"ATAPI master", WithEnd(Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {0, 0, 0, 0})), u"ATA(Pri,Ma)\\"},
      {"SCSI", WithEnd(Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {0x1A, 0, 5, 0})), u"SCSI(1a,5)\\"},
      {"USB", DevicePathBuilder().Usb(3, 1).Build(), u"USB(3,1)\\"},
      {"MBR partition", DevicePathBuilder().MbrPartition(2, 0x1234ABCD, 63, 100).Build(), u"HD(Part2,Sig1234ABCD)"},
      {"GPT partition", DevicePathBuilder().GptPartition(1, Vendor, 0x800, 100).Build(),
       u"HD(Part1,Sig" + VendorText + u")"},
      {"partition without signature",
       [] {
         Bytes Path = DevicePathBuilder().MbrPartition(3, 0, 63, 100).Build();
         // The offset skips the header (4), the partition number (4), start and size (16), the
         // signature (16) and the partition table type (1). That is byte 41, the signature type.
         // Without a signature the text shows the two type bytes instead.
         Path[4 + 4 + 16 + 16 + 1] = NO_DISK_SIGNATURE;
         return Path;
       }(),
       u"HD(Part3,MBRType=01,SigType=00)"},
      {"CD-ROM", WithEnd(Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0,    0, 0, 0, 0, 0, 0, 0, 0, 0})),
       u"CDROM(Entrya)\\"},
      {"two instances",
       [] {
         // The end-of-instance node between the two USB nodes separates them without ending the
         // path. It adds no text of its own, and the formatting goes on with the second instance.
         Bytes Path = Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {1, 0});
         Bytes End = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
         Bytes Second = Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {2, 0});
         Path.insert(Path.end(), End.begin(), End.end());
         Path.insert(Path.end(), Second.begin(), Second.end());
         return WithEnd(Path);
       }(),
       u"USB(1,0)\\USB(2,0)\\"},
      {"type 0xFF", WithEnd(Node(0xFF, 0x01, {})), u"|"},
  };
  // The texts are allocated from the pool, so a machine has to exist while they are made and
  // freed.
  sim::Machine M;
  for (Case C : Cases) {
    SCOPED_TRACE(C.What);
    CHAR16 *Text = FormatDevicePathText(AsPath(C.Path));
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), C.Text);
    FreePool(Text);
  }
}

TEST(FormatDevicePathTextTest, CutsTheTextAt511CharactersAndRefusesDamagedPaths) {
  sim::Machine M;
  DevicePathBuilder Long;
  // 60 nodes of 9 characters make 540, more than the limit. The cut falls inside a node's text: 56
  // whole texts are 504 characters, and 7 more of the next one make 511.
  for (int K = 0; K < 60; K++) {
    Long.Usb(1, 0);  // "USB(1,0)\" is 9 characters
  }
  Bytes Path = Long.Build();
  CHAR16 *Text = FormatDevicePathText(AsPath(Path));
  ASSERT_NE(Text, nullptr);
  std::u16string Expected;
  for (int K = 0; K < 60; K++) {
    Expected += u"USB(1,0)\\";
  }
  EXPECT_EQ(std::u16string(Text), Expected.substr(0, 511));
  FreePool(Text);

  Bytes Damaged = DevicePathBuilder().Usb(1, 0).Build();
  // A length below 4 cannot cover the node's own header and would lead the walk into the middle of
  // a node, so the answer is null and not a partial text.
  Damaged[2] = 2;  // shorter than a node header
  EXPECT_EQ(FormatDevicePathText(AsPath(Damaged)), nullptr);
  // Ten bytes of payload make a node of 14, while a hard-drive node needs 42 for its fields. The
  // node's length is therefore checked before the fields are read.
  Bytes Short = WithEnd(Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(10, 0)));
  EXPECT_EQ(FormatDevicePathText(AsPath(Short)), nullptr) << "a hard-drive node without its fields";
}

//
// Deleting options and the main save.
//

constexpr UINT32 kAlpha = 47;
constexpr UINT32 kBeta = 48;
constexpr UINT32 kResetFlag = 49;
// In the cached BootOrder this number stands in the place of an inactive option. It goes into
// gSetupTables as the boot order's marker and must not be the number of an option in these tests.
constexpr UINT16 kMarker = 0xFFF0;
constexpr UINT64 kFormsHandle = 0x5000;

// A load option variable: attributes, path-list length, description, path.
Bytes LoadOption(UINT32 Attributes, const std::u16string &Description) {
  // The path-list length sits at offset 4, between the attributes and the description. Only its
  // low byte is computed, which is enough because the path has a single short file name. The
  // description keeps its terminating zero, since that is what separates it from the path.
  Bytes Path = DevicePathBuilder().FilePath(u"\\x.efi").Build();
  Bytes Out = {static_cast<UINT8>(Attributes),       static_cast<UINT8>(Attributes >> 8),
               static_cast<UINT8>(Attributes >> 16), static_cast<UINT8>(Attributes >> 24),
               static_cast<UINT8>(Path.size()),      0};
  for (char16_t C : Description + u'\0') {
    Out.push_back(static_cast<UINT8>(C));
    Out.push_back(static_cast<UINT8>(C >> 8));
  }
  Out.insert(Out.end(), Path.begin(), Path.end());
  return Out;
}

UINT32 StoredAttributes(const Bytes &Option) {
  // A value too short to hold attributes gives a number that none of the cases expects, so a
  // comparison fails visibly and nothing is read past the end.
  return Option.size() < 4 ? 0xDEADBEEF
                           : static_cast<UINT32>(Option[0] | (Option[1] << 8) | (Option[2] << 16) | (Option[3] << 24));
}

Bytes Order(std::initializer_list<UINT16> Numbers) {
  Bytes Out;
  for (UINT16 N : Numbers) {
    Out.push_back(static_cast<UINT8>(N));
    Out.push_back(static_cast<UINT8>(N >> 8));
  }
  return Out;
}

class SaveTest : public EngineTest {
 protected:
  void SetUp() override {
    gBoxes.clear();
    gPlainBoxes.clear();
    gResetRequired = 0;
  }

  // Setup data with the variables the save writes; the pages given are
  // the page table.
  void Load(std::vector<PageInput> Pages = {}, std::vector<ControlInput> Controls = {}) {
    // The stored variables and the global tables have to be in place before ReloadVariableCache,
    // because the cached BootOrder depends on the options and on the marker. The counters are
    // attached last, so they count only what the test itself causes.
    VARIABLE_RECORD Reset = Var(u"ResetFlag", kVendorGuid, 2);
    Reset.VarStoreId = 0xF017;
    std::vector<VARIABLE_RECORD> Table = VariableTable({
        {ENGINE_VARIABLE_BOOT_ORDER, Var(u"BootOrder", gEfiGlobalVariableGuid, 0)},
        {ENGINE_VARIABLE_BOOT_OPTION_COUNT, Var(u"BootOptionCount", kVendorGuid, 2)},
        {ENGINE_VARIABLE_BOOT_ENTRY_COUNT, Var(u"BootEntryCount", kVendorGuid, 2)},
        {ENGINE_VARIABLE_DRIVER_ORDER, Var(u"DriverOrder", gEfiGlobalVariableGuid, 0)},
        {kAlpha, Var(u"Alpha", kVendorGuid, 4)},
        {kBeta, Var(u"Beta", kVendorGuid, 2)},
        {kResetFlag, Reset},
    });
    setupdata::SetupDataBuilder Builder;
    Builder.setRootFormset(kVendorGuid).setTitle(3, 4);
    for (const VARIABLE_RECORD &Record : Table) {
      Builder.addVariable(Record);
    }
    Builder.addFormset(kVendorGuid);
    // A page names its controls by index, but the page table needs the offsets the builder
    // returns. Index 0 is the subtitle added here, so the controls a caller passes begin at 1.
    std::vector<uint32_t> Offsets;
    Offsets.push_back(Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {})));
    for (const ControlInput &Control : Controls) {
      Offsets.push_back(Builder.addControl(Control));
    }
    if (Pages.empty()) {
      Builder.addPage(setupdata::SetupDataBuilder::Page(0, 0, {}));
    }
    // The page is copied because its indexes are overwritten with offsets.
    for (PageInput Page : Pages) {
      for (uint32_t &Control : Page.Controls) {
        Control = Offsets[Control];
      }
      Builder.addPage(Page);
    }
    LoadSetupData(Builder);

    Store(u"Alpha", kVendorGuid, {1, 2, 3, 4});
    Store(u"Beta", kVendorGuid, {5, 6});
    Store(u"ResetFlag", kVendorGuid, {0, 0});
    for (BOOT_OPTION &Option : Options) {
      Store(OptionName(u"Boot", Option.Number), gEfiGlobalVariableGuid, LoadOption(Option.Attributes, u"option"));
    }
    Store(u"BootOrder", gEfiGlobalVariableGuid, Order({1, 2, 4}));
    Store(u"DriverOrder", gEfiGlobalVariableGuid, Order({0x10}));
    Store(u"Driver0010", gEfiGlobalVariableGuid, LoadOption(0, u"driver"));
    gSetupTables.BootOptions = Options;
    gSetupTables.BootOptionCount = 3;
    gSetupTables.BootOrderDisabledMarker = kMarker;
    gSetupTables.DriverOptions = Drivers;
    gSetupTables.DriverOptionCount = 1;
    gSetupTables.DriverOrderDisabledMarker = 0xFFFF;
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    BeforeSave.WatchProtocol(gNotifyBeforeSaveGuid);
    AfterSave.WatchProtocol(gNotifyAfterSaveGuid);
    OrderChanged.WatchProtocol(gNotifyBootOrderChangedGuid);
  }
  static std::u16string OptionName(const std::u16string &Prefix, UINT16 Number) {
    // Four hexadecimal digits and the terminating zero. Option number 0x10 with the prefix Boot
    // becomes Boot0010.
    char Hex[5];
    snprintf(Hex, sizeof(Hex), "%04X", Number);
    return Prefix + std::u16string(Hex, Hex + 4);
  }
  // This changes the cached value alone, as an edit in setup does; the stored variable keeps its
  // old value until SaveAllChanges. The old buffer is freed and replaced together with its size,
  // so the new value may have another length.
  void SetCached(UINT32 Index, const Bytes &Value) {
    VARIABLE_CACHE_ENTRY *E = GetCacheEntry(&gCurrentValues, Index);
    ASSERT_NE(E, nullptr);
    FreePool(E->Buffer);
    E->Buffer = static_cast<UINT8 *>(AllocateCopyPool(Value.size(), Value.data()));
    E->Size = Value.size();
  }
  // A page whose second control is a no-submit condition, as the parser
  // leaves it: flagged as parsed, with the condition's address.
  void LoadWithNoSubmit(Bytes &Ifr) {
    // The page lists control 0, the subtitle, and control 1, the condition passed on the next
    // line. The records exist only once Load has run, so they are filled in afterwards. Condition
    // holds the address of the caller's bytes, which therefore have to stay alive and in place
    // until the save is over.
    Load({setupdata::SetupDataBuilder::Page(0, 0, {0, 1})},
         {setupdata::SetupDataBuilder::Control(CONTROL_TYPE_NO_SUBMIT_IF, kAlpha, {}, {})});
    PAGE_RECORD *Page = GetPageRecord(0);
    CONTROL_RECORD *Control = GetPageControl(Page, 1);
    ASSERT_NE(Control, nullptr);
    Page->HiiHandle = kFormsHandle;
    Control->HiiHandle = kFormsHandle;
    Control->Flags = CONTROL_FLAG_PARSED;
    Control->Condition = static_cast<INT64>(reinterpret_cast<UINTN>(Ifr.data()));
    // The parser registers the package copy its records point into.
    ASSERT_EQ(IfrAddPackageRange(Ifr.data(), Ifr.size()), EFI_SUCCESS);
  }
  void InstallPostServices() {
    m_post.ShowMessageBox = RecordMessageBox;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &m_post),
              EFI_SUCCESS);
  }

  // 1 active, 2 inactive, 4 hidden and inactive.
  BOOT_OPTION Options[3] = {
      {1, LOAD_OPTION_ACTIVE, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
      {2, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
      {4, LOAD_OPTION_HIDDEN, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  // The driver option is inactive. Its order has a different disabled marker from the boot order.
  BOOT_OPTION Drivers[1] = {{0x10, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr}};
  SignalCounter BeforeSave;
  SignalCounter AfterSave;
  SignalCounter OrderChanged;

 private:
  POST_SERVICES_INTERFACE m_post = {};
};

struct OrderSaveCase {
  const char *What;
  Bytes Cached;          // the cached "BootOrder" as the view left it
  Bytes Written;         // "BootOrder" afterwards
  UINT32 Attributes[3];  // of Boot0001, Boot0002, Boot0004 afterwards
  uint32_t Changes;      // boot-order change notifications
};
void PrintTo(const OrderSaveCase &C, std::ostream *Out) { *Out << C.What; }

class OrderSaveTest : public SaveTest, public ::testing::WithParamInterface<OrderSaveCase> {};

// An option whose number stands in the cached order becomes active, unless it is hidden, and one
// that is missing from it becomes inactive. The inactive numbers then fill the markers from left
// to right. With 2, marker, 4 in the cache, option 2 is switched on, option 1 is switched off and
// takes the marker, and 2, 1, 4 is written.
TEST_P(OrderSaveTest, TheActiveBitsFollowTheCachedOrderAndMarkersTakeTheInactiveOptions) {
  const OrderSaveCase &C = GetParam();
  Load();
  ASSERT_EQ(Entry(gCurrentValues, ENGINE_VARIABLE_BOOT_ORDER), Order({1, kMarker, 4})) << "as the cache reads it";
  // An empty value means that the cache stays as it was loaded.
  if (!C.Cached.empty()) {
    SetCached(ENGINE_VARIABLE_BOOT_ORDER, C.Cached);
  }

  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);

  EXPECT_EQ(Stored(u"BootOrder", gEfiGlobalVariableGuid), C.Written);
  EXPECT_EQ(StoredAttributes(Stored(u"Boot0001", gEfiGlobalVariableGuid)), C.Attributes[0]);
  EXPECT_EQ(StoredAttributes(Stored(u"Boot0002", gEfiGlobalVariableGuid)), C.Attributes[1]);
  EXPECT_EQ(StoredAttributes(Stored(u"Boot0004", gEfiGlobalVariableGuid)), C.Attributes[2]);
  EXPECT_EQ(OrderChanged.Count, C.Changes);
  EXPECT_EQ(BeforeSave.Count, 1u);
  EXPECT_EQ(AfterSave.Count, 1u);
}

// The change notification follows the written order and not the active bits. With both options
// disabled the markers are filled with 1 and 2 again, so the order is the stored one and no
// notification comes, though option 1 has lost its active bit. A marker for which no inactive
// option is left stays in the written value.
INSTANTIATE_TEST_SUITE_P(
    Save, OrderSaveTest,
    ::testing::Values(
        OrderSaveCase{"unchanged", {}, Order({1, 2, 4}), {LOAD_OPTION_ACTIVE, 0, LOAD_OPTION_HIDDEN}, 0},
        OrderSaveCase{"second enabled first",
                      Order({2, 1, 4}),
                      Order({2, 1, 4}),
                      {LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE, LOAD_OPTION_HIDDEN},
                      1},
        OrderSaveCase{"first disabled", Order({kMarker, kMarker, 4}), Order({1, 2, 4}), {0, 0, LOAD_OPTION_HIDDEN}, 0},
        OrderSaveCase{"first disabled, second enabled",
                      Order({2, kMarker, 4}),
                      Order({2, 1, 4}),
                      {0, LOAD_OPTION_ACTIVE, LOAD_OPTION_HIDDEN},
                      1},
        OrderSaveCase{"two markers and one inactive option",
                      Order({1, kMarker, kMarker, 4}),
                      Order({1, 2, kMarker, 4}),
                      {LOAD_OPTION_ACTIVE, 0, LOAD_OPTION_HIDDEN},
                      1}));

TEST_F(SaveTest, WritesEveryVariableAndRecordsADueReset) {
  Load();
  SetCached(kAlpha, {9, 9, 9, 9});
  // The flag is a global, and the save writes it into the ResetFlag variable as a 16-bit value,
  // low byte first.
  gResetRequired = 1;
  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"Alpha", kVendorGuid), (Bytes{9, 9, 9, 9}));
  EXPECT_EQ(Stored(u"ResetFlag", kVendorGuid), (Bytes{1, 0}));
  EXPECT_EQ(Stored(u"DriverOrder", gEfiGlobalVariableGuid), Order({0x10}));
}

TEST_F(SaveTest, AFailedWriteIsReturnedAndTheOtherVariablesAreStillWritten) {
  Load();
  SetCached(kAlpha, {9, 9, 9, 9});
  SetCached(kBeta, {7, 7});
  // Alpha comes before Beta in the table. Beta's new value in the store shows that the save goes
  // on after the failed write and returns the error only at the end. The after-save notification
  // still comes.
  M.Variables().FailWrites(u"Alpha", EFI_DEVICE_ERROR);
  EXPECT_EQ(SaveAllChanges(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Stored(u"Alpha", kVendorGuid), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Stored(u"Beta", kVendorGuid), (Bytes{7, 7}));
  EXPECT_EQ(AfterSave.Count, 1u);
}

// NO_SUBMIT_IF (error string 0x0123) with a constant expression, then END.
Bytes NoSubmitIf(UINT8 Constant) { return {0x10, 0x84, 0x23, 0x01, Constant, 0x02, 0x29, 0x02}; }

TEST_F(SaveTest, AHoldingNoSubmitConditionWritesNothingAndShowsItsError) {
  // In the form language 0x46 is the constant TRUE, so the condition holds and the save must be
  // refused.
  Bytes Ifr = NoSubmitIf(0x46);
  LoadWithNoSubmit(Ifr);
  InstallPostServices();
  SetCached(kAlpha, {9, 9, 9, 9});
  SetCached(ENGINE_VARIABLE_BOOT_ORDER, Order({2, 1, 4}));
  gResetRequired = 1;

  // The conditions are checked before anything else happens. The order, the active bits and the
  // reset flag therefore keep their stored values, and not even the before-save notification is
  // sent.
  EXPECT_EQ(SaveAllChanges(), EFI_ABORTED);

  EXPECT_EQ(Stored(u"Alpha", kVendorGuid), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Stored(u"BootOrder", gEfiGlobalVariableGuid), Order({1, 2, 4}));
  EXPECT_EQ(Stored(u"ResetFlag", kVendorGuid), (Bytes{0, 0}));
  EXPECT_EQ(StoredAttributes(Stored(u"Boot0002", gEfiGlobalVariableGuid)), 0u);
  EXPECT_EQ(BeforeSave.Count, 0u);
  EXPECT_EQ(AfterSave.Count, 0u);
  ASSERT_EQ(gPlainBoxes.size(), 1u);
  EXPECT_EQ(gPlainBoxes[0].Title, u"Submit error");
  EXPECT_EQ(gPlainBoxes[0].BoxType, 1);
}

TEST_F(SaveTest, ANoSubmitConditionThatDoesNotHoldLetsTheSaveGoOn) {
  // 0x47 is the constant FALSE. The condition is still evaluated but does not hold, so no box
  // appears and the new value is written.
  Bytes Ifr = NoSubmitIf(0x47);
  LoadWithNoSubmit(Ifr);
  InstallPostServices();
  SetCached(kAlpha, {9, 9, 9, 9});
  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"Alpha", kVendorGuid), (Bytes{9, 9, 9, 9}));
  EXPECT_TRUE(gPlainBoxes.empty());
}

// A deletion has two halves. The option leaves the table and the cached counts at once, which is
// why both counts read 2. Its variable stays and is only noted for deletion, which the next save
// carries out while it also writes the shorter boot order.
TEST_F(SaveTest, ADeletedOptionLosesItsVariableWhenTheChangesAreSaved) {
  Load();
  InstallPostServices();
  ASSERT_EQ(DeleteBootOption(2), EFI_SUCCESS);
  EXPECT_EQ(gSetupTables.BootOptionCount, 2u);
  EXPECT_TRUE(IsStored(u"Boot0002", gEfiGlobalVariableGuid)) << "kept until the save";
  ASSERT_EQ(gPlainBoxes.size(), 1u);
  EXPECT_EQ(gPlainBoxes[0].Title, u"SUCCESS");
  EXPECT_EQ(gPlainBoxes[0].Message, u"Boot Option Deleted Successfully");
  EXPECT_EQ(gPlainBoxes[0].BoxType, 1);
  EXPECT_EQ(Value(ENGINE_VARIABLE_BOOT_OPTION_COUNT, 0, 2), (Bytes{2, 0}));
  EXPECT_EQ(Value(ENGINE_VARIABLE_BOOT_ENTRY_COUNT, 0, 2), (Bytes{2, 0}));

  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  EXPECT_FALSE(IsStored(u"Boot0002", gEfiGlobalVariableGuid));
  EXPECT_EQ(Stored(u"BootOrder", gEfiGlobalVariableGuid), Order({1, 4}));
}

TEST_F(SaveTest, ADeletionThatIsNotSavedKeepsTheVariable) {
  Load();
  InstallPostServices();
  ASSERT_EQ(DeleteBootOption(2), EFI_SUCCESS);
  // This drops the note about the pending deletion. The save that follows has no variable to
  // delete, although the option is already gone from the table.
  ForgetDeletedLoadOptions();
  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  EXPECT_TRUE(IsStored(u"Boot0002", gEfiGlobalVariableGuid));
}

TEST_F(SaveTest, ALegacyGroupOptionIsNeverDeleted) {
  Bytes LegacyPath = WithEnd(Node(BBS_DEVICE_PATH, BBS_BBS_DP, {2, 0, 0, 0, 'H', 'D', 0}));
  // The path is set before Load, so the table the deletion looks at already has a legacy group in
  // its second place. The refusal leaves the table as it was and notes nothing for deletion, so
  // the later save keeps the variable too.
  Options[1].DevicePath = AsPath(LegacyPath);
  Options[1].DevicePathSize = LegacyPath.size();
  Load();
  InstallPostServices();
  EXPECT_NE(DeleteBootOption(2), EFI_SUCCESS);
  EXPECT_EQ(gSetupTables.BootOptionCount, 3u);
  EXPECT_EQ(gSetupTables.BootOptions[1].Number, 2);
  EXPECT_TRUE(gPlainBoxes.empty());
  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  EXPECT_TRUE(IsStored(u"Boot0002", gEfiGlobalVariableGuid));
}

// Deleting an option from setup, then the next boot's enumeration.
class DeleteAndEnumerateTest : public BootOptionsTest {
 protected:
  // Each test starts from a pending deletion: three options were stored and enumerated, and number
  // 2 has been taken out of the table but not yet saved. The message box has to be installed
  // before DeleteBootOption, which shows its result through it.
  void SetUp() override {
    BootOptionsTest::SetUp();
    StoreBoot(1, u"One");
    StoreBoot(2, u"Two");
    StoreBoot(3, u"Three");
    StoreOrder(u"BootOrder", {1, 2, 3});
    Enumerate();
    m_post.ShowMessageBox = RecordMessageBox;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &m_post),
              EFI_SUCCESS);
    ASSERT_EQ(DeleteBootOption(2), EFI_SUCCESS);
    ASSERT_EQ(TableNumbers(), (std::vector<UINT16>{1, 3}));
  }

 private:
  POST_SERVICES_INTERFACE m_post = {};
};

TEST_F(DeleteAndEnumerateTest, ASavedDeletionDoesNotComeBackAtTheNextEnumeration) {
  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  // The enumeration reads the stored variables again. Option 2 stays away because the save removed
  // both its variable and its number in BootOrder; either one left behind would show in the checks
  // below.
  Enumerate();
  EXPECT_EQ(TableNumbers(), (std::vector<UINT16>{1, 3}));
  EXPECT_EQ(FindBootOption(2), nullptr);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 3}));
}

TEST_F(DeleteAndEnumerateTest, ADiscardedDeletionComesBack) {
  // With the note dropped and nothing saved, the stored variable and order are untouched, and the
  // enumeration brings the option back in its old place.
  ForgetDeletedLoadOptions();
  Enumerate();
  EXPECT_EQ(TableNumbers(), (std::vector<UINT16>{1, 2, 3}));
}

// Setup left without saving tears the engine down: a later save (the next
// setup run) must not delete the option then.
TEST_F(DeleteAndEnumerateTest, ADeletionNotSavedBeforeTheTeardownIsDropped) {
  // The list of pending deletions has to be emptied by the teardown itself. If it survived, the
  // save after it would delete Boot0002, which the user had left unsaved.
  TeardownEngine(EFI_SUCCESS);
  EXPECT_EQ(SaveAllChanges(), EFI_SUCCESS);
  EXPECT_TRUE(IsStored(u"Boot0002", gEfiGlobalVariableGuid));
}

}  // namespace
}  // namespace engine::testing
