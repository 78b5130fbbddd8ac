// Driver Health: the driver and controller lines, the controller list and
// "DrvHealthCtrlCnt", the messages, what each status makes the page do,
// who manages a device and the repair of a boot device.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/util/EngineStatusCodes.h"
#include "engine/forms/DriverHealth.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SpecialItems.h"
#include "engine/forms/standins/SpecialRows.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ComponentName.h"
#include "platform/Protocol/DevicePathToText.h"
#include "platform/Protocol/PostServicesInterface.h"
#include "tests/engine/BootOptionsTestSupport.h"
#include "sim/services/ImageManager.h"
#include "sim/services/StatusCodes.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"

namespace engine::testing {
namespace {

// Puts fake health drivers and devices into the simulated machine and checks how the engine lists
// them, words their status lines and acts on a status by repairing, reconnecting, rebooting or
// opening a form. A test creates a TestHealthDriver, which publishes its protocols at once, gives
// it devices through Manage or ManageChild, and then has the engine build its controller list or
// launch a boot option. Results are read back from the returned texts, the recorded message boxes,
// the recorded repairs and the stored count variable. The engine keeps the list between calls, so
// it has to be built after the devices are assigned, and TearDown frees it.
constexpr EFI_GUID kMessagesListGuid = {0x1D0F6A3E, 0x72B4, 0x4E19, {0x9C, 0x58, 0x0B, 0x3A, 0x61, 0xE2, 0xD7, 0x45}};
// SetUp registers the same strings under this GUID and the one above, giving the tests two
// separate HII handles: one that messages refer to and one that names a form.
constexpr EFI_GUID kFormListGuid = {0x3F9A1C44, 0x5E02, 0x4B7D, {0xA8, 0x11, 0x6C, 0x2E, 0x90, 0x4D, 0xB3, 0x17}};
constexpr EFI_DRIVER_HEALTH_STATUS kHealthy = EfiDriverHealthStatusHealthy;
constexpr EFI_DRIVER_HEALTH_STATUS kRepair = EfiDriverHealthStatusRepairRequired;
constexpr EFI_DRIVER_HEALTH_STATUS kConfigure = EfiDriverHealthStatusConfigurationRequired;
constexpr EFI_DRIVER_HEALTH_STATUS kFailed = EfiDriverHealthStatusFailed;
constexpr EFI_DRIVER_HEALTH_STATUS kReconnect = EfiDriverHealthStatusReconnectRequired;
constexpr EFI_DRIVER_HEALTH_STATUS kReboot = EfiDriverHealthStatusRebootRequired;

// Keeps the low byte of each character, which is enough for the ASCII texts compared here. A null
// pointer gives an empty string.
std::string Narrow16(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) {
    Out.push_back(static_cast<char>(*Text));
  }
  return Out;
}

// Prints the full pointer width in lower case without prefix or leading zeros, so 0x7F001234
// becomes "7f001234" and a null handle becomes "0".
std::string HexOf(const void *Handle) {
  char Buffer[32];
  snprintf(Buffer, sizeof(Buffer), "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Handle)));
  return Buffer;
}

// A driver on a handle of its own with Driver Health and, when asked,
// Component Name 2; it answers for the (controller, child) pairs it was
// given. Repair moves a pair to its next status.
class TestHealthDriver {
 public:
  // Status is what the driver answers now, and AfterRepair is what a successful Repair call
  // changes it to. Equal values model a device that a repair does not help.
  struct Pair {
    EFI_DRIVER_HEALTH_STATUS Status;
    EFI_DRIVER_HEALTH_STATUS AfterRepair;
  };

  // Both protocols go onto one handle: the first install finds Handle null and creates it, the
  // second adds to it. The installed structures point back at this object and into its language
  // string, so the object must stay at its address while the machine uses it.
  explicit TestHealthDriver(sim::Machine &M, bool WithName = true, const char *Languages = "en-US;en")
      : m_languages(Languages) {
    m_health.Protocol = {GetHealthStatus, Repair};
    m_health.Self = this;
    m_name.Protocol = {GetDriverName, GetControllerName, const_cast<CHAR8 *>(m_languages.c_str())};
    m_name.Self = this;
    EXPECT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiDriverHealthProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &m_health.Protocol),
              EFI_SUCCESS);
    // Without Component Name 2 the engine has to fall back to a device path or a handle number for
    // its lines.
    if (WithName) {
      EXPECT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiComponentName2ProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, &m_name.Protocol),
                EFI_SUCCESS);
    }
  }
  // The driver takes the controller (and, for a child, opens it for the
  // child) as UEFI's driver model does.
  void Manage(EFI_HANDLE Controller, EFI_DRIVER_HEALTH_STATUS Status, EFI_DRIVER_HEALTH_STATUS AfterRepair = kHealthy) {
    VOID *Interface = nullptr;
    // Opening the controller's device path BY_DRIVER with this driver as agent leaves the open
    // entry by which the engine can tell who manages the controller.
    EXPECT_EQ(gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Handle, Controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    Pairs[{Controller, nullptr}] = {Status, AfterRepair};
  }
  // Opens the controller's device path on behalf of the child and records just the pair with the
  // child. The controller alone stays unknown to this driver unless Manage is called for it as
  // well.
  void ManageChild(EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS Status,
                   EFI_DRIVER_HEALTH_STATUS AfterRepair = kHealthy) {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, Handle, Child,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
    Pairs[{Controller, Child}] = {Status, AfterRepair};
  }

  EFI_HANDLE Handle = nullptr;
  // Keyed by controller and child, with a null child for the controller itself. Tests change or
  // clear entries directly to alter later answers.
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, Pair> Pairs;
  // The answer for the driver as a whole, given when the engine asks with a null controller.
  EFI_DRIVER_HEALTH_STATUS DriverStatus = kHealthy;
  bool DriverStatusFails = false;
  bool DriverNameFails = false;
  EFI_STATUS RepairResult = EFI_SUCCESS;
  // Messages of every answer: string ids of the messages package.
  EFI_HII_HANDLE MessageHandle = nullptr;
  std::vector<EFI_STRING_ID> Messages;
  EFI_HII_HANDLE FormHandle = nullptr;
  unsigned StatusCalls = 0;
  // Collects the calls in order, including one for a pair the driver does not know, so its size
  // counts attempts and not successes.
  std::vector<std::pair<EFI_HANDLE, EFI_HANDLE>> Repairs;

 private:
  // Protocol has to stay the first member. Of casts the protocol pointer it is given to the
  // wrapper, which works because both share one address.
  struct HealthWrapper {
    EFI_DRIVER_HEALTH_PROTOCOL Protocol;
    TestHealthDriver *Self;
  };
  struct NameWrapper {
    EFI_COMPONENT_NAME2_PROTOCOL Protocol;
    TestHealthDriver *Self;
  };
  static TestHealthDriver *Of(EFI_DRIVER_HEALTH_PROTOCOL *This) { return reinterpret_cast<HealthWrapper *>(This)->Self; }
  static TestHealthDriver *Of(EFI_COMPONENT_NAME2_PROTOCOL *This) { return reinterpret_cast<NameWrapper *>(This)->Self; }

  // Allocates one entry more than there are messages, and the zeroed last entry ends the list: two
  // messages take three entries. The receiver owns the pool memory, and the twenty-message test
  // checks that it is freed.
  EFI_DRIVER_HEALTH_HII_MESSAGE *NewMessages() const {
    auto *List = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(
        AllocateZeroPool((Messages.size() + 1) * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
    for (size_t K = 0; K < Messages.size(); K++) {
      List[K] = {MessageHandle, Messages[K], K};
    }
    return List;
  }

  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           EFI_DRIVER_HEALTH_STATUS *Status,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList, EFI_HII_HANDLE *Form) {
    TestHealthDriver *Self = Of(This);
    Self->StatusCalls++;
    if (Controller == nullptr) {
      // Fails before any output is written, so the engine cannot take a status from this call.
      if (Self->DriverStatusFails) {
        return EFI_DEVICE_ERROR;
      }
      *Status = Self->DriverStatus;
    } else {
      auto Found = Self->Pairs.find({Controller, Child});
      // Refusing an unknown pair tells the engine which combinations of controller and child this
      // driver answers for.
      if (Found == Self->Pairs.end()) {
        return EFI_UNSUPPORTED;
      }
      *Status = Found->second.Status;
    }
    // With no messages the output is set to null, not to a list holding just its end entry.
    if (MessageList != nullptr) {
      *MessageList = Self->Messages.empty() ? nullptr : Self->NewMessages();
    }
    // A form is handed out with configuration required alone. The status read here was written a
    // few lines above.
    if (Form != nullptr) {
      *Form = *Status == kConfigure ? Self->FormHandle : nullptr;
    }
    return EFI_SUCCESS;
  }
  // Logs the call before looking up the pair, then moves the pair to AfterRepair unless
  // RepairResult is an error. Success may still leave the device broken, so the engine has to ask
  // for the status again.
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY) {
    TestHealthDriver *Self = Of(This);
    Self->Repairs.push_back({Controller, Child});
    auto Found = Self->Pairs.find({Controller, Child});
    if (Found == Self->Pairs.end()) {
      return EFI_UNSUPPORTED;
    }
    if (!EFI_ERROR(Self->RepairResult)) {
      Found->second.Status = Found->second.AfterRepair;
    }
    return Self->RepairResult;
  }
  // Answers in the first supported language alone. With "en-US;en" it accepts "en-US" and refuses
  // "en". The name is a literal, so the caller must not free it.
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
    TestHealthDriver *Self = Of(This);
    if (Self->DriverNameFails || std::string(Language) != Self->FirstLanguage()) {
      return EFI_UNSUPPORTED;
    }
    *Name = const_cast<CHAR16 *>(u"Test Driver");
    return EFI_SUCCESS;
  }
  // Names its controllers only in a language it supports.
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE, EFI_HANDLE Child,
                                             const CHAR8 *Language, CHAR16 **Name) {
    if (std::string(Language) != Of(This)->FirstLanguage()) {
      return EFI_UNSUPPORTED;
    }
    *Name = const_cast<CHAR16 *>(Child == nullptr ? u"Test Controller" : u"Test Child");
    return EFI_SUCCESS;
  }
  // Without a semicolon find returns npos, and substr then yields the whole string.
  std::string FirstLanguage() const { return m_languages.substr(0, m_languages.find(';')); }

  std::string m_languages;
  HealthWrapper m_health = {};
  NameWrapper m_name = {};
};

// The platform's path text: one fixed text for any path.
class TestPathToText {
 public:
  // One function serves both conversions, since a path and a single node are passed with the same
  // parameters.
  EFI_STATUS Install(sim::Machine &M) {
    m_protocol.ConvertDevicePathToText = Convert;
    m_protocol.ConvertDeviceNodeToText = Convert;
    return M.Protocols().InstallProtocolInterface(&m_handle, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  &m_protocol);
  }

 private:
  static CHAR16 *EFIAPI Convert(const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, BOOLEAN) {
    static const CHAR16 kText[] = u"PciRoot(0x0)/Pci(0x1,0x0)";
    // The caller frees the text, so it gets a pool copy. sizeof counts bytes and includes the
    // terminating zero.
    return static_cast<CHAR16 *>(AllocateCopyPool(sizeof(kText), kText));
  }
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL m_protocol = {};
  EFI_HANDLE m_handle = nullptr;
};

// The post services' message box: every box shown, answered as asked.
struct ShownBox {
  std::string Title;
  std::string Text;
  UINT8 Type;
};
class TestPostServices {
 public:
  // The message box callback receives no interface pointer, so the object has to be reachable
  // through a static. The last one installed receives the boxes.
  EFI_STATUS Install(sim::Machine &M) {
    Current() = this;
    m_interface.ShowMessageBox = ShowMessageBox;
    return M.Protocols().InstallProtocolInterface(&m_handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                  &m_interface);
  }
  std::vector<ShownBox> Boxes;
  // The button the box reports. In the cases below 0 goes ahead and 1 declines.
  UINT8 Answer = 0;

 private:
  // Returns a reference to the static pointer so that Install can assign through it.
  static TestPostServices *&Current() {
    static TestPostServices *Instance = nullptr;
    return Instance;
  }
  static EFI_STATUS EFIAPI ShowMessageBox(const CHAR16 *Title, const CHAR16 *Text, UINT8 Type, UINT8 *Answer) {
    // Copies the texts at once, because the caller may free its buffers after the box returns.
    Current()->Boxes.push_back({Narrow16(Title), Narrow16(Text), Type});
    if (Answer != nullptr) {
      *Answer = Current()->Answer;
    }
    return EFI_SUCCESS;
  }
  POST_SERVICES_INTERFACE m_interface = {};
  EFI_HANDLE m_handle = nullptr;
};

class DriverHealthTest : public EngineTest {
 protected:
  // Order matters: the HII services are installed before LocateHiiProtocols looks for them, and
  // that call precedes Register, which works through gHiiDatabase.
  void SetUp() override {
    setupdata::SetupDataBuilder Builder = MinimalSetupData(VariableTable({{0, Var(u"Setup", kVendorGuid, 4)}}));
    // Adds the page with id 1, which the form tests later tie to a driver's form and the driver
    // row test opens as the controller page.
    Builder.addPage(setupdata::SetupDataBuilder::Page(1, 0, {}));
    LoadSetupData(Builder);
    ASSERT_EQ(HiiDb.Install(), EFI_SUCCESS);
    ASSERT_EQ(HiiStr.Install(), EFI_SUCCESS);
    ASSERT_EQ(HiiFnt.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    // Six bytes, the code and its terminating zero.
    Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
    UseLanguages({"en-US"});
    gDriverHiiHandle = Register(KovaHiiPackageList);
    hiibuild::StringPackageBuilder Strings("en-US", 1);
    Strings.Add(1, u"English");
    // Ids 2 to 25 become "Message A" to "Message X": id 2 gives 'A' + 0 and id 25 gives 'A' + 23.
    // Id 1 is taken by the language name.
    for (EFI_STRING_ID Id = 2; Id <= 25; Id++) {
      Strings.Add(Id, u"Message " + std::u16string(1, static_cast<char16_t>(u'A' + Id - 2)));
    }
    Bytes List = hiibuild::PackageListBuilder(kMessagesListGuid).Add(Strings.Build()).Build();
    MessageHandle = Register(List.data());
    Bytes Form = hiibuild::PackageListBuilder(kFormListGuid).Add(Strings.Build()).Build();
    FormHandle = Register(Form.data());
    ASSERT_EQ(Post.Install(M), EFI_SUCCESS);
    ASSERT_EQ(PathText.Install(M), EFI_SUCCESS);
  }
  // Runs while the machine and its memory services still exist, before the fixture's members are
  // destroyed.
  void TearDown() override { FreeDriverHealthList(); }

  EFI_HII_HANDLE Register(const UINT8 *List) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List),
                                           nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }
  // The vector holds pointers, so the returned reference stays valid when later devices make it
  // grow. The argument becomes the first value of the Pci node.
  TestDevice &NewDevice(UINT8 Function) {
    Devices.push_back(std::make_unique<TestDevice>(M, sim::DevicePathBuilder().PciRoot().Pci(Function, 0).Build()));
    return *Devices.back();
  }
  // Repeats the parent's Pci node and adds a Sata node, so the controller's path is the beginning
  // of the child's.
  TestDevice &NewChild(UINT8 Function, UINT16 Port) {
    Devices.push_back(
        std::make_unique<TestDevice>(M, sim::DevicePathBuilder().PciRoot().Pci(Function, 0).Sata(Port).Build()));
    return *Devices.back();
  }
  // The engine returns pool memory owned by the caller, so it is copied and then freed. "<null>"
  // marks a position with no line, which keeps it distinct from an empty text.
  std::string DriverLine(UINTN Position) {
    CHAR16 *Line = GetDriverHealthDriverText(Position);
    std::string Out = Line != nullptr ? Narrow16(Line) : "<null>";
    FreePool(Line);
    return Out;
  }
  std::string ControllerLine(UINTN Position) {
    CHAR16 *Line = GetDriverHealthControllerText(GetDriverHealthEntry(Position));
    std::string Out = Line != nullptr ? Narrow16(Line) : "<null>";
    FreePool(Line);
    return Out;
  }
  // The count is stored as 8 bytes. Copying no more than the value holds keeps a short variable
  // from being read past its end after the size check has failed.
  UINT64 StoredCount() {
    Bytes Value = Stored(u"DrvHealthCtrlCnt", gDriverHealthCountGuid);
    UINT64 Count = 0;
    EXPECT_EQ(Value.size(), 8u);
    memcpy(&Count, Value.data(), std::min<size_t>(Value.size(), 8));
    return Count;
  }
  // A destination of 0xFFFF means no page, so tests can tell whether processing the row chose one.
  CONTROL_RECORD Row() const {
    CONTROL_RECORD Control = {};
    Control.PageId = 0;
    Control.DestinationPageId = 0xFFFF;
    return Control;
  }

  // The initializers run in declaration order, and each service takes the one before it, so these
  // three must not be reordered.
  sim::HiiDatabase &HiiDb = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &HiiStr = M.OwnForBoot<sim::HiiString>(HiiDb);
  sim::HiiFont &HiiFnt = M.OwnForBoot<sim::HiiFont>(HiiStr);
  TestPostServices Post;
  TestPathToText PathText;
  EFI_HII_HANDLE MessageHandle = nullptr;
  EFI_HII_HANDLE FormHandle = nullptr;
  std::vector<std::unique_ptr<TestDevice>> Devices;
};

//
// The driver lines.
//
TEST_F(DriverHealthTest, ADriverWhoseNameFailsShowsItsDevicePathAndStatus) {
  TestHealthDriver Driver(M);
  Driver.DriverNameFails = true;
  Driver.DriverStatus = kRepair;
  // Gives the driver's own handle a device path, the engine's second choice when the name fails.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          const_cast<UINT8 *>(NewDevice(3).Path().data())),
            EFI_SUCCESS);
  // The text names device 1 although the path is built for device 3, because the conversion
  // returns one fixed text. The status follows after five spaces.
  EXPECT_EQ(DriverLine(0), "PciRoot(0x0)/Pci(0x1,0x0)     Repair Required");
  EXPECT_EQ(DriverLine(1), "<null>");
}

TEST_F(DriverHealthTest, ADriverWithoutNameOrPathShowsItsWholeHandleAndNoStatus) {
  TestHealthDriver Driver(M, false);
  // The driver would answer healthy, but a line built from the handle number carries no status.
  EXPECT_EQ(DriverLine(0), "Driver At Handle " + HexOf(Driver.Handle));
}

// Expected holds the full line. StatusFails makes the query itself fail, in which case Status is
// not looked at.
struct DriverLineCase {
  const char *Name;
  bool StatusFails;
  EFI_DRIVER_HEALTH_STATUS Status;
  const char *Expected;
};
class DriverLineTest : public DriverHealthTest, public ::testing::WithParamInterface<DriverLineCase> {};

TEST_P(DriverLineTest, ShowsTheNameAndAKnownStatus) {
  TestHealthDriver Driver(M);
  Driver.DriverStatusFails = GetParam().StatusFails;
  Driver.DriverStatus = GetParam().Status;
  EXPECT_EQ(DriverLine(0), GetParam().Expected);
}

// The defined statuses run from 0 to 5, so 6 is the first without a text. It and a failed query
// both give the bare name, without the five separating spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, DriverLineTest,
    ::testing::Values(DriverLineCase{"Healthy", false, kHealthy, "Test Driver     Healthy"},
                      DriverLineCase{"Reboot", false, kReboot, "Test Driver     Reboot Required"},
                      DriverLineCase{"QueryFails", true, kHealthy, "Test Driver"},
                      DriverLineCase{"StatusAboveFive", false, 6, "Test Driver"},
                      DriverLineCase{"StatusFarAboveFive", false, 0x1000, "Test Driver"}),
    [](const ::testing::TestParamInfo<DriverLineCase> &Info) { return std::string(Info.param.Name); });

//
// The controller list.
//
TEST_F(DriverHealthTest, TwoControllersOneWithAChildGiveThreeEntries) {
  TestHealthDriver Driver(M, true, "en-US;en");
  TestDevice &First = NewDevice(1);
  TestDevice &Second = NewDevice(2);
  TestDevice &Child = NewChild(2, 0);
  Driver.Manage(First.Handle, kHealthy);
  Driver.Manage(Second.Handle, kRepair);
  Driver.ManageChild(Second.Handle, Child.Handle, kFailed);
  // Builds the list for the driver at position 0 and stores its length in one step: two
  // controllers and one child give 3.
  ASSERT_EQ(UpdateDriverHealthControllerCount(0), EFI_SUCCESS);
  EXPECT_EQ(StoredCount(), 3u);
  EXPECT_EQ(ControllerLine(0), "Test Controller     Healthy");
  EXPECT_EQ(ControllerLine(1), "Test Controller     Repair Required");
  // The child follows its controller in the list, and its name shows that the driver was asked
  // with the child handle.
  EXPECT_EQ(ControllerLine(2), "Test Child     Failed");
  EXPECT_EQ(GetDriverHealthEntry(3), nullptr);
  EXPECT_EQ(GetDriverHealthEntry(2)->Child, Child.Handle);

  // Another driver selected: its own list, and the count written again.
  TestHealthDriver Other(M);
  // Position 1 is the driver installed second. It manages nothing, so the stored 3 becomes 0 and
  // the first driver's entries are gone.
  ASSERT_EQ(UpdateDriverHealthControllerCount(1), EFI_SUCCESS);
  EXPECT_EQ(StoredCount(), 0u);
  EXPECT_EQ(GetDriverHealthEntry(0), nullptr);
}

TEST_F(DriverHealthTest, AControllerWithoutANameShowsBothWholeHandles) {
  TestHealthDriver Driver(M, false);
  TestDevice &First = NewDevice(1);
  Driver.Manage(First.Handle, kConfigure);
  BuildDriverHealthList(0);
  // A null child prints as 0, as HexOf does for a null handle.
  EXPECT_EQ(ControllerLine(0), "Controller " + HexOf(First.Handle) + " Child 0     Configuration Required");
  // The list entry still exists, yet the line disappears once the driver refuses the pair. The
  // text is therefore built from a new query, not from a remembered status.
  Driver.Pairs.clear();
  EXPECT_EQ(ControllerLine(0), "<null>");
}

TEST_F(DriverHealthTest, TwentyMessagesShowTheFirstFifteenOnePerLineAndEveryListIsFreed) {
  TestHealthDriver Driver(M);
  TestDevice &First = NewDevice(1);
  Driver.Manage(First.Handle, kHealthy);
  Driver.MessageHandle = MessageHandle;
  // Ids 2 to 21 give twenty messages, A to T, five more than the box shows.
  for (EFI_STRING_ID Id = 2; Id < 22; Id++) {
    Driver.Messages.push_back(Id);
  }
  // The engine's language, read once and kept.
  FreePool(GetHiiString(MessageHandle, 2, nullptr));
  const size_t LiveBefore = M.Memory().LiveCount();
  BuildDriverHealthList(0);
  CHAR16 *Line = GetDriverHealthControllerText(GetDriverHealthEntry(0));
  FreePool(Line);
  CHAR16 *DriverText = GetDriverHealthDriverText(0);
  FreePool(DriverText);
  CONTROL_RECORD Control = Row();
  ProcessDriverHealthEntry(&Control, 0);
  ASSERT_EQ(Post.Boxes.size(), 1u);
  EXPECT_EQ(Post.Boxes[0].Title, "Driver Health");
  EXPECT_EQ(Post.Boxes[0].Type, 1);
  std::string Expected;
  // The fifteen letters A to O, each line ending in a newline, the last one included.
  for (char Letter = 'A'; Letter < 'A' + 15; Letter++) {
    Expected += std::string("Message ") + Letter + "\n";
  }
  EXPECT_EQ(Post.Boxes[0].Text, Expected);
  // The kept list is itself pool memory, so it has to go before the live count is compared with
  // the one taken earlier.
  FreeDriverHealthList();
  EXPECT_EQ(M.Memory().LiveCount(), LiveBefore);

}

//
// What each status does.
//
struct ActionCase {
  const char *Name;
  EFI_DRIVER_HEALTH_STATUS Status;
  // 0 confirms a question and 1 declines it. It has no effect on statuses that show just their
  // messages.
  UINT8 Answer;
  size_t Repairs;
  std::vector<std::string> Boxes;  // title: text
  size_t Connects;
  bool Resets;
};
class ActionTest : public DriverHealthTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionTest, CarriesOutWhatTheStatusAsksFor) {
  const ActionCase &C = GetParam();
  TestHealthDriver Driver(M);
  TestDevice &First = NewDevice(1);
  TestDevice &Second = NewDevice(2);
  Driver.Manage(First.Handle, C.Status);
  // A second device also needs repair. In the RepairRequired case the single recorded repair shows
  // that choosing one row does not repair the whole list.
  Driver.Manage(Second.Handle, kRepair);
  Driver.MessageHandle = MessageHandle;
  Driver.Messages = {2, 3};
  Post.Answer = C.Answer;
  BuildDriverHealthList(0);
  // Creating the fixture may already have logged connects, so just the difference is compared.
  const size_t ConnectsBefore = M.Protocols().ConnectLog().size();
  CONTROL_RECORD Control = Row();
  // A reset does not return to its caller. The guard ends the run at that point and reports the
  // reason, so the checks below can still be made.
  sim::HaltReason Halt = M.RunGuarded([&] { ProcessDriverHealthEntry(&Control, 0); });
  EXPECT_EQ(Halt, C.Resets ? sim::HaltReason::Reset : sim::HaltReason::None);
  EXPECT_EQ(Driver.Repairs.size(), C.Repairs);
  std::vector<std::string> Boxes;
  for (const ShownBox &Box : Post.Boxes) {
    Boxes.push_back(Box.Title + ": " + Box.Text);
  }
  EXPECT_EQ(Boxes, C.Boxes);
  EXPECT_EQ(M.Protocols().ConnectLog().size() - ConnectsBefore, C.Connects);
  EXPECT_EQ(M.Resets().size(), C.Resets ? 1u : 0u);
  if (C.Resets) {
    EXPECT_EQ(M.Resets()[0], EfiResetCold);
    // The list must already be freed when the reset happens.
    EXPECT_EQ(GetDriverHealthEntry(0), nullptr);
  }
  // None of these statuses leads to another page.
  EXPECT_EQ(Control.DestinationPageId, 0xFFFF);
}

// The test joins title and text with a colon and a space. Ids 2 and 3 are messages A and B, one
// per line.
const std::string kMessages = "Driver Health: Message A\nMessage B\n";
// Reconnect and reboot put a question in place of the messages, and the answer decides whether
// anything follows: ReconnectYes gives one connect, ReconnectNo none. RebootYes also records one
// repair along with the reset.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ActionTest,
    ::testing::Values(
        ActionCase{"Healthy", kHealthy, 0, 0, {kMessages}, 0, false},
        ActionCase{"Failed", kFailed, 0, 0, {kMessages}, 0, false},
        ActionCase{"RepairRequired", kRepair, 0, 1, {kMessages}, 0, false},
        ActionCase{"ReconnectYes", kReconnect, 0, 0, {"Driver Health: Proceed with Reconnecting the Controller"}, 1,
                   false},
        ActionCase{"ReconnectNo", kReconnect, 1, 0, {"Driver Health: Proceed with Reconnecting the Controller"}, 0,
                   false},
        ActionCase{"RebootYes", kReboot, 0, 1, {"Driver Health: Proceed with System Reboot"}, 0, true},
        ActionCase{"RebootNo", kReboot, 1, 0, {"Driver Health: Proceed with System Reboot"}, 0, false}),
    [](const ::testing::TestParamInfo<ActionCase> &Info) { return std::string(Info.param.Name); });

TEST_F(DriverHealthTest, ConfigurationRequiredOpensTheDriversFormUnderTheRowsPage) {
  TestHealthDriver Driver(M);
  TestDevice &First = NewDevice(1);
  Driver.Manage(First.Handle, kConfigure);
  Driver.FormHandle = FormHandle;
  Driver.MessageHandle = MessageHandle;
  Driver.Messages = {2};
  PAGE_RECORD *Form = GetPageRecord(1);
  ASSERT_NE(Form, nullptr);
  // The engine finds the page by comparing this handle with the form the driver returns.
  Form->HiiHandle = reinterpret_cast<UINTN>(FormHandle);
  // Set beforehand so that the check below proves the engine clears it when it opens the form's
  // page.
  Form->Flags = PAGE_FLAG_NOT_TOP_LEVEL;
  Form->ParentPageId = 0;
  BuildDriverHealthList(0);
  CONTROL_RECORD Control = Row();
  ProcessDriverHealthEntry(&Control, 0);
  EXPECT_EQ(Control.DestinationPageId, Form->PageId);
  EXPECT_EQ(Form->Flags & PAGE_FLAG_NOT_TOP_LEVEL, 0u);
  EXPECT_EQ(Form->ParentPageId, Control.PageId);
  ASSERT_EQ(Post.Boxes.size(), 1u);

  // A form of no page: the messages, and the destination stays.
  Form->HiiHandle = 0;
  CONTROL_RECORD Other = Row();
  ProcessDriverHealthEntry(&Other, 0);
  EXPECT_EQ(Other.DestinationPageId, 0xFFFF);
  EXPECT_EQ(Post.Boxes.size(), 2u);
}

//
// Who manages a device.
//
TEST_F(DriverHealthTest, AControllerIsManagedThroughItsOwnOpenProtocolEntries) {
  TestHealthDriver Driver(M);
  TestDevice &Held = NewDevice(1);
  TestDevice &Free = NewDevice(2);
  // Managing a device leaves an open entry on it. The second device has none, although the driver
  // is installed and healthy.
  Driver.Manage(Held.Handle, kHealthy);
  EXPECT_TRUE(IsManagedByDriverHealth(Held.Handle));
  EXPECT_FALSE(IsManagedByDriverHealth(Free.Handle));
}

// X is opened by Y and Y by X, so a search that follows agents comes back to its start. For a
// target outside the loop it must stop and answer false, and it must still find Y, which is one
// step away.
TEST_F(DriverHealthTest, ACycleOfOpenProtocolEntriesEnds) {
  TestDevice &X = NewDevice(1);
  TestDevice &Y = NewDevice(2);
  TestDevice &Target = NewDevice(3);
  VOID *Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(X.Handle, &gEfiDevicePathProtocolGuid, &Interface, Y.Handle, X.Handle,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(Y.Handle, &gEfiDevicePathProtocolGuid, &Interface, X.Handle, Y.Handle,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_FALSE(IsChildOfHandle(X.Handle, Target.Handle));
  EXPECT_TRUE(IsChildOfHandle(X.Handle, Y.Handle));
}

//
// The repair of a boot device.
//
struct RepairCase {
  const char *Name;
  bool Managed;
  EFI_DRIVER_HEALTH_STATUS Status;
  EFI_DRIVER_HEALTH_STATUS AfterRepair;
  size_t Repairs;
  // The status RepairBootDevice returns. Success means the device is healthy at the end, whether
  // or not a repair was needed.
  EFI_STATUS Expected;
};
class RepairBootDeviceTest : public DriverHealthTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairBootDeviceTest, RepairsWhatItsDriverSaysNeedsIt) {
  const RepairCase &C = GetParam();
  TestHealthDriver Driver(M);
  TestDevice &Controller = NewDevice(4);
  // Unmanaged cases leave the device without an open entry, so their two status values go unused.
  if (C.Managed) {
    Driver.Manage(Controller.Handle, C.Status, C.AfterRepair);
  }
  // The boot option's path reaches past the controller: its file.
  Bytes Path = sim::DevicePathBuilder().PciRoot().Pci(4, 0).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  // The path ends in a file node, so the engine has to match the part that names the controller
  // and ignore the rest.
  EXPECT_EQ(RepairBootDevice(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())), C.Expected);
  EXPECT_EQ(Driver.Repairs.size(), C.Repairs);
}

// Stuck shows that the driver's own success is not enough: Repair returns success, the status
// stays at repair required, and the result is EFI_UNSUPPORTED. A failed device is given up without
// a repair attempt.
INSTANTIATE_TEST_SUITE_P(
    Devices, RepairBootDeviceTest,
    ::testing::Values(RepairCase{"Healthy", true, kHealthy, kHealthy, 0, EFI_SUCCESS},
                      RepairCase{"Repaired", true, kRepair, kHealthy, 1, EFI_SUCCESS},
                      RepairCase{"Stuck", true, kRepair, kRepair, 1, EFI_UNSUPPORTED},
                      RepairCase{"Failed", true, kFailed, kFailed, 0, EFI_UNSUPPORTED},
                      RepairCase{"NotManaged", false, kRepair, kHealthy, 0, EFI_UNSUPPORTED}),
    [](const ::testing::TestParamInfo<RepairCase> &Info) { return std::string(Info.param.Name); });

// A child device (a namespace of the controller) is asked about as the
// controller's child.
TEST_F(DriverHealthTest, AChildBootDeviceIsRepairedAsTheControllersChild) {
  TestHealthDriver Driver(M);
  TestDevice &Controller = NewDevice(5);
  TestDevice &Child = NewChild(5, 1);
  // Just the pair with the child is known, so a question about the controller alone would be
  // refused and no repair would follow.
  Driver.ManageChild(Controller.Handle, Child.Handle, kRepair);
  Bytes Path = sim::DevicePathBuilder().PciRoot().Pci(5, 0).Sata(1).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  EXPECT_EQ(RepairBootDevice(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())), EFI_SUCCESS);
  ASSERT_EQ(Driver.Repairs.size(), 1u);
  EXPECT_EQ(Driver.Repairs[0].first, Controller.Handle);
  EXPECT_EQ(Driver.Repairs[0].second, Child.Handle);
}

// A boot option whose load fails is loaded once more after its device's
// driver repaired it; a device that stays broken is given up.
struct LaunchRepairCase {
  const char *Name;
  bool Managed;
  EFI_DRIVER_HEALTH_STATUS AfterRepair;
  size_t Repairs;
  // How often the loader file is asked for: 2 when a repair allows another try, otherwise 1.
  unsigned Loads;
  EFI_STATUS Expected;
};
class LaunchRepairTest : public DriverHealthTest, public ::testing::WithParamInterface<LaunchRepairCase> {};

TEST_P(LaunchRepairTest, TriesTheLoadAgainOnlyAfterASuccessfulRepair) {
  const LaunchRepairCase &C = GetParam();
  // This fixture does not run the driver's entry, so the test sets the boot state and allocates
  // the screen images itself before launching.
  gPostState = POST_STATE_BOOT_FLOW;
  ASSERT_EQ(AllocateScreenImages(), EFI_SUCCESS);
  TestHealthDriver Driver(M);
  TestDevice &Controller = NewDevice(4);
  if (C.Managed) {
    Driver.Manage(Controller.Handle, kRepair, C.AfterRepair);
  }
  Bytes Path = sim::DevicePathBuilder().PciRoot().Pci(4, 0).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  // The loader can be read only while its controller is healthy.
  unsigned Loads = 0;
  // The lambda holds references to Path, Driver and Loads, so they must outlive the launch below.
  M.Images().AddResolver([&](const EFI_DEVICE_PATH_PROTOCOL *Asked, BOOLEAN, sim::ImageManager::ResolvedFile &Out) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Asked);
    if (!std::equal(Path.begin(), Path.end(), Bytes)) {
      return EFI_NOT_FOUND;
    }
    // Counted after the path matched and before the health check, so failed loads of this option
    // count and requests for other files do not.
    Loads++;
    auto Pair = Driver.Pairs.find({Controller.Handle, nullptr});
    // Ties the load to the driver's current answer: the first try fails at repair required, and a
    // repair that ends healthy lets the second succeed.
    if (Pair == Driver.Pairs.end() || Pair->second.Status != kHealthy) {
      return EFI_NOT_FOUND;
    }
    Out.Bytes = sim::ImageManager::OsLoaderFile(sim::OsLoader::ReturnsSuccess);
    return EFI_SUCCESS;
  });

  EXPECT_EQ(LaunchBootOption(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, LAUNCH_REPORT),
            C.Expected);
  EXPECT_EQ(Driver.Repairs.size(), C.Repairs);
  EXPECT_EQ(Loads, C.Loads);
  // The image is started once when the load finally works and not at all when the option is given
  // up.
  EXPECT_EQ(M.Images().Starts().size(), EFI_ERROR(C.Expected) ? 0u : 1u);
  size_t LoadErrors = 0;
  for (const sim::StatusCodes::Record &Record : M.Codes().Codes()) {
    // The load error is reported once for an option that is given up. A first failure that a
    // repair overcomes must not be reported.
    LoadErrors += Record.Value == STATUS_CODE_BOOT_LOAD_ERROR ? 1 : 0;
  }
  EXPECT_EQ(LoadErrors, EFI_ERROR(C.Expected) ? 1u : 0u);
}

// Stuck and NotManaged both end after one load with the status of that load, EFI_NOT_FOUND, not
// with the status of the repair.
INSTANTIATE_TEST_SUITE_P(
    Launches, LaunchRepairTest,
    ::testing::Values(LaunchRepairCase{"Repaired", true, kHealthy, 1, 2, EFI_SUCCESS},
                      LaunchRepairCase{"Stuck", true, kRepair, 1, 1, EFI_NOT_FOUND},
                      LaunchRepairCase{"NotManaged", false, kHealthy, 0, 1, EFI_NOT_FOUND}),
    [](const ::testing::TestParamInfo<LaunchRepairCase> &Info) { return std::string(Info.param.Name); });

//
// The text menu's Driver Health rows.
//
TEST_F(DriverHealthTest, ADriverRowSelectsItsDriverAndOpensTheControllerPage) {
  TestHealthDriver First(M);
  TestHealthDriver Second(M);
  TestDevice &Controller = NewDevice(1);
  Second.Manage(Controller.Handle, kRepair);
  CONTROL_RECORD Control = Row();
  Control.DestinationPageId = 1;
  // The 1 after the control record is the driver's position, so this row stands for Second.
  SPECIAL_ROW Driver = {&Control, 1, SPECIAL_KIND_DRIVER_HEALTH_DRIVER, SPECIAL_FLAG_ACT_BY_KIND, FALSE, {}, 1};
  UINT16 Destination = 0;
  ActivateSpecialRow(&Driver, &Destination);
  EXPECT_EQ(Destination, 1);
  // Second manages one controller and First none, so a count of 1 proves that the row's own driver
  // was selected.
  EXPECT_EQ(StoredCount(), 1u);
  ASSERT_NE(GetDriverHealthEntry(0), nullptr);
  EXPECT_EQ(GetDriverHealthEntry(0)->Controller, Controller.Handle);
}

// A record without the act-by-kind flag (one that only boots a file, or
// none at all) leaves the row to the graphical front end: nothing acts.
TEST_F(DriverHealthTest, ARowWhoseRecordDoesNotActByKindDoesNothing) {
  TestHealthDriver Driver(M);
  TestDevice &Controller = NewDevice(1);
  Driver.Manage(Controller.Handle, kRepair);
  CONTROL_RECORD Control = Row();
  Control.DestinationPageId = 1;
  // Covers no flag at all and the two flags other than act-by-kind.
  for (UINT8 Flags : {UINT8{0}, SPECIAL_FLAG_BOOT_FILE, SPECIAL_FLAG_TRY_PATHS}) {
    SPECIAL_ROW Drivers = {&Control, 0, SPECIAL_KIND_DRIVER_HEALTH_DRIVER, Flags, FALSE, {}, 1};
    // Starts at 0 so that the 0xFFFF checked below proves the call wrote it.
    UINT16 Destination = 0;
    ActivateSpecialRow(&Drivers, &Destination);
    EXPECT_EQ(Destination, 0xFFFF) << int(Flags);
    EXPECT_EQ(GetDriverHealthEntry(0), nullptr) << int(Flags);
  }
  // The list is built by hand because the rows above did not build one. The entry needs repair, so
  // an empty repair record can come just from the absent flag.
  BuildDriverHealthList(0);
  SPECIAL_ROW Entry = {&Control, 0, SPECIAL_KIND_DRIVER_HEALTH_ENTRY, 0, FALSE, {}, 1};
  UINT16 Destination = 0;
  ActivateSpecialRow(&Entry, &Destination);
  EXPECT_TRUE(Driver.Repairs.empty());
}

TEST_F(DriverHealthTest, AControllerRowRepairsAndFollowsALinkedConfigurationForm) {
  TestHealthDriver Driver(M);
  TestDevice &Controller = NewDevice(1);
  // The repair succeeds but leaves the device asking for configuration, so a single activation has
  // to repair it and then open the linked form.
  Driver.Manage(Controller.Handle, kRepair, kConfigure);
  Driver.FormHandle = FormHandle;
  GetPageRecord(1)->HiiHandle = reinterpret_cast<UINTN>(FormHandle);
  BuildDriverHealthList(0);
  CONTROL_RECORD Control = Row();
  SPECIAL_ROW Entry = {&Control, 0, SPECIAL_KIND_DRIVER_HEALTH_ENTRY, SPECIAL_FLAG_ACT_BY_KIND, FALSE, {}, 1};
  UINT16 Destination = 0;
  ActivateSpecialRow(&Entry, &Destination);
  EXPECT_EQ(Driver.Repairs.size(), 1u);
  EXPECT_EQ(Destination, 1);
  // Healthy now: the row only shows the messages and goes nowhere.
  Driver.Pairs[{Controller.Handle, nullptr}].Status = kHealthy;
  // The kept entry has a status of its own beside the driver's answer, so both are set to healthy.
  GetDriverHealthEntry(0)->Status = kHealthy;
  // Opening the form writes its page into the control record. A fresh record with 0xFFFF keeps the
  // second result from repeating the first.
  CONTROL_RECORD Again = Row();
  Entry.Control = &Again;
  ActivateSpecialRow(&Entry, &Destination);
  EXPECT_EQ(Destination, 0xFFFF);
}

}  // namespace
}  // namespace engine::testing
