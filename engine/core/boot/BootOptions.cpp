/*
 * Reads the stored Boot#### and Driver#### variables into two in-memory tables, rewrites the
 * stored orders to match, and answers questions about boot entries by index. EnumerateLoadOptions
 * drives the build: it empties the tables, loads the options, picks each table's disabled marker,
 * trims the arrays and then rebuilds the orders. The entry queries combine the tables in
 * gSetupTables with the cached boot and legacy orders, so both must be current before a query. A
 * legacy group option covers one entry per device, so an entry index and a table index can differ.
 */
#include "engine/core/boot/BootOptions.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootPortNames.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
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

// Filled by the load-option enumeration; no options are known before it.
UINT16 gBootOptionCount = 0;
UINT16 gDriverOptionCount = 0;
// The list borrows its names from the option table and its device records, so after an enumeration
// it must be rebuilt before it is used again.
BOOT_OVERRIDE_ENTRY *gBootOverrideList = NULL;
UINTN gBootOverrideCount = 0;

namespace {

constexpr UINTN kTableGrowth = 10;
// Counted in bytes, as GetNextVariableName expects: room for 40 characters with the terminator.
constexpr UINTN kFirstNameBufferSize = 80;
constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit the counts describe the current boot and are gone after a reset.
constexpr UINT32 kCountAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN kOverrideRows = 31;
constexpr UINTN kOverrideColumns = 100;

// MetaiMatch ignores case, so these patterns accept "Boot001A" as well as "boot001a".
constexpr CHAR16 kBootPattern[] = u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
constexpr CHAR16 kDriverPattern[] = u"Driver[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
constexpr CHAR16 kKeyPattern[] = u"Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";

// Capacities of the two tables (their counts live in gSetupTables).
UINTN mBootCapacity;
UINTN mDriverCapacity;

// Pointers to the live globals of one table, so that the same helpers serve boot and driver
// options. A copy of this struct still changes the real table. Marker is the number that stands
// for a disabled slot in an order.
struct OPTION_TABLE {
  BOOT_OPTION **Options;
  UINTN *Count;
  UINTN *Capacity;
  UINT16 *Marker;
  UINT16 *PublishedCount;
};

OPTION_TABLE BootTable() {
  return {&gSetupTables.BootOptions, &gSetupTables.BootOptionCount, &mBootCapacity,
          &gSetupTables.BootOrderDisabledMarker, &gBootOptionCount};
}

OPTION_TABLE DriverTable() {
  return {&gSetupTables.DriverOptions, &gSetupTables.DriverOptionCount, &mDriverCapacity,
          &gSetupTables.DriverOrderDisabledMarker, &gDriverOptionCount};
}

// Frees what the record owns and zeroes it, so a slot given back after a failed load holds no
// stale pointers when the next option reuses it.
VOID ReleaseOption(BOOT_OPTION *Option) {
  FreePool(Option->Description);
  FreePool(Option->DevicePath);
  FreePool(Option->OptionalData);
  FreePool(Option->LegacyDevices);
  ZeroMem(Option, sizeof(*Option));
}

// Records of the previous enumeration are released here, so pointers into
// them stay valid until the next one.
VOID ResetTable(const OPTION_TABLE &Table) {
  // The array and its capacity stay, so the next enumeration fills the same memory.
  for (UINTN Index = 0; Index < *Table.Count; Index++) {
    ReleaseOption(&(*Table.Options)[Index]);
  }
  *Table.Count = 0;
  *Table.PublishedCount = 0;
  *Table.Marker = 0xFFFF;
}

// Makes room for one more record, ten at a time: with 10 of 10 in use the capacity becomes 20.
// Growing can move the array, so record pointers taken earlier must not be used afterwards. On
// failure the table keeps its array and capacity.
BOOLEAN GrowTable(const OPTION_TABLE &Table) {
  if (*Table.Count < *Table.Capacity) {
    return TRUE;
  }
  UINTN NewCapacity = *Table.Capacity + kTableGrowth;
  BOOT_OPTION *Grown = static_cast<BOOT_OPTION *>(ReallocatePoolZeroed(
      *Table.Options, *Table.Capacity * sizeof(BOOT_OPTION), NewCapacity * sizeof(BOOT_OPTION)));
  if (Grown == NULL) {
    return FALSE;
  }
  *Table.Options = Grown;
  *Table.Capacity = NewCapacity;
  return TRUE;
}

VOID ShrinkTable(const OPTION_TABLE &Table) {
  if (*Table.Count == *Table.Capacity) {
    return;
  }
  // Capacity must drop to zero together with the array, so that a later GrowTable allocates afresh
  // instead of trusting freed room.
  if (*Table.Count == 0) {
    FreeAndClear(Table.Options);
    *Table.Capacity = 0;
    return;
  }
  BOOT_OPTION *Shrunk = static_cast<BOOT_OPTION *>(ReallocatePoolZeroed(
      *Table.Options, *Table.Capacity * sizeof(BOOT_OPTION), *Table.Count * sizeof(BOOT_OPTION)));
  // When the smaller block cannot be had, the larger array stays, and its capacity still describes
  // it.
  if (Shrunk != NULL) {
    *Table.Options = Shrunk;
    *Table.Capacity = *Table.Count;
  }
}

BOOT_OPTION *FindInTable(const OPTION_TABLE &Table, UINT16 Number) {
  for (UINTN Index = 0; Index < *Table.Count; Index++) {
    if ((*Table.Options)[Index].Number == Number) {
      return &(*Table.Options)[Index];
    }
  }
  return NULL;
}

// The highest number no option of the table uses.
VOID ComputeMarker(const OPTION_TABLE &Table) {
  UINT16 Marker = 0xFFFF;
  // With 0xFFFF and 0xFFFE both taken, the marker becomes 0xFFFD. The test against zero ends the
  // search, because a 16-bit value would wrap from 0 back to 0xFFFF.
  while (Marker != 0 && FindInTable(Table, Marker) != NULL) {
    Marker--;
  }
  *Table.Marker = Marker;
}

VOID TrimTrailingSpaces(CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  while (Length > 0 && Text[Length - 1] == u' ') {
    Text[--Length] = 0;
  }
}

// Returns a new string the caller owns. For a boot option that runs through a disk, the disk's
// size is appended: "Disk  " becomes "Disk (1024MB) ". If the suffix cannot be made or joined, the
// text without it is returned; NULL means the first allocation failed.
CHAR16 *CopyDescription(const LOAD_OPTION_VIEW &View, BOOLEAN IsBoot) {
  CHAR16 *Description = static_cast<CHAR16 *>(AllocateZeroPool((View.DescriptionLength + 1) * sizeof(CHAR16)));
  if (Description == NULL) {
    return NULL;
  }
  CopyMem(Description, View.Description, View.DescriptionLength * sizeof(CHAR16));
  if (!IsBoot || View.FilePathList == NULL) {
    return Description;
  }
  CHAR16 *Suffix = BuildMediaSizeSuffix(View.FilePathList, View.FilePathListLength);
  if (Suffix == NULL) {
    return Description;
  }
  // The suffix brings its own leading space, so padding in the stored text goes first.
  TrimTrailingSpaces(Description);
  CHAR16 *Joined = PoolPrint(u"%s%s", Description, Suffix);
  FreePool(Suffix);
  if (Joined == NULL) {
    return Description;
  }
  FreePool(Description);
  return Joined;
}

// Reads one Boot#### or Driver#### variable into the table. FALSE only
// when the table cannot grow; unreadable or damaged options are skipped.
BOOLEAN LoadOption(const OPTION_TABLE &Table, const CHAR16 *Name, UINTN PrefixLength, BOOLEAN IsBoot) {
  UINTN Size = 0;
  UINT8 *Data = static_cast<UINT8 *>(ReadVariableCopy(Name, &gEfiGlobalVariableGuid, NULL, &Size));
  LOAD_OPTION_VIEW View;
  if (Data == NULL || !ParseLoadOption(Data, Size, &View)) {
    FreePool(Data);
    return TRUE;
  }
  // Room is made before the slot's address is taken below, because growing may move the array.
  if (!GrowTable(Table)) {
    FreePool(Data);
    return FALSE;
  }
  // Name + PrefixLength points at the four hex digits. The first converted byte is taken as the
  // low half of the number.
  UINT8 NumberBytes[2] = {0, 0};
  UINTN NumberSize = sizeof(NumberBytes);
  HexTextToBytes(NumberBytes, &NumberSize, Name + PrefixLength, NULL);

  BOOT_OPTION *Option = &(*Table.Options)[*Table.Count];
  ZeroMem(Option, sizeof(*Option));
  Option->Number = static_cast<UINT16>(NumberBytes[0] | (NumberBytes[1] << 8));
  Option->Attributes = View.Attributes;
  Option->Description = CopyDescription(View, IsBoot);
  // If the copy fails, the option is still listed, only without a path. The size is then 0, so
  // pointer and size agree.
  if (View.FilePathList != NULL) {
    Option->DevicePath =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(View.FilePathListLength, View.FilePathList));
    Option->DevicePathSize = Option->DevicePath != NULL ? View.FilePathListLength : 0;
  }
  if (View.OptionalData != NULL) {
    Option->OptionalData = static_cast<UINT8 *>(AllocateCopyPool(View.OptionalDataSize, View.OptionalData));
    Option->OptionalDataSize = Option->OptionalData != NULL ? View.OptionalDataSize : 0;
  }
  FreePool(Data);
  // A record without a description is not kept. The count has not been raised yet, so the next
  // option takes the same slot.
  if (Option->Description == NULL) {
    ReleaseOption(Option);
    return TRUE;
  }
  (*Table.Count)++;
  *Table.PublishedCount = static_cast<UINT16>(*Table.Count);
  return TRUE;
}

UINT32 ReadBootFlow(VOID) {
  UINTN Size = 0;
  VOID *Value = ReadVariableCopy(u"BootFlow", &gBootFlowVariableGuid, NULL, &Size);
  // The size is checked before the read; a missing or short value counts as flow 0.
  UINT32 Flow = (Value != NULL && Size >= sizeof(UINT32)) ? ReadUnaligned32(Value) : 0;
  FreePool(Value);
  return Flow;
}

// Only the option of the first "BootOrder" entry.
BOOLEAN LoadFirstBootOrderOption(VOID) {
  UINTN Size = 0;
  UINT8 *Order = static_cast<UINT8 *>(GetVariableCachedOrStored(ENGINE_VARIABLE_BOOT_ORDER, &Size));
  BOOLEAN Grown = TRUE;
  // A missing order leaves the table empty but still returns TRUE, since FALSE is reserved for a
  // table that could not grow.
  if (Order != NULL && Size >= sizeof(UINT16)) {
    // Four letters, four hex digits and the terminator make nine characters.
    CHAR16 Name[9];
    SPrint(Name, ARRAY_SIZE(Name), u"Boot%04X", static_cast<UINT32>(ReadUnaligned16(Order)));
    Grown = LoadOption(BootTable(), Name, 4, TRUE);
  }
  FreePool(Order);
  return Grown;
}

// Every Boot####, Driver#### and Key#### variable of the global GUID.
BOOLEAN WalkVariableNames(EFI_UNICODE_COLLATION_PROTOCOL *Collation) {
  UINTN BufferSize = kFirstNameBufferSize;
  // An empty name asks for the first variable, and the zeroed buffer provides it.
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroPool(BufferSize));
  if (Name == NULL) {
    return TRUE;
  }
  EFI_GUID Guid;
  BOOLEAN Grown = TRUE;
  while (Grown) {
    UINTN NameSize = BufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, Name, &Guid);
    // NameSize now holds the size needed. The old name must survive the move, because it marks the
    // place from which the walk resumes.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      CHAR16 *Larger = static_cast<CHAR16 *>(ReallocatePoolZeroed(Name, BufferSize, NameSize));
      if (Larger == NULL) {
        break;
      }
      Name = Larger;
      BufferSize = NameSize;
      continue;
    }
    // EFI_NOT_FOUND is the normal end of the walk. Other errors end it in the same way and keep
    // the options loaded so far.
    if (EFI_ERROR(Status)) {
      break;
    }
    // The same name under another GUID is not a load option; reading it
    // under the global GUID would list the global one twice.
    if (!CompareGuid(&Guid, &gEfiGlobalVariableGuid)) {
      continue;
    }
    UINTN Length = StrLen(Name);
    // "Boot0001" has 8 characters, "Driver0001" has 10 and "Key0001" has 7, so names of other
    // lengths skip the pattern match.
    if (Length == 8 || Length == 10) {
      if (Collation->MetaiMatch(Collation, Name, kBootPattern)) {
        Grown = LoadOption(BootTable(), Name, 4, TRUE);
      } else if (Collation->MetaiMatch(Collation, Name, kDriverPattern)) {
        Grown = LoadOption(DriverTable(), Name, 6, FALSE);
      }
    } else if (Length == 7 && Collation->MetaiMatch(Collation, Name, kKeyPattern)) {
      ParseBootHotkey(Name);
    }
  }
  FreePool(Name);
  return Grown;
}

// The three-part canonical order of a table: active options as the stored
// order lists them, active options it leaves out, then inactive ones.
// Each option stands once, so the order never outgrows the table.
UINT16 *BuildCanonicalOrder(const OPTION_TABLE &Table, const UINT8 *Stored, UINTN StoredSize, UINTN *Count) {
  *Count = 0;
  // The spare element below keeps the allocation from being zero bytes for an empty table.
  UINTN Options = *Table.Count;
  UINT16 *Order = static_cast<UINT16 *>(AllocateZeroPool((Options + 1) * sizeof(UINT16)));
  if (Order == NULL) {
    return NULL;
  }
  // Checks what has been placed so far, so a number repeated in the stored order is taken once.
  auto Listed = [&](UINT16 Number) {
    for (UINTN K = 0; K < *Count; K++) {
      if (Order[K] == Number) {
        return TRUE;
      }
    }
    return FALSE;
  };
  // With options 1 and 2 active, 3 inactive and a stored order of 3, 1, 9, 1, this loop keeps just
  // 1: 3 is inactive, 9 has no record and the second 1 is a repeat. The passes below add 2 and
  // then 3, giving 1, 2, 3.
  for (UINTN Offset = 0; Stored != NULL && Offset + sizeof(UINT16) <= StoredSize && *Count < Options;
       Offset += sizeof(UINT16)) {
    UINT16 Number = ReadUnaligned16(Stored + Offset);
    BOOT_OPTION *Option = FindInTable(Table, Number);
    if (Option != NULL && (Option->Attributes & LOAD_OPTION_ACTIVE) != 0 && !Listed(Number)) {
      Order[(*Count)++] = Number;
    }
  }
  // Pass 0 adds the active options the stored order missed, pass 1 the inactive ones, both in
  // table order.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    BOOLEAN WantActive = Pass == 0;
    for (UINTN Index = 0; Index < Options; Index++) {
      const BOOT_OPTION &Option = (*Table.Options)[Index];
      BOOLEAN Active = (Option.Attributes & LOAD_OPTION_ACTIVE) != 0;
      if (Active == WantActive && !Listed(Option.Number)) {
        Order[(*Count)++] = Option.Number;
      }
    }
  }
  return Order;
}

VOID WriteCanonicalOrder(const OPTION_TABLE &Table, const CHAR16 *Name) {
  UINTN StoredSize = 0;
  UINT8 *Stored = static_cast<UINT8 *>(ReadVariableCopy(Name, &gEfiGlobalVariableGuid, NULL, &StoredSize));
  UINTN Count = 0;
  UINT16 *Order = BuildCanonicalOrder(Table, Stored, StoredSize, &Count);
  FreePool(Stored);
  // Without a new order the stored variable is left as it is.
  if (Order == NULL) {
    return;
  }
  // For an empty table Count is 0, and SetVariable with no data deletes the variable.
  gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kOrderAttributes,
                   Count * sizeof(UINT16), Order);
  FreePool(Order);
}

VOID WriteCount(const CHAR16 *Name, const EFI_GUID *Guid, UINT16 Value) {
  gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), kCountAttributes, sizeof(Value),
                   &Value);
}

// How many entries an option covers. LoadOption leaves LegacyDeviceCount at 0, so a group covers
// no entries until its devices are filled in.
UINTN EntrySpan(const BOOT_OPTION *Option) {
  return IsLegacyGroupOption(Option) ? Option->LegacyDeviceCount : 1;
}

// The options in entry order: the table, or the cached "BootOrder" with
// its first run of disabled markers standing for the options it does not
// name. A new array of *Count pointers, or NULL.
BOOT_OPTION **OptionsInEntryOrder(BOOLEAN InBootOrder, UINTN *Count) {
  *Count = 0;
  UINTN Options = gSetupTables.BootOptionCount;
  if (Options == 0 || gSetupTables.BootOptions == NULL) {
    return NULL;
  }
  if (!InBootOrder) {
    BOOT_OPTION **List = static_cast<BOOT_OPTION **>(AllocateZeroPool(Options * sizeof(BOOT_OPTION *)));
    if (List == NULL) {
      return NULL;
    }
    for (UINTN Index = 0; Index < Options; Index++) {
      List[Index] = &gSetupTables.BootOptions[Index];
    }
    *Count = Options;
    return List;
  }
  // From here on the result follows the cached order, and the caller frees the array but not the
  // records it points to.
  UINTN Size = 0;
  UINT8 *Order = static_cast<UINT8 *>(GetVariableCachedOrStored(ENGINE_VARIABLE_BOOT_ORDER, &Size));
  UINTN Entries = Size / sizeof(UINT16);
  BOOT_OPTION **List = static_cast<BOOT_OPTION **>(AllocateZeroPool((Entries + 1) * sizeof(BOOT_OPTION *)));
  if (Order == NULL || List == NULL) {
    FreePool(Order);
    FreePool(List);
    return NULL;
  }
  UINT16 Marker = gSetupTables.BootOrderDisabledMarker;
  auto Named = [&](UINT16 Number) {
    for (UINTN K = 0; K < Entries; K++) {
      if (ReadUnaligned16(Order + K * sizeof(UINT16)) == Number) {
        return TRUE;
      }
    }
    return FALSE;
  };
  // Run stops at the first marker, or at Entries when the order has none, in which case nothing is
  // filled in.
  UINTN Run = 0;
  while (Run < Entries && ReadUnaligned16(Order + Run * sizeof(UINT16)) != Marker) {
    Run++;
  }
  // Collect the unnamed options before overwriting, so the test above
  // sees the order as stored.
  UINT16 *Unnamed = static_cast<UINT16 *>(AllocateZeroPool((Options + 1) * sizeof(UINT16)));
  UINTN UnnamedCount = 0;
  for (UINTN Index = 0; Unnamed != NULL && Index < Options; Index++) {
    if (!Named(gSetupTables.BootOptions[Index].Number)) {
      Unnamed[UnnamedCount++] = gSetupTables.BootOptions[Index].Number;
    }
  }
  // With options 1 to 4, marker 0xFFFF and a cached order of 3, 0xFFFF, 0xFFFF, 1, the unnamed
  // options 2 and 4 take the two marker slots and the order reads 3, 2, 4, 1.
  for (UINTN K = 0; K < UnnamedCount && Run < Entries && ReadUnaligned16(Order + Run * sizeof(UINT16)) == Marker;
       K++, Run++) {
    WriteUnaligned16(Order + Run * sizeof(UINT16), Unnamed[K]);
  }
  FreePool(Unnamed);
  // The list ends at the first number without a record. A marker left over, because there were
  // fewer unnamed options than markers, ends it too.
  for (UINTN K = 0; K < Entries; K++) {
    BOOT_OPTION *Option = FindBootOption(ReadUnaligned16(Order + K * sizeof(UINT16)));
    if (Option == NULL) {
      break;
    }
    List[(*Count)++] = Option;
  }
  FreePool(Order);
  return List;
}

// The option covering entry Index and the entry's position within it.
BOOT_OPTION *CoveringOption(UINTN Index, BOOLEAN InBootOrder, UINTN *Position) {
  // The list is built anew on each call, so the answer follows the cached order as it stands at
  // that moment.
  UINTN Count = 0;
  BOOT_OPTION **List = OptionsInEntryOrder(InBootOrder, &Count);
  BOOT_OPTION *Found = NULL;
  UINTN First = 0;
  // With options covering 1, 3 and 1 entries, Index 3 skips the first option and falls in the
  // second at Position 2. Position is left untouched when no option covers the index.
  for (UINTN K = 0; K < Count; K++) {
    UINTN Span = EntrySpan(List[K]);
    if (Index < First + Span) {
      Found = List[K];
      *Position = Index - First;
      break;
    }
    First += Span;
  }
  FreePool(List);
  return Found;
}

BOOLEAN ListedInCachedBootOrder(UINT16 Number) {
  UINTN Size = 0;
  UINT8 *Order = static_cast<UINT8 *>(GetVariableCachedOrStored(ENGINE_VARIABLE_BOOT_ORDER, &Size));
  UINTN Entries = Size / sizeof(UINT16);
  // Entries beyond the number of known options are not looked at.
  if (Entries > gSetupTables.BootOptionCount) {
    Entries = gSetupTables.BootOptionCount;
  }
  BOOLEAN Listed = FALSE;
  for (UINTN K = 0; Order != NULL && K < Entries && !Listed; K++) {
    Listed = ReadUnaligned16(Order + K * sizeof(UINT16)) == Number;
  }
  FreePool(Order);
  return Listed;
}

// The entries of an option's group in the cached "LegacyDevOrder"; NULL
// (nothing to free) when the group is malformed.
UINT8 *CachedLegacyGroup(const BOOT_OPTION *Option, UINT8 **Value, UINTN *Entries) {
  UINTN Size = 0;
  *Value = static_cast<UINT8 *>(GetVariableCachedOrStored(ENGINE_VARIABLE_LEGACY_ORDER, &Size));
  UINTN Length = LegacyGroupLength(*Value, Size, Option->LegacyOrderOffset);
  if (Length == 0) {
    FreeAndClear(Value);
    return NULL;
  }
  *Entries = (Length - 2) / sizeof(UINT16);
  // Two bytes of the group's length are not entries, so a length of 8 gives three. The result
  // points into *Value; the caller frees *Value once it is done with the list, not the list
  // itself.
  return *Value + Option->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE;
}

// Position must be below the option's LegacyDeviceCount, as CoveringOption ensures, because it
// indexes LegacyDevices.
BOOLEAN IsLegacyDeviceDisabled(const BOOT_OPTION *Option, UINTN Position, BOOLEAN ByOrder) {
  BOOLEAN Active = (Option->Attributes & LOAD_OPTION_ACTIVE) != 0;
  // A group that is itself off disables its devices, whatever the group's list says.
  if (ByOrder ? !ListedInCachedBootOrder(Option->Number) : !Active) {
    return TRUE;
  }
  UINT8 *Value = NULL;
  UINTN Entries = 0;
  UINT8 *List = CachedLegacyGroup(Option, &Value, &Entries);
  if (List == NULL) {
    return TRUE;
  }
  BOOLEAN Disabled;
  // By order, the device's BBS index is searched for in the whole group. Otherwise the slot at the
  // device's own position is compared with the marker, and a position past the end of the list
  // counts as enabled.
  if (ByOrder) {
    Disabled = TRUE;
    for (UINTN K = 0; K < Entries && Disabled; K++) {
      Disabled = ReadUnaligned16(List + K * sizeof(UINT16)) != Option->LegacyDevices[Position].BbsIndex;
    }
  } else {
    Disabled = Position < Entries &&
               ReadUnaligned16(List + Position * sizeof(UINT16)) == gSetupTables.BootOrderDisabledMarker;
  }
  FreePool(Value);
  return Disabled;
}

}  // namespace

CHAR16 *BuildMediaSizeSuffix(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  BOOLEAN ThroughDisk = FALSE;
  // The walk stays within Size bytes and stops at the first disk node, at the end node or at a
  // node with no valid length.
  for (UINTN Offset = 0; !ThroughDisk;) {
    UINTN Length = DevicePathNodeLengthWithin(Path, Size, Offset);
    if (Length == 0 || Bytes[Offset] == END_DEVICE_PATH_TYPE) {
      break;
    }
    UINT8 Type = Bytes[Offset];
    UINT8 SubType = Bytes[Offset + 1];
    ThroughDisk = (Type == MESSAGING_DEVICE_PATH && (SubType == MSG_ATAPI_DP || SubType == MSG_USB_DP ||
                                                     SubType == MSG_SATA_DP || SubType == MSG_NVME_NAMESPACE_DP)) ||
                  (Type == BBS_DEVICE_PATH && SubType == BBS_DRIVE_LOCATION_DP);
    Offset += Length;
  }
  // LocateDevicePath is given no size and relies on the end node, so the path is measured within
  // Size first.
  if (!ThroughDisk || FirstDevicePathSize(Path, Size) == 0) {
    return NULL;
  }
  // The call moves Remaining along the path and leaves the path itself unchanged, hence the
  // const_cast.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Handle)) || Handle == NULL) {
    return NULL;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  // The handle found may be a partition, while the size wanted is that of the disk around it.
  if (EFI_ERROR(gBS->HandleProtocol(FindWholeDiskHandle(Handle), &gEfiBlockIoProtocolGuid,
                                    reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo == NULL || BlockIo->Media == NULL) {
    return NULL;
  }
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (!Media->MediaPresent || Media->BlockSize == 0xFFFF) {
    return NULL;
  }
  // LastBlock is the last valid block number, hence the + 1. With 512-byte blocks and LastBlock
  // 2097151 the disk has 1 GiB, and the shift by 20 gives 1024. Fractions are dropped.
  UINT64 Megabytes = (static_cast<UINT64>(Media->BlockSize) * (Media->LastBlock + 1)) >> 20;
  return PoolPrint(u" (%ldMB) ", Megabytes);
}

EFI_STATUS EnumerateLoadOptions(VOID) {
  ResetTable(BootTable());
  ResetTable(DriverTable());
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = NULL;
  EFI_STATUS Status = LocateUnicodeCollation(&Collation);
  // Both tables are already empty at this point, so a failure leaves no options of the previous
  // enumeration behind.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EmptyBootHotkeys();

  BOOLEAN SingleOption = ReadBootFlow() == BOOT_FLOW_SINGLE_OPTION;
  BOOLEAN Grown = SingleOption ? LoadFirstBootOrderOption() : WalkVariableNames(Collation);

  // The markers depend on the full set of numbers, so they are chosen after loading and before the
  // orders are rebuilt.
  ComputeMarker(BootTable());
  ComputeMarker(DriverTable());
  ShrinkTable(BootTable());
  ShrinkTable(DriverTable());
  ShrinkBootHotkeys();
  gBootOptionCount = static_cast<UINT16>(gSetupTables.BootOptionCount);
  gDriverOptionCount = static_cast<UINT16>(gSetupTables.DriverOptionCount);
  // The table may be incomplete here. Rewriting the orders from it would drop the numbers that
  // were not loaded.
  if (!Grown) {
    return EFI_UNSUPPORTED;
  }
  // In the single-option flow the table holds at most one boot option, and a rebuild would cut the
  // stored "BootOrder" down to it. Legacy groups are not built in that flow either.
  if (!SingleOption) {
    RebuildBootOrder();
    RebuildDriverOrder();
  }
  return EFI_SUCCESS;
}

BOOT_OPTION *FindBootOption(UINT16 Number) { return FindInTable(BootTable(), Number); }

BOOT_OPTION *FindDriverOption(UINT16 Number) { return FindInTable(DriverTable(), Number); }

// The node is measured before its type is read, so an empty or cut-off path is no group. The top
// bit of the type byte is ignored.
BOOLEAN IsLegacyGroupOption(const BOOT_OPTION *Option) {
  if (Option == NULL || Option->DevicePath == NULL ||
      DevicePathNodeLengthWithin(Option->DevicePath, Option->DevicePathSize, 0) == 0) {
    return FALSE;
  }
  return (Option->DevicePath->Type & 0x7F) == BBS_DEVICE_PATH && Option->DevicePath->SubType == BBS_BBS_DP;
}

UINT16 LegacyGroupDeviceType(const BOOT_OPTION *Option) {
  // The type follows the 4-byte node header and takes 2 bytes, so the node needs at least 6.
  if (!IsLegacyGroupOption(Option) || DevicePathNodeLengthWithin(Option->DevicePath, Option->DevicePathSize, 0) < 6) {
    return 0;
  }
  return ReadUnaligned16(reinterpret_cast<const UINT8 *>(Option->DevicePath) + 4);
}

const CHAR16 *GetBootOptionName(const BOOT_OPTION *Option) {
  if (Option == NULL) {
    return NULL;
  }
  return IsLegacyGroupOption(Option) ? GetLegacyGroupName(Option) : Option->Description;
}

// A plain option, a group of three devices and another plain option make 5 entries.
UINT16 CountBootEntries(VOID) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < gSetupTables.BootOptionCount; Index++) {
    Count += EntrySpan(&gSetupTables.BootOptions[Index]);
  }
  return static_cast<UINT16>(Count);
}

const CHAR16 *GetBootEntryName(UINTN Index, BOOLEAN InBootOrder) {
  UINTN Position = 0;
  BOOT_OPTION *Option = CoveringOption(Index, InBootOrder, &Position);
  if (Option == NULL) {
    return NULL;
  }
  return IsLegacyGroupOption(Option) ? Option->LegacyDevices[Position].Name : Option->Description;
}

BOOLEAN IsBootEntryDisabled(UINTN Index, BOOLEAN InBootOrder, BOOLEAN ByOrder) {
  UINTN Position = 0;
  BOOT_OPTION *Option = CoveringOption(Index, InBootOrder, &Position);
  // An index past the last entry is reported as not disabled, so callers must check the range
  // themselves.
  if (Option == NULL) {
    return FALSE;
  }
  if (IsLegacyGroupOption(Option)) {
    return IsLegacyDeviceDisabled(Option, Position, ByOrder);
  }
  return ByOrder ? !ListedInCachedBootOrder(Option->Number) : (Option->Attributes & LOAD_OPTION_ACTIVE) == 0;
}

// With options covering 1, 3 and 1 entries, Index 3 gives the second option and a FirstEntry of 1.
// FirstEntry may be NULL, and it is not written when no option is found.
BOOT_OPTION *BootOptionOfEntry(UINTN Index, UINTN *FirstEntry) {
  UINTN Position = 0;
  BOOT_OPTION *Option = CoveringOption(Index, FALSE, &Position);
  if (Option != NULL && FirstEntry != NULL) {
    *FirstEntry = Index - Position;
  }
  return Option;
}

// The steps depend on their order. The groups must be built before CountBootEntries, which adds up
// their device counts, and both variables are reloaded after they are written so that entry
// queries see the new orders.
EFI_STATUS RebuildBootOrder(VOID) {
  WriteCanonicalOrder(BootTable(), u"BootOrder");
  BuildLegacyGroups();
  ReloadVariable(ENGINE_VARIABLE_BOOT_ORDER);
  ReloadVariable(ENGINE_VARIABLE_LEGACY_ORDER);
  WriteCount(u"BootManager", &gBootManagerGuid, static_cast<UINT16>(gSetupTables.BootOptionCount));
  WriteCount(u"BootNowCount", &gBootNowCountGuid, CountBootEntries());
  return EFI_SUCCESS;
}

VOID RebuildDriverOrder(VOID) {
  WriteCanonicalOrder(DriverTable(), u"DriverOrder");
  WriteCount(u"DriverManager", &gDriverManagerGuid, static_cast<UINT16>(gSetupTables.DriverOptionCount));
  // The reload follows the write, so the cached driver order matches the stored one.
  ReloadVariable(ENGINE_VARIABLE_DRIVER_ORDER);
}

EFI_STATUS BuildBootOverrideList(VOID) {
  PrepareSetupEntry();
  UINT16 Count = CountBootEntries();
  WriteCount(u"BootNowCount", &gBootNowCountGuid, Count);
  EFI_STATUS Status = ReloadVariableCache(&gStandardDefaults);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gScreenRows = kOverrideRows;
  gScreenColumns = kOverrideColumns;

  // The old list and its count are cleared before the early returns below, so a count never stands
  // beside a freed list.
  FreeAndClear(&gBootOverrideList);
  gBootOverrideCount = 0;
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  gBootOverrideList = static_cast<BOOT_OVERRIDE_ENTRY *>(AllocateZeroPool(Count * sizeof(BOOT_OVERRIDE_ENTRY)));
  if (gBootOverrideList == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const CHAR16 *Name = GetBootEntryName(Index, FALSE);
    // Nameless entries are skipped while EntryIndex keeps the table-order index. If entry 1 of
    // three has no name, the list holds entries 0 and 2, so a list position is not an entry index.
    if (Name == NULL) {
      continue;
    }
    gBootOverrideList[gBootOverrideCount++] = {Name, static_cast<UINT32>(Index)};
  }
  return EFI_SUCCESS;
}
