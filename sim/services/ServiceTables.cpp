/*
 * Supplies the functions behind the UEFI tables that simulated images call through, and fills
 * those tables. A call arrives through a table pointer, finds the current machine and in the plain
 * cases passes its arguments on to the event, memory, protocol, image, clock or variable service,
 * whose status goes straight back. A smaller group does its own work here: counting, stalling,
 * checksums, memory copy and fill, leaving boot services and resetting. A machine must be current
 * before an image calls a service that uses one, since neither the tables nor the functions hold a
 * machine pointer.
 */
#include "sim/services/ServiceTables.h"

#include <zlib.h>

#include <cstring>
#include <utility>
#include <vector>

#include "sim/services/EventSystem.h"
#include "sim/services/ImageManager.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/RuntimeClock.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"

namespace sim {

namespace {

// Looked up anew on each call, because UEFI function pointers carry no context argument. One
// filled table therefore serves whichever machine is current at the time of the call.
Machine &M() { return CurrentMachine(); }

//
// Task priority.
//
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) { return M().Events().RaiseTpl(NewTpl); }
VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl) { M().Events().RestoreTpl(OldTpl); }

//
// Memory.
//
EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  return M().Memory().AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return M().Memory().FreePages(Memory, Pages);
}
// The key handed out with the map is what ExitBootServicesThunk later compares with the memory
// service's present key. A caller should therefore fetch the map last, just before it leaves boot
// services.
EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                    UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  return M().Memory().GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}
// Pool memory goes back through FreePool and page memory through FreePages; the two kinds must not
// be mixed, although one memory service stands behind both.
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return M().Memory().AllocatePool(PoolType, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return M().Memory().FreePool(Buffer); }

//
// Events.
//
EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID *NotifyContext, EFI_EVENT *Event) {
  // The null argument is the event group: a plain event belongs to none. CreateEventExThunk ends
  // in the same CreateEvent and differs only in passing the caller's group along, so a change to
  // that method affects both services.
  return M().Events().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}
EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return M().Events().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}
EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return M().Events().SetTimer(Event, Type, TriggerTime);
}
EFI_STATUS EFIAPI WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  return M().Events().WaitForEvent(NumberOfEvents, Event, Index);
}
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) { return M().Events().SignalEvent(Event); }
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) { return M().Events().CloseEvent(Event); }
EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT Event) { return M().Events().CheckEvent(Event); }

//
// Protocol handlers.
//
EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  return M().Protocols().InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                  VOID *NewInterface) {
  return M().Protocols().ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  return M().Protocols().UninstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return M().Protocols().HandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return M().Protocols().RegisterProtocolNotify(Protocol, Event, Registration);
}
// BufferSize is a size in bytes, while LocateHandleBufferThunk reports a number of handles. Three
// handles on a 64-bit machine are 24 here and 3 there.
EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return M().Protocols().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}
EFI_STATUS EFIAPI LocateDevicePathThunk(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        EFI_HANDLE *Device) {
  return M().Protocols().LocateDevicePath(Protocol, DevicePath, Device);
}
// Goes to the machine itself, not to the protocol database. SmbiosTables::Install calls the same
// machine method, so tables from the platform and from images are entered by one path.
EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID *Guid, VOID *Table) {
  return M().InstallConfigurationTable(Guid, Table);
}

//
// Images.
//
EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                 EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                 EFI_HANDLE *ImageHandle) {
  return M().Images().LoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
}
EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return M().Images().StartImage(ImageHandle, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  return M().Images().Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE ImageHandle) { return M().Images().UnloadImage(ImageHandle); }
EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE ImageHandle, UINTN MapKey) {
  Machine &Mach = M();
  // Both conditions must hold before anything changes: the handle has to be an image, and the key
  // has to be the present one. If the caller holds key 7 and the memory service has since moved to
  // 8, the call is refused, and the caller can fetch the map again and retry.
  if (!Mach.Images().IsImage(ImageHandle) || MapKey != Mach.Memory().MapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  // Traced ahead of the takeover because TakeOver is the last thing done here. No status is
  // returned after it, so this function depends on that call not coming back.
  Mach.Trace().Addf("image", "ExitBootServices by %s", Mach.Images().Description(ImageHandle).c_str());
  // An OS loader that leaves boot services owns the machine from here.
  Mach.Images().TakeOver(ImageHandle);
}

//
// Miscellaneous.
//
EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64 *Count) {
  // Static, so it lives as long as the process: it runs on across restarts and is shared by the
  // machines that call in. The boot count fills the upper 32 bits. With boot count 3 and Low
  // stepping from 4 to 5, the caller gets 0x0000000300000005.
  static uint64_t Low = 0;
  // Tested ahead of the increment, so a refused call uses up no count.
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = (static_cast<uint64_t>(M().BootCount()) << 32) | ++Low;
  return EFI_SUCCESS;
}
// The delay is handed to the machine as ticks; nothing here sleeps. The cast comes before the
// multiplication so that the product is worked out in Ticks: a stall of 50 advances the machine by
// 50 * kTicksPerMicrosecond.
EFI_STATUS EFIAPI StallThunk(UINTN Microseconds) {
  M().AdvanceBy(static_cast<Ticks>(Microseconds) * kTicksPerMicrosecond);
  return EFI_SUCCESS;
}
// No countdown is started: the request is checked, traced and accepted, and WatchdogData is not
// looked at.
EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  // A timeout of zero turns the watchdog off, so it passes with any code. With a timeout of 300,
  // code 0xFFFF is refused and code 0x10000 is accepted.
  if (WatchdogCode <= 0xFFFF && Timeout != 0) {
    // Codes up to 0xFFFF are the firmware's own.
    return EFI_INVALID_PARAMETER;
  }
  M().Trace().Addf("watchdog", "SetWatchdogTimer(%llu s)", static_cast<unsigned long long>(Timeout));
  return EFI_SUCCESS;
}

//
// Driver support.
//
EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  return M().Protocols().ConnectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive);
}
EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle) {
  return M().Protocols().DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

//
// Open and close protocol.
//
EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return M().Protocols().OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}
EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  return M().Protocols().CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}
EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                               UINTN *EntryCount) {
  return M().Protocols().OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
}

//
// Library services.
//
EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  return M().Protocols().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}
EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                          VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return M().Protocols().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}
EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return M().Protocols().LocateProtocol(Protocol, Registration, Interface);
}

// The (GUID, interface) pairs after the handle, ended by a NULL GUID.
using InterfacePairs = std::vector<std::pair<const EFI_GUID *, VOID *>>;

// Turns the variadic tail into a vector, so that the database methods receive an ordinary list.
// Each round takes two arguments, the GUID and then its interface, and the order of these reads
// has to match the call. The arguments G1, I1, G2, I2, NULL give two pairs; a NULL at once gives
// an empty vector.
InterfacePairs CollectPairs(__builtin_ms_va_list Args) {
  constexpr size_t kMaxPairs = 64;  // a runaway list is cut, not walked forever
  InterfacePairs Pairs;
  for (size_t K = 0; K < kMaxPairs; K++) {
    // Read on its own, ahead of the interface, because the ending NULL has no interface behind it.
    // Reading both before the test would take an argument the caller never passed.
    auto *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    Pairs.emplace_back(Guid, __builtin_va_arg(Args, VOID *));
  }
  return Pairs;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE *Handle, ...) {
  // EFIAPI functions receive their arguments by the Microsoft convention, so the list needs the
  // matching type and builtins. The ordinary va_start of a System V build would look for the
  // arguments in the wrong places. Start and end both stay in this function, as the language
  // requires; CollectPairs only reads.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  InterfacePairs Pairs = CollectPairs(Args);
  __builtin_ms_va_end(Args);
  // The whole list goes over in one call, so the database sees all the pairs together and not one
  // interface at a time.
  return M().Protocols().InstallMultiple(Handle, Pairs);
}

// Takes the handle itself, where the install call takes a pointer to it: installing may have to
// create a handle and write it back, while uninstalling needs one that exists. The list has the
// same shape in both.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  InterfacePairs Pairs = CollectPairs(Args);
  __builtin_ms_va_end(Args);
  return M().Protocols().UninstallMultiple(Handle, Pairs);
}

//
// CRC-32 and memory.
//
EFI_STATUS EFIAPI CalculateCrc32Thunk(const VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  // An empty range is refused, not answered with the checksum of nothing. The sum is complete
  // before it is stored, so Crc32 may point into Data itself, as when a table header is summed
  // with its CRC field at zero and the result is then put into that field.
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32 = static_cast<UINT32>(crc32(0, static_cast<const Bytef *>(Data), static_cast<uInt>(DataSize)));
  return EFI_SUCCESS;
}
// Uses memmove because UEFI lets the two ranges of CopyMem overlap. Shifting 8 bytes up by 4
// within one buffer would be undefined with memcpy.
VOID EFIAPI CopyMemThunk(VOID *Destination, const VOID *Source, UINTN Length) {
  std::memmove(Destination, Source, Length);
}
// UEFI puts the size ahead of the value and memset the value ahead of the size, so the two change
// places. Passed on in the caller's order, a request to clear 16 bytes would become one to write
// the value 16 zero times.
VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

//
// Runtime services.
//
EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return M().Rtc().GetTime(Time, Capabilities);
}
EFI_STATUS EFIAPI SetTimeThunk(const EFI_TIME *Time) { return M().Rtc().SetTime(Time); }
EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  return M().Rtc().GetWakeupTime(Enabled, Pending, Time);
}
EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN Enable, const EFI_TIME *Time) {
  return M().Rtc().SetWakeupTime(Enable, Time);
}
// Refused whatever the arguments, as is ConvertPointer below, so callers have to carry on with the
// addresses they already hold.
EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  return M().Variables().GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  return M().Variables().GetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}
EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                   UINTN DataSize, const VOID *Data) {
  return M().Variables().SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}
// Gives the same boot count that GetNextMonotonicCountThunk places in its upper half. Nothing is
// advanced here, so asking for it does not disturb the other counter.
EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = M().BootCount();
  return EFI_SUCCESS;
}
VOID EFIAPI ResetSystemThunk(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData) {
  Machine &Mach = M();
  static const char *const Names[] = {"cold", "warm", "shutdown", "platform-specific"};
  // The cast to unsigned lets one comparison guard both ends of the array, since a negative type
  // becomes a very large number. Type 2 gives "shutdown"; 4 and -1 both give "unknown".
  const char *Name = static_cast<unsigned>(ResetType) < 4 ? Names[ResetType] : "unknown";
  Mach.Trace().Addf("reset", "ResetSystem(%s, %s)", Name, StatusToString(ResetStatus).c_str());
  // Recorded ahead of the ResetReturns test, so the request is kept whether or not the machine
  // then halts.
  Mach.RecordReset(ResetType);
  // With this setting the image runs on past its ResetSystem call, which does not happen on real
  // firmware.
  if (Mach.Config().ResetReturns) {
    return;
  }
  // Shutdown alone gets its own halt reason. Cold, warm, platform-specific and unknown types all
  // halt as a reset, and Name is what still tells them apart.
  Mach.Halt(ResetType == EfiResetShutdown ? HaltReason::Shutdown : HaltReason::Reset, Name);
}
EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                     EFI_PHYSICAL_ADDRESS ScatterGatherList) {
  // The attempt is traced although it is refused, so the log shows that an image tried to pass
  // capsules on.
  M().Trace().Addf("capsule", "UpdateCapsule(%llu capsules)", static_cast<unsigned long long>(CapsuleCount));
  return EFI_UNSUPPORTED;
}
// Agrees with UpdateCapsuleThunk, so a caller that asks first gets the same answer. The output
// arguments are left untouched.
EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                         UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  return M().Variables().QueryVariableInfo(Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize,
                                           MaximumVariableSize);
}

}  // namespace

// The whole table is cleared first, so a member without an assignment below is null, and the
// header's CRC32 is zero. A checksum has to be computed after the last assignment, because any
// later change to the table makes it stale. A new service needs both a thunk and a line here;
// without the line, an image would call through a null pointer.
void FillBootServices(EFI_BOOT_SERVICES &T) {
  T = {};
  T.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  T.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  T.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  T.RaiseTPL = RaiseTplThunk;
  T.RestoreTPL = RestoreTplThunk;
  T.AllocatePages = AllocatePagesThunk;
  T.FreePages = FreePagesThunk;
  T.GetMemoryMap = GetMemoryMapThunk;
  T.AllocatePool = AllocatePoolThunk;
  T.FreePool = FreePoolThunk;
  T.CreateEvent = CreateEventThunk;
  T.SetTimer = SetTimerThunk;
  T.WaitForEvent = WaitForEventThunk;
  T.SignalEvent = SignalEventThunk;
  T.CloseEvent = CloseEventThunk;
  T.CheckEvent = CheckEventThunk;
  T.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  T.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  T.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  T.HandleProtocol = HandleProtocolThunk;
  T.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  T.LocateHandle = LocateHandleThunk;
  T.LocateDevicePath = LocateDevicePathThunk;
  T.InstallConfigurationTable = InstallConfigurationTableThunk;
  T.LoadImage = LoadImageThunk;
  T.StartImage = StartImageThunk;
  T.Exit = ExitThunk;
  T.UnloadImage = UnloadImageThunk;
  T.ExitBootServices = ExitBootServicesThunk;
  T.GetNextMonotonicCount = GetNextMonotonicCountThunk;
  T.Stall = StallThunk;
  T.SetWatchdogTimer = SetWatchdogTimerThunk;
  T.ConnectController = ConnectControllerThunk;
  T.DisconnectController = DisconnectControllerThunk;
  T.OpenProtocol = OpenProtocolThunk;
  T.CloseProtocol = CloseProtocolThunk;
  T.OpenProtocolInformation = OpenProtocolInformationThunk;
  T.ProtocolsPerHandle = ProtocolsPerHandleThunk;
  T.LocateHandleBuffer = LocateHandleBufferThunk;
  T.LocateProtocol = LocateProtocolThunk;
  T.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  T.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
  T.CalculateCrc32 = CalculateCrc32Thunk;
  T.CopyMem = CopyMemThunk;
  T.SetMem = SetMemThunk;
  T.CreateEventEx = CreateEventExThunk;
}

// Follows the same scheme as FillBootServices, with its own signature and size. These functions go
// through the current machine too, so one must still be current when they are called after boot
// services have ended.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &T) {
  T = {};
  T.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  T.Hdr.Revision = EFI_SPECIFICATION_VERSION;
  T.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  T.GetTime = GetTimeThunk;
  T.SetTime = SetTimeThunk;
  T.GetWakeupTime = GetWakeupTimeThunk;
  T.SetWakeupTime = SetWakeupTimeThunk;
  T.SetVirtualAddressMap = SetVirtualAddressMapThunk;
  T.ConvertPointer = ConvertPointerThunk;
  T.GetVariable = GetVariableThunk;
  T.GetNextVariableName = GetNextVariableNameThunk;
  T.SetVariable = SetVariableThunk;
  T.GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  T.ResetSystem = ResetSystemThunk;
  T.UpdateCapsule = UpdateCapsuleThunk;
  T.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
  T.QueryVariableInfo = QueryVariableInfoThunk;
}

}  // namespace sim
