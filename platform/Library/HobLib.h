// Walking the hand-off block list found in the configuration table.
#pragma once

#include "platform/Pi/PiHob.h"

// The start of the HOB list, or NULL when the configuration table has none.
const VOID *GetHobList(VOID);
// The first HOB of the type at or after HobStart, or NULL. A HOB whose
// length is smaller than its header ends the walk.
const VOID *GetNextHob(UINT16 Type, const VOID *HobStart);
const VOID *GetFirstHob(UINT16 Type);
// The first GUID-extension HOB with the name at or after HobStart, or NULL.
const VOID *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
const VOID *GetFirstGuidHob(const EFI_GUID *Guid);
// The boot mode of the hand-off table; BOOT_WITH_FULL_CONFIGURATION when
// there is no HOB list.
EFI_BOOT_MODE GetBootModeHob(VOID);
