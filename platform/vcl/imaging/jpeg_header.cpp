/*
 * Reads image facts from a JPEG's header in memory without decoding pixels, using a libjpeg object
 * that lives for one call.
 */
#include "platform/vcl/imaging/jpeg.h"
#include "platform/vcl/imaging/jpeg_error.h"

namespace vcl {
namespace {

// Owner of a decompression object: jpeg_destroy_decompress on every way out.
class Decompressor {
 public:
  Decompressor() {
    info.err = jpeg::InstallErrorManager(err_);
    try {
      jpeg_create_decompress(&info);
    } catch (...) {
      // A throwing constructor skips the destructor, so the cleanup is repeated here.
      jpeg_destroy_decompress(&info);
      throw;
    }
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct info{};

 private:
  jpeg_error_mgr err_{};
};

}  // namespace

TJpegHeaderInfo ReadJpegHeader(const std::uint8_t* p, std::size_t n) {
  Decompressor d;
  jpeg_mem_src(&d.info, p, static_cast<unsigned long>(n));
  // TRUE makes a stream that holds only tables, and no image, an error.
  jpeg_read_header(&d.info, TRUE);
  TJpegHeaderInfo h;
  h.Width = static_cast<int>(d.info.image_width);
  h.Height = static_cast<int>(d.info.image_height);
  h.Components = d.info.num_components;
  h.Grayscale = d.info.jpeg_color_space == JCS_GRAYSCALE;
  // True for any multi-scan file, including a sequential one.
  h.Progressive = jpeg_has_multiple_scans(&d.info);
  return h;
}

}  // namespace vcl
