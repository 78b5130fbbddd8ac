/*
 * Makes one line of text for each SATA port and the M.2 socket, naming the drive found there. The
 * processor's signature selects a row telling where its storage controllers sit; each disk handle
 * is then matched to that row by its device path, mapped to an entry and described from its
 * identify data. Entries start as "N/A" and keep that text when no drive is matched. The texts
 * must be built before they are fetched, and the fetched pointers lead to buffers that are shared
 * and reused.
 */
#include "hwmon/StorageTexts.h"

#include "engine/core/hooks/BoardPolicy.h"
#include "hwmon/BoardDescriptor.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/CpuLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardSensors.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/DiskInfo.h"
#include "platform/Protocol/PciRootBridgeIo.h"

namespace {

constexpr UINT32 CPUID_EXTENDED_MAX = 0x80000000;
constexpr UINT32 CPUID_EXTENDED_SIGNATURE = 0x80000001;
// Drops the stepping and the low model digit, so one row covers a group of models: 0x00870F10
// becomes 0x00870F00.
constexpr UINT32 SIGNATURE_MASK = 0x0FFF0F00;
constexpr UINT32 PACKAGE_TYPE_SHIFT = 28;
constexpr UINT32 PACKAGE_TYPE_DESKTOP = 2;
constexpr UINT32 SIGNATURE_BEHIND_FUNCTION_2 = 0x800F00;

// Where a processor puts its SATA controller, its M.2 socket's bridge and
// the SATA port wired to the socket (1-based).
struct STORAGE_LOCATION {
  UINT32 Signature;
  BOOLEAN SataBehindBridge;
  UINT8 SataDevice, SataFunction;
  UINT8 M2Device, M2Function;
  UINT8 M2WiredPort;
};
constexpr STORAGE_LOCATION LOCATIONS[] = {
    {0x660F00, FALSE, 17, 0, 2, 4, 1},
    {0x800F00, TRUE, 8, 1, 1, 3, 3},
    {0x810F00, TRUE, 8, 2, 1, 2, 1},
    {0x870F00, TRUE, 8, 3, 1, 3, 5},
};

// Bus 0 bridges by index, as device x 0x8000 + function x 0x1000.
constexpr UINT32 Bridge(UINT32 Device, UINT32 Function) { return Device * 0x8000 + Function * 0x1000; }
// The order is fixed by the index byte in the board's port record, so rows must not be moved.
// Index 5, for example, is device 1 function 1, offset 0x9000.
constexpr UINT32 BRIDGE_OFFSETS[] = {
    Bridge(2, 1), Bridge(2, 2), Bridge(2, 3), Bridge(2, 4), Bridge(2, 5), Bridge(1, 1), Bridge(1, 2),
    Bridge(1, 3), Bridge(1, 4), Bridge(1, 5), Bridge(1, 6), Bridge(1, 7), Bridge(3, 1), Bridge(3, 2),
    Bridge(3, 3), Bridge(3, 4), Bridge(3, 5), Bridge(3, 6), Bridge(3, 7), Bridge(4, 1),
};
static_assert(sizeof(BRIDGE_OFFSETS) / sizeof(BRIDGE_OFFSETS[0]) == 20, "bridge rows");

constexpr UINTN PCI_EXPRESS_BASE = 0xF8000000;
constexpr UINTN PCI_SECONDARY_BUS = 0x19;
constexpr UINT8 PCI_SUB_CLASS = 0x0A;
constexpr UINT8 SUB_CLASS_IDE = 1;
constexpr UINT8 M2_CONTROLLER_DEVICE = 0, M2_CONTROLLER_FUNCTION = 1;
constexpr UINT8 IDE_SECOND_FUNCTION = 5;
constexpr UINT32 IDE_SECOND_FUNCTION_PORTS = 4;

constexpr UINT8 NODE_MESSAGING = 3, NODE_SATA = 18;
constexpr UINT8 NODE_HARDWARE = 1, NODE_PCI = 1;
constexpr UINTN PCI_NODE_FUNCTION = 4, PCI_NODE_DEVICE = 5;

// A port behind the M.2 bridge: its entry is this list's value minus 1.
constexpr UINT32 M2_PORT_MAP[] = {1, 2, 5, 6, 3, 4, 7, 8};

// IDENTIFY words.
constexpr UINTN ID_GENERAL = 0;
constexpr UINT16 ID_PACKET_DEVICE = 0x8000;
constexpr UINTN ID_MODEL_BYTE = 54, ID_MODEL_BYTES = 40;
constexpr UINTN ID_LBA28_COUNT = 60;
constexpr UINTN ID_COMMANDS_2 = 83;
constexpr UINT16 ID_LBA48 = 1u << 10;
constexpr UINTN ID_LBA48_COUNT = 100;
constexpr UINTN ID_SECTOR_SIZE = 106;
constexpr UINT16 ID_SECTOR_VALID_MASK = 0xC000, ID_SECTOR_VALID = 0x4000, ID_LONG_LOGICAL = 0x1000;
constexpr UINTN ID_LOGICAL_SECTOR_WORDS = 117;
constexpr UINT64 DEFAULT_SECTOR = 512;
constexpr UINT64 GIGABYTE = 1000000000ull, TENTH_GIGABYTE = 100000000ull;

// Allocated on the first build and kept, since GetStorageText hands these pointers out.
CHAR16 *mEntries[STORAGE_ENTRY_COUNT];

// Rewrites the whole entry, label first, so a later text fully replaces "N/A". An entry whose
// buffer could not be allocated is passed over.
VOID SetEntry(UINTN Entry, const CHAR16 *DriveText) {
  if (mEntries[Entry] == NULL) {
    return;
  }
  UINTN Length;
  if (Entry == STORAGE_M2_ENTRY) {
    Length = SPrint(mEntries[Entry], STORAGE_TEXT_CHARS, HWMON_NORMAL u"M.2: " HWMON_VALUE);
  } else {
    Length = SPrint(mEntries[Entry], STORAGE_TEXT_CHARS, HWMON_NORMAL u"SATA6G_%d: " HWMON_VALUE, (UINT32)Entry + 1);
  }
  // The drive text is an argument, not the format, so a percent sign in a model name is printed as
  // it is.
  SPrint(mEntries[Entry] + Length, STORAGE_TEXT_CHARS - Length, u"%s", DriveText);
}

const STORAGE_LOCATION *FindLocation() {
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  AsmCpuid(CPUID_EXTENDED_MAX, &Eax, &Ebx, &Ecx, &Edx);
  // The highest extended leaf is checked first because the signature leaf means nothing on a
  // processor that does not offer it.
  if (Eax < CPUID_EXTENDED_SIGNATURE) {
    return NULL;
  }
  AsmCpuid(CPUID_EXTENDED_SIGNATURE, &Eax, &Ebx, &Ecx, &Edx);
  if ((Ebx >> PACKAGE_TYPE_SHIFT) != PACKAGE_TYPE_DESKTOP) {
    return NULL;
  }
  for (const STORAGE_LOCATION &Location : LOCATIONS) {
    if (Location.Signature == (Eax & SIGNATURE_MASK)) {
      return &Location;
    }
  }
  return NULL;
}

// Reads the bridge's configuration space through its memory window on bus 0: device 8 function 1
// has offset 0x41000, so the byte is at 0xF8041019. Whatever sits behind the bridge is addressed
// with this bus number.
UINT8 SecondaryBus(UINT32 BridgeOffset) { return MmioRead8(PCI_EXPRESS_BASE + BridgeOffset + PCI_SECONDARY_BUS); }

// The first SATA node and the first PCI node of the drive's path.
BOOLEAN ReadDrivePath(EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 *Device, UINT8 *Function) {
  BOOLEAN Sata = FALSE, Pci = FALSE;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    UINTN Length = DevicePathNodeLength(Node);
    // A node shorter than its own header, for instance of length 0, would keep the loop from
    // moving on.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    if (DevicePathType(Node) == NODE_MESSAGING && DevicePathSubType(Node) == NODE_SATA) {
      Sata = TRUE;
    }
    // Only the first PCI node counts, as it is the device nearest the root, which the location
    // rows describe. The length test makes sure that the device byte is inside the node.
    if (!Pci && DevicePathType(Node) == NODE_HARDWARE && DevicePathSubType(Node) == NODE_PCI &&
        Length > PCI_NODE_DEVICE) {
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
      *Function = Bytes[PCI_NODE_FUNCTION];
      *Device = Bytes[PCI_NODE_DEVICE];
      Pci = TRUE;
    }
  }
  return Sata && Pci;
}

BOOLEAN ReadSubClass(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 *SubClass) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, NULL, reinterpret_cast<VOID **>(&RootBridge))) ||
      RootBridge == NULL || RootBridge->Pci.Read == NULL) {
    return FALSE;
  }
  return !EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint8,
                                         EfiPciAddress(Bus, Device, Function, PCI_SUB_CLASS), 1, SubClass));
}

// The bus behind the M.2 socket's root port, from the board's port record.
BOOLEAN FindM2Bus(UINT8 *Bus) {
  PCIE_PORT_INTERFACE *Port = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPciePortGuid, NULL, reinterpret_cast<VOID **>(&Port))) || Port == NULL ||
      Port->PortRecord == NULL) {
    return FALSE;
  }
  UINT8 Index = Port->PortRecord[PCIE_PORT_BRIDGE_INDEX_OFFSET];
  // The index comes from the board's record and may lie outside the table; then no bus is reported
  // and AddDrive ends the search.
  if (Index >= sizeof(BRIDGE_OFFSETS) / sizeof(BRIDGE_OFFSETS[0])) {
    return FALSE;
  }
  *Bus = SecondaryBus(BRIDGE_OFFSETS[Index]);
  return TRUE;
}

UINT16 Word(const UINT8 *Identify, UINTN Index) { return ReadUnaligned16(Identify + Index * 2); }

VOID FormatDrive(const UINT8 *Identify, CHAR16 *Text) {
  CHAR8 Model[ID_MODEL_BYTES + 1];
  // ATA strings hold the two characters of each word in swapped order, so each pair is turned
  // round. The padding at the end is then cut off.
  for (UINTN Index = 0; Index < ID_MODEL_BYTES; Index += 2) {
    Model[Index] = (CHAR8)Identify[ID_MODEL_BYTE + Index + 1];
    Model[Index + 1] = (CHAR8)Identify[ID_MODEL_BYTE + Index];
  }
  Model[ID_MODEL_BYTES] = 0;
  for (UINTN Length = ID_MODEL_BYTES; Length > 0 && (Model[Length - 1] == ' ' || Model[Length - 1] == 0); Length--) {
    Model[Length - 1] = 0;
  }
  // Packet devices such as optical drives get no capacity, as the sector counts below apply to
  // disks.
  if ((Word(Identify, ID_GENERAL) & ID_PACKET_DEVICE) != 0) {
    SPrint(Text, STORAGE_TEXT_CHARS, u"%a ATAPI", Model);
    return;
  }
  UINT64 Capacity;
  if ((Word(Identify, ID_COMMANDS_2) & ID_LBA48) != 0) {
    UINT64 Sectors = ReadUnaligned64(Identify + ID_LBA48_COUNT * 2);
    UINT64 SectorSize = DEFAULT_SECTOR;
    UINT16 Size = Word(Identify, ID_SECTOR_SIZE);
    // The word counts only when its top two bits are 01. The size that follows is in 16-bit words,
    // hence the doubling: 2048 words are 4096 bytes.
    if ((Size & ID_SECTOR_VALID_MASK) == ID_SECTOR_VALID && (Size & ID_LONG_LOGICAL) != 0) {
      SectorSize = (UINT64)ReadUnaligned32(Identify + ID_LOGICAL_SECTOR_WORDS * 2) * 2;
    }
    Capacity = Sectors * SectorSize;
  } else {
    Capacity = (UINT64)ReadUnaligned32(Identify + ID_LBA28_COUNT * 2) * DEFAULT_SECTOR;
  }
  // Decimal gigabytes with one digit, cut off rather than rounded: 976773168 sectors of 512 bytes
  // are 500107862016 bytes, shown as 500.1GB.
  SPrint(Text, STORAGE_TEXT_CHARS, u"%a (%ld.%ldGB)", Model, Capacity / GIGABYTE,
         (Capacity % GIGABYTE) / TENTH_GIGABYTE);
}

// The drive's identify data in a pool buffer of at least 512 bytes.
UINT8 *ReadIdentify(EFI_DISK_INFO_PROTOCOL *DiskInfo) {
  UINT32 Size = ATA_IDENTIFY_SIZE;
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Buffer == NULL || DiskInfo->Identify == NULL) {
    FreePool(Buffer);
    return NULL;
  }
  EFI_STATUS Status = DiskInfo->Identify(DiskInfo, Buffer, &Size);
  // A driver wanting more room reports the size in Size, and the read is tried once more with
  // that. The buffer never gets smaller than the first one, so FormatDrive can read its fixed
  // offsets. The caller frees the result.
  if (Status == EFI_BUFFER_TOO_SMALL && Size > ATA_IDENTIFY_SIZE) {
    FreePool(Buffer);
    Buffer = static_cast<UINT8 *>(AllocateZeroPool(Size));
    if (Buffer == NULL) {
      return NULL;
    }
    Status = DiskInfo->Identify(DiskInfo, Buffer, &Size);
  }
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return NULL;
  }
  return Buffer;
}

// A skipped drive lets the search go on with the next handle; stop ends it and leaves the
// remaining entries as they are.
enum DRIVE_RESULT { DRIVE_SKIPPED, DRIVE_SHOWN, DRIVE_STOP };

DRIVE_RESULT AddDrive(const STORAGE_LOCATION *Location, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_DISK_INFO_PROTOCOL *DiskInfo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID **>(&DiskInfo))) ||
      Path == NULL || DiskInfo == NULL) {
    return DRIVE_SKIPPED;
  }
  UINT8 Device = 0, Function = 0;
  if (!ReadDrivePath(Path, &Device, &Function)) {
    return DRIVE_SKIPPED;
  }
  // Compares the root-side device of the path with the processor's row; a drive on another
  // controller is not shown.
  BOOLEAN OnSata = Device == Location->SataDevice && Function == Location->SataFunction;
  BOOLEAN OnM2 = Device == Location->M2Device && Function == Location->M2Function;
  if (!OnSata && !OnM2) {
    return DRIVE_SKIPPED;
  }
  if (OnM2 && IsAhciOrNvmeController(Path)) {
    return DRIVE_SKIPPED;
  }
  UINT8 Bus = 0, ControllerDevice = 0, ControllerFunction = 0;
  if (OnM2) {
    if (!FindM2Bus(&Bus)) {
      return DRIVE_STOP;
    }
    ControllerDevice = M2_CONTROLLER_DEVICE;
    ControllerFunction = M2_CONTROLLER_FUNCTION;
  } else if (Location->SataBehindBridge) {
    // Behind a bridge the controller is device 0 on the bridge's secondary bus, at function 2 for
    // signature 0x800F00 and function 0 for the others. Without a bridge it sits on bus 0 at the
    // row's own location.
    Bus = SecondaryBus(Bridge(Location->SataDevice, Location->SataFunction));
    ControllerFunction = Location->Signature == SIGNATURE_BEHIND_FUNCTION_2 ? 2 : 0;
  } else {
    ControllerDevice = Location->SataDevice;
    ControllerFunction = Location->SataFunction;
  }
  UINT8 SubClass = 0;
  if (!ReadSubClass(Bus, ControllerDevice, ControllerFunction, &SubClass)) {
    return DRIVE_SKIPPED;
  }
  UINT32 Channel = 0, Port = 0;
  if (DiskInfo->WhichIde == NULL || EFI_ERROR(DiskInfo->WhichIde(DiskInfo, &Channel, &Port))) {
    return DRIVE_SKIPPED;
  }
  UINT32 Entry;
  if (SubClass == SUB_CLASS_IDE) {
    // Primary master, secondary master, primary slave, secondary slave.
    Entry = Port + 2 * Channel;
    // Swaps the middle two: the primary slave (channel 0, port 1) goes from 1 to 2, and the
    // secondary master (channel 1, port 0) from 2 to 1.
    Entry = Entry == 1 ? 2 : Entry == 2 ? 1 : Entry;
    if (Function == IDE_SECOND_FUNCTION) {
      Entry += IDE_SECOND_FUNCTION_PORTS;
    }
  } else if (OnM2) {
    // A port the list does not cover has no entry.
    if (Channel >= sizeof(M2_PORT_MAP) / sizeof(M2_PORT_MAP[0])) {
      return DRIVE_SKIPPED;
    }
    // The list is 1-based, so channel 2 reads 5 and gives entry 4.
    Entry = M2_PORT_MAP[Channel] - 1;
  } else {
    // The row's port is 1-based while channels count from 0: with port 5 wired to the socket,
    // channel 4 is shown as M.2 and the others under their own number.
    Entry = Channel + 1 == Location->M2WiredPort ? STORAGE_M2_ENTRY : Channel;
  }
  // Guards the entry array, since the channel and port numbers come from the disk's driver.
  if (Entry >= STORAGE_ENTRY_COUNT) {
    return DRIVE_SKIPPED;
  }
  UINT8 *Identify = ReadIdentify(DiskInfo);
  if (Identify == NULL) {
    return DRIVE_SKIPPED;
  }
  CHAR16 Text[STORAGE_TEXT_CHARS];
  FormatDrive(Identify, Text);
  FreePool(Identify);
  SetEntry(Entry, Text);
  return DRIVE_SHOWN;
}

}  // namespace

// May be run again: buffers are reused, and resetting each entry to "N/A" first removes drives
// that are gone. If two drives map to one entry, the later handle's text stays.
VOID BuildStorageTexts(VOID) {
  for (UINTN Entry = 0; Entry < STORAGE_ENTRY_COUNT; Entry++) {
    if (mEntries[Entry] == NULL) {
      mEntries[Entry] = static_cast<CHAR16 *>(AllocateZeroPool(STORAGE_TEXT_CHARS * sizeof(CHAR16)));
    }
    SetEntry(Entry, u"N/A");
  }
  const STORAGE_LOCATION *Location = FindLocation();
  if (Location == NULL) {
    return;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDiskInfoProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (AddDrive(Location, Handles[Index]) == DRIVE_STOP) {
      break;
    }
  }
  FreePool(Handles);
}

// Hands out the shared buffer, not a copy, so the caller must not free it and its text changes
// with the next build. Before the first build, or after a failed allocation, the pointer is NULL
// and the status is not ready.
EFI_STATUS EFIAPI GetStorageText(UINTN Entry, CHAR16 **Text) {
  if (Text == NULL || Entry >= STORAGE_ENTRY_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = mEntries[Entry];
  return mEntries[Entry] != NULL ? EFI_SUCCESS : EFI_NOT_READY;
}
