// The library constructor and the conveniences over the boot services.
#include <gtest/gtest.h>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Guid/EventGroup.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Library/UefiLib.h"
#include "tests/platform/FakeFirmware.h"

namespace {

using fake::FirmwareTest;

// Checks the library constructor, the configuration table lookup and two event helpers against the
// fake firmware. The fixture has the globals set up before a test body runs, so the tests use them
// without calling the constructor first. Event helpers are judged by the records in
// Firmware().Events, which keep the arguments, the signal count and whether the event was closed.
// A service is made to fail by setting its status field, which is put back to EFI_SUCCESS when a
// later step needs that service again.
constexpr EFI_GUID kWidgetProtocolGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Does nothing, because the tests compare its address and read the signal count from the event
// record.
VOID EFIAPI OnWidget(EFI_EVENT Event, VOID *Context) {}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return CompareGuid(&A, &B) == TRUE; }

class UefiLibTest : public FirmwareTest {};

TEST_F(UefiLibTest, ConstructorSetsTheGlobals) {
  EXPECT_EQ(gImageHandle, Firmware().ImageHandle());
  EXPECT_EQ(gST, Firmware().SystemTable());
  EXPECT_EQ(gBS, Firmware().SystemTable()->BootServices);
  EXPECT_EQ(gRT, Firmware().SystemTable()->RuntimeServices);
}

TEST_F(UefiLibTest, ConstructorRejectsMalformedTablesAndKeepsTheGlobals) {
  EFI_SYSTEM_TABLE *Table = Firmware().SystemTable();
  // Works on copies of the table, so the null pointers never reach the one that gST points to.
  EFI_SYSTEM_TABLE NoBootServices = *Table;
  NoBootServices.BootServices = nullptr;
  EFI_SYSTEM_TABLE NoRuntimeServices = *Table;
  NoRuntimeServices.RuntimeServices = nullptr;
  // Only its address matters: it is a handle different from the current one, so a constructor that
  // stored the handle before checking the table would be caught.
  int OtherImage = 0;

  // The cast gives the list a single element type, which a bare nullptr would prevent from being
  // deduced.
  for (EFI_SYSTEM_TABLE *Bad :
       {static_cast<EFI_SYSTEM_TABLE *>(nullptr), &NoBootServices, &NoRuntimeServices}) {
    EXPECT_EQ(UefiBootServicesTableLibConstructor(&OtherImage, Bad), EFI_INVALID_PARAMETER);
    // All four globals are checked after each rejection, since a partial update would leave them
    // describing different tables.
    EXPECT_EQ(gImageHandle, Firmware().ImageHandle());
    EXPECT_EQ(gST, Table);
    EXPECT_EQ(gBS, Table->BootServices);
    EXPECT_EQ(gRT, Table->RuntimeServices);
  }
}

TEST_F(UefiLibTest, ConfigurationTableLookup) {
  int Acpi = 0;
  Firmware().InstallTable(gEfiAcpi20TableGuid, &Acpi);
  VOID *Table = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiAcpi20TableGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &Acpi);

  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiSmbios3TableGuid, &Table), EFI_NOT_FOUND);
  // Table still held the address of Acpi from the lookup above, so null proves that a miss clears
  // the output.
  EXPECT_EQ(Table, nullptr);
  EXPECT_EQ(EfiGetSystemConfigurationTable(nullptr, &Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiAcpi20TableGuid, nullptr), EFI_INVALID_PARAMETER);

  Firmware().RemoveTable(gEfiAcpi20TableGuid);
  Firmware().RemoveTable(gEfiHobListGuid);
  Firmware().RemoveTable(gKovaHostHalTableGuid);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiHobListGuid, &Table), EFI_NOT_FOUND);
}

TEST_F(UefiLibTest, ProtocolNotifyEventIsRegisteredAndSignalledOnce) {
  int Context = 0;
  VOID *Registration = nullptr;
  EFI_EVENT Event = EfiCreateProtocolNotifyEvent(&kWidgetProtocolGuid, TPL_CALLBACK, OnWidget,
                                                 &Context, &Registration);
  ASSERT_NE(Event, nullptr);
  EXPECT_NE(Registration, nullptr);
  fake::EventRecord *Record = Firmware().FindEvent(Event);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Record->NotifyTpl, TPL_CALLBACK);
  EXPECT_EQ(Record->NotifyFunction, &OnWidget);
  EXPECT_EQ(Record->NotifyContext, &Context);
  EXPECT_TRUE(Record->Registered);
  EXPECT_TRUE(SameGuid(Record->RegisteredProtocol, kWidgetProtocolGuid));
  // The helper signals the new event once itself. Registration only reports later installs, so
  // this first signal lets the callback look for instances that already exist.
  EXPECT_EQ(Record->SignalCount, 1);
  // The event stays open after success and belongs to the caller.
  EXPECT_FALSE(Record->Closed);
  EXPECT_EQ(Firmware().Events.size(), 1u);
}

TEST_F(UefiLibTest, ProtocolNotifyEventLeavesNothingBehindOnFailure) {
  VOID *Registration = nullptr;
  Firmware().CreateEventStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(EfiCreateProtocolNotifyEvent(&kWidgetProtocolGuid, TPL_CALLBACK, OnWidget, nullptr,
                                         &Registration),
            nullptr);
  EXPECT_TRUE(Firmware().Events.empty());
  Firmware().CreateEventStatus = EFI_SUCCESS;

  // The event now exists before the failure, so the helper must close it. The signal count of 0
  // shows that registration comes before signalling.
  Firmware().RegisterProtocolNotifyStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(EfiCreateProtocolNotifyEvent(&kWidgetProtocolGuid, TPL_CALLBACK, OnWidget, nullptr,
                                         &Registration),
            nullptr);
  EXPECT_EQ(Firmware().OpenEvents(), 0u);
  EXPECT_EQ(Firmware().Events.back().SignalCount, 0);
  Firmware().RegisterProtocolNotifyStatus = EFI_SUCCESS;

  // The last step fails here, and the registered event still has to be closed.
  Firmware().SignalEventStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(EfiCreateProtocolNotifyEvent(&kWidgetProtocolGuid, TPL_CALLBACK, OnWidget, nullptr,
                                         &Registration),
            nullptr);
  EXPECT_EQ(Firmware().OpenEvents(), 0u);

  EXPECT_EQ(EfiCreateProtocolNotifyEvent(nullptr, TPL_CALLBACK, OnWidget, nullptr, &Registration),
            nullptr);
  EXPECT_EQ(EfiCreateProtocolNotifyEvent(&kWidgetProtocolGuid, TPL_CALLBACK, nullptr, nullptr,
                                         &Registration),
            nullptr);
  // Closed events stay in the list, so the two entries are those from the failed registration and
  // the failed signal. The null protocol and the null callback were refused before any event was
  // created.
  EXPECT_EQ(Firmware().Events.size(), 2u);
}

TEST_F(UefiLibTest, SignalEventGroupCreatesSignalsAndClosesOneMember) {
  // Signalling one member of a group signals the whole group, so the helper creates a temporary
  // member, signals it and closes it.
  EXPECT_EQ(EfiSignalEventGroup(&gEfiEventReadyToBootGuid), EFI_SUCCESS);
  ASSERT_EQ(Firmware().Events.size(), 1u);
  const fake::EventRecord &Record = Firmware().Events[0];
  EXPECT_EQ(Record.Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Record.NotifyTpl, TPL_CALLBACK);
  // The temporary member has no work of its own; its callback only fills the place that a notify
  // event requires.
  EXPECT_EQ(Record.NotifyFunction, &EfiEventEmptyFunction);
  EXPECT_EQ(Record.NotifyContext, nullptr);
  ASSERT_TRUE(Record.HasGroup);
  EXPECT_TRUE(SameGuid(Record.Group, gEfiEventReadyToBootGuid));
  EXPECT_EQ(Record.SignalCount, 1);
  EXPECT_TRUE(Record.Closed);
}

TEST_F(UefiLibTest, SignalEventGroupReportsFailures) {
  Firmware().CreateEventStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(EfiSignalEventGroup(&gEfiEventReadyToBootGuid), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Firmware().Events.empty());
  Firmware().CreateEventStatus = EFI_SUCCESS;

  Firmware().SignalEventStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(EfiSignalEventGroup(&gEfiEventReadyToBootGuid), EFI_DEVICE_ERROR);
  // The signal error is returned, but the temporary event is closed all the same.
  EXPECT_EQ(Firmware().OpenEvents(), 0u);

  // Signalling is still set to fail at this point, so EFI_INVALID_PARAMETER shows that the null
  // check comes first.
  EXPECT_EQ(EfiSignalEventGroup(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
