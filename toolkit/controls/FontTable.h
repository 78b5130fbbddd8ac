// The typefaces the front end loads for the labels: entries of a 16-byte
// font id and a typeface. Empty until the front end registers its table;
// labels then use the family's default typeface.
#pragma once

#include "gfx/Forward.h"
#include "platform/Uefi.h"

struct FONT_TABLE_ENTRY {
  EFI_GUID Id;
  gfx::Typeface *Face;
};

// The table stays the caller's; null or 0 clears the registration.
VOID RegisterFontTable(const FONT_TABLE_ENTRY *Entries, UINT16 Count);
// The face of the entry whose id equals Id, else the first entry's; null
// with an empty table.
gfx::Typeface *FindTableTypeface(const EFI_GUID *Id);
