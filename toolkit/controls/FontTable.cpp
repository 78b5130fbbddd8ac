/*
 * Keeps a borrowed pointer to one table of typefaces and searches it front to back, so the first
 * of two equal ids wins.
 */
#include "toolkit/controls/FontTable.h"

#include "platform/Library/BaseMemoryLib.h"

namespace {
const FONT_TABLE_ENTRY *mEntries;
UINT16 mCount;
}  // namespace

VOID RegisterFontTable(const FONT_TABLE_ENTRY *Entries, UINT16 Count) {
  // A null table or a zero count clears both fields, so a nonzero mCount implies a non-null
  // mEntries.
  mEntries = Count != 0 ? Entries : NULL;
  mCount = Entries != NULL ? Count : 0;
}

gfx::Typeface *FindTableTypeface(const EFI_GUID *Id) {
  if (mCount == 0) {
    return NULL;
  }
  if (Id != NULL) {
    for (UINT16 Index = 0; Index < mCount; Index++) {
      if (CompareMem(&mEntries[Index].Id, Id, sizeof(EFI_GUID)) == 0) {
        return mEntries[Index].Face;
      }
    }
  }
  return mEntries[0].Face;
}
