/*
 * Steps through UTF-16 text and opens typefaces by family name from a fixed table.
 */
#include "gfx/Typeface.h"

#include "gfx/Stream.h"

namespace gfx {

UINT32 NextCodePoint(const CHAR16 *Text, UINTN Length, UINTN *Index) {
  if (*Index >= Length) {
    return 0;
  }
  UINT32 High = Text[*Index];
  (*Index)++;
  if (High >= 0xD800 && High <= 0xDBFF && *Index < Length) {
    UINT32 Low = Text[*Index];
    if (Low >= 0xDC00 && Low <= 0xDFFF) {
      (*Index)++;
      // Each half carries ten bits: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((High - 0xD800) << 10) + (Low - 0xDC00);
    }
  }
  return High;
}

namespace {

// Family names and the font files they open.
struct FamilyFile {
  const CHAR8 *Family;
  const CHAR8 *File;
};

constexpr FamilyFile kFamilyFiles[] = {
    {"Helvetica", "DroidSans.ttf"},
};

BOOLEAN SameName(const CHAR8 *A, const CHAR8 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  // Equal only if both names ended together; a mere prefix fails, and case matters.
  return *A == *B;
}

}  // namespace

Typeface *CreateTypefaceFromName(const CHAR8 *Family) {
  if (Family == NULL) {
    return NULL;
  }
  for (const FamilyFile &Entry : kFamilyFiles) {
    if (!SameName(Family, Entry.Family)) {
      continue;
    }
    FileStream *File = FileStream::Open(Entry.File);
    if (File == NULL) {
      return NULL;
    }
    Typeface *Face = CreateTypefaceFromStream(File);
    // Drops the local reference whether or not a typeface was made; a successful one holds its
    // own.
    File->Release();
    return Face;
  }
  return NULL;
}

}  // namespace gfx
