/*
 * Decodes a whole JPEG from memory into tightly packed 4-byte pixels, following libjpeg's required
 * order: create, source, header, settings, start, rows, finish, destroy.
 */
#include "benchmarks/LibjpegDecode.h"

#include <cstdio>

#include <jpeglib.h>

namespace bench {

bool LibjpegDecode(const std::vector<uint8_t> &File, std::vector<uint8_t> &Pixels) {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Errors;
  Info.err = jpeg_std_error(&Errors);
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, File.data(), File.size());
  if (jpeg_read_header(&Info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&Info);
    return false;
  }
  // Set between these two calls because jpeg_read_header fills in the defaults and
  // jpeg_start_decompress acts on the settings.
  Info.dct_method = JDCT_ISLOW;
  Info.do_fancy_upsampling = FALSE;
  Info.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&Info);
  Pixels.resize(size_t(Info.output_width) * Info.output_height * 4);
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Row = Pixels.data() + size_t(Info.output_scanline) * Info.output_width * 4;
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  return true;
}

}  // namespace bench
