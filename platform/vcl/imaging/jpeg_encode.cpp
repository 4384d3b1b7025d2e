/*
 * Compresses rows of blue, green, red bytes to JPEG with libjpeg and passes the output to a
 * callback in pieces. The row-source overload of EncodeJpeg does the work: it pulls one row at a
 * time, while the destination manager hands over its buffer whenever libjpeg has filled it and
 * once more at the end. The bitmap overloads wrap a bitmap as a row source and collect the pieces
 * in a vector.
 */
#include <array>
#include <cstring>
#include <vector>

#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/jpeg.h"
#include "platform/vcl/imaging/jpeg_error.h"

namespace vcl {
namespace {

// Owner of a compression object: jpeg_destroy_compress on every way out.
class Compressor {
 public:
  Compressor() {
    // The error manager must be in place before the create call, which can already report an error
    // through it.
    info.err = jpeg::InstallErrorManager(err_);
    try {
      jpeg_create_compress(&info);
    } catch (...) {
      // The destructor does not run when the constructor throws, so the half-made object is
      // released here.
      jpeg_destroy_compress(&info);
      throw;
    }
  }
  ~Compressor() { jpeg_destroy_compress(&info); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  jpeg_compress_struct info{};

 private:
  jpeg_error_mgr err_{};
};

// Hands the output to the sink through one 4096-byte buffer.
class SinkDestination {
 public:
  explicit SinkDestination(const TJpegSink& sink) : sink_(sink) {
    mgr_.init_destination = Init;
    mgr_.empty_output_buffer = Empty;
    mgr_.term_destination = Term;
  }
  jpeg_destination_mgr* Manager() { return &mgr_; }

 private:
  static SinkDestination& Of(j_compress_ptr c) {
    // This cast holds only while mgr_ stays the first member.
    return *reinterpret_cast<SinkDestination*>(c->dest);
  }
  static void Init(j_compress_ptr c) {
    SinkDestination& d = Of(c);
    d.mgr_.next_output_byte = d.buffer_.data();
    d.mgr_.free_in_buffer = d.buffer_.size();
  }
  static boolean Empty(j_compress_ptr c) {
    SinkDestination& d = Of(c);
    d.sink_(d.buffer_.data(), d.buffer_.size());  // the whole buffer: free_in_buffer is stale here
    // Rewinds the buffer; libjpeg goes on writing from its start.
    Init(c);
    return TRUE;
  }
  static void Term(j_compress_ptr c) {
    SinkDestination& d = Of(c);
    // The unfilled part is subtracted: with 1000 bytes free, 3096 are handed over. Nothing is sent
    // when the buffer is empty.
    const std::size_t used = d.buffer_.size() - d.mgr_.free_in_buffer;
    if (used > 0) d.sink_(d.buffer_.data(), used);
  }

  jpeg_destination_mgr mgr_{};  // first member: libjpeg's pointer is ours
  std::array<JOCTET, 4096> buffer_{};
  const TJpegSink& sink_;
};

void Configure(jpeg_compress_struct& c, int w, int h, const TJpegOptions& o) {
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;  // Windows bitmap order, taken directly by libjpeg-turbo
  // The defaults depend on in_color_space, so that is set before; they also overwrite the DCT
  // method, quality and density, so those are set after.
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&c, o.Quality, TRUE);
  c.density_unit = o.DensityUnit;
  c.X_density = o.XDensity;
  c.Y_density = o.YDensity;
}

// The rows of a bitmap; gray rows are expanded to blue, green, red.
class BitmapRows : public TBgrRowSource {
 public:
  explicit BitmapRows(const TBitmap& b) : b_(b) {
    if (b.PixelFormat() == TPixelFormat::pf8bit)
      row_.resize(static_cast<std::size_t>(b.Width()) * 3);
  }
  int Width() const override { return b_.Width(); }
  int Height() const override { return b_.Height(); }
  const std::uint8_t* NextRow() override {
    // Each call moves one line down, so an object serves a single pass over the bitmap.
    const std::uint8_t* src = b_.ScanLine(y_++);
    // A 24-bit row is handed out without a copy; a gray level such as 90 becomes 90, 90, 90 in
    // row_.
    if (b_.PixelFormat() == TPixelFormat::pf24bit) return src;
    for (int x = 0; x < b_.Width(); ++x)
      std::memset(&row_[3 * static_cast<std::size_t>(x)], src[x], 3);
    return row_.data();
  }

 private:
  const TBitmap& b_;
  int y_ = 0;
  std::vector<std::uint8_t> row_;
};

}  // namespace

void EncodeJpeg(TBgrRowSource& rows, const TJpegOptions& options, const TJpegSink& sink) {
  const int w = rows.Width(), h = rows.Height();
  if (w <= 0 || h <= 0) return;
  Compressor k;
  SinkDestination dest(sink);
  k.info.dest = dest.Manager();
  Configure(k.info, w, h, options);
  jpeg_start_compress(&k.info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (k.info.next_scanline < k.info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows.NextRow());  // libjpeg only reads it
    jpeg_write_scanlines(&k.info, &row, 1);
  }
  // Flushes the remaining coded data and calls Term, which delivers the last piece; without it the
  // JPEG would be incomplete.
  jpeg_finish_compress(&k.info);
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, const TJpegOptions& options) {
  std::vector<std::uint8_t> out;
  BitmapRows rows(bitmap);
  EncodeJpeg(rows, options,
             [&out](std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality) {
  TJpegOptions options;
  options.Quality = quality;
  return EncodeJpeg(bitmap, options);
}

}  // namespace vcl
