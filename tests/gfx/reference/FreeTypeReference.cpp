/*
 * Loads and renders one glyph directly with FreeType, using a library and a face that live just
 * for the call, and copies the slot's numbers into the caller's struct.
 */
#include "tests/gfx/reference/FreeTypeReference.h"

#include <ft2build.h>
#include FT_FREETYPE_H

BOOLEAN ReferenceLoadGlyph(const UINT8 *Font, UINTN FontSize, UINT32 CodePoint, UINT32 PixelSize,
                           REFERENCE_GLYPH *Glyph) {
  FT_Library Library;
  if (FT_Init_FreeType(&Library) != 0) {
    return FALSE;
  }
  BOOLEAN Loaded = FALSE;
  FT_Face Face;
  if (FT_New_Memory_Face(Library, Font, (FT_Long)FontSize, 0, &Face) == 0) {
    // At 72 dpi a point is a pixel, so 24 becomes 1536 in 26.6 units, which is 24 pixels.
    if (FT_Set_Char_Size(Face, 0, (FT_F26Dot6)PixelSize * 64, 72, 72) == 0 &&
        FT_Load_Glyph(Face, FT_Get_Char_Index(Face, CodePoint), FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0) {
      FT_GlyphSlot Slot = Face->glyph;
      Glyph->Advance = (INT32)Slot->advance.x;
      Glyph->LsbDelta = (INT32)Slot->lsb_delta;
      Glyph->RsbDelta = (INT32)Slot->rsb_delta;
      // The advance and deltas are already stored, so a failed rendering returns FALSE with a
      // partly filled struct.
      if (FT_Render_Glyph(Slot, FT_RENDER_MODE_NORMAL) == 0) {
        Glyph->BitmapLeft = Slot->bitmap_left;
        Glyph->BitmapTop = Slot->bitmap_top;
        Glyph->Width = Slot->bitmap.width;
        Glyph->Rows = Slot->bitmap.rows;
        Loaded = TRUE;
      }
    }
    FT_Done_Face(Face);
  }
  FT_Done_FreeType(Library);
  return Loaded;
}
