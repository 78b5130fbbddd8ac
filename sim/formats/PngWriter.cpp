/*
 * Packs 32-bit pixels into tight byte arrays in PNG channel order and lets libpng compress them.
 * WritePng goes through the row-based API and a FILE, with WriteRows as the frame libpng jumps
 * back to on errors; EncodePng uses the simplified API, which reports failure by its return value.
 */
#include "sim/formats/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace sim {

namespace {

// libpng reports errors by longjmp to the setjmp of the writing frame, so
// that frame holds nothing that needs destroying.
bool WriteRows(FILE *File, const std::vector<png_bytep> &Rows, uint32_t Width, uint32_t Height) {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (Png == nullptr) {
    return false;
  }
  png_infop Info = png_create_info_struct(Png);
  if (Info == nullptr) {
    png_destroy_write_struct(&Png, nullptr);
    return false;
  }
  // Must come before the first call that writes: a later libpng error resumes here with a nonzero
  // value, and both structs are freed.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    return false;
  }
  png_init_io(Png, File);
  png_set_IHDR(Png, Info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  png_write_image(Png, const_cast<png_bytepp>(Rows.data()));
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return true;
}

}  // namespace

bool WritePng(const std::string &Path, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels, uint32_t Width,
              uint32_t Height, uint32_t PixelsPerRow) {
  if (Pixels == nullptr || Width == 0 || Height == 0 || PixelsPerRow < Width) {
    return false;
  }
  // Width is widened first so that the product is not computed in 32 bits.
  std::vector<png_byte> Rgb(static_cast<size_t>(Width) * Height * 3);
  std::vector<png_bytep> Rows(Height);
  for (uint32_t Y = 0; Y < Height; Y++) {
    png_bytep Out = &Rgb[static_cast<size_t>(Y) * Width * 3];
    Rows[Y] = Out;
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *In = Pixels + static_cast<size_t>(Y) * PixelsPerRow;
    for (uint32_t X = 0; X < Width; X++) {
      *Out++ = In[X].Red;
      *Out++ = In[X].Green;
      *Out++ = In[X].Blue;
    }
  }

  FILE *File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    return false;
  }
  bool Written = WriteRows(File, Rows, Width, Height);
  // Closing flushes what stdio still buffers, so a full disk may show up only now.
  if (std::fclose(File) != 0) {
    Written = false;
  }
  if (!Written) {
    std::remove(Path.c_str());
  }
  return Written;
}

std::vector<uint8_t> EncodePng(const uint32_t *Argb, uint32_t Width, uint32_t Height) {
  if (Argb == nullptr || Width == 0 || Height == 0) {
    return {};
  }
  std::vector<png_byte> Rgba(static_cast<size_t>(Width) * Height * 4);
  for (size_t K = 0; K < static_cast<size_t>(Width) * Height; K++) {
    // 0x80FF0000 becomes FF 00 00 80: alpha moves from the top byte to the last.
    Rgba[4 * K] = static_cast<png_byte>(Argb[K] >> 16);
    Rgba[4 * K + 1] = static_cast<png_byte>(Argb[K] >> 8);
    Rgba[4 * K + 2] = static_cast<png_byte>(Argb[K]);
    Rgba[4 * K + 3] = static_cast<png_byte>(Argb[K] >> 24);
  }
  png_image Image = {};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = Width;
  Image.height = Height;
  Image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t Size = 0;
  // With no buffer this call just computes the size; the row stride of 0 means packed rows.
  if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, Rgba.data(), 0, nullptr)) {
    return {};
  }
  std::vector<uint8_t> Out(Size);
  if (!png_image_write_to_memory(&Image, Out.data(), &Size, 0, Rgba.data(), 0, nullptr)) {
    return {};
  }
  // The second call sets Size to the bytes really written.
  Out.resize(Size);
  return Out;
}

}  // namespace sim
