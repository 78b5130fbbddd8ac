/*
 * Finds entries in the hand-off block list by stepping from one header to the next by its stated
 * length. The list start comes from the system configuration table, and the first-match functions
 * are the next-match ones started there. A walk ends at the end marker, at a NULL start or at an
 * entry too short to step over.
 */
#include "platform/Library/HobLib.h"

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiLib.h"

namespace {

const EFI_HOB_GENERIC_HEADER *HeaderOf(const VOID *Hob) {
  return static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
}

// A HOB shorter than its header would never advance the walk.
BOOLEAN IsWalkable(const EFI_HOB_GENERIC_HEADER *Hob) {
  return Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER);
}

// Call only for a HOB that passed IsWalkable; a zero length would return the same address.
const VOID *NextHobAfter(const EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength;
}

}  // namespace

const VOID *GetHobList(VOID) {
  VOID *HobList = NULL;
  EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &HobList);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  return HobList;
}

const VOID *GetNextHob(UINT16 Type, const VOID *HobStart) {
  for (const VOID *Hob = HobStart; Hob != NULL; Hob = NextHobAfter(HeaderOf(Hob))) {
    const EFI_HOB_GENERIC_HEADER *Header = HeaderOf(Hob);
    if (!IsWalkable(Header)) {
      return NULL;
    }
    // Tested before the end marker, so a search for the end-of-list type itself finds it.
    if (Header->HobType == Type) {
      return Hob;
    }
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return NULL;
    }
  }
  return NULL;
}

const VOID *GetFirstHob(UINT16 Type) { return GetNextHob(Type, GetHobList()); }

const VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  if (Guid == NULL) {
    return NULL;
  }
  const VOID *Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, HobStart);
  while (Hob != NULL) {
    const EFI_HOB_GUID_TYPE *GuidHob = static_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    // GetNextHob only vouches for the generic header, so the length is checked again before Name
    // is read.
    if (GuidHob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&GuidHob->Name, Guid)) {
      return Hob;
    }
    // Resumes after the current HOB, since searching from it would return it again. Its length has
    // already passed the walk's check.
    Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, NextHobAfter(&GuidHob->Header));
  }
  return NULL;
}

const VOID *GetFirstGuidHob(const EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }

EFI_BOOT_MODE GetBootModeHob(VOID) {
  const VOID *Hob = GetFirstHob(EFI_HOB_TYPE_HANDOFF);
  if (Hob == NULL) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  const EFI_HOB_HANDOFF_INFO_TABLE *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Hob);
  // The HOB must reach to the end of BootMode; fields after it are not required.
  if (Handoff->Header.HobLength <
      OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) + sizeof(EFI_BOOT_MODE)) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return Handoff->BootMode;
}
