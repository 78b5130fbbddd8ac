/*
 * Wraps a few FreeType and libpng calls in functions that take whole files in memory and hand back
 * plain numbers and pixels. The font functions share no state: each opens its own FreeType library
 * and closes it before returning, the face before the library. A PNG runs from OwnDecodePng
 * through libpng, which calls back into ReadFromMemory for input and the pool functions for
 * memory. A libpng error jumps back to one clean-up branch in OwnDecodePng, by which time some
 * pixels may already be written.
 */
#include "tests/thirdparty/probe/OwnCopies.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

VOID OwnFreeTypeVersion(INT32 *Major, INT32 *Minor, INT32 *Patch) {
  *Major = *Minor = *Patch = 0;
  FT_Library Library;
  // If the library does not start, the caller gets the zeros set above.
  if (FT_Init_FreeType(&Library) != 0) {
    return;
  }
  FT_Int A, B, C;
  FT_Library_Version(Library, &A, &B, &C);
  *Major = A;
  *Minor = B;
  *Patch = C;
  FT_Done_FreeType(Library);
}

UINT32 OwnPngVersion(VOID) { return png_access_version_number(); }

const VOID *OwnFreeTypeEntry(VOID) { return reinterpret_cast<const VOID *>(&FT_Init_FreeType); }
const VOID *OwnPngEntry(VOID) { return reinterpret_cast<const VOID *>(&png_create_read_struct_2); }

// Glyph is written only after the load and the size check have passed, so FALSE leaves it
// untouched.
BOOLEAN OwnRenderGlyph(const UINT8 *Font, UINTN FontSize, UINT32 Char, UINT32 PixelSize,
                       OWN_GLYPH *Glyph) {
  FT_Library Library;
  if (FT_Init_FreeType(&Library) != 0) {
    return FALSE;
  }
  BOOLEAN Rendered = FALSE;
  FT_Face Face;
  // FreeType reads Font in place, so the bytes must stay valid until FT_Done_Face.
  if (FT_New_Memory_Face(Library, Font, static_cast<FT_Long>(FontSize), 0, &Face) == 0) {
    if (FT_Set_Pixel_Sizes(Face, 0, PixelSize) == 0 &&
        FT_Load_Char(Face, Char, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) == 0) {
      const FT_Bitmap &Bitmap = Face->glyph->bitmap;
      // Coverage holds at most 128 by 128 bytes: a glyph 129 wide is refused, not cut.
      if (Bitmap.width <= kOwnGlyphMaxSide && Bitmap.rows <= kOwnGlyphMaxSide) {
        Glyph->Width = Bitmap.width;
        Glyph->Rows = Bitmap.rows;
        Glyph->Left = Face->glyph->bitmap_left;
        Glyph->Top = Face->glyph->bitmap_top;
        // Drops the bitmap's row padding: with width 5 and pitch 8, row 2 is read from byte 16 and
        // stored at byte 10.
        for (UINT32 Row = 0; Row < Bitmap.rows; Row++) {
          CopyMem(Glyph->Coverage + Row * Bitmap.width, Bitmap.buffer + Row * Bitmap.pitch,
                  Bitmap.width);
        }
        Rendered = TRUE;
      }
    }
    FT_Done_Face(Face);
  }
  FT_Done_FreeType(Library);
  return Rendered;
}

BOOLEAN OwnLightHintingDeltas(const UINT8 *Font, UINTN FontSize, UINT32 Char, UINT32 PixelSize,
                              INT32 *LeftDelta, INT32 *RightDelta) {
  FT_Library Library;
  if (FT_Init_FreeType(&Library) != 0) {
    return FALSE;
  }
  BOOLEAN Loaded = FALSE;
  FT_Face Face;
  if (FT_New_Memory_Face(Library, Font, static_cast<FT_Long>(FontSize), 0, &Face) == 0) {
    // No rendering is needed, since hinting fills in the deltas during the load. They count 64 to
    // a pixel, so 32 is half a pixel.
    if (FT_Set_Pixel_Sizes(Face, 0, PixelSize) == 0 &&
        FT_Load_Char(Face, Char, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0) {
      *LeftDelta = static_cast<INT32>(Face->glyph->lsb_delta);
      *RightDelta = static_cast<INT32>(Face->glyph->rsb_delta);
      Loaded = TRUE;
    }
    FT_Done_Face(Face);
  }
  FT_Done_FreeType(Library);
  return Loaded;
}

namespace {

struct PNG_INPUT {
  const UINT8 *Data;
  UINTN Size;
  UINTN Offset;
};

// The file ends where the buffer does: a short read is a damaged file.
VOID ReadFromMemory(png_structp Png, png_bytep Out, png_size_t Count) {
  PNG_INPUT *Input = static_cast<PNG_INPUT *>(png_get_io_ptr(Png));
  // Offset never passes Size, so the subtraction cannot wrap, as Offset + Count could. With 100
  // bytes and Offset 90, a Count of 10 passes and 11 fails. png_error does not return.
  if (Count > Input->Size - Input->Offset) {
    png_error(Png, "truncated file");
  }
  CopyMem(Out, Input->Data + Input->Offset, Count);
  Input->Offset += Count;
}

png_voidp PoolAllocate(png_structp, png_alloc_size_t Size) { return AllocateZeroPool(Size); }
VOID PoolFree(png_structp, png_voidp Block) { FreePool(Block); }

// State that lives across the error jump stays in memory, not registers.
struct PNG_DECODE {
  png_structp Png;
  png_infop Info;
  png_bytep *Rows;
};

}  // namespace

BOOLEAN OwnDecodePng(const UINT8 *Data, UINTN Size, UINT32 *Pixels, UINTN MaxPixels,
                     UINT32 *Width, UINT32 *Height) {
  PNG_INPUT Input = {Data, Size, 0};
  PNG_DECODE Decode = {};
  Decode.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL, NULL, PoolAllocate,
                                        PoolFree);
  if (Decode.Png == NULL) {
    return FALSE;
  }
  Decode.Info = png_create_info_struct(Decode.Png);
  // Every later png_error comes back here with a nonzero setjmp result, so this one branch undoes
  // whatever had been set up by then.
  if (Decode.Info == NULL || setjmp(png_jmpbuf(Decode.Png)) != 0) {
    FreePool(Decode.Rows);
    png_destroy_read_struct(&Decode.Png, &Decode.Info, NULL);
    return FALSE;
  }
  png_set_read_fn(Decode.Png, &Input, ReadFromMemory);
  png_read_info(Decode.Png, Decode.Info);
  png_set_expand(Decode.Png);
  png_set_strip_16(Decode.Png);
  png_set_gray_to_rgb(Decode.Png);
  png_set_bgr(Decode.Png);
  png_set_filler(Decode.Png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(Decode.Png);
  // The row size checked below counts the conversions above only after this call.
  png_read_update_info(Decode.Png, Decode.Info);
  UINT32 W = png_get_image_width(Decode.Png, Decode.Info);
  UINT32 H = png_get_image_height(Decode.Png, Decode.Info);
  // The product is taken in 64 bits, because 65536 by 65536 would wrap to 0 in 32. The row size
  // check makes sure that the conversions gave four bytes a pixel.
  if (static_cast<UINT64>(W) * H > MaxPixels || png_get_rowbytes(Decode.Png, Decode.Info) != W * 4u) {
    png_error(Decode.Png, "image too large for the buffer");
  }
  Decode.Rows = static_cast<png_bytep *>(AllocateZeroPool(H * sizeof(png_bytep)));
  if (Decode.Rows == NULL) {
    png_error(Decode.Png, "out of memory");
  }
  // The rows point straight into Pixels without padding: in an image 10 wide, row 2 starts at
  // pixel 20.
  for (UINT32 Row = 0; Row < H; Row++) {
    Decode.Rows[Row] = reinterpret_cast<png_bytep>(Pixels + static_cast<UINTN>(Row) * W);
  }
  png_read_image(Decode.Png, Decode.Rows);
  // Reads on to the end chunk, so a file cut off after its image data fails too.
  png_read_end(Decode.Png, NULL);
  FreePool(Decode.Rows);
  png_destroy_read_struct(&Decode.Png, &Decode.Info, NULL);
  *Width = W;
  *Height = H;
  return TRUE;
}
