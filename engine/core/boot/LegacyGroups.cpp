/*
 * Ties three things together: the boot options, the groups of legacy devices stored in
 * "LegacyDevOrder", and the BBS table that the legacy BIOS protocol hands out. BuildLegacyGroups
 * comes first: it pairs options with stored groups, writes both order variables back and gives
 * each paired option its LegacyOrderOffset and its list of named devices. The later steps find an
 * option's group through that offset and turn its list into BootPriority values, written straight
 * into the protocol's table. Setup edits go through SelectLegacyGroup, UpdateBbsPriorityOrder and
 * ArrangeLegacyGroups, which work on a copy of the variable and must keep the offsets in line with
 * it.
 */
#include "engine/core/boot/LegacyGroups.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/OrderChange.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BlockIo.h"
#include "resources/DriverStringIds.h"

namespace {

constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Neither non-volatile nor runtime: the values written with these attributes are gone after a
// reset and are not visible to the operating system.
constexpr UINT32 kGroupCountAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Put into the type field of a taken group, in the working copy only. The group is copied to the
// new image before it is marked, so this value does not reach the stored variable.
constexpr UINT32 kUsedGroupType = 0xFF;
constexpr UINTN kDescriptionChars = 51;  // formatted texts, terminator included
constexpr UINTN kMacTypeEthernet = 0x01;
constexpr UINTN kEthernetAddressSize = 6;
// IDENTIFY word 76: SATA capabilities; bits 1-2 the supported link speeds.
constexpr UINTN kIdentifySataCapabilities = 76;
// Bits 1 and 2 of the word: 0x0002 + 0x0004.
constexpr UINT16 kSataSpeedBits = 0x0006;
constexpr UINT8 kUsbClassPhysical = 5;
constexpr UINT8 kUsbClassMassStorage = 8;

// The four IDE positions' names, by 2 x channel + drive.
static_assert(STR_PRIMARY_SLAVE == STR_PRIMARY_MASTER + 1 && STR_SECONDARY_MASTER == STR_PRIMARY_MASTER + 2 &&
                  STR_SECONDARY_SLAVE == STR_PRIMARY_MASTER + 3,
              "consecutive string ids");

constexpr CHAR16 kDisabledInBbsOrder[] = u"Disabled in BBS Order";
constexpr CHAR16 kUnknown[] = u"Unknown";

// Looked up once and then reused. It is NULL until a lookup succeeds, so a failed lookup is tried
// again on the next call.
EFI_LEGACY_BIOS_PROTOCOL *mLegacyBios;

// One answer of the protocol's GetBbsInfo. The pointers are the protocol's own tables, not copies:
// nothing here frees them, and priorities written through BbsTable take effect in place.
struct BBS_INFO {
  UINT16 HddCount;
  HDD_INFO *HddInfo;
  UINT16 BbsCount;
  BBS_TABLE *BbsTable;
};

// On every failure Info is all zero, so callers may pass on its counts and pointers without
// looking at the status. A success that delivers no BBS table is turned into EFI_NOT_FOUND, which
// means BbsTable is non-NULL after EFI_SUCCESS. HddInfo is not checked and may still be NULL.
EFI_STATUS GetBbsInfo(BBS_INFO *Info) {
  ZeroMem(Info, sizeof(*Info));
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  EFI_STATUS Status = LocateLegacyBios(&LegacyBios);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LegacyBios->GetBbsInfo(LegacyBios, &Info->HddCount, &Info->HddInfo, &Info->BbsCount, &Info->BbsTable);
  if (EFI_ERROR(Status) || Info->BbsTable == NULL) {
    ZeroMem(Info, sizeof(*Info));
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Lists lie at arbitrary byte offsets inside a variable's value, hence the unaligned access.
// Position counts entries, not bytes, and is not range-checked.
UINT16 EntryAt(const UINT8 *List, UINTN Position) { return ReadUnaligned16(List + Position * sizeof(UINT16)); }

VOID SetEntryAt(UINT8 *List, UINTN Position, UINT16 Value) { WriteUnaligned16(List + Position * sizeof(UINT16), Value); }

// An entry is a BBS index while enabled. A disabled one is at or above LEGACY_ENTRY_DISABLED and
// keeps the index in its low byte, which is why users of disabled entries mask with 0xFF.
BOOLEAN IsDisabledEntry(UINT16 Entry) { return Entry >= LEGACY_ENTRY_DISABLED; }

// A group's length field counts its own two bytes but not the four-byte type before it. A length
// of 8 therefore means (8 - 2) / 2 = 3 entries, and the whole group takes 4 + 8 = 12 bytes. Length
// must be at least 2, or the subtraction wraps round; check for the 0 of a malformed group first.
UINTN GroupEntryCount(UINTN Length) { return (Length - 2) / sizeof(UINT16); }

// Every group well formed and the last one ending at the value's end.
BOOLEAN IsLegacyOrderWellFormed(const UINT8 *Value, UINTN Size) {
  // An empty value passes. With group lengths 4 and 8 the offsets run 0, 8, 20, so only a value of
  // exactly 20 bytes ends the loop normally.
  for (UINTN Offset = 0; Offset < Size;) {
    UINTN Length = LegacyGroupLength(Value, Size, Offset);
    if (Length == 0) {
      return FALSE;
    }
    Offset += 4 + Length;
  }
  return TRUE;
}

// An index outside the table gives NULL rather than a read past its end; stored lists can name
// devices that the current table does not have.
EFI_HANDLE HandleOfBbsIndex(const BBS_INFO &Info, UINTN Index) {
  return Index < Info.BbsCount ? BbsDeviceHandle(&Info.BbsTable[Index]) : NULL;
}

// The result 0 stands for "no name"; NameLegacyDevice then prints "Unknown" for the kind.
EFI_STRING_ID KindNameId(UINT16 DeviceType) {
  switch (DeviceType) {
    case BBS_FLOPPY:
      return STR_KIND_FDD;
    case BBS_HARDDISK:
      return STR_KIND_HDD;
    case BBS_CDROM:
      return STR_KIND_CDROM;
    case BBS_USB:
      return STR_KIND_USB;
    case BBS_EMBED_NETWORK:
      return STR_KIND_EMBEDDED_NETWORK;
    case BBS_BEV_DEVICE:
      return STR_KIND_BEV;
    default:
      return 0;
  }
}

// The ASCII description a BBS entry points at with a real-mode address.
BOOLEAN CopyBbsDescription(const BBS_TABLE *Entry, CHAR16 *Name) {
  // Address 0:0 means that the entry has no description, and the caller builds one from the device
  // path instead.
  if (Entry->DescStringOffset == 0 && Entry->DescStringSegment == 0) {
    return FALSE;
  }
  // Real-mode addressing: segment 0xF000 with offset 0x1234 is linear address 0xF0000 + 0x1234 =
  // 0xF1234.
  const CHAR8 *Text = reinterpret_cast<const CHAR8 *>(
      static_cast<UINTN>(Entry->DescStringSegment) * 16 + Entry->DescStringOffset);
  UINTN Length = 0;
  // The length limit also covers a string without a terminator. Name needs room for
  // LEGACY_DEVICE_NAME_CHARS characters plus the terminator written after the loop.
  while (Length < LEGACY_DEVICE_NAME_CHARS && Text[Length] != 0) {
    // Going through UINT8 keeps characters from 0x80 up from being sign-extended to 0xFFxx where
    // CHAR8 is signed.
    Name[Length] = static_cast<UINT8>(Text[Length]);
    Length++;
  }
  Name[Length] = 0;
  return TRUE;
}

// The Block I/O device that carries the legacy drive's location node.
EFI_DEVICE_PATH_PROTOCOL *FindDrivePathByLocation(const BBS_TABLE *Entry) {
  // Walks the device path of every Block I/O handle until one node matches in bus, device,
  // function and drive number. The returned path still belongs to its handle and must not be
  // freed; only the handle array is released here.
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
  for (UINTN K = 0; K < Count && Found == NULL; K++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[K]);
    UINTN Size = Path != NULL ? GetDevicePathSize(Path) : 0;
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
    for (UINTN Offset = 0; Size != 0;) {
      // A length of 0 marks a node that does not fit in the path. Stopping there keeps the walk
      // inside the path and prevents an endless loop on a step of 0.
      UINTN Length = DevicePathNodeLengthWithin(Path, Size, Offset);
      if (Length == 0 || Bytes[Offset] == END_DEVICE_PATH_TYPE) {
        break;
      }
      const UINT8 *Node = Bytes + Offset;
      // The length test comes before the field reads, since a shorter node would be read past its
      // end. The drive number starts at byte 7 and is therefore read unaligned.
      if (Node[0] == BBS_DEVICE_PATH && Node[1] == BBS_DRIVE_LOCATION_DP && Length >= BBS_DRIVE_LOCATION_NODE_SIZE &&
          Node[4] == Entry->Bus && Node[5] == Entry->Device && Node[6] == Entry->Function &&
          ReadUnaligned64(Node + 7) == Entry->AssignedDriveNumber) {
        Found = Path;
        break;
      }
      Offset += Length;
    }
  }
  FreePool(Handles);
  return Found;
}

VOID AppendMediaSize(const BBS_TABLE *Entry, CHAR16 *Name) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(BbsDeviceHandle(Entry));
  // The search by location is the fallback for entries whose handle gives no path. CD-ROM entries
  // are left out of it and then simply get no size.
  if (Path == NULL && Entry->DeviceType != BBS_CDROM) {
    Path = FindDrivePathByLocation(Entry);
  }
  UINTN Size = Path != NULL ? GetDevicePathSize(Path) : 0;
  CHAR16 *Suffix = Size != 0 ? BuildMediaSizeSuffix(Path, Size) : NULL;
  if (Suffix == NULL) {
    return;
  }
  // Name is both source and target of the print below, so the text is first copied away. Padding
  // is cut from the copy: "DISK A   " with a suffix "X" becomes "DISK A X ". Text beyond
  // LEGACY_DEVICE_NAME_CHARS is cut off.
  CHAR16 Trimmed[LEGACY_DEVICE_NAME_CHARS + 1];
  StrCpyS(Trimmed, ARRAY_SIZE(Trimmed), Name);
  UINTN Length = StrLen(Trimmed);
  while (Length > 0 && Trimmed[Length - 1] == u' ') {
    Trimmed[--Length] = 0;
  }
  SPrint(Name, LEGACY_DEVICE_NAME_CHARS + 1, u"%s %s ", Trimmed, Suffix);
  FreePool(Suffix);
}

VOID NameLegacyDevice(const BBS_INFO &Info, UINTN Index, UINT16 DeviceType, LEGACY_DEVICE_ENTRY *Device) {
  // Set even when the index is outside the table, because GetLegacyGroupName and the priority code
  // look devices up by this number.
  Device->BbsIndex = static_cast<UINT16>(Index);
  if (Index >= Info.BbsCount) {
    SPrint(Device->Name, ARRAY_SIZE(Device->Name), u"%s %s", kUnknown, kUnknown);
    return;
  }
  const BBS_TABLE *Entry = &Info.BbsTable[Index];
  // The BIOS's own description has precedence. Without one the name is made of the device path's
  // text and the device kind, with "Unknown" for either part that is missing.
  if (!CopyBbsDescription(Entry, Device->Name)) {
    CHAR16 *Description = GetBbsDeviceDescription(BbsDeviceHandle(Entry), Index, Info.HddInfo, Info.HddCount);
    EFI_STRING_ID KindId = KindNameId(DeviceType);
    CHAR16 *Kind = KindId != 0 ? GetHiiString(OwnPackageHandle(), KindId, NULL) : NULL;
    SPrint(Device->Name, ARRAY_SIZE(Device->Name), u"%s %s", Description != NULL ? Description : kUnknown,
           Kind != NULL ? Kind : kUnknown);
    FreePool(Description);
    FreePool(Kind);
  }
  AppendMediaSize(Entry, Device->Name);
}

// Re-enables, sorts and names the devices of a group just copied into the
// new "LegacyDevOrder".
EFI_STATUS PrepareTakenGroup(const BBS_INFO &Info, UINT8 *Group, BOOT_OPTION *Option) {
  // Group points into the new image, so re-enabling and sorting change what BuildLegacyGroups
  // stores afterwards. The order of steps matters: the names are made last, from the sorted list,
  // so that LegacyDevices[K] belongs to list entry K.
  UINT32 DeviceType = ReadUnaligned32(Group);
  UINTN Count = GroupEntryCount(ReadUnaligned16(Group + 4));
  UINT8 *List = Group + LEGACY_GROUP_HEADER_SIZE;
  for (UINTN K = 0; K < Count; K++) {
    UINT16 Entry = EntryAt(List, K);
    if (!IsDisabledEntry(Entry)) {
      continue;
    }
    UINTN Index = Entry & 0xFF;
    // A device that cannot be looked up stays as it was.
    BOOLEAN StaysDisabled = Index >= Info.BbsCount || IsDeviceInDisabledDevs(&Info.BbsTable[Index]);
    // Embedded network entries are re-enabled whatever "DisabledDevs" says. Other types need an
    // index inside the table and a device path that is not listed there.
    if (DeviceType == BBS_EMBED_NETWORK || !StaysDisabled) {
      SetEntryAt(List, K, static_cast<UINT16>(Index));
    }
  }
  // Moves enabled entries to the front by swapping each disabled entry with the next enabled one.
  // With d for disabled, [d0, 1, 2] becomes [1, d0, 2] and then [1, 2, d0]. Enabled entries keep
  // their relative order; disabled ones may not, as [d0, d1, 2] becomes [2, d1, d0].
  for (UINTN K = 0; K < Count; K++) {
    if (!IsDisabledEntry(EntryAt(List, K))) {
      continue;
    }
    UINTN Next = K + 1;
    while (Next < Count && IsDisabledEntry(EntryAt(List, Next))) {
      Next++;
    }
    // Only disabled entries are left from K on, so the list is sorted.
    if (Next == Count) {
      break;
    }
    UINT16 Disabled = EntryAt(List, K);
    SetEntryAt(List, K, EntryAt(List, Next));
    SetEntryAt(List, Next, Disabled);
  }
  // The option may still hold devices from an earlier build. The count is cleared along with the
  // list, so that an empty group or a failed allocation leaves no count without a list.
  FreeAndClear(&Option->LegacyDevices);
  Option->LegacyDeviceCount = 0;
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  Option->LegacyDevices = static_cast<LEGACY_DEVICE_ENTRY *>(AllocateZeroPool(Count * sizeof(LEGACY_DEVICE_ENTRY)));
  if (Option->LegacyDevices == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Option->LegacyDeviceCount = static_cast<UINT16>(Count);
  for (UINTN K = 0; K < Count; K++) {
    // The mask recovers the BBS index of disabled entries too, so these also get a name.
    NameLegacyDevice(Info, EntryAt(List, K) & 0xFF, static_cast<UINT16>(DeviceType), &Option->LegacyDevices[K]);
  }
  return EFI_SUCCESS;
}

// The first unused group of the stored image that the option matches, or
// MAX_UINTN.
UINTN MatchGroup(const BBS_INFO &Info, const UINT8 *Order, UINTN Size, const BOOT_OPTION *Option) {
  // Expects the working copy in which taken groups are marked. A malformed group ends the search
  // as if nothing had matched.
  UINT16 DeviceType = LegacyGroupDeviceType(Option);
  for (UINTN Offset = 0; Offset < Size;) {
    UINTN Length = LegacyGroupLength(Order, Size, Offset);
    if (Length == 0) {
      break;
    }
    const UINT8 *Group = Order + Offset;
    // The entry count is tested first because the match reads the first entry. Only its low byte
    // is used, which is the BBS index even if that entry is disabled.
    if (GroupEntryCount(Length) >= 1 && ReadUnaligned32(Group) == DeviceType &&
        LegacyOptionMatchesGroup(Option, Group, HandleOfBbsIndex(Info, Group[LEGACY_GROUP_HEADER_SIZE]))) {
      return Offset;
    }
    Offset += 4 + Length;
  }
  return MAX_UINTN;
}

// Compares all 16 bits, so a device whose entry is disabled does not count as held under its plain
// index.
BOOLEAN ListHolds(const UINT8 *List, UINTN Count, UINT16 Value) {
  for (UINTN K = 0; K < Count; K++) {
    if (EntryAt(List, K) == Value) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID ResetBbsPriorities(BBS_TABLE *Table, UINTN Count) {
  for (UINTN K = 0; K < Count; K++) {
    UINT16 Priority = Table[K].BootPriority;
    // These three special values survive a reset; only ordinary numbers go back to unprioritized.
    // Both numbering passes rely on this to tell the devices still waiting for a number from those
    // ruled out.
    if (Priority != BBS_DO_NOT_BOOT_FROM && Priority != BBS_LOWEST_PRIORITY && Priority != BBS_IGNORE_ENTRY) {
      Table[K].BootPriority = BBS_UNPRIORITIZED_ENTRY;
    }
  }
}

// Devices of the option that its group no longer lists are not booted from.
VOID FlagDevicesMissingFromList(BBS_TABLE *Table, UINTN Count, const BOOT_OPTION *Option, const UINT8 *List,
                                UINTN Entries) {
  for (UINTN K = 0; K < Option->LegacyDeviceCount; K++) {
    UINT16 Index = Option->LegacyDevices[K].BbsIndex;
    // This also catches devices that are listed but disabled: their stored value differs from the
    // plain index, so ListHolds does not find them.
    if (Index < Count && !ListHolds(List, Entries, Index)) {
      Table[Index].BootPriority = BBS_DO_NOT_BOOT_FROM;
    }
  }
}

// Reads the stored variable, not the setup cache. The caller owns the returned copy and frees it.
UINT8 *ReadStoredLegacyOrder(UINTN *Size) {
  return static_cast<UINT8 *>(ReadVariableCopy(u"LegacyDevOrder", &gLegacyDevOrderGuid, NULL, Size));
}

UINT8 *ReadStoredBootOrder(UINTN *Size) {
  return static_cast<UINT8 *>(ReadVariableCopy(u"BootOrder", &gEfiGlobalVariableGuid, NULL, Size));
}

// The caller frees the result, which is NULL without the string or without memory. Id is a UINTN
// because va_start needs a last parameter whose type argument promotion leaves unchanged, which a
// 16-bit string id is not. Text beyond kDescriptionChars - 1 characters is cut off.
CHAR16 *FormatDriverString(UINTN Id, ...) {
  CHAR16 *Format = GetHiiString(OwnPackageHandle(), static_cast<EFI_STRING_ID>(Id), NULL);
  if (Format == NULL) {
    return NULL;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(kDescriptionChars * sizeof(CHAR16)));
  if (Text != NULL) {
    VA_LIST Marker;
    VA_START(Marker, Id);
    VSPrint(Text, kDescriptionChars, Format, Marker);
    VA_END(Marker);
  }
  FreePool(Format);
  return Text;
}

// "SATA %d" when the drive's IDENTIFY data reports SATA link speeds, else
// its IDE channel and drive.
CHAR16 *DescribeAtapi(const ATAPI_DEVICE_PATH *Node, UINTN BbsIndex, const HDD_INFO *HddInfo, UINTN HddCount) {
  // Primary master is 0, primary slave 1, secondary master 2 and secondary slave 2 x 1 + 1 = 3.
  // The same number selects the IDE string and is printed as the SATA port.
  UINT32 Number = 2u * Node->PrimarySecondary + Node->SlaveMaster;
  // HddInfo has one element per channel with two drives each, and BBS indexes map to it from 1:
  // index 1 is element 0 drive 0, index 2 element 0 drive 1, index 3 element 1 drive 0. Index 0
  // has no drive there and must be excluded before the subtraction.
  if (HddInfo != NULL && BbsIndex >= 1 && (BbsIndex - 1) / 2 < HddCount) {
    // Odd BBS indexes are the channel's master.
    const UINT16 *Identify = HddInfo[(BbsIndex - 1) / 2].IdentifyDrive[(BbsIndex % 2 == 1) ? 0 : 1];
    UINT16 Capabilities = ReadUnaligned16(&Identify[kIdentifySataCapabilities]);
    // A word of all ones is no valid capability word, though its speed bits would look set.
    if (Capabilities != 0xFFFF && (Capabilities & kSataSpeedBits) != 0) {
      return FormatDriverString(STR_SATA_PORT, Number);
    }
  }
  // Only four consecutive strings exist, so a larger number from an odd path node gives no text
  // instead of an unrelated string.
  return Number < 4 ? FormatDriverString(static_cast<EFI_STRING_ID>(STR_PRIMARY_MASTER + Number)) : NULL;
}

CHAR16 *DescribeMac(const MAC_ADDR_DEVICE_PATH *Node) {
  // Interface types 0 and 1 use six address bytes; for others the whole address field is printed.
  // Hex is sized for that larger case.
  UINTN Bytes = (Node->IfType == 0 || Node->IfType == kMacTypeEthernet) ? kEthernetAddressSize
                                                                        : sizeof(Node->MacAddress);
  CHAR8 Hex[2 * sizeof(EFI_MAC_ADDRESS) + 1];
  for (UINTN K = 0; K < Bytes; K++) {
    // Size 3 is two digits and a terminator. Each round overwrites the terminator of the one
    // before, so the digits join up.
    AsciiSPrint(Hex + 2 * K, 3, "%02X", static_cast<UINT32>(Node->MacAddress.Addr[K]));
  }
  Hex[2 * Bytes] = 0;
  return FormatDriverString(STR_MAC, Hex);
}

// The text of one messaging node, or NULL when the node gives none or is
// too short for its fields.
CHAR16 *DescribeMessagingNode(const UINT8 *Node, UINTN Length, UINTN BbsIndex, const HDD_INFO *HddInfo,
                              UINTN HddCount) {
  // Node lengths come from the path itself, so each case that reads fields first checks that the
  // node is as long as its structure. Cases without this check print fixed text or the BBS index
  // and read no fields.
  auto Fits = [&](UINTN Wanted) { return Length >= Wanted; };
  switch (Node[1]) {
    case MSG_ATAPI_DP:
      return Fits(sizeof(ATAPI_DEVICE_PATH))
                 ? DescribeAtapi(reinterpret_cast<const ATAPI_DEVICE_PATH *>(Node), BbsIndex, HddInfo, HddCount)
                 : NULL;
    case MSG_SCSI_DP: {
      if (!Fits(sizeof(SCSI_DEVICE_PATH))) return NULL;
      const SCSI_DEVICE_PATH *Scsi = reinterpret_cast<const SCSI_DEVICE_PATH *>(Node);
      // The casts here and in the other cases give each variadic argument a definite width, which
      // has to agree with the conversion in the string resource.
      return FormatDriverString(STR_SCSI, static_cast<UINT32>(Scsi->Pun), static_cast<UINT32>(Scsi->Lun));
    }
    case MSG_FIBRECHANNEL_DP: {
      if (!Fits(sizeof(FIBRECHANNEL_DEVICE_PATH))) return NULL;
      const FIBRECHANNEL_DEVICE_PATH *Fibre = reinterpret_cast<const FIBRECHANNEL_DEVICE_PATH *>(Node);
      return FormatDriverString(STR_FIBRE_CHANNEL, static_cast<UINT64>(Fibre->WWN), static_cast<UINT64>(Fibre->Lun));
    }
    case MSG_1394_DP:
      return FormatDriverString(STR_1394);
    case MSG_USB_DP:
      return Fits(sizeof(USB_DEVICE_PATH))
                 ? FormatDriverString(STR_USB_PORT, static_cast<UINT32>(Node[4]))
                 : NULL;
    case MSG_I2O_DP:
      return Fits(sizeof(I2O_DEVICE_PATH)) ? FormatDriverString(STR_I2O, ReadUnaligned32(Node + 4)) : NULL;
    case MSG_INFINIBAND_DP: {
      if (!Fits(sizeof(INFINIBAND_DEVICE_PATH))) return NULL;
      const INFINIBAND_DEVICE_PATH *Ib = reinterpret_cast<const INFINIBAND_DEVICE_PATH *>(Node);
      return FormatDriverString(STR_INFINIBAND, static_cast<UINT64>(Ib->DeviceId));
    }
    case MSG_VENDOR_DP:
      return FormatDriverString(STR_VENDOR);
    case MSG_MAC_ADDR_DP:
      return Fits(sizeof(MAC_ADDR_DEVICE_PATH)) ? DescribeMac(reinterpret_cast<const MAC_ADDR_DEVICE_PATH *>(Node))
                                                : NULL;
    case MSG_IPv4_DP:
      return FormatDriverString(STR_IPV4, static_cast<UINT32>(BbsIndex));
    case MSG_IPv6_DP:
      return FormatDriverString(STR_IPV6, static_cast<UINT32>(BbsIndex));
    case MSG_UART_DP: {
      if (!Fits(sizeof(UART_DEVICE_PATH))) return NULL;
      const UART_DEVICE_PATH *Uart = reinterpret_cast<const UART_DEVICE_PATH *>(Node);
      return FormatDriverString(STR_UART, static_cast<UINT64>(Uart->BaudRate));
    }
    case MSG_USB_CLASS_DP: {
      if (!Fits(sizeof(USB_CLASS_DEVICE_PATH))) return NULL;
      UINT8 Class = reinterpret_cast<const USB_CLASS_DEVICE_PATH *>(Node)->DeviceClass;
      // The class number is passed for all three strings.
      EFI_STRING_ID Id = Class == kUsbClassPhysical       ? STR_USB_PHYSICAL
                         : Class == kUsbClassMassStorage ? STR_USB_MASS_STORAGE
                                                         : STR_USB_CLASS;
      return FormatDriverString(Id, static_cast<UINT32>(Class));
    }
    case MSG_DEVICE_LOGICAL_UNIT_DP:
      return Fits(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH))
                 ? FormatDriverString(STR_USB_LOGICAL_UNIT, static_cast<UINT32>(Node[4]))
                 : NULL;
    case MSG_SATA_DP:
      return Fits(sizeof(SATA_DEVICE_PATH))
                 ? FormatDriverString(STR_USB_SATA, static_cast<UINT32>(ReadUnaligned16(Node + 4)))
                 : NULL;
    case MSG_ISCSI_DP:
      return Fits(sizeof(ISCSI_DEVICE_PATH))
                 ? FormatDriverString(STR_USB_ISCSI, ReadUnaligned64(Node + OFFSET_OF(ISCSI_DEVICE_PATH, Lun)))
                 : NULL;
    default:
      return NULL;
  }
}

}  // namespace

// LegacyBios may be NULL when the caller only wants to know whether the protocol exists. It is
// left unset on failure.
EFI_STATUS LocateLegacyBios(EFI_LEGACY_BIOS_PROTOCOL **LegacyBios) {
  if (mLegacyBios == NULL) {
    EFI_STATUS Status =
        gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&mLegacyBios));
    if (EFI_ERROR(Status) || mLegacyBios == NULL) {
      mLegacyBios = NULL;
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
  }
  if (LegacyBios != NULL) {
    *LegacyBios = mLegacyBios;
  }
  return EFI_SUCCESS;
}

// On failure the caller gets count 0 and a NULL table, since GetBbsInfo clears its result. The
// table is live: do not free it.
EFI_STATUS GetBbsTable(UINTN *Count, BBS_TABLE **Table) {
  BBS_INFO Info;
  EFI_STATUS Status = GetBbsInfo(&Info);
  *Count = Info.BbsCount;
  *Table = Info.BbsTable;
  return Status;
}

// Same table seen as bytes. Count is still the number of entries, not a size in bytes.
EFI_STATUS GetBbsTable(UINTN *Count, UINT8 **Table) {
  BBS_TABLE *Entries = NULL;
  EFI_STATUS Status = GetBbsTable(Count, &Entries);
  *Table = reinterpret_cast<UINT8 *>(Entries);
  return Status;
}

// Walks "BootOrder" and lets each legacy group option claim one stored group, so the new
// "LegacyDevOrder" lists groups in boot order. Numbers without a boot option, group options
// without a group and groups that no option claims are all dropped from the new values. If either
// variable is missing, both stay untouched and only the group count of 0 and the current group are
// written.
EFI_STATUS BuildLegacyGroups(VOID) {
  BBS_INFO Info;
  EFI_STATUS Status = GetBbsInfo(&Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Attributes = 0;
  UINTN OrderSize = 0;
  UINT8 *Order = static_cast<UINT8 *>(ReadVariableCopy(u"LegacyDevOrder", &gLegacyDevOrderGuid, &Attributes, &OrderSize));
  UINTN BootSize = 0;
  UINT8 *Boot = ReadStoredBootOrder(&BootSize);
  UINT16 GroupsWritten = 0;
  if (Order != NULL && Boot != NULL) {
    if (!IsLegacyOrderWellFormed(Order, OrderSize)) {
      // The previous variables stay as they are.
      FreePool(Order);
      FreePool(Boot);
      return EFI_VOLUME_CORRUPTED;
    }
    // The existing attributes are otherwise kept, because SetVariable refuses to rewrite a
    // variable with different ones.
    if (Attributes == 0) {
      Attributes = kOrderAttributes;
    }
    // The old sizes are enough: each group is copied at most once and each boot number at most
    // once.
    UINT8 *NewOrder = static_cast<UINT8 *>(AllocateZeroPool(OrderSize));
    UINT8 *NewBoot = static_cast<UINT8 *>(AllocateZeroPool(BootSize));
    if (NewOrder == NULL || NewBoot == NULL) {
      FreePool(NewOrder);
      FreePool(NewBoot);
      FreePool(Order);
      FreePool(Boot);
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN NewOrderSize = 0;
    UINTN NewBootSize = 0;
    for (UINTN Offset = 0; Offset + sizeof(UINT16) <= BootSize; Offset += sizeof(UINT16)) {
      UINT16 Number = ReadUnaligned16(Boot + Offset);
      BOOT_OPTION *Option = FindBootOption(Number);
      if (Option == NULL) {
        continue;
      }
      if (IsLegacyGroupOption(Option)) {
        UINTN GroupOffset = MatchGroup(Info, Order, OrderSize, Option);
        // The option leaves "BootOrder", and its old device list is dropped so that nothing goes
        // on using it.
        if (GroupOffset == MAX_UINTN) {
          FreeAndClear(&Option->LegacyDevices);
          Option->LegacyDeviceCount = 0;
          continue;
        }
        UINTN GroupSize = 4 + LegacyGroupLength(Order, OrderSize, GroupOffset);
        // Must come before the marking below, which would otherwise put the marker type into the
        // new image.
        CopyMem(NewOrder + NewOrderSize, Order + GroupOffset, GroupSize);
        // Not matched a second time.
        WriteUnaligned32(Order + GroupOffset, kUsedGroupType);
        // Offset in the new image, not in the one just read; every later lookup of this group
        // depends on it.
        Option->LegacyOrderOffset = static_cast<UINT16>(NewOrderSize);
        PrepareTakenGroup(Info, NewOrder + NewOrderSize, Option);
        NewOrderSize += GroupSize;
        GroupsWritten++;
      }
      WriteUnaligned16(NewBoot + NewBootSize, Number);
      NewBootSize += sizeof(UINT16);
    }
    // Both values are written only after the whole walk. A size of 0, when nothing was kept, makes
    // SetVariable delete the variable.
    gRT->SetVariable(const_cast<CHAR16 *>(u"LegacyDevOrder"), const_cast<EFI_GUID *>(&gLegacyDevOrderGuid),
                     Attributes, NewOrderSize, NewOrder);
    gRT->SetVariable(const_cast<CHAR16 *>(u"BootOrder"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                     kOrderAttributes, NewBootSize, NewBoot);
    FreePool(NewOrder);
    FreePool(NewBoot);
  }
  FreePool(Order);
  FreePool(Boot);
  gRT->SetVariable(const_cast<CHAR16 *>(u"LegacyDev"), const_cast<EFI_GUID *>(&gLegacyDevOrderGuid),
                   kGroupCountAttributes, sizeof(GroupsWritten), &GroupsWritten);
  UINT16 Zero = 0;
  gRT->SetVariable(const_cast<CHAR16 *>(u"LegacyGroup"), const_cast<EFI_GUID *>(&gLegacyDevOrderGuid),
                   kGroupCountAttributes, sizeof(Zero), &Zero);
  return EFI_SUCCESS;
}

// Device is the group's first device. An option with a single path says nothing about a particular
// device and matches at once, so callers compare the device type beforehand, as MatchGroup does.
// With a second path, equality with the device's own path decides, and after that a comparison of
// type numbers.
BOOLEAN LegacyOptionMatchesGroup(const BOOT_OPTION *Option, const UINT8 *Group, EFI_HANDLE Device) {
  if (Option == NULL || Option->DevicePath == NULL) {
    return FALSE;
  }
  UINTN FirstSize = FirstDevicePathSize(Option->DevicePath, Option->DevicePathSize);
  if (FirstSize == 0) {
    return FALSE;
  }
  if (FirstSize == Option->DevicePathSize) {
    return TRUE;
  }
  EFI_DEVICE_PATH_PROTOCOL *HandlePath = DevicePathFromHandle(Device);
  if (HandlePath == NULL) {
    return TRUE;
  }
  // The option's path field holds several complete paths one after another; the second starts
  // right behind the first one's end node.
  const EFI_DEVICE_PATH_PROTOCOL *Second =
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Option->DevicePath) + FirstSize);
  UINTN SecondSize = FirstDevicePathSize(Second, Option->DevicePathSize - FirstSize);
  UINTN HandleSize = GetDevicePathSize(HandlePath);
  if (SecondSize != 0 && SecondSize == HandleSize && CompareMem(Second, HandlePath, HandleSize) == 0) {
    return TRUE;
  }
  UINT32 NodeType = HandleSize != 0 ? HandlePath->Type : 0;
  return NodeType == ReadUnaligned32(Group) || NodeType == LegacyGroupDeviceType(Option);
}

BOOLEAN IsDeviceInDisabledDevs(const BBS_TABLE *Entry) {
  // A device without a path cannot be compared and is reported as disabled, which makes
  // PrepareTakenGroup leave its entry alone. A missing "DisabledDevs" variable, in contrast, means
  // that the device is not disabled.
  EFI_DEVICE_PATH_PROTOCOL *Path = Entry != NULL ? DevicePathFromHandle(BbsDeviceHandle(Entry)) : NULL;
  UINTN PathSize = Path != NULL ? GetDevicePathSize(Path) : 0;
  if (PathSize == 0) {
    return TRUE;
  }
  UINTN Size = 0;
  UINT8 *Disabled = static_cast<UINT8 *>(ReadVariableCopy(u"DisabledDevs", &gDisabledDevsGuid, NULL, &Size));
  BOOLEAN Found = FALSE;
  // The value is a row of complete device paths. Both size and bytes must agree, so a path that
  // merely begins like the device's does not match.
  for (UINTN Offset = 0; Disabled != NULL && Offset < Size && !Found;) {
    UINTN Length =
        FirstDevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Disabled + Offset), Size - Offset);
    if (Length == 0) {
      break;
    }
    Found = Length == PathSize && CompareMem(Disabled + Offset, Path, PathSize) == 0;
    Offset += Length;
  }
  FreePool(Disabled);
  return Found;
}

// The last messaging node that yields a text wins, as it is the one nearest to the device; nodes
// without a text do not erase an earlier one. The caller frees the result, which is NULL when no
// node gave any.
CHAR16 *GetBbsDeviceDescription(EFI_HANDLE Device, UINTN BbsIndex, const HDD_INFO *HddInfo, UINTN HddCount) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Device);
  UINTN Size = Path != NULL ? GetDevicePathSize(Path) : 0;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  CHAR16 *Text = NULL;
  for (UINTN Offset = 0; Size != 0;) {
    UINTN Length = DevicePathNodeLengthWithin(Path, Size, Offset);
    if (Length == 0 || Bytes[Offset] == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Bytes[Offset] == MESSAGING_DEVICE_PATH) {
      CHAR16 *NodeText = DescribeMessagingNode(Bytes + Offset, Length, BbsIndex, HddInfo, HddCount);
      if (NodeText != NULL) {
        FreePool(Text);
        Text = NodeText;
      }
    }
    Offset += Length;
  }
  return Text;
}

CHAR16 *GetBbsDeviceDescription(EFI_HANDLE Device, UINTN BbsIndex, const HDD_INFO *HddInfo) {
  BBS_INFO Info;
  UINTN HddCount = 0;
  // The count is only known for the protocol's own table. For any other pointer it stays 0, which
  // keeps DescribeAtapi from reading the array at all.
  if (!EFI_ERROR(GetBbsInfo(&Info)) && HddInfo == Info.HddInfo) {
    HddCount = Info.HddCount;
  }
  return GetBbsDeviceDescription(Device, BbsIndex, HddInfo, HddCount);
}

// The result is not a copy: it points to a constant or into the option, so it must not be freed
// and lasts only as long as the option's description and device list. The first list entry decides
// the name, and the option's description is used when the list is empty or no device has that
// index. A malformed group gives NULL.
const CHAR16 *GetLegacyGroupName(const BOOT_OPTION *Option) {
  if (Option == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  UINT8 *Order = static_cast<UINT8 *>(GetVariableCachedOrStored(ENGINE_VARIABLE_LEGACY_ORDER, &Size));
  UINTN Length = LegacyGroupLength(Order, Size, Option->LegacyOrderOffset);
  const CHAR16 *Name = NULL;
  if (Length != 0) {
    Name = Option->Description;
    if (GroupEntryCount(Length) >= 1) {
      UINT16 First = EntryAt(Order + Option->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE, 0);
      if (First == gSetupTables.BootOrderDisabledMarker) {
        Name = kDisabledInBbsOrder;
      } else {
        for (UINTN K = 0; K < Option->LegacyDeviceCount; K++) {
          if (Option->LegacyDevices[K].BbsIndex == First) {
            Name = Option->LegacyDevices[K].Name;
            break;
          }
        }
      }
    }
  }
  FreePool(Order);
  return Name;
}

// Numbers the group's enabled devices in list order and leaves *NextPriority ready for the next
// group. With *NextPriority 0 and unprioritized devices, the list [2, 0] gives device 2 priority 0
// and device 0 priority 1, and *NextPriority ends at 2.
VOID FlagMissingBbsDevices(BBS_TABLE *Table, UINTN Count, UINT16 *NextPriority, BOOT_OPTION *Option) {
  if (Table == NULL || NextPriority == NULL || Option == NULL) {
    return;
  }
  UINTN Size = 0;
  UINT8 *Order = ReadStoredLegacyOrder(&Size);
  UINTN Length = LegacyGroupLength(Order, Size, Option->LegacyOrderOffset);
  if (Length != 0) {
    const UINT8 *List = Order + Option->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE;
    UINTN Entries = GroupEntryCount(Length);
    FlagDevicesMissingFromList(Table, Count, Option, List, Entries);
    for (UINTN K = 0; K < Entries; K++) {
      UINT16 Entry = EntryAt(List, K);
      if (IsDisabledEntry(Entry) || Entry >= Count) {
        continue;
      }
      UINT16 Priority = Table[Entry].BootPriority;
      // Priority 0 is kept, so a device already placed first stays first if another group lists it
      // too.
      if (Priority != 0 && Priority != BBS_DO_NOT_BOOT_FROM) {
        Table[Entry].BootPriority = (*NextPriority)++;
      }
    }
  }
  FreePool(Order);
}

VOID FlagMissingBbsDevices(BBS_TABLE *Table, UINT16 *NextPriority, BOOT_OPTION *Option) {
  BBS_INFO Info;
  // Without a count from the caller, only the protocol's own table has a known length; any other
  // table is left alone.
  if (EFI_ERROR(GetBbsInfo(&Info)) || Table != Info.BbsTable) {
    return;
  }
  FlagMissingBbsDevices(Table, Info.BbsCount, NextPriority, Option);
}

VOID AssignBootPriorities(BOOT_OPTION *Option, const UINT16 *Entries, UINTN EntryCount) {
  BBS_INFO Info;
  if (EFI_ERROR(GetBbsInfo(&Info))) {
    return;
  }
  // Has to come before the numbering, so that numbers from an earlier boot attempt do not remain
  // on devices outside the chosen groups.
  ResetBbsPriorities(Info.BbsTable, Info.BbsCount);
  UINT16 Next = 0;
  // Without a list only Option's own group is numbered. With one, Option is ignored and the listed
  // groups share one running number in list order.
  if (Entries == NULL) {
    if (IsLegacyGroupOption(Option)) {
      FlagMissingBbsDevices(Info.BbsTable, Info.BbsCount, &Next, Option);
    }
    return;
  }
  for (UINTN K = 0; K < EntryCount; K++) {
    BOOT_OPTION *Listed = FindBootOption(Entries[K]);
    if (IsLegacyGroupOption(Listed)) {
      FlagMissingBbsDevices(Info.BbsTable, Info.BbsCount, &Next, Listed);
    }
  }
}

EFI_STATUS BootBbsDeviceFirst(BOOT_OPTION *Option, UINTN Position) {
  BBS_INFO Info;
  EFI_STATUS Status = GetBbsInfo(&Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Option == NULL || Position >= Option->LegacyDeviceCount || Option->LegacyDevices == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing first matters, because RenumberBbsPriorities numbers only unprioritized devices. The
  // chosen device then takes 0 and the others follow from 1.
  ResetBbsPriorities(Info.BbsTable, Info.BbsCount);
  UINT16 Index = Option->LegacyDevices[Position].BbsIndex;
  if (Index < Info.BbsCount) {
    Info.BbsTable[Index].BootPriority = 0;
  }
  RenumberBbsPriorities(1);
  return EFI_SUCCESS;
}

// Runs through the groups in boot order and fills in only the devices still unprioritized. With
// First 1, groups [3, 0] and [5], and device 0 already at priority 0, device 3 gets 1 and device 5
// gets 2.
VOID RenumberBbsPriorities(UINT16 First) {
  BBS_INFO Info;
  if (EFI_ERROR(GetBbsInfo(&Info))) {
    return;
  }
  UINTN OrderSize = 0;
  UINT8 *Order = ReadStoredLegacyOrder(&OrderSize);
  UINTN BootSize = 0;
  UINT8 *Boot = ReadStoredBootOrder(&BootSize);
  UINT16 Next = First;
  for (UINTN Offset = 0; Boot != NULL && Offset + sizeof(UINT16) <= BootSize; Offset += sizeof(UINT16)) {
    BOOT_OPTION *Option = FindBootOption(ReadUnaligned16(Boot + Offset));
    if (!IsLegacyGroupOption(Option)) {
      continue;
    }
    UINTN Length = LegacyGroupLength(Order, OrderSize, Option->LegacyOrderOffset);
    // A bad group ends the whole numbering, not just this group; devices of later groups keep
    // their values.
    if (Length == 0) {
      break;
    }
    const UINT8 *List = Order + Option->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE;
    UINTN Entries = GroupEntryCount(Length);
    FlagDevicesMissingFromList(Info.BbsTable, Info.BbsCount, Option, List, Entries);
    for (UINTN K = 0; K < Entries; K++) {
      UINT16 Entry = EntryAt(List, K);
      if (!IsDisabledEntry(Entry) && Entry < Info.BbsCount &&
          Info.BbsTable[Entry].BootPriority == BBS_UNPRIORITIZED_ENTRY) {
        Info.BbsTable[Entry].BootPriority = Next++;
      }
    }
  }
  FreePool(Order);
  FreePool(Boot);
}

// Reorders an edited image so that its groups follow the stored "BootOrder". On success with a
// boot order, *Buffer is freed and replaced by a new allocation, so callers must not keep the old
// pointer. On an error, or without a "BootOrder", buffer and size stay as they were.
EFI_STATUS ArrangeLegacyGroups(UINT8 **Buffer, UINTN *Size) {
  if (Buffer == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BBS_INFO Info;
  EFI_STATUS Status = GetBbsInfo(&Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Image = *Buffer;
  UINTN ImageSize = *Size;
  if (Image == NULL || !IsLegacyOrderWellFormed(Image, ImageSize)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN BootSize = 0;
  UINT8 *Boot = ReadStoredBootOrder(&BootSize);
  if (Boot == NULL) {
    return EFI_SUCCESS;
  }
  // The extra byte keeps the request above zero for an empty image.
  UINT8 *Arranged = static_cast<UINT8 *>(AllocateZeroPool(ImageSize + 1));
  if (Arranged == NULL) {
    FreePool(Boot);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ArrangedSize = 0;
  for (UINTN Offset = 0; Offset + sizeof(UINT16) <= BootSize; Offset += sizeof(UINT16)) {
    BOOT_OPTION *Option = FindBootOption(ReadUnaligned16(Boot + Offset));
    if (!IsLegacyGroupOption(Option) || Option->LegacyDeviceCount == 0 || Option->LegacyDevices == NULL) {
      continue;
    }
    UINT16 DeviceType = LegacyGroupDeviceType(Option);
    UINT16 FirstDevice = Option->LegacyDevices[0].BbsIndex;
    for (UINTN Group = 0; Group < ImageSize;) {
      UINTN Length = LegacyGroupLength(Image, ImageSize, Group);
      UINTN Entries = GroupEntryCount(Length);
      const UINT8 *List = Image + Group + LEGACY_GROUP_HEADER_SIZE;
      // Groups with a single device are not carried over. The size test is needed because groups
      // are not marked as taken here: two options could pick the same one and would otherwise run
      // past the new buffer.
      if (ReadUnaligned32(Image + Group) == DeviceType && Entries > 1 && ArrangedSize + 4 + Length <= ImageSize &&
          ListHolds(List, Entries, FirstDevice)) {
        CopyMem(Arranged + ArrangedSize, Image + Group, 4 + Length);
        // Moves the option along with its group; from here on the offset refers to the arranged
        // image.
        Option->LegacyOrderOffset = static_cast<UINT16>(ArrangedSize);
        ArrangedSize += 4 + Length;
        break;
      }
      Group += 4 + Length;
    }
  }
  FreePool(Boot);

  UINTN StoredSize = 0;
  UINT8 *Stored = ReadStoredLegacyOrder(&StoredSize);
  // The sizes are compared first, so the byte comparison stays within both buffers.
  BOOLEAN Changed = Stored == NULL || StoredSize != ArrangedSize || CompareMem(Stored, Arranged, ArrangedSize) != 0;
  FreePool(Stored);
  FreePool(*Buffer);
  *Buffer = Arranged;
  *Size = ArrangedSize;
  // Signalled after *Buffer and *Size are final, and only if the result differs from the stored
  // variable.
  if (Changed) {
    SignalProtocolEvent(&gNotifyBootOrderChangedGuid);
  }
  return EFI_SUCCESS;
}

// N counts legacy group options only, from 0. With options [normal, group, normal, group], N = 1
// selects index 3. If there are too few, MAX_UINTN remains, which GetCurrentLegacyGroup reports as
// NULL.
VOID SelectLegacyGroup(UINTN N) {
  gSetupTables.CurrentLegacyGroup = MAX_UINTN;
  UINTN Seen = 0;
  for (UINTN Index = 0; Index < gSetupTables.BootOptionCount; Index++) {
    if (!IsLegacyGroupOption(&gSetupTables.BootOptions[Index])) {
      continue;
    }
    if (Seen++ == N) {
      gSetupTables.CurrentLegacyGroup = Index;
      return;
    }
  }
}

BOOT_OPTION *GetCurrentLegacyGroup(VOID) {
  UINTN Index = gSetupTables.CurrentLegacyGroup;
  // The index is checked again on each use, since the option table may have changed after the
  // selection.
  if (Index >= gSetupTables.BootOptionCount || !IsLegacyGroupOption(&gSetupTables.BootOptions[Index])) {
    return NULL;
  }
  return &gSetupTables.BootOptions[Index];
}

// Applies one setup change to the current group. On entry *Offset is the changed entry's byte
// offset in the variable; on success it is 0 and *Buffer holds the whole edited value, to be
// written from its start and freed by the caller. On an error the three outputs are untouched.
EFI_STATUS UpdateBbsPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer) {
  if (Offset == NULL || Size == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOT_OPTION *Option = GetCurrentLegacyGroup();
  UINTN CachedSize = 0;
  UINT8 *Cached = static_cast<UINT8 *>(GetCachedVariable(ENGINE_VARIABLE_LEGACY_ORDER, &CachedSize));
  if (Option == NULL || Cached == NULL || CachedSize == 0) {
    FreePool(Cached);
    return EFI_NOT_FOUND;
  }
  UINTN Length = LegacyGroupLength(Cached, CachedSize, Option->LegacyOrderOffset);
  if (Length == 0) {
    FreePool(Cached);
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN Entries = GroupEntryCount(Length);
  // Limits the change to entries that have a named device, should list and device array differ in
  // length.
  if (Entries > Option->LegacyDeviceCount) {
    Entries = Option->LegacyDeviceCount;
  }
  UINTN ListOffset = Option->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE;
  // With the list at byte 16, offset 20 is position (20 - 16) / 2 = 2. An offset before the list
  // becomes MAX_UINTN, which is no valid position, instead of wrapping round.
  UINTN Position = *Offset >= ListOffset ? (*Offset - ListOffset) / sizeof(UINT16) : MAX_UINTN;
  ApplyOrderChange(Cached + ListOffset, Entries, Position, Value, gSetupTables.BootOrderDisabledMarker);
  *Offset = 0;
  *Size = CachedSize;
  *Buffer = Cached;
  return EFI_SUCCESS;
}
