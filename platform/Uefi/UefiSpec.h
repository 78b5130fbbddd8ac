// The UEFI system table, boot services and runtime services.
//
// Member order is the binary layout firmware hands to an image; do not
// reorder. Input pointers are const where the service only reads them,
// which changes nothing in the layout or calling convention.
#pragma once

#include "platform/Uefi/UefiBaseType.h"

// These types appear below only behind pointers, so a declaration is enough. EFI_SYSTEM_TABLE is
// defined at the end of the header, but the image entry point type needs its name earlier.
struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SYSTEM_TABLE;

//
// Task priority levels.
//
constexpr EFI_TPL TPL_APPLICATION = 4;
// A higher number preempts a lower one. The gaps between the values are part of the interface, so
// compare levels by order and not by counting steps.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

//
// Memory.
//
enum EFI_ALLOCATE_TYPE { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

// The values come from position alone: EfiReservedMemoryType is 0, EfiConventionalMemory 7 and
// EfiPersistentMemory 14. Inserting a name in the middle would renumber the types that follow it
// and misread every memory map.
enum EFI_MEMORY_TYPE {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  // The bound of the list, 16 here, and not a kind of memory.
  EfiMaxMemoryType
};

// Type is a UINT32 and not the enum, which fixes its width. Four bytes of padding follow it, so
// PhysicalStart sits at offset 8 and the struct takes 40 bytes. Firmware may use larger
// descriptors: step through a map by the DescriptorSize that GetMemoryMap returns, not by sizeof.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counted in 4 KiB pages whatever the processor's own page size: 3 means 12288 bytes.
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
#define EFI_MEMORY_DESCRIPTOR_VERSION 1

//
// Events and timers.
//
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// This value and the next are whole event types, not single flags. 0x201 already contains
// EVT_NOTIFY_SIGNAL (0x200), and 0x60000202 contains both that and EVT_RUNTIME (0x40000000).
// Compare the full value to tell them apart, since a test of the 0x200 bit matches both.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

enum EFI_TIMER_DELAY { TimerCancel, TimerPeriodic, TimerRelative };

// Timer periods are in 100-nanosecond units.
constexpr UINT64 EFI_TIMER_PERIOD_MICROSECONDS(UINT64 Us) { return Us * 10; }
// 5 ms gives 50000 units, the form SetTimer takes in TriggerTime.
constexpr UINT64 EFI_TIMER_PERIOD_MILLISECONDS(UINT64 Ms) { return Ms * 10000; }
// 2 s gives 20000000 units. The product is unsigned 64-bit and wraps without notice for inputs
// above 1844674407370 seconds.
constexpr UINT64 EFI_TIMER_PERIOD_SECONDS(UINT64 S) { return S * 10000000; }

//
// Protocol handler services.
//
enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE };

// Selects which arguments of LocateHandle and LocateHandleBuffer count: AllHandles uses neither
// Protocol nor SearchKey, ByRegisterNotify takes the registration in SearchKey, and ByProtocol
// takes the GUID in Protocol.
enum EFI_LOCATE_SEARCH_TYPE { AllHandles, ByRegisterNotify, ByProtocol };

// Each value is one bit of the Attributes argument of OpenProtocol. BY_DRIVER and EXCLUSIVE may be
// joined, giving 0x30.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x00000001;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x00000004;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x00000010;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x00000020;

// One record per distinct agent, controller and attributes; repeated opens with the same three
// raise OpenCount and add no record.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

//
// Variables.
//
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
// The attributes are bits to be joined: a persistent variable visible both before and after
// ExitBootServices has 1 | 2 | 4 = 7. Runtime access is valid only together with boot service
// access.
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;
constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008;
constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x00000010;
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
// Changes what a SetVariable call does, adding the data to the existing value; it is not a lasting
// property of the variable.
constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x00000040;
constexpr UINT32 EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS = 0x00000080;

//
// Time and reset.
//
struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

enum EFI_RESET_TYPE { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// HeaderSize may be larger than this struct, so the payload starts HeaderSize bytes in, not sizeof
// bytes in. CapsuleImageSize counts the header as well as the payload.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};

//
// Tables.
//
struct EFI_TABLE_HEADER {
  // Eight bytes and four times four make 24, the base of the offsets asserted at the end of this
  // header.
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  // Computed over HeaderSize bytes of the whole table with this field taken as zero. Whoever
  // replaces a pointer in a table has to set the field to 0, run the CRC again and store the
  // result.
  UINT32 CRC32;
  UINT32 Reserved;
};

// The major version is in the upper 16 bits and the minor in the lower: 2 * 65536 + 70 =
// 0x00020046. Revisions can therefore be compared as plain numbers.
constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2 << 16) | 70;
constexpr UINT32 EFI_SPECIFICATION_VERSION = EFI_2_70_SYSTEM_TABLE_REVISION;

// SIGNATURE_64 puts its first character in the lowest byte, so on a little-endian machine the
// signature reads in order as text in a memory dump.
#define EFI_SYSTEM_TABLE_SIGNATURE SIGNATURE_64('I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T')
#define EFI_BOOT_SERVICES_SIGNATURE SIGNATURE_64('B', 'O', 'O', 'T', 'S', 'E', 'R', 'V')
#define EFI_RUNTIME_SERVICES_SIGNATURE SIGNATURE_64('R', 'U', 'N', 'T', 'S', 'E', 'R', 'V')

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle,
                                                   IN EFI_SYSTEM_TABLE *SystemTable);

// Unlike the boot services, this table stays usable after ExitBootServices.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_STATUS(EFIAPI *GetTime)(OUT EFI_TIME *Time, OUT EFI_TIME_CAPABILITIES *Capabilities OPTIONAL);
  EFI_STATUS(EFIAPI *SetTime)(IN const EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(IN BOOLEAN Enable, IN const EFI_TIME *Time OPTIONAL);

  // Only for use after ExitBootServices, and only once per boot. DescriptorSize is the stride of
  // VirtualMap and must be the one GetMemoryMap reported.
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)(IN UINTN MemoryMapSize, IN UINTN DescriptorSize,
                                           IN UINT32 DescriptorVersion,
                                           IN EFI_MEMORY_DESCRIPTOR *VirtualMap);
  // Rewrites the pointer that Address points to, in place. It works only while
  // SetVirtualAddressMap is running, which is when the address change event is signalled.
  EFI_STATUS(EFIAPI *ConvertPointer)(IN UINTN DebugDisposition, IN OUT VOID **Address);

  // DataSize is in bytes: the buffer's capacity on entry, the size of the value on return. With
  // too small a buffer the call gives EFI_BUFFER_TOO_SMALL and the size needed, so callers usually
  // ask twice.
  EFI_STATUS(EFIAPI *GetVariable)(IN const CHAR16 *VariableName, IN const EFI_GUID *VendorGuid,
                                  OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
                                  OUT VOID *Data OPTIONAL);
  // An enumeration without a handle: start with an empty name, then pass each returned name and
  // GUID back unchanged to get the next, until EFI_NOT_FOUND. VariableNameSize is in bytes, not
  // characters.
  EFI_STATUS(EFIAPI *GetNextVariableName)(IN OUT UINTN *VariableNameSize,
                                          IN OUT CHAR16 *VariableName,
                                          IN OUT EFI_GUID *VendorGuid);
  // A DataSize of 0 deletes the variable, unless the append attribute is set.
  EFI_STATUS(EFIAPI *SetVariable)(IN const CHAR16 *VariableName, IN const EFI_GUID *VendorGuid,
                                  IN UINT32 Attributes, IN UINTN DataSize, IN const VOID *Data);

  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(OUT UINT32 *HighCount);
  // Returns no status because control does not come back to the caller.
  VOID(EFIAPI *ResetSystem)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus,
                            IN UINTN DataSize, IN const VOID *ResetData OPTIONAL);

  EFI_STATUS(EFIAPI *UpdateCapsule)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                    IN UINTN CapsuleCount,
                                    IN EFI_PHYSICAL_ADDRESS ScatterGatherList OPTIONAL);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                               IN UINTN CapsuleCount,
                                               OUT UINT64 *MaximumCapsuleSize,
                                               OUT EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)(IN UINT32 Attributes,
                                        OUT UINT64 *MaximumVariableStorageSize,
                                        OUT UINT64 *RemainingVariableStorageSize,
                                        OUT UINT64 *MaximumVariableSize);
};

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority
  EFI_TPL(EFIAPI *RaiseTPL)(IN EFI_TPL NewTpl);
  // Takes the value RaiseTPL returned. Nested pairs must be undone in reverse order, or code goes
  // on running at the wrong level.
  VOID(EFIAPI *RestoreTPL)(IN EFI_TPL OldTpl);

  // Memory
  EFI_STATUS(EFIAPI *AllocatePages)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
                                    IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
  // Pages must be given again, as the address alone does not say how much to free.
  EFI_STATUS(EFIAPI *FreePages)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
  // MapKey names the state of the map at this call. Any later allocation or free may change the
  // map, after which ExitBootServices refuses the key and the map must be read again. Allocating
  // the buffer can itself add descriptors, so leave room for a few more than the first call asked
  // for.
  EFI_STATUS(EFIAPI *GetMemoryMap)(IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                   OUT UINTN *MapKey, OUT UINTN *DescriptorSize,
                                   OUT UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(IN VOID *Buffer);

  // Events
  EFI_STATUS(EFIAPI *CreateEvent)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                  IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                  IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
  // TriggerTime is in 100-nanosecond units, whereas Stall counts microseconds and SetWatchdogTimer
  // seconds.
  EFI_STATUS(EFIAPI *SetTimer)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
  // May be called only at TPL_APPLICATION. Index receives the position in the array of the event
  // that ended the wait.
  EFI_STATUS(EFIAPI *WaitForEvent)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(IN EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(IN EFI_EVENT Event);
  // Does not block. Finding the event signalled also clears it, so a second check can give
  // EFI_NOT_READY.
  EFI_STATUS(EFIAPI *CheckEvent)(IN EFI_EVENT Event);

  // Protocol handlers
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(IN OUT EFI_HANDLE *Handle, IN const EFI_GUID *Protocol,
                                               IN EFI_INTERFACE_TYPE InterfaceType,
                                               IN VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                                 IN VOID *OldInterface, IN VOID *NewInterface);
  // Interface must be the very pointer that was installed, since it is compared with the one on
  // the handle.
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                                 IN VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                     OUT VOID **Interface);
  // Holds the place of member 17 at offset 24 + 17 * 8 = 160. Removing it would shift each later
  // service by eight bytes.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(IN const EFI_GUID *Protocol, IN EFI_EVENT Event,
                                             OUT VOID **Registration);
  // BufferSize is in bytes and the caller supplies the buffer; LocateHandleBuffer below counts
  // handles and allocates the buffer itself.
  EFI_STATUS(EFIAPI *LocateHandle)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                   IN const EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
                                   IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);
  // On success DevicePath is moved forward to the first node that the found handle's path does not
  // cover.
  EFI_STATUS(EFIAPI *LocateDevicePath)(IN const EFI_GUID *Protocol,
                                       IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       OUT EFI_HANDLE *Device);
  // A null Table removes the entry for Guid.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(IN const EFI_GUID *Guid, IN VOID *Table);

  // Images
  EFI_STATUS(EFIAPI *LoadImage)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize,
                                OUT EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize,
                                 OUT CHAR16 **ExitData OPTIONAL);
  EFI_STATUS(EFIAPI *Exit)(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus,
                           IN UINTN ExitDataSize, IN CHAR16 *ExitData OPTIONAL);
  EFI_STATUS(EFIAPI *UnloadImage)(IN EFI_HANDLE ImageHandle);
  // MapKey must come from the latest GetMemoryMap. After success no boot service may be called,
  // not even to free memory.
  EFI_STATUS(EFIAPI *ExitBootServices)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);

  // Miscellaneous
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(OUT UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(IN UINTN Microseconds);
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(IN UINTN Timeout, IN UINT64 WatchdogCode,
                                       IN UINTN DataSize, IN CHAR16 *WatchdogData OPTIONAL);

  // Driver support
  EFI_STATUS(EFIAPI *ConnectController)(IN EFI_HANDLE ControllerHandle,
                                        IN EFI_HANDLE *DriverImageHandle OPTIONAL,
                                        IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL,
                                        IN BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)(IN EFI_HANDLE ControllerHandle,
                                           IN EFI_HANDLE DriverImageHandle OPTIONAL,
                                           IN EFI_HANDLE ChildHandle OPTIONAL);

  // Open and close protocol
  EFI_STATUS(EFIAPI *OpenProtocol)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                   OUT VOID **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
                                   IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
  // Agent and controller must match those given to OpenProtocol, as they identify which open is
  // ended.
  EFI_STATUS(EFIAPI *CloseProtocol)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                    IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
  // EntryBuffer comes from pool and belongs to the caller, who releases it with FreePool. The same
  // holds for the buffers of ProtocolsPerHandle and LocateHandleBuffer.
  EFI_STATUS(EFIAPI *OpenProtocolInformation)(IN EFI_HANDLE Handle, IN const EFI_GUID *Protocol,
                                              OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                              OUT UINTN *EntryCount);

  // Library services
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer,
                                         OUT UINTN *ProtocolBufferCount);
  EFI_STATUS(EFIAPI *LocateHandleBuffer)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                         IN const EFI_GUID *Protocol OPTIONAL,
                                         IN VOID *SearchKey OPTIONAL, OUT UINTN *NoHandles,
                                         OUT EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(IN const EFI_GUID *Protocol, IN VOID *Registration OPTIONAL,
                                     OUT VOID **Interface);
  // Both take (const EFI_GUID *, VOID *) pairs ended by a NULL GUID pointer.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(IN OUT EFI_HANDLE *Handle, ...);
  // Takes the handle by value, while the install call takes its address so that it can create a
  // handle when given a null one.
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(IN EFI_HANDLE Handle, ...);

  // CRC-32
  EFI_STATUS(EFIAPI *CalculateCrc32)(IN const VOID *Data, IN UINTN DataSize, OUT UINT32 *Crc32);

  // Miscellaneous
  VOID(EFIAPI *CopyMem)(IN VOID *Destination, IN const VOID *Source, IN UINTN Length);
  // The size comes before the value, the reverse of memset.
  VOID(EFIAPI *SetMem)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                    IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                    IN const VOID *NotifyContext OPTIONAL,
                                    IN const EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);
};

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

// FirmwareRevision ends at offset 36, and four bytes of padding bring ConsoleInHandle to 40. Eight
// more eight-byte members and the entry count put ConfigurationTable at 112.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

// 24 + 43 * 8 = 368 for the last member. The checks catch a member added or dropped, but not two
// function pointers that changed places.
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 24 + 43 * 8,
              "boot services table has 44 members after its header");
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 24 + 13 * 8,
              "runtime services table has 14 members after its header");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "system table layout");
