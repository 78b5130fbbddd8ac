// The two default caches: the standard defaults ("Load Optimized
// Defaults") and the manufacturing defaults. Each starts as the stored
// values, is overlaid by every control's built-in default and then by the
// platform's defaults image ("StdDefaults", "MfgDefaults": NVAR stores).
#pragma once

#include "engine/core/defaults/NvarStore.h"
#include "engine/core/security/Passwords.h"
#include "engine/forms/VariableCache.h"

inline constexpr EFI_GUID gDefaultsImageGuid = {
    0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};

// The page whose controls are being processed; question helpers read it
// to tell name/value varstores of that page (set while the default caches
// are built, the last page afterwards).
extern UINT32 gCurrentPageIndex;

// The bytes the password record's two encoded passwords take.
constexpr UINTN PASSWORD_RECORD_PASSWORDS_SIZE = 80;

// Lays the variable's data from the image over the cache entry; nothing
// changes when the image lacks the variable. The passwords of engine
// variable 5 are never taken from an image.
VOID LoadVariableDefault(UINT32 Index, const NVAR_STORE_INFO *Store, VARIABLE_CACHE_ENTRY *Entry);
EFI_STATUS LoadDefaultCaches(VOID);
// The built-in defaults of a page that arrived later; variables above the
// threshold also take the standard default as their current value.
VOID ApplyPageDefaults(const PAGE_RECORD *Page, UINT32 Threshold);
// Setup entry: parse, FORM_OPEN, defaults, reload, RETRIEVE, and a
// password record of 81 bytes.
EFI_STATUS CreateEngineSetupVariable(VOID);
