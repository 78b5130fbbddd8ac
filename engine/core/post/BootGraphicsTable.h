// The ACPI boot graphics table of the quiet-boot logo.
#pragma once

#include "platform/Uefi.h"

// Clears the table's displayed flag: the logo is no longer on screen.
VOID ClearBootLogoDisplayed(VOID);
// Uninstalls the table and frees it with its image (before a legacy boot).
VOID RemoveBootLogoTable(VOID);

// The installed table (NULL when none) and its ACPI table key.
extern VOID *gBootGraphicsTable;
extern UINTN gBootGraphicsTableKey;
