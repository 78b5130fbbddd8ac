// The simulated Driver Health driver: where it stands, how it holds its
// controller and children, what it reports and what a repair does.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Protocol/ComponentName.h"
#include "platform/Protocol/DriverHealth.h"
#include "platform/Protocol/PciIo.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/PciBus.h"
#include "sim/drivers/DriverHealthDriver.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiString.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {
namespace {

// Drives a simulated driver that publishes Driver Health on a handle of its own, through the
// protocol as a platform would call it. The fixture installs the HII services, gives a controller
// handle PciIo and a child handle a device path, and installs the driver last. Each test registers
// the controller with a scripted report. It then checks who holds PciIo open, or calls
// GetHealthStatus and Repair and compares the answers with the script.
constexpr PciBus::Location kNvme = {0, 0x1B, 0};

// Fills in only name and status. Messages and the status after a repair keep their defaults, so
// tests that need either build the report themselves.
DriverHealthDriver::Report Named(const std::u16string &Name, EFI_DRIVER_HEALTH_STATUS Status) {
  DriverHealthDriver::Report Report;
  Report.Name = Name;
  Report.Status = Status;
  return Report;
}

class DriverHealthDriverTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends SetUp, and gtest then skips the test body, so the tests can rely on both
  // handles being set.
  void SetUp() override {
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    Bus.AddFunction(kNvme, 0x00011D6A, 0x01, 0x08);
    ASSERT_EQ(Bus.Install(), EFI_SUCCESS);
    // The path repeats the device and function numbers of kNvme, 0x1B and 0, so the two must
    // change together.
    ASSERT_EQ(Bus.InstallPciIo(&Controller, kNvme, DevicePathBuilder().PciRoot().Pci(0x1B, 0).Build()), EFI_SUCCESS);
    // Child is null here, which makes the call create a new handle. The interface is a pointer
    // into ChildPath, so that vector must not be resized while the handle is in use.
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     ChildPath.data()),
              EFI_SUCCESS);
    ASSERT_EQ(Driver.Install(), EFI_SUCCESS);
  }
  EFI_DRIVER_HEALTH_PROTOCOL *Health() {
    return static_cast<EFI_DRIVER_HEALTH_PROTOCOL *>(M.Protocols().Find(Driver.DriverHandle(),
                                                                        gEfiDriverHealthProtocolGuid));
  }
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(M.Protocols().OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count),
              EFI_SUCCESS);
    // The entries arrive in pool memory. Copying them lets the pool be freed here, so callers have
    // nothing to clean up.
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Out(Entries, Entries + Count);
    M.BootServices()->FreePool(Entries);
    return Out;
  }

  // Members are built in this order and destroyed in reverse: M comes before the bus and driver
  // that refer to it, and Database before Strings and Driver.
  Machine M;
  HiiDatabase Database;
  HiiString Strings{Database};
  PciBus Bus{M};
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  std::vector<UINT8> ChildPath = DevicePathBuilder().PciRoot().Pci(0x1B, 0).Build();
  DriverHealthDriver Driver{M, Database, "nvme", u"Kova NVMe Driver"};
};

TEST_F(DriverHealthDriverTest, StandsOnItsOwnHandleAndHoldsItsControllerAsUefiDriversDo) {
  ASSERT_NE(Health(), nullptr);
  EXPECT_NE(M.Protocols().Find(Driver.DriverHandle(), gEfiComponentName2ProtocolGuid), nullptr);
  EXPECT_EQ(M.Protocols().Find(Controller, gEfiDriverHealthProtocolGuid), nullptr);
  ASSERT_EQ(Driver.AddController(Controller, Named(u"NVMe Controller", EfiDriverHealthStatusRepairRequired)), EFI_SUCCESS);
  ASSERT_EQ(Driver.AddChild(Controller, Child, Named(u"NVMe Namespace", EfiDriverHealthStatusHealthy)), EFI_SUCCESS);
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries = Opens();
  // AddController leaves the BY_DRIVER record and AddChild the BY_CHILD_CONTROLLER one, both on
  // the controller's PciIo.
  ASSERT_EQ(Entries.size(), 2u);
  EXPECT_EQ(Entries[0].AgentHandle, Driver.DriverHandle());
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Entries[1].ControllerHandle, Child);
  EXPECT_EQ(Entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

TEST_F(DriverHealthDriverTest, ReportsItsMessagesAndARepairMovesTheStatusByItsScript) {
  DriverHealthDriver::Report Report;
  Report.Name = u"NVMe Controller";
  Report.Status = EfiDriverHealthStatusRepairRequired;
  Report.Messages = {u"The namespace table is damaged", u"Repair rebuilds it"};
  bool Repaired = false;
  ASSERT_EQ(Driver.AddController(Controller, Report), EFI_SUCCESS);
  Driver.OnRepaired(Controller, [&] { Repaired = true; });
  EFI_DRIVER_HEALTH_STATUS Status = 0;
  EFI_DRIVER_HEALTH_HII_MESSAGE *Messages = nullptr;
  ASSERT_EQ(Health()->GetHealthStatus(Health(), Controller, nullptr, &Status, &Messages, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Status, EfiDriverHealthStatusRepairRequired);
  ASSERT_NE(Messages, nullptr);
  EXPECT_EQ(Strings.Text(Messages[1].HiiHandle, "en-US", Messages[1].StringId), u"Repair rebuilds it");
  // The list ends with an entry whose HiiHandle is null. Two messages fill entries 0 and 1, so the
  // end mark is entry 2.
  EXPECT_EQ(Messages[2].HiiHandle, nullptr);
  M.BootServices()->FreePool(Messages);
  // A null controller asks about the driver as a whole, and its one controller decides the answer.
  ASSERT_EQ(Health()->GetHealthStatus(Health(), nullptr, nullptr, &Status, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Status, EfiDriverHealthStatusRepairRequired);
  // Child exists as a handle but was not given to AddChild in this test, so the driver does not
  // answer for it.
  EXPECT_EQ(Health()->GetHealthStatus(Health(), Child, nullptr, &Status, nullptr, nullptr), EFI_UNSUPPORTED);

  ASSERT_EQ(Health()->Repair(Health(), Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Driver.StatusOf(Controller), EfiDriverHealthStatusHealthy);
  EXPECT_TRUE(Repaired);
  // Only the repair is logged; the three status queries above leave no entry.
  EXPECT_EQ(Driver.Calls(), (std::vector<std::string>{"nvme: Repair controller -> Success, now Healthy"}));
}

TEST_F(DriverHealthDriverTest, AStuckRepairLeavesRepairRequired) {
  DriverHealthDriver::Report Report;
  Report.Status = EfiDriverHealthStatusRepairRequired;
  // Repair still returns success with this setting. Only the status read afterwards tells that
  // nothing improved, and the OnRepaired callback stays silent.
  Report.AfterRepair = EfiDriverHealthStatusRepairRequired;
  bool Repaired = false;
  ASSERT_EQ(Driver.AddController(Controller, Report), EFI_SUCCESS);
  Driver.OnRepaired(Controller, [&] { Repaired = true; });
  ASSERT_EQ(Health()->Repair(Health(), Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Driver.StatusOf(Controller), EfiDriverHealthStatusRepairRequired);
  EXPECT_FALSE(Repaired);
  EXPECT_EQ(Driver.Calls(), (std::vector<std::string>{"nvme: Repair controller -> Success, now Repair Required"}));
}

TEST_F(DriverHealthDriverTest, ConfigurationRequiredBringsUpAFormOfItsOwn) {
  ASSERT_EQ(Driver.AddController(Controller, Named(u"NVMe Controller", EfiDriverHealthStatusConfigurationRequired)),
            EFI_SUCCESS);
  EFI_DRIVER_HEALTH_STATUS Status = 0;
  EFI_HII_HANDLE Form = nullptr;
  // The messages pointer is null because only the form is wanted; each optional output can be left
  // out on its own.
  ASSERT_EQ(Health()->GetHealthStatus(Health(), Controller, nullptr, &Status, nullptr, &Form), EFI_SUCCESS);
  EXPECT_EQ(Status, EfiDriverHealthStatusConfigurationRequired);
  EXPECT_NE(Form, nullptr);
}

}  // namespace
}  // namespace sim
