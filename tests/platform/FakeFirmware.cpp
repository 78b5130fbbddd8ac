/*
 * Gives the base library a firmware whose answers a test can set and whose calls it can inspect.
 * The constructor makes itself the current firmware, fills the service and host-HAL tables with
 * plain functions, publishes the HAL table and a HOB list as configuration tables, and then hands
 * the system table to the library constructor. Table entries carry no object argument, so
 * functions that need state find it through Fw(). FirmwareTest builds a new firmware for each test
 * and reads its pool counters before destroying it.
 */
#include "tests/platform/FakeFirmware.h"

#include <cstdlib>
#include <cstring>

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Pi/PiHob.h"
#include "platform/Protocol/DevicePath.h"

namespace fake {

// Set by the constructor and cleared by the destructor, so no two firmwares may be alive at the
// same time.
FakeFirmware *FakeFirmware::s_current = nullptr;

namespace {

// Dereferences without a check, so the table functions may run only while a FakeFirmware exists.
FakeFirmware &Fw() { return *FakeFirmware::Current(); }

// An EFI_GUID is 4 + 2 + 2 + 8 bytes with no padding, so comparing raw bytes compares exactly the
// fields.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

// Handles are positions and not addresses, so they stay valid when Events grows and moves its
// records. Adding 1 keeps the first event from having a null handle; FindEvent takes it off again.
EFI_EVENT EventHandle(size_t Index) { return reinterpret_cast<EFI_EVENT>(Index + 1); }

//
// Boot services.
//
EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  // ADD_FAILURE marks the test as failed but does not stop it, and the request is still served.
  if (PoolType != EfiBootServicesData) {
    ADD_FAILURE() << "pool memory of type " << PoolType << " requested";
  }
  return Fw().AllocatePool(Size, Buffer);
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) { return Fw().FreePool(Buffer); }

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     VOID **Interface) {
  return Fw().HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI FakeCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event) {
  // The plain form has no event group. Passing null lets both create calls share one
  // implementation, and the record keeps HasGroup false.
  return Fw().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI FakeCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                    EFI_EVENT *Event) {
  return Fw().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI FakeRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                             VOID **Registration) {
  return Fw().RegisterProtocolNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI FakeSignalEvent(EFI_EVENT Event) { return Fw().SignalEvent(Event); }
EFI_STATUS EFIAPI FakeCloseEvent(EFI_EVENT Event) { return Fw().CloseEvent(Event); }

//
// Host HAL.
//
UINT64 EFIAPI HalIoRead(UINTN Port, UINT8 Width) {
  FakeHal &Hal = Fw().Hal;
  // The log entry of a read has Value 0 whatever the answer was, so an expected Access for a read
  // must use 0 too.
  Hal.Accesses.push_back({FakeHal::Access::IoRead, Port, Width, 0});
  // A port without a prepared answer reads as 0. find is used so that the lookup adds no entry,
  // and the stored value is returned without being cut to Width.
  auto Found = Hal.IoValues.find(Port);
  return Found != Hal.IoValues.end() ? Found->second : 0;
}

VOID EFIAPI HalIoWrite(UINTN Port, UINT8 Width, UINT64 Value) {
  // Writes are logged but do not change IoValues, so a later read of the port still gives the
  // prepared answer.
  Fw().Hal.Accesses.push_back({FakeHal::Access::IoWrite, Port, Width, Value});
}

UINT64 EFIAPI HalMmioRead(UINTN Address, UINT8 Width) {
  FakeHal &Hal = Fw().Hal;
  Hal.Accesses.push_back({FakeHal::Access::MmioRead, Address, Width, 0});
  // The lookup needs the exact address: a value stored for 0x1000 is not seen by a read at 0x1002.
  auto Found = Hal.MmioValues.find(Address);
  return Found != Hal.MmioValues.end() ? Found->second : 0;
}

VOID EFIAPI HalMmioWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  Fw().Hal.Accesses.push_back({FakeHal::Access::MmioWrite, Address, Width, Value});
}

// Time moves by one per read, 1000, 1001 and so on, so a loop that waits for a later count ends
// without real time passing.
UINT64 EFIAPI HalReadTsc(VOID) { return Fw().Hal.Tsc++; }

// Answers with registers that encode the question, so a test can tell
// that index and sub-index arrived.
VOID EFIAPI HalCpuid(UINT32 Index, UINT32 SubIndex, UINT32 *Registers) {
  Registers[0] = Index;
  Registers[1] = SubIndex;
  Registers[2] = Index ^ 0xFFFFFFFFu;
  Registers[3] = 0x12345678;
}

// Unlike ports and memory, MSRs remember writes. Reading an unknown index gives 0 and also adds a
// zero entry to the map.
UINT64 EFIAPI HalReadMsr(UINT32 Index) { return Fw().Hal.Msrs[Index]; }
VOID EFIAPI HalWriteMsr(UINT32 Index, UINT64 Value) { Fw().Hal.Msrs[Index] = Value; }
VOID EFIAPI HalPause(VOID) { Fw().Hal.PauseCount++; }

}  // namespace

FakeFirmware::FakeFirmware() {
  // This comes first because the table functions find the object through s_current.
  s_current = this;

  // Services not assigned here stay null from the initializers in the class, so code under test
  // that calls another service needs a fake added here.
  m_bootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  m_bootServices.AllocatePool = FakeAllocatePool;
  m_bootServices.FreePool = FakeFreePool;
  m_bootServices.HandleProtocol = FakeHandleProtocol;
  m_bootServices.CreateEvent = FakeCreateEvent;
  m_bootServices.CreateEventEx = FakeCreateEventEx;
  m_bootServices.RegisterProtocolNotify = FakeRegisterProtocolNotify;
  m_bootServices.SignalEvent = FakeSignalEvent;
  m_bootServices.CloseEvent = FakeCloseEvent;
  m_runtimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;

  m_systemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  m_systemTable.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  m_systemTable.BootServices = &m_bootServices;
  m_systemTable.RuntimeServices = &m_runtimeServices;

  m_halTable.Revision = KOVA_HOST_HAL_REVISION;
  m_halTable.IoRead = HalIoRead;
  m_halTable.IoWrite = HalIoWrite;
  m_halTable.MmioRead = HalMmioRead;
  m_halTable.MmioWrite = HalMmioWrite;
  m_halTable.ReadTsc = HalReadTsc;
  m_halTable.Cpuid = HalCpuid;
  m_halTable.ReadMsr = HalReadMsr;
  m_halTable.WriteMsr = HalWriteMsr;
  m_halTable.Pause = HalPause;
  InstallTable(gKovaHostHalTableGuid, &m_halTable);

  // A hand-off table and the end of the list: what every early phase passes.
  std::vector<uint8_t> HobList(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER));
  EFI_HOB_HANDOFF_INFO_TABLE Handoff = {};
  Handoff.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff.Header.HobLength = sizeof(Handoff);
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
  std::memcpy(HobList.data(), &Handoff, sizeof(Handoff));
  // The end header sits directly behind the hand-off table, because a HOB list is walked by adding
  // each HobLength to the current position.
  std::memcpy(HobList.data() + sizeof(Handoff), &End, sizeof(End));
  SetHobList(std::move(HobList));

  // This runs last, so the library constructor sees a system table with its services and
  // configuration tables already in place.
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(m_imageHandle, &m_systemTable);
  if (EFI_ERROR(Status)) {
    ADD_FAILURE() << "the library constructor refused the fake system table";
  }
}

FakeFirmware::~FakeFirmware() {
  // Releases what a failing test left behind. The map keys are const pointers, hence the cast
  // before free.
  for (auto &Entry : m_live) {
    std::free(const_cast<void *>(Entry.first));
  }
  // The library globals would otherwise keep pointing into this object after it is gone.
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  s_current = nullptr;
}

size_t FakeFirmware::AllocationSize(const void *Buffer) const {
  auto Found = m_live.find(Buffer);
  if (Found == m_live.end()) {
    ADD_FAILURE() << "not a live pool allocation";
    return 0;
  }
  return Found->second;
}

EFI_STATUS FakeFirmware::AllocatePool(UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // After FailAllocationAfter(2) two calls lower the countdown from 2 to 0, and the third finds 0
  // and fails. That call leaves -1, which switches the failure off, so a single request fails.
  // Negative values are not decremented.
  if (m_failCountdown >= 0 && m_failCountdown-- == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc(0) may return null, which would look like a failure. One byte is requested instead,
  // while the recorded size stays 0.
  void *Memory = std::malloc(Size != 0 ? Size : 1);
  if (Memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Memory, kPoolFill, Size);
  m_live[Memory] = Size;
  m_allocationCount++;
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::FreePool(VOID *Buffer) {
  // A null pointer is never in the map, so freeing null counts as an unknown free as well.
  auto Found = m_live.find(Buffer);
  if (Found == m_live.end()) {
    m_unknownFrees++;
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
  // The contents are saved while the memory is still valid, so a test can look at what a buffer
  // held at its release. The size must be read before the entry is erased.
  m_lastFreed.assign(Bytes, Bytes + Found->second);
  m_live.erase(Found);
  m_freeCount++;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface) {
  if (Handle == nullptr || Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The device handle answers for the device path protocol alone, and only after a test has set a
  // path. Other valid requests get EFI_UNSUPPORTED.
  if (Handle == DeviceHandle() && SameGuid(*Protocol, gEfiDevicePathProtocolGuid) &&
      !m_devicePath.empty()) {
    *Interface = m_devicePath.data();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeFirmware::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                     EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                     const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An injected error leaves no record behind, so Events lists just the events that were really
  // created.
  if (EFI_ERROR(CreateEventStatus)) {
    return CreateEventStatus;
  }
  EventRecord Record;
  Record.Type = Type;
  Record.NotifyTpl = NotifyTpl;
  Record.NotifyFunction = NotifyFunction;
  Record.NotifyContext = NotifyContext;
  if (EventGroup != nullptr) {
    Record.HasGroup = true;
    Record.Group = *EventGroup;
  }
  // Growing the vector can move the records, so a pointer from FindEvent must not be kept across a
  // create.
  Events.push_back(Record);
  *Event = EventHandle(Events.size() - 1);
  return EFI_SUCCESS;
}

// Also finds closed events, since records are never removed here. Callers that need an open event
// test Closed themselves.
EventRecord *FakeFirmware::FindEvent(EFI_EVENT Event) {
  uintptr_t Index = reinterpret_cast<uintptr_t>(Event);
  if (Index == 0 || Index > Events.size()) {
    return nullptr;
  }
  return &Events[Index - 1];
}

size_t FakeFirmware::OpenEvents() const {
  size_t Open = 0;
  for (const EventRecord &Record : Events) {
    Open += Record.Closed ? 0 : 1;
  }
  return Open;
}

EFI_STATUS FakeFirmware::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                VOID **Registration) {
  EventRecord *Record = FindEvent(Event);
  if (Protocol == nullptr || Record == nullptr || Record->Closed || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(RegisterProtocolNotifyStatus)) {
    return RegisterProtocolNotifyStatus;
  }
  Record->Registered = true;
  Record->RegisteredProtocol = *Protocol;
  *Registration = &m_registrationTag;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::SignalEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr || Record->Closed) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(SignalEventStatus)) {
    return SignalEventStatus;
  }
  // The signal is only counted; the notify function is not called.
  Record->SignalCount++;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::CloseEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr || Record->Closed) {
    return EFI_INVALID_PARAMETER;
  }
  // The event counts as closed even when CloseEventStatus is set to an error, and a second close
  // gives EFI_INVALID_PARAMETER.
  Record->Closed = true;
  return CloseEventStatus;
}

void FakeFirmware::InstallTable(const EFI_GUID &Guid, void *Table) {
  // Removing the old entry first keeps one entry per GUID, so installing again replaces the
  // pointer.
  RemoveTable(Guid);
  m_configurationTable.push_back({Guid, Table});
  RefreshConfigurationTable();
}

void FakeFirmware::RemoveTable(const EFI_GUID &Guid) {
  for (auto Entry = m_configurationTable.begin(); Entry != m_configurationTable.end(); ++Entry) {
    if (SameGuid(Entry->VendorGuid, Guid)) {
      m_configurationTable.erase(Entry);
      // erase invalidates the iterator, so the loop must end here.
      break;
    }
  }
  RefreshConfigurationTable();
}

void FakeFirmware::SetHobList(std::vector<uint8_t> HobList) {
  m_hobList = std::move(HobList);
  // The table is installed after the move, because the old buffer and its address are no longer
  // valid.
  InstallTable(gEfiHobListGuid, m_hobList.data());
}

void FakeFirmware::RefreshConfigurationTable() {
  // Adding an entry can move the vector's storage, so count and pointer are published again after
  // a change.
  m_systemTable.NumberOfTableEntries = m_configurationTable.size();
  m_systemTable.ConfigurationTable =
      m_configurationTable.empty() ? nullptr : m_configurationTable.data();
}

void FirmwareTest::SetUp() { m_firmware = std::make_unique<FakeFirmware>(); }

void FirmwareTest::TearDown() {
  // The counters live in the firmware, so they are checked before it is destroyed.
  EXPECT_EQ(m_firmware->LiveAllocations(), 0u) << "pool memory leaked";
  EXPECT_EQ(m_firmware->UnknownFrees(), 0u) << "pool memory freed twice or never allocated";
  m_firmware.reset();
}

}  // namespace fake
