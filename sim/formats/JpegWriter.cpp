// Kept apart from the UEFI declarations: libjpeg's headers declare types
// of the same names.
#include "sim/formats/JpegWriter.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace sim {

// Pixels must hold Width * Height values in packed rows, top row first, with red in bits 16 to 23.
// The top byte is dropped.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint32_t> &Pixels, uint32_t Width, uint32_t Height, int Quality,
                               int ChromaSampling) {
  jpeg_compress_struct Info;
  jpeg_error_mgr Errors;
  Info.err = jpeg_std_error(&Errors);
  jpeg_create_compress(&Info);
  unsigned char *Buffer = nullptr;
  unsigned long Size = 0;
  // With Buffer null, libjpeg allocates the output and grows it as needed; destroying the
  // compressor does not release it, hence the free at the end.
  jpeg_mem_dest(&Info, &Buffer, &Size);
  Info.image_width = Width;
  Info.image_height = Height;
  Info.input_components = 3;
  Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&Info);
  jpeg_set_quality(&Info, Quality, TRUE);
  // Component 0 is luma. A factor of 2 halves the chroma in both directions, 1 keeps it whole.
  // This must follow jpeg_set_defaults, which resets the factors.
  Info.comp_info[0].h_samp_factor = ChromaSampling;
  Info.comp_info[0].v_samp_factor = ChromaSampling;
  jpeg_start_compress(&Info, TRUE);
  std::vector<uint8_t> Row(size_t(Width) * 3);
  while (Info.next_scanline < Height) {
    for (uint32_t X = 0; X < Width; X++) {
      uint32_t C = Pixels[size_t(Info.next_scanline) * Width + X];
      Row[X * 3] = uint8_t(C >> 16);
      Row[X * 3 + 1] = uint8_t(C >> 8);
      Row[X * 3 + 2] = uint8_t(C);
    }
    JSAMPROW Rows[1] = {Row.data()};
    jpeg_write_scanlines(&Info, Rows, 1);
  }
  jpeg_finish_compress(&Info);
  // Buffer and Size are final only after jpeg_finish_compress.
  std::vector<uint8_t> File(Buffer, Buffer + Size);
  jpeg_destroy_compress(&Info);
  std::free(Buffer);
  return File;
}

}  // namespace sim
