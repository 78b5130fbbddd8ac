// A minimal firmware for testing the base library on its own: boot
// services that track pool memory and record event calls, one handle
// carrying a device path, and a configuration table with a HOB list and
// a host-HAL table.
//
// Pool memory comes from malloc, is filled with kPoolFill (the real pool
// does not clear memory either) and is tracked, so a test can tell leaks,
// double frees and frees of unknown pointers apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/Host/HostHal.h"
#include "platform/Uefi.h"

namespace fake {

constexpr uint8_t kPoolFill = 0xAF;

struct EventRecord {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  const VOID *NotifyContext = nullptr;
  bool HasGroup = false;
  EFI_GUID Group = {};
  bool Registered = false;
  EFI_GUID RegisteredProtocol = {};
  int SignalCount = 0;
  bool Closed = false;
};

// What the host HAL saw and what its reads answer.
struct FakeHal {
  struct Access {
    enum Kind { IoRead, IoWrite, MmioRead, MmioWrite } What;
    UINTN Address;
    UINT8 Width;
    UINT64 Value;
    bool operator==(const Access &Other) const {
      return What == Other.What && Address == Other.Address && Width == Other.Width &&
             Value == Other.Value;
    }
  };
  std::map<UINTN, UINT64> IoValues;    // answers of port reads, by port
  std::map<UINTN, UINT64> MmioValues;  // answers of memory reads, by address
  std::map<UINT32, UINT64> Msrs;
  std::vector<Access> Accesses;
  UINT64 Tsc = 1000;
  int PauseCount = 0;
};

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &m_systemTable; }
  EFI_HANDLE ImageHandle() const { return m_imageHandle; }

  //
  // Pool.
  //
  size_t LiveAllocations() const { return m_live.size(); }
  bool IsLive(const void *Buffer) const { return m_live.count(Buffer) != 0; }
  // Size of a live allocation; asserts that it is one.
  size_t AllocationSize(const void *Buffer) const;
  // The next allocation after Successes more succeed fails.
  void FailAllocationAfter(size_t Successes) { m_failCountdown = static_cast<long>(Successes); }
  void FailNextAllocation() { FailAllocationAfter(0); }
  void StopFailingAllocations() { m_failCountdown = -1; }
  size_t AllocationCount() const { return m_allocationCount; }
  size_t FreeCount() const { return m_freeCount; }
  // Frees of pointers the pool never handed out or already took back.
  size_t UnknownFrees() const { return m_unknownFrees; }
  // The bytes a buffer held when it was freed last.
  const std::vector<uint8_t> &LastFreedContents() const { return m_lastFreed; }

  //
  // Events.
  //
  std::vector<EventRecord> Events;
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  EFI_STATUS RegisterProtocolNotifyStatus = EFI_SUCCESS;
  EFI_STATUS SignalEventStatus = EFI_SUCCESS;
  EFI_STATUS CloseEventStatus = EFI_SUCCESS;
  EventRecord *FindEvent(EFI_EVENT Event);
  // Events created and not yet closed.
  size_t OpenEvents() const;

  //
  // Handles and device paths.
  //
  EFI_HANDLE DeviceHandle() { return &m_deviceHandleTag; }
  EFI_HANDLE HandleWithoutDevicePath() { return &m_bareHandleTag; }
  void SetDeviceHandlePath(std::vector<uint8_t> Path) { m_devicePath = std::move(Path); }

  //
  // Configuration table.
  //
  void InstallTable(const EFI_GUID &Guid, void *Table);
  void RemoveTable(const EFI_GUID &Guid);
  void SetHobList(std::vector<uint8_t> HobList);
  FakeHal Hal;
  KOVA_HOST_HAL &HalTable() { return m_halTable; }

  static FakeFirmware *Current() { return s_current; }

  // Boot-service entry points reach the firmware through these.
  EFI_STATUS AllocatePool(UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                         const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);

 private:
  void RefreshConfigurationTable();

  static FakeFirmware *s_current;

  EFI_SYSTEM_TABLE m_systemTable = {};
  EFI_BOOT_SERVICES m_bootServices = {};
  EFI_RUNTIME_SERVICES m_runtimeServices = {};
  std::vector<EFI_CONFIGURATION_TABLE> m_configurationTable;
  KOVA_HOST_HAL m_halTable = {};
  std::vector<uint8_t> m_hobList;

  int m_imageHandleTag = 0;
  EFI_HANDLE m_imageHandle = &m_imageHandleTag;
  int m_deviceHandleTag = 0;
  int m_bareHandleTag = 0;
  std::vector<uint8_t> m_devicePath;

  std::map<const void *, size_t> m_live;
  long m_failCountdown = -1;
  size_t m_allocationCount = 0;
  size_t m_freeCount = 0;
  size_t m_unknownFrees = 0;
  std::vector<uint8_t> m_lastFreed;
  int m_registrationTag = 0;
};

// Installs a fresh fake firmware for each test and checks afterwards that
// the test left no pool memory behind and freed nothing twice.
class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  FakeFirmware &Firmware() { return *m_firmware; }

 private:
  std::unique_ptr<FakeFirmware> m_firmware;
};

}  // namespace fake
