// The storage texts: what the SATA ports and the M.2 socket hold. Entries
// 0-3 are the SATA ports 1-4, entry 4 the M.2 socket.
#pragma once

#include "platform/Uefi.h"

constexpr UINTN STORAGE_ENTRY_COUNT = 5;
constexpr UINTN STORAGE_TEXT_CHARS = 128;
constexpr UINTN STORAGE_M2_ENTRY = 4;

// Fills the five entries from the drives found; once per setup entry.
VOID BuildStorageTexts(VOID);
// The entry's text (kept by the monitor for the whole run).
EFI_STATUS EFIAPI GetStorageText(UINTN Entry, CHAR16 **Text);
