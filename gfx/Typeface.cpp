#include "gfx/Typeface.h"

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
      return 0x10000 + ((High - 0xD800) << 10) + (Low - 0xDC00);
    }
  }
  return High;
}

// The TrueType typeface comes with the font library; until then there is
// no typeface and text draws nothing.
Typeface *CreateTypefaceFromStream(Stream *Font) { return NULL; }

Typeface *CreateTypefaceFromName(const CHAR8 *Family) { return NULL; }

}  // namespace gfx
